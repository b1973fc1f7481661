// Drawing parts: moving anchors with the rows and columns edited, and the shape rewriters (cNvPr attributes, text runs,
// fill, outline colour, width and dash, rotation, flips, preset geometry). Every shape edit
// addresses its object by the anchor index that counts the three anchor kinds together.
#include <algorithm>

#include "base/numtext.hpp"
#include "xml/text.hpp"
#include "types/a1.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/splice.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// Built on first use and shared by rewrite_shapes and find_shape_anchor, so that both number a
// drawing's objects in the same way. A change to this list would shift the anchor indexes of both
// at once.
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
    // With no edits the part is copied without a scan, so even a part with an unterminated anchor
    // comes back unchanged instead of failing.
    if (edits.empty()) return std::string(part_text);
    CountScan scan = scan_counted(part_text, shape_anchor_kinds());
    // The spans in the scan belong to the unedited text, which is why the edits go from the
    // highest index down: a new length then affects just the anchors already done. The callback
    // gets the text of one anchor and must return the whole anchor, changed or not; offsets it
    // works with count from the anchor's '<'.
    return rewrite_counted(part_text, scan, descending(edits), "drawing anchor is unterminated", anchor_out_of_range,
                           [&](uint64_t, const auto& edit, std::string_view anchor) { return fn(anchor, edit); });
}

// Replaces the text of the first `<xdr:{child}>` of a marker content by a number.
Result<std::string> set_marker_child(std::string_view content, std::string_view child, uint64_t value) {
    // The closing '>' is part of the search text, so a search for "col" finds <xdr:col> and passes
    // over <xdr:colOff>. The tag has to be written without attributes or spaces to be found.
    const std::string open = "<xdr:" + std::string(child) + ">";
    const std::string close = "</xdr:" + std::string(child) + ">";
    size_t p = content.find(open);
    if (p == npos) return fail("drawing anchor is missing " + open);
    size_t body = p + open.size();
    size_t end = content.find(close, body);
    if (end == npos) return fail("drawing anchor " + open + " is unterminated");
    return replace_range(content, body, end, with_number("", value, ""));
}

// Writes both cell numbers of a from or to marker. The search for the numbers is confined to the
// text between the marker's own tags, so setting "to" cannot touch the numbers of "from". The
// offsets inside the marker keep their values. For column 3 and row 1 the marker gets 2 and 0; a 0
// stays 0 instead of wrapping round to a huge number.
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
    // The row is looked up in the result of the column step, since that step may have changed the
    // length (9 becoming 10) and with it the position of the row. The new text is complete before
    // it is assigned to content, so the view of the old text holds for the whole call.
    content = set_marker_child(*content, "row", zero_based(row));
    if (!content) return fail(std::move(content.error()));
    return replace_range(anchor, body, end, *content);
}

// The start tag of the first `opening` element in an anchor: [begin, '>' + 1).
struct TagAt {
    size_t begin;
    size_t end;
};

// Finds the element and the end of its start tag, with the two failure texts supplied by the
// caller so that each rewriter reports its own element. The range is half-open: end - begin is the
// tag's length, and end is the first byte after it, which is where the fill rewriter starts to
// search the content.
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
    // The boundary keeps longer names that start alike, such as <a:lnRef> in a shape's style, from
    // being taken for the outline.
    size_t ln = find_bounded(anchor, "<a:ln");
    if (ln == npos) return fail("drawing shape is missing <a:ln>");
    return ln;
}

// Returns the anchor from its very first byte up to "</a:ln>", not just the inside of the line.
// Positions found in the result are therefore valid in the anchor as well, and callers use them
// that way; in return they must start their searches at ln, or they would match elements that
// stand before the line.
Result<std::string_view> line_content(std::string_view anchor, size_t ln) {
    size_t close = anchor.find("</a:ln>", ln);
    if (close == npos) return fail("drawing shape line is unterminated");
    return anchor.substr(0, close);
}

