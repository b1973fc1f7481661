// Cell writes with their checks, clears, spills, and undo, redo and transactions.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "model/range_edits.hpp"
#include "model/structural_edits.hpp"
#include "model/workbook.hpp"

using namespace korvane;
using namespace korvane::model;
using types::CellContent;
using types::SpillRect;
using types::Variant;

namespace {

Variant I(int64_t v) { return Variant::integer(v); }

// The result of get_sheet_cells is dereferenced unchecked, so key must name a sheet that exists. A
// cell with nothing stored comes back equal to a default Variant.
Variant cell(const Workbook& wb, std::string_view key, uint32_t r, uint32_t c) {
    return wb.get_sheet_cells(key)->value_copy(r, c);
}

}  // namespace

// The writes run one after another on the same workbook while the cases array is being built, and
// their statuses are checked afterwards. A refused write that stored even one cell or took a
// snapshot would therefore show up in the two totals after the loop.
TEST(CellWrites, FailedWritesChangeNothingAndLeaveNoHistory) {
    Workbook wb;
    wb.ensure_sheet_at("Locked", std::nullopt);
    wb.set_protected("locked", true);
    // The limit is measured against the bounding rectangle of a write. The ragged grid below holds
    // 3 + 4 = 7 values but is counted as 2 rows by its widest row of 4, which gives 8. The 3x2
    // range comes to exactly 6 and stays within the limit, so its five values fail on shape
    // instead.
    wb.limits().max_cells = 6;
    // A null error means the expected message is the shared bounds text followed by the entry of
    // bounds_tail at the same index.
    struct Case { const char* what; Status r; const char* error; };
    const std::string bounds = "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row ";
    Case cases[] = {
        {"row 0", wb.set_cell_value(0, 1, I(1)), nullptr},
        {"col 16385", wb.set_cell_value(1, 16385, I(1)), nullptr},
        {"protected", wb.set_cell_value_on_sheet("locked", 1, 1, I(1)), "Cannot edit: sheet 'locked' is protected"},
        {"missing", wb.set_cell_value_on_sheet("nope", 1, 1, I(1)), "sheet 'nope' not found"},
        {"grid past last column", wb.write_rect("sheet1", 2, 16383, {{I(1)}, {I(1), I(2), I(3)}}), nullptr},
        {"grid past last row", wb.write_rect("sheet1", 1048576, 1, {{I(1)}, {I(2)}}), nullptr},
        {"grid over budget", wb.write_rect("sheet1", 1, 1, {{I(1), I(2), I(3)}, {I(1), I(2), I(3), I(4)}}),
         "BUDGET: cell count limit exceeded (8; maximum is 6)"},
        {"shape", wb.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 3, 2}, Variant::array({I(1), I(2), I(3), I(4), I(5)})),
         "Range.Value: array shape mismatch (5 values for 3x2 range)"},
        {"range over budget", wb.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 3, 3}, I(1)),
         "BUDGET: cell count limit exceeded (9; maximum is 6)"},
        {"range past last row", wb.set_scalar_range_on_sheet("sheet1", Rect{1048576, 1, 1048577, 1}, I(1)), nullptr},
        {"clear protected", wb.clear_range_on_sheet("locked", Rect{1, 1, 1, 1}, false), "Cannot edit: sheet 'locked' is protected"},
    };
    // This list runs parallel to cases, with an empty string wherever the case carries its own
    // message, so a case added or moved there needs the same change here. For a rectangle the
    // message names the bottom right corner: a grid at row 2, column 16383 with two rows, the
    // widest of 3 values, ends at row 3, column 16383 + 2 = 16385.
    const char* bounds_tail[] = {"0, column 1", "1, column 16385", "", "", "3, column 16385", "1048577, column 1", "", "", "",
                                 "1048577, column 1", ""};
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(cases[i].r) << cases[i].what;
        std::string want = cases[i].error ? cases[i].error : bounds + bounds_tail[i];
        EXPECT_EQ(cases[i].r.error(), want) << cases[i].what;
    }
    EXPECT_EQ(wb.undo_stack().size(), 0u);
    EXPECT_EQ(wb.stored_cell_total(), 0u);
    // A grid on a missing sheet does nothing at all.
    EXPECT_TRUE(wb.write_rect("nope", 1, 1, {{I(1)}}));
    // The grid write reports success for an unknown sheet, unlike the single-cell write in the
    // "missing" case above, which returns an error. The empty stack shows that it leaves no undo
    // step either.
    EXPECT_EQ(wb.undo_stack().size(), 0u);
}

