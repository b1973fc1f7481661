// Chart, drawing and pivot-cache part edits of a save: every edit must name a part of the
// source package; each affected part is read as text, rewritten by the part rewriters in a
// fixed order, and routed to the edited entries; created charts get their parts and are
// linked into their drawings.
#include <algorithm>

#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "reader/reader.hpp"
#include "xml/spans.hpp"
#include "writer/package_relationships.hpp"
#include "writer/part_edits.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/save_pipeline.hpp"

namespace korvane::writer {
namespace {

constexpr std::string_view kChartType = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";

template <class Map>
Status present(const Map& map, const SourceEntries& raw, std::string_view message) {
    for (const auto& [part, edit] : map)
        if (!raw.contains(part)) return fail(std::string(message) + part);
    return {};
}

template <class Map>
bool any(const Map& map) {
    return !map.empty();
}

template <class Map>
const typename Map::mapped_type* edit_of(const Map& map, std::string_view part) {
    auto it = map.find(part);
    return it == map.end() ? nullptr : &it->second;
}

std::optional<uint32_t> number_after(std::string_view text, std::string_view prefix, std::string_view suffix) {
    if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
        return std::nullopt;
    std::string_view n = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (!n.empty() && n.front() == '+') n.remove_prefix(1);
    if (n.empty() || n.front() == '+' || n.front() == '-') return std::nullopt;
    return parse_u32(n);
}

Result<std::string> part_text(const std::string& source, std::string_view name, std::string& bytes,
                              std::string_view kind) {
    if (bytes.empty()) {
        auto read = reader::read_raw_zip_entry_if_present(source, name);
        if (!read) return fail(read.error());
        if (!*read) return fail(std::string(kind) + " part disappeared from source ZIP: " + std::string(name));
        bytes = std::move(**read);
    }
    if (!utf8::valid(bytes))
        return fail(std::string(kind) + " part is not UTF-8 and cannot be safely rewritten: " + std::string(name));
    return std::move(bytes);
}

// Applies one rewriter when its map has an entry for the part.
template <class Map, class Fn>
Status step(std::string& text, const Map& map, std::string_view part, Fn&& fn) {
    const auto* e = edit_of(map, part);
    if (!e) return {};
    auto next = fn(text, *e);
    if (!next) return fail(next.error());
    text = std::move(*next);
    return {};
}

Result<uint32_t> rid_base(PartEditContext& ctx, const RelationshipTexts& rels_texts, const std::string& rels) {
    if (auto it = ctx.rid_bases.find(rels); it != ctx.rid_bases.end()) return it->second;
    auto text = rels_texts.find(rels);
    if (text == rels_texts.end()) return fail("drawing relationships are missing: " + rels);
    uint32_t base = 0;
    for (const auto& id : reader::relationship_ids(text->second))
        if (auto n = number_after(id, "rId", "")) base = std::max(base, *n);
    ctx.rid_bases.emplace(rels, base);
    return base;
}

// The relationship id of the i-th creation in its drawing: after the largest source id, in
// creation order.
Result<std::string> creation_id(PartEditContext& ctx, const RelationshipTexts& rels_texts, size_t i) {
    const auto& creations = ctx.edits->chart_creations;
    const std::string rels = part_rels_name(creations[i].drawing_part);
    KV_ASSIGN(base, rid_base(ctx, rels_texts, rels));
    size_t k = 0;
    for (size_t j = 0; j < i; ++j)
        if (creations[j].drawing_part == creations[i].drawing_part) ++k;
    return "rId" + std::to_string(uint64_t(base) + k + 1);
}

}  // namespace

bool PendingPartEdits::chart_edits_pending() const {
    return any(chart_series) || any(chart_line_colors) || any(chart_fill_colors) || any(chart_titles) ||
           any(chart_legend_positions) || any(chart_styles) || any(chart_axis_titles) ||
           any(chart_legend_overlays) || any(chart_data_labels);
}

bool PendingPartEdits::drawing_edits_pending() const {
    return any(drawing_anchors) || any(shape_names) || any(shape_descriptions) || any(shape_titles) ||
           any(shape_texts) || any(shape_text_runs) || any(shape_hidden) || any(shape_rotations) ||
           any(shape_flips) || any(shape_fills) || any(shape_line_colors) || any(shape_line_widths) ||
           any(shape_line_dashes) || any(shape_geometries) || !chart_creations.empty();
}

bool PendingPartEdits::names_drawing(std::string_view part) const {
    for (const auto& c : chart_creations)
        if (c.drawing_part == part) return true;
    return drawing_anchors.contains(part) || shape_names.contains(part) || shape_descriptions.contains(part) ||
           shape_titles.contains(part) || shape_texts.contains(part) || shape_text_runs.contains(part) ||
           shape_hidden.contains(part) || shape_rotations.contains(part) || shape_flips.contains(part) ||
           shape_fills.contains(part) || shape_line_colors.contains(part) || shape_line_widths.contains(part) ||
           shape_line_dashes.contains(part) || shape_geometries.contains(part);
}

Status check_pending_part_edits(const PendingPartEdits& e, const SourceEntries& raw) {
    KV_TRY(present(e.chart_series, raw, "chart series edit rejected: source workbook has no "));
    for (const auto& c : e.chart_creations) {
        if (!raw.contains(c.drawing_part)) return fail("chart creation rejected: source workbook has no " + c.drawing_part);
        const std::string rels = part_rels_name(c.drawing_part);
        if (!raw.contains(rels)) return fail("chart creation rejected: drawing has no relationship part " + rels);
    }
    KV_TRY(present(e.chart_line_colors, raw, "chart series line color edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_fill_colors, raw, "chart series fill color edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_titles, raw, "chart title edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_legend_positions, raw, "chart legend position edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_styles, raw, "chart style edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_axis_titles, raw, "chart axis title edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_legend_overlays, raw, "chart legend overlay edit rejected: source workbook has no "));
    KV_TRY(present(e.chart_data_labels, raw, "chart data-labels edit rejected: source workbook has no "));
    KV_TRY(present(e.pivot_sources, raw, "Pivot source edit rejected: source workbook has no "));
    KV_TRY(present(e.drawing_anchors, raw, "drawing anchor edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_names, raw, "drawing shape edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_descriptions, raw, "drawing shape edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_titles, raw, "drawing shape edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_texts, raw, "drawing shape text edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_text_runs, raw, "drawing shape text run edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_hidden, raw, "drawing hidden edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_rotations, raw, "drawing shape rotation edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_flips, raw, "drawing shape flip edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_fills, raw, "drawing shape fill edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_line_colors, raw, "drawing shape line edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_line_widths, raw, "drawing shape line-width edit rejected: source workbook has no "));
    KV_TRY(present(e.shape_line_dashes, raw, "drawing shape line-dash edit rejected: source workbook has no "));
    // Geometry edits are checked like every other kind rather than dropped without a word.
    KV_TRY(present(e.shape_geometries, raw, "drawing shape geometry edit rejected: source workbook has no "));
    return {};
}

uint32_t created_chart_base(const SourceEntries& raw) {
    uint32_t base = 0;
    for (const auto& [name, bytes] : raw)
        if (auto n = number_after(name, "xl/charts/chart-new-", ".xml")) base = std::max(base, *n);
    return base;
}

std::string created_chart_part(const PartEditContext& ctx, size_t i) {
    return "xl/charts/chart-new-" + std::to_string(uint64_t(ctx.chart_base) + i + 1) + ".xml";
}

// How the form controls of the sheet `sheet_key` (as the edits name it) follow the row and
// column edits: their anchors as drawing markers do, their linked cells and list ranges as the
// references of the sheet's formulas do. A link that the edits turn into #REF! is dropped; one
// the formula reader does not take stays as written.
namespace {

ControlMoves control_moves(const PartEditContext& ctx, const std::string& sheet_key) {
    ControlMoves m;
    m.marker = [&ctx, sheet_key](uint32_t row, uint32_t col) {
        return marker_after_row_column_edits(sheet_key, ctx.row_column_edits, row, col);
    };
    m.link = [&ctx, sheet_key](std::string_view link) -> std::optional<std::string> {
        std::string text(link);
        for (const auto& re : ctx.row_column_edits) {
            auto changed = formula::rewrite::shift_references(
                text, sheet_key, re.sheet_key, formula::rewrite::StructuralEdit{re.rows, re.deletes, re.at, re.count});
            if (!changed) return std::string(link);
            if (*changed) text = std::move(**changed);
        }
        if (text.find("#REF!") != std::string::npos) return std::nullopt;
        return text;
    };
    return m;
}

}  // namespace

namespace {

const PendingPartEdits& edits_of(const PartEditContext& ctx) {
    static const PendingPartEdits none;
    return ctx.edits ? *ctx.edits : none;
}

bool sheets_renamed(const PartEditContext& ctx) { return ctx.renames && !ctx.renames->empty(); }

// The row and column edits as the chart and pivot rewriters take them.
std::vector<ChartRowColumnEdit> band_edits(const PartEditContext& ctx) {
    std::vector<ChartRowColumnEdit> edits;
    for (const auto& re : ctx.row_column_edits)
        edits.push_back({re.sheet_key, formula::rewrite::StructuralEdit{re.rows, re.deletes, re.at, re.count}});
    return edits;
}

// The rewritten text replaces the part's bytes when it differs from `before`: a part that no
// edit or rename changed is carried as the source's bytes.
bool replace_if_changed(std::string& bytes, std::string text, const std::string& before) {
    if (text == before) return false;
    bytes = std::move(text);
    return true;
}

// A comments part, VML drawing or threaded comments part: its notes follow their cells.
Result<bool> rewrite_note_part(std::string_view name, std::string& bytes, PartEditContext& ctx,
                               const PartEditContext::NotePart& np) {
    // Notes are moved byte for byte in the markup, which is ASCII: any text encoding of
    // their own content is left as it is.
    if (bytes.empty()) {
        auto read = reader::read_raw_zip_entry_if_present(*ctx.source, name);
        if (!read) return fail(read.error());
        if (!*read) return fail("notes part disappeared from source ZIP: " + std::string(name));
        bytes = std::move(**read);
    }
    using Kind = PartEditContext::NotePart::Kind;
    // A note stays when its cell survives the row and column edits and the model still
    // lists the cell there (a clear removes it); a VML shape or a comment thread goes only
    // with its note.
    const NoteCellMove move = [&](uint32_t row, uint32_t col) {
        auto to = cell_after_edits(np.sheet_key, ctx.row_column_edits, ctx.range_moves, row, col);
        if (!to || !np.kept || np.kept->contains(types::CellCoord{to->first, to->second})) return to;
        if (np.kind != Kind::Comments && !(np.listed && np.listed->contains(types::CellCoord{row, col}))) return to;
        return std::optional<std::pair<uint32_t, uint32_t>>();
    };
    std::string text;
    if (np.kind == Kind::VmlDrawing) {
        const ControlMoves controls = control_moves(ctx, np.sheet_key);
        auto moved = moved_vml_notes(bytes, move, ctx.row_column_edits.empty() ? nullptr : &controls);
        if (moved.notes_only) ctx.moved_note_drawings.insert(std::string(name));
        text = std::move(moved.text);
    } else {
        text = moved_comments_part(bytes, move, np.kind == Kind::Threaded ? "threadedComment" : "comment");
    }
    if (text == bytes) return false;
    bytes = std::move(text);
    return true;
}

// A form control's properties: the cells it links follow the row and column edits.
Result<bool> rewrite_control_part(std::string_view name, std::string& bytes, const PartEditContext& ctx,
                                  const std::string& sheet_key) {
    if (ctx.row_column_edits.empty()) return false;
    KV_ASSIGN(text, part_text(*ctx.source, name, bytes, "form control"));
    std::string moved = moved_control_props(text, control_moves(ctx, sheet_key));
    return replace_if_changed(bytes, std::move(moved), text);
}

// The data-label edits of one chart, flag by flag, then position, number format, separator.
Result<std::string> with_data_label_edits(const std::string& t, const ChartDataLabelsArgs& d) {
    std::string cur = t;
    for (size_t f = 0; f < d.flags.size(); ++f)
        if (d.flags[f]) {
            KV_ASSIGN(next, rewrite_chart_data_labels_flag(cur, kDataLabelFlagNames[f], *d.flags[f]));
            cur = std::move(next);
        }
    if (d.position) {
        KV_ASSIGN(next, rewrite_chart_data_labels_position(cur, *d.position));
        cur = std::move(next);
    }
    if (d.number_format) {
        KV_ASSIGN(next, rewrite_chart_data_labels_number_format(cur, *d.number_format));
        cur = std::move(next);
    }
    if (d.separator) {
        KV_ASSIGN(next, rewrite_chart_data_labels_separator(cur, *d.separator));
        cur = std::move(next);
    }
    return cur;
}

// A chart: its series follow the row and column edits and the sheet renames, then the chart
// edits apply in a fixed order.
Result<bool> rewrite_chart_part(std::string_view name, std::string& bytes, const PartEditContext& ctx) {
    const PendingPartEdits& e = edits_of(ctx);
    const std::string part(name);
    KV_ASSIGN(text, part_text(*ctx.source, name, bytes, "chart"));
    const std::string before = text;
    // The series follow the rows and columns inserted or deleted on their sheets.
    if (!ctx.row_column_edits.empty()) {
        KV_ASSIGN(next, shift_chart_refs(text, band_edits(ctx)));
        text = std::move(next);
    }
    if (sheets_renamed(ctx)) {
        KV_ASSIGN(next, rewrite_chart_sheet_refs(text, *ctx.renames));
        text = std::move(next);
    }
    KV_TRY(step(text, e.chart_series, part, [](const std::string& t, const ChartSeriesEdits& s) -> Result<std::string> {
        KV_ASSIGN(formulas, rewrite_chart_series_formulas(t, s));
        return rewrite_chart_series_caches(formulas, s);
    }));
    KV_TRY(step(text, e.chart_line_colors, part, [](const std::string& t, const auto& c) { return rewrite_chart_series_line_colors(t, c); }));
    KV_TRY(step(text, e.chart_fill_colors, part, [](const std::string& t, const auto& c) { return rewrite_chart_series_fill_colors(t, c); }));
    KV_TRY(step(text, e.chart_titles, part, [](const std::string& t, const auto& c) { return rewrite_chart_title(t, c); }));
    KV_TRY(step(text, e.chart_legend_positions, part, [](const std::string& t, const auto& c) { return rewrite_chart_legend_position(t, c); }));
    KV_TRY(step(text, e.chart_styles, part, [](const std::string& t, uint32_t c) { return rewrite_chart_style(t, c); }));
    KV_TRY(step(text, e.chart_axis_titles, part, [](const std::string& t, const auto& c) { return rewrite_chart_axis_titles(t, c); }));
    KV_TRY(step(text, e.chart_legend_overlays, part, [](const std::string& t, bool c) { return rewrite_chart_legend_overlay(t, c); }));
    KV_TRY(step(text, e.chart_data_labels, part, with_data_label_edits));
    return replace_if_changed(bytes, std::move(text), before);
}

// A pivot table: its location follows the row and column edits of its sheet.
Result<bool> rewrite_pivot_table_part(std::string_view name, std::string& bytes, const PartEditContext& ctx) {
    const auto sheet = ctx.pivot_table_sheets.find(name);
    if (sheet == ctx.pivot_table_sheets.end()) return fail(std::string(kStructuralEditRejected));
    KV_ASSIGN(text, part_text(*ctx.source, name, bytes, "pivot table"));
    KV_ASSIGN(next, shift_pivot_table_location(text, sheet->second, band_edits(ctx)));
    return replace_if_changed(bytes, std::move(next), text);
}

// A pivot cache: its source follows the row and column edits and the sheet renames, then the
// pivot edits apply.
Result<bool> rewrite_pivot_cache_part(std::string_view name, std::string& bytes, const PartEditContext& ctx) {
    KV_ASSIGN(text, part_text(*ctx.source, name, bytes, "pivot cache"));
    const std::string before = text;
    // The cache records (pivotCacheRecords parts) hold no cell addresses.
    if (!ctx.row_column_edits.empty() && text.find("<pivotCacheDefinition") != std::string::npos) {
        KV_ASSIGN(next, shift_pivot_cache_source(text, band_edits(ctx)));
        text = std::move(next);
    }
    if (sheets_renamed(ctx)) {
        KV_ASSIGN(next, rewrite_pivot_cache_sheet_refs(text, *ctx.renames));
        text = std::move(next);
    }
    if (const PivotSourceArgs* p = edit_of(edits_of(ctx).pivot_sources, std::string(name))) {
        if (p->sheet || p->reference) {
            KV_ASSIGN(next, rewrite_pivot_worksheet_source(text, p->sheet, p->reference));
            text = std::move(next);
        }
        if (p->refresh_on_load) {
            KV_ASSIGN(next, rewrite_pivot_cache_refresh_on_load(text, *p->refresh_on_load));
            text = std::move(next);
        }
        if (!p->captions.empty()) {
            KV_ASSIGN(next, rewrite_pivot_cache_field_captions(text, p->captions));
            text = std::move(next);
        }
    }
    return replace_if_changed(bytes, std::move(text), before);
}

// The shape edits of a drawing and the charts created on it; then the objects whose rows or
// columns were all deleted go, except those an anchor edit placed anew.
Result<bool> rewrite_drawing_shapes(std::string_view name, std::string& bytes, PartEditContext& ctx,
                                    const RelationshipTexts& rels_texts, const std::vector<uint64_t>& dropped) {
    const PendingPartEdits& e = edits_of(ctx);
    const std::string part(name);
    KV_ASSIGN(text, part_text(*ctx.source, name, bytes, "drawing"));
    auto attr = [&](const auto& map, std::string_view attribute) {
        return step(text, map, part, [&](const std::string& t, const auto& c) {
            return rewrite_drawing_shape_attribute(t, c, attribute);
        });
    };
    KV_TRY(step(text, e.drawing_anchors, part, [](const std::string& t, const auto& c) { return rewrite_drawing_anchors(t, c); }));
    KV_TRY(attr(e.shape_names, "name"));
    KV_TRY(attr(e.shape_descriptions, "descr"));
    KV_TRY(attr(e.shape_titles, "title"));
    KV_TRY(step(text, e.shape_texts, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_text(t, c); }));
    KV_TRY(step(text, e.shape_text_runs, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_text_runs(t, c); }));
    KV_TRY(step(text, e.shape_hidden, part, [](const std::string& t, const std::map<uint64_t, bool>& c) {
        std::map<uint64_t, std::string> texts;
        for (const auto& [k, v] : c) texts.emplace(k, v ? "1" : "0");
        return rewrite_drawing_shape_attribute(t, texts, "hidden");
    }));
    KV_TRY(step(text, e.shape_rotations, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_rotation(t, c); }));
    KV_TRY(step(text, e.shape_flips, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_flip(t, c); }));
    KV_TRY(step(text, e.shape_fills, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_fill(t, c); }));
    KV_TRY(step(text, e.shape_line_colors, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_line_color(t, c); }));
    KV_TRY(step(text, e.shape_line_widths, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_line_width(t, c); }));
    KV_TRY(step(text, e.shape_line_dashes, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_line_dash(t, c); }));
    KV_TRY(step(text, e.shape_geometries, part, [](const std::string& t, const auto& c) { return rewrite_drawing_shape_geometry(t, c); }));
    for (size_t i = 0; i < e.chart_creations.size(); ++i) {
        if (e.chart_creations[i].drawing_part != name) continue;
        KV_ASSIGN(id, creation_id(ctx, rels_texts, i));
        KV_ASSIGN(next, append_created_chart_to_drawing(text, id, created_chart_part(ctx, i), e.chart_creations[i].chart,
                                                        uint64_t(ctx.chart_base) + i));
        text = std::move(next);
    }
    // An object an anchor edit placed anew stays where it was placed.
    std::vector<uint64_t> placed;
    if (auto a = e.drawing_anchors.find(part); a != e.drawing_anchors.end())
        for (const auto& [index, args] : a->second) placed.push_back(index);
    bytes = without_drawing_anchors(text, dropped, placed);
    return true;
}

