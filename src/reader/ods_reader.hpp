// The OpenDocument spreadsheet reader: turns the content part of an .ods package into one
// loaded sheet per table, with cell values (float, currency, percentage, string, boolean) and
// spanned cells. Formulas, styles, dates and times are not read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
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
    std::string text;
    // The office program's own mark of an error value (calcext:value-type="error"): such a
    // cell is a string cell whose text is the error's text.
    bool error = false;
    uint32_t row = 0;
    uint32_t column = 0;
    uint32_t columns_repeated = 1;  // number-columns-repeated (absent, invalid or 0 counts as 1)
};

// The value a finished cell holds, or Empty when its type gives none.
SheetCell ods_cell_value(const OdsCellState& state);

// The sheets of a content part, in the order of its table elements; only name, cells and
// merged are filled. Sheet names are lower-cased. A cell or row that is repeated holds its
// value at every position the repeat covers. Fails when two tables share a name, when a
// sheet passes the sheet-model limits (cells, merged ranges) or when the expanded cell text
// passes kMaxOdsTextBytes. Malformed XML ends the list early.
Result<std::vector<WorkbookSheet>> ods_parse(std::string_view text);

}  // namespace korvane::reader
