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

// One group of spellings of one unit: kind, factor to the kind's base unit, offset, and the
// spellings separated by blanks.
struct UnitGroup {
    std::string_view kind;
    double factor;
    double offset;
    std::string_view spellings;
};

constexpr UnitGroup kUnits[] = {
    {"length", 1e-10, 0, "ang angstrom angstroms"},
    {"length", 1e-6, 0, "um micron microns"},
    {"length", 0.0003528, 0, "pica picas"},
    {"length", 0.001, 0, "mm millimeter millimeters"},
    {"length", 0.01, 0, "cm centimeter centimeters"},
    {"length", 0.0254, 0, "in inch inches"},
    {"length", 0.3048, 0, "ft feet foot"},
    {"length", 0.9144, 0, "yd yard yards"},
    {"length", 1, 0, "m meter meters"},
    {"length", 1000, 0, "km kilometer kilometers"},
    {"length", 1609.344, 0, "mi mile miles"},
    {"length", 1852, 0, "nmi nauticalmile nauticalmiles"},
    {"area", 0.0001, 0, "cm2 squarecentimeter squarecentimeters"},
    {"area", 0.00064516, 0, "in2 squareinch squareinches"},
    {"area", 0.09290304, 0, "ft2 squarefeet squarefoot"},
    {"area", 1, 0, "m2 squaremeter squaremeters"},
    {"area", 4046.8564224, 0, "acre acres"},
    {"area", 10000, 0, "ha hectare hectares"},
    {"area", 1000000, 0, "km2 squarekilometer squarekilometers"},
    {"volume", 1e-6, 0, "ml cm3 milliliter millilitre milliliters millilitres cubiccentimeter cubiccentimeters"},
    {"volume", 4.92892159375e-06, 0, "tsp teaspoon teaspoons"},
    {"volume", 1.478676478125e-05, 0, "tbs tbsp tablespoon tablespoons"},
    {"volume", 1.6387064e-05, 0, "in3 cubicinch cubicinches"},
    {"volume", 0.0002365882365, 0, "cup cups"},
    {"volume", 0.000473176473, 0, "pt pint pints"},
    {"volume", 0.000946352946, 0, "qt quart quarts"},
    {"volume", 0.001, 0, "l liter litre liters litres"},
    {"volume", 0.003785411784, 0, "gal gallon gallons"},
    {"volume", 0.028316846592, 0, "ft3 cubicfeet cubicfoot"},
    {"volume", 0.764554857984, 0, "yd3 cubicyard cubicyards"},
    {"volume", 1, 0, "m3 cubicmeter cubicmeters"},
    {"mass", 1.6605390666e-27, 0, "u amu"},
    {"mass", 1e-6, 0, "mg milligram milligrams"},
    {"mass", 0.001, 0, "g gram grams"},
    {"mass", 0.028349523125, 0, "oz ozm ounce ounces"},
    {"mass", 0.45359237, 0, "lb lbm pound pounds"},
    {"mass", 1, 0, "kg kilogram kilograms"},
    {"mass", 6.35029318, 0, "st stone"},
    {"mass", 14.59390294, 0, "sg slug slugs"},
    {"mass", 1000, 0, "ton tonne tonnes"},
    {"time", 1, 0, "s sec second seconds"},
    {"time", 60, 0, "mn min minute minutes"},
    {"time", 3600, 0, "h hr hour hours"},
    {"time", 86400, 0, "d day days"},
    {"time", 604800, 0, "week weeks"},
    {"speed", 0.2777777777777778, 0, "kph km/h"},
    {"speed", 0.44704, 0, "mph"},
    {"speed", 0.514444444444, 0, "knot knots"},
    {"speed", 1, 0, "m/s mps"},
    {"force", 1e-5, 0, "dyn dyne dynes"},
    {"force", 1, 0, "n newton force_n newtons"},
    {"force", 4.4482216152605, 0, "lbf poundforce"},
    {"energy", 1.602176634e-19, 0, "ev electronvolt electronvolts"},
    {"energy", 1, 0, "j joule joules"},
    {"energy", 4.184, 0, "cal calorie calories"},
    {"energy", 1000, 0, "kj"},
    {"energy", 1055.05585262, 0, "btu"},
    {"energy", 3600, 0, "wh"},
    {"energy", 4184, 0, "kcal"},
    {"energy", 3600000, 0, "kwh"},
    {"power", 1, 0, "w watt watts"},
    {"power", 745.699871582, 0, "hp horsepower"},
    {"power", 1000, 0, "kw"},
    {"power", 1000000, 0, "mw"},
    {"pressure", 1, 0, "pa pascal pascals"},
    {"pressure", 133.322368421, 0, "torr"},
    {"pressure", 133.322387415, 0, "mmhg"},
    {"pressure", 1000, 0, "kpa"},
    {"pressure", 6894.757293168, 0, "psi"},
    {"pressure", 100000, 0, "bar"},
    {"pressure", 101325, 0, "atm atmosphere atmospheres"},
    {"temperature", 0.5555555555555556, -32, "f fahrenheit"},
    {"temperature", 1, 0, "c celsius"},
    {"temperature", 1, -273.15, "k kelvin"},
    {"information", 1, 0, "bit bits"},
    {"information", 8, 0, "byte bytes"},
    {"information", 1000, 0, "kbit"},
    {"information", 8000, 0, "kbyte"},
    {"frequency", 1, 0, "hz hertz"},
    {"frequency", 1000, 0, "khz"},
    {"frequency", 1000000, 0, "mhz"},
    {"frequency", 1000000000, 0, "ghz"},
};

