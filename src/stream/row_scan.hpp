// The worksheet row scan of the stream reader: reads a worksheet part as a byte stream, cuts
// it at every '>', keeps only the text of the row element being read and parses that text
// alone with the workbook reader's cell parser. Memory depends on the longest row, not on
// the size of the sheet.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "reader/reader.hpp"
#include "stream/chunk_reader.hpp"
#include "types/variant.hpp"

namespace korvane::reader {
class SheetCellParser;
}

namespace korvane::stream {

inline constexpr uint64_t kDefaultMaxRowBytes = 16'777'216;
inline constexpr uint32_t kGridColumns = 16'384;
inline constexpr std::string_view kStreamCanceled = "READER_CANCELED: workbook stream was canceled";

struct ScanLimits {
    uint64_t max_row_bytes = kDefaultMaxRowBytes;
    // A limit above the grid's 16,384 columns acts as 16,384 (see clamp_columns).
    uint32_t max_columns = kGridColumns;
};

// The column limit a caller's value gives: never above the grid, so that a crafted cell
// reference cannot make a row of millions of empty values.
uint32_t clamp_columns(uint64_t requested);

// The failure of a row over a limit: "worksheet row exceeds the streaming limit of N bytes"
// (or "columns"), for .xlsx and .ods rows alike.
std::string limit_text(std::string_view what, uint64_t limit);

// One delivered row: the row element's r attribute and its values, dense from column 1
// (element i holds column i + 1; missing cells are Empty).
struct StreamRow {
    uint32_t number = 0;
    std::vector<types::Variant> values;
    // The number-format kind of each value, when the row holds a number whose cell format is a
    // date, time or elapsed-time format (the Python reader turns those into datetime objects);
    // empty otherwise.
    std::vector<reader::NumberFormatKind> kinds;
};

class RowScanner {
public:
    // shared_strings and xf_kinds (the number-format kind of each cell format of the package,
    // reader::number_format_kinds_by_xf) must outlive the scanner; cancel may be null.
    RowScanner(ReadFn read, std::span<const std::string> shared_strings, ScanLimits limits,
               const std::atomic<bool>* cancel, std::span<const reader::NumberFormatKind> xf_kinds = {});
    ~RowScanner();
    RowScanner(const RowScanner&) = delete;
    RowScanner& operator=(const RowScanner&) = delete;

    // Scans to the next row element that yields a row number: true with row filled, false at
    // the normal end of the part, or the failure's text. A row without an r attribute is the
    // one after the previous row element; a row whose r is not a number is skipped. After a
    // failure or the end the scanner must not be called again.
    Result<bool> next(StreamRow& row);

private:
    Result<bool> parse_row(bool wrapped, StreamRow& row);

    ChunkReader chunks_;
    std::span<const std::string> shared_;
    std::span<const reader::NumberFormatKind> xf_kinds_;
    ScanLimits limits_;
    const std::atomic<bool>* cancel_;
    // The row text after a fixed wrapper prefix, so that a row closed by its own end tag
    // can be parsed wrapped in a sheetData element without another copy.
    std::string row_;
    bool in_row_ = false;
    size_t chunk_start_ = 0;  // where in row_ the chunk being gathered begins
    uint32_t prev_row_ = 0;  // the number of the last row element parsed
    // Whether the parser's results may hold more than the plain row reader fills (the last row
    // went through the event scan, or none was read yet), so that it needs a full reset.
    bool scanned_last_ = true;
    std::unique_ptr<reader::SheetCellParser> parser_;
};

// Whether a chunk opens a row element: after leading ASCII white space, '<', an optional
// namespace prefix, "row", then white space, '/' or '>'.
bool chunk_opens_row(std::string_view chunk);
// Whether a chunk closes a row element: after leading ASCII white space, "</", an optional
// prefix, "row", then only white space up to the final '>'.
bool chunk_closes_row(std::string_view chunk);

}  // namespace korvane::stream
