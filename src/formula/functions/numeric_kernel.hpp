// Numeric services shared by the mathematical and statistical worksheet-function families:
// special functions, distribution kernels and the helpers that several families read their
// arguments with. One copy of each; a family never keeps its own variant of a kernel.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::ast {
class FormulaExpr;
}
namespace korvane::formula::eval {
class CellSource;
}

namespace korvane::formula::functions {

// ---- Special functions ---------------------------------------------------------------------

// ln |Gamma(x)|, as accurate as the C library's (lgamma_r: no shared sign state between
// threads). lgamma(1) and lgamma(2) are exactly 0.
inline double lgamma(double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
}

// The error function and its complement, the C library's: every normal probability, ERF, ERFC
// and GAUSS go through these two, the complement wherever a small tail must keep its relative
// accuracy.
inline double stat_erf(double x) { return std::erf(x); }
inline double stat_erfc(double x) { return std::erfc(x); }

// The normal cumulative probability P(X <= x) for X ~ N(mean, sd), through erfc so that a far
// lower tail keeps its digits.
double norm_cdf(double x, double mean, double sd);
// The standard normal upper tail P(Z > z).
double norm_upper_tail(double z);
// The standard normal quantile: NaN unless 0 < p < 1. The Abramowitz and Stegun 26.2.23
// estimate of the smaller tail's quantile refined by exactly three Newton steps.
double norm_ppf(double p);

// The regularised incomplete beta function I_x(a, b): 0 for x <= 0, 1 for x >= 1; the
// continued fraction by the modified Lentz method (at most 100 steps, relative step 3e-10),
// through the symmetry 1 - I_{1-x}(b, a) above (a + 1) / (a + b + 2).
double reg_inc_beta(double x, double a, double b);
// The same with 1 - x given as y, formed by the caller without cancellation (t^2 / (df + t^2)
// beside df / (df + t^2)), so that the symmetry keeps the digits of a value near 1.
double reg_inc_beta_split(double x, double y, double a, double b);
// The regularised lower incomplete gamma function P(a, x): 0 for a <= 0 or x <= 0; the series
// below a + 1, the continued fraction of the upper function above (200 steps, 3e-14).
double reg_inc_gamma(double a, double x);

// Student's t: the probability beyond |t| in both tails, I(df / (df + t^2); df / 2, 1 / 2).
double t_two_tailed(double t, double df);
// The F cumulative probability, 0 at and below 0.
double f_cdf(double x, double df1, double df2);
// Student's t: the cumulative probability or the density at t.
double t_dist_value(double t, double df, bool cumulative);
// The t quantile by 100 halvings of [-1,000,000, 1,000,000]: the left-tail target p, or
// 1 - p / 2 when two-tailed.
double invert_t_probability(bool two_tailed, double p, double df);
// The F quantile: the target p, or 1 - p for the right tail; the upper end doubles from 1
// (below 1e12), then 100 halvings.
double f_inverse(bool right_tail, double p, double df1, double df2);
// The chi-squared quantile by the same bracketing on P(df / 2, x / 2).
double chisq_inverse(bool right_tail, double p, double df);
// The gamma quantile by the same bracketing on P(shape, x / scale); shape, scale > 0.
double gamma_inverse(double p, double shape, double scale);
// The gamma density; NaN outside the domain, +infinity at 0 for a shape below 1.
double gamma_pdf(double x, double shape, double scale);


// ---- Mathematics services ------------------------------------------------------------------
// Shared by the complex, matrix, radix, engineering and random families (math_*.cpp,
// random.cpp), and open to any family that needs them.

// A complex number as the IM functions read it.
struct ComplexValue {
    double re = 0;
    double im = 0;
};

// The complex number an argument's text holds ("3+4i", "-2.5j", "i", "5", "1.2E-45-3i",
// "3 + 4i": blanks are removed, White_Space trimmed at the ends). An evaluation failure passes unchanged; a text
// that is not a complex number fails (#NUM!) with "{name}: complex value is empty",
// "{name}: invalid complex real part" or "{name}: invalid complex imaginary part".
Result<ComplexValue> complex_argument(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name);
// The same, on a value already evaluated.
Result<ComplexValue> complex_from_value(const types::Variant& value, std::string_view name);
// The suffix of a complex result: 'j' when the argument's text ends in j or J, else 'i'.
Result<char> complex_suffix(const ast::FormulaExpr& arg, const eval::CellSource& cells);
char complex_suffix_of(const types::Variant& value);
// One part of a complex text, as a number is written into text in the General style
// (general_number): "0" for either zero, 1/3 "0.333333333333333", 1.2E-45 "1.2E-45", 2^60
// "1.15292150460685E+18".
std::string complex_number(double x);
// The text of re + im i: "3+4i", "3-i", "j", "-2.5i", "-1.5", "0".
std::string complex_text(double re, double im, char suffix);

// A matrix argument: its values row by row (nested arrays flattened one level) with its rows
// and columns, from the reference for a range and from the value for anything else.
struct MatrixArg {
    types::VariantList values;
    uint64_t rows = 0;
    uint64_t cols = 0;
};
// Fails with "{name}: array must be rectangular" when the values do not fill rows x columns.
Result<MatrixArg> matrix_arg(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name);
// A square numeric matrix, row by row: matrix_arg, then "{name}: matrix must be square", then
// every value through to_float (the first failure).
struct SquareMatrix {
    std::vector<double> a;
    uint64_t n = 0;
};
Result<SquareMatrix> matrix_numeric(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name);

// The Roman numeral of n in ROMAN's form 0 (classic: 499 is CDXCIX) to 4 (simplified: 499 is
// ID; 1 LDVLIV, 2 XDIX, 3 VDIV); the empty text below 1.
std::string roman_value(int64_t n, int form = 0);
// The value of one upper-case Roman letter (I V X L C D M), nothing for any other character.
std::optional<int> roman_digit(char c);

// One unit of CONVERT: its quantity kind, and the factor num / den x 10^exp10 and the offsets
// that turn a value x in the unit into the kind's base unit: (x + offset) x factor + shift
// (the offsets only for temperatures).
struct UnitDef {
    std::string_view kind;
    double num = 1;
    double den = 1;
    int exp10 = 0;
    double offset = 0;
    double shift = 0;
};
// The unit a spelling names, letter case included ("Mg" a megagram, "mg" a milligram): a unit of
// the table, or a metric prefix (Y Z E P T G M k h da e d c m u n p f a z y; binary ki Mi Gi Ti
// Pi Ei Zi Yi before bit and byte) before a unit that takes one; "ft^2" is "ft2". Nothing for
// an unknown spelling.
std::optional<UnitDef> unit_def(std::string_view text);
// v in unit `from` in unit `to` (two units of one kind).
double convert_units(double v, const UnitDef& from, const UnitDef& to);

// J_n(x), or I_n(x) when modified, for n >= 0. Fails (#NUM!) with "Bessel series overflow"
// when the sum is not finite.
Result<double> bessel_first_kind(double x, uint32_t n, bool modified);
// K_n(x) and Y_n(x) for x > 0; the same failure.
Result<double> bessel_k(uint32_t n, double x);
Result<double> bessel_y(uint32_t n, double x);

// The clock draw behind RAND and RANDBETWEEN: ns = the wall clock's sub-second nanoseconds
// since the Unix epoch (0 before it), s = ns x 6364136223846793005 + 1442695040888963407
// modulo 2^64, result (s >> 11) x 2^-53 in [0, 1). No state; two draws in one nanosecond
// are equal.
double pseudo_rand();
// The draw for a given nanosecond count (0 gives 0.07820865487829387).
double pseudo_rand_at(uint64_t nanos) noexcept;

// ---- Probability terms ---------------------------------------------------------------------

// The running product of C(n, r) over r factors (multiply by n - r + i, then divide by i); it
// stops once the product is infinite. binomial_running(n, min(k, n - k)) is C(n, k).
double binomial_running(int64_t n, int64_t r);
// C(n, k): 0 outside 0..n, else the running product over min(k, n - k) factors.
double binomial_coefficient(int64_t n, int64_t k);
// ln C(n, k) through lgamma, for 0 <= k <= n.
double log_binomial_coefficient(int64_t n, int64_t k);

// One term of a discrete distribution at count i, with where its terms peak (the terms rise up
// to `mode` and fall after it). `value` is the probability: the literal product of the
// distribution's method, or, where a power, factorial or coefficient of it overflows (or
// underflows while the probability does not), the same probability from logarithms.
// `log_value` is the natural logarithm of the probability (-infinity for an exact 0).
struct DiscreteTerms {
    virtual ~DiscreteTerms() = default;
    virtual double value(int64_t i) const = 0;
    virtual double log_value(int64_t i) const = 0;
    int64_t mode = 0;
};

// b(i; n, p) = (1 - p)^(n - i) * (p^i * C(n, i)), integer powers over the full count.
struct BinomialTerms final : DiscreteTerms {
    BinomialTerms(int64_t n, double p);
    double value(int64_t i) const override;
    double log_value(int64_t i) const override;
    int64_t n;
    double p;
};

// e^(-mean) * mean^i / i!, e^(-mean) computed once, the factorial as a float product.
struct PoissonTerms final : DiscreteTerms {
    explicit PoissonTerms(double mean);
    double value(int64_t i) const override;
    double log_value(int64_t i) const override;
    double mean;
    double exp_neg_mean;
};

// C(K, i) * C(N - K, n - i) / C(N, n): i successes in a sample of n from a population of N
// holding K successes.
struct HypergeometricTerms final : DiscreteTerms {
    HypergeometricTerms(int64_t sample, int64_t successes, int64_t population);
    double value(int64_t i) const override;
    double log_value(int64_t i) const override;
    int64_t sample, successes, population;
};

// C(i + s - 1, i) * p^s * (1 - p)^i: i failures before the s-th success (s >= 1, 0 < p < 1),
// the powers integer powers, multiplied in this order.
struct NegativeBinomialTerms final : DiscreteTerms {
    NegativeBinomialTerms(int64_t successes, double p);
    double value(int64_t i) const override;
    double log_value(int64_t i) const override;
    int64_t successes;
    double p;
};

// The most terms a sum or search computes; more is refused ("{name}: counts are too large").
inline constexpr int64_t kMaxDiscreteTerms = 1'000'000;

// The sum of the terms for i = lo .. hi in increasing i, from -0. Leading terms below the
// mode whose logarithm is far below the smallest float (exact zeros of the sum) are passed
// over; past the mode the sum ends at the first term that is exactly 0. Nothing when more
// than kMaxDiscreteTerms terms would be computed.
std::optional<double> discrete_range_sum(const DiscreteTerms& terms, int64_t lo, int64_t hi);

// The smallest i in lo .. hi at which the running sum of the terms from lo, plus 1e-15,
// reaches alpha; hi when none does. Nothing when more than kMaxDiscreteTerms terms would be
// computed.
std::optional<int64_t> discrete_running_search(const DiscreteTerms& terms, int64_t lo, int64_t hi, double alpha);

// ---- Sequence folds ------------------------------------------------------------------------

// The mean of a list: the sum in list order from -0, divided by the count.
inline double mean_of(std::span<const double> xs) {
    double sum = -0.0;
    for (double x : xs) sum += x;
    return sum / static_cast<double>(xs.size());
}

// Σ(x - m)^2 around a mean m already taken, in list order from -0.
inline double squared_deviations_about(std::span<const double> xs, double m) {
    double ss = -0.0;
    for (double x : xs) ss += (x - m) * (x - m);
    return ss;
}

// Σ(x - m)^2 around the list's mean m, in list order from -0 (the mean taken first).
inline double squared_deviations(std::span<const double> xs) { return squared_deviations_about(xs, mean_of(xs)); }

// PROB's sum: the probabilities of the pairs (in order, up to the shorter list) whose value
// lies in [lower, upper] (a NaN value never does), from -0.
double prob_sum(std::span<const double> values, std::span<const double> probabilities, double lower, double upper);
// The symmetric error sum of the forecast statistics: for each residual e[i] the term
// 2|e| / (|y| + |y - e|) with y = actual[offset + i], 0 where the denominator is 0; from -0.
double symmetric_error_sum(std::span<const double> residuals, std::span<const double> actual, size_t offset);
// The sum of |second - first| over the windows of width w (w >= 2) sliding one position from
// the start; -0 for a list shorter than w.
double absolute_difference_sum(std::span<const double> values, size_t width);
// Whether some neighbouring pair of times deviates from `step` by more than
// max(|step|, 1) * 1e-9; false for fewer than two times.
bool deviates_from_step(std::span<const double> times, double step);

}  // namespace korvane::formula::functions
