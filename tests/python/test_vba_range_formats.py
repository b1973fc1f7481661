"""Macros that format the report they fill, as most workbook macros do: the ranges they reach
through Cells, Range(Cells, Cells), Offset, Resize, CurrentRegion and Rows/Columns, and the
fonts, fills, number formats, alignments and borders they set, read back by openpyxl from the
saved file."""
import openpyxl
import pytest

import korvane

REPORT = """
Sub Report()
    Dim ws, last, c, total
    Set ws = Worksheets("Data")
    last = ws.Cells(Rows.Count, 1).End(xlUp).Row
    With ws.Range(ws.Cells(1, 1), ws.Cells(1, 3))
        .Font.Bold = True
        .Interior.Color = RGB(221, 235, 247)
        .HorizontalAlignment = xlCenter
        .Borders.LineStyle = xlContinuous
    End With
    ws.Range("C2").Resize(last - 1, 1).NumberFormat = "#,##0.00"
    Set total = ws.Cells(last, 1).Offset(1, 0)
    total.Value = "Total"
    total.Font.Italic = True
    total.Offset(0, 2).Formula = "=SUM(C2:C" & last & ")"
    For Each c In Range("A1").CurrentRegion
        If c.Column = 3 And c.Row > 1 Then
            If c.Value > 100 Then c.Font.Color = vbRed
        End If
    Next
    With Cells(2, 2).Font
        .Name = "Arial"
        .Size = 14
        .Underline = xlUnderlineStyleSingle
    End With
    Range(Cells(3, 2), Cells(4, 2)).Interior.ColorIndex = 6
    Columns("E").Font.Bold = True
    Cells(1, 5).Value = "flag"
End Sub
"""


