// Paired statistics and least squares: SUMXMY2, SUMX2MY2, SUMX2PY2, CORREL, PEARSON, SLOPE,
// INTERCEPT, RSQ, STEYX, FORECAST.LINEAR (FORECAST), TREND, GROWTH, LINEST and LOGEST, with the
// regression services of statistics_regression.hpp.
//
// Paired lists stay aligned: where both arguments give as many values, a position holding a
// non-number in either is dropped from both (collect_paired, and the one-variable readings of
// TREND, GROWTH, LINEST and LOGEST). Arrays carry the shape they are laid out in.
#include "formula/functions/statistics_regression.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula {

namespace {

// A failure naming the calling worksheet function: "{name}: {what}".
std::unexpected<Failure> named(types::ExcelError e, std::string_view name, const char* what) {
    return types::fail_error(e, std::string(name) + ": " + what);
}

}  // namespace

namespace eval {

namespace {

// The normal equations of the design rows (x1 .. xk, then 1 with the constant), observation
// by observation.
void normal_equations(const std::vector<double>& y, const std::vector<double>& x, size_t n, size_t k, bool constant,
                      std::vector<double>& xtx, std::vector<double>& xty) {
    // The constant is the last column, at index k, so its coefficient comes out as b[k] after the
    // k slopes.
    const size_t p = k + (constant ? 1 : 0);
    xtx.assign(p * p, 0.0);
    xty.assign(p, 0.0);
    // Every entry starts at 1 and the loop below overwrites just the first k, so the constant's
    // column stays 1 for each observation.
    std::vector<double> row(p, 1.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < k; ++j) row[j] = x[i * k + j];
        for (size_t u = 0; u < p; ++u) {
            // Both halves of the symmetric matrix are filled, row-major, because the elimination
            // works on whole rows. With x = 1, 2, 3, y = 2, 4, 6 and the constant, X'X is [14 6; 6
            // 3] and X'y is [28, 12].
            for (size_t v = 0; v < p; ++v) xtx[u * p + v] += row[u] * row[v];
            xty[u] += row[u] * y[i];
        }
    }
}

// The y values to fit: themselves, or their logarithms when every one is positive and finite.
Result<std::vector<double>> fitted_scale(const std::vector<double>& y, bool log_y, std::string_view name) {
    if (!log_y) return y;
    std::vector<double> out;
    out.reserve(y.size());
    for (double v : y) {
        // Written as !(v > 0.0) so that a NaN is refused too; v <= 0.0 would let it through.
        if (!(v > 0.0) || !std::isfinite(v)) return named(types::ExcelError::Num, name, "known_y must contain positive finite values");
        out.push_back(std::log(v));
    }
    return out;
}

}  // namespace

// Slope of y on x from sums centred on the means. The y list comes first, the same order as the
// worksheet arguments. For y = 3, 5, 7 and x = 1, 2, 3 the means are 5 and 2, sxx is 2, sxy is 4
// and the slope is 2.
Result<double> regression_slope(const std::vector<double>& y, const std::vector<double>& x) {
    if (y.size() != x.size() || y.size() < 2)
        return types::fail_error(types::ExcelError::DivZero, "regression requires two equal arrays with at least 2 values");
    const double mx = functions::mean_of(x), my = functions::mean_of(y);
    // Negative zero is the neutral start of a floating-point sum: adding terms that are all -0.0
    // keeps the sign, which a start of +0.0 would lose. It still compares equal to 0.0 in the test
    // below.
    double sxx = -0.0, sxy = -0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (y[i] - my) * (x[i] - mx);
    }
    // The comparison is exact, so this refuses a single repeated x value and not one that merely
    // varies little.
    if (sxx == 0.0) return types::fail_error(types::ExcelError::DivZero, "regression: known_x values must vary");
    return sxy / sxx;
}