// Sets one transform attribute (rot, flipH or flipV) in a copy of the transform start tag.
Status set_transform_attr(std::string& tag, std::string_view name, std::string_view value) {
    const std::string n(name);
    // The last argument lets set_attr add an attribute that is missing, so the "missing" message
    // has no use here and stays empty.
    auto changed = set_attr(tag, name, value,
                            AttrMessages{"", "drawing shape transform " + n + " attribute is malformed",
                                         "drawing shape transform " + n + " attribute is unterminated"},
                            true);
    if (!changed) return fail(std::move(changed.error()));
    // The caller's tag is replaced after the change has succeeded; on failure it still holds its
    // former text.
    tag = std::move(*changed);
    return {};
}

}  // namespace

// Gives the span of one object by the same index the shape edits use. An index among the anchors
// found succeeds even when a later anchor is broken. Past that list, an unterminated anchor is
// reported first, because the wanted object may be the broken one or stand behind it; otherwise
// the index is out of range.
Result<AnchorRange> find_shape_anchor(std::string_view text, uint64_t anchor_index) {
    CountScan scan = scan_counted(text, shape_anchor_kinds());
    if (anchor_index >= scan.found.size()) {
        if (scan.unterminated) return fail("drawing anchor is unterminated");
        return fail(anchor_out_of_range(anchor_index));
    }
    return AnchorRange{scan.found[anchor_index].begin, scan.found[anchor_index].end};
}

