// Minimal JSON text building for kvtool output and the JSON documents the system returns.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::json {

// Appends s as a JSON string literal (with quotes). Control characters use \uXXXX, the
// short escapes where JSON has them; other characters are copied as UTF-8.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Appends a number: integral values as integers, others with the shortest round-trip digits;
// NaN and the infinities as the strings "NaN", "inf", "-inf".
void append_number(std::string& out, double v);

}  // namespace korvane::json
