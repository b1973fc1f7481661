"""Whole macros of the kinds people run on servers, with the workbook they run against.

Each macro reads the Data and Rates sheets and writes its results into cells (most into Out). The
comparison with LibreOffice's VBA mode lives in test_vba_macros_libreoffice.py; the macros live
here so that a case can be run alone (`kvtool vba-run`, `korvane.load_workbook(...).run`).
A macro is {"name", "source", "entry"} and, where LibreOffice departs from what VBA documents,
"lo_differs": {"Sheet!A1": (reason, the value VBA documents)} for single cells, or "lo_fails":
reason when LibreOffice can not run the macro at all; then "expect" gives the cells VBA's
documented behaviour writes."""
import datetime

import openpyxl

D = datetime.date
DATA = [
    ("Date", "Region", "Product", "Qty", "Price", "Note", "Code"),
    (D(2024, 1, 5), "East", "Widget", 10, 2.5, " rush order ", 12),
    (D(2024, 1, 20), "West", "Gadget", 5, 3.75, "b,c", "n/a"),
    (D(2024, 2, 3), "East", "Gizmo", 7, 1.25, "n/a", "7"),
    (D(2024, 2, 14), "North", "Widget", 3, 2.5, "call back", None),
    (D(2024, 2, 29), "West", "Widget", 8, 2.5, "", "x1"),
    (D(2024, 3, 9), "East", "Gadget", 12, 3.75, "a;b;c", 3.6),
    (D(2024, 3, 31), "South", "Gizmo", 4, 1.25, "Rush", "2.5"),
    (D(2024, 4, 1), "North", "Gadget", 6, 3.75, "x-y-z", -1),
    (D(2024, 5, 15), "East", "Widget", 2, 2.5, "late", "3.5"),
    (D(2024, 6, 30), "West", "Gizmo", 9, 1.25, "RUSH order", 40000),
]
RATES = [("Product", "Rate"), ("Widget", 0.1), ("Gadget", 0.15), ("Gizmo", 0.05), ("Doohickey", 0.2)]


def make_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in DATA:
        ws.append(list(row))
    for r in range(2, len(DATA) + 1):
        ws.cell(r, 1).number_format = "yyyy-mm-dd"
    rates = wb.create_sheet("Rates")
    for row in RATES:
        rates.append(list(row))
    wb.create_sheet("Out")
    wb.save(path)
    return path


BANKERS = "LibreOffice rounds halves away from zero where VBA rounds them to even"
MACROS = []


def macro(name, source, entry="Main", **extra):
    MACROS.append({"name": name, "source": source, "entry": entry, **extra})


macro("collection_totals_per_region", """
Sub Main()
    Dim keys As New Collection, sums() As Double, counts() As Long
    Dim r As Long, last As Long, i As Long, k As String, found As Boolean
    ReDim sums(1 To 10): ReDim counts(1 To 10)
    With Worksheets("Data")
        last = Application.WorksheetFunction.CountA(.Columns(1))
        For r = 2 To last
            k = .Cells(r, 2).Value
            found = False
            For i = 1 To keys.Count
                If keys(i) = k Then found = True: Exit For
            Next i
            If Not found Then keys.Add k: i = keys.Count
            sums(i) = sums(i) + .Cells(r, 4).Value * .Cells(r, 5).Value
            counts(i) = counts(i) + 1
        Next r
    End With
    For i = 1 To keys.Count
        Worksheets("Out").Cells(i, 1).Value = keys(i)
        Worksheets("Out").Cells(i, 2).Value = sums(i)
        Worksheets("Out").Cells(i, 3).Value = counts(i)
        Worksheets("Out").Cells(i, 4).Value = sums(i) / counts(i)
    Next i
    Worksheets("Out").Cells(1, 6).Value = last
End Sub
""")

macro("dictionary_totals_per_product", """
Sub Main()
    Dim d As Object, r As Long, k, i As Long
    Set d = CreateObject("Scripting.Dictionary")
    For r = 2 To Worksheets("Data").Cells(Rows.Count, 1).End(xlUp).Row
        k = Worksheets("Data").Cells(r, 3).Value
        d(k) = d(k) + Worksheets("Data").Cells(r, 4).Value
    Next r
    i = 1
    For Each k In d.Keys
        Worksheets("Out").Cells(i, 1).Value = k
        Worksheets("Out").Cells(i, 2).Value = d(k)
        i = i + 1
    Next k
    Worksheets("Out").Range("D1").Value = d.Count
    Worksheets("Out").Range("D2").Value = d.Exists("Gizmo")
    d.Remove "Gizmo"
    Worksheets("Out").Range("D3").Value = Join(d.Keys, "|")
    Worksheets("Out").Range("D4").Value = d.Item("Widget")
End Sub
""", lo_fails="LibreOffice 7.4 has no Scripting.Dictionary (CreateObject fails with error 323)",
      expect={"Out!A1": "Widget", "Out!B1": 23, "Out!A2": "Gadget", "Out!B2": 23, "Out!A3": "Gizmo", "Out!B3": 20,
              "Out!D1": 3, "Out!D2": True, "Out!D3": "Widget|Gadget", "Out!D4": 23})

macro("string_building", """
Sub Main()
    Dim r As Long, s As String, parts, out As String, i As Long
    For r = 2 To 11
        s = Worksheets("Data").Cells(r, 6).Value
        Worksheets("Out").Cells(r, 1).Value = "[" & Trim(s) & "]"
        Worksheets("Out").Cells(r, 2).Value = UCase(Left(Trim(s), 1)) & LCase(Mid(Trim(s), 2))
        Worksheets("Out").Cells(r, 3).Value = InStr(1, s, "rush", vbTextCompare)
        Worksheets("Out").Cells(r, 4).Value = Replace(Replace(s, ";", ","), "-", ",")
        parts = Split(Replace(Replace(s, ";", ","), "-", ","), ",")
        Worksheets("Out").Cells(r, 5).Value = UBound(parts) - LBound(parts) + 1
        Worksheets("Out").Cells(r, 6).Value = Join(parts, "+")
        Worksheets("Out").Cells(r, 7).Value = "len " & Len(s) & ":" & Right(s, 3)
        out = out & Left(Worksheets("Data").Cells(r, 2).Value, 1)
    Next r
    Worksheets("Out").Range("A1").Value = out
    Worksheets("Out").Range("B1").Value = Mid(out, 3, 4) & "|" & Mid(out, 9) & "|" & InStr(4, out, "E")
    Worksheets("Out").Range("C1").Value = StrReverse("abc") & String(3, "x") & Space(2) & "|"
End Sub
""")

