// Statements the interpreter does not model never pass with nothing done: a write through a
// member it does not model fails naming that member before anything of the statement is
// written; statements acting on files, folders, processes, the keyboard or the registry are
// refused as external effects; only what would change a screen (ScreenUpdating, Select,
// Activate, ...) runs as nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using namespace korvane::vm_statements_test;
using types::Variant;

namespace {

// One program to run. The body is spliced into Sub Main between its header and its End Sub, so a
// body can close Main itself and open another procedure, as long as it leaves that last one
// unclosed: "Reset\nEnd Sub\nSub Reset()\nx = 1" becomes a Main that calls a Reset of its own.
struct Case {
    const char* name;
    std::string body;
    // Compared as the whole error text, not as a part of it, so any change in the wording of a
    // message has to be made here too.
    std::string failure;  // empty: the run succeeds
};

// Runs each body after A1 = 1 and checks the outcome and that nothing but A1 was written.
void check(const std::vector<Case>& cases) {
    // A failed expectation does not stop the loop, so one run reports every case that is off, each
    // under its own name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new interpreter for each case, so that cells, variables and error state from one body
        // cannot reach the next.
        Interpreter vm;
        // The write to A1 comes first to show that the run got as far as the body. A program that
        // stopped before it would store no cell and fail the count below, even if its error text
        // matched.
        auto prog = parse_or_die(sub("Range(\"A1\").Value = 1\n" + c.body));
        auto r = vm.run_sub(prog, "Main");
        // Success is turned into an empty text, so one comparison covers both outcomes: an
        // unexpected failure shows its message, and an unexpected success shows as empty against
        // the wanted text.
        EXPECT_EQ(r ? std::string() : r.error(), c.failure);
        size_t stored = 0;
        // Counting over the whole store catches a write to any cell, not just to the one the body
        // names. Had the FormulaArray case written D2 before failing, the count would be 2.
        vm.cells().for_each([&](uint32_t, uint32_t, const types::CellContent&) { ++stored; });
        EXPECT_EQ(stored, 1u);
        // With a count of one, this settles that the stored cell is A1 and that it still holds its
        // first value.
        EXPECT_EQ(vm.get_cell(1, 1), Variant::integer(1));
    }
}

}  // namespace

TEST(UnmodelledStatements, WritesThroughUnmodelledMembersFail) {
    // In the case with F(), evaluating the right-hand side would write B1 and raise the stored
    // count to 2, so the count proves that the failure comes before F is called. Its closing "Sub
    // Unused()" only takes up the End Sub that the wrapper adds.
    check({
        {"FormulaArray", "Range(\"D2\").FormulaArray = \"=A1:A2*2\"", "'formulaarray' is not supported"},
        {"ActiveWindow", "ActiveWindow.SplitRow = 1", "'activewindow' is not supported"},
        {"Set of a name that is nothing", "Set r = Nowhere", "'nowhere' is not supported"},
        {"a member of a format object it does not model", "Range(\"B1\").Font.Shadow = True", "'shadow' is not supported"},
        {"a member of a range variable", "Set r = Range(\"B1\")\nr.Locked = False", "'locked' is not supported"},
        {"a member inside With on a range", "With Range(\"B1:C1\")\n.ShrinkToFit = True\nEnd With", "'shrinktofit' is not supported"},
        {"a chain after Cells inside With", "With Range(\"B1:C1\")\n.Cells(1, 1).Characters.Text = \"x\"\nEnd With",
         "'characters' is not supported"},
        {"With ActiveChart", "With ActiveChart\n.HasTitle = True\nEnd With", "'activechart' is not supported"},
        {"a method of a With block on the workbook", "With ActiveWorkbook\n.RefreshAll\nEnd With", "'refreshall' is not supported"},
        {"a Collection member", "Dim c As New Collection\nc.Count = 3", "'count' is not supported"},
        {"a chain through Selection to a member it does not model", "Selection.Font.Shadow = True", "'shadow' is not supported"},
        {"a chain through ActiveWindow", "ActiveWindow.Panes.Count = 3", "'activewindow' is not supported"},
        {"a chain through a range variable", "Set r = Range(\"A1\")\nr.Characters.Text = \"x\"", "'characters' is not supported"},
        {"a chain through a worksheet variable", "Set ws = Worksheets(\"sheet1\")\nws.Tab.Color = 255", "'tab' is not supported"},
        {"PageSetup", "Set ws = ActiveSheet\nws.PageSetup.Orientation = 2", "'pagesetup' is not supported"},
        {"a chain through a Dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Foo.Bar = 1",
         "'foo' is not supported"},
        {"a chain through the workbook", "ActiveWorkbook.Foo.Bar = 1", "'foo' is not supported"},
        {"a chain's value is not evaluated",
         "Set r = Range(\"A1\")\nr.Characters.Count = F()\nEnd Sub\nFunction F()\nRange(\"B1\").Value = 2\nF = 1\nEnd Function\n"
         "Sub Unused()",
         "'characters' is not supported"},
        {"a chain through a range variable that is Nothing", "Dim r As Range\nr.Font.Bold = True",
         "Object variable or With block variable not set"},
        {"a chain through a name no scope holds", "d.Foo.Bar = 1", "Object required"},
        {"an Application property that is not about the screen", "Application.Iteration = True",
         "'iteration' is not supported"},
        {"Rows(...).Group", "Rows(1).Group", "'group' is not supported"},
        {"Sheets(...).Copy into a new workbook", "Sheets(\"sheet1\").Copy", "'copy' without Before or After is not supported"},
        {"a bare statement naming nothing", "Refresh", "'refresh' is not supported"},
        {"and Resume Next takes the failure",
         "On Error Resume Next\nRange(\"E1\").FormulaArray = 7\nIf Err.Number <> 1004 Then Err.Raise 5", ""},
    });
}

