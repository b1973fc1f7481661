"""Ranges handed to procedures and containers, formula reads, cuts onto other sheets, whole-column
copies and tables made from macros (ListObjects), as hand-written and recorded macros use them.
Expected cells are what Excel gives, worked out by hand; the saved table is read back by
openpyxl."""
import openpyxl
import pytest

import korvane


def run(code, vm=None, macro="M"):
    vm = vm or korvane.Vm()
    vm.run(code, macro)
    return vm


# Each case: a module whose Sub M leaves its results in A1:D3, and those cells.
ARGUMENT_CASES = [
    # An untyped parameter receives the range itself: TypeName, a write through it, its address.
    ('Sub Baz(r)\n Cells(1, 1).Value = TypeName(r)\n r.Value = 5\n Cells(1, 2).Value = r.Address\nEnd Sub\n'
     'Sub M()\n Baz Range("C2:D3")\nEnd Sub',
     [["Range", "$C$2:$D$3", None, None], [None, None, 5, 5], [None, None, 5, 5]]),
    # ByVal Variant passes the reference too: Offset and a write land on the sheet.
    ('Sub Baz(ByVal r As Variant)\n r.Offset(1, 0).Value = "below"\n Cells(1, 2).Value = r.Row\nEnd Sub\n'
     'Sub M()\n Baz ActiveSheet.Cells(1, 4)\nEnd Sub',
     [[None, 1, None, None], [None, None, None, "below"], [None, None, None, None]]),
    # For Each over the parameter visits its cells.
    ('Sub Bump(r)\n For Each c In r\n  c.Value = c.Value + 1\n Next\nEnd Sub\n'
     'Sub M()\n Range("A1:A3").Value = 1\n Bump Range("A1:A3")\nEnd Sub',
     [[2, None, None, None], [2, None, None, None], [2, None, None, None]]),
    # A Variant holding a range, a Function's range result and a Collection's range item.
    ('Function Target() As Range\n Set Target = Range("B2")\nEnd Function\n'
     'Sub Mark(r, text)\n r.Value = text\nEnd Sub\n'
     'Sub M()\n Dim v As Variant\n Set v = Range("A1")\n Mark v, "var"\n Mark Target(), "fn"\n'
     ' Set col = New Collection\n col.Add Range("C3")\n Mark col(1), "item"\n'
     ' For Each x In col\n  Cells(1, 4).Value = TypeName(x)\n Next\nEnd Sub',
     [["var", None, None, "Range"], [None, "fn", None, None], [None, None, "item", None]]),
    # A ByRef Variant parameter set to another range changes the caller's variable.
    ('Sub Move(r)\n Set r = r.Offset(0, 1)\nEnd Sub\n'
     'Sub M()\n Set t = Range("A1")\n Move t\n t.Value = "moved"\nEnd Sub',
     [[None, "moved", None, None], [None, None, None, None], [None, None, None, None]]),
    # In parentheses the argument is the range's value, and a Function taking a value still
    # gets a value.
    ('Sub Show(v)\n Cells(2, 1).Value = TypeName(v)\nEnd Sub\n'
     'Function Twice(x)\n Twice = x * 2\nEnd Function\n'
     'Sub M()\n Range("A1").Value = 4\n Show (Range("A1"))\n Cells(3, 1).Value = Twice(Range("A1").Value)\n'
     ' Cells(3, 2).Value = Twice(Range("A1"))\nEnd Sub',
     [[4, None, None, None], ["Double", None, None, None], [8, 8, None, None]]),
]


@pytest.mark.parametrize("code, want", ARGUMENT_CASES, ids=[str(i) for i in range(len(ARGUMENT_CASES))])
def test_a_range_argument_arrives_as_the_range(code, want):
    assert run(code).get_range("A1:D3") == want


def test_a_dictionary_of_ranges_reads_their_current_values():
    vm = run('Sub M()\n Set d = CreateObject("Scripting.Dictionary")\n Range("A1").Value = 1\n'
             ' d.Add "k", Range("A1")\n Range("A1").Value = 7\n Cells(1, 2).Value = d("k")\n'
             ' d.Item("k").Value = 9\nEnd Sub')
    assert vm.get_range("A1:B1") == [[9, 7]]


