// Sheet and workbook statements: each accepted member's statement kind, the unsupported
// texts, and the failure messages.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace korvane::parser {
namespace {

// The statement dispatcher's routing for statements about a sheet, as the statement parser
// does it: Sheets/Worksheets, Workbooks, ActiveSheet, ThisWorkbook., and a worksheet variable
// followed by .Range( or .Cells(.
Result<ast::Stmt> sheet_statement(Parser& p) {
    // Both routes on these two lines are entered with the leading word still current, unlike the
    // branches below, which consume it first.
    if (p.is_ident("sheets") || p.is_ident("worksheets")) return parse_sheets_stmt(p);
    if (p.is_ident("workbooks")) return parse_workbook_qualified_stmt(p);
    if (p.is_ident("activesheet")) {
        // The word is consumed here because the ActiveSheetName node already stands for it;
        // parse_sheet_property_write goes on from the token after the sheet.
        p.bump();
        return parse_sheet_property_write(p, ast::Expr::ActiveSheetName{});
    }
    // The qualifier leaves nothing in the tree: ThisWorkbook.Worksheets("Data") gives the same
    // Str("Data") as a bare Sheets("Data"). Workbooks(1), by contrast, wraps the sheet in a
    // WorkbookSheetRef.
    if (p.is_ident("thisworkbook") || p.is_ident("activeworkbook")) {
        p.bump();
        // The dot has to go before parse_sheets_stmt runs, since that parser starts at the Sheets
        // or Worksheets word. "ThisWorkbook Worksheets" fails here with "expected Dot".
        if (auto s = p.expect_tok(TokKind::Dot); !s) return fail(s.error());
        return parse_sheets_stmt(p);
    }
    // Has to stay the last route: whatever token is left is taken as a worksheet variable without
    // a check on its kind, so a row that gets here must start with a name.
    std::string name = p.advance().text;
    return parse_sheet_property_write(p, ast::Expr::WorksheetVarName{std::move(name)});
}

// Runs the routing through the shared renderer. Only one statement is read, so in "Worksheets.Add:
// x = 1" the colon shows up as the rest.
std::string stmt_outcome(std::string_view source) {
    return testing::outcome(source, [](Parser& p) { return sheet_statement(p); });
}

// Has the same shape as the row type in the object tests. Each sits in an unnamed namespace, so
// the two definitions stay separate when the files are linked into one program.
struct Case {
    const char* source;
    const char* expected;
};

// The sheet comes first in each dump that names one, and the rest of the node does not depend on
// how the sheet was written. A literal address keeps its spelling, "a1" or "A1", while a computed
// one becomes an expression. With .Value, .Value2 or no member is_formula is false; .Formula makes
// it true.
TEST(SheetStatements, AcceptedForms) {
    // Unnamed places go by position, Before and then After, so "Sheets.Add , Sheets(1), 3" skips
    // Before and gives After, Int(1) and Count, Int(3). Some arguments are accepted without a
    // trace in the dump: the password of Protect, and Type in Sheets.Add.
    const Case cases[] = {
        {"Sheets(\"Data\").Range(\"a1\").Value = 5", "SheetRangeWrite(Str(\"Data\"), \"a1\", Int(5), is_formula=false)"},
        {"Sheets(\"Data\").Range(\"a1\") = 5", "SheetRangeWrite(Str(\"Data\"), \"a1\", Int(5), is_formula=false)"},
        {"Sheets(\"Data\").Range(\"A\" & n) = 5", "SheetRangeWrite(Str(\"Data\"), Concat(Str(\"A\"), Var(n)), Int(5), is_formula=false)"},
        {"Sheets(\"Data\").Range(\"a1\").Value2 = x & \"!\"",
         "SheetRangeWrite(Str(\"Data\"), \"a1\", Concat(Var(x), Str(\"!\")), is_formula=false)"},
        {"Sheets(\"Data\").Range(\"A1\").Formula = f", "SheetRangeWrite(Str(\"Data\"), \"A1\", Var(f), is_formula=true)"},
        {"Worksheets(2).Cells(1, 1) = 0", "SheetCellsWrite(Int(2), Int(1), Int(1), Int(0))"},
        {"Worksheets(2).Cells(i, 2).Value = i * 2", "SheetCellsWrite(Int(2), Var(i), Int(2), Mul(Var(i), Int(2)))"},
        {"Sheets(\"Data\").Name = v", "SheetPropertySet(Str(\"Data\"), name, Var(v))"},
        {"Sheets(\"Data\").Visible = False", "SheetPropertySet(Str(\"Data\"), visible, Bool(false))"},
        {"Sheets(\"Data\").Select", "SheetActivate(Str(\"Data\"))"},
        {"Sheets(\"Data\").Activate", "SheetActivate(Str(\"Data\"))"},
        {"Sheets(\"Data\").Activate 1", "SheetActivate(Str(\"Data\")) | rest Int(1)"},
        {"Sheets(1).Delete", "SheetDelete(Int(1))"},
        {"Sheets(\"Data\").Protect \"pw\", UserInterfaceOnly:=True",
         "SheetProtect(Str(\"Data\"), Bool(true), protect=true)"},
        // The arguments end with the statement: what follows a colon is a statement of its own.
        {"Sheets(\"Data\").Protect Password:=\"pw\", UserInterfaceOnly:=False: x = 1",
         "SheetProtect(Str(\"Data\"), Bool(false), protect=true) | rest Colon"},
        {"Sheets(\"Data\").Unprotect", "SheetProtect(Str(\"Data\"), None, protect=false)"},
        {"Sheets(\"Data\").Unprotect \"pw\"\nx", "SheetProtect(Str(\"Data\"), None, protect=false) | rest Newline"},
        {"Sheets(\"Data\").Paste Destination:=Range(\"B2\")", "SheetPaste(Str(\"Data\"), \"B2\")"},
        {"Sheets(\"Data\").Paste", "SheetPaste(Str(\"Data\"), \"\")"},  // at the sheet's active cell
        {"Sheets.Add After:=Sheets(1)", "SheetsAdd(None, After, Int(1))"},
        {"Sheets.Add Before:=ActiveSheet, Count:=2", "SheetsAdd(None, Before, ActiveSheet, Count, Int(2))"},
        {"Worksheets.Add Count:=n + 1", "SheetsAdd(None, Count, Add(Var(n), Int(1)))"},
        {"Sheets.Add , Sheets(1), 3", "SheetsAdd(None, After, Int(1), Count, Int(3))"},
        {"Sheets.Add Type:=xlWorksheet", "SheetsAdd"},
        {"Worksheets.Add: x = 1", "SheetsAdd | rest Colon"},
        // Copy: the place named, positional or in parentheses, read to the statement's end.
        {"Worksheets(\"Template\").Copy After:=Worksheets(Worksheets.Count)",
         "SheetCopy(Str(\"Template\"), After, Call(__worksheets_count, []))"},
        {"Sheets(i + 1).Copy Before:=Sheets(\"End\")", "SheetCopy(Add(Var(i), Int(1)), Before, Str(\"End\"))"},
        {"Sheets(1).Copy , Sheets(2)", "SheetCopy(Int(1), After, Int(2))"},
        {"Sheets(1).Copy(Before:=ActiveSheet)", "SheetCopy(Int(1), Before, ActiveSheet)"},
        {"ActiveSheet.Copy After:=ws", "SheetCopy(ActiveSheetName, After, WorksheetVarName(ws))"},
        {"ws.Copy Before:=Sheets(1)", "SheetCopy(WorksheetVarName(ws), Before, Int(1))"},
        {"Sheets(1).Copy After:=Sheets(1): x = 1", "SheetCopy(Int(1), After, Int(1)) | rest Colon"},
        {"Sheets(\"Data\").Copy", "SheetCopy(Str(\"Data\"), None)"},  // refused when it runs
        {"Workbooks(1).Worksheets(\"Data\").Range(\"A1\") = 1",
         "SheetRangeWrite(WorkbookSheetRef(Int(1), Str(\"Data\")), \"A1\", Int(1), is_formula=false)"},
        {"Workbooks(\"b.xlsx\").Sheets(2).Cells(1, 1) = 1",
         "SheetCellsWrite(WorkbookSheetRef(Str(\"b.xlsx\"), Int(2)), Int(1), Int(1), Int(1))"},
        {"ThisWorkbook.Worksheets(\"Data\").Range(\"A1\") = 1",
         "SheetRangeWrite(Str(\"Data\"), \"A1\", Int(1), is_formula=false)"},
        {"ActiveSheet.Range(\"A1\").Value = 1", "SheetRangeWrite(ActiveSheetName, \"A1\", Int(1), is_formula=false)"},
        {"ActiveSheet.Name = \"Out\"", "SheetPropertySet(ActiveSheetName, name, Str(\"Out\"))"},
        {"ws.Cells(1, 1) = 1", "SheetCellsWrite(WorksheetVarName(ws), Int(1), Int(1), Int(1))"},
    };
    // The whole string is compared, so a row without a rest tail also requires that the statement
    // used up its input.
    for (const auto& c : cases) EXPECT_EQ(stmt_outcome(c.source), c.expected) << c.source;
}

// An unsupported member is a successful parse that yields an Unsupported node carrying the text.
// Skipping stops in front of a colon or newline, so the next statement is still there to be
// parsed; running past it would swallow that statement.
TEST(SheetStatements, UnsupportedMembersSkipTheRestOfTheStatement) {
    // The member is named in lower case, and the prefix tells an indexed sheet, "Sheets(...).",
    // from the collection, "Sheets.". Worksheets is reported as Sheets as well, as the Move row
    // shows.
    const Case cases[] = {
        // A place in a form the statement does not read.
        {"Sheets(\"Data\").Copy After:=Workbooks(1).Sheets(1): y",
         "Unsupported(\"Sheets(...).copy is not implemented\") | rest Colon"},
        {"Sheets(\"Data\").PrintOut", "Unsupported(\"Sheets(...).printout is not implemented\")"},
        {"Sheets.Count", "Unsupported(\"Sheets.count is not implemented\")"},
        {"Worksheets.Move x\ny", "Unsupported(\"Sheets.move is not implemented\") | rest Newline"},
        {"Workbooks(1).Activate",
         "Unsupported(\"Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)\")"},
        {"Workbooks(1).Windows(1).Visible = False",
         "Unsupported(\"Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(stmt_outcome(c.source), c.expected) << c.source;
}

// Saving or closing a workbook is an external effect: the statement's text names the member and
// says that the caller saves, so that the run is refused when the statement executes, instead of
// passing silently.
TEST(SheetStatements, WorkbookSaveAndCloseNameTheMember) {
    auto refusal = [](const char* member) {
        // The conversion to std::string is needed: a string literal and a const char* are both
        // pointers and cannot be added.
        return "Unsupported(\"'workbooks(...)." + std::string(member) +
               "': a macro may not save or close the workbook file; the workbook stays open as the run left it, and "
               "the caller saves it (save_workbook, run_and_save)\")";
    };
    // Uses std::string for the expected text instead of the Case struct, because refusal builds it
    // at run time. A const char* into that temporary would dangle as soon as the row was
    // initialised.
    const std::pair<const char*, std::string> cases[] = {
        {"Workbooks(\"a.xlsx\").Close SaveChanges:=False", refusal("close")},
        {"Workbooks(1).Save", refusal("save")},
        {"Workbooks(1).SaveAs \"/tmp/x.xlsx\"", refusal("saveas")},
        {"WORKBOOKS(1).SAVECOPYAS \"c.xlsx\": z", refusal("savecopyas") + " | rest Colon"},
    };
    // Arguments such as SaveChanges:=False are skipped with the statement and do not show as a
    // rest. The upper-case row must give the same lower-case member name.
    for (const auto& [source, expected] : cases) EXPECT_EQ(stmt_outcome(source), expected) << source;
}

// Separates parse errors from the Unsupported results above. An unknown member directly on a
// sheet, such as PrintOut, gives an Unsupported node, but an unknown one after Range(...) or
// Cells(...) is an error. Some rows succeed and mark the accepted side of that edge.
TEST(SheetStatements, FailureMessages) {
    // The token named in a message is where reading stopped, which can be well after the slip. In
    // Range(a = 1 the equals sign is read as a comparison inside the parentheses, so the complaint
    // is about the closing one at Eof. A write through Cells needs both row and column, so
    // Cells(1) = 1 fails at the missing comma, although an expression may read Cells(2).
    const Case cases[] = {
        {"Worksheets().Cells(1, 1) = 0", "error: expected a sheet name or index, got RParen"},
        {"Workbooks(1).Worksheets(x).Range(\"A1\") = 1", "SheetRangeWrite(WorkbookSheetRef(Int(1), Var(x)), \"A1\", Int(1), is_formula=false)"},
        {"Sheets(\"Data\").Range(\"A1\").ClearContents", "error: unexpected property after Range(...): clearcontents"},
        {"Sheets(\"Data\").Cells(1, 1).Font = 1", "error: unexpected property after Cells(...): font"},
        // The destination, named or first, as a literal address or any range.
        {"Sheets(\"Data\").Paste Range(\"B2\")", "SheetPaste(Str(\"Data\"), \"B2\")"},
        {"Sheets(\"Data\").Paste Destination:=Cells(1, 1)", "SheetPaste(Str(\"Data\"), \"\", Nav(None, cells, [Int(1), Int(1)]))"},
        {"Sheets(\"Data\").Paste Destination:=Range(d)", "SheetPaste(Str(\"Data\"), \"\", Range(Var(d)))"},
        {"Sheets(\"Data\").Range(a = 1", "error: expected RParen, got Eof"},
        {"Sheets(\"Data\").Range(\"A1\") 1", "error: expected Eq, got Int(1)"},
        {"Sheets(\"Data\").Name", "error: expected Eq, got Eof"},
        {"Sheets(\"Data\").Cells(1) = 1", "error: expected Comma, got RParen"},
        {"Sheets(\"Data\")", "error: expected Dot, got Eof"},
        {"Sheets(\"Data\").", "error: expected identifier, got Eof"},
        {"Sheets(\"Data\".Name = 1", "error: expected RParen, got Dot"},
        {"Sheets.", "error: expected identifier, got Eof"},
        {"Workbooks.Open \"x\"", "error: expected LParen, got Dot"},
        {"Workbooks(1)", "error: expected Dot, got Eof"},
        {"ThisWorkbook Worksheets", "error: expected Dot, got Ident(\"worksheets\")"},
    };
    // Messages are matched word for word, including how a token is printed, so rewording either
    // one means updating these rows.
    for (const auto& c : cases) EXPECT_EQ(stmt_outcome(c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace korvane::parser