macro("format_texts", """
Sub Main()
    Dim v, i As Long
    v = Array(0, 1234.5, -0.125, 0.5, 1234567.891, 7)
    For i = 0 To UBound(v)
        Worksheets("Out").Cells(i + 1, 1).Value = "'" & Format$(v(i), "0.00")
        Worksheets("Out").Cells(i + 1, 2).Value = "'" & Format$(v(i), "#,##0.00")
        Worksheets("Out").Cells(i + 1, 3).Value = "'" & Format$(v(i), "0%")
        Worksheets("Out").Cells(i + 1, 4).Value = "'" & Format$(v(i), "000")
        Worksheets("Out").Cells(i + 1, 5).Value = "'" & Format$(v(i), "#.##")
    Next i
    Dim d As Date
    d = DateSerial(2024, 2, 29)
    Worksheets("Out").Range("F1").Value = Format$(d, "yyyy-mm-dd")
    Worksheets("Out").Range("F2").Value = "'" & Format$(d, "dddd, mmmm d, yyyy")
    Worksheets("Out").Range("F3").Value = "'" & Format$(d, "ddd dd-mmm-yy")
    Worksheets("Out").Range("F4").Value = "'" & Format$(d + TimeSerial(14, 5, 9), "hh:nn:ss")
    Worksheets("Out").Range("F5").Value = "'" & Format$(42, "@@@@@")
    Worksheets("Out").Range("F6").Value = Format$("abc", ">")
End Sub
""",
      lo_differs={"Out!D3": ("VBA keeps the minus sign of a negative number shown as zero", "-000"),
                  "Out!E1": ("VBA keeps the decimal point of #.## when no digit shows", "."),
                  "Out!E6": ("VBA keeps the decimal point of #.## when no decimal shows", "7."),
                  "Out!F4": ("LibreOffice does not read nn as minutes", "14:05:09"),
                  "Out!F5": ("LibreOffice drops the padding of @ placeholders", "   42")})

macro("date_arithmetic", """
Sub Main()
    Dim d As Date, o As Worksheet
    Set o = Worksheets("Out")
    d = DateSerial(2024, 1, 31)
    o.Range("A1").Value = DateAdd("m", 1, d)
    o.Range("A2").Value = DateAdd("yyyy", 1, DateSerial(2024, 2, 29))
    o.Range("A3").Value = DateAdd("d", -45, d)
    o.Range("A4").Value = DateAdd("ww", 2, d)
    o.Range("A5").Value = DateSerial(2024, 13, 1)
    o.Range("A6").Value = DateSerial(2024, 3, 0)
    o.Range("B1").Value = DateDiff("d", d, DateSerial(2024, 3, 1))
    o.Range("B2").Value = DateDiff("m", d, DateSerial(2024, 2, 1))
    o.Range("B3").Value = DateDiff("yyyy", DateSerial(2023, 12, 31), DateSerial(2024, 1, 1))
    o.Range("B4").Value = DateDiff("ww", DateSerial(2024, 1, 1), DateSerial(2024, 3, 1))
    o.Range("B5").Value = DateDiff("q", DateSerial(2024, 1, 1), DateSerial(2024, 12, 31))
    o.Range("C1").Value = Weekday(d)
    o.Range("C2").Value = Weekday(d, vbMonday)
    o.Range("C3").Value = Year(d) * 10000 + Month(d) * 100 + Day(d)
    o.Range("C4").Value = DatePart("q", DateSerial(2024, 8, 15))
    o.Range("C5").Value = WeekdayName(Weekday(d))
    o.Range("C6").Value = MonthName(Month(DateAdd("m", 1, d)))
    Dim r As Long
    For r = 2 To 11
        o.Cells(r + 6, 1).Value = Format(Worksheets("Data").Cells(r, 1).Value, "yyyy-mm")
        o.Cells(r + 6, 2).Value = DateDiff("d", Worksheets("Data").Cells(2, 1).Value, Worksheets("Data").Cells(r, 1).Value)
        o.Cells(r + 6, 3).Value = Weekday(Worksheets("Data").Cells(r, 1).Value, vbMonday) > 5
        o.Cells(r + 6, 4).Value = DateSerial(Year(Worksheets("Data").Cells(r, 1).Value), Month(Worksheets("Data").Cells(r, 1).Value) + 1, 0)
    Next r
End Sub
""")

macro("array_read_modify_write", """
Sub Main()
    Dim v, i As Long, lo1 As Long, hi1 As Long, lo2 As Long, hi2 As Long
    v = Worksheets("Data").Range("B2:E11").Value
    lo1 = LBound(v, 1): hi1 = UBound(v, 1): lo2 = LBound(v, 2): hi2 = UBound(v, 2)
    For i = lo1 To hi1
        v(i, 1) = UCase(v(i, 1))
        v(i, 4) = v(i, 3) * v(i, 4)
    Next i
    Worksheets("Out").Range("A1").Resize(hi1, hi2).Value = v
    Worksheets("Out").Range("F1").Value = lo1 & "," & hi1 & "," & lo2 & "," & hi2
    Dim w(1 To 2, 1 To 3) As Variant
    w(1, 1) = "x": w(1, 2) = 2: w(1, 3) = True
    w(2, 1) = 1.5: w(2, 3) = "end"
    Worksheets("Out").Range("F3:H4").Value = w
    Dim row1
    row1 = Worksheets("Data").Range("A1:F1").Value
    Worksheets("Out").Range("F6").Value = row1(1, 6) & "/" & UBound(row1, 2)
End Sub
""")

macro("cells_offset_resize_end", """
Sub Main()
    Dim o As Worksheet, d As Worksheet
    Set o = Worksheets("Out"): Set d = Worksheets("Data")
    o.Range("A1").Value = d.Cells(2, 1).Offset(1, 2).Value
    o.Range("A2").Value = d.Range("A1").Resize(3, 2).Address
    o.Range("A5").Value = d.Range("C4").CurrentRegion.Address
    o.Range("A6").Value = d.Range("A1").CurrentRegion.Rows.Count & "x" & d.Range("A1").CurrentRegion.Columns.Count
    o.Range("A9").Value = d.Range("B2:C3").Offset(2, 1).Address(RowAbsolute:=False)
    o.Range("A10").Value = d.UsedRange.Address
    o.Range("B1").Value = Application.WorksheetFunction.Sum(d.Range("D2").Resize(10, 1))
    o.Range("B2").Value = d.Range("D2:D11").Cells(3, 1).Value
    o.Range("B3").Value = d.Range("A1:F11").Rows(4).Cells(1, 3).Value
    o.Range("B4").Value = d.Range("A1:F11").Columns(2).Cells.Count
End Sub
""")

