// ModelView (see model_view.hpp).
#include "writer/model_view.hpp"

#include <cmath>

#include "model/replay_keys.hpp"

namespace korvane::writer {

namespace {

// Rebuilds a map entry by entry, keeping each key and passing its value through fn. It uses
// emplace, so an entry already in out under the same key would stay; the calls below each fill a
// different map that is still empty.
template <class Out, class In, class Fn>
void convert(Out& out, const In& in, Fn&& fn) {
    for (const auto& [part, v] : in) out.emplace(part, fn(v));
}

// For values whose type the writer shares with the model. It returns by value, so the writer's map
// gets its own copy.
constexpr auto same = [](const auto& v) { return v; };

}  // namespace

// Translates the model's chart, drawing and pivot edits into the writer's argument structs, one
// convert call per kind of edit. Returns null when there is nothing to apply, so a caller must
// test the pointer before it reads any map.
std::unique_ptr<PendingPartEdits> to_pending_part_edits(const model::Workbook& wb) {
    const model::ChartEdits& ce = wb.chart_edits;
    const model::DrawingEdits& de = wb.drawing_edits;
    // Comparing with default-constructed values covers what the two edit structs hold without
    // naming their fields. The pivot cache edits and chart creations sit directly on the workbook,
    // so they need tests of their own; without them, a workbook whose only change is a new chart
    // would return null here.
    if (ce == model::ChartEdits{} && de == model::DrawingEdits{} && wb.pivot_cache_edits.empty() &&
        wb.chart_creations.empty())
        return nullptr;
    auto result = std::make_unique<PendingPartEdits>();
    PendingPartEdits& out = *result;
    // Two levels of keys: the chart part outside, the series index inside. The fields of
    // ChartSeriesEditArgs are given by position, so this list must follow any reordering of that
    // struct.
    convert(out.chart_series, ce.chart_series_edits, [](const auto& by_index) {
        ChartSeriesEdits edits;
        for (const auto& [i, s] : by_index)
            edits.emplace(i, ChartSeriesEditArgs{s.name_formula, s.categories_formula, s.values_formula,
                                                 s.marker_symbol, s.marker_size, s.smooth, s.invert_if_negative,
                                                 s.deleted, s.category_cache, s.value_cache});
        return edits;
    });
    convert(out.chart_line_colors, ce.chart_series_line_colors, same);
    convert(out.chart_fill_colors, ce.chart_series_fill_colors, same);
    // Titles, legend positions, styles and legend overlays are wrapped in a struct on the model
    // side; only the one field the writer takes is unwrapped.
    convert(out.chart_titles, ce.chart_title_edits, [](const auto& t) { return t.text; });
    convert(out.chart_legend_positions, ce.chart_legend_position_edits, [](const auto& t) { return t.position; });
    convert(out.chart_styles, ce.chart_style_edits, [](const auto& t) { return t.style; });
    convert(out.chart_axis_titles, ce.chart_axis_title_edits, same);
    convert(out.chart_legend_overlays, ce.chart_legend_overlay_edits, [](const auto& t) { return t.overlay; });
    // The inner braces fill a group of show flags by position: value, category, series name,
    // percent, leader lines, bubble size, legend key. Two flags of the same type that trade places
    // would still compile and switch on the wrong label.
    convert(out.chart_data_labels, ce.chart_data_labels_edits, [](const model::ChartDataLabelsEdit& d) {
        return ChartDataLabelsArgs{d.position, d.number_format, d.separator,
                                   {d.show_value, d.show_category, d.show_series_name, d.show_percent,
                                    d.show_leader_lines, d.show_bubble_size, d.show_legend_key}};
    });
    convert(out.pivot_sources, wb.pivot_cache_edits, [](const model::PivotWorksheetSourceEdit& p) {
        return PivotSourceArgs{p.sheet, p.reference, p.field_captions, p.refresh_on_load};
    });
    convert(out.drawing_anchors, de.drawing_anchor_edits, [](const auto& by_index) {
        std::map<uint64_t, DrawingAnchorArgs> m;
        for (const auto& [i, a] : by_index) m.emplace(i, DrawingAnchorArgs{a.from_row, a.from_col, a.to_row, a.to_col});
        return m;
    });
    convert(out.shape_names, de.drawing_shape_names, same);
    convert(out.shape_descriptions, de.drawing_shape_descriptions, same);
    convert(out.shape_titles, de.drawing_shape_titles, same);
    convert(out.shape_texts, de.drawing_shape_texts, same);
    convert(out.shape_text_runs, de.drawing_shape_text_runs, same);
    convert(out.shape_hidden, de.drawing_shape_hidden, same);
    convert(out.shape_rotations, de.drawing_shape_rotations, [](const auto& by_index) {
        std::map<uint64_t, int32_t> m;
        // Whole turns are dropped before the cast, so a large angle still fits in int32_t: 450
        // becomes 90 and 720 becomes 0. The remainder of a signed angle keeps its sign, so -450
        // would become -90 and not 270.
        for (const auto& [i, deg] : by_index) m.emplace(i, static_cast<int32_t>(deg % 360));
        return m;
    });
    convert(out.shape_flips, de.drawing_shape_flips, [](const auto& by_index) {
        std::map<uint64_t, DrawingFlipArgs> m;
        for (const auto& [i, f] : by_index) m.emplace(i, DrawingFlipArgs{f.horizontal, f.vertical});
        return m;
    });
    convert(out.shape_fills, de.drawing_shape_fills, same);
    convert(out.shape_line_colors, de.drawing_shape_line_colors, same);
    // Points to EMU (12,700 per point).
    convert(out.shape_line_widths, de.drawing_shape_line_widths, [](const auto& by_index) {
        std::map<uint64_t, uint32_t> m;
        // A width of 0.75 points gives 9525 and 1.5 points gives 19050. Rounding, rather than a
        // bare cast, keeps a product that lands just under a whole number from losing one unit.
        for (const auto& [i, pt] : by_index) m.emplace(i, static_cast<uint32_t>(std::llround(pt * 12700.0)));
        return m;
    });
    convert(out.shape_line_dashes, de.drawing_shape_line_dashes, same);
    convert(out.shape_geometries, de.drawing_shape_geometries, same);
    // Creations are a list and not a map by part, so several new charts can go to the same drawing
    // part, and they keep the order of the workbook's list.
    for (const auto& c : wb.chart_creations) {
        ChartCreationArgs a;
        a.drawing_part = c.drawing_part;
        // The empty braces stand in the place of the series list, which the loop below fills. The
        // whole chart has to be complete before it is moved into the result.
        a.chart = CreatedChart{c.chart_type, c.categories_formula, c.values_formula, c.category_cache, c.value_cache,
                               {}, c.title, c.from_row, c.from_col, c.to_row, c.to_col};
        for (const auto& s : c.series)
            a.chart.series.push_back(
                CreatedChartSeries{s.categories_formula, s.values_formula, s.category_cache, s.value_cache, s.title});
        out.chart_creations.push_back(std::move(a));
    }
    return result;
}

// Copies one model style edit into the writer's form. The model groups cell protection in one
// optional; the writer has locked and hidden as separate fields, and both keep their defaults when
// the edit has no protection.
StyleAttrEdit to_writer_style_edit(const model::StyleAttrEdit& e) {
    StyleAttrEdit out;
    out.font = e.font;
    out.fill = e.fill;
    out.border = e.border;
    out.alignment = e.alignment;
    if (e.protection) {
        out.locked = e.protection->locked;
        out.hidden = e.protection->hidden;
    }
    out.named_style = e.named_style;
    return out;
}

// Copies into the view what the model stores in types other than the writer's, so that the
// accessors can return spans and pointers to storage that lasts as long as the view. Everything
// else is read from wb_ at the time of the call. A change made to the workbook after this point,
// say to its hidden rows, does not reach the copies, so the view has to be built after the last
// edit.
ModelView::ModelView(const model::Workbook& wb, const std::atomic<bool>* cancel) : wb_(wb), cancel_(cancel) {
    for (const auto& [key, sheet] : wb.sheets()) {
        Converted c;
        c.origin.sheet_id = sheet.origin.sheet_id;
        c.origin.part_name = sheet.origin.part_path;
        // The sheet key stands in when the model has no display name, so display_name is set for
        // every origin this view returns.
        c.origin.display_name = sheet.origin.display_name ? sheet.origin.display_name : std::optional(key);
        // A sheet without visibility data gets two empty lists, the same answer as a sheet with
        // nothing hidden.
        if (sheet.visibility) {
            for (const auto& iv : sheet.visibility->hidden_rows) c.hidden_rows.push_back({iv.first, iv.last});
            for (const auto& iv : sheet.visibility->hidden_cols) c.hidden_columns.push_back({iv.first, iv.last});
        }
        for (const auto& w : sheet.column_widths) c.widths.push_back({w.min, w.max, w.width});
        for (const auto& s : sheet.column_styles) c.column_styles.push_back({s.min, s.max, s.style});
        converted_.emplace(key, std::move(c));
    }
    for (const auto& [first, current] : wb.sheet_rename_map) renames_.emplace(first, current);
    // The edits, moves and copies below go over one for one and in the workbook's order, with
    // after_edits and after_moves passed on unchanged.
    for (const auto& e : wb.row_column_edits)
        row_column_edits_.push_back(RowColumnEdit{e.sheet_key, e.rows, e.deletes, e.at, e.count});
    for (const auto& m : wb.range_moves)
        range_moves_.push_back(RangeMove{m.sheet_key, m.after_edits, m.first_row, m.first_col, m.last_row, m.last_col,
                                         m.dest_row, m.dest_col, m.to_key, m.from_name, m.to_name});
    for (const auto& c : wb.sheet_copies) sheet_copies_.push_back(SheetCopy{c.from_key, c.to_key, c.after_moves, c.after_edits});
    for (const auto& [key, sheet] : wb.sheets())
        for (const auto& p : sheet.conditional_format_pieces) {
            // The empty braces are the carries, which are filled just below because their element
            // type differs between model and writer.
            ConditionalFormatPiece piece{p.source_key, p.element, p.areas, {}, p.copies};
            for (const auto& c : p.carries)
                piece.carries.push_back(FormatPieceCarry{c.move, c.shift_rows, c.shift_cols, c.carried});
            // The subscript creates the entry, and it runs only for a sheet that has at least one
            // piece. A key missing from format_pieces_ therefore means that the sheet has none.
            format_pieces_[key].push_back(std::move(piece));
        }
    part_edits_ = to_pending_part_edits(wb);
}

// Finds what the constructor stored for a sheet, or null for a key it did not see. The accessors
// that use it turn null into an empty span or a null origin, so an unknown key is not an error.
const ModelView::Converted* ModelView::converted(std::string_view key) const {
    auto it = converted_.find(key);
    return it == converted_.end() ? nullptr : &it->second;
}

// Lists the sheets present when the view was built, in the order of converted_ and not of
// wb_.order(); do not take it for the tab order.
std::vector<std::string> ModelView::origin_keys() const {
    std::vector<std::string> out;
    for (const auto& [k, c] : converted_) out.push_back(k);
    return out;
}

// The value of the state attribute that a workbook part gives a sheet. Empty means that no
// attribute is needed, which holds for a visible sheet and also for an unknown key. The views
// refer to string literals, so they stay valid.
std::string_view ModelView::sheet_state(std::string_view key) const {
    const model::Sheet* s = find(key);
    if (!s) return {};
    // The switch has no default, so a compiler can warn when an enumerator is added; the return
    // after it serves a value outside the listed ones.
    switch (s->state) {
        case model::SheetState::Hidden: return "hidden";
        case model::SheetState::VeryHidden: return "veryHidden";
        case model::SheetState::Visible: return {};
    }
    return {};
}

const SheetOrigin* ModelView::origin(std::string_view key) const {
    const Converted* c = converted(key);
    return c ? &c->origin : nullptr;
}

// Asks whether the model has the sheet, not whether any cell is filled: an empty sheet gives true
// here and 0 from cell_count.
bool ModelView::has_cells(std::string_view key) const { return find(key) != nullptr; }

size_t ModelView::cell_count(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? s->content.cells.size() : 0;
}

void ModelView::visit_cells(std::string_view key, CellVisitor visit) const {
    const model::Sheet* s = find(key);
    if (!s) return;
    s->content.cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) { visit(r, c, cell); });
}

