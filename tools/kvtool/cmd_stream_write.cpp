// kvtool stream-write OUT [--max-pending-bytes N] [--max-rows N] [--max-columns N]
//                         [--bounded --max-row-bytes N --max-work-bytes N] [--abort]
// Drives the stream writer without Python. Rows come on standard input, one JSON array per
// line, of null, true/false, integers, numbers, strings, {"error": "#N/A"} and
// {"float": "nan" | "inf" | "-inf"}. A refused row prints {"refused": LINE, "kind": ...,
// "message": ...} and the writer goes on, as it does for a caller; then the writer is closed
// (or aborted with --abort) and the last line is {"closed": true, "row_count": N,
// "pending_bytes": N} or {"error": ..., "kind": ...}. In bounded mode the limits not given
// take the defaults of create_stream_bounded.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "stream/stream_writer.hpp"
#include "types/excel_error.hpp"

namespace korvane::kvtool {
namespace {

using types::Variant;

// The text becomes the "kind" member of the lines print_failure writes. With no default case, a
// compiler that warns about unhandled enumerators can point here when FailureKind grows.
std::string_view kind_name(stream::FailureKind k) {
    switch (k) {
        case stream::FailureKind::Value: return "ValueError";
        case stream::FailureKind::OS: return "OSError";
        case stream::FailureKind::Interrupted: return "InterruptedError";
        case stream::FailureKind::Timeout: return "TimeoutError";
        case stream::FailureKind::Internal: return "InternalError";
    }
    // Reached only for a value outside the enumerators above.
    return "?";
}

// The index is shared by the whole row parser: each helper moves the same i forward, so a caller
// goes on where the last one stopped.
void skip_blanks(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
}

// Moves i only on a match, so callers can try one word after another at the same place. With i at
// the end of s, substr gives an empty view and the match fails without reading past the text.
bool take(std::string_view s, size_t& i, std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
}

// One value of a row line; false on malformed input.
bool parse_value(std::string_view s, size_t& i, Variant& out) {
    skip_blanks(s, i);
    // The tests below read s[i] directly, so a line that ends where a value should start has to
    // stop here.
    if (i >= s.size()) return false;
    if (take(s, i, "null")) { out = Variant(); return true; }
    if (take(s, i, "true")) { out = Variant::boolean(true); return true; }
    if (take(s, i, "false")) { out = Variant::boolean(false); return true; }
    if (s[i] == '"') {
        std::string text;
        // decode_json_string starts behind the opening quote. The callers then rely on i standing
        // behind the closing one.
        ++i;
        if (decode_json_string(s, i, text) != JsonStringStatus::Ok) return false;
        out = Variant::str(std::move(text));
        return true;
    }
    // The object form holds exactly one member whose value is a string: {"float": 1} is refused
    // because no quote follows the colon, and a second member because "}" must come next.
    if (s[i] == '{') {
        ++i;
        skip_blanks(s, i);
        if (s.substr(i, 1) != "\"") return false;
        ++i;
        std::string key, value;
        if (decode_json_string(s, i, key) != JsonStringStatus::Ok) return false;
        skip_blanks(s, i);
        if (!take(s, i, ":")) return false;
        skip_blanks(s, i);
        if (s.substr(i, 1) != "\"") return false;
        ++i;
        if (decode_json_string(s, i, value) != JsonStringStatus::Ok) return false;
        skip_blanks(s, i);
        if (!take(s, i, "}")) return false;
        if (key == "error") {
            auto e = types::error_from_str(value);
            if (!e) return false;
            out = Variant::error(*e);
            return true;
        }
        // JSON has no literal for NaN or infinity, and the number scan below gathers no letters
        // but e and E, so these values can only come in this form.
        if (key == "float") {
            auto f = parse_f64(value);
            if (!f) return false;
            out = Variant::float_(*f);
            return true;
        }
        return false;
    }
    // Gathers characters that may occur in a number without checking their order; the two parsers
    // judge the shape. In "[12,3]" the scan starts at 1, stops at the comma and yields "12". The
    // cast is needed because isdigit is undefined for negative char values.
    size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' ||
                            s[i] == '.' || s[i] == 'e' || s[i] == 'E'))
        ++i;
    std::string_view num = s.substr(start, i - start);
    // The integer parser goes first, so 5 is stored as an integer and 2.5 falls through to the
    // float.
    if (auto n = parse_i64(num)) {
        out = Variant::integer(*n);
        return true;
    }
    if (auto f = parse_f64_decimal(num)) {
        out = Variant::float_(*f);
        return true;
    }
    return false;
}

