"""Idioms of whole macros that once failed to parse or wrote wrong cells, run through `kvtool
vba-run` on a fresh workbook: variables named rows and columns, For Each over the array a
sheet's Range(...).Value gives, arguments left out of a call, whole columns of a named sheet
handed to a worksheet function, and Range.End as Ctrl and an arrow key move. Each program
prints what it computed; the expected lines are what VBA in Excel documents."""
import json

import pytest

PROGRAMS = [
    ("variables named rows and columns", """
Sub Main()
    Dim rows As String, columns As Long
    rows = "a"
    rows = rows & "b"
    columns = Len(rows) + 1
    Debug.Print rows & columns & " " & Rows.Count & " " & Columns.Count
End Sub
""", ["ab3 1048576 16384"]),
    ("For Each over a sheet range's values, column by column", """
Sub Main()
    Dim v, s As String
    Worksheets(1).Range("A1:B2").Value = Array(1, 2)
    Worksheets(1).Range("A2:B2").Value = Array(3, 4)
    For Each v In Worksheets(1).Range("A1:B2").Value
        s = s & v
    Next v
    Debug.Print s
End Sub
""", ["1324"]),
    ("arguments left out of a call", """
Function F(a, Optional b = 5, Optional c = 7)
    F = a & "/" & b & "/" & c
End Function
Sub Main()
    Debug.Print Replace("Hello hello", "hello", "bye", , , vbTextCompare)
    Debug.Print Mid("abcdef", 3, ) & "|" & F(1, , 2) & "|" & F(1, ) & "|" & InStr(, "abc", "c")
End Sub
""", ["bye bye", "cdef|1/5/2|1/5/7|3"]),
    ("whole columns of a named sheet in a worksheet function", """
Sub Main()
    Worksheets(1).Range("A1").Value = "x"
    Worksheets(1).Range("A2").Value = "y"
    Worksheets(1).Range("A3").Value = "z"
    Worksheets(1).Range("A1:A3").Offset(0, 1).Value = 2
    Worksheets(1).Range("B3").Value = 7
    Debug.Print WorksheetFunction.VLookup("z", Worksheets(1).Range("A:B"), 2, False) & " " & _
        Application.WorksheetFunction.Sum(Worksheets(1).Range("B:B"))
End Sub
""", ["7 11"]),
    ("Range.End moves as Ctrl and an arrow key", """
Sub Main()
    Dim d As Worksheet
    Set d = Worksheets(1)
    d.Range("D1:D11").Value = 5
    d.Range("G1:G4").Value = 1
    d.Range("G6").Value = 1
    d.Range("G9:G10").Value = 1
    Debug.Print d.Cells(11, 4).End(xlUp).Row & " " & Cells(11, 4).End(xlUp).Row & " " & _
        d.Range("D1").End(xlDown).Row & " " & d.Range("D11").End(xlDown).Row
    Debug.Print d.Range("G1").End(xlDown).Row & " " & d.Range("G4").End(xlDown).Row & " " & _
        d.Range("G5").End(xlDown).Row & " " & d.Range("G6").End(xlDown).Row & " " & _
        d.Range("G10").End(xlUp).Row & " " & d.Range("G9").End(xlUp).Row & " " & d.Range("G8").End(xlUp).Row
    Debug.Print Cells(Rows.Count, 7).End(xlUp).Row & " " & d.Range("H1").End(xlDown).Row & " " & _
        d.Range("A1").End(xlToRight).Column & " " & d.Range("D1").End(xlToRight).Column & " " & _
        d.Range("XFD1").End(xlToLeft).Column & " " & d.Range("G2").End(xlUp).Address(False, False)
End Sub
""", ["1 1 11 1048576", "4 6 6 9 9 6 6", "10 1048576 4 7 7 G1"]),
]


def printed_by_main(kvtool, tmp_path, source):
    """The lines a module's Main prints through Debug.Print, run by kvtool vba-run; the run
    must not fail."""
    path = tmp_path / "m.bas"
    path.write_text(source)
    done = kvtool("vba-run", path, "Main")
    out = json.loads(done.stdout)
    assert "error" not in out, out
    run = out["runs"][0]
    assert run["failure"] is None, run["failure"]
    return run["debug_print"]


@pytest.mark.parametrize("source, want", [(s, w) for _, s, w in PROGRAMS], ids=[n for n, _, _ in PROGRAMS])
def test_a_macro_idiom_prints_what_vba_gives(kvtool, tmp_path, source, want):
    assert printed_by_main(kvtool, tmp_path, source) == want