std::span<const Interval> ModelView::hidden_rows(std::string_view key) const {
    const Converted* c = converted(key);
    return c ? std::span<const Interval>(c->hidden_rows) : std::span<const Interval>();
}

std::span<const Interval> ModelView::hidden_columns(std::string_view key) const {
    const Converted* c = converted(key);
    return c ? std::span<const Interval>(c->hidden_columns) : std::span<const Interval>();
}

void ModelView::visit_row_heights(std::string_view key, RowHeightVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [r, h] : s->row_heights) visit(r, h);
}

std::span<const ColumnWidth> ModelView::column_widths(std::string_view key) const {
    const Converted* c = converted(key);
    return c ? std::span<const ColumnWidth>(c->widths) : std::span<const ColumnWidth>();
}

// The model already keeps its merges as reader::CellRect, so the span refers straight to the
// model's list. Adding or removing a merge while the span is held could leave it pointing at freed
// memory.
std::span<const reader::CellRect> ModelView::merges(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? std::span<const reader::CellRect>(s->merged) : std::span<const reader::CellRect>();
}

// Null means either an unknown sheet or a sheet without a filter. Whether the filter was edited is
// a separate question, answered by autofilter_edited.
const reader::AutoFilterDef* ModelView::autofilter(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s && s->autofilter ? &*s->autofilter : nullptr;
}

