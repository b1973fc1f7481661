"""Macros of the kinds users write by hand (data cleaners, lookups, tallies, error handlers), run
against workbooks that openpyxl writes, each checked against what Python computes from the same
data as VBA defines it; and the smallest statements that showed where such a macro wrote wrong
values while reporting success."""
import datetime

import openpyxl
import pytest

import korvane


def run_cells(code, addr="A1:D1", macro="M"):
    vm = korvane.Vm()
    vm.run(code, macro)
    return vm.get_range(addr)


# Each case: the statements of a Sub and the values its first row holds afterwards.
CASES = [
    # Texts compare byte by byte unless the module says Option Compare Text.
    ('Cells(1, 1).Value = ("Veg" < "veg")\nCells(1, 2).Value = ("A" = "a")\n'
     'Cells(1, 3).Value = ("a" > "B")\nCells(1, 4).Value = InStr("ABC", "b")', [True, False, True, 0]),
    ('Select Case "yes"\nCase "YES": Cells(1, 1).Value = "upper"\nCase "yes": Cells(1, 1).Value = "lower"\n'
     'End Select\nCells(1, 2).Value = InStr(1, "ABC", "b", vbTextCompare)\n'
     'Cells(1, 3).Value = InStrRev("aXa", "x")\nCells(1, 4).Value = StrComp("a", "A")', ["lower", 2, 0, 1]),
    # A text-compare Dictionary finds keys in any case and lists them as they were added; a
    # number key comes back a number that finds its entry again.
    ('Set d = CreateObject("Scripting.Dictionary")\nd.CompareMode = vbTextCompare\nd.Add "AbC", 1\n'
     'd("abc") = d("ABC") + 1\nd.Add 7, "seven"\nk = d.Keys\nCells(1, 1).Value = k(0)\n'
     'Cells(1, 2).Value = d(k(0))\nCells(1, 3).Value = (VarType(k(1)) = vbString)\nCells(1, 4).Value = d(k(1))',
     ["AbC", 2, False, "seven"]),
    # WorksheetFunction raises error 1004 where the worksheet gives an error value;
    # Application.X hands the error value back.
    ('Range("A2:B3").Value = 1\nOn Error Resume Next\nx = WorksheetFunction.VLookup("zz", Range("A2:B3"), 2, False)\n'
     'Cells(1, 1).Value = Err.Number\nErr.Clear\nx = WorksheetFunction.Match("zz", Range("A2:A3"), 0)\n'
     'Cells(1, 2).Value = Err.Number\nErr.Clear\nCells(1, 3).Value = IsError(Application.Match("zz", Range("A2:A3"), 0))\n'
     'Cells(1, 4).Value = Err.Number', [1004, 1004, True, 0]),
    ('On Error Resume Next\nx = WorksheetFunction.Match("zz", Array("a"), 0)\nCells(1, 1).Value = Err.Description',
     ["Unable to get the Match property of the WorksheetFunction class", None, None, None]),
    # Integer and Long overflow and 0 / 0 are error 6, Overflow; a number over 0 is error 11.
    ('On Error Resume Next\nDim i As Integer\ni = 32767\ni = i + 1\nCells(1, 1).Value = Err.Number & " " & Err.Description\n'
     'Err.Clear\nx = 0 / 0\nCells(1, 2).Value = Err.Number\nErr.Clear\nx = CLng(3000000000#)\n'
     'Cells(1, 3).Value = Err.Number\nErr.Clear\nx = 1 / 0\nCells(1, 4).Value = Err.Number',
     ["6 Overflow", 6, 6, 11]),
    # A Date plus or minus days is a Date; a Date minus a Date is a number of days.
    ('d = DateValue("2024-03-15") + 30\nCells(1, 1).Value = TypeName(d)\nCells(1, 2).Value = d - 1\n'
     'Cells(1, 3).Value = 1 + d\nCells(1, 4).Value = d - DateSerial(2024, 1, 1)',
     ["Date", datetime.date(2024, 4, 13), datetime.date(2024, 4, 15), 104]),
    # A text written to a cell is typed as typing it would type it: a number, a Boolean, a
    # formula (computed), a date (ISO or month/day/year); an apostrophe keeps the rest a text.
    ('Range("A1").Value = "123"\nCells(1, 2).Value2 = "TRUE"\nRange("C1") = "=1+2"\nActiveSheet.Cells(1, 4).Value = "\'007"',
     [123, True, 3, "007"]),
    ('Set r = Range("A1:D1")\nr(1, 1) = "2026-01-02"\nr.Cells(1, 2).Value = "1/2/2026"\n'
     'With Sheets("Sheet1")\n.Range("C1").Value = " 2.5 "\n.Cells(1, 4).Value = "x"\nEnd With\nRange("D1").Value = ""\n'
     'If IsEmpty(Range("D1").Value) Then Range("D1").Offset(0, 0).Value = "-4"',
     [datetime.date(2026, 1, 2), datetime.date(2026, 1, 2), 2.5, -4]),
    # Each text of an array is typed too.
    ('Range("A1:D1").Value = Array("1", "x", "FALSE", "\'2")', [1, "x", False, "2"]),
    # A cell's number reads as a Double, so arithmetic on it does not overflow as a Long would.
    ('Range("A2").Value = 50000\nx = Range("A2").Value * 100000\nv = Range("A2:B2").Value\n'
     'Cells(1, 1).Value = TypeName(Range("A2").Value)\nCells(1, 2).Value = x\nCells(1, 3).Value = TypeName(v(1, 1))\n'
     'Cells(1, 4).Value = "n=" & Cells(2, 1).Value', ["Double", 5000000000, "Double", "n=50000"]),
    # Like: ? one character, * a run, # a digit, [a-z] and [!0-9] one of or none of a list;
    # it compares byte by byte without Option Compare Text.
    ('Cells(1, 1).Value = ("Apple" Like "A*") & ("apple" Like "A*") & ("AB-12" Like "??-##")\n'
     'Cells(1, 2).Value = ("b7" Like "[a-c]#") & ("x7" Like "[a-c]#") & ("q" Like "[!0-9]") & ("5" Like "[!0-9]")\n'
     'Cells(1, 3).Value = ("a*c" Like "a[*]c") & ("abc" Like "a[*]c") & ("" Like "*") & ("ab" Like "a*b*")\n'
     's = "INV-2026"\nIf s Like "INV-####" And Not s Like "*x*" Then Cells(1, 4).Value = "invoice"',
     ["TrueFalseTrue", "TrueFalseTrueFalse", "TrueFalseTrueTrue", "invoice"]),
]


