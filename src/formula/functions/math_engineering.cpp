// Engineering functions: DELTA, GESTEP, the Bessel functions BESSELI, BESSELJ, BESSELK and
// BESSELY, and CONVERT with its unit table.
//
// The Bessel functions use their power series where the series holds (I always; J and Y for
// |x| <= 8; K for x <= 2). Beyond, the alternating series cancel catastrophically (the series
// gives J0(50) = 2365.9), so J comes from Miller's backward recurrence normalised by
// J0 + 2 (J2 + J4 + ...) = 1, Y0 and Y1 from Neumann's series over those J values, and K0
// and K1 from the integral of exp(-x cosh t) cosh(nu t) by the trapezoidal rule, which
// converges geometrically for this analytic integrand; higher orders of Y and K by their
// stable upward recurrences.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

// ---- Units ----------------------------------------------------------------------------------

namespace {

// One unit: its spellings (exact, letter case included, separated by blanks), its kind, the
// factor num / den x 10^exp10 that turns a value in it into the kind's base unit (g, m, s, Pa,
// N, J, W, T, degrees Celsius, m3, m2, bit, m/s), the power a metric prefix is raised to (0:
// the unit takes none; 2 and 3 for areas and volumes, so that km2 is (1000 m)^2), and for
// temperatures the offsets before and after the factor: x is (x + offset) x factor + shift
// degrees Celsius (Fahrenheit (x - 32) x 5/9, kelvin x - 273.15, Rankine x x 5/9 - 273.15). The factors are
// the exact definitions (the international inch and pound, the US gallon of 231 cubic inches,
// standard gravity) written as integers over powers of ten wherever they are exact, so that
// CONVERT(1, "ft", "in") is 12 and CONVERT(6, "gal", "l") 22.712470704 to the last digit.
struct Unit {
    std::string_view spellings;
    std::string_view kind;
    double num;
    double den;
    int exp10;
    double offset;
    uint8_t prefix_power;
    bool binary_prefixes;
    double shift = 0;
};

// The pound-force in newtons: 0.45359237 kg x 9.80665 m/s^2.
constexpr double kLbf = 44482216152605;  // x 10^-13
// The mechanical horsepower, 550 foot-pounds per second, in watts (exact: 745.69987158227022).
constexpr double kHorsepower = 745.69987158227022;
// The light-year in metres: 9460730472580800 = 94607304725808 x 10^2.
constexpr double kLightYear = 94607304725808;

constexpr Unit kUnits[] = {
    // mass (g)
    {"g", "mass", 1, 1, 0, 0, 1, false},
    {"sg", "mass", kLbf, 3048, -6, 0, 0, false},  // the slug: lbf s^2 / ft
    {"lbm", "mass", 45359237, 1, -5, 0, 0, false},
    {"u", "mass", 166053906660, 1, -35, 0, 1, false},
    {"ozm", "mass", 28349523125, 1, -9, 0, 0, false},
    {"grain", "mass", 6479891, 1, -8, 0, 0, false},
    {"cwt shweight", "mass", 45359237, 1, -3, 0, 0, false},
    {"uk_cwt lcwt hweight", "mass", 5080234544, 1, -5, 0, 0, false},
    {"stone", "mass", 635029318, 1, -5, 0, 0, false},
    {"ton", "mass", 90718474, 1, -2, 0, 0, false},
    {"uk_ton LTON brton", "mass", 10160469088, 1, -4, 0, 0, false},
    // length (m)
    {"m", "length", 1, 1, 0, 0, 1, false},
    {"mi", "length", 1609344, 1, -3, 0, 0, false},
    {"Nmi", "length", 1852, 1, 0, 0, 0, false},
    {"in", "length", 254, 1, -4, 0, 0, false},
    {"ft", "length", 3048, 1, -4, 0, 0, false},
    {"yd", "length", 9144, 1, -4, 0, 0, false},
    {"ang", "length", 1, 1, -10, 0, 1, false},
    {"ell", "length", 1143, 1, -3, 0, 0, false},
    {"ly", "length", kLightYear, 1, 2, 0, 1, false},
    {"parsec pc", "length", 3.0856775814913673e16, 1, 0, 0, 1, false},  // 648000 / pi au
    {"Picapt Pica", "length", 254, 72, -4, 0, 0, false},                 // 1/72 inch
    {"pica", "length", 254, 6, -4, 0, 0, false},                          // 1/6 inch
    {"survey_mi", "length", 6336000, 3937, 0, 0, 0, false},               // 5280 x 1200/3937 m
    // time (s)
    {"yr", "time", 31557600, 1, 0, 0, 0, false},
    {"day d", "time", 86400, 1, 0, 0, 0, false},
    {"hr", "time", 3600, 1, 0, 0, 0, false},
    {"mn min", "time", 60, 1, 0, 0, 0, false},
    {"sec s", "time", 1, 1, 0, 0, 1, false},
    // pressure (Pa)
    {"Pa p", "pressure", 1, 1, 0, 0, 1, false},
    {"atm at", "pressure", 101325, 1, 0, 0, 1, false},
    {"mmHg", "pressure", 133322, 1, -3, 0, 1, false},  // 133.322 Pa as spreadsheets convert it, not 133.322387415
    {"psi", "pressure", kLbf, 64516, -5, 0, 0, false},  // lbf / in^2
    {"Torr", "pressure", 101325, 760, 0, 0, 0, false},
    // force (N)
    {"N", "force", 1, 1, 0, 0, 1, false},
    {"dyn dy", "force", 1, 1, -5, 0, 1, false},
    {"lbf", "force", kLbf, 1, -13, 0, 0, false},
    {"pond", "force", 980665, 1, -8, 0, 1, false},
    // energy (J)
    {"J", "energy", 1, 1, 0, 0, 1, false},
    {"e", "energy", 1, 1, -7, 0, 1, false},        // erg
    {"c", "energy", 4184, 1, -3, 0, 1, false},     // thermochemical calorie
    {"cal", "energy", 41868, 1, -4, 0, 1, false},  // International Table calorie
    {"eV ev", "energy", 1602176634, 1, -28, 0, 1, false},
    {"HPh hh", "energy", 2684519.537696172792, 1, 0, 0, 0, false},
    {"Wh wh", "energy", 3600, 1, 0, 0, 1, false},
    {"flb", "energy", 1.3558179483314004, 1, 0, 0, 0, false},  // foot-pound: 0.3048 m x lbf
    {"BTU btu", "energy", 105505585262, 1, -8, 0, 0, false},
    // power (W)
    {"W w", "power", 1, 1, 0, 0, 1, false},
    {"HP h", "power", kHorsepower, 1, 0, 0, 0, false},
    {"PS", "power", 73549875, 1, -5, 0, 0, false},  // 75 kgf m/s
    // magnetism (T)
    {"T", "magnetism", 1, 1, 0, 0, 1, false},
    {"ga", "magnetism", 1, 1, -4, 0, 1, false},
    // temperature (degrees Celsius)
    {"C cel", "temperature", 1, 1, 0, 0, 0, false},
    {"F fah", "temperature", 5, 9, 0, -32, 0, false},
    {"K kel", "temperature", 1, 1, 0, 0, 1, false, -273.15},
    {"Rank", "temperature", 5, 9, 0, 0, 0, false, -273.15},
    {"Reau", "temperature", 5, 4, 0, 0, 0, false},
    // volume (m3); the US gallon is 231 cubic inches, the imperial gallon 4.54609 litres
    {"tsp", "volume", 492892159375, 1, -17, 0, 0, false},
    {"tspm", "volume", 5, 1, -6, 0, 0, false},
    {"tbs", "volume", 1478676478125, 1, -17, 0, 0, false},
    {"oz", "volume", 295735295625, 1, -16, 0, 0, false},
    {"cup", "volume", 2365882365, 1, -13, 0, 0, false},
    {"pt us_pt", "volume", 473176473, 1, -12, 0, 0, false},
    {"uk_pt", "volume", 56826125, 1, -11, 0, 0, false},
    {"qt", "volume", 946352946, 1, -12, 0, 0, false},
    {"uk_qt", "volume", 11365225, 1, -10, 0, 0, false},
    {"gal", "volume", 3785411784, 1, -12, 0, 0, false},
    {"uk_gal", "volume", 454609, 1, -8, 0, 0, false},
    {"l L lt", "volume", 1, 1, -3, 0, 1, false},
    {"ang3", "volume", 1, 1, -30, 0, 3, false},
    {"barrel", "volume", 158987294928, 1, -12, 0, 0, false},  // 42 US gallons
    {"bushel", "volume", 3523907016688, 1, -14, 0, 0, false},  // 2150.42 cubic inches
    {"ft3", "volume", 28316846592, 1, -12, 0, 0, false},
    {"in3", "volume", 16387064, 1, -12, 0, 0, false},
    {"ly3", "volume", kLightYear * kLightYear * kLightYear, 1, 6, 0, 3, false},
    {"m3", "volume", 1, 1, 0, 0, 3, false},
    {"mi3", "volume", 1609344.0 * 1609344.0 * 1609344.0, 1, -9, 0, 0, false},
    {"yd3", "volume", 764554857984, 1, -12, 0, 0, false},
    {"Nmi3", "volume", 6352182208, 1, 0, 0, 0, false},
    {"Picapt3 Pica3", "volume", 16387064, 373248, -12, 0, 0, false},  // (1/72 inch)^3
    {"GRT regton", "volume", 28316846592, 1, -10, 0, 0, false},       // 100 cubic feet
    {"MTON", "volume", 113267386368, 1, -11, 0, 0, false},            // 40 cubic feet
    // area (m2)
    {"uk_acre", "area", 40468564224, 1, -7, 0, 0, false},
    {"us_acre", "area", 62726400000, 15499969, 0, 0, 0, false},  // 43560 US survey square feet
    {"ang2", "area", 1, 1, -20, 0, 2, false},
    {"ar", "area", 100, 1, 0, 0, 1, false},
    {"ha", "area", 10000, 1, 0, 0, 0, false},
    {"ft2", "area", 9290304, 1, -8, 0, 0, false},
    {"in2", "area", 64516, 1, -8, 0, 0, false},
    {"ly2", "area", kLightYear * kLightYear, 1, 4, 0, 2, false},
    {"m2", "area", 1, 1, 0, 0, 2, false},
    {"Morgen", "area", 2500, 1, 0, 0, 0, false},
    {"mi2", "area", 2589988110336, 1, -6, 0, 0, false},
    {"Nmi2", "area", 3429904, 1, 0, 0, 0, false},
    {"Picapt2 Pica2", "area", 64516, 5184, -8, 0, 0, false},  // (1/72 inch)^2
    {"yd2", "area", 83612736, 1, -8, 0, 0, false},
    // information (bit)
    {"bit", "information", 1, 1, 0, 0, 1, true},
    {"byte", "information", 8, 1, 0, 0, 1, true},
    // speed (m/s)
    {"m/s m/sec", "speed", 1, 1, 0, 0, 1, false},
    {"m/h m/hr", "speed", 1, 3600, 0, 0, 1, false},
    {"mph", "speed", 44704, 1, -5, 0, 0, false},
    {"kn", "speed", 1852, 3600, 0, 0, 0, false},
    {"admkn", "speed", 18531840, 3600, -4, 0, 0, false},  // 6080 feet an hour
};

struct UnitEntry {
    std::string_view spelling;
    const Unit* unit;
};

// Every spelling with its unit, sorted by spelling for binary search (built once).
const std::vector<UnitEntry>& unit_index() {
    static const std::vector<UnitEntry> index = [] {
        std::vector<UnitEntry> out;
        for (const Unit& u : kUnits) {
            std::string_view rest = u.spellings;
            while (!rest.empty()) {
                const size_t blank = rest.find(' ');
                out.push_back({rest.substr(0, blank), &u});
                rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
            }
        }
        std::sort(out.begin(), out.end(), [](const UnitEntry& a, const UnitEntry& b) { return a.spelling < b.spelling; });
        return out;
    }();
    return index;
}

const Unit* find_unit(std::string_view spelling) {
    const auto& index = unit_index();
    const auto it = std::lower_bound(index.begin(), index.end(), spelling,
                                     [](const UnitEntry& e, std::string_view k) { return e.spelling < k; });
    return it == index.end() || it->spelling != spelling ? nullptr : it->unit;
}

struct Prefix {
    std::string_view text;
    int exp10;   // a metric prefix: 10^exp10
    int exp2;    // a binary prefix: 2^exp2
};
// Letter case matters: m is milli and M mega, so Mg is a megagram and Mm a megametre.
constexpr Prefix kPrefixes[] = {
    {"Y", 24, 0},  {"Z", 21, 0},  {"E", 18, 0},  {"P", 15, 0},   {"T", 12, 0},   {"G", 9, 0},    {"M", 6, 0},
    {"k", 3, 0},   {"h", 2, 0},   {"da", 1, 0},  {"e", 1, 0},    {"d", -1, 0},   {"c", -2, 0},   {"m", -3, 0},
    {"u", -6, 0},  {"n", -9, 0},  {"p", -12, 0}, {"f", -15, 0},  {"a", -18, 0},  {"z", -21, 0},  {"y", -24, 0},
    {"Yi", 0, 80}, {"Zi", 0, 70}, {"Ei", 0, 60}, {"Pi", 0, 50},  {"Ti", 0, 40},  {"Gi", 0, 30},  {"Mi", 0, 20},
    {"ki", 0, 10},
};

}  // namespace

