// The per-sheet families that follow a row or column edit: merged ranges, tables (with their
// queued part edits and column lists), data validations, the SpecialCells metadata,
// the sheet autofilter, hidden intervals, row and column grouping, per-cell styles and number formats, row heights,
// column widths, row and column styles. Each step builds the family anew for the one sheet.
#include <algorithm>
#include <set>

#include "base/numtext.hpp"
#include "model/structural_edits.hpp"
#include "model/structural_internal.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"

namespace korvane::model {

namespace {

using reader::CellRect;
using reader::FilterColumn;
using reader::TableEditOp;

// The span rule on the axis's run of a rectangle; none when the run is dropped.
std::optional<CellRect> shift_rect(const CellRect& r, Axis axis, const StructuralEdit& edit) {
    CellRect out = r;
    if (axis == Axis::Rows) {
        auto s = shift_span(r.first_row, r.last_row, axis, edit);
        if (!s) return std::nullopt;
        out.first_row = s->first;
        out.last_row = s->second;
    } else {
        auto s = shift_span(r.first_col, r.last_col, axis, edit);
        if (!s) return std::nullopt;
        out.first_col = s->first;
        out.last_col = s->second;
    }
    return out;
}

// The area rule on the axis's run of a rectangle; none when the run is dropped.
std::optional<CellRect> shift_area(const CellRect& r, Axis axis, const StructuralEdit& edit) {
    CellRect out = r;
    uint32_t& near = axis == Axis::Rows ? out.first_row : out.first_col;
    uint32_t& far = axis == Axis::Rows ? out.last_row : out.last_col;
    auto s = shift_area_span(near, far, axis, edit);
    if (!s) return std::nullopt;
    near = s->first;
    far = s->second;
    return out;
}

// Whether a rectangle lies wholly in the edit's band (always, for a whole-row or whole-column
// edit); what lies outside it stays where it is.
bool covered(const CellRect& r, Axis axis, const StructuralEdit& edit) {
    return axis == Axis::Rows ? edit.covers(r.first_col, r.last_col) : edit.covers(r.first_row, r.last_row);
}

bool in_band(uint64_t x, const StructuralEdit& edit) {
    return edit.kind == StructuralEdit::Kind::Delete && x >= edit.at && x < uint64_t(edit.at) + edit.count;
}

// Filter columns of a filter range that moved from old_first to the new range: on the columns
// axis the absolute column follows the point rule and colId is taken from the new first column;
// columns deleted or pushed out of the range are dropped (`dropped` set).
std::vector<FilterColumn> shift_filter_columns(const std::vector<FilterColumn>& columns, uint32_t old_first,
                                               const CellRect& new_ref, Axis axis, const StructuralEdit& edit,
                                               bool& dropped) {
    if (axis == Axis::Rows) return columns;
    std::vector<FilterColumn> out;
    for (const FilterColumn& f : columns) {
        const uint64_t abs = uint64_t(f.col_offset) + old_first;
        if (in_band(abs, edit) || abs > kMaxCols) {
            dropped = true;
            continue;
        }
        auto p = shift_point(uint32_t(abs), axis, edit);
        if (!p || *p < new_ref.first_col || *p > new_ref.last_col) {
            dropped = true;
            continue;
        }
        FilterColumn g = f;
        const uint32_t id = *p - new_ref.first_col;
        if (id != f.col_offset) {
            g.col_offset = id;
            g.col_offset_moved = true;
        }
        out.push_back(std::move(g));
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The table's column list kept as wide as its range after a column edit. Deleted columns leave
// the list (RemoveColumn); inserted ones join it at their place as Column1, Column2, ... (the
// first unused names), with AddColumn at that position; columns pushed past the last column of
// the grid leave it. Lists that did not match the old width are left alone.
void follow_columns(reader::TableDef& t, const CellRect& old_ref, const StructuralEdit& edit,
                    std::vector<std::pair<CellCoord, std::string>>& header_names) {
    const uint64_t old_width = uint64_t(old_ref.last_col) - old_ref.first_col + 1;
    if (t.columns.size() != old_width || edit.count == 0) return;
    const uint64_t width = uint64_t(t.ref.last_col) - t.ref.first_col + 1;
    std::vector<TableEditOp> edits;
    if (edit.kind == StructuralEdit::Kind::Delete) {
        const uint64_t band_end = uint64_t(edit.at) + edit.count;
        std::vector<reader::TableColumn> kept;
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const uint64_t col = old_ref.first_col + i;
            if (col >= edit.at && col < band_end) edits.push_back(TableEditOp{TableEditOp::RemoveColumn{t.columns[i].name}});
            else kept.push_back(t.columns[i]);
        }
        t.columns = std::move(kept);
    } else {
        // Inserted inside the table: between its first and last column.
        size_t k = t.columns.size();
        uint64_t added = 0;
        if (edit.at > old_ref.first_col && edit.at <= old_ref.last_col) {
            k = edit.at - old_ref.first_col;
            added = std::min<uint64_t>(edit.count, uint64_t(t.ref.last_col) - edit.at + 1);
        }
        // Columns after the insertion that the grid's edge cut off.
        const uint64_t keep_old = std::min<uint64_t>(t.columns.size(), width - added);
        std::vector<reader::TableColumn> list(t.columns.begin(), t.columns.begin() + std::min<uint64_t>(k, keep_old));
        std::vector<reader::TableColumn> tail;
        for (size_t i = k; i < t.columns.size(); ++i) {
            if (list.size() + tail.size() < keep_old) tail.push_back(t.columns[i]);
            else edits.push_back(TableEditOp{TableEditOp::RemoveColumn{t.columns[i].name}});
        }
        for (size_t i = keep_old; i < k; ++i) edits.push_back(TableEditOp{TableEditOp::RemoveColumn{t.columns[i].name}});
        std::set<std::string> used;
        for (const auto& c : t.columns) used.insert(ascii_lower(c.name));
        uint64_t n = 1;
        for (uint64_t j = 0; j < added; ++j) {
            std::string name;
            do {
                name = "Column";
                append_uint(name, n++);
            } while (used.count(ascii_lower(name)));
            used.insert(ascii_lower(name));
            reader::TableColumn col;
            col.name = name;
            const uint32_t position = uint32_t(list.size());
            list.push_back(col);
            TableEditOp::AddColumn add{name};
            add.position = position;
            edits.push_back(TableEditOp{add});
            if (t.header_row_count > 0) header_names.push_back({CellCoord{t.ref.first_row, uint32_t(edit.at + j)}, name});
        }
        for (auto& c : tail) list.push_back(std::move(c));
        t.columns = std::move(list);
    }
    for (auto& e : edits) t.pending_edits.push_back(std::move(e));
}

// A table after rows of it were deleted (its header row survived, `t.ref` is already the
// shrunk range): a deleted totals row leaves the table without one (its totals formulas go
// with it), and a table whose every data row went keeps one, the row below its header, as a
// table holds at least one data row.
void follow_deleted_rows(reader::TableDef& t, const CellRect& old_ref, const StructuralEdit& edit) {
    bool totals_deleted = false;
    for (uint32_t k = 0; k < t.totals_row_count && k <= old_ref.last_row; ++k)
        if (in_band(old_ref.last_row - k, edit)) totals_deleted = true;
    const uint64_t first_data = uint64_t(old_ref.first_row) + t.header_row_count;
    const uint64_t last_data = uint64_t(old_ref.last_row) - std::min(t.totals_row_count, old_ref.last_row);
    bool data_gone = first_data <= last_data;
    for (uint64_t r = first_data; data_gone && r <= last_data; ++r) data_gone = in_band(r, edit);
    if (data_gone) {
        // The rows below the header moved up: the surviving totals row, if any, now stands
        // right under it and becomes the one data row, without its totals role.
        totals_deleted = totals_deleted || t.totals_row_count > 0;
        t.ref.last_row = uint32_t(std::min<uint64_t>(uint64_t(t.ref.first_row) + t.header_row_count, kMaxRows));
    }
    if (totals_deleted && t.totals_row_count > 0) {
        t.totals_row_count = 0;
        for (auto& c : t.columns) {
            c.totals_row_function.reset();
            c.totals_row_label.reset();
        }
        t.pending_edits.push_back(TableEditOp{TableEditOp::DropTotalsRow{}});
    }
}

}  // namespace

namespace detail {

void shift_tables(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit,
                  std::vector<std::pair<CellCoord, std::string>>& header_names) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || s->tables.empty()) return;
    std::vector<reader::TableDef> out;
    const bool row_delete = axis == Axis::Rows && edit.kind == StructuralEdit::Kind::Delete && edit.count > 0;
    for (reader::TableDef& t : s->tables) {
        if (!covered(t.ref, axis, edit)) {
            out.push_back(std::move(t));
            continue;
        }
        auto ref = shift_rect(t.ref, axis, edit);
        // A table whose every row or column went, or whose header row went, is deleted with
        // them, as spreadsheet programs do: its part leaves the package on save.
        if (!ref || (row_delete && t.header_row_count > 0 && in_band(t.ref.first_row, edit))) {
            if (!t.part_path.empty()) s->removed_table_parts.push_back(t.part_path);
            continue;
        }
        const CellRect old_ref = t.ref;
        t.ref = *ref;
        if (row_delete) follow_deleted_rows(t, old_ref, edit);
        std::vector<FilterColumn> old_columns = t.autofilter_columns;
        bool af_survives = false;
        if (t.auto_filter_ref) {
            const CellRect old_af = *t.auto_filter_ref;
            if (auto af = shift_rect(old_af, axis, edit)) {
                af_survives = true;
                // A table's own filter covers its header and data rows, never its totals row.
                const uint64_t last_data = uint64_t(t.ref.last_row) - t.totals_row_count;
                if (axis == Axis::Rows && last_data >= t.ref.first_row) {
                    af->first_row = t.ref.first_row;
                    af->last_row = uint32_t(last_data);
                }
                bool dropped = false;
                t.auto_filter_ref = *af;
                t.autofilter_columns = shift_filter_columns(t.autofilter_columns, old_af.first_col, *af, axis, edit, dropped);
            } else {
                t.auto_filter_ref.reset();
                t.autofilter_columns.clear();
            }
        }
        t.pending_edits.push_back(TableEditOp{TableEditOp::SetRef{t.ref}});
        if (af_survives) t.pending_edits.push_back(TableEditOp{TableEditOp::SetAutoFilterRef{*t.auto_filter_ref}});
        std::set<uint32_t> carried;
        for (const FilterColumn& f : t.autofilter_columns) carried.insert(f.col_offset);
        std::set<uint32_t> cleared;
        for (const FilterColumn& f : old_columns)
            if (!carried.count(f.col_offset) && cleared.insert(f.col_offset).second)
                t.pending_edits.push_back(TableEditOp{TableEditOp::ClearFilterColumn{f.col_offset}});
        for (const FilterColumn& f : t.autofilter_columns)
            if (f.col_offset_moved)
                t.pending_edits.push_back(TableEditOp{TableEditOp::SetFilterColumn{f.criteria, f.col_offset}});
        if (axis == Axis::Columns) follow_columns(t, old_ref, edit, header_names);
        out.push_back(std::move(t));
    }
    s->tables = std::move(out);
}

}  // namespace detail

