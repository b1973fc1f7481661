// JSON pieces that several kvtool commands print the same way (member keys, optional strings,
// cell rectangles, index spans, the error object) and the writes to standard output.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/reader.hpp"
#include "types/variant.hpp"

namespace korvane::kvtool {

// "k": 
void json_key(std::string& out, std::string_view k);
// A JSON string, or null when there is none.
void json_opt_string(std::string& out, const std::optional<std::string>& s);
// [first_row, first_col, last_row, last_col]
void json_rect(std::string& out, const reader::CellRect& r);
// "name": [[first, last], ...]
void json_index_spans(std::string& out, std::string_view name, const std::vector<reader::IndexSpan>& list);
// "type": tag name, "value": the value as JSON (numbers, texts, true/false, the error's text, a
// Date's serial; an Array as the list of its elements, each {"type": ..., "value": ...},
// followed by "rows" and "columns", its shape; null for every other kind). The one printer of
// cell and formula values.
void json_value_members(std::string& out, const types::Variant& v);
// A VBA value as the interpreter tools print it: {"type": ..., "value": ...}, with "bounds" for
// a VbaArray, the elements of arrays and the fields of records as nested values, and "NaN",
// "inf" and "-inf" as strings.
void json_vba_value(std::string& out, const types::Variant& v);
// {"type": ..., "value": ...}
void json_value_object(std::string& out, const types::Variant& v);
// {"error": message}
void json_error_object(std::string& out, std::string_view message);
// Writes out on standard output.
void write_stdout(std::string_view out);
// Ends out with a newline and writes it on standard output.
void emit_line(std::string& out);
// Batch commands collect their output lines in out: once it holds more than 64 KiB, writes it
// on standard output and clears it.
void flush_if_large(std::string& out);

}  // namespace korvane::kvtool
