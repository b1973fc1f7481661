"""Macros as a spreadsheet program records them: Select, then Selection and ActiveCell, formulas
in R1C1 form, Copy and Paste through the selection. The saved file is read back by openpyxl."""
import openpyxl
import pytest

import korvane

RECORDED = """
Sub Macro1()
    Range("A1").Select
    ActiveCell.FormulaR1C1 = "Item"
    Range("B1").Select
    ActiveCell.FormulaR1C1 = "Qty"
    Range("A2").Select
    ActiveCell.FormulaR1C1 = "pens"
    ActiveCell.Offset(0, 1).Range("A1").Select
    ActiveCell.FormulaR1C1 = "3"
    Range("A3").Select
    ActiveCell.FormulaR1C1 = "ink"
    Range("B3").Select
    ActiveCell.FormulaR1C1 = "4"
    Range("B4").Select
    ActiveCell.FormulaR1C1 = "=SUM(R[-2]C:R[-1]C)"
    Range("C2:C3").Select
    Selection.FormulaR1C1 = "=RC[-1]*R4C2"
    Range("A1:B1").Select
    Selection.Font.Bold = True
    With Selection.Interior
        .Pattern = xlSolid
        .Color = 65535
    End With
    Range("A1:C4").Select
    Selection.Copy
    Range("E1").Select
    ActiveSheet.Paste
    Application.CutCopyMode = False
    Range("E6").Select
    ActiveCell.Value = Selection.Address & " " & ActiveCell.Row
End Sub
"""


def test_a_recorded_macro_runs_and_saves(tmp_path):
    vm = korvane.Vm()
    out = tmp_path / "recorded.xlsx"
    vm.run_and_save(RECORDED, "Macro1", str(out))
    assert vm.get_range("A1:C4") == [["Item", "Qty", None], ["pens", 3, 21], ["ink", 4, 28], [None, 7, None]]
    # The pasted block shows the copied cells' values; its formulas moved with it (B4's sum reads
    # F2:F3, C2's product keeps its absolute $B$4).
    assert vm.get_range("E1:G4") == [["Item", "Qty", None], ["pens", 3, 21], ["ink", 4, 28], [None, 7, None]]
    assert vm.get_range_formulas("F4:G4") == [["=SUM(F2:F3)", None]]
    assert vm.get_range_formulas("G2:G3") == [["=F2*$B$4"], ["=F3*$B$4"]]
    assert vm.get_cell(6, 5) == "$E$6 6"
    ws = openpyxl.load_workbook(out).worksheets[0]
    assert (ws["B4"].value, ws["C2"].value, ws["C3"].value) == ("=SUM(B2:B3)", "=B2*$B$4", "=B3*$B$4")
    assert ws["A1"].font.b and ws["B1"].font.b and not ws["A2"].font.b
    assert ws["A1"].fill.fgColor.rgb == "FFFFFF00"


@pytest.mark.parametrize("r1c1, a1", [
    ("=RC[-1]+1", "=B3+1"),
    ("=R[-2]C[-2]*R1C1", "=A1*$A$1"),
    ("=SUM(R1C:R[-1]C)", "=SUM(C$1:C2)"),
    ("=SUM(C1)+COUNT(R2)", "=SUM($A:$A)+COUNT($2:$2)"),
    ("=SUM(C[-1]:C)", "=SUM(B:C)"),
    ('=IF(RC1="RC",ROUND(RC[-2],0),R)', '=IF($A3="RC",ROUND(A3,0),R)'),
    ("=Sheet2!R1C1+'R1C1 sheet'!RC", "=Sheet2!$A$1+'R1C1 sheet'!C3"),
])
def test_r1c1_formulas_become_the_cells_a1_formulas(r1c1, a1):
    vm = korvane.Vm()
    vm.run(f'Sub M()\nRange("C3").FormulaR1C1 = "{r1c1.replace(chr(34), chr(34) * 2)}"\nEnd Sub', "M")
    assert vm.get_range_formulas("C3:C3") == [[a1]]


def test_a_reference_above_the_first_row_fails_before_writing():
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match="lies outside the worksheet"):
        vm.run('Sub M()\nRange("A1").FormulaR1C1 = "=R[-1]C"\nEnd Sub', "M")
    assert vm.get_range_formulas("A1:A1") == [[None]]