bool ModelView::autofilter_edited(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s && s->autofilter_edited;
}

// Unlike autofilter, this is null only for an unknown sheet; a sheet without rules gives a pointer
// to an empty list.
const std::vector<reader::DataValidationRule>* ModelView::validations(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? &s->data_validations : nullptr;
}

// True when the workbook is marked stale and some sheet in its order holds a formula. The stale
// mark alone is not enough, since a workbook of plain values has no results to wait for.
bool ModelView::results_pending() const {
    if (!wb_.formulas_stale) return false;
    for (const std::string& key : wb_.order()) {
        const model::Sheet* s = find(key);
        if (!s) continue;
        bool formula = false;
        // The callback cannot end the walk, so every cell of the sheet is visited; once a formula
        // has turned up, the remaining cells skip the has_formula call.
        s->content.cells.for_each([&](uint32_t, uint32_t, const types::CellContent& c) {
            formula = formula || c.has_formula();
        });
        // The first sheet with a formula settles the answer: if the second of three sheets has
        // one, the third is not walked.
        if (formula) return true;
    }
    return false;
}

bool ModelView::validations_edited(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s && s->validations_edited;
}

void ModelView::visit_cell_styles(std::string_view key, CellStyleVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [pos, style] : s->source_styles) visit(pos.row, pos.col, style);
}