namespace {

// The prefix of a drawing's elements, as its root element has it: "xdr:" as spreadsheet
// programs write it, none under a default namespace.
std::string drawing_prefix(std::string_view part_text) {
    std::string prefix;
    // Skips the XML declaration, comments and the like by the '?' or '!' after '<', and stops at
    // the first real element. The colon is kept in the result so that callers can join prefix and
    // name directly: <xdr:wsDr ...> gives "xdr:", <wsDr ...> gives an empty prefix, and so does a
    // text without elements.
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
    return prefix;
}

// One object of a drawing part: its anchor element's span and kind.
struct AnchorSpan {
    size_t begin, end;  // the whole element
    std::string_view kind;  // twoCellAnchor, oneCellAnchor or absoluteAnchor
};

// The anchors of a drawing part in document order (they do not nest); an unterminated one ends
// the list.
std::vector<AnchorSpan> drawing_anchor_spans(std::string_view text, std::string_view prefix) {
    // The kind in each span is a view of one of these literals, not of the part, so it stays valid
    // however long the spans are kept.
    static constexpr std::string_view kinds[] = {"twoCellAnchor", "oneCellAnchor", "absoluteAnchor"};
    std::vector<AnchorSpan> out;
    size_t pos = 0;
    while (true) {
        size_t best = npos;
        std::string_view kind;
        for (std::string_view k : kinds) {
            const std::string open = "<" + std::string(prefix) + std::string(k);
            // For each kind this looks for the first opening tag whose name really ends there,
            // passing over longer names with the same beginning. The nearest of the three
            // candidates wins, which gives document order although the kinds are searched one
            // after the other.
            for (size_t p = text.find(open, pos); p != npos; p = text.find(open, p + 1)) {
                const size_t after = p + open.size();
                if (after < text.size() && (text[after] == '>' || text[after] == '/' || text[after] == ' ' ||
                                            text[after] == '\t' || text[after] == '\n' || text[after] == '\r')) {
                    if (p < best) {
                        best = p;
                        kind = k;
                    }
                    break;
                }
            }
        }
        if (best == npos) break;
        const size_t gt = tag_end(text, best);
        if (gt == npos) break;
        size_t end;
        // An anchor written as an empty element ends with its own tag; searching for a closing tag
        // would run on into a later anchor and swallow everything between.
        if (text[gt - 1] == '/') {
            end = gt + 1;
        } else {
            const std::string close = "</" + std::string(prefix) + std::string(kind) + ">";
            const size_t c = text.find(close, gt);
            if (c == npos) break;
            end = c + close.size();
        }
        out.push_back(AnchorSpan{best, end, kind});
        // The next round starts behind the whole element, so nothing inside an anchor is looked at
        // as an anchor.
        pos = end;
    }
    return out;
}

// A from or to marker of an anchor: its cell (0-based, as written) and whether its offsets are
// zero, with the spans of its four numbers in the anchor's text.
struct Marker {
    struct Number {
        // A begin of npos marks a number that was not found. Its value of 0 makes the edge count
        // as lying on the cell's border, and the npos tells the writing step in
        // moved_drawing_anchors that there is no text to replace. The spans count from the start
        // of the anchor's text and are good for that unedited text alone.
        size_t begin = npos, end = npos;
        int64_t value = 0;
    };
    Number col, col_off, row, row_off;
};

// Reads a marker without changing it. The column and row must both be present and lie within the
// sheet, or there is no marker at all; an offset that is absent or unreadable merely falls back to
// the empty Number and leaves the marker usable.
std::optional<Marker> read_marker(std::string_view anchor, std::string_view prefix, std::string_view name) {
    const std::string open = "<" + std::string(prefix) + std::string(name) + ">";
    const std::string close = "</" + std::string(prefix) + std::string(name) + ">";
    const size_t p = anchor.find(open);
    if (p == npos) return std::nullopt;
    const size_t end = anchor.find(close, p);
    if (end == npos) return std::nullopt;
    auto number = [&](std::string_view child) -> std::optional<Marker::Number> {
        const std::string o = "<" + std::string(prefix) + std::string(child) + ">";
        const std::string c = "</" + std::string(prefix) + std::string(child) + ">";
        const size_t q = anchor.find(o, p);
        // A child found beyond the closing tag belongs to something else: without this check a
        // from marker lacking its row would take the row of the to marker.
        if (q == npos || q >= end) return std::nullopt;
        const size_t body = q + o.size();
        const size_t e = anchor.find(c, body);
        if (e == npos || e > end || e == body || e - body > 20) return std::nullopt;
        std::string_view digits = anchor.substr(body, e - body);
        const bool negative = digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        // Eighteen digits is a length that fits a signed 64-bit number whatever the digits are, so
        // the loop below cannot overflow. The sign has been taken off before counting.
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        int64_t v = 0;
        for (char ch : digits) {
            if (ch < '0' || ch > '9') return std::nullopt;
            v = v * 10 + (ch - '0');
        }
        return Marker::Number{body, e, negative ? -v : v};
    };
    auto col = number("col"), row = number("row");
    if (!col || !row || col->value < 0 || row->value < 0 || col->value >= types::kMaxCols ||
        row->value >= types::kMaxRows)
        return std::nullopt;
    Marker m;
    m.col = *col;
    m.row = *row;
    m.col_off = number("colOff").value_or(Marker::Number{});
    m.row_off = number("rowOff").value_or(Marker::Number{});
    return m;
}

// Where an object's edge lies on one axis: the cell (1-based) and whether it sits inside it
// (a non-zero offset) or on its top or left border.
struct Edge {
    uint64_t cell;
    bool inside;
};

// An edge after one edit: a border between two rows stays above rows inserted there when it is
// the object's far edge (the rows come after the object) and goes below them when it is its
// near edge; an edge inside a deleted row goes to the border of the first row after the band.
Edge edge_after(Edge e, const formula::rewrite::StructuralEdit& edit, bool far, uint64_t limit) {
    // The sums are made in 64 bits so that a band reaching past the 32-bit range does not wrap.
    // Inserting 2 rows at row 5 takes a near edge on the top border of row 5 to row 7, leaves a
    // far edge on that same border at 5, and takes a far edge inside row 5 to row 7. Nothing is
    // pushed beyond the limit.
    const uint64_t at = edit.at, band_end = uint64_t(edit.at) + edit.count;
    if (!edit.deletes) {
        if (e.cell > at || (e.cell == at && (e.inside || !far))) e.cell = std::min(e.cell + edit.count, limit);
        return e;
    }
    // Deleting 2 rows at row 5 gives a band end of 7: an edge in row 8 goes to row 6 with its
    // offset, one in row 6 goes to the top border of row 5 without it, and one in row 4 stays.
    if (e.cell >= band_end) e.cell -= edit.count;
    else if (e.cell >= at) e = Edge{at, false};
    return e;
}

}  // namespace

// In a drawing part the markers and the numbers inside them share the prefix of the root element,
// so it is passed for both.
std::string moved_drawing_markers(std::string_view part_text, const DrawingMarkerMove& move) {
    const std::string prefix = drawing_prefix(part_text);
    return moved_markers(part_text, prefix, prefix, move);
}

