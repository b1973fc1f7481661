// The sheet statements run through the entry run: Sheets.Add naming, Copy with its place and
// name, Delete with its existence check, Activate, property assignments, Protect / Unprotect,
// With Sheets(...) and its restore of the active sheet, sheet-qualified writes by tab position,
// reads and writes through a sheet that does not exist, and AutoFilter.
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

// What a macro run leaves behind for the assertions. The lines are a copy, so they stay comparable
// even if the same interpreter is used for another run.
struct Outcome {
    std::string failure;  // empty on success
    std::vector<std::string> lines;
};

// Takes the interpreter by reference so that a test can set budgets or modes before the run and
// inspect the workbook after it. Calling it again on the same interpreter continues with the
// workbook as the previous macro left it, which the AutoFilter test uses to fill its cells first.
Outcome run(Interpreter& vm, const std::string& body) {
    auto prog = parse_or_die(sub(body));
    auto r = vm.run_sub(prog, "Main");
    // Output is returned on failure too, so a test can check what was printed before the statement
    // that stopped the macro.
    return {r ? std::string() : r.error(), vm.out.debug_output};
}

// Reads a stored value directly from the workbook, without running a macro. Row comes before
// column and both count from 1, so (1, 2) is B1. A missing sheet and a cell that was never written
// both give Empty, so an empty result does not prove that the sheet exists; tests that care check
// the tab order or has_sheet as well.
Variant cell(const Interpreter& vm, std::string_view sheet, uint32_t row, uint32_t col) {
    const auto* cells = vm.wb.get_sheet_cells(sheet);
    if (!cells) return Variant::empty();
    const auto* c = cells->find(row, col);
    return c ? c->value : Variant::empty();
}

}  // namespace

