// The ZIP guard: the checks an archive passes before any of its entries is read. It works on
// the central directory only (declared sizes) and charges the read's work units, once per
// run, each entry costing its declared uncompressed size plus 4096.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "reader/budget.hpp"

namespace korvane::zip {
class ZipArchive;
}

namespace korvane::reader {

inline constexpr uint64_t kMaxZipEntries = 10000;
inline constexpr uint64_t kMaxZipEntrySize = 268435456;       // one entry, declared
inline constexpr uint64_t kMaxZipTotalSize = 1073741824;      // all entries, declared
inline constexpr uint64_t kMaxZipCompressionRatio = 1000;     // whole-number quotient
inline constexpr uint64_t kZipEntryWorkOverhead = 4096;

// In order: budget check; entry count; then per entry: check, open by index (the archive
// reader's text on failure), check, charge, path rule, a name an earlier entry has ("ZIP
// archive has a duplicate entry: {name}": readers that take the first or the last of two
// copies would see different contents), entry size, running total, ratio.
Status validate_zip_archive_with_budget(const zip::ZipArchive& archive, ReadBudget& budget);
// The same under ReadBudget::default_guard().
Status validate_zip_archive(const zip::ZipArchive& archive);

// The path rule: false when the name begins with '/' or '\', has a component that is exactly
// ".." (components are separated by '/' or '\', as Windows tools read them), or contains NUL.
bool zip_entry_name_is_safe(std::string_view name);

}  // namespace korvane::reader
