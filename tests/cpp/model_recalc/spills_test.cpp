// The spill run: records, repeated runs, shrinking and growing, blocked spills (#SPILL! in
// the anchor, released once the cells are free), loaded array formulas over their recorded
// rectangles, empty arrays, writes into a spill, cancellation, and the text form of scalars.
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

using namespace korvane;
using namespace korvane::model;
using namespace recalc_test;

namespace {

std::map<std::string, std::string> all_values(const Workbook& wb, const std::string& key) {
    std::map<std::string, std::string> out;
    content(wb, key).cells.for_each([&](uint32_t r, uint32_t c, const CellContent& cell) {
        out[types::cell_name(r, c)] = show(cell.value) + (cell.has_formula() ? " " + cell.formula() : "");
    });
    return out;
}

std::string record(const Workbook& wb, const std::string& a1) {
    const auto& spills = content(wb, "sheet1").spills;
    auto it = spills.find(at(a1));
    if (it == spills.end()) return "none";
    return std::to_string(it->second.rows) + "x" + std::to_string(it->second.cols);
}

}  // namespace

TEST(Spills, RecordsRepeatedRunsShrinkingAndGrowing) {
    Workbook wb;
    put(wb, "D1", Variant::integer(3));
    set_f(wb, "A1", "=SEQUENCE(D1)");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(all_values(wb, "sheet1"),
              (std::map<std::string, std::string>{{"A1", "1 =SEQUENCE(D1)"}, {"A2", "2"}, {"A3", "3"}, {"D1", "3"}}));
    EXPECT_EQ(record(wb, "A1"), "3x1");
    auto once = all_values(wb, "sheet1");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(all_values(wb, "sheet1"), once);
    EXPECT_EQ(record(wb, "A1"), "3x1");

    put(wb, "D1", Variant::integer(2));  // shrinks over its own area
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "A2"), "2");
    EXPECT_EQ(wb.cells().find(3, 1), nullptr);
    EXPECT_EQ(record(wb, "A1"), "2x1");
    put(wb, "D1", Variant::integer(4));  // grows
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "A4"), "4");
    EXPECT_EQ(record(wb, "A1"), "4x1");

    // A formula whose value is no array is no candidate.
    set_f(wb, "F1", "=1+1");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(record(wb, "F1"), "none");
    EXPECT_EQ(value(wb, "sheet1", "F1"), "2");
}

TEST(Spills, BlockedAnchorsShowSpillWhileTheOthersSpill) {
    // Each case blocks one anchor; F1's spill is never in the way and always spills.
    struct Case {
        std::function<void(Workbook&)> setup;
        std::string blocked;
        std::string failure;
    } cases[] = {
        {[](Workbook& wb) { set_f(wb, "A1", "=SEQUENCE(3,2)"); put(wb, "A2", Variant::str("x")); }, "A1",
         "#SPILL!: target cell 2:1 is occupied"},
        {[](Workbook& wb) { set_f(wb, "A1", "=SEQUENCE(3,2)"); set_f(wb, "B3", "=1"); }, "A1",
         "#SPILL!: target cell 3:2 is occupied"},
        // B1 spills first (row-major); A2 would cross its spill.
        {[](Workbook& wb) { set_f(wb, "B1", "=SEQUENCE(3)"); set_f(wb, "A2", "=SEQUENCE(1,3)"); }, "A2",
         "#SPILL!: target cell 2:2 is occupied"},
        // A spill whose elements are Empty still holds its cells.
        {[](Workbook& wb) { set_f(wb, "B1", "=TOCOL(D7:D9)"); set_f(wb, "A2", "=SEQUENCE(1,3)"); }, "A2",
         "#SPILL!: array anchors 1:2 and 2:1 overlap"},
        // ... also from its anchor's row down to its last row, beside a shorter spill.
        {[](Workbook& wb) {
             set_f(wb, "B2", "=TOCOL(D7:D16)");
             set_f(wb, "C1", "=SEQUENCE(2)");
             set_f(wb, "A11", "=SEQUENCE(1,3)");
         },
         "A11", "#SPILL!: array anchors 2:2 and 11:1 overlap"},
        {[](Workbook& wb) { set_f(wb, "B1048575", "=SEQUENCE(3)"); }, "B1048575",
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 2"},
        {[](Workbook& wb) { set_f(wb, "XFC5", "=SEQUENCE(2,3)"); }, "XFC5",
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 5, column 16385"},
    };
    for (const Case& c : cases) {
        Workbook wb;
        c.setup(wb);
        set_f(wb, "F1", "=SEQUENCE(2)");
        set_f(wb, "G1", "=ISERROR(" + c.blocked + ")");
        FormulaFailures failures;
        ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr, &failures)) << c.failure;
        EXPECT_EQ(value(wb, "sheet1", c.blocked), "#SPILL!") << c.failure;
        ASSERT_TRUE(content(wb, "sheet1").cells.formula_at(at(c.blocked).row, at(c.blocked).col)) << c.failure;
        auto f = failures.find({"sheet1", at(c.blocked)});
        ASSERT_NE(f, failures.end()) << c.failure;
        EXPECT_EQ(f->second.text(), c.failure);
        EXPECT_TRUE(f->second.is(FailureCode::Spill));
        EXPECT_EQ(record(wb, c.blocked), "none") << c.failure;
        EXPECT_EQ(value(wb, "sheet1", "F2"), "2") << c.failure;
        EXPECT_EQ(value(wb, "sheet1", "G1"), "True") << c.failure;  // readers see the error value
    }
}

