// Worksheet tables: creation over a header row, edits (names, ref, style, totals row, columns
// added and removed) queued for the writer, and the filter criteria of a table's autofilter.
// Every check runs before anything changes, so a refused call leaves table, queue and cells
// as they were, and no table is made that a spreadsheet application would have to repair.
#include <algorithm>

#include "base/unicode.hpp"
#include "model/table_headers.hpp"
#include "types/a1.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::vm {

namespace {

using reader::CellRect;
using reader::TableDef;
using reader::TableEditOp;

// Edges are inclusive, so rectangles that share a single cell intersect, while columns 1 to 3 and
// columns 4 to 6 only touch.
bool intersects(const CellRect& a, const CellRect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

// The first cell of the rectangle (row by row) outside the sheet, as the single-cell bounds
// message names it; nothing when the rectangle fits.
Status check_rect_in_sheet(uint64_t first_row, uint64_t first_col, uint64_t last_row, uint64_t last_col) {
    // Columns are tested before rows. The max picks the first cell past the limit: a rectangle
    // starting inside the sheet reports column kMaxCols + 1, and one starting beyond it reports
    // its own first column. The 64-bit parameters let callers pass a computed edge before
    // narrowing it.
    if (last_col > model::kMaxCols) return model::check_cell_bounds(first_row, std::max<uint64_t>(first_col, model::kMaxCols + 1));
    if (last_row > model::kMaxRows) return model::check_cell_bounds(std::max<uint64_t>(first_row, model::kMaxRows + 1), first_col);
    return {};
}

// Another table of the workbook already uses the name (as name or display name), ASCII case ignored.
Status check_name_unused(const model::Workbook& wb, std::string_view name, const TableDef* self) {
    for (const auto& [key, sheet] : wb.sheets())
        for (const auto& t : sheet.tables) {
            // The table being edited is recognised by its address, so self must point at the
            // element inside the workbook and not at a copy. A null self checks against all
            // tables.
            if (&t == self) continue;
            if (unicode::ascii_iequal(t.name, name) || unicode::ascii_iequal(t.display_name, name))
                return fail("Table name '" + std::string(name) + "' is already used in this workbook");
        }
    return {};
}

// Each name is compared with those before it, so the message quotes the later of the two. "Qty"
// and "QTY" count as duplicates.
Status check_unique_columns(const std::vector<reader::TableColumn>& columns) {
    for (size_t i = 0; i < columns.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (unicode::ascii_iequal(columns[i].name, columns[j].name))
                return fail("Duplicate table column name '" + columns[i].name + "'");
    return {};
}

// Passing the edited table as self lets its new range overlap its old one.
Status check_no_overlap(const model::Sheet& sheet, const CellRect& ref, const TableDef* self) {
    for (const auto& t : sheet.tables)
        if (&t != self && intersects(t.ref, ref)) return fail("table range overlaps an existing table on this sheet");
    return {};
}

Result<size_t> find_table(const model::Sheet* sheet, std::string_view sheet_key, std::string_view table_name) {
    // The sheet's tables are found by display name first, then by name, in list order.
    if (!sheet || sheet->tables.empty()) return fail("Sheet '" + std::string(sheet_key) + "' has no tables");
    // Both names are tested on each table in a single pass, so an earlier table matched by name
    // wins over a later one matched by display name. The match is case-sensitive, unlike the
    // duplicate check in check_name_unused.
    for (size_t i = 0; i < sheet->tables.size(); ++i) {
        const auto& t = sheet->tables[i];
        if (t.display_name == table_name || t.name == table_name) return i;
    }
    return fail("Table '" + std::string(table_name) + "' not found on sheet '" + std::string(sheet_key) + "'");
}

// The pointer leads into the cell store, so it must not be used after that cell is changed or
// erased. Null means the cell isn't stored.
const types::Variant* cell_value(const model::Sheet& sheet, uint32_t row, uint32_t col) {
    const types::CellContent* c = sheet.content.cells.find(row, col);
    return c ? &c->value : nullptr;
}

}  // namespace

// The new table is built in a local TableDef and joins the sheet only in the last step, after the
// overlap, header, column name and table name checks have passed.
Status create_table_on_sheet(model::Workbook& wb, std::string_view sheet_key, const CellRect& ref,
                             const std::optional<std::string>& name, const std::optional<std::string>& display_name,
                             const std::optional<std::string>& style_name) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    if (!name && !display_name) return fail("create_table requires name or display_name");
    if (!sheet) return fail_unresolved(Unresolved::SheetName, "Sheet '" + std::string(sheet_key) + "' not found");
    KV_TRY(check_no_overlap(*sheet, ref, nullptr));
    std::vector<reader::TableColumn> columns;
    // The 64-bit counter can pass the largest uint32_t, so the loop ends for any last column.
    for (uint64_t c = ref.first_col; c <= ref.last_col; ++c) {
        const types::Variant* v = cell_value(*sheet, ref.first_row, static_cast<uint32_t>(c));
        if (!v || v->is_empty()) return fail("table header row must have no blank cells");
        reader::TableColumn col;
        // The column name is the text of the header value, so the uniqueness check below also
        // catches a number and a text that read the same.
        col.name = v->to_string();
        columns.push_back(std::move(col));
    }
    KV_TRY(check_unique_columns(columns));
    // A missing name is filled from the other one. The check above guarantees that at least one is
    // present.
    std::string n = name ? *name : *display_name;
    std::string d = display_name ? *display_name : *name;
    KV_TRY(check_name_unused(wb, n, nullptr));
    // The second check is needed only when the two names differ. No self is passed because the new
    // table isn't in the workbook yet.
    if (d != n) KV_TRY(check_name_unused(wb, d, nullptr));
    TableDef t;
    t.name = std::move(n);
    t.display_name = std::move(d);
    t.ref = ref;
    t.header_row_count = 1;
    t.totals_row_count = 0;
    t.totals_row_shown = false;
    t.style_name = style_name;
    // The autofilter starts out over the whole table, header row included, with no criteria.
    t.auto_filter_ref = ref;
    t.columns = std::move(columns);
    sheet->tables.push_back(std::move(t));
    return {};
}

Status edit_table_on_sheet(model::Workbook& wb, std::string_view sheet_key, std::string_view table_name,
                           const TableEdit& edit) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    KV_ASSIGN(index, find_table(sheet, sheet_key, table_name));
    TableDef& table = sheet->tables[index];

