// The style part: resolved cell formats, differential styles, the number-format id of each
// cell format, custom number formats, the built-in number formats and named cell styles.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/records.hpp"

namespace korvane::reader {

// The four tables of a style part. Never fails: malformed content gives fewer or emptier
// entries.
StyleTables xlsx_styles(std::string_view styles_xml);

// One cellXfs record resolved against the font, fill and border records.
CellStyleDef xlsx_cell_style(std::string_view xf_record, std::span<const std::string> font_records,
                             std::span<const std::string> fill_records,
                             std::span<const std::string> border_records);

// Font colour, fill colour, bold, italic and underline of a dxf, font or fill record.
ConditionalFormatStyle xlsx_dxf_style(std::string_view record);

// The built-in format code of a number-format id (1..22, 37..49), or nothing.
std::optional<std::string_view> builtin_number_format(uint32_t id);
// The built-in id of a number-format code ("General" is 0), or none for a custom code.
std::optional<uint32_t> builtin_number_format_id(std::string_view code);

// What a number format makes of a number, decided from the format's first section (the one a
// positive number uses), as spreadsheet readers decide it: a calendar date or time when one of
// the letters y, m, d, h or s (either case) stands outside quoted text, escaped characters, fill
// and padding characters and brackets (DateTime when the section shows a time of day, an h or an
// s, Date otherwise); an elapsed time when it holds an elapsed-time bracket ([h], [mm], [ss]); a
// plain number otherwise. "General" and the colour, condition and locale brackets ([Red],
// [>100], [$-409]) count for nothing. `currency` tells whether the section shows a currency
// symbol ("$", or [$sym-locale] with a symbol).
enum class NumberFormatKind : uint8_t { Number, Date, DateTime, Elapsed };
struct NumberFormatClass {
    NumberFormatKind kind = NumberFormatKind::Number;
    bool currency = false;
};
NumberFormatClass classify_number_format(std::string_view code);

// A custom format of that id first, then the built-in one.
std::optional<std::string> resolve_number_format(uint32_t id, const std::map<uint32_t, std::string>& custom_formats);

// numFmtId -> formatCode of every numFmt element of the part (a later one replaces an earlier).
std::map<uint32_t, std::string> custom_number_formats(std::string_view styles_xml);

// The number-format kind of every cellXfs record of a style part, by record index: the custom
// format of the record's numFmtId first, then the built-in one; an id that names no format is a
// plain number. Each distinct id is classified once.
std::vector<NumberFormatKind> number_format_kinds_by_xf(std::string_view styles_xml);

// The xfId of the cellStyle whose name equals style_name exactly.
std::optional<uint32_t> named_style_xf_id(std::string_view styles_xml, std::string_view style_name);

}  // namespace korvane::reader
