// Long random sequences of model operations (cell writes and formulas, row and column
// insertions and deletions, merges and unmerges, range moves, metadata records, sheet
// operations, undo and redo), checking after each step that:
//   - no stored cell and no positioned record lies outside the grid (and every table's column
//     list is as wide as its range);
//   - every tab-order key has a sheet and the active sheet exists;
//   - merged ranges never overlap and each covers at least two cells;
//   - a structural edit moved the edited sheet's cells exactly as the point rule says, and a
//     refused one changed nothing.
// The operations are one table (kOps): add a row there to bring another operation into the
// sequences. Pastes and sorts are interpreter operations; their sequences run in
// tests/cpp/vm_clipboard/random_edits_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "model/range_edits.hpp"
#include "model/recalc.hpp"
#include "model/structural_edits.hpp"

using namespace korvane;
using namespace korvane::model;
using types::CellCoord;
using types::Variant;

namespace {

using Rng = std::mt19937_64;

// Both ends are inclusive and lo must not exceed hi. A caller that passes size - 1 therefore needs
// a non-empty list, because 0 - 1 wraps to 4294967295.
uint32_t pick(Rng& rng, uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

// Rows and columns near the top-left corner or near the grid's far edge, so that both ordinary
// edits and edits at the edge happen often.
uint32_t coord(Rng& rng, uint32_t limit) {
    // Of six equal draws, one lands in the last 13 positions, one anywhere and four in 1 to 40.
    // The limit must be above 12 for the first range to stay 1-based.
    switch (pick(rng, 0, 5)) {
        case 0: return pick(rng, limit - 12, limit);
        case 1: return pick(rng, 1, limit);
        default: return pick(rng, 1, 40);
    }
}

// Needs at least one tab, which check_invariants asserts after each step. The key is returned by
// value, so it stays usable while an operation changes the tab order.
std::string some_sheet(const Workbook& wb, Rng& rng) {
    const auto& order = wb.order();
    return order[pick(rng, 0, uint32_t(order.size() - 1))];
}

// Gives a rectangle of 1 to 5 rows by 1 to 4 columns, possibly a single cell. The far corner is
// cut at the grid's edge: with 1048576 rows, a start at 1048575 plus 4 ends at 1048576. Records
// built from it thus start out inside the grid.
reader::CellRect some_rect(Rng& rng) {
    uint32_t r = coord(rng, kMaxRows), c = coord(rng, kMaxCols);
    uint32_t r2 = std::min<uint64_t>(kMaxRows, uint64_t(r) + pick(rng, 0, 4));
    uint32_t c2 = std::min<uint64_t>(kMaxCols, uint64_t(c) + pick(rng, 0, 3));
    return {r, c, r2, c2};
}

// Bounds are inclusive, so rows 1-3 and 3-5 meet in row 3 and overlap if their columns also meet,
// while rows 1-3 and 4-5 do not.
bool overlaps(const reader::CellRect& a, const reader::CellRect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col && b.first_col <= a.last_col;
}

// The cells of a sheet as (position -> value text, formula presence).
std::map<CellCoord, std::string> snapshot(const Workbook& wb, const std::string& key) {
    // An unknown key gives an empty map rather than a failure.
    std::map<CellCoord, std::string> out;
    if (const Sheet* s = wb.sheet(key))
        s->content.cells.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
            // Only the presence of a formula is recorded, as a trailing "f", and only beside a
            // non-empty value. Its text is left out, so references rewritten by an edit do not
            // count as a difference.
            out[{r, c}] = cell.value.is_empty() ? std::string("<empty>") : cell.value.debug() + (cell.has_formula() ? "f" : "");
        });
    return out;
}

// What the cells should be after the edit, by the point rule (Empty cells may leave the grid).
std::map<CellCoord, std::string> expected_after(const std::map<CellCoord, std::string>& before, Axis axis,
                                                StructuralEdit edit) {
    std::map<CellCoord, std::string> out;
    for (const auto& [pos, text] : before) {
        // Only the coordinate along the edited axis goes through the rule; the other is kept. No
        // result means that the cell is gone after the edit, so it is left out of the expectation.
        auto p = shift_point(axis == Axis::Rows ? pos.row : pos.col, axis, edit);
        if (!p) continue;
        out[axis == Axis::Rows ? CellCoord{*p, pos.col} : CellCoord{pos.row, *p}] = text;
    }
    return out;
}

// The weight is a share of the sum of all weights, not a percentage: the weights in kOps add up to
// 107, so "write" is drawn 30 times in 107. The name appears in failure messages.
struct Op {
    const char* name;
    int weight;
    std::function<void(Workbook&, Rng&)> run;
};