// Gauss-Jordan elimination with partial pivoting on a row-major p x p system. Both arguments are
// copies that are overwritten in place, so a caller that needs its matrix again passes it without
// std::move. For [14 6; 6 3] and [28, 12] the first step leaves the right side as [2, 0], the
// second keeps it, and the answer is slope 2, constant 0.
Result<std::vector<double>> solve_regression_system(std::vector<double> a, std::vector<double> b, size_t p,
                                                    std::string_view name) {
    for (size_t g = 0; g < p; ++g) {
        size_t pivot = g;
        // Only rows from g down are candidates, since those above already hold a finished pivot. A
        // NaN at the starting row loses no comparison and stays the pivot, and the finiteness test
        // below then refuses it.
        for (size_t j = g; j < p; ++j)
            if (std::fabs(a[j * p + g]) >= std::fabs(a[pivot * p + g])) pivot = j;  // the last of equals
        const double pv = a[pivot * p + g];
        // The limit is absolute, not relative to the size of the data. Collinear columns, or a
        // column of equal x values beside the constant, are the usual way to get here.
        if (!std::isfinite(pv) || std::fabs(pv) < 1e-12) return named(types::ExcelError::Num, name, "singular design matrix");
        if (pivot != g) {
            for (size_t c = 0; c < p; ++c) std::swap(a[pivot * p + c], a[g * p + c]);
            std::swap(b[pivot], b[g]);
        }
        // pv was saved beforehand because the first pass of this loop sets the pivot cell itself
        // to 1. Columns left of g are already zero in this row, so the loop can start at g.
        for (size_t c = g; c < p; ++c) a[g * p + c] /= pv;
        b[g] /= pv;
        // Rows above the pivot are cleared as well as those below, so no back substitution
        // follows: when the outer loop ends, b is the solution.
        for (size_t l = 0; l < p; ++l) {
            if (l == g) continue;
            // The factor is copied first, since the loop below zeroes this very cell at c == g and
            // would otherwise go on with a factor of 0.
            const double f = a[l * p + g];
            if (f == 0.0) continue;
            for (size_t c = g; c < p; ++c) a[l * p + c] -= f * a[g * p + c];
            b[l] -= f * b[g];
        }
    }
    // Finite pivots do not rule out overflow in the products and quotients, so the solution is
    // checked before it leaves.
    for (double v : b)
        if (!std::isfinite(v)) return named(types::ExcelError::Num, name, "non-finite regression result");
    return b;
}

// Returns b1 .. bk, followed by the constant if there is one: k + 1 values with it, k without.
// Under log_y the coefficients belong to ln(y), and the caller has to apply exp to its
// predictions.
Result<std::vector<double>> regression_coefficients(const std::vector<double>& y, const std::vector<double>& x, size_t n,
                                                    size_t k, bool constant, bool log_y, std::string_view name) {
    if (y.size() != n || x.size() != n * k) return named(types::ExcelError::Ref, name, "known arrays must have compatible dimensions");
    KV_ASSIGN(fy, fitted_scale(y, log_y, name));
    std::vector<double> xtx, xty;
    normal_equations(fy, x, n, k, constant, xtx, xty);
    return solve_regression_system(std::move(xtx), std::move(xty), k + (constant ? 1 : 0), name);
}