@pytest.mark.parametrize("body,want", CASES, ids=[str(i) for i in range(len(CASES))])
def test_statements_that_wrote_wrong_values(body, want):
    assert run_cells("Sub M()\n" + body + "\nEnd Sub")[0] == want


def test_option_compare_text_still_ignores_case():
    code = ('Option Compare Text\nSub M()\nCells(1, 1).Value = ("A" = "a")\nCells(1, 2).Value = InStr("ABC", "b")\n'
            'Cells(1, 3).Value = ("Veg" < "veg")\nCells(1, 4).Value = ("apple" Like "A[O-Q]*") & ("X" Like "[a-z]")\nEnd Sub')
    assert run_cells(code, "A1:D1") == [[True, 2, False, "TrueTrue"]]


def test_a_like_pattern_left_open_is_error_93():
    code = 'Sub M()\nOn Error Resume Next\nx = "a" Like "[a"\nCells(1, 1).Value = Err.Number\nEnd Sub'
    assert run_cells(code, "A1") == [[93]]


DEDUPE = r'''
Sub RemoveDupes()
    Dim d As Object, lastRow As Long, i As Long, key As String, removed As Long
    Set d = CreateObject("Scripting.Dictionary")
    d.CompareMode = vbTextCompare
    With Worksheets("Data")
        lastRow = .Cells(.Rows.Count, 1).End(xlUp).Row
        For i = 2 To lastRow
            key = CStr(.Cells(i, 1).Value) & "|" & Trim(.Cells(i, 2).Value) & "|" & .Cells(i, 3).Value
            If d.Exists(key) Then
                .Cells(i, 5).Value = "dup of " & d(key)
            Else
                d.Add key, i
            End If
        Next i
        For i = lastRow To 2 Step -1
            If Left(.Cells(i, 5).Value, 3) = "dup" Then
                .Rows(i).Delete
                removed = removed + 1
            End If
        Next i
        .Range("G1").Value = removed
        .Range("G2").Value = d.Count
        .Range("G3").Value = Join(d.Keys, ";")
    End With
End Sub
'''