TEST(Spills, ABlockedAnchorSpillsOnceItsCellsAreFree) {
    Workbook wb;
    set_f(wb, "A1", "=SEQUENCE(3)");
    set_f(wb, "C1", "=SUM(A1:A3)");
    put(wb, "A3", Variant::str("x"));
    FormulaFailures failures;
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr, &failures));
    EXPECT_EQ(value(wb, "sheet1", "A1"), "#SPILL!");
    EXPECT_EQ(value(wb, "sheet1", "C1"), "#SPILL!");
    // A run that changes nothing keeps it blocked (the formula is not evaluated again).
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr, &failures));
    EXPECT_EQ(value(wb, "sheet1", "A1"), "#SPILL!");
    // Emptying the cell frees the rectangle: the next run spills, and the reader follows.
    ASSERT_TRUE(wb.clear_range_on_sheet("sheet1", Rect{3, 1, 3, 1}, true));
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr, &failures));
    EXPECT_EQ(value(wb, "sheet1", "A1"), "1");
    EXPECT_EQ(value(wb, "sheet1", "A3"), "3");
    EXPECT_EQ(value(wb, "sheet1", "C1"), "6");
    EXPECT_EQ(record(wb, "A1"), "3x1");
    EXPECT_TRUE(failures.empty());
}

TEST(Spills, LoadedArrayFormulasFillTheirRecordedRectangles) {
    // As a desktop application saves them: each array formula with its rectangle, the values
    // of the rectangle as plain cells (here stale, as after an edit of the inputs).
    reader::WorkbookSheet rec;
    rec.name = "Sheet1";
    for (uint32_t r = 1; r <= 3; ++r) rec.cells.set({r, 1}, Variant::integer(4 - r));  // A1:A3 = 3, 2, 1
    auto array_formula = [&](const char* a1, const char* text, reader::CellRect ref, std::optional<uint32_t> cm) {
        rec.formulas.set(at(a1), text);
        rec.array_formulas.set(at(a1), reader::ArrayFormulaRecord{ref, cm});
        for (uint32_t r = ref.first_row; r <= ref.last_row; ++r)
            for (uint32_t c = ref.first_col; c <= ref.last_col; ++c) rec.cells.set({r, c}, Variant::integer(99));
    };
    array_formula("B1", "_xlfn._xlws.SORT(A1:A3)", {1, 2, 3, 2}, 1u);       // dynamic, B1:B3
    array_formula("C1", "_xlfn._xlws.SORT(A1:A3)", {1, 3, 4, 3}, std::nullopt);  // legacy, one row too many
    array_formula("D1", "SUM(A1:A3)", {1, 4, 2, 4}, std::nullopt);         // legacy, a scalar fills it
    array_formula("E1", "TRANSPOSE(A1:A2)", {1, 5, 2, 6}, std::nullopt);   // legacy, a row repeats down
    Workbook wb;
    std::vector<reader::WorkbookSheet> recs;
    recs.push_back(std::move(rec));
    wb.populate_from_sheets(std::move(recs));
    EXPECT_EQ(record(wb, "B1"), "3x1");
    EXPECT_EQ(record(wb, "C1"), "4x1");
    ASSERT_TRUE(content(wb, "sheet1").array_formulas.count(at("B1")));
    EXPECT_TRUE(content(wb, "sheet1").array_formulas.at(at("B1")).dynamic);

    FormulaFailures failures;
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr, &failures));
    EXPECT_TRUE(failures.empty());
    const std::map<std::string, std::string> want{
        {"B1", "1"}, {"B2", "2"}, {"B3", "3"}, {"C1", "1"}, {"C2", "2"}, {"C3", "3"}, {"C4", "#N/A"},
        {"D1", "6"}, {"D2", "6"}, {"E1", "3"}, {"F1", "2"}, {"E2", "3"}, {"F2", "2"}};
    for (const auto& [cell, v] : want) EXPECT_EQ(value(wb, "sheet1", cell), v) << cell;
    // The records stay, the formulas stay at their anchors only.
    EXPECT_EQ(content(wb, "sheet1").array_formulas.size(), 4u);
    EXPECT_EQ(content(wb, "sheet1").array_formulas.at(at("C1")).ref, (Rect{1, 3, 4, 3}));
    EXPECT_EQ(content(wb, "sheet1").cells.formula_at(2, 2), nullptr);
    // A dynamic formula's rectangle follows its spill.
    put(wb, "A1", Variant::integer(5));
    put(wb, "A4", Variant::integer(7));
    ASSERT_TRUE(set_cell_formula(wb, 1, 2, "=SORT(A1:A4)"));
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr, &failures));
    EXPECT_EQ(value(wb, "sheet1", "B4"), "7");
    // Writing over an anchor drops its record.
    put(wb, "D1", Variant::integer(0));
    EXPECT_FALSE(content(wb, "sheet1").array_formulas.count(at("D1")));
    EXPECT_EQ(value(wb, "sheet1", "D2"), "Empty");
}