// The LINEST and LOGEST result for several x variables: one row of k + 1 cells, or five such rows
// with statistics. With log_y the residuals, sums of squares and standard errors all stay on the
// logarithmic scale; only the coefficients in row 1 are turned back with exp.
Result<types::Variant> multivariate_regression(const std::vector<double>& y, const std::vector<double>& x, size_t n,
                                               size_t k, bool constant, bool statistics, bool log_y, std::string_view name) {
    using types::Variant;
    if (y.size() != n || x.size() != n * k) return named(types::ExcelError::Ref, name, "known arrays must have compatible dimensions");
    KV_ASSIGN(fy, fitted_scale(y, log_y, name));
    const size_t p = k + (constant ? 1 : 0);
    // Fewer observations than coefficients leave no unique solution. Exactly as many is accepted
    // here and refused further down only when statistics are wanted.
    if (n < p) return named(types::ExcelError::Num, name, "insufficient observations");
    std::vector<double> xtx, xty;
    normal_equations(fy, x, n, k, constant, xtx, xty);
    // xtx is copied, not moved: the standard errors below solve against the same matrix again.
    KV_ASSIGN(b, solve_regression_system(xtx, xty, p, name));
    double ss_res = -0.0;
    for (size_t i = 0; i < n; ++i) {
        double fitted = constant ? b[k] : 0.0;
        for (size_t j = 0; j < k; ++j) fitted += b[j] * x[i * k + j];
        const double e = fy[i] - fitted;
        ss_res += e * e;
    }
    double ss_tot = -0.0;
    const double my = functions::mean_of(fy);
    // With a constant the total is measured around the mean; without one the fitted model is
    // forced through zero, so the total is measured around zero.
    for (double v : fy) ss_tot += constant ? (v - my) * (v - my) : v * v;
    const double df = static_cast<double>(n) - static_cast<double>(p);
    // With n == p the degrees of freedom are 0 and the mean squared error would divide by zero.
    // Three observations of two variables with the constant give 3 - 3 = 0, which still yields
    // coefficients but no statistics.
    if (statistics && df < 1.0) return named(types::ExcelError::Num, name, "insufficient degrees of freedom");

    types::VariantList out;
    // Row 1: bk .. b1, then b0. Without the constant b0 is 0 (1 for LOGEST) and has no standard
    // error (#N/A): the layout keeps its k + 1 columns, as spreadsheets lay it out.
    const size_t width = k + 1;
    auto coefficient = [&](double v) { return log_y ? Variant::float_(std::exp(v)) : number_value(v); };
    // The test j-- > 0 compares before it decrements, so the body sees k - 1 down to 0 and the
    // unsigned index is never used after wrapping.
    for (size_t j = k; j-- > 0;) out.push_back(coefficient(b[j]));
    out.push_back(coefficient(constant ? b[k] : 0.0));
    if (!statistics) return Variant::array(std::move(out), 1, width);

    // Row 2: the standard errors in the same order, each from its column of (X'X)^-1.
    const double mse = ss_res / df;
    std::vector<double> se(p);
    // Solving X'X z = e_j gives column j of the inverse, and only its diagonal element z[j] is
    // used. The clamp to 0 keeps a tiny negative value caused by rounding from turning into NaN
    // under the square root.
    for (size_t j = 0; j < p; ++j) {
        std::vector<double> unit(p, 0.0);
        unit[j] = 1.0;
        KV_ASSIGN(z, solve_regression_system(xtx, std::move(unit), p, name));
        se[j] = std::sqrt(std::max(mse * z[j], 0.0));
    }
    for (size_t j = k; j-- > 0;) out.push_back(number_value(se[j]));
    // se has p elements, so se[k] exists only with the constant; the condition also guards the
    // index.
    out.push_back(constant ? number_value(se[k]) : Variant::error(types::ExcelError::NA));
    // A total of zero leaves nothing to explain, and r2 is defined as 0 there instead of 0/0.
    const double r2 = ss_tot == 0.0 ? 0.0 : 1.0 - ss_res / ss_tot;
    const double ss_reg = std::max(ss_tot - ss_res, 0.0);
    // A perfect fit has no residual variance, so F is set to infinity directly. Otherwise it is
    // the explained sum of squares per variable over the mean squared error.
    const double f = ss_res == 0.0 ? std::numeric_limits<double>::infinity() : ss_reg / (mse * static_cast<double>(k));
    // Rows 3 to 5 carry two values each, and the rest of the width is padded with #N/A to keep the
    // array rectangular. With two variables the width is 3 and each row gets one padding cell.
    auto row = [&](Variant a, Variant c) {
        out.push_back(std::move(a));
        out.push_back(std::move(c));
        for (size_t j = 2; j < width; ++j) out.push_back(Variant::error(types::ExcelError::NA));
    };
    row(number_value(r2), number_value(std::sqrt(mse)));
    row(number_value(f), Variant::integer(static_cast<int64_t>(df)));
    row(number_value(ss_reg), number_value(ss_res));
    return Variant::array(std::move(out), 5, width);
}

}  // namespace eval

namespace functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// ---- Paired sums and two-list statistics ---------------------------------------------------
//
// A list argument that an edit deleted (#REF! in its place) is #REF!, where it read as no pairs
// (#DIV/0!) or a list of another length (#N/A).

template <class Term>
Result<Variant> paired_sum(std::string_view name, Args args, const CellSource& cells, Term term) {
    // The check runs ahead of collect_paired, so a deleted list is answered with its own error
    // before pairing can turn it into another one.
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, name));
    double sum = -0.0;
    for (size_t i = 0; i < p.first.size(); ++i) sum += term(p.first[i], p.second[i]);
    // An overflowing sum becomes a #NUM! value in a successful result, not a Failure as in the
    // regression services.
    if (!std::isfinite(sum)) return Variant::error(ExcelError::Num);
    return eval::number_value(sum);
}

