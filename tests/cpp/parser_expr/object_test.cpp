// Spreadsheet object syntax in expressions, object paths, method-call arguments, field chains
// and the lenient A1 reader.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

using testing::expr_outcome;
using testing::outcome;

// One table row: the VBA text given to the parser and the full string it must render to. EXPECT_EQ
// compares a std::string with the expected pointer, so the characters are compared, not the
// addresses.
struct Case {
    const char* source;
    // Starts with "error: " when the parse must fail. A " | rest " tail means that the parse
    // succeeded but stopped before the end of the input.
    const char* expected;
};

// Shows which spellings fold into a compact node and which stay a general object path. End becomes
// CellsEnd only from a single starting cell with a known direction name and a closing .Row or
// .Column. Range("b65536") qualifies, with row 65536 and column 2, while Range("a1:b2") is a block
// and stays a Nav under ObjectRead.
TEST(ObjectSyntax, SpreadsheetReads) {
    // The Find rows pin how loosely its named arguments are read. LookAt is accepted but leaves no
    // trace in the dump, an absent MatchCase shows as None, commas between arguments may be
    // missing, and a repeated name keeps the last value: What:=1 followed by What:=2 dumps Int(2).
    const Case cases[] = {
        {"Cells(2, 3).Value", "CellsRead(Int(2), Int(3))"},
        {"Cells(2, 3).Value2", "Call(__value2, [CellsRead(Int(2), Int(3))])"},
        {"Cells(Rows.Count, 1).End(xlUp).Row", "CellsEnd(Up, is_column=false, RowsCount, Int(1))"},
        {"Cells(1, Columns.Count).End(xlToLeft).Column", "CellsEnd(ToLeft, is_column=true, Int(1), ColumnsCount)"},
        // Rows(i) and Columns(i) are ranges of the active sheet.
        {"Rows(1)", "ObjectRead(Nav(None, rows, [Int(1)]), [])"},
        {"Columns(\"A:B\")", "ObjectRead(Nav(None, columns, [Str(\"A:B\")]), [])"},
        {"Cells(1, 1).End(xlDown).Row", "CellsEnd(Down, is_column=false, Int(1), Int(1))"},
        {"Cells(1, 1).End(XLTORIGHT).Column", "CellsEnd(ToRight, is_column=true, Int(1), Int(1))"},
        // Any other member is read through the cell End reaches (an unknown one fails).
        {"Cells(1, 1).End(xlUp).Foo", "error: Range.End is read here through .Row or .Column, not .foo"},
        {"Cells(1, 1).End(xlDown).Address", "ObjectRead(Nav(Nav(None, cells, [Int(1), Int(1)]), end, [Var(xldown)]), [address])"},
        // Of a named sheet, from a Range's cell, and inside a With block (the empty member path).
        {"ws.Cells(ws.Rows.Count, 1).End(xlUp).Row",
         "CellsEnd(Up, is_column=false, RecordFieldRead(ws, [rows, count]), Int(1), WorksheetVarName(ws))"},
        {"Sheets(\"Data\").Cells(Rows.Count, 2).End(xlUp).Row",
         "CellsEnd(Up, is_column=false, RowsCount, Int(2), Str(\"Data\"))"},
        {"Range(\"b65536\").End(xlUp).Row", "CellsEnd(Up, is_column=false, Int(65536), Int(2))"},
        {".Cells(.Rows.Count, 1).End(xlUp).Row",
         "CellsEnd(Up, is_column=false, WithMemberRead([rows, count]), Int(1), WithMemberRead([]))"},
        // From a block, End starts at its first cell.
        {"Range(\"a1:b2\").End(xlUp).Row", "ObjectRead(Nav(Range(\"A1:B2\"), end, [Var(xlup)]), [row])"},
        {"Cells(Rows.Count, 1).End(xlUp).Row + 1",
         "Add(CellsEnd(Up, is_column=false, RowsCount, Int(1)), Int(1))"},
        {"Cells.Find(What:=\"x\").Row", "CellsRowColumn(is_row=true, None, Str(\"x\"))"},
        {"Cells.Find(What:=s, LookAt:=xlWhole).Column", "CellsRowColumn(is_row=false, None, Var(s))"},
        {"Cells.Find(What:=\"x\", LookAt:=xlWhole, MatchCase:=True).Column",
         "CellsRowColumn(is_row=false, Bool(true), Str(\"x\"))"},
        {"Cells.Find(What:=1 MatchCase:=False What:=2).Row", "CellsRowColumn(is_row=true, Bool(false), Int(2))"},
        {"Cells.Find().Row", "CellsRowColumn(is_row=true, None, Str(\"\"))"},
        {"Range(\"a1:b2\").Value", "RangeRead(\"A1:B2\")"},
        {"Range(\"a1:b2\")", "Call(range, [Str(\"A1:B2\")])"},
        {"Range(\"a1\").Offset(1, 2).Value", "RangeOffsetRead(Int(1), Int(2), \"A1\")"},
        {"Rows.Count", "RowsCount"},
        {"Columns.Count", "ColumnsCount"},
        {"WorksheetFunction.Sum(1, 2)", "Call(wsf_sum, [Int(1), Int(2)])"},
        {"Application.WorksheetFunction.Sum(1, 2)", "Call(wsf_sum, [Int(1), Int(2)])"},
        {"Application.Max(1, 2)", "Call(app_max, [Int(1), Int(2)])"},  // straight from Application
        {"Cells(2, 3) + 1", "Add(CellsRead(Int(2), Int(3)), Int(1))"},     // Cells alone is its value
        {"WorksheetFunction.Match(x, r, MatchType:=0)", "Call(wsf_match, [Var(x), Var(r), NamedArg(matchtype, Int(0))])"},
        {"WorksheetFunction.Pi()", "Call(wsf_pi, [])"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // source tells which row failed, since all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(expr_outcome(c.source), c.expected) << c.source;
}

// Holds the edges of the compact shapes, so many rows here succeed. A member the compact shape
// does not know either falls back to ObjectRead, as Cells(2, 3).Text does, or is an error, as
// Cells(2, 3).Style is. A change that widens or narrows the fallback moves rows from one group to
// the other.
TEST(ObjectSyntax, SpreadsheetReadFailures) {
    // In the fallback rows a direction stays an ordinary expression: -4162 dumps as Neg(Int(4162))
    // because the minus is parsed as an operator on a positive literal. In Range(Cells(1, 1),
    // Cells(n, 2)) the argument list is empty and the two corner cells follow it as Nav nodes of
    // their own.
    const Case cases[] = {
        {"Cells(2, 3).", "error: expected identifier, got Eof"},
        {"Cells(2, 3).Text", "ObjectRead(Nav(None, cells, [Int(2), Int(3)]), [text])"},
        {"Cells(2, 3).Style", "error: unexpected property after Cells(...): style"},
        {"Cells(2)", "ObjectRead(Nav(None, cells, [Int(2)]), [])"},  // one index: read through the object path
        // Read through the object path: its value, and a direction given as a number or a
        // name the run checks.
        {"Cells(1, 1).End(xlUp)", "ObjectRead(Nav(Nav(None, cells, [Int(1), Int(1)]), end, [Var(xlup)]), [])"},
        {"Cells(1, 1).End(xlNone).Row", "ObjectRead(Nav(Nav(None, cells, [Int(1), Int(1)]), end, [Var(xlnone)]), [row])"},
        {"Cells(1, 1).End(-4162).Row", "ObjectRead(Nav(Nav(None, cells, [Int(1), Int(1)]), end, [Neg(Int(4162))]), [row])"},
        // Unlabelled arguments: Find as a range method, read through the object path.
        {"Cells.Find(\"x\").Row", "ObjectRead(Nav(Nav(None, cells, []), find, [Str(\"x\")]), [row])"},
        {"Cells.Find(What \"x\").Row", "error: expected ColonEq, got Str(\"x\")"},
        {"Cells.Select", "error: expected 'find', got Ident(\"select\")"},
        {"Cells.Find(What:=1", "error: expected RParen, got Eof"},
        {"Range(addr).Value", "Call(range, [Var(addr)])"},  // a computed address: the built-in reads it
        {"Range(\"A\" & n)", "Call(range, [Concat(Str(\"A\"), Var(n))])"},
        {"Range(\"A\" & Rows.Count).End(xlUp).Row",
         "Call(__range_end, [Concat(Str(\"A\"), RowsCount), Int(0), Bool(false)])"},
        {"Range(addr).Offset(1, 2).Value", "RangeOffsetRead(Int(1), Int(2), Var(addr))"},
        // What the fixed shapes do not read is read through the object path it names.
        {"Range(addr).Row", "ObjectRead(Range(Var(addr)), [row])"},
        {"Range(\"a1\").Offset(1, 2).Value2", "ObjectRead(Nav(Range(\"A1\"), offset, [Int(1), Int(2)]), [value2])"},
        {"Range(\"a1\").Resize(2, 2).Value", "ObjectRead(Nav(Range(\"A1\"), resize, [Int(2), Int(2)]), [value])"},
        {"Range(Cells(1, 1), Cells(n, 2))",
         "ObjectRead(Nav(None, range, [], Nav(None, cells, [Int(1), Int(1)]), Nav(None, cells, [Var(n), Int(2)])), [])"},
        {"Cells(1, 1).CurrentRegion.Rows.Count", "ObjectRead(Nav(Nav(None, cells, [Int(1), Int(1)]), currentregion, []), [rows, count])"},
        {"Range(addr).Font.Bold", "error: Range(...) with a computed address is read through .Value, .Value2, .Offset or .End, not .font"},
        {"Range(\"a1\").Resize(2, 2).Interior.Color", "error: unexpected property after Range(...): resize"},
        {"Range(\"a1\").", "error: expected identifier, got Eof"},
        {"Columns.Item", "error: expected 'count', got Ident(\"item\")"},
        {"WorksheetFunction.Pi", "error: expected LParen, got Eof"},
        {"WorksheetFunction.Sum(1", "error: expected RParen, got Eof"},
        // Without the member that makes them the application's objects, the two names read as
        // any name does: a macro may declare its own (Dim worksheetFunction), and
        // Application.ScreenUpdating and Set app = Application read the Application object.
        {"WorksheetFunction(1)", "Call(worksheetfunction, [Int(1)])"},
        {"Application.ScreenUpdating", "MemberRead(application, screenupdating)"},
        {"Application", "Var(application)"},
    };
    for (const auto& c : cases) EXPECT_EQ(expr_outcome(c.source), c.expected) << c.source;
}

// Renders parse_object_expr, whose success value is itself optional, which the shared outcome
// helper does not unwrap. There are three results: an error, a success that found no object, and
// an object.
std::string object_outcome(std::string_view source) {
    auto toks = tokenize(source);
    if (!toks) return "error: " + toks.error().text();
    // The tokens are moved out, so toks must not be read after this line.
    Parser p(std::move(*toks));
    auto r = parse_object_expr(p);
    if (!r) return "error: " + r.error().text();
    // The first star unwraps the result, the second the optional inside it. An empty optional is
    // not an error: the text simply does not form an object path, as with "5".
    std::string s = *r ? dump(**r) : std::string("None");
    // The position counts tokens, not characters. For "New Collection.Count" it is 2, since New
    // and Collection are tokens 0 and 1. It shows how much was consumed when the answer is None.
    if (!p.at_eof()) s += " | rest " + tok_debug(p.cur()) + " at " + std::to_string(p.pos);
    return s;
}

// The number of arguments picks the node: col(1) and col.Item(1) are both Item, arr(1, 2) is
// Indexed, and col.Item(1, 2) is a plain MethodCall. A leading dot gives a path whose base is
// None. A dot that cannot continue the path is left unread, so "obj." yields Var(obj) with the dot
// as the rest.
TEST(ObjectSyntax, ObjectPaths) {
    // None does not always mean that nothing was read. "5" and CreateObject("...") stop at token
    // 0, but Union(Range("a1"), 5) stops at token 7, on the 5 itself, after seven tokens were
    // consumed. A caller that wants to try another reading after None has to restore the position
    // itself.
    const Case cases[] = {
        {"New Collection", "NewCollection"},
        {"New Scripting.Dictionary", "NewDictionary"},
        {"New Class1", "NewObject(class1)"},
        {"Range(r)", "Range(Var(r))"},  // an address computed when the object is made
        {"Sheets(k)", "MethodCall(sheets, [Var(k)], thisworkbook)"},  // a sheet named or counted when it runs
        {"Sheets.Add(After:=Sheets(1))", "MethodCall(add, [Int(2), Int(1)], __sheets)"},
        {"Sheets.Add. After:=1", "error: Sheets.Add(...).after is not implemented"},
        {"New Scripting.Other", "NewObject(scripting) | rest Dot at 2"},
        {"New Collection.Count", "NewCollection | rest Dot at 2"},
        {"Range(\"b2\").SpecialCells(xlCellTypeConstants).Areas(1)",
         "Areas(SpecialCells(Range(\"B2\"), Var(xlcelltypeconstants), None), Int(1))"},
        {"rng.SpecialCells(Type:=xlCellTypeConstants, Value:=2)",
         "SpecialCells(Var(rng), Var(xlcelltypeconstants), Int(2))"},
        {"rng.SpecialCells(2, 1)", "SpecialCells(Var(rng), Int(2), Int(1))"},
        {"rng.Areas(2)", "Areas(Var(rng), Int(2))"},
        {"Union(Range(\"a1\"), Range(\"b2\"))", "Union([Range(\"A1\"), Range(\"B2\")])"},
        {"Union(a, b).Areas(2)", "Areas(Union([Var(a), Var(b)]), Int(2))"},
        {"Union(Range(\"a1\"), 5)", "None | rest Int(5) at 7"},
        {"Union(a, Union(b, 5))", "None | rest Int(5) at 8"},
        {"Worksheets(\"Data\")", "MethodCall(worksheets, [Str(\"Data\")], thisworkbook)"},
        {"Sheets(3)", "MethodCall(sheets, [Int(3)], thisworkbook)"},
        {"col(1)", "Item(col, Int(1))"},
        {"col.Item(1)", "Item(col, Int(1))"},
        {"arr(1, 2)", "Indexed(arr, [Int(1), Int(2)])"},
        {"arr()", "Indexed(arr, [])"},
        {"col.Item(1, 2)", "MethodCall(item, [Int(1), Int(2)], col)"},
        {"ws.Range(\"a1\")", "MethodCall(range, [Str(\"a1\")], ws)"},
        {"rng.Resize(2, 2)", "MethodCall(resize, [Int(2), Int(2)], rng)"},
        {"obj.Font", "Var(obj) | rest Dot at 1"},  // a range's member, read or set by the statement
        {"obj.Child", "Member(child, obj)"},
        {"obj.", "Var(obj) | rest Dot at 1"},
        {"Range(\"a1\").Offset(1, 0)", "Nav(Range(\"A1\"), offset, [Int(1), Int(0)])"},
        {"Range(\"a1\").Offset(1, 0).Value", "Nav(Range(\"A1\"), offset, [Int(1), Int(0)]) | rest Dot at 11"},
        {"Nothing", "Var(nothing)"},
        {"CreateObject", "Var(createobject)"},
        {"CreateObject(\"Scripting.FileSystemObject\")", "None | rest Ident(\"createobject\") at 0"},
        {"GetObject(\"x\")", "None | rest Ident(\"getobject\") at 0"},
        {"5", "None | rest Int(5) at 0"},
        {"(y)", "None | rest LParen at 0"},
        {".Item(2)", "Item(None, Int(2))"},
        {".Range(\"a1\")", "MethodCall(range, [Str(\"a1\")], None)"},
        {".Font", "Member(font, None)"},
        {". 5", "None | rest Dot at 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(object_outcome(c.source), c.expected) << c.source;
}

// These inputs fail outright instead of giving None, because the form was recognised and then
// broke off or was malformed. Compare Union(a b), an error for the missing comma, with
// Union(Range("a1"), 5) in ObjectPaths, which is well formed but holds something that is no
// object.
TEST(ObjectSyntax, ObjectPathFailures) {
    // SpecialCells takes its named arguments in one order: Type then Value is accepted in
    // ObjectPaths, while Value then Type fails here at a := sign. Bare Sheets fails too, as it
    // needs an index in parentheses or a member after it.
    const Case cases[] = {
        {"Sheets", "error: expected LParen, got Eof"},
        {"Sheets()", "error: expected a sheet name or index, got RParen"},
        {"New 5", "error: expected identifier, got Int(5)"},
        {"Range(r", "error: expected RParen, got Eof"},
        {"rng.SpecialCells(Value:=2, Type:=1)", "error: expected RParen, got ColonEq"},
        {"rng.Areas(1", "error: expected RParen, got Eof"},
        {"Union(a b)", "error: expected RParen, got Ident(\"b\")"},
        {"col.Item(1", "error: expected RParen, got Eof"},
    };
    // No expected text carries a position, since object_outcome returns on an error before it
    // looks at the remaining tokens.
    for (const auto& c : cases) EXPECT_EQ(object_outcome(c.source), c.expected) << c.source;
}

// Joins the dumps in the same bracketed style that argument lists have inside other dumps, so an
// empty list reads "[]".
std::string list_dump(const std::vector<ast::Expr>& xs) {
    std::string s = "[";
    for (size_t i = 0; i < xs.size(); ++i) {
        // The separator goes in front of each element but the first, which avoids a trailing
        // comma.
        if (i) s += ", ";
        s += dump(xs[i]);
    }
    return s + "]";
}

// An argument list written without call parentheses ends at a colon, a newline or the end of
// input, and the terminator stays unread for the statement parser. Parentheses around the whole
// list are dropped, as in "(1, 2)", but in "(1) & 2, 3" they belong to the first expression, which
// gives Concat(Int(1), Int(2)) and then Int(3).
TEST(ObjectSyntax, MethodCallArguments) {
    // A gap keeps its place: "1, , 3" yields three entries with OmittedArg in the middle, so the 3
    // is still the third argument.
    const Case cases[] = {
        {"1, 2", "[Int(1), Int(2)]"},
        // The parentheses hold the first argument only when the list goes on after them.
        {"(1), 2", "[Int(1), Int(2)]"},
        {"(1) & 2, 3", "[Concat(Int(1), Int(2)), Int(3)]"},
        {"(1, 2)", "[Int(1), Int(2)]"},
        {"(a:=1, 2)", "[NamedArg(a, Int(1)), Int(2)]"},
        {"", "[]"},
        {": x", "[] | rest Colon"},
        {"\nx", "[] | rest Newline"},
        {"x:=1, 2", "[NamedArg(x, Int(1)), Int(2)]"},
        {"1, , 3", "[Int(1), OmittedArg, Int(3)]"},
    };
    for (const auto& c : cases) {
        auto toks = tokenize(c.source);
        // ASSERT is needed because the next line dereferences toks. It leaves the test at once, so
        // the rows after a failing one are not run.
        ASSERT_TRUE(toks);
        Parser p(std::move(*toks));
        auto r = parse_method_call_args(p);
        std::string got = r ? list_dump(*r) : "error: " + r.error().text();
        // The leftover token is added only after a successful parse; on an error the message alone
        // is compared.
        if (r && !p.at_eof()) got += " | rest " + tok_debug(p.cur());
        EXPECT_EQ(got, c.expected) << c.source;
    }
}

// The chain comes back as plain lower-case names, and reading stops before the first token that
// cannot extend it.
TEST(ObjectSyntax, DotFieldChain) {
    auto p = testing::parser_for(".Font.Bold = 1");
    EXPECT_EQ(parse_dot_field_chain(p), (std::vector<std::string>{"font", "bold"}));
    // The equals sign must still be current, so that the caller can go on to read the assignment.
    EXPECT_TRUE(p.at(TokKind::Eq));

    auto q = testing::parser_for(".Font.");
    EXPECT_EQ(parse_dot_field_chain(q), (std::vector<std::string>{"font"}));
    // The second dot has no name after it, so it is not consumed: a dot is taken only together
    // with its name.
    EXPECT_TRUE(q.at(TokKind::Dot));

    auto r = testing::parser_for(". 5");
    EXPECT_TRUE(parse_dot_field_chain(r).empty());
    // With no name after the very first dot the parser has not moved at all, which leaves the
    // caller free to read the text in another way.
    EXPECT_EQ(r.pos, 0u);
}

// The pair is column first, then row. Letters count in base 26 with A as 1, so AA is 1*26+1 = 27
// and XFD is (24*26+6)*26+4 = 16384.
TEST(ObjectSyntax, LenientCellAddress) {
    using P = std::pair<uint32_t, uint32_t>;
    // Spaces around the address are dropped and lower case is accepted.
    EXPECT_EQ(parse_cell_addr(" b10 "), P(2, 10));
    EXPECT_EQ(parse_cell_addr("AA1"), P(27, 1));
    // Row 0 is returned as it stands. The reader does not check that the cell exists, so code that
    // needs a real row must test for it.
    EXPECT_EQ(parse_cell_addr("A0"), P(1, 0));
    EXPECT_EQ(parse_cell_addr("xfd1048576"), P(16384, 1048576));
    // This is the largest row that fits in 32 bits. One more, 4294967296, is in the rejected list
    // below, so overflow gives no value instead of wrapping.
    EXPECT_EQ(parse_cell_addr("B4294967295"), P(2, 4294967295u));
    // Everything before the first digit folds, unchecked: '$' is 36, so $A gives (36-64)*26+1
    // in wrapping 32-bit arithmetic.
    EXPECT_EQ(parse_cell_addr("$A1"), P(static_cast<uint32_t>((36u - 64u) * 26u + 1u), 1));
    // Rejected are addresses with no letters, with no digits, with anything after the digits, or
    // with a row too large for 32 bits. "B1 2" shows that a space inside the address is not
    // skipped.
    for (const char* bad : {"10", "B", "B1C", "B99999999999", "", "  ", "B1 2", "B4294967296"})
        EXPECT_FALSE(parse_cell_addr(bad).has_value()) << bad;
}

}  // namespace
}  // namespace korvane::parser
