// Pending styles and number formats, row heights and column widths, and hidden rows and
// columns: per-sheet tables that the writer reads and undo does not cover.
#include <algorithm>
#include <map>
#include <set>

#include "model/model_internal.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

void merge_style_attr_edit(StyleAttrEdit& target, const StyleAttrEdit& later) {
    if (later.font) {
        if (!target.font) target.font.emplace();
        target.font->merge_from(*later.font);
    }
    if (later.fill) target.fill = later.fill;
    if (later.border) {
        if (!target.border) target.border.emplace();
        target.border->merge_from(*later.border);
    }
    if (later.alignment) {
        if (!target.alignment) target.alignment.emplace();
        target.alignment->merge_from(*later.alignment);
    }
    if (later.protection) {
        if (!target.protection) target.protection.emplace();
        if (later.protection->locked) target.protection->locked = later.protection->locked;
        if (later.protection->hidden) target.protection->hidden = later.protection->hidden;
    }
    if (later.named_style) target.named_style = later.named_style;
}

namespace {

// Calls f(row, col) for every cell of a non-reversed rectangle, rows outer.
template <class F>
void each_cell(const Rect& r, F&& f) {
    if (r.empty()) return;
    for (uint32_t row = r.first_row;; ++row) {
        for (uint32_t col = r.first_col;; ++col) {
            f(row, col);
            if (col == r.last_col) break;
        }
        if (row == r.last_row) break;
    }
}

}  // namespace

Status Workbook::set_style_on_sheet(std::string_view key, const Rect& r, const StyleAttrEdit& edit) {
    // Whole columns and whole rows take the line styles, whatever their count of cells.
    if (!r.empty() && r.first_row == 1 && r.last_row == kMaxRows) {
        set_line_style_on_sheet(key, false, r.first_col, r.last_col, edit);
        return {};
    }
    if (!r.empty() && r.first_col == 1 && r.last_col == kMaxCols) {
        set_line_style_on_sheet(key, true, r.first_row, r.last_row, edit);
        return {};
    }
    KV_TRY(check_rect_cells(r.cells()));
    Sheet* s = sheet_mut(key);
    if (!s) return {};
    each_cell(r, [&](uint32_t row, uint32_t col) { merge_style_attr_edit(s->cell_style_edits[CellCoord{row, col}], edit); });
    return {};
}

Status Workbook::copy_style_on_sheet(std::string_view key, CellCoord source, const Rect& target) {
    KV_TRY(check_rect_cells(target.cells()));
    Sheet* s = sheet_mut(key);
    if (!s) return {};
    each_cell(target, [&](uint32_t row, uint32_t col) { s->style_copies[CellCoord{row, col}] = source; });
    return {};
}

void Workbook::set_row_style_on_sheet(std::string_view key, uint32_t row, const StyleAttrEdit& edit) {
    set_line_style_on_sheet(key, true, row, row, edit);
}

void Workbook::set_column_style_on_sheet(std::string_view key, uint32_t col, const StyleAttrEdit& edit) {
    set_line_style_on_sheet(key, false, col, col, edit);
}

