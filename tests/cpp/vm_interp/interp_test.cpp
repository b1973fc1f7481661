// VBA snippets run through the interpreter's entry run: control flow, declarations, calls,
// argument binding, ByRef, error handling, budgets, persistence and the trace of calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/module_parser.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;
using types::Variant;

namespace {

// A snippet that does not parse throws instead of returning an error, so the test ends there with
// the parse message and a syntax slip in a snippet is not mistaken for a failure text of the
// interpreter. The program is moved out of the parse result, which is not used afterwards.
parser::ast::Program parse_or_die(const std::string& src) {
    auto p = parser::parse(src);
    if (!p) throw std::runtime_error("parse failed: " + p.error().text());
    return std::move(*p);
}

// What one run left behind. The lines are taken even when the run fails, so a test can check both
// how far the code got and how it ended.
struct Outcome {
    std::string failure;  // empty on success
    std::vector<std::string> lines;
};

// Runs in the caller's interpreter, so budgets, modes, the workbook, module variables and Static
// values carry over from earlier runs. The source is parsed afresh on every call, so whatever
// survives between two calls cannot depend on the same parsed program being passed in. The debug
// output is copied, and a later run on the same interpreter leaves this result unchanged.
Outcome run(Interpreter& vm, const std::string& src, const std::string& entry = "Main") {
    auto prog = parse_or_die(src);
    auto r = vm.run_sub(prog, entry);
    return Outcome{r ? std::string() : r.error(), vm.out.debug_output};
}

// Runs in an interpreter of its own that ends with the call. Tests that look at cells, budgets or
// trace events afterwards must use the overload above and hold the interpreter themselves.
Outcome run(const std::string& src, const std::string& entry = "Main") {
    Interpreter vm;
    return run(vm, src, entry);
}

// Wraps a body as the default entry Main. Helper procedures, types and module declarations are
// joined on by the caller, mostly in front, because nothing outside the body belongs inside the
// Sub; putting "Private " in front turns the result into a Private Main.
std::string sub(const std::string& body) { return "Sub Main()\n" + body + "\nEnd Sub\n"; }

// One table row: the whole module source, the printed lines and the failure text. The failure
// defaults to empty, which means the run must succeed, so rows for successful code leave it out. A
// row with both lines and a failure expects the lines printed before the failure.
struct Case {
    const char* name;
    std::string src;
    std::vector<std::string> lines;
    std::string failure = {};
};

// Gives every row a fresh interpreter, so no row sees variables or cells of another and rows can
// be reordered freely. Both checks are EXPECTs under a trace with the row's name, so one bad row
// is reported by name and the rest still run.
void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.src);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
}

}  // namespace

// Rows that rest on a missing effect: the reversed Case 7 To 3 must not match 5, and Case 1 / 0
// would fail the run if it were evaluated after Is >= 5 has matched. An empty Split yields no
// element, so "none" is never printed.
TEST(VmInterp, ControlFlow) {
    check_cases({
        // A loop that ends by its own test leaves its variable one step past the end, as VBA
        // does; Exit For leaves the value the body saw. The search idiom depends on both.
        {"for ends one step past the end", sub("For i = 1 To 3\nNext\nDebug.Print i"), {"4"}},
        {"for with a step ends past the end", sub("For i = 10 To 1 Step -4\nNext\nDebug.Print i"), {"-2"}},
        {"a for that never runs holds its start", sub("i = 9\nFor i = 3 To 1\nNext\nDebug.Print i"), {"3"}},
        {"exit for keeps the value the body saw", sub("For i = 1 To 3\nIf i = 2 Then Exit For\nNext\nDebug.Print i"), {"2"}},
        {"search idiom: not found",
         sub("n = 3\nFor i = 1 To n\nIf i * 10 = 25 Then Exit For\nNext\nIf i > n Then Debug.Print \"none\" Else Debug.Print i"), {"none"}},
        {"search idiom: found on the last",
         sub("n = 3\nFor i = 1 To n\nIf i * 10 = 30 Then Exit For\nNext\nIf i > n Then Debug.Print \"none\" Else Debug.Print i"), {"3"}},
        {"changing the variable does not shorten the loop", sub("n = 0\nFor i = 1 To 3\nn = n + 1\ni = 10\nNext\nDebug.Print n"),
         {"3"}},
        {"step zero", sub("For i = 1 To 3 Step 0\nDebug.Print i\nNext"), {}, "For loop: step cannot be zero"},
        {"select: reversed To matches nothing, Is >= matches, later clause never evaluated",
         sub("x = 5\nSelect Case x\nCase 7 To 3\nDebug.Print \"a\"\nCase Is >= 5\nDebug.Print \"b\"\nCase 1 / 0\nDebug.Print \"c\"\nEnd Select"),
         {"b"}},
        {"select else", sub("Select Case \"q\"\nCase \"a\", \"b\"\nDebug.Print 1\nCase Else\nDebug.Print 2\nEnd Select"), {"2"}},
        {"do until with exit do", sub("n = 0\nDo\nn = n + 1\nIf n = 4 Then Exit Do\nLoop\nDebug.Print n"), {"4"}},
        {"do while pre and post conditions", sub("n = 0\nDo While n < 3\nn = n + 1\nLoop\nDo\nn = n - 1\nLoop Until n = 0\nDebug.Print n"), {"0"}},
        {"exit for inside a do inside a for ends both",
         sub("For i = 1 To 5\nDo\nExit For\nLoop\nDebug.Print \"no\"\nNext\nDebug.Print i"), {"1"}},
        {"if elseif else", sub("x = 2\nIf x = 1 Then\nDebug.Print 1\nElseIf x = 2 Then\nDebug.Print 2\nElse\nDebug.Print 3\nEnd If"), {"2"}},
        {"goto skips and ends enclosing blocks at once",
         sub("For i = 1 To 3\nIf i = 2 Then GoTo done\nDebug.Print i\nNext\ndone:\nDebug.Print \"at\", i"), {"1", "at\t2"}},
        {"goto to a missing label", sub("GoTo nowhere"), {}, "GoTo: label 'nowhere' not found"},
        {"debug print separators", sub("Debug.Print 1, \"a\", True\nDebug.Print"), {"1\ta\tTrue", ""}},
        {"integer and float arithmetic", sub("Debug.Print 7 \\ 2, 7 Mod 3, 5 / 2, 2 ^ 10, -7 \\ 2, 10 / 4 * 2"),
         {"3\t1\t2.5\t1024\t-3\t5"}},
        {"for each over the array an expression gives",
         "Function Pair()\nPair = Array(\"x\", \"y\")\nEnd Function\n" +
             sub("For Each k In Array(1, 2)\nDebug.Print k\nNext\nFor Each s In Split(\"a,b\", \",\")\nDebug.Print s\nNext\n"
                 "For Each s In Pair()\nDebug.Print s\nNext\nFor Each s In Split(\"\", \",\")\nDebug.Print \"none\"\nNext"),
         {"1", "2", "a", "b", "x", "y"}},
        {"for each over the cells of a range variable",
         sub("n = 0\nSet r = Range(\"A1:B2\")\nFor Each c In r.Cells\nn = n + 1\nc.Value = n\nNext\nSet x = r.Cells\n"
             "Debug.Print n, Range(\"B2\").Value, x.Address"),
         {"4\t4\t$A$1:$B$2"}},
        {"for each over an expression that gives no array", sub("For Each s In UCase(\"ab\")\nNext"), {},
         "For Each requires a Collection, Dictionary, range or array"},
    });
}

// Pins the number of steps a loop is charged and the kind of value its counter stores. A change in
// how loops are executed can keep the printed output and still break either, so the test reads the
// counter and the variable table directly.
TEST(VmInterp, LoopStepsAndStoredKinds) {
    Interpreter vm;
    auto o = run(vm, sub("For i = 1 To 3\nNext"));
    EXPECT_EQ(o.failure, "");
    // Three iterations and the For statement itself.
    EXPECT_EQ(vm.counters.instruction_count, 4u);
    // Same interpreter, yet the count is 7 and not 11, so it starts again with each run: one step
    // for the For statement, three for the iterations and three for the assignments.
    o = run(vm, sub("For i = 1 To 3\nx = i\nNext"));
    EXPECT_EQ(vm.counters.instruction_count, 7u);

    // The counter takes 1, 1.5 and 2, and each value is copied to a variable of its own. The step
    // is fractional, yet the values that come out whole must be stored as integers, which is why a
    // and c are compared with integer variants and b with a float.
    auto prog = parse_or_die(sub("For i = 1 To 2 Step 0.5\nIf i = 1 Then a = i\nIf i = 1.5 Then b = i\nIf i = 2 Then c = i\nNext"));
    ASSERT_TRUE(vm.run_sub(prog, "Main"));
    // The entry procedure's variables are still in the top-level table after the run. A name that
    // was never assigned would make at() throw and fail the test.
    EXPECT_EQ(vm.vars.top_level.values.at("a"), Variant::integer(1));
    EXPECT_EQ(vm.vars.top_level.values.at("b"), Variant::float_(1.5));
    EXPECT_EQ(vm.vars.top_level.values.at("c"), Variant::integer(2));
}

// Rows where the order of events matters: in the disarmed handler row the first 1 / 0 jumps to h,
// and the second one, now inside the handler, leaves the procedure instead of jumping to h again
// without end. Err.Raise 1000.5 becomes 1000 because a tie rounds to the even number. A raise
// without a description takes the general application-defined text.
TEST(VmInterp, ErrorHandling) {
    check_cases({
        {"resume next absorbs 1/0 with Err 11",
         sub("On Error Resume Next\nx = 1 / 0\nDebug.Print Err.Number, Err.Description"), {"11\tDivision by zero"}},
        {"resume switches handling off", sub("On Error Resume Next\nResume\nx = 1 / 0\nDebug.Print 1"), {},
         "Division by zero"},
        {"goto handler takes a failure", sub("On Error GoTo h\nx = 1 / 0\nDebug.Print \"no\"\nExit Sub\nh:\nDebug.Print \"h\", Err.Number"),
         {"h\t11"}},
        {"handler is disarmed inside itself",
         sub("On Error GoTo h\nx = 1 / 0\nh:\ny = 1 / 0"), {}, "Division by zero"},
        {"on error goto a missing label", sub("On Error GoTo nope\nx = 1 / 0"), {}, "On Error GoTo: label 'nope' not found"},
        {"err.raise ties to even and description",
         sub("On Error Resume Next\nErr.Raise 1000.5, \"src\", \"my text\"\nDebug.Print Err.Number, Err.Source, Err.Description"),
         {"1000\tsrc\tmy text"}},
        {"err.raise without description", sub("Err.Raise 513"), {}, "Application-defined or object-defined error"},
        {"err.clear", sub("On Error Resume Next\nx = 1 / 0\nErr.Clear\nDebug.Print Err.Number, Err.Description = \"\""),
         {"0\tTrue"}},
        {"undefined variable", sub("Debug.Print nope"), {}, "Undefined variable: 'nope'"},
        {"unknown function", sub("Debug.Print NoSuchThing(1)"), {}, "Unknown VBA function: 'nosuchthing'"},
    });
}