macro("find_and_findnext", """
Sub Main()
    Dim c As Range, first As String, n As Long, rows As String
    With Worksheets("Data").Range("B1:B11")
        Set c = .Find(What:="East", LookIn:=xlValues, LookAt:=xlWhole)
        If Not c Is Nothing Then
            first = c.Address
            Do
                n = n + 1
                rows = rows & c.Row & " "
                Set c = .FindNext(c)
            Loop While Not c Is Nothing And c.Address <> first
        End If
    End With
    Worksheets("Out").Range("A1").Value = n
    Worksheets("Out").Range("A2").Value = Trim(rows)
    Set c = Worksheets("Data").Range("F1:F11").Find("rush", LookAt:=xlPart, MatchCase:=False)
    Worksheets("Out").Range("A3").Value = c.Address
    Set c = Worksheets("Data").Range("F1:F11").Find("rush", LookAt:=xlPart, MatchCase:=True)
    Worksheets("Out").Range("A4").Value = c Is Nothing
    Set c = Worksheets("Data").Columns(3).Find("Gizmo")
    Worksheets("Out").Range("A5").Value = c.Row & " at " & c.Offset(0, 1).Value
    Set c = Worksheets("Data").Range("A1:F11").Find("Doohickey")
    Worksheets("Out").Range("A6").Value = (c Is Nothing)
End Sub
""",
      lo_fails="LibreOffice 7.4's Range has no FindNext (error 423)",
      expect={"Out!A1": 4, "Out!A2": "2 4 7 10", "Out!A3": "$F$2", "Out!A4": False, "Out!A5": "4 at 7",
              "Out!A6": True})

macro("copy_and_paste_values", """
Sub Main()
    Worksheets("Data").Range("A1:C4").Copy
    Worksheets("Out").Range("A1").PasteSpecial Paste:=xlPasteValues
    Application.CutCopyMode = False
    Worksheets("Data").Range("D1:E4").Copy Destination:=Worksheets("Out").Range("E1")
    Worksheets("Out").Range("H1").Formula = "=SUM(E2:E4)"
    Worksheets("Out").Range("H1").Copy
    Worksheets("Out").Range("H2").PasteSpecial xlPasteValues
    Worksheets("Out").Range("H1").Copy Worksheets("Out").Range("I1")
    Application.CutCopyMode = False
    Worksheets("Out").Range("J1").Value = "'" & Worksheets("Out").Range("I1").Formula
    Worksheets("Out").Range("J2").Value = Worksheets("Out").Range("H2").HasFormula
    Worksheets("Out").Range("A6:C6").Value = Worksheets("Data").Range("B2:D2").Value
End Sub
""",
      lo_differs={**{f"Out!{'ABC'[c]}{r + 1}": ("LibreOffice pastes nothing from the clipboard into a document "
                                                "loaded hidden", DATA[r][c]) for r in range(4) for c in range(3)},
                  "Out!H2": ("the same paste of values", 22)})

macro("sort_a_copy", """
Sub Main()
    Dim o As Worksheet
    Set o = Worksheets("Out")
    Worksheets("Data").Range("A1:F11").Copy o.Range("A1")
    o.Range("A1:F11").Sort Key1:=o.Range("D2"), Order1:=xlDescending, Header:=xlYes
    o.Range("H1:I11").Value = Worksheets("Data").Range("B1:C11").Value
    o.Range("H1:I11").Sort Key1:=o.Range("H1"), Order1:=xlAscending, Key2:=o.Range("I1"), Order2:=xlDescending, Header:=xlYes
End Sub
""")

macro("clear_contents_and_count", """
Sub Main()
    Dim o As Worksheet
    Set o = Worksheets("Out")
    o.Range("A1:C5").Value = 1
    o.Range("B2:C3").ClearContents
    o.Range("E1").Value = Application.WorksheetFunction.CountA(o.Range("A1:C5"))
    o.Range("E2").Value = Application.WorksheetFunction.Sum(o.Range("A1:C5"))
    o.Range("E3").Value = IsEmpty(o.Range("B2").Value)
    o.Range("A5:C5").Clear
    o.Range("E4").Value = Application.WorksheetFunction.CountA(o.Columns(1))
    Worksheets("Data").Range("F2:F11").ClearContents
    o.Range("E5").Value = Application.WorksheetFunction.CountBlank(Worksheets("Data").Range("A2:F11"))
End Sub
""")

macro("formulas_written_and_read_back", """
Sub Main()
    Dim o As Worksheet
    Set o = Worksheets("Out")
    o.Range("A1").Formula = "=SUM(Data!D2:D11)"
    o.Range("A2").Formula = "=A1*2"
    o.Range("A3").FormulaR1C1 = "=R[-1]C+R1C"
    o.Range("B1:B10").FormulaR1C1 = "=Data!RC[2]*Data!RC[3]"
    o.Range("C1").Value = "'" & o.Range("A3").Formula
    o.Range("C2").Value = "'" & o.Range("B4").Formula
    o.Range("C3").Value = "'" & o.Range("A2").FormulaR1C1
    o.Range("C4").Value = o.Range("A3").Value
    o.Range("C5").Value = o.Range("B4").Value
    o.Range("C6").Value = o.Range("A1").HasFormula & "/" & o.Range("C1").HasFormula
    o.Range("D1").Formula = "=VLOOKUP(""Gizmo"",Rates!A2:B5,2,FALSE)"
    o.Range("D2").Value = o.Range("D1").Value * 100
    o.Range("D3").Formula = "=COUNTIF(Data!B2:B11,""East"")"
    o.Range("D4").Value = o.Range("D3").Value + 1
    o.Range("D5").Formula = "=IF(A1>50,""big"",""small"")"
    o.Range("D6").Value = o.Range("D5").Text
End Sub
""")

