// kvtool vba-ops: reads one JSON request per line from standard input and prints one line per
// request, {"value": ...} or {"error": "<failure text>"}, applying the interpreter's value
// operations:
//   {"op": "binop", "operator": "Mod", "left": V, "right": V, "compare": 0|1|2}
//   {"op": "neg"|"not"|"to_f64"|"to_str"|"truthy", "value": V}
//   {"op": "cmp"|"sort_cmp", "left": V, "right": V, "compare": n}   -> -1, 0 or 1
//   {"op": "val", "text": s}  {"op": "format", "value": V, "format": s}
//   {"op": "levenshtein", "a": s, "b": s}  {"op": "closest", "name": s, "candidates": [...]}
//   {"op": "classify", "text": s}  {"op": "describe", "number": n}  {"op": "blocked", "text": s}
// A value V is written as `kvtool read` writes a cell value: {"type": "Integer", "value": 5},
// {"type": "Float", "value": 2.5} ("NaN", "inf", "-inf" as strings), Str, Boolean, Date
// (serial), Error (its text), Empty and Null (value null); {"type": "Array", "value": [V, ...]},
// {"type": "VbaArray", "bounds": [[1, 3]], "value": [...]}, {"type": "Record", "value": {"f": V}}.
// Binary operators apply the default string budget of a new interpreter to '&'.
#include <cmath>
#include <iostream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "parser/ast.hpp"
#include "types/vba_array.hpp"
#include "vm/failures.hpp"
#include "vm/format.hpp"
#include "vm/names.hpp"
#include "vm/run_state.hpp"
#include "vm/values.hpp"