// Each body starts from a workbook with the single tab sheet1. A new sheet's number starts at the
// sheet count plus one and moves up past names in use: after two adds and the deletion of sheet2,
// two sheets remain, Sheet3 is taken, and the next add gives Sheet4. Without a place the new sheet
// goes to the end, even when the active sheet is in the middle.
TEST(SheetStatements, StatementsAndTheirMessages) {
    struct Case {
        const char* name;
        std::string body;
        // Empty when the macro must succeed. Several failing entries also fix the order of
        // evaluation: a missing sheet is reported before the 1 / 0 on the right-hand side gets a
        // chance to raise its own error.
        std::string failure;
        std::vector<std::string> lines;
        // Names appear here in lower case, the form in which the workbook lists its tabs, while
        // ActiveSheet.Name prints the display form: the same sheet is "sheet4" here and "Sheet4"
        // in the lines. For the place forms, inserting after Sheets(1) in sheet4, sheet1, sheet5,
        // sheet2, sheet3 puts sheet6 second.
        std::vector<std::string> order;  // the tab order afterwards
    } cases[] = {
        {"Add counts the sheets and skips taken names; the new sheet is active and named as Excel names it",
         "Sheets.Add\nSheets.Add\nSheets(\"sheet2\").Delete\nSheets.Add\nDebug.Print ActiveSheet.Name",
         "", {"Sheet4"}, {"sheet1", "sheet3", "sheet4"}},
        {"Add twice", "Sheets.Add\nWorksheets.Add\nDebug.Print ActiveSheet.Name", "", {"Sheet3"},
         {"sheet1", "sheet2", "sheet3"}},
        {"Set to the sheet Add makes, with or without its place",
         "Dim ws As Worksheet\nSet ws = Worksheets.Add\nws.Name = \"S\"\nSet ws = Sheets.Add(Before:=Sheets(1))\n"
         "ws.Range(\"A1\").Value = 5\nDebug.Print ws.Name, ActiveSheet.Name, Sheets(1).Range(\"A1\").Value, Sheets.Count",
         "", {"Sheet3\tSheet3\t5\t3"}, {"sheet3", "sheet1", "s"}},
        {"Add with Before:= or After:= puts the new sheet there and activates it",
         "Sheets.Add After:=Sheets(Sheets.Count)\nDebug.Print ActiveSheet.Name\nWorksheets.Add(Before:=Worksheets(1))\n"
         "Debug.Print ActiveSheet.Name, Sheets(1).Name",
         "", {"Sheet2", "Sheet3\tSheet3"}, {"sheet3", "sheet1", "sheet2"}},
        {"the place as a name, the active sheet, a worksheet variable or the second argument",
         "Sheets.Add\nSheets(\"sheet1\").Activate\nSheets.Add After:=Sheets(\"sheet2\")\nSheets(\"sheet1\").Activate\n"
         "Sheets.Add Before:=ActiveSheet\nDim ws As Worksheet\nSet ws = Worksheets(\"sheet2\")\nSheets.Add Before:=ws\n"
         "Sheets.Add , Sheets(1)",
         "", {}, {"sheet4", "sheet6", "sheet1", "sheet5", "sheet2", "sheet3"}},
        {"Count:= adds that many sheets at the place, named on, the last of them active",
         "Sheets.Add\nWorksheets.Add Count:=2\nDebug.Print ActiveSheet.Name, Sheets.Count\n"
         "Sheets.Add Before:=Sheets(1), Count:=2\nDebug.Print ActiveSheet.Name\n"
         "Dim ws As Worksheet\nSet ws = Sheets.Add(After:=Sheets(\"sheet1\"), Count:=2)\nDebug.Print ws.Name\n"
         "Sheets.Add , , 1",
         "", {"Sheet4\t4", "Sheet6", "Sheet8"}, {"sheet5", "sheet6", "sheet1", "sheet7", "sheet8", "sheet2", "sheet3", "sheet4", "sheet9"}},
        {"a Count below 1 adds none", "Sheets.Add Count:=0", "Invalid procedure call or argument", {}, {"sheet1"}},
        {"a new sheet skips a name in use in any case",
         "Sheets(\"sheet1\").Name = \"SHEET2\"\nSheets.Add\nDebug.Print ActiveSheet.Name", "", {"Sheet3"}, {"sheet2", "sheet3"}},
        {"a place naming no sheet adds none", "Sheets.Add Before:=Sheets(\"nope\")", "Sheet 'nope' not found", {},
         {"sheet1"}},
        {"Sheets.Add.Name and Worksheets.Add(...).Name name the new sheet",
         "Sheets.Add.Name = \"S\"\nWorksheets.Add(After:=Worksheets(Worksheets.Count)).Name = \"T\" & 1\n"
         "Debug.Print ActiveSheet.Name, Sheets(2).Name",
         "", {"T1\tS"}, {"sheet1", "s", "t1"}},
        {"a failing name adds no sheet", "Sheets.Add.Name = 1 / 0", "Division by zero", {}, {"sheet1"}},
        {"Add followed by Select or Activate adds the sheet, which is then the active one",
         "Sheets.Add.Select\nDebug.Print ActiveSheet.Name\nSheets.Add.Activate\nWorksheets.Add.Select\n"
         "Sheets.Add(After:=Sheets(1)).Select\nDebug.Print ActiveSheet.Name\nRange(\"A1\").Value = 1\n"
         "Debug.Print Sheets(\"sheet5\").Range(\"A1\").Value",
         "", {"Sheet2", "Sheet5", "1"}, {"sheet1", "sheet5", "sheet2", "sheet3", "sheet4"}},
        {"Delete of a missing sheet", "Sheets(\"Nope\").Delete", "Sheet 'Nope' not found", {}, {"sheet1"}},
        {"Delete by name and by position",
         "Sheets.Add\nSheets.Add\nSheets(\"SHEET2\").Delete\nSheets(2).Delete", "", {}, {"sheet1"}},
        {"Delete of a protected sheet", "Sheets.Add\nSheets(\"sheet2\").Protect\nSheets(\"sheet2\").Delete",
         "Cannot edit: sheet 'sheet2' is protected", {}, {"sheet1", "sheet2"}},
        {"Activate and Select",
         "Sheets.Add\nSheets(\"Sheet2\").Activate\nDebug.Print ActiveSheet.Name\nWorksheets(1).Select\n"
         "Debug.Print ActiveSheet.Name",
         "", {"Sheet2", "sheet1"}, {"sheet1", "sheet2"}},
        {"Activate of a hidden sheet",
         "Sheets.Add\nSheets(1).Activate\nSheets(\"sheet2\").Visible = False\nSheets(\"sheet2\").Activate",
         "Cannot activate hidden worksheet 'sheet2'", {}, {"sheet1", "sheet2"}},
        {"Activate of a missing sheet", "Sheets(\"Gone\").Activate", "Sheet 'Gone' not found", {}, {"sheet1"}},
        {"rename through Name",
         "Sheets.Add\nSheets(\"sheet2\").Name = \"Data\"\nDebug.Print Sheets(2).Name", "", {"Data"}, {"sheet1", "data"}},
        {"a missing sheet fails before the value is evaluated", "Sheets(\"Gone\").Visible = 1 / 0",
         "Sheet 'Gone' not found", {}, {"sheet1"}},
        {"Visible takes only the three states", "Sheets.Add\nSheets(\"sheet2\").Visible = \"x\"",
         "Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got x", {},
         {"sheet1", "sheet2"}},
        {"Protect refuses edits, Unprotect allows them again",
         "Sheets(\"sheet1\").Protect Password:=\"pw\"\nOn Error Resume Next\nRange(\"A1\").Value = 1\n"
         "Debug.Print Err.Description\nErr.Clear\nOn Error GoTo 0\nSheets(\"sheet1\").Unprotect\nRange(\"A1\").Value = 2\n"
         "Debug.Print Range(\"A1\").Value",
         "", {"Cannot edit: sheet 'sheet1' is protected", "2"}, {"sheet1"}},
        {"Protect with UserInterfaceOnly keeps macros editing",
         "Sheets(\"sheet1\").Protect UserInterfaceOnly:=True\nRange(\"A1\").Value = 3\nDebug.Print Range(\"A1\").Value",
         "", {"3"}, {"sheet1"}},
        {"Protect with UserInterfaceOnly False protects",
         "Sheets(\"sheet1\").Protect UserInterfaceOnly:=False\nCells(1, 1) = 3", "Cannot edit: sheet 'sheet1' is protected",
         {}, {"sheet1"}},
        {"a failing UserInterfaceOnly argument fails the statement", "Sheets(\"sheet1\").Protect UserInterfaceOnly:=1 / 0",
         "Division by zero", {}, {"sheet1"}},
        {"Unprotect of a sheet never protected", "Sheets(\"sheet1\").Unprotect\nDebug.Print \"ok\"", "", {"ok"}, {"sheet1"}},
        {"Protect of a missing sheet", "Sheets(\"Other\").Protect", "Sheet 'Other' not found", {}, {"sheet1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        Outcome o = run(vm, c.body);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
        // Compared after failures as well, which is how the table shows that a refused Add left no
        // sheet behind and a refused Delete removed none.
        EXPECT_EQ(vm.wb.order(), c.order);
        // Deleting or renaming sheets must not leave the active name pointing at a sheet that is
        // gone, since unqualified ranges are resolved through it.
        EXPECT_TRUE(vm.wb.has_sheet(vm.wb.active()));
    }
}

// The common Sheets.Add, ActiveSheet.Name = ..., then unqualified writes: every one lands on
// the new sheet, and the sheet the macro started from keeps its cells.
TEST(SheetStatements, WritesAfterSheetsAddLandOnTheNewSheet) {
    Interpreter vm;
    // The first write runs while sheet1 is still active. The last two name no sheet and come after
    // both the add and the rename, so they depend on the active sheet following each of those
    // steps.
    Outcome o = run(vm, "Range(\"A1\").Value = \"start\"\nSheets.Add\nActiveSheet.Name = \"Summary\"\n"
                        "Range(\"A1\").Value = \"total\"\nCells(2, 1).Value = 42");
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(vm.wb.order(), (std::vector<std::string>{"sheet1", "summary"}));
    // The rename changes the name under which the workbook lists the sheet, and the active name
    // has to change with it.
    EXPECT_EQ(vm.wb.active(), "summary");
    EXPECT_EQ(cell(vm, "sheet1", 1, 1), Variant::str("start"));
    // Together with the "start" check above, this shows that neither later write reached the
    // starting sheet: A1 was not overwritten and A2 was never filled.
    EXPECT_EQ(cell(vm, "sheet1", 2, 1), Variant::empty());
    EXPECT_EQ(cell(vm, "summary", 1, 1), Variant::str("total"));
    EXPECT_EQ(cell(vm, "summary", 2, 1), Variant::integer(42));
}

// A sheet that does not exist, by name or by tab position, is VBA's error 9 (a missing member
// of the Worksheets collection) whatever its text, so that If Err.Number = 9 handlers run; the
// text and the diagnosis evidence stay.
TEST(SheetStatements, AMissingSheetIsError9) {
    // There is no failure field because each body deals with its own error, by Resume Next or by a
    // handler, and must therefore end normally. The last entry is the counterpart: an invalid
    // Visible value concerns a sheet that exists, so it reports 1004 and not 9.
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"by name under Resume Next",
         "On Error Resume Next\nx = Worksheets(\"Nope\").Name\nDebug.Print Err.Number, Err.Description",
         {"9\tSheet 'Nope' not found"}},
        {"by index", "On Error Resume Next\nx = Sheets(5).Name\nDebug.Print Err.Number", {"9"}},
        {"a handler takes its branch",
         "On Error GoTo h\nSheets(\"Data\").Activate\nExit Sub\nh:\nIf Err.Number = 9 Then Debug.Print \"missing\"", {"missing"}},
        {"other failures keep 1004", "On Error Resume Next\nSheets(\"sheet1\").Visible = \"x\"\nDebug.Print Err.Number",
         {"1004"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        Outcome o = run(vm, c.body);
        EXPECT_EQ(o.failure, "");
        EXPECT_EQ(o.lines, c.lines);
    }
    Interpreter vm;
    // No error handling this time, so the failure leaves the macro and the records kept on the
    // interpreter can be examined.
    Outcome o = run(vm, "x = Worksheets(\"Nope\").Visible");
    EXPECT_EQ(o.failure, "Sheet 'Nope' not found");
    // Asserted before it is dereferenced on the next line; the resolution failure below is guarded
    // in the same way.
    ASSERT_TRUE(vm.err.last_failure);
    EXPECT_EQ(vm.err.last_failure->number, 9);
    ASSERT_TRUE(vm.err.resolution_failure);
    // The machine-readable code is checked apart from the message, so the two can't drift: the
    // number 9, the text and this code all describe the same missing sheet.
    EXPECT_EQ(resolution_failure_code(*vm.err.resolution_failure), "WORKSHEET_NOT_FOUND");
}

// Reads and writes through Worksheets(...) or Sheets(...) of a sheet that does not exist fail
// as error 9 with the existence check's text: a read never gives Empty, a write never creates
// the sheet, and nothing of the statement is written.
TEST(SheetStatements, ReadsAndWritesThroughAMissingSheetFail) {
    // Each statement is run twice, once on its own so that the failure ends the macro, and once
    // under On Error Resume Next so that the macro reads the error itself. The failure text must
    // be the same both ways. A missing name is reported as written in the direct forms, but in
    // lower case through With or a worksheet variable.
    struct Case {
        const char* name;
        std::string statement;
        std::string failure;
    } cases[] = {
        {"a Range read", "x = Worksheets(\"Nope\").Range(\"A1\").Value", "Sheet 'Nope' not found"},
        {"a Cells read", "x = Sheets(\"Nope\").Cells(1, 1).Value", "Sheet 'Nope' not found"},
        {"a block read", "v = Worksheets(\"Nope\").Range(\"A1:B2\").Value", "Sheet 'Nope' not found"},
        {"a read by position", "x = Sheets(9).Range(\"A1\").Value", "Sheet index 9 not found"},
        {"a read by position through Cells", "x = Sheets(9).Cells(1, 1)", "Sheet index 9 not found"},
        {"a read in a WorksheetFunction argument", "x = WorksheetFunction.Sum(Worksheets(\"Nope\").Range(\"A1:A3\"))",
         "Sheet 'Nope' not found"},
        {"a Range write", "Worksheets(\"Nope\").Range(\"A1\").Value = 5", "Sheet 'Nope' not found"},
        {"a Cells write", "Sheets(\"Nope\").Cells(1, 1).Value = 5", "Sheet 'Nope' not found"},
        {"a Formula write", "Worksheets(\"Nope\").Range(\"A1\").Formula = \"=1\"", "Sheet 'Nope' not found"},
        {"a write by position", "Sheets(9).Cells(1, 1) = 5", "Sheet index 9 not found"},
        {"a write inside With", "With Worksheets(\"Nope\")\n.Range(\"A1\").Value = 5\nRange(\"B1\").Value = 5\nEnd With",
         "Sheet 'nope' not found"},
        {"a Paste", "Range(\"A1\").Copy\nSheets(\"Nope\").Paste Destination:=Range(\"B1\")", "Sheet 'Nope' not found"},
        {"a worksheet variable whose sheet was deleted",
         "Sheets.Add.Name = \"Gone\"\nSet ws = ActiveSheet\nSheets(\"sheet1\").Activate\nSheets(\"Gone\").Delete\n"
         "ws.Range(\"A1\").Value = 5",
         "Sheet 'gone' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        // The leading write gives the workbook exactly one stored cell, the baseline for the count
        // below. It also gives the Paste entry something to copy.
        Outcome o = run(vm, "Range(\"A1\").Value = 1\n" + c.statement);
        EXPECT_EQ(o.failure, c.failure);
        ASSERT_TRUE(vm.err.last_failure);
        EXPECT_EQ(vm.err.last_failure->number, 9);
        // A write must not bring the missing sheet into being. The entry with the deleted sheet
        // ends with the same list, because its extra sheet was added and removed again before the
        // failing write.
        EXPECT_EQ(vm.wb.order(), std::vector<std::string>{"sheet1"});
        EXPECT_EQ(vm.wb.active(), "sheet1");
        size_t stored = 0;
        // Counts stored cells instead of probing particular addresses, so a stray write anywhere
        // on this sheet is noticed. One cell is the A1 from the leading statement; the With entry,
        // for example, would reach two if its B1 write had gone through to sheet1.
        vm.cells().for_each([&](uint32_t, uint32_t, const types::CellContent&) { ++stored; });
        EXPECT_EQ(stored, 1u);

        // Under On Error Resume Next the handler sees 9 and the text.
        Interpreter handled;
        // Uses a second interpreter so that errors recorded by the first run cannot be mistaken
        // for this one's. Err.Number and Err.Description are printed straight after the statement,
        // giving one line such as "9\tSheet 'Nope' not found".
        o = run(handled, "On Error Resume Next\n" + c.statement + "\nDebug.Print Err.Number, Err.Description");
        EXPECT_EQ(o.failure, "");
        EXPECT_EQ(o.lines, std::vector<std::string>{"9\t" + c.failure});
    }
}

// Deleting a sheet that does not exist leaves the evidence of the existence check and sets no
// structural-edit flag (which would make a later save refuse).
TEST(SheetStatements, DeleteOfAMissingSheetChangesNothing) {
    Interpreter vm;
    // The misspelling is deliberately close to sheet2, so that the existence check has a similar
    // name to suggest.
    Outcome o = run(vm, "Sheets.Add\nSheets(\"Shet2\").Delete");
    EXPECT_EQ(o.failure, "Sheet 'Shet2' not found");
    // The Sheets.Add before the failed Delete succeeded, so this also shows that adding a sheet
    // does not set the flag.
    EXPECT_FALSE(vm.wb.structural_edit_made);
    ASSERT_TRUE(vm.err.resolution_failure);
    // get_if gives a null pointer when the failure holds another kind, so the kind is asserted
    // before its evidence is read. The requested name keeps the macro's spelling, whereas the
    // suggestion is the lower-case name from the workbook.
    auto* nf = std::get_if<ResolutionFailureKind::WorksheetNotFound>(&vm.err.resolution_failure->v);
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->evidence.requested, "Shet2");
    EXPECT_EQ(nf->evidence.suggested, std::optional<std::string>("sheet2"));

    // The counterpart with a correct name: a Delete that succeeds does set the flag, so the false
    // result above comes from the failed check and not from a flag that is never set.
    Interpreter vm2;
    ASSERT_EQ(run(vm2, "Sheets.Add\nSheets(\"sheet2\").Delete").failure, "");
    EXPECT_TRUE(vm2.wb.structural_edit_made);
}

// Sheets(n) counts tabs: a sheet-qualified write by position lands on that tab and creates no
// sheet named after the number.
// A worksheet variable's Delete removes its sheet, as Sheets(name).Delete does: the cleanup
// loop macros write over every sheet but one.
TEST(SheetStatements, DeleteThroughAWorksheetVariable) {
    // The loop removes sheets from the collection it is walking and still has to visit the rest:
    // of sheet1, A and B only A may remain. B was active as the last sheet added, so its deletion
    // must pass the active state to A, as the printed "1\tA" shows. The final Delete then aims at
    // the only sheet left and is refused.
    Interpreter vm;
    const Outcome o = run(vm, "Sheets.Add.Name = \"A\"\nSheets.Add.Name = \"B\"\nDim ws As Worksheet\n"
                              "Application.DisplayAlerts = False\nFor Each ws In ThisWorkbook.Worksheets\n"
                              "If ws.Name <> \"A\" Then ws.Delete\nNext\nDebug.Print Worksheets.Count, ActiveSheet.Name\n"
                              "Set ws = ActiveSheet\nws.Delete");
    // This line was printed before the refused Delete, and it is still available although the
    // macro ended with an error.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"1\tA"}));
    EXPECT_EQ(o.failure, "Workbook must contain at least one visible worksheet");
    // The refusal must come before anything is removed, so A is still in the workbook.
    EXPECT_TRUE(vm.wb.has_sheet("a"));
    EXPECT_FALSE(vm.wb.has_sheet("b"));
    EXPECT_FALSE(vm.wb.has_sheet("sheet1"));
}

// The names are chosen so that tab order and alphabetical order differ: the tabs are sheet1, Zeta,
// Alpha, while sorting would give Alpha, sheet1, Zeta. Sheets(2) must therefore be Zeta and
// Sheets(3) Alpha, and a lookup in sorted order would put the values on the wrong sheets.
TEST(SheetStatements, WritesByTabPosition) {
    Interpreter vm;
    Outcome o = run(vm,
                    "Sheets.Add.Name = \"Zeta\"\nSheets.Add.Name = \"Alpha\"\nSheets(1).Activate\n"
                    "Sheets(2).Range(\"B1\").Value = 5\nSheets(3).Cells(2, 2) = 6\nSheets(2).Range(\"C1:C2\").Formula = \"=B1*2\"\n"
                    "Sheets(3).Range(\"A2:A3\").Value = 7\nDebug.Print ActiveSheet.Name");
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"sheet1"});
    EXPECT_EQ(vm.wb.order(), (std::vector<std::string>{"sheet1", "zeta", "alpha"}));
    EXPECT_EQ(cell(vm, "zeta", 1, 2), Variant::integer(5));
    // C1 holds =B1*2 and gives 5*2=10 only if B1 is read from Zeta. The active sheet is sheet1,
    // where B1 is empty.
    EXPECT_EQ(cell(vm, "zeta", 1, 3), Variant::integer(10));
    EXPECT_EQ(cell(vm, "alpha", 2, 2), Variant::integer(6));
    EXPECT_EQ(cell(vm, "alpha", 3, 1), Variant::integer(7));
    // Runs on the same workbook, which still has three tabs, so 4 is the first position past the
    // end.
    EXPECT_EQ(run(vm, "Sheets(4).Range(\"A1\").Value = 1").failure, "Sheet index 4 not found");
}