void ModelView::visit_row_styles(std::string_view key, IndexStyleVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [r, style] : s->row_styles) visit(r, style);
}

std::span<const ColumnStyleRange> ModelView::column_styles(std::string_view key) const {
    const Converted* c = converted(key);
    return c ? std::span<const ColumnStyleRange>(c->column_styles) : std::span<const ColumnStyleRange>();
}

// Each pending count is the size of the same container that the matching visit walks, so it equals
// the number of calls the visitor gets. Keep the two in step if one of them starts to filter. An
// unknown sheet gives 0 and no calls.
size_t ModelView::pending_number_format_count(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? s->number_format_edits.size() : 0;
}

void ModelView::visit_pending_number_formats(std::string_view key, NumberFormatVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [pos, code] : s->number_format_edits) visit(pos.row, pos.col, code);
}

size_t ModelView::pending_cell_edit_count(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? s->cell_style_edits.size() : 0;
}

// The converted edit is a temporary that ends with the call, so a visitor that needs it later has
// to copy it. The row and column edit visits below work the same way.
void ModelView::visit_pending_cell_edits(std::string_view key, CellEditVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [pos, e] : s->cell_style_edits) visit(pos.row, pos.col, to_writer_style_edit(e));
}

size_t ModelView::pending_style_copy_count(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? s->style_copies.size() : 0;
}

