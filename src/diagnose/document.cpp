// The diagnosis JSON document: templates filled in one pass, each piece formatted once into
// its own text and then placed into the enclosing template.
#include "diagnose/document.hpp"

#include <type_traits>
#include <variant>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/utf8.hpp"

namespace korvane::diagnose {

namespace {

using R = vm::ResolutionFailureKind;

// Signed and unsigned values have separate helpers, so a large uint64_t count is never converted
// to a signed number on its way into the text.
void add_int(std::string& out, int64_t v) { append_int(out, v); }
void add_uint(std::string& out, uint64_t v) { append_uint(out, v); }

// "[" + each item's text joined by "," + "]"
template <class Range, class Fn>
std::string json_array(const Range& items, Fn&& each) {
    // The comma is written before each item except the first, so an empty range gives "[]". The
    // callback must return finished JSON, since its text is inserted without quoting.
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        out += each(item);
    }
    out += ']';
    return out;
}

std::string strings_json(std::span<const std::string> texts) {
    return json_array(texts, [](const std::string& t) { return json_string(t); });
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Plain text for suggestion sentences, such as "A1:B2, D4". conflicts_json renders the same
// rectangles as a JSON array for the facts.
std::string rect_list_text(std::span<const vm::Rect> rects) {
    std::string out;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (i) out += ", ";
        out += rect_addr(rects[i]);
    }
    return out;
}

// Takes signed numbers because callers compute the cell by arithmetic. A column of zero or less
// gives no letters, which keeps a negative value from turning into a huge unsigned one.
std::string cell_text(int64_t column, int64_t row) {
    std::string out = col_to_letters(column > 0 ? uint64_t(column) : 0);
    add_int(out, row);
    return out;
}

// The code's facts (the DETAIL piece) and its suggestion texts.
struct Detail {
    // A run of JSON members without enclosing braces or a comma at either end. root_cause_json
    // puts a comma directly before and after it, so every cause has to supply at least one member.
    std::string facts;
    // Plain text, not yet quoted; root_cause_json escapes these when it renders the list.
    std::vector<std::string> suggestions;
};

Detail evidence_detail(const vm::ResolutionEvidence& e) {
    Detail d;
    d.facts = "\"expression\":" + json_string(e.expression) + ",\"requested\":" + json_string(e.requested) +
              ",\"available\":" + strings_json(e.available) +
              ",\"suggested\":" + (e.suggested ? json_string(*e.suggested) : std::string("null"));
    // A close match wins over the list of names, so at most one suggestion is given. With neither
    // a match nor available names, the suggestions array stays empty.
    if (e.suggested) d.suggestions.push_back("did you mean '" + *e.suggested + "'?");
    else if (!e.available.empty()) d.suggestions.push_back("check the available names: " + join(e.available, ", "));
    return d;
}

// Chooses the facts and advice by the payload's type at compile time. loc is already rendered
// JSON, an object or null, and is therefore inserted without quoting; only the four paste causes
// that write copy_location use it.
Detail detail_of(const R& payload, const std::string& loc) {
    return std::visit(
        [&](const auto& v) -> Detail {
            using T = std::decay_t<decltype(v)>;
            Detail d;
            std::string& f = d.facts;
            if constexpr (std::is_same_v<T, R::WorksheetNotFound> || std::is_same_v<T, R::WorkbookNotFound>) {
                return evidence_detail(v.evidence);
            } else if constexpr (std::is_same_v<T, R::ArrayIndexOutOfBounds>) {
                f = "\"name\":" + json_string(v.name) + ",\"index\":";
                add_int(f, v.index);
                f += ",\"lower\":";
                add_int(f, v.lower);
                f += ",\"upper\":";
                add_int(f, v.upper);
                // For an array a with bounds 1 to 10 and index 11, this reads: check that 'a' is
                // large enough for index 11 (valid range is 1 To 10).
                std::string s = "check that '" + v.name + "' is large enough for index ";
                add_int(s, v.index);
                s += " (valid range is ";
                add_int(s, v.lower);
                s += " To ";
                add_int(s, v.upper);
                s += ")";
                d.suggestions.push_back(std::move(s));
            } else if constexpr (std::is_same_v<T, R::PasteShapeMismatch>) {
                f = "\"source_addr\":" + json_string(v.source_addr) + ",\"source_rows\":";
                add_uint(f, v.source_rows);
                f += ",\"source_cols\":";
                add_uint(f, v.source_cols);
                f += ",\"dest_addr\":" + json_string(v.dest_addr) + ",\"dest_rows\":";
                add_uint(f, v.dest_rows);
                f += ",\"dest_cols\":";
                add_uint(f, v.dest_cols);
                f += ",\"transpose\":";
                f += v.transpose ? "true" : "false";
                f += ",\"copy_location\":" + loc;
                // The destination a paste of the source's shape would need, from its top-left
                // cell; transposition swaps the source's width and height.
                const int64_t w = int64_t(v.transpose ? v.source_rows : v.source_cols);
                // A transposed source of 2 rows by 5 columns gives w = 2 and h = 5. From top-left
                // cell C4 the far corner is column 3 + 2 - 1 = 4 and row 4 + 5 - 1 = 8, so the
                // advice names C4:D8. The minus one is there because both corners belong to the
                // range.
                const int64_t h = int64_t(v.transpose ? v.source_cols : v.source_rows);
                const int64_t r = v.dest_first_row, c = v.dest_first_col;
                std::string first = cell_text(c, r);
                std::string second = cell_text(c + w - 1, r + h - 1);
                d.suggestions.push_back("resize the destination to " + first + ":" + second);
                d.suggestions.push_back("or specify only the top-left cell " + first);
            } else if constexpr (std::is_same_v<T, R::PasteWithoutCopy>) {
                f = "\"dest_addr\":" + json_string(v.dest_addr);
                d.suggestions.push_back(
                    "add a Range(...).Copy before this Paste, or check whether Application.CutCopyMode was cleared "
                    "first");
            } else if constexpr (std::is_same_v<T, R::SheetProtected>) {
                f = "\"sheet\":" + json_string(v.sheet);
                d.suggestions.push_back("unprotect the sheet first: Worksheets(\"" + v.sheet + "\").Unprotect");
            } else if constexpr (std::is_same_v<T, R::PasteIntoNonAnchorMergedCell>) {
                const std::string merged = rect_addr(v.merged_range);
                f = "\"dest_addr\":" + json_string(v.dest_addr) + ",\"dest_sheet\":" + json_string(v.dest_sheet) +
                    ",\"merged_range\":" + json_string(merged) + ",\"copy_location\":" + loc;
                // First and last corner are the same, so rect_addr prints one cell address instead
                // of a range: for a merge of B2:C3 the advice names B2.
                const vm::Rect anchor{v.merged_range.first_row, v.merged_range.first_col, v.merged_range.first_row,
                                      v.merged_range.first_col};
                d.suggestions.push_back("unmerge " + merged + " before pasting");
                d.suggestions.push_back("or paste into its top-left cell " + rect_addr(anchor) + " instead");
            } else if constexpr (std::is_same_v<T, R::PastePartialMergedRange>) {
                f = "\"dest_addr\":" + json_string(v.dest_addr) + ",\"dest_sheet\":" + json_string(v.dest_sheet) +
                    ",\"conflicts\":" + conflicts_json(v.conflicts) + ",\"copy_location\":" + loc;
                d.suggestions.push_back("unmerge " + rect_list_text(v.conflicts) +
                                        " before pasting, or resize the destination to fully contain it");
            } else if constexpr (std::is_same_v<T, R::PasteMergeLayoutMismatch>) {
                f = "\"source_addr\":" + json_string(v.source_addr) + ",\"source_sheet\":" +
                    json_string(v.source_sheet) + ",\"dest_addr\":" + json_string(v.dest_addr) +
                    ",\"dest_sheet\":" + json_string(v.dest_sheet) + ",\"conflicts\":" + conflicts_json(v.conflicts) +
                    ",\"copy_location\":" + loc;
                d.suggestions.push_back("unmerge " + rect_list_text(v.conflicts) + " before pasting");
                d.suggestions.push_back("or make the source and destination merge layouts identical");
            } else if constexpr (std::is_same_v<T, R::MultiAreaShapeMismatch>) {
                f = "\"area_index\":";
                add_uint(f, v.area_index);
                f += ",\"source_area\":" + area_json(v.source_area) +
                     ",\"destination_area\":" + area_json(v.destination_area);
                // The index is printed exactly as in the area_index fact, so the sentence and the
                // data point to the same area.
                std::string s = "resize destination area ";
                add_uint(s, v.area_index);
                s += " to match the source area's shape";
                d.suggestions.push_back(std::move(s));
                d.suggestions.push_back("paste each source area separately");
            } else {
                // The three multi-area causes that carry both area lists.
                f = "\"source_areas\":" + areas_json(v.source_areas) +
                    ",\"destination_areas\":" + areas_json(v.destination_areas);
                if constexpr (std::is_same_v<T, R::MultiAreaToSingleAreaPaste>) {
                    d.suggestions = {"paste each source area separately", "copy a contiguous rectangular range",
                                     "use destination areas with matching count and shapes"};
                } else if constexpr (std::is_same_v<T, R::MultiAreaCountMismatch>) {
                    d.suggestions = {"match the destination area count to the source area count",
                                     "paste each source area separately"};
                } else {
                    // Stops compilation if a new payload type reaches this last branch, so it
                    // cannot silently inherit the advice meant for another cause.
                    static_assert(std::is_same_v<T, R::MultiAreaPasteUnsupported>);
                    d.suggestions = {"paste each source area separately"};
                }
            }
            return d;
        },
        payload.v);
}

// Both ends are always written, so a single hidden row 7 appears as "7:7" and rows 3 to 5 as
// "3:5".
std::string interval_text(const model::Interval& i) {
    std::string out;
    add_uint(out, i.first);
    out += ':';
    add_uint(out, i.last);
    return out;
}

// Returns a whole array holding one observation. Hidden rows are listed as number intervals and
// hidden columns as letter intervals such as "B:D", each as a JSON string.
std::string observation_json(const vm::HiddenCellsObservation& o) {
    std::string out = "[{\"code\":\"RANGE_CONTAINS_HIDDEN_CELLS\",\"certainty\":\"observed\",\"range\":{\"sheet\":";
    out += json_string(o.sheet);
    out += ",\"address\":";
    out += json_string(o.address);
    out += ",\"rows\":";
    add_uint(out, o.rows);
    out += ",\"columns\":";
    add_uint(out, o.columns);
    out += "},\"visibility\":{\"hidden_rows\":";
    out += json_array(o.hidden_rows, [](const model::Interval& i) { return json_string(interval_text(i)); });
    out += ",\"hidden_columns\":";
    out += json_array(o.hidden_columns, [](const model::Interval& i) { return json_string(col_interval_addr(i)); });
    out += ",\"total_cells\":";
    add_uint(out, o.total_cells);
    out += ",\"visible_cells\":";
    add_uint(out, o.visible_cells);
    out += "},\"message\":";
    out += json_string(
        "The range contains hidden rows or columns. Excel operations using visible cells only may produce a "
        "multi-area range.");
    out += "}]";
    return out;
}

// The five optional pieces, in their order; each is written only when it has content.
std::string optional_pieces(const Diagnosis& d) {
    // Each piece starts with its own comma. That works because to_json always writes the messages
    // member first, and it lets any combination of pieces be absent without leaving a stray
    // separator.
    std::string out;
    if (d.observation) out += ",\"observations\":" + observation_json(*d.observation);
    if (!d.debug_output.empty()) out += ",\"debug_output\":" + strings_json(d.debug_output);
    if (const auto& a = d.argument_failure) {
        // The parameter name may be unknown, in which case null is written; the position is given
        // either way.
        out += ",\"argument_failure\":{\"procedure\":" + json_string(a->procedure) + ",\"parameter\":" +
               (a->parameter ? json_string(*a->parameter) : std::string("null")) + ",\"position\":";
        add_uint(out, a->position);
        out += ",\"message\":" + json_string(a->message) + "}";
    }
    if (const auto& e = d.error_evidence) {
        out += ",\"error_evidence\":{\"number\":";
        add_int(out, e->number);
        out += ",\"description\":" + json_string(e->description) + ",\"source\":" + json_string(e->source) +
               ",\"help_file\":" + json_string(e->help_file) + ",\"help_context\":";
        add_int(out, e->help_context);
        out += "}";
    }
    if (!d.trace.empty())
        out += ",\"trace\":" + json_array(d.trace, [](const vm::TraceEvent& e) { return trace_event_json(e); });
    return out;
}

}  // namespace

