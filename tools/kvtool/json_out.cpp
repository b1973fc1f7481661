#include "json_out.hpp"

#include <cstdio>

#include "base/json.hpp"
#include "base/numtext.hpp"

namespace korvane::kvtool {

void json_key(std::string& out, std::string_view k) {
    json::append_string(out, k);
    out += ": ";
}

void json_opt_string(std::string& out, const std::optional<std::string>& s) {
    if (s) json::append_string(out, *s);
    else out += "null";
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

void write_stdout(std::string_view out) { std::fwrite(out.data(), 1, out.size(), stdout); }

void emit_line(std::string& out) {
    out += "\n";
    write_stdout(out);
}

void flush_if_large(std::string& out) {
    if (out.size() > (1 << 16)) {
        write_stdout(out);
        out.clear();
    }
}

}  // namespace korvane::kvtool