macro("worksheet_functions", """
Sub Main()
    Dim o As Worksheet, d As Worksheet
    Set o = Worksheets("Out"): Set d = Worksheets("Data")
    o.Range("A1").Value = WorksheetFunction.Sum(d.Range("D2:D11"))
    o.Range("A2").Value = WorksheetFunction.VLookup("Gadget", Worksheets("Rates").Range("A2:B5"), 2, False)
    o.Range("A3").Value = WorksheetFunction.Match("Gizmo", Worksheets("Rates").Range("A1:A5"), 0)
    o.Range("A4").Value = WorksheetFunction.CountIf(d.Range("D2:D11"), ">5")
    o.Range("A5").Value = WorksheetFunction.Round(2.675, 2)
    o.Range("A6").Value = WorksheetFunction.Round(-2.5, 0)
    o.Range("A7").Value = WorksheetFunction.SumIf(d.Range("B2:B11"), "East", d.Range("D2:D11"))
    o.Range("A8").Value = WorksheetFunction.Max(d.Range("E2:E11")) - WorksheetFunction.Min(d.Range("E2:E11"))
    o.Range("A9").Value = WorksheetFunction.Average(d.Range("D2:D11"))
    o.Range("A10").Value = WorksheetFunction.Index(d.Range("A1:F11"), 4, 3)
    o.Range("A11").Value = WorksheetFunction.CountIfs(d.Range("B2:B11"), "West", d.Range("D2:D11"), ">=8")
    o.Range("A12").Value = WorksheetFunction.SumProduct(d.Range("D2:D11"), d.Range("E2:E11"))
    o.Range("A13").Value = WorksheetFunction.RoundUp(2.121, 2) & "/" & WorksheetFunction.RoundDown(-2.129, 2)
    o.Range("A14").Value = WorksheetFunction.Text(0.256, "0.0%")
    o.Range("A15").Value = Application.Sum(1, 2, "3")
    o.Range("A16").Value = WorksheetFunction.Ceiling(7, 5) + WorksheetFunction.Floor(7, 5)
End Sub
""",
      lo_differs={"Out!A15": ("Application.Sum counts a text of a number given as an argument; LibreOffice "
                              "writes nothing", 6)})

macro("on_error_resume_next", """
Sub Main()
    Dim o As Worksheet, x, r As Long
    Set o = Worksheets("Out")
    On Error Resume Next
    x = CDbl("abc")
    o.Range("A1").Value = Err.Number
    Err.Clear
    o.Range("A2").Value = Err.Number
    x = Application.WorksheetFunction.VLookup("Nothing", Worksheets("Rates").Range("A2:B5"), 2, False)
    o.Range("A3").Value = Err.Number
    Err.Clear
    x = Application.VLookup("Nothing", Worksheets("Rates").Range("A2:B5"), 2, False)
    o.Range("A4").Value = IsError(x)
    o.Range("A5").Value = Err.Number
    x = Worksheets("NoSuchSheet").Range("A1").Value
    o.Range("A6").Value = Err.Number
    Err.Clear
    Dim zero As Long
    x = 10 / zero
    o.Range("A7").Value = Err.Number & " " & Err.Description
    Err.Clear
    For r = 2 To 11
        x = Empty
        x = Worksheets("Data").Cells(r, 6).Value * 2
        o.Cells(r, 2).Value = IIf(Err.Number = 0, "num", "err " & Err.Number)
        Err.Clear
    Next r
    On Error GoTo 0
    o.Range("A8").Value = "done"
End Sub
""",
      lo_differs={"Out!A3": ("LibreOffice's WorksheetFunction.VLookup raises nothing for a missing key; "
                             "Excel raises run-time error 1004", 1004),
                  "Out!A4": ("LibreOffice's Application.VLookup gives no error value for a missing key", True),
                  "Out!A6": ("VBA fails on a missing sheet with error 9, Subscript out of range; LibreOffice with 1", 9),
                  "Out!A7": ("VBA's text of error 11 has no full stop", "11 Division by zero")})

macro("on_error_goto_handler", """
Function SafeRatio(a, b) As Variant
    On Error GoTo Fail
    SafeRatio = a / b
    Exit Function
Fail:
    SafeRatio = "n/a (" & Err.Number & ")"
End Function

Sub Main()
    Dim r As Long, bad As Long, o As Worksheet
    Set o = Worksheets("Out")
    On Error GoTo Handler
    For r = 2 To 11
        o.Cells(r, 1).Value = SafeRatio(Worksheets("Data").Cells(r, 4).Value, r - 5)
        o.Cells(r, 2).Value = CLng(Worksheets("Data").Cells(r, 7).Value)
        o.Cells(r, 3).Value = "ok"
Continue:
    Next r
    o.Range("D1").Value = bad
    o.Range("D2").Value = Err.Number
    Exit Sub
Handler:
    bad = bad + 1
    o.Cells(r, 3).Value = "bad " & Err.Number
    Resume Continue
End Sub
""",
      lo_differs={"Out!B3": ("LibreOffice's CLng of a text that is no number gives 0; VBA fails with error 13", None),
                  "Out!C3": ("the same error 13, taken by the handler", "bad 13"),
                  "Out!B6": ("LibreOffice's CLng of a text that is no number gives 0; VBA fails with error 13", None),
                  "Out!C6": ("the same error 13, taken by the handler", "bad 13"),
                  "Out!B8": ("VBA's CLng rounds 2.5 to even", 2),
                  "Out!D1": ("the two rows whose code is no number are counted as bad", 2)})

macro("select_case_grades", """
Function Grade(score) As String
    Select Case score
        Case Is >= 90: Grade = "A"
        Case 80 To 89.999: Grade = "B"
        Case 70, 71, 72 To 79: Grade = "C"
        Case Is < 0, Is > 100: Grade = "invalid"
        Case Else: Grade = "F"
    End Select
End Function

Function Kind(s As String) As String
    Select Case LCase(s)
        Case "east", "west": Kind = "coast"
        Case "a" To "m": Kind = "early"
        Case Else: Kind = "other"
    End Select
End Function

Sub Main()
    Dim v, i As Long
    v = Array(95, 90, 89.5, 80, 79, 72, 70, 69.9, -1, 101, 0)
    For i = 0 To UBound(v)
        Worksheets("Out").Cells(i + 1, 1).Value = v(i)
        Worksheets("Out").Cells(i + 1, 2).Value = Grade(v(i))
    Next i
    For i = 2 To 11
        Worksheets("Out").Cells(i - 1, 3).Value = Kind(Worksheets("Data").Cells(i, 2).Value)
    Next i
End Sub
""")

