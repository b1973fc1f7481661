// Array reshaping: TAKE and DROP (one slicer), TOCOL and TOROW (one scanner with an ignore
// filter) and TRIMRANGE. Positions are never read past the end of a list: a shape that does
// not describe the values held (nested arrays spread into a list) makes TAKE and DROP answer
// #VALUE!.
#include <cmath>
#include <optional>
#include <string>

#include "base/numtext.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

using functions::arrays::Args;

// The count of TAKE and DROP: a number (a text as the number it reads as), cut toward zero
// (DROP(A1:C4, 1.7) drops one row), of magnitude at most 2^63. Zero keeps or drops nothing;
// whether that leaves an empty array is the caller's to say. An error value is the answer, in
// `error`.
static Result<int64_t> slice_count(const FormulaExpr& arg, const CellSource& cells, std::optional<Variant>& error) {
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_error()) {
        error = std::move(*v);
        return int64_t(0);
    }
    *v = number_if_text(std::move(*v));
    std::optional<int64_t> n;
    if (v->is_integer()) {
        n = v->as_integer();
    } else if (v->is_float()) {
        const double x = std::trunc(v->as_float());
        if (std::isfinite(x) && std::fabs(x) <= kTwoPow63) n = sat_i64(x);
    }
    if (!n) return fail("TAKE/DROP row or column count must be an integer");
    return *n;
}

// The kept index range [first, last) of a count against a total.
static std::pair<uint64_t, uint64_t> count_range(int64_t n, uint64_t t, bool take) {
    const uint64_t mag = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t k = mag < t ? mag : t;
    if (take) return n > 0 ? std::pair{uint64_t(0), k} : std::pair{t - k, t};
    return n > 0 ? std::pair{k, t} : std::pair{uint64_t(0), t - k};
}

// TAKE keeps and DROP leaves out the counted rows and columns. A result with nothing left in it
// (TAKE of 0 rows, DROP of every row) is #CALC!, as spreadsheets show an empty array.
Result<Variant> slice_array(const VariantList& data, uint64_t rows, uint64_t cols, Args args, const CellSource& cells, bool take) {
    std::optional<Variant> error;
    auto rn = slice_count(args[1], cells, error);
    if (!rn) return fail(std::move(rn.error()));
    if (error) return std::move(*error);
    std::optional<int64_t> cn;
    if (args.size() >= 3) {
        auto c = slice_count(args[2], cells, error);
        if (!c) return fail(std::move(c.error()));
        if (error) return std::move(*error);
        cn = *c;
    }
    if (rows == 0 || cols == 0 || rows > UINT64_MAX / cols || rows * cols != data.size()) return Variant::error(ExcelError::Value);
    const auto [r0, r1] = count_range(*rn, rows, take);
    const auto [c0, c1] = cn ? count_range(*cn, cols, take) : std::pair{uint64_t(0), cols};
    VariantList out;
    if (r1 <= r0 || c1 <= c0) return Variant::error(ExcelError::Calc);
    out.reserve((r1 - r0) * (c1 - c0));
    for (uint64_t r = r0; r < r1; ++r)
        for (uint64_t c = c0; c < c1; ++c) out.push_back(data[r * cols + c]);
    return wrap_array(std::move(out), r1 - r0, c1 - c0);
}