Result<Variant> func_sumxmy2(std::string_view, Args args, const CellSource& cells) {
    // For the pairs (3, 1) and (5, 2) this sums 4 + 9 = 13; SUMX2MY2 gives 8 + 21 = 29 and
    // SUMX2PY2 gives 10 + 29 = 39.
    return paired_sum("SUMXMY2", args, cells, [](double x, double y) { return (x - y) * (x - y); });
}
Result<Variant> func_sumx2my2(std::string_view, Args args, const CellSource& cells) {
    return paired_sum("SUMX2MY2", args, cells, [](double x, double y) { return x * x - y * y; });
}
Result<Variant> func_sumx2py2(std::string_view, Args args, const CellSource& cells) {
    return paired_sum("SUMX2PY2", args, cells, [](double x, double y) { return x * x + y * y; });
}

// Serves PEARSON as well, through the table at the end, so failures raised while pairing are given
// the name CORREL for both.
Result<Variant> func_correl(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "CORREL"));
    const double mx = mean_of(p.first), my = mean_of(p.second);
    double sxx = -0.0, syy = -0.0, sxy = -0.0;
    for (size_t i = 0; i < p.first.size(); ++i) {
        const double dx = p.first[i] - mx, dy = p.second[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Covers a list without variation and also an empty set of pairs, whose sums never leave -0.0.
    if (sxx == 0.0 || syy == 0.0) return Variant::error(ExcelError::DivZero);
    // The roots are taken separately because the product sxx * syy can overflow or underflow where
    // the product of the roots does not.
    return Variant::float_(sxy / (std::sqrt(sxx) * std::sqrt(syy)));
}

// (y, x) of SLOPE, INTERCEPT, RSQ and STEYX: known_y first.
Result<Variant> func_slope(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "SLOPE"));
    KV_ASSIGN(s, eval::regression_slope(p.first, p.second));
    return Variant::float_(s);
}

Result<Variant> func_intercept(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "INTERCEPT"));
    KV_ASSIGN(s, eval::regression_slope(p.first, p.second));
    // The least squares line passes through the point of the two means, which gives the constant
    // directly: for y = 3, 5, 7 and x = 1, 2, 3 it is 5 - 2 * 2 = 1.
    return Variant::float_(mean_of(p.first) - s * mean_of(p.second));
}

Result<Variant> func_rsq(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "RSQ"));
    KV_ASSIGN(s, eval::regression_slope(p.first, p.second));
    // Here a is the intercept, built as in INTERCEPT, so the residuals below belong to the fitted
    // line a + s * x.
    const double my = mean_of(p.first), a = my - s * mean_of(p.second);
    double ss_tot = -0.0, ss_res = -0.0;
    for (size_t i = 0; i < p.first.size(); ++i) {
        ss_tot += (p.first[i] - my) * (p.first[i] - my);
        const double e = p.first[i] - (a + s * p.second[i]);
        ss_res += e * e;
    }
    // A constant known_y is #DIV/0! here, whereas LINEST reports an r2 of 0 for it. A constant
    // known_x has already failed in regression_slope.
    if (ss_tot == 0.0) return Variant::error(ExcelError::DivZero);
    return Variant::float_(1.0 - ss_res / ss_tot);
}

Result<Variant> func_steyx(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "STEYX"));
    // Two coefficients are estimated, so two pairs leave no degree of freedom. The guard also
    // keeps the unsigned size() - 2 below from reaching zero or wrapping.
    if (p.first.size() < 3) return Variant::error(ExcelError::DivZero);
    KV_ASSIGN(b1, eval::regression_slope(p.first, p.second));
    const double b0 = mean_of(p.first) - b1 * mean_of(p.second);
    double ss = -0.0;
    for (size_t i = 0; i < p.first.size(); ++i) {
        const double e = p.first[i] - (b0 + b1 * p.second[i]);
        ss += e * e;
    }
    // For y = 1, 3, 2 and x = 1, 2, 3 the line is 1 + 0.5x, the residuals are -0.5, 1, -0.5, and
    // the result is sqrt(1.5 / 1), about 1.225.
    return Variant::float_(std::sqrt(ss / double(p.first.size() - 2)));
}