// The map is keyed by the destination, so a cell has at most one source while one source may serve
// many cells. The visitor gets the destination first and then the source; as all four arguments
// are plain indices, a swap would go unnoticed by the compiler.
void ModelView::visit_pending_style_copies(std::string_view key, StyleCopyVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [to, from] : s->style_copies) visit(to.row, to.col, from.row, from.col);
}

size_t ModelView::pending_row_edit_count(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? s->row_style_edits.size() : 0;
}

void ModelView::visit_pending_row_edits(std::string_view key, IndexEditVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [r, e] : s->row_style_edits) visit(r, to_writer_style_edit(e));
}

size_t ModelView::pending_column_edit_count(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? s->column_style_edits.size() : 0;
}

void ModelView::visit_pending_column_edits(std::string_view key, IndexEditVisitor visit) const {
    if (const model::Sheet* s = find(key))
        for (const auto& [c, e] : s->column_style_edits) visit(c, to_writer_style_edit(e));
}

std::optional<std::string_view> ModelView::source_path() const {
    if (!wb_.source_path) return std::nullopt;
    return std::string_view(*wb_.source_path);
}

// Any number other than 1 and 2, 0 included, keeps the external links, so an unknown setting does
// not lose data or stop a save.
SaveView::ExternalLinks ModelView::external_links_policy() const {
    switch (wb_.external_links_policy) {
        case 1: return ExternalLinks::Reject;
        case 2: return ExternalLinks::Drop;
        default: return ExternalLinks::Preserve;
    }
}

std::span<const reader::TableDef> ModelView::tables(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? std::span<const reader::TableDef>(s->tables) : std::span<const reader::TableDef>();
}

std::span<const std::string> ModelView::removed_table_parts(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? std::span<const std::string>(s->removed_table_parts) : std::span<const std::string>();
}

// An empty sheet selects the workbook's names, any other value only that sheet's names. There is
// no fallback from sheet to workbook, and the lookup is exact, so the caller must pass the name in
// the form the map uses for its keys.
const std::string* ModelView::model_defined_name(std::string_view sheet, std::string_view name) const {
    // The lambda's reference return type matters: returning by value would make names a local
    // copy, and the pointer returned below would dangle once the function ends.
    const auto& names = sheet.empty() ? wb_.workbook_names : [&]() -> const std::map<std::string, std::string>& {
        // Stands in for the names of an unknown sheet. It is static so that the reference outlives
        // the lambda.
        static const std::map<std::string, std::string> none;
        const model::Sheet* s = find(sheet);
        return s ? s->scope_names : none;
    }();
    auto it = names.find(std::string(name));
    return it == names.end() ? nullptr : &it->second;
}

const std::map<std::string, std::string>* ModelView::sheet_scope_names(std::string_view sheet) const {
    const model::Sheet* s = find(sheet);
    return s && !s->scope_names.empty() ? &s->scope_names : nullptr;
}

// Gives the recorded spelling of a sheet-scoped name. The argument has to be in lower case
// already, as nothing here folds it; nullopt means an unknown sheet or a name without a recorded
// spelling.
std::optional<std::string> ModelView::sheet_scope_name_as_written(std::string_view sheet, std::string_view lower) const {
    const model::Sheet* s = find(sheet);
    if (!s) return std::nullopt;
    const auto it = s->scope_names_written_as.find(std::string(lower));
    if (it == s->scope_names_written_as.end()) return std::nullopt;
    return it->second;
}