// Carries the anchors through the edits in the order given, each edit working on the positions the
// earlier ones left. An anchor whose cells are all deleted is not removed here: its text stays as
// it was and its ordinal goes to dropped. That ordinal counts all three kinds from 0, the
// numbering without_drawing_anchors takes for its ordinals.
std::string moved_drawing_anchors(std::string_view part_text, std::span<const formula::rewrite::StructuralEdit> edits,
                                  std::vector<uint64_t>& dropped) {
    if (edits.empty()) return std::string(part_text);
    const std::string prefix = drawing_prefix(part_text);
    const auto anchors = drawing_anchor_spans(part_text, prefix);
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < anchors.size(); ++i) {
        const AnchorSpan& a = anchors[i];
        if (a.kind == "absoluteAnchor") continue;
        const std::string_view anchor = part_text.substr(a.begin, a.end - a.begin);
        // The editAs attribute decides how an object follows its cells. A two-cell anchor without
        // one counts as "twoCell", which moves and sizes with the cells; a one-cell anchor has no
        // such choice and just moves.
        std::string edit_as = a.kind == "oneCellAnchor" ? "oneCell" : "twoCell";
        if (a.kind == "twoCellAnchor") {
            const size_t gt = tag_end(anchor, 0);
            const AttrValue v = find_attr(anchor.substr(0, gt == npos ? 0 : gt + 1), "editAs");
            if (v.status == AttrStatus::Found) edit_as = std::string(anchor.substr(v.begin, v.end - v.begin));
        }
        if (edit_as == "absolute") continue;
        auto from = read_marker(anchor, prefix, "from");
        if (!from) continue;
        std::optional<Marker> to = a.kind == "twoCellAnchor" ? read_marker(anchor, prefix, "to") : std::nullopt;
        // A sized object has both edges tied to cells, so it can grow, shrink or vanish. The
        // others keep their extent and are moved but never dropped.
        const bool sized = edit_as != "oneCell" && to;
        // Edges as (cell, inside) per axis; index 0 rows, 1 columns.
        Edge near[2] = {{uint64_t(from->row.value) + 1, from->row_off.value != 0},
                        {uint64_t(from->col.value) + 1, from->col_off.value != 0}};
        Edge far[2] = {near[0], near[1]};
        if (to) {
            far[0] = Edge{uint64_t(to->row.value) + 1, to->row_off.value != 0};
            far[1] = Edge{uint64_t(to->col.value) + 1, to->col_off.value != 0};
        }
        bool gone = false;
        for (const auto& e : edits) {
            const int axis = e.rows ? 0 : 1;
            const uint64_t limit = e.rows ? types::kMaxRows : types::kMaxCols;
            if (sized && e.deletes && e.count > 0) {
                // The rows (columns) the object covers: from its near edge's cell to its far
                // edge's, less that one when the far edge lies on its border.
                const uint64_t first = near[axis].cell;
                // An object from row 5 to the top border of row 8 covers rows 5 to 7, so deleting
                // 3 rows at 5 drops it, while deleting 2 leaves it between rows 5 and 6. The max
                // is for an object of no height, with both edges on the border of row 5: it counts
                // as covering row 5 instead of ending at row 4, before its start.
                const uint64_t last = std::max(first, far[axis].inside ? far[axis].cell : far[axis].cell - 1);
                if (first >= e.at && last < uint64_t(e.at) + e.count) {
                    gone = true;
                    break;
                }
            }
            // The moved near edge is held apart until the far edge is done, because the branch
            // that keeps the extent needs the old position to measure it.
            const Edge moved = edge_after(near[axis], e, false, limit);
            if (sized) {
                far[axis] = edge_after(far[axis], e, true, limit);
            } else if (to) {
                // The object keeps its extent from its moved near edge.
                if (far[axis].cell >= near[axis].cell)
                    far[axis].cell = std::min(limit, far[axis].cell - near[axis].cell + moved.cell);
            }
            near[axis] = moved;
        }
        if (gone) {
            // The anchor's text is not cut; it is copied along with the next stretch of unchanged
            // text.
            dropped.push_back(i);
            continue;
        }
        // The new numbers of the anchor, replaced from the last one back.
        std::vector<std::pair<const Marker::Number*, std::string>> numbers;
        // Collects just the numbers that differ, so an anchor the edits leave in place keeps its
        // exact text. The list points into the markers read above, which is why they are taken by
        // reference and must outlive the replacements. Edges count from 1 and the file from 0,
        // hence the 1 added in the comparison and taken off in the new text.
        auto put = [&](const Marker& m, const Edge (&edge)[2]) {
            for (int axis = 0; axis < 2; ++axis) {
                const Marker::Number& cell = axis == 0 ? m.row : m.col;
                const Marker::Number& off = axis == 0 ? m.row_off : m.col_off;
                if (uint64_t(cell.value) + 1 != edge[axis].cell) numbers.push_back({&cell, std::to_string(edge[axis].cell - 1)});
                // An edge moved onto a border (its cell deleted) loses its offset.
                if (!edge[axis].inside && off.value != 0 && off.begin != npos) numbers.push_back({&off, "0"});
            }
        };
        put(*from, near);
        if (to) put(*to, far);
        if (numbers.empty()) continue;
        // The spans were measured in the original text, and a number may change its length, as 9
        // to 10 does. Replacing from the back keeps the spans still to be used correct.
        std::sort(numbers.begin(), numbers.end(), [](const auto& x, const auto& y) { return x.first->begin > y.first->begin; });
        std::string moved(anchor);
        for (const auto& [n, text] : numbers) moved.replace(n->begin, n->end - n->begin, text);
        // Everything since the last moved anchor goes out first, byte for byte, including anchors
        // that were skipped, unchanged or dropped.
        out.append(part_text.substr(copied, a.begin - copied));
        out += moved;
        copied = a.end;
    }
    // An anchor's end can't be 0, so 0 here means that no anchor was rewritten.
    if (copied == 0) return std::string(part_text);
    out.append(part_text.substr(copied));
    return out;
}