// A drawing: the objects follow the rows and columns inserted or deleted, by their placement;
// those whose rows or columns were all deleted go once the shape edits, which address objects
// by their place in the part, are done.
Result<bool> rewrite_drawing_part(std::string_view name, std::string& bytes, PartEditContext& ctx,
                                  const RelationshipTexts& rels_texts) {
    const PendingPartEdits& e = edits_of(ctx);
    bool anchors_moved = false;
    std::vector<uint64_t> dropped;
    if (auto d = ctx.drawing_sheets.find(name); d != ctx.drawing_sheets.end()) {
        KV_ASSIGN(text, part_text(*ctx.source, name, bytes, "drawing"));
        std::vector<formula::rewrite::StructuralEdit> edits;
        for (const auto& re : ctx.row_column_edits)
            if (re.sheet_key == d->second) edits.push_back(formula::rewrite::StructuralEdit{re.rows, re.deletes, re.at, re.count});
        bytes = moved_drawing_anchors(text, edits, dropped);
        anchors_moved = bytes != text || !dropped.empty();
    }
    if (e.drawing_edits_pending() && e.names_drawing(name) && name.starts_with("xl/drawings/") &&
        name.ends_with(".xml") && name.find("/_rels/") == std::string_view::npos)
        return rewrite_drawing_shapes(name, bytes, ctx, rels_texts, dropped);
    if (!dropped.empty()) bytes = without_drawing_anchors(bytes, dropped);
    return anchors_moved;
}

}  // namespace