VariantList scan_array_values(VariantList data, uint64_t rows, uint64_t cols, bool by_column) {
    if (!by_column || rows < 2 || cols < 2 || rows > UINT64_MAX / cols || rows * cols != data.size()) return data;
    VariantList out;
    out.reserve(data.size());
    for (uint64_t c = 0; c < cols; ++c)
        for (uint64_t r = 0; r < rows; ++r) out.push_back(std::move(data[r * cols + c]));
    return out;
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

using namespace arrays;

Result<Variant> take_or_drop(Args args, const CellSource& cells, bool take) {
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    return eval::slice_array(data->values, data->rows, data->cols, args, cells, take);
}

Result<Variant> func_take(std::string_view, Args args, const CellSource& cells) { return take_or_drop(args, cells, true); }
Result<Variant> func_drop(std::string_view, Args args, const CellSource& cells) { return take_or_drop(args, cells, false); }

// TOCOL and TOROW compute the same list, as one column or one row.
Result<Variant> to_line(Args args, const CellSource& cells, bool column) {
    int ignore = 0;
    if (args.size() >= 2) {
        auto x = number_arg(args[1], cells);
        if (!x) return fail(std::move(x.error()));
        if (!(*x == 0.0 || *x == 1.0 || *x == 2.0 || *x == 3.0)) return error_value(ExcelError::Value);
        ignore = static_cast<int>(*x);
    }
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    bool by_column = false;
    if (args.size() >= 3) {
        auto v = eval_arg(args[2], cells);
        if (!v) return v;
        by_column = eval::is_truthy(*v);
    }
    VariantList scanned = eval::scan_array_values(std::move(data->values), data->rows, data->cols, by_column);
    VariantList out;
    out.reserve(scanned.size());
    for (Variant& v : scanned) {
        if ((ignore & 1) && v.is_empty()) continue;
        if ((ignore & 2) && v.is_error()) continue;
        out.push_back(std::move(v));
    }
    const uint64_t n = out.size();
    return column ? eval::wrap_array(std::move(out), n, 1) : eval::wrap_array(std::move(out), 1, n);
}

Result<Variant> func_tocol(std::string_view, Args args, const CellSource& cells) { return to_line(args, cells, true); }
Result<Variant> func_torow(std::string_view, Args args, const CellSource& cells) { return to_line(args, cells, false); }

Result<int> trim_mode(Args args, size_t i, const CellSource& cells, const char* what) {
    if (args.size() <= i) return 3;
    auto x = number_arg(args[i], cells);
    if (!x) return fail(std::move(x.error()));
    if (!(*x == 0.0 || *x == 1.0 || *x == 2.0 || *x == 3.0))
        return fail(std::string("TRIMRANGE ") + what + " must be an integer from 0 to 3");
    return static_cast<int>(*x);
}

Result<Variant> func_trimrange(std::string_view, Args args, const CellSource& cells) {
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    if (!data->exact() || data->values.empty()) return Variant();
    auto row_mode = trim_mode(args, 1, cells, "trim_rows");
    if (!row_mode) return fail(std::move(row_mode.error()));
    auto col_mode = trim_mode(args, 2, cells, "trim_cols");
    if (!col_mode) return fail(std::move(col_mode.error()));
    const uint64_t R = data->rows, C = data->cols;
    const VariantList& v = data->values;
    auto row_blank = [&](uint64_t r) {
        for (uint64_t c = 0; c < C; ++c)
            if (!v[r * C + c].is_empty()) return false;
        return true;
    };
    uint64_t r0 = 0, r1 = R;  // kept rows [r0, r1)
    if (*row_mode & 1)
        while (r0 < r1 && row_blank(r0)) ++r0;
    if (*row_mode & 2)
        while (r1 > r0 && row_blank(r1 - 1)) --r1;
    if (r0 >= r1) return Variant();
    auto col_blank = [&](uint64_t c) {
        for (uint64_t r = r0; r < r1; ++r)
            if (!v[r * C + c].is_empty()) return false;
        return true;
    };
    uint64_t c0 = 0, c1 = C;
    if (*col_mode & 1)
        while (c0 < c1 && col_blank(c0)) ++c0;
    if (*col_mode & 2)
        while (c1 > c0 && col_blank(c1 - 1)) --c1;
    if (c0 >= c1) return Variant();
    VariantList out;
    for (uint64_t r = r0; r < r1; ++r)
        for (uint64_t c = c0; c < c1; ++c) out.push_back(v[r * C + c]);
    return eval::wrap_array(std::move(out), r1 - r0, c1 - c0);
}

}  // namespace

void install_array_shape_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"TAKE", 2, 3, func_take, kXlfn | traits(kHandsBackCells)},
        {"DROP", 2, 3, func_drop, kXlfn | traits(kHandsBackCells)},
        {"TOCOL", 1, 3, func_tocol, kXlfn | traits(kHandsBackCells)},
        {"TOROW", 1, 3, func_torow, kXlfn | traits(kHandsBackCells)},
        {"TRIMRANGE", 1, 3, func_trimrange, kXlfn | traits(kHandsBackCells)},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
