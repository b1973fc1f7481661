// kvtool value [--date] [--plain]: reads texts one per line from standard input, parses each
// as a number or a worksheet error text (with --date, as a whole-day serial), and prints one
// JSON object per line: {"input", "display", "debug"} or {"input", "error"}. --plain prints
// only the display text per line (for bulk oracle checks).
#include <cstdio>
#include <iostream>
#include <string>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "types/variant.hpp"

namespace korvane::kvtool {
namespace {

std::optional<types::Variant> parse_value(std::string_view text, bool as_date) {
    if (as_date) {
        if (auto i = parse_i64(text)) return types::Variant::date(*i);
        return std::nullopt;
    }
    if (auto e = types::error_from_str(text)) return types::Variant::error(*e);
    if (auto i = parse_i64(text)) return types::Variant::integer(*i);
    if (auto f = parse_f64(text)) return types::Variant::float_(*f);
    return std::nullopt;
}

int cmd_value(const Args& args) {
    bool as_date = false, plain = false;
    for (const auto& a : args) {
        if (a == "--date") as_date = true;
        else if (a == "--plain") plain = true;
        else return print_error("unknown option " + a);
    }
    std::string line, out;
    out.reserve(1 << 16);
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto v = parse_value(line, as_date);
        if (plain) {
            if (v) v->append_display(out);
            else out += "<error>";
            out += '\n';
        } else {
            out += "{\"input\": ";
            json::append_string(out, line);
            if (v) {
                out += ", \"display\": ";
                json::append_string(out, v->to_string());
                out += ", \"debug\": ";
                json::append_string(out, v->debug());
            } else {
                out += ", \"error\": \"not a number or error text\"";
            }
            out += "}\n";
        }
        flush_if_large(out);
    }
    write_stdout(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("value", "[--date] [--plain] < texts", cmd_value);

}  // namespace korvane::kvtool