TEST(Spills, FreeCellsEmptyArraysAndWritesIntoASpill) {
    Workbook wb;
    wb.cells_mut().set(2, 2, CellContent(Variant()));  // a stored Empty without a formula is free
    set_f(wb, "B1", "=SEQUENCE(3)");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "B2"), "2");
    EXPECT_EQ(record(wb, "B1"), "3x1");

    // An array without elements writes Empty into the anchor and drops the record.
    wb.cells_mut().find_mut(1, 2)->value = Variant::array({});
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(record(wb, "B1"), "none");
    EXPECT_EQ(value(wb, "sheet1", "B1"), "Empty");
    EXPECT_EQ(*wb.cells().formula_at(1, 2), "=SEQUENCE(3)");
    EXPECT_EQ(wb.cells().find(2, 2), nullptr);
    EXPECT_EQ(wb.cells().find(3, 2), nullptr);

    // A range write into a spill, or into its anchor, removes the spill's other cells.
    for (const char* target : {"B2", "B1"}) {
        Workbook w;
        set_f(w, "B1", "=SEQUENCE(3)");
        ASSERT_TRUE(recalculate_all_with_spills(w, nullptr));
        put(w, target, Variant::integer(9));
        EXPECT_EQ(record(w, "B1"), "none") << target;
        EXPECT_EQ(value(w, "sheet1", target), "9");
        EXPECT_EQ(w.cells().find(3, 2), nullptr) << target;
    }
}

// A formula that is a range spills the range's cells, and one showing cells shows an empty one
// as 0; a function that gives nothing leaves its cell empty.
TEST(Spills, ARangeSpillsItsCellsAndEmptyCellsShowZero) {
    Workbook wb;
    put(wb, "A1", Variant::integer(4));
    put(wb, "A3", Variant::str("x"));
    set_f(wb, "C1", "=A1:A3");
    set_f(wb, "D1", "=IF(A1:A3=4, A1:A3, \"n\")");
    set_f(wb, "E1", "=A2");
    set_f(wb, "F1", "=TRIMRANGE(B1:B3)");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(record(wb, "C1"), "3x1");
    EXPECT_EQ(value(wb, "sheet1", "C1"), "4");
    EXPECT_EQ(value(wb, "sheet1", "C2"), "0");
    EXPECT_EQ(value(wb, "sheet1", "C3"), "x");
    EXPECT_EQ(value(wb, "sheet1", "D2"), "n");
    EXPECT_EQ(value(wb, "sheet1", "E1"), "0");
    EXPECT_EQ(value(wb, "sheet1", "F1"), "Empty");
}

TEST(Spills, CancellationBeforeTheRun) {
    Workbook wb;
    set_f(wb, "A1", "=SEQUENCE(2)");
    const auto cells = all_values(wb, "sheet1");
    std::atomic<bool> flag{true};
    auto st = recalculate_all_with_spills(wb, &flag);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "CANCELED: workbook recalculation was canceled");
    EXPECT_EQ(all_values(wb, "sheet1"), cells);
    EXPECT_FALSE(content(wb, "sheet1").plan);
}

TEST(Spills, ReadersOfSpilledCellsOnOtherSheets) {
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("Two", std::nullopt));
    set_f(wb, "A1", "=SEQUENCE(3)");
    ASSERT_TRUE(wb.set_active_sheet("Two"));
    set_f(wb, "A1", "=SUM(Sheet1!A1:A3)");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "two", "A1"), "6");
    EXPECT_EQ(wb.active(), "two");
}

