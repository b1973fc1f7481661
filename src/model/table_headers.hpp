// Table column names following writes to their header cells (see table_headers.cpp).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::model {

class Workbook;
struct Sheet;
struct TableColumnsState;

// After the cells first_row..last_row x first_col..last_col of sheet `key` were written: every
// table whose header row that rectangle meets renames the columns whose header cells now say
// something else, and the workbook's formulas follow.
void follow_table_headers(Workbook& wb, std::string_view key, uint32_t first_row, uint32_t first_col,
                          uint32_t last_row, uint32_t last_col);

// After a table was renamed (from any of `old_names`, its former name and display name, to
// `new_name`): every formula of the workbook, every defined name and every data validation that
// names the table names it by its new name, as Excel rewrites them; the names and validations
// changed are saved with their new text.
void follow_table_rename(Workbook& wb, std::span<const std::string> old_names, std::string_view new_name);

// The column state of a sheet's tables, for an undo snapshot.
std::vector<TableColumnsState> capture_table_columns(const Sheet& sheet);

// Puts back the column names, calculated-column formulas and queued part edits that an undo
// snapshot holds for the tables of sheet `key`, for each table that still has its name and
// its number of columns and whose column names differ: the workbook's formulas and names
// follow the names back. The queued edits return to the snapshot's when the two lists differ
// only by trailing column renames; otherwise renames back are queued after the current ones.
void restore_table_columns(Workbook& wb, std::string_view key, const std::vector<TableColumnsState>& saved);

}  // namespace korvane::model
