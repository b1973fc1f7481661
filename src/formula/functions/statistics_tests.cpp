// Hypothesis tests: T.TEST (TTEST), F.TEST (FTEST), Z.TEST (ZTEST) and CHISQ.TEST (CHITEST).
// Each reads its samples (the numbers of one argument), forms a statistic and turns it into a
// probability through the incomplete beta and gamma functions or the normal upper tail.
// A sample that an edit deleted (#REF! in its place) is #REF!, where it read as no numbers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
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

// The sample variance Σ(x - mean)^2 / (n - 1).
double sample_variance(const std::vector<double>& xs) { return squared_deviations(xs) / static_cast<double>(xs.size() - 1); }

// T.TEST: tails and type are cut toward zero (T.TEST(A, B, 2.7, 1.5) is the two-tailed paired
// test), as spreadsheets read them. The paired test (type 1) pairs the samples position by
// position: samples of different lengths are #N/A, and a position holding a non-number in
// either sample (a text, an empty cell) is left out of both; the other tests take each
// sample's numbers.
Result<Variant> func_ttest(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args.first(2), cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(a_values, eval::collect_values(args[0], cells));
    KV_ASSIGN(b_values, eval::collect_values(args[1], cells));
    KV_ASSIGN(tails_read, number_of(args[2], cells));
    KV_ASSIGN(type_read, number_of(args[3], cells));
    const double tails = std::trunc(tails_read), type = std::trunc(type_read);
    if (!std::isfinite(tails) || !std::isfinite(type) || (tails != 1.0 && tails != 2.0) || type < 1.0 || type > 3.0)
        return Variant::error(ExcelError::Num);
    const types::VariantList a_list = eval::flatten_variant_values(a_values), b_list = eval::flatten_variant_values(b_values);
    if (type == 1.0 && a_list.size() != b_list.size()) return Variant::error(ExcelError::NA);
    eval::PairedLists samples;
    if (type == 1.0) {
        samples = eval::pair_numbers(a_list, b_list);
    } else {
        samples.first = eval::as_f64_list(std::span<const Variant>(a_list));
        samples.second = eval::as_f64_list(std::span<const Variant>(b_list));
    }
    const std::vector<double>& a = samples.first;
    const std::vector<double>& b = samples.second;
    if (a.size() < 2 || b.size() < 2) return Variant::error(ExcelError::DivZero);
    const double na = double(a.size()), nb = double(b.size());
    double t, df;
    if (type == 1.0) {
        std::vector<double> d(a.size());
        for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
        const double s2 = sample_variance(d);
        if (s2 <= 0.0) return Variant::error(ExcelError::DivZero);
        t = mean_of(d) / std::sqrt(s2 / na);
        df = na - 1.0;
    } else if (type == 2.0) {
        df = na + nb - 2.0;
        const double sp2 = (sample_variance(a) * (na - 1.0) + sample_variance(b) * (nb - 1.0)) / df;
        if (sp2 <= 0.0) return Variant::error(ExcelError::DivZero);
        t = (mean_of(a) - mean_of(b)) / std::sqrt((1.0 / na + 1.0 / nb) * sp2);
    } else {
        const double va = sample_variance(a) / na, vb = sample_variance(b) / nb;
        const double s = va + vb;
        if (s <= 0.0) return Variant::error(ExcelError::DivZero);
        const double w = va * va / (na - 1.0) + vb * vb / (nb - 1.0);
        if (w <= 0.0) return Variant::error(ExcelError::DivZero);
        t = (mean_of(a) - mean_of(b)) / std::sqrt(s);
        df = s * s / w;
    }
    const double p1 = t_two_tailed(t, df) / 2.0;
    return Variant::float_(std::min(tails == 1.0 ? p1 : 2.0 * p1, 1.0));
}

// F.TEST: the larger variance ratio, with the degrees of freedom of the sample whose variance
// is on top first, so that swapping the samples gives the same probability; the two-tailed
// probability is twice the smaller tail.
Result<Variant> func_ftest(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(a, eval::collect_numbers(args[0], cells));
    KV_ASSIGN(b, eval::collect_numbers(args[1], cells));
    if (a.size() <= 1 || b.size() <= 1) return Variant::error(ExcelError::DivZero);
    const double va = sample_variance(a), vb = sample_variance(b);
    auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!usable(va) || !usable(vb)) return Variant::error(ExcelError::DivZero);
    const bool a_on_top = va >= vb;
    const double f = a_on_top ? va / vb : vb / va;
    const double d1 = double(a_on_top ? a.size() : b.size()) - 1.0, d2 = double(a_on_top ? b.size() : a.size()) - 1.0;
    // Two-tailed: twice the smaller tail. The larger ratio usually lies in the upper tail,
    // but with few degrees of freedom on top its median can exceed it.
    const double p = f_cdf(f, d1, d2);
    return Variant::float_(std::min(2.0 * std::min(p, 1.0 - p), 1.0));
}

