#include "base/json.hpp"

#include <charconv>
#include <cmath>

namespace korvane::json {

void append_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Characters that need no escape are copied in runs: long texts (whole parts, cell
    // texts) are mostly plain, and a byte-at-a-time append dominated printing them.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool plain = c >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
        if (plain) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string quote(std::string_view s) {
    std::string out;
    append_string(out, s);
    return out;
}

void append_number(std::string& out, double v) {
    if (std::isnan(v)) { out += "\"NaN\""; return; }
    if (std::isinf(v)) { out += v < 0 ? "\"-inf\"" : "\"inf\""; return; }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace korvane::json