Result<Variant> func_forecast_linear(std::string_view, Args args, const CellSource& cells) {
    // The arguments are x, known_y, known_x; only the two lists are checked here, and before x is
    // read, so a deleted list takes precedence over an x that is no number.
    KV_ASSIGN(deleted, deleted_reference_among(args.subspan(1, 2), cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(x, number_of(args[0], cells));
    KV_ASSIGN(p, eval::collect_paired(args.subspan(1, 2), cells, "FORECAST.LINEAR"));
    KV_ASSIGN(s, eval::regression_slope(p.first, p.second));
    // The prediction starts from the means, so no intercept is needed. With y = 3, 5, 7, known x =
    // 1, 2, 3 and x = 10 it is 5 + 2 * (10 - 2) = 21.
    return Variant::float_(mean_of(p.first) + s * (x - mean_of(p.second)));
}

// ---- TREND and GROWTH -------------------------------------------------------------------------

// The inputs of TREND and GROWTH.
struct RegressionInputs {
    std::vector<double> y, x, new_x;  // x: n x k, new_x: m x k, row-major
    // Observations, variables and rows to predict. A successful regression_inputs leaves y with n
    // values, x with n * k and new_x with m * k, and the fitting and prediction loops index on
    // that basis.
    size_t n = 0, k = 0, m = 0;
    bool constant = true;
    bool new_x_in_row = false;  // one variable laid out along a row: the result is a row
};

// GROWTH takes no logical value for a number: TRUE or FALSE among its values, from a cell, an
// array or typed, is #VALUE!, as spreadsheets answer, where it was passed over as a text is.
Status refuse_logicals(std::string_view name, const VariantList& values) {
    if (name != "GROWTH") return {};
    for (const Variant& v : values) KV_TRY(refuse_logical(v));
    return {};
}

// Reads known_y, then known_x, then new_x, then the constant flag. The order matters: pairing with
// known_x can shorten known_y, and the defaults for new_x and its layout come from whatever
// known_x settled on.
Result<RegressionInputs> regression_inputs(Args args, const CellSource& cells, std::string_view name) {
    RegressionInputs in;
    KV_ASSIGN(y_values, eval::collect_values(args[0], cells));
    // The unfiltered list is kept beside in.y because pairing compares positions, and those are
    // lost once the values that are not numbers have gone.
    const VariantList y_raw = eval::flatten_variant_values(y_values);
    KV_TRY(refuse_logicals(name, y_raw));
    in.y = eval::as_f64_list(std::span<const Variant>(y_raw));
    if (in.y.empty()) return named(ExcelError::Ref, name, "known_y must have non-zero length");
    if (args.size() < 2 || args[1].kind == ast::ExprKind::EmptyArg) {
        // known_x left out (TREND(B2:B13)) or empty between commas: 1, 2, 3, ... in known_y's
        // shape, as spreadsheets take it.
        KV_ASSIGN(yg, eval::collect_shaped(args[0], cells));
        in.n = in.y.size();
        in.k = 1;
        in.x.resize(in.n);
        for (size_t i = 0; i < in.n; ++i) in.x[i] = static_cast<double>(i + 1);
        // known_y is collected a second time only for its shape. A single cell counts as a column.
        in.new_x_in_row = yg.rows == 1 && yg.cols > 1;
    } else {
        KV_ASSIGN(xg, eval::collect_shaped(args[1], cells));
        const VariantList& x_raw = xg.values;
        KV_TRY(refuse_logicals(name, x_raw));
        // The counts compared are the raw ones, so a text or blank in one list drops its partner
        // too instead of shifting the later pairs. n is taken again afterwards from the shortened
        // lists.
        if (xg.single_line() && xg.exact() && x_raw.size() == y_raw.size()) {
            // One variable, as many values as known_y: pairs stay aligned.
            eval::PairedLists p = eval::pair_numbers(y_raw, x_raw);
            in.y = std::move(p.first);
            in.x = std::move(p.second);
            if (in.y.empty()) return named(ExcelError::Ref, name, "known_y must have non-zero length");
            in.n = in.y.size();
            in.k = 1;
            in.new_x_in_row = xg.rows == 1 && xg.cols > 1;
        } else {
            in.n = in.y.size();
            in.x = eval::as_f64_list(std::span<const Variant>(x_raw));
            uint64_t rows = xg.rows, k = xg.cols;
            // A single row as long as the list of known_y numbers is one variable with n
            // observations, not one observation of n variables. With n == 1 both readings are the
            // same 1 x 1 grid, so it is left alone.
            if (rows == 1 && k == in.n && in.n != 1) {
                rows = in.n;
                k = 1;
                in.new_x_in_row = true;
            }
            // Comparing the count of numbers with n * k catches gaps inside the grid: four
            // observations of two variables need 8 numbers, and 7 would shift every later row of
            // the row-major layout.
            if (rows != in.n || k == 0 || in.x.size() != in.n * k)
                return named(ExcelError::Ref, name, "known arrays must have compatible dimensions");
            in.k = static_cast<size_t>(k);
        }
    }
    // new_x left out, or left empty between commas: the known x values.
    if (args.size() >= 3 && args[2].kind != ast::ExprKind::EmptyArg) {
        KV_ASSIGN(ng, eval::collect_shaped(args[2], cells));
        KV_TRY(refuse_logicals(name, ng.values));
        in.new_x = eval::as_f64_list(std::span<const Variant>(ng.values));
        if (in.new_x.empty()) return named(ExcelError::Ref, name, "new_x must not be empty");
        // Each row of new_x is one point to predict and needs one column per variable: with k = 2,
        // a 3 x 2 grid gives 6 numbers and m = 3.
        if (ng.cols != in.k || in.k == 0 || in.new_x.size() != ng.rows * in.k)
            return named(ExcelError::Ref, name, "new_x must have the same column count as known_x");
        in.m = static_cast<size_t>(ng.rows);
        // Given new_x, the result is a column of m values, whatever direction known_x ran in.
        in.new_x_in_row = false;
    } else {
        // Copied after the pairing, so predictions come back only for the observations that were
        // kept, and the row or column layout set above still applies.
        in.new_x = in.x;
        in.m = in.n;
    }
    if (args.size() >= 4) {
        auto c = eval::evaluate(args[3], cells);
        if (!c) return fail(std::move(c.error()));
        in.constant = eval::is_truthy(*c);
    }
    return in;
}

// Fits a + b1 x1 + ... + bk xk to y, or to ln(y) for GROWTH, then evaluates the fit at each row of
// new_x and undoes the logarithm with exp.
Result<Variant> trend_or_growth(std::string_view name, Args args, const CellSource& cells) {
    const bool growth = name == "GROWTH";
    KV_ASSIGN(in, regression_inputs(args, cells, name));
    // This must precede the fit: the one-variable branch below takes logarithms of known_y without
    // checking the sign itself.
    if (growth) {
        for (const std::vector<double>* list : {&in.y, &in.x, &in.new_x})
            for (double v : *list)
                if (v <= 0.0) return types::fail_error(ExcelError::Num, "GROWTH: values must be positive");
    }
    std::vector<double> b;  // b1 .. bk
    double a = 0.0;
    // One variable with a constant uses the centred sums; every other case goes through the normal
    // equations. The error differs accordingly: known_x values that do not vary are #DIV/0! here,
    // a singular system is #NUM! there.
    if (in.k == 1 && in.constant) {
        std::vector<double> fy = in.y;
        if (growth)
            for (double& v : fy) v = std::log(v);
        KV_ASSIGN(s, eval::regression_slope(fy, in.x));
        b = {s};
        a = mean_of(fy) - s * mean_of(in.x);
    } else {
        // in.y goes in unlogged, since regression_coefficients takes the logarithms itself when
        // growth is set.
        KV_ASSIGN(coefficients, eval::regression_coefficients(in.y, in.x, in.n, in.k, in.constant, growth, name));
        b.assign(coefficients.begin(), coefficients.begin() + static_cast<std::ptrdiff_t>(in.k));
        // Without the constant the vector has only k entries and index k would be past its end; a
        // then stays 0.
        if (in.constant) a = coefficients[in.k];
    }
    VariantList out;
    out.reserve(in.m);
    for (size_t i = 0; i < in.m; ++i) {
        double v;
        if (in.k == 1) {
            v = a + b[0] * in.new_x[i];
        } else {
            v = -0.0;
            // Row i of new_x starts at i * k. With a = 1, slopes 2 and 3 and the row (4, 5) the
            // prediction is 8 + 15 + 1 = 24.
            for (size_t j = 0; j < in.k; ++j) v += b[j] * in.new_x[i * in.k + j];
            v += a;
        }
        out.push_back(eval::number_value(growth ? std::exp(v) : v));
    }
    const uint64_t m = in.m;
    return in.new_x_in_row ? Variant::array(std::move(out), 1, m) : Variant::array(std::move(out), m, 1);
}

Result<Variant> func_trend(std::string_view, Args args, const CellSource& cells) { return trend_or_growth("TREND", args, cells); }
Result<Variant> func_growth(std::string_view, Args args, const CellSource& cells) { return trend_or_growth("GROWTH", args, cells); }

// ---- LINEST and LOGEST ----------------------------------------------------------------------

Result<Variant> linest_or_logest(std::string_view name, Args args, const CellSource& cells) {
    // Only the first two arguments are lists. The min keeps the span valid when known_x is left
    // out and there is a single argument.
    KV_ASSIGN(deleted, deleted_reference_among(args.first(std::min<size_t>(args.size(), 2)), cells));
    if (deleted) return std::move(*deleted);
    const bool log_y = name == "LOGEST";
    KV_ASSIGN(y_values, eval::collect_values(args[0], cells));
    const VariantList y_raw = eval::flatten_variant_values(y_values);
    std::vector<double> y = eval::as_f64_list(std::span<const Variant>(y_raw));
    // Captures y by reference, so the same check can run again after pairing has shortened the
    // list.
    auto check_y = [&]() -> Status {
        if (!log_y) {
            if (y.size() < 2) return named(ExcelError::Num, name, "known_y must contain at least 2 numeric values");
            return {};
        }
        // Starting from the count makes too few values and a value not above zero share one
        // failure; a NaN fails the comparison as well.
        bool positive = y.size() >= 2;
        for (double v : y) positive = positive && v > 0.0;
        if (!positive) return named(ExcelError::Num, name, "known_y must contain at least 2 positive values");
        return {};
    };
    KV_TRY(check_y());
    // known_x left out, or left empty between commas: 1, 2, ..., n.
    const bool x_given = args.size() >= 2 && args[1].kind != ast::ExprKind::EmptyArg;
    std::vector<double> x;
    eval::ShapedValues xg;
    if (!x_given) {
        for (size_t i = 1; i <= y.size(); ++i) x.push_back(double(i));
    } else {
        KV_ASSIGN(grid, eval::collect_shaped(args[1], cells));
        // The shape outlives this block because it later decides between one variable and several.
        xg = std::move(grid);
        const VariantList& x_raw = xg.values;
        if (xg.single_line() && xg.exact() && x_raw.size() == y_raw.size()) {
            // One variable, as many values as known_y: pairs stay aligned.
            eval::PairedLists p = eval::pair_numbers(y_raw, x_raw);
            y = std::move(p.first);
            x = std::move(p.second);
            // Pairing may have left fewer than two values, so the rule is applied to what remains.
            KV_TRY(check_y());
        } else {
            x = eval::as_f64_list(std::span<const Variant>(x_raw));
            // What passes is either as many x as y, or a grid with one row per observation and
            // several columns. The latter goes to multivariate_regression, which verifies the full
            // n * k count; the one-variable code below can therefore index x and y together.
            if (x.size() != y.size() && !(xg.rows == y.size() && xg.cols > 1))
                return named(ExcelError::Ref, name, "known arrays must have equal length");
        }
        if (log_y)
            for (double v : x)
                if (!std::isfinite(v)) return named(ExcelError::Ref, name, "known arrays must have equal length");
    }
    bool constant = true, statistics = false;
    if (args.size() >= 3) {
        auto c = eval::evaluate(args[2], cells);
        if (!c) return fail(std::move(c.error()));
        constant = eval::is_truthy(*c);
    }
    if (args.size() >= 4) {
        auto s = eval::evaluate(args[3], cells);
        if (!s) return fail(std::move(s.error()));
        statistics = eval::is_truthy(*s);
    }
    // Each column is a variable. A 2 x 3 grid beside six y values gets past the length test above,
    // but is refused there because 6 is not 6 * 3.
    if (x_given && xg.rows > 1 && xg.cols > 1)
        return eval::multivariate_regression(y, x, y.size(), static_cast<size_t>(xg.cols), constant, statistics, log_y, name);

    // One x variable.
    std::vector<double> fy = y;
    if (log_y)
        for (double& v : fy) v = std::log(v);
    const size_t n = fy.size();
    const double mx = mean_of(x), my = mean_of(fy);
    // Centred sums (sxx, sxy, syy) serve the fit with a constant, plain ones (sx2, sxy0, sy2) the
    // fit through the origin. For x = 1, 2, 3 and y = 3, 5, 7 the first give m = 4 / 2 = 2 and b =
    // 1, the second m = 34 / 14, about 2.43.
    double sxx = -0.0, sxy = -0.0, syy = -0.0, sx2 = -0.0, sxy0 = -0.0, sy2 = -0.0;
    for (size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (fy[i] - my);
        syy += (fy[i] - my) * (fy[i] - my);
        sx2 += x[i] * x[i];
        sxy0 += x[i] * fy[i];
        sy2 += fy[i] * fy[i];
    }
    double m, b = 0.0;
    if (constant) {
        if (sxx == 0.0) return named(ExcelError::DivZero, name, "known_x values must vary");
        m = sxy / sxx;
        b = my - m * mx;
    } else {
        if (sx2 == 0.0) return named(ExcelError::DivZero, name, "known_x values must not all be zero");
        m = sxy0 / sx2;
    }
    // Applied to b = 0 in the fit without a constant, exp gives the factor 1 that LOGEST shows
    // there.
    auto coefficient = [&](double v) { return log_y ? Variant::float_(std::exp(v)) : eval::number_value(v); };
    VariantList out{coefficient(m), coefficient(b)};
    if (!statistics) return Variant::array(std::move(out), 1, 2);
    double ss_res = -0.0;
    for (size_t i = 0; i < n; ++i) {
        const double e = fy[i] - (m * x[i] + b);
        ss_res += e * e;
    }
    // One degree is spent on the slope and one more on the constant: five pairs leave 3 with it
    // and 4 without. Two pairs with a constant leave 0, so they can be fitted but have no
    // statistics.
    const double df = constant ? double(n) - 2.0 : double(n) - 1.0;
    if (df <= 0.0) return named(ExcelError::Num, name, "insufficient degrees of freedom");
    const double mse = ss_res / df, se_y = std::sqrt(mse);
    const double se_m = constant ? se_y / std::sqrt(sxx) : se_y / std::sqrt(sx2);
    const double ss_tot = constant ? syy : sy2;
    const double r2 = ss_tot == 0.0 ? 0.0 : 1.0 - ss_res / ss_tot;
    const double ss_reg = std::max(ss_tot - ss_res, 0.0);
    // There is one explanatory variable, so the explained sum of squares is not divided by a count
    // as it is in multivariate_regression.
    const double f = ss_res == 0.0 ? std::numeric_limits<double>::infinity() : ss_reg / mse;
    out.push_back(eval::number_value(se_m));
    // Without the constant b is 0 by definition and has no standard error (#N/A).
    out.push_back(constant ? eval::number_value(se_y * std::sqrt(1.0 / double(n) + mx * mx / sxx)) : Variant::error(ExcelError::NA));
    // Fills rows 3 to 5 in pairs: r2 and the standard error of y, F and the degrees of freedom,
    // then the explained and residual sums of squares.
    for (double v : {r2, se_y, f, df, ss_reg, ss_res}) out.push_back(eval::number_value(v));
    return Variant::array(std::move(out), 5, 2);
}

Result<Variant> func_linest(std::string_view, Args args, const CellSource& cells) { return linest_or_logest("LINEST", args, cells); }
Result<Variant> func_logest(std::string_view, Args args, const CellSource& cells) { return linest_or_logest("LOGEST", args, cells); }

}  // namespace

// The handlers read args[0] and args.subspan(1, 2) without testing the count, so they rely on the
// argument bounds listed here. Lowering a minimum means adding such a test to the handler first.
void install_statistics_regression_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SUMXMY2", 2, 2, func_sumxmy2},
        {"SUMX2MY2", 2, 2, func_sumx2my2},
        {"SUMX2PY2", 2, 2, func_sumx2py2},
        {"CORREL", 2, 2, func_correl},
        {"PEARSON", 2, 2, func_correl, alias_of("CORREL")},
        {"SLOPE", 2, 2, func_slope},
        {"INTERCEPT", 2, 2, func_intercept},
        {"RSQ", 2, 2, func_rsq},
        {"STEYX", 2, 2, func_steyx},
        {"FORECAST.LINEAR", 3, 3, func_forecast_linear, lifts(Lifted::First) | kXlfn},
        {"FORECAST", 3, 3, func_forecast_linear, lifts(Lifted::First) | alias_of("FORECAST.LINEAR")},
        {"TREND", 1, 4, func_trend},
        {"GROWTH", 1, 4, func_growth},
        {"LINEST", 1, 4, func_linest},
        {"LOGEST", 1, 4, func_logest},
    };
    registry.install(kFamily);
}

}  // namespace functions

}  // namespace korvane::formula
