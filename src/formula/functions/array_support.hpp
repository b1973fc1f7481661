// Shared pieces of the array-function families (dynamic arrays, reshaping, stacking, LAMBDA
// helpers, aggregation, grouping): reading an array argument with its shape, scalar argument
// readers, the stable merge sort the sorting functions use, and the size bound on built
// arrays. Private to src/formula/functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/functions/argument_readers.hpp"
#include "types/variant.hpp"

namespace korvane::formula::functions::arrays {

using ast::FormulaExpr;
using eval::CellSource;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// The largest array a function builds (the evaluator's broadcast bound).
inline constexpr uint64_t kMaxArrayElements = kMaxArrayResultElements;

// An array argument: its values collected, one level of nested arrays spread, with the rows and
// columns of what was collected (a range's rectangle, a value's own shape).
using ArrayData = eval::ShapedValues;
inline Result<ArrayData> collect_array(const FormulaExpr& expr, const CellSource& cells) {
    return eval::collect_shaped(expr, cells);
}
// The shape of a list laid out like the single-line data it came from: a column stays a
// column, anything else is one row.
inline eval::Shape line_like(const ArrayData& source, uint64_t n) {
    return source.cols == 1 && source.rows > 1 ? eval::Shape{n, 1} : eval::Shape{n == 0 ? uint64_t(0) : uint64_t(1), n};
}
// wrap_array with a shape.
inline Variant wrap_shaped(VariantList values, eval::Shape s) {
    return eval::wrap_array(std::move(values), s.rows, s.cols);
}

inline Variant error_value(ExcelError e) { return Variant::error(e); }

// Whether the node is a call of that (upper-case) name, ASCII case ignored.
bool is_call_named(const FormulaExpr& e, std::string_view upper) noexcept;

// "Array result too large ({R} x {C} elements); maximum is 10,000,000" when rows x cols is
// above the bound (or overflows), else nothing.
std::optional<std::string> too_large(uint64_t rows, uint64_t cols);

// Evaluates an argument; evaluates and converts it with to_float.
Result<Variant> eval_arg(const FormulaExpr& arg, const CellSource& cells);
inline Result<double> number_arg(const FormulaExpr& arg, const CellSource& cells) { return number_of(arg, cells); }

// 1 or -1 for an Integer or Float 1 or -1, nothing for any other value.
std::optional<int> sort_order_of(const Variant& v) noexcept;

// An Integer, or a finite whole Float (saturated to 64 bits); nothing for anything else.
std::optional<int64_t> whole_number_of(const Variant& v) noexcept;

// A key of the value ordering, computed once per value: the order spreadsheets sort values in,
// numbers (dates among them, a cell holding nothing as 0) by value, then texts in
// eval::text_order, then FALSE and TRUE, then error values (and NaN) by their text. A numeric text is a
// text.
struct OrderKey {
    uint8_t rank = 0;  // 0 numbers, 1 texts, 2 Booleans, 3 the rest
    double number = 0.0;
    std::string text;
};
OrderKey order_key(const Variant& v);
// -1, 0 or 1.
int compare_order_keys(const OrderKey& a, const OrderKey& b);

// Sorts the items [0, n) stably by `less` (a merge sort: `less` need not be an ordering, the
// sort still ends and keeps every item once).
template <class Less>
std::vector<size_t> stable_order(size_t n, Less less) {
    std::vector<size_t> idx(n), tmp(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi) tmp[o++] = less(idx[b], idx[a]) ? idx[b++] : idx[a++];
            while (a < mid) tmp[o++] = idx[a++];
            while (b < hi) tmp[o++] = idx[b++];
        }
        idx.swap(tmp);
    }
    return idx;
}

}  // namespace korvane::formula::functions::arrays
