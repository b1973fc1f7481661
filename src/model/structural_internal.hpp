// Pieces of the row and column edits shared between their files.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/rewrite.hpp"
#include "model/structural_edits.hpp"

namespace korvane::model::detail {

formula::rewrite::StructuralEdit to_rewrite_edit(Axis axis, const StructuralEdit& edit);

// The rewritten text of a formula or name (`keep_equals`: one leading '=' kept when the text
// had one); none when nothing changed or the text does not parse.
std::optional<std::string> shifted_formula(const std::string& text, std::string_view formula_sheet,
                                           std::string_view edited_sheet, const formula::rewrite::StructuralEdit& e,
                                           bool keep_equals);

// The new text of a formula after a rename, changed only in its references (blanks and '='
// around them kept); none when nothing changed or the text does not parse.
std::optional<std::string> renamed_formula(const std::string& text, std::string_view old_key, std::string_view new_name);

// The tables step; `header_names` receives the header cells (at their new positions) of
// columns inserted inside a table with a header row, written once the cells have moved.
void shift_tables(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit,
                  std::vector<std::pair<CellCoord, std::string>>& header_names);

}  // namespace korvane::model::detail
