// Undo, redo and transactions. A snapshot holds each sheet's undoable content (cells,
// formulas, plans, dirty and changed sets, spills, append cursor), the column state of its
// tables (a header cell's write renames a column), the active sheet and three flags; the
// content shares its blocks with the live sheets, so a snapshot costs little.
// Restoring puts back the content of the sheets the snapshot knows: it never revives a removed
// sheet nor removes one created since, a gone active sheet leaves the active sheet alone, and
// the record that a structural edit was made survives.
#include "model/model_internal.hpp"
#include "model/table_headers.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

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
    // Tables first: renaming their columns back rewrites formulas, and the restored content
    // then puts back the exact formulas of the sheets the snapshot knows.
    for (const auto& [k, tables] : st.tables) restore_table_columns(*this, k, tables);
    for (auto& [k, content] : st.sheets)
        if (Sheet* s = sheet_mut(k)) s->content = std::move(content);
    if (has_sheet(st.active)) active_ = std::move(st.active);
    dirty_tracking_valid = st.dirty_tracking_valid;
    full_recalc_required = st.full_recalc_required;
    // Structural edits (row and column edits, sheet moves, removals and renames) are never
    // undone, so a restore must not forget that one happened: the save's refusal and its
    // reference rewriting depend on it.
    structural_edit_made = structural_edit_made || st.structural_edit_made;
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

bool Workbook::abort_edit_transaction() {
    if (!transaction_) return false;
    EditTransaction t = std::move(*transaction_);
    transaction_.reset();
    restore_edit_history(std::move(t.snapshot));
    while (undo_.size() > t.undo_depth) undo_.pop_back();
    return true;
}

bool Workbook::undo_edit() {
    if (undo_.empty()) return false;
    EditHistoryState st = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(capture_edit_history());
    restore_edit_history(std::move(st));
    return true;
}

bool Workbook::redo_edit() {
    if (redo_.empty()) return false;
    EditHistoryState st = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(capture_edit_history());
    restore_edit_history(std::move(st));
    return true;
}

}  // namespace korvane::model
