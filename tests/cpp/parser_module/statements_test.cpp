// Statement forms inside a procedure body: the tree each one builds, or its exact message.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

using testing::body_of;

// A row of a table, filled by position from braces: source text first, expected text second. It
// stays an aggregate, so a field put between the two would shift the values of the rows, and a
// third one added at the end would be null in rows that don't give it. Both members are bare
// pointers and own nothing, which works because the rows are string literals that live as long as
// the program. A row built from a temporary std::string would be left dangling.
struct Case {
    // Only the body goes here, with no Sub line, so an empty string is an empty body and dumps as
    // []. Several lines are joined with \n inside the literal. The parser sees a line end after
    // the text even where the row writes none: "Set x" fails with "got Newline", not with "got
    // Eof".
    const char* src;
    // The whole text must match, spacing included. Statements in a list are parted by "; " and
    // arguments by ", ". Names come out in lower case, so DoThing prints as dothing, while a Str
    // literal keeps its case, as in Str("Data"). An error stands for the whole body: "If a
    // Then\nEnd If: x = 1" expects only the message about the Colon, with nothing of the If that
    // was read before it.
    const char* expected;  // the body's dump, or "error: ..."
};

// Trees and failures can share one table because body_of gives either of them in a form that is
// compared with the same kind of text. Rows don't depend on each other, so they can be added or
// moved freely. The vector is a temporary made from the braces at the call, and it lives until the
// call returns, which is long enough for the reference and the loop.
void run_table(const std::vector<Case>& cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row of a
    // table. The source is streamed into the message because the rows all fail at this same line,
    // and the line number alone would not tell which row it was. The comparison is by content only
    // while body_of returns a string class: with two const char* operands EXPECT_EQ would compare
    // addresses.
    for (const auto& c : cases) EXPECT_EQ(body_of(c.src), c.expected) << "source: " << c.src;
}

// What follows the leading name decides the statement, not the name alone. "do = 1" is an
// assignment although Do also opens a loop, and "DoThing(1, 2)" is a plain Call while "DoThing 1,
// 2" is the same Call carrying a message. A leading number is a label. Text that can't be read as
// an argument list is skipped only up to the colon, so "DoThing 1 2: x = 1" still yields Assign(x,
// Int(1)) as its second statement.
TEST(Statements, DispatchAssignmentsAndCalls) {
    // The node for a dotted target depends on its depth and on where the brackets stand.
    // "obj.Value = 3" is a MemberAssign with one name, "rec.a.b = 3" a RecordFieldAssign with the
    // list [a, b], "arr(2).Name = ..." a RecordArrayFieldAssign, and "obj.Item(1) = 5" a
    // LetProperty. Without an assignment, arguments make the difference: "obj.Refresh" is a
    // BareMemberCall with a "no effect" text, but "obj.Refresh 1" is a MethodCall. The name clear
    // is a MethodCall even with no arguments.
    run_table({
        {"", "[]"},
        {"x = 1", "[Assign(x, Int(1))]"},
        {"do = 1", "[Assign(do, Int(1))]"},
        {": x = 1", "error: unexpected token starting statement: Colon"},
        {"5", "[Label(5)]"},  // a line number alone on its line
        // A bare call is the call, with the Unsupported text it stands for when the name is no
        // procedure; arguments that do not read as a list leave the statement Unsupported.
        {"DoThing",
         "[Call(dothing, [], \"'dothing' as a bare statement (no Call keyword or parentheses) is not supported and "
         "was skipped\")]"},
        {"DoThing 1, 2",
         "[Call(dothing, [Int(1), Int(2)], \"'dothing' as a bare statement (no Call keyword or parentheses) is not "
         "supported and was skipped\")]"},
        {"DoThing -x, n:=2",
         "[Call(dothing, [Neg(Var(x)), NamedArg(n, Int(2))], \"'dothing' as a bare statement (no Call keyword or "
         "parentheses) is not supported and was skipped\")]"},
        {"Open f For Output As 1",
         "[Unsupported(\"'open' as a bare statement (no Call keyword or parentheses) is not supported and was "
         "skipped\")]"},
        {"DoThing 1 2: x = 1",
         "[Unsupported(\"'dothing' as a bare statement (no Call keyword or parentheses) is not supported and was "
         "skipped\"); Assign(x, Int(1))]"},
        {"DoThing(1, 2)", "[Call(dothing, [Int(1), Int(2)])]"},
        // Parentheses that hold only the first argument, the list going on after them.
        {"Bump (x), y", "[Call(bump, [Parenthesized(Var(x)), Var(y)])]"},
        {"Bump (x) + 1, y", "[Call(bump, [Add(Var(x), Int(1)), Var(y)])]"},
        {"Bump (x) y", "error: expected newline, got Ident(\"y\")"},
        // An argument alone in parentheses at any position is its value; parentheses that are
        // part of a larger argument, or hold a literal, change nothing.
        {"Bump x, (y)", "[Call(bump, [Var(x), Parenthesized(Var(y))], \"'bump' as a bare statement (no Call keyword or parentheses) is not supported and was skipped\")]"},
        {"Bump x, ((y))", "[Call(bump, [Var(x), Parenthesized(Var(y))], \"'bump' as a bare statement (no Call keyword or parentheses) is not supported and was skipped\")]"},
        {"Bump x, (y) + 1", "[Call(bump, [Var(x), Add(Var(y), Int(1))], \"'bump' as a bare statement (no Call keyword or parentheses) is not supported and was skipped\")]"},
        {"Bump x, (a) * (b)", "[Call(bump, [Var(x), Mul(Var(a), Var(b))], \"'bump' as a bare statement (no Call keyword or parentheses) is not supported and was skipped\")]"},
        {"Bump x, (\"s\")", "[Call(bump, [Var(x), Str(\"s\")], \"'bump' as a bare statement (no Call keyword or parentheses) is not supported and was skipped\")]"},
        {"Bump b:=(y)", "[Call(bump, [NamedArg(b, Parenthesized(Var(y)))], \"'bump' as a bare statement (no Call keyword or parentheses) is not supported and was skipped\")]"},
        {"Bump (a(1)), (r.f), (r.f.g), (recs(1).f)",
         "[Call(bump, [Parenthesized(Call(a, [Int(1)])), Parenthesized(MemberRead(r, f)), "
         "Parenthesized(RecordFieldRead(r, [f, g])), Parenthesized(ArrayElementField(recs, [Int(1)], f))])]"},
        {"Call Bump(x, (y))", "[Call(bump, [Var(x), Parenthesized(Var(y))])]"},
        {"Call Bump((x), y)", "[Call(bump, [Parenthesized(Var(x)), Var(y)])]"},
        {"Call Bump(x, y)", "[Call(bump, [Var(x), Var(y)])]"},
        {"o.M x, (y)", "[MethodCall(o, m, [Var(x), Parenthesized(Var(y))])]"},
        {"Application.Run (\"M\"), 1", "[Assign(_, Call(app_run, [Str(\"M\"), Int(1)]))]"},
        {"c.Add (1), \"k\"", "[CollectionAdd(c, Int(1), Str(\"k\"), None, None)]"},
        {"Call DoThing 1", "error: expected newline, got Int(1)"},
        {"Call DoThing", "[Call(dothing, [])]"},
        {"Call DoThing(1, n:=2)", "[Call(dothing, [Int(1), NamedArg(n, Int(2))])]"},
        {"Call obj.Run 1, 2", "[MethodCall(obj, run, [Int(1), Int(2)])]"},
        {"Call col.Add(5)", "[CollectionAdd(col, Int(5), None, None, None)]"},
        {"arr(1, 2) = 5", "[ArrayElementAssign(arr, [Int(1), Int(2)], Int(5))]"},
        {"arr() = 5", "[ArrayElementAssign(arr, [], Int(5))]"},
        {"f(a:=1)", "error: expected RParen, got ColonEq"},
        {"obj.Value = 3", "[MemberAssign(obj, value, Int(3))]"},
        {"rec.a.b = 3", "[RecordFieldAssign(rec, [a, b], Int(3))]"},
        {"rec.a", "[BareMemberCall(rec, [a], \"'rec.a' read without assignment has no effect\")]"},
        {"obj.Clear", "[MethodCall(obj, clear, [])]"},
        {"obj.Refresh", "[BareMemberCall(obj, [refresh], \"'obj.refresh' read without assignment has no effect\")]"},
        {"obj.Refresh 1", "[MethodCall(obj, refresh, [Int(1)])]"},
        {"obj.Item(1) = 5", "[LetProperty(obj, item, [Int(1)], Int(5))]"},
        {"obj.Run 1, x:=2", "[MethodCall(obj, run, [Int(1), NamedArg(x, Int(2))])]"},
        {"arr(2).Name",
         "[ObjectCall(Indexed(arr, [Int(2)]), [name], \"'arr(...).name' read without assignment has no effect\")]"},
        {"arr(2).Name = \"n\"", "[RecordArrayFieldAssign(arr, [Int(2)], name, Str(\"n\"))]"},
        {"recs(i).Items(j + 1) = 7", "[RecordArrayFieldAssign(recs, [Var(i)], items, [Add(Var(j), Int(1))], Int(7))]"},
        {"arr(2).Run(1)",
         "[ObjectCall(Indexed(arr, [Int(2)]), [run], [Int(1)], \"'arr(...).run' read without assignment has no effect\")]"},
        {"rng.Copy Destination:=Range(\"c1\")", "[ObjectRangeCopy(rng, \"c1\")]"},
        {"rng.Copy", "[ObjectRangeCopy(rng, None)]"},
        {"rng.Copy Range(\"c1\")", "[ObjectRangeCopy(rng, \"c1\")]"},
        // A destination the fixed shape does not read is reached through the object path.
        {"rng.Copy Destination:=Range(addr)", "[ObjectCall(Var(rng), [copy], Range(Var(addr)))]"},
        {"Range(\"A1\").CurrentRegion.Copy Cells(5, 4)",
         "[ObjectCall(Nav(Range(\"A1\"), currentregion, []), [copy], Nav(None, cells, [Int(5), Int(4)]))]"},
        {"Err.Number = 5", "[MemberAssign(err, number, Int(5))]"},
        {"ThisWorkbook.Save", "[Unsupported(\"'thisworkbook.save': a macro may not save or close the workbook file; the "
                              "workbook stays open as the run left it, and the caller saves it (save_workbook, "
                              "run_and_save)\")]"},
        {"ThisWorkbook.Worksheets(\"Data\").Range(\"A1\").Value = 1",
         "[SheetRangeWrite(Str(\"Data\"), \"A1\", Int(1), is_formula=false)]"},
        {"ws.Cells(1, 1) = 1", "[SheetCellsWrite(WorksheetVarName(ws), Int(1), Int(1), Int(1))]"},
        {"ActiveSheet.Range(\"A1\").Value = 1", "[SheetRangeWrite(ActiveSheetName, \"A1\", Int(1), is_formula=false)]"},
        {"wb.Worksheets(1).Range(\"A1\") = 2", "[SheetRangeWrite(Int(1), \"A1\", Int(2), is_formula=false)]"},
    });
}

