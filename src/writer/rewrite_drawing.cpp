// Drawing parts: moving two-cell anchors, and the shape rewriters (cNvPr attributes, text runs,
// fill, outline colour, width and dash, rotation, flips, preset geometry). Every shape edit
// addresses its object by the anchor index that counts the three anchor kinds together.
#include <algorithm>

#include "base/numtext.hpp"
#include "reader/xml_text.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/rewrite_toolkit.hpp"

namespace korvane::writer {

using namespace splice;

namespace {

const std::vector<CountedKind>& shape_anchor_kinds() {
    static const std::vector<CountedKind> kinds{{"<xdr:twoCellAnchor", "</xdr:twoCellAnchor>"},
                                                {"<xdr:oneCellAnchor", "</xdr:oneCellAnchor>"},
                                                {"<xdr:absoluteAnchor", "</xdr:absoluteAnchor>"}};
    return kinds;
}

std::string anchor_out_of_range(uint64_t k) { return with_number("drawing anchor index ", k, " is out of range"); }

// Applies per-anchor edits (descending anchor index) to the objects of a drawing part.
template <class Map, class Fn>
Result<std::string> rewrite_shapes(std::string_view part_text, const Map& edits, Fn&& fn) {
    if (edits.empty()) return std::string(part_text);
    CountScan scan = scan_counted(part_text, shape_anchor_kinds());
    return rewrite_counted(part_text, scan, descending(edits), "drawing anchor is unterminated", anchor_out_of_range,
                           [&](uint64_t, const auto& edit, std::string_view anchor) { return fn(anchor, edit); });
}

// Replaces the text of the first `<xdr:{child}>` of a marker content by a number.
Result<std::string> set_marker_child(std::string_view content, std::string_view child, uint64_t value) {
    const std::string open = "<xdr:" + std::string(child) + ">";
    const std::string close = "</xdr:" + std::string(child) + ">";
    size_t p = content.find(open);
    if (p == npos) return fail("drawing anchor is missing " + open);
    size_t body = p + open.size();
    size_t end = content.find(close, body);
    if (end == npos) return fail("drawing anchor " + open + " is unterminated");
    return replace_range(content, body, end, with_number("", value, ""));
}

Result<std::string> set_marker(std::string_view anchor, std::string_view marker, uint32_t col, uint32_t row) {
    const std::string open = "<xdr:" + std::string(marker) + ">";
    const std::string close = "</xdr:" + std::string(marker) + ">";
    size_t p = anchor.find(open);
    if (p == npos) return fail("drawing anchor is missing " + open);
    size_t body = p + open.size();
    size_t end = anchor.find(close, body);
    if (end == npos) return fail("drawing anchor " + open + " is unterminated");
    // Markers count from 0; the edit's cells count from 1.
    auto zero_based = [](uint32_t v) -> uint64_t { return v == 0 ? 0 : v - 1; };
    auto content = set_marker_child(anchor.substr(body, end - body), "col", zero_based(col));
    if (!content) return fail(std::move(content.error()));
    content = set_marker_child(*content, "row", zero_based(row));
    if (!content) return fail(std::move(content.error()));
    return replace_range(anchor, body, end, *content);
}

// The start tag of the first `opening` element in an anchor: [begin, '>' + 1).
struct TagAt {
    size_t begin;
    size_t end;
};

Result<TagAt> anchor_tag(std::string_view anchor, std::string_view opening, std::string_view missing,
                         std::string_view unterminated) {
    size_t p = find_named(anchor, opening);
    if (p == npos) return fail(std::string(missing));
    size_t gt = tag_end(anchor, p);
    if (gt == npos) return fail(std::string(unterminated));
    return TagAt{p, gt + 1};
}

// The six RGB digits of an ARGB colour text.
std::string_view rgb_digits(std::string_view argb) { return argb.size() > 6 ? argb.substr(argb.size() - 6) : argb; }

// The object's line element, accepted only when the first "<a:ln" is followed by a boundary byte.
Result<size_t> find_line(std::string_view anchor) {
    size_t ln = find_bounded(anchor, "<a:ln");
    if (ln == npos) return fail("drawing shape is missing <a:ln>");
    return ln;
}

Result<std::string_view> line_content(std::string_view anchor, size_t ln) {
    size_t close = anchor.find("</a:ln>", ln);
    if (close == npos) return fail("drawing shape line is unterminated");
    return anchor.substr(0, close);
}

// Sets one transform attribute (rot, flipH or flipV) in a copy of the transform start tag.
Status set_transform_attr(std::string& tag, std::string_view name, std::string_view value) {
    const std::string n(name);
    auto changed = set_attr(tag, name, value,
                            AttrMessages{"", "drawing shape transform " + n + " attribute is malformed",
                                         "drawing shape transform " + n + " attribute is unterminated"},
                            true);
    if (!changed) return fail(std::move(changed.error()));
    tag = std::move(*changed);
    return {};
}

}  // namespace

Result<AnchorRange> find_shape_anchor(std::string_view text, uint64_t anchor_index) {
    CountScan scan = scan_counted(text, shape_anchor_kinds());
    if (anchor_index >= scan.found.size()) {
        if (scan.unterminated) return fail("drawing anchor is unterminated");
        return fail(anchor_out_of_range(anchor_index));
    }
    return AnchorRange{scan.found[anchor_index].begin, scan.found[anchor_index].end};
}

std::string moved_drawing_markers(std::string_view part_text, const DrawingMarkerMove& move) {
    // The prefix of the drawing's elements, as its root element has it: "xdr:" as spreadsheet
    // programs write it, none under a default namespace.
    std::string prefix;
    for (size_t p = part_text.find('<'); p != npos; p = part_text.find('<', p + 1)) {
        if (p + 1 < part_text.size() && (part_text[p + 1] == '?' || part_text[p + 1] == '!')) continue;
        size_t e = p + 1;
        while (e < part_text.size() && part_text[e] != ' ' && part_text[e] != '>' && part_text[e] != '/' &&
               part_text[e] != '\n' && part_text[e] != '\t' && part_text[e] != '\r')
            ++e;
        const std::string_view name(part_text.data() + p + 1, e - p - 1);
        if (const size_t colon = name.find(':'); colon != std::string_view::npos) prefix = std::string(name.substr(0, colon + 1));
        break;
    }
    return moved_markers(part_text, prefix, prefix, move);
}

std::string moved_markers(std::string_view text, std::string_view marker_prefix, std::string_view number_prefix,
                          const DrawingMarkerMove& move) {
    std::string out(text);
    // The number inside <xdr:NAME>...</xdr:NAME> within [from, to) of `out`, with its span.
    struct Number {
        size_t begin, end;
        uint64_t value;
    };
    auto number_in = [&](size_t from, size_t to, std::string_view name) -> std::optional<Number> {
        const std::string open = "<" + std::string(number_prefix) + std::string(name) + ">",
                          close = "</" + std::string(number_prefix) + std::string(name) + ">";
        const size_t p = out.find(open, from);
        if (p == npos || p >= to) return std::nullopt;
        const size_t body = p + open.size();
        const size_t end = out.find(close, body);
        if (end == npos || end > to || end == body || end - body > 10) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = body; i < end; ++i) {
            if (out[i] < '0' || out[i] > '9') return std::nullopt;
            v = v * 10 + uint64_t(out[i] - '0');
        }
        return Number{body, end, v};
    };
    for (std::string_view marker : {"from", "to"}) {
        const std::string open = "<" + std::string(marker_prefix) + std::string(marker) + ">",
                          close = "</" + std::string(marker_prefix) + std::string(marker) + ">";
        for (size_t p = out.find(open); p != npos; p = out.find(open, p + 1)) {
            const size_t end = out.find(close, p);
            if (end == npos) break;
            const auto col = number_in(p, end, "col");
            const auto row = number_in(p, end, "row");
            if (!col || !row || col->value >= UINT32_MAX || row->value >= UINT32_MAX) continue;
            const auto [new_row, new_col] = move(uint32_t(row->value + 1), uint32_t(col->value + 1));
            // The later number first, so the earlier span stays where it was.
            const Number& first = col->begin < row->begin ? *col : *row;
            const Number& second = col->begin < row->begin ? *row : *col;
            const uint64_t first_value = (&first == &*col ? new_col : new_row) - 1;
            const uint64_t second_value = (&second == &*col ? new_col : new_row) - 1;
            out.replace(second.begin, second.end - second.begin, std::to_string(second_value));
            out.replace(first.begin, first.end - first.begin, std::to_string(first_value));
        }
    }
    return out;
}

