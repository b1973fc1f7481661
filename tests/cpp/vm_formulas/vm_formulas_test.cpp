// The interpreter's formula cells: protection evidence and the value budget before anything is
// written, the calculation mode's transitions, and the cancellation flag reaching
// recalculation.
#include <gtest/gtest.h>

#include "parser/module_parser.hpp"
#include "vm/recalc.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

TEST(VmFormulas, ChecksBeforeAnyWrite) {
    Interpreter vm;
    Budgets b = vm.budgets;
    b.max_string_bytes = 4;
    vm.set_budgets(b);
    auto st = vm.set_cell_formula(1, 1, "=\"too long\"");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().rfind("BUDGET:", 0), 0u) << st.error();
    EXPECT_EQ(vm.cells().find(1, 1), nullptr);
    EXPECT_TRUE(vm.wb.undo_stack().empty());
    vm.wb.set_protected("sheet1", true);
    st = vm.set_cell_formula(1, 1, "=1");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Cannot edit: sheet 'sheet1' is protected");
    EXPECT_TRUE(vm.err.resolution_failure.has_value());
    vm.wb.set_protected("sheet1", false);
    ASSERT_TRUE(vm.set_cell_formula(1, 1, "=\"ab\""));
    EXPECT_EQ(vm.read_formula_rect("Sheet1", 1, 1, 1, 1)[0][0], std::optional<std::string>("=\"ab\""));
}

TEST(VmFormulas, CalculationModeTransitions) {
    // B1 = A1 + 1 goes stale after a write to A1; only manual -> automatic recalculates.
    struct Case {
        std::vector<bool> modes;
        bool recalculated;
    } cases[] = {
        {{true, false}, true},
        {{false, false}, false},
        {{true, true}, false},
        {{false, true}, false},
    };
    for (const Case& c : cases) {
        Interpreter vm;
        ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(1)));
        ASSERT_TRUE(vm.set_cell_formula(1, 2, "=A1+1"));
        ASSERT_TRUE(vm.recalculate_all());
        ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(5)));
        for (bool manual : c.modes) ASSERT_TRUE(vm.set_calc_mode(manual));
        EXPECT_EQ(vm.get_cell(1, 2).to_string(), c.recalculated ? "6" : "2");
        EXPECT_EQ(vm.modes.manual_calculation, c.modes.back());
    }
}

TEST(VmFormulas, CancellationReachesRecalculation) {
    Interpreter vm;
    vm.counters.cancellation = std::make_shared<std::atomic<bool>>(true);
    ASSERT_TRUE(vm.set_cell_formula(1, 1, "=SEQUENCE(2)"));
    for (Status st : {vm.recalculate_all(), vm.recalculate_all_with_spills()}) {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "CANCELED: workbook recalculation was canceled");
    }
    vm.counters.cancellation->store(false);
    ASSERT_TRUE(vm.recalculate_all_with_spills());
    EXPECT_EQ(vm.get_cell(2, 1).to_string(), "2");
}

TEST(VmFormulas, StructuredRangesFollowTheWorkbooksTables) {
    Interpreter vm;
    EXPECT_TRUE(vm.structured_formula_ranges().structured_refs.empty());
    reader::TableDef t;
    t.name = t.display_name = "Sales";
    t.ref = {1, 1, 4, 2};
    t.header_row_count = 1;
    for (const char* c : {"Region", "Amount"}) t.columns.push_back(reader::TableColumn{std::nullopt, c, {}, {}, {}});
    vm.wb.sheet_mut("sheet1")->tables.push_back(t);
    ASSERT_TRUE(vm.wb.rename_sheet("Sheet1", "Q1"));
    const auto maps = vm.structured_formula_ranges();
    const auto& name = maps.structured_refs.at("sales[amount]");
    EXPECT_EQ(maps.table_range_names.at(name), "q1!B2:B4");
}

