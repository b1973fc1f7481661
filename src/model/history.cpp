// Undo, redo and transactions. A snapshot holds each sheet's undoable content (cells,
// formulas, plans, dirty and changed sets, spills, append cursor), the column state of its
// tables (a header cell's write renames a column), the active sheet and three flags; the
// content shares its blocks with the live sheets, so a snapshot costs little.
// Restoring puts back the content of the sheets the snapshot knows: it never revives a removed
// sheet nor removes one created since, a gone active sheet leaves the active sheet alone.
// Row and column edits and moves of cells record no snapshot of their own, but they move
// everything positioned over the cells (merges, formats, validations, notes, names, tables) and
// leave a record the save replays on the file's parts. Restoring a snapshot taken before such
// an edit puts the cells back where they were, so it must put that back too: the first such
// edit after a snapshot gives it the model's state outside the cells (StructureState), and
// restoring it restores both, as if the edit had never been made.
#include <algorithm>

#include "model/model_internal.hpp"
#include "model/table_headers.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

// Every sheet without its content (the snapshot holds that), the workbook's defined names and
// the records the save reads to replay edits, rename tables and follow sheet renames. The
// queued chart, drawing and pivot edits and created charts are requests of their own, which no
// row, column or move edit changes; they stay as they are, as styles set by themselves do in an
// undo without a structural edit.
struct StructureState {
    std::vector<std::pair<std::string, std::string>> sheet_names;  // key and display name, in tab order
    std::map<std::string, Sheet, std::less<>> sheets;               // content left empty
    std::map<std::string, std::string> workbook_names;
    std::map<std::string, std::string> names_defined_since_load;
    std::vector<Workbook::TableRename> table_renames;
    bool structural_edit_made = false;
    bool structural_edit_waiver = false;
    bool structural_edit_nonrename = false;
    std::vector<Workbook::RowColumnEdit> row_column_edits;
    std::vector<Workbook::RangeMove> range_moves;
};

namespace {

std::vector<std::pair<std::string, std::string>> named_order(const Workbook& wb) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(wb.order().size());
    for (const std::string& k : wb.order()) out.emplace_back(k, wb.sheet_display_name(k));
    return out;
}

}  // namespace

StructureState Workbook::capture_structure() const {
    StructureState st;
    st.sheet_names = named_order(*this);
    for (const auto& [k, s] : sheets_) {
        Sheet copy;
        SheetContent content = std::move(copy.content);
        copy = s;
        copy.content = std::move(content);
        st.sheets.emplace(k, std::move(copy));
    }
    st.workbook_names = workbook_names;
    st.names_defined_since_load = names_defined_since_load;
    st.table_renames = table_renames;
    st.structural_edit_made = structural_edit_made;
    st.structural_edit_waiver = structural_edit_waiver;
    st.structural_edit_nonrename = structural_edit_nonrename;
    st.row_column_edits = row_column_edits;
    st.range_moves = range_moves;
    return st;
}

Status Workbook::check_structure_restorable(const EditHistoryState& st) const {
    if (!st.structure || st.structure->sheet_names == named_order(*this)) return {};
    return fail("cannot take back the rows, columns or cells moved since that edit: sheets were added, removed, "
                "renamed or moved after them");
}

void Workbook::restore_structure(const StructureState& st) {
    for (const auto& [k, saved] : st.sheets) {
        Sheet* s = sheet_mut(k);
        if (!s) continue;
        SheetContent content = std::move(s->content);
        *s = saved;
        s->content = std::move(content);
    }
    workbook_names = st.workbook_names;
    names_defined_since_load = st.names_defined_since_load;
    table_renames = st.table_renames;
    structural_edit_made = st.structural_edit_made;
    structural_edit_waiver = st.structural_edit_waiver;
    structural_edit_nonrename = st.structural_edit_nonrename;
    row_column_edits = st.row_column_edits;
    range_moves = st.range_moves;
    formulas_stale = true;
}

void Workbook::keep_structure_for_history() {
    auto lacking = [](const EditHistoryState& h) { return !h.structure; };
    const bool needed = std::any_of(undo_.begin(), undo_.end(), lacking) ||
                        std::any_of(redo_.begin(), redo_.end(), lacking) ||
                        (transaction_ && lacking(transaction_->snapshot));
    if (!needed) return;
    auto kept = std::make_shared<const StructureState>(capture_structure());
    for (auto& h : undo_)
        if (lacking(h)) h.structure = kept;
    for (auto& h : redo_)
        if (lacking(h)) h.structure = kept;
    if (transaction_ && lacking(transaction_->snapshot)) transaction_->snapshot.structure = kept;
}