void shift_merged_ranges_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return;
    std::vector<CellRect> out;
    for (const CellRect& r : s->merged) {
        if (!covered(r, axis, edit)) {
            out.push_back(r);
            continue;
        }
        auto m = shift_rect(r, axis, edit);
        if (!m) continue;
        if (m->first_row == m->last_row && m->first_col == m->last_col) continue;
        out.push_back(*m);
    }
    s->merged = std::move(out);
}

void shift_tables_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    std::vector<std::pair<CellCoord, std::string>> header_names;
    detail::shift_tables(wb, key, axis, edit, header_names);
    if (header_names.empty()) return;
    if (CellStore* cells = wb.sheet_cells_mut(key))
        for (auto& [pos, name] : header_names) cells->set(pos.row, pos.col, CellContent(Variant::str(std::move(name))));
}

void shift_data_validations_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || s->data_validations.empty()) return;
    bool edited = false;
    std::vector<reader::DataValidationRule> out;
    for (reader::DataValidationRule& rule : s->data_validations) {
        std::vector<CellRect> ranges;
        for (const CellRect& r : rule.sqref)
            if (!covered(r, axis, edit)) ranges.push_back(r);
            else if (auto m = shift_area(r, axis, edit)) ranges.push_back(*m);
        if (ranges.empty()) {
            edited = true;
            continue;
        }
        if (ranges != rule.sqref) {
            rule.sqref = std::move(ranges);
            rule.sqref_moved = true;
            edited = true;
        }
        out.push_back(std::move(rule));
    }
    s->data_validations = std::move(out);
    if (edited) s->validations_edited = true;
}

