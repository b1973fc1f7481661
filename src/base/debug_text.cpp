/*
 * Decodes UTF-8 text one code point at a time and appends each as its own bytes or as an escape,
 * between double quotes.
 */
#include "base/debug_text.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace korvane {

void append_debug_quoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t cp = utf8::next(s, i);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (cp < 0x7F && cp >= 0x20) {
            out += static_cast<char>(cp);
        } else if (unicode::is_printable(cp) && !unicode::is_grapheme_extend(cp)) {
            // The source bytes from start up to the advanced i are copied, so nothing has to be
            // encoded again.
            out.append(s.substr(start, i - start));
        } else {
            out += "\\u{";
            char buf[8];
            int n = 0;
            char32_t x = cp;
            // Digits come out lowest first and are then appended in reverse: U+0301 fills buf with
            // 1, 0, 3 and prints as 301.
            do { buf[n++] = hex[x & 15]; x >>= 4; } while (x);
            while (n) out += buf[--n];
            out += '}';
        }
    }
    out += '"';
}

std::string debug_quoted(std::string_view s) {
    std::string out;
    append_debug_quoted(out, s);
    return out;
}

}  // namespace korvane