Location locate(std::string_view source, std::string_view file_label, uint64_t offset) {
    Location loc{std::string(file_label), 1, 1};
    size_t i = 0;
    for (uint64_t n = 0; n < offset && i < source.size(); ++n) {
        if (utf8::next(source, i) == U'\n') {
            ++loc.line;
            loc.column = 1;
        } else {
            ++loc.column;
        }
    }
    return loc;
}

// The result carries its own quotation marks, so callers join it directly into the surrounding
// JSON and must not add more.
std::string json_string(std::string_view text) { return json::quote(text, json::EscapeStyle::Minimal); }

std::string col_to_letters(uint64_t column) {
    std::string rev;
    while (column > 0) {
        // Column letters have no zero digit, so one is subtracted before each division. Column 28
        // becomes 27, giving B with 1 left over; that becomes 0, giving A. The letters come out
        // last first and are reversed to AB. Column 0 gives an empty text.
        --column;
        rev += char('A' + column % 26);
        column /= 26;
    }
    return std::string(rev.rbegin(), rev.rend());
}

std::string rect_addr(const vm::Rect& r) {
    std::string out = col_to_letters(r.first_col);
    add_uint(out, r.first_row);
    // A rectangle of one cell is written as a single address such as B2; others get both corners,
    // as in A2:C5.
    if (r.first_row == r.last_row && r.first_col == r.last_col) return out;
    out += ':';
    out += col_to_letters(r.last_col);
    add_uint(out, r.last_row);
    return out;
}

