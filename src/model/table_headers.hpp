// Table column names following writes to their header cells (see table_headers.cpp).
#pragma once
#include <cstdint>
#include <string_view>

namespace korvane::model {

class Workbook;

// After the cells first_row..last_row x first_col..last_col of sheet `key` were written: every
// table whose header row that rectangle meets renames the columns whose header cells now say
// something else, and the workbook's formulas follow.
void follow_table_headers(Workbook& wb, std::string_view key, uint32_t first_row, uint32_t first_col,
                          uint32_t last_row, uint32_t last_col);

}  // namespace korvane::model