std::optional<UnitDef> unit_def(std::string_view text) {
    // "ft^2" and "ft2" are one unit.
    std::string spelled;
    if (text.size() >= 3 && text[text.size() - 2] == '^' && (text.back() == '2' || text.back() == '3')) {
        spelled = std::string(text.substr(0, text.size() - 2));
        spelled += text.back();
        text = spelled;
    }
    const auto def = [](const Unit& u) { return UnitDef{u.kind, u.num, u.den, u.exp10, u.offset, u.shift}; };
    if (const Unit* u = find_unit(text)) return def(*u);
    // A prefix before a unit that takes one (the whole spelling, tried first, wins: "mi" is the
    // mile and "Pa" the pascal).
    for (const Prefix& p : kPrefixes) {
        if (text.size() <= p.text.size() || text.substr(0, p.text.size()) != p.text) continue;
        const Unit* u = find_unit(text.substr(p.text.size()));
        if (!u || u->prefix_power == 0 || (p.exp2 != 0 && !u->binary_prefixes)) continue;
        UnitDef d = def(*u);
        d.exp10 += p.exp10 * u->prefix_power;
        d.num *= std::ldexp(1.0, p.exp2);
        return d;
    }
    return std::nullopt;
}

namespace {

// x times 10^e, multiplying or dividing by an exact power of ten wherever one exists (10^22 is
// the largest), so that 0.0254 / 10^-2 is 2.54 and no 0.01 enters with its rounding.
double scale10(double x, int e) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    while (e > 22) x *= kPow10[22], e -= 22;
    while (e < -22) x /= kPow10[22], e += 22;
    return e >= 0 ? x * kPow10[e] : x / kPow10[-e];
}

}  // namespace

