// The spill run: records, repeated runs, shrinking and growing, blocked and overlapping
// spills (the workbook restored), empty arrays, writes into a spill, spills leaving the
// sheet, cancellation, and the text form of scalars.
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

TEST(Spills, BlockedRunsRestoreTheWorkbook) {
    struct Case {
        std::function<void(Workbook&)> setup;
        std::string message;
    } cases[] = {
        {[](Workbook& wb) { set_f(wb, "A1", "=SEQUENCE(3,2)"); put(wb, "A2", Variant::str("x")); },
         "#SPILL!: target cell 2:1 is occupied"},
        {[](Workbook& wb) { set_f(wb, "A1", "=SEQUENCE(3,2)"); set_f(wb, "B3", "=1"); },
         "#SPILL!: target cell 3:2 is occupied"},
        {[](Workbook& wb) { set_f(wb, "B1", "=SEQUENCE(3)"); set_f(wb, "A2", "=SEQUENCE(1,3)"); },
         "#SPILL!: array anchors 1:2 and 2:1 overlap"},
        {[](Workbook& wb) { set_f(wb, "B1048575", "=SEQUENCE(3)"); },
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 2"},
        {[](Workbook& wb) { set_f(wb, "XFC5", "=SEQUENCE(2,3)"); },
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 5, column 16385"},
    };
    for (const Case& c : cases) {
        Workbook wb;
        c.setup(wb);
        // The blocked anchors' arrays are computed before the run: they are part of the state.
        ASSERT_TRUE(recalculate_all(wb, nullptr));
        const EditHistoryState before = wb.capture_edit_history();
        const auto cells = all_values(wb, "sheet1");
        auto st = recalculate_all_with_spills(wb, nullptr);
        ASSERT_FALSE(st) << c.message;
        EXPECT_EQ(st.error(), c.message);
        EXPECT_EQ(all_values(wb, "sheet1"), cells) << c.message;
        EXPECT_TRUE(content(wb, "sheet1").spills.empty());
        EXPECT_EQ(wb.dirty_tracking_valid, before.dirty_tracking_valid);
        EXPECT_EQ(wb.full_recalc_required, before.full_recalc_required);
        EXPECT_EQ(names(content(wb, "sheet1").changed), names(before.sheets.at("sheet1").changed));
        EXPECT_EQ(content(wb, "sheet1").plan, before.sheets.at("sheet1").plan);
        EXPECT_EQ(wb.active(), "sheet1");
    }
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