Result<bool> rewrite_carried_part(std::string_view name, std::string& bytes, PartEditContext& ctx,
                                  const RelationshipTexts& rels_texts) {
    const PendingPartEdits& e = edits_of(ctx);
    const bool renamed = sheets_renamed(ctx);
    if (auto note = ctx.note_parts.find(name); note != ctx.note_parts.end())
        return rewrite_note_part(name, bytes, ctx, note->second);
    if (auto control = ctx.control_sheets.find(name); control != ctx.control_sheets.end())
        return rewrite_control_part(name, bytes, ctx, control->second);
    if (name.starts_with("xl/charts/") && name.ends_with(".xml") &&
        (e.chart_edits_pending() || renamed || !ctx.row_column_edits.empty()))
        return rewrite_chart_part(name, bytes, ctx);
    // Pivot caches and tables follow the rows and columns inserted or deleted on their sheets
    // (their texts name sheets as the source did, as the edits do; renames come after).
    if (name.starts_with("xl/pivotTables/") && name.ends_with(".xml") && !ctx.row_column_edits.empty())
        return rewrite_pivot_table_part(name, bytes, ctx);
    if (name.starts_with("xl/pivotCache/") && name.ends_with(".xml") &&
        (e.pivot_edits_pending() || renamed || !ctx.row_column_edits.empty()))
        return rewrite_pivot_cache_part(name, bytes, ctx);
    return rewrite_drawing_part(name, bytes, ctx, rels_texts);
}

