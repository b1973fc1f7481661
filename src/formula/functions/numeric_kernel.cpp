// The special functions, probability terms and sequence folds of numeric_kernel.hpp.
#include "formula/functions/numeric_kernel.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <limits>
#include <vector>

#include "base/numtext.hpp"
#include "formula/functions/argument_readers.hpp"

namespace korvane::formula::functions {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPi = 3.141592653589793;
// The Lentz guards: a divisor below TINY in magnitude is replaced, 1/d by BIG.
constexpr double kTiny = 1e-300;
constexpr double kBig = 9.999999999999999e299;

// The standard normal P(Z <= z).
double std_norm_cdf(double z) { return 0.5 * stat_erfc(-z / kSqrt2); }

// The standard normal density.
double std_norm_pdf(double z) { return std::exp(-0.5 * z * z) / 2.5066282746310002; }

// The bracketing inverse shared by the F, chi-squared and gamma quantiles: the upper end
// doubles from 1 while it is below 1e12 and the CDF there is below the target, then 100
// halvings of [0, upper end]; the midpoint of the last bracket.
//
// A halving step depends on nothing but the bracket, so once a step leaves the bracket as it
// was, bit for bit (its ends are neighbouring floats, or equal), every later step does too:
// the loop stops there with the bracket the remaining halvings would have left. Most quantiles
// get there in 55 to 60 steps.
bool same_bits(double a, double b) noexcept { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

template <class Cdf>
double bracket_inverse(double target, Cdf cdf) {
    double hi = 1.0;
    while (hi < 1e12 && cdf(hi) < target) hi *= 2.0;
    double lo = 0.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2.0;
        const double was_lo = lo, was_hi = hi;
        if (cdf(mid) < target) lo = mid;
        else hi = mid;
        if (same_bits(lo, was_lo) && same_bits(hi, was_hi)) break;
    }
    return (lo + hi) / 2.0;
}

// lgamma(a + b), lgamma(a) and lgamma(b) for the incomplete beta function: a quantile search
// evaluates it at many points with one a and b, and takes them once.
struct BetaLogGammas {
    double ab, a, b;
    static BetaLogGammas of(double a, double b) { return {lgamma(a + b), lgamma(a), lgamma(b)}; }
    BetaLogGammas swapped() const { return {ab, b, a}; }
};

// reg_inc_beta_split with the log-gammas given.
double inc_beta(double x, double y, double a, double b, const BetaLogGammas& lg) {
    // y decides at the upper end: x may round to 1 while y still holds digits.
    if (x <= 0.0) return 0.0;
    if (y <= 0.0) return 1.0;
    if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - inc_beta(y, x, b, a, lg.swapped());
    const double front = std::exp(a * std::log(x) + b * std::log(y) + lg.ab - lg.a - lg.b);
    double g = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    d = std::fabs(d) < kTiny ? kBig : 1.0 / d;
    double h = d;
    for (int m = 1; m <= 100; ++m) {
        const double m2 = 2.0 * m;
        const double e = m * (b - m) * x / ((a - 1.0 + m2) * (a + m2));
        d = e * d + 1.0;
        g = e / g + 1.0;
        if (std::fabs(g) < kTiny) g = kTiny;
        d = std::fabs(d) < kTiny ? kBig : 1.0 / d;
        const double d1 = d, g1 = g;
        const double o = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1.0 + m2));
        d = o * d + 1.0;
        g = o / g + 1.0;
        if (std::fabs(g) < kTiny) g = kTiny;
        d = std::fabs(d) < kTiny ? kBig : 1.0 / d;
        const double delta = d * g;
        h = h * d1 * g1 * delta;
        if (std::fabs(delta - 1.0) < 3e-10) break;
    }
    return front * h / a;
}