Result<std::string> rewrite_drawing_anchors(std::string_view part_text,
                                            const std::map<uint64_t, DrawingAnchorArgs>& edits) {
    if (edits.empty()) return std::string(part_text);
    static const std::vector<CountedKind> two_cell{{"<xdr:twoCellAnchor", "</xdr:twoCellAnchor>"}};
    CountScan scan = scan_counted(part_text, two_cell);
    return rewrite_counted(part_text, scan, descending(edits), "drawing twoCellAnchor is unterminated",
                           anchor_out_of_range,
                           [](uint64_t, const DrawingAnchorArgs& e, std::string_view anchor) -> Result<std::string> {
                               auto r = set_marker(anchor, "from", e.from_col, e.from_row);
                               if (!r) return r;
                               return set_marker(*r, "to", e.to_col, e.to_row);
                           });
}

Result<std::string> rewrite_drawing_shape_attribute(std::string_view part_text,
                                                    const std::map<uint64_t, std::string>& edits,
                                                    std::string_view attribute_name) {
    const std::string n(attribute_name);
    // A name is only ever replaced; the optional attributes are added when missing.
    const bool may_add = attribute_name == "descr" || attribute_name == "title" || attribute_name == "hidden";
    const AttrMessages messages{"drawing cNvPr is missing " + n + " attribute", "drawing cNvPr " + n + " attribute is malformed",
                                "drawing cNvPr " + n + " attribute is unterminated"};
    return rewrite_shapes(part_text, edits, [&](std::string_view anchor, const std::string& value) -> Result<std::string> {
        auto t = anchor_tag(anchor, "<xdr:cNvPr", "drawing anchor is missing <xdr:cNvPr>", "drawing cNvPr element is unterminated");
        if (!t) return fail(std::move(t.error()));
        auto tag = set_attr(anchor.substr(t->begin, t->end - t->begin), attribute_name, reader::xml_escape(value), messages, may_add);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(anchor, t->begin, t->end, *tag);
    });
}