TEST(CellWrites, RaggedGridsAndArraysLandRowMajor) {
    Workbook wb;
    ASSERT_TRUE(wb.write_rect("sheet1", 2, 2, {{I(1), I(2), I(3)}, {I(4)}}));
    // The rows hold 3 and 1 values, so four cells are stored. The places missing from the short
    // row are not filled in, which is why C3 reads as empty below.
    EXPECT_EQ(wb.stored_cell_total(), 4u);
    EXPECT_EQ(cell(wb, "sheet1", 3, 2), I(4));
    EXPECT_EQ(cell(wb, "sheet1", 3, 3), Variant());
    // A flat array is accepted when its length equals the area of the range, here 6 for 3 rows by
    // 2 columns. Values fill a row before moving down, so index 1 lands in B5 and index 2 in A6.
    ASSERT_TRUE(wb.set_scalar_range_on_sheet("sheet1", Rect{5, 1, 7, 2}, Variant::array({I(1), I(2), I(3), I(4), I(5), I(6)})));
    EXPECT_EQ(cell(wb, "sheet1", 5, 2), I(2));
    EXPECT_EQ(cell(wb, "sheet1", 6, 1), I(3));
    auto v = wb.read_range_ref_value(RangeRef::single("sheet1", Rect{5, 1, 7, 2}));
    ASSERT_TRUE(v);
    // A range of several cells reads back as an array that carries its dimensions, 3 by 2 here,
    // although it was written from one without them. A range of one cell gives the bare value, as
    // the next check shows.
    EXPECT_EQ(*v, Variant::array({I(1), I(2), I(3), I(4), I(5), I(6)}, 3, 2));
    EXPECT_EQ(*wb.read_range_ref_value(RangeRef::single("sheet1", Rect{5, 2, 5, 2})), I(2));
    EXPECT_EQ(wb.read_range_ref_value(RangeRef{"sheet1", {Rect{1, 1, 1, 1}, Rect{2, 2, 2, 2}}}).error(),
              "Range.Value: multi-area range has no single .Value \xE2\x80\x94 read through .Areas(n) instead");
}

TEST(Spills, WritesClearTheSpillsTheyTouch) {
    // Builds a spill of A1:A3 by hand: the anchor A1 holds the formula, A2 and A3 hold plain
    // values, and the spill record is keyed by the anchor. Setting the content directly takes no
    // snapshot, so the first undo step in each block below comes from the write under test.
    auto with_spill = [] {
        Workbook wb;
        Sheet& s = *wb.sheet_mut("sheet1");
        s.content.cells.set(1, 1, CellContent(I(1), "=SEQUENCE(3)"));
        s.content.cells.set(2, 1, CellContent(I(2)));
        s.content.cells.set(3, 1, CellContent(I(3)));
        s.content.spills[{1, 1}] = *SpillRect::make(1, 1, 3, 1);
        return wb;
    };
    {  // a grid write into a spilled cell clears the whole spill
        Workbook wb = with_spill();
        ASSERT_TRUE(wb.write_rect("sheet1", 3, 1, {{I(9)}}));
        EXPECT_TRUE(wb.sheet("sheet1")->content.spills.empty());
        // A2 lies outside the written grid, but it belonged to the cleared spill, so its stored
        // cell is gone rather than blank. It must also be marked as changed, as checked below,
        // even though no value was written to it.
        EXPECT_EQ(wb.get_sheet_cells("sheet1")->find(2, 1), nullptr);
        EXPECT_EQ(cell(wb, "sheet1", 3, 1), I(9));
        EXPECT_TRUE(wb.sheet("sheet1")->content.changed.contains(2, 1));
    }
    {  // a range write not containing the anchor leaves it
        Workbook wb = with_spill();
        // Unlike the grid write above, this call overwrites a spilled cell and keeps the spill,
        // because the range A2:A2 does not contain the anchor A1. The neighbour A3 keeps its value
        // of 3.
        ASSERT_TRUE(wb.set_scalar_range_on_sheet("sheet1", Rect{2, 1, 2, 1}, I(9)));
        EXPECT_EQ(wb.sheet("sheet1")->content.spills.size(), 1u);
        EXPECT_EQ(cell(wb, "sheet1", 3, 1), I(3));
    }
    {  // a single-cell write on the anchor clears it
        Workbook wb = with_spill();
        ASSERT_TRUE(wb.set_cell_value(1, 1, I(0)));
        EXPECT_TRUE(wb.sheet("sheet1")->content.spills.empty());
        // One cell remains: the new value in A1. The other two were removed together with the
        // spill.
        EXPECT_EQ(wb.stored_cell_total(), 1u);
    }
    {  // clearing the anchor clears the spill; undo brings it all back
        Workbook wb = with_spill();
        ASSERT_TRUE(wb.clear_range_on_sheet("sheet1", Rect{1, 1, 1, 1}, true));
        EXPECT_EQ(wb.stored_cell_total(), 0u);
        ASSERT_TRUE(wb.undo_edit().value());
        // The snapshot holds the spill records as well as the cells, so one undo restores the
        // three cells and the spill that ties them together.
        EXPECT_EQ(wb.stored_cell_total(), 3u);
        EXPECT_EQ(wb.sheet("sheet1")->content.spills.size(), 1u);
    }
}

