// HSTACK, VSTACK, EXPAND, WRAPCOLS and WRAPROWS: larger arrays built from smaller ones, the
// gaps filled with a pad value. Every result's size is checked against the 10,000,000-element
// bound before anything is allocated, and no list is read past its end.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace arrays;

// Stops at UINT64_MAX instead of wrapping round, so a sum of sizes that overflows still looks huge
// to too_large; a wrapped sum could look small and pass.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Reads the arguments left to right and stops at the first that fails. The parts keep argument
// order, which the stacking relies on.
Result<std::vector<ArrayData>> collect_parts(Args args, const CellSource& cells) {
    std::vector<ArrayData> parts;
    parts.reserve(args.size());
    for (const FormulaExpr& a : args) {
        auto d = collect_array(a, cells);
        if (!d) return fail(std::move(d.error()));
        parts.push_back(std::move(*d));
    }
    return parts;
}

Result<Variant> func_hstack(std::string_view, Args args, const CellSource& cells) {
    auto parts = collect_parts(args, cells);
    if (!parts) return fail(std::move(parts.error()));
    uint64_t height = 0;
    for (const ArrayData& p : *parts) height = std::max(height, p.rows);
    VariantList out;
    // With no part taller than one row the values are simply joined into one line. Here a part of
    // no columns and no values adds nothing, whereas beside taller parts it takes up a column of
    // #N/A.
    if (height <= 1) {
        uint64_t total = 0;
        for (const ArrayData& p : *parts) total = sat_add(total, p.values.size());
        if (auto msg = too_large(1, total)) return fail(std::move(*msg));
        out.reserve(total);
        for (ArrayData& p : *parts)
            for (Variant& v : p.values) out.push_back(std::move(v));
        return eval::wrap_array(std::move(out), 1, total);
    }
    uint64_t width = 0;
    // A part of zero columns counts as one, here and in the copy loop, so each row written holds
    // exactly `width` values. A 3x2 part beside a 1x1 part gives 3x3, with #N/A ending the last
    // two rows.
    for (const ArrayData& p : *parts) width = sat_add(width, p.cols == 0 ? 1 : p.cols);
    if (auto msg = too_large(height, width)) return fail(std::move(*msg));
    out.reserve(height * width);
    const Variant na = error_value(ExcelError::NA);
    for (uint64_t i = 0; i < height; ++i) {
        for (const ArrayData& p : *parts) {
            const uint64_t w = p.cols == 0 ? 1 : p.cols;
            // Only the whole rows a list holds are used.
            if (i < p.values.size() / w) {
                for (uint64_t k = 0; k < w; ++k) out.push_back(p.values[i * w + k]);
            } else {
                for (uint64_t k = 0; k < w; ++k) out.push_back(na);
            }
        }
    }
    return eval::wrap_array(std::move(out), height, width);
}

Result<Variant> func_vstack(std::string_view, Args args, const CellSource& cells) {
    auto parts = collect_parts(args, cells);
    if (!parts) return fail(std::move(parts.error()));
    uint64_t width = 0, height = 0;
    for (const ArrayData& p : *parts) {
        // The copy loop indexes values by rows and columns with no length test, so a part that
        // fails exact() must be turned away first. One such part makes the whole result #VALUE!.
        if (!p.exact()) return error_value(ExcelError::Value);
        width = std::max(width, p.cols);
        height = sat_add(height, p.rows);
    }
    if (auto msg = too_large(height, width)) return fail(std::move(*msg));
    VariantList out;
    out.reserve(height * width);
    const Variant na = error_value(ExcelError::NA);
    for (const ArrayData& p : *parts) {
        for (uint64_t r = 0; r < p.rows; ++r) {
            // A 1x3 part above a 2x2 part gives width 3 and height 3; each row of the second part
            // reads two values and then takes #N/A at k = 2.
            for (uint64_t k = 0; k < width; ++k) out.push_back(k < p.cols ? p.values[r * p.cols + k] : na);
        }
    }
    return eval::wrap_array(std::move(out), height, width);
}

// A positive whole count: an Integer above 0, or a finite whole Float above 0 (a text as the
// number it reads as).
std::optional<uint64_t> positive_count(const Variant& given) {
    const Variant v = eval::number_if_text(given);
    if (v.is_integer() && v.as_integer() > 0) return static_cast<uint64_t>(v.as_integer());
    if (v.is_float()) {
        const double x = v.as_float();
        // 3.0 gives 3, while 2.5, infinity and NaN give nothing.
        if (std::isfinite(x) && x > 0 && std::trunc(x) == x) return sat_u64(x);
    }
    return std::nullopt;
}

