// The selection family: CHOOSE, CHOOSEROWS, CHOOSECOLS and TRANSPOSE.
//
// Array arguments are row-major lists read with their rows and columns (a range's rectangle, an
// array value's own shape). A shape that does not describe the list held selects nothing
// (#VALUE!), and every result's size is checked before it is allocated.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "base/numtext.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/selection.hpp"
#include "types/vba_array.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

using Args = std::span<const FormulaExpr>;
using functions::array_result_fits;
using functions::array_too_large_message;

// CHOOSE's reading of one index value: the argument number it selects (1-based; a fraction is
// truncated, as spreadsheets do), #VALUE! as nothing, a conversion failure as the message. An
// error value is no index: callers answer it.
Result<std::optional<size_t>> choose_index(const Variant& v, size_t arg_count) {
    auto d = to_float(v);
    if (!d) return fail(std::move(d.error()));
    const double x = std::trunc(*d);
    if (!std::isfinite(x) || x < 1 || x >= double(arg_count)) return std::optional<size_t>();
    return std::optional<size_t>(size_t(x));
}

// The value argument `k` gives: a range reference as the Array of its cells in its rectangle,
// whatever their number; anything else its value.
Result<Variant> chosen_value(const FormulaExpr& arg, const CellSource& cells) {
    if (arg.kind == ast::ExprKind::RangeRef) {
        KV_ASSIGN(block, collect_shaped(arg, cells, false));
        return Variant::array(std::move(block.values), block.rows, block.cols);
    }
    return evaluate(arg, cells);
}

}  // namespace

Result<Variant> func_choose(std::span<const FormulaExpr> args, const CellSource& cells) {
    // A range of indexes (CHOOSE(A1:A5, ...)) reads as the array of its cells.
    auto index = operand_value(args[0], cells);
    if (!index) return index;
    if (!index->is_array() && !index->is_vba_array()) {
        if (index->is_error()) return index;
        auto k = choose_index(*index, args.size());
        if (!k) return fail(std::move(k.error()));
        if (!*k) return Variant::error(ExcelError::Value);
        return chosen_value(args[**k], cells);
    }
    // An array of indexes chooses element by element, as spreadsheets do: the index and the
    // chosen values are laid over one another, a single row or column repeating across the
    // other's extent, so CHOOSE({1,2}, B1:B9, A1:A9) puts two columns side by side. An index
    // that names no argument gives #VALUE! at its place; a place past an array's extent #N/A.
    const VariantList elements = variant_values(*index);
    Shape index_shape = value_shape(*index);
    if (!index_shape.holds(elements.size())) index_shape = {1, elements.size()};
    std::vector<std::optional<size_t>> picks;
    picks.reserve(elements.size());
    for (const Variant& e : elements) {
        if (e.is_error()) {
            picks.push_back(std::nullopt);
            continue;
        }
        auto k = choose_index(e, args.size());
        if (!k) return fail(std::move(k.error()));
        picks.push_back(*k);
    }
    // Each chosen argument is evaluated once, however often the index names it.
    std::map<size_t, Variant> chosen;
    uint64_t rows = index_shape.rows, cols = index_shape.cols;
    for (const std::optional<size_t>& k : picks) {
        if (!k || chosen.contains(*k)) continue;
        auto v = chosen_value(args[*k], cells);
        if (!v) return v;
        const Shape s = value_shape(*v);
        rows = std::max(rows, s.rows);
        cols = std::max(cols, s.cols);
        chosen.emplace(*k, std::move(*v));
    }
    if (elements.empty()) return Variant::error(ExcelError::Value);
    if (!array_result_fits(rows, cols)) return fail(array_too_large_message(rows, cols));
    // The element of a laid-over value at (i, j): a single row or column repeats; nothing past
    // its extent.
    const auto place = [](const Shape& s, uint64_t i, uint64_t j) -> std::optional<uint64_t> {
        const uint64_t r = s.rows == 1 ? 0 : i, c = s.cols == 1 ? 0 : j;
        if (r >= s.rows || c >= s.cols) return std::nullopt;
        return r * s.cols + c;
    };
    VariantList out;
    out.reserve(size_t(rows * cols));
    for (uint64_t i = 0; i < rows; ++i) {
        for (uint64_t j = 0; j < cols; ++j) {
            const auto at = place(index_shape, i, j);
            if (!at) {
                out.push_back(Variant::error(ExcelError::NA));
                continue;
            }
            const std::optional<size_t>& k = picks[size_t(*at)];
            if (!k) {
                // An error value as index is its place's answer.
                const Variant& e = elements[size_t(*at)];
                out.push_back(e.is_error() ? e : Variant::error(ExcelError::Value));
                continue;
            }
            const Variant& v = chosen.at(*k);
            if (!v.is_array() && !v.is_vba_array()) {
                out.push_back(v);
                continue;
            }
            const VariantList& items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
            Shape s = value_shape(v);
            if (!s.holds(items.size())) s = {1, items.size()};
            const auto e = place(s, i, j);
            out.push_back(e ? items[size_t(*e)] : Variant::error(ExcelError::NA));
        }
    }
    return Variant::array(std::move(out), rows, cols);
}

namespace {

// CHOOSEROWS and CHOOSECOLS index reading: an Integer, or a whole finite Float of magnitude
// at most 2^63 (a text as the number it reads as); nothing for anything else, an evaluation
// failure included.
std::optional<int64_t> selection_index(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return std::nullopt;
    *v = number_if_text(std::move(*v));
    if (v->is_integer()) return v->as_integer();
    if (v->is_float()) {
        const double x = v->as_float();
        if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) > kTwoPow63) return std::nullopt;
        return sat_i64(x);
    }
    return std::nullopt;
}

