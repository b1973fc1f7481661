// Table parts: reading one into a TableDef, and rendering the part of a table that the
// workbook creates. Edits of existing table parts are in reader/table_edits.hpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/records.hpp"

namespace korvane::reader {

// The table of a table part: none when the part holds no table element with a usable
// two-corner ref. part_path is left empty (the package reader fills it). Malformed XML ends
// the reading with what was read so far. Never fails.
std::optional<TableDef> parse_table_xml(std::string_view part_text);

// The complete text of a new table part with table id `id`: the table's names and ref, an
// autoFilter over the ref with the table's filter columns, the columns numbered 1..n by
// position, and the style when the table has one.
std::string render_table_xml(const TableDef& table, uint32_t id);

// Unsigned 32-bit decimal as table and anchor attributes write it: an optional '+', then
// digits only; anything else or overflow gives nothing.
std::optional<uint32_t> parse_attr_u32(std::string_view text);

}  // namespace korvane::reader