// Inside With on a sheet, a range without a leading dot also goes to that sheet, and the sheet
// active before is put back when the block is left, by its normal end or by an error. In the
// nested entry the inner End With must return to Data and not to sheet1, or the A1 write that
// follows it would miss Data.
TEST(SheetStatements, WithSheetActsOnItsSheetAndRestoresTheActiveOne) {
    struct Case {
        const char* name;
        std::string body;
        std::string failure;
        // The lower-case name expected to be active after the macro. It differs from sheet1 just
        // where the body itself activated another sheet or deleted the one to return to.
        std::string active_after;
    } cases[] = {
        {"writes on its sheet", "With Sheets(\"Data\")\nRange(\"A1\").Value = 1\n.Range(\"B1\").Value = 2\nEnd With",
         "", "sheet1"},
        {"a failing body", "With Sheets(\"Data\")\nRange(\"A1\").Value = 1\nCells(0, 1) = 2\nEnd With",
         "Cell row must be a positive integer, got 0", "sheet1"},
        {"a failure absorbed outside",
         "On Error Resume Next\nWith Sheets(\"Data\")\nRange(\"A1\").Value = 1\nErr.Raise 5\nEnd With", "", "sheet1"},
        {"nested", "With Sheets(\"Data\")\nWith Sheets(\"Other\")\nRange(\"C1\").Value = 3\nEnd With\nRange(\"A1\").Value = 1\nEnd With",
         "", "sheet1"},
        // A sheet the body made active stays active, as it would without the With.
        {"the body activates another sheet",
         "With Sheets(\"Data\")\nRange(\"A1\").Value = 1\nSheets(\"Other\").Activate\nEnd With", "", "other"},
        // The remembered sheet is gone after the body: the active sheet stays one that exists.
        {"the body removes the previous sheet", "With Sheets(\"Data\")\nRange(\"A1\").Value = 1\nSheets(\"sheet1\").Delete\nEnd With",
         "", "data"},
    };
    // Data and Other exist; sheet1 is active.
    const std::string sheets = "Sheets.Add.Name = \"Data\"\nSheets.Add.Name = \"Other\"\nSheets(\"sheet1\").Activate\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        Outcome o = run(vm, sheets + c.body);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(vm.wb.active(), c.active_after);
        // Each body in the table writes 1 to A1 without a dot, so this check holds for all of
        // them, including the ones that fail later in the block. A new entry has to contain that
        // write too.
        EXPECT_EQ(cell(vm, "data", 1, 1), Variant::integer(1));
        // For the entry that deletes sheet1 this passes because the helper gives Empty for a
        // missing sheet.
        EXPECT_TRUE(cell(vm, "sheet1", 1, 1).is_empty());
    }
    Interpreter vm;
    // Covers a block whose body has only a dotted write, with no unqualified range to steer it to
    // the sheet.
    ASSERT_EQ(run(vm, sheets + "With Sheets(\"Data\")\n.Range(\"B1\").Value = 2\nEnd With").failure, "");
    EXPECT_EQ(cell(vm, "data", 1, 2), Variant::integer(2));
}

