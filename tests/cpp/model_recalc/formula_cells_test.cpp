// Setting formulas on cells: bounds, evaluation at once (or not, for sheet-qualified
// references), the stored text, failures that leave no trace, spill clearing, the sheet
// context and the bookkeeping flags.
#include <gtest/gtest.h>

#include "support.hpp"

using namespace korvane;
using namespace korvane::model;
using namespace recalc_test;

TEST(FormulaCells, CoordinatesMustLieOnTheSheet) {
    struct Case {
        uint32_t row, col;
        bool ok;
    } cases[] = {{0, 1, false}, {1, 0, false}, {1048577, 1, false}, {1, 16385, false}, {1048576, 16384, true}, {1, 1, true}};
    for (const Case& c : cases) {
        Workbook wb;
        auto st = set_cell_formula(wb, c.row, c.col, "=1+1");
        EXPECT_EQ(bool(st), c.ok) << c.row << "," << c.col;
        if (!c.ok) {
            EXPECT_EQ(st.error(), "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row " +
                                      std::to_string(c.row) + ", column " + std::to_string(c.col));
            EXPECT_TRUE(wb.undo_stack().empty());
        } else {
            EXPECT_EQ(show(wb.cells().find(c.row, c.col)->value), "2");
        }
    }
}

TEST(FormulaCells, ValuesTextsAndFailures) {
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("Sheet2", std::nullopt));
    put(wb, "A1", Variant::integer(4));
    set_f(wb, "B1", "=1/0");
    EXPECT_EQ(value(wb, "sheet1", "B1"), "#DIV/0!");
    set_f(wb, "B2", "  =A1*2");
    EXPECT_EQ(value(wb, "sheet1", "B2"), "8");
    // Sheet-qualified references wait for the next recalculation, even naming this sheet.
    ASSERT_TRUE(wb.write_rect("sheet2", 1, 1, {{Variant::integer(10)}}));
    set_f(wb, "B3", "=Sheet2!A1+1");
    set_f(wb, "B4", "=Sheet1!A1");
    EXPECT_EQ(value(wb, "sheet1", "B3"), "Empty");
    EXPECT_EQ(value(wb, "sheet1", "B4"), "Empty");

    // A formula that does not parse is refused and leaves nothing behind; one whose evaluation
    // fails is stored with the error value of its failure.
    const size_t undo = wb.undo_stack().size();
    auto st = set_cell_formula(wb, 5, 2, "=1+");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(FailureCode::Parse));
    EXPECT_EQ(wb.undo_stack().size(), undo);
    EXPECT_EQ(wb.cells().find(5, 2), nullptr);
    const std::pair<const char*, const char*> stored[] = {
        {"=TAKE({1,2},\"x\")", "#VALUE!"},  // "TAKE/DROP row or column count must be an integer"
        {"=10^200*10^200", "#NUM!"},    // an overflowing product (a Float infinity)
        {"=\"a\"+1", "#VALUE!"},         // a text that does not read as a number
        {"=A1:A2", "[4,0]"},            // a range alone: its cells, the empty one shown as 0
    };
    for (auto [text, shown] : stored) {
        ASSERT_TRUE(set_cell_formula(wb, 5, 2, text)) << text;
        EXPECT_EQ(value(wb, "sheet1", "B5"), shown) << text;
        EXPECT_EQ(*wb.cells().formula_at(5, 2), text);
    }
    EXPECT_EQ(wb.undo_stack().size(), undo + 4);
    ASSERT_TRUE(wb.clear_range_on_sheet("sheet1", Rect{5, 2, 5, 2}, true));

    auto rect = read_formula_rect(wb, "SHEET1", 1, 1, 3, 2);
    ASSERT_EQ(rect.size(), 3u);
    EXPECT_EQ(rect[0][0], std::nullopt);  // a value cell
    EXPECT_EQ(rect[0][1], std::optional<std::string>("=1/0"));
    EXPECT_EQ(rect[1][1], std::optional<std::string>("  =A1*2"));
    EXPECT_EQ(rect[2][0], std::nullopt);  // absent
    EXPECT_TRUE(read_formula_rect(wb, "nope", 1, 1, 2, 2)[1][1] == std::nullopt);
    EXPECT_TRUE(read_formula_rect(wb, "sheet1", 2, 1, 1, 1).empty());
    EXPECT_TRUE(read_formula_rect(wb, "sheet1", 1, 2, 1, 1)[0].empty());

    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_EQ(value(wb, "sheet1", "B3"), "11");
    EXPECT_EQ(value(wb, "sheet1", "B4"), "4");
}