def test_formula_reads_in_expressions():
    vm = run('Sub M()\n Range("A1").Formula = "=B1*2"\n Range("A2").Value = 5\n Range("A3").Value = True\n'
             ' If Range("B1").Formula = "" Then Cells(1, 3).Value = "blank"\n'
             ' Cells(1, 4).Value = "f" & Cells(1, 1).Formula & ""\n Cells(2, 4).Value = "t:" & Range("A2").Formula\n'
             ' Cells(3, 4).Value = Range("A3").Formula & "|" & Left(Range("A1").Formula, 1)\n'
             ' Set c = Range("A1")\n Cells(1, 5).Value = c.HasFormula\n Cells(2, 5).Value = Range("A2").HasFormula\n'
             ' Cells(3, 5).Value = "r:" & c.FormulaR1C1\n Cells(4, 5).Value = IsNull(Range("A1:A2").HasFormula)\n'
             ' f = Range("A1:A2").Formula\n Cells(4, 4).Value = TypeName(f(2, 1)) & f(2, 1)\nEnd Sub')
    got = vm.get_range("C1:E4")
    assert got[0] == ["blank", "f=B1*2", True]
    assert got[1][1:] == ["t:5", False]
    assert got[2][1:] == ["TRUE|=", "r:=RC[1]*2"]
    assert got[3][1:] == ["String5", True]


CUT_SETUP = """
    Range("A1:B2").Value = 4
    Range("A1").Formula = "=B1+D9"
    Range("C1").Formula = "=SUM(A1:B2)+A1"
    Range("A1").NumberFormat = "0.00"
    Sheets.Add(After:=Sheets(Sheets.Count)).Name = "Archive"
    Sheets("Archive").Range("A1").Formula = "=sheet1!B2*10"
    Sheets("sheet1").Activate
"""


@pytest.mark.parametrize("cut", [
    'Range("A1:B2").Cut Destination:=Sheets("Archive").Range("B2")',
    'Range("A1:B2").Cut\n    Sheets("Archive").Activate\n    Range("B2").Select\n    ActiveSheet.Paste',
    'Range("A1:B2").Cut\n    Set ws2 = Sheets("Archive")\n    ws2.Activate\n    ws2.Range("B2").Select\n    ws2.Paste',
])
def test_a_cut_pasted_onto_another_sheet_moves_the_cells_and_the_references_follow(cut, tmp_path):
    vm = run("Sub M()\n" + CUT_SETUP + "    " + cut + "\nEnd Sub")
    assert vm.get_range("A1:B2", sheet="sheet1") == [[None, None], [None, None]]
    # Formulas that read the moved cells follow them onto Archive; the moved formula keeps
    # reading D9 of the sheet it left; Archive's own formula loses its prefix.
    assert vm.get_range_formulas("C1:C1", sheet="sheet1") == [["=SUM(Archive!B2:C3)+Archive!B2"]]
    assert vm.get_range_formulas("A1:C3", sheet="Archive") == [
        ["=C3*10", None, None], [None, "=C2+sheet1!D9", None], [None, None, None]]
    vm.recalculate()
    assert vm.get_range("C1:C1", sheet="sheet1") == [[20]]
    assert vm.get_range("A1:C3", sheet="Archive") == [[40, None, None], [None, 4, 4], [None, 4, 4]]
    out = tmp_path / "cut.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    assert wb["sheet1"]["C1"].value == "=SUM(Archive!B2:C3)+Archive!B2"
    assert wb["Archive"]["B2"].value == "=C2+sheet1!D9"
    assert wb["Archive"]["B2"].number_format == "0.00" and wb["sheet1"]["A1"].number_format == "General"


def test_a_cut_onto_another_sheet_is_refused_before_anything_moves_when_a_range_straddles_it():
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match="exactly one corner"):
        run("Sub M()\n" + CUT_SETUP + '    Range("E1").Formula = "=SUM(B2:B5)"\n'
            '    Range("A1:B2").Cut Destination:=Sheets("Archive").Range("B2")\nEnd Sub', vm)
    assert vm.get_range("B1:B2", sheet="sheet1") == [[4], [4]]
    assert vm.get_range("B2:C3", sheet="Archive") == [[None, None], [None, None]]


@pytest.mark.parametrize("copy, cells", [
    ('Columns("A:B").Copy Columns("D:E")', {"D1": 1, "E3": 3, "D300000": 7}),
    ('Range("A:A").Copy Destination:=Range("F1")', {"F1": 1, "F300000": 7}),
    ('Rows(3).Copy Rows(10)', {"B10": 3}),
])
def test_whole_columns_and_rows_copy_their_stored_cells_within_the_cell_budget(copy, cells):
    vm = korvane.Vm()
    vm.set_budgets(max_cells=1000)
    run('Sub M()\n Range("A1").Value = 1\n Range("B3").Value = 3\n Range("A300000").Value = 7\n'
        ' Range("A1").Font.Bold = True\n ' + copy + '\nEnd Sub', vm)
    for addr, value in cells.items():
        assert vm.get_range(f"{addr}:{addr}") == [[value]], addr