TEST(Clears, ClearRemovesFormatsClearContentsKeepsThem) {
    // Both modes run the same steps, and contents_only itself serves as the expected answer for
    // whether the format and the note on A1 survive. The value goes in both modes, and B1, outside
    // the cleared range, keeps its value and format in both.
    for (bool contents_only : {true, false}) {
        Workbook wb;
        ASSERT_TRUE(wb.write_rect("sheet1", 1, 1, {{I(1), I(2)}}));
        ASSERT_TRUE(wb.set_number_format_on_sheet("sheet1", Rect{1, 1, 1, 2}, "0.00"));
        wb.sheet_mut("sheet1")->comment_cells.insert({1, 1});
        ASSERT_TRUE(wb.clear_range_on_sheet("sheet1", Rect{1, 1, 1, 1}, contents_only));
        EXPECT_EQ(cell(wb, "sheet1", 1, 1), Variant());
        EXPECT_EQ(cell(wb, "sheet1", 1, 2), I(2));
        EXPECT_EQ(wb.get_cell_number_format(1, 1).has_value(), contents_only);
        EXPECT_EQ(wb.get_cell_number_format(1, 2), "0.00");
        EXPECT_EQ(wb.sheet("sheet1")->comment_cells.count({1, 1}) == 1, contents_only);
        // The two steps are the grid write and the clear. Setting a number format adds no step.
        EXPECT_EQ(wb.undo_stack().size(), 2u);
    }
}

TEST(Undo, KeepsTheNewest128Snapshots) {
    Workbook wb;
    // Each write first saves the state before it, so write i saves the value i - 1. The 130 writes
    // save empty, 1, 2 and so on up to 129, and the limit of 128 drops the oldest two, empty and
    // 1.
    for (int i = 1; i <= 130; ++i) ASSERT_TRUE(wb.set_cell_value(1, 1, I(i)));
    EXPECT_EQ(wb.undo_stack().size(), 128u);
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(wb.get_cell(1, 1), I(129));
    // The first undo reached 129, so 127 more steps reach 129 - 127 = 2, the oldest value still
    // kept. After that undo_edit succeeds with false, which means there is nothing left to undo
    // and is not an error.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(wb.get_cell(1, 1), I(2));
    EXPECT_FALSE(wb.undo_edit().value());
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(wb.redo_edit().value());
    EXPECT_EQ(wb.get_cell(1, 1), I(130));
    EXPECT_FALSE(wb.redo_edit().value());
}

TEST(Undo, UndoRedoAndANewEditEmptiesRedo) {
    Workbook wb;
    ASSERT_TRUE(wb.set_cell_value(1, 1, I(1)));
    ASSERT_TRUE(wb.set_cell_value(2, 1, I(2)));
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(wb.get_cell(2, 1), Variant());
    EXPECT_EQ(wb.get_cell(1, 1), I(1));
    ASSERT_TRUE(wb.redo_edit().value());
    EXPECT_EQ(wb.get_cell(2, 1), I(2));
    ASSERT_TRUE(wb.undo_edit().value());
    // The undo just before left the write of A2 available to redo. This new write discards it, so
    // the redo that follows returns false.
    ASSERT_TRUE(wb.set_cell_value(3, 1, I(3)));
    EXPECT_FALSE(wb.redo_edit().value());
    // Styles are not undone.
    ASSERT_TRUE(wb.set_number_format_on_sheet("sheet1", Rect{1, 1, 1, 1}, "0%"));
    // The format change took no snapshot, so this step takes back the write of A3 and the format
    // stays on A1.
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(wb.get_cell_number_format(1, 1), "0%");
}