// Runs one random insertion or deletion and compares the edited sheet with a prediction made from
// its earlier snapshot. An ASSERT here leaves only this function, so the test loop has to look for
// the failure itself.
void structural(Workbook& wb, Rng& rng, Axis axis, StructuralEdit::Kind kind) {
    const std::string key = some_sheet(wb, rng);
    const uint32_t limit = axis_limit(axis);
    // One draw in ten also allows 0, limit + 1 and limit + 2, positions off the grid that the edit
    // has to refuse.
    uint64_t at = pick(rng, 0, 9) == 0 ? pick(rng, 0, limit + 2) : coord(rng, limit);
    // Counts are mostly 0 to 4, zero included. One draw in ten goes up to limit + 5, more than the
    // whole axis holds.
    uint64_t count = pick(rng, 0, 9) == 0 ? pick(rng, 0, limit + 5) : pick(rng, 0, 4);
    const auto before = snapshot(wb, key);
    auto fn = axis == Axis::Rows ? (kind == StructuralEdit::Kind::Insert ? insert_rows_on_sheet : delete_rows_on_sheet)
                                 : (kind == StructuralEdit::Kind::Insert ? insert_cols_on_sheet : delete_cols_on_sheet);
    Status st = fn(wb, key, at, count);
    if (!st) {
        ASSERT_EQ(snapshot(wb, key), before) << "a refused edit changed the cells: " << st.error();
        return;
    }
    // An accepted edit must have had a position on the grid. This also has to hold before the
    // subtraction and the narrowing of the position below.
    ASSERT_GE(at, 1u);
    ASSERT_LE(at, limit);
    // The prediction uses the count that can take effect. With a limit of 16384, deleting 100
    // columns at 16380 removes 16384 - 16380 + 1 = 5. An insertion is capped at the limit.
    StructuralEdit e{kind, uint32_t(at),
                     uint32_t(kind == StructuralEdit::Kind::Delete ? std::min<uint64_t>(count, limit - at + 1)
                                                                   : std::min<uint64_t>(count, limit))};
    auto want = expected_after(before, axis, e);
    auto got = snapshot(wb, key);
    // Header names written into tables are the only cells an edit adds.
    for (const auto& t : wb.sheet(key)->tables)
        for (uint32_t c = t.ref.first_col; c <= t.ref.last_col; ++c)
            if (!want.count({t.ref.first_row, c}) && got.count({t.ref.first_row, c})) got.erase({t.ref.first_row, c});
    // Whole maps are compared, so a lost cell, an extra cell and a changed value all fail.
    ASSERT_EQ(got, want);
}