// Cuts the anchors named by ordinals, except those named by placed. The two lists count
// differently: ordinals run over all three kinds, placed over the two-cell anchors alone. In a
// drawing with a one-cell anchor followed by two two-cell anchors, the last one is ordinal 2 but
// placed number 1.
std::string without_drawing_anchors(std::string_view part_text, std::span<const uint64_t> ordinals,
                                    std::span<const uint64_t> placed) {
    if (ordinals.empty()) return std::string(part_text);
    const auto anchors = drawing_anchor_spans(part_text, drawing_prefix(part_text));
    std::vector<bool> kept_in_place(anchors.size(), false);
    // The two-cell counter goes up once for each two-cell anchor and for no other kind, which
    // keeps it in step with the numbering of placed.
    for (size_t i = 0, two_cell = 0; i < anchors.size(); ++i)
        if (anchors[i].kind == "twoCellAnchor")
            kept_in_place[i] = std::find(placed.begin(), placed.end(), uint64_t(two_cell++)) != placed.end();
    auto gone = [&](size_t i) {
        return !kept_in_place[i] && std::find(ordinals.begin(), ordinals.end(), uint64_t(i)) != ordinals.end();
    };
    // The spans to cut, in order. An object written as alternatives (mc:AlternateContent, one
    // anchor under each choice and the fallback) goes whole when each of its anchors goes, and
    // stays otherwise: a choice left empty is not a valid drawing.
    std::vector<std::pair<size_t, size_t>> cuts;
    static constexpr std::string_view kOpen = "<mc:AlternateContent", kClose = "</mc:AlternateContent>";
    size_t handled = 0;  // the end of the last set of alternatives weighed
    for (size_t i = 0; i < anchors.size(); ++i) {
        // This anchor lies in a set of alternatives that was already decided as a whole at its
        // first anchor.
        if (anchors[i].begin < handled) continue;
        // The nearest opening before the anchor encloses it only if its closing tag comes after
        // the anchor. A set that closed earlier is just a neighbour, and the anchor is then judged
        // on its own.
        const size_t open = part_text.rfind(kOpen, anchors[i].begin);
        const size_t close = open == npos ? npos : part_text.find(kClose, open);
        if (open != npos && close != npos && close > anchors[i].begin) {
            handled = close + kClose.size();
            bool all = true;
            // Looks at the anchors from this one to the end of the set. One that stays is enough
            // to keep the whole set, including the anchors that were to go.
            for (size_t k = i; k < anchors.size() && anchors[k].begin < handled; ++k) all = all && gone(k);
            if (all) cuts.push_back({open, handled});
            continue;
        }
        if (gone(i)) cuts.push_back({anchors[i].begin, anchors[i].end});
    }
    std::string out;
    size_t copied = 0;
    // The cuts are in document order and do not overlap, since each set is handled once and its
    // anchors are skipped afterwards. One pass can therefore copy the text between them.
    for (const auto& [begin, end] : cuts) {
        out.append(part_text.substr(copied, begin - copied));
        copied = end;
    }
    out.append(part_text.substr(copied));
    return out;
}