TEST(Undo, Transactions) {
    Workbook wb;
    ASSERT_TRUE(wb.set_cell_value(1, 1, I(1)));
    ASSERT_TRUE(wb.begin_edit_transaction());
    EXPECT_EQ(wb.begin_edit_transaction().error(), "an edit transaction is already active");
    for (uint32_t r = 2; r <= 4; ++r) ASSERT_TRUE(wb.set_cell_value(r, 1, I(r)));
    // The three writes inside the transaction add nothing to the stack while it is open; the one
    // entry comes from the write before it. The commit turns them into a single step, so one undo
    // returns from four stored cells to one.
    EXPECT_EQ(wb.undo_stack().size(), 1u);
    EXPECT_TRUE(wb.commit_edit_transaction());
    // With no transaction open, commit returns false. Abort does the same below, as a successful
    // result holding false.
    EXPECT_FALSE(wb.commit_edit_transaction());
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(wb.stored_cell_total(), 1u);

    ASSERT_TRUE(wb.begin_edit_transaction());
    ASSERT_TRUE(wb.set_cell_value(5, 1, I(5)));
    // The step taken here is the write of A1 made before the transaction, since the write of A5
    // has no entry of its own yet.
    ASSERT_TRUE(wb.undo_edit().value());  // undo inside the transaction still works on the stack
    EXPECT_TRUE(wb.abort_edit_transaction().value());
    EXPECT_FALSE(wb.abort_edit_transaction().value());
    // Abort returns to the cells as they stood at the begin, so A1 is 1 again although the undo
    // inside had emptied it. The stack is not wound back: the entry used by that undo stays used,
    // leaving zero.
    EXPECT_EQ(wb.get_cell(1, 1), I(1));
    EXPECT_EQ(wb.get_cell(5, 1), Variant());
    EXPECT_EQ(wb.undo_stack().size(), 0u);
}

