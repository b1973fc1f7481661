// Chart-level settings of a carried chart part: the chart title, legend position, chart style,
// axis titles and legend overlay. A value is replaced where its element exists; a missing
// element is rendered and inserted where the chart schema puts it.
#include <algorithm>
#include <array>

#include "xml/text.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// The earliest of the first occurrences of the given element names in [from, to); npos if none.
size_t earliest(std::string_view text, std::initializer_list<std::string_view> openings, size_t from, size_t to) {
    size_t best = npos;
    for (std::string_view o : openings) best = std::min(best, find_named(text, o, from, to));
    return best;
}

// Offset just past the last occurrence of `closing` in [from, to), or `from` when there is none:
// children searched after it are not taken from inside such an element.
size_t after_last(std::string_view text, std::string_view closing, size_t from, size_t to) {
    size_t p = text.substr(0, to).rfind(closing);
    if (p == npos || p < from) return from;
    return p + closing.size();
}

// The chart element's '<' (never the <c:chartSpace root); npos when absent.
size_t find_chart_element(std::string_view text) {
    return std::min(text.find("<c:chart>"), text.find("<c:chart "));
}

}  // namespace

std::string render_chart_title_element(std::string_view title) {
    std::string out = "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>";
    reader::append_xml_escaped(out, title);
    out += "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
    return out;
}

Result<std::string> rewrite_chart_title(std::string_view text, std::string_view title) {
    // The chart's own title stands before its plot area; a title further on belongs to an axis.
    size_t limit = text.find("<c:plotArea");
    size_t t = find_bounded(text, "<c:title", 0, limit);
    if (t != npos) {
        size_t gt = tag_end(text, t);
        if (gt == npos) return fail("chart title element is unterminated");
        if (tag_self_closing(text.substr(t, gt + 1 - t))) return fail("chart title text element is missing");
        size_t close = text.find("</c:title>", gt + 1);
        if (close == npos) return fail("chart title element is unterminated");
        std::string_view inner = text.substr(0, close);
        size_t at = inner.find("<a:t>", gt + 1);
        if (at == npos) return fail("chart title text element is missing");
        size_t at_end = inner.find("</a:t>", at + 5);
        if (at_end == npos) return fail("chart title text element is unterminated");
        return replace_range(text, at + 5, at_end, reader::xml_escape(title));
    }
    // No title of its own: a new one becomes the chart element's first child, and a chart that
    // marks its automatic title deleted gets that mark cleared so the title shows.
    size_t chart = find_chart_element(text);
    size_t chart_gt = chart == npos ? npos : tag_end(text, chart);
    if (chart_gt == npos || tag_self_closing(text.substr(chart, chart_gt + 1 - chart)))
        return fail("chart title element is missing and plotArea is unavailable");
    std::string out = replace_range(text, chart_gt + 1, chart_gt + 1, render_chart_title_element(title));
    size_t plot = out.find("<c:plotArea", chart_gt + 1);
    size_t atd = find_named(out, "<c:autoTitleDeleted", chart_gt + 1, plot);
    if (atd != npos) {
        size_t gt = tag_end(out, atd, plot);
        if (gt != npos) {
            std::string_view tag = std::string_view(out).substr(atd, gt + 1 - atd);
            std::string changed;
            if (tag_self_closing(tag)) {
                changed = "<c:autoTitleDeleted val=\"0\"/>";
            } else {
                auto r = set_attr(tag, "val", "0", AttrMessages{}, true);
                changed = r ? std::move(*r) : std::string("<c:autoTitleDeleted val=\"0\">");
            }
            out = replace_range(out, atd, gt + 1, changed);
        }
    }
    return out;
}