// A draw is matched to a row by walking the weights in order, so adding, reordering or reweighting
// rows changes the sequence that each seed produces.
const std::vector<Op> kOps = {
    {"write", 30, [](Workbook& wb, Rng& rng) {
         const std::string key = some_sheet(wb, rng);
         // One write in five stores Empty instead of a number.
         Variant v = pick(rng, 0, 4) == 0 ? Variant::empty() : Variant::integer(pick(rng, 0, 1000));
         (void)wb.set_cell_value_on_sheet(key, coord(rng, kMaxRows), coord(rng, kMaxCols), v);
     }},
    {"formula", 10, [](Workbook& wb, Rng& rng) {
         // The texts include references to the last row and column, a whole column, a sheet that
         // may have been renamed or removed, and "=1+", which does not parse. The pick below spans
         // these seven entries, so its upper bound must follow the array's length.
         static const char* texts[] = {"=A1+B2", "=SUM($A$1:C10)", "=sheet1!A5*2", "=XFD1048576", "=A1048576+1",
                                       "=SUM(A:A)", "=1+"};
         (void)set_cell_formula(wb, coord(rng, kMaxRows), coord(rng, kMaxCols), texts[pick(rng, 0, 6)]);
     }},
    {"insert_rows", 8, [](Workbook& wb, Rng& rng) { structural(wb, rng, Axis::Rows, StructuralEdit::Kind::Insert); }},
    {"delete_rows", 8, [](Workbook& wb, Rng& rng) { structural(wb, rng, Axis::Rows, StructuralEdit::Kind::Delete); }},
    {"insert_cols", 8, [](Workbook& wb, Rng& rng) { structural(wb, rng, Axis::Columns, StructuralEdit::Kind::Insert); }},
    {"delete_cols", 8, [](Workbook& wb, Rng& rng) { structural(wb, rng, Axis::Columns, StructuralEdit::Kind::Delete); }},
    {"metadata", 6, [](Workbook& wb, Rng& rng) {
         reader::CellRect r = some_rect(rng);
         // The cases below that use s write records straight into the sheet, without a model
         // operation to check them, so they must themselves plant only valid ones.
         Sheet& s = *wb.sheet_mut(some_sheet(wb, rng));
         switch (pick(rng, 0, 6)) {
             case 0: {  // merges go through merge_cells, which refuses overlaps
                 // The merge draws its own sheet, which need not be s.
                 const std::string key = some_sheet(wb, rng);
                 (void)merge_cells(wb, key, Rect{r.first_row, r.first_col, r.last_row, r.last_col});
                 break;
             }
             case 1: {
                 // Created only when absent, so that intervals hidden by earlier steps are kept.
                 if (!s.visibility) s.visibility.emplace();
                 s.visibility->hidden_rows.push_back(Interval{r.first_row, r.last_row});
                 break;
             }
             case 2: s.row_heights[r.first_row] = 20.0; s.number_formats[{r.first_row, r.first_col}] = "0"; break;
             case 3: s.column_widths.push_back(reader::ColumnWidth{r.first_col, r.last_col, 3.0}); break;
             case 4: { reader::DataValidationRule d; d.sqref = {r}; s.data_validations.push_back(d); break; }
             case 5: s.comment_cells.insert({r.first_row, r.first_col}); s.conditional_format_areas.push_back({r}); break;
             case 6: {
                 reader::TableDef t;
                 t.name = "T";
                 t.ref = r;
                 // One column for each column of the range, because check_invariants requires the
                 // list to be exactly as wide as the table.
                 for (uint32_t c = r.first_col; c <= r.last_col; ++c) t.columns.push_back(reader::TableColumn{{}, "c" + std::to_string(c), {}, {}, {}});
                 s.tables.push_back(t);
                 reader::AutoFilterDef af;
                 af.ref = r;
                 reader::FilterColumn f;
                 // The offset counts from the filter's first column, so this is its last column:
                 // for columns 3 to 6 it is 3. Any later narrowing of the range must then adjust
                 // or drop the entry.
                 f.col_offset = r.last_col - r.first_col;
                 af.columns = {f};
                 s.autofilter = af;
                 break;
             }
         }
     }},
    {"unmerge", 2, [](Workbook& wb, Rng& rng) {
         const std::string key = some_sheet(wb, rng);
         const auto& merged = wb.sheet(key)->merged;
         if (merged.empty()) return;
         // Copied out of the list, since the unmerge changes the list that the reference above
         // points to.
         const reader::CellRect m = merged[pick(rng, 0, uint32_t(merged.size() - 1))];
         // Unlike most operations here, this one may not be refused: the rectangle is exactly one
         // of the sheet's merges.
         ASSERT_TRUE(unmerge_cells(wb, key, Rect{m.first_row, m.first_col, m.last_row, m.last_col}).has_value());
     }},
    {"move_range", 6, [](Workbook& wb, Rng& rng) {
         // A refused move (a straddling reference or merge, a destination off the grid)
         // changes nothing.
         const std::string key = some_sheet(wb, rng);
         reader::CellRect r = some_rect(rng);
         const auto before = snapshot(wb, key);
         // A copy, not a reference, so that it still holds the old merges after the move.
         const auto merged = wb.sheet(key)->merged;
         Status st = move_range_on_sheet(wb, key, Rect{r.first_row, r.first_col, r.last_row, r.last_col},
                                         coord(rng, kMaxRows), coord(rng, kMaxCols));
         if (!st) {
             ASSERT_EQ(snapshot(wb, key), before) << "a refused move changed the cells: " << st.error();
             ASSERT_TRUE(wb.sheet(key)->merged == merged) << st.error();
         }
     }},
    {"add_sheet", 3, [](Workbook& wb, Rng& rng) {
         (void)wb.add_sheet("S" + std::to_string(pick(rng, 0, 9)), std::optional<size_t>(pick(rng, 0, 3)));
     }},
    {"remove_sheet", 2, [](Workbook& wb, Rng& rng) { (void)wb.delete_sheet(some_sheet(wb, rng)); }},
    {"rename_sheet", 2, [](Workbook& wb, Rng& rng) {
         (void)wb.rename_sheet(some_sheet(wb, rng), "R" + std::to_string(pick(rng, 0, 9)));
     }},
    {"move_sheet", 2, [](Workbook& wb, Rng& rng) { (void)wb.move_sheet(some_sheet(wb, rng), pick(rng, 0, 4)); }},
    {"copy_sheet", 1, [](Workbook& wb, Rng& rng) {
         (void)wb.copy_sheet(some_sheet(wb, rng), "C" + std::to_string(pick(rng, 0, 9)));
     }},
    {"activate", 3, [](Workbook& wb, Rng& rng) { (void)wb.set_active_sheet(some_sheet(wb, rng)); }},
    {"undo", 5, [](Workbook& wb, Rng&) { (void)wb.undo_edit(); }},
    {"redo", 3, [](Workbook& wb, Rng&) { (void)wb.redo_edit(); }},
};

bool in_grid(uint64_t r, uint64_t c) { return r >= 1 && r <= kMaxRows && c >= 1 && c <= kMaxCols; }
bool rect_in_grid(const reader::CellRect& r) {
    return in_grid(r.first_row, r.first_col) && in_grid(r.last_row, r.last_col) && r.first_row <= r.last_row &&
           r.first_col <= r.last_col;
}