// Row and column edits and moves record no snapshot of their own, but a snapshot taken before
// one brings back the cells as they stood then; restoring it must bring back everything
// positioned over them too (merges, formats, notes, names) and the edit lists the save replays,
// or the saved file has cells in their old places under shifted metadata.
TEST(Undo, TakesBackRowColumnEditsAndMovesWithTheCells) {
    // Gathers everything a structural edit can shift in this test, so one comparison shows whether
    // cells, metadata and edit lists agree again. A new kind of positioned data needs a field here
    // and a value in fresh to be covered.
    struct Layout {
        Variant a3;
        std::vector<reader::CellRect> merged;
        std::vector<std::vector<reader::CellRect>> formats;
        std::set<types::CellCoord> notes;
        std::string name;
        size_t edits, moves;
        bool structural;
        bool operator==(const Layout&) const = default;
    };
    // The name "total" is read with at(), which throws if it is absent, so the workbook must come
    // from fresh.
    auto layout = [](const Workbook& wb) {
        const Sheet& s = *wb.sheet("sheet1");
        return Layout{wb.get_cell(3, 1), s.merged, s.conditional_format_areas, s.comment_cells,
                      wb.workbook_names.at("total"), wb.row_column_edits.size(), wb.range_moves.size(),
                      wb.structural_edit_made};
    };
    // The data sits in rows 3 and 4 of the first columns, where each edit below disturbs it. It is
    // set directly, so the new workbook starts with an empty undo stack.
    auto fresh = [] {
        Workbook wb;
        Sheet& s = *wb.sheet_mut("sheet1");
        s.content.cells.set(3, 1, CellContent(I(3)));
        s.merged = {{3, 2, 3, 3}};
        s.conditional_format_areas = {{{3, 1, 4, 1}}};
        s.comment_cells = {{3, 1}};
        wb.workbook_names["total"] = "sheet1!$A$3:$A$4";
        return wb;
    };
    struct Case {
        const char* what;
        std::function<Status(Workbook&)> edit;
    };
    const Case cases[] = {
        {"rows inserted", [](Workbook& wb) { return insert_rows(wb, 1, 2); }},
        {"columns deleted", [](Workbook& wb) { return delete_cols(wb, 1, 1); }},
        {"cells moved", [](Workbook& wb) { return move_range_with_references(wb, "sheet1", Rect{3, 1, 4, 3}, 10, 5); }},
        {"two edits", [](Workbook& wb) -> Status {
             KV_TRY(insert_rows(wb, 1, 1));
             // This write takes a snapshot between the two structural edits. The first undo
             // therefore takes back the column insert alone, and a second one is needed to pass
             // the row insert.
             KV_TRY(wb.set_cell_value(20, 20, I(1)));
             return insert_cols(wb, 1, 1);
         }},
    };
    for (const Case& c : cases) {
        // Aborted in a transaction.
        Workbook wb = fresh();
        const Layout before = layout(wb);
        ASSERT_TRUE(wb.begin_edit_transaction());
        ASSERT_TRUE(c.edit(wb)) << c.what;
        // Guards the check after the abort: if an edit left the layout as it was, comparing it
        // with the earlier one would prove nothing.
        ASSERT_NE(layout(wb), before) << c.what;
        ASSERT_TRUE(wb.abort_edit_transaction().value());
        EXPECT_EQ(layout(wb), before) << c.what;

        // Undone past a write, then redone: the edit comes back with its cells.
        wb = fresh();
        // The write supplies the snapshot, since the structural edit takes none. It goes to I1,
        // which Layout does not record, so the layout captured before remains the right one to
        // compare with.
        ASSERT_TRUE(wb.set_cell_value(1, 9, I(9)));
        ASSERT_TRUE(c.edit(wb)) << c.what;
        const Layout after = layout(wb);
        // There is one step for the write of I1, plus one for the write inside "two edits".
        const int steps = std::string_view(c.what) == "two edits" ? 2 : 1;
        for (int i = 0; i < steps; ++i) ASSERT_TRUE(wb.undo_edit().value()) << c.what;
        EXPECT_EQ(layout(wb), before) << c.what;
        EXPECT_EQ(wb.get_cell(1, 9), Variant()) << c.what;
        for (int i = 0; i < steps; ++i) ASSERT_TRUE(wb.redo_edit().value()) << c.what;
        EXPECT_EQ(layout(wb), after) << c.what;
    }

    // Once sheets were added (or removed, renamed, moved) after the edit, the snapshot cannot
    // take it back: undo and abort refuse and change nothing, and the transaction stays open.
    Workbook wb = fresh();
    ASSERT_TRUE(wb.set_cell_value(1, 9, I(9)));
    ASSERT_TRUE(wb.begin_edit_transaction());
    ASSERT_TRUE(insert_rows(wb, 1, 2));
    ASSERT_TRUE(wb.add_sheet("Later", std::nullopt));
    const Layout shifted = layout(wb);
    const std::string refusal = "cannot take back the rows, columns or cells moved since that edit: sheets were "
                                "added, removed, renamed or moved after them";
    EXPECT_EQ(wb.abort_edit_transaction().error(), refusal);
    // A refused abort must leave the transaction open, so that the caller can still commit it, as
    // the last line does.
    EXPECT_TRUE(wb.transaction_open());
    EXPECT_EQ(wb.undo_edit().error(), refusal);
    EXPECT_EQ(layout(wb), shifted);
    // The 9 was written in row 1 and the two inserted rows pushed it to row 3. It is still there
    // after both refusals.
    EXPECT_EQ(wb.get_cell(3, 9), I(9));
    EXPECT_TRUE(wb.commit_edit_transaction());
}