// Two grades of refusal stand side by side here, and a change must not swap them. An Unsupported
// node takes the place of one statement and leaves the rest of the body parsed; an "error:" row
// loses the whole body. With the same right-hand side 5, "Set x = 5" gives the first, while "Set
// a(1) = 5" and "Set obj.Child = 5" give the second.
TEST(Statements, SetReDimEraseMsgBoxDebugAndModifiers) {
    // Bounds are kept as written: "1 To n" prints as Int(1) To Var(n), and a lone 3 stays Int(3),
    // with no lower bound filled in. In "ReDim Preserve recs(i, 2).Inner.Items(5)" the first
    // brackets pick the element and the last ones hold the new bounds, with the field path between
    // them. ReDim takes one array, so it stops at the comma of "a(1), b(2)", whereas Static
    // accepts a list and wraps the resulting Block in a single Static node.
    run_table({
        {"Set c = New Collection", "[SetObject(c, NewCollection)]"},
        {"Set d = New Scripting.Dictionary", "[SetObject(d, NewDictionary)]"},
        {"Set x = 5", "[Unsupported(\"'Set x = <expression> ...' targets an unmodeled object expression and was skipped\")]"},
        {"Set o = CreateObject(\"WScript.Shell\")",
         "[Unsupported(\"'Set o = createobject ...' targets an unmodeled object expression and was skipped\")]"},
        {"Set a(1) = 5", "error: object-array Set requires an object expression"},
        {"Set a(1) = New Foo", "[SetArrayElement(a, [Int(1)], NewObject(foo))]"},
        {"Set obj.Child = 5", "error: Property Set requires an object expression"},
        {"Set obj.Child(2) = other", "[SetProperty(obj, child, [Int(2)], Var(other))]"},
        {"Set .Font = f", "[SetProperty(None, font, [], Var(f))]"},
        {"Set .Font = 1", "error: Property Set requires an object expression"},
        {"Set x", "error: expected Eq, got Newline"},
        {"ReDim Preserve a(1 To n) As Long", "[ReDim(a, [Int(1) To Var(n)], preserve=true)]"},
        {"ReDim a(1), b(2)", "error: expected newline, got Comma"},
        {"ReDim a(3, 4)", "[ReDim(a, [Int(3), Int(4)], preserve=false)]"},
        // An array field of a record, and of an element of an array of records.
        {"ReDim r.Items(1 To n)", "[ReDim(r, items, [Int(1) To Var(n)], preserve=false)]"},
        {"ReDim Preserve recs(i, 2).Inner.Items(5)",
         "[ReDim(recs, [Var(i), Int(2)], inner, items, [Int(5)], preserve=true)]"},
        {"ReDim recs(i)(5)", "error: expected newline, got LParen"},
        {"Erase a", "[Erase(a)]"},
        {"MsgBox x, vbOKOnly, title", "[MsgBox(Var(x))]"},
        {"Debug.Print", "[DebugPrint([])]"},
        {"Debug.Print a, b,", "[DebugPrint([Var(a), Var(b)])]"},
        {"Debug.Assert x > 1", "[DebugAssert(Gt(Var(x), Int(1)))]"},
        {"Debug.Foo 1", "[Unsupported(\"unknown Debug member\")]"},
        {"Debug Print", "error: expected Dot, got Ident(\"print\")"},
        {"Private x As Long", "[NoOp]"},
        {"Private Const k = 1", "[Block([Dim(k); Assign(k, Int(1))])]"},
        {"Static n As Long", "[Static(Dim(n))]"},
        {"Static Dim a, b", "[Static(Block([Dim(a); Dim(b)]))]"},
        {"Static a As Long, b As String", "[Static(Block([Dim(a); Dim(b)]))]"},
        {"Static d As Object, n", "[Static(Block([DimRecord(d, object); Dim(n)]))]"},
        {"Public Dim q", "[Dim(q)]"},
    });
}

