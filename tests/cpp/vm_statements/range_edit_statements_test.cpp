// The range statements that edit more than cell values, run through the entry run: Copy and
// Paste (with CutCopyMode), row and column insertion and deletion, Sort, and the SpecialCells
// object expression.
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

// One script body, without its Sub line, and its expected result. The failure stands before the
// lines here, so a case that succeeds has to spell out the empty string.
struct Case {
    const char* name;
    std::string body;
    std::string failure;  // empty: the run succeeds
    std::vector<std::string> lines;
};

// Each case runs in a fresh interpreter whose sheet1 holds A1..A4 = 1..4 and B1..B4 = "d",
// "b", "c", "a".
const char* kFixture =
    "Sub Fill()\nFor i = 1 To 4\nCells(i, 1) = i\nNext\nRange(\"B1\").Value = \"d\"\nRange(\"B2\").Value = \"b\"\n"
    "Range(\"B3\").Value = \"c\"\nRange(\"B4\").Value = \"a\"\nEnd Sub\n";

// Runs each body as Main after Fill has set up the cells. The two are separate runs on one
// interpreter, so the cells carry over while Fill's loop variable does not.
void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreter vm;
        auto prog = parse_or_die(std::string(kFixture) + "Sub Main()\n" + c.body + "\nEnd Sub\n");
        // A failing ASSERT returns from this helper, so the cases after it would not run; a body
        // is pointless without its cells.
        ASSERT_TRUE(vm.run_sub(prog, "Fill"));
        auto r = vm.run_sub(prog, "Main");
        EXPECT_EQ(r ? std::string() : r.error(), c.failure);
        EXPECT_EQ(vm.out.debug_output, c.lines);
        // Checked after failing cases as well: a paste onto another sheet has to bring the active
        // sheet back whether or not it succeeds. A body that adds a sheet must therefore activate
        // sheet1 again itself.
        EXPECT_EQ(vm.wb.active(), "sheet1");
    }
}

}  // namespace

// A Copy with a destination pastes at once, while a bare Copy fills a clipboard that a later Paste
// reads and that CutCopyMode = False empties. A Copy without an object fails in three ways: a
// Range variable never set, a name never declared, and an object of another type each have their
// own message.
TEST(RangeEditStatements, CopyAndPaste) {
    // A one-cell destination takes the shape of the source, so A1:B1 copied to D1 also fills E1. A
    // larger destination must fit: A1:A2 is 2x1 and B2:C9 is 8x2, so that paste fails. After
    // pasting onto Other, B2 of sheet1 still reads "b", which shows that the active sheet was not
    // written.
    check_cases({
        {"copy with a destination", "Range(\"A1:B1\").Copy Destination:=Range(\"D1\")\nDebug.Print Range(\"D1\").Value, Range(\"E1\").Value",
         "", {"1\td"}},
        {"copy with the destination as the first argument",
         "Range(\"A1:B1\").Copy Range(\"D1\")\nDim r As Range\nSet r = Range(\"A2\")\nr.Copy Range(\"$D$2\")\n"
         "Debug.Print Range(\"D1\").Value, Range(\"E1\").Value, Range(\"D2\").Value",
         "", {"1\td\t2"}},
        {"copy with absolute markers", "Range(\"$A$2:$B$2\").Copy\nRange(\"$D$5\").Paste\nDebug.Print Range(\"D5\").Value, Range(\"E5\").Value",
         "", {"2\tb"}},
        {"paste transposed", "Range(\"A1:A3\").Copy\nRange(\"D1\").PasteSpecial Transpose:=True\n"
                             "Debug.Print Range(\"D1\").Value, Range(\"E1\").Value, Range(\"F1\").Value",
         "", {"1\t2\t3"}},
        {"CutCopyMode False empties the clipboard", "Range(\"A1\").Copy\nApplication.CutCopyMode = False\nRange(\"D1\").Paste",
         "Paste error: Clipboard is empty", {}},
        {"CutCopyMode True keeps it", "Range(\"A1\").Copy\nApplication.CutCopyMode = True\nRange(\"D1\").Paste\nDebug.Print Range(\"D1\").Value",
         "", {"1"}},
        {"paste before any copy", "Range(\"D1\").Paste", "Paste error: Clipboard is empty", {}},
        {"an invalid source", "Range(\"A1:ZZ!\").Copy", "RangeCopy: invalid source range 'A1:ZZ!'", {}},
        {"a range variable", "Dim r As Range\nSet r = Range(\"B1:B2\")\nr.Copy Destination:=Range(\"E3\")\n"
                             "Debug.Print Range(\"E3\").Value, Range(\"E4\").Value",
         "", {"d\tb"}},
        {"a range variable of another sheet",
         "Sheets.Add.Name = \"Other\"\nSheets(\"sheet1\").Activate\nWorksheets(\"Other\").Range(\"A1\").Value = 9\n"
         "Dim w As Worksheet\nSet w = Worksheets(\"Other\")\nDim r As Range\n"
         "Set r = w.Range(\"A1\")\nr.Copy\n"
         "Range(\"C1\").Paste\nDebug.Print Range(\"C1\").Value",
         "", {"9"}},
        {"a variable holding Nothing", "Dim r As Range\nr.Copy", "Object variable or With block variable not set", {}},
        {"a name that holds no object", "q.Copy", "'q' is Nothing \xE2\x80\x94 Set was never called", {}},
        {"a Collection is no range", "Dim c As New Collection\nc.Copy", "Copy: expected a Range object, got a Collection reference", {}},
        {"paste onto a named sheet; the active sheet stays",
         "Sheets.Add.Name = \"Other\"\nSheets(\"sheet1\").Activate\n"
         "Range(\"A1:A2\").Copy\nSheets(\"Other\").Paste Destination:=Range(\"B2\")\n"
         "Debug.Print Worksheets(\"Other\").Range(\"B3\").Value, \"[\" & Range(\"B2\").Value & \"]\"",
         "", {"2\t[b]"}},
        {"a failed paste onto a named sheet restores the active sheet",
         "Sheets.Add.Name = \"Other\"\nSheets(\"sheet1\").Activate\n"
         "Range(\"A1:A2\").Copy\nSheets(\"Other\").Paste Destination:=Range(\"B2:C9\")",
         "Paste error: shape mismatch (source 2x1, destination 8x2)", {}},
    });
}