std::pair<int64_t, int64_t> formula_anchor_carry(std::span<const CellRect> areas, Axis axis,
                                                 const StructuralEdit& edit) noexcept {
    if (areas.empty() || edit.kind != StructuralEdit::Kind::Delete) return {0, 0};
    const auto top_left = [](const CellRect& r) {
        return std::pair<int64_t, int64_t>{std::min(r.first_row, r.last_row), std::min(r.first_col, r.last_col)};
    };
    const auto anchor = top_left(areas.front());
    for (const CellRect& r : areas) {
        const bool rows = axis == Axis::Rows;
        const uint32_t near = rows ? std::min(r.first_row, r.last_row) : std::min(r.first_col, r.last_col);
        const uint32_t far = rows ? std::max(r.first_row, r.last_row) : std::max(r.first_col, r.last_col);
        // An area outside a shift's band stays where it is.
        if (!covered(r, axis, edit)) return {top_left(r).first - anchor.first, top_left(r).second - anchor.second};
        if (!shift_span(near, far, axis, edit)) continue;
        auto left = top_left(r);
        int64_t& n = rows ? left.first : left.second;
        if (in_band(uint64_t(n), edit)) n = int64_t(edit.at) + edit.count;
        return {left.first - anchor.first, left.second - anchor.second};
    }
    return {0, 0};
}