std::string col_interval_addr(const model::Interval& interval) {
    return col_to_letters(interval.first) + ":" + col_to_letters(interval.last);
}

std::string area_json(const vm::Rect& r) {
    std::string out = "{\"address\":" + json_string(rect_addr(r)) + ",\"rows\":";
    // Both ends are included, so rows 2 to 4 count as 3. Widening to int64_t before subtracting
    // keeps the arithmetic signed and away from the limits of a narrower type.
    add_int(out, int64_t(r.last_row) - int64_t(r.first_row) + 1);
    out += ",\"columns\":";
    add_int(out, int64_t(r.last_col) - int64_t(r.first_col) + 1);
    out += '}';
    return out;
}

std::string areas_json(std::span<const vm::Rect> rects) {
    return json_array(rects, [](const vm::Rect& r) { return area_json(r); });
}

std::string conflicts_json(std::span<const vm::Rect> rects) {
    return json_array(rects, [](const vm::Rect& r) { return json_string(rect_addr(r)); });
}

std::string location_json(const std::optional<Location>& location) {
    // An absent location is written as null, so the member that holds it is still present in the
    // document.
    if (!location) return "null";
    std::string out = "{\"file\":" + json_string(location->file) + ",\"line\":";
    add_uint(out, location->line);
    out += ",\"column\":";
    add_uint(out, location->column);
    out += '}';
    return out;
}

