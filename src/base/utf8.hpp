// UTF-8 helpers. Lengths and limits count bytes; positions in formulas and VBA source count
// code points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::utf8 {

// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool valid(std::string_view s);

// Decodes the code point at s[i] and advances i. Ill-formed bytes decode as U+FFFD and
// advance by one byte.
char32_t next(std::string_view s, size_t& i);

// Appends the UTF-8 encoding of cp (surrogates and values beyond U+10FFFF become U+FFFD).
void append(std::string& out, char32_t cp);

// Number of code points.
size_t count(std::string_view s);

// Byte offset of the code point with the given index (s.size() when index >= count).
size_t offset_of(std::string_view s, size_t char_index);

// Code-point index of a byte offset (counts the code points that start before it).
size_t index_of(std::string_view s, size_t byte_offset);

// The code points [from, from + n) as bytes.
std::string_view substr_chars(std::string_view s, size_t from, size_t n);

}  // namespace korvane::utf8