Result<std::string> rewrite_drawing_shape_text_runs(
    std::string_view part_text, const std::map<std::pair<uint64_t, uint64_t>, std::string>& edits) {
    // Grouped by anchor; within an anchor the runs are done in descending order too.
    std::map<uint64_t, std::vector<std::pair<uint64_t, const std::string*>>> by_anchor;
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) by_anchor[it->first.first].emplace_back(it->first.second, &it->second);
    return rewrite_shapes(part_text, by_anchor, [](std::string_view anchor, const auto& runs) -> Result<std::string> {
        std::string work(anchor);
        for (const auto& [run, text] : runs) {
            size_t p = npos, from = 0;
            for (uint64_t k = 0; k <= run; ++k) {
                p = work.find("<a:t>", from);
                if (p == npos) return fail(with_number("drawing shape text run index ", run, " is out of range"));
                from = p + 5;
            }
            size_t end = work.find("</a:t>", p + 5);
            if (end == npos) return fail("drawing shape text run is unterminated");
            work = replace_range(work, p + 5, end, reader::xml_escape(*text));
        }
        return work;
    });
}

Result<std::string> rewrite_drawing_shape_text(std::string_view part_text,
                                               const std::map<uint64_t, std::string>& edits) {
    std::map<std::pair<uint64_t, uint64_t>, std::string> runs;
    for (const auto& [anchor, text] : edits) runs.emplace(std::make_pair(anchor, uint64_t{0}), text);
    return rewrite_drawing_shape_text_runs(part_text, runs);
}

