// kvtool eval FORMULA [--cells JSON] [--grid-file PATH] [--time] [--repeat N]
// kvtool eval --batch: one JSON object {"formula": ..., "cells": {...}} per input line.
//
// Evaluates one formula against the given cells and prints {"case", "display", "debug",
// "value"} or {"error": failure text}; "value" is {"type", "value"} as `kvtool read` writes a
// cell value (an Array as the list of its elements, with "rows" and "columns"). Cells are a
// JSON object keyed by A1 addresses: integers without a fraction or exponent are Integer,
// other numbers Float, strings Str, true/false Boolean, null Empty, arrays Array (one row),
// {"error": "#N/A"} an error value and {"date": N} a Date.
// --grid-file loads a large block cheaply: one row per line, cells separated by tabs, anchored
// at A1; a cell that reads as a number is a number, an empty cell is empty, any other is text.
// --time adds "seconds", the evaluation time (the best of --repeat runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/parser.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "types/a1.hpp"
#include "types/variant.hpp"

namespace korvane::kvtool {
namespace {

using formula::eval::CellMap;
using types::Variant;

// A small JSON reader for the cell maps given on the command line.
class JsonReader {
public:
    // The reader keeps a view of the text, not a copy, so the text has to outlive the reader:
    // run_batch hands it the current input line, cmd_eval an argument string.
    explicit JsonReader(std::string_view text) : s_(text) {}

    // Reads one value by recursion, choosing the branch from its first character. An array element
    // or a tagged member is read one level deeper; a value at depth 64 is still accepted and one
    // at depth 65 fails, which bounds the recursion.
    Result<Variant> value(int depth = 0) {
        if (depth > 64) return fail("JSON nested too deeply");
        ws();
        if (i_ >= s_.size()) return fail("unexpected end of JSON");
        char c = s_[i_];
        if (c == '"') {
            auto str = string();
            if (!str) return fail(str.error());
            return Variant::str(std::move(*str));
        }
        if (c == '[') {
            ++i_;
            types::VariantList items;
            ws();
            if (peek(']')) return Variant::array(std::move(items));
            while (true) {
                auto v = value(depth + 1);
                if (!v) return v;
                items.push_back(std::move(*v));
                ws();
                if (peek(']')) return Variant::array(std::move(items));
                if (!peek(',')) return fail("expected ',' or ']' in JSON array");
            }
        }
        // An object here has exactly one member, whose key tells how to take the value. With
        // {"date": 45000} the inner call yields Integer 45000, which becomes a Date; {"date": 1.5}
        // yields a Float and fails as an unknown tag.
        if (c == '{') {
            ++i_;
            auto key = member_key();
            if (!key) return fail(key.error());
            auto v = value(depth + 1);
            if (!v) return v;
            ws();
            if (!peek('}')) return fail("expected '}' after a tagged value");
            if (*key == "error" && v->is_str()) {
                auto e = types::error_from_str(v->as_str());
                if (!e) return fail("unknown error text " + v->as_str());
                return Variant::error(*e);
            }
            if (*key == "date" && v->is_integer()) return Variant::date(v->as_integer());
            return fail("unknown tagged value " + *key);
        }
        if (word("true")) return Variant::boolean(true);
        if (word("false")) return Variant::boolean(false);
        if (word("null")) return Variant();
        // Takes the longest run of characters a number can hold and leaves its check to the
        // parsers. 12 becomes Integer 12; 1e3 has an exponent, so it skips the integer parse and
        // becomes a Float; digits that parse_i64 refuses are tried as a Float too.
        size_t start = i_;
        while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) ++i_;
        std::string_view num = s_.substr(start, i_ - start);
        if (num.find_first_of(".eE") == std::string_view::npos) {
            if (auto n = parse_i64(num)) return Variant::integer(*n);
        }
        if (auto d = parse_f64_decimal(num)) return Variant::float_(*d);
        return fail("bad JSON value at offset " + std::to_string(start));
    }

