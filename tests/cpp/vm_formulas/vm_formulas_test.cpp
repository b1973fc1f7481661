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
    vm.wb.workbook_names["pair"] = "A1:B1";
    vm.wb.workbook_names["rate"] = "0.5";
    ASSERT_TRUE(vm.set_cell_formula(2, 1, "=SUM(Pair)*Rate"));
    EXPECT_EQ(vm.get_cell(2, 1).to_string(), "1.5");
    ASSERT_TRUE(vm.set_cell_formula(2, 2, "=PI()"));  // a call without arguments that names nothing
    EXPECT_EQ(vm.get_cell(2, 2).to_string().substr(0, 4), "3.14");
    ASSERT_TRUE(vm.set_cell_formula(2, 3, "=NoSuchName"));
    EXPECT_EQ(vm.get_cell(2, 3).to_string(), "#NAME?");
    vm.wb.workbook_names["rate2"] = "2";  // reads as a cell beyond the last column
    ASSERT_TRUE(vm.set_cell_formula(2, 4, "=Rate2*3"));
    EXPECT_EQ(vm.get_cell(2, 4).to_string(), "6");
    vm.wb.workbook_names["pair"] = "A1:A1";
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

// Names a macro defines are workbook-level defined names: Range(...).Name refers to the range on
// its own sheet, so formulas on other sheets read those cells and Range("Name") reaches them from
// any sheet; Names.Add takes formula text, constants and ranges, written with or without the
// workbook and with named or positional arguments.
TEST(VmFormulas, NamesAMacroDefines) {
    const std::string body =
        "ActiveSheet.Name = \"My Data\"\nRange(\"A2\").Value = 3\nRange(\"B2\").Value = 4\n"
        "Range(\"A2:B2\").Name = \"Pair\"\n"
        "ActiveWorkbook.Names.Add Name:=\"Rate\", RefersTo:=\"=0.5\"\n"
        "ThisWorkbook.Names.Add \"Rate2\", \"='My Data'!$A$2\"\n"
        "Names.Add Name:=\"Span\", RefersTo:=\"='My Data'!$A$1:$A$10\"\n"
        "Names.Add \"Label\", \"say \"\"hi\"\"\"\n"
        "Names.Add Name:=\"Cell\", RefersTo:=Range(\"B2\"), Visible:=True\n"
        "Worksheets.Add.Name = \"Report\"\n"
        "Range(\"A1\").Formula = \"=SUM(Pair)*Rate+Rate2\"\n"
        "Range(\"A2\").Formula = \"=SUM(Span)+Cell\"\n"
        "Range(\"A3\").Formula = \"=Label\"\n"
        "Range(\"Pair\").Value = 10\n"
        "Debug.Print Range(\"A1\").Value, Range(\"A2\").Value, Range(\"A3\").Value, Range(\"Pair\").Address, "
        "ActiveSheet.Name\n";
    Interpreter vm;
    auto prog = parser::parse("Sub Main()\n" + body + "End Sub\n");
    ASSERT_TRUE(prog) << prog.error();
    auto r = vm.run_sub(*prog, "Main");
    ASSERT_TRUE(r) << r.error();
    // Range("Pair").Value = 10 wrote both cells of My Data: (10 + 10) * 0.5 + 10, and 10 + 10.
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"20\t20\tsay \"hi\"\t$A$2:$B$2\tReport"});
    EXPECT_EQ(vm.get_cell(1, 1).to_string(), "20");
    const std::map<std::string, std::string> want{
        {"cell", "'My Data'!$B$2"},        {"label", "\"say \"\"hi\"\"\""},
        {"pair", "'My Data'!$A$2:$B$2"},  {"rate", "0.5"},
        {"rate2", "'My Data'!$A$2"},      {"span", "'My Data'!$A$1:$A$10"},
    };
    EXPECT_EQ(vm.wb.workbook_names, want);
    EXPECT_EQ(vm.wb.names_defined_since_load.at("rate2"), "Rate2");
}

