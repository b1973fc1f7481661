// Chart series line and fill colours: the value of an existing RGB colour element in a series'
// shape properties is replaced; nothing is inserted.
#include "writer/part_rewriters.hpp"
#include "writer/rewrite_chart_common.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// The shape-properties content of a series: [begin, end) offsets in the series text.
Result<Span> series_shape_properties(std::string_view series) {
    size_t sp = find_named(series, "<c:spPr");
    if (sp == npos) return fail("chart series is missing <c:spPr>");
    size_t gt = tag_end(series, sp);
    if (gt == npos) return fail("chart series <c:spPr> is unterminated");
    // A self-closing element gives an empty span just after the tag. The callers then find nothing
    // inside it and report the missing line or fill.
    if (tag_self_closing(series.substr(sp, gt + 1 - sp))) return Span{gt + 1, gt + 1};
    size_t close = series.find("</c:spPr>", gt + 1);
    if (close == npos) return fail("chart series <c:spPr> is unterminated");
    return Span{gt + 1, close};
}

// Replaces the val of the RGB colour element starting at `clr` in the series text.
Result<std::string> recolor(std::string_view series, size_t clr, std::string_view color, std::string_view subject) {
    // The subject starts each error message, so a line and a fill failure can be told apart.
    const std::string s(subject);
    size_t gt = tag_end(series, clr);
    if (gt == npos) return fail(s + " is unterminated");
    // Only the start tag is rebuilt. Other attributes stay, and so do child elements of the
    // colour, which lie beyond gt.
    auto tag = set_attr(series.substr(clr, gt + 1 - clr), "val", color,
                        AttrMessages{s + " is missing val", s + " val attribute is malformed",
                                     s + " val attribute is unterminated"},
                        false);
    if (!tag) return fail(std::move(tag.error()));
    return replace_range(series, clr, gt + 1, *tag);
}

// Narrows the search level by level: shape properties, outline, solid fill, RGB colour. A level
// that is absent is an error, and each level has its own message.
Result<std::string> recolor_line(std::string_view series, std::string_view color) {
    auto sp = series_shape_properties(series);
    if (!sp) return fail(std::move(sp.error()));
    size_t ln = find_named(series, "<a:ln", sp->begin, sp->end);
    if (ln == npos) return fail("chart series is missing <a:ln>");
    size_t gt = tag_end(series, ln, sp->end);
    if (gt == npos) return fail("chart series <a:ln> is unterminated");
    size_t line_end;
    if (tag_self_closing(series.substr(ln, gt + 1 - ln))) {
        // A self-closing outline ends where its tag does, so the fill search below gets an empty
        // range and fails with the missing fill message.
        line_end = gt + 1;
    } else {
        // Cutting the text at the end of the shape properties bounds the search, while starting
        // the cut at 0 keeps the offsets valid for the whole series.
        line_end = series.substr(0, sp->end).find("</a:ln>", gt + 1);
        if (line_end == npos) return fail("chart series <a:ln> is unterminated");
    }
    size_t fill = find_named(series, "<a:solidFill", gt + 1, line_end);
    if (fill == npos) return fail("chart series line is missing <a:solidFill>");
    size_t clr = find_named(series, "<a:srgbClr", fill, line_end);
    if (clr == npos) return fail("chart series line is missing <a:srgbClr>");
    return recolor(series, clr, color, "chart series RGB color");
}

// Works like recolor_line but on the part before the outline. If only the outline has a solid
// fill, this fails instead of recolouring the line.
Result<std::string> recolor_fill(std::string_view series, std::string_view color) {
    auto sp = series_shape_properties(series);
    if (!sp) return fail(std::move(sp.error()));
    // The shape's own fill stands before its outline: the line's fill is never taken for it.
    size_t region_end = find_named(series, "<a:ln", sp->begin, sp->end);
    // Without an outline the whole of the shape properties is searched.
    if (region_end == npos) region_end = sp->end;
    size_t fill = find_named(series, "<a:solidFill", sp->begin, region_end);
    if (fill == npos) return fail("chart series fill is missing <a:solidFill>");
    size_t clr = find_named(series, "<a:srgbClr", fill, region_end);
    if (clr == npos) return fail("chart series fill is missing <a:srgbClr>");
    return recolor(series, clr, color, "chart series fill RGB color");
}

// Shared driver for both colour kinds; fn does the work on one series and takes the series first,
// then the colour, so the callback swaps the order in which rewrite_counted supplies them. An
// empty edit set returns a copy of the part without scanning it.
template <class Fn>
Result<std::string> recolor_series(std::string_view part_text, const ChartSeriesColors& colors, Fn fn) {
    if (colors.empty()) return std::string(part_text);
    CountScan scan = scan_counted(part_text, series_kinds());
    return rewrite_counted(part_text, scan, descending(colors), kSeriesUnterminated, series_out_of_range,
                           [&](uint64_t, const std::string& color, std::string_view series) { return fn(series, color); });
}

}  // namespace

Result<std::string> rewrite_chart_series_line_colors(std::string_view part_text, const ChartSeriesColors& colors) {
    return recolor_series(part_text, colors, recolor_line);
}

Result<std::string> rewrite_chart_series_fill_colors(std::string_view part_text, const ChartSeriesColors& colors) {
    return recolor_series(part_text, colors, recolor_fill);
}

}  // namespace korvane::writer