macro("do_loops", """
Sub Main()
    Dim r As Long, n As Long, s As Double, o As Worksheet
    Set o = Worksheets("Out")
    r = 2
    Do While Worksheets("Data").Cells(r, 1).Value <> ""
        s = s + Worksheets("Data").Cells(r, 4).Value
        r = r + 1
    Loop
    o.Range("A1").Value = s
    o.Range("A2").Value = r
    r = 2: n = 0
    Do Until Worksheets("Data").Cells(r, 4).Value > 10
        n = n + 1
        r = r + 1
    Loop
    o.Range("A3").Value = n
    n = 0
    Do
        n = n + 3
        If n > 20 Then Exit Do
    Loop While n Mod 7 <> 0
    o.Range("A4").Value = n
    n = 100
    Do
        n = n \\ 2
    Loop Until n < 5
    o.Range("A5").Value = n
    r = 0
    While r < 4
        r = r + 1
        o.Cells(r, 2).Value = r * r
    Wend
End Sub
""")

macro("for_each_over_ranges", """
Sub Main()
    Dim c As Range, nums As Double, texts As Long, dates As Long, blanks As Long, cnt As Long
    For Each c In Worksheets("Data").Range("A1:F11")
        If IsEmpty(c.Value) Then
            blanks = blanks + 1
        ElseIf IsDate(c.Value) And Not IsNumeric(c.Value) Then
            dates = dates + 1
        ElseIf IsNumeric(c.Value) And VarType(c.Value) <> vbString Then
            nums = nums + c.Value
        Else
            texts = texts + 1
        End If
        cnt = cnt + 1
    Next c
    With Worksheets("Out")
        .Range("A1").Value = nums
        .Range("A2").Value = texts
        .Range("A3").Value = dates
        .Range("A4").Value = blanks
        .Range("A5").Value = cnt
        For Each c In .Range("B1:B5")
            c.Value = c.Row * 10
            c.Offset(0, 1).Value = c.Address(False, False)
        Next c
        Dim v
        For Each v In Worksheets("Data").Range("D2:D4").Value
            .Range("D1").Value = .Range("D1").Value & v & ";"
        Next v
        For Each c In Worksheets("Data").Range("B2:C3").Cells
            .Range("D2").Value = .Range("D2").Value & c.Value & ","
        Next c
    End With
End Sub
""")

macro("byref_byval_functions", """
Function AddTax(ByVal amount As Double, ByRef tax As Double, Optional rate As Double = 0.2) As Double
    tax = amount * rate
    amount = amount + tax
    AddTax = amount
End Function

Sub Bump(n)
    n = n + 1
End Sub

Sub BumpVal(ByVal n)
    n = n + 100
End Sub

Function Total(ParamArray xs()) As Double
    Dim x
    For Each x In xs
        Total = Total + x
    Next x
End Function

Sub Main()
    Dim t As Double, a As Double, k As Long, arr(1 To 3) As Long, o As Worksheet
    Set o = Worksheets("Out")
    a = 50
    o.Range("A1").Value = AddTax(a, t)
    o.Range("A2").Value = t
    o.Range("A3").Value = a
    o.Range("A4").Value = AddTax(100, t, 0.05) & "/" & t
    k = 5
    Bump k
    o.Range("B1").Value = k
    Bump (k)
    o.Range("B2").Value = k
    Call Bump(k)
    o.Range("B3").Value = k
    BumpVal k
    o.Range("B4").Value = k
    arr(2) = 10
    Bump arr(2)
    o.Range("B5").Value = arr(2)
    o.Range("C1").Value = Total(1, 2.5, 3)
    o.Range("C2").Value = Total()
End Sub
""",
      lo_differs={"Out!B2": ("an argument in parentheses (Bump (k)) passes a copy in VBA; LibreOffice passes k", 6),
                  "Out!B3": ("follows from B2", 7),
                  "Out!B4": ("follows from B2", 7)})

macro("variant_arithmetic_and_coercion", """
Sub Main()
    Dim o As Worksheet, a, b, e
    Set o = Worksheets("Out")
    a = "3": b = 4
    o.Range("A1").Value = a + b
    o.Range("A2").Value = a & b
    o.Range("A3").Value = "3" + "4"
    o.Range("A4").Value = e + 1
    o.Range("A5").Value = True + 1
    o.Range("A7").Value = TypeName(a + b) & "/" & TypeName(a & b) & "/" & TypeName(1 + 1.5)
    Dim i As Integer, v
    v = 32767
    v = v + 1
    o.Range("A8").Value = v & " " & TypeName(v)
    i = 300
    o.Range("A9").Value = TypeName(i * 2) & " " & TypeName(i * 2.5) & " " & TypeName(CLng(i) * 2)
    o.Range("A10").Value = 10 / 4
    o.Range("A11").Value = 2 ^ 10 & " " & -2 ^ 2
    o.Range("A12").Value = "10" > "9"
    o.Range("A13").Value = 10 > 9
    o.Range("A14").Value = Worksheets("Data").Range("D2").Value + Worksheets("Data").Range("D3").Value
    o.Range("A15").Value = Worksheets("Data").Range("B2").Value & Worksheets("Data").Range("D2").Value
    o.Range("A16").Value = TypeName(Worksheets("Data").Range("D2").Value) & " " & TypeName(Worksheets("Data").Range("A2").Value) & " " & TypeName(Worksheets("Data").Range("G2").Value)
    o.Range("A17").Value = VarType(Empty) & " " & VarType("x") & " " & VarType(1.5) & " " & VarType(True)
    o.Range("A18").Value = CStr(0.1 + 0.2) & " " & CStr(1 / 3)
    o.Range("A19").Value = 0.1 + 0.2 = 0.3
    o.Range("A20").Value = 5 And 3 Or 8
    On Error Resume Next
    o.Range("A6").Value = a * "2"
End Sub
""",
      lo_differs={"Out!A8": ("a Variant Integer that overflows becomes a Long in VBA; LibreOffice makes it a Double",
                             "32768 Long"),
                  "Out!A9": ("VBA keeps Integer and Long results of Integer and Long operands; LibreOffice "
                             "computes in Double", "Integer Double Long"),
                  "Out!A11": ("^ binds tighter than a leading minus in VBA: -2 ^ 2 is -4", "1024 -4"),
                  "Out!A6": ("VBA multiplies two texts of numbers; LibreOffice fails with error 13", 6)})

macro("integer_division_and_mod", """
Sub Main()
    Dim o As Worksheet, a, b, i As Long
    Set o = Worksheets("Out")
    a = Array(7, -7, 7.5, 6.5, -7.5, 2.5, 10, 100)
    b = Array(2, 2, 2, 2, 3, 2, 3, -7)
    For i = 0 To UBound(a)
        o.Cells(i + 1, 1).Value = a(i) \\ b(i)
        o.Cells(i + 1, 2).Value = a(i) Mod b(i)
        o.Cells(i + 1, 3).Value = Int(a(i) / b(i))
        o.Cells(i + 1, 4).Value = Fix(a(i) / b(i))
    Next i
    o.Range("E1").Value = 17 Mod 5.5
    o.Range("E2").Value = -17 Mod 5
    o.Range("E3").Value = 2147483647 \\ 2
End Sub
""",
      lo_differs={"Out!B4": ("Mod rounds 6.5 to even before dividing in VBA", 0),
                  "Out!B6": ("Mod rounds 2.5 to even before dividing in VBA", 0)})

