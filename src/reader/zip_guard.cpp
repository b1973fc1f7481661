/*
 * Judges a ZIP archive by walking its entries once, in index order, and returns the first failure
 * found. Each entry is opened, charged to the caller's budget, and then tested by name and
 * recorded sizes. The set of names and the running total carry over from entry to entry, so a late
 * entry can fail because of earlier ones.
 */
#include "reader/zip_guard.hpp"

#include <limits>
#include <string>
#include <unordered_set>

#include "zip/zip_reader.hpp"

namespace korvane::reader {

bool zip_entry_name_is_safe(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    // A backslash separates components as well: tools on Windows read a ".." before one as a climb.
    size_t start = 0;
    for (;;) {
        size_t slash = name.find_first_of("/\\", start);
        // For "a/../b" the parts are "a", then "..", which is refused; "a..b" is one part and
        // passes.
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string_view::npos) return true;
        // After a trailing separator start equals name.size(), which substr accepts: "dir/" ends
        // with an empty part.
        start = slash + 1;
    }
}

Status validate_zip_archive_with_budget(const zip::ZipArchive& archive, ReadBudget& budget) {
    if (auto st = budget.check(); !st) return st;
    const uint64_t count = archive.size();
    if (count > kMaxZipEntries) {
        return fail("ZIP archive has too many entries (" + std::to_string(count) + "; maximum is " +
                    std::to_string(kMaxZipEntries) + ")");
    }
    uint64_t total = 0;
    std::unordered_set<std::string_view> names;
    // The count check above bounds this allocation to 10,000 names.
    names.reserve(archive.size());
    for (size_t i = 0; i < archive.size(); ++i) {
        if (auto st = budget.check(); !st) return st;
        auto opened = archive.open_entry(i);
        if (!opened) return fail(opened.error());
        if (auto st = budget.check(); !st) return st;
        const zip::EntryInfo& e = archive.entry(i);
        // The size is not yet bounded here, so the sum saturates: 2^64 - 1 plus 4096 would wrap to
        // 4095.
        uint64_t units = e.uncompressed_size > std::numeric_limits<uint64_t>::max() - kZipEntryWorkOverhead
                             ? std::numeric_limits<uint64_t>::max()
                             : e.uncompressed_size + kZipEntryWorkOverhead;
        if (auto st = budget.charge(units, e.name); !st) return st;
        if (!zip_entry_name_is_safe(e.name)) return fail("ZIP entry has an unsafe path: " + e.name);
        // The set holds views, so the archive's names must stay in place during the loop. Names
        // compare byte for byte, case included.
        if (!names.insert(e.name).second) return fail("ZIP archive has a duplicate entry: " + e.name);
        if (e.uncompressed_size > kMaxZipEntrySize) {
            return fail("ZIP entry is too large: " + e.name + " (" + std::to_string(e.uncompressed_size) +
                        " bytes; maximum is " + std::to_string(kMaxZipEntrySize) + ")");
        }
        // Cannot overflow: at most 2^30 so far plus 2^28 for this entry.
        total += e.uncompressed_size;
        if (total > kMaxZipTotalSize) {
            return fail("ZIP archive expands beyond the maximum size (" + std::to_string(total) +
                        " bytes; maximum is " + std::to_string(kMaxZipTotalSize) + ")");
        }
        if (e.compressed_size != 0) {
            // The remainder is dropped: 100,099 / 100 gives 1000 and passes, 100,100 / 100 gives
            // 1001 and fails.
            uint64_t ratio = e.uncompressed_size / e.compressed_size;
            if (ratio > kMaxZipCompressionRatio) {
                return fail("ZIP entry has an excessive compression ratio: " + e.name + " (" + std::to_string(ratio) +
                            ":1; maximum is " + std::to_string(kMaxZipCompressionRatio) + ":1)");
            }
        }
    }
    return {};
}

Status validate_zip_archive(const zip::ZipArchive& archive) {
    // The budget is local, so its charges end with this call.
    ReadBudget budget = ReadBudget::default_guard();
    return validate_zip_archive_with_budget(archive, budget);
}

}  // namespace korvane::reader