// A handler's Resume Next goes back to the statement after the one that failed, also inside a
// loop or a block and also when the failure came from a called procedure; Resume runs the failed
// statement again; the handler stays armed after either, and Err is cleared.
TEST(VmInterp, ResumeGoesBackToTheFailedStatement) {
    // In the loop row the failing assignment sits in a one-line If, so Resume Next goes on with
    // Debug.Print i in the same iteration: "h2" is followed by "2". In the retry row 10 / d fails
    // with d = 0, the handler sets d to 5 and Resume prints 2. Where the handler runs off the end
    // of Inner, the loop is not taken up again, so "h" appears once before "back".
    check_cases({
        {"resume next continues after the failure",
         sub("On Error GoTo h\nDebug.Print 1\nx = 1 / 0\nDebug.Print 2\nDebug.Print 3, Err.Number\nExit Sub\n"
             "h:\nDebug.Print \"h\", Err.Number\nResume Next"),
         {"1", "h\t11", "2", "3\t0"}},
        {"inside a loop, the handler taking every failure",
         sub("On Error GoTo h\nFor i = 1 To 4\nIf i Mod 2 = 0 Then x = 1 / 0\nDebug.Print i\nNext\nDebug.Print \"end\"\nExit Sub\n"
             "h:\nDebug.Print \"h\" & i\nResume Next"),
         {"1", "h2", "2", "3", "h4", "4", "end"}},
        {"a failure in a called function",
         "Function F(x)\nF = 10 / x\nEnd Function\n" +
             sub("On Error GoTo h\nDebug.Print F(2)\nDebug.Print F(0)\nDebug.Print \"after\"\nExit Sub\nh:\n"
                 "Debug.Print \"caught\", Err.Number\nResume Next"),
         {"5", "caught\t11", "after"}},
        {"resume runs the failed statement again",
         sub("On Error GoTo h\nd = 0\nDebug.Print 10 / d\nExit Sub\nh:\nd = 5\nResume"), {"2"}},
        {"a conditional resume inside the handler",
         sub("On Error GoTo h\nx = CLng(\"a\")\nDebug.Print \"next\"\nExit Sub\nh:\nIf Err.Number <> 0 Then\nResume Next\n"
             "End If\nDebug.Print \"not here\""),
         {"next"}},
        {"a handler that falls off the end ends the procedure",
         "Sub Inner()\nOn Error GoTo h\nFor i = 1 To 3\nx = 1 / 0\nDebug.Print \"no\"\nNext\nh:\nDebug.Print \"h\"\nEnd Sub\n" +
             sub("Inner\nDebug.Print \"back\""),
         {"h", "back"}},
        {"a function's handler sets its result", "Function G()\nOn Error GoTo h\nG = 1 / 0\nExit Function\nh:\nG = -1\nEnd Function\n" +
             sub("Debug.Print G()"), {"-1"}},
        {"a failure inside the handler is not taken by it",
         sub("On Error GoTo h\nx = 1 / 0\nExit Sub\nh:\ny = CLng(\"z\")\nResume Next"), {}, "Cannot convert 'z' to number"},
        {"goto from the handler", sub("On Error GoTo h\nx = 1 / 0\nDebug.Print \"no\"\nfin:\nDebug.Print \"fin\"\nExit Sub\nh:\nGoTo fin"),
         {"fin"}},
    });
}

// On Error GoTo -1 ends the running handler and clears Err: a second handler named after it
// takes the next failure (without it the failure leaves the procedure), and the first handler,
// still enabled, takes a failure after -1 alone.
TEST(VmInterp, OnErrorGoToMinusOneEndsTheRunningHandler) {
    // In the last handler to be armed again, n goes 1, 2, 3: the first two passes end the running
    // handler and fail once more, which enters h again, and the third skips the If and falls off
    // the end. Without the -1 statement the second failure would leave the procedure, as the row
    // with h2 shows through its "Overflow".
    check_cases({
        {"a second handler takes over",
         sub("On Error GoTo h1\nx = 1 / 0\nExit Sub\nh1:\nDebug.Print \"h1\", Err.Number\nOn Error GoTo -1\n"
             "Debug.Print Err.Number\nOn Error GoTo h2\nErr.Raise 6\nExit Sub\nh2:\nDebug.Print \"h2\", Err.Number"),
         {"h1\t11", "0", "h2\t6"}},
        {"without it the new handler does not trap yet",
         sub("On Error GoTo h1\nx = 1 / 0\nExit Sub\nh1:\nOn Error GoTo h2\nErr.Raise 6\nExit Sub\nh2:\nDebug.Print \"h2\""),
         {}, "Overflow"},
        {"the handler that ran is armed again",
         sub("On Error GoTo h\nn = 0\nx = 1 / 0\nExit Sub\nh:\nn = n + 1\nDebug.Print \"h\" & n\nIf n < 3 Then\n"
             "On Error GoTo -1\nx = 1 / 0\nEnd If"),
         {"h1", "h2", "h3"}},
        {"outside a handler it clears Err", sub("On Error Resume Next\nx = 1 / 0\nOn Error GoTo -1\nDebug.Print Err.Number"),
         {"0"}},
    });
}

// The two error modes treat an exceeded budget differently. On Error Resume Next must not swallow
// it, or an endless loop would go on past its limit; On Error GoTo hands it to the handler as an
// ordinary failure with its text in Err.Description.
TEST(VmInterp, BudgetsAreNotAbsorbedButGoToTakesThem) {
    Interpreter vm;
    // The budgets are changed on a copy and handed over whole through set_budgets, so the limits
    // that are not named here stay as they were.
    Budgets b = vm.budgets;
    b.max_instructions = 20;
    vm.set_budgets(b);
    auto o = run(vm, sub("On Error Resume Next\nDo\nLoop"));
    // The step that goes over is the one reported: 20 steps are allowed and the 21st fails.
    EXPECT_EQ(o.failure, "BUDGET: VBA instruction limit exceeded (21; maximum is 20)");
    // The instruction limit is lifted before the depth limit is lowered, so that the recursion
    // below can end for one reason alone.
    b.max_instructions = std::nullopt;
    b.max_call_depth = 4;
    vm.set_budgets(b);
    // Main counts as the first level and R fills levels two to four, so the next call of R asks
    // for the fifth. The failure passes out through the R frames, which have no handler, to the
    // one in Main.
    o = run(vm, "Sub R()\nR\nEnd Sub\nSub Main()\nOn Error GoTo h\nR\nExit Sub\nh:\nDebug.Print Err.Description\nEnd Sub\n");
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"BUDGET: VBA call depth limit exceeded (5; maximum is 4)"});
}

// A refused outside effect must end the run even under Resume Next, while a statement that is
// merely unknown is an ordinary failure that Resume Next absorbs. The same interpreter is used
// throughout, so a refusal in one run must not spoil the next.
TEST(VmInterp, SecurityRefusalEvenUnderResumeNext) {
    Interpreter vm;
    auto o = run(vm, sub("On Error Resume Next\nShell \"calc.exe\"\nDebug.Print 1"));
    // The prefix is checked and not the rest of the text, so the detail after it can change
    // without breaking this test.
    EXPECT_TRUE(o.failure.starts_with("SECURITY: blocked external VBA effect: ")) << o.failure;
    EXPECT_EQ(vm.err.failure_category, FailureCategory::Security);
    // An unmodelled statement that names no effect fails, naming it; Resume Next takes that.
    o = run(vm, sub("Frobnicate 1, 2\nDebug.Print 2"));
    // The message gives the name in lower case, though the source spells it Frobnicate. Under
    // plain error handling the failure also stops the run before Debug.Print 2, so there is no
    // output.
    EXPECT_EQ(o.failure, "'frobnicate' is not supported");
    EXPECT_TRUE(o.lines.empty());
    o = run(vm, sub("On Error Resume Next\nFrobnicate 1, 2\nDebug.Print Err.Number"));
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"1004"});
}

// The modes decide whether MsgBox and Debug.Assert stop a run. They are read at run time from the
// interpreter, so the same interpreter changes behaviour between runs as the flags are switched.
TEST(VmInterp, OutputPolicies) {
    Interpreter vm;
    vm.modes.msgbox_error = true;
    auto o = run(vm, sub("MsgBox \"hi\" & 1"));
    EXPECT_EQ(o.failure, "MsgBox: hi1");
    // The text is recorded even though the statement then fails the run, so the caller can still
    // see what the box would have shown.
    EXPECT_EQ(vm.out.msgbox, std::vector<std::string>{"hi1"});
    EXPECT_EQ(vm.err.failure_category, FailureCategory::MsgBox);
    vm.modes.msgbox_error = false;
    // With the mode left at its default, a false assertion does not stop the run.
    EXPECT_EQ(run(vm, sub("Debug.Assert False")).failure, "");
    vm.modes.debug_assert_error = true;
    EXPECT_EQ(run(vm, sub("Debug.Assert False")).failure, "Debug.Assert failed");
    // A nonzero number counts as true in an assertion, so this one passes with the mode still on.
    EXPECT_EQ(run(vm, sub("Debug.Assert 1")).failure, "");
}

// Module variables outlive a run and procedure variables do not. With K = 2 the first run takes
// count from 0 to 2 and the second from 2 to 4. The output holds one line each time because a run
// starts with its debug output emptied.
TEST(VmInterp, PersistenceAcrossRunsAndEntryLookup) {
    Interpreter vm;
    const std::string src = "Dim count As Long\nConst K = 2\nSub Main()\ncount = count + K\nDebug.Print count\nEnd Sub\n"
                            "Function F()\nEnd Function\n";
    EXPECT_EQ(run(vm, src).lines, std::vector<std::string>{"2"});
    // The entry name is matched without regard to case, while the refusal below repeats the name
    // as the caller wrote it.
    EXPECT_EQ(run(vm, src, "mAIN").lines, std::vector<std::string>{"4"});
    EXPECT_EQ(run(vm, src, "MissingOne").failure, "Sub 'MissingOne' not found");
    // F exists, but as a Function, and an entry by plain name must be a Sub; the text is the same
    // as for a name that is absent.
    EXPECT_EQ(run(vm, src, "F").failure, "Sub 'F' not found");
    EXPECT_EQ(run(vm, "Const K = 1\nSub Main()\nK = 2\nEnd Sub\n").failure,
              "Cannot assign to constant 'k': constant is read-only");
    // The entry procedure's variables become the variable table; the next entry starts with none.
    EXPECT_EQ(run(vm, sub("x = 5")).failure, "");
    // The value stays readable here until the next run begins, which replaces the table; that is
    // why the following Debug.Print x finds nothing.
    EXPECT_EQ(vm.vars.top_level.values.at("x"), Variant::integer(5));
    EXPECT_EQ(run(vm, sub("Debug.Print x")).failure, "Undefined variable: 'x'");
}

// A failure leaves the span of the statement at fault in the interpreter, counted as an offset
// into the source text. Cutting four characters at that offset checks the position without
// hard-coding a number that would shift with the wrapper added by sub().
TEST(VmInterp, CompileErrorPosition) {
    Interpreter vm;
    const std::string src = sub("x = 1\nGoTo missing");
    auto o = run(vm, src);
    EXPECT_FALSE(o.failure.empty());
    // An ASSERT, because the next line reads the optional and must not do so when it is empty.
    ASSERT_TRUE(vm.calls.current_span.has_value());
    EXPECT_EQ(src.substr(vm.calls.current_span->start, 4), "GoTo");
}

