// Continuous distributions and the special functions worksheets see directly: the normal,
// lognormal, exponential, Weibull, gamma, beta, Student t, chi-squared and F families with
// their quantiles, PHI, STANDARDIZE, GAUSS, FISHER, FISHERINV, the confidence intervals, and
// ERF, ERFC (.PRECISE). Each takes scalar arguments read in order (numbers through to_float,
// flags through flag_of; the first failure ends it), tests its domain (#NUM! outside) and
// evaluates one formula of the numeric kernel. Results are Floats.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kSqrt2 = 1.4142135623730951;

// The arguments present, in order: 'n' a number (to_float), 'f' a flag (flag_of, as 1 or 0).
// The first failure is the result; arguments past the call's count are not read.
Result<std::vector<double>> read_scalars(Args args, const CellSource& cells, std::string_view kinds) {
    std::vector<double> out;
    for (size_t i = 0; i < args.size() && i < kinds.size(); ++i) {
        if (kinds[i] == 'f') {
            KV_ASSIGN(flag, flag_of(args[i], cells));
            out.push_back(flag ? 1.0 : 0.0);
        } else {
            KV_ASSIGN(d, number_of(args[i], cells));
            out.push_back(d);
        }
    }
    return out;
}

bool is_finite(double x) { return std::isfinite(x); }
template <class... T>
bool all_finite(T... xs) {
    return (std::isfinite(xs) && ...);
}

Variant num_error() { return Variant::error(ExcelError::Num); }
Variant flt(double x) { return Variant::float_(x); }
// A result whose non-finite value is a domain failure.
Variant finite_or_num(double x) { return std::isfinite(x) ? flt(x) : num_error(); }

double std_norm_density(double z) { return std::exp(z * (z * -0.5)) / kSqrt2Pi; }

// The Student t, chi-squared and F functions cut their degrees of freedom (and TDIST its tails)
// toward zero, as spreadsheets do (T.DIST(2, 8.9, TRUE) uses 8 degrees, CHISQ.DIST(8, 3.34,
// TRUE) 3): a workbook computed there keeps its values. Fewer than 1 degree is outside every
// domain. A value that is not finite stays as it is and fails the domain test.
double cut_degrees(double df) { return std::isfinite(df) ? std::trunc(df) : df; }

// ---- Normal and lognormal ------------------------------------------------------------------

Result<Variant> func_norm_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnf"));
    const double x = a[0], mean = a[1], sd = a[2];
    if (sd <= 0.0) return num_error();
    if (a[3] != 0.0) return flt(norm_cdf(x, mean, sd));
    const double z = (x - mean) / sd;
    return flt(std::exp(z * (z * -0.5)) / (sd * kSqrt2Pi));
}

// NORMSDIST(z), the older name, takes no flag and is the cumulative distribution.
Result<Variant> func_norm_s_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nf"));
    const bool cumulative = a.size() < 2 || a[1] != 0.0;
    return flt(cumulative ? norm_cdf(a[0], 0.0, 1.0) : std_norm_density(a[0]));
}

Result<Variant> func_norm_s_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "n"));
    const double p = a[0];
    if (!(p > 0.0 && p < 1.0)) return num_error();
    return flt(norm_ppf(p));
}

Result<Variant> func_norm_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double p = a[0], mean = a[1], sd = a[2];
    if (p >= 1.0 || p <= 0.0 || sd <= 0.0) return num_error();
    return flt(mean + sd * norm_ppf(p));
}

Result<Variant> func_phi(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "n"));
    return flt(std_norm_density(a[0]));
}

Result<Variant> func_standardize(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double x = a[0], mean = a[1], sd = a[2];
    if (!all_finite(x, mean, sd) || sd <= 0.0) return num_error();
    return flt((x - mean) / sd);
}

Result<Variant> func_gauss(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "n"));
    // P(0 < Z < z): half the error function, exact in its digits near 0 as well.
    return flt(0.5 * stat_erf(a[0] / kSqrt2));
}

