// Expression parser: precedence and associativity, names, members, calls, With reads, the Err
// properties and the sheet-qualified reads, as golden dumps or exact messages.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

using testing::expr_outcome;

// One row of a golden table. The tests compare text, so a change to the dump format or to the
// wording of a message breaks rows even when the parser still builds the same trees.
struct Case {
    // Also streamed into the assertion, so a failing row is identified by its VBA text. The empty
    // string is a valid row and must fail on Eof.
    const char* source;
    // Takes one of three forms: a tree dump, a dump followed by " | rest " and the token at which
    // the parser stopped, or "error: " and the full message. The rest form counts as a success,
    // because an expression may end before its source does.
    const char* expected;
};

// Takes a half-open pointer range, so tables of different lengths share one loop and an empty
// range checks nothing.
void run_table(const Case* begin, const Case* end) {
    // EXPECT_EQ rather than ASSERT_EQ keeps the loop going after a mismatch, so one run reports
    // all the broken rows of a table.
    for (const Case* c = begin; c != end; ++c) EXPECT_EQ(expr_outcome(c->source), c->expected) << c->source;
}

// The rows pin the binding order from loosest to tightest: Xor, Or, And, Not, comparisons and
// Like, &, + and -, Mod, \, * and /, prefix minus, ^. Binary operators of equal rank group to the
// left, and that includes ^: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, or 64, not 512. Moving an operator to
// another level changes at least one of these trees.
TEST(ExprParser, PrecedenceAndAssociativity) {
    // Several values are derived. &HFFFF is 65535, which as a 16-bit Integer is 65535 - 65536 =
    // -1, while the & suffix or a fifth digit makes it a Long. Dates read month first, so 1/2/2020
    // is January 2, day 43832, and 6:00 PM adds 18 * 3600 = 64800 seconds. Twenty nines do not fit
    // in 64 bits and become a Float. Not binds looser than =, so on the right of = it is read as a
    // plain name and y is left over.
    const Case cases[] = {
        {"1 + 2 * 3 ^ 2", "Add(Int(1), Mul(Int(2), Pow(Int(3), Int(2))))"},
        {"10 - 4 - 3", "Sub(Sub(Int(10), Int(4)), Int(3))"},
        {"7 \\ 2 * 3", "IntDiv(Int(7), Mul(Int(2), Int(3)))"},
        {"7 Mod 4 \\ 2", "Mod(Int(7), IntDiv(Int(4), Int(2)))"},
        {"1 + 2 Mod 3", "Add(Int(1), Mod(Int(2), Int(3)))"},
        {"8 / 4 / 2", "Div(Div(Int(8), Int(4)), Int(2))"},
        // Type characters stay with their literal; &H and &O literals carry the type their digits make.
        {"200 * 200& + 1.5! - 2# * 3@ & 4%", "Concat(Sub(Add(Mul(Int(200), Int(200&)), Float(1.5!)), "
                                             "Mul(Float(2.0#), Float(3.0@))), Int(4%))"},
        {"&HFFFF + &HFFFF& + &H10000 + &O177777", "Add(Add(Add(Int(-1%), Int(65535&)), Int(65536&)), Int(-1%))"},
        {"\"s\" & 1 + 2", "Concat(Str(\"s\"), Add(Int(1), Int(2)))"},
        {"a & b = c", "Eq(Concat(Var(a), Var(b)), Var(c))"},
        {"a Or b And c", "Or(Var(a), And(Var(b), Var(c)))"},
        {"a And b Or c Xor d", "Xor(Or(And(Var(a), Var(b)), Var(c)), Var(d))"},
        {"a Xor b Or c", "Xor(Var(a), Or(Var(b), Var(c)))"},
        {"a OR b", "Or(Var(a), Var(b))"},
        {"Not a = b", "Not(Eq(Var(a), Var(b)))"},
        {"Not a And b", "And(Not(Var(a)), Var(b))"},
        {"Not Not x", "Not(Not(Var(x)))"},
        {"x = Not y", "Eq(Var(x), Var(not)) | rest Ident(\"y\")"},
        {"-5", "Neg(Int(5))"},
        {"-2 ^ 2", "Neg(Pow(Int(2), Int(2)))"},
        {"2 ^ -1", "Pow(Int(2), Neg(Int(1)))"},
        {"2 ^ 3 ^ 2", "Pow(Pow(Int(2), Int(3)), Int(2))"},
        {"- - x", "Neg(Neg(Var(x)))"},
        {"-a * b", "Mul(Neg(Var(a)), Var(b))"},
        {"a < b < c", "Lt(Lt(Var(a), Var(b)), Var(c))"},
        {"a <> b", "Ne(Var(a), Var(b))"},
        {"a <= 1", "Le(Var(a), Int(1))"},
        {"a >= 1", "Ge(Var(a), Int(1))"},
        {"a > 1 = b", "Eq(Gt(Var(a), Int(1)), Var(b))"},
        {"(1 + 2) * 3", "Mul(Add(Int(1), Int(2)), Int(3))"},
        {"#1/2/2020#", "Date(43832)"},
        {"#1/2/2020 6:00 PM# - 1", "Sub(Date(43832, 64800), Int(1))"},
        {"1.5 * 99999999999999999999", "Mul(Float(1.5), Float(1e20))"},
        {"a Eqv b", "Var(a) | rest Ident(\"eqv\")"},
        {"a Like b", "Call(like, [Var(a), Var(b)])"},
        {"a & b Like c = d", "Eq(Call(like, [Concat(Var(a), Var(b)), Var(c)]), Var(d))"},
    };
    // The bounds come from the array itself, so a new row needs no count to be updated.
    run_table(std::begin(cases), std::end(cases));
}

