// Edits of a sheet's layout that keep every cell's content: merging and unmerging cells, and
// moving a rectangle's contents (with its merges, styles and the formula references that
// point into it) to another place on the same sheet. Each is all or nothing: a refusal leaves
// the workbook as it was.
#pragma once
#include <cstdint>
#include <string>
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
// What else follows moved cells, as in Excel: defined names (workbook and sheet scope) whose
// reference lies inside the moved cells move with them (and are saved with their new text),
// and so do the data validations over them; a validation already on the destination's cells
// gives way to the arriving one. A name reaching outside the moved cells keeps its text.
// Called once the cells have moved (from `from` on one sheet to `dest` on the same or another);
// nothing here fails.
void carry_names_and_validations(Workbook& wb, const std::string& from_key, const Rect& from,
                                 const std::string& to_key, const Rect& dest);
// What else follows cut cells into the saved file, as in Excel: the loaded file's notes and
// hyperlinks (within one sheet and onto another, added sheets included), conditional formats
// (within one sheet and onto another, added sheets included; an area partly inside the cut
// cells is split) and, onto another sheet, the cells' value metadata. Records the move for the
// writer, naming the sheets as model/replay_keys.hpp says. Called once the cells have moved;
// nothing here fails.
void carry_cut_cell_features(Workbook& wb, const std::string& from_key, const Rect& from, const std::string& to_key,
                             const Rect& dest);
// A cut and paste within one sheet: the cells move as move_range_on_sheet moves them, the
// formulas of the other sheets that read them follow them (a range with one corner inside
// refuses the move before anything changes), and names and validations follow as above. The
// caller checks the grid bounds and protection.
Status move_range_with_references(Workbook& wb, std::string_view key, const Rect& rect, uint32_t dest_row,
                                  uint32_t dest_col);

}  // namespace korvane::model
