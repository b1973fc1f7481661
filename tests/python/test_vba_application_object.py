"""The Application object held in an object variable, declared As Application, named in a With
block and passed to a procedure, run through `kvtool vba-run`: each form reaches what the same
member written after Application reaches (worksheet functions, error values from
Application.VLookup, the active sheet, the workbook's sheets, calculation and the screen-only
settings, which read back as set). A variable named like one of these objects is the macro's own.
Each program prints what it computed; the expected lines are what VBA in Excel documents."""

import pytest

from test_vba_macro_idioms import printed_by_main

SETUP = """
    Range("A1").Value = "k": Range("B1").Value = 2
    Range("A2").Value = "m": Range("B2").Value = 5
    Range("A3").Value = "p": Range("B3").Value = 3
"""

PROGRAMS = [
    ("Dim As Object, worksheet functions through the variable", """
Sub Main()""" + SETUP + """
    Dim app As Object
    Set app = Application
    Debug.Print TypeName(app) & " " & app.WorksheetFunction.Sum(Range("B1:B3")) & " " & app.Sum(Range("B1:B3")) & " " & app.Max(Range("B1:B3"))
    Debug.Print IsError(app.VLookup("zz", Range("A1:B3"), 2, False)) & " " & app.VLookup("m", Range("A1:B3"), 2, False)
End Sub
""", ["Application 10 10 5", "True 5"]),
    ("the active sheet and the workbook's sheets through the variable and the name", """
Sub Main()""" + SETUP + """
    Dim app As Application, ws As Worksheet
    Set app = Application
    Set ws = app.Worksheets(ActiveSheet.Name)
    Debug.Print (app.ActiveSheet.Name = ActiveSheet.Name) & " " & (Application.ActiveSheet.Name = ws.Name) & " " & app.Worksheets(ActiveSheet.Name).Range("B2").Value
End Sub
""", ["True True 5"]),
    ("Range and Cells of the Application are the active sheet's", """
Sub Main()""" + SETUP + """
    Dim app As Object
    Set app = Application
    Debug.Print Application.Range("B2").Value & " " & app.Range("B2").Value & " " & app.Cells(3, 2).Value & " " & Application.Cells(1, 1).Value
End Sub
""", ["5 5 3 k"]),
    ("calculation and screen settings read back as set", """
Sub Main()
    Dim app As Object
    Set app = Application
    Debug.Print app.Calculation & " " & app.ScreenUpdating & " " & app.StatusBar
    app.ScreenUpdating = False
    app.StatusBar = "Working"
    app.Calculation = xlCalculationManual
    Debug.Print app.Calculation & " " & Application.ScreenUpdating & " " & Application.StatusBar
    Application.Calculation = xlCalculationAutomatic
    app.StatusBar = False
    Application.ScreenUpdating = True
    Debug.Print Application.Calculation & " " & app.ScreenUpdating & " " & app.StatusBar
End Sub
""", ["-4105 True False", "-4135 False Working", "-4105 True False"]),
    ("With Application and With the variable", """
Sub Main()""" + SETUP + """
    Dim app As Object
    Set app = Application
    With Application
        .ScreenUpdating = False
        Debug.Print .Sum(Range("B1:B3")) & " " & .WorksheetFunction.Max(Range("B1:B3")) & " " & .ScreenUpdating
    End With
    With app
        .DisplayAlerts = False
        Debug.Print .Min(Range("B1:B3")) & " " & .DisplayAlerts & " " & (.ActiveSheet.Name = ActiveSheet.Name)
    End With
End Sub
""", ["10 5 False", "2 False True"]),
    ("Application passed As Application and As Object", """
Function Total(a As Application, r As Range) As Double
    Total = a.WorksheetFunction.Sum(r)
End Function
Sub Show(a As Object)
    Debug.Print TypeName(a) & " " & a.Max(Range("B1:B3"))
End Sub
Sub Main()""" + SETUP + """
    Dim app As Application
    Set app = Application
    Debug.Print Total(app, Range("B1:B2")) & " " & Total(Application, Range("B2:B3"))
    Show app
    Show Application
End Sub
""", ["7 8", "Application 5", "Application 5"]),
    ("a missing key raises the same error through the variable", """
Sub Main()""" + SETUP + """
    Dim app As Object, x, direct As String, held As String
    Set app = Application
    On Error Resume Next
    x = WorksheetFunction.VLookup("zz", Range("A1:B3"), 2, False)
    direct = Err.Number & " " & Err.Description: Err.Clear
    x = app.WorksheetFunction.VLookup("zz", Range("A1:B3"), 2, False)
    held = Err.Number & " " & Err.Description
    On Error GoTo 0
    Debug.Print direct
    Debug.Print held = direct
End Sub
""", ["1004 Unable to get the VLookup property of the WorksheetFunction class", "True"]),
    ("variables named WorksheetFunction and Application are the macro's own", """
Sub Main()
    Dim worksheetFunction As Long, application
    worksheetFunction = 3
    application = "x"
    Debug.Print worksheetFunction + 1 & " " & application & "y"
End Sub
""", ["4 xy"]),
]


@pytest.mark.parametrize("source, want", [(s, w) for _, s, w in PROGRAMS], ids=[n for n, _, _ in PROGRAMS])
def test_the_application_object_reaches_what_application_reaches(kvtool, tmp_path, source, want):
    assert printed_by_main(kvtool, tmp_path, source) == want