// An ASSERT returns only from the function or lambda it stands in. Inside for_each the walk
// therefore goes on after a bad cell, and the caller learns of it through HasFatalFailure.
void check_invariants(const Workbook& wb, const std::string& after) {
    ASSERT_FALSE(wb.order().empty()) << after;
    ASSERT_NE(wb.sheet(wb.active()), nullptr) << after;
    for (const std::string& k : wb.order()) ASSERT_NE(wb.sheet(k), nullptr) << after << ": tab " << k;
    // Walks the stored sheets rather than the tab order, so a sheet without a tab would be checked
    // too.
    for (const auto& [key, s] : wb.sheets()) {
        s.content.cells.for_each([&](uint32_t r, uint32_t c, const CellContent&) {
            ASSERT_TRUE(in_grid(r, c)) << after << ": cell " << r << "," << c << " on " << key;
        });
        for (size_t i = 0; i < s.merged.size(); ++i) {
            ASSERT_TRUE(rect_in_grid(s.merged[i])) << after;
            ASSERT_FALSE(s.merged[i].first_row == s.merged[i].last_row && s.merged[i].first_col == s.merged[i].last_col) << after;
            // Starting at i + 1 compares each pair once and never a merge with itself.
            for (size_t j = i + 1; j < s.merged.size(); ++j) ASSERT_FALSE(overlaps(s.merged[i], s.merged[j])) << after;
        }
        if (s.visibility) {
            for (const Interval& iv : s.visibility->hidden_rows) ASSERT_TRUE(iv.first >= 1 && iv.first <= iv.last && iv.last <= kMaxRows) << after;
            for (const Interval& iv : s.visibility->hidden_cols) ASSERT_TRUE(iv.first >= 1 && iv.first <= iv.last && iv.last <= kMaxCols) << after;
        }
        for (const auto& [p, v] : s.number_formats) ASSERT_TRUE(in_grid(p.row, p.col)) << after;
        for (const auto& [row, h] : s.row_heights) ASSERT_TRUE(row >= 1 && row <= kMaxRows) << after;
        for (const auto& w : s.column_widths) ASSERT_TRUE(w.min >= 1 && w.min <= w.max && w.max <= kMaxCols) << after;
        for (const auto& d : s.data_validations) {
            // A rule whose ranges were all deleted must disappear itself, not stay behind with an
            // empty list.
            ASSERT_FALSE(d.sqref.empty()) << after;
            for (const auto& r : d.sqref) ASSERT_TRUE(rect_in_grid(r)) << after;
        }
        for (const auto& a : s.conditional_format_areas)
            for (const auto& r : a) ASSERT_TRUE(rect_in_grid(r)) << after;
        for (const auto& p : s.comment_cells) ASSERT_TRUE(in_grid(p.row, p.col)) << after;
        for (const auto& t : s.tables) {
            ASSERT_TRUE(rect_in_grid(t.ref)) << after;
            // Both ends count: a table over columns 4 to 6 needs 6 - 4 + 1 = 3 entries.
            ASSERT_EQ(t.columns.size(), uint64_t(t.ref.last_col) - t.ref.first_col + 1) << after << ": table width";
        }
        if (s.autofilter) {
            ASSERT_TRUE(rect_in_grid(s.autofilter->ref)) << after;
            for (const auto& f : s.autofilter->columns)
                ASSERT_LE(uint64_t(f.col_offset) + s.autofilter->ref.first_col, s.autofilter->ref.last_col) << after;
        }
    }
}

}  // namespace

TEST(StructuralRandom, InvariantsHoldOverLongSequences) {
    int total = 0;
    for (const Op& op : kOps) total += op.weight;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        // Each seed starts with its own generator and a new workbook, so a failing seed can be run
        // alone.
        Rng rng(seed);
        Workbook wb;
        for (int step = 0; step < 2500; ++step) {
            int w = int(pick(rng, 0, uint32_t(total - 1)));
            const Op* op = &kOps.front();
            // Subtracts weights until the draw falls inside a row: 35 passes "write" (30), leaving
            // 5, which is below 10 and selects "formula". The draw is below the total, so a row is
            // always found.
            for (const Op& o : kOps) {
                if (w < o.weight) { op = &o; break; }
                w -= o.weight;
            }
            op->run(wb, rng);
            // Checked before the invariants, so that a failure inside the operation is reported
            // with its seed, step and name. ADD_FAILURE does not end the test, hence the return.
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "seed " << seed << " step " << step << " op " << op->name;
                return;
            }
            check_invariants(wb, "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + op->name);
            // Stops at the first broken step, since later ones would run on a workbook that
            // already violates the rules.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}
