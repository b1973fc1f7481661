// A1 cell references and two-corner ranges as the worksheet, table and autofilter parts
// write them ("B2", "B2:D5"), and the rectangle type the reader records use.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/a1.hpp"

namespace korvane::reader {

// A rectangle of cells, 1-based: (first row, first column, last row, last column). The
// corners are kept as written; nothing orders them.
struct CellRect {
    uint32_t first_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;
    bool operator==(const CellRect&) const = default;
};

// One cell reference: ASCII letters (either case) then ASCII digits, nothing else (no '$',
// no blanks). The letters are the column in bijective base 26, the digits the row; either
// must fit in 32 bits. Row 0 is accepted (callers decide).
std::optional<types::CellCoord> parse_a1_cell(std::string_view text);

// "A1:B2": the text before the first ':' and the text after it, each trimmed of white space,
// must be cell references. A single cell without ':' gives nothing.
std::optional<CellRect> parse_merge_ref(std::string_view text);

// "B2:D5" from (2, 2, 5, 4): letters and digits of each corner, no '$', no reordering.
std::string format_merge_ref(const CellRect& rect);

using types::col_letters;

// Column letters in bijective base 26: 1 "A", 26 "Z", 27 "AA", 16384 "XFD"; 0 gives "".
std::string xlsx_col_letters(uint32_t column);

// "B2:D9" from the corners in the order received, always with two corners ("B2:B2").
std::string merge_rect_to_a1(const CellRect& rect);
// The sqref form: each rectangle as a single cell when its corners are equal, else as two
// corners; joined by one blank. An empty list gives "".
std::string format_sqref(std::span<const CellRect> rects);
// Each rectangle with merge_rect_to_a1 (two corners also for one cell).
std::vector<std::string> rects_to_a1_list(std::span<const CellRect> rects);

}  // namespace korvane::reader