namespace {

// The rule's element with the text of its element `tag` (formula1 or formula2) replaced,
// under the element's own qualified name; unchanged when it has none.
std::string with_formula_text(const std::string& raw, std::string_view tag, std::string_view text) {
    const auto span = reader::find_raw_element(raw, tag);
    if (!span) return raw;
    const auto open = reader::find_next_open_tag(span->in(raw), 0);
    if (!open) return raw;
    const std::string name(open->name);
    std::string out = raw.substr(0, span->begin);
    out += '<' + name + '>';
    reader::append_xml_escaped(out, text);
    out += "</" + name + '>';
    out.append(raw, span->end);
    return out;
}

}  // namespace

void rewrite_validation_formulas_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                     const StructuralEdit& edit) {
    const auto e = detail::to_rewrite_edit(axis, edit);
    for (const auto& [k, sheet] : wb.sheets()) {
        if (sheet.data_validations.empty()) continue;
        Sheet* s = wb.sheet_mut(k);
        for (reader::DataValidationRule& rule : s->data_validations) {
            const auto carry = k == key ? formula_anchor_carry(rule.sqref, axis, edit) : std::pair<int64_t, int64_t>{0, 0};
            for (auto [formula, tag] : {std::pair{&rule.formula1, "formula1"}, std::pair{&rule.formula2, "formula2"}}) {
                if (!*formula) continue;
                std::string text = **formula;
                if (carry.first != 0 || carry.second != 0) {
                    // A text the parser refuses stays as it is, as the edit leaves it.
                    auto carried = formula::rewrite::translate_formula(text, carry.first, carry.second);
                    if (!carried) continue;
                    text = std::move(*carried);
                }
                if (auto moved = detail::shifted_formula(text, k, key, e, false)) text = std::move(*moved);
                if (text == **formula) continue;
                rule.raw_xml = with_formula_text(rule.raw_xml, tag, text);
                *formula = std::move(text);
                s->validations_edited = true;
            }
        }
    }
}

namespace detail {

std::optional<std::string> renamed_formula(const std::string& text, std::string_view old_key, std::string_view new_name) {
    auto r = formula::rewrite::rename_sheet_references(text, old_key, new_name);
    if (!r || !r->has_value()) return std::nullopt;
    return formula::rewrite::with_original_surroundings(text, **r);
}

}  // namespace detail

