// Edits of a sheet's layout that keep every cell's content: merging and unmerging cells, and
// moving a rectangle's contents (with its merges, styles and the formula references that
// point into it) to another place on the same sheet. Each is all or nothing: a refusal leaves
// the workbook as it was.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "model/range_ref.hpp"

namespace korvane::model {

class Workbook;

// Adds a merged range: "a merge must span at least 2 cells" for one cell, "merge {} would
// overlap an existing merge {}" when it shares a cell with one already there.
Status merge_cells(Workbook& wb, std::string_view key, const Rect& rect);
// Removes every merged range equal to the rectangle: "no merge found at {} on sheet '{}'"
// when there is none.
Status unmerge_cells(Workbook& wb, std::string_view key, const Rect& rect);
// Moves the rectangle's contents so that its top-left cell lands on (dest_row, dest_col).
// The caller checks the grid bounds and protection.
Status move_range_on_sheet(Workbook& wb, std::string_view key, const Rect& rect, uint32_t dest_row,
                           uint32_t dest_col);

}  // namespace korvane::model