// Unlike the failures above, these refusals go through On Error Resume Next. A procedure the
// program defines itself takes precedence over a built-in of the same name, so a Sub called Reset
// runs normally.
TEST(UnmodelledStatements, ExternalEffectsAreRefused) {
    const std::string kPrefix = "SECURITY: blocked external VBA effect: ";
    // Takes the statement's first word in lower case, since that is what the message quotes: "Line
    // Input #1, x" is reported as 'line' and "Name "a" As "b"" as 'name'.
    auto bare = [&](const char* name) {
        return kPrefix + "'" + name + "' as a bare statement (no Call keyword or parentheses) is not supported and was skipped";
    };
    check({
        {"MkDir", "MkDir \"x\"", bare("mkdir")},
        {"RmDir", "RmDir \"x\"", bare("rmdir")},
        {"ChDir and ChDrive", "ChDir \"x\"", bare("chdir")},
        {"ChDrive", "ChDrive \"D\"", bare("chdrive")},
        {"FileCopy", "FileCopy \"a\", \"b\"", bare("filecopy")},
        {"Name ... As", "Name \"a\" As \"b\"", bare("name")},
        {"SetAttr", "SetAttr \"a\", 2", bare("setattr")},
        {"SendKeys", "SendKeys \"x\"", bare("sendkeys")},
        {"AppActivate", "AppActivate \"x\"", bare("appactivate")},
        {"DeleteSetting", "DeleteSetting \"a\", \"b\"", bare("deletesetting")},
        {"Reset", "Reset", bare("reset")},
        {"Lock and Unlock", "Lock #1", bare("lock")},
        {"Unlock", "Unlock #1", bare("unlock")},
        {"Put", "Put #1, , x", bare("put")},
        {"Get", "Get #1, , x", bare("get")},
        {"Write #", "Write #1, x", bare("write")},
        {"Input #", "Input #1, x", bare("input")},
        {"Line Input #", "Line Input #1, x", bare("line")},
        {"Print #", "Print #1, x", bare("print")},
        {"Shell, as before", "Shell \"calc\"", bare("shell")},
        {"not absorbed by Resume Next", "On Error Resume Next\nMkDir \"x\"", bare("mkdir")},
        {"a Sub of that name runs instead", "Reset\nEnd Sub\nSub Reset()\nx = 1", ""},
    });
}

// Every refused built-in, called with parentheses or read without them, plain or qualified by
// the VBA library: the same refusal, which On Error Resume Next does not pass over.
TEST(UnmodelledStatements, EveryRefusedBuiltinIsRefusedInEverySpelling) {
    const std::string kPrefix = "SECURITY: blocked external VBA effect: ";
    // The names come from the interpreter's own list, so a name added there is covered here
    // without an edit.
    for (std::string_view name : refused_builtin_names()) {
        const std::string n(name);
        // One text serves all four spellings: the name stands as the list has it, without the VBA
        // qualifier or the parentheses, even when the program wrote them.
        const std::string want = kPrefix + n + " called as a function";
        for (const std::string& read : {n + "(1)", n, "VBA." + n + "(1)", "VBA." + n}) {
            SCOPED_TRACE(read);
            Interpreter vm;
            // The write to A1 stands after the refused read. If Resume Next took the refusal, the
            // run would go on to that line and A1 would hold 1.
            auto prog = parse_or_die(sub("On Error Resume Next\nx = " + read + "\nRange(\"A1\").Value = 1"));
            auto r = vm.run_sub(prog, "Main");
            // Fatal, because the lines below read the error, which a successful result does not
            // have.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), want);
            EXPECT_TRUE(r.error().is(FailureCode::Security));
            // The refusal is recorded twice, as the code on the returned error and as the category
            // in the interpreter's error state, and both have to say Security.
            EXPECT_EQ(vm.err.failure_category, FailureCategory::Security);
            EXPECT_EQ(vm.get_cell(1, 1), Variant());
        }
    }
}

// The empty failure text asks for a successful run, and the count in check adds that selecting B2
// or C3 does not create a cell there.
TEST(UnmodelledStatements, ScreenOnlyStatementsDoNothing) {
    check({
        {"Application screen properties",
         "Application.ScreenUpdating = False\nApplication.DisplayAlerts = False\nApplication.StatusBar = \"x\"\n"
         "Application.Cursor = 2\nApplication.EnableEvents = True\nApplication.CutCopyMode = False",
         ""},
        {"With Application", "With Application\n.ScreenUpdating = False\n.StatusBar = False\nEnd With", ""},
        {"Select and Activate of ranges",
         "Range(\"A1\").Select\nRange(\"A1:B2\").Activate\nSet r = Range(\"B2\")\nr.Select\nWith Range(\"C3\")\n.Select\nEnd With\n"
         "Rows(1).Select\nRange(\"A1\").EntireRow.Select\nActiveWorkbook.Activate",
         ""},
        {"statements that leave nothing a workbook keeps", "DoEvents\nBeep\nRandomize", ""},
    });
}
