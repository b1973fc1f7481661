/*
 * Finds the charts that a drawing part places on a sheet and works out their size in whole columns
 * and rows. Each anchor element is cut out and scanned separately into one intermediate record.
 * The caller then uses the part that suits the anchor kind: the distance between corners for
 * two-cell anchors, the extent for one-cell anchors. An anchor that lacks what its kind needs is
 * skipped without affecting the others.
 */
#include "reader/drawings.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {

namespace {

// Columns of 771,428 EMU and rows of 168,750 EMU, rounded to nearest. The sums are formed in
// 64 bits: an extent near 2^32 must give the largest size, not wrap to a tiny one.
uint32_t extent_cells(std::optional<uint32_t> emu, uint64_t cell, uint64_t half) {
    if (!emu) return 1;
    // Adding half a cell before dividing does the rounding: 1,200,000 EMU of width gives 1,585,714
    // / 771,428, so 2 columns, while 300,000 gives 0, which the clamp lifts to 1.
    uint64_t n = (static_cast<uint64_t>(*emu) + half) / cell;
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, 255));
}

struct Corner {
    std::optional<uint32_t> col;
    std::optional<uint32_t> row;
    // Tests presence, not value, so column 0 or row 0 is a usable coordinate.
    bool valid() const { return col && row; }
};

struct AnchorScan {
    std::optional<std::string> rel_id;
    Corner from;
    Corner to;
    std::optional<uint32_t> cx;
    std::optional<uint32_t> cy;
};

AnchorScan scan_anchor(std::string_view anchor) {
    AnchorScan s;
    Corner* corner = nullptr;  // the open from or to element
    enum class Pending { None, Col, Row } pending = Pending::None;
    XmlIter it(anchor);
    while (const Ev* ev = it.next_ev()) {
        std::string_view name = ev->local();
        switch (ev->kind) {
            case Ev::Start:
            case Ev::Empty:
                if (name == "chart") {
                    if (const Attr* id = ev->attr("id")) s.rel_id = id->value_string();
                } else if (name == "ext") {
                    s.cx = attr_u32(*ev, "cx");
                    s.cy = attr_u32(*ev, "cy");
                } else if (ev->kind == Ev::Start) {
                    if (name == "from") corner = &s.from;
                    else if (name == "to") corner = &s.to;
                    else if (name == "col") pending = Pending::Col;
                    else if (name == "row") pending = Pending::Row;
                }
                break;
            case Ev::Text:
                // Only the text right after a col or row start tag sets that coordinate.
                if (pending != Pending::None && corner != nullptr) {
                    // A text that is not a number empties the coordinate, which makes the corner
                    // invalid and drops the anchor.
                    auto v = parse_u32(ev->text().view());
                    (pending == Pending::Col ? corner->col : corner->row) = v;
                }
                // Cleared after any text, so the offset that follows a col or row value cannot
                // overwrite it.
                pending = Pending::None;
                break;
            case Ev::End:
                if (name == "from" || name == "to") corner = nullptr;
                break;
        }
    }
    return s;
}

}  // namespace

uint32_t one_cell_anchor_cols(std::optional<uint32_t> cx) { return extent_cells(cx, 771428, 385714); }
uint32_t one_cell_anchor_rows(std::optional<uint32_t> cy) { return extent_cells(cy, 168750, 84375); }

std::vector<ChartAnchor> drawing_chart_anchors(std::string_view drawing_text) {
    std::vector<ChartAnchor> out;
    // Columns 2 to 7 give 5; equal or reversed corners give 1, which also keeps the unsigned
    // difference from wrapping.
    auto span = [](uint32_t from, uint32_t to) { return to > from ? to - from : 1u; };
    for (const std::string& anchor : extract_all_raw_elements(drawing_text, "twoCellAnchor")) {
        AnchorScan s = scan_anchor(anchor);
        if (!s.rel_id || !s.from.valid() || !s.to.valid()) continue;
        out.push_back(ChartAnchor{std::move(*s.rel_id), span(*s.from.col, *s.to.col), span(*s.from.row, *s.to.row)});
    }
    for (const std::string& anchor : extract_all_raw_elements(drawing_text, "oneCellAnchor")) {
        AnchorScan s = scan_anchor(anchor);
        // Only the from corner is required, because a missing extent still yields a size of 1.
        if (!s.rel_id || !s.from.valid()) continue;
        out.push_back(ChartAnchor{std::move(*s.rel_id), one_cell_anchor_cols(s.cx), one_cell_anchor_rows(s.cy)});
    }
    return out;
}

}  // namespace korvane::reader