namespace {

// The style of a column or row that has one: its index in the source stylesheet (0 for none)
// and the edits made to it since loading.
struct LineStyle {
    uint32_t source = 0;
    const StyleAttrEdit* edit = nullptr;
};

// The columns that have a style: a non-default one from the file (where the file's col records
// overlap, the last one covering the column counts, as the writer resolves them) or an edit.
std::map<uint32_t, LineStyle> styled_columns(const Sheet& s) {
    std::map<uint32_t, LineStyle> out;
    for (const auto& c : s.column_styles) {
        const uint32_t last = std::min(c.max, kMaxCols);
        for (uint32_t col = std::max<uint32_t>(c.min, 1); col <= last; ++col) {
            if (c.style != 0) out[col].source = c.style;
            else if (auto it = out.find(col); it != out.end()) it->second.source = 0;
        }
    }
    std::erase_if(out, [](const auto& e) { return e.second.source == 0; });
    for (const auto& [col, e] : s.column_style_edits) out[col].edit = &e;
    return out;
}

// The rows that have a style: one the file gives them (customFormat, any index) or an edit.
std::map<uint32_t, LineStyle> styled_rows(const Sheet& s) {
    std::map<uint32_t, LineStyle> out;
    for (const auto& [row, style] : s.row_styles) out[row].source = style;
    for (const auto& [row, e] : s.row_style_edits) out[row].edit = &e;
    return out;
}

// Whether every column has the same style, and which: the file's records cover them all with
// one index, and the edits are none or the same for every column (a whole sheet formatted).
std::optional<LineStyle> one_style_for_all_columns(const std::map<uint32_t, LineStyle>& styled) {
    if (styled.size() != kMaxCols) return std::nullopt;
    const LineStyle& first = styled.begin()->second;
    for (const auto& [col, line] : styled) {
        if (line.source != first.source || (line.edit == nullptr) != (first.edit == nullptr)) return std::nullopt;
        if (line.edit && !(*line.edit == *first.edit)) return std::nullopt;
    }
    return first;
}

}  // namespace

void detail::take_line_style(Sheet& s, uint32_t row, uint32_t col) {
    if (s.row_styles.empty() && s.row_style_edits.empty() && s.column_styles.empty() && s.column_style_edits.empty())
        return;
    const CellCoord at{row, col};
    if (const CellContent* c = s.content.cells.find(row, col); c && (c->has_formula() || !c->value.is_empty())) return;
    if (s.source_styles.contains(at) || s.cell_style_edits.contains(at) || s.style_copies.contains(at) ||
        s.number_format_edits.contains(at))
        return;
    LineStyle line;
    const auto row_style = s.row_styles.find(row);
    const auto row_edit = s.row_style_edits.find(row);
    if (row_style != s.row_styles.end() || row_edit != s.row_style_edits.end()) {
        if (row_style != s.row_styles.end()) line.source = row_style->second;
        if (row_edit != s.row_style_edits.end()) line.edit = &row_edit->second;
    } else {
        for (const auto& c : s.column_styles)  // the last record covering the column counts
            if (c.min <= col && col <= c.max) line.source = c.style;
        if (const auto e = s.column_style_edits.find(col); e != s.column_style_edits.end()) line.edit = &e->second;
    }
    if (line.source != 0) s.source_styles[at] = line.source;
    if (line.edit) s.cell_style_edits[at] = *line.edit;
}

