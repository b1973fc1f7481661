// A table's column names follow its header cells: when a write reaches a header cell, the
// column takes the cell's text, as a spreadsheet program renames it (an empty header becomes
// ColumnN, a name another column of the table has gets a number appended, and the cell shows
// the name as text), the table part's
// queue records the rename, and the structured references of the workbook's formulas, names
// and the table's column formulas follow it.
#include "model/table_headers.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"

namespace korvane::model {
namespace {

// Compares names without regard to ASCII case, so "Price" and "price" clash. Column `self` is
// skipped: a column may keep its own name or change only its case.
bool taken(const std::vector<reader::TableColumn>& columns, size_t self, std::string_view name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (i != self && unicode::ascii_iequal(columns[i].name, name)) return true;
    return false;
}

// The name the i-th column takes from its header cell's value.
std::string header_name(const std::vector<reader::TableColumn>& columns, size_t i, const types::Variant* value) {
    // A missing cell, an empty value and a value whose text is empty count alike. The search
    // starts at the column's own 1-based place: with i = 2 it tries Column3, then Column4 if
    // another column holds Column3. It ends because the column list is finite.
    if (!value || value->is_empty() || value->to_string().empty()) {
        for (size_t n = i + 1;; ++n) {
            std::string name = "Column" + std::to_string(n);
            if (!taken(columns, i, name)) return name;
        }
    }
    const std::string text = value->to_string();
    if (!taken(columns, i, text)) return text;
    // The number is appended to the cell's text, not to the last candidate: with Price and Price2
    // both taken the result is Price3, not Price22.
    for (size_t n = 2;; ++n) {
        std::string name = text + std::to_string(n);
        if (!taken(columns, i, name)) return name;
    }
}

// Both ends of the range are inclusive, so header and totals rows within the range count as
// inside.
bool inside(const reader::CellRect& r, uint32_t row, uint32_t col) {
    return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}

// Every formula of the workbook, its names and the table's column formulas with the column's
// structured references renamed.
void follow_column_rename(Workbook& wb, std::string_view table_sheet, const reader::TableDef& table,
                          std::string_view from, std::string_view to) {
    // A reference may name the table by either of its two names, so both are passed on.
    const std::vector<std::string> names{table.name, table.display_name};
    std::vector<std::string> keys;
    // The keys are copied first so that the loop below does not walk the sheet container while it
    // asks for mutable access to its sheets.
    for (const auto& [k, s] : wb.sheets()) keys.push_back(k);
    for (const auto& key : keys) {
        const bool same_sheet = key == table_sheet;
        CellStore* cells = wb.sheet_cells_mut(key);
        if (!cells) continue;
        CellStore::RewriteMemo memo;
        cells->rewrite_cells(
            [&](uint32_t row, uint32_t col, const types::CellContent& cell) -> std::optional<types::CellContent> {
                if (!cell.has_formula()) return std::nullopt;
                // The last argument is true just for cells within the table's range on its own
                // sheet, where a structured reference may leave out the table's name. Defined
                // names stand outside any table, so they pass false below.
                auto t = reader::rename_table_column_refs(cell.formula(), names, from, to,
                                                          same_sheet && inside(table.ref, row, col));
                if (!t) return std::nullopt;
                // The cell is copied whole and only its formula text replaced, so whatever else it
                // holds is carried over.
                types::CellContent out = cell;
                out.set_formula(std::move(*t));
                return out;
            },
            memo);
        Sheet* s = wb.sheet_mut(key);
        // Done for each sheet that has cells, whether or not one of its formulas changed.
        s->content.plan.reset();
        s->content.dirty.clear();
        for (auto& [n, text] : s->scope_names)
            if (auto t = reader::rename_table_column_refs(text, names, from, to, false)) text = std::move(*t);
    }
    for (auto& [n, text] : wb.workbook_names)
        if (auto t = reader::rename_table_column_refs(text, names, from, to, false)) text = std::move(*t);
    wb.drop_sheet_tiles(table_sheet);
}

}  // namespace

// Rewrites references to any of `old_names` in cell formulas, in sheet and workbook names and in
// data validations. The TableDef itself is not changed here.
void follow_table_rename(Workbook& wb, std::span<const std::string> old_names, std::string_view new_name) {
    auto renamed = [&](const std::string& text) { return reader::rename_table_refs(text, old_names, new_name); };
    std::vector<std::string> keys;
    for (const auto& [k, s] : wb.sheets()) keys.push_back(k);
    for (const auto& key : keys) {
        CellStore* cells = wb.sheet_cells_mut(key);
        if (!cells) continue;
        CellStore::RewriteMemo memo;
        cells->rewrite_cells(
            [&](uint32_t, uint32_t, const types::CellContent& cell) -> std::optional<types::CellContent> {
                if (!cell.has_formula()) return std::nullopt;
                auto t = renamed(cell.formula());
                if (!t) return std::nullopt;
                types::CellContent out = cell;
                out.set_formula(std::move(*t));
                return out;
            },
            memo);
        Sheet* s = wb.sheet_mut(key);
        s->content.plan.reset();
        s->content.dirty.clear();
        for (auto& [n, text] : s->scope_names)
            if (auto t = renamed(text)) {
                text = std::move(*t);
                // Recorded only when the text really changed, so names without a reference to the
                // table are not marked.
                s->scope_names_defined_since_load.insert(n);
            }
        for (auto& rule : s->data_validations) {
            bool changed = false;
            for (std::optional<std::string>* f : {&rule.formula1, &rule.formula2})
                if (*f)
                    if (auto t = renamed(**f)) {
                        **f = std::move(*t);
                        changed = true;
                    }
            if (changed) s->validations_edited = true;
        }
        wb.drop_sheet_tiles(key);
    }
    for (auto& [n, text] : wb.workbook_names)
        if (auto t = renamed(text)) {
            text = std::move(*t);
            // try_emplace leaves an entry that is already there as it is, so a name recorded
            // earlier keeps its stored value.
            wb.names_defined_since_load.try_emplace(n, n);
        }
    // The old names are copied into owned strings, since the span only views the caller's storage.
    // The entry is added, and the flags below set, even if no reference was found.
    wb.table_renames.push_back(Workbook::TableRename{std::vector<std::string>(old_names.begin(), old_names.end()),
                                                     std::string(new_name)});
    wb.full_recalc_required = true;
    wb.formulas_stale = true;
}

// The four bounds are the written rectangle, both ends inclusive. For each table whose header row
// it crosses, the touched columns are handled from left to right: work out the name, rewrite the
// workbook's references, then update the column list, the header cell and the table's queue.
void follow_table_headers(Workbook& wb, std::string_view key, uint32_t first_row, uint32_t first_col,
                          uint32_t last_row, uint32_t last_col) {
    const Sheet* sheet = wb.sheet(key);
    if (!sheet || sheet->tables.empty()) return;
    for (size_t t = 0; t < sheet->tables.size(); ++t) {
        const reader::TableDef& table = wb.sheet(key)->tables[t];
        const uint32_t header = table.ref.first_row;
        if (table.header_row_count == 0 || header < first_row || header > last_row) continue;
        // The written columns cut to the table's: a write to 2..5 over a table at 4..8 gives 4..5.
        // Without overlap from_col exceeds to_col and the loop does not run.
        const uint32_t from_col = std::max(first_col, table.ref.first_col);
        const uint32_t to_col = std::min(last_col, table.ref.last_col);
        // The 64-bit counter cannot wrap when to_col is the largest 32-bit value.
        for (uint64_t col = from_col; col <= to_col; ++col) {
            // Looked up afresh for each column, because the pass before may have renamed one.
            // Writing "A" into two neighbouring headers names the first A; the second then finds A
            // taken and becomes A2.
            const reader::TableDef& now = wb.sheet(key)->tables[t];
            const size_t i = col - now.ref.first_col;
            // The column list can be shorter than the range; columns without an entry have no name
            // to follow.
            if (i >= now.columns.size()) break;
            const types::CellContent* found = wb.sheet(key)->content.cells.find(header, uint32_t(col));
            // A copy, not the pointer: the rename below rewrites the cell store, and the cell is
            // examined again after it.
            const std::optional<types::CellContent> cell = found ? std::optional(*found) : std::nullopt;
            std::string name = header_name(now.columns, i, cell ? &cell->value : nullptr);
            if (name == now.columns[i].name) continue;
            // Copied because the list entry is overwritten below, while the column formulas and
            // the queued edit still need the old name.
            const std::string old = now.columns[i].name;
            follow_column_rename(wb, key, now, old, name);
            reader::TableDef& edited = wb.sheet_mut(key)->tables[t];
            edited.columns[i].name = name;
            // follow_column_rename does not reach the formulas stored in the column list, so they
            // are renamed here, as formulas that stand inside the table.
            for (auto& c : edited.columns)
                if (c.calculated_column_formula)
                    if (auto f = reader::rename_table_column_refs(
                            *c.calculated_column_formula, std::vector<std::string>{edited.name, edited.display_name},
                            old, name, true))
                        c.calculated_column_formula = std::move(*f);
            // The header cell shows the name as text, as the table part says it.
            if (!(cell && cell->value.is_str() && cell->value.to_string() == name)) {
                wb.sheet_cells_mut(key)->set(header, uint32_t(col), types::CellContent(types::Variant::str(name)));
                wb.sheet_mut(key)->content.changed.set(header, uint32_t(col), Present{});
                wb.cell_index_stale = true;
            }
            if (!edited.part_path.empty())
                edited.pending_edits.emplace_back().op.emplace<reader::TableEditOp::RenameColumn>(
                    reader::TableEditOp::RenameColumn{old, name});
            wb.full_recalc_required = true;
            wb.formulas_stale = true;
        }
    }
}

// Takes the state that restore_table_columns puts back. Names and formulas are parallel lists, one
// entry per column in table order, and the queue is copied whole so its length can be compared
// later.
std::vector<TableColumnsState> capture_table_columns(const Sheet& sheet) {
    std::vector<TableColumnsState> out;
    out.reserve(sheet.tables.size());
    for (const reader::TableDef& t : sheet.tables) {
        TableColumnsState& st = out.emplace_back();
        st.name = t.name;
        for (const auto& c : t.columns) {
            st.column_names.push_back(c.name);
            st.calculated_formulas.push_back(c.calculated_column_formula);
        }
        st.pending_edits = t.pending_edits;
    }
    return out;
}

namespace {

// Whether every edit of `edits` from `from` on is a column rename.
bool renames_only_after(const std::vector<reader::TableEditOp>& edits, size_t from) {
    // With `from` at or past the end there is nothing to check and the answer is true.
    for (size_t i = from; i < edits.size(); ++i)
        if (!std::holds_alternative<reader::TableEditOp::RenameColumn>(edits[i].op)) return false;
    return true;
}

}  // namespace

// Tables are matched by name; one that is gone, or whose column count differs from the saved one,
// is skipped. References are renamed back first, then the list and the queue are restored. Header
// cells are not written here.
void restore_table_columns(Workbook& wb, std::string_view key, const std::vector<TableColumnsState>& saved) {
    for (const TableColumnsState& st : saved) {
        const Sheet* sheet = wb.sheet(key);
        if (!sheet) return;
        size_t t = 0;
        while (t < sheet->tables.size() && sheet->tables[t].name != st.name) ++t;
        if (t == sheet->tables.size() || sheet->tables[t].columns.size() != st.column_names.size()) continue;
        bool renamed = false;
        for (size_t i = 0; i < st.column_names.size(); ++i)
            if (sheet->tables[t].columns[i].name != st.column_names[i]) renamed = true;
        if (!renamed) continue;
        std::vector<reader::TableEditOp::RenameColumn> back;
        for (size_t i = 0; i < st.column_names.size(); ++i) {
            const reader::TableDef& now = wb.sheet(key)->tables[t];
            const std::string from = now.columns[i].name;
            if (from == st.column_names[i]) continue;
            follow_column_rename(wb, key, now, from, st.column_names[i]);
            back.push_back({from, st.column_names[i]});
        }
        // The list is overwritten after the loop above, which reads each column's current name
        // from it.
        reader::TableDef& table = wb.sheet_mut(key)->tables[t];
        for (size_t i = 0; i < st.column_names.size(); ++i) {
            table.columns[i].name = st.column_names[i];
            table.columns[i].calculated_column_formula = st.calculated_formulas[i];
        }
        auto& edits = table.pending_edits;
        const size_t now = edits.size(), then = st.pending_edits.size();
        // If the longer queue differs from the shorter one by renames alone, the saved queue is
        // put back: with 3 edits saved and 5 now, entries 3 and 4 must both be renames. Entries
        // before that point are taken as equal, not compared.
        if (now >= then ? renames_only_after(edits, then) : renames_only_after(st.pending_edits, now)) {
            edits = st.pending_edits;
        } else if (!table.part_path.empty()) {
            // Some other kind of edit lies between the two states, so the current queue is kept
            // and the reverse renames are added at its end.
            for (auto& r : back) edits.emplace_back().op.emplace<reader::TableEditOp::RenameColumn>(std::move(r));
        }
    }
}

}  // namespace korvane::model