double convert_units(double v, const UnitDef& from, const UnitDef& to) {
    if (from.kind == "temperature") {
        // Through degrees Celsius, less the shift the two units share (so kelvin to kelvin or
        // to Rankine never adds and takes away 273.15); a prefix scales the value first (mK).
        const double celsius = (scale10(v, from.exp10) + from.offset) * from.num / from.den + (from.shift - to.shift);
        return scale10(celsius * to.den / to.num - to.offset, -to.exp10);
    }
    // v x (num_from den_to) / (den_from num_to) x 10^(exp_from - exp_to): the integer parts
    // meet first, so that whole values convert exactly where the quotient is exact.
    const double n = from.num * to.den, d = from.den * to.num;
    double r = v * n;
    r = std::isfinite(r) ? r / d : v * (n / d);
    return scale10(r, from.exp10 - to.exp10);
}

// ---- Bessel functions -----------------------------------------------------------------------

namespace {

constexpr double kGamma = 0.5772156649015329;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kConvergence = 1e-15;
constexpr int kMaxTerms = 10000;

std::unexpected<Failure> series_overflow() {
    return types::fail_error(types::ExcelError::Num, "Bessel series overflow");
}

// The power series of J_n(x) (alternating) or I_n(x); the next term decides the stop and is
// not added. The stop is relative to the sum alone: measured against max(|sum|, 1), a sum below
// 1e-15 would stop after its first term (BESSELI(17.2, 50) would be 1.9e-18, not 8.0e-18).
Result<double> first_kind_series(double x, uint32_t n, bool modified) {
    const double q = x * x / 4;
    double nf = 1;
    for (uint32_t i = 2; i <= n; ++i) nf *= i;
    double t = powi(x / 2, n) / nf;
    double sum = 0;
    for (int k = 0; k < kMaxTerms; ++k) {
        sum += modified || k % 2 == 0 ? t : -t;
        if (!std::isfinite(sum)) return series_overflow();
        t = t * q / (static_cast<double>(k + 1) * static_cast<double>(n + k + 1));
        if (std::fabs(t) <= kConvergence * std::fabs(sum)) break;
    }
    return sum;
}

// J_0(x) .. J_top(x) for 0 < x <= 100 by Miller's backward recurrence from an order well above
// both top and x, normalised by J0 + 2 (J2 + J4 + ...) = 1.
std::vector<double> bessel_j_table(double x, uint32_t top) {
    const double reach = std::max<double>(top, std::ceil(x));
    uint32_t m = static_cast<uint32_t>(reach + 40 + std::sqrt(60 * reach));
    m += m % 2;
    std::vector<double> f(m + 2, 0.0);
    f[m] = 1e-300;
    double norm = 2 * f[m];
    for (uint32_t k = m; k >= 1; --k) {
        f[k - 1] = (2.0 * k / x) * f[k] - f[k + 1];
        if (std::fabs(f[k - 1]) > 1e250) {
            for (uint32_t i = k - 1; i <= m; ++i) f[i] *= 1e-250;
            norm *= 1e-250;
        }
        if ((k - 1) % 2 == 0) norm += k - 1 == 0 ? f[0] : 2 * f[k - 1];
    }
    f.resize(top + 1);
    for (double& v : f) v /= norm;
    return f;
}

// Above this argument J0, J1, Y0 and Y1 come from Hankel's asymptotic expansion, whose
// smallest term is near exp(-2x): far below double precision.
constexpr double kAsymptoticFrom = 100;

struct JY {
    double j;
    double y;
};
// J_nu(x) and Y_nu(x) for nu = 0 or 1 and x > kAsymptoticFrom: sqrt(2 / (pi x)) times
// (P cos chi - Q sin chi) and (P sin chi + Q cos chi), chi = x - (nu / 2 + 1 / 4) pi, the
// cosine and sine of chi taken from those of x so that a large x loses no digits.
JY bessel_hankel(double x, int nu) {
    const double mu = 4.0 * nu * nu;
    double p = 1, q = 0, t = 1;
    for (int k = 1; k < 60; ++k) {
        const double next = t * (mu - (2.0 * k - 1) * (2.0 * k - 1)) / (k * 8.0 * x);
        if (std::fabs(next) >= std::fabs(t) && k > 1) break;  // the expansion starts to diverge
        t = next;
        // a_k / x^k enters P (even k) or Q (odd k) with the sign (-1)^floor(k / 2).
        const double signed_t = (k / 2) % 2 == 0 ? t : -t;
        if (k % 2 == 0) p += signed_t;
        else q += signed_t;
        if (std::fabs(t) < 1e-17) break;
    }
    const double c = std::cos(x), s = std::sin(x);
    const double r = std::sqrt(1 / x) * 0.7978845608028654;  // sqrt(2 / pi)
    // chi = x - pi/4 (nu = 0) or x - 3 pi/4 (nu = 1); sqrt(1/2) is cos and sin of pi/4.
    constexpr double h = 0.7071067811865476;
    const double cos_chi = nu == 0 ? h * (c + s) : h * (s - c);
    const double sin_chi = nu == 0 ? h * (s - c) : -h * (c + s);
    return {r * (p * cos_chi - q * sin_chi), r * (p * sin_chi + q * cos_chi)};
}

// J_n(x) for x > 8 (where the series cancels).
double bessel_j_beyond_series(double x, uint32_t n) {
    if (x <= kAsymptoticFrom) return bessel_j_table(x, n)[n];
    double j0 = bessel_hankel(x, 0).j, j1 = bessel_hankel(x, 1).j;
    if (n == 0) return j0;
    // n <= 100 < x: the upward recurrence is stable.
    for (uint32_t k = 1; k < n; ++k) {
        const double next = (2.0 * k / x) * j1 - j0;
        j0 = j1;
        j1 = next;
    }
    return j1;
}

// (-1)^(k+1) H_k u_k and the same times 2k / x, summed (alternating for Y, plain for K), with
// u_k = q^k / (k!)^2.
struct HarmonicSums {
    double s = 0;
    double s_prime = 0;
};
HarmonicSums harmonic_sums(double x, bool alternating) {
    const double q = x * x / 4;
    HarmonicSums r;
    double u = q, h = 0;
    for (int k = 1; k <= kMaxTerms; ++k) {
        h += 1.0 / k;
        const double sign = alternating && k % 2 == 0 ? -1.0 : 1.0;
        r.s += sign * h * u;
        r.s_prime += sign * h * u * (2.0 * k / x);
        if (std::fabs(u) <= kConvergence * std::max(std::fabs(r.s), 1.0)) break;
        u = u * x * x / (4.0 * (k + 1) * (k + 1));
    }
    return r;
}

// K_nu(x) = integral over t >= 0 of exp(-x cosh t) cosh(nu t), for x > 2, by the trapezoidal
// rule. For this analytic integrand the error falls like exp(-pi^2 / h) and, as the peak
// narrows with x, like exp(-2 pi^2 / (h^2 x)): a step of min(1/8, 1/(2 sqrt x)) keeps both far
// below double precision within about 80 terms. exp(-x) is taken out so that the sum itself
// never underflows.
double bessel_k_integral(double x, double nu) {
    const double h = std::min(0.125, 0.5 / std::sqrt(x));
    double sum = 0.5;  // the t = 0 term, halved
    for (int k = 1; k < 4000; ++k) {
        const double t = k * h;
        const double e = x * (std::cosh(t) - 1);
        if (e > 745) break;
        sum += std::exp(-e) * std::cosh(nu * t);
    }
    return std::exp(-x) * h * sum;
}

}  // namespace