EditHistoryState Workbook::capture_edit_history() const {
    EditHistoryState st;
    for (const auto& [k, s] : sheets_) {
        st.sheets.emplace(k, s.content);
        if (!s.tables.empty()) st.tables.emplace(k, capture_table_columns(s));
    }
    st.active = active_;
    st.dirty_tracking_valid = dirty_tracking_valid;
    st.full_recalc_required = full_recalc_required;
    st.structural_edit_made = structural_edit_made;
    return st;
}

void Workbook::restore_edit_history(EditHistoryState st) {
    // The metadata a later row, column or move edit shifted goes back first, then the tables'
    // columns (renaming them back rewrites formulas), and the restored content then puts back
    // the exact formulas of the sheets the snapshot knows.
    const bool structure_restored = st.structure != nullptr;
    if (st.structure) restore_structure(*st.structure);
    for (const auto& [k, tables] : st.tables) restore_table_columns(*this, k, tables);
    for (auto& [k, content] : st.sheets)
        if (Sheet* s = sheet_mut(k)) s->content = std::move(content);
    if (has_sheet(st.active)) active_ = std::move(st.active);
    dirty_tracking_valid = st.dirty_tracking_valid;
    full_recalc_required = st.full_recalc_required;
    // Sheet moves, removals and renames are never undone, so a restore must not forget that one
    // happened: the save's refusal and its reference rewriting depend on it. A row or column
    // edit taken back with the structure above is forgotten with it.
    if (!structure_restored) structural_edit_made = structural_edit_made || st.structural_edit_made;
    cell_index_stale = true;
    tiles_.clear();
}

namespace {

// Keeps the newest kMaxUndo snapshots.
void trim_oldest(std::deque<EditHistoryState>& stack) {
    while (stack.size() > kMaxUndo) stack.pop_front();
}

}  // namespace

void Workbook::record_edit_history() {
    if (transaction_) return;
    undo_.push_back(capture_edit_history());
    trim_oldest(undo_);
    redo_.clear();
}

Status Workbook::begin_edit_transaction() {
    if (transaction_) return fail("an edit transaction is already active");
    transaction_ = EditTransaction{capture_edit_history(), undo_.size()};
    return {};
}

bool Workbook::commit_edit_transaction() {
    if (!transaction_) return false;
    undo_.push_back(std::move(transaction_->snapshot));
    transaction_.reset();
    trim_oldest(undo_);
    redo_.clear();
    return true;
}

Result<bool> Workbook::abort_edit_transaction() {
    if (!transaction_) return false;
    KV_TRY(check_structure_restorable(transaction_->snapshot));
    EditTransaction t = std::move(*transaction_);
    transaction_.reset();
    restore_edit_history(std::move(t.snapshot));
    while (undo_.size() > t.undo_depth) undo_.pop_back();
    return true;
}

Result<bool> Workbook::undo_edit() {
    if (undo_.empty()) return false;
    KV_TRY(check_structure_restorable(undo_.back()));
    EditHistoryState st = std::move(undo_.back());
    undo_.pop_back();
    // The state now goes on the other stack, with the structure that brings back the edits the
    // restore takes back.
    EditHistoryState now = capture_edit_history();
    if (st.structure) now.structure = std::make_shared<const StructureState>(capture_structure());
    redo_.push_back(std::move(now));
    restore_edit_history(std::move(st));
    return true;
}

Result<bool> Workbook::redo_edit() {
    if (redo_.empty()) return false;
    KV_TRY(check_structure_restorable(redo_.back()));
    EditHistoryState st = std::move(redo_.back());
    redo_.pop_back();
    // The state now goes on the other stack, with the structure that brings back the edits the
    // restore takes back.
    EditHistoryState now = capture_edit_history();
    if (st.structure) now.structure = std::make_shared<const StructureState>(capture_structure());
    undo_.push_back(std::move(now));
    restore_edit_history(std::move(st));
    return true;
}

}  // namespace korvane::model