std::vector<SaveView::TableRename> ModelView::table_renames() const {
    std::vector<TableRename> out;
    for (const auto& r : wb_.table_renames) out.push_back(TableRename{r.from, r.to});
    return out;
}

bool ModelView::scope_name_defined_since_load(std::string_view sheet, std::string_view name) const {
    const model::Sheet* s = find(sheet);
    return s && s->scope_names_defined_since_load.count(std::string(name)) > 0;
}

// Reports the source of a copied sheet only while that layout can still be used: the sheet has no
// part of its own, it records a source, and the workbook confirms that the source's layout is
// current. The order of the tests matters, because copied_from is dereferenced in the last one.
std::optional<SaveView::CopiedSheet> ModelView::copied_from(std::string_view key) const {
    const model::Sheet* s = find(key);
    if (!s || s->origin.part_path || !s->copied_from || !wb_.copied_layout_current(*s->copied_from)) return std::nullopt;
    return CopiedSheet{s->copied_from->part_path, s->copied_from->sheet_id, s->copied_from->loaded_name,
                       s->copied_from->edits_at_copy};
}

std::optional<std::string> ModelView::source_sheet_key(std::string_view key) const {
    const model::Sheet* s = find(key);
    if (!s) return std::nullopt;
    // A loaded sheet by its key as loaded, a sheet added since by the key of its own that the
    // edits recorded it under; a sheet no edit names by either goes by its current key.
    std::string recorded = model::recorded_sheet_key(*s);
    // The reserved key is turned into nullopt here, so callers do not have to know it and cannot
    // mistake it for the key of a real sheet.
    if (recorded == model::Workbook::kNoSourceSheetKey) return std::nullopt;
    return recorded;
}

// Gathers the column renames of all sheets into one list, each with both names of its table. The
// renames of one table stay in the order they were made and are not merged: A to B and then B to C
// gives two entries, to be applied in turn.
std::vector<SaveView::TableColumnRename> ModelView::table_column_renames() const {
    std::vector<TableColumnRename> out;
    for (const auto& [key, sheet] : wb_.sheets())
        for (const reader::TableDef& t : sheet.tables) {
            // A table without a part path is passed over, along with any renames pending on it.
            if (t.part_path.empty()) continue;
            // Pending edits are a variant of several operations; those other than a column rename
            // are ignored here.
            for (const auto& edit : t.pending_edits)
                if (const auto* r = std::get_if<reader::TableEditOp::RenameColumn>(&edit.op))
                    out.push_back(TableColumnRename{{t.name, t.display_name}, r->from, r->to});
        }
    return out;
}

std::vector<SaveView::WorkbookName> ModelView::workbook_level_names() const {
    std::vector<WorkbookName> out;
    out.reserve(wb_.workbook_names.size());
    for (const auto& [key, text] : wb_.workbook_names) {
        // The map holds the spelling of names defined since the load. With an entry from "rate" to
        // "Rate" the result is "Rate" with since_load true; without one it is the key "rate"
        // itself with since_load false.
        const auto written = wb_.names_defined_since_load.find(key);
        const bool since_load = written != wb_.names_defined_since_load.end();
        out.push_back(WorkbookName{since_load ? written->second : key, text, since_load});
    }
    return out;
}

// An empty outline is reported as null, so a caller has one test for a sheet without grouping and
// for an unknown sheet.
const reader::SheetOutline* ModelView::outline(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s && !s->outline.empty() ? &s->outline : nullptr;
}

std::span<const ConditionalFormatPiece> ModelView::conditional_format_pieces(std::string_view key) const {
    auto it = format_pieces_.find(key);
    if (it == format_pieces_.end()) return {};
    return it->second;
}

const std::vector<std::vector<reader::CellRect>>* ModelView::conditional_format_areas(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? &s->conditional_format_areas : nullptr;
}

const std::set<types::CellCoord>* ModelView::comment_cells(std::string_view key) const {
    const model::Sheet* s = find(key);
    return s ? &s->comment_cells : nullptr;
}