Result<double> bessel_first_kind(double x, uint32_t n, bool modified) {
    if (modified || std::fabs(x) <= 8) return first_kind_series(x, n, modified);
    const double j = bessel_j_beyond_series(std::fabs(x), n);
    return x < 0 && n % 2 == 1 ? -j : j;
}

Result<double> bessel_k(uint32_t n, double x) {
    double k0, k1;
    if (x <= 2) {
        KV_ASSIGN(i0, first_kind_series(x, 0, true));
        KV_ASSIGN(i1, first_kind_series(x, 1, true));
        const HarmonicSums h = harmonic_sums(x, false);
        const double l = std::log(x / 2) + kGamma;
        k0 = h.s - l * i0;
        k1 = i0 / x + l * i1 - h.s_prime;
    } else {
        k0 = bessel_k_integral(x, 0);
        k1 = bessel_k_integral(x, 1);
    }
    if (n == 0) return k0;
    for (uint32_t j = 1; j < n; ++j) {
        const double next = k0 + (2.0 * j / x) * k1;
        k0 = k1;
        k1 = next;
    }
    return k1;
}

Result<double> bessel_y(uint32_t n, double x) {
    double y0, y1;
    const double l = std::log(x / 2) + kGamma;
    if (x <= 8) {
        KV_ASSIGN(j0, first_kind_series(x, 0, false));
        KV_ASSIGN(j1, first_kind_series(x, 1, false));
        const HarmonicSums h = harmonic_sums(x, true);
        y0 = kTwoOverPi * (l * j0 + h.s);
        y1 = -kTwoOverPi * (j0 / x - l * j1 + h.s_prime);
    } else if (x > kAsymptoticFrom) {
        const JY a = bessel_hankel(x, 0), b = bessel_hankel(x, 1);
        y0 = a.y;
        y1 = b.y;
    } else {
        // Neumann's series: (pi/2) Y0 = L J0 - 2 sum (-1)^k J_2k / k, and its derivative
        // (pi/2) Y1 = L J1 - J0 / x + sum (-1)^k (J_2k-1 - J_2k+1) / k.
        const std::vector<double> j = bessel_j_table(x, static_cast<uint32_t>(x) + 60);
        double s0 = 0, s1 = 0;
        for (size_t k = 1; 2 * k + 1 < j.size(); ++k) {
            const double sign = k % 2 == 0 ? 1.0 : -1.0;
            s0 += sign * j[2 * k] / static_cast<double>(k);
            s1 += sign * (j[2 * k - 1] - j[2 * k + 1]) / static_cast<double>(k);
        }
        y0 = kTwoOverPi * (l * j[0] - 2 * s0);
        y1 = kTwoOverPi * (l * j[1] - j[0] / x + s1);
    }
    if (n == 0) return y0;
    for (uint32_t k = 1; k < n; ++k) {
        const double next = (2.0 * k / x) * y1 - y0;
        y0 = y1;
        y1 = next;
    }
    return y1;
}