// LOGNORMDIST(x, mean, sd), the older name, takes no flag and is the cumulative distribution.
Result<Variant> func_lognorm_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnf"));
    const double x = a[0], mean = a[1], sd = a[2];
    if (sd <= 0.0 || x <= 0.0 || !all_finite(x, mean, sd)) return num_error();
    if (a.size() < 4 || a[3] != 0.0) return flt(norm_cdf(std::log(x), mean, sd));
    const double z = (std::log(x) - mean) / sd;
    return flt(std::exp(z * (z * -0.5)) / (sd * kSqrt2Pi) / x);
}

Result<Variant> func_lognorm_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double p = a[0], mean = a[1], sd = a[2];
    if (!all_finite(p, mean, sd) || p <= 0.0 || p >= 1.0 || sd <= 0.0) return num_error();
    return flt(std::exp(mean + sd * norm_ppf(p)));
}

// The sample size of the confidence intervals is a count: a fraction is cut toward zero
// (CONFIDENCE(0.05, 1, 10.7) uses 10), as spreadsheets read it.
Result<Variant> func_confidence_norm(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double alpha = a[0], sd = a[1], size = std::trunc(a[2]);
    if (!all_finite(alpha, sd, size) || alpha <= 0.0 || alpha >= 1.0 || sd <= 0.0 || size < 1.0) return num_error();
    return flt(sd * norm_ppf(alpha * -0.5 + 1.0) / std::sqrt(size));
}

// A sample of one has no degrees of freedom: #DIV/0!, as spreadsheets show it.
Result<Variant> func_confidence_t(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double alpha = a[0], sd = a[1], size = std::trunc(a[2]);
    if (!all_finite(alpha, sd, size) || alpha < 0.0 || alpha >= 1.0 || sd <= 0.0 || size < 1.0) return num_error();
    if (size == 1.0) return Variant::error(ExcelError::DivZero);
    return flt(sd * std::fabs(invert_t_probability(true, alpha, size - 1.0)) / std::sqrt(size));
}

// ---- Exponential, Weibull, gamma, beta ------------------------------------------------------

Result<Variant> func_expon_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnf"));
    const double x = a[0], lambda = a[1];
    if (!is_finite(x) || x < 0.0 || !is_finite(lambda) || lambda <= 0.0) return num_error();
    // 1 - e^(-lambda x), through expm1 so that a small product keeps its digits.
    if (a[2] != 0.0) return flt(-std::expm1(-(lambda * x)));
    return flt(lambda * std::exp(-(lambda * x)));
}

Result<Variant> func_weibull_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnf"));
    const double x = a[0], alpha = a[1], beta = a[2];
    if (!all_finite(x, alpha, beta) || beta <= 0.0 || alpha <= 0.0 || x < 0.0) return num_error();
    const double r = x / beta;
    if (a[3] != 0.0) return finite_or_num(-std::expm1(-std::pow(r, alpha)));
    if (x == 0.0 && alpha < 1.0) return num_error();
    return finite_or_num(alpha / beta * std::pow(r, alpha - 1.0) * std::exp(-std::pow(r, alpha)));
}

Result<Variant> func_gamma_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnf"));
    const double x = a[0], alpha = a[1], beta = a[2];
    if (!all_finite(x, alpha, beta) || beta <= 0.0 || alpha <= 0.0 || x < 0.0) return num_error();
    return finite_or_num(a[3] != 0.0 ? reg_inc_gamma(alpha, x / beta) : gamma_pdf(x, alpha, beta));
}

Result<Variant> func_gamma_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double p = a[0], alpha = a[1], beta = a[2];
    if (!all_finite(p, alpha, beta) || p < 0.0 || p >= 1.0 || alpha <= 0.0 || beta <= 0.0) return num_error();
    return flt(gamma_inverse(p, alpha, beta));
}

