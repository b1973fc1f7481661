// Pending styles and number formats, row heights and column widths, and hidden rows and
// columns: per-sheet tables that the writer reads and undo does not cover.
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
    if (Sheet* s = sheet_mut(key)) merge_style_attr_edit(s->row_style_edits[row], edit);
}

void Workbook::set_column_style_on_sheet(std::string_view key, uint32_t col, const StyleAttrEdit& edit) {
    if (Sheet* s = sheet_mut(key)) merge_style_attr_edit(s->column_style_edits[col], edit);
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