// The declared type shows in the tree only where it changes the kind of node. "As Long" and "As
// String * 10" both give a plain Dim, while Range and Object give a DimRecord that keeps the type
// name. New adds the object to create as a third part: NewDictionary and NewCollection for the two
// built-in kinds, NewObject(klass) for another class name. Parentheses after the name select the
// array nodes.
TEST(Statements, DimAndConst) {
    // One name gives its node directly, and a list gives a Block of nodes in source order, so code
    // that walks declarations has to handle both. Const gives a Block even for one name, because
    // it is a Dim followed by an Assign, and its value is not folded: 3 * 2 stays Mul(Int(3),
    // Int(2)). Array bounds hold one entry per dimension, so "m(1 To 3, 5)" has two and "a()" has
    // an empty list.
    run_table({
        {"Dim x As Long", "[Dim(x)]"},
        {"Dim s As String * 10", "[Dim(s)]"},
        {"Dim r As Range", "[DimRecord(r, range)]"},
        {"Dim o As Object", "[DimRecord(o, object)]"},
        {"Dim d As New Scripting.Dictionary", "[DimObject(d, scripting.dictionary, NewDictionary)]"},
        {"Dim c As New Collection", "[DimObject(c, collection, NewCollection)]"},
        {"Dim k As New Klass", "[DimObject(k, klass, NewObject(klass))]"},
        {"Dim a() As Long", "[DimArray(a, [])]"},
        {"Dim m(1 To 3, 5) As Object", "[DimObjectArray(m, [Int(1) To Int(3), Int(5)], object)]"},
        {"Dim a, b", "[Block([Dim(a); Dim(b)])]"},
        {"Dim 5", "[NoOp]"},
        {"Dim WithEvents w As T", "[Dim(withevents)]"},
        {"Const k As Long = 3 * 2", "[Block([Dim(k); Assign(k, Mul(Int(3), Int(2)))])]"},
        {"Const a = 1, b = 2", "error: expected newline, got Comma"},
        {"Dim x As", "error: expected identifier, got Newline"},
    });
}

