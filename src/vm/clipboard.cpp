// Copy and paste: the clipboard snapshot (values of the copied areas) and the paste into the
// active sheet, with its shape and merged-range checks. Every check runs before the first
// write, so a refused paste leaves the workbook as it was; the refusals that diagnosis
// explains record their resolution failure just before the paste returns its message.
#include <algorithm>
#include <tuple>

#include "base/numtext.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"
#include "vm/interpreter.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

using types::CellContent;
using types::Variant;

namespace {

using Grid = std::vector<std::vector<Variant>>;

Grid read_area(const model::CellStore* cells, const Rect& r) {
    Grid out;
    if (r.empty()) return out;
    out.assign(r.rows(), std::vector<Variant>(r.cols()));
    if (!cells) return out;
    cells->visit_rect(r.first_row, r.first_col, r.last_row, r.last_col,
                      [&](uint32_t row, uint32_t col, const CellContent& cell) {
                          out[row - r.first_row][col - r.first_col] = cell.value;
                          return true;
                      });
    return out;
}

Rect to_rect(const reader::CellRect& m) { return Rect{m.first_row, m.first_col, m.last_row, m.last_col}; }

bool intersects(const Rect& a, const Rect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.first_row >= outer.first_row && inner.last_row <= outer.last_row &&
           inner.first_col >= outer.first_col && inner.last_col <= outer.last_col;
}

std::string without_dollars(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '$') s.push_back(c);
    return s;
}

// The single-cell bounds message for the first cell (row-major) of a rectangle of h rows and
// w columns at (row, col) that lies outside the grid; none when all of it is inside.
std::optional<std::string> outside_grid(uint64_t row, uint64_t col, uint64_t h, uint64_t w) {
    if (h == 0 || w == 0) return std::nullopt;
    auto msg = [](uint64_t r, uint64_t c) { return model::check_cell_bounds(r, c).error(); };
    if (row < 1 || row > model::kMaxRows || col < 1 || col > model::kMaxCols) return msg(row, col);
    if (col + w - 1 > model::kMaxCols) return msg(row, uint64_t(model::kMaxCols) + 1);
    if (row + h - 1 > model::kMaxRows) return msg(uint64_t(model::kMaxRows) + 1, col);
    return std::nullopt;
}

std::string shape_text(uint64_t rows, uint64_t cols) {
    std::string s;
    append_uint(s, rows);
    s += 'x';
    append_uint(s, cols);
    return s;
}

const char kMultiAreaUnsupported[] =
    "Paste error: multi-area paste is not yet supported by korvane (diagnosed, not executed)";

}  // namespace

Status Interpreter::copy_areas_to_clipboard(std::string_view sheet_key, const std::vector<Rect>& areas,
                                            std::string_view address) {
    // The snapshot holds a value for every copied cell, stored or not, so the copied cell count
    // is held to the cell budget before anything is read; a refused copy keeps the previous
    // clipboard.
    uint64_t total = 0;
    for (const Rect& a : areas) total = a.cells() > UINT64_MAX - total ? UINT64_MAX : total + a.cells();
    KV_TRY(wb.check_rect_cells(total));
    const model::CellStore* cells = wb.sheet(sheet_key) ? &wb.sheet(sheet_key)->content.cells : nullptr;
    ClipboardState clip;
    clip.address = std::string(address);
    clip.sheet = std::string(sheet_key);
    clip.areas = areas;
    for (const Rect& a : areas) clip.area_values.push_back(read_area(cells, a));
    if (areas.size() == 1) clip.values = clip.area_values.front();
    if (calls.current_span) clip.copy_position = {calls.current_span->start, calls.current_span->end};
    if (!areas.empty()) {
        const Rect& a = areas.front();
        clip.rows = static_cast<uint32_t>(std::min<uint64_t>(a.rows(), UINT32_MAX));
        clip.cols = static_cast<uint32_t>(std::min<uint64_t>(a.cols(), UINT32_MAX));
    }
    clipboard = std::move(clip);
    return {};
}

std::optional<HiddenCellsObservation> Interpreter::hidden_cells_observation() const {
    if (!clipboard || clipboard->areas.size() != 1) return std::nullopt;
    return vm::hidden_cells_observation(wb, clipboard->sheet, clipboard->address, clipboard->areas.front());
}