def test_a_dedupe_macro_keeps_first_rows_and_lists_keys_as_written(tmp_path):
    rows = [("ID", "Name", "City"), (1, "ann", "Oslo"), (2, "Bob", "Rome"), (1, "Ann", "OSLO"), (3, "Cy", "Rome"),
            (2, "Bob", "Rome"), (4, " Dee", "Paris"), (4, "Dee", "Paris"), (5, "Eve", None), (5, "Eve", None)]
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in rows:
        ws.append(list(r))
    wb.save(tmp_path / "d.xlsx")
    vm = korvane.load_workbook(str(tmp_path / "d.xlsx"))
    vm.run(DEDUPE, "RemoveDupes")
    seen, keep = {}, [list(rows[0])]
    for r in rows[1:]:
        key = f"{r[0]}|{r[1].strip()}|{r[2] or ''}"
        if key.lower() not in seen:
            seen[key.lower()] = key
            keep.append(list(r))
    assert vm.get_range(f"A1:C{len(keep) + 1}", sheet="data") == keep + [[None, None, None]]
    assert vm.get_range("G1:G3", sheet="data") == [[len(rows) - len(keep)], [len(seen)], [";".join(seen.values())]]


PRICES = r'''
Sub PriceOrders()
    Dim o As Worksheet, p As Worksheet, r As Long, code As Variant, price As Variant, pos As Variant
    Dim missing As Long
    Set o = Worksheets("Orders")
    Set p = Worksheets("Prices")
    For r = 2 To 7
        code = o.Cells(r, 1).Value
        On Error Resume Next
        price = Application.WorksheetFunction.VLookup(code, p.Range("A2:C5"), 2, False)
        If Err.Number <> 0 Then
            price = "missing"
            missing = missing + 1
            Err.Clear
        End If
        On Error GoTo 0
        o.Cells(r, 3).Value = price
        pos = Application.Match(code, p.Range("A2:A5"), 0)
        If IsError(pos) Then
            o.Cells(r, 4).Value = "none"
        Else
            o.Cells(r, 4).Value = pos
            o.Cells(r, 6).Value = Application.WorksheetFunction.Index(p.Range("C2:C5"), pos)
        End If
        If IsNumeric(price) And IsNumeric(o.Cells(r, 2).Value) Then o.Cells(r, 5).Value = price * o.Cells(r, 2).Value
    Next r
    o.Range("H1").Value = missing
End Sub
'''


def test_a_lookup_macro_sees_missing_keys_through_its_error_handler(tmp_path):
    table = [("A1", 10.5, "x"), ("B2", 3, "y"), ("C3", 7.25, "x"), ("d4", 1, "z")]
    orders = [("A1", 2), ("ZZ", 1), ("c3", 4), ("D4", 3), (None, 5), ("B2", "x")]
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Prices"
    ws.append(["Code", "Price", "Cat"])
    for t in table:
        ws.append(list(t))
    o = wb.create_sheet("Orders")
    o.append(["Code", "Qty", "Price", "Row", "Line", "Cat"])
    for t in orders:
        o.append(list(t))
    wb.save(tmp_path / "p.xlsx")
    vm = korvane.load_workbook(str(tmp_path / "p.xlsx"))
    vm.run(PRICES, "PriceOrders")
    # The worksheet's lookups ignore letter case.
    by_code = {t[0].lower(): (i + 1, t) for i, t in enumerate(table)}
    want, missing = [], 0
    for code, qty in orders:
        hit = by_code.get((code or "").lower()) if code is not None else None
        if hit:
            price = hit[1][1]
            line = price * qty if isinstance(qty, int) else None
            want.append([code, qty, price, hit[0], line, hit[1][2]])
        else:
            missing += 1
            want.append([code, qty, "missing", "none", None, None])
    assert vm.get_range("A2:F7", sheet="orders") == want
    assert vm.get_range("H1", sheet="orders") == [[missing]]