// A format given to whole rows (or columns) reaches what a spreadsheet program formats with
// them: the lines' own styles, which cells made later take; every cell of the lines that
// exists (it holds a value or a formula, or has a style of its own), which keeps its own style
// under the edit; and the cells at the crossings with styled columns (rows) where none stood.
// Such a crossing showed the column's style until now (a row without a style of its own does
// not cover it; a styled row does, and then the row's new style covers it as before). A
// spreadsheet program writes a cell there holding the crossing line's style under the edit, and
// so does this. The work follows the stored cells and styled lines, never every cell of a line.
void Workbook::set_line_style_on_sheet(std::string_view key, bool rows, uint32_t first, uint32_t last,
                                       const StyleAttrEdit& edit) {
    Sheet* s = sheet_mut(key);
    const uint32_t line_max = rows ? kMaxRows : kMaxCols;
    last = std::min(last, line_max);
    if (!s || first == 0 || first > last) return;
    const Rect area = rows ? Rect{first, 1, last, kMaxCols} : Rect{1, first, kMaxRows, last};

    // Every cell of the area that exists takes the edit on top of its own style.
    auto format_cell = [&](CellCoord at) { merge_style_attr_edit(s->cell_style_edits[at], edit); };
    auto format_cells_of = [&](const auto& map) {
        if (rows) {
            for (auto it = map.lower_bound(CellCoord{first, 0}); it != map.end() && it->first.row <= last; ++it)
                format_cell(it->first);
        } else {
            for (const auto& e : map)
                if (area.contains(e.first.row, e.first.col)) format_cell(e.first);
        }
    };
    s->content.cells.visit_rect(area.first_row, area.first_col, area.last_row, area.last_col,
                                [&](uint32_t row, uint32_t col, const CellContent& c) {
                                    if (c.has_formula() || !c.value.is_empty()) format_cell(CellCoord{row, col});
                                    return true;
                                });
    format_cells_of(s->source_styles);
    format_cells_of(s->style_copies);
    format_cells_of(s->number_format_edits);
    format_cells_of(s->cell_style_edits);

    // The crossings with the styled lines of the other kind.
    const std::map<uint32_t, LineStyle> across = rows ? styled_columns(*s) : styled_rows(*s);
    auto make_crossing = [&](CellCoord at, const LineStyle& line) {
        if (s->cell_style_edits.contains(at)) return;  // a cell stands there: formatted above
        if (line.source != 0) s->source_styles[at] = line.source;
        StyleAttrEdit& e = s->cell_style_edits[at];
        if (line.edit) e = *line.edit;
        merge_style_attr_edit(e, edit);
    };
    if (!across.empty()) {
        // Lines crossing every line of this kind (a whole sheet formatted) take the edit
        // themselves; so do the rows of a row format where every column has one style, which
        // the rows then start from.
        const bool all_lines = first == 1 && last == line_max;
        if (all_lines) {
            for (const auto& [n, line] : across)
                merge_style_attr_edit((rows ? s->column_style_edits : s->row_style_edits)[n], edit);
        } else if (rows) {
            const std::map<uint32_t, LineStyle> had_style = styled_rows(*s);
            const std::optional<LineStyle> uniform = one_style_for_all_columns(across);
            for (uint32_t row = first;; ++row) {
                if (!had_style.contains(row)) {
                    if (uniform) {
                        if (uniform->source != 0) s->row_styles[row] = uniform->source;
                        if (uniform->edit) s->row_style_edits[row] = *uniform->edit;
                    } else {
                        for (const auto& [col, line] : across) make_crossing(CellCoord{row, col}, line);
                    }
                }
                if (row == last) break;
            }
        } else {
            for (const auto& [row, line] : across)
                for (uint32_t col = first;; ++col) {
                    make_crossing(CellCoord{row, col}, line);
                    if (col == last) break;
                }
        }
    }

    auto& lines = rows ? s->row_style_edits : s->column_style_edits;
    for (uint32_t n = first;; ++n) {
        merge_style_attr_edit(lines[n], edit);
        if (n == last) break;
    }
}

Status Workbook::set_number_format_on_sheet(std::string_view key, const Rect& r, const std::string& code) {
    KV_TRY(check_rect_cells(r.cells()));
    Sheet* s = sheet_mut(key);
    if (!s) return {};
    each_cell(r, [&](uint32_t row, uint32_t col) {
        s->number_formats[CellCoord{row, col}] = code;
        s->number_format_edits[CellCoord{row, col}] = code;
    });
    return {};
}

std::optional<std::string> Workbook::get_cell_number_format(uint32_t row, uint32_t col) const {
    const Sheet* s = sheet(active_);
    if (!s) return std::nullopt;
    auto it = s->number_formats.find(CellCoord{row, col});
    if (it == s->number_formats.end()) return std::nullopt;
    return it->second;
}

std::optional<double> Workbook::row_height_on_sheet(std::string_view key, uint32_t row) const {
    const Sheet* s = sheet(key);
    if (!s) return std::nullopt;
    auto it = s->row_heights.find(row);
    if (it == s->row_heights.end()) return std::nullopt;
    return it->second;
}

std::optional<double> Workbook::column_width_on_sheet(std::string_view key, uint32_t col) const {
    const Sheet* s = sheet(key);
    if (!s) return std::nullopt;
    for (const auto& w : s->column_widths)
        if (w.min <= col && w.max >= col) return w.width;
    return std::nullopt;
}