Result<std::string> rewrite_drawing_shape_fill(std::string_view part_text,
                                               const std::map<uint64_t, std::string>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const std::string& argb) -> Result<std::string> {
        const std::string_view rgb = rgb_digits(argb);
        const std::string fill = "<a:solidFill><a:srgbClr val=\"" + std::string(rgb) + "\"/></a:solidFill>";
        auto sp = anchor_tag(anchor, "<xdr:spPr", "drawing shape is missing <xdr:spPr>", "drawing shape properties are unterminated");
        if (!sp) return fail(std::move(sp.error()));
        std::string_view sp_tag = anchor.substr(sp->begin, sp->end - sp->begin);
        if (tag_self_closing(sp_tag)) {
            std::string opened(sp_tag.substr(0, sp_tag.size() - 2));
            opened += '>' + fill + "</xdr:spPr>";
            return replace_range(anchor, sp->begin, sp->end, opened);
        }
        const size_t begin = sp->end;
        const size_t end = anchor.find("</xdr:spPr>", begin);
        if (end == npos) return fail("drawing shape properties are unterminated");
        // The fill stands before the outline and the effects; the line's own fill is never taken.
        size_t cut = end;
        for (std::string_view o : {"<a:ln", "<a:effectLst", "<a:effectDag", "<a:scene3d", "<a:sp3d", "<a:extLst"})
            cut = std::min(cut, find_named(anchor, o, begin, end));
        size_t solid = find_named(anchor, "<a:solidFill", begin, cut);
        if (solid != npos) {
            size_t solid_end = anchor.substr(0, end).find("</a:solidFill>", solid);
            if (solid_end == npos) solid_end = end;
            size_t clr = find_named(anchor, "<a:srgbClr", solid, solid_end);
            if (clr == npos) return fail("drawing solid fill is missing <a:srgbClr>");
            size_t gt = tag_end(anchor, clr);
            if (gt == npos) return fail("drawing RGB color is unterminated");
            auto tag = set_attr(anchor.substr(clr, gt + 1 - clr), "val", rgb,
                                AttrMessages{"drawing RGB color is missing val", "drawing RGB color val attribute is malformed",
                                             "drawing RGB color val attribute is unterminated"},
                                false);
            if (!tag) return fail(std::move(tag.error()));
            return replace_range(anchor, clr, gt + 1, *tag);
        }
        // Another fill of the shape is replaced by the solid fill.
        for (std::string_view name : {"noFill", "gradFill", "pattFill", "blipFill", "grpFill"}) {
            size_t other = find_named(anchor, "<a:" + std::string(name), begin, cut);
            if (other == npos) continue;
            size_t gt = tag_end(anchor, other, end);
            if (gt == npos) return fail("drawing shape properties are unterminated");
            size_t other_end = gt + 1;
            if (!tag_self_closing(anchor.substr(other, gt + 1 - other))) {
                const std::string close = "</a:" + std::string(name) + ">";
                size_t c = anchor.substr(0, end).find(close, gt + 1);
                if (c == npos) return fail("drawing shape properties are unterminated");
                other_end = c + close.size();
            }
            return replace_range(anchor, other, other_end, fill);
        }
        return replace_range(anchor, cut, cut, fill);
    });
}

Result<std::string> rewrite_drawing_shape_line_color(std::string_view part_text,
                                                     const std::map<uint64_t, std::string>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const std::string& argb) -> Result<std::string> {
        auto ln = find_line(anchor);
        if (!ln) return fail(std::move(ln.error()));
        auto line = line_content(anchor, *ln);
        if (!line) return fail(std::move(line.error()));
        size_t clr = find_named(*line, "<a:srgbClr", *ln);
        if (clr == npos) return fail("drawing shape line is missing <a:srgbClr>");
        size_t gt = tag_end(anchor, clr);
        if (gt == npos) return fail("drawing line RGB color is unterminated");
        auto tag = set_attr(anchor.substr(clr, gt + 1 - clr), "val", rgb_digits(argb),
                            AttrMessages{"drawing line RGB color is missing val", "drawing line RGB color val attribute is malformed",
                                         "drawing line RGB color val attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(anchor, clr, gt + 1, *tag);
    });
}