TEST(Undo, SnapshotsFollowRenamesAndRemovals) {
    Workbook wb;
    wb.ensure_sheet_at("Data", std::nullopt);
    ASSERT_TRUE(wb.set_active_sheet("data"));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("data", 1, 1, I(1)));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("data", 1, 1, I(2)));
    // The formula is set directly and takes no step. It first enters the history in the snapshot
    // taken by the write of B2 on the next line, at a time when the sheet is still called Data.
    wb.sheet_mut("sheet1")->content.cells.set(1, 1, CellContent(Variant(), "=Data!A1"));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 2, 2, I(0)));  // snapshot holds the formula
    ASSERT_TRUE(wb.rename_sheet("Data", "Facts"));
    ASSERT_TRUE(wb.undo_edit().value());  // the write of B2
    // The restored formula shows the new sheet name, so the rename must reach into saved snapshots
    // as well as the live cells. Otherwise undo would bring back a reference to a sheet that no
    // longer exists.
    EXPECT_EQ(wb.sheet("sheet1")->content.cells.find(1, 1)->formula(), "=Facts!A1");
    ASSERT_TRUE(wb.undo_edit().value());
    // The snapshot was taken under the key "data" but restores into "facts". A mismatch would
    // leave the value at 2 or bring back a second sheet, which the order and has_sheet checks rule
    // out.
    EXPECT_EQ(cell(wb, "facts", 1, 1), I(1));
    EXPECT_EQ(wb.order(), (std::vector<std::string>{"sheet1", "facts"}));
    EXPECT_FALSE(wb.has_sheet("data"));
    EXPECT_EQ(wb.active(), "facts");

    ASSERT_TRUE(wb.redo_edit().value());
    ASSERT_TRUE(wb.set_active_sheet("sheet1"));
    ASSERT_TRUE(wb.delete_sheet("Facts"));
    // The undo still succeeds when a sheet in its snapshot has since been deleted, and it does not
    // bring that sheet back.
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_FALSE(wb.has_sheet("facts"));
    EXPECT_EQ(wb.active(), "sheet1");
    // A sheet added later keeps its cells through an undo.
    ASSERT_TRUE(wb.add_sheet("New", std::nullopt));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("new", 1, 1, I(7)));
    ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 3, 3, I(7)));
    ASSERT_TRUE(wb.undo_edit().value());
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_EQ(cell(wb, "new", 1, 1), Variant());
    // The snapshot restored here was taken before New was added. Undo leaves a sheet it knows
    // nothing about in place.
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_TRUE(wb.has_sheet("new"));
}

TEST(Undo, ARenameRewritesSharedSnapshotBlocksOnce) {
    Workbook wb;
    wb.ensure_sheet_at("Data", std::nullopt);
    for (uint32_t r = 1; r <= 100; ++r)
        wb.sheet_mut("sheet1")->content.cells.set(r, 1, CellContent(Variant(), "=Data!A" + std::to_string(r)));
    // These writes touch only the data sheet, so the three snapshots can share the 100 formula
    // cells of sheet1 with the live workbook.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wb.set_cell_value_on_sheet("data", 1, 1, I(i)));
    ASSERT_TRUE(wb.rename_sheet("Data", "Facts"));
    const auto& undo = wb.undo_stack();
    ASSERT_EQ(undo.size(), 3u);
    const CellStore& live = wb.sheet("sheet1")->content.cells;
    for (const auto& st : undo) {
        const CellStore& snap = st.sheets.at("sheet1").cells;
        // Checking the formula alone would also pass if each snapshot had been rewritten into a
        // copy of its own. The sharing check shows that the rename left live cells and snapshots
        // on the same storage.
        EXPECT_TRUE(snap.shares_with(live));
        EXPECT_EQ(snap.find(100, 1)->formula(), "=Facts!A100");
    }
}