macro("rounding_and_conversions", """
Sub Main()
    Dim o As Worksheet, v, i As Long
    Set o = Worksheets("Out")
    v = Array(0.5, 1.5, 2.5, 3.5, -0.5, -1.5, -2.5, 2.675, 1.005, 0.125)
    For i = 0 To UBound(v)
        o.Cells(i + 1, 1).Value = v(i)
        o.Cells(i + 1, 2).Value = CInt(v(i))
        o.Cells(i + 1, 3).Value = CLng(v(i))
        o.Cells(i + 1, 4).Value = Round(v(i))
        o.Cells(i + 1, 5).Value = Round(v(i), 2)
        o.Cells(i + 1, 6).Value = Int(v(i))
        o.Cells(i + 1, 7).Value = Fix(v(i))
        o.Cells(i + 1, 8).Value = Application.WorksheetFunction.Round(v(i), 0)
    Next i
    o.Range("I1").Value = CInt("12.5")
    o.Range("I2").Value = CLng("  42  ")
    o.Range("I3").Value = CByte(254.5)
    o.Range("I4").Value = CDbl("1.5E2")
    On Error Resume Next
    o.Range("I5").Value = Round(1234.5678, -2)
    o.Range("I6").Value = Err.Number
End Sub
""",
      lo_differs={**{f"Out!{c}{r}": (BANKERS, want) for c in "BC" for r, want in ((1, 0), (3, 2), (5, 0), (7, -2))},
                  "Out!I1": (BANKERS + " (CInt of the text 12.5)", 12),
                  "Out!I3": ("VBA's CByte rounds 254.5 to even; LibreOffice gives -1", 254)})

macro("val_cstr_cdbl", """
Sub Main()
    Dim o As Worksheet, t, i As Long
    Set o = Worksheets("Out")
    t = Array("12abc", "  1 2 3", "&H10", "1e3", "-.5", "abc", "3.14.15", "&O17", "", "1,234")
    For i = 0 To UBound(t)
        o.Cells(i + 1, 1).Value = "'" & t(i)
        o.Cells(i + 1, 2).Value = Val(t(i))
        o.Cells(i + 1, 3).Value = IsNumeric(t(i))
    Next i
    o.Range("D1").Value = "'" & CStr(123456789012345#)
    o.Range("D2").Value = "'" & CStr(1E+16)
    o.Range("D3").Value = "'" & CStr(-0.000123)
    o.Range("D4").Value = CStr(True) & CStr(False)
    o.Range("D5").Value = "'" & Str(42) & "|" & Str(-4.5)
    o.Range("D6").Value = CDbl("  7.25 ") * 2
    o.Range("D7").Value = "'" & CStr(DateSerial(2024, 3, 5))
    o.Range("D8").Value = "'" & Hex(255) & Oct(8) & Hex(-1)
End Sub
""",
      lo_differs={"Out!B10": ("VBA's Val stops at a comma", 1),
                  "Out!D2": ("VBA writes the exponent with two digits at least, not three", "1E+16"),
                  "Out!D7": ("CStr of a date follows the system's short date in VBA; korvane writes the "
                             "locale-free yyyy-mm-dd, LibreOffice its own locale's", "2024-03-05")})

macro("iif_choose_switch", """
Sub Main()
    Dim r As Long, q
    For r = 2 To 11
        q = Worksheets("Data").Cells(r, 4).Value
        Worksheets("Out").Cells(r, 1).Value = IIf(q >= 8, "high", IIf(q >= 5, "mid", "low"))
        Worksheets("Out").Cells(r, 2).Value = Choose((q Mod 3) + 1, "zero", "one", "two")
        Worksheets("Out").Cells(r, 3).Value = Switch(q < 4, "S", q < 9, "M", True, "L")
    Next r
    Worksheets("Out").Range("A1").Value = IsNull(Choose(5, "a", "b"))
End Sub
""")

macro("redim_preserve_filter", """
Sub Main()
    Dim picked() As String, n As Long, r As Long, i As Long, e() As Long
    n = 0
    For r = 2 To 11
        If Worksheets("Data").Cells(r, 5).Value > 2 Then
            ReDim Preserve picked(0 To n)
            picked(n) = Worksheets("Data").Cells(r, 3).Value & "@" & r
            n = n + 1
        End If
    Next r
    With Worksheets("Out")
        .Range("A1").Value = LBound(picked) & ".." & UBound(picked)
        .Range("A2").Value = Join(picked, ",")
        For i = LBound(picked) To UBound(picked)
            .Cells(i + 3, 1).Value = picked(i)
        Next i
        Dim m()
        ReDim m(1 To 2, 1 To 2)
        m(1, 1) = 5: m(2, 2) = 6
        ReDim Preserve m(1 To 2, 1 To 4)
        m(2, 4) = 9
        .Range("C1").Value = UBound(m, 2) & " " & m(1, 1) & " " & m(2, 2) & " " & m(2, 4)
        Dim a
        a = Array("x", "y")
        ReDim Preserve a(3)
        a(3) = "w"
        .Range("C2").Value = UBound(a) & Join(a, "-")
        Dim s
        s = Split("", ",")
        .Range("C3").Value = UBound(s) & "/" & LBound(s)
        Erase picked
        On Error Resume Next
        .Range("C4").Value = UBound(picked)
        .Range("C5").Value = Err.Number
    End With
End Sub
""")