// An index may be a number, numeric text, column letters or a band such as "$A:$B"; a band may be
// reversed, and dollar signs make no difference. Fractions are cut off, so 2.9 means row 2. Text
// that is none of these fails as a number conversion, and an index outside the grid is an invalid
// argument.
TEST(RangeEditStatements, RowsAndColumns) {
    // B2:C3 as entire rows removes rows 2 and 3, so A4's 4 arrives in A2. "$3:2" inserts two rows
    // at row 2, moving the 2 down to A4. XFD is column 16384, the last one, so XFE is refused just
    // like 16385. Rows(1 / 0) on a protected sheet reports the protection, not the division,
    // because protection is tested first.
    check_cases({
        {"delete a row", "Rows(2).Delete\nDebug.Print Range(\"A2\").Value, Range(\"A3\").Value", "", {"3\t4"}},
        {"insert a row", "Rows(2).Insert\nDebug.Print \"[\" & Range(\"A2\").Value & \"]\", Range(\"A3\").Value", "", {"[]\t2"}},
        {"a fractional index truncates", "Rows(2.9).Delete\nDebug.Print Range(\"A2\").Value", "", {"3"}},
        {"insert a column", "Columns(1).Insert\nDebug.Print Range(\"B4\").Value, Range(\"C4\").Value", "", {"4\ta"}},
        {"delete a column", "Columns(1).Delete\nDebug.Print Range(\"A4\").Value", "", {"a"}},
        {"entire rows of a range", "Range(\"B2:C3\").EntireRow.Delete\nDebug.Print Range(\"A2\").Value", "", {"4"}},
        {"entire rows inserted", "Range(\"A2:A3\").EntireRow.Insert\nDebug.Print Range(\"A4\").Value", "", {"2"}},
        {"entire columns of a range", "Range(\"C1:D1\").EntireColumn.Insert\nRange(\"$A$9\").EntireColumn.Delete\n"
                                      "Debug.Print Range(\"A1\").Value",
         "", {"d"}},
        {"row 0", "Rows(0).Delete", "Invalid procedure call or argument", {}},
        {"a negative row", "Rows(-3).Insert", "Invalid procedure call or argument", {}},
        {"a column past the grid", "Columns(16385).Delete", "Invalid procedure call or argument", {}},
        {"column letters", "Columns(\"a\").Delete\nDebug.Print Range(\"A4\").Value", "", {"a"}},
        {"a band of absolute letters", "Columns(\"$A:$B\").Insert\nDebug.Print Range(\"C1\").Value, Range(\"D4\").Value", "",
         {"1\ta"}},
        {"a reversed band", "Columns(\"B:A\").Delete\nDebug.Print \"[\" & Range(\"A1\").Value & \"]\"", "", {"[]"}},
        {"numeric text is still a number", "Columns(\"1\").Delete\nDebug.Print Range(\"A4\").Value", "", {"a"}},
        {"a cell address is no column", "Columns(\"A1\").Delete", "Cannot convert 'A1' to number", {}},
        {"letters past the grid", "Columns(\"XFE\").Insert", "Invalid procedure call or argument", {}},
        {"a band of rows as a recorder writes it", "Rows(\"2:2\").Delete\nDebug.Print Range(\"A2\").Value", "", {"3"}},
        {"a band of several rows inserted", "Rows(\"$3:2\").Insert Shift:=xlDown\nDebug.Print Range(\"A1\").Value, "
                                            "\"[\" & Range(\"A3\").Value & \"]\", Range(\"A4\").Value",
         "", {"1\t[]\t2"}},
        {"rows selected then deleted", "Rows(\"2:3\").Select\nSelection.Delete Shift:=xlUp\nDebug.Print Range(\"A2\").Value", "",
         {"4"}},
        {"row 0 in a band", "Rows(\"0:2\").Delete", "Invalid procedure call or argument", {}},
        {"a cell address is no band of rows", "Rows(\"A1:B2\").Delete", "Cannot convert 'A1:B2' to number", {}},
        {"EntireColumn and EntireRow of Columns and Rows",
         "Columns(\"A\").EntireColumn.Insert\nRows(1).EntireRow.Delete\nDebug.Print Range(\"B1\").Value, Range(\"C1\").Value", "",
         {"2\tb"}},
        {"an invalid address", "Range(\"A1:ZZ!\").EntireRow.Delete", "RangeDelete: invalid address 'A1:ZZ!'", {}},
        {"an invalid insert address", "Range(\"A1:ZZ!\").EntireColumn.Insert", "RangeInsert: invalid address 'A1:ZZ!'", {}},
        {"an insertion pushing a value off the grid",
         "Range(\"A1048576\").Value = 1\nRows(1).Insert",
         "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 1", {}},
        {"a protected sheet is refused before the index is evaluated", "Sheets(\"sheet1\").Protect\nRows(1 / 0).Delete",
         "Cannot edit: sheet 'sheet1' is protected", {}},
        {"a protected sheet refuses range rows", "Sheets(\"sheet1\").Protect\nRange(\"A1\").EntireRow.Insert",
         "Cannot edit: sheet 'sheet1' is protected", {}},
        {"whole rows and columns written as addresses, and a name for whole rows",
         "Range(\"$3:3\").Delete Shift:=xlUp\nRange(\"B:B\").Insert\nRange(\"1:1\").Name = \"Top\"\n"
         "Range(\"Top\").Delete\nDebug.Print Range(\"A1\").Value, Range(\"C1\").Value, \"[\" & Range(\"B1\").Value & \"]\"",
         "", {"2\tb\t[]"}},
    });
}

