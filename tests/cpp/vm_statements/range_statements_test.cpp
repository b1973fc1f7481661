// The cell-writing range statements run through the entry run: evaluation order, the
// messages of their own, sheet-qualified writes and the formula fill over a rectangle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/module_parser.hpp"
#include "support.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using namespace korvane::vm_statements_test;
using types::Variant;

namespace {

}  // namespace

// Runs each table entry as the body of one macro and compares two things: the error text and the
// printed lines. In a formula fill, relative references shift with each cell while the $ parts
// stay fixed. With A1:A3 holding 1, 2, 3, "=A1*2" over C1:C3 becomes =A2*2 in C2 and =A3*2 in C3,
// giving 2, 4, 6, and "=$A$1+A1" over D1:D3 gives 1+2=3 in D2 and 1+3=4 in D3.
TEST(RangeStatements, WritesAndTheirMessages) {
    // The name only labels a failing case. To add a case, append an entry whose body builds the
    // cells and sheets it needs, because nothing comes over from the entry before it. A single
    // index on a range variable counts across each row first: over B2:C3, r(3) is B3 and r(4) is
    // C3, so r(1, 1) + r(4) is 4+5=9.
    struct Case {
        const char* name;
        std::string body;
        // The complete error text, or an empty string when the macro must finish without an error.
        // Wording is part of the expectation, so changing a message in the interpreter means
        // changing it here too.
        std::string failure;
        // One entry for each Debug.Print that runs. Values separated by commas in the statement
        // arrive joined by tabs, so printing 2, 4 and 6 gives the single entry "2\t4\t6".
        std::vector<std::string> lines;
    } cases[] = {
        {"row index below 1", "Cells(0, 1) = 5", "Cell row must be a positive integer, got 0", {}},
        {"a failing value writes nothing", "On Error Resume Next\nCells(1, 1) = 1 / 0\nDebug.Print \"[\" & Range(\"A1\").Value & \"]\"",
         "", {"[]"}},
        {"offset back from B2 writes A1", "Range(\"B2\").Offset(-1, -1).Value = 7\nDebug.Print Range(\"A1\").Value", "", {"7"}},
        {"offset with markers", "Range(\"$B$2\").Offset(1, 0).Value = 8\nDebug.Print Range(\"B3\").Value", "", {"8"}},
        {"offset off the grid", "Range(\"A1\").Offset(-1, 0).Value = 1",
         "RangeOffsetWrite: offset resolves outside worksheet coordinates", {}},
        {"range value", "Range(\"A1:B2\").Value = 3\nDebug.Print Range(\"B2\").Value", "", {"3"}},
        {"a named range", "Range(\"A1:A2\").Name = \"Pair\"\nRange(\"Pair\").Value = 4\nDebug.Print Range(\"A2\").Value",
         "", {"4"}},
        {"clear contents", "Range(\"A1\").Value = 1\nRange(\"A1\").ClearContents\nDebug.Print \"[\" & Range(\"A1\").Value & \"]\"",
         "", {"[]"}},
        {"a formula over a column moves with each row",
         "Range(\"A1\").Value = 1\nRange(\"A2\").Value = 2\nRange(\"A3\").Value = 3\n"
         "Range(\"C1:C3\").Formula = \"=A1*2\"\nDebug.Print Range(\"C1\").Value, Range(\"C2\").Value, Range(\"C3\").Value",
         "", {"2\t4\t6"}},
        {"a formula through a range variable, a With block or the selection moves with each row too; Formula2 as Formula",
         "Range(\"A1\").Value = 1\nRange(\"A2\").Value = 2\nRange(\"A3\").Value = 3\n"
         "Set r = Range(\"C1:C3\")\nr.Formula = \"=A1*2\"\nWith Range(\"D1:D3\")\n.Formula2 = \"=$A$1+A1\"\nEnd With\n"
         "Range(\"E2:E3\").Select\nSelection.Formula2 = \"=A2*10\"\n"
         "Debug.Print Range(\"C3\").Value, Range(\"D2\").Value, Range(\"D3\").Value, Range(\"E3\").Value",
         "", {"6\t3\t4\t30"}},
        {"formulas written to a sheet that is not active, through a sheet variable, a range variable in With, or in R1C1 "
         "form, read that sheet's cells and leave the active sheet as it was",
         "Sheets.Add.Name = \"Sum\"\nSheets(\"sheet1\").Activate\nRange(\"A1\").Value = 1\nRange(\"A2\").Value = 2\n"
         "Set ws = Worksheets(\"Sum\")\nws.Range(\"A1\").Value = 100\nn = 2\n"
         "ws.Cells(n, 1).Formula = \"=A1+sheet1!A2\"\nSet r = ws.Range(\"B1\")\nWith r\n.Formula = \"=A1*2\"\nEnd With\n"
         "ws.Cells(3, 1).FormulaR1C1 = \"=R[-1]C+1\"\nCalculate\n"
         "Debug.Print ActiveSheet.Name, ws.Range(\"A2\").Value, ws.Range(\"B1\").Value, ws.Range(\"A3\").Value",
         "", {"sheet1\t102\t200\t103"}},
        {"a range variable's cells by row and column or by position, read and written; a sheet's Rows.Count",
         "Set r = Range(\"B2:C3\")\nr(1, 1).Value = 4\nr(2, 2) = 5\nr(3).Formula = \"=B2*10\"\n"
         "Debug.Print r(1, 1).Value + r(4), r(2, 1).Value, r(2, 1).Address, "
         "Sheets(\"sheet1\").Cells(Sheets(\"sheet1\").Rows.Count, 3).End(xlUp).Row, ActiveSheet.Columns.Count",
         "", {"9\t40\t$B$3\t3\t16384"}},
        {"Address with its absolute flags, positional, named or left out, on a range and on a range variable",
         "Range(\"A3\").Value = 4\nSet r = Range(\"A2:A5\")\nRange(\"C1\").Formula = \"=SUM(\" & r.Address(False, False) & \")\"\n"
         "Debug.Print Range(\"C1\").Value, Range(\"A1:B2\").Address(0, 0), "
         "Range(\"A1\").Address(RowAbsolute:=False), Cells(1, 1).Address(, False), Range(\"A1\").Offset(1, 1).Address"
         "\nDebug.Print Range(\"A1\").Address(ReferenceStyle:=xlR1C1)",
         "'referencestyle' is not supported", {"4\tA1:B2\t$A1\tA$1\t$B$2"}},
        {"sheet-qualified write, the active sheet stays",
         "Sheets.Add.Name = \"Data\"\nSheets(\"sheet1\").Activate\n"
         "Worksheets(\"Data\").Range(\"$A$1:B2\").Value = 5\nDebug.Print ActiveSheet.Name, Worksheets(\"Data\").Range(\"B2\").Value",
         "", {"sheet1\t5"}},
        {"computed addresses: written, read, filled with a formula and cleared",
         "For n = 1 To 3\nRange(\"A\" & n).Value = n * 2\nRange(\"B\" & n) = \"x\" & n\nNext\n"
         "Range(\"C1:C\" & 2).Formula = \"=A1+1\"\nRange(\"B\" & 2).ClearContents\n"
         "Debug.Print Range(\"A\" & 3).Value + Range(\"A\" & 1), Range(\"C2\").Value, \"[\" & Range(\"B2\").Value & \"]\", Range(\"B3\").Value",
         "", {"8\t5\t[]\tx3"}},
        {"computed addresses as objects, loop sources and the start of End",
         "t = 0\nFor n = 1 To 4\nCells(n, 1).Value = n\nNext\nSet r = Range(\"A1:A\" & 3)\nWith Range(\"C\" & 1)\n.Value = \"w\"\nEnd With\n"
         "For Each c In Range(\"A1:A\" & n - 2)\nt = t + c\nNext\n"
         "Debug.Print r.Rows.Count, Range(\"A\" & Rows.Count).End(xlUp).Row, Range(\"C1\").Value, t",
         "", {"3\t4\tw\t6"}},
        {"a column by its letters, Cells alone as a value, Application's worksheet functions",
         "Cells(2, \"B\").Value = 4\nCells(3, \"aa\") = 5\nDebug.Print Cells(2, 2) + Range(\"AA3\").Value, Application.Max(1, Cells(2, 2)), "
         "IsError(Application.Match(9, Array(1, 2), 0)), Application.Match(2, Array(1, 2), 0)",
         "", {"9\t4\tTrue\t2"}},
        {"computed addresses of a named sheet: written, filled, read and set",
         "Dim ws As Worksheet\nSet ws = ActiveSheet\nn = 2\nws.Range(\"A\" & n).Value = 5\nSheets(\"sheet1\").Range(\"B1:B\" & n).Formula = \"=1+1\"\n"
         "Set r = ws.Range(\"C1:C\" & n)\nr.Value = 7\nDebug.Print ws.Range(\"A\" & n).Value, Sheets(\"sheet1\").Range(\"b\" & n), Range(\"C2\").Value",
         "", {"5\t2\t7"}},
        {"For Each over a sheet's range: its cells, each written through the loop variable",
         "Dim ws As Worksheet\nSet ws = ActiveSheet\nFor i = 1 To 3\nws.Cells(i, 1) = i\nNext\n"
         "For Each c In ws.Range(\"A1:A\" & 3)\nc.Value = c.Value * 10\nNext\nDebug.Print Range(\"A1\").Value, Range(\"A3\").Value",
         "", {"10\t30"}},
        {"sheets by a computed name or position, and For Each over the sheets",
         "s = \"\"\nSheets.Add After:=ActiveSheet\nSheets(1).Activate\nnm = \"sheet2\"\nSheets(nm).Range(\"A1\").Value = 7\n"
         "For i = 1 To Worksheets.Count\nWorksheets(i).Cells(1, 3).Value = i\nNext\n"
         "For Each w In ThisWorkbook.Worksheets\ns = s & w.Name & \",\"\nNext\nFor Each w In Worksheets\nw.Range(\"B1\").Value = w.Index\nNext\n"
         "Debug.Print s, Sheets(2).Range(\"A1\").Value, Sheets(2).Range(\"C1\").Value, Sheets(2).Range(\"B1\").Value",
         "", {"sheet1,Sheet2,\t7\t2\t2"}},
        {"Offset from a computed address, written and read",
         "For i = 1 To 3\nRange(\"A\" & i).Offset(0, 1).Value = i * 10\nNext\nDebug.Print Range(\"A\" & 2).Offset(1, 1).Value, Range(\"B1\").Value",
         "", {"30\t10"}},
        {"a computed address that is no address", "Range(\"A\" & \"\").Value = 1", "RangeWrite: invalid address 'A'", {}},
        {"sheet-qualified cell write",
         "Sheets.Add.Name = \"Data\"\nWorksheets(\"Data\").Cells(2, 3) = 6\nDebug.Print Worksheets(\"Data\").Range(\"C2\").Value",
         "", {"6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh interpreter per case keeps cells, names, sheets and output apart. Cases depend
        // on this: several expect an untouched A1 or a workbook whose one sheet is sheet1.
        Interpreter vm;
        auto prog = parse_or_die(sub(c.body));
        auto r = vm.run_sub(prog, "Main");
        // Success is mapped to an empty string, so one comparison covers both outcomes, and an
        // unexpected failure shows its message in the test output.
        EXPECT_EQ(r ? std::string() : r.error(), c.failure);
        // Output is compared for failing cases as well. The Address case needs this: its first
        // Debug.Print must have produced its line before the ReferenceStyle argument stops the
        // macro.
        EXPECT_EQ(vm.out.debug_output, c.lines);
    }
}

// Filling four cells with one formula must raise a single change event for the whole rectangle.
// The handler prints the address it receives, so an event per cell would show up as four lines
// instead of one.
TEST(RangeStatements, FormulaFillDispatchesOneChange) {
    Interpreter vm;
    // The handler is appended after the wrapped macro, so both procedures are parsed as one
    // module. The run below goes through run_sub_with_events rather than the run_sub used by the
    // table test, because the handler has to be called.
    auto prog = parse_or_die(sub("Range(\"A1:B2\").Formula = \"=1+1\"") +
                             "Sub Worksheet_Change(Target As Range)\nDebug.Print Target.Address\nEnd Sub\n");
    auto r = vm.run_sub_with_events(prog, "Main");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"$A$1:$B$2"});
    // The counter has to be back at zero when the run ends; a switch entered during the fill or
    // the handler and not left again would show here.
    EXPECT_EQ(vm.events.sheet_switch_depth, 0u);
    // B2 is the far corner of the rectangle, so this shows that the fill reached its last cell.
    // The value is the result of =1+1, not the formula text.
    EXPECT_EQ(vm.get_cell(2, 2), Variant::integer(2));
}