// The 0-based position an index selects among `limit`: k above 0 counts from the start, k of
// 0 or below from the end; nothing outside.
std::optional<uint64_t> position_of(int64_t k, uint64_t limit) {
    if (k > 0) return uint64_t(k) <= limit ? std::optional<uint64_t>(uint64_t(k) - 1) : std::nullopt;
    // k <= 0: limit + k, with k = INT64_MIN kept out of the negation.
    if (k == INT64_MIN) return std::nullopt;
    const uint64_t back = uint64_t(-k);
    if (back == 0 || back > limit) return std::nullopt;
    return limit - back;
}

}  // namespace

Result<Variant> choose_elements(std::span<const FormulaExpr> args, const CellSource& cells, std::string_view name) {
    const bool columns = name == "CHOOSECOLS";
    auto collected = collect_shaped(args[0], cells, false);
    if (!collected) return fail(std::move(collected.error()));
    const VariantList& values = collected->values;
    const uint64_t n = values.size();
    const Shape shape = collected->shape();
    if (shape.cols == 0 || !shape.holds(n)) return Variant::error(ExcelError::Value);
    std::vector<int64_t> indexes;
    indexes.reserve(args.size() - 1);
    for (size_t i = 1; i < args.size(); ++i) {
        const auto k = selection_index(args[i], cells);
        if (!k) return Variant::error(ExcelError::Value);
        indexes.push_back(*k);
    }
    VariantList out;
    if (shape.rows > 1 && shape.cols > 1) {
        const uint64_t limit = columns ? shape.cols : shape.rows;
        std::vector<uint64_t> picks;
        picks.reserve(indexes.size());
        for (int64_t k : indexes) {
            const auto p = position_of(k, limit);
            if (!p) return Variant::error(ExcelError::Value);
            picks.push_back(*p);
        }
        const uint64_t out_rows = columns ? shape.rows : picks.size();
        const uint64_t out_cols = columns ? picks.size() : shape.cols;
        if (!array_result_fits(out_rows, out_cols)) return fail(array_too_large_message(out_rows, out_cols));
        out.reserve(size_t(out_rows * out_cols));
        if (columns) {
            for (uint64_t r = 0; r < shape.rows; ++r)
                for (uint64_t c : picks) out.push_back(values[size_t(r * shape.cols + c)]);
        } else {
            for (uint64_t r : picks)
                for (uint64_t c = 0; c < shape.cols; ++c) out.push_back(values[size_t(r * shape.cols + c)]);
        }
        return wrap_array(std::move(out), out_rows, out_cols);
    }
    out.reserve(indexes.size());
    for (int64_t k : indexes) {
        const auto p = position_of(k, n);
        out.push_back(p ? values[size_t(*p)] : Variant::error(ExcelError::Value));
    }
    // Elements picked from a column stay a column.
    const uint64_t k = out.size();
    return shape.cols == 1 && shape.rows > 1 ? wrap_array(std::move(out), k, 1) : wrap_array(std::move(out), 1, k);
}

Result<Variant> func_transpose(std::span<const FormulaExpr> args, const CellSource& cells) {
    const FormulaExpr& source = args[0];
    if (source.kind == ast::ExprKind::RangeRef) {
        // The rectangle with its corners in order, bounded like a collected range.
        const CellBlock block = read_rectangle(source, cells);
        const uint64_t count = block.area();
        if (count > kMaxCollectedCells)
            return fail("Range too large (" + std::to_string(count) + " cells); maximum is 1,000,000");
        const uint64_t rows = block.rows();
        VariantList out(static_cast<size_t>(count));
        cells.visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
            out[size_t(uint64_t(c - block.left) * rows + (r - block.top))] = v;
            return true;
        });
        return wrap_array(std::move(out), block.cols(), rows);
    }
    auto value = evaluate(source, cells);
    if (!value) return value;
    if (!value->is_array() && !value->is_vba_array()) return value;
    const VariantList& items = value->is_array() ? value->as_array() : value->as_vba_array().elements;
    const uint64_t n = items.size();
    const Shape shape = value_shape(*value);
    if (shape.rows == 0 || shape.cols == 0 || !shape.holds(n)) return Variant::error(ExcelError::Value);
    VariantList out(static_cast<size_t>(n));
    for (uint64_t r = 0; r < shape.rows; ++r)
        for (uint64_t c = 0; c < shape.cols; ++c) out[size_t(c * shape.rows + r)] = items[size_t(r * shape.cols + c)];
    return wrap_array(std::move(out), shape.cols, shape.rows);
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using Args = std::span<const FormulaExpr>;

Result<types::Variant> choose_entry(std::string_view, Args args, const CellSource& cells) { return eval::func_choose(args, cells); }
Result<types::Variant> choose_elements_entry(std::string_view name, Args args, const CellSource& cells) {
    return eval::choose_elements(args, cells, name);
}
Result<types::Variant> transpose_entry(std::string_view, Args args, const CellSource& cells) {
    return eval::func_transpose(args, cells);
}

}  // namespace

void install_selection_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"CHOOSE", 2, kAnyCount, choose_entry, traits(kPassesOn | kHandsBackCells)},
        {"CHOOSEROWS", 2, kAnyCount, choose_elements_entry, kXlfn | traits(kHandsBackCells)},
        {"CHOOSECOLS", 2, kAnyCount, choose_elements_entry, kXlfn | traits(kHandsBackCells)},
        // Arguments after the first are ignored.
        {"TRANSPOSE", 1, kAnyCount, transpose_entry, traits(kHandsBackCells), "TRANSPOSE requires 1 argument"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
