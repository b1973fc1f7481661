// Long random sequences of the interpreter's range operations (writes, copies and pastes,
// sorts, merges, unmerges, moves, row and column insertions and deletions, undo and redo),
// checking after each step that no stored cell or merged range lies outside the grid, that
// merged ranges never overlap, that the active sheet exists, and that a refused paste or move
// changed no cell and no merge.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "model/range_edits.hpp"
#include "model/structural_edits.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::CellCoord;
using types::Variant;

namespace {

using Rng = std::mt19937_64;
using model::kMaxCols;
using model::kMaxRows;

// Both bounds are inclusive and lo must not exceed hi. Each call advances the shared generator, so
// adding or removing a draw changes the rest of a seed's sequence.
uint32_t pick(Rng& rng, uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

// Mostly near the top-left corner, sometimes near the far edge of the grid.
uint32_t coord(Rng& rng, uint32_t limit) {
    switch (pick(rng, 0, 7)) {
        // One draw in eight lands on the last seven positions, limit - 6 to limit. That is where
        // clamping and refusals at the edge of the grid come into play.
        case 0: return pick(rng, limit - 6, limit);
        default: return pick(rng, 1, 12);
    }
}

// Gives a rectangle of one to four rows and columns, cut off at the grid edge: a start at kMaxRows
// - 1 with 3 added ends at kMaxRows. A single cell is a possible result.
Rect some_rect(Rng& rng) {
    uint32_t r = coord(rng, kMaxRows), c = coord(rng, kMaxCols);
    uint32_t r2 = uint32_t(std::min<uint64_t>(kMaxRows, uint64_t(r) + pick(rng, 0, 3)));
    uint32_t c2 = uint32_t(std::min<uint64_t>(kMaxCols, uint64_t(c) + pick(rng, 0, 3)));
    return Rect{r, c, r2, c2};
}

std::string a1(const Rect& r) { return model::range_address({r}); }

// Cells (value text and formula mark) and merges of the active sheet.
std::pair<std::map<CellCoord, std::string>, std::vector<reader::CellRect>> state(const Interpreter& vm) {
    // The map is keyed by coordinate, so comparing two snapshots does not depend on the order in
    // which for_each visits cells. The merges stay in a vector, so a change in their order also
    // counts as a difference.
    std::map<CellCoord, std::string> cells;
    const model::Sheet* s = vm.wb.sheet(vm.wb.active());
    s->content.cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        cells[{r, c}] = cell.value.debug() + (cell.has_formula() ? "=" + cell.formula() : "");
    });
    return {cells, s->merged};
}

// Successful pastes and moves, so the test can tell that the sequences reach past the refusals.
int g_pastes = 0, g_moves = 0;

// An operation is drawn in proportion to its weight. An ASSERT inside run leaves only that lambda,
// so the main loop has to look for the failure itself.
struct Op {
    const char* name;
    int weight;
    std::function<void(Interpreter&, Rng&)> run;
};