// reg_inc_gamma with lgamma(a) given, for a > 0 and x > 0.
double inc_gamma(double a, double x, double lgamma_a) {
    const double scale = std::exp(a * std::log(x) - x - lgamma_a);
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n <= 200; ++n) {
            term = term * x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 3e-14) break;
        }
        return sum * scale;
    }
    double b = x + 1.0 - a;
    double g = 1e300;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= 200; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        g = b + an / g;
        if (std::fabs(g) < kTiny) g = kTiny;
        d = std::fabs(d) < kTiny ? kBig : 1.0 / d;
        const double delta = d * g;
        h = h * delta;
        if (std::fabs(delta - 1.0) < 3e-14) break;
    }
    return 1.0 - h * scale;
}

// P(a, x) with lgamma(a) taken once, for the quantile searches over one shape.
struct IncGamma {
    double a, lgamma_a;
    explicit IncGamma(double a_) : a(a_), lgamma_a(a_ > 0.0 ? lgamma(a_) : 0.0) {}
    double operator()(double x) const { return a <= 0.0 || x <= 0.0 ? 0.0 : inc_gamma(a, x, lgamma_a); }
};

double t_two_tailed_with(double t, double df, const BetaLogGammas& lg) {
    const double t2 = t * t;
    return inc_beta(df / (df + t2), t2 / (df + t2), df / 2.0, 0.5, lg);
}

double f_cdf_with(double x, double df1, double df2, const BetaLogGammas& lg) {
    if (x <= 0.0) return 0.0;
    const double d = df2 + df1 * x;
    return inc_beta(df1 * x / d, df2 / d, df1 / 2.0, df2 / 2.0, lg);
}

}  // namespace

// ---- Special functions ---------------------------------------------------------------------

double norm_cdf(double x, double mean, double sd) {
    const double z = (x - mean) / (sd * kSqrt2);
    return 0.5 * stat_erfc(-z);
}

double norm_upper_tail(double z) { return 0.5 * stat_erfc(z / kSqrt2); }

double norm_ppf(double p) {
    if (!(p > 0.0 && p < 1.0)) return kNaN;
    // The smaller tail q is exact (1 - p is exact for p >= 0.5); its lower quantile is solved
    // and mirrored for p above one half, so a tail near 1 keeps its digits.
    const double q = p < 0.5 ? p : 1.0 - p;
    const double t = std::sqrt(-2.0 * std::log(q));
    double a = -(t - (2.515517 + 0.802853 * t + 0.010328 * t * t) / (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t));
    for (int i = 0; i < 3; ++i) a = a - (std_norm_cdf(a) - q) / std_norm_pdf(a);
    return p < 0.5 ? a : -a;
}

double reg_inc_beta(double x, double a, double b) {
    if (x >= 1.0) return 1.0;
    return reg_inc_beta_split(x, 1.0 - x, a, b);
}

double reg_inc_beta_split(double x, double y, double a, double b) {
    if (x <= 0.0) return 0.0;
    if (y <= 0.0) return 1.0;
    return inc_beta(x, y, a, b, BetaLogGammas::of(a, b));
}

double reg_inc_gamma(double a, double x) {
    if (a <= 0.0 || x <= 0.0) return 0.0;
    return inc_gamma(a, x, lgamma(a));
}

double t_two_tailed(double t, double df) {
    const double t2 = t * t;
    return reg_inc_beta_split(df / (df + t2), t2 / (df + t2), df / 2.0, 0.5);
}

double t_dist_value(double t, double df, bool cumulative) {
    if (cumulative) {
        const double b = t_two_tailed(t, df);
        return t < 0.0 ? b / 2.0 : 1.0 - b / 2.0;
    }
    return std::exp(lgamma((df + 1.0) / 2.0) - lgamma(df / 2.0)) / std::sqrt(df * kPi) *
           std::pow(t * t / df + 1.0, -(df + 1.0) / 2.0);
}