// Passes the cell of each readable from and to marker through move and writes back the answer;
// offsets are left alone. It looks for the markers themselves and not for anchors, so neither the
// anchor kind nor editAs plays a part. The two prefixes are separate for texts where the markers
// and their numbers are prefixed differently.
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
        // Ten digits at most keep the value well within 64 bits; the 32-bit limit is checked by
        // the caller below.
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
        // The search resumes just behind the marker's '<'. Replacements happen after that point,
        // so p stays right even when the text has grown or shrunk.
        for (size_t p = out.find(open); p != npos; p = out.find(open, p + 1)) {
            const size_t end = out.find(close, p);
            if (end == npos) break;
            const auto col = number_in(p, end, "col");
            const auto row = number_in(p, end, "row");
            // A marker with an unreadable number is passed over and the rest go on. The largest
            // 32-bit value is refused as well, because adding 1 for the 1-based cell would wrap it
            // to 0.
            if (!col || !row || col->value >= UINT32_MAX || row->value >= UINT32_MAX) continue;
            // move takes and returns the row before the column, both counted from 1. Its answers
            // must be at least 1, since 1 is taken off again for the file.
            const auto [new_row, new_col] = move(uint32_t(row->value + 1), uint32_t(col->value + 1));
            // The later number first, so the earlier span stays where it was.
            const Number& first = col->begin < row->begin ? *col : *row;
            const Number& second = col->begin < row->begin ? *row : *col;
            // The two references are bound to the numbers themselves, not to copies, so comparing
            // addresses tells which of them is the column.
            const uint64_t first_value = (&first == &*col ? new_col : new_row) - 1;
            const uint64_t second_value = (&second == &*col ? new_col : new_row) - 1;
            out.replace(second.begin, second.end - second.begin, std::to_string(second_value));
            out.replace(first.begin, first.end - first.begin, std::to_string(first_value));
        }
    }
    return out;
}

// Here the index counts two-cell anchors alone, unlike the shape rewriters below: a one-cell
// anchor standing earlier in the part does not move it. Both markers are set for each edit, first
// from and then to, the second in the text the first produced.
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