// Sheets(x).Copy Before:= / After:= in its forms: where the copy goes, the name it gets, that it
// becomes the active sheet, and the failures. Each body starts from Template (A1 = "tpl"), Data
// and End, with End active.
TEST(SheetStatements, CopyPlacesNamesAndActivatesTheCopy) {
    // A copy takes the source's name with the lowest free number from 2 up. Copying "Data (2)"
    // gives "Data (3)", not "Data (2) (2)", so an existing suffix is replaced. A name that would
    // pass 31 characters is cut first: for 31 x's the suffix " (2)" takes 4, which leaves 27 of
    // them.
    struct Case {
        const char* name;
        std::string body;
        std::string failure;
        std::vector<std::string> lines;
        // Lower-case tab names from left to right. The refused copies all expect the three
        // starting tabs, so a copy made before its place was checked would be noticed.
        std::vector<std::string> order;
    } cases[] = {
        {"after a sheet in the middle, by name",
         "Worksheets(\"Template\").Copy After:=Worksheets(\"data\")\nDebug.Print ActiveSheet.Name, Range(\"A1\").Value",
         "", {"Template (2)\ttpl"}, {"template", "data", "template (2)", "end"}},
        {"before a sheet, by computed positions",
         "n = 1\nSheets(n).Copy Before:=Sheets(n + 1)\nDebug.Print ActiveSheet.Name, ActiveSheet.Index", "",
         {"Template (2)\t2"}, {"template", "template (2)", "data", "end"}},
        {"after the last one, twice: the second copy takes (3)",
         "For i = 1 To 2\nWorksheets(\"Template\").Copy After:=Worksheets(Worksheets.Count)\nNext\n"
         "Debug.Print ActiveSheet.Name",
         "", {"Template (3)"}, {"template", "data", "end", "template (2)", "template (3)"}},
        {"a taken name in another letter case is skipped",
         "Sheets(\"Data\").Name = \"TEMPLATE (2)\"\nSheets(\"Template\").Copy Before:=Sheets(1)\n"
         "Debug.Print ActiveSheet.Name",
         "", {"Template (3)"}, {"template (3)", "template", "template (2)", "end"}},
        {"a worksheet variable, ActiveSheet, and the sheet of a With block",
         "Set ws = Worksheets(\"Data\")\nws.Copy After:=ws\nDebug.Print ActiveSheet.Name\n"
         "ActiveSheet.Copy Before:=ActiveSheet\nDebug.Print ActiveSheet.Name\n"
         "With Sheets(\"Template\")\n.Copy After:=Sheets(Sheets.Count)\nEnd With\nDebug.Print ActiveSheet.Name",
         "", {"Data (2)", "Data (3)", "Template (2)"},
         {"template", "data", "data (3)", "data (2)", "end", "template (2)"}},
        {"a name shortened to the 31-character limit",
         "Sheets(\"Data\").Name = String(31, \"x\")\nSheets(2).Copy After:=Sheets(2)\n"
         "Debug.Print Len(ActiveSheet.Name), Right(ActiveSheet.Name, 5)",
         "", {"31\tx (2)"}, {"template", std::string(31, 'x'), std::string(27, 'x') + " (2)", "end"}},
        {"a hidden sheet's copy stays hidden and the active sheet stays",
         "Sheets(\"Data\").Visible = False\nSheets(\"Data\").Copy After:=Sheets(1)\n"
         "Debug.Print ActiveSheet.Name, Sheets(2).Visible",
         "", {"End\t0"}, {"template", "data (2)", "data", "end"}},
        {"a missing source", "Sheets(\"Nope\").Copy After:=Sheets(1)", "Sheet 'Nope' not found", {},
         {"template", "data", "end"}},
        {"a missing place", "Sheets(1).Copy Before:=Sheets(9)", "Sheet index 9 not found", {}, {"template", "data", "end"}},
        {"without Before or After", "Sheets(1).Copy", "'copy' without Before or After is not supported", {},
         {"template", "data", "end"}},
        {"a worksheet variable without Before or After", "Set ws = Sheets(1)\nws.Copy",
         "'copy' without Before or After is not supported", {}, {"template", "data", "end"}},
        {"inside With on a range", "With Range(\"A1\")\n.Copy After:=Sheets(1)\nEnd With", "'copy' is not supported", {},
         {"template", "data", "end"}},
    };
    // Ends with a newline because the case's body is appended directly and runs in the same macro.
    // End is added last and is therefore the active sheet when the body begins; the hidden-sheet
    // entry relies on that when it prints "End".
    const std::string setup = "Sheets(1).Name = \"Template\"\nRange(\"A1\").Value = \"tpl\"\n"
                              "Sheets.Add(After:=Sheets(1)).Name = \"Data\"\nSheets.Add(After:=Sheets(2)).Name = \"End\"\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        Outcome o = run(vm, setup + c.body);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(vm.wb.order(), c.order);
        EXPECT_TRUE(vm.wb.has_sheet(vm.wb.active()));
    }
}

