// Row streaming of .ods packages: the content part ("content.xml") holds every sheet as one
// table element, so the scan cuts the part into tags as the worksheet scan does, skips to the
// chosen table, keeps only the text of the table-row element being read and parses that text
// alone with the .ods reader's row parser. Memory depends on the longest row, not on the size
// of the sheet. Rows are numbered as a full load numbers them (every row element advances by
// its number-rows-repeated); a row that holds no value, such as the styled empty rows an
// office program writes down to the last row of the grid, is not delivered, and a row repeated
// with values is delivered once for every row it covers.
//
// A repeat count makes many cells of a few bytes, so the values a table delivers, written or
// repeated, count against the cell limit of a sheet (reader::validate_sheet_cell_count), as a
// full load counts them: a small file cannot stream without end.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "stream/chunk_reader.hpp"
#include "stream/row_scan.hpp"

namespace korvane::stream {

// The tables of a content part in document order, by name (reader::ods_sheet_names: declared
// names as written, XML escapes decoded; "sheet1", "sheet2" ... for tables without a name, as
// a full load names them), up to the first table whose name matches `sheet`
// (ASCII letters compared without regard to case), or all of them when none is given or none
// matches.
Result<std::vector<std::string>> ods_table_names(ReadFn read, const std::optional<std::string>& sheet);

class OdsRowScanner {
public:
    // Scans the table at `table` (0-based, in document order), named `sheet_name` in the cell
    // limit's message; cancel may be null.
    OdsRowScanner(ReadFn read, uint32_t table, std::string sheet_name, ScanLimits limits,
                  const std::atomic<bool>* cancel);

    // The next row that holds a value: true with row filled (number and values dense from
    // column 1), false at the end of the table, or the failure's text. Failures: the texts of
    // the worksheet scan for cancellation, the row byte and column limits, an unterminated row
    // and text that is not UTF-8, and the .ods reader's cell and text limits.
    Result<bool> next(StreamRow& row);

private:
    Status parse_row();

    ChunkReader chunks_;
    uint32_t table_;
    std::string sheet_name_;
    ScanLimits limits_;
    const std::atomic<bool>* cancel_;
    std::string row_;                // the text of the row element being read
    uint32_t tables_seen_ = 0;       // table elements opened before the chosen one
    uint32_t nested_tables_ = 0;     // tables open inside the chosen one, outside rows
    uint64_t next_row_ = 1;          // the number of the next row element
    bool in_table_ = false;
    bool in_row_ = false;
    bool done_ = false;
    // The row being handed out: its values, the next number and how many rows remain.
    std::vector<types::Variant> values_;
    std::vector<reader::NumberFormatKind> kinds_;  // as StreamRow::kinds
    uint64_t repeat_number_ = 0;
    uint64_t repeat_left_ = 0;
    uint64_t cells_ = 0;  // values delivered and queued, against the sheet's cell limit
};

}  // namespace korvane::stream