TEST(Spills, SpillReferencesReadTheCellsTheirAnchorSpilledInto) {
    // A1# and ANCHORARRAY(A1) (as files write it), on the anchor's sheet and from another; a
    // cell that anchors no spill is #REF!. The readers follow the spill as it grows.
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("Two", std::nullopt));
    put(wb, "D1", Variant::integer(3));
    set_f(wb, "A1", "=SEQUENCE(D1)");
    set_f(wb, "C1", "=SUM(A1#)");
    set_f(wb, "C2", "=ROWS($A$1#)*10+COLUMNS(_xlfn.ANCHORARRAY(A1))");
    set_f(wb, "C3", "=D1#");
    ASSERT_TRUE(wb.set_active_sheet("Two"));
    set_f(wb, "A1", "=Sheet1!A1#*2");
    ASSERT_TRUE(wb.set_active_sheet("sheet1"));
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "C1"), "6");
    EXPECT_EQ(value(wb, "sheet1", "C2"), "31");
    EXPECT_EQ(value(wb, "sheet1", "C3"), "#REF!");
    EXPECT_EQ(value(wb, "two", "A3"), "6");
    put(wb, "D1", Variant::integer(5));
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "C1"), "15");
    EXPECT_EQ(value(wb, "sheet1", "C2"), "51");
    EXPECT_EQ(value(wb, "two", "A5"), "10");
    // A formula set now reads the spill at once.
    ASSERT_TRUE(set_cell_formula(wb, 9, 3, "=SUM(A1#)/COUNT(A1#)"));
    EXPECT_EQ(value(wb, "sheet1", "C9"), "3");
}

TEST(Spills, TextOfScalars) {
    const std::pair<Variant, std::optional<std::string>> cases[] = {
        {Variant::integer(-12), "-12"},
        {Variant::float_(1.0), "1"},
        {Variant::float_(0.5), "0.5"},
        {Variant::float_(1e21), "1000000000000000000000"},
        {Variant::float_(INFINITY), std::nullopt},
        {Variant::float_(NAN), std::nullopt},
        {Variant::str("a b"), "a b"},
        {Variant::boolean(true), "TRUE"},
        {Variant::boolean(false), "FALSE"},
        {Variant(), ""},
        {Variant::date(45000), std::nullopt},
        {Variant::error(types::ExcelError::NA), std::nullopt},
        {Variant::null(), std::nullopt},
        {Variant::array({Variant::integer(1)}), std::nullopt},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(spill_text_scalar(v), text) << v.debug();
}

TEST(Spills, AReaderOfAnAnchorKeepsNoSpillOfItsOwn) {
    // N1 reads the anchor F1 in the first pass, before F1 spills, and gets an array (a column,
    // as F1's); the last pass gives it its value over the spilled cells, and the array's cells
    // must not stay.
    Workbook wb;
    ASSERT_TRUE(wb.write_rect("sheet1", 1, 1, {{Variant::integer(3)}, {Variant::integer(1)}, {Variant::integer(2)}}));
    set_f(wb, "F1", "=SORT(A1:A3)");
    set_f(wb, "N1", "=F3-F1");
    set_f(wb, "R1", "=SUM(N1:N3)");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "N1"), "2");
    EXPECT_EQ(wb.cells().find(2, 14), nullptr);
    EXPECT_EQ(wb.cells().find(3, 14), nullptr);
    EXPECT_EQ(value(wb, "sheet1", "R1"), "2");
    EXPECT_EQ(record(wb, "N1"), "none");
    EXPECT_EQ(record(wb, "F1"), "3x1");
    auto once = all_values(wb, "sheet1");
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(all_values(wb, "sheet1"), once);
}

TEST(Spills, AnotherSheetsNameSpillsInItsRangesShape) {
    // 'My Data'!Units names a name of that sheet; the plain parser refuses the text and the
    // recalculation rewrites it before it parses, so a formula loaded from a file (no parsed
    // tree stored with it) has none to go with the array.
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("My Data", std::nullopt));
    wb.sheet_mut("my data")->scope_names["units"] = "'My Data'!$A$1:$B$3";
    ASSERT_TRUE(wb.write_rect("my data", 1, 1,
                              {{Variant::integer(1), Variant::integer(10)},
                               {Variant::integer(2), Variant::integer(20)},
                               {Variant::integer(3), Variant::integer(30)}}));
    wb.cells_mut().set(1, 1, CellContent(Variant(), "='My Data'!Units"));
    ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
    EXPECT_EQ(record(wb, "A1"), "3x2");
    EXPECT_EQ(value(wb, "sheet1", "B1"), "10");
    EXPECT_EQ(value(wb, "sheet1", "A3"), "3");
    EXPECT_EQ(value(wb, "sheet1", "B3"), "30");
    EXPECT_EQ(value(wb, "sheet1", "C1"), "Empty");
}
