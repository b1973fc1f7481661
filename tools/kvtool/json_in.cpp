#include "json_in.hpp"

#include "base/utf8.hpp"

namespace korvane::kvtool {
namespace {

bool hex4(std::string_view s, size_t& i, char32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
        char c = s[i++];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return false;
    }
    return true;
}

}  // namespace

JsonStringStatus decode_json_string(std::string_view s, size_t& i, std::string& out) {
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return JsonStringStatus::Ok;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) break;
        char e = s[i++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                char32_t cp;
                if (!hex4(s, i, cp)) return JsonStringStatus::BadEscape;
                if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
                    i += 2;
                    char32_t lo;
                    if (!hex4(s, i, lo)) return JsonStringStatus::BadEscape;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
            default: out += e;
        }
    }
    return JsonStringStatus::Unterminated;
}

}  // namespace korvane::kvtool