// The template macro: copy, rename through ActiveSheet, then unqualified writes land on the copy,
// which carries the source's values and formulas; the source keeps its own cells.
TEST(SheetStatements, CopyThenRenameAndFill) {
    Interpreter vm;
    // Every round copies Template again, so changes made to the first report must not appear in
    // the second. A1 gets n + 2, which is 3 and then 4, and both differ from Template's 2, so a
    // write to the wrong sheet would be visible.
    Outcome o = run(vm, "Sheets(1).Name = \"Template\"\nRange(\"A1\").Value = 2\nRange(\"A2\").Formula = \"=A1*10\"\n"
                        "For n = 1 To 2\nWorksheets(\"Template\").Copy After:=Worksheets(Worksheets.Count)\n"
                        "ActiveSheet.Name = \"Report \" & n\nRange(\"A1\").Value = n + 2\nCells(3, 1).Value = \"r\" & n\nNext\n"
                        "Debug.Print Sheets(\"Report 2\").Range(\"A2\").Value, Sheets(\"Template\").Range(\"A2\").Value");
    ASSERT_EQ(o.failure, "");
    // A2 holds =A1*10 on each sheet and must read its own sheet's A1: 4*10=40 on the second report
    // and 2*10=20 on Template. A copied value without its formula would have stayed at 20.
    EXPECT_EQ(o.lines, std::vector<std::string>{"40\t20"});
    EXPECT_EQ(vm.wb.order(), (std::vector<std::string>{"template", "report 1", "report 2"}));
    EXPECT_EQ(vm.wb.active(), "report 2");
    EXPECT_EQ(cell(vm, "template", 1, 1), Variant::integer(2));
    // A3 is written only after each copy, so it has to be empty on the source.
    EXPECT_TRUE(cell(vm, "template", 3, 1).is_empty());
    EXPECT_EQ(cell(vm, "report 1", 1, 1), Variant::integer(3));
    EXPECT_EQ(cell(vm, "report 1", 3, 1), Variant::str("r1"));
    EXPECT_EQ(cell(vm, "report 2", 3, 1), Variant::str("r2"));
}

