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
    ("a range variable's Cells by one index, and Find after a cell of it", """
Sub Main()
    Dim rng As Range, c As Range, rows As String
    Worksheets(1).Range("A1:A5").Value = Application.WorksheetFunction.Transpose(Array("x", "k", "y", "k", "k"))
    Set rng = Worksheets(1).Range("A1:A5")
    Debug.Print rng.Cells(3).Value & " " & rng.Cells(rng.Cells.Count).Address & " " & rng.Cells(2, 1).Value
    Set c = rng.Find(What:="k", After:=rng.Cells(rng.Cells.Count), LookAt:=xlWhole)
    rows = c.Row
    Set c = rng.Find("k", After:=rng.Cells(2, 1))
    rows = rows & " " & c.Row
    Set c = rng.Find("k", rng.Cells(5))
    Debug.Print rows & " " & c.Row
End Sub
""", ["y $A$5 k", "2 4 2"]),
    ("a sheet's Cells by one index, and Cells.Find with unlabelled arguments", """
Sub Main()
    Range("B1").Value = "bee"
    Range("C4").Value = "x"
    Debug.Print Cells(2).Value & " " & Cells(2).Address & " " & Worksheets(1).Cells(16385).Address & " " & _
        Cells.Find("x").Row & " " & Cells.Find("x", LookAt:=xlWhole).Column
End Sub
""", ["bee $B$1 $A$2 4 3"]),
    ("AscW and ChrW give UTF-16 code units as VBA's Integer", """
Sub Main()
    Debug.Print AscW("Z") & " " & ChrW(97) & ChrW$(66) & " " & AscW(ChrW(&HFFFF)) & " " & AscW(ChrW(-1)) & " " & AscW("é")
    On Error Resume Next
    Debug.Print ChrW(65536)
    Debug.Print Err.Number
End Sub
""", ["90 aB -1 -1 233", "5"]),
    ("LSet and RSet place a text in the length the string has", """
Type Rec
    Name As String
End Type
Sub Main()
    Dim s As String, a(2) As String, r As Rec, t As String
    s = Space(6)
    LSet s = "ab"
    Debug.Print "[" & s & "]"
    RSet s = "cd"
    Debug.Print "[" & s & "]"
    LSet s = "abcdefghij"
    Debug.Print "[" & s & "]"
    a(1) = "xxxx"
    RSet a(1) = "y"
    r.Name = "12345"
    LSet r.Name = "z"
    LSet t = "q"
    Debug.Print "[" & a(1) & "][" & r.Name & "][" & t & "]"
End Sub
""", ["[ab    ]", "[    cd]", "[abcdef]", "[   y][z    ][]"]),
    ("With on an element of an array of records", """
Type Sale
    Region As String
    Qty As Long
End Type
Sub Main()
    Dim sales() As Sale, grid(1 To 2, 1 To 2) As Sale, r As Long
    For r = 1 To 3
        ReDim Preserve sales(1 To r)
        With sales(r)
            .Region = "R" & r
            .Qty = r * 10
        End With
    Next r
    With grid(2, 1)
        .Qty = 7
        .Qty = .Qty + 1
    End With
    With sales(2)
        Debug.Print .Region & " " & .Qty & " " & sales(3).Qty & " " & UBound(sales) & " " & grid(2, 1).Qty & grid(1, 1).Qty
    End With
End Sub
""", ["R2 20 30 3 80"]),
    ("every On Error statement clears Err", """
Sub Main()
    Dim i As Long, x, s As String
    For i = 1 To 3
        On Error Resume Next
        x = 1 / (i - 2)
        s = s & Err.Number & " "
        On Error GoTo 0
    Next i
    On Error Resume Next
    x = 1 / 0
    s = s & Err.Number & " "
    On Error GoTo Handler
    s = s & Err.Number
    Debug.Print s
    Exit Sub
Handler:
    Debug.Print "not reached"
End Sub
""", ["0 11 0 11 0"]),
    ("a Function declared to return an array of a type", """
Function Evens(ByVal n As Long) As Long()
    Dim a() As Long, i As Long
    ReDim a(1 To n)
    For i = 1 To n
        a(i) = 2 * i
    Next i
    Evens = a
End Function
Function Names() As String()
    Names = Split("x,y", ",")
End Function
Sub Main()
    Dim e() As Long, v
    e = Evens(4)
    v = Evens(2)
    Debug.Print LBound(e) & ".." & UBound(e) & " " & e(4) & " " & v(2) & " " & Join(Names(), "+") & " " & Evens(3)(3)
End Sub
""", ["1..4 8 4 x+y 6"]),
    ("a Dictionary's Key renames an entry where it stands; a key taken is error 457", """
Sub Main()
    Dim d As Object
    Set d = CreateObject("Scripting.Dictionary")
    d.Add "a", 1: d.Add "b", 2: d.Add "c", 3
    d.Key("b") = "z"
    Debug.Print Join(d.Keys, ",") & " " & d("z") & " " & d.Exists("b") & " " & d.Count
    On Error Resume Next
    d.Key("a") = "c"
    Debug.Print Err.Number & " " & Join(d.Keys, ",") & " " & d("c")
    Err.Clear
    d.Add "z", 9
    Debug.Print Err.Number & " " & d("z") & " " & d.Count
End Sub
""", ["a,z,c 2 False 3", "457 a,z,c 3", "457 2 3"]),
    ("Application.Run calls a macro by name, plain or module-qualified, with values", """
Attribute VB_Name = "Module1"
Function Twice(x)
    Twice = x * 2
End Function
Sub Bump(a, Optional b = 2)
    a = a + 1
    Debug.Print "Bump " & a & b
End Sub
Sub Main()
    Dim n
    n = 5
    Application.Run "Module1.Bump", n, 6
    Application.Run "bump", n
    Application.Run "Bump", 1
    Debug.Print n & " " & Application.Run("Module1.Twice", 4) & " " & Application.Run("Twice", n)
    On Error Resume Next
    Application.Run "Nope", 1
    Debug.Print Err.Number & " " & Err.Description
    Err.Clear
    Application.Run "Module2.Bump"
    Debug.Print Err.Number
End Sub
""", ["Bump 66", "Bump 62", "Bump 22", "5 8 10",
      "1004 Cannot run the macro 'Nope'. The macro may not be available in this workbook or all macros may be disabled.",
      "1004"]),
    ("Application.Wait and DoEvents return at once", """
Sub Main()
    Application.Wait Now + TimeValue("0:00:01")
    Application.Wait (Now + TimeValue("0:00:01"))
    DoEvents
    Debug.Print Application.Wait(Now + TimeValue("1:00:00")) & " " & DoEvents & " " & TypeName(DoEvents())
End Sub
""", ["True 0 Integer"]),
    ("CLngLng outside the 64-bit range is Overflow", """
Sub Main()
    Dim s As String, v
    On Error Resume Next
    For Each v In Array(1E+19, -1E+19, "1E+20", 9.2233720368547758E+18, -9.2233720368547758E+18, 2.5, -3.5)
        Err.Clear
        s = s & Err.Number & ":" & Sgn(CLngLng(v)) * Abs(CLngLng(v) Mod 1000) & " "
        s = s & Err.Number & " "
    Next v
    Debug.Print s
End Sub
""", ["6 6 6 6 0:-808 0 0:2 0 0:-4 0 "]),
    ("ClearComments and ClearNotes through every form of a range", """
Sub Main()
    Dim r As Range
    Set r = Range("A1")
    Range("A1:B4").ClearComments
    Cells.ClearComments
    Range("A1").ClearNotes
    Worksheets(1).Range("A1").ClearComments
    r.ClearNotes
    ActiveSheet.Cells.ClearComments
    With Range("A1:A3")
        .ClearComments
    End With
    Debug.Print "done"
End Sub
""", ["done"]),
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
