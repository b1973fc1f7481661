"""Whole macros of the kinds users write, run against a workbook that openpyxl writes: a monthly
report that fills a summary sheet with formulas through a sheet variable, and a cleanup macro
whose error handler skips bad rows with Resume Next. Every written cell is checked against what
Python computes from the same data, and the saved file is read back by openpyxl."""
import datetime
from collections import Counter, defaultdict

import openpyxl

import korvane

ROWS = [
    (datetime.date(2024, 1, 5), "East", 10, "a,b"),
    (datetime.date(2024, 1, 20), "West", 5, "c"),
    (datetime.date(2024, 2, 3), "East", "n/a", "a, c ,d"),
    (datetime.date(2024, 2, 14), "North", 3, ""),
    (datetime.date(2024, 3, 1), "West", 8, "b"),
    (datetime.date(2024, 3, 9), "East", "", "a"),
]


def data_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Date", "Region", "Amount", "Tags"])
    for r in ROWS:
        ws.append(list(r))
    wb.create_sheet("Summary")
    wb.save(path)
    return path


REPORT = """
Sub Main()
    Dim src As Worksheet, dst As Worksheet, last As Long, r As Long, k
    Set src = Worksheets("Data")
    Set dst = Worksheets("Summary")
    last = src.Cells(src.Rows.Count, 1).End(xlUp).Row
    Dim months As Object
    Set months = CreateObject("Scripting.Dictionary")
    For r = 2 To last
        k = Format(src.Cells(r, 1).Value, "yyyy-mm")
        If Not months.Exists(k) Then months.Add k, months.Count + 2
    Next r
    dst.Range("A1").Value = "Month"
    dst.Range("B1").Value = "Total"
    For Each k In months.Keys
        r = months(k)
        dst.Cells(r, 1).Value = k
        dst.Cells(r, 2).Formula = "=SUMPRODUCT(--(TEXT(Data!$A$2:$A$" & last & ",""yyyy-mm"")=A" & r & "),Data!$C$2:$C$" & last & ")"
    Next k
    dst.Cells(months.Count + 2, 1).Value = "Total"
    dst.Cells(months.Count + 2, 2).Formula = "=SUM(B2:B" & months.Count + 1 & ")"
    dst.Range("A1:B1").Font.Bold = True
End Sub
"""

CLEANUP = """
Function TagCount(s) As Long
    Dim t
    For Each t In Split(s, ",")
        If Trim(t) <> "" Then TagCount = TagCount + 1
    Next
End Function

Sub Main()
    Dim r As Long, bad As Long
    Worksheets("Data").Activate
    On Error GoTo BadRow
    For r = 2 To Cells(Rows.Count, 1).End(xlUp).Row
        Cells(r, 5).Value = TagCount(Cells(r, 4).Value)
        Cells(r, 7).Value = "ok"
        Cells(r, 6).Value = CDbl(Cells(r, 3).Value) * 2
    Next r
    Range("H1").Value = bad
    Exit Sub
BadRow:
    bad = bad + 1
    Cells(r, 7).Value = "bad: " & Err.Description
    Resume Next
End Sub
"""


def test_a_report_macro_writes_formulas_on_another_sheet(tmp_path):
    path = data_book(tmp_path / "data.xlsx")
    vm = korvane.load_workbook(str(path))
    vm.run(REPORT, "Main")
    assert vm.active_sheet() == "Data"
    vm.recalculate()
    totals = defaultdict(int)
    for d, _, amount, _ in ROWS:
        totals[d.strftime("%Y-%m")] += amount if isinstance(amount, int) else 0
    want = [["Month", "Total"]] + [[m, t] for m, t in totals.items()] + [["Total", sum(totals.values())]]
    assert vm.get_range(f"A1:B{len(want)}", sheet="summary") == want
    out = tmp_path / "report.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out)["Summary"]
    assert ws["B2"].value == '=SUMPRODUCT(--(TEXT(Data!$A$2:$A$7,"yyyy-mm")=A2),Data!$C$2:$C$7)'
    assert ws["B5"].value == "=SUM(B2:B4)" and ws["A1"].font.b


def test_a_handler_with_resume_next_skips_only_the_bad_cells(tmp_path):
    path = data_book(tmp_path / "data.xlsx")
    vm = korvane.load_workbook(str(path))
    vm.run(CLEANUP, "Main")
    got = vm.get_range("E2:G7", sheet="data")
    for (_, _, amount, tags), (count, doubled, status) in zip(ROWS, got):
        assert count == sum(1 for t in tags.split(",") if t.strip())
        if amount == "n/a":
            # The failed conversion writes nothing, and the loop goes on after the handler.
            assert doubled is None and status == "bad: Cannot convert 'n/a' to number"
        else:
            # An empty cell converts to 0.
            assert (doubled, status) == ((amount or 0) * 2, "ok")
    assert vm.get_cell(1, 8) == Counter(a == "n/a" for _, _, a, _ in ROWS)[True]
