// Merging and unmerging cells: only the sheet's merged-range list changes; cell contents,
// styles, undo history and events are untouched.
#include "model/range_edits.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"

namespace korvane::model {

namespace {

reader::CellRect to_cell_rect(const Rect& r) { return reader::CellRect{r.first_row, r.first_col, r.last_row, r.last_col}; }

bool shares_cell(const reader::CellRect& a, const reader::CellRect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

}  // namespace

Status merge_cells(Workbook& wb, std::string_view key, const Rect& rect) {
    if (rect.first_row == rect.last_row && rect.first_col == rect.last_col)
        return fail("a merge must span at least 2 cells");
    const reader::CellRect cr = to_cell_rect(rect);
    Sheet* s = wb.sheet_mut(key);
    if (s) {
        for (const reader::CellRect& m : s->merged)
            if (shares_cell(m, cr))
                return fail("merge " + reader::merge_rect_to_a1(cr) + " would overlap an existing merge " +
                            reader::merge_rect_to_a1(m));
    }
    // A sheet without a record has no list to hold the merge; the callers resolve existing keys.
    if (!s) return fail("sheet '" + std::string(key) + "' not found");
    s->merged.push_back(cr);
    return {};
}

Status unmerge_cells(Workbook& wb, std::string_view key, const Rect& rect) {
    const reader::CellRect cr = to_cell_rect(rect);
    size_t removed = 0;
    if (Sheet* s = wb.sheet_mut(key)) {
        auto& list = s->merged;
        size_t before = list.size();
        std::erase(list, cr);
        removed = before - list.size();
    }
    if (removed == 0)
        return fail("no merge found at " + reader::merge_rect_to_a1(cr) + " on sheet '" + std::string(key) + "'");
    return {};
}

}  // namespace korvane::model