Result<std::string> rewrite_chart_legend_position(std::string_view part_text, std::string_view position) {
    size_t lp = find_named(part_text, "<c:legendPos");
    if (lp != npos) {
        size_t gt = tag_end(part_text, lp);
        if (gt == npos) return fail("chart legend position element is unterminated");
        auto tag = set_attr(part_text.substr(lp, gt + 1 - lp), "val", position,
                            AttrMessages{"chart legend position is missing val attribute",
                                         "chart legend position val attribute is malformed",
                                         "chart legend position val attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(part_text, lp, gt + 1, *tag);
    }
    const std::string pos_element = "<c:legendPos val=\"" + std::string(position) + "\"/>";
    // A legend without a position gets one as its first child.
    size_t legend = find_named(part_text, "<c:legend");
    if (legend != npos) {
        size_t gt = tag_end(part_text, legend);
        if (gt == npos) return fail("chart legend position element is unterminated");
        std::string_view tag = part_text.substr(legend, gt + 1 - legend);
        if (tag_self_closing(tag)) {
            std::string opened(tag.substr(0, tag.size() - 2));
            opened += '>';
            opened += pos_element;
            opened += "</c:legend>";
            return replace_range(part_text, legend, gt + 1, opened);
        }
        return replace_range(part_text, gt + 1, gt + 1, pos_element);
    }
    // No legend: a new one follows the plot area.
    size_t plot = find_bounded(part_text, "<c:plotArea");
    size_t plot_close = plot == npos ? npos : part_text.find("</c:plotArea>", plot);
    if (plot_close == npos) return fail("chart legend position element is missing and plotArea is unavailable");
    size_t at = plot_close + 13;
    return replace_range(part_text, at, at, "<c:legend>" + pos_element + "<c:layout/></c:legend>");
}

Result<std::string> rewrite_chart_style(std::string_view part_text, uint32_t style) {
    if (style < 1 || style > 48) return fail("chart style must be in the range 1..=48");
    const std::string value = with_number("", style, "");
    size_t st = find_bounded(part_text, "<c:style");
    if (st != npos) {
        size_t gt = tag_end(part_text, st);
        if (gt == npos) return fail("chart style element is unterminated");
        auto tag = set_attr(part_text.substr(st, gt + 1 - st), "val", value,
                            AttrMessages{"chart style is missing val attribute", "chart style val attribute is malformed",
                                         "chart style val attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(part_text, st, gt + 1, *tag);
    }
    // The style precedes the colour-map override, pivot source, protection and chart elements.
    size_t at = std::min(earliest(part_text, {"<c:clrMapOvr", "<c:pivotSource", "<c:protection"}, 0, npos),
                         find_chart_element(part_text));
    if (at == npos) return fail("chart style element is missing and chart is unavailable");
    return replace_range(part_text, at, at, "<c:style val=\"" + value + "\"/>");
}

namespace {

struct Axis {
    size_t begin;
    size_t end;
};

Result<std::vector<Axis>> collect_axes(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kinds{"catAx", "valAx", "dateAx", "serAx"};
    std::vector<Axis> axes;
    for (std::string_view kind : kinds) {
        const std::string open = "<c:" + std::string(kind);
        const std::string close = "</c:" + std::string(kind) + ">";
        size_t pos = 0;
        while ((pos = text.find(open, pos)) != npos) {
            if (boundary_at(text, pos + open.size())) {
                size_t end = text.find(close, pos + open.size());
                if (end == npos) return fail("chart " + std::string(kind) + " element is unterminated");
                axes.push_back(Axis{pos, end + close.size()});
            }
            pos += open.size();
        }
    }
    std::stable_sort(axes.begin(), axes.end(), [](const Axis& a, const Axis& b) { return a.begin < b.begin; });
    return axes;
}

Result<std::string> title_axis(std::string_view axis, std::string_view title, uint64_t ordinal) {
    if (axis.find("<c:title") != npos) return rewrite_chart_title(axis, title);
    // A new title goes before the axis's number format, tick marks, tick labels, shape and
    // text properties and crossing axis; gridlines come before it in the schema.
    size_t from = std::max(after_last(axis, "</c:majorGridlines>", 0, axis.size()),
                           after_last(axis, "</c:minorGridlines>", 0, axis.size()));
    size_t at = earliest(axis,
                         {"<c:numFmt", "<c:majorTickMark", "<c:minorTickMark", "<c:tickLblPos", "<c:spPr", "<c:txPr",
                          "<c:crossAx"},
                         from, axis.size());
    if (at == npos) at = axis.rfind("</c:");
    if (at == npos) return fail(with_number("chart axis index ", ordinal, " is malformed"));
    return replace_range(axis, at, at, render_chart_title_element(title));
}

}  // namespace

Result<std::string> rewrite_chart_axis_titles(std::string_view part_text,
                                              const std::map<uint64_t, std::string>& axis_titles) {
    std::string work(part_text);
    // Each edit locates its axis again in the current text, later axes first.
    for (auto it = axis_titles.rbegin(); it != axis_titles.rend(); ++it) {
        auto axes = collect_axes(work);
        if (!axes) return fail(std::move(axes.error()));
        if (it->first >= axes->size()) return fail(with_number("chart axis index ", it->first, " is out of range"));
        const Axis a = (*axes)[it->first];
        auto changed = title_axis(std::string_view(work).substr(a.begin, a.end - a.begin), it->second, it->first);
        if (!changed) return fail(std::move(changed.error()));
        work = replace_range(work, a.begin, a.end, *changed);
    }
    return work;
}

Result<std::string> rewrite_chart_legend_overlay(std::string_view part_text, bool overlay) {
    size_t legend = find_bounded(part_text, "<c:legend");
    if (legend == npos) return fail("chart legend overlay requires an existing legend");
    size_t close = part_text.find("</c:legend>", legend);
    if (close == npos) return fail("chart legend element is unterminated");
    const size_t end = close + 11;
    const std::string_view value = overlay ? "1" : "0";
    size_t ov = find_named(part_text, "<c:overlay", legend, close);
    if (ov != npos) {
        size_t gt = tag_end(part_text, ov, end);
        if (gt == npos) return fail("chart legend overlay element is unterminated");
        auto tag = set_attr(part_text.substr(ov, gt + 1 - ov), "val", value,
                            AttrMessages{"chart legend overlay is missing val attribute",
                                         "chart legend overlay val attribute is malformed",
                                         "chart legend overlay val attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(part_text, ov, gt + 1, *tag);
    }
    size_t legend_gt = tag_end(part_text, legend, end);
    if (legend_gt == npos) return fail("chart legend element is malformed");
    // The overlay goes before the legend's shape and text properties and extension list; legend
    // entries, which hold text properties of their own, come before it.
    size_t from = after_last(part_text, "</c:legendEntry>", legend_gt + 1, close);
    size_t at = earliest(part_text, {"<c:spPr", "<c:txPr", "<c:extLst"}, from, close);
    if (at == npos) at = close;
    return replace_range(part_text, at, at, "<c:overlay val=\"" + std::string(value) + "\"/>");
}

}  // namespace korvane::writer