double invert_t_probability(bool two_tailed, double p, double df) {
    const double target = two_tailed ? 1.0 - p / 2.0 : p;
    const BetaLogGammas lg = BetaLogGammas::of(df / 2.0, 0.5);
    double lo = -1'000'000.0, hi = 1'000'000.0;
    for (int i = 0; i < 100; ++i) {
        const double m = (lo + hi) / 2.0;
        const double b = t_two_tailed_with(m, df, lg);
        const double f = m < 0.0 ? b / 2.0 : 1.0 - b / 2.0;
        const double was_lo = lo, was_hi = hi;
        if (f >= target) hi = m;
        else lo = m;
        // As in bracket_inverse: a step that keeps the bracket keeps it for good.
        if (same_bits(lo, was_lo) && same_bits(hi, was_hi)) break;
    }
    return (lo + hi) / 2.0;
}

double f_cdf(double x, double df1, double df2) {
    if (x <= 0.0) return 0.0;
    const double d = df2 + df1 * x;
    return reg_inc_beta_split(df1 * x / d, df2 / d, df1 / 2.0, df2 / 2.0);
}

double f_inverse(bool right_tail, double p, double df1, double df2) {
    const BetaLogGammas lg = BetaLogGammas::of(df1 / 2.0, df2 / 2.0);
    return bracket_inverse(right_tail ? 1.0 - p : p, [&](double x) { return f_cdf_with(x, df1, df2, lg); });
}

double chisq_inverse(bool right_tail, double p, double df) {
    const IncGamma lower(df / 2.0);
    return bracket_inverse(right_tail ? 1.0 - p : p, [&](double x) { return lower(x / 2.0); });
}

double gamma_inverse(double p, double shape, double scale) {
    const IncGamma lower(shape);
    return bracket_inverse(p, [&](double x) { return lower(x / scale); });
}

double gamma_pdf(double x, double shape, double scale) {
    if (x < 0.0 || shape <= 0.0 || scale <= 0.0) return kNaN;
    if (x == 0.0 && shape < 1.0) return kInf;
    return std::exp((shape - 1.0) * std::log(std::max(x, 2.2250738585072014e-308)) - x / scale - lgamma(shape) -
                    shape * std::log(scale));
}

// ---- Probability terms ---------------------------------------------------------------------

double binomial_running(int64_t n, int64_t r) {
    double c = 1.0;
    for (int64_t i = 1; i <= r; ++i) {
        c = c * double(n - r + i);
        c = c / double(i);
        if (std::isinf(c)) break;
    }
    return c;
}

namespace {

// C(n, m) for m <= n / 2 in the rows n up to 1,024, each value the running product, taken the
// first time it is asked for and kept for the thread: a cumulative binomial probability asks
// for C(n, i) for every i up to k, and a sheet of them for the same few n again and again.
constexpr int64_t kKeptBinomialRows = 1024;

double kept_binomial(int64_t n, int64_t m) {
    thread_local std::vector<std::vector<double>> rows;
    if (rows.size() <= size_t(n)) rows.resize(size_t(n) + 1);
    std::vector<double>& row = rows[size_t(n)];
    if (row.empty()) row.assign(size_t(n / 2) + 1, kNaN);  // the product is never NaN
    double& c = row[size_t(m)];
    if (std::isnan(c)) c = binomial_running(n, m);
    return c;
}

}  // namespace

double binomial_coefficient(int64_t n, int64_t k) {
    if (k < 0 || k > n) return 0.0;
    const int64_t m = std::min(k, n - k);
    // Past 1100 factors the product has passed 2^1024 (every factor is at least 1 and the
    // running value is C(n - m + j, j) >= 2^j): infinite without the walk.
    if (m > 1100) return kInf;
    if (n <= kKeptBinomialRows) return kept_binomial(n, m);
    return binomial_running(n, m);
}

double log_binomial_coefficient(int64_t n, int64_t k) {
    return lgamma(double(n) + 1.0) - lgamma(double(k) + 1.0) - lgamma(double(n - k) + 1.0);
}

namespace {

// x * ln(y) where a zero count contributes nothing (so 0 * ln 0 is 0, not NaN).
double count_log(int64_t count, double log_y) { return count == 0 ? 0.0 : double(count) * log_y; }

}  // namespace

