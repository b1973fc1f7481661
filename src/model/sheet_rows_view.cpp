/*
 * Reduces a sheet's hidden rows and filter ranges to two lists of sorted, disjoint runs at
 * construction, so that each row query is a binary search. The lists are a snapshot: later changes
 * to the sheet's visibility or filters do not reach them. The block walks go to the cell store,
 * with the thread's stop signal, if there is one, charged from inside the callback.
 */
#include "model/sheet_rows_view.hpp"

#include <algorithm>

#include "base/stop_signal.hpp"
#include "model/workbook.hpp"

namespace korvane::model {

HiddenRowIndex::HiddenRowIndex(const Sheet& sheet) {
    if (!sheet.visibility || sheet.visibility->hidden_rows.empty()) return;
    std::vector<Run> hidden;
    for (const Interval& iv : sheet.visibility->hidden_rows)
        if (iv.first <= iv.last) hidden.push_back({iv.first, iv.last});
    hidden_ = merged(std::move(hidden));
    // A filter's data rows lie below its header row.
    std::vector<Run> filtered;
    auto add_filter = [&](const reader::CellRect& ref, bool has_criteria) {
        // A range of rows 1 to 10 gives the run 2 to 10; a header alone gives none.
        if (has_criteria && ref.last_row > ref.first_row) filtered.push_back({ref.first_row + 1, ref.last_row});
    };
    if (sheet.autofilter) add_filter(sheet.autofilter->ref, !sheet.autofilter->columns.empty());
    for (const reader::TableDef& t : sheet.tables)
        if (t.auto_filter_ref) add_filter(*t.auto_filter_ref, !t.autofilter_columns.empty());
    filtered_ = merged(std::move(filtered));
}

std::vector<HiddenRowIndex::Run> HiddenRowIndex::merged(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> out;
    for (const Run& r : runs) {
        // Touching runs join too: 2-4 and 5-7 become 2-7. The sum is 64-bit so that a run ending
        // at the largest uint32_t does not wrap to 0.
        if (!out.empty() && uint64_t(r.first) <= uint64_t(out.back().last) + 1) out.back().last = std::max(out.back().last, r.last);
        else out.push_back(r);
    }
    return out;
}

bool HiddenRowIndex::covers(const std::vector<Run>& runs, uint32_t row) {
    // Only the last run starting at or before the row can hold it, which needs the runs sorted and
    // disjoint.
    auto it = std::upper_bound(runs.begin(), runs.end(), row, [](uint32_t r, const Run& run) { return r < run.first; });
    return it != runs.begin() && std::prev(it)->last >= row;
}

formula::eval::RowHidden HiddenRowIndex::state(uint32_t row) const {
    if (hidden_.empty() || !covers(hidden_, row)) return formula::eval::RowHidden::No;
    return covers(filtered_, row) ? formula::eval::RowHidden::ByFilter : formula::eval::RowHidden::ByHand;
}

bool SheetRowsView::visit_block(const formula::eval::CellBlock& block, formula::eval::CellVisitor visit) const {
    StopSignal* stop = current_stop_signal();
    if (!stop) return cells_.visit_block(block, visit);
    uint64_t seen = 0;
    return cells_.visit_block(block, [&](uint32_t r, uint32_t c, const types::Variant& v) {
        if (++seen % kCellsPerStopUnit == 0 && stop->charge()) return false;
        return visit(r, c, v);
    });
}

bool SheetRowsView::visit_runs(const formula::eval::CellBlock& block, formula::eval::RunVisitor visit) const {
    StopSignal* stop = current_stop_signal();
    if (!stop) return cells_.visit_runs(block, visit);
    return cells_.visit_runs(block, [&](const formula::eval::CellRun& run) {
        // The whole run is charged before its visit; the added 1 makes short runs count.
        return !stop->charge(run.count / kCellsPerStopUnit + 1) && visit(run);
    });
}

}  // namespace korvane::model
