// Text to value and value to text: VALUE, NUMBERVALUE, VALUETOTEXT and ARRAYTOTEXT.
//
// VALUE reads a number as it is typed into a cell: blanks around it, "$", commas between
// digits, "%", parentheses for a negative, a date, a time or both ("3/15/2024 10:30" is the
// serial with its fraction). NUMBERVALUE reads the decimal syntax with the separators given,
// ignoring blanks, each closing "%" dividing by 100. Both give Integer for a whole number of
// at most 2^63 in magnitude, Float otherwise. VALUETOTEXT and ARRAYTOTEXT write
// values in a concise form or a strict one that quotes texts.
#include <cmath>

#include "base/unicode.hpp"
#include "formula/functions/datetime_text.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

Result<Variant> func_value(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    KV_TRY(eval::fail_on_error(v));
    if (v.is_empty() || v.is_null()) return Variant::integer(0);
    if (v.is_boolean()) return fail(std::string("VALUE: cannot convert '") + (v.as_boolean() ? "TRUE" : "FALSE") + "' to number");
    if (!v.is_str()) {
        KV_ASSIGN(x, eval::to_float(v));
        return eval::number_value(x);
    }
    auto d = read_value_text(v.as_str());
    if (!d) return fail("VALUE: cannot convert '" + v.as_str() + "' to number");
    return eval::number_value(*d);
}

// Every occurrence of `what` in `s` (left to right, without overlap) replaced by `with`.
std::string replace_all(std::string_view s, std::string_view what, std::string_view with) {
    if (what.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t from = 0;
    for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, from)) {
        out.append(s.substr(from, at - from));
        out.append(with);
        from = at + what.size();
    }
    out.append(s.substr(from));
    return out;
}

Result<Variant> func_numbervalue(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    std::string decimal = ".", group = ",";
    if (args.size() > 1) {
        KV_ASSIGN(d, text_of(args[1], cells));
        decimal = std::move(d);
    }
    if (args.size() > 2) {
        KV_ASSIGN(g, text_of(args[2], cells));
        group = std::move(g);
    }
    if (decimal.empty() || decimal == group) return Variant::error(ExcelError::Value);
    // Blanks are ignored wherever they stand; each closing "%" divides by 100.
    std::string compact;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
    if (compact.empty()) return Variant::integer(0);
    int percents = 0;
    while (!compact.empty() && compact.back() == '%') {
        ++percents;
        compact.pop_back();
    }
    const std::string plain = replace_all(replace_all(compact, group, ""), decimal, ".");
    auto d = parse_f64_decimal(plain);
    if (!d) return Variant::error(ExcelError::Value);
    double x = *d;
    for (int k = 0; k < percents; ++k) x /= 100;
    return eval::number_value(x);
}

// A text in the strict form: quoted, each double quote doubled.
void append_strict(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

Result<Variant> func_valuetotext(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return fail(std::move(v.error()));
    bool strict = false;
    if (args.size() > 1) {
        KV_ASSIGN(f, number_of(args[1], cells));
        strict = sat_i32(f) == 1;
    }
    if (strict && v->is_str()) {
        std::string out;
        append_strict(out, v->as_str());
        return Variant::str(std::move(out));
    }
    return Variant::str(eval::to_str(*v));
}

// One element of ARRAYTOTEXT: a text strict or plain, an element that is itself an array as
// its elements' atoms joined with ",", anything else its `to_str` text.
void append_atom(std::string& out, const Variant& v, bool strict) {
    if (v.is_str()) {
        if (strict) append_strict(out, v.as_str());
        else out += v.as_str();
        return;
    }
    if (v.is_array()) {
        // One level: arrays inside arrays are written by `to_str`, which needs no recursion.
        bool first = true;
        for (const Variant& e : v.as_array()) {
            if (!first) out += ',';
            first = false;
            if (e.is_str() && strict) append_strict(out, e.as_str());
            else eval::append_str(out, e);
        }
        return;
    }
    eval::append_str(out, v);
}

Result<Variant> func_arraytotext(std::string_view, Args args, const CellSource& cells) {
    bool strict = false;
    if (args.size() > 1) {
        KV_ASSIGN(f, number_of(args[1], cells));
        if (!whole_in(f, 0, 1)) return Variant::error(ExcelError::Value);
        strict = f == 1;
    }
    auto v = eval::evaluate(args[0], cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_error()) return v;
    std::string out;
    if (!v->is_array()) {
        append_atom(out, *v, strict);
        return Variant::str(std::move(out));
    }
    // The strict form is an array constant: "," between the elements of a row, ";" between
    // rows, so that the text keeps the array's shape. The concise form lists the elements.
    const VariantList& items = v->as_array();
    const uint64_t cols = v->array_cols();
    if (strict) out += '{';
    for (size_t k = 0; k < items.size(); ++k) {
        if (k) out += strict ? (cols != 0 && k % cols == 0 ? ";" : ",") : ", ";
        append_atom(out, items[k], strict);
    }
    if (strict) out += '}';
    return Variant::str(std::move(out));
}

}  // namespace

void install_text_convert_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"VALUE", 1, 1, func_value, kEach},
        {"NUMBERVALUE", 1, 3, func_numbervalue, kEach | kXlfn},
        {"VALUETOTEXT", 1, kAnyCount, func_valuetotext, kXlfn},
        {"ARRAYTOTEXT", 1, 2, func_arraytotext, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
