// Minimal JSON text building for kvtool output and the JSON documents the system returns.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::json {

// How control characters are escaped.
enum class EscapeStyle : uint8_t {
    // \b, \f, \n, \r, \t where JSON has a short escape, \u00XX for the other controls and
    // for DEL (kvtool's output).
    Short,
    // Only \t, \n and \r are short; every other character below U+0020 is \u00XX (U+0008 is
    // \u0008) and DEL is copied unchanged (the diagnosis document's fixed form).
    Minimal,
};

// Appends s as a JSON string literal (with quotes). Escapes follow `style`; quote and
// backslash are always escaped, and every other character is copied as UTF-8.
void append_string(std::string& out, std::string_view s, EscapeStyle style = EscapeStyle::Short);
std::string quote(std::string_view s, EscapeStyle style = EscapeStyle::Short);

// Appends a number: integral values as integers, others with the shortest round-trip digits;
// NaN and the infinities as the strings "NaN", "inf", "-inf".
void append_number(std::string& out, double v);

}  // namespace korvane::json
