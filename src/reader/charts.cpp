/*
 * Condenses a chart part into one summary record. The f elements supply the range references,
 * which must agree on their rows before the rest is read; titles, legend and series colours are
 * then gathered by separate passes over the same text. Those passes keep no shared state, so their
 * order is free. Missing titles, legend or colours leave the record with empty values, while
 * unusable ranges or an unsupported chart kind give no record.
 */
#include "reader/charts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {
namespace {

// One side of a range reference: trimmed, '$' removed, letters then digits.
std::optional<CellCoord> ref_corner(std::string_view side) {
    std::string cleaned;
    for (char ch : unicode::trim(side))
        if (ch != '$') cleaned += ch;
    return parse_a1_cell(cleaned);
}

// "Sheet1!$B$2:$B$10" -> (2, 2, 10, 2); single cells and other shapes give nothing.
std::optional<CellRect> range_reference(std::string_view text) {
    // Cuts at the last '!', because a quoted sheet name may contain one: 'a!b'!$A$1:$A$5 leaves
    // $A$1:$A$5.
    size_t bang = text.rfind('!');
    if (bang != std::string_view::npos) text = text.substr(bang + 1);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    auto a = ref_corner(text.substr(0, colon));
    auto b = ref_corner(text.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return CellRect{a->row, a->col, b->row, b->col};
}

std::vector<CellRect> range_references(std::string_view chart) {
    std::vector<CellRect> out;
    // Collects the text of one f element. It is parsed only at the end tag, so a reference
    // delivered in several text events is still read whole.
    std::string buffer;
    bool in_f = false;
    XmlIter it(chart);
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind == Ev::Start && ev->is("f")) {
            buffer.clear();
            in_f = true;
        } else if (ev->kind == Ev::Text) {
            if (in_f) ev->append_text(buffer);
        } else if (ev->kind == Ev::End && ev->is("f")) {
            if (in_f)
                if (auto r = range_reference(buffer)) out.push_back(*r);
            in_f = false;
        }
    }
    return out;
}

// The chart's own title: the text of the title element directly inside the chart element.
// Axis titles are not taken for it; a chart with no title element anywhere gives the text of
// all its t elements.
std::string own_title(std::string_view chart) {
    uint32_t chart_depth = 0;  // depth of the open chart element; 0: none open
    bool any_title = false;
    XmlIter it(chart);
    while (const Ev* ev = it.next_ev()) {
        if (ev->is_tag() && ev->is("title")) {
            any_title = true;
            // Depth tells the chart's own title from an axis title: with the chart element at
            // depth 2, its title is at 3, while one inside plotArea and catAx is at 5.
            if (chart_depth != 0 && ev->depth == chart_depth + 1) {
                if (ev->kind == Ev::Empty) return std::string();
                // The search starts at this very tag, so an axis title earlier in the text cannot
                // be returned in its place.
                auto span = find_raw_element(chart, "title", ev->begin);
                return span ? chart_text(span->in(chart)) : std::string();
            }
        } else if (ev->kind == Ev::Start && ev->is("chart") && chart_depth == 0) {
            // Only the outermost open chart element counts; one nested inside it does not move the
            // reference depth.
            chart_depth = ev->depth;
        } else if (ev->kind == Ev::End && chart_depth != 0 && ev->depth == chart_depth && ev->is("chart")) {
            chart_depth = 0;
        }
    }
    // Titles were seen, but none belonged to the chart itself. Falling through to chart_text would
    // present axis titles as the chart's title.
    if (any_title) return std::string();
    return chart_text(chart);
}

// Whether the chart holds a legend element, prefixed ("c:legend") or in the default
// namespace ("legend") alike.
bool has_legend_element(std::string_view chart) {
    XmlIter it(chart);
    while (const Ev* ev = it.next_ev())
        if (ev->is_tag() && ev->is("legend")) return true;
    return false;
}

// Gives at most one colour per series, that of its first srgbClr element. A series without one
// adds no entry, so an index in this list need not match the index of the series.
std::vector<std::string> series_colors(std::string_view chart) {
    std::vector<std::string> out;
    for (const std::string& ser : extract_all_raw_elements(chart, "ser")) {
        XmlIter it(ser);
        while (const Ev* ev = it.next_ev()) {
            if (!ev->is_tag() || !ev->is("srgbClr")) continue;
            if (const Attr* val = ev->attr("val")) out.push_back(unicode::ascii_upper(val->value().view()));
            break;
        }
    }
    return out;
}

}  // namespace

std::string chart_text(std::string_view fragment) {
    std::string out;
    bool in_t = false;
    XmlIter it(fragment);
    while (const Ev* ev = it.next_ev()) {
        // Text outside t elements is skipped, which keeps the whitespace between tags out of the
        // result.
        if (ev->kind == Ev::Start && ev->is("t")) in_t = true;
        else if (ev->kind == Ev::End && ev->is("t")) in_t = false;
        else if (ev->kind == Ev::Text && in_t) ev->append_text(out);
    }
    return out;
}

std::optional<std::string> axis_title(std::string_view chart, std::string_view axis_tag) {
    // Narrowing to the axis element first keeps the chart's title and the other axis's title out
    // of the search.
    auto axis = extract_raw_element(chart, axis_tag);
    if (!axis) return std::nullopt;
    auto title = extract_raw_element(*axis, "title");
    if (!title) return std::nullopt;
    std::string text = chart_text(*title);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<ChartDef> parse_chart_xml(std::string_view chart) {
    std::vector<CellRect> rects = range_references(chart);
    if (rects.empty()) return std::nullopt;
    // A reference into rects, so the vector must not change while it is in use.
    const CellRect& first = rects.front();
    uint32_t last_col = first.last_col;
    for (const CellRect& r : rects) {
        // Single-cell references, such as a series name, were already left out by range_reference
        // and so cannot fail this row test.
        if (r.first_row != first.first_row || r.last_row != first.last_row) return std::nullopt;
        // Only the right edge grows; the left edge stays that of the first reference. A2:A10,
        // B2:B10 and C2:C10 together give columns 1 to 3.
        last_col = std::max(last_col, r.last_col);
    }
    if (first.first_col > last_col) return std::nullopt;

    ChartDef def;
    // A plain text search with the line kind tried first, so a chart that contains both is
    // reported as "line".
    if (chart.find("lineChart") != std::string_view::npos) def.kind = "line";
    else if (chart.find("barChart") != std::string_view::npos) def.kind = "bar";
    else return std::nullopt;

    // The header is taken to be the row just above the data: data from row 5 gives 4. Rows 1 and 2
    // both give 1, so the result does not fall below the first row.
    def.header_row = first.first_row <= 2 ? 1 : first.first_row - 1;
    def.first_col = first.first_col;
    def.last_row = first.last_row;
    def.last_col = last_col;
    def.title = own_title(chart);
    def.x_axis_title = axis_title(chart, "catAx");
    def.y_axis_title = axis_title(chart, "valAx");
    def.has_legend = has_legend_element(chart);
    def.series_colors = series_colors(chart);
    def.width_cols = 7;
    def.height_rows = 16;
    return def;
}

}  // namespace korvane::reader
