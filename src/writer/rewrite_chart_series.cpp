// Chart formulas: sheet renames over every formula element of a chart part, and the per-series
// reference and marker edits.
#include <set>

#include "xml/text.hpp"
#include "xml/unescape.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/rewrite_chart_common.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

constexpr std::string_view kChartNamespace = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// The prefixes that the part binds to the chart namespace ("" for the default namespace), or
// {"c"} when it declares none: the formula elements are found under the prefix the part uses.
std::set<std::string> chart_prefixes(std::string_view text) {
    std::set<std::string> prefixes = namespace_prefixes(text, kChartNamespace);
    if (prefixes.empty()) prefixes.insert("c");
    return prefixes;
}

}  // namespace

namespace {

// Every <c:f> element's formula through `change` (its new text, or nothing when it stays).
template <class Change>
Result<std::string> rewrite_chart_formula_texts(std::string_view part_text, Change&& change) {
    // One spelling of the formula element per prefix bound to the chart namespace; the default
    // namespace gives plain <f>. The opening tag is matched whole, so an element with attributes
    // is passed through as ordinary text.
    struct Kind {
        std::string open, close;
        size_t next = 0;  // next occurrence at or after the scan position (npos: none left)
    };
    std::vector<Kind> kinds;
    for (const std::string& p : chart_prefixes(part_text)) {
        std::string q = p.empty() ? std::string() : p + ":";
        kinds.push_back(Kind{"<" + q + "f>", "</" + q + "f>"});
        kinds.back().next = part_text.find(kinds.back().open);
    }
    std::string out;
    out.reserve(part_text.size() + 64);
    size_t pos = 0;
    for (;;) {
        size_t best = npos;
        const Kind* kind = nullptr;
        for (Kind& k : kinds) {
            // A cached hit is searched again only once the scan has moved past it. A prefix that
            // has reached npos stays there, so it costs no further searches.
            if (k.next != npos && k.next < pos) k.next = part_text.find(k.open, pos);
            // Starting from npos, the strict comparison picks the nearest opening among the
            // prefixes and leaves kind null when none is left, which ends the loop.
            if (k.next < best) {
                best = k.next;
                kind = &k;
            }
        }
        if (!kind) break;
        size_t body = best + kind->open.size();
        size_t close = part_text.find(kind->close, body);
        if (close == npos) return fail("chart formula element is unterminated");
        // Everything since the last formula is copied as it stands, up to and including the
        // opening tag.
        out.append(part_text.substr(pos, body - pos));
        std::string_view raw = part_text.substr(body, close - body);
        // The callback works on plain formula text, so &amp; in the part reaches it as &. Its
        // result is escaped again on the way out.
        auto changed = change(reader::xml_unescape(raw));
        if (!changed) return fail(std::move(changed.error()));
        // An outer error aborts the whole part. An empty inner value means no change, and then the
        // raw bytes are copied back so that their original escaping survives.
        if (*changed) reader::append_xml_escaped(out, **changed);
        else out.append(raw);
        out.append(kind->close);
        // Resuming after the closing tag keeps the scan from ever starting inside a formula just
        // handled.
        pos = close + kind->close.size();
    }
    out.append(part_text.substr(pos));
    return out;
}

}  // namespace

Result<std::string> rewrite_chart_sheet_refs(std::string_view part_text, const SheetRenames& renames) {
    if (renames.empty()) return std::string(part_text);
    return rewrite_chart_formula_texts(part_text, [&](const std::string& f) {
        return formula::rewrite::rename_sheets_references(f, renames);
    });
}

Result<std::string> shift_chart_refs(std::string_view part_text, std::span<const ChartRowColumnEdit> edits) {
    if (edits.empty()) return std::string(part_text);
    return rewrite_chart_formula_texts(part_text, [&](const std::string& f) -> Result<formula::rewrite::TextChange> {
        std::string text = f;
        // Edits are applied in the order given, each to the result of the one before, so later
        // edits must be expressed in the coordinates the earlier ones leave behind.
        for (const ChartRowColumnEdit& e : edits) {
            // Series formulas always name their sheet; the formula's own sheet is none.
            KV_ASSIGN(moved, formula::rewrite::shift_references(text, "", e.sheet_key, e.edit));
            if (moved) text = std::move(*moved);
        }
        // The comparison is with the original text, not the last step, so edits that cancel each
        // other out count as no change and the element keeps its raw bytes.
        if (text == f) return formula::rewrite::TextChange{};
        return formula::rewrite::TextChange{std::move(text)};
    });
}