BinomialTerms::BinomialTerms(int64_t n_, double p_) : n(n_), p(p_) {
    const double m = std::floor((double(n) + 1.0) * p);
    mode = std::clamp<int64_t>(sat_i64(m), 0, n);
}

double BinomialTerms::log_value(int64_t i) const {
    if (i < 0 || i > n) return -kInf;
    return log_binomial_coefficient(n, i) + count_log(i, std::log(p)) + count_log(n - i, std::log1p(-p));
}

double BinomialTerms::value(int64_t i) const {
    const double c = binomial_coefficient(n, i);
    const double pi = powi(p, i), qi = powi(1.0 - p, n - i);
    const double t = qi * (pi * c);
    // A product that overflows, or a power that underflows while p is strictly between 0 and
    // 1, loses the value; the logarithms keep it.
    const bool underflow = p > 0.0 && p < 1.0 && (pi < DBL_MIN || qi < DBL_MIN);
    if (std::isfinite(t) && std::isfinite(c) && !underflow) return t;
    return std::exp(log_value(i));
}

PoissonTerms::PoissonTerms(double mean_) : mean(mean_), exp_neg_mean(std::exp(-mean_)) {
    mode = sat_i64(std::floor(mean));
}

double PoissonTerms::log_value(int64_t i) const {
    if (i < 0) return -kInf;
    return -mean + count_log(i, std::log(mean)) - lgamma(double(i) + 1.0);
}

double PoissonTerms::value(int64_t i) const {
    double fact = 1.0;
    for (int64_t j = 2; j <= i && std::isfinite(fact); ++j) fact *= double(j);
    const double power = powi(mean, i);
    const double t = exp_neg_mean * power / fact;
    if (std::isfinite(t) && std::isfinite(fact) && std::isfinite(power) && exp_neg_mean >= DBL_MIN) return t;
    return std::exp(log_value(i));
}

HypergeometricTerms::HypergeometricTerms(int64_t sample_, int64_t successes_, int64_t population_)
    : sample(sample_), successes(successes_), population(population_) {
    const double m = std::floor((double(sample) + 1.0) * (double(successes) + 1.0) / (double(population) + 2.0));
    const int64_t lowest = std::max<int64_t>(0, sample + successes - population), highest = std::min(sample, successes);
    mode = std::max(lowest, std::min(highest, sat_i64(m)));
}

double HypergeometricTerms::log_value(int64_t i) const {
    if (i < 0 || i > successes || sample - i < 0 || sample - i > population - successes) return -kInf;
    return log_binomial_coefficient(successes, i) + log_binomial_coefficient(population - successes, sample - i) -
           log_binomial_coefficient(population, sample);
}

double HypergeometricTerms::value(int64_t i) const {
    const double a = binomial_coefficient(successes, i);
    const double b = binomial_coefficient(population - successes, sample - i);
    const double c = binomial_coefficient(population, sample);
    const double t = a * b / c;
    if (std::isfinite(t) && std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) return t;
    return std::exp(log_value(i));
}

NegativeBinomialTerms::NegativeBinomialTerms(int64_t successes_, double p_) : successes(successes_), p(p_) {
    const double m = std::floor(double(successes - 1) * (1.0 - p) / p);
    mode = std::max<int64_t>(0, sat_i64(m));
}

double NegativeBinomialTerms::log_value(int64_t i) const {
    if (i < 0) return -kInf;
    return log_binomial_coefficient(i + successes - 1, i) + count_log(successes, std::log(p)) +
           count_log(i, std::log1p(-p));
}

double NegativeBinomialTerms::value(int64_t i) const {
    const double c = binomial_coefficient(i + successes - 1, i);
    const double ps = powi(p, successes), qi = powi(1.0 - p, i);
    const double t = c * ps * qi;
    // A coefficient that overflows beside a power that underflows (many successes) loses the
    // value; the logarithms keep it.
    if (std::isfinite(t) && std::isfinite(c) && ps >= DBL_MIN && qi >= DBL_MIN) return t;
    return std::exp(log_value(i));
}