void rewrite_validation_formulas_for_rename(Workbook& wb, std::string_view old_key, std::string_view new_name) {
    for (const auto& [k, sheet] : wb.sheets()) {
        if (sheet.data_validations.empty()) continue;
        Sheet* s = wb.sheet_mut(k);
        for (reader::DataValidationRule& rule : s->data_validations) {
            for (auto [formula, tag] : {std::pair{&rule.formula1, "formula1"}, std::pair{&rule.formula2, "formula2"}}) {
                if (!*formula) continue;
                auto renamed = detail::renamed_formula(**formula, old_key, new_name);
                if (!renamed || *renamed == **formula) continue;
                std::string text = std::move(*renamed);
                rule.raw_xml = with_formula_text(rule.raw_xml, tag, text);
                *formula = std::move(text);
                s->validations_edited = true;
            }
        }
    }
}

void shift_special_cells_metadata_for_structural_edit(Workbook& wb, std::string_view key, Axis axis,
                                                      const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return;
    // One list per element of the source part, also once its areas are all deleted: the
    // writer pairs the lists with the source's elements by position.
    for (auto& list : s->conditional_format_areas) {
        std::vector<CellRect> kept;
        for (const CellRect& r : list)
            if (!covered(r, axis, edit)) kept.push_back(r);
            else if (auto m = shift_area(r, axis, edit)) kept.push_back(*m);
        list = std::move(kept);
    }
    std::set<CellCoord> comments;
    for (const CellCoord& c : s->comment_cells) {
        if (!covered(CellRect{c.row, c.col, c.row, c.col}, axis, edit)) {
            comments.insert(c);
            continue;
        }
        auto p = shift_point(axis == Axis::Rows ? c.row : c.col, axis, edit);
        if (!p) continue;
        comments.insert(axis == Axis::Rows ? CellCoord{*p, c.col} : CellCoord{c.row, *p});
    }
    s->comment_cells = std::move(comments);
}

void shift_autofilters_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || !s->autofilter) return;
    reader::AutoFilterDef& af = *s->autofilter;
    if (!covered(af.ref, axis, edit)) return;
    auto ref = shift_rect(af.ref, axis, edit);
    if (!ref) {
        s->autofilter.reset();
        s->autofilter_edited = true;
        return;
    }
    bool dropped = false;
    std::vector<FilterColumn> columns = shift_filter_columns(af.columns, af.ref.first_col, *ref, axis, edit, dropped);
    const bool moved = std::any_of(columns.begin(), columns.end(), [](const FilterColumn& f) { return f.col_offset_moved; });
    if (dropped || *ref != af.ref || moved) s->autofilter_edited = true;
    af.ref = *ref;
    af.columns = std::move(columns);
}

std::vector<Interval> shift_hidden_intervals_for_structural_edit(const std::vector<Interval>& intervals, Axis axis,
                                                                 const StructuralEdit& edit) {
    std::vector<Interval> out;
    for (const Interval& iv : intervals)
        if (auto m = shift_span(iv.first, iv.last, axis, edit)) out.push_back(Interval{m->first, m->second});
    return out;
}

std::vector<reader::OutlineSpan> shift_outline_spans(std::span<const reader::OutlineSpan> spans, Axis axis,
                                                     const StructuralEdit& edit) {
    if (spans.empty() || edit.count == 0) return {spans.begin(), spans.end()};
    // The groups of each level k: the merged runs of positions at level k or deeper, each moved
    // by the span rule.
    struct Event {
        uint64_t pos;
        uint8_t level;
        bool add;
    };
    std::vector<Event> events;
    for (uint8_t k = 1; k <= 7; ++k) {
        std::vector<Interval> runs;
        for (const auto& s : spans)
            if (s.level >= k && s.first <= s.last) runs.push_back(Interval{s.first, s.last});
        if (runs.empty()) break;
        std::sort(runs.begin(), runs.end(), [](const Interval& a, const Interval& b) { return a.first < b.first; });
        std::vector<Interval> merged;
        for (const auto& r : runs) {
            if (!merged.empty() && uint64_t(r.first) <= uint64_t(merged.back().last) + 1)
                merged.back().last = std::max(merged.back().last, r.last);
            else
                merged.push_back(r);
        }
        for (const auto& r : merged)
            if (auto m = shift_span(r.first, r.last, axis, edit)) {
                events.push_back({m->first, k, true});
                events.push_back({uint64_t(m->second) + 1, k, false});
            }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.pos < b.pos; });
    // Each position takes the deepest level whose group covers it.
    std::vector<reader::OutlineSpan> out;
    uint32_t active[8] = {};
    for (size_t e = 0; e < events.size();) {
        const uint64_t pos = events[e].pos;
        for (; e < events.size() && events[e].pos == pos; ++e) {
            if (events[e].add) ++active[events[e].level];
            else --active[events[e].level];
        }
        if (e == events.size()) break;
        uint8_t level = 0;
        for (uint8_t k = 7; k >= 1 && level == 0; --k)
            if (active[k] > 0) level = k;
        if (level == 0) continue;
        const uint32_t first = uint32_t(pos), last = uint32_t(events[e].pos - 1);
        if (!out.empty() && out.back().level == level && uint64_t(out.back().last) + 1 == first) out.back().last = last;
        else out.push_back(reader::OutlineSpan{first, last, level});
    }
    return out;
}