// The flag is shared between the interpreter and whoever cancels, and here it is set before the
// run starts. Checking that n was never created proves the stop comes ahead of the first
// assignment and does not wait for a loop.
TEST(VmInterp, CancellationStopsTheRunAtItsFirstStep) {
    Interpreter vm;
    vm.counters.cancellation = std::make_shared<std::atomic<bool>>(true);
    // Statements outside loops stop too: the first one never runs.
    auto o = run(vm, sub("n = 1\nFor i = 1 To 3\nNext"));
    EXPECT_EQ(o.failure, "CANCELED: VBA execution was canceled");
    EXPECT_FALSE(vm.vars.top_level.values.contains("n"));
    // Clearing the same shared flag is enough for the interpreter to run again, so a canceled run
    // leaves no lasting stop behind.
    vm.counters.cancellation->store(false);
    o = run(vm, sub("n = 1"));
    EXPECT_EQ(o.failure, "");
}

// The function's name acts as a variable inside its body: it can be read before it is assigned and
// starts as Empty, or as the empty value of the declared return type. Total(1, 2, 3.5) therefore
// adds up to 6.5 from Empty, and Total() with no arguments stays Empty.
TEST(VmInterp, FunctionsAndRecursion) {
    // A declared return type converts on assignment: 2.5 becomes the Integer 2, a tie going to the
    // even number, and 40000 does not fit an Integer and raises error 6. In the Twice row "f" is
    // printed twice because the Call statement runs the body and drops the result. Exit For at the
    // top of G ends G with its result 1, and the loop in the caller goes on.
    check_cases({
        {"fact", "Function Fact(n)\nIf n <= 1 Then\nFact = 1\nElse\nFact = n * Fact(n - 1)\nEnd If\nEnd Function\n" +
                     sub("Debug.Print Fact(5)"),
         {"120"}},
        {"recursion with locals named like the caller's",
         "Function SumTo(n)\nDim t\nt = n\nIf n > 0 Then t = t + SumTo(n - 1)\nSumTo = t\nEnd Function\n" +
             sub("t = 100\nDebug.Print SumTo(4), t"),
         {"10\t100"}},
        {"a helper's Dim total starts fresh per call",
         "Function AddRow(v)\nDim total\ntotal = total + v\nAddRow = total\nEnd Function\n" +
             sub("Debug.Print AddRow(1), AddRow(2), AddRow(3)"),
         {"1\t2\t3"}},
        {"function that never assigns returns Empty", "Function E()\nEnd Function\n" + sub("Debug.Print \"[\" & E() & \"]\", E() = Empty"),
         {"[]\tTrue"}},
        {"the body reads its own result before assigning it",
         "Function Total(ParamArray v())\nFor Each x In v\nTotal = Total + x\nNext\nEnd Function\n"
         "Function Csv(n)\nFor i = 1 To n\nCsv = Csv & i & \";\"\nNext\nEnd Function\n" +
             sub("Debug.Print Total(1, 2, 3.5), Total() = Empty, Csv(3)"),
         {"6.5\tTrue\t1;2;3;"}},
        {"a typed function left unassigned returns its type's empty value",
         "Function N() As Long\nEnd Function\nFunction S() As String\nEnd Function\nFunction B() As Boolean\nEnd Function\n"
         "Function C(x) As Long\nIf x > 0 Then C = C + x\nEnd Function\n" +
             sub("Debug.Print TypeName(N()), N(), \"[\" & S() & \"]\", B(), C(0), C(2)"),
         {"Long\t0\t[]\tFalse\t0\t2"}},
        {"a declared return type converts what the body assigns",
         "Function H() As Integer\nH = 2.5\nEnd Function\nFunction T$()\nT = 5\nEnd Function\n"
         "Function V%()\nV = 40000\nEnd Function\n" +
             sub("Debug.Print H(), TypeName(H()), TypeName(T()) & T()\nOn Error Resume Next\nx = V()\nDebug.Print Err.Number"),
         {"2\tInteger\tString5", "6"}},
        {"call statement drops the value and functions come before subs",
         "Function Twice(x)\nTwice = x * 2\nDebug.Print \"f\"\nEnd Function\n" + sub("Call Twice(21)\ny = Twice(21)\nDebug.Print y"),
         {"f", "f", "42"}},
        {"exit for at the top of a function ends only the function",
         "Function G()\nG = 1\nExit For\nG = 2\nEnd Function\n" + sub("For i = 1 To 2\nDebug.Print G()\nNext"), {"1", "1"}},
        {"caller not found text", sub("Call Nope(1)"), {}, "Sub/Function 'nope' not found"},
    });
}

// Main takes one of the 256 default levels and D the other 255, so the next call is the 257th and
// is refused.
TEST(VmInterp, CallDepthBudget) {
    Interpreter vm;
    auto o = run(vm, "Function D(n)\nD = D(n + 1)\nEnd Function\n" + sub("x = D(1)"));
    EXPECT_EQ(o.failure, "BUDGET: VBA call depth limit exceeded (257; maximum is 256)");
}

// Parameters are bound by position, by name, by default or by conversion to the declared type.
// Named arguments may come in any order, but no positional one may follow them, a parameter may be
// filled once, and required ones must all be present.
TEST(VmInterp, ArgumentBinding) {
    // Printing both parameters shows which value went where: S b:=2, a:=1 must give 1 and then 2.
    const std::string s2 = "Sub S(a, Optional b = 5)\nDebug.Print a, b\nEnd Sub\n";
    const std::string s3 = "Sub T(a, Optional b)\nEnd Sub\n";
    // Conversions round ties to the even neighbour: 2.5 gives 2 and 3.5 gives 4, and at the four
    // decimals of Currency 0.00025 gives 0.0002. 32768 is one more than an Integer holds. An
    // expression passed ByRef is held in a temporary: with x = 1, R x + 1 prints 3 and x remains
    // 1.
    check_cases({
        {"optional default", s2 + sub("S 1\nS 1, 2"), {"1\t5", "1\t2"}},
        {"named arguments", s2 + sub("S b:=2, a:=1"), {"1\t2"}},
        {"duplicate named", s2 + sub("S 1, a:=2"), {}, "duplicate named argument 'a'"},
        {"positional after named", s2 + sub("Call S(a:=1, 2)"), {}, "positional argument cannot follow a named argument"},
        {"unknown named", s2 + sub("S 1, c:=2"), {}, "unknown named argument 'c'"},
        {"missing required in named call", s2 + sub("S b:=2"), {}, "missing argument 'a' in named call"},
        {"optional without default omitted is missing", s3 + sub("T 1"), {}, ""},
        {"named with paramarray", "Sub P(a, ParamArray xs())\nEnd Sub\n" + sub("P a:=1"), {},
         "named arguments cannot be combined with ParamArray yet"},
        {"paramarray binds an array", "Sub P(ParamArray xs())\nDebug.Print xs(0), xs(2)\nEnd Sub\n" + sub("P 1, \"b\", 3"),
         {"1\t3"}},
        {"integer coercion rounds to even", "Sub I(x As Integer)\nDebug.Print x\nEnd Sub\n" + sub("I 2.5\nI 3.5"), {"2", "4"}},
        {"integer range", "Sub I(x As Integer)\nEnd Sub\n" + sub("I 32768"), {},
         "argument 1 of 'i': Overflow"},
        {"currency ties to even", "Sub C(x As Currency)\nDebug.Print x\nEnd Sub\n" + sub("C 0.00025\nC 2.00025"),
         {"0.0002", "2.0002"}},
        {"date from text as CDate reads it", "Sub D(x As Date)\nDebug.Print x, TypeName(x)\nEnd Sub\n" +
                                                sub("D \"2024-01-01 13:45\"\nD 45000.5"),
         {"2024-01-01 13:45:00\tDate", "2023-03-15 12:00:00\tDate"}},
        {"date from a text that is no date", "Sub D(x As Date)\nEnd Sub\n" + sub("D \"soon\""), {},
         "argument 1 of 'd': Type mismatch"},
        {"boolean from text", "Sub B(x As Boolean)\nDebug.Print x\nEnd Sub\n" + sub("B \"0\""), {"False"}},
        {"byref given an expression takes a temporary", "Sub R(ByRef n)\nn = n + 1\nDebug.Print n\nEnd Sub\n" +
                                                            sub("x = 1\nR 5\nR x + 1\nDebug.Print x"),
         {"6", "3", "1"}},
        {"plain mode passes expressions by value", "Sub R(n)\nn = n + 1\nEnd Sub\n" + sub("x = 1\nR x + 1\nR 5\nDebug.Print x"),
         {"1"}},
    });
}

// Besides the failure text, the interpreter keeps a structured record of a failed binding: the
// procedure in lower case, the text, the name of the parameter and its position counted from 1.
TEST(VmInterp, ArgumentFailureRecord) {
    Interpreter vm;
    auto o = run(vm, "Sub T(a, b As Date)\nEnd Sub\n" + sub("T 1, \"x\""));
    ASSERT_TRUE(vm.err.argument_failure.has_value());
    EXPECT_EQ(*vm.err.argument_failure, (ArgumentFailure{"t", "argument 2 of 't': Type mismatch", std::string("b"), 2}));
}