Result<Variant> func_beta_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnfnn"));
    const double x = a[0], alpha = a[1], beta = a[2];
    const double lo = a.size() > 4 ? a[4] : 0.0, hi = a.size() > 5 ? a[5] : 1.0;
    if (alpha <= 0.0 || beta <= 0.0 || x > hi || x < lo || lo >= hi) return num_error();
    const double z = (x - lo) / (hi - lo);
    if (a[3] != 0.0) return flt(reg_inc_beta_split(z, (hi - x) / (hi - lo), alpha, beta));
    return flt(std::exp(((alpha - 1.0) * std::log(z) + (beta - 1.0) * std::log(1.0 - z)) - lgamma(alpha) - lgamma(beta) +
                        lgamma(alpha + beta)) /
               (hi - lo));
}

// BETADIST(x, alpha, beta, [A], [B]), the older name: the cumulative distribution, with the
// bounds in fourth and fifth place. A call with six arguments is read as BETA.DIST.
Result<Variant> func_betadist_legacy(std::string_view name, Args args, const CellSource& cells) {
    if (args.size() == 6) return func_beta_dist(name, args, cells);
    KV_ASSIGN(a, read_scalars(args, cells, "nnnnn"));
    const double x = a[0], alpha = a[1], beta = a[2];
    const double lo = a.size() > 3 ? a[3] : 0.0, hi = a.size() > 4 ? a[4] : 1.0;
    if (alpha <= 0.0 || beta <= 0.0 || x > hi || x < lo || lo >= hi) return num_error();
    return flt(reg_inc_beta_split((x - lo) / (hi - lo), (hi - x) / (hi - lo), alpha, beta));
}

// A probability of 0 or 1 has no finite quantile to search for: #NUM!, as spreadsheets answer.
Result<Variant> func_beta_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnnn"));
    const double p = a[0], alpha = a[1], beta = a[2];
    const double lo_end = a.size() > 3 ? a[3] : 0.0, hi_end = a.size() > 4 ? a[4] : 1.0;
    if (!(p > 0.0 && p < 1.0) || alpha <= 0.0 || beta <= 0.0 || lo_end >= hi_end) return num_error();
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (reg_inc_beta(mid, alpha, beta) >= p) hi = mid;
        else lo = mid;
    }
    return flt(lo_end + (hi_end - lo_end) * (lo + hi) / 2.0);
}

// ---- Student t ------------------------------------------------------------------------------


Result<Variant> func_t_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnf"));
    const double x = a[0], df = cut_degrees(a[1]);
    if (df < 1.0 || !all_finite(x, df)) return num_error();
    return flt(t_dist_value(x, df, a[2] != 0.0));
}

// Half the two-tailed probability beyond |x|.
double t_half_tail(double x, double df) { return 0.5 * t_two_tailed(x, df); }

Result<Variant> func_t_dist_2t(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nn"));
    const double x = a[0], df = cut_degrees(a[1]);
    // The two-tailed probability takes |x| as given: a negative x is #NUM!, as in TDIST.
    if (df < 1.0 || !all_finite(x, df) || x < 0.0) return num_error();
    const double h = t_half_tail(x, df);
    return flt(((h - 1.0) + 1.0) * 2.0);
}

Result<Variant> func_t_dist_rt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nn"));
    const double x = a[0], df = cut_degrees(a[1]);
    if (df < 1.0 || !all_finite(x, df)) return num_error();
    const double h = t_half_tail(x, df);
    return flt(1.0 - (x < 0.0 ? h : 1.0 - h));
}

Result<Variant> func_tdist_legacy(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double x = a[0], df = cut_degrees(a[1]), tails = cut_degrees(a[2]);
    if (!all_finite(x, df, tails) || df < 1.0 || x < 0.0 || (tails != 1.0 && tails != 2.0))
        return num_error();
    const double h = t_half_tail(x, df);
    if (tails == 1.0) return flt((h - 1.0) + 1.0);
    return flt(std::min(((h - 1.0) + 1.0) * 2.0, 1.0));
}