// What follows Then picks the form of an If. A line end or a colon opens the block form, which
// needs End If, so "If x Then: y = 1" goes on to the next line. Any statement there makes it the
// single-line form, where colons extend the current branch: "y = 1: z = 2 Else w = 3" puts two
// statements in the first branch and one in the second. ElseIf has no node of its own; it is an If
// nested as the only statement of the else list.
TEST(Statements, ControlFlow) {
    // DoLoop has a slot for the test at the top and one for the test at the bottom, with None
    // where there is no test. "While ... Wend" and "Do While ... Loop" fill the first slot and
    // build the same tree; "Do Until a / Loop While b" fills both. The name after Next is read but
    // not matched, so "Next j" closes "For i". SelectCase keeps Case Else apart from the ordered
    // cases, so a Case that comes after it is still collected, and a second Case Else replaces the
    // first.
    run_table({
        {"If x Then y = 1 Else y = 2", "[If(Var(x), [Assign(y, Int(1))], [Assign(y, Int(2))])]"},
        {"If x Then y = 1: z = 2 Else w = 3",
         "[If(Var(x), [Assign(y, Int(1)); Assign(z, Int(2))], [Assign(w, Int(3))])]"},
        {"If x Then: y = 1\nEnd If", "[If(Var(x), [Assign(y, Int(1))], [])]"},
        {"If x Then y = 1 Else",
         "[If(Var(x), [Assign(y, Int(1))], [Unsupported(\"single-line 'If ... Then ...' branch isn't a recognized "
         "statement shape\")])]"},
        {"If a Then If b Then c = 1",
         "[If(Var(a), [Unsupported(\"'if' as a bare statement (no Call keyword or parentheses) is not supported and "
         "was skipped\")], [])]"},
        {"If x Then 5",
         "[If(Var(x), [Unsupported(\"single-line 'If ... Then ...' branch isn't a recognized statement shape\")], [])]"},
        {"If e Then GoTo Fin\nFin:", "[If(Var(e), [GoTo(fin)], []); Label(fin)]"},
        {"If x Then .Value = 1", "[If(Var(x), [WithMemberAssign(Path([value]), Int(1))], [])]"},
        {"If a Then\nx = 1\nElseIf b Then\nx = 2\nElse\nx = 3\nEnd If",
         "[If(Var(a), [Assign(x, Int(1))], [If(Var(b), [Assign(x, Int(2))], [Assign(x, Int(3))])])]"},
        {"If a Then\nElse If b Then\nx = 2\nEnd If", "[If(Var(a), [], [If(Var(b), [Assign(x, Int(2))], [])])]"},
        {"If a Then\nx = 1\nElseIf b Then x = 2\nEnd If", "error: expected newline, got Ident(\"x\")"},
        {"If a Then\nElse x = 1\nEnd If", "error: expected newline, got Ident(\"x\")"},
        {"If a Then\nElse: x = 1\nEnd If", "[If(Var(a), [], [Assign(x, Int(1))])]"},
        {"If a Then\nEnd If: x = 1", "error: unexpected token starting statement: Colon"},
        {"If a Then\nx = 1", "error: expected 'end', got Eof"},
        {"For i = 1 To 10 Step 2\nNext i", "[For(i, Int(1), Int(10), Int(2), [])]"},
        {"For i = 1 To 3\nx = i\nNext j", "[For(i, Int(1), Int(3), None, [Assign(x, Var(i))])]"},
        {"For i = 1 To 3\nNext i, j", "error: unexpected token starting statement: Comma"},
        {"For i 1 To 3\nNext", "error: expected Eq, got Int(1)"},
        {"For 1 = 1 To 3\nNext", "error: expected identifier, got Int(1)"},
        {"For Each c In Range(\"a1:b2\")\nNext", "[ForEach(c, Range(\"A1:B2\"), [])]"},
        {"For Each k In d.Keys\nNext", "[ForEach(k, Keys(\"d\"), [])]"},
        {"For Each v In d.Items\nNext v", "[ForEach(v, Items(\"d\"), [])]"},
        {"For Each x In col\nNext", "[ForEach(x, Variable(\"col\"), [])]"},
        {"For Each x In obj.Children\nNext", "[ForEach(x, Object(Member(children, obj)), [])]"},  // an object member
        {"For Each s In Split(t, \",\")\nNext", "[ForEach(s, Value(Call(split, [Var(t), Str(\",\")])), [])]"},
        {"For Each c In Sheets(\"Data\").Range(\"A1:A3\")\nNext",
         "[ForEach(c, Object(Nav(MethodCall(sheets, [Str(\"Data\")], thisworkbook), range, [Str(\"A1:A3\")])), [])]"},
        {"For Each x col\nNext", "error: expected 'in', got Ident(\"col\")"},
        {"Do Until a\nLoop While b", "[DoLoop(Until(Var(a)), While(Var(b)), [])]"},
        {"Do\nx = 1\nLoop", "[DoLoop(None, None, [Assign(x, Int(1))])]"},
        {"While x < 3\nx = x + 1\nWend", "[DoLoop(While(Lt(Var(x), Int(3))), None, [Assign(x, Add(Var(x), Int(1)))])]"},
        {"Do While x < 3\nx = x + 1\nLoop", "[DoLoop(While(Lt(Var(x), Int(3))), None, [Assign(x, Add(Var(x), Int(1)))])]"},
        {"Do\nLoop: x = 1", "error: unexpected token starting statement: Colon"},
        {"Do\nNext\nLoop",
         "[DoLoop(None, None, [Call(next, [], \"'next' as a bare statement (no Call keyword or parentheses) is not "
         "supported and was skipped\")])]"},
        {"Select Case x\nCase 1, 2 To 4, Is >= 10\ny = 1\nCase Else\ny = 2\nEnd Select",
         "[SelectCase(Var(x), [Case([Value(Int(1)), Range(Int(2), Int(4)), Is(Ge, Int(10))], [Assign(y, Int(1))])], "
         "[Assign(y, Int(2))])]"},
        {"Select Case x\nCase Is 5\nEnd Select", "error: expected comparison operator, got Int(5)"},
        {"Select Case x\ny = 1\nCase 1\nEnd Select", "error: expected 'Case' in Select Case, got Ident(\"y\")"},
        {"Select Case x\nCase Else\na = 1\nCase Else\na = 2\nCase 3\na = 3\nEnd Select",
         "[SelectCase(Var(x), [Case([Value(Int(3))], [Assign(a, Int(3))])], [Assign(a, Int(2))])]"},
        {"Exit For", "[ExitFor]"},
        {"Exit Do", "[ExitDo]"},
        {"Exit Sub", "[ExitSub]"},
        {"Exit Function", "[ExitFunction]"},
        {"Exit Property", "error: unknown exit target: property"},
        {"Exit 5", "error: expected identifier, got Int(5)"},
    });
}

// These sources carry their own "Sub t()" header and go straight to parse, since the tables take
// only a body. The word in each message is the one the innermost open construct was waiting for:
// next for For, loop for Do, wend for While. If, Select Case, With and the procedure itself all
// wait for end, so those four rows share one message and only the source tells them apart.
TEST(Statements, BlocksRunningToTheEndOfInput) {
    // Without the procedure's End line the construct meets Eof.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Sub t()\nFor i = 1 To 2\n", "expected 'next', got Eof"},
        {"Sub t()\nDo\n", "expected 'loop', got Eof"},
        {"Sub t()\nWhile x\n", "expected 'wend', got Eof"},
        {"Sub t()\nIf x Then\n", "expected 'end', got Eof"},
        {"Sub t()\nSelect Case x\n", "expected 'end', got Eof"},
        {"Sub t()\nWith w\n", "expected 'end', got Eof"},
        {"Sub t()\nx = 1\n", "expected 'end', got Eof"},
    };
    // This loop stands in for run_table because the expected text is the bare error message,
    // without the "error: " prefix that the tables use. The pairs are bound by reference, source
    // first and message second.
    for (const auto& [src, msg] : cases) {
        // The result is kept in a variable so that both checks below look at the same parse.
        // Nothing is carried from one source to the next here, as r is made anew on each pass.
        auto r = parse(src);
        // The check has to come before error() is read. The result has the interface of
        // std::expected, where error() may be called only when no value is held. ASSERT_FALSE
        // leaves the test function on failure, so if a source unexpectedly parses, error() is not
        // touched and the remaining sources are not tried.
        ASSERT_FALSE(r.has_value()) << src;
        // Each source ends with a line end, yet the message names Eof and not Newline: the line
        // end has already been consumed when the closing word is looked for. A mismatch here,
        // unlike one in the check above, lets the loop go on to the next source.
        EXPECT_EQ(r.error(), msg) << src;
    }
}