    // Checks, in order, on a trial copy of the column list.
    std::vector<reader::TableColumn> trial = table.columns;
    // Names must match exactly. A name listed twice fails the second time, because the first pass
    // has already taken it out of the trial list.
    for (const auto& rm : edit.remove_columns) {
        auto it = std::find_if(trial.begin(), trial.end(), [&](const auto& c) { return c.name == rm; });
        if (it == trial.end())
            return fail("Column '" + rm + "' not found on table '" + std::string(table_name) + "'");
        trial.erase(it);
    }
    // This is tested before the additions, so an edit that removes every column is refused even if
    // it also adds new ones.
    if (!edit.remove_columns.empty() && trial.empty())
        return fail("Cannot remove every column of table '" + std::string(table_name) + "'");
    // Passing the table itself allows a rename that only changes letter case, or one that repeats
    // the current name.
    if (edit.display_name) KV_TRY(check_name_unused(wb, *edit.display_name, &table));
    CellRect base = table.ref;
    if (edit.ref) {
        // A new ref describes the table before columns are removed or added. A four-column table
        // that loses one and gains two needs a ref four columns wide and ends up five wide.
        uint64_t width = uint64_t{edit.ref->last_col} - edit.ref->first_col + 1;
        if (edit.ref->last_col < edit.ref->first_col || width != table.columns.size())
            return fail("table ref must span " + std::to_string(table.columns.size()) + " column(s)");
        base = *edit.ref;
    }
    // This is the index in trial of the first added column, where the header check below starts.
    size_t kept = trial.size();
    for (const auto& add : edit.add_columns) trial.push_back(reader::TableColumn{std::nullopt, add, {}, {}, {}});
    // With first column 3 and five columns left in trial, the last column is 3 + 5 - 1 = 7. It
    // stays in 64 bits until the bounds check has passed, so the cast below loses nothing.
    uint64_t final_last_col = uint64_t{base.first_col} + trial.size() - 1;
    KV_TRY(check_rect_in_sheet(base.first_row, base.first_col, base.last_row, final_last_col));
    CellRect final_ref{base.first_row, base.first_col, base.last_row, static_cast<uint32_t>(final_last_col)};
    KV_TRY(check_no_overlap(*sheet, final_ref, &table));
    // The final list is what counts, so a name removed in this edit can be added again in the same
    // edit.
    KV_TRY(check_unique_columns(trial));
    // Added columns take their names in their header cells, which must be empty or hold the name.
    // The cells are judged as they will be once the removed columns' cells have moved left.
    std::vector<std::pair<uint32_t, std::string>> header_writes;
    if (table.header_row_count > 0) {
        // The wider of the two right edges is needed: the old one for header cells that will move
        // left, the new one for cells that added columns will take over.
        const uint32_t span_last = std::max<uint32_t>(base.last_col, static_cast<uint32_t>(final_last_col));
        std::vector<const types::Variant*> header;
        for (uint64_t c = base.first_col; c <= span_last; ++c)
            header.push_back(cell_value(*sheet, base.first_row, static_cast<uint32_t>(c)));
        std::vector<std::string> names;
        for (const auto& c : table.columns) names.push_back(c.name);
        size_t last = base.last_col - base.first_col;
        // This replays on pointers what the removals will do to the header cells. With headers A,
        // B, C, removing B moves C to index 1, empties index 2 and lowers last to 1, so an added
        // column landing on index 2 finds it free.
        for (const auto& rm : edit.remove_columns) {
            const auto pos = static_cast<size_t>(std::find(names.begin(), names.end(), rm) - names.begin());
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(pos));
            if (pos <= last && last < header.size()) {
                std::move(header.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                          header.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                          header.begin() + static_cast<std::ptrdiff_t>(pos));
                header[last] = nullptr;
            }
            if (last > 0) --last;
        }
        for (size_t i = kept; i < trial.size(); ++i) {
            auto col = static_cast<uint32_t>(base.first_col + i);
            const types::Variant* v = i < header.size() ? header[i] : nullptr;
            if (!v || v->is_empty()) {
                header_writes.emplace_back(col, trial[i].name);
            } else if (!(v->is_str() && v->to_string() == trial[i].name)) {
                return fail("header cell " + types::cell_name(base.first_row, col) + " of table '" +
                            std::string(table_name) + "' is not empty");
            }
        }
    }

    // Every check passed: apply.
    wb.full_recalc_required = true;
    // Both flags are set for every accepted edit, even one that changes only the style.
    wb.formulas_stale = true;
    // The type of the argument picks which alternative of the edit is stored. Calls must follow
    // the order of the changes in memory, since later entries build on earlier ones, such as a
    // SetRef after each added or removed column.
    auto queue = [&](auto op) { table.pending_edits.emplace_back().op.template emplace<decltype(op)>(std::move(op)); };
    if (edit.display_name) {
        // Formulas, names and validations naming the table by its former name follow it.
        std::vector<std::string> old_names{table.display_name};
        if (edit.name_follows && table.name != table.display_name) old_names.push_back(table.name);
        // References are left alone when the display name stays the same and there is no separate
        // former name to replace.
        if (table.display_name != *edit.display_name || old_names.size() > 1)
            model::follow_table_rename(wb, old_names, *edit.display_name);
        table.display_name = *edit.display_name;
        queue(TableEditOp::SetDisplayName{*edit.display_name});
        // Without name_follows only the display name changes, and name keeps its old value.
        if (edit.name_follows) {
            table.name = *edit.display_name;
            queue(TableEditOp::SetName{*edit.display_name});
        }
    }
    if (edit.ref) {
        queue(TableEditOp::SetRef{*edit.ref});
        table.ref = *edit.ref;
    }
    if (edit.style_name) {
        table.style_name = *edit.style_name;
        queue(TableEditOp::SetStyleName{*edit.style_name});
    }
    if (edit.totals_row_shown) {
        table.totals_row_shown = *edit.totals_row_shown;
        queue(TableEditOp::SetTotalsRowShown{*edit.totals_row_shown});
    }
    // Each removal keeps the table's extent as it was just before that column went, because the
    // cells are moved later, when table.ref has already shrunk.
    struct Removal {
        uint32_t col, first_row, last_row, last_col;
    };
    std::vector<Removal> removals;
    for (const auto& rm : edit.remove_columns) {
        // The search cannot fail here: the trial list went through the same removals in the same
        // order.
        auto it = std::find_if(table.columns.begin(), table.columns.end(), [&](const auto& c) { return c.name == rm; });
        auto pos = static_cast<uint32_t>(it - table.columns.begin());
        table.columns.erase(it);
        queue(TableEditOp::RemoveColumn{rm});
        uint32_t before = table.ref.last_col;
        // In a table on columns 2 to 5, removing the second column records column 3 with right
        // edge 5 and leaves the table on 2 to 4. The next removal is recorded in those shifted
        // positions, so the cell moves must run in the same order.
        removals.push_back({table.ref.first_col + pos, table.ref.first_row, table.ref.last_row, before});
        table.ref.last_col = before > 0 ? before - 1 : 0;
        queue(TableEditOp::SetRef{table.ref});
    }
    for (const auto& add : edit.add_columns) {
        table.columns.push_back(reader::TableColumn{std::nullopt, add, {}, {}, {}});
        ++table.ref.last_col;
        queue(TableEditOp::AddColumn{add});
        queue(TableEditOp::SetRef{table.ref});
    }
    if (!removals.empty() || !header_writes.empty()) {
        model::CellStore* cells = wb.sheet_cells_mut(sheet_key);
        for (const auto& r : removals)
            for (uint32_t row = r.first_row; row <= r.last_row; ++row) {
                cells->erase(row, r.col);
                for (uint32_t c = r.col + 1; c <= r.last_col; ++c) {
                    if (const types::CellContent* src = cells->find(row, c)) {
                        // The content is copied before the erase because src points into the
                        // store. Going left to right, the target c - 1 has already been emptied,
                        // so a gap in the row moves left as a gap.
                        types::CellContent moved = *src;
                        cells->erase(row, c);
                        cells->set(row, c - 1, std::move(moved));
                    }
                }
                if (row == r.last_row) break;
            }
        // Header texts are written after the shifts, since they were judged by the positions the
        // cells have once removed columns are gone.
        for (const auto& [col, text] : header_writes)
            cells->set(base.first_row, col, types::CellContent(types::Variant::str(text)));
    }
    return {};
}