def test_selection_follows_select_and_activate_per_sheet():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("A1").Value = ActiveCell.Address
    Range("B2:D4").Select
    Range("C3").Activate
    Range("A2").Value = Selection.Address & " " & ActiveCell.Address
    Range("F1").Activate
    Range("A3").Value = Selection.Address & " " & ActiveCell.Address
    Sheets.Add
    Range("A1").Value = Selection.Address
    Sheets("Sheet1").Activate
    Range("A4").Value = ActiveCell.Address
    Set r = Selection
    r.Offset(1, 0).Select
    Range("A5").Value = ActiveCell.Address
    n = 0
    For Each c In Range("A1:B2")
        c.Select
        n = n + ActiveCell.Row
    Next
    Range("A6").Value = n
End Sub""", "M")
    assert vm.get_range("A1:A6", sheet="Sheet1") == [["$A$1"], ["$B$2:$D$4 $C$3"], ["$F$1 $F$1"], ["$F$1"], ["$F$2"], [6]]


RECORDED_FORMATS = """
Sub Macro2()
    Range("A1:C3").Value = 1
    Range("A1:C3").Select
    Selection.Borders(xlDiagonalDown).LineStyle = xlNone
    Selection.Borders(xlDiagonalUp).LineStyle = xlNone
    With Selection.Borders(xlEdgeLeft)
        .LineStyle = xlContinuous
        .ColorIndex = 0
        .TintAndShade = 0
        .Weight = xlThin
    End With
    With Selection.Borders(xlEdgeTop)
        .LineStyle = xlContinuous
        .Color = RGB(255, 0, 0)
        .Weight = xlMedium
    End With
    With Selection.Borders(xlEdgeBottom)
        .LineStyle = xlDash
        .Weight = xlMedium
    End With
    With Selection.Borders(xlEdgeRight)
        .LineStyle = xlContinuous
        .Weight = xlThick
    End With
    With Selection.Borders(xlInsideVertical)
        .LineStyle = xlContinuous
        .Weight = xlHairline
    End With
    Selection.Borders(xlInsideHorizontal).LineStyle = xlNone
    With Selection.Interior
        .Pattern = xlSolid
        .PatternColorIndex = xlAutomatic
        .Color = 49407
        .TintAndShade = 0
        .PatternTintAndShade = 0
    End With
    With Selection.Font
        .Name = "Arial"
        .Size = 12
        .Strikethrough = False
        .Superscript = False
        .Subscript = False
        .OutlineFont = False
        .Shadow = False
        .Underline = xlUnderlineStyleNone
        .ThemeColor = xlThemeColorLight1
        .TintAndShade = 0
        .ThemeFont = xlThemeFontNone
    End With
    With Selection
        .HorizontalAlignment = xlCenter
        .VerticalAlignment = xlBottom
        .WrapText = False
        .Orientation = 0
        .AddIndent = False
        .IndentLevel = 0
        .ShrinkToFit = False
        .ReadingOrder = xlContext
        .MergeCells = False
    End With