macro("string_compare_and_like", """
Sub Main()
    Dim o As Worksheet
    Set o = Worksheets("Out")
    o.Range("A1").Value = StrComp("abc", "ABC")
    o.Range("A2").Value = StrComp("abc", "ABC", vbTextCompare)
    o.Range("A3").Value = InStrRev("a-b-c-d", "-")
    o.Range("A4").Value = "Widget 12" Like "W*#"
    o.Range("A5").Value = "B7" Like "[A-C]#"
    o.Range("A6").Value = "abc" Like "a?d"
    o.Range("A7").Value = Asc("A") + Asc("a")
    o.Range("A8").Value = Chr(72) & Chr(105)
    o.Range("A9").Value = LTrim("  x ") & "|" & RTrim(" y  ") & "|"
    o.Range("A10").Value = Left("abc", 10) & Mid("abcdef", 2, 100) & Right("abc", 0)
    o.Range("A11").Value = Replace("aaaa", "a", "b", 2, 2)
    o.Range("A12").Value = Replace("Hello hello", "hello", "bye", , , vbTextCompare)
    o.Range("A13").Value = InStr("abc", "")
    o.Range("A14").Value = Len(CStr(12.5)) + Len(12)
    o.Range("A15").Value = UCase("straße") & LCase("ÄB")
    o.Range("A16").Value = Split("a,,b", ",")(1) = ""
End Sub
""",
      lo_differs={"Out!A12": ("LibreOffice's Replace ignores the compare argument", "bye bye"),
                  "Out!A15": ("korvane upper-cases with the full Unicode mapping (ß to SS) by design; "
                              "LibreOffice gives the capital sharp s", "STRASSEäb")})

macro("per_region_report_sorted", """
Sub Main()
    Dim names() As String, totals() As Double, n As Long, r As Long, i As Long, j As Long
    Dim k As String, tmp, found As Boolean
    For r = 2 To 11
        k = Worksheets("Data").Cells(r, 2).Value
        found = False
        For i = 1 To n
            If names(i) = k Then totals(i) = totals(i) + Worksheets("Data").Cells(r, 4).Value: found = True
        Next i
        If Not found Then
            n = n + 1
            ReDim Preserve names(1 To n): ReDim Preserve totals(1 To n)
            names(n) = k: totals(n) = Worksheets("Data").Cells(r, 4).Value
        End If
    Next r
    For i = 1 To n - 1
        For j = i + 1 To n
            If totals(j) > totals(i) Or (totals(j) = totals(i) And names(j) < names(i)) Then
                tmp = totals(i): totals(i) = totals(j): totals(j) = tmp
                tmp = names(i): names(i) = names(j): names(j) = tmp
            End If
        Next j
    Next i
    With Worksheets("Out")
        .Range("A1:C1").Value = Array("Region", "Qty", "Share")
        For i = 1 To n
            .Cells(i + 1, 1).Value = names(i)
            .Cells(i + 1, 2).Value = totals(i)
            .Cells(i + 1, 3).Formula = "=B" & (i + 1) & "/SUM($B$2:$B$" & (n + 1) & ")"
        Next i
        .Cells(n + 2, 1).Value = "Total"
        .Cells(n + 2, 2).Formula = "=SUM(B2:B" & (n + 1) & ")"
        .Range("E1").Value = .Cells(n + 2, 2).Value
        .Range("E2").Value = Round(.Range("C2").Value, 4)
    End With
End Sub
""")

macro("dates_schedule", """
Sub Main()
    Dim d As Date, r As Long, workdays As Long
    d = DateSerial(2024, 2, 26)
    r = 1
    Do While d <= DateSerial(2024, 3, 10)
        If Weekday(d, vbMonday) <= 5 Then
            workdays = workdays + 1
            Worksheets("Out").Cells(r, 1).Value = d
            Worksheets("Out").Cells(r, 2).Value = Format(d, "ddd")
            Worksheets("Out").Cells(r, 3).Value = DateDiff("d", DateSerial(2024, 2, 26), d)
            r = r + 1
        End If
        d = d + 1
    Loop
    Worksheets("Out").Range("E1").Value = workdays
    Worksheets("Out").Range("E2").Value = CDate("2024-03-15") - CDate("2024-02-15")
    Worksheets("Out").Range("E3").Value = Month(DateValue("2024-07-04"))
    Worksheets("Out").Range("E5").Value = Hour(TimeValue("14:30:00")) * 60 + Minute(TimeValue("14:30:00"))
    Worksheets("Out").Range("E6").Value = IsDate("2024-02-30")
    Worksheets("Out").Range("E7").Value = DateSerial(2024, 1, 1) + 0.75
    On Error Resume Next
    Worksheets("Out").Range("E4").Value = TimeSerial(25, 0, 0) * 24
End Sub
""",
      lo_differs={"Out!E4": ("VBA's TimeSerial carries 25 hours into the next day; LibreOffice fails with error 5", 25)})

macro("cell_value_types", """
Sub Main()
    Dim o As Worksheet, d As Worksheet, r As Long
    Set o = Worksheets("Out"): Set d = Worksheets("Data")
    o.Range("A1").Value = "5"
    o.Range("A2").Value = o.Range("A1").Value + 1
    o.Range("A3").Value = TypeName(o.Range("A1").Value)
    o.Range("A4").Value = "'007"
    o.Range("A5").Value = TypeName(o.Range("A4").Value) & " " & o.Range("A4").Value
    o.Range("A6").Value = d.Range("A2").Value + 1
    o.Range("A7").Value = TypeName(d.Range("A2").Value)
    o.Range("A8").Value = IsEmpty(d.Range("Z1").Value) & " " & (d.Range("Z1").Value = 0) & " " & (d.Range("Z1").Value = "")
    o.Range("A9").Value = d.Range("A2").Text
    o.Range("A10").Value = Len(d.Range("E2").Text)
    o.Range("A11").Value = d.Range("F6").Value = ""
    o.Range("A12").Value = True
    o.Range("A13").Value = o.Range("A12").Value And True
    o.Range("A14").Value = CDate(d.Range("A3").Value) > DateSerial(2024, 1, 19)
    o.Range("A15").Value = d.Range("B2").Value = "east"
    o.Range("A16").Value = StrComp(d.Range("B2").Value, "east", vbTextCompare)
End Sub
""")

macro("collection_keys_and_removal", """
Sub Main()
    Dim c As New Collection, v, s As String, r As Long
    For r = 2 To 11
        On Error Resume Next
        c.Add Worksheets("Data").Cells(r, 3).Value, Worksheets("Data").Cells(r, 3).Value
        On Error GoTo 0
    Next r
    Worksheets("Out").Range("A1").Value = c.Count
    For Each v In c
        s = s & v & ";"
    Next v
    Worksheets("Out").Range("A2").Value = s
    c.Remove "Gadget"
    c.Add "First", "F", 1
    c.Add "Last", After:=c.Count
    s = ""
    For r = 1 To c.Count
        s = s & c(r) & ";"
    Next r
    Worksheets("Out").Range("A3").Value = s
    Worksheets("Out").Range("A4").Value = c("F") & c.Item(2)
    On Error Resume Next
    v = c("Gadget")
    Worksheets("Out").Range("A5").Value = Err.Number
End Sub
""")