Status reapply_table_autofilter_hide_state(model::Workbook& wb, std::string_view sheet_key, size_t table_index) {
    const model::Sheet* sheet = wb.sheet(sheet_key);
    // A missing sheet, table or autofilter counts as success with nothing to do.
    if (!sheet || table_index >= sheet->tables.size()) return {};
    const TableDef& t = sheet->tables[table_index];
    if (!t.auto_filter_ref) return {};
    // The range and criteria are copied because the call below receives the workbook that owns
    // them and may change it.
    CellRect ref = *t.auto_filter_ref;
    std::vector<reader::FilterColumn> columns = t.autofilter_columns;
    return evaluate_and_hide_rows(wb, sheet_key, ref, columns);
}

Status set_table_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key, std::string_view table_name,
                                        uint32_t col_offset, const reader::FilterCriteria& criteria) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    KV_ASSIGN(index, find_table(sheet, sheet_key, table_name));
    TableDef& t = sheet->tables[index];
    if (!t.auto_filter_ref) return fail("Table '" + std::string(table_name) + "' has no autoFilter");
    // Offsets count from 0 at the filter's first column. A filter on columns 2 to 5 has span 3, so
    // offsets 0 to 3 are accepted and the message speaks of 4 columns.
    uint64_t span = uint64_t{t.auto_filter_ref->last_col} - t.auto_filter_ref->first_col;
    if (col_offset > span)
        return fail("col_offset " + std::to_string(col_offset) + " out of range (table autoFilter spans " +
                    std::to_string(span + 1) + " column(s))");
    bool found = false;
    for (auto& c : t.autofilter_columns)
        if (c.col_offset == col_offset) {
            // An existing entry is updated in place, and its raw_xml goes along with the criteria
            // it replaces.
            c.criteria = criteria;
            c.raw_xml.reset();
            c.col_offset_moved = false;
            found = true;
            break;
        }
    if (!found) t.autofilter_columns.push_back(reader::FilterColumn{std::nullopt, criteria, col_offset, false, true, false});
    t.pending_edits.push_back(TableEditOp{TableEditOp::SetFilterColumn{criteria, col_offset}});
    // The table is passed on by index, and the rows are evaluated again with all of its filter
    // columns, not just the changed one.
    return reapply_table_autofilter_hide_state(wb, sheet_key, index);
}

Status clear_table_filter_column_on_sheet(model::Workbook& wb, std::string_view sheet_key,
                                          std::string_view table_name, uint32_t col_offset) {
    model::Sheet* sheet = wb.sheet_mut(sheet_key);
    KV_ASSIGN(index, find_table(sheet, sheet_key, table_name));
    TableDef& t = sheet->tables[index];
    if (!t.auto_filter_ref) return fail("Table '" + std::string(table_name) + "' has no autoFilter");
    // Clearing a column that has no criteria is not an error: nothing is erased, but the edit is
    // still queued and the rows are evaluated again.
    std::erase_if(t.autofilter_columns, [&](const reader::FilterColumn& c) { return c.col_offset == col_offset; });
    t.pending_edits.push_back(TableEditOp{TableEditOp::ClearFilterColumn{col_offset}});
    return reapply_table_autofilter_hide_state(wb, sheet_key, index);
}

}  // namespace korvane::vm
