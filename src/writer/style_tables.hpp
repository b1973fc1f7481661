// Style tables: text surgery on xl/styles.xml. The stylesheet is kept as text; only the
// tables a save must change (fonts, fills, borders, cellXfs, numFmts) are rebuilt and every
// other byte of the source survives. Records are compared as exact texts and numbered after
// all existing ones in the order in which they are first needed.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "reader/reader.hpp"

namespace korvane::writer {

// The stylesheet written when there is no source stylesheet (428 bytes).
extern const std::string_view kDefaultStylesheet;

inline constexpr std::string_view kDefaultFont = "<font/>";
inline constexpr std::string_view kDefaultFill = "<fill><patternFill patternType=\"none\"/></fill>";
inline constexpr std::string_view kDefaultBorder = "<border><left/><right/><top/><bottom/><diagonal/></border>";
inline constexpr std::string_view kDefaultCellFormat = "<xf/>";

// An ordered list of record texts with an index beside it, so that find-or-append takes
// constant time: the index maps each text to its first position.
class RecordList {
public:
    RecordList() = default;
    explicit RecordList(std::vector<std::string> records);

    // The position of the first record equal to the text, appending it when there is none.
    uint32_t find_or_append(std::string text);
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const std::string& operator[](size_t i) const { return records_[i]; }
    const std::vector<std::string>& records() const { return records_; }
    // The record at i, or the fallback when i is past the end.
    std::string_view at_or(uint32_t i, std::string_view fallback) const {
        return i < records_.size() ? std::string_view(records_[i]) : fallback;
    }

private:
    std::vector<std::string> records_;
    std::unordered_map<std::string, uint32_t> first_;
};

struct StyleTables {
    RecordList fonts;
    RecordList fills;
    RecordList borders;
    RecordList cell_formats;
};

// The four record lists of the stylesheet; an empty list gets its default record.
StyleTables extract_style_tables(std::string_view stylesheet);
// Only the cell formats ("<xf/>" alone when there are none).
RecordList extract_cell_formats(std::string_view stylesheet);
// The xf records of cellStyleXfs.
std::vector<std::string> extract_named_style_formats(std::string_view stylesheet);

// Rebuilds the cell format at `base` with the edit and finds or appends it; returns its index
// or "named style '{}' not found in this file's <cellStyles>".
Result<uint32_t> apply_style_edit_to_xf(uint32_t base, const reader::StyleAttrEdit& edit, RecordList& cell_formats,
                                        RecordList& fonts, RecordList& fills, RecordList& borders,
                                        std::span<const std::string> named_formats, std::string_view stylesheet);

// The stylesheet with cellXfs (or all four tables) replaced by the lists.
std::string reserialize_cell_xfs(std::string_view stylesheet, const RecordList& cell_formats);
std::string reserialize_style_tables(std::string_view stylesheet, const RecordList& fonts, const RecordList& fills,
                                     const RecordList& borders, const RecordList& cell_formats);

// Number formats of one save: the source's custom formats and the ones the save creates.
class NumberFormats {
public:
    explicit NumberFormats(std::map<uint32_t, std::string> custom);
    // The id of a code: a custom format with that code, a built-in one, or a new id
    // (max(164, largest custom id + 1)) recorded with its numFmt element.
    uint32_t id_of(const std::string& code);
    bool created_any() const { return !new_elements_.empty(); }
    size_t custom_count() const { return custom_.size(); }
    const std::string& new_elements() const { return new_elements_; }

private:
    std::map<uint32_t, std::string> custom_;
    std::unordered_map<std::string, uint32_t> by_code_;
    std::string new_elements_;
};

// The built-in number format id of an exact code text.
std::optional<uint32_t> builtin_number_format_id(std::string_view code);

// The cell format at `base` with numFmtId set, found or appended.
uint32_t apply_number_format_to_xf(uint32_t base, uint32_t format_id, RecordList& cell_formats);

// The stylesheet with the new numFmt elements added to numFmts (created before "<fonts" when
// the stylesheet has none); unchanged when the save created none.
std::string rewrite_num_fmts(std::string_view stylesheet, const NumberFormats& formats);

}  // namespace korvane::writer