Status Interpreter::do_paste(std::string_view destination, bool transpose) {
    using K = ResolutionFailureKind;
    const std::string active = wb.active();
    KV_TRY(check_sheet_not_protected(active, wb.sheet_display_name(active)));
    if (!clipboard) {
        err.resolution_failure = K{K::PasteWithoutCopy{std::string(destination)}};
        return fail("Paste error: Clipboard is empty");
    }
    // The paste works on its own copy, so the snapshot stays intact whatever happens below.
    const ClipboardState clip = *clipboard;
    const std::string dest_text(destination);
    auto dest_areas = wb.resolve_multi_area_addr(destination);
    const size_t n = clip.areas.size();

    if (n > 1 || (dest_areas && dest_areas->size() > 1)) {
        if (n > 1 && !transpose && dest_areas && dest_areas->size() == n) {
            bool same = true;
            for (size_t i = 0; i < n && same; ++i)
                same = clip.areas[i].rows() == (*dest_areas)[i].rows() && clip.areas[i].cols() == (*dest_areas)[i].cols();
            if (same) {
                uint64_t total = 0;
                for (const Rect& d : *dest_areas) {
                    if (d.empty()) continue;
                    if (auto m = outside_grid(d.first_row, d.first_col, d.rows(), d.cols())) return fail(*m);
                    total += d.cells();
                }
                KV_TRY(wb.check_rect_cells(total));
                model::CellStore& cells = wb.cells_mut();
                for (size_t i = 0; i < n; ++i) {
                    const Rect& d = (*dest_areas)[i];
                    const Grid& g = clip.area_values[i];
                    for (size_t r = 0; r < g.size(); ++r)
                        for (size_t c = 0; c < g[r].size(); ++c)
                            cells.set(d.first_row + uint32_t(r), d.first_col + uint32_t(c), CellContent(g[r][c]));
                }
                return {};
            }
        }
        if (!dest_areas) return fail("Paste error: invalid destination range '" + dest_text + "'");
        const size_t u = dest_areas->size();
        if (n <= 1) {
            err.resolution_failure = K{K::MultiAreaPasteUnsupported{clip.areas, *dest_areas}};
            return fail(kMultiAreaUnsupported);
        }
        if (u == 1) {
            err.resolution_failure = K{K::MultiAreaToSingleAreaPaste{clip.areas, *dest_areas}};
            std::string m = "Paste error: source has ";
            append_uint(m, n);
            m += " disjoint areas but the destination is a single area";
            return fail(std::move(m));
        }
        if (u == 0) {
            err.resolution_failure = K{K::MultiAreaPasteUnsupported{clip.areas, *dest_areas}};
            return fail(kMultiAreaUnsupported);
        }
        if (u != n) {
            err.resolution_failure = K{K::MultiAreaCountMismatch{clip.areas, *dest_areas}};
            std::string m = "Paste error: source has ";
            append_uint(m, n);
            m += " areas but destination has ";
            append_uint(m, u);
            m += " areas";
            return fail(std::move(m));
        }
        for (size_t i = 0; i < n; ++i) {
            const Rect& s = clip.areas[i];
            const Rect& d = (*dest_areas)[i];
            if (s.rows() == d.rows() && s.cols() == d.cols()) continue;
            err.resolution_failure = K{K::MultiAreaShapeMismatch{i + 1, s, d}};
            std::string m = "Paste error: area ";
            append_uint(m, i + 1);
            m += " shape mismatch (source " + shape_text(s.rows(), s.cols()) + ", destination " +
                 shape_text(d.rows(), d.cols()) + ")";
            return fail(std::move(m));
        }
        err.resolution_failure = K{K::MultiAreaPasteUnsupported{clip.areas, *dest_areas}};
        return fail(kMultiAreaUnsupported);
    }

    // Single-area path.
    const uint64_t R = clip.rows, C = clip.cols;
    const bool single_source = R == 1 && C == 1;
    const uint64_t want_rows = transpose ? C : R, want_cols = transpose ? R : C;
    uint64_t row0 = 0, col0 = 0, h = 0, w = 0;
    if (dest_text.find(':') == std::string::npos) {
        auto cell = types::parse_cell_addr(without_dollars(dest_text));
        if (!cell) return fail("Paste error: invalid destination address '" + dest_text + "'");
        row0 = cell->row;
        col0 = cell->col;
        h = want_rows;
        w = want_cols;
    } else {
        auto rr = wb.resolve_range_addr(dest_text);
        if (!rr) return fail("Paste error: invalid destination range '" + dest_text + "'");
        row0 = rr->first.row;
        col0 = rr->first.col;
        h = uint64_t(rr->second.row) - rr->first.row + 1;
        w = uint64_t(rr->second.col) - rr->first.col + 1;
        if (!single_source && (h != want_rows || w != want_cols)) {
            K::PasteShapeMismatch rec;
            rec.source_addr = clip.address;
            rec.dest_addr = dest_text;
            rec.source_rows = R;
            rec.source_cols = C;
            rec.dest_rows = h;
            rec.dest_cols = w;
            rec.dest_first_row = uint32_t(row0);
            rec.dest_first_col = uint32_t(col0);
            rec.transpose = transpose;
            rec.copy_position = clip.copy_position;
            err.resolution_failure = K{std::move(rec)};
            return fail("Paste error: shape mismatch (source " + shape_text(want_rows, want_cols) + ", destination " +
                        shape_text(h, w) + ")");
        }
    }
    // Cells never leave the grid, and the rectangle is held to the cell budget before any write.
    if (auto m = outside_grid(row0, col0, h, w)) return fail(*m);
    KV_TRY(wb.check_rect_cells(h * w));
    const Rect dest{uint32_t(row0), uint32_t(col0), uint32_t(row0 + h - 1), uint32_t(col0 + w - 1)};

    const model::Sheet* dsheet = wb.sheet(active);
    static const std::vector<reader::CellRect> kNoMerges;
    const std::vector<reader::CellRect>& dmerged = dsheet ? dsheet->merged : kNoMerges;
    for (const reader::CellRect& m : dmerged) {
        Rect mr = to_rect(m);
        if (mr.contains(dest.first_row, dest.first_col) &&
            !(mr.first_row == dest.first_row && mr.first_col == dest.first_col)) {
            err.resolution_failure =
                K{K::PasteIntoNonAnchorMergedCell{dest_text, active, mr, clip.copy_position}};
            return fail("Paste error: destination cell is inside a merged range but isn't its top-left cell");
        }
    }
    if (dest.cells() > 1) {
        std::vector<Rect> conflicts;
        for (const reader::CellRect& m : dmerged) {
            Rect mr = to_rect(m);
            if (intersects(mr, dest) && !inside(mr, dest)) conflicts.push_back(mr);
        }
        if (!conflicts.empty()) {
            err.resolution_failure =
                K{K::PastePartialMergedRange{dest_text, active, std::move(conflicts), clip.copy_position}};
            return fail("Paste error: destination partially overlaps a merged range");
        }
    }
    if (!single_source) {
        if (auto src = wb.resolve_range_addr(clip.address)) {
            const Rect srect{src->first.row, src->first.col, src->second.row, src->second.col};
            using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
            std::vector<Key> source_layout, dest_layout;
            std::vector<Rect> dest_inside;
            if (const model::Sheet* ssheet = wb.sheet(clip.sheet)) {
                for (const reader::CellRect& m : ssheet->merged) {
                    Rect mr = to_rect(m);
                    if (!inside(mr, srect)) continue;
                    source_layout.emplace_back(mr.first_row - srect.first_row, mr.first_col - srect.first_col,
                                               mr.last_row - srect.first_row, mr.last_col - srect.first_col);
                }
            }
            for (const reader::CellRect& m : dmerged) {
                Rect mr = to_rect(m);
                if (!inside(mr, dest)) continue;
                dest_inside.push_back(mr);
                uint32_t a = mr.first_row - dest.first_row, b = mr.first_col - dest.first_col;
                uint32_t c = mr.last_row - dest.first_row, d = mr.last_col - dest.first_col;
                if (transpose) dest_layout.emplace_back(b, a, d, c);
                else dest_layout.emplace_back(a, b, c, d);
            }
            std::sort(source_layout.begin(), source_layout.end());
            std::sort(dest_layout.begin(), dest_layout.end());
            if (source_layout != dest_layout) {
                err.resolution_failure = K{K::PasteMergeLayoutMismatch{clip.address, clip.sheet, dest_text, active,
                                                                       std::move(dest_inside), clip.copy_position}};
                return fail("Paste error: source and destination merge layouts differ");
            }
        }
    }

    model::CellStore& cells = wb.cells_mut();
    for (uint64_t i = 0; i < h; ++i) {
        for (uint64_t j = 0; j < w; ++j) {
            const Variant& v = single_source ? clip.values[0][0] : transpose ? clip.values[j][i] : clip.values[i][j];
            cells.set(dest.first_row + uint32_t(i), dest.first_col + uint32_t(j), CellContent(v));
        }
    }
    return {};
}

}  // namespace korvane::vm