TEST(FormulaCells, SheetContextOfTheActiveSheet) {
    Workbook wb;
    ASSERT_TRUE(wb.add_sheet("Two", std::nullopt));
    ASSERT_TRUE(wb.add_sheet("Three", std::nullopt));
    ASSERT_TRUE(wb.set_active_sheet("Two"));
    set_f(wb, "A1", "=SHEET()");
    set_f(wb, "A2", "=SHEETS()");
    EXPECT_EQ(value(wb, "two", "A1"), "2");
    EXPECT_EQ(value(wb, "two", "A2"), "3");
}

TEST(FormulaCells, FlagsAndBookkeepingAfterEachOperation) {
    Workbook wb;
    EXPECT_FALSE(wb.dirty_tracking_valid);
    EXPECT_TRUE(wb.full_recalc_required);
    set_f(wb, "A1", "=1");
    EXPECT_TRUE(wb.dirty_tracking_valid);
    EXPECT_TRUE(wb.full_recalc_required);
    EXPECT_EQ(names(content(wb, "sheet1").changed), std::vector<std::string>{"A1"});
    EXPECT_EQ(wb.undo_stack().size(), 1u);
    ASSERT_TRUE(content(wb, "sheet1").formulas.find(1, 1));
    // The per-sheet pass keeps the flags; the whole-workbook pass resets them.
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_TRUE(wb.full_recalc_required);
    EXPECT_TRUE(content(wb, "sheet1").plan);
    ASSERT_TRUE(wb.add_sheet("Other", std::nullopt));
    set_f(wb, "B1", "=Other!A1");
    EXPECT_FALSE(content(wb, "sheet1").plan);
    ASSERT_TRUE(recalculate_all(wb, nullptr));
    EXPECT_TRUE(wb.dirty_tracking_valid);
    EXPECT_FALSE(wb.full_recalc_required);
    EXPECT_TRUE(content(wb, "sheet1").changed.empty());
    // Undo brings the flags back with the cells.
    ASSERT_TRUE(wb.undo_edit().value());
    EXPECT_TRUE(wb.full_recalc_required);
    EXPECT_EQ(wb.cells().find(1, 2), nullptr);
}

TEST(FormulaCells, AFormulaClearsTheSpillItIsWrittenInto) {
    struct Case {
        const char* cell;
        std::vector<std::string> changed;  // row-major
    } cases[] = {
        {"A1", {"A1", "A2", "A3"}},  // the anchor: its spilled cells go
        {"A2", {"A2", "A3"}},  // inside the spill: the anchor's spill goes too (not the anchor)
    };
    for (const Case& c : cases) {
        Workbook wb;
        set_f(wb, "A1", "=SEQUENCE(3)");
        ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
        ASSERT_EQ(value(wb, "sheet1", "A3"), "3");
        ASSERT_TRUE(recalculate_all(wb, nullptr));
        wb.sheet_mut("sheet1")->content.changed.clear();
        set_f(wb, c.cell, "=7");
        EXPECT_TRUE(content(wb, "sheet1").spills.empty()) << c.cell;
        EXPECT_EQ(names(content(wb, "sheet1").changed), c.changed) << c.cell;
        EXPECT_EQ(value(wb, "sheet1", c.cell), "7");
        // The next run spills nothing over the new formula: the anchor's array is blocked.
        ASSERT_TRUE(recalculate_all_with_spills(wb, nullptr));
        if (std::string(c.cell) == "A2") {
            EXPECT_EQ(value(wb, "sheet1", "A1"), "#SPILL!");
        }
        EXPECT_EQ(value(wb, "sheet1", c.cell), "7");
        EXPECT_EQ(*wb.cells().formula_at(at(c.cell).row, at(c.cell).col), "=7");
    }
}