// ---- Worksheet functions -------------------------------------------------------------------

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using eval::number_value;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Variant error_value(ExcelError e) { return Variant::error(e); }

// DELTA's and GESTEP's numbers, the second 0 when omitted; a logical value is no number.
Result<std::pair<double, double>> one_or_two(Args args, const CellSource& cells) {
    KV_ASSIGN(read, numbers_not_logical(args, cells));
    return std::pair<double, double>{read[0], read.size() > 1 ? read[1] : 0.0};
}

Result<Variant> func_delta(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(ab, one_or_two(args, cells));
    if (!std::isfinite(ab.first) || !std::isfinite(ab.second)) return error_value(ExcelError::Num);
    return Variant::integer(ab.first == ab.second ? 1 : 0);
}

Result<Variant> func_gestep(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(ab, one_or_two(args, cells));
    if (!std::isfinite(ab.first) || !std::isfinite(ab.second)) return error_value(ExcelError::Num);
    return Variant::integer(ab.first >= ab.second ? 1 : 0);
}

// A Bessel order: 0 to 100 (-0 passes), a fraction dropped (BESSELJ(x, 2.5) is BESSELJ(x, 2)).
bool valid_order(double n) { return std::isfinite(n) && n >= 0 && n < 101; }

// BESSELI (modified) and BESSELJ. A logical value is no number to the Bessel functions.
template <bool Modified>
Result<Variant> func_bessel(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xn, numbers_not_logical(args, cells));
    const double x = xn[0], n = xn[1];
    if (!std::isfinite(x) || !valid_order(n)) return error_value(ExcelError::Num);
    KV_ASSIGN(r, bessel_first_kind(x, static_cast<uint32_t>(n), Modified));
    return number_value(r);
}

