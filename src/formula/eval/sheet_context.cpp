/*
 * Holds one SheetContext per thread and changes it only through guards: each constructor saves
 * what it overwrites and its destructor writes that back, so nested guards must end in reverse
 * order.
 */
#include "formula/eval/sheet_context.hpp"

#include "types/a1.hpp"

namespace korvane::formula::eval {

namespace {
thread_local SheetContext t_context;
}

SheetContext current_sheet_context() noexcept { return t_context; }

uint32_t sheet_row(uint32_t row) noexcept {
    const uint32_t band = t_context.row_band;
    if (band == 0 || row == 0) return row;
    // Row 250 with a band of 100 gives 249 % 100 + 1 = 50; the shift by one keeps row 100 at 100,
    // not 0.
    return (row - 1) % band + 1;
}

RowBounds moved_row_bounds(uint32_t row) noexcept {
    const uint32_t band = t_context.row_band;
    if (band == 0) return {};
    const int64_t start = row == 0 ? 0 : int64_t(row - 1) / band * int64_t(band);
    return {start + 1, start + types::kMaxRows};
}

SheetContextScope::SheetContextScope(uint32_t sheet_number, uint32_t sheet_count, uint32_t row_band,
                                     uint32_t row_offset, const SheetLookup* sheets) noexcept
    : saved_(t_context) {
    // The cell goes back to 0, 0 here, so a FormulaCellScope has to be opened inside this scope,
    // not around it.
    t_context = SheetContext{sheet_number < 1 ? 1u : sheet_number, sheet_count < 1 ? 1u : sheet_count, row_band, row_offset,
                             sheets, 0, 0};
}

SheetContextScope::~SheetContextScope() { t_context = saved_; }

FormulaCellScope::FormulaCellScope(uint32_t row, uint32_t col) noexcept
    : saved_row_(t_context.cell_row), saved_col_(t_context.cell_col) {
    t_context.cell_row = row;
    t_context.cell_col = col;
}

FormulaCellScope::~FormulaCellScope() {
    t_context.cell_row = saved_row_;
    t_context.cell_col = saved_col_;
}

}  // namespace korvane::formula::eval
