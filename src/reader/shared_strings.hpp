// The shared-string table of a workbook: reading it, its limits, and the index check that row
// streaming applies to each streamed row.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::reader {

// As many strings as one sheet holds cells (reader/sheet_cells.hpp), so that a sheet of
// distinct texts, which the model holds and a save writes, loads again; the part is read
// under the XML limits of a part that holds a sheet's cells (kSheetXmlLimits).
inline constexpr uint64_t kMaxSharedStrings = 5'000'000;
inline constexpr uint64_t kMaxSharedStringBytes = 268'435'456;

// One text per si element, in order: the character data of every t element inside it joined
// (rich-text runs included, phonetic readings left out), with the "_xHHHH_" escapes decoded.
// A self-closing si is an empty text at its own index. Never fails: malformed XML ends the
// list where the scanner stops.
std::vector<std::string> xlsx_shared_strings(std::string_view sst_xml);

// At most 5,000,000 strings and 268,435,456 bytes of text in all (count checked first).
Status validate_shared_strings(std::span<const std::string> strings);
// The same limits over a count and a byte total (a save checks the table it is about to write).
Status validate_shared_string_totals(uint64_t count, uint64_t bytes);

// Checks every shared-string cell of one streamed row: its v must hold an unsigned number
// below shared_count.
Status validate_shared_string_refs_for_stream(std::string_view row_xml, uint64_t shared_count);

}  // namespace korvane::reader