// Is binds tighter than Not and And, so Not obj Is Nothing negates the whole test. With Nothing on
// the right the node holds one operand; with another expression there, as in a Is b, it holds two.
TEST(ExprParser, IsNothing) {
    // The operand's tree differs from the one the same text gives elsewhere: obj.Child becomes
    // Member here, though a plain obj.Prop is a MemberRead, and c(1) becomes Item, though a plain
    // f(1) is a Call. A lone variable is stored as its bare name, without Var.
    const Case cases[] = {
        {"obj Is Nothing", "IsNothing(obj)"},
        {"Not obj Is Nothing", "Not(IsNothing(obj))"},
        {"obj Is Nothing And x", "And(IsNothing(obj), Var(x))"},
        // An object path before Is Nothing is tested as the object it gives.
        {"obj.Child Is Nothing", "IsNothing(Member(child, obj))"},
        {"c(1) Is Nothing", "IsNothing(Item(c, Int(1)))"},
        {"a Is b", "IsNothing(Var(a), Var(b))"},
    };
    run_table(std::begin(cases), std::end(cases));
}

TEST(ExprParser, NamesCallsAndMembers) {
    // Near-identical rows mark the borders between nodes. Item with exactly one argument is an
    // ItemRead, but with none or two it stays a MemberCall. (y) alone is wrapped in Parenthesized,
    // whereas (z) + 1 is not, since the addition already yields a value. In f(1).x(2).y.z the
    // second index is followed by a list of field names, but in f(1).x.y(2) the parser keeps
    // f(1).x and stops at the next dot, which the rest part shows.
    const Case cases[] = {
        {"f(1, x:=2)", "Call(f, [Int(1), NamedArg(x, Int(2))])"},
        {"f()", "Call(f, [])"},
        // An argument alone in parentheses is its value, not the variable.
        {"f(x, (y), (z) + 1)", "Call(f, [Var(x), Parenthesized(Var(y)), Add(Var(z), Int(1))])"},
        {"obj.M((a(1)))", "MemberCall(obj, m, [Parenthesized(Call(a, [Int(1)]))])"},
        {"Len(\"abc\")", "Call(len, [Str(\"abc\")])"},
        {"col.Item(1)", "ItemRead(Int(1), col)"},
        {"col.Item(1, 2)", "MemberCall(col, item, [Int(1), Int(2)])"},
        {"col.Item()", "MemberCall(col, item, [])"},
        {"obj.Method(1)", "MemberCall(obj, method, [Int(1)])"},
        {"obj.Prop", "MemberRead(obj, prop)"},
        {"rec.a.b", "RecordFieldRead(rec, [a, b])"},
        {"arr(2).name", "ArrayElementField(arr, [Int(2)], name)"},
        // Fields of nested records: recs(i).Inner.Name, recs(i).Parts(j).Name.
        {"f(1).x.y", "ArrayElementField(f, [Int(1)], x, [y])"},
        {"f(1).x(2).y.z", "ArrayElementField(f, [Int(1)], x, [Int(2)], [y, z])"},
        {"f(1).x.y(2)", "ArrayElementField(f, [Int(1)], x) | rest Dot"},
        // An element of the array a field of an element of an array of records holds.
        {"recs(i).Items(j, 2)", "ArrayElementField(recs, [Var(i)], items, [Var(j), Int(2)])"},
        {"recs(i).Items()", "ArrayElementField(recs, [Var(i)], items)"},
        // A record's array field of records, or an object's member: which one is told when it runs.
        {"obj.M(1).N", "ObjectRead(MethodCall(m, [Int(1)], obj), [n])"},
        {"x.Item(1).Value", "ObjectRead(Item(x, Int(1)), [value])"},
        {"x.Item(1).Foo", "ItemRead(Int(1), x) | rest Dot"},
        {"x(1)(2)", "Call(__element_of, [Call(x, [Int(1)]), Int(2)])"},
        {".Value", "WithMemberRead([value])"},
        {".Font.Bold", "WithMemberRead([font, bold])"},
        {".Item(3)", "ItemRead(Int(3), None)"},
        {".Count()", "MemberCall(None, count, [])"},
        {".Cells(1, 2)", "MemberCall(None, cells, [Int(1), Int(2)])"},
        {"Err.Number", "ErrNumber"},
        {"ERR.NUMBER", "ErrNumber"},
        {"Err.Description & Err.Source", "Concat(ErrDescription, ErrSource)"},
        {"Err.HelpFile", "ErrHelpFile"},
        {"Err.HelpContext", "ErrHelpContext"},
        {"Err.Raise", "MemberRead(err, raise)"},
        {"Err", "Var(err)"},
        {"True", "Bool(true)"},
        {"FALSE", "Bool(false)"},
        {"Nothing", "Var(nothing)"},
        {"Null", "Var(null)"},
        {"Empty", "Var(empty)"},
        {"Me", "Var(me)"},
        {"ThisWorkbook.Path", "MemberRead(thisworkbook, path)"},
    };
    // Rows with a rest part check where parsing stopped as well as the tree, so a parser that
    // consumed one token too many would fail here.
    run_table(std::begin(cases), std::end(cases));
}