TABLE_DATA = """
    Range("A1:C1").Value = Array("Region", "Units", "Price")
    Range("A2:C2").Value = Array("North", 3, 2.5)
    Range("A3:C3").Value = Array("South", 4, 1.5)
    Range("D1").Value = "Total"
    Range("D2").Formula = "=B2*C2"
    Range("D3").Formula = "=B3*C3"
"""


def test_a_recorded_table_is_made_named_grown_and_saved_as_a_table_part(tmp_path):
    vm = run("Sub M()\n" + TABLE_DATA + """
    ActiveSheet.ListObjects.Add(xlSrcRange, Range("$A$1:$D$3"), , xlYes).Name = "Sales"
    Set lo = ActiveSheet.ListObjects("Sales")
    Cells(10, 8).Value = lo.Name
    Cells(10, 9).Value = lo.Range.Address
    Cells(10, 10).Value = lo.DataBodyRange.Address
    Cells(10, 11).Value = lo.HeaderRowRange.Address
    Cells(10, 12).Value = TypeName(lo)
    Set newRow = lo.ListRows.Add
    newRow.Range.Cells(1, 1).Value = "East"
    newRow.Range.Cells(1, 2).Value = 5
    newRow.Range.Cells(1, 3).Value = 2
    lo.ListColumns(2).Name = "Qty"
    With lo
        Cells(11, 8).Value = .ListRows.Count
        Cells(11, 9).Value = .DataBodyRange.Rows.Count
        Cells(11, 10).Value = .ListColumns(2).Name
        Cells(11, 11).Value = .ListColumns.Count
        .ListRows.Add
        .TableStyle = "TableStyleLight9"
    End With
    Cells(11, 12).Value = lo.ListRows.Count
End Sub""")
    assert vm.get_range("H10:L11") == [["Sales", "$A$1:$D$3", "$A$2:$D$3", "$A$1:$D$1", "ListObject"],
                                       [3, 3, "Qty", 4, 4]]
    # The new rows carry the Total column's formula down.
    assert vm.get_range_formulas("D4:D5") == [["=B4*C4"], ["=B5*C5"]]
    out = tmp_path / "table.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).worksheets[0]
    (table,) = ws.tables.values()
    # Renamed as a whole: Excel writes one name in both attributes.
    assert (table.name, table.displayName, table.ref) == ("Sales", "Sales", "A1:D5")
    assert [c.name for c in table.tableColumns] == ["Region", "Qty", "Price", "Total"]
    assert table.tableStyleInfo.name == "TableStyleLight9"
    assert ws["A4"].value == "East" and ws["B1"].value == "Qty"


def test_a_renamed_table_keeps_its_objects_and_structured_references_after_reopening(tmp_path):
    # A ListObject held from before the rename still reaches the table; the name it gave up can
    # be taken back; a table loaded from a file and renamed by a macro saves the new name too.
    vm = run("Sub M()\n" + TABLE_DATA + """
    Set lo = ActiveSheet.ListObjects.Add(xlSrcRange, Range("A1:D3"), , xlYes)
    lo.Name = "Sales"
    Cells(10, 1).Value = lo.Name & " " & lo.DataBodyRange.Address
    Set other = ActiveSheet.ListObjects.Add(xlSrcRange, Range("F1:G2"), , xlYes)
    Cells(10, 2).Value = other.Name
    lo.Name = "Table1"
    lo.Name = "Sales"
    Range("E1").Formula = "=SUM(Sales[Units])"
End Sub""")
    assert vm.get_range("A10:B10") == [["Sales $A$2:$D$3", "Table2"]]
    first = tmp_path / "first.xlsx"
    vm.save_workbook(str(first))
    again = korvane.load_workbook(str(first))
    again.run('Sub N()\n ActiveSheet.ListObjects("Sales").Name = "Revenue"\n'
              ' Range("E2").Formula = "=SUM(Revenue[Units])"\nEnd Sub', "N")
    again.recalculate()
    assert again.get_range("E1:E2") == [[7], [7]]
    second = tmp_path / "second.xlsx"
    again.save_workbook(str(second))
    tables = {t.name: t.displayName for t in openpyxl.load_workbook(second).worksheets[0].tables.values()}
    assert tables == {"Revenue": "Revenue", "Table2": "Table2"}


