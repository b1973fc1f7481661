// The sheet an evaluation runs for: a thread-local record that SHEET and SHEETS read, and that
// the functions reporting or moving row numbers consult to see each sheet's own rows when the
// cells of several sheets are laid side by side in one map.
//
// The cross-sheet recalculation places every sheet in its own band of rows of one combined map
// (a band is `row_band` rows wide, the first band starts at row 1). Outside it `row_band` is 0
// and rows are the sheet's own. sheet_row and moved_row_bounds hide the difference: ROW, CELL,
// INDEX and OFFSET go through them and give the same answers in both passes; INDIRECT reads the
// row offset of the context, or of the sheet its text names through the context's SheetLookup.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace korvane::formula::eval {

class CellSource;

// The sheets of the workbook a formula belongs to, for references built from text that name a
// sheet (INDIRECT("Data!A2")). The caller that knows the workbook sets one: the cross-sheet
// pass answers with the combined map and the sheet's band, a single sheet's evaluation with
// that sheet's own cells. Names are matched as sheet keys are (the implementation folds them).
class SheetLookup {
public:
    struct Found {
        const CellSource* cells = nullptr;  // nullptr: read the cells the formula is evaluated on
        uint32_t row_offset = 0;            // added to the sheet's own rows to read them there
    };
    // The sheet called `name` (as written, without quotes); nothing when the workbook lacks it.
    virtual std::optional<Found> find_sheet(std::string_view name) const = 0;
    // The 1-based tab position of the sheet called `name`; nothing when the workbook lacks it
    // (SHEET('Other'!A1), SHEET("Other")).
    virtual std::optional<uint32_t> tab_position(std::string_view name) const = 0;
    // The tab position of the sheet whose band holds `row` of a combined map; nothing outside
    // a combined map (a reference there names its sheet or is the formula's own).
    virtual std::optional<uint32_t> tab_position_of_row(uint32_t) const { return std::nullopt; }
    // The definition text of the defined name `name` as the formula's own sheet sees it (that
    // sheet's own name first, then the workbook's), for INDIRECT("Prices"); nothing when no
    // such name is defined.
    virtual std::optional<std::string> defined_name(std::string_view) const { return std::nullopt; }

protected:
    ~SheetLookup() = default;
};

struct SheetContext {
    uint32_t sheet_number = 1;           // 1-based position of the formula's sheet
    uint32_t sheet_count = 1;            // sheets in the workbook
    uint32_t row_band = 0;               // width of each sheet's row band in a combined map, 0 for none
    uint32_t row_offset = 0;             // where the formula's own sheet's band starts (0 per sheet)
    const SheetLookup* sheets = nullptr;  // the workbook's sheets, nullptr where no workbook is known
    // The cell whose formula is evaluated, in its sheet's own numbering; 0 where no cell is
    // known (a formula evaluated on its own). ROW(), COLUMN() and INDIRECT's relative R1C1
    // texts count from it.
    uint32_t cell_row = 0;
    uint32_t cell_col = 0;
};

// The current context of this thread ((1, 1, 0) until a caller sets one).
SheetContext current_sheet_context() noexcept;

// The row as the reference's own sheet numbers it (a combined row minus its band's start).
uint32_t sheet_row(uint32_t row) noexcept;

// The rows a reference at `row` may be moved to without leaving its sheet: [first, last]. Per
// sheet any row from 1 up; in a combined map only the sheet rows of the reference's own band,
// so that an offset never reaches another sheet or the empty rows between two bands.
struct RowBounds {
    int64_t first = 1;
    int64_t last = UINT32_MAX;
};
RowBounds moved_row_bounds(uint32_t row) noexcept;

// Sets the context for the guard's lifetime and restores the previous one afterwards. Numbers
// below 1 are raised to 1.
class SheetContextScope {
public:
    SheetContextScope(uint32_t sheet_number, uint32_t sheet_count, uint32_t row_band = 0, uint32_t row_offset = 0,
                      const SheetLookup* sheets = nullptr) noexcept;
    ~SheetContextScope();
    SheetContextScope(const SheetContextScope&) = delete;
    SheetContextScope& operator=(const SheetContextScope&) = delete;

private:
    SheetContext saved_;
};

// Sets the cell whose formula is evaluated (sheet rows) for the guard's lifetime, keeping the
// rest of the current context; the previous cell is back in place afterwards.
class FormulaCellScope {
public:
    FormulaCellScope(uint32_t row, uint32_t col) noexcept;
    ~FormulaCellScope();
    FormulaCellScope(const FormulaCellScope&) = delete;
    FormulaCellScope& operator=(const FormulaCellScope&) = delete;

private:
    uint32_t saved_row_, saved_col_;
};

// Runs one evaluation with the context set; the result is returned unchanged and the previous
// context is back in place afterwards, on success, failure and exception alike.
template <class F>
auto with_sheet_context(uint32_t sheet_number, uint32_t sheet_count, F&& evaluation) -> decltype(evaluation()) {
    SheetContextScope scope(sheet_number, sheet_count);
    return std::forward<F>(evaluation)();
}

}  // namespace korvane::formula::eval