// A copy adds cells: it counts against the cell budget like any other write.
TEST(SheetStatements, CopiesCountAgainstTheCellBudget) {
    Interpreter vm;
    vm.budgets.max_cells = 5;
    // Three cells are within the limit of 5, and copying the sheet adds three more. The message
    // gives the total with the whole copy included, 3+3=6.
    Outcome o = run(vm, "Range(\"A1:A3\").Value = 1\nSheets(1).Copy After:=Sheets(1)");
    EXPECT_EQ(o.failure, "BUDGET: VBA cell count limit exceeded (6; maximum is 5)");
}

// Reads of a With target's cells inside expressions: .Range(...) and .Cells(...) with a member
// after them or alone (their value), on a sheet and on a range target, on the target's sheet.
TEST(SheetStatements, WithTargetCellsReadInExpressions) {
    Interpreter vm;
    const std::string setup = "Sheets.Add.Name = \"Data\"\nSheets(\"sheet1\").Activate\n"
                              "Sheets(\"Data\").Range(\"A1\").Value = 4\nSheets(\"Data\").Range(\"B2\").Value = 6\n";
    // With A1=4 and B2=6 on Data, the loop adds the diagonal, 4+6=10, and the Print continues with
    // 4*2=8, 6+4=10 and the address of B2. The second block targets a range instead of a sheet and
    // gives 6-4=2. Before the blocks sheet1 is active and empty, so reads that missed the target
    // would not give these numbers.
    const Outcome o = run(vm, setup +
                                  "Dim t\nWith Sheets(\"Data\")\n"
                                  "For i = 1 To 2\nt = t + .Cells(i, i).Value\nNext\n"
                                  "Debug.Print t, .Range(\"A1\").Value * 2, .Range(\"B2\") + .Cells(1, 1), .Cells(2, 2).Address\n"
                                  ".Range(\"C1\").Value = .Range(\"A1\").Value + 1\n"
                                  "End With\n"
                                  "Set r = Sheets(\"Data\").Range(\"A1:B2\")\nWith r\nDebug.Print .Cells(2, 2) - .Range(\"A1\").Value\nEnd With");
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, (std::vector<std::string>{"10\t8\t10\t$B$2", "2"}));
    EXPECT_EQ(cell(vm, "data", 1, 3), Variant::integer(5));
    // The dotted write in the block belongs to Data alone; C1 on the starting sheet stays
    // untouched.
    EXPECT_TRUE(cell(vm, "sheet1", 1, 3).is_empty());
}