// A block of cells inserted or deleted without a direction is refused: the spreadsheet program
// guesses the direction from the block's shape, and taking the block's rows instead would move
// or destroy the other columns' cells. Every form of the statement is refused with the same kind
// of failure, and no cell moves.
TEST(RangeEditStatements, BlockOfCellsWithoutShiftRefusedAndNoCellMoves) {
    // The same edit written as a literal address, with absolute markers, on one cell, through
    // Cells and through a defined name, so that no form gets past the refusal.
    const std::vector<std::string> statements = {
        "Range(\"A2:A3\").Delete",
        "Range(\"$A$2:$B$3\").Insert",
        "Range(\"B2\").Delete",
        "Cells(2, 1).Insert",
        "Range(\"A2:A3\").Name = \"Block\"\nRange(\"Block\").Delete",
    };
    for (const auto& statement : statements) {
        // The verb is taken from the statement's own text, so a new entry in the list must contain
        // "Insert" exactly when it inserts.
        const bool insert = statement.find("Insert") != std::string::npos;
        const std::string verb = insert ? "insert" : "delete";
        // The start shared by the trapped Err.Description and the untrapped failure. The script
        // cuts the description to this length with Left, so the printed line does not depend on
        // the advice that follows it.
        const std::string refused = "'" + verb + "' is not supported for a block of cells, whose cells alone would shift";
        // The statement runs twice in one script. First it is trapped, which allows printing the
        // error number and then all eight cells to show that none moved; after On Error GoTo 0 it
        // runs again and its failure ends Main with the full message. The case name points into
        // the statement string, which outlives this call.
        check_cases({
            {statement.c_str(),
             "On Error Resume Next\n" + statement + "\nDebug.Print Err.Number, Left(Err.Description, " +
                 std::to_string(refused.size()) + ")\nOn Error GoTo 0\n"
                 "Debug.Print Range(\"A1\").Value, Range(\"A2\").Value, Range(\"A3\").Value, Range(\"A4\").Value, "
                 "Range(\"B1\").Value, Range(\"B2\").Value, Range(\"B3\").Value, Range(\"B4\").Value\n" + statement,
             refused + ": only whole rows or columns (EntireRow, EntireColumn, Rows(...), Columns(...)) can be " +
                 (insert ? "inserted" : "deleted"),
             {"1004\t" + refused, "1\t2\t3\t4\td\tb\tc\ta"}},
        });
    }
}

