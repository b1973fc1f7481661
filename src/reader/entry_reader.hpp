// Reading entries of a guarded archive: budgeted text readers for the package assembly, the
// unbudgeted text reader for row streaming, and the raw readers and copier for the writer.
// Every read is capped at kMaxZipEntrySize bytes and at the entry's declared size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "reader/budget.hpp"
#include "xml/limits.hpp"

namespace korvane::zip {
class ZipArchive;
}

namespace korvane::reader {

inline constexpr uint64_t kMaxZipReadBytes = 268435456;
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The entry's content as UTF-8 text under the budget, without the XML limits. A missing or
// unopenable entry fails with "{name}: {archive reader's text}".
Result<std::string> zip_read_text_unvalidated_with_budget(const zip::ZipArchive& archive, std::string_view name,
                                                          const ReadBudget& budget);
// The same, then the XML limits with the entry name as the part name: the part's own limits
// (those of most parts unless given), lowered by the budget's, with the budget's deadline and
// cancellation checked as the text is validated.
Result<std::string> zip_read_text_with_budget(const zip::ZipArchive& archive, std::string_view name,
                                              const ReadBudget& budget, XmlLimits part_limits = {});
// No budget at all, then the XML limits (row streaming makes its own cancellation checks).
Result<std::string> zip_read_text_for_stream(const zip::ZipArchive& archive, std::string_view name,
                                             XmlLimits part_limits = {});

// What a surveyed read learns of a part's text while it reads it, piece by piece while the
// bytes are still in the cache: the validator's whole-text XML checks, and which of the
// markers occur anywhere in the text (bit i for markers[i]).
struct TextSurvey {
    XmlTextChecks xml;
    uint32_t found = 0;
    bool has(size_t i) const { return ((found >> i) & 1U) != 0; }
};

// zip_read_text_unvalidated_with_budget, surveying the text as it arrives. At most 32
// markers, none holding a '<' (the text is surveyed in pieces cut just before a '<').
Result<std::string> zip_read_text_surveyed(const zip::ZipArchive& archive, std::string_view name,
                                           const ReadBudget& budget, std::span<const std::string_view> markers,
                                           TextSurvey& survey);

// Opens the file and the archive, runs the guard under the default budget and returns the
// entry's bytes, or nothing when there is no such entry (or it cannot be opened). Bytes that
// differ in number from the declared size fail with "ZIP entry was truncated: {name} ({read}
// of {declared} bytes)".
Result<std::optional<std::string>> read_raw_zip_entry_if_present(const std::string& path, std::string_view name);

// Appends the entry's decompressed bytes to buffer (no budget). A missing entry fails with the
// archive reader's text alone; a count that differs from the declared size with "ZIP
// passthrough entry was truncated: {name} ({read} of {declared} bytes)". Bytes may already
// have been appended when it fails.
Status copy_raw_zip_entry(const zip::ZipArchive& archive, std::string_view name, std::string& buffer);

// Every non-directory entry name -> bytes; the bytes are read only for the parts the writer
// regenerates or patches (names ending ".rels", "xl/styles.xml", "xl/workbook.xml",
// "[Content_Types].xml", names beginning "xl/worksheets/"), others map to "". Later entries
// of the same name win.
Result<std::map<std::string, std::string>> read_raw_zip_entries_from_archive(const zip::ZipArchive& archive);

// True for the names whose bytes read_raw_zip_entries_from_archive reads.
bool raw_entry_bytes_wanted(std::string_view name);

}  // namespace korvane::reader