End Sub
"""


def test_recorded_border_font_and_alignment_blocks(tmp_path):
    vm = korvane.Vm()
    out = tmp_path / "borders.xlsx"
    vm.run_and_save(RECORDED_FORMATS, "Macro2", str(out))
    ws = openpyxl.load_workbook(out).worksheets[0]

    def sides(ref):
        b = ws[ref].border
        return tuple(s.style for s in (b.left, b.right, b.top, b.bottom))

    # Outer edges on the edge cells only; hairlines between the columns; nothing between rows.
    assert sides("A1") == ("thin", "hair", "medium", None)
    assert sides("B2") == ("hair", "hair", None, None)
    assert sides("C3") == ("hair", "thick", None, "mediumDashed")
    assert ws["B1"].border.top.color.rgb == "FFFF0000"  # the colour given after the style kept it
    assert ws["A2"].border.left.color is None
    assert (ws["B2"].fill.fgColor.rgb, ws["B2"].font.name, ws["B2"].font.sz) == ("FFFFC000", "Arial", 12)
    assert ws["B2"].alignment.horizontal == "center" and ws["B2"].alignment.vertical == "bottom"


@pytest.mark.parametrize("statement, failure", [
    ("Selection.Font.Shadow = True", "'shadow' is not supported"),
    ("Selection.Interior.TintAndShade = 0.4", "'tintandshade' is not supported"),
    ("Selection.Borders(xlDiagonalUp).LineStyle = xlContinuous", "'borders' is not supported"),
    ("Selection.MergeCells = True", "'mergecells' is not supported"),
    ("Selection.Borders(3).LineStyle = xlContinuous", "'borders': 3 is not a border index"),
])
def test_recorded_properties_that_would_change_what_korvane_writes_fail(statement, failure):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError) as info:
        vm.run(f"Sub M()\nRange(\"A1:B2\").Select\n{statement}\nRange(\"A1\").Value = 1\nEnd Sub", "M")
    assert str(info.value) == failure
    assert vm.get_cell(1, 1) is None


def test_end_reaches_the_edge_of_the_data_and_goes_on_from_there():
    """The append idiom Cells(Rows.Count, 1).End(xlUp).Offset(1) and the other members read or
    written through the cell End reaches (before, .Address or .Value after End read its column)."""
    vm = korvane.Vm()
    vm.set_range("A1:C3", [["h", "k", None], [1, 2, None], [3, None, None]])
    vm.run("""Sub M()
    Cells(Rows.Count, "A").End(xlUp).Offset(1).Value = "appended"
    Dim ws: Set ws = ActiveSheet
    ws.Cells(ws.Rows.Count, 2).End(xlUp).Offset(1, 0).Value = "b3"
    Range("A1").End(xlToRight).Offset(0, 1).Value = "right"
    Range("E1").Value = Cells(1, 1).End(xlDown).Address
    Range("E2").Value = Cells(1, 1).End(xlToRight).Value
    Range("E3").Value = Range("A1").End(xlDown).Offset(1, 0).Row
    Range("E4").Value = Cells(Rows.Count, 1).End(xlUp).Row & " " & Cells(1, Columns.Count).End(xlToLeft).Column
    Set r = Range("B1").End(xlDown)
    Range("E5").Value = r.Address
    With ActiveSheet
        .Cells(.Rows.Count, 3).End(xlUp).Offset(1, 0).Value = "c2"
        .Range("E6").Offset(1, 0).Value = "e7"
    End With
    With Range("G1")
        .Offset(2, 0).Value = "g3"
    End With
End Sub""", "M")
    assert vm.get_range("C2:G2")[0][0] == "c2" and vm.get_cell(7, 5) == "e7" and vm.get_cell(3, 7) == "g3"
    assert vm.get_range("A4:C4") == [["appended", None, None]]
    assert vm.get_range("B3:C3") == [["b3", None]] and vm.get_cell(1, 3) == "right"
    assert vm.get_range("E1:E5") == [["$A$4"], ["right"], [5], ["4 5"], ["$B$3"]]  # E1 is filled by then


def test_range_between_two_addresses_and_members_with_omitted_arguments():
    vm = korvane.Vm()
    vm.run("""Sub M()
    n = 3
    Range("A1", "B2").Value = 1
    Range("D1", "D" & n).Value = "d"
    Range("A1").Offset(, 5).Value = "f1"
    Range("A1").Offset(3).Resize(, 2).Value = "r"
    Range("H1").Value = Range("A1", Cells(2, 2)).Count & " " & Range("A1").Offset(1, ).Address
    Range("H2").Value = ActiveSheet.UsedRange.Address & " " & ActiveSheet.UsedRange.Rows.Count