TEST(VmInterp, CountCheckAcrossModules) {
    // The compile checks count the arguments of a module's own procedures; a call into another
    // module is counted when it runs.
    std::vector<std::pair<std::string, parser::ast::Program>> mods;
    // Main is parsed without any knowledge of Lib, so the wrong number of arguments can be found
    // only once the call has been resolved to T.
    mods.emplace_back("Main", parse_or_die(sub("T 1, 2, 3")));
    mods.emplace_back("Lib", parse_or_die("Sub T(a, Optional b)\nEnd Sub\nSub O(r As Range, n)\nEnd Sub\n"));
    Interpreter vm;
    auto r = vm.run_sub_multi(mods, "Main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "'t' expects 1 argument(s), got 3");
    // A wrong count concerns no single parameter, so the record has no parameter name and the
    // position is 0, a value that the positions counted from 1 never take.
    EXPECT_EQ(*vm.err.argument_failure, (ArgumentFailure{"t", "'t' expects 1 argument(s), got 3", std::nullopt, 0}));
    // Only the program of the first module is replaced; Lib stays as it is. O has an object
    // parameter, and the refusal for it is worded differently from the one for T.
    mods[0].second = parse_or_die(sub("O 1"));
    // An entry can be qualified by its module, and the case of the module name does not matter.
    r = vm.run_sub_multi(mods, "main.main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "'o' expects at least 2 argument(s), got 1");
    // A qualified entry is looked up in the named module alone. Main exists in the other module,
    // but that one is not taken in its place.
    EXPECT_EQ(vm.run_sub_multi(mods, "lib.main").error(), "Sub 'lib.main' not found");
}

// In the array row the target is settled when the call is made: i is 2, so a(2) becomes 1 whatever
// the callee does with its own i. The first column is blank because a(1) was never assigned. In
// the failing row n = 7 has reached y before 1 / 0 unwinds the callee, so the caller sees 7 along
// with error 11.
TEST(VmInterp, ByRef) {
    check_cases({
        {"write-back at the callee's next statement",
         "Sub Inc(n)\nn = n + 1\nDebug.Print Peek()\nEnd Sub\nFunction Peek()\nPeek = 0\nEnd Function\n" +
             sub("x = 1\nInc x\nDebug.Print x"),
         {"0", "2"}},
        {"array element target keeps its subscript",
         "Sub Inc(n)\ni = 0\nn = n + 1\nEnd Sub\n" + sub("Dim a(1 To 3)\ni = 2\nInc a(i)\nDebug.Print a(1), a(2), i"),
         {"\t1\t2"}},
        {"record field target", "Type P\nv As Long\nEnd Type\nSub Inc(n)\nn = n + 10\nEnd Sub\n" +
                                    sub("Dim r As P\nInc r.v\nDebug.Print r.v"),
         {"10"}},
        {"write-back survives a failure", "Sub Bad(n)\nn = 7\nx = 1 / 0\nEnd Sub\n" +
                                              sub("On Error Resume Next\ny = 1\nBad y\nDebug.Print y, Err.Number"),
         {"7\t11"}},
        {"byval does not write back", "Sub V(ByVal n)\nn = 9\nEnd Sub\n" + sub("x = 1\nV x\nDebug.Print x"), {"1"}},
        {"module variable target", "Dim g\nSub Inc(n)\nn = n + 1\nEnd Sub\n" + sub("g = 1\nInc g\nDebug.Print g"), {"2"}},
    });
}

// Arrays and records get their starting values from their declarations, and later assignments have
// to respect the declared type, the bounds and, for the Mid statement, the length of the text.
TEST(VmInterp, DeclarationsArraysAndRecords) {
    // Mid(s, 7) = "Wxyz12345" has five places left in an eleven-character text and so writes only
    // "Wxyz1". The accented row shows that places are counted in characters and not in bytes. For
    // the typed array, "5", 2.5 and 3.5 are stored as 5, 2 and 4, which add up to 11. The rows
    // with types that contain themselves have an empty Main, so the refusal does not need any
    // variable of the type.
    check_cases({
        {"dim keeps a value", sub("x = 5\nDim x\nDebug.Print x"), {"5"}},
        {"dim a() has no element", sub("Dim a()\na(0) = 1"), {}, "Subscript out of range"},
        {"the Mid statement replaces characters in place and keeps the length",
         sub("Dim s As String\ns = \"hello world\"\nMid$(s, 1, 1) = \"H\"\nMid(s, 7) = \"Wxyz12345\"\nt = \"abcdé\"\n"
             "Mid(t, 4, 5) = \"ÉÉÉ\"\nDebug.Print s, t"),
         {"Hello Wxyz1\tabcÉÉ"}},
        {"the Mid statement past the end", sub("s = \"ab\"\nMid(s, 3) = \"x\""), {}, "Invalid procedure call or argument"},
        {"the Mid statement on no variable", sub("Mid(\"ab\", 1) = \"x\""), {},
         "the Mid statement takes a string variable, a start and an optional length: Mid(s, 2, 3) = \"abc\""},
        {"arrays of a built-in type start at its empty value, after Dim, ReDim, ReDim Preserve and Erase",
         "Dim g(1 To 2) As Double\n" +
             sub("Dim n(1 To 3) As Long, s(1) As String, v(1)\nDim d() As Long\nReDim d(1 To 2)\nd(1) = 7\n"
                 "ReDim Preserve d(1 To 3)\nReDim e(2) As Boolean\n"
                 "Debug.Print n(2), \"[\" & s(1) & \"]\", IsEmpty(v(1)), d(1), d(3), e(2), g(2)\nErase n\nDebug.Print \"[\" & n(1) & \"]\""),
         {"0\t[]\tTrue\t7\t0\tFalse\t0", "[0]"}},
        {"an element of a typed array takes its type on assignment",
         sub("Dim n(1 To 3) As Long, s(1) As String, v(1)\nn(1) = \"5\": n(2) = 2.5: n(3) = 3.5: s(1) = 12: v(1) = \"7\"\n"
             "Debug.Print TypeName(n(1)), n(1) + n(2) + n(3), TypeName(s(1)), TypeName(v(1))"),
         {"Long\t11\tString\tString"}},
        {"a typed array element refuses a text that is no number", sub("Dim n(1) As Long\nn(1) = \"x\""), {}, "Type mismatch"},
        {"redim preserve keeps and extends", sub("ReDim a(1 To 3)\na(3) = 3\nReDim Preserve a(1 To 5)\na(5) = 5\nDebug.Print a(3), a(5)"),
         {"3\t5"}},
        {"redim preserve moving the lower bound", sub("ReDim a(1 To 3)\nReDim Preserve a(0 To 3)"), {}, "Subscript out of range"},
        {"two-dimensional preserve keeps columns",
         sub("ReDim a(1 To 2, 1 To 3)\na(2, 2) = 22\nReDim Preserve a(1 To 2, 1 To 2)\nDebug.Print a(2, 2)"), {"22"}},
        {"subscripts truncate", sub("Dim a(0 To 3)\na(2.9) = 1\nDebug.Print a(2)"), {"1"}},
        {"record array addressed with all subscripts",
         "Type T\nx As Long\nEnd Type\n" + sub("Dim g(1 To 3, 1 To 2) As T\ng(2, 1).x = 21\ng(2, 2).x = 22\nDebug.Print g(2, 1).x, g(2, 2).x"),
         {"21\t22"}},
        {"nested record default", "Type A\nd As Date\nn As Long\nEnd Type\nType B\ninner As A\nEnd Type\n" +
                                      sub("Dim r As B\nr.inner.n = 3\nDebug.Print r.inner.n + 1"),
         {"4"}},
        {"field path into a number makes a record", sub("x = 1\nx.f = 2\nDebug.Print x.f"), {"2"}},
        {"nested field paths of module-level, parameter and Static records",
         "Type A\nn As Long\nEnd Type\nType B\ninner As A\nEnd Type\nDim g As B\nSub SetIt(r As B)\nr.inner.n = 6\nEnd Sub\n" +
             sub("g.inner.n = 5\nDim b As B\nSetIt b\nStatic s As B\ns.inner.n = s.inner.n + 1\n"
                 "Debug.Print g.inner.n, b.inner.n, s.inner.n"),
         {"5\t6\t1"}},
        {"a field path on a name no scope holds is no record", sub("q.a.b = 2"), {}, "Object required"},
        {"self-containing type refused", "Type T\nnext As T\nEnd Type\n" + sub(""), {}, "Type 't' contains itself"},
        {"mutually containing types refused", "Type T\nu As U\nEnd Type\nType U\nt As T\nEnd Type\n" + sub(""), {},
         "Type 't' contains itself"},
        {"erase clears a local array", sub("Dim a(1 To 2)\na(1) = 5\nErase a\nDebug.Print a(1) = Empty"), {"True"}},
        {"static keeps its value between calls",
         "Sub C()\nStatic n\nn = n + 1\nDebug.Print n\nEnd Sub\n" + sub("C\nC"), {"1", "2"}},
        {"locals before module variables for array writes",
         "Dim a(1 To 2)\n" + sub("Dim a(1 To 2)\na(1) = 5\nDebug.Print a(1)"), {"5"}},
    });
}

// A Static value belongs to the interpreter and survives the end of the run, even though the
// source is parsed again in between. A run in a new interpreter would print 1 both times.
TEST(VmInterp, StaticPersistsAcrossRuns) {
    Interpreter vm;
    const std::string src = "Sub C()\nStatic n\nn = n + 1\nDebug.Print n\nEnd Sub\n" + sub("C");
    EXPECT_EQ(run(vm, src).lines, std::vector<std::string>{"1"});
    EXPECT_EQ(run(vm, src).lines, std::vector<std::string>{"2"});
}

// Entry and exit events must nest like the calls themselves: the pair for f lies inside the pair
// for main. Statement events are filtered out first, so the expected list does not depend on how
// many statements the snippet has.
TEST(VmInterp, TraceOfCalls) {
    Interpreter vm;
    vm.enable_trace_with_limits("run", "hash", 4096, 262144);
    auto o = run(vm, "Function F(x)\nF = x\nEnd Function\n" + sub("y = F(1)"));
    ASSERT_EQ(o.failure, "");
    std::vector<std::string> kinds;
    // A missing procedure name is shown as a dash, so it appears in the comparison and cannot pass
    // for an empty name.
    for (const auto& e : vm.out.trace_events)
        if (e.kind != "statement") kinds.push_back(e.kind + ":" + e.detail + ":" + e.procedure.value_or("-"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"entry:Sub main:main", "entry:Function f:f", "exit:Function f:f",
                                               "exit:Sub main:main"}));
    EXPECT_FALSE(vm.out.trace_events[0].span.has_value());
}

// S is called from inside the loop of Main but is itself in no loop. Exit For therefore ends S
// before its print, and must not reach the loop of the caller, which still prints 1 and 2.
TEST(VmInterp, ExitForInASubEndsOnlyThatSub) {
    check_cases({{"exit for outside a loop", "Sub S()\nExit For\nDebug.Print 1\nEnd Sub\n" +
                                                 sub("For i = 1 To 2\nS\nDebug.Print i\nNext"),
                  {"1", "2"}}});
}

TEST(VmInterp, DeepNestingFailsCleanly) {
    // 256 frames of nested expressions run; deeper recursion fails with the budget, never a crash.
    Interpreter vm;
    // Each turn wraps the expression in one more pair of parentheses and adds 0, so the nesting
    // grows to 40 levels while the value stays n.
    std::string expr = "n";
    for (int i = 0; i < 40; ++i) expr = "(" + expr + " + 0)";
    // D calls itself until n reaches 255, which together with Main makes 256 frames and just fits
    // the default limit. The nested expression is evaluated in the innermost frame, where the
    // stack is deepest, and its value 255 is handed back through every level.
    auto o = run(vm, "Function D(n)\nIf n < 255 Then\nD = D(n + 1)\nElse\nD = " + expr + "\nEnd If\nEnd Function\n" +
                         sub("Debug.Print D(1)"));
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"255"});
}

// With no call depth limit there is still a stop based on how deeply the code is nested. It is
// reported as a budget failure, so the Resume Next in Main does not absorb it and start the
// recursion over.
TEST(VmInterp, RecursionWithoutADepthBudgetStopsBeforeTheStackRunsOut) {
    Interpreter vm;
    Budgets b = vm.budgets;
    b.max_call_depth = std::nullopt;
    vm.set_budgets(b);
    auto o = run(vm, "Function D(n)\nD = D(n + 1) + 1\nEnd Function\n" + sub("On Error Resume Next\nx = D(1)"));
    EXPECT_EQ(o.failure, "BUDGET: VBA code is nested too deeply to run");
}