void Workbook::set_column_width_on_sheet(std::string_view key, uint32_t first, uint32_t last,
                                         std::optional<double> width) {
    Sheet* s = sheet_mut(key);
    if (!s || first > last) return;
    // The records keep their file order; the ones overlapping first..last keep only their parts
    // outside it, and the new record goes where the first of them was (or at the end).
    std::vector<reader::ColumnWidth> out;
    out.reserve(s->column_widths.size() + 2);
    bool placed = false;
    auto place = [&] {
        if (!placed && width) out.push_back(reader::ColumnWidth{first, last, *width});
        placed = true;
    };
    for (const auto& w : s->column_widths) {
        if (w.max < first || w.min > last) {
            if (w.min > last) place();
            out.push_back(w);
            continue;
        }
        if (w.min < first) out.push_back(reader::ColumnWidth{w.min, first - 1, w.width});
        place();
        if (w.max > last) out.push_back(reader::ColumnWidth{last + 1, w.max, w.width});
    }
    place();
    s->column_widths = std::move(out);
}

void Workbook::set_row_height_on_sheet(std::string_view key, uint32_t row, std::optional<double> height) {
    Sheet* s = sheet_mut(key);
    if (!s) return;
    if (height) s->row_heights[row] = *height;
    else s->row_heights.erase(row);
}

std::vector<Interval> remove_unit_from_intervals(Interval iv, uint32_t n) {
    if (n < iv.first || n > iv.last) return {iv};
    if (iv.first == iv.last) return {};
    if (n == iv.first) return {Interval{n + 1, iv.last}};
    if (n == iv.last) return {Interval{iv.first, n - 1}};
    return {Interval{iv.first, n - 1}, Interval{n + 1, iv.last}};
}

namespace {

std::vector<uint32_t> expand(const std::vector<Interval>& ivs) {
    std::set<uint32_t> all;
    for (const auto& iv : ivs) {
        if (iv.last < iv.first) continue;
        for (uint32_t n = iv.first;; ++n) {
            all.insert(n);
            if (n == iv.last) break;
        }
    }
    return {all.begin(), all.end()};
}

void set_hidden(std::optional<SheetVisibility>& vis, bool rows, uint32_t n, bool hidden) {
    if (hidden) {
        if (!vis) vis.emplace();
        auto& list = rows ? vis->hidden_rows : vis->hidden_cols;
        for (const auto& iv : list)
            if (iv.first <= n && n <= iv.last) return;
        list.push_back({n, n});
        return;
    }
    if (!vis) return;
    auto& list = rows ? vis->hidden_rows : vis->hidden_cols;
    std::vector<Interval> out;
    for (const auto& iv : list)
        for (const auto& part : remove_unit_from_intervals(iv, n)) out.push_back(part);
    list = std::move(out);
}

}  // namespace

std::vector<uint32_t> Workbook::hidden_rows_on_sheet(std::string_view key) const {
    const Sheet* s = sheet(key);
    return s && s->visibility ? expand(s->visibility->hidden_rows) : std::vector<uint32_t>{};
}

std::vector<uint32_t> Workbook::hidden_columns_on_sheet(std::string_view key) const {
    const Sheet* s = sheet(key);
    return s && s->visibility ? expand(s->visibility->hidden_cols) : std::vector<uint32_t>{};
}

void Workbook::set_row_hidden_on_sheet(std::string_view key, uint32_t row, bool hidden) {
    Sheet* s = sheet_mut(key);
    if (!s) return;
    const std::optional<SheetVisibility> before = s->visibility;
    set_hidden(s->visibility, true, row, hidden);
    if (s->visibility != before) rows_hidden_changed(key);
}

void Workbook::set_column_hidden_on_sheet(std::string_view key, uint32_t col, bool hidden) {
    if (Sheet* s = sheet_mut(key)) set_hidden(s->visibility, false, col, hidden);
}

}  // namespace korvane::model