# Statements of real macros that failed to parse or to run.
RUNS = [
    # Number literals with an exponent, as the editor writes large or small constants.
    ("Sub M()\nCells(1, 1).Value = 1E+16\nCells(1, 2).Value = 2.5e-3\nCells(1, 3).Value = 1E3 + 1\nEnd Sub",
     [1e16, 0.0025, 1001, None]),
    # GoTo to a label inside the loop's body skips to the end of that pass.
    ("Sub M()\nFor i = 1 To 4\nIf i Mod 2 = 0 Then GoTo NextI\nCells(1, i).Value = i\nNextI:\nNext i\nEnd Sub",
     [1, None, 3, None]),
    # An array parameter receives the caller's array by reference.
    ("Sub Scale_(a() As Double, ByVal f As Double)\nDim i As Long\nFor i = LBound(a) To UBound(a)\na(i) = a(i) * f\n"
     "Next\nEnd Sub\nFunction Total(v() As Variant) As Double\nDim x\nFor Each x In v\nTotal = Total + x\nNext\nEnd Function\n"
     "Sub M()\nDim a(1 To 3) As Double, v(1) As Variant\na(1) = 1: a(2) = 2: a(3) = 4\nScale_ a, 2.5\n"
     "v(0) = 3: v(1) = 4\nCells(1, 1).Value = a(1)\nCells(1, 2).Value = a(3)\nCells(1, 3).Value = Total(v)\nEnd Sub",
     [2.5, 10, 7, None]),
    # A parameter of a qualified object type.
    ("Sub Tally(d As Scripting.Dictionary, k As String)\nd(k) = d(k) + 1\nEnd Sub\n"
     "Sub M()\nDim d As New Scripting.Dictionary\nTally d, \"a\"\nTally d, \"a\"\nCells(1, 1).Value = d(\"a\")\nEnd Sub",
     [2, None, None, None]),
    # An Optional parameter without a default is missing, and holds its type's initial value.
    ("Function Describe(n As String, Optional title As Variant, Optional k As Long) As String\n"
     "If IsMissing(title) Then Describe = n & k Else Describe = title & \" \" & n\nEnd Function\n"
     "Sub M()\nCells(1, 1).Value = Describe(\"Smith\")\nCells(1, 2).Value = Describe(\"Smith\", \"Dr.\")\nEnd Sub",
     ["Smith0", "Dr. Smith", None, None]),
    # An expression given to a ByRef parameter is passed as a temporary.
    ("Sub AddOne(ByRef x As Long)\nx = x + 1\nEnd Sub\nSub M()\nDim a As Long\na = 5\nAddOne a + 1\n"
     "Cells(1, 1).Value = 2\nAddOne Cells(1, 1).Value\nCells(1, 2).Value = a\nEnd Sub", [2, 5, None, None]),
    # One argument in parentheses without Call is passed as a copy; Call AddOne(a) and AddOne a
    # pass the variable itself.
    ("Sub AddOne(x)\nx = x + 1\nEnd Sub\nFunction Twice(ByRef x As Long) As Long\nx = x * 2\nTwice = x\nEnd Function\n"
     "Sub M()\nDim a As Long\na = 1\nAddOne (a)\nCells(1, 1).Value = a\nAddOne a\nCall AddOne(a)\n"
     "Cells(1, 2).Value = a\nTwice (a)\nCells(1, 3).Value = a\nTwice a\nCells(1, 4).Value = a\nEnd Sub", [1, 3, 3, 6]),
    # Inside With, a member starting with a dot stands wherever an expression may: the source
    # of For Each (its row count read through .Cells(.Rows.Count, 1).End), an operand of
    # Is Nothing, both corners of .Range(first, last).
    ("Sub M()\nDim ws As Worksheet, c As Range, n As Long\nSet ws = ActiveSheet\n"
     "ws.Range(\"A2:A5\").Value = Application.Transpose(Array(1, 2, 3, 4))\nWith ws\n"
     "For Each c In .Range(\"A2:A\" & .Cells(.Rows.Count, 1).End(xlUp).Row)\nn = n + c.Value\nNext c\n"
     ".Cells(1, 2).Value = n\n"
     "If Not .Range(\"A1:A5\").Find(3) Is Nothing Then .Cells(1, 3).Value = .Range(\"A1:A5\").Find(3).Row\n"
     "If .Range(\"A1:A5\").Find(99) Is Nothing Then .Cells(1, 4).Value = \"none\"\n"
     "Set c = .Range(.Cells(2, 1), .Cells(n / 2, 1))\n.Cells(1, 1).Value = c.Address\nEnd With\nEnd Sub",
     ["$A$2:$A$5", 10, 4, "none"]),
    # A bare call whose argument is a member of the With target ("Mark .Range(x)" with a blank
    # before the dot), and one written over a line continuation, which stays a member of ws.
    ("Sub Mark(r As Range)\nr.Value = \"marked\"\nEnd Sub\nSub M()\nDim ws As Worksheet\nSet ws = ActiveSheet\n"
     "With ws\nMark .Range(\"A1\")\nCall Mark(.Cells(1, 2))\nEnd With\nws _\n.Range(\"C1\").Value = \"cont\"\nEnd Sub",
     ["marked", "marked", "cont", None]),
    # A range's default member followed by a member: col(1).Offset(2, 0).
    ("Sub M()\nDim col As Range, y As Range\nSet col = Range(\"A1:A3\")\nSet y = col(1).Offset(2, 0)\n"
     "y.Value = \"z\"\nRange(\"B1\").Value = y.Address\nRange(\"C1\").Value = col(2, 1).Resize(1, 2).Address\nEnd Sub",
     [None, "$A$3", "$A$2:$B$2", None]),
    # Worksheet.Paste with a destination reached through a sheet, and with none (the active cell).
    ("Sub M()\nRange(\"A1\").Value = 5\nRange(\"A1\").Copy\n"
     "Sheets(\"Sheet1\").Paste Destination:=Sheets(\"Sheet1\").Range(\"B1\")\n"
     "Range(\"A1\").Copy\nRange(\"C1\").Select\nActiveSheet.Paste\nApplication.CutCopyMode = False\nEnd Sub",
     [5, 5, 5, None]),
    # An element of the array a call gives, and of an element that is an array.
    ("Sub M()\nDim parts\nparts = Array(Split(\"a-b\", \"-\"), 2)\nRange(\"A1\").Value = Split(\"x y z\")(1)\n"
     "Range(\"B1\").Value = parts(0)(1)\nRange(\"C1\").Value = UBound(Split(\"1,2,3\", \",\"))\n"
     "On Error Resume Next\nRange(\"D1\").Value = Split(\"q\")(3)\nRange(\"D1\").Value = Err.Number\nEnd Sub",
     ["y", "b", 2, 9]),
    # Resume label ends the handler and goes on at the label, with Err cleared.
    ("Sub M()\nOn Error GoTo Handler\nErr.Raise 5000, , \"custom\"\nRange(\"A1\").Value = \"skipped\"\n"
     "Done:\nRange(\"B1\").Value = \"done \" & Err.Number\nExit Sub\nHandler:\n"
     "Range(\"C1\").Value = Err.Number & \":\" & Err.Description\nResume Done\nEnd Sub",
     [None, "done 0", "5000:custom", None]),
    # With on a range reached through a sheet; the sheet alone stays the block's sheet.
    ("Sub M()\nWith Worksheets(\"Sheet1\").Range(\"B1\")\n.Value = \"x\"\n.Offset(0, 1).Value = \"y\"\nEnd With\n"
     "With Worksheets(\"Sheet1\")\n.Range(\"D1\").Value = .Range(\"B1\").Value & .Range(\"C1\").Value\nEnd With\nEnd Sub",
     [None, "x", "y", "xy"]),
    # Bare calls with and without arguments on both sides of a single-line If's Else.
    ("Sub Mark(r As Range)\nr.Value = \"m\"\nEnd Sub\nSub Note()\nRange(\"D1\").Value = \"n\"\nEnd Sub\nSub M()\n"
     "If True Then Mark Range(\"A1\") Else Mark Range(\"B1\")\nWith ActiveSheet\n"
     "If False Then Mark .Range(\"B1\") Else Mark .Range(\"C1\")\nEnd With\nIf True Then Note Else Mark Range(\"B1\")\nEnd Sub",
     ["m", None, "m", "n"]),
]


@pytest.mark.parametrize("code,want", RUNS, ids=[str(i) for i in range(len(RUNS))])
def test_statements_that_failed_now_run(code, want):
    assert run_cells(code)[0] == want