struct UnitEntry {
    std::string_view spelling;
    const UnitGroup* group;
};

// Every spelling with its group, sorted by spelling for binary search (built once).
const std::vector<UnitEntry>& unit_index() {
    static const std::vector<UnitEntry> index = [] {
        std::vector<UnitEntry> out;
        for (const UnitGroup& g : kUnits) {
            std::string_view rest = g.spellings;
            while (!rest.empty()) {
                const size_t blank = rest.find(' ');
                out.push_back({rest.substr(0, blank), &g});
                rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
            }
        }
        std::sort(out.begin(), out.end(), [](const UnitEntry& a, const UnitEntry& b) { return a.spelling < b.spelling; });
        return out;
    }();
    return index;
}

}  // namespace

std::optional<UnitDef> unit_def(std::string_view text) {
    char buf[17];
    size_t n = 0;
    for (char c : text) {
        if (c == '^') continue;
        if (n == sizeof buf) return std::nullopt;
        buf[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (n == 0) return std::nullopt;
    const std::string_view key(buf, n);
    const auto& index = unit_index();
    const auto it = std::lower_bound(index.begin(), index.end(), key,
                                     [](const UnitEntry& e, std::string_view k) { return e.spelling < k; });
    if (it == index.end() || it->spelling != key) return std::nullopt;
    return UnitDef{it->group->kind, it->group->factor, it->group->offset};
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

Result<std::pair<double, double>> one_or_two(Args args, const CellSource& cells) {
    KV_ASSIGN(a, number_of(args[0], cells));
    double b = 0;
    if (args.size() > 1) {
        KV_ASSIGN(v, number_of(args[1], cells));
        b = v;
    }
    return std::pair<double, double>{a, b};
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

// A Bessel order: whole, 0 to 100 (-0 passes); never truncated.
bool valid_order(double n) { return std::isfinite(n) && n >= 0 && n <= 100 && std::trunc(n) == n; }

// BESSELI (modified) and BESSELJ.
template <bool Modified>
Result<Variant> func_bessel(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    KV_ASSIGN(n, number_of(args[1], cells));
    if (!std::isfinite(x) || !valid_order(n)) return error_value(ExcelError::Num);
    KV_ASSIGN(r, bessel_first_kind(x, static_cast<uint32_t>(n), Modified));
    return number_value(r);
}

// BESSELK (flag set) and BESSELY, for x > 0.
template <bool K>
Result<Variant> func_bessel_second_kind(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    KV_ASSIGN(n, number_of(args[1], cells));
    if (!valid_order(n) || !std::isfinite(x) || !(x > 0)) return error_value(ExcelError::Num);
    KV_ASSIGN(r, K ? bessel_k(static_cast<uint32_t>(n), x) : bessel_y(static_cast<uint32_t>(n), x));
    if (!std::isfinite(r)) return error_value(ExcelError::Num);
    return number_value(r);
}

// CONVERT(number, from_unit, to_unit): #N/A for an unknown unit or units of different kinds
// (the value files cache), #NUM! for a number or result that is not finite.
Result<Variant> func_convert(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, number_of(args[0], cells));
    KV_ASSIGN(from_value, eval::evaluate(args[1], cells));
    KV_ASSIGN(to_value, eval::evaluate(args[2], cells));
    const auto from = unit_def(eval::to_str(from_value));
    if (!from) return error_value(ExcelError::NA);
    const auto to = unit_def(eval::to_str(to_value));
    if (!to || from->kind != to->kind) return error_value(ExcelError::NA);
    if (!std::isfinite(v)) return error_value(ExcelError::Num);
    const double r = (v + from->offset) * from->factor / to->factor - to->offset;
    if (!std::isfinite(r)) return error_value(ExcelError::Num);
    return number_value(r);
}

}  // namespace

void install_math_engineering_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"DELTA", 1, 2, func_delta},
        {"GESTEP", 1, 2, func_gestep},
        {"BESSELI", 2, 2, func_bessel<true>},
        {"BESSELJ", 2, 2, func_bessel<false>},
        {"BESSELK", 2, 2, func_bessel_second_kind<true>},
        {"BESSELY", 2, 2, func_bessel_second_kind<false>},
        {"CONVERT", 3, 3, func_convert},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
