// kvtool wildcard TEXT PATTERN: prints true or false, whether the whole text matches the glob
// pattern ('*', '?', '~' escapes).
// kvtool wildcard --batch: one JSON array ["text", "pattern"] per input line, one "1" or "0"
// per output line (an unreadable line prints "error").
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "formula/eval/criteria.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"

namespace korvane::kvtool {
namespace {

// Reads one JSON string literal starting at s[i] (after blanks); advances i past it.
std::optional<std::string> json_string(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string out;
    if (decode_json_string(s, i, out) != JsonStringStatus::Ok) return std::nullopt;
    return out;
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
        flush_if_large(out);
    }
    write_stdout(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("wildcard", "TEXT PATTERN | --batch < [text, pattern] lines", cmd_wildcard);

}  // namespace korvane::kvtool