namespace korvane::kvtool {
namespace {

using parser::ast::BinOp;
using parser::ast::OptionCompare;
using types::Tag;
using types::Variant;
using Kind = Json::Kind;

// Accepts a null pointer, so the result of get can be passed straight in. The integer is parsed
// from the number's own text, not from a double, so 9007199254740993 (2^53 + 1) keeps its last
// digit.
Result<int64_t> json_int(const Json* j, std::string_view what) {
    if (j && j->kind == Kind::Number)
        if (auto i = parse_i64(j->text)) return *i;
    return fail(std::string(what) + " must be an integer");
}

// A missing key and a value of another kind give the same failure.
Result<std::string> json_text(const Json& req, std::string_view key) {
    const Json* j = req.get(key);
    if (!j || j->kind != Kind::String) return fail("\"" + std::string(key) + "\" must be a string");
    return j->text;
}

// Builds a Variant from its JSON form, calling itself for list items and record fields. j may be
// null, as get returns it for a missing key. The outermost value has depth 0, so one at depth 256
// is still read and one at 257 is refused, which bounds the recursion.
Result<Variant> to_variant(const Json* j, int depth = 0) {
    if (!j || j->kind != Kind::Object) return fail("a value must be an object with \"type\"");
    if (depth > 256) return fail("value nested too deeply");
    const Json* type = j->get("type");
    const Json* value = j->get("value");
    if (!type || type->kind != Kind::String) return fail("a value must have a \"type\"");
    const std::string& t = type->text;
    // Shared by Array and VbaArray. The first bad item ends the list with that item's own failure,
    // and the partly filled out is dropped by the caller's early return.
    auto list = [&](types::VariantList& out) -> Status {
        if (!value || value->kind != Kind::Array) return fail(t + " value must be a list");
        for (const auto& item : value->items) {
            auto v = to_variant(&item, depth + 1);
            if (!v) return fail(v.error());
            out.push_back(std::move(*v));
        }
        return {};
    };
    if (t == "Integer") {
        auto i = json_int(value, "Integer value");
        if (!i) return fail(i.error());
        return Variant::integer(*i);
    }
    if (t == "Float") {
        // Both kinds are parsed from text, because NaN and the infinities can be written in JSON
        // only as strings.
        if (value && (value->kind == Kind::Number || value->kind == Kind::String))
            if (auto d = parse_f64(value->text)) return Variant::float_(*d);
        return fail("Float value must be a number, \"NaN\", \"inf\" or \"-inf\"");
    }
    if (t == "Str") {
        if (!value || value->kind != Kind::String) return fail("Str value must be a string");
        return Variant::str(value->text);
    }
    if (t == "Boolean") {
        if (!value || value->kind != Kind::Bool) return fail("Boolean value must be true or false");
        return Variant::boolean(value->b);
    }
    if (t == "Date") {
        auto i = json_int(value, "Date value");
        if (!i) return fail(i.error());
        return Variant::date(*i);
    }
    if (t == "Error") {
        if (value && value->kind == Kind::String)
            if (auto e = types::error_from_str(value->text)) return Variant::error(*e);
        return fail("Error value must be an error text");
    }
    // Empty and Null never look at "value", so it may be null or left out.
    if (t == "Empty") return Variant();
    if (t == "Null") return Variant::null();
    if (t == "Array") {
        types::VariantList items;
        if (auto s = list(items); !s) return fail(s.error());
        return Variant::array(std::move(items));
    }
    // Each bound is an inclusive pair, one per dimension, while the elements form a single flat
    // list for any number of dimensions. Bounds [[1, 3]] with three values describe a
    // one-dimensional array indexed 1 to 3.
    if (t == "VbaArray") {
        types::VbaArray arr;
        const Json* bounds = j->get("bounds");
        if (!bounds || bounds->kind != Kind::Array) return fail("VbaArray bounds must be a list");
        for (const auto& b : bounds->items) {
            if (b.kind != Kind::Array || b.items.size() != 2) return fail("a bound must be [lower, upper]");
            auto lo = json_int(&b.items[0], "a bound");
            auto hi = json_int(&b.items[1], "a bound");
            if (!lo || !hi) return fail("a bound must be [lower, upper]");
            arr.bounds.push_back(types::ArrayBound{*lo, *hi});
        }
        if (auto s = list(arr.elements); !s) return fail(s.error());
        return Variant::vba_array(std::move(arr));
    }
    if (t == "Record") {
        if (!value || value->kind != Kind::Object) return fail("Record value must be an object");
        types::Record rec;
        for (const auto& [k, item] : value->members) {
            auto v = to_variant(&item, depth + 1);
            if (!v) return fail(v.error());
            // If a field name occurs twice among the members, the later value replaces the
            // earlier.
            rec.insert_or_assign(k, std::move(*v));
        }
        return Variant::record(std::move(rec));
    }
    // Type names are matched exactly, case included, so "integer" ends here.
    return fail("unknown value type '" + t + "'");
}

// Writes NaN and the infinities as quoted strings, since JSON has no number for them; these are
// the spellings the Float case of to_variant names.
void append_f64(std::string& out, double d) {
    if (std::isnan(d)) out += "\"NaN\"";
    else if (std::isinf(d)) out += d < 0 ? "\"-inf\"" : "\"inf\"";
    else append_float_debug(out, d);
}

// Only the input is lowered, so word operators in the table must be in lower case to be found:
// "Mod" becomes "mod" and matches.
std::optional<BinOp> operator_code(std::string_view s) {
    static const std::pair<std::string_view, BinOp> kOps[] = {
        {"+", BinOp::Add}, {"-", BinOp::Sub}, {"*", BinOp::Mul}, {"/", BinOp::Div}, {"mod", BinOp::Mod},
        {"\\", BinOp::IntDiv}, {"^", BinOp::Pow}, {"=", BinOp::Eq}, {"<>", BinOp::Ne}, {"<", BinOp::Lt},
        {"<=", BinOp::Le}, {">", BinOp::Gt}, {">=", BinOp::Ge}, {"&", BinOp::Concat}, {"and", BinOp::And},
        {"or", BinOp::Or}, {"xor", BinOp::Xor}};
    std::string lower = unicode::ascii_lower(s);
    for (const auto& [text, op] : kOps)
        if (text == lower) return op;
    return std::nullopt;
}

// A missing or null "compare" means Unspecified, not a failure. The number is cast straight to the
// enum, so 0 to 2 must stay the values of its enumerators.
Result<OptionCompare> compare_mode(const Json& req) {
    const Json* j = req.get("compare");
    if (!j || j->kind == Kind::Null) return OptionCompare::Unspecified;
    auto n = json_int(j, "\"compare\"");
    // The range is checked on the 64-bit value before the cast to uint8_t, which would otherwise
    // turn 258 into 2.
    if (!n || *n < 0 || *n > 2) return fail("\"compare\" must be 0, 1 or 2");
    return OptionCompare(uint8_t(*n));
}

void append_ordering(std::string& out, std::strong_ordering o) { out += o < 0 ? "-1" : o > 0 ? "1" : "0"; }

// The value of one request, appended to out; a failure of the operation or of the request.
Status run(const Json& req, std::string& out) {
    // Each branch checks its inputs and the operation's result first and appends to out last, so a
    // failure leaves out as it was. Where several inputs are bad, the order of the checks decides
    // which one is reported.
    if (req.kind != Kind::Object) return fail("a request must be a JSON object");
    auto op = json_text(req, "op");
    if (!op) return fail(op.error());
    const std::string& name = *op;
    if (name == "binop") {
        auto opname = json_text(req, "operator");
        if (!opname) return fail(opname.error());
        auto code = operator_code(*opname);
        if (!code) return fail("unknown operator '" + *opname + "'");
        auto l = to_variant(req.get("left"));
        if (!l) return fail(l.error());
        auto r = to_variant(req.get("right"));
        if (!r) return fail(r.error());
        auto mode = compare_mode(req);
        if (!mode) return fail(mode.error());
        // The operands are moved because nothing reads them afterwards. The string limit comes
        // from a default-constructed Budgets, so it follows any change to that default.
        auto v = vm::eval_binop_with_compare(*code, std::move(*l), std::move(*r), *mode,
                                             vm::Budgets{}.max_string_bytes);
        if (!v) return fail(v.error());
        json_vba_value(out, *v);
        return {};
    }
    // These operations share the reading of "value". The inner chain ends in a plain else that
    // means "format", so a name added to this condition needs its own branch before that else.
    if (name == "neg" || name == "not" || name == "to_f64" || name == "to_str" || name == "truthy" ||
        name == "format") {
        auto v = to_variant(req.get("value"));
        if (!v) return fail(v.error());
        if (name == "neg" || name == "not") {
            auto r = name == "neg" ? vm::vba_negate(std::move(*v)) : vm::vba_not(*v);
            if (!r) return fail(r.error());
            json_vba_value(out, *r);
        } else if (name == "to_f64") {
            auto d = vm::to_f64(*v);
            if (!d) return fail(d.error());
            append_f64(out, *d);
        } else if (name == "to_str") {
            json::append_string(out, vm::vba_to_str(*v));
        } else if (name == "truthy") {
            out += vm::is_truthy(*v) ? "true" : "false";
        } else {
            // "format" is read only in this branch; the other operations of the group ignore the
            // member.
            auto format = json_text(req, "format");
            if (!format) return fail(format.error());
            auto s = vm::format_vba(*v, *format);
            if (!s) return fail(s.error());
            json::append_string(out, *s);
        }
        return {};
    }
    if (name == "cmp" || name == "sort_cmp") {
        auto l = to_variant(req.get("left"));
        if (!l) return fail(l.error());
        auto r = to_variant(req.get("right"));
        if (!r) return fail(r.error());
        // The sort order takes no compare mode and cannot fail, so this returns before "compare"
        // is read. The cmp below can fail, and then gives an error line instead of an ordering.
        if (name == "sort_cmp") {
            append_ordering(out, vm::cmp_variants(*l, *r));
            return {};
        }
        auto mode = compare_mode(req);
        if (!mode) return fail(mode.error());
        auto c = vm::vba_cmp_with_compare(*l, *r, *mode);
        if (!c) return fail(c.error());
        append_ordering(out, *c);
        return {};
    }
    if (name == "val") {
        auto text = json_text(req, "text");
        if (!text) return fail(text.error());
        // The result goes through append_f64 rather than the value writer, so it is printed as a
        // bare number without a type.
        append_f64(out, vm::parse_vba_val_prefix(*text));
        return {};
    }
    if (name == "levenshtein") {
        auto a = json_text(req, "a");
        if (!a) return fail(a.error());
        auto b = json_text(req, "b");
        if (!b) return fail(b.error());
        append_uint(out, vm::levenshtein(*a, *b));
        return {};
    }
    if (name == "closest") {
        auto n = json_text(req, "name");
        if (!n) return fail(n.error());
        const Json* list = req.get("candidates");
        if (!list || list->kind != Kind::Array) return fail("\"candidates\" must be a list of strings");
        std::vector<std::string> candidates;
        // The whole list is checked before the search, so one entry that is not a string refuses
        // the request even if another would match.
        for (const auto& c : list->items) {
            if (c.kind != Kind::String) return fail("\"candidates\" must be a list of strings");
            candidates.push_back(c.text);
        }
        json_opt_string(out, vm::closest_match(*n, candidates));
        return {};
    }
    if (name == "classify" || name == "blocked") {
        auto text = json_text(req, "text");
        if (!text) return fail(text.error());
        // The text is wrapped in a Failure, the form the classifier takes, and only the first part
        // of its result, the number, is printed.
        if (name == "classify") append_int(out, vm::classify_vba_error_number(Failure(*text)).first);
        else out += vm::is_blocked_external_effect(*text) ? "true" : "false";
        return {};
    }
    if (name == "describe") {
        auto n = json_int(req.get("number"), "\"number\"");
        if (!n) return fail(n.error());
        json::append_string(out, vm::default_description_for_vba_error_number(*n));
        return {};
    }
    // Operation names are compared exactly, case included, unlike the operator texts of binop.
    return fail("unknown op '" + name + "'");
}

int cmd_vba_ops(const Args& args) {
    if (!args.empty()) return print_error("vba-ops takes no arguments");
    // Has to come before the first read, since its effect after any input or output is
    // implementation-defined. From here on std::cin no longer shares its position with C stdio, so
    // standard input must not be read through both.
    std::ios::sync_with_stdio(false);
    std::string line, out;
    out.reserve(1 << 16);
    while (std::getline(std::cin, line)) {
        // getline removes only the newline, so the carriage return of a CRLF line is still there.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines produce no output, so the nth output line belongs to the nth non-blank
        // request.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // Made anew for each request, so nothing carries over from the one before.
        std::string value;
        Status r;
        // A line that is not valid JSON becomes an error line like any failed operation, and the
        // loop goes on. Failed requests therefore do not change the exit code, which is 0 once the
        // input is read.
        if (auto req = parse_json(line); !req) r = fail(req.error());
        else r = run(*req, value);
        if (r) {
            out += "{\"value\": ";
            out += value;
            out += "}\n";
        } else {
            json_error_object(out, r.error());
            out += "\n";
        }
        flush_if_large(out);
    }
    // Output is gathered over many requests, so whatever is still held when the input ends has to
    // be written here.
    write_stdout(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("vba-ops", "vba-ops < requests.jsonl", cmd_vba_ops);

}  // namespace korvane::kvtool
