#include "formula/eval/intersection.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "formula/eval/sheet_context.hpp"
#include "formula/functions/registry.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

namespace {

thread_local bool t_intersecting = false;

// By function index, from the rows: the functions that hand one of their arguments on as their
// result (IF, CHOOSE, ...) have their arguments stand where the call stands inside a legacy
// formula, in a place that takes one value or not.
std::vector<ValueArguments> make_value_arguments() {
    const functions::FunctionRegistry& registry = functions::builtin_functions();
    std::vector<ValueArguments> out(registry.names().size(), ValueArguments::None);
    for (size_t i = 0; i < out.size(); ++i) {
        const functions::FunctionSpec& row = *registry.row_at(static_cast<int>(i));
        const Lifted rule = row.facts.lift;
        out[i] = rule == Lifted::All || row.has(functions::kPassesOn) ? ValueArguments::All
                 : rule == Lifted::None                                ? ValueArguments::None
                                                                       : ValueArguments::Lifted;
    }
    return out;
}

}  // namespace

bool intersecting() noexcept { return t_intersecting; }

IntersectionScope::IntersectionScope() noexcept : saved_(t_intersecting) { t_intersecting = true; }
IntersectionScope::~IntersectionScope() { t_intersecting = saved_; }

ArrayArgumentsScope::ArrayArgumentsScope() noexcept : saved_(t_intersecting) { t_intersecting = false; }
ArrayArgumentsScope::~ArrayArgumentsScope() { t_intersecting = saved_; }

Variant intersect_range(const ast::FormulaExpr& range, const CellSource& cells) {
    const uint32_t first_row = std::min(range.start.row, range.end.row), last_row = std::max(range.start.row, range.end.row);
    const uint32_t first_col = std::min(range.start.col, range.end.col), last_col = std::max(range.start.col, range.end.col);
    if (first_row == last_row && first_col == last_col) return cells.value_copy(first_row, first_col);
    const SheetContext context = current_sheet_context();
    const uint32_t row = context.cell_row, col = context.cell_col;
    if (row == 0 || col == 0) return Variant::error(types::ExcelError::Value);
    // The range's rows as its own sheet numbers them: in a recalculation over all sheets every
    // sheet has its band of rows, and the formula's row is met in the band the range lies in.
    uint32_t at_row = first_row;
    if (first_row != last_row) {
        const uint32_t top = sheet_row(first_row), bottom = sheet_row(last_row);
        if (row < top || row > bottom) return Variant::error(types::ExcelError::Value);
        at_row = first_row + (row - top);
    }
    uint32_t at_col = first_col;
    if (first_col != last_col) {
        if (col < first_col || col > last_col) return Variant::error(types::ExcelError::Value);
        at_col = col;
    }
    return cells.value_copy(at_row, at_col);
}

Variant first_element(Variant v) {
    // A nested array is a value of its own: its first element is taken in turn.
    while (v.is_array() || v.is_vba_array()) {
        const types::VariantList& items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
        if (items.empty()) return Variant::error(types::ExcelError::Value);
        Variant first = items.front();
        v = std::move(first);
    }
    return v;
}

ValueArguments value_arguments(int function_idx) noexcept {
    static const std::vector<ValueArguments> table = make_value_arguments();
    if (function_idx < 0 || size_t(function_idx) >= table.size()) return ValueArguments::None;
    return table[size_t(function_idx)];
}

}  // namespace korvane::formula::eval