Result<Variant> func_t_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nn"));
    const double p = a[0], df = cut_degrees(a[1]);
    if (!(p >= 0.0 && p < 1.0) || df < 1.0 || !is_finite(df)) return num_error();
    return flt(invert_t_probability(false, p, df));
}

Result<Variant> func_t_inv_2t(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nn"));
    const double p = a[0], df = cut_degrees(a[1]);
    if (!(p > 0.0 && p <= 1.0) || df < 1.0 || !is_finite(df)) return num_error();
    return flt(std::fabs(invert_t_probability(true, p, df)));
}

// ---- Chi-squared and F ----------------------------------------------------------------------

bool chisq_domain(double x, double df) { return is_finite(x) && x >= 0.0 && is_finite(df) && df >= 1.0; }

Result<Variant> func_chisq_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnf"));
    const double x = a[0], df = cut_degrees(a[1]);
    if (!chisq_domain(x, df)) return num_error();
    if (a[2] != 0.0) return flt(reg_inc_gamma(df / 2.0, x / 2.0));
    // At 0 with two degrees of freedom the density is 1/2 (the formula meets 0 * -infinity).
    if (x == 0.0 && df == 2.0) return flt(0.5);
    return flt(std::exp((df / 2.0 - 1.0) * std::log(x) + x * -0.5 + (df / 2.0) * -0.6931471805599453 - lgamma(df / 2.0)));
}

Result<Variant> func_chisq_dist_rt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nn"));
    const double x = a[0], df = cut_degrees(a[1]);
    if (!chisq_domain(x, df)) return num_error();
    return flt(1.0 - reg_inc_gamma(df / 2.0, x / 2.0));
}

// CHIDIST(x, df), the older name, is the right tail; with a third argument it is read as
// CHISQ.DIST(x, df, cumulative).
Result<Variant> func_chidist_legacy(std::string_view name, Args args, const CellSource& cells) {
    return args.size() == 2 ? func_chisq_dist_rt(name, args, cells) : func_chisq_dist(name, args, cells);
}

Result<Variant> func_chisq_inv(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nn"));
    const double p = a[0], df = cut_degrees(a[1]);
    if (!all_finite(p, df) || p < 0.0 || p >= 1.0 || df < 1.0) return num_error();
    return flt(chisq_inverse(name != "CHISQ.INV", p, df));
}

Result<Variant> func_f_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnnf"));
    const double x = a[0], df1 = cut_degrees(a[1]), df2 = cut_degrees(a[2]);
    if (!is_finite(x) || x < 0.0 || !(df1 >= 1.0) || !(df2 >= 1.0)) return num_error();
    if (a[3] != 0.0) return flt(f_cdf(x, df1, df2));
    // The density of the distribution the cumulative branch computes; at 0 with df1 = 2 it is
    // 1 (the formula meets 0 * -infinity there).
    if (x == 0.0 && df1 == 2.0) return flt(1.0);
    const double e = (df1 / 2.0) * std::log(df1) + (df2 / 2.0) * std::log(df2) + (df1 / 2.0 - 1.0) * std::log(x) -
                     ((df1 + df2) / 2.0) * std::log(df1 * x + df2) + lgamma((df1 + df2) / 2.0) - lgamma(df1 / 2.0) -
                     lgamma(df2 / 2.0);
    return flt(std::exp(e));
}

bool f_domain(double x, double df1, double df2) { return all_finite(x, df1, df2) && df2 >= 1.0 && df1 >= 1.0 && x >= 0.0; }

Result<Variant> func_f_dist_2t(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double x = a[0], df1 = cut_degrees(a[1]), df2 = cut_degrees(a[2]);
    if (!f_domain(x, df1, df2)) return num_error();
    return flt(std::min(2.0 * (1.0 - f_cdf(x, df1, df2)), 1.0));
}