// After "On Error GoTo" two numbers are not labels. 0 gives OnError(resume_next=false) and -1
// gives OnError(clear_active=true), while 10 or a name gives OnErrorGoTo with that label. Resume
// needs Next when it follows On Error, so "On Error Resume" is an error, but as a statement of its
// own it may stand alone, take Next, or take a label.
TEST(Statements, ErrorHandlingAndJumps) {
    // Err.Raise fills five places by position, and a place left empty between commas is None: in
    // "Err.Raise 1000, , msg" the message lands third. A sixth argument is refused at its comma,
    // and a named argument at its :=. A label and the statement behind it become two entries in
    // the list. A number needs no colon for that, so "100 x = 1" and "10: x = 1" have the same
    // shape, whereas a name is a label only with its colon.
    run_table({
        {"On Error Resume Next", "[OnError(resume_next=true)]"},
        {"On Error GoTo 0", "[OnError(resume_next=false)]"},
        {"On Error GoTo 10", "[OnErrorGoTo(10)]"},
        {"On Error GoTo Handler", "[OnErrorGoTo(handler)]"},
        {"On Error GoTo -1", "[OnError(clear_active=true)]"},
        {"On Error Foo", "error: unexpected On Error action: Ident(\"foo\")"},
        {"On Error Resume", "error: expected 'next', got Newline"},
        {"Err.Clear", "[ErrClear]"},
        {"Err.Raise 5", "[ErrRaise(Int(5), None, None, None, None)]"},
        {"Err.Raise 1000, , msg", "[ErrRaise(Int(1000), None, Var(msg), None, None)]"},
        {"Err.Raise 1, a, b, c, d", "[ErrRaise(Int(1), Var(a), Var(b), Var(c), Var(d))]"},
        {"Err.Raise 1, a, b, c, d, e", "error: expected newline, got Comma"},
        {"Err.Raise Number:=5", "error: expected newline, got ColonEq"},
        {"Handler:", "[Label(handler)]"},
        {"Fin: x = 1", "[Label(fin); Assign(x, Int(1))]"},
        {"100 x = 1", "[Label(100); Assign(x, Int(1))]"},
        {"10: x = 1", "[Label(10); Assign(x, Int(1))]"},
        {"GoTo Fin", "[GoTo(fin)]"},
        {"GoTo 100", "[GoTo(100)]"},
        {"Resume", "[Resume(next=false)]"},
        {"Resume Next", "[Resume(next=true)]"},
        {"Resume Fin", "[Resume(next=false, fin)]"},
    });
}

// The target picks the With node. A sheet given by a literal name is a WithSheet with the name in
// lower case, beyond ASCII too: the bytes C3 89 come out as C3 A9. A sheet given by number goes
// through the object form instead. A target that is an expression, such as ws.Range("A1") + 1,
// becomes Unresolved, but its body is still parsed. When adding names with \x escapes, mind that a
// hex digit written right after one is taken into the escape; T and t are not hex digits.
TEST(Statements, WithBlocks) {
    // Statements with a leading dot are accepted here without an enclosing With, because the
    // parser doesn't look the target up. It writes None as the receiver, or a WithMemberAssign
    // that names no object, so the link to the right With is only the nesting: in "With a / With b
    // / .X = 1" the assignment simply sits in the inner body. The shape of the path picks the
    // node: ".Cells(1, 2).Value = 5" fits a WithMemberAssign, while ".Offset(1, 0).Value = 5"
    // becomes an ObjectAssign on a call.
    run_table({
        {"With ws\n.Value = 5\nEnd With", "[With(Variable(ws), [WithMemberAssign(Path([value]), Int(5))])]"},
        {"With ws.Range(\"A1\")\n.Value = 5\nEnd With",
         "[With(Object(MethodCall(range, [Str(\"A1\")], ws)), [WithMemberAssign(Path([value]), Int(5))])]"},
        {"With ws.Range(\"A1\") + 1\n.Value = 5\nEnd With", "[With(Unresolved, [WithMemberAssign(Path([value]), Int(5))])]"},
        // A range of the outer block (With .Range(...) inside With Worksheets(...)).
        {"With .Range(\"A1\")\nEnd With", "[With(Object(MethodCall(range, [Str(\"A1\")], None)), [])]"},
        {"With Worksheets(\"Data\")\n.Range(\"b2\") = 1\nEnd With",
         "[WithSheet(\"data\", [WithMemberAssign(Range(\"b2\", []), Int(1))])]"},
        {"With Sheets(\"\xC3\x89T\xC3\x89\")\nEnd With", "[WithSheet(\"\xC3\xA9t\xC3\xA9\", [])]"},
        {"With Worksheets(1)\nEnd With", "[With(Object(MethodCall(worksheets, [Int(1)], thisworkbook)), [])]"},
        {"With Sheets(\"Data\")\n.Copy After:=Sheets(Sheets.Count)\nEnd With",
         "[WithSheet(\"data\", [SheetCopy(With, After, Call(__worksheets_count, []))])]"},
        {"ws.Copy After:=ws: x = 1", "[SheetCopy(WorksheetVarName(ws), After, WorksheetVarName(ws)); Assign(x, Int(1))]"},
        {"r.Copy", "[ObjectRangeCopy(r, None)]"},
        {"With Worksheets(\"Data\").Range(\"A1\")\nEnd With",
         "[With(Object(Nav(MethodCall(worksheets, [Str(\"Data\")], thisworkbook), range, [Str(\"A1\")])), [])]"},
        {"With Sheets\nEnd With", "[With(Unresolved, [])]"},
        {"With Cells(2, 3)\n.Value = 1\nEnd With",
         "[With(Cells(Int(2), Int(3)), [WithMemberAssign(Path([value]), Int(1))])]"},
        {"With Cells(2)\nEnd With", "error: expected Comma, got RParen"},
        {"With Cells\nEnd With", "[With(Variable(cells), [])]"},
        {"With ActiveSheet\nEnd With", "[With(Variable(activesheet), [])]"},
        {"With Range(\"A1:B2\")\nEnd With", "[With(Object(Range(\"A1:B2\")), [])]"},
        {"With col.Item(2)\nEnd With", "[With(Object(Item(col, Int(2))), [])]"},
        {"With .Item(2)\nEnd With", "[With(Object(Item(None, Int(2))), [])]"},
        {"With x.y: .Value = 1\nEnd With", "[With(Object(Member(y, x)), [WithMemberAssign(Path([value]), Int(1))])]"},
        {"With Range(\"A1\") .Value = 1\nEnd With", "error: expected newline, got Dot"},
        {"With a\nWith b\n.X = 1\nEnd With\nEnd With",
         "[With(Variable(a), [With(Variable(b), [WithMemberAssign(Path([x]), Int(1))])])]"},
        {".Font.Bold = True", "[WithMemberAssign(Path([font, bold]), Bool(true))]"},
        {".Borders(xlEdgeTop).LineStyle = 1", "[WithMemberAssign(Path([borders(xledgetop), linestyle]), Int(1))]"},
        {".Cells(1, 2).Value = 5", "[WithMemberAssign(Cells([value], Int(1), Int(2)), Int(5))]"},
        {".Cells(1, 1).Font.Bold = True", "[WithMemberAssign(Cells([font, bold], Int(1), Int(1)), Bool(true))]"},
        {".ClearContents", "[MethodCall(None, clearcontents, [])]"},
        {".Borders", "[BareMemberCall(None, [borders], \"With-block '.borders' read without assignment has no effect\")]"},
        {".Select", "[BareMemberCall(None, [select], \"With-block '.select' read without assignment has no effect\")]"},
        {".Font.Bold", "[BareMemberCall(None, [font, bold], \"With-block '.font.bold' read without assignment has no effect\")]"},
        {".Range(\"A1\").Value", "[BareMemberCall(None, [range], \"With-block '.range' read without assignment has no effect\")]"},
        {".Cells(1, 1)", "[BareMemberCall(None, [cells], \"With-block '.cells' read without assignment has no effect\")]"},
        {".Delete xlShiftUp", "[MethodCall(None, delete, [Var(xlshiftup)])]"},
        {".Item(1) = x", "[LetProperty(None, item, [Int(1)], Var(x))]"},
        // Members that go on from the With target: a write through that object path.
        {".Offset(1, 0).Value = 5", "[ObjectAssign(MethodCall(offset, [Int(1), Int(0)], None), [value], Int(5))]"},
        {".Cells(.Rows.Count, 1).End(xlUp).Offset(1).Value = x",
         "[ObjectAssign(Nav(Nav(MethodCall(cells, [WithMemberRead([rows, count]), Int(1)], None), end, [Var(xlup)]), "
         "offset, [Int(1)]), [value], Var(x))]"},
        {".Add x, \"k\"", "[CollectionAdd(None, Var(x), Str(\"k\"), None, None)]"},
        {".Remove \"k\"", "[CollectionRemove(None, Str(\"k\"))]"},
        {". = 1", "[Unsupported(\"With-block dotted statement is not recognized and was skipped\")]"},
        {".\"s\"", "[Unsupported(\"With-block dotted statement is not recognized and was skipped\")]"},
        {".Range(addr) = 1", "error: expected string literal, got Ident(\"addr\")"},
    });
}

