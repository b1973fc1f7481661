// Helpers private to the workbook model: the step macro and the messages several files share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/numtext.hpp"
#include "base/result.hpp"

namespace korvane::model {
struct Sheet;
class Workbook;
}

namespace korvane::model::detail {

// A cell about to be written where no cell and no style of its own stood takes the style a
// spreadsheet program gives a cell typed there: its row's when the row has one, else its
// column's (sheet_format.cpp). Nothing to do on a sheet without styled rows or columns.
void take_line_style(Sheet& s, uint32_t row, uint32_t col);

// Refuses an edit that would add `added` new cells to the sheet `key` (which stores `stored`
// cells) past the most one sheet holds, with the reader's text for a sheet of that many cells
// ("sheet has too many cells: ..."): every sheet a save writes loads again.
Status check_sheet_cell_room(const Workbook& wb, std::string_view key, uint64_t stored, uint64_t added);

// "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row {}, column {}"
inline std::string bounds_message(uint64_t row, uint64_t col) {
    std::string m = "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row ";
    append_uint(m, row);
    m += ", column ";
    append_uint(m, col);
    return m;
}

inline std::string sheet_key_not_found(std::string_view key) {
    std::string m = "sheet '";
    m += key;
    m += "' not found";
    return m;
}

}  // namespace korvane::model::detail