Result<Variant> func_z_test(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args.first(1), cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(xs, eval::collect_numbers(args[0], cells));
    if (xs.empty()) return Variant::error(ExcelError::DivZero);
    KV_ASSIGN(x, number_of(args[1], cells));
    const double m = mean_of(xs);
    double sigma;
    if (args.size() == 3) {
        KV_ASSIGN(s, number_of(args[2], cells));
        sigma = s;
    } else {
        if (xs.size() == 1) return Variant::error(ExcelError::DivZero);
        sigma = std::sqrt(sample_variance(xs));
    }
    if (!std::isfinite(x) || !std::isfinite(sigma) || sigma <= 0.0) return Variant::error(ExcelError::Num);
    // One-tailed, as spreadsheets give it: the upper tail of (m - x) in standard units, so a
    // mean below x gives more than 0.5; through erfc so that a far tail keeps its digits.
    return Variant::float_(norm_upper_tail((m - x) / (sigma / std::sqrt(double(xs.size())))));
}

// A CHISQ.TEST argument: its numbers and the table shape they are laid out in (a range's rows
// and columns as written, an array's own shape).
struct Table {
    std::vector<double> numbers;
    eval::Shape shape;
};

Result<Table> table_of(const FormulaExpr& e, const CellSource& cells) {
    KV_ASSIGN(grid, eval::collect_shaped(e, cells));
    Table t{eval::as_f64_list(std::span<const Variant>(grid.values)), grid.shape()};
    if (e.kind == ast::ExprKind::RangeRef) {
        const eval::CellBlock b = eval::written_block(e);
        t.shape = {b.rows(), b.cols()};
    }
    return t;
}

Result<Variant> func_chitest(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(observed, table_of(args[0], cells));
    KV_ASSIGN(expected, table_of(args[1], cells));
    const std::vector<double>& o = observed.numbers;
    const std::vector<double>& x = expected.numbers;
    if (o.empty() || o.size() != x.size()) return Variant::error(ExcelError::NA);
    double chi2 = -0.0;
    for (size_t i = 0; i < o.size(); ++i) {
        if (!std::isfinite(o[i])) return Variant::error(ExcelError::Num);
        // An expected count of 0 divides by zero (#DIV/0!, as spreadsheets show it).
        if (x[i] == 0.0) return Variant::error(ExcelError::DivZero);
        if (!std::isfinite(x[i]) || x[i] < 0.0) return Variant::error(ExcelError::Num);
        const double d = o[i] - x[i];
        chi2 += d * d / x[i];
    }
    if (args[1].kind == ast::ExprKind::RangeRef && !(expected.shape == observed.shape)) return Variant::error(ExcelError::NA);
    // The degrees of freedom of an r x c table, (r - 1)(c - 1); a single row or column is a
    // goodness-of-fit test with one degree fewer than its cells, and a single cell is #N/A, as
    // spreadsheets compute them.
    const uint64_t rows = observed.shape.rows, cols = observed.shape.cols;
    if (rows <= 1 && cols <= 1) return Variant::error(ExcelError::NA);
    const double df = rows == 1 ? double(cols - 1) : cols == 1 ? double(rows - 1) : double(rows - 1) * double(cols - 1);
    return Variant::float_(1.0 - reg_inc_gamma(df / 2.0, chi2 / 2.0));
}

}  // namespace

void install_statistics_test_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"T.TEST", 4, 4, func_ttest, kXlfn | alias_of("TTEST")},
        {"TTEST", 4, 4, func_ttest},
        {"F.TEST", 2, 2, func_ftest, kXlfn | alias_of("FTEST")},
        {"FTEST", 2, 2, func_ftest},
        {"Z.TEST", 2, 3, func_z_test, kXlfn},
        {"ZTEST", 2, 3, func_z_test, alias_of("Z.TEST")},
        {"CHISQ.TEST", 2, 2, func_chitest, kXlfn | alias_of("CHITEST")},
        {"CHITEST", 2, 2, func_chitest},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