// With Shift:= a block moves only its own columns' cells down or up (its rows' cells right or
// left); the cells beside it stay, and formulas follow the cells that moved: a reference to a
// deleted cell reads #REF!, a range lying in the block's columns shrinks or grows, and one that
// reaches beside them stays as written. A direction the edit cannot take is error 1004.
TEST(RangeEditStatements, BlockOfCellsShiftsItsOwnCells) {
    // Prints twelve cells on one line, with an empty cell as nothing between two tabs. The leading
    // newline ends the statement it is appended to. The cells are chosen to show both the moved
    // block and its neighbours: A1 to A6, B2, B3, B4, B6, C2 and D2.
    const std::string print =
        "\nDebug.Print Range(\"A1\").Value, Range(\"A2\").Value, Range(\"A3\").Value, Range(\"A4\").Value, "
        "Range(\"A5\").Value, Range(\"A6\").Value, Range(\"B2\").Value, Range(\"B3\").Value, Range(\"B4\").Value, "
        "Range(\"B6\").Value, Range(\"C2\").Value, Range(\"D2\").Value";
    // E1 holds one reference of each kind: a cell in the edited column, a cell beside it, a range
    // inside the column and a range reaching past it. A8 lies below the edit, so its formula moves
    // itself as well as having its reference adjusted.
    const std::string formulas =
        "Range(\"E1\").Formula = \"=A3+B3+SUM(A1:A4)+SUM(A1:B4)\"\nRange(\"A8\").Formula = \"=A4*10\"\n";
    // Deleting A2:A3 upwards brings A4's 4 to A2 and leaves column B alone. In E1 the deleted A3
    // becomes #REF! and A1:A4 shrinks to A1:A2, while A1:B4 stays; A8 moves to A6 and reads
    // =A2*10. Inserting two cells there turns A3 into A5 and A1:A4 into A1:A6, and A8 moves to
    // A10. Inserting at A2:B2 to the right carries 2 and "b" to C2 and D2.
    check_cases({
        {"deleted shifting up", "Range(\"A2:A3\").Delete Shift:=xlUp" + print, "",
         {"1\t4\t\t\t\t\tb\tc\ta\t\t\t"}},
        {"inserted shifting down", "Range(\"A3:B4\").Insert Shift:=xlShiftDown" + print, "",
         {"1\t2\t\t\t3\t4\tb\t\t\ta\t\t"}},
        {"inserted shifting right through a range variable",
         "Dim r As Range\nSet r = Range(\"A2:B2\")\nr.Insert Shift:=xlToRight" + print, "",
         {"1\t\t3\t4\t\t\t\tc\ta\t\t2\tb"}},
        {"deleted shifting left, positional", "Range(\"A2\").Delete xlShiftToLeft" + print, "",
         {"1\tb\t3\t4\t\t\t\tc\ta\t\t\t"}},
        {"formulas follow a deletion", formulas + "Range(\"A2:A3\").Delete Shift:=xlUp\n"
         "Debug.Print Range(\"E1\").Formula, Range(\"A6\").Formula, Range(\"A8\").Formula", "",
         {"=#REF!+B3+SUM(A1:A2)+SUM(A1:B4)\t=A2*10\t"}},
        {"formulas follow an insertion", formulas + "Range(\"A2:A3\").Insert Shift:=xlDown\n"
         "Debug.Print Range(\"E1\").Formula, Range(\"A10\").Formula", "",
         {"=A5+B3+SUM(A1:A6)+SUM(A1:B4)\t=A6*10"}},
        {"selection deleted shifting up", "Range(\"B2:B3\").Select\nSelection.Delete Shift:=xlUp" + print, "",
         {"1\t2\t3\t4\t\t\ta\t\t\t\t\t"}},
        {"an insertion shifting up",
         "On Error Resume Next\nRange(\"A2\").Insert Shift:=xlUp\nDebug.Print Err.Number, Err.Description" + print,
         "", {"1004\tInsert method of Range class failed: Shift:=-4162 is not a direction an insertion shifts cells in "
              "(xlShiftDown, xlShiftToRight) (Error 1004)",
              "1\t2\t3\t4\t\t\tb\tc\ta\t\t\t"}},
    });
}