// A literal address prints as a quoted string and a computed one as its expression, as in
// Concat(Str("A"), Var(n)). Statements with a fixed shape get their own node, such as RangeWrite,
// RangeCopy or RangeSort, and many others fall back to ObjectCall or ObjectAssign. The route also
// decides the letter case of a literal address: Range("a1").Value = 5 keeps "a1", but the Offset
// write prints "A1" and the object path prints "BLOCK" for "Block". Expected texts must follow the
// route rather than one spelling.
TEST(Statements, RangeAndCellStatements) {
    // RangeSort stores the key as a sheet column number worked out from its letters; row, dollar
    // signs and the end of a range play no part. "$D$1" is 4, "C1:C9" is 3, and "AB1" is 1 * 26 +
    // 2 = 28. With no key the column is 1, as for Range("A1").Sort. That node has room for one key
    // and for an order and header known while parsing, so a second key or "Order1:=n" sends the
    // whole statement to ObjectCall, with its arguments kept as expressions.
    run_table({
        {"Range(\"A1\") = 5", "[RangeWrite(\"A1\", Int(5), is_formula=false)]"},
        {"Range(\"a1\").Value = 5", "[RangeWrite(\"a1\", Int(5), is_formula=false)]"},
        {"Range(\"A1\").Value2 = 5", "[RangeWrite(\"A1\", Int(5), is_formula=false)]"},
        {"Range(\"A1\").Formula = f", "[RangeWrite(\"A1\", Var(f), is_formula=true)]"},
        // A computed address: the value written, or the cells cleared, at the address it gives.
        {"Range(x).Value = 5", "[RangeWrite(Var(x), Int(5), is_formula=false)]"},
        {"Range(\"A\" & n) = 5", "[RangeWrite(Concat(Str(\"A\"), Var(n)), Int(5), is_formula=false)]"},
        {"Range(\"C1:C\" & n).Formula = \"=A1\"", "[RangeWrite(Concat(Str(\"C1:C\"), Var(n)), Str(\"=A1\"), is_formula=true)]"},
        {"Range(\"B\" & n).ClearContents", "[RangeClear(Concat(Str(\"B\"), Var(n)), contents_only=true)]"},
        {"Set r = Range(\"A1:A\" & n)", "[SetObject(r, Range(Concat(Str(\"A1:A\"), Var(n))))]"},
        {"For Each c In Range(\"A1:A\" & n)\nNext", "[ForEach(c, Range(Concat(Str(\"A1:A\"), Var(n))), [])]"},
        {"For Each c In ws.Range(\"A1:A3\")\nNext", "[ForEach(c, Object(MethodCall(range, [Str(\"A1:A3\")], ws)), [])]"},
        {"Range(\"B\" & n).Offset(1, 0).Value = 1", "[RangeOffsetWrite(Concat(Str(\"B\"), Var(n)), Int(1), Int(0), Int(1))]"},
        {"Range(\"B\" & n).Copy", "[ObjectCall(Range(Concat(Str(\"B\"), Var(n))), [copy])]"},
        {"Range(\"B\" & n).Sort", "[ObjectCall(Range(Concat(Str(\"B\"), Var(n))), [sort])]"},
        {"Range(\"A1\").Offset(, 2).Value = 1",
         "[ObjectAssign(Nav(Range(\"A1\"), offset, [OmittedArg, Int(2)]), [value], Int(1))]"},
        // Two corners given as addresses: the block between them.
        {"Range(\"A1\", \"B2\").Value = 1", "[ObjectAssign(Nav(None, range, [], Range(Str(\"A1\")), Range(Str(\"B2\"))), [value], Int(1))]"},
        {"Range(\"a1\").Offset(1, 2).Value = 5", "[RangeOffsetWrite(\"A1\", Int(1), Int(2), Int(5))]"},
        {"Range(\"A1\").Offset(1, 2) = 5", "error: expected Dot, got Eq"},
        {"Range(\"A1:B2\").Copy", "[RangeCopy(\"A1:B2\", None)]"},
        {"Range(\"A1\").Copy Destination:=Range(\"C1\")", "[RangeCopy(\"A1\", \"C1\")]"},
        {"Range(\"A1\").Copy Range(\"C1\")", "[RangeCopy(\"A1\", \"C1\")]"},
        // A block, a cell or a name goes through the object path, with or without arguments; the
        // run refuses a block that is no whole rows or columns.
        {"Range(\"A1:A3\").Delete", "[ObjectCall(Range(\"A1:A3\"), [delete])]"},
        {"Range(\"A1:A3\").Delete Shift:=xlUp", "[ObjectCall(Range(\"A1:A3\"), [delete], [NamedArg(shift, Var(xlup))])]"},
        {"Range(\"B2\").Insert", "[ObjectCall(Range(\"B2\"), [insert])]"},
        {"Range(\"Block\").Delete", "[ObjectCall(Range(\"BLOCK\"), [delete])]"},
        {"Cells(i, 1).EntireRow.Delete Shift:=xlUp",
         "[ObjectCall(Nav(Nav(None, cells, [Var(i), Int(1)]), entirerow, []), [delete], [NamedArg(shift, Var(xlup))])]"},
        {"Range(\"A1\").Insert Shift:=xlDown", "[ObjectCall(Range(\"A1\"), [insert], [NamedArg(shift, Var(xldown))])]"},
        // Whole columns written as the address are columns.
        {"Range(\"C:D\").Insert Shift:=xlToRight", "[RangeInsert(\"C:D\", entire_column=true)]"},
        {"Range(\"$C:$C\").Delete", "[RangeDelete(\"$C:$C\", entire_column=true)]"},
        {"Range(\"2:3\").Delete", "[RangeDelete(\"2:3\", entire_column=false)]"},
        {"Range(\"$2:$3\").Delete Shift:=xlUp", "[RangeDelete(\"$2:$3\", entire_column=false)]"},
        {"Range(\"A1\").EntireRow.Clear", "[RangeClear(\"A1\", contents_only=false)]"},
        {"Range(\"A1\").EntireColumn.ClearContents", "[RangeClear(\"A1\", contents_only=true)]"},
        {"Range(\"A1\").EntireColumn.Delete", "[RangeDelete(\"A1\", entire_column=true)]"},
        {"Range(\"A1\").EntireRow.Delete", "[RangeDelete(\"A1\", entire_column=false)]"},
        {"Range(\"A1\").EntireColumn.Insert", "[RangeInsert(\"A1\", entire_column=true)]"},
        {"Range(\"A1\").EntireRow.Hidden = True", "[Unsupported(\"EntireRow/EntireColumn.hidden is not implemented\")]"},
        {"Range(\"A1\").Font.Bold = True", "[ObjectAssign(Range(\"A1\"), [font, bold], Bool(true))]"},
        {"Range(\"A1\").Characters.Text = 1", "[Unsupported(\"Range property/method 'characters' is not implemented\")]"},
        {"Range(\"A1\").Select", "[ObjectCall(Range(\"A1\"), [select])]"},
        {"Range(\"A1\").Merge", "[Unsupported(\"Range property/method 'merge' is not implemented\")]"},
        {"Range(\"A1\").Value", "error: expected Eq, got Newline"},
        {"Range(\"A1\").ClearContents", "[RangeClear(\"A1\", contents_only=true)]"},
        {"Range(\"A1\").Paste", "[RangePaste(\"A1\", None)]"},
        {"Range(\"A1\").Name = \"Total\"", "[RangeName(\"A1\", \"Total\")]"},
        {"Range(\"A1\").Name = t", "error: expected string literal, got Ident(\"t\")"},
        {"ActiveWorkbook.Names.Add Name:=\"Rate\", RefersTo:=\"=0.2\"",
         "[NamesAdd([NamedArg(name, Str(\"Rate\")), NamedArg(refersto, Str(\"=0.2\"))])]"},
        {"ThisWorkbook.Names.Add(\"Rate\", Range(\"A1\"))", "[NamesAdd([Str(\"Rate\"), Call(range, [Str(\"A1\")])])]"},
        {"Range(\"A1\").Sort Key1:=Range(\"B1\"), Order1:=xlDescending, Header:=xlYes",
         "[RangeSort(\"A1\", 2, descending=true, header=true)]"},
        {"Range(\"A1\").Sort", "[RangeSort(\"A1\", 1, descending=false, header=false)]"},
        // The key given as a column range, the order and header given as the constants' numbers.
        {"Range(\"A1:D9\").Sort Key1:=Range(\"C1:C9\"), Order1:=2, Header:=1",
         "[RangeSort(\"A1:D9\", 3, descending=true, header=true)]"},
        {"Range(\"A1:D9\").Sort Key1:=Range(\"$D$1\"), Order1:=1, Header:=2",
         "[RangeSort(\"A1:D9\", 4, descending=false, header=false)]"},
        // Forms the literal shape does not read are sorts of the object path, their arguments
        // read when they run.
        {"Range(\"A1:D9\").Sort Key1:=Range(\"B1\"), Key2:=Range(\"C1\")",
         "[ObjectCall(Range(\"A1:D9\"), [sort], [NamedArg(key1, Call(range, [Str(\"B1\")])), NamedArg(key2, Call(range, [Str(\"C1\")]))])]"},
        {"Range(\"A1:D9\").Sort Key1:=Range(\"B1\"), Order2:=xlDescending",
         "[ObjectCall(Range(\"A1:D9\"), [sort], [NamedArg(key1, Call(range, [Str(\"B1\")])), NamedArg(order2, Var(xldescending))])]"},
        // Columns(i) and Rows(i) read as ranges of the active sheet.
        {"Range(\"A1:D9\").Sort Key1:=Columns(\"B\")",
         "[ObjectCall(Range(\"A1:D9\"), [sort], [NamedArg(key1, ObjectRead(Nav(None, columns, [Str(\"B\")]), []))])]"},
        {"Range(\"A1:D9\").Sort Key1:=ws.Range(\"B1\")",
         "[ObjectCall(Range(\"A1:D9\"), [sort], [NamedArg(key1, SheetRangeRead(WorksheetVarName(ws), \"B1\"))])]"},
        {"Range(\"A1:D9\").Sort Key1:=Range(\"B1\"), Order1:=n",
         "[ObjectCall(Range(\"A1:D9\"), [sort], [NamedArg(key1, Call(range, [Str(\"B1\")])), NamedArg(order1, Var(n))])]"},
        {"Range(\"A1:D9\").Sort Range(\"B1\"), xlDescending",
         "[ObjectCall(Range(\"A1:D9\"), [sort], [Call(range, [Str(\"B1\")]), Var(xldescending)])]"},
        {"Range(\"A1\").Sort Key1:=Range(\"AB1\")", "[RangeSort(\"A1\", 28, descending=false, header=false)]"},
        {"Range(\"A1\").AutoFilter Field:=2, Criteria1:=c", "[RangeAutoFilter(\"A1\", Int(2), Var(c))]"},
        {"Range(\"A1\").AutoFilter 2, c", "[RangeAutoFilter(\"A1\", None, None)]"},
        {"Range(\"A1\").PasteSpecial Paste:=xlPasteValues", "[RangePaste(\"A1\", None, [NamedArg(paste, Var(xlpastevalues))])]"},
        {"Range(\"A1\").PasteSpecial Transpose:=True", "[RangePaste(\"A1\", Bool(true))]"},
        // The statement after a colon is a statement of its own.
        {"Range(\"A1\").Sort Key1:=Range(\"B1\"): x = 1",
         "[RangeSort(\"A1\", 2, descending=false, header=false); Assign(x, Int(1))]"},
        {"Range(\"2:2\").Insert Shift:=xlDown: x = 1", "[RangeInsert(\"2:2\", entire_column=false); Assign(x, Int(1))]"},
        {"Rows(2).Insert: x = 1", "[RowsColumnsInsert(Int(2), columns=false); Assign(x, Int(1))]"},
        {"Range(\"A1\").EntireRow.Insert: x = 1", "[RangeInsert(\"A1\", entire_column=false); Assign(x, Int(1))]"},
        {"Range(\"A1\").PasteSpecial Transpose:=True: x = 1", "[RangePaste(\"A1\", Bool(true)); Assign(x, Int(1))]"},
        {"Cells(2, 3) = 1", "[CellsWrite(Int(2), Int(3), Int(1))]"},
        {"Cells(2, 3).Value2 = 1", "[CellsWrite(Int(2), Int(3), Int(1))]"},
        {"Cells(2, 3).Formula = f", "[ObjectAssign(Nav(None, cells, [Int(2), Int(3)]), [formula], Var(f))]"},
        {"Cells(2, 3).Characters = f", "error: unexpected property after Cells(...): characters"},
        {"Cells(2) = 1", "error: expected Comma, got RParen"},
        {"Rows(3).Delete", "[RowsColumnsDelete(Int(3), columns=false)]"},
        {"Columns(\"C\").Insert", "[RowsColumnsInsert(Str(\"C\"), columns=true)]"},
        {"Rows(3).AutoFit", "[ObjectCall(Nav(None, rows, [Int(3)]), [autofit])]"},
        {"Rows(3).Group", "[Unsupported(\"rows({index}).group is not implemented\")]"},
        {"Columns(2).Hidden = True", "[Unsupported(\"columns({index}).hidden is not implemented\")]"},
        {"Columns(\"B:D\").EntireColumn.Delete", "[RowsColumnsDelete(Str(\"B:D\"), columns=true)]"},
        {"Rows(2).EntireRow.Insert", "[RowsColumnsInsert(Int(2), columns=false)]"},
        {"Columns(2).EntireColumn.Hidden = True", "[Unsupported(\"columns({index}).entirecolumn is not implemented\")]"},
        {"Rows.Count", "error: expected LParen, got Dot"},
    });
}