// Sheet and workbook words turn into dedicated reads or calls to names starting with two
// underscores. A ThisWorkbook or ActiveWorkbook prefix leaves no trace in the tree, but
// Workbooks(...) before a sheet is kept in a WorkbookSheetRef.
TEST(ExprParser, WorkbookWords) {
    // A trailing .Value adds nothing to a cell read, so it dumps the same as the bare read, while
    // .Value2 wraps the read in a __value2 call. Literal addresses are uppercased, "a1" to "A1".
    // ActiveSheet with no member after it stays a plain variable.
    const Case cases[] = {
        {"ActiveSheet.Name", "Call(__worksheet_name, [ActiveSheetName])"},
        {"ActiveSheet.Index", "Call(__worksheet_index, [ActiveSheetName])"},
        {"activesheet.visible", "Call(__worksheet_visible, [ActiveSheetName])"},
        {"ActiveSheet", "Var(activesheet)"},
        {"ActiveSheet.Cells(1, 1).Value", "SheetCellsRead(ActiveSheetName, Int(1), Int(1))"},
        {"ActiveSheet.Range(\"b2\")", "SheetRangeRead(ActiveSheetName, \"B2\")"},
        {"Sheets.Count", "Call(__worksheets_count, [])"},
        {"Worksheets.Count", "Call(__worksheets_count, [])"},
        {"ThisWorkbook.Worksheets.Count", "Call(__worksheets_count, [])"},
        {"ActiveWorkbook.Sheets.Count", "Call(__worksheets_count, [])"},
        {"ThisWorkbook.Name", "Call(__workbook_name, [])"},
        {"ActiveWorkbook.Sheets(1).Name", "Call(__worksheet_name, [Int(1)])"},
        {"ThisWorkbook.Worksheets(\"Data\").Range(\"a1\").Value", "SheetRangeRead(Str(\"Data\"), \"A1\")"},
        {"ws.Range(\"a1\").Value", "SheetRangeRead(WorksheetVarName(ws), \"A1\")"},
        {"ws.Cells(1, 2)", "SheetCellsRead(WorksheetVarName(ws), Int(1), Int(2))"},
        {"wb.Worksheets(\"S\").Range(\"b2\")", "SheetRangeRead(Str(\"S\"), \"B2\")"},
        {"Sheets(\"Data\").Range(\"a1\").Value", "SheetRangeRead(Str(\"Data\"), \"A1\")"},
        {"Sheets(\"Data\").Name", "Call(__worksheet_name, [Str(\"Data\")])"},
        {"Sheets(\"Data\").Index", "Call(__worksheet_index, [Str(\"Data\")])"},
        {"Sheets(2).Cells(r, c + 1).Value2 * 2",
         "Mul(Call(__value2, [SheetCellsRead(Int(2), Var(r), Add(Var(c), Int(1)))]), Int(2))"},
        {"Workbooks(1).Name", "Call(__workbook_name, [Int(1)])"},
        {"Workbooks(\"b.xlsx\").Worksheets(\"D\").Cells(2, 3).Value",
         "SheetCellsRead(WorkbookSheetRef(Str(\"b.xlsx\"), Str(\"D\")), Int(2), Int(3))"},
        {"Workbooks(1).Sheets(2).Range(\"c3\")", "SheetRangeRead(WorkbookSheetRef(Int(1), Int(2)), \"C3\")"},
    };
    run_table(std::begin(cases), std::end(cases));
}