namespace {

// Below this logarithm a term is an exact zero of any sum it joins.
constexpr double kNegligibleLog = -800.0;

// The first i in lo .. hi that may hold a non-zero term: the terms rise up to the mode, so the
// leading ones whose logarithm is negligible are found by halving.
int64_t first_significant(const DiscreteTerms& terms, int64_t lo, int64_t hi) {
    const int64_t rising_end = std::min(hi, terms.mode);
    if (lo >= rising_end || terms.log_value(lo) >= kNegligibleLog) return lo;
    if (terms.log_value(rising_end) < kNegligibleLog) return rising_end;
    int64_t a = lo, b = rising_end;  // log(a) negligible, log(b) not
    while (b - a > 1) {
        const int64_t mid = a + (b - a) / 2;
        if (terms.log_value(mid) < kNegligibleLog) a = mid;
        else b = mid;
    }
    return b;
}

}  // namespace

std::optional<double> discrete_range_sum(const DiscreteTerms& terms, int64_t lo, int64_t hi) {
    double sum = -0.0;
    if (lo > hi) return sum;
    const int64_t start = first_significant(terms, lo, hi);
    if (start > lo) sum = 0.0;  // the zeros passed over were added
    int64_t computed = 0;
    for (int64_t i = start;; ++i) {
        if (++computed > kMaxDiscreteTerms) return std::nullopt;
        const double t = terms.value(i);
        sum += t;
        if (i == hi) break;
        if (t == 0.0 && i > terms.mode) break;  // every later term is 0 as well
    }
    return sum;
}

std::optional<int64_t> discrete_running_search(const DiscreteTerms& terms, int64_t lo, int64_t hi, double alpha) {
    if (lo > hi) return hi;
    if (1e-15 >= alpha) return lo;  // the first term alone qualifies
    const int64_t start = first_significant(terms, lo, hi);
    double sum = 0.0;
    int64_t computed = 0;
    for (int64_t i = start;; ++i) {
        if (++computed > kMaxDiscreteTerms) return std::nullopt;
        const double t = terms.value(i);
        sum = sum + t;
        if (sum + 1e-15 >= alpha) return i;
        if (i == hi) return hi;
        if (t == 0.0 && i > terms.mode) return hi;  // the sum stays where it is
    }
}

// ---- Sequence folds ------------------------------------------------------------------------

double prob_sum(std::span<const double> values, std::span<const double> probabilities, double lower, double upper) {
    double sum = -0.0;
    const size_t n = std::min(values.size(), probabilities.size());
    for (size_t i = 0; i < n; ++i)
        if (values[i] <= upper && values[i] >= lower) sum += probabilities[i];
    return sum;
}

double symmetric_error_sum(std::span<const double> residuals, std::span<const double> actual, size_t offset) {
    double sum = -0.0;
    for (size_t i = 0; i < residuals.size(); ++i) {
        const double e = residuals[i], y = actual[offset + i];
        const double denominator = std::fabs(y) + std::fabs(y - e);
        sum += denominator == 0.0 ? 0.0 : 2.0 * std::fabs(e) / denominator;
    }
    return sum;
}

double absolute_difference_sum(std::span<const double> values, size_t width) {
    double sum = -0.0;
    if (width < 2 || values.size() < width) return sum;
    for (size_t i = 0; i + width <= values.size(); ++i) sum += std::fabs(values[i + 1] - values[i]);
    return sum;
}

bool deviates_from_step(std::span<const double> times, double step) {
    const double tol = std::max(std::fabs(step), 1.0) * 1e-9;
    for (size_t i = 0; i + 1 < times.size(); ++i)
        if (std::fabs((times[i + 1] - times[i]) - step) > tol) return true;
    return false;
}

}  // namespace korvane::formula::functions