TEST(Undo, AHeaderWriteAndItsColumnRenameAreOneStep) {
    // Sets up table T over A1:B3 with its headers in row 1. The column name Qty appears in four
    // places that must stay in step: the header cell B1, the column entry, the calculated column
    // formula, and the formula in A5 below the table.
    auto fresh = [](Workbook& wb) {
        Sheet* s = wb.sheet_mut("sheet1");
        s->content.cells.set(1, 1, CellContent(Variant::str("Name")));
        s->content.cells.set(1, 2, CellContent(Variant::str("Qty")));
        s->content.cells.set(5, 1, CellContent(Variant(), "=SUM(T[Qty])"));
        reader::TableDef t;
        t.name = t.display_name = "T";
        t.ref = reader::CellRect{1, 1, 3, 2};
        t.part_path = "xl/tables/table1.xml";
        t.columns.resize(2);
        t.columns[0].name = "Name";
        t.columns[1].name = "Qty";
        t.columns[0].calculated_column_formula = "T[[#This Row],[Qty]]*2";
        s->tables.push_back(std::move(t));
    };
    auto names = [](const Workbook& wb, std::string_view key = "sheet1") {
        std::vector<std::string> out;
        for (const auto& c : wb.sheet(key)->tables[0].columns) out.push_back(c.name);
        return out;
    };
    // Lists the queued table edits in order. Edits other than column renames appear as "other", so
    // their position among the renames can be checked too.
    auto renames = [](const Workbook& wb, std::string_view key = "sheet1") {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : wb.sheet(key)->tables[0].pending_edits)
            if (const auto* r = std::get_if<reader::TableEditOp::RenameColumn>(&e.op)) out.emplace_back(r->from, r->to);
            else out.emplace_back("other", "");
        return out;
    };
    using Renames = std::vector<std::pair<std::string, std::string>>;
    using Names = std::vector<std::string>;
    {
        Workbook wb;
        fresh(wb);
        // Writing text into the header cell B1 also renames the table column and rewrites the
        // formulas that use it. A single undo has to take all of that back.
        ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 1, 2, Variant::str("Quantity")));
        ASSERT_EQ(names(wb), (Names{"Name", "Quantity"}));
        ASSERT_TRUE(wb.undo_edit().value());
        EXPECT_EQ(names(wb), (Names{"Name", "Qty"}));
        // The rename was the last edit queued, so undo removes it instead of queuing a second one.
        // Redo puts the same single entry back.
        EXPECT_EQ(renames(wb), Renames{});
        EXPECT_EQ(wb.sheet("sheet1")->tables[0].columns[0].calculated_column_formula, "T[[#This Row],[Qty]]*2");
        EXPECT_EQ(wb.sheet("sheet1")->content.cells.find(5, 1)->formula(), "=SUM(T[Qty])");
        EXPECT_EQ(cell(wb, "sheet1", 1, 2), Variant::str("Qty"));
        ASSERT_TRUE(wb.redo_edit().value());
        EXPECT_EQ(names(wb), (Names{"Name", "Quantity"}));
        EXPECT_EQ(renames(wb), (Renames{{"Qty", "Quantity"}}));
        EXPECT_EQ(wb.sheet("sheet1")->tables[0].columns[0].calculated_column_formula, "T[[#This Row],[Quantity]]*2");
        EXPECT_EQ(wb.sheet("sheet1")->content.cells.find(5, 1)->formula(), "=SUM(T[Quantity])");
    }
    {
        // An edit of the table that undo does not cover stays queued; the rename back follows it.
        // Snapshots follow a sheet rename made in between.
        Workbook wb;
        fresh(wb);
        ASSERT_TRUE(wb.set_cell_value_on_sheet("sheet1", 1, 2, Variant::str("Quantity")));
        wb.sheet_mut("sheet1")->tables[0].pending_edits.push_back(
            reader::TableEditOp{reader::TableEditOp::SetStyleName{"TableStyleLight1"}});
        ASSERT_TRUE(wb.rename_sheet("Sheet1", "Data"));
        ASSERT_TRUE(wb.undo_edit().value());
        EXPECT_EQ(names(wb, "data"), (Names{"Name", "Qty"}));
        // With the style edit queued behind it, the rename is kept and its reverse is added at the
        // end. Replayed in order, the column goes from Qty to Quantity and back to Qty, matching
        // the live table.
        EXPECT_EQ(renames(wb, "data"), (Renames{{"Qty", "Quantity"}, {"other", ""}, {"Quantity", "Qty"}}));
        EXPECT_EQ(wb.sheet("data")->content.cells.find(5, 1)->formula(), "=SUM(T[Qty])");
    }
}