// Reuses the caller's vector, hence the clear. On false, row may hold the values read before the
// fault and must not be used. "[]" gives an empty row and succeeds; "[1 2]" fails, since neither
// "]" nor "," follows the 1.
bool parse_row(std::string_view s, std::vector<Variant>& row) {
    row.clear();
    size_t i = 0;
    skip_blanks(s, i);
    if (!take(s, i, "[")) return false;
    skip_blanks(s, i);
    if (take(s, i, "]")) return true;
    for (;;) {
        Variant v;
        if (!parse_value(s, i, v)) return false;
        row.push_back(std::move(v));
        skip_blanks(s, i);
        if (take(s, i, "]")) return true;
        if (!take(s, i, ",")) return false;
    }
}

// With a line, writes key and line number, then "kind" and "message". Without one, key is ignored
// and the text goes under "error" before "kind", which is why those callers pass an empty key.
void print_failure(std::string_view key, const stream::StreamFailure& f, std::optional<uint64_t> line) {
    std::string out = "{";
    if (line) {
        json_key(out, key);
        append_uint(out, *line);
        out += ", ";
    }
    json_key(out, line ? "kind" : "error");
    if (line) {
        json::append_string(out, kind_name(f.kind));
        out += ", ";
        json_key(out, "message");
        json::append_string(out, f.text);
    } else {
        json::append_string(out, f.text);
        out += ", ";
        json_key(out, "kind");
        json::append_string(out, kind_name(f.kind));
    }
    out += "}";
    emit_line(out);
}

int stream_write(const Args& args) {
    if (args.empty()) return print_error("usage: stream-write OUT [options] < rows");
    // Optionals keep "not given" apart from a given 0, which the choice of defaults below depends
    // on.
    std::optional<uint64_t> max_pending, max_rows, max_columns, max_row_bytes, max_work_bytes;
    bool bounded = false, abort_at_end = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The two flags take no value, so they are tested before the check for a following
        // argument; otherwise a final --abort would be reported as missing its value.
        if (a == "--bounded") { bounded = true; continue; }
        if (a == "--abort") { abort_at_end = true; continue; }
        if (i + 1 >= args.size()) return print_error("missing value for " + a);
        auto n = parse_u64(args[++i]);
        if (!n) return print_error("not a number: " + args[i]);
        if (a == "--max-pending-bytes") max_pending = *n;
        else if (a == "--max-rows") max_rows = *n;
        else if (a == "--max-columns") max_columns = *n;
        else if (a == "--max-row-bytes") max_row_bytes = *n;
        else if (a == "--max-work-bytes") max_work_bytes = *n;
        else return print_error("unknown option " + a);
    }
    // The unbounded writer receives the empty optionals as they are, while the bounded one needs a
    // number for each limit: 16 MiB per row and 1 GiB of work unless given. max_pending goes only
    // to the first, the row and work byte limits only to the second.
    auto created = bounded ? stream::StreamWriterCore::create_bounded(args[0], max_row_bytes.value_or(16'777'216),
                                                                      max_work_bytes.value_or(1'073'741'824),
                                                                      max_rows.value_or(1'048'576),
                                                                      max_columns.value_or(16'384))
                           : stream::StreamWriterCore::create(args[0], max_pending, max_rows, max_columns);
    if (!created) {
        print_failure("", created.error(), std::nullopt);
        return 1;
    }
    // The first * opens the result, the second the pointer in it. created keeps the writer alive,
    // so w is valid only as long as created is.
    stream::StreamWriterCore& w = **created;
    std::string line;
    std::vector<Variant> row;
    uint64_t line_no = 0;
    while (std::getline(std::cin, line)) {
        // Counted before empty lines are skipped, so the reported number is the line's position in
        // the input.
        ++line_no;
        if (line.empty()) continue;
        // Malformed input ends the command, unlike a well-formed row that the writer refuses.
        if (!parse_row(line, row)) return print_error("malformed row on line " + std::to_string(line_no));
        // append and close return a failure if there is one, so true means failed here, the
        // reverse of a Status.
        if (auto f = w.append(row)) print_failure("refused", *f, line_no);
    }
    if (abort_at_end) {
        w.abort();
    } else if (auto f = w.close()) {
        print_failure("", *f, std::nullopt);
        return 1;
    }
    // Both the closed and the aborted path end here, so the state is asked of the writer rather
    // than assumed.
    std::string out = "{\"closed\": ";
    out += w.closed() ? "true" : "false";
    out += ", \"row_count\": ";
    append_uint(out, w.row_count());
    out += ", \"pending_bytes\": ";
    append_uint(out, w.pending_bytes());
    out += "}";
    emit_line(out);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("stream-write",
               "OUT [--max-pending-bytes N] [--max-rows N] [--max-columns N] [--bounded --max-row-bytes N "
               "--max-work-bytes N] [--abort] < JSON rows",
               stream_write);

}  // namespace korvane::kvtool
