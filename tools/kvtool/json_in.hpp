// Reading JSON string literals for the kvtool commands that take JSON input.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::kvtool {

enum class JsonStringStatus { Ok, BadEscape, Unterminated };

// Decodes the JSON string literal whose opening quote stands just before s[i], appending its
// text to out as UTF-8, and on success leaves i just past the closing quote. \uXXXX escapes
// combine a high and a low surrogate into one code point; an unknown escape keeps the escaped
// character. On failure i and out are left wherever decoding stopped.
JsonStringStatus decode_json_string(std::string_view s, size_t& i, std::string& out);

}  // namespace korvane::kvtool