// Swaps the formula inside the first `container` element of one series and leaves the rest of that
// element alone. `container` must be the complete opening tag, brackets included, because both the
// search and the closing tag are built from it.
Result<std::string> replace_reference(std::string_view series_text, std::string_view container,
                                      std::string_view reference) {
    const std::string tag(container);
    // Dropping the leading bracket and putting the closing one in front turns the tag name c:tx
    // into its end tag.
    const std::string closing = "</" + tag.substr(1);
    size_t start = series_text.find(container);
    if (start == npos) return fail("chart series is missing " + tag + " reference");
    size_t end = series_text.find(closing, start + container.size());
    if (end == npos) return fail("chart series " + tag + " reference is unterminated");
    // The view is cut at the container's end so that a formula of a later element is not taken: a
    // c:tx holding only literal text fails here instead of matching the formula in c:cat. Because
    // the cut view still starts at 0, the offset found is valid in series_text too.
    size_t f = series_text.substr(0, end).find("<c:f>", start + container.size());
    if (f == npos) return fail("chart series " + tag + " reference is missing <c:f>");
    // 5 is the length of the formula's opening tag.
    size_t body = f + 5;
    size_t f_end = series_text.find("</c:f>", body);
    if (f_end == npos) return fail("chart series formula element is unterminated");
    return replace_range(series_text, body, f_end, reader::xml_escape(reference));
}

// Replaces the val attribute of the first element with the given name. It does not create
// anything: an absent element and an absent attribute are both errors, with separate messages.
Result<std::string> replace_marker_attr(std::string_view series_text, std::string_view element_opening,
                                        std::string_view value, std::string_view missing_value_message) {
    size_t start = find_named(series_text, element_opening);
    if (start == npos) return fail("chart series marker is missing");
    size_t gt = tag_end(series_text, start);
    if (gt == npos) return fail("chart series marker symbol is unterminated");
    std::string_view tag = series_text.substr(start, gt + 1 - start);
    AttrValue a = find_attr(tag, "val");
    // The value must be double-quoted: a value in apostrophes is reported as missing.
    if (a.status == AttrStatus::Unterminated) return fail("chart series marker symbol is unterminated");
    if (a.status != AttrStatus::Found || a.quote != '"') return fail(std::string(missing_value_message));
    // The attribute offsets count from the start of the tag, so `start` is added to turn them into
    // offsets in the series.
    return replace_range(series_text, start + a.begin, start + a.end, value);
}

namespace {

// Runs the requested edits one after another over a private copy of the series; unset fields are
// skipped. The first failure returns at once, and the partly edited copy is dropped with it.
Result<std::string> apply_series_formulas(std::string series, const ChartSeriesEditArgs& e) {
    // Takes over the text of a successful edit, so the next edit searches the updated series and
    // computes fresh offsets. The edit has already built its own string by then, so replacing
    // `series` does not disturb what it was reading.
    auto step = [&](Result<std::string> r) -> Status {
        if (!r) return fail(std::move(r.error()));
        series = std::move(*r);
        return {};
    };
    Status st;
    auto flag = [](bool b) { return std::string_view(b ? "1" : "0"); };
    // The && order matters: the optional is tested before it is dereferenced, and the assignment
    // inside the condition keeps the status for the error return.
    if (e.name_formula && !(st = step(replace_reference(series, "<c:tx>", *e.name_formula)))) return fail(st.error());
    if (e.categories_formula && !(st = step(replace_reference(series, "<c:cat>", *e.categories_formula))))
        return fail(st.error());
    if (e.values_formula && !(st = step(replace_reference(series, "<c:val>", *e.values_formula))))
        return fail(st.error());
    if (e.marker_symbol &&
        !(st = step(replace_marker_attr(series, "<c:symbol", *e.marker_symbol, "chart marker symbol is missing val"))))
        return fail(st.error());
    if (e.marker_size) {
        std::string size = with_number("", *e.marker_size, "");
        if (!(st = step(replace_marker_attr(series, "<c:size", size, "chart marker size is missing val"))))
            return fail(st.error());
    }
    if (e.smooth &&
        !(st = step(replace_marker_attr(series, "<c:smooth", flag(*e.smooth), "chart series smooth is missing val"))))
        return fail(st.error());
    if (e.invert_if_negative &&
        !(st = step(replace_marker_attr(series, "<c:invertIfNegative", flag(*e.invert_if_negative),
                                        "chart series invert-if-negative is missing val"))))
        return fail(st.error());
    if (e.deleted &&
        !(st = step(replace_marker_attr(series, "<c:delete", flag(*e.deleted), "chart series delete is missing val"))))
        return fail(st.error());
    return series;
}

}  // namespace

const std::vector<CountedKind>& series_kinds() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid for callers.
    static const std::vector<CountedKind> kinds{{"<c:ser", "</c:ser>"}};
    return kinds;
}

std::string series_out_of_range(uint64_t k) { return with_number("chart series index ", k, " is out of range"); }

Result<std::string> rewrite_chart_series_formulas(std::string_view part_text, const ChartSeriesEdits& edits) {
    if (edits.empty()) return std::string(part_text);
    CountScan scan = scan_counted(part_text, series_kinds());
    // The callback edits a copy of a single series and has no need of the index it is passed,
    // since the edit arguments already belong to that series.
    return rewrite_counted(part_text, scan, descending(edits), kSeriesUnterminated,
                           series_out_of_range,
                           [](uint64_t, const ChartSeriesEditArgs& e, std::string_view series) {
                               return apply_series_formulas(std::string(series), e);
                           });
}

}  // namespace korvane::writer
