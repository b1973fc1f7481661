// The debug form of a text in messages and dumps: the text in double quotes, with one escaping
// rule for every caller (values, tokens, syntax-tree dumps).
#pragma once
#include <string>
#include <string_view>

namespace korvane {

// Appends s in double quotes. `"` and `\` are escaped by a backslash; NUL, TAB, CR and LF use
// `\0` `\t` `\r` `\n`; code points that are not printable (see unicode::is_printable) and
// combining marks are written as `\u{hex}` with lower-case digits; everything else is copied.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

}  // namespace korvane