std::string trace_event_json(const vm::TraceEvent& e) {
    std::string out = "{\"sequence\":";
    add_uint(out, e.sequence);
    out += ",\"execution_id\":" + json_string(e.execution_id) + ",\"source_hash\":" + json_string(e.source_hash) +
           ",\"kind\":" + json_string(e.kind) +
           ",\"procedure\":" + (e.procedure ? json_string(*e.procedure) : std::string("null")) + ",\"span\":";
    // The span is given as raw start and end offsets, unlike the error and copy locations, which
    // are converted to line and column.
    if (e.span) {
        out += "{\"start\":";
        add_uint(out, e.span->start);
        out += ",\"end\":";
        add_uint(out, e.span->end);
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"detail\":" + json_string(e.detail) + "}";
    return out;
}

std::string root_cause_json(const RootCause& cause, const std::optional<Location>& copy_location) {
    Detail d = detail_of(cause.payload, location_json(copy_location));
    // The code and certainty are inserted without escaping, so they must stay free of quotes,
    // backslashes and control characters. The facts and suggestions were built by detail_of.
    return "{\"code\":\"" + cause.code + "\",\"certainty\":\"" + cause.certainty + "\"," + d.facts +
           ",\"suggestions\":" + strings_json(d.suggestions) + "}";
}

std::string to_json(const Diagnosis& d, const std::optional<Location>& error_location,
                    const std::optional<Location>& copy_location) {
    std::string out = "{\"schema_version\":1,";
    if (d.ok) {
        out += "\"ok\":true";
    } else {
        // The message, location and root_causes members exist only in a failed run. A missing
        // message becomes an empty string, and a missing location becomes null.
        out += "\"ok\":false,\"message\":" + json_string(d.message ? *d.message : std::string()) +
               ",\"location\":" + location_json(error_location) + ",\"root_causes\":";
        // The array has one entry when the failure was classified and is empty otherwise, so a
        // reader can treat both cases alike.
        out += d.root_cause ? "[" + root_cause_json(*d.root_cause, copy_location) + "]" : std::string("[]");
    }
    // Written for success and failure alike, even when no message box was shown; optional_pieces
    // relies on it standing before its leading commas.
    out += ",\"messages\":" + strings_json(d.messages);
    out += optional_pieces(d);
    out += '}';
    return out;
}

}  // namespace korvane::diagnose