// The main loop walks this list from the top, so changing an order or a weight gives every seed a
// different sequence. Results cast to void may be refusals, which are legal here; the invariants
// are still checked afterwards.
const std::vector<Op> kOps = {
    {"write", 30, [](Interpreter& vm, Rng& rng) {
         Variant v = pick(rng, 0, 5) == 0 ? Variant::str("t" + std::to_string(pick(rng, 0, 9)))
                                          : Variant::integer(pick(rng, 0, 50));
         (void)vm.wb.set_cell_value(coord(rng, kMaxRows), coord(rng, kMaxCols), v);
     }},
    {"formula", 6, [](Interpreter& vm, Rng& rng) {
         // The last text is an incomplete formula, so the sequences also pass input that does not
         // parse. The highest index drawn below must follow the length of this array.
         static const char* texts[] = {"=A1+B2", "=SUM(B2:C3)", "=sheet1!A2*2", "=SUM(A1:D10)", "=1+"};
         (void)vm.set_cell_formula(pick(rng, 1, 12), pick(rng, 1, 12), texts[pick(rng, 0, 4)]);
     }},
    {"copy", 8, [](Interpreter& vm, Rng& rng) {
         std::vector<Rect> areas{some_rect(rng)};
         if (pick(rng, 0, 4) == 0) areas.push_back(some_rect(rng));
         // The text has to name the same areas, in the same order, as the vector passed beside it.
         std::string text = a1(areas[0]) + (areas.size() > 1 ? "," + a1(areas[1]) : "");
         ASSERT_TRUE(vm.copy_areas_to_clipboard(vm.wb.active(), areas, text));
     }},
    {"paste", 12, [](Interpreter& vm, Rng& rng) {
         Rect d = some_rect(rng);
         // Half of the destinations are a single cell and half a whole rectangle. One in seven
         // then gets a second area appended after a comma.
         std::string dest = pick(rng, 0, 1) ? types::cell_name(d.first_row, d.first_col) : a1(d);
         if (pick(rng, 0, 6) == 0) dest += "," + a1(some_rect(rng));
         auto before = state(vm);
         Status st = vm.do_paste(dest, pick(rng, 0, 3) == 0);
         g_pastes += st.has_value();
         if (!st) {
             ASSERT_EQ(state(vm), before) << "a refused paste changed the sheet: " << st.error();
         }
     }},
    {"sort", 6, [](Interpreter& vm, Rng& rng) {
         Rect r = some_rect(rng);
         // The key column may lie up to three columns right of the first one, and so outside the
         // rectangle or even the grid. The sort is still expected to report success.
         ASSERT_TRUE(vm.sort_range_on_sheet(vm.wb.active(), r.first_row, r.first_col, r.last_row, r.last_col,
                                            r.first_col + pick(rng, 0, 3), pick(rng, 0, 1), pick(rng, 0, 1)));
     }},
    {"merge", 6, [](Interpreter& vm, Rng& rng) { (void)model::merge_cells(vm.wb, vm.wb.active(), some_rect(rng)); }},
    {"unmerge", 2, [](Interpreter& vm, Rng& rng) {
         const auto& merged = vm.wb.sheet(vm.wb.active())->merged;
         // An empty list must leave here, because size() - 1 below would wrap around.
         if (merged.empty()) return;
         // This is a copy, not a reference, because unmerging edits the list it comes from.
         const reader::CellRect m = merged[pick(rng, 0, uint32_t(merged.size() - 1))];
         ASSERT_TRUE(model::unmerge_cells(vm.wb, vm.wb.active(), Rect{m.first_row, m.first_col, m.last_row, m.last_col}));
     }},
    {"move", 10, [](Interpreter& vm, Rng& rng) {
         Rect r = some_rect(rng);
         auto before = state(vm);
         Status st = model::move_range_on_sheet(vm.wb, vm.wb.active(), r, coord(rng, kMaxRows), coord(rng, kMaxCols));
         g_moves += st.has_value();
         if (!st) {
             ASSERT_EQ(state(vm), before) << "a refused move changed the sheet: " << st.error();
         }
     }},
    {"insert_rows", 3, [](Interpreter& vm, Rng& rng) { (void)model::insert_rows(vm.wb, coord(rng, kMaxRows), pick(rng, 0, 3)); }},
    {"delete_rows", 3, [](Interpreter& vm, Rng& rng) { (void)model::delete_rows(vm.wb, coord(rng, kMaxRows), pick(rng, 0, 3)); }},
    {"insert_cols", 3, [](Interpreter& vm, Rng& rng) { (void)model::insert_cols(vm.wb, coord(rng, kMaxCols), pick(rng, 0, 3)); }},
    {"delete_cols", 3, [](Interpreter& vm, Rng& rng) { (void)model::delete_cols(vm.wb, coord(rng, kMaxCols), pick(rng, 0, 3)); }},
    {"undo", 3, [](Interpreter& vm, Rng&) { (void)vm.wb.undo_edit(); }},
    {"redo", 2, [](Interpreter& vm, Rng&) { (void)vm.wb.redo_edit(); }},
};

bool in_grid(uint64_t r, uint64_t c) { return r >= 1 && r <= kMaxRows && c >= 1 && c <= kMaxCols; }

// The assertions return from this function or, for cells, only from the visiting lambda. The
// caller must therefore test HasFatalFailure after the call.
void check_invariants(const Interpreter& vm, const std::string& after) {
    ASSERT_NE(vm.wb.sheet(vm.wb.active()), nullptr) << after;
    for (const auto& [key, s] : vm.wb.sheets()) {
        s.content.cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent&) {
            ASSERT_TRUE(in_grid(r, c)) << after << ": cell " << r << "," << c << " on " << key;
        });
        for (size_t i = 0; i < s.merged.size(); ++i) {
            const reader::CellRect& m = s.merged[i];
            ASSERT_TRUE(in_grid(m.first_row, m.first_col) && in_grid(m.last_row, m.last_col)) << after;
            ASSERT_FALSE(m.first_row == m.last_row && m.first_col == m.last_col) << after;
            // Starting at i + 1 compares each pair once and never a merge with itself.
            for (size_t j = i + 1; j < s.merged.size(); ++j) {
                const reader::CellRect& n = s.merged[j];
                // Two merges overlap when both their row spans and their column spans meet. A1:B3
                // and B3:D5 share row 3 and column 2, so they would fail at B3.
                ASSERT_FALSE(m.first_row <= n.last_row && n.first_row <= m.last_row && m.first_col <= n.last_col &&
                             n.first_col <= m.last_col)
                    << after << ": merges " << i << " and " << j;
            }
        }
        for (const auto& [p, v] : s.number_formats) ASSERT_TRUE(in_grid(p.row, p.col)) << after;
    }
}

}  // namespace

TEST(RangeEditsRandom, InvariantsHoldOverLongSequences) {
    int total = 0;
    for (const Op& op : kOps) total += op.weight;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        Rng rng(seed);
        Interpreter vm;
        for (int step = 0; step < 1500; ++step) {
            int w = int(pick(rng, 0, uint32_t(total - 1)));
            const Op* op = &kOps.front();
            for (const Op& o : kOps) {
                // The draw is reduced by each weight passed over. A draw of 40 loses 30 for write
                // and 6 for formula, and the remaining 4 is below copy's 8, so copy runs.
                if (w < o.weight) {
                    op = &o;
                    break;
                }
                w -= o.weight;
            }
            op->run(vm, rng);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + op->name;
            // The operation's own message does not say where in the sequence it happened, so the
            // seed, step and name are added before stopping.
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << where;
                return;
            }
            check_invariants(vm, where);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // The counters add up over all four seeds. Of 6000 steps about 740 are pastes and 620 are
    // moves, so the bounds leave ample room for refusals.
    EXPECT_GT(g_pastes, 100);
    EXPECT_GT(g_moves, 100);
}