// A function called as a statement still produces a value, so it is written as an assignment to
// the name _, with the callee under a prefixed name: app_run for Application.Run, wsf_sum for
// WorksheetFunction.Sum. Calculation is special only when its value is one of the constants by
// name. Of the three tried, just xlCalculationManual gives manual=true; the number -4135 is left
// as an ordinary property write of Neg(Int(4135)).
TEST(Statements, ApplicationWorksheetFunctionAndCollections) {
    // CollectionAdd has four places after the collection, in the order Item, Key, Before, After,
    // and each argument fills one by position or by name. In "col.Add x, , , a" the last value is
    // fourth, with None for the gaps. In "col.Add Key:=k, x" the x stands second, a place Key has
    // already taken, hence "duplicate argument". An argument name that Collection doesn't know is
    // no error: the statement becomes a general MethodCall, since col may be some other object
    // with its own Add.
    run_table({
        {"Application.ScreenUpdating = False", "[SetApplicationProperty(screenupdating, Bool(false))]"},
        {"Application.StatusBar = s", "[SetApplicationProperty(statusbar, Var(s))]"},
        {"Application.Calculation = xlCalculationManual", "[SetCalculation(manual=true)]"},
        {"Application.Calculation = xlCalculationAutomatic", "[SetCalculation(manual=false)]"},
        {"Application.Calculation = xlCalculationSemiautomatic", "[SetCalculation(manual=false)]"},
        {"Application.Calculation = -4135", "[SetApplicationProperty(calculation, Neg(Int(4135)))]"},
        {"Application.Run m", "[Assign(_, Call(app_run, [Var(m)]))]"},
        {"WorksheetFunction.Sum(1, 2)", "[Assign(_, Call(wsf_sum, [Int(1), Int(2)]))]"},
        {"Application.WorksheetFunction.Max(a)", "[Assign(_, Call(wsf_max, [Var(a)]))]"},
        {"WorksheetFunction.Sum 1, 2", "error: expected LParen, got Int(1)"},
        {"col.Add x", "[CollectionAdd(col, Var(x), None, None, None)]"},
        {"col.Add x, k", "[CollectionAdd(col, Var(x), Var(k), None, None)]"},
        {"col.Add x, , , a", "[CollectionAdd(col, Var(x), None, None, Var(a))]"},
        {"col.Add Key:=k, Item:=x", "[CollectionAdd(col, Var(x), Var(k), None, None)]"},
        {"col.Add Key:=k, x", "error: Collection.Add: duplicate argument"},
        {"col.Add x, k, b, a, e", "error: Collection.Add: too many arguments"},
        {"col.Add Key:=k", "error: Collection.Add requires an item"},
        {"col.Add Value:=x", "[MethodCall(col, add, [NamedArg(value, Var(x))])]"},
        {"col.Add(1, v:=x)", "[MethodCall(col, add, [Int(1), NamedArg(v, Var(x))])]"},
        {"col.Remove k:=2", "[MethodCall(col, remove, [NamedArg(k, Int(2))])]"},
        {"col.Add(x, k)", "[CollectionAdd(col, Var(x), Var(k), None, None)]"},
        {"col.Remove(1)", "[CollectionRemove(col, Int(1))]"},
        {"col.Remove Index:=2", "[CollectionRemove(col, Int(2))]"},
    });
}

}  // namespace
// Sheets.Add followed by a member it does not provide is that member's Unsupported statement,
// also where the statement is first tried as an object path (this threw out of the parser).
TEST(Statements, SheetsAddFollowedByAMemberItDoesNotProvide) {
    // The unnamed namespace is closed above, but its names stay visible in the enclosing one, so
    // run_table can still be called. This test's generated class has external linkage, so its
    // suite and test name must not be repeated in another source file of this namespace. The same
    // unprovided member ends differently by place: as a statement it is an Unsupported node, but
    // on the right of Set it is an error. In "Sheets.Add. After:=1" the space after the dot
    // doesn't matter, and after is read as a member.
    run_table({
        {"Sheets.Add. After:=1", "[Unsupported(\"Sheets.Add(...).after is not implemented\")]"},
        {"ThisWorkbook.Sheets.Add.Copy", "[Unsupported(\"Sheets.Add(...).copy is not implemented\")]"},
        {"Set ws = Sheets.Add.Copy", "error: Sheets.Add(...).copy is not implemented"},
    });
}

}  // namespace korvane::parser