// A formula that names a defined name is evaluated through the name's definition when it is set,
// as a recalculation evaluates it, rather than holding #NAME? until then; the stored formula keeps
// the name, so a later definition is what the next recalculation reads.
TEST(VmFormulas, DefinedNamesAreReadWhenTheFormulaIsSet) {
    Interpreter vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(1)));
    ASSERT_TRUE(vm.set_cell_value(1, 2, Variant::integer(2)));
    vm.wb.named_ranges["pair"] = "A1:B1";
    vm.wb.workbook_names["rate"] = "0.5";
    ASSERT_TRUE(vm.set_cell_formula(2, 1, "=SUM(Pair)*Rate"));
    EXPECT_EQ(vm.get_cell(2, 1).to_string(), "1.5");
    ASSERT_TRUE(vm.set_cell_formula(2, 2, "=PI()"));  // a call without arguments that names nothing
    EXPECT_EQ(vm.get_cell(2, 2).to_string().substr(0, 4), "3.14");
    ASSERT_TRUE(vm.set_cell_formula(2, 3, "=NoSuchName"));
    EXPECT_EQ(vm.get_cell(2, 3).to_string(), "#NAME?");
    vm.wb.named_ranges["pair"] = "A1:A1";
    ASSERT_TRUE(vm.recalculate_all());
    EXPECT_EQ(vm.get_cell(2, 1).to_string(), "0.5");
}

// In automatic calculation a macro that reads a formula cell after writing cells it depends on
// reads the formula computed again, also across sheets and through ranges, loops and worksheet
// functions; in manual calculation it reads what was last computed.
TEST(VmFormulas, AMacroReadsFormulasThatFollowItsWrites) {
    const std::string body =
        "Worksheets.Add.Name = \"Two\"\nWorksheets(\"sheet1\").Activate\n"
        "Range(\"A1\").Value = 1\nRange(\"B1\").Formula = \"=A1*2\"\nRange(\"B2\").Formula = \"=Two!A1+B1\"\n"
        "Range(\"A1\").Value = 5\nWorksheets(\"Two\").Range(\"A1\").Value = 100\n"
        "t = 0\nFor Each c In Range(\"B1:B2\")\nt = t + c.Value\nNext\n"
        "Debug.Print Range(\"B1\").Value, Cells(2, 2).Value, t, WorksheetFunction.Sum(Range(\"B1:B2\"))\n";
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        Interpreter vm;
        auto prog = parser::parse("Sub Main()\n" + std::string(manual ? "Application.Calculation = xlCalculationManual\n" : "") +
                                  body + "End Sub\n");
        ASSERT_TRUE(prog) << prog.error();
        auto r = vm.run_sub(*prog, "Main");
        ASSERT_TRUE(r) << r.error();
        // B1 was computed as 2 when it was set, B2 (another sheet) not yet.
        EXPECT_EQ(vm.out.debug_output,
                  std::vector<std::string>{manual ? "2\t\t2\t2" : "10\t110\t120\t120"});
    }
}

// In manual calculation, Calculate (bare, of a sheet or of a range) recalculates before the read.
TEST(VmFormulas, CalculateInManualCalculation) {
    for (const char* calculate : {"Calculate", "ActiveSheet.Calculate", "Worksheets(1).Calculate", "Range(\"B1\").Calculate"}) {
        SCOPED_TRACE(calculate);
        Interpreter vm;
        auto prog = parser::parse(std::string("Sub Main()\nApplication.Calculation = xlCalculationManual\n") +
                                  "Range(\"B1\").Formula = \"=A1*2\"\nRange(\"A1\").Value = 4\nDebug.Print Range(\"B1\").Value\n" +
                                  calculate + "\nDebug.Print Range(\"B1\").Value\nEnd Sub\n");
        ASSERT_TRUE(prog) << prog.error();
        auto r = vm.run_sub(*prog, "Main");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(vm.out.debug_output, (std::vector<std::string>{"0", "8"}));
    }
}