TEST(SheetStatements, WithSheetInDiagnosisModeRequiresTheSheet) {
    Interpreter vm;
    // Has to be set before the run, since the macro is executed under the mode in force at that
    // time.
    vm.modes.diagnosis = true;
    EXPECT_EQ(run(vm, "With Sheets(\"Data\")\nRange(\"A1\").Value = 1\nEnd With").failure, "Sheet 'data' not found");
    // The block must fail without creating its sheet as a side effect, and the check after this
    // one shows that the active sheet was not switched to the missing name.
    EXPECT_FALSE(vm.wb.has_sheet("data"));
    EXPECT_EQ(vm.wb.active(), "sheet1");
}

// A criterion hides the data rows that don't match and leaves the header in row 1 visible. "x" in
// the second column matches row 2, so rows 3 and 4 are hidden; "k" in the first matches row 3, so
// rows 2 and 4 are. Field counts from 1, with 0 treated as 1, while the error text counts columns
// from 0: Field 3 is reported as col_offset 2.
TEST(SheetStatements, AutoFilter) {
    struct Case {
        const char* name;
        std::string body;
        std::string failure;
        // Without a value, no filter may exist afterwards. A failure doesn't always mean that:
        // with a column past the range, the filter over A1:B4 has already been set and stays, only
        // its criterion is refused.
        std::optional<std::string> ref;      // the autofilter afterwards, as first:last
        std::vector<uint32_t> hidden_rows;
    } cases[] = {
        {"a filter over a range", "Range(\"A1:B4\").AutoFilter", "", "A1:B4", {}},
        {"the same range twice keeps one filter and its criteria",
         "Range(\"A1:B4\").AutoFilter Field:=2, Criteria1:=\"x\"\nRange(\"A1:B4\").AutoFilter", "", "A1:B4", {3, 4}},
        {"another range replaces the filter", "Range(\"A1:B4\").AutoFilter\nRange(\"A1:A3\").AutoFilter", "", "A1:A3", {}},
        {"a criterion past the filter's columns", "Range(\"A1:B4\").AutoFilter Field:=3, Criteria1:=\"x\"",
         "col_offset 2 out of range (autofilter ref spans 2 column(s))", "A1:B4", {}},
        {"Field 0 filters the first column", "Range(\"A1:B4\").AutoFilter Field:=0, Criteria1:=\"k\"", "", "A1:B4", {2, 4}},
        {"Field 1 filters the first column", "Range(\"A1:B4\").AutoFilter Field:=1, Criteria1:=\"k\"", "", "A1:B4", {2, 4}},
        {"Field alone does not filter", "Range(\"A1:B4\").AutoFilter Field:=1", "", "A1:B4", {}},
        {"an invalid address", "Range(\"A1:ZZ!\").AutoFilter", "RangeAutoFilter: invalid address 'A1:ZZ!'", std::nullopt, {}},
        {"a protected sheet", "Sheets(\"sheet1\").Protect\nRange(\"A1:B4\").AutoFilter",
         "Cannot edit: sheet 'sheet1' is protected", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        // Column A: head, j, k, j; column B: head, x, y, z.
        ASSERT_EQ(run(vm, "Range(\"A1\").Value = \"head\"\nRange(\"A2\").Value = \"j\"\nRange(\"A3\").Value = \"k\"\n"
                          "Range(\"A4\").Value = \"j\"\nRange(\"B1\").Value = \"head\"\nRange(\"B2\").Value = \"x\"\n"
                          "Range(\"B3\").Value = \"y\"\nRange(\"B4\").Value = \"z\"")
                      .failure,
                  "");
        // A second run on the same interpreter, so the statement under test meets the cells
        // written above while its failure is kept apart from the setup's.
        Outcome o = run(vm, c.body);
        EXPECT_EQ(o.failure, c.failure);
        // Taken after the run so that it shows the final state. The sheet is used without a null
        // check, which holds as long as no entry deletes or renames sheet1.
        const auto& af = vm.wb.sheet("sheet1")->autofilter;
        if (!c.ref) {
            EXPECT_FALSE(af.has_value());
        } else {
            ASSERT_TRUE(af.has_value());
            // The expected text is resolved by the workbook into its two corners and compared as
            // first row, first column, last row, last column, so the table can keep the readable
            // form.
            auto addr = vm.wb.resolve_range_addr(*c.ref);
            ASSERT_TRUE(addr);
            EXPECT_EQ(af->ref, (reader::CellRect{addr->first.row, addr->first.col, addr->second.row, addr->second.col}));
        }
        // Also checked where the statement fails: a refused filter or criterion must not leave
        // rows hidden.
        EXPECT_EQ(vm.wb.hidden_rows_on_sheet("sheet1"), c.hidden_rows);
    }
}

// Many sheets added in one macro: every add succeeds and the cell written afterwards passes the
// budget check, which remembers its last answer instead of walking every sheet each statement.
TEST(SheetStatements, ManySheetsAddedInOneMacro) {
    Interpreter vm;
    // The point of the test is the budget check after many adds, so a limit must be set by
    // default; without one the run would prove nothing about it.
    ASSERT_TRUE(vm.budgets.max_cells);
    // One starting sheet and 2000 adds give 2001. No time is measured here: a check that walked
    // every sheet again for each statement would show only as a much slower test.
    Outcome o = run(vm, "For i = 1 To 2000\nSheets.Add\nNext\nCells(1, 1) = 1\nDebug.Print Sheets.Count");
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"2001"});
}

// The remembered budget answer still sees cells arriving after many sheets were added.
TEST(SheetStatements, TheCellBudgetStillHoldsAfterSheetsAreAdded) {
    Interpreter vm;
    vm.budgets.max_cells = 3;
    // The 50 added sheets are empty and use none of the budget. The writes then go to the last one
    // added: three cells reach the maximum, which is allowed, and the fourth makes 4 and fails. An
    // answer remembered from the adding phase and not updated would let all five writes through.
    Outcome o = run(vm, "For i = 1 To 50\nSheets.Add\nNext\nFor i = 1 To 5\nCells(i, 1) = i\nNext");
    EXPECT_EQ(o.failure, "BUDGET: VBA cell count limit exceeded (4; maximum is 3)");
}
