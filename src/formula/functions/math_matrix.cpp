// Matrix functions: MMULT, MUNIT, MDETERM and MINVERSE, and the matrix-argument readers of
// numeric_kernel.hpp. A matrix result carries its rows and columns on the value (a 1 x 1
// result is its one number), so MDETERM(MMULT(A1:B2, C1:D2)) sees a 2 x 2 matrix.
#include <cmath>
#include <optional>
#include <utility>

#include "formula/ast.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::functions {

// ---- Services -------------------------------------------------------------------------------

Result<MatrixArg> matrix_arg(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name) {
    MatrixArg m;
    if (arg.kind == ast::ExprKind::RangeRef) {
        KV_ASSIGN(block, eval::range_block(arg, cells));
        KV_ASSIGN(values, eval::collect_values(arg, cells));
        m.values = std::move(values);
        m.rows = block.rows();
        m.cols = block.cols();
    } else {
        KV_ASSIGN(v, eval::evaluate(arg, cells));
        if (v.is_array()) {
            m.rows = v.array_rows();
            m.cols = v.array_cols();
            m.values = std::move(v.as_array());
        } else if (v.is_vba_array()) {
            types::VbaArray& a = v.as_vba_array();
            if (a.bounds.size() == 2) {
                m.rows = static_cast<uint64_t>(a.bounds[0].len());
                m.cols = static_cast<uint64_t>(a.bounds[1].len());
            } else {
                m.rows = 1;
                m.cols = a.elements.size();
            }
            m.values = std::move(a.elements);
        } else {
            m.rows = m.cols = 1;
            m.values.push_back(std::move(v));
        }
    }
    bool nested = false;
    for (const types::Variant& e : m.values) nested = nested || e.is_array();
    if (nested) m.values = eval::flatten_array_vals(m.values);
    const uint64_t n = m.values.size();
    if (m.rows == 0 || m.cols == 0 || m.cols > n / m.rows || m.rows * m.cols != n)
        return fail(std::string(name) + ": array must be rectangular");
    return m;
}

Result<SquareMatrix> matrix_numeric(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name) {
    KV_ASSIGN(m, matrix_arg(arg, cells, name));
    if (m.rows != m.cols) return fail(std::string(name) + ": matrix must be square");
    KV_ASSIGN(a, eval::to_float_list(m.values));
    return SquareMatrix{std::move(a), m.rows};
}

// ---- Worksheet functions -------------------------------------------------------------------

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using eval::number_value;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// rows x cols values as a result: one value alone, more as a shaped array.
Variant matrix_result(VariantList items, uint64_t rows, uint64_t cols) {
    if (items.size() == 1) return std::move(items[0]);
    return Variant::array(std::move(items), rows, cols);
}

// The row in j .. n - 1 with the largest |a[r][j]|, the last one among equals.
uint64_t pivot_row(const std::vector<double>& a, uint64_t stride, uint64_t n, uint64_t j) {
    uint64_t best = j;
    for (uint64_t r = j + 1; r < n; ++r)
        if (std::fabs(a[r * stride + j]) >= std::fabs(a[best * stride + j])) best = r;
    return best;
}

constexpr double kPivotFloor = 1e-14;

// An element of an MMULT matrix as a number: numbers (and dates) only; a blank, a text (even
// "3") or a logical value is none.
std::optional<double> mmult_number(const Variant& v) {
    if (v.is_number()) return v.number_unchecked();
    return std::nullopt;
}

// MMULT: every element of both matrices must be a number; the first that is not, in the order
// the products read them (A[i][k] before B[k][j], row by row of the result), gives the result:
// an error value its own error, anything else #VALUE!.
Result<Variant> func_mmult(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, matrix_arg(args[0], cells, "MMULT"));
    KV_ASSIGN(b, matrix_arg(args[1], cells, "MMULT"));
    if (a.cols != b.rows) return Variant::error(ExcelError::Value);
    const uint64_t r1 = a.rows, inner = a.cols, c2 = b.cols;
    if (!array_result_fits(r1, c2)) return fail(array_too_large_message(r1, c2));
    std::vector<double> x(a.values.size()), yt(b.values.size());
    bool failed = false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const auto d = mmult_number(a.values[i]);
        failed = failed || !d;
        x[i] = d.value_or(0);
    }
    for (uint64_t k = 0; k < inner; ++k)
        for (uint64_t j = 0; j < c2; ++j) {
            const auto d = mmult_number(b.values[k * c2 + j]);
            failed = failed || !d;
            yt[j * inner + k] = d.value_or(0);  // transposed: column j is contiguous
        }
    if (failed) {
        const auto refused = [](const Variant& v) {
            return v.is_error() ? Variant::error(v.as_error()) : Variant::error(ExcelError::Value);
        };
        for (uint64_t i = 0; i < r1; ++i)
            for (uint64_t j = 0; j < c2; ++j)
                for (uint64_t k = 0; k < inner; ++k) {
                    if (!mmult_number(a.values[i * inner + k])) return refused(a.values[i * inner + k]);
                    if (!mmult_number(b.values[k * c2 + j])) return refused(b.values[k * c2 + j]);
                }
    }
    VariantList out;
    out.reserve(r1 * c2);
    for (uint64_t i = 0; i < r1; ++i)
        for (uint64_t j = 0; j < c2; ++j) {
            const double* row = &x[i * inner];
            const double* col = &yt[j * inner];
            double s = 0;
            for (uint64_t k = 0; k < inner; ++k) s += row[k] * col[k];
            out.push_back(number_value(s));
        }
    return matrix_result(std::move(out), r1, c2);
}

