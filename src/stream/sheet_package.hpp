// The one-sheet package of the stream writer: its fixed parts, the XML of one appended row,
// and the ZIP archive written front to back into a file descriptor, with the worksheet entry
// left open while rows arrive. Every entry is deflated at zlib's default level and dated
// 1980-01-01 00:00:00; no ZIP64 (a worksheet entry past the 32-bit sizes fails clearly).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "stream/row_admission.hpp"
#include "types/variant.hpp"

namespace korvane::zip {
class ZipWriter;
}

namespace korvane::stream {

// The fixed parts, byte for byte.
extern const std::string_view kContentTypesXml;   // "[Content_Types].xml", 645 bytes
extern const std::string_view kRootRelsXml;       // "_rels/.rels", 261 bytes
extern const std::string_view kWorkbookXml;       // "xl/workbook.xml", 249 bytes
extern const std::string_view kWorkbookRelsXml;   // "xl/_rels/workbook.xml.rels", 389 bytes
extern const std::string_view kSheetOpening;      // worksheet start tag with the declaration, 98 bytes
// Then <dimension ref="..."/> with the used range (A1 for a sheet without cells) padded with
// blanks to 49 bytes, and <sheetData>. That head is a stored block of the deflated worksheet
// entry, written first with A1 and overwritten in place by finish(), so the rows stream out
// once and the writer holds no more than one row.
extern const std::string_view kSheetClosing;      // "</sheetData></worksheet>"
// "xl/styles.xml" is the workbook writer's 428-byte default style sheet, or, once a value with a
// date format was written, kDatedStylesheet: its cell formats 1 to 4 are yyyy-mm-dd,
// yyyy-mm-dd h:mm:ss, h:mm:ss (built-in 21) and [h]:mm:ss (built-in 46), in the order of
// CellStyle.
extern const std::string_view kDatedStylesheet;

// Appends the row element of row n: one cell per non-Empty value, column letters of its
// position and n as reference. Integers in decimal; floats as the shortest round-trip text
// without an exponent; texts inline with the cell-text escaping (XML escapes plus the
// "_xHHHH_" form for characters a part cannot carry); Booleans 1 or 0; errors by their text.
// A NaN or infinite float is written as the error #NUM!, as a workbook cannot hold it. A value
// whose entry in `styles` (when given) is not the default carries that cell format.
void append_row_xml(std::string& out, uint64_t n, std::span<const types::Variant> values,
                    std::span<const CellStyle> styles = {});

class SheetPackageWriter {
public:
    // Writes entries 1 to 4 and the opening of the worksheet entry into fd (which the
    // caller owns and must be a fresh, seekable file).
    static Result<SheetPackageWriter> start(int fd);
    SheetPackageWriter(SheetPackageWriter&&) noexcept;
    SheetPackageWriter& operator=(SheetPackageWriter&&) noexcept;
    ~SheetPackageWriter();

    // Appends row n (append_row_xml) to the open worksheet entry and widens the used range
    // by its non-Empty values.
    Status write_row(uint64_t n, std::span<const types::Variant> values, std::span<const CellStyle> styles = {});
    // The used range so far: first to last row with a cell, leftmost to rightmost column with
    // one; "A1" while there is none; one cell alone without a colon.
    std::string used_range() const;
    // Ends the worksheet, writes the style sheet and the central directory, flushes.
    Status finish();

private:
    explicit SheetPackageWriter(std::unique_ptr<zip::ZipWriter> zip);
    std::unique_ptr<zip::ZipWriter> zip_;
    std::string xml_;  // row XML, reused
    bool any_cell_ = false;
    bool dated_ = false;  // a value with a date format was written
    uint64_t first_row_ = 0, last_row_ = 0;
    uint32_t min_col_ = 0, max_col_ = 0;
};

}  // namespace korvane::stream