// The notes of cells cut to another sheet go with them and replace those on the cells they
// land on, whether the receiving sheet came from the loaded file or was added since (the move
// then names it by a key of its own, which the save follows); onto a copy written from its
// source's part (on which the save replays no move) they stay where they were. Undo brings
// back both sheets' notes.
TEST(Undo, NotesOfCellsCutToAnotherSheetGoWithThemAndComeBack) {
    using Notes = std::set<types::CellCoord>;
    // Gives the sheet a part path and a loaded name, which is what makes the move record it by its
    // plain key instead of an "[added]" one.
    auto loaded = [](Workbook& wb, const std::string& key, const std::string& name) {
        Sheet& s = *wb.sheet_mut(key);
        s.origin.part_path = "xl/worksheets/" + key + ".xml";
        s.origin.loaded_name = name;
    };
    enum class Target { Loaded, Added, Copy };
    struct Case {
        const char* what;
        Target target;
        Notes source_after, target_after;
        std::string recorded_target;
    };
    // The cut takes A1:A4 to C1:C4, two columns to the right. The notes on A2 and A3 land on C2
    // and C3, the one on C2 is replaced, and those on I9 and E1 lie outside both ranges and stay.
    const Notes carried_source{{9, 9}}, carried_target{{2, 3}, {3, 3}, {1, 5}};
    const Case cases[] = {
        {"to a loaded sheet", Target::Loaded, carried_source, carried_target, "t"},
        {"to a new sheet", Target::Added, carried_source, carried_target, "[added]1"},
        {"to a copy", Target::Copy, {{2, 1}, {3, 1}, {9, 9}}, {{2, 3}, {1, 5}},
         std::string(Workbook::kNoSourceSheetKey)},
    };
    for (const Case& c : cases) {
        Workbook wb;
        wb.ensure_sheet_at("T", std::nullopt);
        loaded(wb, "sheet1", "Sheet1");
        if (c.target == Target::Loaded) loaded(wb, "t", "T");
        if (c.target == Target::Copy)
            wb.sheet_mut("t")->copied_from = Sheet::CopiedLayout{"xl/worksheets/sheet1.xml", "1", "Sheet1", 0, 0};
        wb.sheet_mut("sheet1")->comment_cells = {{2, 1}, {3, 1}, {9, 9}};
        wb.sheet_mut("t")->comment_cells = {{2, 3}, {1, 5}};  // C2 receives the cut, E1 stays
        ASSERT_TRUE(wb.set_cell_value(20, 20, I(1)));  // the snapshot the undo restores
        // The order matters: the write above takes the snapshot, the structure is kept while the
        // notes are still in their old places, and then the cut moves them. Undo must return to
        // the notes as they stand at this point.
        wb.keep_structure_for_history();
        carry_cut_cell_features(wb, "sheet1", Rect{1, 1, 4, 1}, "t", Rect{1, 3, 4, 3});
        ASSERT_EQ(wb.range_moves.size(), 1u) << c.what;
        EXPECT_EQ(wb.range_moves[0].sheet_key, "sheet1") << c.what;
        EXPECT_EQ(wb.range_moves[0].to_key, c.recorded_target) << c.what;
        EXPECT_EQ(wb.sheet("sheet1")->comment_cells, c.source_after) << c.what;
        EXPECT_EQ(wb.sheet("t")->comment_cells, c.target_after) << c.what;
        ASSERT_TRUE(wb.undo_edit().value()) << c.what;
        EXPECT_EQ(wb.sheet("sheet1")->comment_cells, (Notes{{2, 1}, {3, 1}, {9, 9}})) << c.what;
        EXPECT_EQ(wb.sheet("t")->comment_cells, (Notes{{2, 3}, {1, 5}})) << c.what;
    }
}

// The edit lists name a sheet added since loading by a key of its own: given at its first
// edit, kept through renames, never given again (not to a sheet added later under the same
// name), and never a loaded sheet's key, even one the added sheet's name now matches.
TEST(EditRecords, EditsNameAddedSheetsByKeysOfTheirOwn) {
    Workbook wb;
    wb.ensure_sheet_at("T", std::nullopt);
    Sheet& first = *wb.sheet_mut("sheet1");
    first.origin.part_path = "xl/worksheets/sheet1.xml";
    first.origin.loaded_name = "Sheet1";
    // The loaded sheet now has the live key "loaded", while edits still record it as "sheet1".
    // This also frees the name Sheet1 for the added sheet to take in the second step.
    ASSERT_TRUE(wb.rename_sheet("Sheet1", "Loaded"));
    std::vector<std::string> expected;
    struct Step {
        std::function<Status()> sheets;  // the sheet changes before the edit
        const char* edited;
        const char* key;
    };
    // The steps run in order on one workbook and build on each other. T gets number 1 and keeps it
    // as Sheet1, N gets 2, and after N is deleted a new N gets 3, not 2 again.
    const Step steps[] = {
        {[] { return Status{}; }, "t", "[added]1"},
        {[&] { return wb.rename_sheet("T", "Sheet1"); }, "sheet1", "[added]1"},
        {[&] { return wb.add_sheet("N", std::nullopt); }, "n", "[added]2"},
        {[] { return Status{}; }, "loaded", "sheet1"},
        {[&] { return wb.delete_sheet("N"); }, "sheet1", "[added]1"},
        {[&] { return wb.add_sheet("N", std::nullopt); }, "n", "[added]3"},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(s.sheets());
        ASSERT_TRUE(insert_rows_on_sheet(wb, s.edited, 1, 1)) << s.edited;
        expected.push_back(s.key);
    }
    std::vector<std::string> recorded;
    for (const auto& e : wb.row_column_edits) recorded.push_back(e.sheet_key);
    // Comparing the whole lists also shows that each insert appended exactly one record, and that
    // later renames and deletions left the earlier records unchanged.
    EXPECT_EQ(recorded, expected);
}