// Whole rows of the range move together, so the tests sort by the letters in column B and read the
// numbers in column A to see the new order. Without a Header argument the first row is sorted like
// the others.
TEST(RangeEditStatements, Sort) {
    // Column B is d, b, c, a beside 1, 2, 3, 4. Descending with a header keeps row 1 in place and
    // orders the rest c, b, a, giving 1, 3, 2, 4. Ascending without one gives a, b, c, d, so 4, 2,
    // 3, 1. Order 2 and header 1 are the numeric forms of xlDescending and xlYes.
    check_cases({
        {"descending by column B with a header",
         "Range(\"A1:B4\").Sort Key1:=Range(\"B1\"), Order1:=xlDescending, Header:=xlYes\n"
         "Debug.Print Range(\"A1\").Value, Range(\"A2\").Value, Range(\"A3\").Value, Range(\"A4\").Value",
         "", {"1\t3\t2\t4"}},
        {"ascending by column B without a header",
         "Range(\"A1:B4\").Sort Key1:=Range(\"B1\"), Order1:=xlAscending\n"
         "Debug.Print Range(\"A1\").Value, Range(\"A2\").Value, Range(\"A3\").Value, Range(\"A4\").Value",
         "", {"4\t2\t3\t1"}},
        {"the key as a column range, the order and header as numbers",
         "Range(\"A1:B4\").Sort Key1:=Range(\"B1:B4\"), Order1:=2, Header:=1\n"
         "Debug.Print Range(\"A1\").Value, Range(\"A2\").Value, Range(\"A3\").Value, Range(\"A4\").Value",
         "", {"1\t3\t2\t4"}},
        {"an invalid address", "Range(\"A1:ZZ!\").Sort Key1:=Range(\"A1\")", "RangeSort: invalid address 'A1:ZZ!'", {}},
        {"a protected sheet", "Sheets(\"sheet1\").Protect\nRange(\"A1:B4\").Sort Key1:=Range(\"A1\")",
         "Cannot edit: sheet 'sheet1' is protected", {}},
    });
}