@pytest.mark.parametrize("add, header_row, ref", [
    # xlGuess: texts over numbers are a header.
    ('Set lo = ActiveSheet.ListObjects.Add(xlSrcRange, Range("A1:D3"), , xlGuess)', ["Region", "Units", "Price", "Total"],
     "$A$1:$D$3"),
    # xlNo: Excel puts a header of Column1.. above and moves the data down one row.
    ('Set lo = ActiveSheet.ListObjects.Add(SourceType:=xlSrcRange, Source:=Range("A2:C3"), XlListObjectHasHeaders:=xlNo)',
     ["Column1", "Column2", "Column3"], "$A$2:$C$4"),
])
def test_table_headers_as_excel_reads_them(add, header_row, ref):
    vm = run("Sub M()\n" + TABLE_DATA + "    " + add + "\n    Cells(10, 1).Value = lo.Range.Address\nEnd Sub")
    assert vm.get_range("A10:A10") == [[ref]]
    first = int(ref.split("$")[2].rstrip(":"))
    assert vm.get_range(f"A{first}:{chr(64 + len(header_row))}{first}") == [header_row]
    if "xlNo" in add:
        assert vm.get_range("A3:C4") == [["North", 3, 2.5], ["South", 4, 1.5]]


@pytest.mark.parametrize("statement, message", [
    ('ActiveSheet.ListObjects.Add(xlSrcRange, Range("A1:D3"), , xlYes).Name = "A1"', "not a valid name"),
    ('ActiveSheet.ListObjects.Add(xlSrcExternal, Range("A1:D3"), , xlYes)', "is not supported"),
    ('Set lo = ActiveSheet.ListObjects.Add(xlSrcRange, Range("A1:D3"), , xlYes)\n    lo.ListRows.Add Position:=4',
     "Position:=4 is not a row of table 'Table1' \\(1 to 3\\)"),
    ('Set lo = ActiveSheet.ListObjects.Add(xlSrcRange, Range("A1:D3"), , xlYes)\n'
     '    Range("C6:F6").Value = Array("a", "b", "c", "d")\n'
     '    ActiveSheet.ListObjects.Add xlSrcRange, Range("C6:F7"), , xlYes\n    lo.ListRows.Add',
     "would move part of the table 'Table2' \\(C6:F7\\)"),
    ('Set lo = ActiveSheet.ListObjects.Add(xlSrcRange, Range("A1:D3"), , xlYes)\n    lo.ShowAutoFilter = False',
     "is not supported"),
])
def test_table_statements_korvane_cannot_carry_out_fail_with_a_message(statement, message):
    with pytest.raises(RuntimeError, match=message):
        run("Sub M()\n" + TABLE_DATA + "    " + statement + "\nEnd Sub")


@pytest.mark.parametrize("header, want", [
    ("xlGuess", [["n", "v"], [1, "c"], [2, "b"], [3, "a"]]),
    ("xlYes", [["n", "v"], [1, "c"], [2, "b"], [3, "a"]]),
    ("xlNo", [[1, "c"], [2, "b"], [3, "a"], ["n", "v"]]),
])
def test_sort_header_guess_keeps_a_row_of_texts_over_numbers_on_top(header, want):
    body = ('Range("A1:B1").Value = Array("n", "v")\n Range("A2:B2").Value = Array(3, "a")\n'
            ' Range("A3:B3").Value = Array(1, "c")\n Range("A4:B4").Value = Array(2, "b")\n')
    for sort in (f'Range("A1:B4").Sort Key1:=Range("A1"), Order1:=xlAscending, Header:={header}',
                 f'Set r = Range("A1:B4")\n r.Sort Key1:=r.Cells(1, 1), Header:={header}'):
        vm = run("Sub M()\n " + body + " " + sort + "\nEnd Sub")
        assert vm.get_range("A1:B4") == want, sort


def test_blank_rows_deleted_bottom_up_and_blanks_filled_through_special_cells():
    vm = korvane.Vm()
    run("""Sub M()
    Dim ws As Worksheet, i As Long
    Set ws = ActiveSheet
    Range("A1:B1").Value = Array("k", "v")
    Range("A2:B2").Value = Array("a", 1)
    Range("A4:B4").Value = Array("b", 2)
    Range("B5").Value = 3
    Range("A7:B7").Value = Array("c", 4)
    Range("B9").Value = 5
    ' a row with no value at all goes; the rows under it move up
    For i = ws.Cells(ws.Rows.Count, 2).End(xlUp).Row To 2 Step -1
        If Application.WorksheetFunction.CountA(ws.Rows(i)) = 0 Then ws.Rows(i).Delete
    Next i
    ' the blanks left in column A take a dash, over every area SpecialCells gives
    Range("A1:A6").SpecialCells(xlCellTypeBlanks).Value = "-"
End Sub""", vm)
    assert vm.get_range("A1:B7") == [["k", "v"], ["a", 1], ["b", 2], ["-", 3], ["c", 4], ["-", 5], [None, None]]
