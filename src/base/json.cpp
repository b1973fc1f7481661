/*
 * Builds JSON text by appending to a string the caller owns; quote runs the same path into a fresh
 * one. Strings are scanned byte by byte, with plain stretches copied whole and the remaining bytes
 * escaped.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>

namespace korvane::json {

void append_string(std::string& out, std::string_view s, EscapeStyle style) {
    const bool minimal = style == EscapeStyle::Minimal;
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Characters that need no escape are copied in runs: long texts (whole parts, cell
    // texts) are mostly plain, and a byte-at-a-time append dominated printing them.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass the c >= 0x20 test and are copied
        // undecoded.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool plain = c >= 0x20 && c != '"' && c != '\\' && (c != 0x7F || minimal);
        if (plain) continue;
        // Flushes the plain bytes before c; run then moves past c, which appears only as its
        // escape.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b':
                if (!minimal) { out += "\\b"; continue; }
                break;
            case '\f':
                if (!minimal) { out += "\\f"; continue; }
                break;
            default: break;
        }
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string quote(std::string_view s, EscapeStyle style) {
    std::string out;
    append_string(out, s, style);
    return out;
}

void append_number(std::string& out, double v) {
    // JSON has no number literal for these values, hence the strings.
    if (std::isnan(v)) { out += "\"NaN\""; return; }
    if (std::isinf(v)) { out += v < 0 ? "\"-inf\"" : "\"inf\""; return; }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace korvane::json
