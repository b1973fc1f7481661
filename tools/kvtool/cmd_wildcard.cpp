// kvtool wildcard TEXT PATTERN: prints true or false, whether the whole text matches the glob
// pattern ('*', '?', '~' escapes).
// kvtool wildcard --batch: one JSON array ["text", "pattern"] per input line, one "1" or "0"
// per output line (an unreadable line prints "error").
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "formula/eval/criteria.hpp"
#include "kvtool.hpp"

namespace korvane::kvtool {
namespace {

// Reads one JSON string literal starting at s[i] (after blanks); advances i past it.
std::optional<std::string> json_string(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string out;
    auto hex4 = [&](char32_t& v) {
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
    };
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) return std::nullopt;
        char e = s[i++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                char32_t cp;
                if (!hex4(cp)) return std::nullopt;
                if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
                    i += 2;
                    char32_t lo;
                    if (!hex4(lo)) return std::nullopt;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
            default: out += e;
        }
    }
    return std::nullopt;
}

int cmd_wildcard(const Args& args) {
    if (args.size() == 2 && args[0] != "--batch") {
        std::printf("%s\n", formula::eval::wildcard_match(args[0], args[1]) ? "true" : "false");
        return 0;
    }
    if (args.size() != 1 || args[0] != "--batch") return print_error("usage: kvtool wildcard TEXT PATTERN | --batch");
    std::string line, out;
    while (std::getline(std::cin, line)) {
        size_t i = 0;
        while (i < line.size() && line[i] == ' ') ++i;
        bool ok = i < line.size() && line[i] == '[';
        std::optional<std::string> text, pattern;
        if (ok) {
            ++i;
            text = json_string(line, i);
            while (i < line.size() && line[i] == ' ') ++i;
            ok = text && i < line.size() && line[i] == ',';
            if (ok) {
                ++i;
                pattern = json_string(line, i);
                ok = pattern.has_value();
            }
        }
        if (!ok) out += "error\n";
        else out += formula::eval::wildcard_match(*text, *pattern) ? "1\n" : "0\n";
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("wildcard", "TEXT PATTERN | --batch < [text, pattern] lines", cmd_wildcard);

}  // namespace korvane::kvtool