@pytest.fixture
def data_book(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Qty", "Amount"])
    for row in (["a", 1, 50.5], ["b", 2, 120], ["c", 3, 99.25], ["d", 4, 300]):
        ws.append(row)
    path = tmp_path / "data.xlsx"
    wb.save(path)
    return path


def test_report_macro_formats_what_it_fills(data_book, tmp_path):
    vm = korvane.load_workbook(str(data_book))
    out = tmp_path / "report.xlsx"
    vm.run_and_save(REPORT, "Report", str(out))
    assert vm.get_range("A6:C6") == [["Total", None, 569.75]]

    ws = openpyxl.load_workbook(out)["Data"]
    for ref in ("A1", "B1", "C1"):
        cell = ws[ref]
        assert cell.font.b, ref
        assert cell.fill.fgColor.rgb == "FFDDEBF7", ref
        assert cell.alignment.horizontal == "center", ref
        assert cell.border.left.style == cell.border.bottom.style == "thin", ref
    assert not ws["D1"].font.b and ws["D1"].border.left.style is None
    assert [ws[f"C{r}"].number_format for r in range(2, 6)] == ["#,##0.00"] * 4
    assert ws["C6"].number_format == "General"
    assert ws["A6"].value == "Total" and ws["A6"].font.i
    assert ws["C6"].value == "=SUM(C2:C5)"
    assert [ws[f"C{r}"].font.color is not None and ws[f"C{r}"].font.color.rgb == "FFFF0000" for r in range(2, 6)] == [
        False, True, False, True]
    assert (ws["B2"].font.name, ws["B2"].font.sz, ws["B2"].font.u) == ("Arial", 14, "single")
    assert [ws[f"B{r}"].fill.fgColor.rgb for r in (3, 4)] == ["FFFFFF00"] * 2
    assert ws["B5"].fill.fill_type is None
    assert ws.column_dimensions["E"].font.b or ws["E1"].font.b


@pytest.mark.parametrize("body, cells", [
    # Ranges reached through members, written through .Value.
    ('Range("A1").Resize(2, 3).Value = 5', {(r, c): 5 for r in (1, 2) for c in (1, 2, 3)}),
    ('Range("B2").Offset(-1, 1).Value = 7', {(1, 3): 7}),
    ('Range(Cells(1, 1), Cells(2, 2)).Value = 0', {(r, c): 0 for r in (1, 2) for c in (1, 2)}),
    ('Set r = Cells(3, 2)\nr.Value = 4', {(3, 2): 4}),
    ('Set r = Range("B2:D4").Rows(2)\nr.Value = 1', {(3, c): 1 for c in (2, 3, 4)}),
    ('Range("B2:D4").Columns(3).Cells(2, 1).Value = 9', {(3, 4): 9}),
    ('Range("C3").Range("A1:B1").Value = 2', {(3, 3): 2, (3, 4): 2}),
    ('Range("A1:A3").Resize(ColumnSize:=2).Value = 3', {(r, c): 3 for r in (1, 2, 3) for c in (1, 2)}),
    ('Range("A1").Offset(ColumnOffset:=2).Value = 6', {(1, 3): 6}),
    ('Columns("B:C").Cells(2, 2).Value = 8', {(2, 3): 8}),
    ('Set r = Rows("2:3")\nr.Cells(2, 1).Value = 4', {(3, 1): 4}),
])
def test_ranges_reached_through_members(body, cells):
    vm = korvane.Vm()
    vm.run(f"Sub M()\n{body}\nEnd Sub", "M")
    assert {k: v for k, v in vm.cells().items()} == cells


def test_current_region_and_entire_rows():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("B2").Value = 1: Range("C2").Value = 2: Range("C3").Value = 3: Range("D4").Value = 4
    Range("F9").Value = 9
    n = 0
    Set r = Range("C3").CurrentRegion: Range("A10").Value = r.Address
    Set r = Range("F9").CurrentRegion: Range("A11").Value = r.Address
    Set r = Range("C3").EntireRow: Range("A12").Value = r.Address
    Set r = Range("C3:D3").EntireColumn: Range("A13").Value = r.Address
    For Each c In Range("B2").CurrentRegion
        n = n + 1
    Next
    Range("A14").Value = n
End Sub""", "M")
    assert vm.get_range("A10:A14") == [["$B$2:$D$4"], ["$F$9"], ["$3:$3"], ["$C:$D"], [9]]


@pytest.mark.parametrize("body, message", [
    ('Range("A1").Offset(-1, 0).Value = 1', "outside worksheet"),
    ('Range("A1").Offset(-1, 0).Font.Bold = True', "outside the worksheet"),
    ('Range("A1").Resize(0, 1).Value = 1', "at least 1"),
    ('Range("A1").Font.Size = 0', "is not a font size"),
    ('Range("A1").Interior.Color = -5', "is not a colour"),
    ('Range("A1").Interior.ColorIndex = 57', "is not a colour index"),
    ('Range("A1").HorizontalAlignment = 12', "is not an alignment"),
    ('Range("A1").Font.Shadow = True', "'shadow' is not supported"),
    ('Set r = Nothing\nr.Font.Bold = True', "Object variable or With block variable not set"),
])
def test_bad_members_and_values_fail_before_writing(body, message):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match=message):
        vm.run(f"Sub M()\n{body}\nRange(\"Z1\").Value = 1\nEnd Sub", "M")
    assert vm.get_cell(1, 26) is None


def test_widths_heights_and_autofit_are_saved(data_book, tmp_path):
    vm = korvane.load_workbook(str(data_book))
    out = tmp_path / "sized.xlsx"
    vm.run_and_save("""Sub Size()
    Range("A1").Value = "A rather long heading"
    Range("C7").Value = 1234567.891
    Range("C7").NumberFormat = "#,##0.00"
    Columns("A:C").AutoFit
    Range("E1").ColumnWidth = 20
    Rows(2).RowHeight = 30
    Range("B3").EntireRow.RowHeight = 24.5
End Sub""", "Size", str(out))
    ws = openpyxl.load_workbook(out)["Data"]
    dims = ws.column_dimensions
    assert sorted(dims) == ["A", "B", "C", "E"]  # column D keeps the default width
    # Each fitted column is as wide as its longest shown value and a character of margin, in the
    # file's unit (characters plus 5 pixels of a 7-pixel character).
    assert dims["A"].width == pytest.approx(len("A rather long heading") + 1 + 5 / 7, abs=1 / 256)
    assert dims["B"].width == pytest.approx(len("Qty") + 1 + 5 / 7, abs=1 / 256)
    assert dims["C"].width == pytest.approx(len("1,234,567.89") + 1 + 5 / 7, abs=1 / 256)
    assert dims["E"].width == pytest.approx(20 + 5 / 7, abs=1 / 256)
    assert (ws.row_dimensions[2].height, ws.row_dimensions[3].height, ws.row_dimensions[4].height) == (30, 24.5, None)


def test_autofit_of_cells_that_are_not_whole_columns_fails():
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match="AutoFit method of Range class failed"):
        vm.run('Sub M()\nRange("A1").Value = "x"\nRange("A1:B2").AutoFit\nEnd Sub', "M")


def test_a_width_inside_a_wider_column_record_splits_it(tmp_path):
    import re
    import zipfile
    wb = openpyxl.Workbook()
    dim = wb.active.column_dimensions["A"]
    dim.min, dim.max, dim.width = 1, 5, 15
    src = tmp_path / "cols.xlsx"
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    out = tmp_path / "split.xlsx"
    vm.run_and_save('Sub S()\nRange("C1").ColumnWidth = 30\nEnd Sub', "S", str(out))
    cols = re.findall(r'<col min="(\d+)" max="(\d+)"[^>]*width="([0-9.]+)"',
                      zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode())
    assert [(int(a), int(b), float(w)) for a, b, w in cols] == [(1, 2, 15), (3, 3, 30.7109375), (4, 5, 15)]


@pytest.mark.parametrize("expression, expected", [
    ('WorksheetFunction.Sum(Range(Cells(1, 1), Cells(3, 2)))', 21),
    ('Application.WorksheetFunction.Max(Range("A1").Resize(3, 1))', 5),
    ('Cells(1, 1).Offset(2, 1).Value', 6),
    ('Range("A1").CurrentRegion.Rows.Count', 3),
    ('Range("A1").CurrentRegion.Columns.Count', 2),
    ('Range(Cells(2, 1), Cells(3, 2)).Address', "$A$2:$B$3"),
    ('Cells(3, 2).Row * 10 + Cells(3, 2).Column', 32),
    ('Range("B2").Offset(1, -1).Value2', 5),
    ('Range("A" & 1).Resize(2).Cells.Count', 2),
    ('Sheets("Sheet1").Range("A1").Offset(1, 0).Value', 3),
    ('WorksheetFunction.Sum(ActiveSheet.Range(ActiveSheet.Cells(1, 2), ActiveSheet.Cells(3, 2)))', 12),
])
def test_reads_through_ranges_reached_by_members(expression, expected):
    vm = korvane.Vm()
    vm.run(f"""Sub M()
    Range("A1").Value = 1: Range("A2").Value = 3: Range("A3").Value = 5
    Range("B1").Value = 2: Range("B2").Value = 4: Range("B3").Value = 6
    Range("D1").Value = {expression}
End Sub""", "M")
    assert vm.get_cell(1, 4) == expected


def test_members_read_through_range_variables():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("A1").Value = 1: Range("B2").Value = 2
    Set r = Range("A1")
    r.NumberFormat = "0.0"
    Range("D1").Value = "'" & r.NumberFormat
    Range("D2").Value = r.Offset(1, 0).NumberFormat
    Range("D3").Value = r.CurrentRegion.Address
    Range("D4").Value = r.Offset(1, 1).Value
    Range("D5").Value = r.CurrentRegion.Rows.Count
    Range("D6").Value = r.EntireRow.Address
End Sub""", "M")
    assert vm.get_range("D1:D6") == [["0.0"], ["General"], ["$A$1:$B$2"], [2], [2], ["$1:$1"]]
    # A member the interpreter does not model fails rather than read as Empty.
    with pytest.raises(RuntimeError, match="'characters' is not supported"):
        vm.run('Sub N()\nSet r = Range("A1")\nx = r.Characters\nEnd Sub', "N")
    with pytest.raises(RuntimeError, match="'characters' is not supported"):
        vm.run('Sub N()\nSet r = Range("A1")\nx = r.Characters.Font.Bold\nEnd Sub', "N")