Result<Variant> func_f_dist_rt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double x = a[0], df1 = cut_degrees(a[1]), df2 = cut_degrees(a[2]);
    if (!f_domain(x, df1, df2)) return num_error();
    return flt(1.0 - f_cdf(x, df1, df2));
}

// FDIST(x, df1, df2), the older name, is the right tail; with a fourth argument it is read as
// F.DIST(x, df1, df2, cumulative).
Result<Variant> func_fdist_legacy(std::string_view name, Args args, const CellSource& cells) {
    return args.size() == 3 ? func_f_dist_rt(name, args, cells) : func_f_dist(name, args, cells);
}

Result<Variant> func_f_inv(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "nnn"));
    const double p = a[0], df1 = cut_degrees(a[1]), df2 = cut_degrees(a[2]);
    if (!all_finite(p, df1, df2) || p < 0.0 || p >= 1.0 || df1 < 1.0 || df2 < 1.0) return num_error();
    return flt(f_inverse(name != "F.INV", p, df1, df2));
}

// ---- Fisher and the error function ----------------------------------------------------------

Result<Variant> func_fisher(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "n"));
    const double x = a[0];
    if (!is_finite(x) || std::fabs(x) >= 1.0) return num_error();
    // 0.5 ln((1 + x) / (1 - x)), as atanh computes it without losing a small x's digits.
    return flt(std::atanh(x));
}

Result<Variant> func_fisherinv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, read_scalars(args, cells, "n"));
    if (!is_finite(a[0])) return num_error();
    return flt(std::tanh(a[0]));
}

// ERF and ERFC take no logical value for a number (ERF(TRUE) is #VALUE!).
Result<Variant> func_erf(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, numbers_not_logical(args, cells));
    double r;
    if (a.size() == 1) {
        r = stat_erf(a[0]);
    } else {
        // erf(upper) - erf(lower); on one side of 0 as the difference of the complements, so
        // that two bounds far out keep the digits of the small difference.
        const double lower = a[0], upper = a[1];
        if (lower >= 0.0 && upper >= 0.0) r = stat_erfc(lower) - stat_erfc(upper);
        else if (lower <= 0.0 && upper <= 0.0) r = stat_erfc(-upper) - stat_erfc(-lower);
        else r = stat_erf(upper) - stat_erf(lower);
    }
    return finite_or_num(r);
}

Result<Variant> func_erfc(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_not_logical(args[0], cells));
    return finite_or_num(stat_erfc(x));
}

}  // namespace