// Sets one attribute on the first cNvPr element of the anchor. The value is escaped here, so
// callers pass plain text.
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
    // Walking the map backwards puts the runs of each anchor into their list from the highest to
    // the lowest. The list holds pointers to the texts in edits, which stays alive for the whole
    // call.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) by_anchor[it->first.first].emplace_back(it->first.second, &it->second);
    return rewrite_shapes(part_text, by_anchor, [](std::string_view anchor, const auto& runs) -> Result<std::string> {
        std::string work(anchor);
        for (const auto& [run, text] : runs) {
            size_t p = npos, from = 0;
            // Runs count from 0 over the anchor's <a:t> tags, so run 2 takes three rounds. Each
            // round goes on 5 bytes later, the length of the tag, and a round that finds nothing
            // means the index is too high.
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

// Setting a shape's text means replacing its first run; further runs in the same shape keep their
// text.
Result<std::string> rewrite_drawing_shape_text(std::string_view part_text,
                                               const std::map<uint64_t, std::string>& edits) {
    std::map<std::pair<uint64_t, uint64_t>, std::string> runs;
    for (const auto& [anchor, text] : edits) runs.emplace(std::make_pair(anchor, uint64_t{0}), text);
    return rewrite_drawing_shape_text_runs(part_text, runs);
}

Result<std::string> rewrite_drawing_shape_fill(std::string_view part_text,
                                               const std::map<uint64_t, std::string>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const std::string& argb) -> Result<std::string> {
        // The alpha digits are left out: FF4472C4 is written as 4472C4.
        const std::string_view rgb = rgb_digits(argb);
        const std::string fill = "<a:solidFill><a:srgbClr val=\"" + std::string(rgb) + "\"/></a:solidFill>";
        auto sp = anchor_tag(anchor, "<xdr:spPr", "drawing shape is missing <xdr:spPr>", "drawing shape properties are unterminated");
        if (!sp) return fail(std::move(sp.error()));
        std::string_view sp_tag = anchor.substr(sp->begin, sp->end - sp->begin);
        if (tag_self_closing(sp_tag)) {
            // An empty properties element is opened by dropping its "/>", keeping the attributes,
            // and then closed again around the new fill.
            std::string opened(sp_tag.substr(0, sp_tag.size() - 2));
            opened += '>' + fill + "</xdr:spPr>";
            return replace_range(anchor, sp->begin, sp->end, opened);
        }
        const size_t begin = sp->end;
        const size_t end = anchor.find("</xdr:spPr>", begin);
        if (end == npos) return fail("drawing shape properties are unterminated");
        // The fill stands before the outline and the effects; the line's own fill is never taken.
        size_t cut = end;
        // find_named gives npos for a name that is absent, so the minimum ends up at the first
        // outline or effect element, or at the end of the properties. This cut bounds the searches
        // for an existing fill below and is also the place where a new one goes in.
        for (std::string_view o : {"<a:ln", "<a:effectLst", "<a:effectDag", "<a:scene3d", "<a:sp3d", "<a:extLst"})
            cut = std::min(cut, find_named(anchor, o, begin, end));
        size_t solid = find_named(anchor, "<a:solidFill", begin, cut);
        if (solid != npos) {
            size_t solid_end = anchor.substr(0, end).find("</a:solidFill>", solid);
            if (solid_end == npos) solid_end = end;
            // Just the val of the existing colour is changed, so whatever stands inside the colour
            // element is kept. A solid fill that names its colour in another way, such as by a
            // theme colour, is a failure and not replaced.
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
            // A fill with content has to be replaced up to its closing tag; one like <a:noFill/>
            // ends with its own start tag.
            if (!tag_self_closing(anchor.substr(other, gt + 1 - other))) {
                const std::string close = "</a:" + std::string(name) + ">";
                size_t c = anchor.substr(0, end).find(close, gt + 1);
                if (c == npos) return fail("drawing shape properties are unterminated");
                other_end = c + close.size();
            }
            return replace_range(anchor, other, other_end, fill);
        }
        // The shape had no fill of its own. For properties holding a geometry followed by <a:ln>,
        // the new fill lands between the two, as the schema order asks.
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
        // The search runs from the line's start to its closing tag, so neither the shape's own
        // fill before it nor an effect's colour after it is taken.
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
        // The width is an attribute of the start tag, so the line's closing tag is not needed and
        // an empty <a:ln/> works too. A missing w is added. The value is in EMU, 12700 to a point.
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
        // The dash element must already be there; a line without one is reported as a failure and
        // not given one.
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
    // The attributes are set one after another in a copy of the start tag, and the anchor is
    // rebuilt once all have succeeded. The offset and extent inside the transform are outside that
    // tag and stay as they are. An empty list gives the anchor back unchanged.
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
        // The file holds angles in 60000ths of a degree, so 90 becomes 5400000. The product is
        // made in 64 bits because from 35792 degrees on it would no longer fit in 32. Negative
        // angles keep their sign.
        append_int(v, int64_t{degrees} * 60000);
        return set_transform(anchor, {{"rot", v}});
    });
}

Result<std::string> rewrite_drawing_shape_flip(std::string_view part_text,
                                               const std::map<uint64_t, DrawingFlipArgs>& edits) {
    return rewrite_shapes(part_text, edits, [](std::string_view anchor, const DrawingFlipArgs& f) {
        std::vector<std::pair<std::string_view, std::string>> attrs;
        // A flip that is not given leaves its attribute alone, while one given as false is written
        // as "0" and so overrides an earlier "1".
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
        // Just the preset's name changes; anything inside the geometry element, such as a list of
        // adjust values, is carried over to the new shape.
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