void ModelView::visit_value_metadata(std::string_view key, ValueMetadataVisitor visit) const {
    const model::Sheet* s = find(key);
    if (!s) return;
    for (const auto& [cell, index] : s->content.value_metadata) visit(cell.row, cell.col, index);
}

// Makes three passes: recorded array formulas, then current spills, then blocked spills. Each
// later pass skips the anchors that an earlier container holds, so an anchor is visited at most
// once. The calls follow the passes and not the position in the sheet, so a caller that needs cell
// order has to sort them.
void ModelView::visit_array_formulas(std::string_view key, ArrayFormulaVisitor visit) const {
    const model::Sheet* s = find(key);
    if (!s) return;
    const auto& records = s->content.array_formulas;
    const auto& spills = s->content.spills;
    auto rect_of = [](const auto& r) { return reader::CellRect{r.first_row, r.first_col, r.last_row, r.last_col}; };
    // Turns an anchor and a size into an inclusive rectangle, hence the minus one: an anchor at
    // row 4, column 2 with 3 rows and 2 columns covers rows 4 to 6 and columns 2 to 3. Both sizes
    // must be at least 1, or the rectangle would end before its anchor.
    auto spill_rect = [](const auto& anchor, const auto& spill) {
        return reader::CellRect{anchor.row, anchor.col, static_cast<uint32_t>(anchor.row + spill.rows - 1),
                                static_cast<uint32_t>(anchor.col + spill.cols - 1)};
    };
    // The file's array formulas keep their kind and cell metadata: a legacy one its fixed
    // rectangle, a dynamic one the rectangle of its current spill (its anchor alone when it
    // spills nothing now: a single value, or blocked).
    for (const auto& [anchor, record] : records) {
        ArrayFormulaOut f;
        f.dynamic = record.dynamic;
        f.cell_metadata = record.cell_metadata;
        f.always_calculate = record.always_calculate;
        f.calculate = record.calculate;
        f.marked_cells = record.marked_cells;
        f.texts_in_cell = record.texts_in_cell;
        // The recorded rectangle is final for a legacy formula; for a dynamic one it is replaced
        // just below, since its size may have changed. A record of 5 rows whose spill now has 3 is
        // reported with 3.
        f.ref = rect_of(record.ref);
        if (record.dynamic) {
            auto it = spills.find(anchor);
            // The zero tests come before spill_rect is called, which keeps its precondition.
            f.ref = it != spills.end() && it->second.rows != 0 && it->second.cols != 0
                        ? spill_rect(anchor, it->second)
                        : reader::CellRect{anchor.row, anchor.col, anchor.row, anchor.col};
        }
        visit(anchor.row, anchor.col, f);
    }
    // Any other spill is a dynamic-array formula over its rectangle. One that covers only its
    // anchor is the value of a one-cell reference (A1:A1, a table's totals cell): a plain
    // formula, as it was read, since a function's one-element result is already a single value.
    for (const auto& [anchor, spill] : spills) {
        if (spill.rows == 0 || spill.cols == 0 || records.contains(anchor)) continue;
        // This skip does not affect a recorded dynamic formula that now gives one cell; the first
        // pass has already reported it.
        if (spill.rows == 1 && spill.cols == 1) continue;
        ArrayFormulaOut f;
        f.ref = spill_rect(anchor, spill);
        f.dynamic = true;
        visit(anchor.row, anchor.col, f);
    }
    // A blocked spill (#SPILL! in its anchor) is a dynamic-array formula over its anchor alone,
    // as a file stores one, so that it spills again once its area is free; saved as a plain
    // formula it would read as a legacy formula of one value.
    for (const auto& [anchor, blocked] : s->content.blocked_spills) {
        // The test against spills also covers the spills of one cell that the pass above left out,
        // so such an anchor does not come back here as a blocked one.
        if (records.contains(anchor) || spills.contains(anchor)) continue;
        ArrayFormulaOut f;
        f.ref = reader::CellRect{anchor.row, anchor.col, anchor.row, anchor.col};
        f.dynamic = true;
        visit(anchor.row, anchor.col, f);
    }
}

}  // namespace korvane::writer
