// The interpreter's formula cells, recalculation and spills: the model does the work
// (model/recalc.hpp); here are the interpreter's steps around it: protection evidence, the
// value budget, Worksheet_Change dispatch, the calculation mode and the cancellation flag.
#include <algorithm>

#include "vm/cell_blocks.hpp"
#include "vm/recalc.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

Status Interpreter::set_cell_formula(uint32_t row, uint32_t col, std::string text, types::FormulaKind kind) {
    KV_TRY(model::check_cell_bounds(row, col));
    const std::string key = wb.active();
    KV_TRY(check_sheet_not_protected(key, key));
    KV_ASSIGN(prepared, model::prepare_cell_formula(wb, row, col, std::move(text), kind));
    KV_TRY(check_variant_budget(prepared.value));
    model::commit_cell_formula(wb, std::move(prepared));
    return dispatch_worksheet_change_after_range_write(key, Rect{row, col, row, col});
}

std::vector<std::vector<std::optional<std::string>>> Interpreter::read_formula_rect(std::string_view sheet, uint32_t first_row,
                                                                                    uint32_t first_col, uint32_t last_row,
                                                                                    uint32_t last_col) const {
    return model::read_formula_rect(wb, sheet, first_row, first_col, last_row, last_col);
}

Status Interpreter::set_calc_mode(bool manual) {
    const bool was_manual = modes.manual_calculation;
    modes.manual_calculation = manual;
    if (!manual && was_manual) return recalculate_all();
    return {};
}

Status Interpreter::recalculate_all() { return model::recalculate_all(wb, counters.cancellation.get()); }

Status Interpreter::settle_formulas_before_reading(std::string_view key, const Rect& rect) {
    if (!wb.formulas_stale || modes.manual_calculation || rect.empty()) return {};
    // A small rectangle is looked at cell by cell: values alone, and formulas that read none of
    // the cells written since the last recalculation, need no recalculation (a loop that reads
    // formula cells while writing cells nothing reads pays nothing). A larger one is taken to
    // need it rather than walked.
    constexpr uint64_t kLookedAt = 4096;
    if (rect.cells() <= kLookedAt) {
        const model::CellStore* cells = wb.get_sheet_cells(key);
        if (!cells) return {};
        const std::string sheet = model::Workbook::sheet_key(key);
        // A cell of an array formula's rectangle or of a spill holds no formula of its own but
        // follows its anchor's formula.
        const model::Sheet* s = wb.sheet(sheet);
        bool needed = s && std::any_of(s->content.spills.begin(), s->content.spills.end(), [&](const auto& entry) {
            const auto& area = entry.second;
            const uint64_t last_row = uint64_t(area.anchor_row) + area.rows - 1;
            const uint64_t last_col = uint64_t(area.anchor_col) + area.cols - 1;
            return area.rows > 0 && area.cols > 0 && area.anchor_row <= rect.last_row && last_row >= rect.first_row &&
                   area.anchor_col <= rect.last_col && last_col >= rect.first_col;
        });
        for (uint32_t r = rect.first_row; !needed; ++r) {
            for (uint32_t c = rect.first_col; !needed; ++c) {
                needed = cells->formula_at(r, c) != nullptr && model::formula_may_read_changed_cells(wb, sheet, r, c);
                if (c == rect.last_col) break;
            }
            if (r == rect.last_row) break;
        }
        if (!needed) return {};
    }
    // Array formulas and spills are written out over their cells again, so that an anchor reads
    // as its first element and the formulas that read the rectangle see the new elements (a
    // plain recalculation leaves the whole array in the anchor and the other cells as they were).
    for (const std::string& k : wb.order()) {
        const model::Sheet* s = wb.sheet(k);
        if (s && (!s->content.array_formulas.empty() || !s->content.spills.empty())) return recalculate_all_with_spills();
    }
    return recalculate_all();
}

Status Interpreter::settle_formulas_after_run() {
    if (!wb.formulas_stale || modes.manual_calculation) return {};
    // As recalculate() does: array formulas fill their rectangles again.
    return recalculate_all_with_spills();
}

Result<types::Variant> Interpreter::read_cell_for_macro(uint32_t row, uint32_t col) {
    KV_TRY(settle_formulas_before_reading(wb.active(), Rect{row, col, row, col}));
    return typed_by_number_formats(wb.active(), Rect{row, col, row, col}, vba_cell_number(get_cell(row, col)));
}

Result<types::Variant> Interpreter::evaluate_text(std::string text) {
    KV_TRY(settle_formulas_before_reading(wb.active(), Rect{1, 1, types::kMaxRows, types::kMaxCols}));
    KV_ASSIGN(v, model::evaluate_formula_text(wb, std::move(text)));
    KV_TRY(check_variant_budget(v));
    return vba_block(std::move(v));
}

Status Interpreter::recalculate_all_with_spills(model::FormulaFailures* failures) {
    return model::recalculate_all_with_spills(wb, counters.cancellation.get(), failures);
}

Status Interpreter::plan_spill_rect(const types::SpillRect& rect) const { return model::plan_spill_rect(wb, rect); }

model::StructuredRanges Interpreter::structured_formula_ranges() const { return model::structured_formula_ranges(wb); }

}  // namespace korvane::vm