// Matching cells come back as one Range of several areas, joined along a row where they touch.
// Finding nothing is an error rather than a Nothing result, so a script has to trap it.
TEST(RangeEditStatements, SpecialCells) {
    // With F2 filled, the blanks of E1:G3 are 3 above, 1 on each side and 3 below: 8 cells in 4
    // areas. Rows.Count and Columns.Count look at the first area, E1:G1, hence 1 and 3. A full
    // sheet is 1048576 * 16384 = 17179869184 cells, far past the limit of 5000000, yet type 12
    // passes because it visits no cells.
    check_cases({
        {"blanks around the centre", "Range(\"F2\").Value = 5\nDim r As Range\nSet r = Range(\"E1:G3\").SpecialCells(xlCellTypeBlanks)\n"
                             "Debug.Print r.Areas.Count, r.Address",
         "", {"4\t$E$1:$G$1,$E$2,$G$2,$E$3:$G$3"}},
        {"counts over several areas: cells of all, rows and columns of the first",
         "Range(\"F2\").Value = 5\nDim r As Range\nSet r = Range(\"E1:G3\").SpecialCells(xlCellTypeBlanks)\n"
         "Debug.Print r.Cells.Count, r.Count, r.Rows.Count, r.Columns.Count\n"
         "Set r = Range(\"B2:D5\")\nDebug.Print r.Cells.Count, r.Count, r.Rows.Count, r.Columns.Count",
         "", {"8\t8\t1\t3", "12\t12\t4\t3"}},
        {"constants, numbers only", "Dim r As Range\nSet r = Range(\"A1:B4\").SpecialCells(xlCellTypeConstants, 1)\n"
                                    "Debug.Print r.Address",
         "", {"$A$1:$A$4"}},
        {"nothing matches", "Dim r As Range\nSet r = Range(\"A1:B4\").SpecialCells(xlCellTypeFormulas)",
         "SpecialCells: no cells were found (Error 1004)", {}},
        {"a whole sheet is past the scan limit", "Dim r As Range\nSet r = Range(\"A1:XFD1048576\").SpecialCells(2)",
         "BUDGET: SpecialCells scan limit exceeded (17179869184; maximum is 5000000)", {}},
        {"visible cells need no scan", "Dim r As Range\nSet r = Range(\"A1:XFD1048576\").SpecialCells(12)\nDebug.Print r.Address",
         "", {"$A$1:$XFD$1048576"}},
        {"an unknown type", "Dim r As Range\nSet r = Range(\"A1\").SpecialCells(7)", "SpecialCells: unsupported cell type 7 (Error 1004)",
         {}},
        {"the operand must be a range", "Dim w As Worksheet\nSet w = ActiveSheet\nDim r As Range\nSet r = w.SpecialCells(2)",
         "SpecialCells: expected a Range object, got a Worksheet reference", {}},
    });
}

// Copy takes values only, and structural edits move formula references with the cells.
TEST(RangeEditStatements, FormulasAcrossCopiesAndEdits) {
    Interpreter vm;
    // The order matters: the copy is made before the edits, so both formulas pass through the same
    // row deletion and column insertion and can be compared afterwards.
    auto prog = parse_or_die(std::string(kFixture) +
                             "Sub Main()\nRange(\"C1\").Formula = \"=A4*10\"\nRange(\"C1\").Copy Destination:=Range(\"D1\")\n"
                             "Rows(2).Delete\nColumns(1).Insert\nEnd Sub\n");
    ASSERT_TRUE(vm.run_sub(prog, "Fill"));
    auto r = vm.run_sub(prog, "Main");
    ASSERT_TRUE(r) << r.error();
    // Row 1, columns 4 to 5, that is D1 and E1, where the original and its copy end up after the
    // inserted column. The row deletion leaves both in row 1.
    auto f = vm.read_formula_rect("sheet1", 1, 4, 1, 5);
    EXPECT_EQ(f[0][0], std::optional<std::string>("=B3*10"));  // C1 moved to D1, A4 to B3
    // The pasted copy is the formula moved one column (=B4*10, B4 holding "a"), then moved by
    // the edits as the original was.
    EXPECT_EQ(f[0][1], std::optional<std::string>("=C3*10"));
    // The copy now refers to C3, where the "a" from B4 went: up one row, then right one column.
    // Text times 10 has no numeric value, so the cell holds an error, which also shows that the
    // pasted formula was evaluated.
    EXPECT_TRUE(vm.get_cell(1, 5).is_error());
}