void install_statistics_continuous_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"NORM.DIST", 4, 4, func_norm_dist, kEach | kXlfn},
        {"NORMDIST", 4, 4, func_norm_dist, kEach | alias_of("NORM.DIST")},
        {"NORM.S.DIST", 2, 2, func_norm_s_dist, kEach | kXlfn},
        {"NORMSDIST", 1, 2, func_norm_s_dist, kEach},
        {"NORM.S.INV", 1, 1, func_norm_s_inv, kEach | kXlfn},
        {"NORMSINV", 1, 1, func_norm_s_inv, kEach | alias_of("NORM.S.INV")},
        {"NORM.INV", 3, 3, func_norm_inv, kEach | kXlfn},
        {"NORMINV", 3, 3, func_norm_inv, kEach | alias_of("NORM.INV")},
        {"PHI", 1, 1, func_phi, kEach | kXlfn},
        {"STANDARDIZE", 3, 3, func_standardize, kEach},
        {"GAUSS", 1, 1, func_gauss, kEach | kXlfn},
        {"LOGNORM.DIST", 4, 4, func_lognorm_dist, kEach | kXlfn},
        {"LOGNORMDIST", 3, 4, func_lognorm_dist, kEach},
        {"LOGNORM.INV", 3, 3, func_lognorm_inv, kEach | kXlfn},
        {"LOGINV", 3, 3, func_lognorm_inv, kEach | alias_of("LOGNORM.INV")},
        {"CONFIDENCE.NORM", 3, 3, func_confidence_norm, kEach | kXlfn},
        {"CONFIDENCE", 3, 3, func_confidence_norm, kEach | alias_of("CONFIDENCE.NORM")},
        {"CONFIDENCE.T", 3, 3, func_confidence_t, kEach | kXlfn},
        {"EXPON.DIST", 3, 3, func_expon_dist, kEach | kXlfn},
        {"EXPONDIST", 3, 3, func_expon_dist, kEach | alias_of("EXPON.DIST")},
        {"WEIBULL.DIST", 4, 4, func_weibull_dist, kEach | kXlfn},
        {"WEIBULL", 4, 4, func_weibull_dist, kEach | alias_of("WEIBULL.DIST")},
        {"GAMMA.DIST", 4, 4, func_gamma_dist, kEach | kXlfn},
        {"GAMMADIST", 4, 4, func_gamma_dist, kEach | alias_of("GAMMA.DIST")},
        {"GAMMA.INV", 3, 3, func_gamma_inv, kEach | kXlfn},
        {"GAMMAINV", 3, 3, func_gamma_inv, kEach | alias_of("GAMMA.INV")},
        {"BETA.DIST", 4, 6, func_beta_dist, kEach | kXlfn},
        {"BETADIST", 3, 6, func_betadist_legacy, kEach},
        {"BETA.INV", 3, 5, func_beta_inv, kEach | kXlfn},
        {"BETAINV", 3, 5, func_beta_inv, kEach | alias_of("BETA.INV")},
        {"T.DIST", 3, 3, func_t_dist, kEach | kXlfn},
        {"T.DIST.2T", 2, 2, func_t_dist_2t, kEach | kXlfn},
        {"T.DIST.RT", 2, 2, func_t_dist_rt, kEach | kXlfn},
        {"TDIST", 3, 3, func_tdist_legacy, kEach},
        {"T.INV", 2, 2, func_t_inv, kEach | kXlfn},
        {"T.INV.2T", 2, 2, func_t_inv_2t, kEach | kXlfn},
        {"TINV", 2, 2, func_t_inv_2t, kEach | alias_of("T.INV.2T")},
        {"CHISQ.DIST", 3, 3, func_chisq_dist, kEach | kXlfn},
        {"CHIDIST", 2, 3, func_chidist_legacy, kEach},
        {"CHISQ.DIST.RT", 2, 2, func_chisq_dist_rt, kEach | kXlfn},
        {"CHISQ.INV", 2, 2, func_chisq_inv, kEach | kXlfn},
        {"CHISQ.INV.RT", 2, 2, func_chisq_inv, kEach | kXlfn},
        {"CHIINV", 2, 2, func_chisq_inv, kEach | alias_of("CHISQ.INV.RT")},
        {"F.DIST", 4, 4, func_f_dist, kEach | kXlfn},
        {"FDIST", 3, 4, func_fdist_legacy, kEach},
        {"F.DIST.2T", 3, 3, func_f_dist_2t, kEach},
        {"F.DIST.RT", 3, 3, func_f_dist_rt, kEach | kXlfn},
        {"F.INV", 3, 3, func_f_inv, kEach | kXlfn},
        {"F.INV.RT", 3, 3, func_f_inv, kEach | kXlfn},
        {"FINV", 3, 3, func_f_inv, kEach | alias_of("F.INV.RT")},
        {"FISHER", 1, 1, func_fisher, kEach},
        {"FISHERINV", 1, 1, func_fisherinv, kEach},
        {"ERF", 1, 2, func_erf, kEach},
        {"ERF.PRECISE", 1, 2, func_erf, kEach | kXlfn | alias_of("ERF")},
        {"ERFC", 1, 1, func_erfc, kEach},
        {"ERFC.PRECISE", 1, 1, func_erfc, kEach | kXlfn | alias_of("ERFC")},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
