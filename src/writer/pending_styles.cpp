// Pending style resolution (see pending_styles.hpp).
#include "writer/pending_styles.hpp"

#include "reader/reader.hpp"
#include "writer/save_view.hpp"
#include "writer/style_tables.hpp"
#include "writer/text_util.hpp"

namespace korvane::writer {
namespace {

// One edit that touches the font, fill or border is enough to put a whole step in full mode,
// because the step shares a single Tables object among all its edits.
bool full_mode(const reader::StyleAttrEdit& e) { return e.font || e.fill || e.border; }

// Flattens the loaded styles into a map keyed by cell_key, which the steps can then read and
// overwrite freely. A sheet for which the visitor reports nothing gives an empty map.
CellStyleMap loaded_cell_styles(const SaveView& view, std::string_view sheet) {
    CellStyleMap m;
    view.visit_cell_styles(sheet, [&](uint32_t row, uint32_t col, uint32_t style) { m[cell_key(row, col)] = style; });
    return m;
}

// A cell without an entry counts as style 0, so an edit to it starts from cell format 0. Looking
// up with find keeps the query from adding an entry to the map.
uint32_t style_of(const CellStyleMap& m, uint64_t key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

// The tables a step works on: all four in full mode, else the cell formats alone.
struct Tables {
    // Outside full mode only cell_formats is filled; the fonts, fills and borders stay as
    // constructed.
    StyleTables t;
    bool full;
    Tables(std::string_view text, bool full_mode) : full(full_mode) {
        if (full) t = extract_style_tables(text);
        else t.cell_formats = extract_cell_formats(text);
    }
    // The text must be the one the tables were extracted from. The branch has to match the
    // constructor's: the full serializer after a narrow extraction would be handed font, fill and
    // border tables that were never filled.
    std::string write_back(std::string_view text) const {
        return full ? reserialize_style_tables(text, t.fonts, t.fills, t.borders, t.cell_formats)
                    : reserialize_cell_xfs(text, t.cell_formats);
    }
};

}  // namespace

// A sheet is listed once, in sheet_keys order, however many kinds of pending edit it has.
std::vector<std::string> pending_cell_style_sheets(const SaveView& view) {
    std::vector<std::string> out;
    for (const auto& key : view.sheet_keys())
        if (view.pending_number_format_count(key) || view.pending_cell_edit_count(key) ||
            view.pending_style_copy_count(key))
            out.push_back(key);
    return out;
}

std::vector<std::string> pending_row_column_style_sheets(const SaveView& view) {
    std::vector<std::string> out;
    for (const auto& key : view.sheet_keys())
        if (view.pending_row_edit_count(key) || view.pending_column_edit_count(key)) out.push_back(key);
    return out;
}

// Covers the sheets of all three kinds of cell edit, not just the kind the calling step handles.
// With a number format on one sheet and a style copy on another, step 1 already returns maps for
// both, and step 3 finds its sheet in the base.
SheetCellStyles clone_pending_cell_style_sheets(const SaveView& view, const SheetCellStyles* base) {
    SheetCellStyles out;
    for (const auto& key : pending_cell_style_sheets(view)) {
        if (base) {
            if (auto it = base->find(key); it != base->end()) {
                // The entry is copied, so the caller's base stays unchanged while the step edits
                // its own map.
                out.emplace(key, it->second);
                continue;
            }
        }
        out.emplace(key, loaded_cell_styles(view, key));
    }
    return out;
}

std::optional<ResolvedCellStyles> resolve_pending_number_formats(const SaveView& view, std::string_view stylesheet) {
    bool any = false;
    for (const auto& key : view.sheet_keys()) any = any || view.pending_number_format_count(key) > 0;
    if (!any) return std::nullopt;
    std::string text = lossy_utf8(stylesheet);
    RecordList cell_formats = extract_cell_formats(text);
    // One object serves all sheets, so the ids used by the xf records come from the same set that
    // is written out at the end.
    NumberFormats formats(reader::custom_number_formats(text));
    ResolvedCellStyles out;
    out.cell_styles = clone_pending_cell_style_sheets(view, nullptr);
    for (const auto& key : view.sheet_keys()) {
        if (view.pending_number_format_count(key) == 0) continue;
        CellStyleMap& styles = out.cell_styles[key];
        std::string code_text;
        view.visit_pending_number_formats(key, [&](uint32_t row, uint32_t col, std::string_view code) {
            uint64_t k = cell_key(row, col);
            // The buffer lives outside the callback, so its capacity is reused from one code to
            // the next.
            code_text.assign(code);
            uint32_t id = formats.id_of(code_text);
            // The cell's current index is the starting point and the returned index replaces it.
            // With style 4 in the map, the call gets 4 and the format id, and its result is stored
            // in place of 4. The shared cell_formats carries its state on to the next cell.
            styles[k] = apply_number_format_to_xf(style_of(styles, k), id, cell_formats);
        });
    }
    // Cell formats and number formats must land in the same text, since the xf records refer to
    // number formats by id. The second rewrite therefore works on the result of the first.
    out.stylesheet = rewrite_num_fmts(reserialize_cell_xfs(text, cell_formats), formats);
    return out;
}

Result<std::optional<ResolvedCellStyles>> resolve_pending_style_attrs(const SaveView& view, std::string_view stylesheet,
                                                                      const SheetCellStyles* base) {
    // This first pass only settles the mode. It has to look at the edits of all sheets before
    // Tables is built, because the mode decides which tables are extracted.
    bool any = false, full = false;
    for (const auto& key : view.sheet_keys()) {
        if (view.pending_cell_edit_count(key) == 0) continue;
        any = true;
        view.visit_pending_cell_edits(key, [&](uint32_t, uint32_t, const reader::StyleAttrEdit& e) {
            full = full || full_mode(e);
        });
    }
    if (!any) return std::optional<ResolvedCellStyles>();
    std::string text = lossy_utf8(stylesheet);
    Tables tables(text, full);
    auto named = extract_named_style_formats(text);
    ResolvedCellStyles out;
    out.cell_styles = clone_pending_cell_style_sheets(view, base);
    std::optional<std::string> failure;
    for (const auto& key : view.sheet_keys()) {
        if (view.pending_cell_edit_count(key) == 0) continue;
        CellStyleMap& styles = out.cell_styles[key];
        view.visit_pending_cell_edits(key, [&](uint32_t row, uint32_t col, const reader::StyleAttrEdit& e) {
            // The callback returns nothing and so cannot stop the visit. After a failure the
            // remaining edits are skipped, which keeps the first error.
            if (failure) return;
            uint64_t k = cell_key(row, col);
            auto index = apply_style_edit_to_xf(style_of(styles, k), e, tables.t.cell_formats, tables.t.fonts,
                                                tables.t.fills, tables.t.borders, named, text);
            if (!index) failure = index.error();
            else styles[k] = *index;
        });
        // Returning here, before write_back, drops the partly edited maps and tables; the caller
        // gets either the whole step or an error.
        if (failure) return fail(*failure);
    }
    out.stylesheet = tables.write_back(text);
    return std::optional<ResolvedCellStyles>(std::move(out));
}

std::optional<SheetCellStyles> resolve_pending_style_copies(const SaveView& view, const SheetCellStyles* base) {
    bool any = false;
    for (const auto& key : view.sheet_keys()) any = any || view.pending_style_copy_count(key) > 0;
    if (!any) return std::nullopt;
    SheetCellStyles out = clone_pending_cell_style_sheets(view, base);
    for (const auto& key : view.sheet_keys()) {
        if (view.pending_style_copy_count(key) == 0) continue;
        CellStyleMap& styles = out[key];
        // Copies read from this snapshot and write to the live map, so their order does not matter
        // for sources. If A1 is copied to B1 and B1 to C1, C1 gets the style B1 had before the
        // step.
        const CellStyleMap snapshot = styles;
        view.visit_pending_style_copies(key, [&](uint32_t row, uint32_t col, uint32_t src_row, uint32_t src_col) {
            // A source without an entry gives 0, which is stored explicitly and so overrides the
            // style the target had. Source and target are in the same sheet.
            styles[cell_key(row, col)] = style_of(snapshot, cell_key(src_row, src_col));
        });
    }
    return out;
}

Result<std::optional<ResolvedRowColumnStyles>> resolve_pending_row_column_styles(const SaveView& view,
                                                                                 std::string_view stylesheet) {
    auto sheets = pending_row_column_style_sheets(view);
    if (sheets.empty()) return std::optional<ResolvedRowColumnStyles>();
    bool full = false;
    for (const auto& key : sheets) {
        // Row and column edits share one Tables object, so both kinds must be checked before the
        // mode is fixed.
        view.visit_pending_row_edits(key, [&](uint32_t, const reader::StyleAttrEdit& e) { full = full || full_mode(e); });
        view.visit_pending_column_edits(key, [&](uint32_t, const reader::StyleAttrEdit& e) { full = full || full_mode(e); });
    }
    std::string text = lossy_utf8(stylesheet);
    Tables tables(text, full);
    auto named = extract_named_style_formats(text);
    ResolvedRowColumnStyles out;
    for (const auto& key : sheets) {
        // All loaded row styles and column ranges of a listed sheet are taken over, not only the
        // edited ones. A sheet with row edits alone thus still gets its column ranges in the
        // result.
        RowStyleMap& rows = out.row_styles[key];
        view.visit_row_styles(key, [&](uint32_t row, uint32_t style) { rows[row] = style; });
        auto cols = view.column_styles(key);
        out.column_ranges[key].assign(cols.begin(), cols.end());
    }
    std::optional<std::string> failure;
    // Wraps the shared call for rows and columns: an error is parked in failure and the caller
    // gets an empty optional, so it leaves its map or ranges untouched.
    auto apply = [&](uint32_t base, const reader::StyleAttrEdit& e) -> std::optional<uint32_t> {
        auto index = apply_style_edit_to_xf(base, e, tables.t.cell_formats, tables.t.fonts, tables.t.fills,
                                            tables.t.borders, named, text);
        if (!index) {
            failure = index.error();
            return std::nullopt;
        }
        return *index;
    };
    for (const auto& key : sheets) {
        RowStyleMap& rows = out.row_styles[key];
        view.visit_pending_row_edits(key, [&](uint32_t row, const reader::StyleAttrEdit& e) {
            if (failure) return;
            auto it = rows.find(row);
            // A row without a loaded style starts from 0. The entry is created only when the edit
            // succeeds.
            if (auto index = apply(it == rows.end() ? 0 : it->second, e)) rows[row] = *index;
        });
        if (failure) return fail(*failure);
    }
    for (const auto& key : sheets) {
        ColumnRanges& ranges = out.column_ranges[key];
        view.visit_pending_column_edits(key, [&](uint32_t col, const reader::StyleAttrEdit& e) {
            if (failure) return;
            // The first range that contains the column supplies the base style; a column in no
            // range starts from 0.
            uint32_t base = 0;
            for (const auto& r : ranges) {
                if (r.first <= col && col <= r.last) {
                    base = r.style;
                    break;
                }
            }
            auto index = apply(base, e);
            if (!index) return;
            // Cuts the edited column out of each range that holds it and gives it a range of its
            // own. With range 2 to 5 in style 7 and an edit of column 3, the result is 2 to 2 and
            // 4 to 5 in style 7, then 3 to 3 in the new style. The new range goes last, so the
            // list need not be in column order.
            ColumnRanges rebuilt;
            for (const auto& r : ranges) {
                if (!(r.first <= col && col <= r.last)) {
                    rebuilt.push_back(r);
                    continue;
                }
                // The strict comparisons drop empty pieces at the range's ends and keep col - 1
                // and col + 1 from wrapping around.
                if (r.first < col) rebuilt.push_back({r.first, col - 1, r.style});
                if (col < r.last) rebuilt.push_back({col + 1, r.last, r.style});
            }
            rebuilt.push_back({col, col, *index});
            ranges = std::move(rebuilt);
        });
        if (failure) return fail(*failure);
    }
    out.stylesheet = tables.write_back(text);
    return std::optional<ResolvedRowColumnStyles>(std::move(out));
}

Result<StyleResolution> resolve_pending_styles(const SaveView& view, std::string_view starting_stylesheet) {
    StyleResolution res;
    // This view always names the newest stylesheet text. Each step must start from it, since the
    // indices it returns refer to the records in the text it was given and extends.
    std::string_view current = starting_stylesheet;
    auto numbers = resolve_pending_number_formats(view, current);
    if (numbers) {
        res.stylesheet = std::move(numbers->stylesheet);
        res.cell_styles = std::move(numbers->cell_styles);
        current = *res.stylesheet;
    }
    auto attrs = resolve_pending_style_attrs(view, current, res.cell_styles ? &*res.cell_styles : nullptr);
    if (!attrs) return fail(attrs.error());
    if (*attrs) {
        res.stylesheet = std::move((*attrs)->stylesheet);
        res.cell_styles = std::move((*attrs)->cell_styles);
        // The view must be set again after the assignment above, because replacing res.stylesheet
        // ends the life of the text it pointed to when step 1 ran.
        current = *res.stylesheet;
    }
    // Copies run after the number formats and style edits, so a copy picks up the source cell's
    // resolved style. They only reuse existing indices, hence no new stylesheet text.
    if (auto copies = resolve_pending_style_copies(view, res.cell_styles ? &*res.cell_styles : nullptr))
        res.cell_styles = std::move(*copies);
    auto rc = resolve_pending_row_column_styles(view, current);
    if (!rc) return fail(rc.error());
    if (*rc) {
        res.stylesheet = std::move((*rc)->stylesheet);
        res.row_styles = std::move((*rc)->row_styles);
        res.column_ranges = std::move((*rc)->column_ranges);
    }
    return res;
}

}  // namespace korvane::writer