Result<Variant> func_expand(std::string_view, Args args, const CellSource& cells) {
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    const uint64_t R = data->rows, C = data->cols;
    auto nv = eval_arg(args[1], cells);
    if (!nv) return nv;
    auto n = positive_count(*nv);
    if (!n) return fail("EXPAND rows must be a positive integer");
    uint64_t m = C;
    if (args.size() >= 3) {
        auto mv = eval_arg(args[2], cells);
        if (!mv) return mv;
        auto c = positive_count(*mv);
        if (!c) return fail("EXPAND columns must be a positive integer");
        m = *c;
    }
    // EXPAND only grows: a target equal to the source passes, a smaller one in either direction is
    // #NUM!. Past this line the whole source fits in the result.
    if (*n < R || m < C) return error_value(ExcelError::Num);
    if (auto msg = too_large(*n, m)) return fail(std::move(*msg));
    Variant pad = error_value(ExcelError::NA);
    if (args.size() >= 4) {
        auto p = eval_arg(args[3], cells);
        if (!p) return p;
        pad = std::move(*p);
    }
    // Tested after the pad is evaluated, so a failing pad argument is reported ahead of this
    // #VALUE!. It guards the indexed read below.
    if (!data->exact()) return error_value(ExcelError::Value);
    VariantList out;
    out.reserve(*n * m);
    for (uint64_t i = 0; i < *n; ++i) {
        for (uint64_t j = 0; j < m; ++j) out.push_back(i < R && j < C ? data->values[i * C + j] : pad);
    }
    return eval::wrap_array(std::move(out), *n, m);
}

Result<Variant> wrap(Args args, const CellSource& cells, bool rows) {
    const char* name = rows ? "WRAPROWS" : "WRAPCOLS";
    auto data = collect_array(args[0], cells);
    if (!data) return fail(std::move(data.error()));
    auto x = number_arg(args[1], cells);
    if (!x) return fail(std::move(x.error()));
    // Counts are truncated, so 2.9 wraps by 2 and 0.5 becomes 0. Zero has to be refused next
    // because k is a divisor below.
    const uint64_t k = sat_u64(std::trunc(*x));
    if (k == 0) return fail(std::string(name) + ": wrap_count must be > 0");
    Variant pad;
    if (args.size() >= 3) {
        auto p = eval_arg(args[2], cells);
        if (!p) return p;
        pad = std::move(*p);
    }
    const uint64_t n = data->values.size();
    // Rounds up: 5 values with k = 2 give 2 + 1 = 3 lines. Adding k - 1 before dividing could
    // overflow for a huge k.
    const uint64_t m = n / k + (n % k != 0 ? 1 : 0);
    if (m == 0) return Variant();
    // WRAPROWS: m rows of k; WRAPCOLS: k rows of m.
    if (auto msg = rows ? too_large(m, k) : too_large(k, m)) return fail(std::move(*msg));
    VariantList out;
    out.reserve(m * k);
    if (rows) {
        for (uint64_t i = 0; i < m * k; ++i) out.push_back(i < n ? data->values[i] : pad);
    } else {
        for (uint64_t r = 0; r < k; ++r)
            for (uint64_t c = 0; c < m; ++c) {
                // WRAPCOLS fills down each column, but the output is written row by row. For 5
                // values, k = 2 and m = 3, row 0 reads 0, 2, 4 and row 1 reads 1, 3, then index 5,
                // which is past the end and becomes the pad.
                const uint64_t i = c * k + r;
                out.push_back(i < n ? data->values[i] : pad);
            }
    }
    return rows ? eval::wrap_array(std::move(out), m, k) : eval::wrap_array(std::move(out), k, m);
}

Result<Variant> func_wrapcols(std::string_view, Args args, const CellSource& cells) { return wrap(args, cells, false); }
Result<Variant> func_wraprows(std::string_view, Args args, const CellSource& cells) { return wrap(args, cells, true); }

}  // namespace

void install_array_stack_functions(FunctionRegistry& registry) {
    // func_expand and wrap read args[1] without testing the count, so they depend on the minimum
    // of 2 given here.
    static constexpr FunctionSpec kFamily[] = {
        {"HSTACK", 1, kAnyCount, func_hstack, kXlfn | traits(kHandsBackCells)},
        {"VSTACK", 1, kAnyCount, func_vstack, kXlfn | traits(kHandsBackCells)},
        {"EXPAND", 2, 4, func_expand, kXlfn | traits(kHandsBackCells)},
        {"WRAPCOLS", 2, kAnyCount, func_wrapcols, kXlfn | traits(kHandsBackCells), "WRAPCOLS requires 2 arguments"},
        {"WRAPROWS", 2, kAnyCount, func_wraprows, kXlfn | traits(kHandsBackCells), "WRAPROWS requires 2 arguments"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
