/*
 * Builds JSON text by appending to a string the caller owns, and writes finished text to standard
 * output. Cell values go through value_members and VBA values through json_vba_value; both recurse
 * into arrays, but they differ in shape and in which kinds they print. The appending functions
 * write nothing themselves: output happens in write_stdout, directly or through emit_line and
 * flush_if_large.
 */
#include "json_out.hpp"

#include <cmath>

#include "types/vba_array.hpp"

#include <cstdio>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "types/excel_error.hpp"
#include "types/dates.hpp"

namespace korvane::kvtool {

void json_key(std::string& out, std::string_view k) {
    json::append_string(out, k);
    out += ": ";
}

void json_opt_string(std::string& out, const std::optional<std::string>& s) {
    if (s) json::append_string(out, *s);
    else out += "null";
}

namespace {

// Arrays inside arrays deeper than this print as null rather than recurse further.
constexpr int kMaxValueDepth = 64;

// Writes the members without braces, so a caller can put them beside members of its own;
// json_value_object adds the braces. An array of one row and two columns gives a flat list of two
// objects followed by "rows": 1 and "columns": 2.
void value_members(std::string& out, const types::Variant& v, int depth) {
    using types::Tag;
    out += "\"type\": ";
    json::append_string(out, types::tag_name(v.tag()));
    out += ", \"value\": ";
    switch (v.tag()) {
        case Tag::Integer: append_int(out, v.as_integer()); break;
        case Tag::Float: json::append_number(out, v.as_float()); break;
        case Tag::Date: types::append_date_serial(out, v.as_date_serial()); break;
        case Tag::Str: json::append_string(out, v.as_str()); break;
        case Tag::Boolean: out += v.as_boolean() ? "true" : "false"; break;
        case Tag::Error: json::append_string(out, types::error_text(v.as_error())); break;
        case Tag::Array: {
            // At the limit the array's value is null and no "rows" or "columns" follow.
            if (depth >= kMaxValueDepth) {
                out += "null";
                break;
            }
            out += "[";
            bool first = true;
            for (const types::Variant& e : v.as_array()) {
                if (!first) out += ", ";
                first = false;
                out += "{";
                value_members(out, e, depth + 1);
                out += "}";
            }
            out += "], \"rows\": ";
            append_uint(out, v.array_rows());
            out += ", \"columns\": ";
            append_uint(out, v.array_cols());
            break;
        }
        default: out += "null"; break;
    }
}

}  // namespace

void json_value_members(std::string& out, const types::Variant& v) { value_members(out, v, 0); }

void json_value_object(std::string& out, const types::Variant& v) {
    out += "{";
    value_members(out, v, 0);
    out += "}";
}

void json_rect(std::string& out, const reader::CellRect& r) {
    out += "[";
    append_uint(out, r.first_row);
    out += ", ";
    append_uint(out, r.first_col);
    out += ", ";
    append_uint(out, r.last_row);
    out += ", ";
    append_uint(out, r.last_col);
    out += "]";
}

void json_index_spans(std::string& out, std::string_view name, const std::vector<reader::IndexSpan>& list) {
    json_key(out, name);
    out += "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        append_uint(out, list[i].first);
        out += ", ";
        append_uint(out, list[i].last);
        out += "]";
    }
    out += "]";
}

void json_error_object(std::string& out, std::string_view message) {
    out += "{\"error\": ";
    json::append_string(out, message);
    out += "}";
}

// The length comes from the view, so zero bytes inside the text are written too.
void write_stdout(std::string_view out) { std::fwrite(out.data(), 1, out.size(), stdout); }

// Does not clear out: a caller that reuses the string must empty it first, or the same text is
// printed twice.
void emit_line(std::string& out) {
    out += "\n";
    write_stdout(out);
}

void flush_if_large(std::string& out) {
    // The limit is 65536 bytes and must be exceeded, so a shorter rest stays in out for the caller
    // to write at the end.
    if (out.size() > (1 << 16)) {
        write_stdout(out);
        out.clear();
    }
}

// JSON has no literals for NaN and the infinities, so they become strings; finite numbers go
// through append_float_debug.
static void append_f64(std::string& out, double d) {
    if (std::isnan(d)) out += "\"NaN\"";
    else if (std::isinf(d)) out += d < 0 ? "\"-inf\"" : "\"inf\"";
    else append_float_debug(out, d);
}

void json_vba_value(std::string& out, const types::Variant& v) {
    using types::Tag;
    // Values nested deeper than this are not expected from the operations printed here.
    out += "{\"type\": ";
    json::append_string(out, types::tag_name(v.tag()));
    if (v.is_vba_array()) {
        out += ", \"bounds\": [";
        // One [lower, upper] pair per entry of bounds: 1 To 3, 0 To 1 prints as [[1, 3], [0, 1]].
        // The elements below are still one flat list.
        const auto& b = v.as_vba_array().bounds;
        for (size_t i = 0; i < b.size(); ++i) {
            if (i) out += ", ";
            out += "[";
            append_int(out, b[i].lower);
            out += ", ";
            append_int(out, b[i].upper);
            out += "]";
        }
        out += "]";
    }
    out += ", \"value\": ";
    // There is no default branch, so a new tag needs its own case here; without one nothing would
    // follow "value": and the JSON would be broken.
    switch (v.tag()) {
        case Tag::Integer: append_int(out, v.as_integer()); break;
        case Tag::Float: append_f64(out, v.as_float()); break;
        case Tag::Str: json::append_string(out, v.as_str()); break;
        case Tag::Boolean: out += v.as_boolean() ? "true" : "false"; break;
        case Tag::Date: types::append_date_serial(out, v.as_date_serial()); break;
        case Tag::Error: json::append_string(out, types::error_text(v.as_error())); break;
        case Tag::Empty:
        case Tag::Null: out += "null"; break;
        case Tag::Array:
        case Tag::VbaArray: {
            // Both array kinds share one loop, since each holds its elements as a flat list of
            // Variants.
            const auto& items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
            out += "[";
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                json_vba_value(out, items[i]);
            }
            out += "]";
            break;
        }
        // Fields print in the record's own iteration order, each as a nested object with type and
        // value.
        case Tag::Record: {
            out += "{";
            bool first = true;
            for (const auto& [k, item] : v.as_record()) {
                if (!first) out += ", ";
                first = false;
                json_key(out, k);
                json_vba_value(out, item);
            }
            out += "}";
            break;
        }
    }
    out += "}";
}

}  // namespace korvane::kvtool
