// The OpenDocument spreadsheet reader: turns the content part of an .ods package into one
// loaded sheet per table, with cell values (float, currency, percentage, date, time, string,
// boolean, the error values and empty texts that formulas left) and spanned cells. Formulas
// themselves and styles are not read.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "reader/records.hpp"

namespace korvane::reader {

// Upper bound on the bytes of cell text one .ods read may produce once repeated cells and
// rows are expanded (the same bound as the shared-string table of a package).
inline constexpr uint64_t kMaxOdsTextBytes = 268'435'456;

// One cell being read.
struct OdsCellState {
    std::string value_type;
    std::string value;
    std::string boolean_value;
    std::string date_value;  // office:date-value, e.g. 2024-01-15 or 2024-01-15T10:30:00
    std::string time_value;  // office:time-value, an ISO 8601 duration such as PT10H30M00S
    // office:string-value: what a string cell holds when its paragraphs show something else
    // (a text number format such as '"pre "@' adds to what is shown).
    std::optional<std::string> string_value;
    std::string text;
    // The office program's own mark of an error value (calcext:value-type="error"): such a
    // cell is a string cell whose text is the error's text.
    bool error = false;
    // The cell has a formula (table:formula), and how many paragraphs it holds. The office
    // program writes a formula whose result is the empty text with no value type and one
    // empty paragraph.
    bool formula = false;
    uint32_t paragraphs = 0;
    uint32_t row = 0;
    uint32_t column = 0;
    uint32_t columns_repeated = 1;  // number-columns-repeated (absent, invalid or 0 counts as 1)
};

struct ReadBudget;

// The value a finished cell holds, or Empty when its type gives none.
SheetCell ods_cell_value(const OdsCellState& state);

// The number format a date or time cell of an .ods file takes, so that it reads as a date, as
// the same value of an .xlsx file does: a date "yyyy-mm-dd" (with a time of day "yyyy-mm-dd
// h:mm:ss"), a time within one day "h:mm:ss", a longer or negative duration "[h]:mm:ss".
// Nothing for any other cell.
std::optional<std::string_view> ods_date_format(const OdsCellState& state, const SheetCell& value);

// The sheet name of each table of a content part, from the names the tables declare (in
// document order; none for a table without a name attribute): a declared name as written, and
// for the n-th table without one "sheet{n}", or the next number whose name no table declares
// and no earlier table took (sheet_key comparison). So two unnamed tables are "sheet1" and
// "sheet2", and an unnamed table beside a table named Sheet1 is "sheet2".
std::vector<std::string> ods_sheet_names(std::span<const std::optional<std::string>> declared);

// The sheets of a content part, in the order of its table elements; only name, cells,
// number_formats (of the date and time cells) and merged are filled. Sheet names are those of
// ods_sheet_names, as the file spells them. A cell or row that is repeated holds its value at
// every position the repeat covers. Fails when two tables declare the same name, when a sheet
// passes the sheet-model limits (cells, merged ranges) or when the expanded cell text passes
// kMaxOdsTextBytes. With a budget that has a deadline or a cancellation flag, the budget is
// checked as the part is read. Malformed XML ends the list early.
Result<std::vector<WorkbookSheet>> ods_parse(std::string_view text, const ReadBudget* budget = nullptr);

// One table-row element read on its own, as row streaming reads a content part: the row's
// repeat count (number-rows-repeated, absent, invalid or 0 counting as 1) and the values of its
// cells, ascending by column, with repeated cells expanded as ods_parse expands them. The
// row's repeat is not applied: the caller hands the same values out for every row it covers.
struct OdsRowCells {
    uint32_t repeat = 1;
    std::vector<std::pair<uint32_t, SheetCell>> cells;  // (1-based column, value)
    // The number format of each kept date or time value (ods_date_format), by column.
    std::vector<std::pair<uint32_t, std::string>> formats;
    uint32_t width = 0;  // the highest column that holds a value, kept ones or not
};

// Reads the text of one table-row element (from its start tag to its end tag, or one
// empty-element tag). Values past max_column are not kept (so a value repeated over a
// million columns is never expanded) but count in width. Fails as ods_parse fails on the
// cell and text limits; text that is not one well-formed row gives the cells read before
// the fault.
Result<OdsRowCells> ods_parse_row(std::string_view row_xml, uint32_t max_column);

}  // namespace korvane::reader
