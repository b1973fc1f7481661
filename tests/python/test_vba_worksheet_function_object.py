"""Application.WorksheetFunction held in an object variable, named in a With block and passed to
a procedure, run through `kvtool vba-run`: each form reaches the same functions as
WorksheetFunction.Name(...) written out, and a failing call raises the same run-time error 1004.
Each program prints what it computed; the expected lines are what VBA in Excel documents."""

import pytest

from test_vba_macro_idioms import printed_by_main

SETUP = """
    Range("A1").Value = "k": Range("B1").Value = 2
    Range("A2").Value = "m": Range("B2").Value = 5
    Range("A3").Value = "p": Range("B3").Value = 3
"""

PROGRAMS = [
    ("Dim As WorksheetFunction, Set from Application", """
Sub Main()""" + SETUP + """
    Dim wf As WorksheetFunction
    Set wf = Application.WorksheetFunction
    Debug.Print wf.Sum(Range("B1:B3")) & " " & wf.VLookup("m", Range("A1:B3"), 2, False) & " " & TypeName(wf)
End Sub
""", ["10 5 WorksheetFunction"]),
    ("Dim As Object, Set from WorksheetFunction alone", """
Sub Main()""" + SETUP + """
    Dim wf As Object
    Set wf = WorksheetFunction
    Debug.Print wf.Max(Range("B1:B3")) & " " & wf.CountIf(Range("B1:B3"), ">2") & " " & TypeName(wf)
End Sub
""", ["5 2 WorksheetFunction"]),
    ("With Application.WorksheetFunction and With WorksheetFunction", """
Sub Main()""" + SETUP + """
    Dim x, y
    With Application.WorksheetFunction
        x = .Max(Range("B1:B3"))
    End With
    With WorksheetFunction
        y = .Min(Range("B1:B3")) & "/" & .Match("p", Range("A1:A3"), 0)
    End With
    Debug.Print x & " " & y
End Sub
""", ["5 2/3"]),
    ("passed ByVal to a Function and ByRef to a Sub", """
Function Total(ByVal wf As WorksheetFunction, r As Range) As Double
    Total = wf.Sum(r)
End Function
Sub Show(f As Object)
    Debug.Print f.Average(Range("B1:B3"))
End Sub
Sub Main()""" + SETUP + """
    Dim wf As WorksheetFunction
    Set wf = Application.WorksheetFunction
    Debug.Print Total(wf, Range("B1:B2"))
    Show wf
End Sub
""", ["7", "3.33333333333333"]),
    ("a missing key raises the error WorksheetFunction.VLookup raises", """
Sub Main()""" + SETUP + """
    Dim wf As WorksheetFunction, x, direct As String, held As String, inWith As String
    Set wf = Application.WorksheetFunction
    On Error Resume Next
    x = WorksheetFunction.VLookup("zz", Range("A1:B3"), 2, False)
    direct = Err.Number & " " & Err.Description: Err.Clear
    x = wf.VLookup("zz", Range("A1:B3"), 2, False)
    held = Err.Number & " " & Err.Description: Err.Clear
    With Application.WorksheetFunction
        x = .VLookup("zz", Range("A1:B3"), 2, False)
    End With
    inWith = Err.Number & " " & Err.Description
    On Error GoTo 0
    Debug.Print Left(direct, 4) & " " & (held = direct) & " " & (inWith = direct) & " " & IsError(Application.VLookup("zz", Range("A1:B3"), 2, False))
End Sub
""", ["1004 True True True"]),
]


@pytest.mark.parametrize("source, want", [(s, w) for _, s, w in PROGRAMS], ids=[n for n, _, _ in PROGRAMS])
def test_the_worksheet_function_object_reaches_the_worksheet_functions(kvtool, tmp_path, source, want):
    assert printed_by_main(kvtool, tmp_path, source) == want

