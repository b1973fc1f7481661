// kvtool vba-parse FILE [--repeat N]
//
// Parses one VBA module and prints {"ok": true, "procedures": [...], "warnings": [...]} or
// {"ok": false, "error": "<message>"}. Each procedure gives its kind, name, module, access,
// parameters, return type, statement count and the dump of its body.
//
// With --repeat N the module is parsed N times in this process and the output is
// {"ok": true, "bytes": B, "tokens": T, "times_ms": [...]} (for bench/vba_parse.py).
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "parser/dump.hpp"
#include "parser/module_parser.hpp"
#include "parser/tokenizer.hpp"
#include "vba_parse_failure.hpp"

namespace korvane::kvtool {

// Writes bare members without braces, so the caller opens and closes the object and may put
// members first: print_parse_failure begins with "ok", while vba-run's parse_file adds nothing.
// Line and column appear together or not at all, depending on whether a position is found. Pass
// the same text that was parsed, because the position is worked out against it.
void append_vba_parse_failure(std::string& out, const Failure& failure, std::string_view source) {
    out += "\"error\": ";
    json::append_string(out, failure.text());
    if (auto at = parser::parse_failure_position(failure, source)) {
        out += ", \"line\": ";
        append_uint(out, at->line);
        out += ", \"column\": ";
        append_uint(out, at->column);
    }
}

namespace {

using parser::ast::ParamMode;

// Picks the name by the position of the variant's alternative, so these numbers must follow the
// order in which ParamMode declares them. Index 5 and beyond come out as "ParamArray"; an
// alternative inserted earlier would shift the names without a compile error.
const char* mode_name(const ParamMode& m) {
    switch (m.mode.index()) {
        case 0: return "Implicit";
        case 1: return "ByRef";
        case 2: return "ByVal";
        case 3: return "Optional";
        case 4: return "OptionalByVal";
        default: return "ParamArray";
    }
}

// Works on subs, functions and properties through the member names they share. The return type
// comes in separately because it differs by kind: none for a sub, return_type for a function,
// prop_type for a property.
template <class Def>
void append_proc(std::string& out, const char* kind, const Def& d, const std::optional<std::string>& ret) {
    out += "{\"kind\": ";
    json::append_string(out, kind);
    out += ", \"name\": ";
    json::append_string(out, d.name);
    out += ", \"module\": ";
    json_opt_string(out, d.module);
    out += ", \"access\": ";
    json::append_string(out, parser::ast::visibility_name(d.access));
    out += ", \"params\": [";
    // params, param_types and param_modes are parallel lists. The bound comes from params alone
    // and the indexing is unchecked, so the other two need an entry for each parameter.
    for (size_t i = 0; i < d.params.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": ";
        json::append_string(out, d.params[i]);
        out += ", \"type\": ";
        json_opt_string(out, d.param_types[i]);
        out += ", \"mode\": ";
        json::append_string(out, mode_name(d.param_modes[i]));
        out += '}';
    }
    out += "], \"return_type\": ";
    json_opt_string(out, ret);
    out += ", \"statements\": ";
    // Counts the entries of body itself and does not descend into them.
    append_uint(out, d.body.size());
    out += ", \"body\": ";
    json::append_string(out, parser::dump(d.body));
    out += '}';
}

// Prints {"ok": false, "error": message} and returns 1.
int print_parse_failure(const Failure& failure, std::string_view source) {
    std::string out = "{\"ok\": false, ";
    append_vba_parse_failure(out, failure, source);
    out += "}";
    emit_line(out);
    return 1;
}

int cmd_vba_parse(const Args& args) {
    if (args.empty()) return print_error("usage: kvtool vba-parse FILE [--repeat N]");
    std::string source, err;
    if (!read_file(args[0], source, err)) return print_error(err);
    std::optional<uint64_t> repeat;
    for (size_t i = 1; i < args.size(); ++i) {
        // A trailing --repeat with no value fails this test and is reported as an unknown
        // argument. If the option is given twice, the later count wins.
        if (args[i] == "--repeat" && i + 1 < args.size()) {
            repeat = parse_u64(args[++i]);
            // Zero is refused because the loop below would then report success without having
            // parsed the module.
            if (!repeat || *repeat == 0) return print_error("--repeat needs a positive count");
        } else {
            return print_error("unknown argument: " + args[i]);
        }
    }
    std::string out;
    if (repeat) {
        std::vector<double> times;
        for (uint64_t r = 0; r < *repeat; ++r) {
            // The parse alone lies between the two clock reads. The result is destroyed at the end
            // of the pass, after t1, so freeing the tree is not counted.
            auto t0 = std::chrono::steady_clock::now();
            auto prog = parser::parse(source);
            auto t1 = std::chrono::steady_clock::now();
            if (!prog) return print_parse_failure(prog.error(), source);
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        // Runs once after the timed loop, so this extra pass adds nothing to times_ms.
        auto toks = parser::tokenize(source);
        out = "{\"ok\": true, \"bytes\": ";
        append_uint(out, source.size());
        out += ", \"tokens\": ";
        // Leaves one token out of the count, so a list of 5 prints 4. The unsigned subtraction
        // relies on a successful result holding at least one token; a failed one prints 0.
        append_uint(out, toks ? toks->tokens.size() - 1 : 0);
        out += ", \"times_ms\": [";
        for (size_t i = 0; i < times.size(); ++i) {
            if (i) out += ", ";
            json::append_number(out, times[i]);
        }
        out += "]}\n";
        write_stdout(out);
        return 0;
    }
    auto prog = parser::parse(source);
    if (!prog) return print_parse_failure(prog.error(), source);
    out = "{\"ok\": true, \"procedures\": [";
    bool first = true;
    // Shared by the three loops below, so the comma comes out right even when the module has no
    // subs or no functions.
    auto sep = [&] {
        if (!first) out += ", ";
        first = false;
    };
    // Procedures come out grouped as subs, then functions, then properties, which need not be
    // their order in the source.
    for (const auto& s : prog->subs) {
        sep();
        append_proc(out, "sub", s, std::nullopt);
    }
    for (const auto& f : prog->funcs) {
        sep();
        append_proc(out, "function", f, f.return_type);
    }
    for (const auto& p : prog->properties) {
        sep();
        std::string kind = std::string("property ") + parser::ast::property_kind_name(p.kind);
        append_proc(out, kind.c_str(), p, p.prop_type);
    }
    out += "], \"warnings\": [";
    for (size_t i = 0; i < prog->warnings.size(); ++i) {
        if (i) out += ", ";
        out += "{\"message\": ";
        json::append_string(out, prog->warnings[i].first);
        out += ", \"start\": ";
        // Warnings give their span as stored, unlike a parse failure, which is turned into line
        // and column.
        append_uint(out, prog->warnings[i].second.start);
        out += ", \"end\": ";
        append_uint(out, prog->warnings[i].second.end);
        out += '}';
    }
    out += "]}\n";
    write_stdout(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("vba-parse", "FILE [--repeat N]", cmd_vba_parse);

}  // namespace korvane::kvtool