Result<std::string> rewrite_drawing_shape_line_width(std::string_view part_text,
                                                     const std::map<uint64_t, uint32_t>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, uint32_t emu) -> Result<std::string> {
        auto ln = find_line(anchor);
        if (!ln) return fail(std::move(ln.error()));
        size_t gt = tag_end(anchor, *ln);
        if (gt == npos) return fail("drawing shape line is unterminated");
        auto tag = set_attr(anchor.substr(*ln, gt + 1 - *ln), "w", with_number("", emu, ""),
                            AttrMessages{"", "drawing line width w attribute is malformed",
                                         "drawing line width w attribute is unterminated"},
                            true);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(anchor, *ln, gt + 1, *tag);
    });
}

Result<std::string> rewrite_drawing_shape_line_dash(std::string_view part_text,
                                                    const std::map<uint64_t, std::string>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const std::string& dash) -> Result<std::string> {
        auto ln = find_line(anchor);
        if (!ln) return fail(std::move(ln.error()));
        auto line = line_content(anchor, *ln);
        if (!line) return fail(std::move(line.error()));
        size_t pd = find_named(*line, "<a:prstDash", *ln);
        if (pd == npos) return fail("drawing shape line is missing <a:prstDash>");
        size_t gt = tag_end(anchor, pd);
        if (gt == npos) return fail("drawing preset dash is unterminated");
        auto tag = set_attr(anchor.substr(pd, gt + 1 - pd), "val", dash,
                            AttrMessages{"drawing preset dash is missing val", "drawing preset dash val attribute is malformed",
                                         "drawing preset dash val attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(anchor, pd, gt + 1, *tag);
    });
}

namespace {

// Sets transform attributes (name, value) on the object's <a:xfrm> start tag, in order.
Result<std::string> set_transform(std::string_view anchor, const std::vector<std::pair<std::string_view, std::string>>& attrs) {
    auto t = anchor_tag(anchor, "<a:xfrm", "drawing shape is missing <a:xfrm>", "drawing shape transform is unterminated");
    if (!t) return fail(std::move(t.error()));
    std::string tag(anchor.substr(t->begin, t->end - t->begin));
    for (const auto& [name, value] : attrs) {
        if (auto st = set_transform_attr(tag, name, value); !st) return fail(st.error());
    }
    return replace_range(anchor, t->begin, t->end, tag);
}

}  // namespace

Result<std::string> rewrite_drawing_shape_rotation(std::string_view part_text,
                                                   const std::map<uint64_t, int32_t>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, int32_t degrees) {
        std::string v;
        append_int(v, int64_t{degrees} * 60000);
        return set_transform(anchor, {{"rot", v}});
    });
}

Result<std::string> rewrite_drawing_shape_flip(std::string_view part_text,
                                               const std::map<uint64_t, DrawingFlipArgs>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const DrawingFlipArgs& f) {
        std::vector<std::pair<std::string_view, std::string>> attrs;
        if (f.horizontal) attrs.emplace_back("flipH", *f.horizontal ? "1" : "0");
        if (f.vertical) attrs.emplace_back("flipV", *f.vertical ? "1" : "0");
        return set_transform(anchor, attrs);
    });
}

Result<std::string> rewrite_drawing_shape_geometry(std::string_view part_text,
                                                   const std::map<uint64_t, std::string>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const std::string& preset) -> Result<std::string> {
        auto t = anchor_tag(anchor, "<a:prstGeom", "drawing shape is missing <a:prstGeom>",
                            "drawing preset geometry is unterminated");
        if (!t) return fail(std::move(t.error()));
        auto tag = set_attr(anchor.substr(t->begin, t->end - t->begin), "prst", preset,
                            AttrMessages{"drawing preset geometry is missing prst",
                                         "drawing preset geometry prst attribute is malformed",
                                         "drawing preset geometry prst attribute is unterminated"},
                            false);
        if (!tag) return fail(std::move(tag.error()));
        return replace_range(anchor, t->begin, t->end, *tag);
    });
}

}  // namespace korvane::writer
