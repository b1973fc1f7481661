// Worksheet_Change handlers run for writes made during an event-running entry: Target binding,
// the queue of writes made inside a handler, the chain and queue limits, the signature checks,
// and the handler as a nested call that leaves the interrupted procedure's state alone.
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

// What one run leaves for comparison: an empty failure means the run succeeded, and lines holds
// the Debug.Print output, which is kept even when the run fails.
struct Outcome {
    std::string failure;
    std::vector<std::string> lines;
};

// The interpreter belongs to the caller, so a test can set budgets or event switches before the
// run and inspect the leftover event state after it. Output is read from that interpreter rather
// than from the run's result, so a failing run still reports the lines printed before the failure.
Outcome run_with_events(Interpreter& vm, const std::string& src) {
    auto prog = parse_or_die(src);
    auto r = vm.run_sub_with_events(prog, "Main");
    return Outcome{r ? std::string() : r.error(), vm.out.debug_output};
}

std::vector<std::string> repeated(const std::string& line, size_t n) { return std::vector<std::string>(n, line); }

}  // namespace

TEST(WorksheetChange, DispatchesWritesAndTheirQueue) {
    // Every run of this handler writes C1, and that write asks for another run, so the chain never
    // ends by itself and only the dispatch limit stops it.
    const std::string chain_handler = "Sub Worksheet_Change(Target As Range)\nDebug.Print Target.Address\n"
                                      "Range(\"C1\").Value = 1\nEnd Sub\n";
    struct Case {
        const char* name;
        std::string src;
        std::string failure;
        // Expected output in print order; a comma in Debug.Print shows up as a tab. For B2:C3
        // filled with 5, Target.Cells(2, 2) is C3, hence "$B$2:$C$3", a tab and 5. The trapped
        // division by zero gives 11 and 1: the cell already holds its new value when the handler
        // fails.
        std::vector<std::string> lines;
    } cases[] = {
        {"a handler writing B1 for A1 runs for A1, then for B1",
         "Sub Main()\nRange(\"A1\").Value = 1\nDebug.Print \"after\"\nEnd Sub\n"
         "Sub WORKSHEET_CHANGE(ByVal Target As Range)\nDebug.Print Target.Address\n"
         "If Target.Address = \"$A$1\" Then Range(\"B1\").Value = 2\nEnd Sub\n",
         "",
         {"$A$1", "$B$1", "after"}},
        {"a range write gives its rectangle",
         "Sub Main()\nRange(\"B2:C3\").Value = 5\nEnd Sub\n"
         "Sub Worksheet_Change(Target As Range)\nDebug.Print Target.Address, Target.Cells(2, 2).Value\nEnd Sub\n",
         "",
         {"$B$2:$C$3\t5"}},
        {"a handler writing its sheet every time stops after 64 runs",
         "Sub Main()\nRange(\"A1\").Value = 1\nDebug.Print \"not reached\"\nEnd Sub\n" + chain_handler,
         "Worksheet_Change event chain exceeded 64 dispatches",
         [] {
             // The first dispatch is for Main's own write to A1; the other 63 come from the
             // handler's writes to C1, so 1 + 63 = 64 runs print before the limit refuses the next
             // one.
             auto v = std::vector<std::string>{"$A$1"};
             auto rest = repeated("$C$1", 63);
             v.insert(v.end(), rest.begin(), rest.end());
             return v;
         }()},
        {"65 writes inside one handler fail at the 65th",
         "Sub Main()\nRange(\"A1\").Value = 1\nEnd Sub\n"
         "Sub Worksheet_Change(Target As Range)\nIf Target.Column <> 1 Then Exit Sub\n"
         "For i = 1 To 65\nCells(i, 5).Value = i\nNext\nDebug.Print \"not reached\"\nEnd Sub\n",
         "Worksheet_Change event chain exceeded 64 queued changes",
         {}},
        {"a write to another sheet dispatches nothing",
         "Sub Main()\nSheets.Add.Name = \"Other\"\nSheets(1).Activate\nWorksheets(\"Other\").Range(\"A1\").Value = 1\n"
         "Debug.Print \"done\"\nEnd Sub\n"
         "Sub Worksheet_Change(Target As Range)\nDebug.Print \"ran\"\nEnd Sub\n",
         "",
         {"done"}},
        {"an untyped parameter is refused",
         "Sub Main()\nRange(\"A1\").Value = 1\nEnd Sub\nSub Worksheet_Change(ByVal Target)\nEnd Sub\n",
         "event 'Worksheet_Change' requires exactly one parameter declared As Range",
         {}},
        {"two parameters are refused",
         "Sub Main()\nRange(\"A1\").Value = 1\nEnd Sub\nSub Worksheet_Change(Target As Range, X)\nEnd Sub\n",
         "event 'Worksheet_Change' requires exactly one parameter declared As Range",
         {}},
        {"a handler's failure is the write's failure, trappable by the writer",
         "Sub Main()\nOn Error Resume Next\nRange(\"A1\").Value = 1\nDebug.Print Err.Number, Range(\"A1\").Value\n"
         "End Sub\nSub Worksheet_Change(Target As Range)\nx = 1 / 0\nEnd Sub\n",
         "",
         {"11\t1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        Outcome o = run_with_events(vm, c.src);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
        // The event state must be back at rest after failing cases too, such as the one stopped
        // with 64 changes still queued.
        EXPECT_EQ(vm.events.handler_running, 0u);
        EXPECT_TRUE(vm.events.change_queue.empty());
        EXPECT_FALSE(vm.events.dispatch_chain_open);
    }
}

// Two separate conditions keep a handler from running: the switch turned off on the interpreter,
// and an entry through run_sub, which dispatches nothing although the switch keeps its default. In
// both the write succeeds and Main goes on to print "done".
TEST(WorksheetChange, NothingRunsWithEventsOffOrOutsideAnEventRun) {
    const std::string src = "Sub Main()\nRange(\"A1\").Value = 1\nDebug.Print \"done\"\nEnd Sub\n"
                            "Sub Worksheet_Change(Target As Range)\nDebug.Print \"ran\"\nEnd Sub\n";
    Interpreter off;
    off.events.enabled = false;
    EXPECT_EQ(run_with_events(off, src).lines, std::vector<std::string>{"done"});
    Interpreter plain;
    auto prog = parse_or_die(src);
    ASSERT_TRUE(plain.run_sub(prog, "Main"));
    EXPECT_EQ(plain.out.debug_output, std::vector<std::string>{"done"});
}

TEST(WorksheetChange, HandlerIsANestedCallThatLeavesTheCallerAlone) {
    // The caller and the handler use the same local names; the caller is inside a helper with
    // On Error Resume Next when the write dispatches.
    Interpreter vm;
    Outcome o = run_with_events(vm,
                                "Sub Main()\nx = \"main\"\nHelper\nDebug.Print x\nEnd Sub\n"
                                "Sub Helper()\nOn Error Resume Next\nx = \"helper\"\nDebug.Print \"before\"\n"
                                "Range(\"A1\").Value = 1\ny = 1 / 0\nDebug.Print x, Err.Number\nEnd Sub\n"
                                "Sub Worksheet_Change(Target As Range)\nx = \"handler\"\nDebug.Print x\nEnd Sub\n");
    EXPECT_EQ(o.failure, "");
    // The handler prints between "before" and Helper's last line, so it runs during the write. The
    // division by zero after it is still skipped over, giving 11, which shows that Helper's On
    // Error Resume Next survived the call; x keeps a separate value in each of the three
    // procedures.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"before", "handler", "helper\t11", "main"}));
}

// Main loops forever and its handler writes no cell, so neither the chain nor the queue grows and
// the instruction limit is what ends the run.
TEST(WorksheetChange, NestedHandlersCountTowardTheRunsBudgets) {
    Interpreter vm;
    // Changing a copy and setting it back leaves the other limits at their defaults.
    Budgets b = vm.budgets;
    b.max_instructions = 2000;
    vm.set_budgets(b);
    Outcome o = run_with_events(vm, "Sub Main()\nDo\nRange(\"A1\").Value = 1\nLoop\nEnd Sub\n"
                                    "Sub Worksheet_Change(Target As Range)\nx = 1\nEnd Sub\n");
    // rfind with position 0 matches only at the start of the string, so this is a prefix test and
    // the rest of the message may vary.
    EXPECT_EQ(o.failure.rfind("BUDGET: VBA instruction limit exceeded", 0), 0u) << o.failure;
}

TEST(WorksheetChange, DirectRunIsAnEntryRun) {
    auto prog = parse_or_die("Sub Worksheet_Change(Target As Range)\nDebug.Print Target.Address\n"
                             "If Target.Row = 1 Then Range(\"A2\").Value = 1\nEnd Sub\n");
    Interpreter vm;
    // The result has three outcomes: an error, true when the handler ran, and false when events
    // are switched off.
    auto r = vm.run_worksheet_change(prog, "A1:A1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    // The write inside the direct run has no retained program to dispatch to.
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"$A$1"});
    // Row 2, column 1 is A2: the handler's write took effect even though it triggered no second
    // run, which would have printed $A$2.
    EXPECT_EQ(vm.get_cell(2, 1), Variant::integer(1));

    auto bad = vm.run_worksheet_change(prog, "nonsense");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Worksheet_Change: invalid target range 'nonsense'");
    // A missing handler is an error here, unlike the switched-off case below, which succeeds with
    // false.
    auto none = vm.run_worksheet_change(parse_or_die("Sub Main()\nEnd Sub\n"), "A1:A1");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "event 'Worksheet_Change' not found");
    vm.events.enabled = false;
    auto off = vm.run_worksheet_change(prog, "A1:A1");
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off);
}

// A change made while events are off is dropped, not held back: after they are turned on again
// only A2 is reported, never A1.
TEST(WorksheetChange, EnableEventsSwitchesDispatch) {
    Interpreter vm;
    Outcome o = run_with_events(vm, "Sub Main()\nApplication.EnableEvents = False\nApplication.ScreenUpdating = False\n"
                                    "Range(\"A1\").Value = 1\nApplication.EnableEvents = True\nRange(\"A2\").Value = 1\n"
                                    "Application.Calculation = xlCalculationManual\nEnd Sub\n"
                                    "Sub Worksheet_Change(Target As Range)\nDebug.Print Target.Address\nEnd Sub\n");
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"$A$2"});
    // Setting Calculation to manual is recorded as a mode on the interpreter, where the host can
    // read it after the run.
    EXPECT_TRUE(vm.modes.manual_calculation);
}