// Names.Add refuses what it cannot store as asked, naming it; a Collection variable called
// Names keeps its own Add.
TEST(VmFormulas, NamesAddRefusals) {
    struct Case { const char* statement; const char* failure; };
    const Case cases[] = {
        {"Names.Add Name:=\"R\", RefersToR1C1:=\"=R1C1\"",
         "Names.Add: RefersToR1C1 is not supported; give RefersTo in A1 form"},
        {"ActiveWorkbook.Names.Add Name:=\"X\"", "Names.Add: RefersTo is required"},
        {"Names.Add RefersTo:=\"=1\"", "Names.Add: Name is required"},
        {"Names.Add \"X\", \"=1\", False", "Names.Add: hidden names (Visible:=False) are not supported"},
        {"Names.Add Name:=\"X\", RefersTo:=\"=1\", MacroType:=1", "Names.Add: argument 'macrotype' is not supported"},
        {"Names.Add \"A1\", \"=1\"", "Invalid name 'A1'"},
        {"Names.Add \"my name\", \"=1\"", "Invalid name 'my name'"},
        {"Names.Add \"X\", \"=SUM(\"", "Invalid definition for name 'X'"},
        {"Range(\"A1\").Name = \"R1C1\"", "Invalid name 'R1C1'"},
    };
    for (const auto& c : cases) {
        Interpreter vm;
        auto prog = parser::parse(std::string("Sub Main()\n") + c.statement + "\nEnd Sub\n");
        ASSERT_TRUE(prog) << prog.error();
        auto r = vm.run_sub(*prog, "Main");
        ASSERT_FALSE(r) << c.statement;
        EXPECT_NE(r.error().find(c.failure), std::string::npos) << r.error();
        EXPECT_TRUE(vm.wb.workbook_names.empty()) << c.statement;
    }
    Interpreter vm;
    auto prog = parser::parse("Sub Main()\nDim names As New Collection\nnames.Add \"a\", \"k\"\n"
                              "Debug.Print names.Count\nEnd Sub\n");
    ASSERT_TRUE(prog) << prog.error();
    ASSERT_TRUE(vm.run_sub(*prog, "Main"));
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"1"});
    EXPECT_TRUE(vm.wb.workbook_names.empty());
}

// A read recalculates only when the formula read may depend on a cell written since the last
// recalculation, following the formulas it reads: writes nothing reads cost no recalculation.
TEST(VmFormulas, AReadRecalculatesOnlyForFormulasThatReadWrittenCells) {
    Interpreter vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(1)));
    ASSERT_TRUE(vm.set_cell_formula(1, 3, "=A1*2"));
    ASSERT_TRUE(vm.set_cell_formula(1, 4, "=SUM(C1:C3)+1"));
    ASSERT_TRUE(vm.recalculate_all());
    auto run = [&](const std::string& body) {
        auto prog = parser::parse("Sub Main()\n" + body + "\nEnd Sub\n");
        ASSERT_TRUE(prog) << prog.error();
        vm.out.debug_output.clear();
        ASSERT_TRUE(vm.run_sub(*prog, "Main"));
    };
    // Each run ends in manual calculation, so that the end of the run brings nothing up to date
    // and the flag shows what the read did.
    run("Range(\"B1\").Value = 7\nDebug.Print Range(\"D1\").Value\nApplication.Calculation = xlCalculationManual");
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"3"});
    EXPECT_TRUE(vm.wb.formulas_stale);  // B1 is read by no formula: nothing was recalculated
    run("Application.Calculation = xlCalculationAutomatic\nRange(\"A1\").Value = 5\n"
        "Debug.Print Range(\"D1\").Value\nApplication.Calculation = xlCalculationManual");  // D1 reads C1, which reads A1
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"11"});
    EXPECT_FALSE(vm.wb.formulas_stale);
}

// A run that returns in automatic calculation leaves the formulas computed from what it wrote,
// though it read none of them; one that returns in manual calculation leaves them as they were.
TEST(VmFormulas, ARunThatReturnsInAutomaticCalculationLeavesFormulasComputed) {
    struct Case {
        const char* body;
        int64_t c1, d1;
    };
    const Case cases[] = {
        {"Range(\"A1\").Value = 5", 10, 31},
        {"Range(\"A1\").Value = 5\nRange(\"C2\").Value = 100", 10, 111},
        {"Application.Calculation = xlCalculationManual\nRange(\"A1\").Value = 5", 2, 23},
    };
    for (const Case& c : cases) {
        Interpreter vm;
        ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(1)));
        ASSERT_TRUE(vm.set_cell_value(2, 3, Variant::integer(20)));
        ASSERT_TRUE(vm.set_cell_formula(1, 3, "=A1*2"));
        ASSERT_TRUE(vm.set_cell_formula(1, 4, "=SUM(C1:C3)+1"));
        ASSERT_TRUE(vm.recalculate_all());
        auto prog = parser::parse(std::string("Sub Main()\n") + c.body + "\nEnd Sub\n");
        ASSERT_TRUE(prog) << prog.error();
        ASSERT_TRUE(vm.run_sub(*prog, "Main"));
        EXPECT_EQ(vm.get_cell(1, 3), Variant::integer(c.c1)) << c.body;
        EXPECT_EQ(vm.get_cell(1, 4), Variant::integer(c.d1)) << c.body;
    }
}