Status add_created_charts(PartEditContext& ctx, CarriedParts& carried) {
    if (!ctx.edits) return {};
    const auto& creations = ctx.edits->chart_creations;
    const bool styled = carried.kept.contains("xl/charts/style1.xml") && carried.kept.contains("xl/charts/colors1.xml");
    for (size_t i = 0; i < creations.size(); ++i) {
        const std::string part = created_chart_part(ctx, i);
        const uint64_t n = uint64_t(ctx.chart_base) + i;
        carried.edited.emplace_back(part, render_created_chart_xml(creations[i].chart, n));
        if (styled) carried.edited.emplace_back(part_rels_name(part), render_created_chart_relationships());
        carried.overrides.emplace_back("/" + part, std::string(kChartType));
        const std::string rels = part_rels_name(creations[i].drawing_part);
        auto text = carried.rels_texts.find(rels);
        if (text == carried.rels_texts.end()) return fail("drawing relationships are missing: " + rels);
        KV_ASSIGN(id, creation_id(ctx, carried.rels_texts, i));
        KV_ASSIGN(next, append_created_chart_relationship(text->second, id, part));
        text->second = next;
        std::erase(carried.raw_copies, rels);
        std::erase_if(carried.edited, [&](const auto& e) { return e.first == rels; });
        carried.edited.emplace_back(rels, std::move(next));
    }
    return {};
}

}  // namespace korvane::writer