// MUNIT(n): the n x n identity; n's fraction is cut toward zero, a size below 1 is #VALUE!
// and one above 4096 (or not finite) #NUM!.
Result<Variant> func_munit(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (!std::isfinite(x)) return Variant::error(ExcelError::Num);
    const double size = std::trunc(x);
    if (size < 1) return Variant::error(ExcelError::Value);
    if (size > 4096) return Variant::error(ExcelError::Num);
    const uint64_t n = static_cast<uint64_t>(size);
    VariantList out(n * n, Variant::integer(0));
    for (uint64_t i = 0; i < n; ++i) out[i * (n + 1)] = Variant::integer(1);
    return matrix_result(std::move(out), n, n);
}

// Gaussian elimination with partial pivoting; a pivot below 1e-14 in magnitude makes 0.
Result<Variant> func_mdeterm(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(m, matrix_numeric(args[0], cells, "MDETERM"));
    std::vector<double>& a = m.a;
    const uint64_t n = m.n;
    double det = 1;
    for (uint64_t j = 0; j < n; ++j) {
        const uint64_t p = pivot_row(a, n, n, j);
        if (std::fabs(a[p * n + j]) < kPivotFloor) return Variant::integer(0);
        if (p != j) {
            std::swap_ranges(a.begin() + static_cast<ptrdiff_t>(j * n), a.begin() + static_cast<ptrdiff_t>(j * n + n),
                             a.begin() + static_cast<ptrdiff_t>(p * n));
            det = -det;
        }
        const double pv = a[j * n + j];
        for (uint64_t l = j + 1; l < n; ++l) {
            const double f = a[l * n + j] / pv;
            for (uint64_t k = j + 1; k < n; ++k) a[l * n + k] -= f * a[j * n + k];
        }
        det *= pv;
    }
    return number_value(det);
}

// Gauss-Jordan elimination on [A | I]; a pivot below 1e-14 in magnitude is #NUM!.
Result<Variant> func_minverse(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(m, matrix_numeric(args[0], cells, "MINVERSE"));
    const uint64_t n = m.n, w = 2 * n;
    std::vector<double> t(n * w, 0.0);
    for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t k = 0; k < n; ++k) t[i * w + k] = m.a[i * n + k];
        t[i * w + n + i] = 1;
    }
    for (uint64_t j = 0; j < n; ++j) {
        const uint64_t p = pivot_row(t, w, n, j);
        if (std::fabs(t[p * w + j]) < kPivotFloor) return Variant::error(ExcelError::Num);
        if (p != j)
            std::swap_ranges(t.begin() + static_cast<ptrdiff_t>(j * w), t.begin() + static_cast<ptrdiff_t>(j * w + w),
                             t.begin() + static_cast<ptrdiff_t>(p * w));
        const double pv = t[j * w + j];
        for (uint64_t k = 0; k < w; ++k) t[j * w + k] /= pv;
        for (uint64_t i = 0; i < n; ++i) {
            if (i == j) continue;
            const double f = t[i * w + j];
            for (uint64_t k = 0; k < w; ++k) t[i * w + k] -= f * t[j * w + k];
        }
    }
    VariantList out;
    out.reserve(n * n);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t k = 0; k < n; ++k) out.push_back(number_value(t[i * w + n + k]));
    return matrix_result(std::move(out), n, n);
}

}  // namespace

void install_math_matrix_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"MMULT", 2, 2, func_mmult},
        {"MUNIT", 1, 1, func_munit, kXlfn},
        {"MDETERM", 1, 1, func_mdeterm},
        {"MINVERSE", 1, 1, func_minverse},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