def test_find_and_find_next_walk_the_matching_cells():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("A2").Value = "apple": Range("B2").Value = "Apple pie": Range("A4").Value = "apple"
    Range("B5").Value = 12.5
    Set f = Range("A1:B9").Find(What:="apple", LookAt:=xlWhole)
    Range("D1").Value = f.Address
    Set f = Range("A1:B9").Find("APPLE")
    first = f.Address
    found = ""
    Do
        found = found & f.Address & " "
        Set f = Range("A1:B9").FindNext(f)
    Loop While Not f Is Nothing And f.Address <> first
    Range("D2").Value = found
    Set f = Columns(1).Find(What:="pear")
    Range("D3").Value = f Is Nothing
    Set f = Range("A1:B9").Find("Apple", LookAt:=xlPart, MatchCase:=True)
    Range("D4").Value = f.Address
    Set f = Range("A1:B9").Find(What:="apple", After:=Range("A2"), LookAt:=xlWhole)
    Range("D5").Value = f.Address
    Set f = Range("A1:B9").Find(What:="a*e", SearchOrder:=xlByColumns, LookAt:=xlWhole)
    Range("D6").Value = f.Address
    Set f = Range("A1:B9").Find(What:="apple", SearchDirection:=xlPrevious)
    Range("D7").Value = f.Address
    Set f = Range("A1:B9").Find(What:="12.5")
    Range("D8").Value = f.Address
End Sub""", "M")
    assert vm.get_range("D1:D8") == [["$A$2"], ["$A$2 $B$2 $A$4 "], [True], ["$B$2"], ["$A$4"], ["$A$2"],
                                     ["$A$4"], ["$B$5"]]


def test_text_shows_the_value_under_its_number_format():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("A1").Value = 1234.5: Range("A1").NumberFormat = "#,##0.00"
    Range("A2").Value = True: Range("A3").Value = "x"
    Set r = Range("A1")
    Range("B1").Value = r.Text & "|" & Cells(2, 1).Text & "|" & Range("A3").Text & "|" & Cells(4, 1).Text
End Sub""", "M")
    assert vm.get_cell(1, 2) == "1,234.50|TRUE|x|"