End Sub""", "M")
    assert vm.get_cell(2, 8) == "$A$1:$H$4 4"
    assert vm.get_range("A1:F4") == [[1, 1, None, "d", None, "f1"], [1, 1, None, "d", None, None],
                                     [None, None, None, "d", None, None], ["r", "r", None, None, None, None]]
    assert vm.get_cell(1, 8) == "4 $A$2"


def test_a_report_macro_as_users_write_it(tmp_path):
    """Totals by region into a new sheet: ThisWorkbook.Worksheets.Add(After:=...), a Dictionary, the
    last-row idiom, formats set inside With on a computed range, .Borders(xlEdgeTop) as a With member."""
    vm = korvane.Vm()
    vm.set_range("A1:B6", [["Region", "Amount"], ["North", 10], ["South", 7], ["North", 5], [" South ", 1],
                           ["East", 2]])
    vm.run("""Sub BuildSummary()
    Dim src As Worksheet, dst As Worksheet
    Set src = ThisWorkbook.Worksheets(1)
    Dim d As Object
    Set d = CreateObject("Scripting.Dictionary")
    Dim i As Long, key As String
    For i = 2 To src.Cells(src.Rows.Count, "A").End(xlUp).Row
        key = Trim(src.Cells(i, 1).Value)
        If d.Exists(key) Then d(key) = d(key) + src.Cells(i, 2).Value Else d.Add key, src.Cells(i, 2).Value
    Next i
    Set dst = ThisWorkbook.Worksheets.Add(After:=ThisWorkbook.Worksheets(ThisWorkbook.Worksheets.Count))
    dst.Name = "Summary"
    dst.Range("A1:B1").Value = Array("Region", "Total")
    Dim r As Long: r = 2
    Dim k As Variant
    For Each k In d.Keys
        dst.Cells(r, 1).Value = k
        dst.Cells(r, 2).Value = d(k)
        r = r + 1
    Next k
    dst.Cells(r, 2).Formula = "=SUM(B2:B" & r - 1 & ")"
    With dst.Range("A" & r & ":B" & r)
        .Font.Bold = True
        .Borders(xlEdgeTop).LineStyle = xlContinuous
    End With
End Sub""", "BuildSummary")
    assert vm.get_range("A1:B5", sheet="summary") == [["Region", "Total"], ["North", 15], ["South", 8], ["East", 2],
                                                      [None, 25]]
    out = tmp_path / "report.xlsx"
    vm.save_workbook(str(out))
    total = openpyxl.load_workbook(out)["Summary"]["B5"]
    assert (total.font.b, total.border.top.style) == (True, "thin")


def test_rows_deleted_and_inserted_through_cells_selection_and_range_variables():
    vm = korvane.Vm()
    vm.set_range("A1:B6", [["k", "v"], ["keep", 1], ["drop", 2], ["keep", 3], ["drop", 4], ["keep", 5]])
    vm.run("""Sub M()
    Dim i As Long
    For i = 6 To 2 Step -1
        If Cells(i, 1).Value = "drop" Then Cells(i, 1).EntireRow.Delete Shift:=xlUp
    Next i
    Rows("2:2").Select
    Selection.Insert Shift:=xlDown
    Set r = Range("B1")
    r.EntireColumn.Insert
End Sub""", "M")
    assert vm.get_range("A1:C5") == [["k", None, "v"], [None, None, None], ["keep", None, 1], ["keep", None, 3],
                                     ["keep", None, 5]]
    # A block of cells shifts only its own cells: column A moves up, column C stays.
    vm.set_cell(6, 1, "last")
    vm.run('Sub N()\n Range("A3:A4").Select\n Selection.Delete Shift:=xlUp\nEnd Sub', "N")
    assert vm.get_range("A3:C6") == [["keep", None, 1], ["last", None, 3], [None, None, 5], [None, None, None]]


def test_activecell_alone_is_its_value():
    vm = korvane.Vm()
    vm.set_range("A1:A3", [[1], [2], [None]])
    vm.run("""Sub M()
    Range("A1").Select
    Do Until IsEmpty(ActiveCell)
        ActiveCell.Offset(0, 1).Value = ActiveCell * 10
        ActiveCell.Offset(1, 0).Select
    Loop
End Sub""", "M")
    assert vm.get_range("B1:B3") == [[10], [20], [None]]


def test_copy_to_a_destination_reached_through_an_object_path():
    vm = korvane.Vm()
    vm.set_range("A1:B2", [["a", "b"], [1, 2]])
    vm.run("""Sub M()
    Range("A1").CurrentRegion.Copy Destination:=Range("D5")
    Cells(1, 1).Resize(1, 2).Copy Cells(9, 1)
    Sheets.Add
    Sheets("sheet1").Range("A2:B2").Copy Destination:=ActiveSheet.Range("C3")
End Sub""", "M")
    assert vm.get_range("D5:E6", sheet="sheet1") == [["a", "b"], [1, 2]]
    assert vm.get_range("A9:B9", sheet="sheet1") == [["a", "b"]]
    assert vm.get_range("C3:D3", sheet="sheet2") == [[1, 2]]