// BESSELK (flag set) and BESSELY, for x > 0.
template <bool K>
Result<Variant> func_bessel_second_kind(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xn, numbers_not_logical(args, cells));
    const double x = xn[0], n = xn[1];
    if (!valid_order(n) || !std::isfinite(x) || !(x > 0)) return error_value(ExcelError::Num);
    KV_ASSIGN(r, K ? bessel_k(static_cast<uint32_t>(n), x) : bessel_y(static_cast<uint32_t>(n), x));
    if (!std::isfinite(r)) return error_value(ExcelError::Num);
    return number_value(r);
}

// CONVERT(number, from_unit, to_unit): #N/A for an unknown unit or units of different kinds
// (the value files cache), #NUM! for a number or result that is not finite; an error value
// given as a unit is passed on.
Result<Variant> func_convert(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, number_of(args[0], cells));
    KV_ASSIGN(from_value, eval::evaluate(args[1], cells));
    KV_TRY(eval::fail_on_error(from_value));
    KV_ASSIGN(to_value, eval::evaluate(args[2], cells));
    KV_TRY(eval::fail_on_error(to_value));
    const auto from = unit_def(eval::to_str(from_value));
    if (!from) return error_value(ExcelError::NA);
    const auto to = unit_def(eval::to_str(to_value));
    if (!to || from->kind != to->kind) return error_value(ExcelError::NA);
    if (!std::isfinite(v)) return error_value(ExcelError::Num);
    const double r = convert_units(v, *from, *to);
    if (!std::isfinite(r)) return error_value(ExcelError::Num);
    return number_value(r);
}

}  // namespace

void install_math_engineering_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"DELTA", 1, 2, func_delta, kEach},
        {"GESTEP", 1, 2, func_gestep, kEach},
        {"BESSELI", 2, 2, func_bessel<true>, kEach},
        {"BESSELJ", 2, 2, func_bessel<false>, kEach},
        {"BESSELK", 2, 2, func_bessel_second_kind<true>, kEach},
        {"BESSELY", 2, 2, func_bessel_second_kind<false>, kEach},
        {"CONVERT", 3, 3, func_convert, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