// The messages name the token that was found, with its payload for literals and identifiers, so
// these rows also pin the position at which the parser gives up. Some rows succeed on purpose, to
// mark the border next to a failing neighbour.
TEST(ExprParser, FailureMessages) {
    // Commas decide the argument count: f(1, ) has two arguments, the second an OmittedArg,
    // whereas f() has none. A named argument has no such form, so f(x := ) fails. For sheet reads
    // the final property matters: a one-index Cells(1) followed by .Value becomes an ObjectRead
    // over a navigation path, but followed by .Font it reports the missing comma of the two-index
    // form. Range(a) splits the same way between .Row and .Font.
    const Case cases[] = {
        {"+5", "error: unexpected token in expression: Plus"},
        {"&H", "error: unexpected token in expression: Amp"},
        {"", "error: unexpected token in expression: Eof"},
        {"1 +", "error: unexpected token in expression: Eof"},
        {"a = )", "error: unexpected token in expression: RParen"},
        // A position left empty is an argument left out (Replace(s, a, b, , , 1)), not a failure.
        {"f(1,, 3)", "Call(f, [Int(1), OmittedArg, Int(3)])"},
        {"f(, 2)", "Call(f, [OmittedArg, Int(2)])"},
        {"f(1, )", "Call(f, [Int(1), OmittedArg])"},
        {"f(x := )", "error: unexpected token in expression: RParen"},
        {"(1 + 2", "error: expected RParen, got Eof"},
        {"(1 + 2 3", "error: expected RParen, got Int(3)"},
        {"f(1 2)", "error: expected RParen, got Int(2)"},
        {"a.", "error: expected identifier, got Eof"},
        {"obj.(1)", "error: expected identifier, got LParen"},
        {". = 1", "error: expected identifier, got Eq"},
        {".(1)", "error: expected identifier, got LParen"},
        {"Err(Number)", "error: expected Dot, got LParen"},
        {"Sheets", "error: expected LParen, got Eof"},
        {"thisworkbook x worksheets", "error: expected Dot, got Ident(\"x\")"},
        {"ActiveSheet.Foo", "error: unexpected property after sheet reference: foo"},
        {"ActiveSheet.", "error: expected identifier, got Eof"},
        {"Worksheets().Cells(1, 1)", "error: expected a sheet name or index, got RParen"},
        {"Sheets(\"Data\").Range(\"A1\").Locked", "error: unexpected property after Range(...): locked"},
        {"Sheets(\"Data\").Range(a).Row", "ObjectRead(Nav(MethodCall(sheets, [Str(\"Data\")], thisworkbook), range, [Var(a)]), [row])"},
        {"Sheets(\"Data\").Range(a).Font", "error: Range(...) with a computed address is read through .Value or .Value2, not .font"},
        {"Sheets(1).Cells(1, 1).Text", "ObjectRead(Nav(MethodCall(sheets, [Int(1)], thisworkbook), cells, [Int(1), Int(1)]), [text])"},
        {"Sheets(1).Cells(1, 1).Style", "error: unexpected property after Cells(...): style"},
        {"Sheets(1).Cells(1).Value", "ObjectRead(Nav(MethodCall(sheets, [Int(1)], thisworkbook), cells, [Int(1)]), [value])"},
        {"Sheets(1).Cells(1).Font", "error: expected Comma, got RParen"},
        {"Workbooks(1).Close", "error: expected Worksheets(...)/Sheets(...) after Workbooks(...), got Ident(\"close\")"},
        {"Workbooks(1).Worksheets", "error: expected Worksheets(...)/Sheets(...) after Workbooks(...), got Ident(\"worksheets\")"},
        {"Workbooks(1)", "error: expected Dot, got Eof"},
        {"Workbooks().Name", "error: expected a sheet name or index, got RParen"},
    };
    // Success and failure share one outcome string, which lets both kinds of row go through the
    // same loop.
    run_table(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace korvane::parser