// Calls functions straight from C++ for their object result, without a macro statement around
// them. It covers a good result, a missing argument, a result of the wrong class, a function with
// a plain value and one that sets nothing.
TEST(VmInterp, ObjectReturningFunctionCalledDirectly) {
    Interpreter vm;
    auto prog = parse_or_die(
        "Function MakeR(a) As Range\nSet MakeR = Range(\"A1:B2\")\nEnd Function\n"
        "Function Bad() As Collection\nSet Bad = Range(\"A1\")\nEnd Function\n"
        "Function Plain()\nPlain = 1\nEnd Function\n"
        "Function Nothing1() As Range\nEnd Function\n" + sub(""));
    // Main is empty; running it is what loads the program, so that the functions below can be
    // found in the interpreter's table.
    ASSERT_TRUE(vm.run_sub(prog, "Main"));
    // The table is keyed by the name in lower case, so the lookups use "maker" for MakeR. An
    // unknown name would throw from at().
    auto def = [&](const char* n) { return vm.program.functions.at(n); };
    std::vector<parser::ast::Expr> one{parser::ast::Expr::Int{1}};
    auto r = vm.call_func_object_expr(*def("maker"), one);
    ASSERT_TRUE(r) << r.error();
    // The range refers to the sheet by its lower-case name and holds the corners of A1:B2 counted
    // from 1.
    EXPECT_EQ(*r, ObjectRef(ObjectRef::Range{RangeRef::single("sheet1", Rect{1, 1, 2, 2})}));
    EXPECT_EQ(vm.call_func_object_expr(*def("maker"), {}).error(), "'maker' expects at least 1 argument(s), got 0");
    // The result is checked against the declared type: a Range returned from a function declared
    // As Collection is refused, naming the function as if it were an object variable.
    EXPECT_EQ(vm.call_func_object_expr(*def("bad"), {}).error(), "Object variable 'bad' requires 'collection'");
    EXPECT_EQ(vm.call_func_object_expr(*def("plain"), {}).error(), "Function 'plain' does not return an object");
    // A function declared with an object type that never sets its result succeeds and returns
    // Nothing, unlike Plain, whose result is no object and which is refused.
    auto n = vm.call_func_object_expr(*def("nothing1"), {});
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->is_nothing());
    // The calls above, including the refused ones, must take their frames off again, or a later
    // run would start at a false depth.
    EXPECT_TRUE(vm.calls.call_frames.empty());
}

// Move receives x by reference and sets its own parameter to C3, which must change x in Main. The
// second Fill proves it by writing 8 to C3 while B2 keeps the 7 from the first Fill.
TEST(VmInterp, ObjectParametersAndTheirWriteBack) {
    Interpreter vm;
    auto o = run(vm,
                 "Sub Fill(r As Range, v)\nr.Value = v\nEnd Sub\n"
                 "Sub Move(r As Range)\nSet r = Range(\"C3\")\nEnd Sub\n"
                 "Sub Want(c As Collection)\nEnd Sub\n" +
                     sub("Set x = Range(\"B2\")\nFill x, 7\nMove x\nFill x, 8\nDebug.Print x.Address\nWant x"));
    // The last statement passes a Range where a Collection is declared. It comes after the print,
    // so the address is still checked, and the failure ends the run.
    EXPECT_EQ(o.failure, "Object argument requires 'collection'");
    EXPECT_EQ(o.lines, std::vector<std::string>{"$C$3"});
    EXPECT_EQ(vm.get_cell(2, 2), Variant::integer(7));
    EXPECT_EQ(vm.get_cell(3, 3), Variant::integer(8));
}

// Reading several cells gives a two-dimensional array counted from 1, while reading one gives its
// plain value. B2 is left unwritten on purpose, so that a(2, 2) shows an unused cell arriving as
// Empty.
TEST(VmInterp, RangeReadsAndTheirSizeLimits) {
    Interpreter vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, Variant::integer(1)));
    ASSERT_TRUE(vm.set_cell_value(1, 2, Variant::str("b")));
    ASSERT_TRUE(vm.set_cell_value(2, 1, Variant::float_(2.5)));
    auto o = run(vm, sub("a = Range(\"A1:B2\").Value\nDebug.Print a(1, 1), a(1, 2), a(2, 1), a(2, 2) = Empty, Range(\"B1\").Value\n"
                         "Set r = Range(\"A1:B2\")\nDebug.Print r.Address, r.Rows.Count, r.Cells.Count, r.Parent.Name, r(2, 1), r(2)"));
    EXPECT_EQ(o.failure, "");
    // With two subscripts r(2, 1) is row 2, column 1, hence A2 with 2.5. With one subscript the
    // cells are counted along the rows, so r(2) is B1 with "b".
    EXPECT_EQ(o.lines, (std::vector<std::string>{"1\tb\t2.5\tTrue\tb", "$A$1:$B$2\t2\t4\tsheet1\t2.5\tb"}));
    // A whole sheet as a value is refused before it is built.
    o = run(vm, sub("a = Range(\"A1:XFD1048576\").Value"));
    EXPECT_TRUE(o.failure.starts_with("BUDGET:")) << o.failure;
    // Each limit is named and set to none, so the refusal that follows cannot come from a budget
    // the caller has chosen.
    vm.set_budgets(Budgets{.max_instructions = std::nullopt, .max_call_depth = std::nullopt,
                           .max_string_bytes = std::nullopt, .max_array_elements = std::nullopt,
                           .max_cells = std::nullopt});
    // With the budgets off a value still holds at most 10,000,000 elements: a budget refusal,
    // not the process running out of memory.
    o = run(vm, sub("a = Range(\"A1:XFD1048576\").Value"));
    // The figure is the size of the full sheet: 1,048,576 rows times 16,384 columns is
    // 17,179,869,184. The size is worked out from the address, so nothing has to be allocated to
    // find it too large.
    EXPECT_EQ(o.failure, "BUDGET: VBA array element limit exceeded (17179869184; maximum is 10000000)");
}

// No row gives a failure text, so all three must succeed. In the last one, deleting row 2 moves
// row 3 up, and the 3 written to A3 is then read from A2.
TEST(VmInterp, LaterPartsFailWithAMessage) {
    check_cases({
        {"with", sub("With Range(\"A1\")\n.Value = 1\nDebug.Print .Value\nEnd With"), {"1"}},
        {"collections", sub("Dim c As New Collection\nc.Add 4\nDebug.Print c.Count"), {"1"}},
        {"row deletion", sub("Range(\"A3\").Value = 3\nRows(2).Delete\nDebug.Print Range(\"A2\").Value"), {"3"}},
    });
}

// Shows how the trace, the error modes and the diagnosis mode meet. A failure that Resume Next
// absorbs leaves no failure event, since the run went on.
TEST(VmInterp, ResumeNextRecordsNoFailureEventAndGoToTakesSecurityFailures) {
    Interpreter vm;
    vm.enable_trace_with_limits("run", "hash", 4096, 262144);
    auto o = run(vm, sub("On Error Resume Next\nx = 1 / 0\nDebug.Print Err.Number"));
    EXPECT_EQ(o.lines, std::vector<std::string>{"11"});
    for (const auto& e : vm.out.trace_events) EXPECT_NE(e.kind, "failure");
    // On Error GoTo does take a refused outside effect, unlike Resume Next: the handler runs, sees
    // number 1004 and the run succeeds. The refused statement itself has still not been carried
    // out.
    o = run(vm, sub("On Error GoTo h\nShell \"calc.exe\"\nExit Sub\nh:\nDebug.Print Err.Number"));
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"1004"});
    // In diagnosis mode the handler is passed over and the run ends with the original failure, so
    // its cause is not hidden by the macro's own error handling.
    vm.modes.diagnosis = true;
    o = run(vm, sub("On Error GoTo h\nx = 1 / 0\nExit Sub\nh:\nDebug.Print 1"));
    EXPECT_EQ(o.failure, "Division by zero");
}

// The callee changes n and then reads g, the variable that was passed. Both prints inside Inc must
// already show the new value, 2 and then 3; copying back only on return would print 1 twice before
// the final 3.
TEST(VmInterp, ByRefTargetSeenAtTheCalleesNextStatement) {
    check_cases({{"module variable passed by reference",
                  "Dim g\nSub Inc(n)\nn = n + 1\nDebug.Print g\nn = n + 1\nDebug.Print g\nEnd Sub\n" +
                      sub("g = 1\nInc g\nDebug.Print g"),
                  {"2", "3", "3"}}});
}

// The second run must show one line and not two, so a run over several modules clears the output
// of the run before, just as a run of one program does.
TEST(VmInterp, MultiModuleRunEmptiesTheDebugOutput) {
    std::vector<std::pair<std::string, parser::ast::Program>> mods;
    mods.emplace_back("A", parse_or_die(sub("Debug.Print \"once\"")));
    Interpreter vm;
    ASSERT_TRUE(vm.run_sub_multi(mods, "Main"));
    ASSERT_TRUE(vm.run_sub_multi(mods, "Main"));
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"once"});
}

// A Sub with an object parameter is bound in a way of its own, so its Static values need a check
// separate from the plain case: the second call must carry on from 1 and print 2.
TEST(VmInterp, StaticInAnObjectPathSubKeepsItsOwnValues) {
    check_cases({{"object-path Sub with Static",
                  "Sub C(r As Range)\nStatic n\nn = n + 1\nDebug.Print n\nEnd Sub\n" +
                      sub("Set x = Range(\"A1\")\nC x\nC x"),
                  {"1", "2"}}});
}

TEST(VmInterp, ReadsRelativeToARangeVariable) {
    Interpreter vm;
    // The cells are filled row by row: B2 = 1, C2 = 2, B3 = 3, C3 = 4. Every cell differs, so a
    // swapped row and column or a wrong origin changes the output.
    int n = 1;
    for (uint32_t r = 2; r <= 3; ++r)
        for (uint32_t c = 2; c <= 3; ++c) ASSERT_TRUE(vm.set_cell_value(r, c, Variant::integer(n++)));
    // Addresses are taken relative to the top left cell of r. Item(2) is the second cell along the
    // row, C2 with 2; Cells(2, 1) is B3 with 3; and r.Range("B2") means the second row and column
    // of r, which is C3 with 4 and not the sheet's B2.
    auto o = run(vm, sub("Set r = Range(\"B2:C3\")\n"
                         "Debug.Print r.Item(2), r.Cells(2, 1), r.Cells(1, 2).Value, r.Range(\"B2\").Value, r(2, 2)\n"
                         "r(1, 1) = 9\nDebug.Print Range(\"B2\").Value\nDebug.Print r.Refresh()"));
    EXPECT_EQ(o.failure, "Object method 'refresh' requires a class-module instance");
    // An unknown method on a range is reported as one that would need a class instance. It is the
    // last statement, so the lines before it have been printed.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"2\t3\t2\t4\t4", "9"}));
}

