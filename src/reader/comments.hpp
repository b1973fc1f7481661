// Comments parts: the annotated cells and the notes with their authors.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "reader/records.hpp"

namespace korvane::reader {

// A comment's ref: trimmed, then ASCII letters followed by ASCII digits and nothing else.
std::optional<CellCoord> comment_ref_cell(std::string_view ref);

// The cells that carry a comment, without duplicates, ascending by row then column.
std::vector<CellCoord> xlsx_comment_cells(std::string_view part_text);

// The notes, sorted by cell, the first note of a cell in document order kept.
std::vector<CommentNote> xlsx_comment_notes(std::string_view part_text);

}  // namespace korvane::reader