    // {"key": value, ...} into a callback.
    template <class F>
    Status object(F&& on_member) {
        // Calls on_member with the reader standing just after the colon. The callback must consume
        // exactly the member's value, because the loop next expects ',' or '}'; a failure it
        // returns ends the walk. Duplicate keys are passed on as they come.
        ws();
        if (!peek('{')) return fail("expected a JSON object");
        ws();
        if (peek('}')) return {};
        while (true) {
            ws();
            auto key = string();
            if (!key) return fail(key.error());
            ws();
            if (!peek(':')) return fail("expected ':' in JSON object");
            if (auto st = on_member(*key, *this); !st) return st;
            ws();
            if (peek('}')) return {};
            if (!peek(',')) return fail("expected ',' or '}' in JSON object");
        }
    }

    Result<std::string> string() {
        ws();
        if (!peek('"')) return fail("expected a JSON string");
        std::string out;
        switch (decode_json_string(s_, i_, out)) {
            case JsonStringStatus::Ok: return out;
            case JsonStringStatus::BadEscape: return fail("bad \\u escape in JSON string");
            case JsonStringStatus::Unterminated: break;
        }
        return fail("unterminated JSON string");
    }

    bool at_end() {
        ws();
        return i_ >= s_.size();
    }

private:
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Consumes the character when it matches and otherwise leaves i_ alone. It does not skip
    // blanks, so callers run ws() first where blanks may stand.
    bool peek(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // substr clips at the end of the text, so a short remainder simply fails to match. A match
    // covers just the word's own characters; what follows is left to the caller.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) == w) {
            i_ += w.size();
            return true;
        }
        return false;
    }
    Result<std::string> member_key() {
        auto key = string();
        if (!key) return key;
        ws();
        if (!peek(':')) return fail("expected ':' in JSON object");
        return key;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// A later member for the same cell replaces the earlier one. Rows and columns count from 1, hence
// the refusal of zero in either.
Status read_cells(JsonReader& reader, CellMap& cells) {
    return reader.object([&](const std::string& key, JsonReader& r) -> Status {
        auto coord = types::parse_cell_addr(key);
        if (!coord || coord->row == 0 || coord->col == 0) return fail("bad cell address " + key);
        auto v = r.value();
        if (!v) return fail(v.error());
        cells[*coord] = types::CellContent(std::move(*v));
        return {};
    });
}

// Collects the lines as rows of uneven length first, since the width is known only at the end,
// then packs them into one row-major block. A first line with 1 and 2 and a second with just 3
// give 2 rows, 2 columns and the values 1, 2, 3, Empty.
Result<std::unique_ptr<formula::eval::DenseBlockSource>> read_grid(const std::string& path) {
    std::string text, error;
    if (!read_file(path, text, error)) return fail(error);
    std::vector<Variant> values;
    uint32_t rows = 0, cols = 0;
    std::vector<std::vector<Variant>> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        // The last line needs no newline. A newline at the very end adds no row, as pos then
        // equals the size, while a blank line between others becomes a row with one empty cell.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<Variant> row;
        size_t from = 0;
        while (true) {
            size_t tab = line.find('\t', from);
            std::string_view cell = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            if (cell.empty()) row.emplace_back();
            else if (auto i = parse_i64(cell)) row.push_back(Variant::integer(*i));
            else if (auto d = parse_f64_decimal(cell)) row.push_back(Variant::float_(*d));
            else row.push_back(Variant::str(cell));
            if (tab == std::string_view::npos) break;
            // After a trailing tab, from equals the line's length; substr accepts that and yields
            // an empty cell, so a line of x and a tab has two cells.
            from = tab + 1;
        }
        cols = std::max<uint32_t>(cols, static_cast<uint32_t>(row.size()));
        lines.push_back(std::move(row));
    }
    rows = static_cast<uint32_t>(lines.size());
    // The product is taken in 64 bits because rows times cols may exceed 32 bits. Cells that a
    // short line does not fill keep the default Variant.
    values.resize(uint64_t(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < lines[r].size(); ++c) values[uint64_t(r) * cols + c] = std::move(lines[r][c]);
    return std::make_unique<formula::eval::DenseBlockSource>(1, 1, rows, cols, std::move(values));
}

// A result as a formula cell would hold it: an infinity or a NaN (an infinite number read
// from a cell, =A1) is #NUM!.
Result<Variant> finite_result(Result<Variant> r) {
    if (r) *r = formula::eval::finite_or_num(std::move(*r));
    return r;
}

void append_result(std::string& out, const Result<Variant>& r) {
    if (!r) {
        json_error_object(out, r.error());
        return;
    }
    out += "{\"case\": ";
    json::append_string(out, types::tag_name(r->tag()));
    out += ", \"display\": ";
    json::append_string(out, r->to_string());
    out += ", \"debug\": ";
    json::append_string(out, r->debug());
    out += ", \"value\": ";
    json_value_object(out, *r);
    out += "}";
}

Result<Variant> eval_text(std::string_view formula, const formula::eval::CellSource& cells) {
    auto tree = formula::parser::parse(formula);
    if (!tree) return fail(tree.error());
    return finite_result(formula::eval::evaluate_formula(*tree, cells));
}

// A line that fails gives an error object and the loop goes on, so each non-empty input line
// yields one output line in the same order. The exit status stays 0 whatever the lines held.
int run_batch() {
    std::string line, out;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        JsonReader reader(line);
        std::string formula;
        CellMap cells;
        auto st = reader.object([&](const std::string& key, JsonReader& r) -> Status {
            if (key == "formula") {
                auto s = r.string();
                if (!s) return fail(s.error());
                formula = std::move(*s);
                return {};
            }
            if (key == "cells") return read_cells(r, cells);
            return fail("unknown key " + key);
        });
        if (!st) {
            json_error_object(out, "bad input line: " + st.error().text());
            out += "\n";
        } else {
            formula::eval::CellMapSource source(cells);
            append_result(out, eval_text(formula, source));
            out += "\n";
        }
        flush_if_large(out);
    }
    write_stdout(out);
    return 0;
}

// The exit status is 1 when the formula does not parse or its evaluation fails, and 0 for any
// value, an error value included. --batch counts only as the first argument, and the rest is then
// ignored.
int cmd_eval(const Args& args) {
    if (!args.empty() && args[0] == "--batch") return run_batch();
    if (args.empty()) return print_error("usage: kvtool eval FORMULA [--cells JSON] [--grid-file PATH] [--time]");
    std::string formula = args[0];
    CellMap cells;
    std::unique_ptr<formula::eval::DenseBlockSource> grid;
    bool timed = false;
    long repeat = 1;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that lacks its value ends up as an unknown option. Several --cells options
        // fill the same map, later cells replacing earlier ones.
        if (a == "--cells" && i + 1 < args.size()) {
            JsonReader reader(args[++i]);
            if (auto st = read_cells(reader, cells); !st) return print_error(st.error());
        } else if (a == "--grid-file" && i + 1 < args.size()) {
            auto g = read_grid(args[++i]);
            if (!g) return print_error(g.error());
            grid = std::move(*g);
        } else if (a == "--time") {
            timed = true;
        } else if (a == "--repeat" && i + 1 < args.size()) {
            auto n = parse_i64(args[++i]);
            if (!n || *n < 1) return print_error("bad --repeat");
            repeat = static_cast<long>(*n);
        } else {
            return print_error("unknown option " + a);
        }
    }
    // An empty --cells object passes beside a grid, because the test is on the map and not on the
    // option.
    if (grid && !cells.empty()) return print_error("--cells and --grid-file cannot be combined");
    formula::eval::CellMapSource map_source(cells);
    // The cast gives both arms of the conditional a common base type, so source refers to the
    // chosen object without a copy.
    const formula::eval::CellSource& source = grid ? static_cast<const formula::eval::CellSource&>(*grid) : map_source;
    // Parsing happens once and outside the timed loop, so the seconds leave it out.
    auto tree = formula::parser::parse(formula);
    Result<Variant> result = tree ? Result<Variant>() : Result<Variant>(fail(tree.error()));
    double best = 0;
    if (tree) {
        for (long k = 0; k < repeat; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            result = finite_result(formula::eval::evaluate_formula(*tree, source));
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (k == 0 || s < best) best = s;
        }
    }
    std::string out;
    append_result(out, result);
    if (timed) {
        // Reopens the object by dropping its closing brace; the brace is put back after the
        // seconds.
        out.pop_back();
        out += ", \"seconds\": ";
        json::append_number(out, best);
        out += "}";
    }
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return result ? 0 : 1;
}

}  // namespace

KVTOOL_COMMAND("eval", "FORMULA [--cells JSON] [--grid-file PATH] [--time] [--repeat N] | --batch < lines", cmd_eval);

}  // namespace korvane::kvtool