// run_event gives back a flag inside its result: true when a handler ran, false when events are
// switched off, and a failure when the name cannot be served.
TEST(VmInterp, ExplicitEventDispatch) {
    auto prog = parse_or_die("Sub Worksheet_Calculate()\nDebug.Print \"calc\"\nEnd Sub\n"
                             "Sub Worksheet_Change(Target)\nEnd Sub\n");
    Interpreter vm;
    // Blanks around the event name are ignored, but a name made of blanks alone is refused as
    // empty.
    auto r = vm.run_event(prog, "  Worksheet_Calculate ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"calc"});
    // The count of running handlers must be back at zero once the handler has returned.
    EXPECT_EQ(vm.events.handler_running, 0u);
    // The refusals differ by cause: no name, a supported event the program does not handle, a
    // handler that takes parameters, and a name outside the supported list. The messages repeat
    // the name as the caller gave it.
    struct { const char* name; const char* failure; } cases[] = {
        {" ", "event name cannot be empty"},
        {"Workbook_Open", "event 'Workbook_Open' not found"},
        {"Worksheet_Change", "event 'Worksheet_Change' requires arguments; Target binding is not implemented"},
        {"Foo", "unsupported event 'Foo': explicit event dispatch supports Workbook_Open, Workbook_BeforeClose, "
                "Worksheet_Change, Worksheet_Calculate, and Worksheet_SelectionChange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = vm.run_event(prog, c.name);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), c.failure);
    }
    // Switching events off is looked at before the name is checked, so even the unsupported Foo
    // yields a quiet false here and not a failure.
    vm.events.enabled = false;
    auto off = vm.run_event(prog, "Foo");
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off);
}

// Workbook_Open and the entry share the module's variables: opened is set to 1 first, so Main
// prints 2. The "open" line is gone from the output because it is emptied when the entry starts.
TEST(VmInterp, WorkbookOpenRunsBeforeTheEntry) {
    auto prog = parse_or_die("Dim opened\nSub Workbook_Open()\nopened = 1\nDebug.Print \"open\"\nEnd Sub\n"
                             "Sub Main()\nDebug.Print opened + 1\nEnd Sub\n"
                             "Sub Bad()\nEnd Sub\n");
    Interpreter vm;
    ASSERT_TRUE(vm.run_sub_with_events(prog, "Main"));
    EXPECT_EQ(vm.out.debug_output, std::vector<std::string>{"2"});
    // The program kept for the span of the run is let go again once both procedures have finished.
    EXPECT_FALSE(vm.program.retained_program);
    // When the opening handler fails, its failure becomes the result and Main is not run, as the
    // empty output shows.
    auto failing = parse_or_die("Sub Workbook_Open()\nx = 1 / 0\nEnd Sub\nSub Main()\nDebug.Print 1\nEnd Sub\n");
    auto r = vm.run_sub_with_events(failing, "Main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Division by zero");
    EXPECT_TRUE(vm.out.debug_output.empty());
}

// Module variables start at the empty value of their declared type: text is empty, numbers are 0,
// a Date prints as midnight and an object variable is Nothing. The address B2:A1 names its corners
// in reverse and still covers four cells.
TEST(VmInterp, ModuleVariableDefaultsAndScopes) {
    check_cases({
        {"declared defaults",
         "Dim s As String\nDim d As Date\nDim n As Long\nDim f As Double\nDim b As Boolean\nDim v\nDim r As Range\n" +
             sub("Debug.Print \"[\" & s & \"]\", d, n, f, b, v = Empty\nDebug.Print r Is Nothing"),
         {"[]\t00:00:00\t0\t0\tFalse\tTrue", "True"}},
        {"module array of records", "Type T\nx As Long\nEnd Type\nDim g(1 To 3) As T\n" + sub("g(2).x = 5\nDebug.Print g(2).x, g(3).x"),
         {"5\t0"}},
        {"for each over a reversed address visits the rectangle", sub("n = 0\nFor Each c In Range(\"B2:A1\")\nn = n + 1\nNext\nDebug.Print n"),
         {"4"}},
    });
    // A module-private variable hides a public one for its own module's code only.
    std::vector<std::pair<std::string, parser::ast::Program>> mods;
    mods.emplace_back("A", parse_or_die("Private k\nSub Main()\nk = 1\nShow\nDebug.Print k\nEnd Sub\n"));
    mods.emplace_back("B", parse_or_die("Public k\nSub Show()\nk = 2\nDebug.Print k\nEnd Sub\n"));
    Interpreter vm;
    // Main sets its own k to 1, then Show in B writes 2 to the Public k and prints it. Back in A
    // the private k is still 1, so the two variables are separate storage under one name.
    ASSERT_TRUE(vm.run_sub_multi(mods, "Main"));
    EXPECT_EQ(vm.out.debug_output, (std::vector<std::string>{"2", "1"}));
}

namespace {

// A case of the tests that run several modules: the source of the module that differs, the
// lines it prints and the failure it ends with (none when empty).
struct ModulesCase {
    const char* name;
    std::string source;
    std::vector<std::string> lines;
    std::string failure = {};
};

// Parses the modules in the order given and runs them together in a fresh interpreter. The entry
// may be a plain name, which must then be unambiguous among the modules, or a name qualified by
// its module.
Outcome run_modules(const std::vector<std::pair<std::string, std::string>>& sources, const std::string& entry = "Main") {
    std::vector<std::pair<std::string, parser::ast::Program>> mods;
    for (const auto& [name, src] : sources) mods.emplace_back(name, parse_or_die(src));
    Interpreter vm;
    auto r = vm.run_sub_multi(mods, entry);
    return Outcome{r ? std::string() : r.error(), vm.out.debug_output};
}

}  // namespace

// DefLng A-Z and the like type only the variables that the module's code creates: a name that a
// local, a module variable or another module's Public variable answers is that variable.
TEST(VmInterp, DefTypeTypesOnlyTheVariablesItsModuleCreates) {
    // The module beside Main has no DefType line, so its own nv shows that the setting of Main
    // does not leak into it: 2.5 stays a Double there.
    const std::string store = "Public gTotal As Long\nSub Report()\nDebug.Print \"total\", gTotal\nEnd Sub\n"
                              "Sub Other()\nnv = 2.5\nDebug.Print TypeName(nv)\nEnd Sub\n";
    // Conversions happen on assignment: 7.6 becomes the Integer 8, and 2.6 becomes 3 in the Long
    // gTotal even though Main says DefStr. The cnt row goes from 0 + 1.5, stored as 2, to 2 + 1.5,
    // stored as 4. A For over 1 To 2 leaves gTotal at 3, one past the end, which proves that the
    // loop counted the shared variable.
    const ModulesCase cases[] = {
        {"another module's Public variable is written, not hidden by a local",
         "DefLng A-Z\n" + sub("gTotal = gTotal + 5\nReport"), {"total\t5"}},
        {"an implicit local takes the DefType, the Public variable keeps its own",
         "DefStr A-Z\n" + sub("kx = 7.6\ngTotal = 2.6\nDebug.Print TypeName(kx), kx, TypeName(gTotal), gTotal"),
         {"String\t7.6\tLong\t3"}},
        {"implicit locals: whole-number conversion, overflow, an unassigned one reads as 0",
         "DefInt I-N\n" + sub("ix = 7.6\nDebug.Print TypeName(ix), ix, TypeName(nn), nn\nnn = nn + 1\n"
                              "Debug.Print TypeName(nn), nn\nkk = 40000"),
         {"Integer\t8\tInteger\t0", "Integer\t1"}, "Overflow"},
        {"a For counter: its bounds convert to the type",
         "DefInt I-N\n" + sub("For jj = 1 To 3: Next\nDebug.Print TypeName(jj), jj\nFor kq = 1 To 40000: Next"),
         {"Integer\t4"}, "Overflow"},
        {"a For counter that is another module's variable counts it", "DefStr A-Z\n" + sub("For gTotal = 1 To 2: Next\nReport"),
         {"total\t3"}},
        {"a module variable of this module is not hidden",
         "DefLng A-Z\nPrivate cnt\n" + sub("Bump\nBump\nDebug.Print TypeName(cnt), cnt") + "Sub Bump()\ncnt = cnt + 1.5\nEnd Sub\n",
         {"Long\t4"}},
        {"other letters and the other module's code stay Variant", "DefLng N\n" + sub("v = 2.5\nDebug.Print TypeName(v)\nOther"),
         {"Double", "Double"}},
        {"Option Explicit: an undeclared name stays undefined", "Option Explicit\nDefLng A-Z\n" + sub("Debug.Print q"), {},
         "Undefined variable: 'q'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run_modules({{"Main", c.source}, {"Store", store}});
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
    // A class's DefType types its own methods' implicit locals, whatever module calls them.
    Outcome o = run_modules({{"Main", sub("Dim t As New Tally\nt.Bump\nv = 2.5\nDebug.Print TypeName(v)")},
                             {"Tally", "VERSION 1.0 CLASS\nAttribute VB_Name = \"Tally\"\nDefCur A-Z\n"
                                       "Sub Bump()\nx = 1.23456\nDebug.Print TypeName(x), x\nEnd Sub\n"}});
    EXPECT_EQ(o.failure, "");
    // The method of the class creates x as Currency, which keeps four decimals of 1.23456, while v
    // in the calling module remains a Double.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"Currency\t1.2346", "Double"}));
}

// Global is the older form of Public: the variable and the constant exist, and every module's
// code reaches the variable.
TEST(VmInterp, GlobalDeclaresLikePublic) {
    // The sum 1.6 is stored in a Long as 2, and the suffix on gLabel$ makes 5 a text, so the types
    // given in a Global line count as they do in a Public one.
    Outcome o = run_modules({{"Main", sub("gCount = gCount + 1.6\nReport")},
                             {"Legacy", "Global gCount As Long, gLabel$\nGlobal Const Limit = 10\n"
                                        "Sub Report()\ngLabel = 5\nDebug.Print gCount, Limit, gLabel & \"|\"\nEnd Sub\n"}});
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.lines, (std::vector<std::string>{"2\t10\t5|"}));
    EXPECT_EQ(run_modules({{"Legacy", "Global Const Limit = 10\n" + sub("Limit = 3")}}).failure,
              "Cannot assign to constant 'limit': constant is read-only");
}

// A Public (or Global) constant of a standard module is read from every module; a Private one,
// or a Const without Public, only from its own module. A local, a module variable or a constant
// of the reading module hides it, and assigning it fails wherever it is seen.
TEST(VmInterp, PublicConstantsReachEveryModule) {
    // One constant for each kind of visibility: Public, Global, Private, unmarked and local to a
    // procedure. ShowOwn prints from inside the module, so the rows that hide RATE elsewhere can
    // show that the module's own view is unchanged.
    const std::string rates = "Public Const RATE = 0.05\nGlobal Const LIMIT As Long = 10\nPrivate Const SECRET = 7\n"
                              "Const HIDDEN = 3\nSub ShowOwn()\nDebug.Print RATE, SECRET, HIDDEN\nEnd Sub\n"
                              "Sub Inner()\nConst ONLY_HERE = 1\nEnd Sub\n";
    // The value 2, 0.07, 4 or 0.2 printed by Main must come from its own declaration, while a
    // following ShowOwn still prints 0.05. The row for SECRET prints its first line before it
    // fails, because an undefined name is found when the statement runs.
    const ModulesCase cases[] = {
        {"Public and Global constants read from another module", sub("Debug.Print RATE * 100, LIMIT, TypeName(LIMIT)"),
         {"5\t10\tLong"}},
        {"under Option Explicit too", "Option Explicit\n" + sub("Debug.Print Rate"), {"0.05"}},
        {"a Private constant stays in its module", sub("ShowOwn\nDebug.Print SECRET"), {"0.05\t7\t3"},
         "Undefined variable: 'secret'"},
        {"a Const without Public stays in its module", sub("Debug.Print HIDDEN"), {}, "Undefined variable: 'hidden'"},
        {"a procedure's own Const stays in the procedure", sub("Inner\nDebug.Print ONLY_HERE"), {},
         "Undefined variable: 'only_here'"},
        {"assigning another module's constant fails", sub("RATE = 1"), {},
         "Cannot assign to constant 'rate': constant is read-only"},
        {"a local variable hides it", sub("Dim rate\nrate = 2\nDebug.Print rate\nShowOwn"), {"2", "0.05\t7\t3"}},
        {"a procedure's own Const hides it", sub("Const RATE = 0.07\nDebug.Print RATE\nShowOwn"), {"0.07", "0.05\t7\t3"}},
        {"a module variable of the reading module hides it", "Private rate\n" + sub("rate = 4\nDebug.Print rate"), {"4"}},
        {"a constant of the reading module hides it", "Const RATE = 0.2\n" + sub("Debug.Print RATE\nShowOwn"),
         {"0.2", "0.05\t7\t3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run_modules({{"Main", c.source}, {"Rates", rates}});
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
    // A class's code reads a standard module's Public constant; a class's own constants stay in it.
    Outcome o = run_modules({{"Main", sub("Dim t As New Tally\nt.Show\nDebug.Print STEP_SIZE")},
                             {"Rates", rates},
                             {"Tally", "VERSION 1.0 CLASS\nAttribute VB_Name = \"Tally\"\nPublic Const STEP_SIZE = 2\n"
                                       "Sub Show()\nDebug.Print RATE, STEP_SIZE\nEnd Sub\n"}});
    // The class can read both constants, its own and the one of the standard module, and has
    // printed them before Main fails on STEP_SIZE, which does not leave the class although it is
    // marked Public.
    EXPECT_EQ(o.failure, "Undefined variable: 'step_size'");
    EXPECT_EQ(o.lines, (std::vector<std::string>{"0.05\t2"}));
}

// Procedure names across modules: a module's code reaches its own procedure of a name first,
// Public or Private; else the one Public procedure of that name in a standard module. Private
// procedures of other modules are invisible, two Public ones are ambiguous unless qualified,
// and a document module's procedures are reached only through its name.
TEST(VmInterp, ProcedureNamesResolveOwnModuleFirst) {
    // The names overlap on purpose with the next module: Test and Twice are Public in both, Clean
    // is Public here and Private there. Helper is Private here, and UseOwn reaches it from within.
    const std::string lib =
        "Public Function Clean(s)\nClean = \"lib:\" & s\nEnd Function\n"
        "Private Sub Helper()\nDebug.Print \"lib helper\"\nEnd Sub\n"
        "Sub Test()\nDebug.Print \"lib test\"\nEnd Sub\n"
        "Sub UseOwn()\nHelper\nDebug.Print Clean(\"x\")\nEnd Sub\n"
        "Function Rate()\nRate = 0.5\nEnd Function\n"
        "Function Twice(n)\nTwice = 2 * n\nEnd Function\n";
    // ViaUtil calls Clean and Twice from inside this module and must get the versions declared
    // here: "util:y" and 20.
    const std::string util =
        "Private Function Clean(s)\nClean = \"util:\" & s\nEnd Function\n"
        "Sub Test()\nDebug.Print \"util test\"\nEnd Sub\n"
        "Sub ViaUtil()\nDebug.Print Clean(\"y\"), Twice(1)\nEnd Sub\n"
        "Sub OnlyUtil()\nDebug.Print \"only util\"\nEnd Sub\n"
        "Public Function Twice(n)\nTwice = 20 * n\nEnd Function\n";
    // Belongs to a worksheet and also declares Test. That third Test must not add to the ambiguity
    // of the other two, and Own must reach it from inside.
    const std::string sheet = "Sub Test()\nDebug.Print \"sheet test\"\nEnd Sub\nSub OnSheet()\nDebug.Print \"on sheet\"\nEnd Sub\n"
                              "Sub Own()\nTest\nEnd Sub\n";
    // A Private Helper in Main's module and the one in Lib run side by side, each for its own
    // module. Own names come first whatever their kind: a Sub named Rate in Main's module is
    // called in place of the Function Rate in Lib. The unqualified Twice(2) fails as ambiguous,
    // but with an own Twice it gives -2.
    const ModulesCase cases[] = {
        {"own Private Sub first, in each module", sub("Helper\nUseOwn") + "Private Sub Helper()\nDebug.Print \"front helper\"\nEnd Sub\n",
         {"front helper", "lib helper", "lib:x"}},
        {"another module's Private Sub is invisible", sub("Call Helper"), {}, "Sub/Function 'helper' not found"},
        {"a Function in an expression skips another module's Private one", sub("Debug.Print Clean(\"a\")\nViaUtil"),
         {"lib:a", "util:y\t20"}},
        {"a Function read without parentheses is called", sub("Debug.Print Rate * 2, Rate() + 1"), {"1\t1.5"}},
        {"two Public Subs: ambiguous", sub("Test"), {}, "Ambiguous name detected: test"},
        {"two Public Functions: ambiguous in an expression", sub("x = Twice(2)"), {}, "Ambiguous name detected: twice"},
        {"the module's own procedure settles it", sub("Test\nDebug.Print Twice(2)") +
             "Private Sub Test()\nDebug.Print \"front test\"\nEnd Sub\nFunction Twice(n)\nTwice = -n\nEnd Function\n",
         {"front test", "-2"}},
        {"an own Sub hides another module's Function", sub("Rate") + "Sub Rate()\nDebug.Print \"front rate\"\nEnd Sub\n",
         {"front rate"}},
        {"qualified names pick one", sub("Lib.Test\nUtil.Test\nCall Util.OnlyUtil\nDebug.Print Util.Twice(3), Lib.Twice(3)"),
         {"lib test", "util test", "only util", "60\t6"}},
        {"a qualified Private procedure is hidden", sub("Debug.Print Util.Clean(\"z\")"), {},
         "Method or data member not found: 'util.clean'"},
        {"a sheet module's Sub is not reached unqualified", sub("Call OnSheet"), {}, "Sub/Function 'onsheet' not found"},
        {"a sheet module's Sub by its module's name", sub("Sheet1.OnSheet\nSheet1.Own"), {"on sheet", "sheet test"}},
    };
    auto run_project = [&](const std::string& front, const std::string& entry) {
        std::vector<std::pair<std::string, parser::ast::Program>> mods;
        for (const auto& [name, src] : std::vector<std::pair<std::string, std::string>>{
                 {"Front", front}, {"Lib", lib}, {"Util", util}, {"Sheet1", sheet}})
            mods.emplace_back(name, parse_or_die(src));
        Interpreter vm;
        // Gives the first sheet the code name that the fourth module bears, which ties the module
        // to the sheet. The rows that call OnSheet depend on this link.
        vm.wb.sheet_mut(vm.wb.order().front())->code_name = "Sheet1";
        auto r = vm.run_sub_multi(mods, entry);
        return Outcome{r ? std::string() : r.error(), vm.out.debug_output};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is qualified so that the lookup of the entry itself plays no part in these
        // rows; it is tested on its own further down.
        Outcome o = run_project(c.source, "front.main");
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
    // Entry points as the macro list names them: the one Public Sub of a standard module, the
    // module-qualified name, never a sheet module's Sub by its plain name.
    struct EntryCase {
        const char* entry;
        std::vector<std::string> lines;
        std::string failure = {};
    };
    // An ambiguous or absent entry is reported with the caller's spelling, "Test", whereas the
    // same refusal for a call within a macro gives the name in lower case.
    const EntryCase entries[] = {
        {"Main", {"front"}},
        {"OnlyUtil", {"only util"}},
        {"Test", {}, "Ambiguous name detected: Test"},
        {"util.test", {"util test"}},
        {"Sheet1.OnSheet", {"on sheet"}},
        {"OnSheet", {}, "Sub 'OnSheet' not found"},
        {"Nothing", {}, "Sub 'Nothing' not found"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        Outcome o = run_project(sub("Debug.Print \"front\""), e.entry);
        EXPECT_EQ(o.failure, e.failure);
        EXPECT_EQ(o.lines, e.lines);
    }
    // A Public Sub Main in two standard modules: "Main" is ambiguous, a qualified name runs one;
    // a Private Main does not compete with a Public one.
    const std::string two_mains = sub("Debug.Print \"front\"");
    // Run without a qualifier, neither Main is preferred, not even the one in the first module.
    EXPECT_EQ(run_modules({{"Front", two_mains}, {"Lib", sub("Debug.Print \"lib\"")}}).failure, "Ambiguous name detected: Main");
    EXPECT_EQ(run_modules({{"Front", two_mains}, {"Lib", sub("Debug.Print \"lib\"")}}, "lib.main").lines,
              std::vector<std::string>{"lib"});
    // The prefix makes the wrapped source start with Private Sub Main, so one Public Main is left
    // and it runs.
    EXPECT_EQ(run_modules({{"Front", two_mains}, {"Lib", "Private " + sub("Debug.Print \"lib\"")}}).lines,
              std::vector<std::string>{"front"});
    // The same name twice in one module is still refused.
    EXPECT_EQ(run_modules({{"Front", two_mains + two_mains}, {"Lib", lib}}).failure,
              "duplicate Sub 'main' in module 'Front' — a module declares each procedure name once — rename one of them");
    // The library source already declares Rate, so adding a second one makes the duplicate. The
    // refusal names the module as written and the procedure in lower case.
    EXPECT_EQ(run_modules({{"Front", two_mains}, {"Lib", lib + "Function Rate()\nEnd Function\n"}}).failure,
              "duplicate Function 'rate' in module 'Lib' — a module declares each procedure name once — rename one of them");
}

// Variables declared with a numeric type or String start at that type's empty value and
// convert what is assigned to them, procedure-local and module-level alike; Variant, Boolean
// and Date variables keep what they are given.
TEST(VmInterp, DeclaredScalarTypesStartEmptyAndConvert) {
    // Ties round to the even number: 7 / 2 gives 4, 2.5 gives 2 and 9 / 2 gives 4. The Static row
    // adds 1.5 to the stored value, so 1.5 is kept as 2 and the next 3.5 as 4. A Dim met again in
    // a loop does not reset its variable, hence 10 after two turns of adding 5. Null, text that is
    // no number and values out of range fail and are not stored.
    check_cases({
        {"local defaults as at module level",
         sub("Dim s As String, n As Long, f As Double, b As Boolean, v As Variant\n"
             "Debug.Print \"[\" & s & \"]\", n, f, b, v = Empty, TypeName(n), TypeName(f)"),
         {"[]\t0\t0\tFalse\tTrue\tLong\tDouble"}},
        {"a Dim inside a loop keeps the value", sub("For i = 1 To 2\nDim n As Long\nn = n + 5\nNext\nDebug.Print n"),
         {"10"}},
        {"whole-number types round half to even",
         sub("Dim n As Long, k As Integer\nn = 7 / 2\nk = 2.5\nDebug.Print n, k\nn = \"12\"\nDebug.Print n + 1"),
         {"4\t2", "13"}},
        {"string and currency", sub("Dim s As String, c As Currency\ns = 5\nc = 1.23456\nDebug.Print s & \"|\", c"),
         {"5|\t1.2346"}},
        {"module-level variables convert too", "Dim g As Long\n" + sub("g = 9 / 2\nDebug.Print g"), {"4"}},
        {"static variables convert on every call",
         "Sub C()\nStatic n As Long\nn = n + 1.5\nDebug.Print n\nEnd Sub\n" + sub("C\nC"), {"2", "4"}},
        {"variant, boolean and date keep the value",
         sub("Dim v, b As Boolean, d As Date\nv = 2.5\nb = 1\nd = 45000.5\nDebug.Print v, b, d"), {"2.5\t1\t2023-03-15 12:00:00"}},
        {"out of range", sub("Dim k As Integer\nk = 40000"), {}, "Overflow"},
        {"a text that is no number", sub("Dim n As Long\nn = \"abc\""), {}, "Type mismatch"},
        {"null", sub("Dim s As String\ns = Null"), {}, "Invalid use of Null"},
    });
}

// A date is stored as a count of days with the time as a fraction, which is why 3/15/2024 equals
// 45366 and six in the morning adds 0.25. From January 1 to March 15, 2024 it is 31 + 29 + 14 = 74
// days. Adding days keeps the Date type, and the difference of two dates is a plain number.
TEST(VmInterp, DateLiteralsAreDates) {
    check_cases({
        {"a date literal is a Date, not 3 / 15 / 2024",
         sub("d = #3/15/2024#\nDebug.Print d, TypeName(d), d = 45366, #2024-03-15# = d"),
         {"2024-03-15\tDate\tTrue\tTrue"}},
        {"comparisons order dates",
         sub("Debug.Print #3/15/2024# > #3/14/2024#, #1/1/2024# < 1, #12/31/1999# < #1/1/2000#"),
         {"True\tFalse\tTrue"}},
        {"a date plus days is a date, a date minus a date a number of days",
         sub("Debug.Print #3/15/2024# + 1, #3/15/2024# - #1/1/2024#, #3/1/2024# - 1 = #2/29/2024#"),
         {"2024-03-16\t74\tTrue"}},
        {"a time is the Date's fraction",
         sub("Debug.Print #10:30:00 PM#, #3/15/2024 6:00 AM#, #3/15/2024 6:00 AM# > #3/15/2024#, CDbl(#3/15/2024 6:00 AM#)"),
         {"22:30:00\t2024-03-15 06:00:00\tTrue\t45366.25"}},
        {"in Select Case ranges and constants",
         "Const Start = #1/1/2024#\n" + sub("Select Case #6/30/2024#\nCase Start To #12/31/2024#\nDebug.Print \"in\"\nCase Else\n"
                                            "Debug.Print \"out\"\nEnd Select"),
         {"in"}},
    });
}

// A standard module's name qualifies its members: Module1.gV reads and writes its Public
// variable, Rates.RATE reads its constant, Module1.Helper 3 and Module1.F(2) run its
// procedures, Module1.arr(1) reads its array. Private members are reached only from their own
// module, and a member the module lacks fails instead of reading as Empty.
TEST(VmInterp, ModuleQualifiedMembers) {
    // Holds a Public and a Private member of each kind needed below. Own uses the module's name
    // for its Private members from inside, which is allowed there and refused from Main.
    const std::string module1 =
        "Public gV As Long\nPrivate hidden As Long\nPublic arr(2) As Long\n"
        "Sub Helper(n)\nDebug.Print \"helper \" & n\nEnd Sub\nFunction F(x)\nF = x * 10\nEnd Function\n"
        "Private Function G()\nG = 1\nEnd Function\n"
        "Sub Own()\nhidden = 7\nDebug.Print Module1.hidden, Module1.G()\nEnd Sub\n";
    const std::string rates = "Public Const RATE = 0.05\n";
    // The source in these rows is just the body of Main, which is wrapped below. Writing 5.6
    // through the module's name stores 6, and the plain gV shows the same variable. In the last
    // row the local module1 is a record with a field gv, so the write goes to the record and the
    // module's gV still reads 0.
    const ModulesCase cases[] = {
        {"a Public constant and variable read qualified", "Debug.Print Rates.RATE, Module1.gV", {"0.05\t0"}},
        {"a qualified write reaches the module's variable and converts to its type",
         "Module1.gV = 5.6\nDebug.Print Module1.gV, gV, TypeName(gV)", {"6\t6\tLong"}},
        {"qualified calls of a Sub and a Function", "Module1.Helper 3\nCall Module1.Helper(4)\nDebug.Print Module1.F(2)",
         {"helper 3", "helper 4", "20"}},
        {"a qualified array element", "arr(1) = 9\nDebug.Print Module1.arr(1)", {"9"}},
        {"a module reads its own Private members qualified", "Module1.Own", {"7\t1"}},
        {"an unknown member fails", "Debug.Print Module1.Nope", {}, "Method or data member not found: 'module1.nope'"},
        {"an unknown member call fails", "Module1.Nope 1", {}, "Method or data member not found: 'module1.nope'"},
        {"assigning an unknown member fails", "Module1.Nope = 1", {}, "Method or data member not found: 'module1.nope'"},
        {"a Private variable is not reached from another module", "Debug.Print Module1.hidden", {},
         "Method or data member not found: 'module1.hidden'"},
        {"a Private Function is not reached from another module", "Debug.Print Module1.G()", {},
         "Method or data member not found: 'module1.g'"},
        {"a qualified constant stays read-only", "Rates.RATE = 1", {},
         "Cannot assign to constant 'rate': constant is read-only"},
        {"a local of the module's name hides the module", "Dim module1 As Rec\nmodule1.gv = 2\nDebug.Print module1.gv, gV",
         {"2\t0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets the record type placed ahead of Main, though only the row with a local
        // named module1 uses it.
        Outcome o = run_modules({{"Main", "Type Rec\ngv As Long\nEnd Type\n" + sub(c.source)}, {"Module1", module1}, {"Rates", rates}});
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
}

// Two standard modules that declare the same Public name: code of a third module that names it
// unqualified fails as ambiguous (read or assigned), each module's own code uses its own, and
// the qualified names reach either one.
TEST(VmInterp, PublicNameOfTwoModulesIsAmbiguous) {
    // The two modules differ in the letter and the numbers they print, so "A11" and "B22" show at
    // once whose variable and whose constant were used.
    const std::string a = "Public Shared As Long\nPublic Const LIMIT = 1\nSub ShowA()\nShared = 1\nDebug.Print \"A\" & Shared & LIMIT\nEnd Sub\n";
    const std::string b = "Public Shared As Long\nPublic Const LIMIT = 2\nSub ShowB()\nShared = 2\nDebug.Print \"B\" & Shared & LIMIT\nEnd Sub\n";
    // An ambiguous write must fail as a read does, before "wrote" is printed; picking one of the
    // two would change a variable the macro did not clearly name. Declaring a local settles the
    // name, since it is found before the Public ones.
    const ModulesCase cases[] = {
        {"an unqualified read", "Debug.Print Shared", {}, "Ambiguous name detected: shared"},
        {"an unqualified write", "Shared = 3\nDebug.Print \"wrote\"", {}, "Ambiguous name detected: shared"},
        {"an unqualified constant", "Debug.Print LIMIT", {}, "Ambiguous name detected: limit"},
        {"each module's own code uses its own", "ShowA\nShowB\nDebug.Print ModA.Shared, ModB.Shared, ModA.LIMIT, ModB.LIMIT",
         {"A11", "B22", "1\t2\t1\t2"}},
        {"a local of the name hides both", "Dim shared\nshared = 9\nDebug.Print shared", {"9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run_modules({{"Main", sub(c.source)}, {"ModA", a}, {"ModB", b}});
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
    // A module declaring the name itself is not ambiguous for its own code.
    Outcome own = run_modules({{"Main", "Private Shared As Long\n" + sub("Shared = 4\nDebug.Print Shared")}, {"ModA", a}, {"ModB", b}});
    // The Private declaration in Main is found first, so the two Public variables of that name are
    // not considered at all.
    EXPECT_EQ(own.failure, "");
    EXPECT_EQ(own.lines, (std::vector<std::string>{"4"}));
}

// A class's Property procedures run in the class's module, as its Subs and Functions do, also
// when the class file names no module (the run names it): they read the class's own constants,
// not those of the caller's module.
TEST(VmInterp, PropertyProceduresRunInTheirClassModule) {
    // The class text has no VB_Name line, so its name comes from the list passed to the run. Its K
    // is 100 and the caller's K is 1, which makes the wrong choice visible in the sums.
    const std::string cls = "VERSION 1.0 CLASS\nPrivate Const K = 100\nPrivate m As Long\n"
                            "Public Function Fn()\nFn = K + m\nEnd Function\n"
                            "Public Property Get Val()\nVal = K + m\nEnd Property\n"
                            "Public Property Let Val(v)\nm = v + K\nEnd Property\n";
    Outcome o = run_modules({{"Main", "Private Const K = 1\n" + sub("Dim o As New CThing\nDebug.Print o.Fn(), o.Val\no.Val = 3\nDebug.Print o.Val")},
                             {"CThing", cls}});
    EXPECT_EQ(o.failure, "");
    // Both Fn and Val start as 100 + 0. Assigning 3 stores 3 + 100 = 103 in m, and reading Val
    // then gives 100 + 103 = 203. Had a Property procedure used the caller's constant, one of
    // these figures would be lower.
    EXPECT_EQ(o.lines, (std::vector<std::string>{"100\t100", "203"}));
}

// An element of a Variant array holds a whole number as a Variant variable does: its arithmetic
// widens past the Integer range. A module-level array of a built-in type is named and typed as
// a local one is.
TEST(VmInterp, ArrayElementsAndModuleLevelTypedArrays) {
    // 32767 is the largest Integer, so adding 1 must give the Long 32768 and no overflow when the
    // array is Variant. VarType 8200 is 8192 for an array plus 8 for String. After Erase the fixed
    // String array still exists and its elements are empty texts again, not Empty.
    check_cases({
        {"a Variant array element widens", sub("Dim a(1)\na(0) = 32767\na(0) = a(0) + 1\nDebug.Print TypeName(a(0)), a(0)"),
         {"Long\t32768"}},
        {"a Long array element still converts", sub("Dim a(1) As Long\na(0) = \"5\"\nDebug.Print TypeName(a(0))"), {"Long"}},
        {"module-level typed arrays", "Dim m(3) As String\nPrivate n() As Long\n" +
             sub("Debug.Print TypeName(m), VarType(m), TypeName(n)\nm(1) = 5\nReDim n(2)\n"
                 "Debug.Print TypeName(m(1)), TypeName(n(0))\nErase m\nDebug.Print \"[\" & m(1) & \"]\", TypeName(m(1))"),
         {"String()\t8200\tLong()", "String\tLong", "[]\tString"}},
        {"a module-level Variant array", "Dim v(2)\n" + sub("v(0) = 32767\nv(0) = v(0) + 1\nDebug.Print TypeName(v), TypeName(v(0))"),
         {"Variant()\tLong"}},
    });
}