macro("csv_text_parsing", """
Sub Main()
    Dim pairs, kv, i As Long, spec As String
    spec = "alpha=1;beta=2.5;gamma=;delta=x=y"
    pairs = Split(spec, ";")
    For i = 0 To UBound(pairs)
        kv = Split(pairs(i), "=", 2)
        Worksheets("Out").Cells(i + 1, 1).Value = kv(0)
        If UBound(kv) >= 1 Then Worksheets("Out").Cells(i + 1, 2).Value = kv(1)
        Worksheets("Out").Cells(i + 1, 3).Value = UBound(kv)
    Next i
    Dim line As String, fields
    line = "2024-03-01,East,  12 ," & Chr(34) & "quoted" & Chr(34)
    fields = Split(line, ",")
    Worksheets("Out").Range("D1").Value = Trim(fields(2)) * 2
    Worksheets("Out").Range("D2").Value = Replace(fields(3), Chr(34), "")
    Worksheets("Out").Range("D3").Value = CDate(fields(0))
    Worksheets("Out").Range("D4").Value = Join(Split("a b  c"), "_")
    Worksheets("Out").Range("D5").Value = UBound(Split("a,b,c", ",", 2))
End Sub
""")

macro("with_blocks_and_named_cells", """
Sub Main()
    Dim ws As Worksheet, i As Long
    Set ws = ThisWorkbook.Worksheets("Out")
    With ws.Range("A1")
        .Value = "Header"
        .Offset(1, 0).Value = 1
        .Offset(2, 0).Formula = "=A2+1"
        .Offset(0, 1).Resize(1, 3).Value = Array(1, 2, 3)
    End With
    With ws
        .Cells(5, 1).Value = .Range("A3").Value * 10
        .Range("E1").Value = .Name & "/" & .Index & "/" & ThisWorkbook.Worksheets.Count
        .Range("E2").Value = Worksheets(1).Name & "," & Sheets(2).Name
    End With
    For i = 1 To 3
        ws.Range("A" & (6 + i)).Value = ws.Range("B1").Offset(0, i - 1).Value * i
    Next i
    ws.Range("F1").Value = Application.WorksheetFunction.Sum(ws.Range("B1:D1"), ws.Range("A7:A9"))
End Sub
""")

macro("running_totals_2d", """
Sub Main()
    Dim v, out(), r As Long, running As Double, n As Long
    v = Worksheets("Data").Range("A2:E11").Value
    n = UBound(v, 1)
    ReDim out(1 To n, 1 To 3)
    For r = 1 To n
        running = running + v(r, 4) * v(r, 5)
        out(r, 1) = Month(v(r, 1))
        out(r, 2) = running
        If r > 1 Then out(r, 3) = running - out(r - 1, 2) Else out(r, 3) = running
    Next r
    Worksheets("Out").Range("A1").Resize(n, 3).Value = out
    Worksheets("Out").Range("E1").Value = Application.WorksheetFunction.Max(Worksheets("Out").Range("C1:C10"))
    Worksheets("Out").Range("E2").Value = Application.WorksheetFunction.Match(Worksheets("Out").Range("E1").Value, Worksheets("Out").Range("C1:C10"), 0)
End Sub
""")

macro("lookup_and_write_commission", """
Function RateOf(product As String) As Double
    Dim r As Variant
    r = Application.Match(product, Worksheets("Rates").Range("A2:A5"), 0)
    If IsError(r) Then
        RateOf = 0
    Else
        RateOf = Worksheets("Rates").Range("B2:B5").Cells(r, 1).Value
    End If
End Function

Sub Main()
    Dim r As Long, amount As Double, total As Currency
    For r = 2 To 11
        amount = Worksheets("Data").Cells(r, 4).Value * Worksheets("Data").Cells(r, 5).Value
        Worksheets("Data").Cells(r, 8).Value = Round(amount * RateOf(Worksheets("Data").Cells(r, 3).Value), 2)
        total = total + Worksheets("Data").Cells(r, 8).Value
    Next r
    Worksheets("Data").Range("H1").Value = "Commission"
    Worksheets("Out").Range("A1").Value = total
    Worksheets("Out").Range("A3").Value = Application.WorksheetFunction.VLookup("Widget", Worksheets("Rates").Range("A:B"), 2, False)
    On Error Resume Next
    Worksheets("Out").Range("A2").Value = RateOf("Unknown")
End Sub
""",
      lo_differs={"Out!A1": ("LibreOffice writes nothing for a Currency variable given to Range.Value", 19.94),
                  "Out!A2": ("Application.Match gives an error value for a missing key in VBA, which IsError "
                             "sees; LibreOffice raises error 13", 0)})

macro("static_and_module_state", """
Dim gCount As Long
Const PREFIX As String = "ID-"

Function NextId() As String
    Static n As Long
    n = n + 1
    gCount = gCount + 1
    NextId = PREFIX & Format(n, "000")
End Function

Sub Main()
    Dim r As Long
    For r = 2 To 6
        Worksheets("Out").Cells(r - 1, 1).Value = NextId()
    Next r
    Worksheets("Out").Range("B1").Value = gCount
    Worksheets("Out").Range("B2").Value = Len(PREFIX)
End Sub
""")

macro("end_navigation", """
Sub Main()
    Dim d As Worksheet, o As Worksheet, last As Long
    Set d = Worksheets("Data"): Set o = Worksheets("Out")
    last = d.Cells(d.Rows.Count, 1).End(xlUp).Row
    o.Range("A1").Value = last
    o.Range("A2").Value = d.Range("A1").End(xlToRight).Column
    o.Range("A3").Value = d.Range("G1").End(xlDown).Row
    o.Range("A4").Value = d.Range("F1").End(xlDown).Address(False, False)
    o.Range("A5").Value = d.Cells(last, 4).End(xlUp).Row
    o.Cells(o.Rows.Count, 1).End(xlUp).Offset(1, 0).Value = "next"
    o.Range("B1").Value = o.Cells(o.Rows.Count, 1).End(xlUp).Row
    o.Range("B2").Value = WorksheetFunction.Sum(d.Range(d.Range("D2"), d.Range("D2").End(xlDown)))
End Sub
""", lo_fails="LibreOffice's Range.End needs a document view, which a document loaded hidden has not",
      expect={"Out!A1": 11, "Out!A2": 7, "Out!A3": 4, "Out!A4": "F5", "Out!A5": 1, "Out!A6": "next", "Out!B1": 6,
              "Out!B2": 66})