void shift_outline_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || s->outline.empty() || edit.count == 0) return;
    const bool rows = axis == Axis::Rows;
    auto& levels = rows ? s->outline.rows : s->outline.columns;
    levels = shift_outline_spans(levels, axis, edit);
    auto& collapsed = rows ? s->outline.collapsed_rows : s->outline.collapsed_columns;
    std::vector<reader::IndexSpan> kept;
    for (const auto& c : collapsed)
        if (auto m = shift_span(c.first, c.last, axis, edit)) kept.push_back(reader::IndexSpan{m->first, m->second});
    collapsed = std::move(kept);
}

void shift_cell_metadata_for_structural_edit(Workbook& wb, std::string_view key, Axis axis, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || edit.count == 0) return;
    s->source_styles = shift_keyed_cell_map(s->source_styles, axis, edit);
    s->number_formats = shift_keyed_cell_map(s->number_formats, axis, edit);
    s->number_format_edits = shift_keyed_cell_map(s->number_format_edits, axis, edit);
    s->cell_style_edits = shift_keyed_cell_map(s->cell_style_edits, axis, edit);
    std::map<CellCoord, CellCoord> copies;
    auto move = [&](const CellCoord& c) -> std::optional<CellCoord> {
        if (!covered(CellRect{c.row, c.col, c.row, c.col}, axis, edit)) return c;
        auto p = shift_point(axis == Axis::Rows ? c.row : c.col, axis, edit);
        if (!p) return std::nullopt;
        return axis == Axis::Rows ? CellCoord{*p, c.col} : CellCoord{c.row, *p};
    };
    for (const auto& [target, source] : s->style_copies) {
        auto t = move(target), src = move(source);
        if (t && src) copies.emplace(*t, *src);
    }
    s->style_copies = std::move(copies);
}

void shift_row_heights_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || edit.count == 0) return;
    std::map<uint32_t, double> out;
    for (const auto& [row, h] : s->row_heights)
        if (auto p = shift_point(row, Axis::Rows, edit)) out.emplace(*p, h);
    s->row_heights = std::move(out);
}

void shift_row_styles_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s || edit.count == 0) return;
    std::map<uint32_t, uint32_t> out;
    for (const auto& [row, style] : s->row_styles)
        if (auto p = shift_point(row, Axis::Rows, edit)) out.emplace(*p, style);
    s->row_styles = std::move(out);
}

void shift_column_widths_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return;
    std::vector<reader::ColumnWidth> out;
    for (reader::ColumnWidth w : s->column_widths) {
        auto m = shift_span(w.min, w.max, Axis::Columns, edit);
        if (!m) continue;
        w.min = m->first;
        w.max = m->second;
        out.push_back(w);
    }
    s->column_widths = std::move(out);
}

void shift_column_styles_for_structural_edit(Workbook& wb, std::string_view key, const StructuralEdit& edit) {
    Sheet* s = wb.sheet_mut(key);
    if (!s) return;
    std::vector<reader::ColumnStyle> out;
    for (reader::ColumnStyle c : s->column_styles) {
        auto m = shift_span(c.min, c.max, Axis::Columns, edit);
        if (!m) continue;
        c.min = m->first;
        c.max = m->second;
        out.push_back(c);
    }
    s->column_styles = std::move(out);
}

}  // namespace korvane::model
