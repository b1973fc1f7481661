"""A second set of whole macros, of kinds the first set (vba_macro_corpus.py) leaves out: report
sheets built cell by cell, counting with Collection and Dictionary, text parsing, date schedules,
hand-written sorts, user-defined types, error handlers that resume, Select Case with ranges and Is,
procedures with Optional and ParamArray arguments, functions that return arrays, Find loops,
Value2 blocks, worksheet functions in loops, character codes and numeric conversions.

They run against the same workbook as the first set (vba_macro_corpus.make_book) and use the same
keys: "lo_differs" for single cells where LibreOffice's VBA mode departs from what VBA documents,
"lo_fails" with "expect" where LibreOffice can not run a macro at all; "korvane_fails" names a fault
of korvane's that keeps it from running a macro VBA runs."""
from vba_macro_corpus import DATA, make_book  # noqa: F401 (make_book is the workbook these macros run on)

BANKERS = "LibreOffice rounds halves away from zero where VBA rounds them to even"
MACROS = []


def macro(name, source, entry="Main", **extra):
    MACROS.append({"name": name, "source": source, "entry": entry, **extra})


macro("report_sheet_from_data", """
Sub Main()
    Dim d As Worksheet, o As Worksheet, r As Long, c As Long, outRow As Long, last As Long
    Dim heads, amount As Double, total As Double
    Set d = Worksheets("Data"): Set o = Worksheets("Out")
    heads = Array("Month", "Region", "Product", "Amount", "Flag")
    For c = 0 To UBound(heads)
        o.Cells(1, c + 1).Value = heads(c)
    Next c
    last = d.Range("A1").CurrentRegion.Rows.Count
    outRow = 2
    For r = 2 To last
        If d.Cells(r, 4).Value >= 4 Then
            amount = d.Cells(r, 4).Value * d.Cells(r, 5).Value
            o.Cells(outRow, 1).Value = Month(d.Cells(r, 1).Value)
            o.Cells(outRow, 2).Value = d.Cells(r, 2).Value
            o.Cells(outRow, 3).Value = d.Cells(r, 3).Value
            o.Cells(outRow, 4).Value = amount
            If amount > 20 Then o.Cells(outRow, 5).Value = "big" Else o.Cells(outRow, 5).Value = "-"
            total = total + amount
            outRow = outRow + 1
        End If
    Next r
    o.Cells(outRow, 3).Value = "Total"
    o.Cells(outRow, 4).Formula = "=SUM(D2:D" & (outRow - 1) & ")"
    o.Cells(outRow + 1, 4).Value = total
    o.Cells(outRow + 2, 4).Value = o.Cells(outRow, 4).Value = total
    For c = 1 To 5
        o.Cells(outRow + 3, c).Value = Application.WorksheetFunction.CountA(o.Range(o.Cells(2, c), o.Cells(outRow - 1, c)))
    Next c
End Sub
""")

macro("collection_counting_with_keys", """
Sub Main()
    Dim counts As New Collection, order As New Collection, r As Long, k As String, n As Long, i As Long
    For r = 2 To 11
        k = Worksheets("Data").Cells(r, 3).Value
        On Error Resume Next
        n = 0
        n = counts(k)
        If Err.Number <> 0 Then order.Add k
        Err.Clear
        On Error GoTo 0
        If n > 0 Then counts.Remove k
        counts.Add n + 1, k
    Next r
    For i = 1 To order.Count
        Worksheets("Out").Cells(i, 1).Value = order(i)
        Worksheets("Out").Cells(i, 2).Value = counts(order(i))
    Next i
    Worksheets("Out").Range("D1").Value = counts.Count
    On Error Resume Next
    counts.Add 1, "Widget"
    Worksheets("Out").Range("D2").Value = Err.Number
    Err.Clear
    counts.Remove "Nope"
    Worksheets("Out").Range("D3").Value = Err.Number
    Err.Clear
    Worksheets("Out").Range("D4").Value = counts(99)
    Worksheets("Out").Range("D5").Value = Err.Number
End Sub
""", lo_differs={"Out!D2": ("VBA fails on a key a Collection holds already with error 457; LibreOffice with 5", 457)})

macro("dictionary_counting_and_items", """
Sub Main()
    Dim d As Object, r As Long, k, items, i As Long
    Set d = CreateObject("Scripting.Dictionary")
    d.CompareMode = vbTextCompare
    For r = 2 To 11
        k = Worksheets("Data").Cells(r, 2).Value
        If d.Exists(k) Then d(k) = d(k) + 1 Else d.Add k, 1
    Next r
    d("EAST") = d("east") + 100
    items = d.Items
    i = 1
    For Each k In d.Keys
        Worksheets("Out").Cells(i, 1).Value = k
        Worksheets("Out").Cells(i, 2).Value = items(i - 1)
        i = i + 1
    Next k
    Worksheets("Out").Range("D1").Value = d.Count
    d.Key("West") = "Westside"
    Worksheets("Out").Range("D2").Value = Join(d.Keys, ",")
    On Error Resume Next
    d.Add "north", 0
    Worksheets("Out").Range("D3").Value = Err.Number
    d.RemoveAll
    Worksheets("Out").Range("D4").Value = d.Count
End Sub
""", lo_fails="LibreOffice 7.4 has no Scripting.Dictionary (CreateObject fails with error 323)",
      expect={"Out!A1": "East", "Out!B1": 104, "Out!A2": "West", "Out!B2": 3, "Out!A3": "North", "Out!B3": 2,
              "Out!A4": "South", "Out!B4": 1, "Out!D1": 4, "Out!D2": "East,Westside,North,South", "Out!D3": 457,
              "Out!D4": 0})

macro("key_value_parsing", """
Function Field(ByVal s As String, ByVal key As String) As String
    Dim p As Long, q As Long
    p = InStr(1, s, key & "=", vbTextCompare)
    If p = 0 Then Exit Function
    p = p + Len(key) + 1
    q = InStr(p, s, ";")
    If q = 0 Then q = Len(s) + 1
    Field = Mid(s, p, q - p)
End Function

Sub Main()
    Dim lines, i As Long, o As Worksheet
    Set o = Worksheets("Out")
    lines = Array("id=7;name=Ann Lee;city=Oslo", "NAME=Bo;ID=12", "id=;name=", "junk", "id=3;id=4")
    For i = 0 To UBound(lines)
        o.Cells(i + 1, 1).Value = Field(lines(i), "id")
        o.Cells(i + 1, 2).Value = Field(lines(i), "name")
        o.Cells(i + 1, 3).Value = Len(Field(lines(i), "city"))
        o.Cells(i + 1, 4).Value = InStrRev(lines(i), "=")
    Next i
    Dim full As String, sp As Long
    full = "  Lee,  Ann  Marie "
    sp = InStr(full, ",")
    o.Range("F1").Value = Trim(Mid(full, sp + 1)) & " " & Trim(Left(full, sp - 1))
    o.Range("F2").Value = UBound(Split(Application.WorksheetFunction.Trim(full), " "))
    Dim t As String
    t = "2024-03-09T14:05"
    o.Range("F3").Value = DateSerial(CInt(Left(t, 4)), CInt(Mid(t, 6, 2)), CInt(Mid(t, 9, 2)))
    o.Range("F4").Value = CInt(Mid(t, InStr(t, "T") + 1, 2)) * 60 + CInt(Right(t, 2))
    Mid(t, 5, 1) = "/"
    Mid(t, 8) = "/"
    o.Range("F5").Value = t
End Sub
""", lo_differs={"Out!F5": ("the Mid statement with no length replaces as many characters as the new text has; LibreOffice cuts the rest of the string", "2024/03/09T14:05")})

macro("filter_arrays_of_texts", """
Sub Main()
    Dim o As Worksheet, words, picked
    Set o = Worksheets("Out")
    words = Split("red,green,,blue,greenish,Red", ",")
    picked = Filter(words, "green")
    o.Range("A2").Value = Join(picked, "|")
    picked = Filter(words, "red", False)
    o.Range("A3").Value = Join(picked, "|")
    picked = Filter(words, "red", True, vbTextCompare)
    o.Range("A4").Value = Join(picked, "|")
    o.Range("A5").Value = UBound(Filter(Array("a", "b"), "z"))
End Sub
""", lo_fails="LibreOffice 7.4's VBA mode has no Filter function (error 35)",
      expect={"Out!A2": "green|greenish", "Out!A3": "green||blue|greenish|Red", "Out!A4": "red|Red", "Out!A5": -1})

macro("split_join_replace", """
Sub Main()
    Dim o As Worksheet, words, s As String, i As Long
    Set o = Worksheets("Out")
    s = "red,green,,blue,greenish,Red"
    words = Split(s, ",")
    o.Range("A1").Value = UBound(words) + 1
    o.Range("A5").Value = Replace(s, ",,", ",")
    o.Range("A6").Value = Replace(s, ",", "", 1, 3)
    o.Range("A7").Value = Replace(s, "e", "E", 10)
    o.Range("A8").Value = Len(s) - Len(Replace(s, ",", ""))
    o.Range("A9").Value = Join(Split("a b c", " "), "")
    words = Split("one  two", " ")
    For i = LBound(words) To UBound(words)
        o.Cells(i + 1, 2).Value = "[" & words(i) & "]"
    Next i
    o.Range("C1").Value = Join(Array(1, 2.5, True, "x"), "+")
    o.Range("C2").Value = UBound(Split("abc", ""))
End Sub
""")

macro("like_patterns", """
Sub Main()
    Dim tests, pats, i As Long, j As Long
    tests = Array("AB-123", "ab-12", "X9", "hello.txt", "a*b", "[x]", "", "Z-000")
    pats = Array("[A-Z][A-Z]-###", "*.txt", "[!a-z]#", "a[*]b", "[[]x]", "*", "?-*", "[A-Z]-[0-9][0-9][0-9]")
    For i = 0 To UBound(tests)
        For j = 0 To UBound(pats)
            Worksheets("Out").Cells(i + 1, j + 1).Value = tests(i) Like pats(j)
        Next j
    Next i
    Worksheets("Out").Range("A10").Value = "abc" Like "ABC"
    Worksheets("Out").Range("A12").Value = "x1y2" Like "*#*#"
    On Error Resume Next
    Worksheets("Out").Range("A11").Value = "b" Like "[a-c]" And Not "d" Like "[a-c]"
End Sub
""", lo_differs={"Out!A11": ("Not binds looser than Like in VBA, so Not \"d\" Like \"[a-c]\" is Not (\"d\" Like "
                             "\"[a-c]\"); LibreOffice applies Not to the text and fails with error 13", True)})

macro("strcomp_bubble_sort", """
Sub Main()
    Dim a, i As Long, j As Long, t, swapped As Boolean, passes As Long
    a = Array("banana", "Apple", "cherry", "apple", "Banana", "date", "10", "9")
    Do
        swapped = False
        passes = passes + 1
        For i = LBound(a) To UBound(a) - 1
            If StrComp(a(i), a(i + 1), vbTextCompare) > 0 Then
                t = a(i): a(i) = a(i + 1): a(i + 1) = t
                swapped = True
            End If
        Next i
    Loop While swapped
    For i = 0 To UBound(a)
        Worksheets("Out").Cells(i + 1, 1).Value = a(i)
    Next i
    For i = 0 To UBound(a) - 1
        For j = UBound(a) To i + 1 Step -1
            If a(j - 1) > a(j) Then t = a(j - 1): a(j - 1) = a(j): a(j) = t
        Next j
    Next i
    For i = 0 To UBound(a)
        Worksheets("Out").Cells(i + 1, 2).Value = a(i)
    Next i
    Worksheets("Out").Range("C1").Value = passes
    Worksheets("Out").Range("C2").Value = StrComp("a", "B") & StrComp("a", "B", vbTextCompare) & StrComp("x", "x")
End Sub
""")

macro("quicksort_recursive", """
Sub QuickSort(v() As Double, ByVal lo As Long, ByVal hi As Long)
    Dim i As Long, j As Long, p As Double, t As Double
    i = lo: j = hi
    p = v((lo + hi) \\ 2)
    Do While i <= j
        Do While v(i) < p
            i = i + 1
        Loop
        Do While v(j) > p
            j = j - 1
        Loop
        If i <= j Then
            t = v(i): v(i) = v(j): v(j) = t
            i = i + 1: j = j - 1
        End If
    Loop
    If lo < j Then QuickSort v, lo, j
    If i < hi Then QuickSort v, i, hi
End Sub

Sub Main()
    Dim v() As Double, r As Long, n As Long
    n = 10
    ReDim v(1 To n)
    For r = 2 To 11
        v(r - 1) = Worksheets("Data").Cells(r, 4).Value * Worksheets("Data").Cells(r, 5).Value
    Next r
    QuickSort v, 1, n
    For r = 1 To n
        Worksheets("Out").Cells(r, 1).Value = v(r)
    Next r
    Worksheets("Out").Range("B1").Value = v(n) - v(1)
    Worksheets("Out").Range("B2").Value = (v(5) + v(6)) / 2
End Sub
""")

macro("user_defined_type_records", """
Type Sale
    Region As String
    Qty As Long
    Price As Double
    When As Date
End Type

Function Amount(s As Sale) As Double
    Amount = s.Qty * s.Price
End Function

Sub Main()
    Dim sales() As Sale, n As Long, r As Long, i As Long, best As Sale, tmp As Sale
    For r = 2 To 11
        ReDim Preserve sales(1 To r - 1)
        With sales(r - 1)
            .Region = Worksheets("Data").Cells(r, 2).Value
            .Qty = Worksheets("Data").Cells(r, 4).Value
            .Price = Worksheets("Data").Cells(r, 5).Value
            .When = Worksheets("Data").Cells(r, 1).Value
        End With
    Next r
    n = UBound(sales)
    best = sales(1)
    For i = 2 To n
        If Amount(sales(i)) > Amount(best) Then best = sales(i)
    Next i
    tmp = best
    tmp.Qty = 0
    Worksheets("Out").Range("A1").Value = best.Region & " " & best.Qty & " " & Amount(best)
    Worksheets("Out").Range("A2").Value = tmp.Qty & "/" & best.Qty
    Worksheets("Out").Range("A3").Value = Month(best.When)
    For i = 1 To n
        Worksheets("Out").Cells(i, 3).Value = sales(i).Region
        Worksheets("Out").Cells(i, 4).Value = Amount(sales(i))
    Next i
    Worksheets("Out").Range("A4").Value = LBound(sales) & ".." & n
End Sub
""", lo_differs={"Out!A1": ("assigning a record copies it in VBA; LibreOffice shares it, so tmp.Qty = 0 also clears best and the array element it came from", "East 12 45"),
                  "Out!A2": ("the same copy of a record", "0/12"),
                  "Out!D6": ("the same copy of a record", 45)})

macro("user_defined_type_with_array_field", """
Type Bucket
    Name As String
    Items() As String
    Count As Long
End Type

Sub AddItem(b As Bucket, ByVal s As String)
    b.Count = b.Count + 1
    ReDim Preserve b.Items(1 To b.Count)
    b.Items(b.Count) = s
End Sub

Sub Main()
    Dim buckets(1 To 3) As Bucket, r As Long, i As Long, k As Long
    buckets(1).Name = "Widget": buckets(2).Name = "Gadget": buckets(3).Name = "Gizmo"
    For r = 2 To 11
        For k = 1 To 3
            If buckets(k).Name = Worksheets("Data").Cells(r, 3).Value Then
                AddItem buckets(k), Worksheets("Data").Cells(r, 2).Value
            End If
        Next k
    Next r
    For k = 1 To 3
        Worksheets("Out").Cells(k, 1).Value = buckets(k).Name
        Worksheets("Out").Cells(k, 2).Value = buckets(k).Count
        Worksheets("Out").Cells(k, 3).Value = Join(buckets(k).Items, ",")
        Worksheets("Out").Cells(k, 4).Value = UBound(buckets(k).Items)
    Next k
End Sub
""", lo_fails="LibreOffice 7.4 does not compile ReDim of a record's array field",
      expect={"Out!A1": "Widget", "Out!B1": 4, "Out!C1": "East,North,West,East", "Out!D1": 4,
              "Out!A2": "Gadget", "Out!B2": 3, "Out!C2": "West,East,North", "Out!D2": 3,
              "Out!A3": "Gizmo", "Out!B3": 3, "Out!C3": "East,South,West", "Out!D3": 3})

macro("redim_preserve_growth", """
Sub Main()
    Dim a() As Long, n As Long, cap As Long, i As Long, grows As Long
    cap = 2
    ReDim a(0 To cap - 1)
    For i = 1 To 37
        If i Mod 3 = 0 Or i Mod 5 = 0 Then
            If n = cap Then
                cap = cap * 2
                ReDim Preserve a(0 To cap - 1)
                grows = grows + 1
            End If
            a(n) = i
            n = n + 1
        End If
    Next i
    ReDim Preserve a(0 To n - 1)
    With Worksheets("Out")
        .Range("A1").Value = n
        .Range("A2").Value = grows
        .Range("A3").Value = UBound(a)
        .Range("A4").Value = a(UBound(a))
        Dim s As String
        For i = 0 To UBound(a)
            s = s & a(i) & IIf(i < UBound(a), " ", "")
        Next i
        .Range("A5").Value = s
        Dim g() As Variant
        ReDim g(1 To 3, 1 To 1)
        For i = 1 To 4
            ReDim Preserve g(1 To 3, 1 To i)
            g(1, i) = i: g(2, i) = i * i: g(3, i) = "c" & i
        Next i
        .Range("C1").Resize(3, 4).Value = g
        ReDim a(5)
        .Range("A6").Value = a(0) & "|" & UBound(a)
    End With
End Sub
""")

macro("error_handler_resume_next", """
Sub Main()
    Dim r As Long, v, log As String, o As Worksheet
    Set o = Worksheets("Out")
    On Error GoTo Handler
    For r = 2 To 11
        v = Empty
        v = 100 / (Worksheets("Data").Cells(r, 4).Value - 7)
        o.Cells(r - 1, 1).Value = v
        v = CDbl(Worksheets("Data").Cells(r, 7).Value)
        o.Cells(r - 1, 2).Value = v
    Next r
    o.Range("D1").Value = log
    o.Range("D2").Value = Err.Number
    Exit Sub
Handler:
    log = log & r & ":" & Err.Number & " "
    Resume Next
End Sub
""")

macro("err_raise_custom_numbers", """
Const ERR_BAD_QTY As Long = -2147220991 ' vbObjectError + 513

Function CheckQty(ByVal q As Variant) As Long
    If Not IsNumeric(q) Then Err.Raise ERR_BAD_QTY, "CheckQty", "Quantity is not a number: " & q
    If q < 5 Then Err.Raise ERR_BAD_QTY + 1, , "Quantity too small"
    CheckQty = q
End Function

Sub Main()
    Dim r As Long, o As Worksheet, checked As Long
    Set o = Worksheets("Out")
    For r = 2 To 11
        On Error Resume Next
        checked = CheckQty(Worksheets("Data").Cells(r, 4).Value)
        If Err.Number <> 0 Then
            o.Cells(r - 1, 1).Value = Err.Number - vbObjectError
            o.Cells(r - 1, 2).Value = Err.Description
        Else
            o.Cells(r - 1, 1).Value = checked
        End If
        On Error GoTo 0
    Next r
    On Error Resume Next
    checked = CheckQty("abc")
    o.Range("D1").Value = Err.Number - vbObjectError
    o.Range("D2").Value = Err.Source
    o.Range("D3").Value = Err.Description
    Err.Clear
    Err.Raise 1001
    o.Range("D4").Value = Err.Number
    Err.Clear
    Err.Raise 9
    o.Range("D5").Value = Err.Description
    o.Range("D6").Value = vbObjectError
End Sub
""", lo_differs={**{f"Out!{ref}": ("LibreOffice 7.4's VBA mode has no vbObjectError (it reads as Empty)", want)
                     for ref, want in (("A4", 514), ("A7", 514), ("A9", 514), ("D1", 513), ("D6", -2147221504))},
                  "Out!D5": ("Err.Raise 9 without a description takes the text of error 9 in VBA; LibreOffice leaves it empty", "Subscript out of range")})

macro("error_resume_label_retry", """
Sub Main()
    Dim attempts As Long, divisor As Long, result As Double, o As Worksheet, notes As String
    Set o = Worksheets("Out")
    divisor = -2
Retry:
    On Error GoTo Fixup
    attempts = attempts + 1
    result = 60 / divisor
    o.Range("A1").Value = result
    o.Range("A2").Value = attempts
    o.Range("A3").Value = notes
    On Error GoTo Outer
    Err.Raise 5
    o.Range("A4").Value = "not reached"
    Exit Sub
Fixup:
    notes = notes & divisor & "/" & Err.Number & " "
    divisor = divisor + 1
    If divisor = 0 Then
        Resume Retry
    ElseIf divisor < 0 Then
        Resume
    End If
    Resume Retry
Outer:
    o.Range("A5").Value = "outer " & Err.Number
    Resume Finish
Finish:
    o.Range("A6").Value = "finish " & Err.Number
End Sub
""")

macro("nested_handlers_propagate", """
Function Inner(x As Double) As Double
    Inner = 1 / x
End Function

Function Middle(x As Double) As String
    On Error GoTo Fail
    Middle = "ok " & Inner(x)
    Exit Function
Fail:
    Middle = "middle caught " & Err.Number
End Function

Function Plain(x As Double) As Double
    Plain = Inner(x) * 2
End Function

Sub Main()
    Dim o As Worksheet
    Set o = Worksheets("Out")
    o.Range("A1").Value = Middle(4)
    o.Range("A2").Value = Middle(0)
    On Error GoTo Top
    o.Range("A3").Value = Plain(0)
    o.Range("A4").Value = "after"
    Exit Sub
Top:
    o.Range("A5").Value = "top caught " & Err.Number
    o.Range("A6").Value = Erl
End Sub
""", lo_differs={"Out!A6": ("Erl is 0 in a procedure without line numbers; LibreOffice gives the source line", 0)})

macro("select_case_ranges_and_is", """
Function Band(ByVal x) As String
    Select Case x
        Case Is < 0: Band = "neg"
        Case 0: Band = "zero"
        Case 1 To 4, 6: Band = "small"
        Case 5: Band = "five"
        Case Is >= 100: Band = "huge"
        Case 7 To 99.5: Band = "mid"
        Case Else: Band = "else"
    End Select
End Function

Function Initial(ByVal s As String) As String
    Select Case UCase(Left(s, 1))
        Case "A" To "F", "Z": Initial = "early"
        Case Is > "M": Initial = "late"
        Case Else: Initial = "middle"
    End Select
End Function

Sub Main()
    Dim v, i As Long, r As Long
    v = Array(-3, 0, 2, 4.5, 5, 6, 7, 99.5, 99.7, 100, 1E+300)
    For i = 0 To UBound(v)
        Worksheets("Out").Cells(i + 1, 1).Value = Band(v(i))
    Next i
    For r = 2 To 11
        Worksheets("Out").Cells(r - 1, 2).Value = Initial(Worksheets("Data").Cells(r, 3).Value) & "/" & Initial(Worksheets("Data").Cells(r, 2).Value)
        Select Case True
            Case Worksheets("Data").Cells(r, 4).Value > 8: Worksheets("Out").Cells(r - 1, 3).Value = "many"
            Case Worksheets("Data").Cells(r, 5).Value = 2.5, Worksheets("Data").Cells(r, 2).Value = "West": Worksheets("Out").Cells(r - 1, 3).Value = "w"
            Case Else: Worksheets("Out").Cells(r - 1, 3).Value = "."
        End Select
    Next r
End Sub
""")

macro("do_loops_with_exit", """
Sub Main()
    Dim r As Long, total As Double, o As Worksheet, n As Long, i As Long, j As Long, found As String
    Set o = Worksheets("Out")
    r = 2
    Do Until IsEmpty(Worksheets("Data").Cells(r, 1).Value)
        total = total + Worksheets("Data").Cells(r, 4).Value
        If total > 40 Then Exit Do
        r = r + 1
    Loop
    o.Range("A1").Value = r
    o.Range("A2").Value = total
    n = 1
    Do
        n = n * 3
    Loop While n < 1000
    o.Range("A3").Value = n
    n = 0
    Do While True
        n = n + 1
        If n = 12 Then Exit Do
    Loop
    o.Range("A4").Value = n
    For i = 1 To 9
        For j = 1 To 9
            If i * j = 42 Then found = i & "x" & j: Exit For
        Next j
        If found <> "" Then Exit For
    Next i
    o.Range("A5").Value = found & " at " & i & "," & j
    n = 10
    Do Until n <= 0
        n = n - 3
    Loop
    o.Range("A6").Value = n
    For i = 10 To 1 Step -3
        o.Range("B1").Value = o.Range("B1").Value & i & " "
    Next i
    o.Range("B2").Value = i
    For i = 1 To 0
        o.Range("B3").Value = "never"
    Next i
    o.Range("B4").Value = i
End Sub
""")

macro("optional_and_paramarray_helpers", """
Function Describe(ByVal name As String, Optional ByVal qty As Variant, Optional unit As String = "pcs") As String
    If IsMissing(qty) Then
        Describe = name & ": ?"
    Else
        Describe = name & ": " & qty & " " & unit
    End If
End Function

Function JoinAll(ByVal sep As String, ParamArray parts() As Variant) As String
    Dim i As Long
    For i = LBound(parts) To UBound(parts)
        If i > LBound(parts) Then JoinAll = JoinAll & sep
        JoinAll = JoinAll & parts(i)
    Next i
    JoinAll = JoinAll & "#" & (UBound(parts) - LBound(parts) + 1)
End Function

Sub Scale(ByRef values() As Double, ByVal factor As Double)
    Dim i As Long
    For i = LBound(values) To UBound(values)
        values(i) = values(i) * factor
    Next i
    factor = 0
End Sub

Sub Swap(a, b)
    Dim t
    t = a: a = b: b = t
End Sub

Sub Main()
    Dim o As Worksheet, v(1 To 3) As Double, f As Double, x, y
    Set o = Worksheets("Out")
    o.Range("A1").Value = Describe("bolt")
    o.Range("A2").Value = Describe("nut", 4)
    o.Range("A3").Value = Describe("wire", 2.5, "m")
    o.Range("A4").Value = Describe("tape", unit:="rolls", qty:=3)
    o.Range("A5").Value = JoinAll("-", 1, "b", 3.5)
    o.Range("A6").Value = JoinAll(",")
    v(1) = 1: v(2) = 2.5: v(3) = -4
    f = 2
    Scale v, f
    o.Range("B1").Value = v(1) + v(2) + v(3)
    o.Range("B2").Value = f
    x = "left": y = 7
    Swap x, y
    o.Range("B3").Value = x & "|" & y
End Sub
""")

macro("functions_returning_arrays", """
Function Squares(ByVal n As Long) As Variant
    Dim a() As Variant, i As Long
    ReDim a(1 To n)
    For i = 1 To n
        a(i) = i * i
    Next i
    Squares = a
End Function

Function Column(ByVal col As Long) As Long()
    Dim a() As Long, r As Long
    ReDim a(0 To 9)
    For r = 2 To 11
        a(r - 2) = Worksheets("Data").Cells(r, col).Value
    Next r
    Column = a
End Function

Function Grid(ByVal rows As Long, ByVal cols As Long) As Variant
    Dim g(), r As Long, c As Long
    ReDim g(1 To rows, 1 To cols)
    For r = 1 To rows
        For c = 1 To cols
            g(r, c) = r * 10 + c
        Next c
    Next r
    Grid = g
End Function

Sub Main()
    Dim s, q() As Long, i As Long, total As Long
    s = Squares(5)
    Worksheets("Out").Range("A1").Value = LBound(s) & "-" & UBound(s) & ":" & s(5)
    Worksheets("Out").Range("A2").Value = Squares(3)(2)
    q = Column(4)
    For i = LBound(q) To UBound(q)
        total = total + q(i)
    Next i
    Worksheets("Out").Range("A3").Value = total
    Worksheets("Out").Range("A4").Value = UBound(q) - LBound(q) + 1
    Worksheets("Out").Range("C1:E2").Value = Grid(2, 3)
    Worksheets("Out").Range("A5").Value = IsArray(s) & " " & IsArray(total)
    Worksheets("Out").Range("A6").Value = Application.WorksheetFunction.Sum(Squares(4))
End Sub
""", lo_fails="LibreOffice 7.4 does not compile a Function declared As Long()",
      expect={"Out!A1": "1-5:25", "Out!A2": 4, "Out!A3": 66, "Out!A4": 10, "Out!A5": "True False", "Out!A6": 30,
              "Out!C1": 11, "Out!D1": 12, "Out!E1": 13, "Out!C2": 21, "Out!D2": 22, "Out!E2": 23})

macro("find_after_loop", """
Sub Main()
    Dim c As Range, first As String, n As Long, o As Worksheet, rng As Range, s As String
    Set o = Worksheets("Out")
    Set rng = Worksheets("Data").Range("C2:C11")
    Set c = rng.Find(What:="Widget", After:=rng.Cells(rng.Cells.Count), LookAt:=xlWhole)
    If Not c Is Nothing Then
        first = c.Address
        Do
            n = n + 1
            o.Cells(n, 1).Value = c.Row
            o.Cells(n, 2).Value = c.Offset(0, -1).Value
            o.Cells(n, 3).Value = c.Offset(0, 1).Value * c.Offset(0, 2).Value
            Set c = rng.Find(What:="Widget", After:=c, LookAt:=xlWhole)
        Loop While c.Address <> first
    End If
    o.Range("E1").Value = n
    Set c = Worksheets("Data").Range("A1:G11").Find(What:="order", LookAt:=xlPart, MatchCase:=False)
    o.Range("E2").Value = c.Address(False, False)
    Set c = Worksheets("Data").Range("A1:G11").Find(What:="3.75", LookIn:=xlValues)
    o.Range("E3").Value = c.Address
    Set c = Worksheets("Data").Range("A1:G11").Find(What:="West", SearchOrder:=xlByColumns)
    o.Range("E4").Value = c.Row
End Sub
""")

macro("resize_offset_regions", """
Sub Main()
    Dim o As Worksheet, d As Worksheet, reg As Range, i As Long
    Set o = Worksheets("Out"): Set d = Worksheets("Data")
    o.Range("B2").Resize(3, 2).Value = 5
    o.Range("B2").Offset(3, 2).Value = "corner"
    Set reg = o.Range("C3").CurrentRegion
    o.Range("H1").Value = reg.Address
    o.Range("H2").Value = o.UsedRange.Address
    o.Range("H3").Value = d.UsedRange.Rows.Count & "x" & d.UsedRange.Columns.Count
    Set reg = d.Range("A1").CurrentRegion
    Set reg = reg.Offset(1, 0).Resize(reg.Rows.Count - 1)
    o.Range("H4").Value = reg.Address
    o.Range("H5").Value = Application.WorksheetFunction.Sum(reg.Columns(4))
    For i = 1 To 3
        o.Range("A10").Offset(i - 1, 0).Resize(1, i).Value = i
    Next i
    o.Range("H6").Value = o.Range("A10").CurrentRegion.Cells.Count
    o.Range("H7").Value = o.Range("E5").Offset(-4, -4).Address(False, False)
    o.Range("H8").Value = d.Range("B2:C3").Resize(, 4).Address(0, 0)
    o.Range("H9").Value = d.Range("B2:E5").Resize(1).Address
End Sub
""", lo_differs={"Out!H8": ("Address(0, 0) is Address(False, False) in VBA: a relative address; LibreOffice ignores the zeros", "B2:E3")})

macro("value2_read_transform_write", """
Sub Main()
    Dim v, r As Long, c As Long, out(), n As Long
    v = Worksheets("Data").Range("A1:E11").Value2
    n = UBound(v, 1)
    ReDim out(1 To n, 1 To 4)
    out(1, 1) = "Serial": out(1, 2) = "Weekday": out(1, 3) = "Amount": out(1, 4) = "Type"
    For r = 2 To n
        out(r, 1) = v(r, 1) + 0
        out(r, 2) = Weekday(v(r, 1))
        out(r, 3) = v(r, 4) * v(r, 5)
        out(r, 4) = TypeName(v(r, 1))
    Next r
    With Worksheets("Out")
        .Range("A1").Resize(n, 4).Value2 = out
        .Range("F1").Value = TypeName(Worksheets("Data").Range("A2").Value) & "/" & TypeName(Worksheets("Data").Range("A2").Value2)
        .Range("F2").Value = Worksheets("Data").Range("A2").Value2 - Worksheets("Data").Range("A3").Value2
        .Range("F3").Value2 = DateSerial(2024, 5, 1)
        .Range("F4").Value = .Range("F3").Value2
        For c = 1 To 4
            .Cells(13, c).Value = Application.WorksheetFunction.Count(.Columns(c))
        Next c
    End With
End Sub
""", lo_fails="LibreOffice 7.4's Range has no Value2 (error 423)",
      expect={"Out!A2": 45296, "Out!B2": 6, "Out!C2": 25, "Out!D2": "Double", "Out!A3": 45311, "Out!B3": 7,
              "Out!C7": 45, "Out!B8": 1, "Out!A11": 45473, "Out!C11": 11.25, "Out!D11": "Double",
              "Out!F1": "Date/Double", "Out!F2": -15, "Out!F3": 45413, "Out!F4": 45413,
              "Out!A13": 10, "Out!B13": 10, "Out!C13": 10, "Out!D13": 0})

macro("worksheet_functions_in_loops", """
Sub Main()
    Dim wf As Object, d As Worksheet, o As Worksheet, i As Long, prods, regions, j As Long
    Set d = Worksheets("Data"): Set o = Worksheets("Out")
    prods = Array("Widget", "Gadget", "Gizmo")
    regions = Array("East", "West", "North", "South")
    For i = 0 To UBound(prods)
        o.Cells(i + 2, 1).Value = prods(i)
        For j = 0 To UBound(regions)
            o.Cells(1, j + 2).Value = regions(j)
            o.Cells(i + 2, j + 2).Value = Application.WorksheetFunction.SumIfs(d.Range("D2:D11"), d.Range("C2:C11"), prods(i), d.Range("B2:B11"), regions(j))
        Next j
        o.Cells(i + 2, 6).Value = Application.WorksheetFunction.CountIf(d.Range("C2:C11"), prods(i))
        o.Cells(i + 2, 7).Value = Application.WorksheetFunction.AverageIf(d.Range("C2:C11"), prods(i), d.Range("D2:D11"))
    Next i
    For i = 1 To 3
        o.Cells(6, i).Value = Application.WorksheetFunction.Large(d.Range("D2:D11"), i)
        o.Cells(7, i).Value = Application.WorksheetFunction.Small(d.Range("D2:D11"), i)
        o.Cells(8, i).Value = Application.WorksheetFunction.Index(d.Range("C2:C11"), Application.WorksheetFunction.Match(o.Cells(6, i).Value, d.Range("D2:D11"), 0))
    Next i
    o.Range("A10").Value = Application.WorksheetFunction.StDev(d.Range("D2:D11"))
    o.Range("A11").Value = Application.WorksheetFunction.Median(d.Range("E2:E11"))
    o.Range("A12").Value = Application.WorksheetFunction.Power(2, 10) + Application.WorksheetFunction.Mod(17, 5)
End Sub
""")

macro("chr_asc_hex_oct", """
Function Caesar(ByVal s As String, ByVal k As Long) As String
    Dim i As Long, ch As String, code As Long
    For i = 1 To Len(s)
        ch = Mid(s, i, 1)
        code = Asc(ch)
        If code >= 65 And code <= 90 Then
            ch = Chr(65 + (code - 65 + k) Mod 26)
        ElseIf code >= 97 And code <= 122 Then
            ch = Chr(97 + (code - 97 + k) Mod 26)
        End If
        Caesar = Caesar & ch
    Next i
End Function

Sub Main()
    Dim o As Worksheet, i As Long, s As String, n
    Set o = Worksheets("Out")
    o.Range("A1").Value = Caesar("Hello, World!", 3)
    o.Range("A2").Value = Caesar(Caesar("Zebra", 5), 21)
    For i = 0 To 6
        n = Array(0, 9, 10, 255, 256, 4096, 65535)(i)
        o.Cells(i + 1, 2).Value = "'" & Hex(n)
        o.Cells(i + 1, 3).Value = "'" & Oct(n)
        o.Cells(i + 1, 4).Value = "'" & Right("0000" & Hex$(n), 4)
        o.Cells(i + 1, 5).Value = CLng("&H" & Hex(n))
    Next i
    For i = 65 To 70
        s = s & Chr(i) & LCase(Chr(i))
    Next i
    o.Range("A3").Value = s
    o.Range("A4").Value = Asc("abc") & " " & AscW("Z") & " " & ChrW(97) & Chr$(49)
    o.Range("A5").Value = Len(vbCrLf) & Len(vbTab) & Asc(vbLf)
    o.Range("A6").Value = "'" & Hex(-2) & " " & Oct(-1)
    o.Range("A7").Value = &HFF + &O10 + &H10&
End Sub
""", lo_differs={"Out!E7": ("CLng(\"&HFFFF\") reads the text as VBA reads the literal &HFFFF, an Integer: -1; LibreOffice gives 65535", -1)})

macro("numeric_conversions", """
Sub Main()
    Dim o As Worksheet, v, i As Long
    Set o = Worksheets("Out")
    v = Array(2.5, 3.5, -2.5, 0.49999, 1234.5678, -7.9, 7.9, "42.5", "-3.5", 1.25, 1.35)
    For i = 0 To UBound(v)
        o.Cells(i + 1, 1).Value = CInt(v(i))
        o.Cells(i + 1, 2).Value = CLng(v(i))
        o.Cells(i + 1, 3).Value = CDbl(v(i))
        o.Cells(i + 1, 4).Value = Fix(v(i))
        o.Cells(i + 1, 5).Value = Int(v(i))
        o.Cells(i + 1, 6).Value = Round(v(i), 1)
        o.Cells(i + 1, 7).Value = Round(v(i))
    Next i
    o.Range("H1").Value = Val("  12.5kg")
    o.Range("H2").Value = Val("1 000")
    o.Range("H3").Value = Val("-&H1F")
    o.Range("H4").Value = Val("&HFF")
    o.Range("H5").Value = Val(".5e1x")
    o.Range("H6").Value = Val("e5")
    o.Range("H7").Value = Int(-0.5) & " " & Fix(-0.5)
    On Error Resume Next
    o.Range("H8").Value = CInt(40000)
    o.Range("H9").Value = Err.Number
    Err.Clear
    o.Range("H10").Value = CLng("12x")
    o.Range("H11").Value = Err.Number
End Sub
""", lo_differs={**{f"Out!{c}{r}": (BANKERS, want) for c in "AB" for r, want in ((1, 2), (3, -2), (8, 42))},
                  "Out!H7": ("VBA shows the negative zero of Fix(-0.5) as 0", "-1 0"),
                  "Out!H10": ("CLng of a text that is no number fails in VBA with error 13; LibreOffice reads its leading digits", None),
                  "Out!H11": ("the same error 13", 13)})

macro("string_building_rows", """
Sub Main()
    Dim r As Long, c As Long, line As String, all As String, o As Worksheet, cell
    Set o = Worksheets("Out")
    For r = 1 To 4
        line = ""
        For c = 1 To 5
            cell = Worksheets("Data").Cells(r, c).Value
            If VarType(cell) = vbDate Then cell = Format(cell, "yyyy-mm-dd")
            line = line & cell & ","
        Next c
        line = Left(line, Len(line) - 1)
        o.Cells(r, 1).Value = line
        all = all & line & ";"
    Next r
    o.Range("B1").Value = Len(all)
    o.Range("B2").Value = UBound(Split(all, ";"))
    Dim bar As String
    For r = 2 To 6
        bar = String(Worksheets("Data").Cells(r, 4).Value, "*")
        o.Cells(r + 3, 2).Value = Worksheets("Data").Cells(r, 3).Value & " " & bar
    Next r
    Dim padded As String
    padded = Space(6)
    LSet padded = "ab"
    o.Range("C1").Value = "[" & padded & "]"
    RSet padded = "cd"
    o.Range("C2").Value = "[" & padded & "]"
    o.Range("C3").Value = "[" & Left("xyz" & Space(5), 5) & "]"
End Sub
""")

macro("date_arithmetic_units", """
Sub Main()
    Dim o As Worksheet, d As Date, t As Date
    Set o = Worksheets("Out")
    d = DateSerial(2024, 1, 31)
    t = DateSerial(2024, 3, 10) + TimeSerial(13, 45, 30)
    o.Range("A1").Value = DateAdd("q", 1, d)
    o.Range("A2").Value = DateAdd("h", 36, d)
    o.Range("A3").Value = DateAdd("n", -90, d)
    o.Range("A4").Value = DateAdd("s", 3661, d)
    o.Range("A5").Value = DateAdd("w", 3, d)
    o.Range("A6").Value = DateAdd("y", 10, d)
    o.Range("A7").Value = DateAdd("m", -13, DateSerial(2024, 3, 31))
    o.Range("B1").Value = DateDiff("h", d, t)
    o.Range("B2").Value = DateDiff("n", d, t)
    o.Range("B3").Value = DateDiff("s", t, d)
    o.Range("B4").Value = DateDiff("w", d, t)
    o.Range("B5").Value = DateDiff("ww", DateSerial(2024, 3, 9), DateSerial(2024, 3, 10))
    o.Range("B6").Value = DateDiff("ww", DateSerial(2024, 3, 9), DateSerial(2024, 3, 10), vbMonday)
    o.Range("B7").Value = DateDiff("d", t, d)
    o.Range("C1").Value = DateSerial(2023, 14, -1)
    o.Range("C2").Value = DateSerial(2024, -1, 15)
    o.Range("C3").Value = Weekday(t, vbSunday) & Weekday(t, vbMonday) & Weekday(t, vbSaturday)
    o.Range("C4").Value = DatePart("y", t) & " " & DatePart("ww", t) & " " & DatePart("h", t)
    o.Range("C5").Value = Hour(t) & ":" & Minute(t) & ":" & Second(t)
    o.Range("C6").Value = Int(t) = DateValue("2024-03-10")
    o.Range("C7").Value = Year(DateAdd("d", 366, DateSerial(2024, 1, 1)))
End Sub
""", lo_differs={"Out!B1": ("DateDiff(\"h\") counts the hour boundaries between the two times (949); LibreOffice rounds the hours", 949)})

macro("date_formats", """
Sub Main()
    Dim o As Worksheet, d As Date, i As Long, fmts
    Set o = Worksheets("Out")
    d = DateSerial(2024, 3, 5) + TimeSerial(9, 7, 3)
    fmts = Array("yyyy-mm-dd", "dd.mm.yy", "d-m-yyyy", "mmm yyyy", "mmmm", "dddd", "ddd d mmm", "yyyymmdd", "hh:mm", "h:mm:ss AM/PM", "q", "yyyy""Q""q", "hh""h""nn")
    For i = 0 To UBound(fmts)
        o.Cells(i + 1, 1).Value = "'" & fmts(i)
        o.Cells(i + 1, 2).Value = "'" & Format(d, fmts(i))
    Next i
    For i = 1 To 12
        o.Cells(i, 3).Value = Format(DateSerial(2024, i, 1), "mmm")
        o.Cells(i, 4).Value = MonthName(i, True)
        o.Cells(i, 5).Value = Format(DateSerial(2024, i, 1), "ddd")
    Next i
End Sub
""", lo_differs={"Out!B11": ("q is the quarter in VBA's Format; LibreOffice writes Q1", "1"),
                  "Out!B12": ("the same quarter after a quoted Q", "2024Q1"),
                  "Out!B13": ("nn is the minute in VBA's Format; LibreOffice writes a day name", "09h07")})

macro("month_end_schedule", """
Sub Main()
    Dim start As Date, i As Long, due As Date, o As Worksheet, prev As Date
    Set o = Worksheets("Out")
    start = DateSerial(2024, 1, 31)
    prev = start
    o.Range("A1:D1").Value = Array("N", "Due", "Days", "Day")
    For i = 1 To 13
        due = DateAdd("m", i, start)
        o.Cells(i + 1, 1).Value = i
        o.Cells(i + 1, 2).Value = due
        o.Cells(i + 1, 3).Value = DateDiff("d", prev, due)
        o.Cells(i + 1, 4).Value = Day(due)
        If Weekday(due, vbMonday) > 5 Then o.Cells(i + 1, 5).Value = due - (Weekday(due, vbMonday) - 5)
        prev = due
    Next i
    o.Range("G1").Value = DateSerial(2024, 2, 1) - DateSerial(2024, 1, 1)
    o.Range("G2").Value = Day(DateSerial(2024, 3, 0)) & "/" & Day(DateSerial(2023, 3, 0))
End Sub
""")

macro("two_dimensional_arrays", """
Sub Main()
    Dim m(1 To 3, 1 To 4) As Double, t() As Double, r As Long, c As Long, o As Worksheet
    Set o = Worksheets("Out")
    For r = 1 To 3
        For c = 1 To 4
            m(r, c) = r * c + 0.5
        Next c
    Next r
    ReDim t(1 To 4, 1 To 3)
    For r = 1 To 3
        For c = 1 To 4
            t(c, r) = m(r, c)
        Next c
    Next r
    o.Range("A1:C4").Value = t
    o.Range("E1").Value = UBound(t, 1) & "x" & UBound(t, 2)
    Dim w
    w = Application.WorksheetFunction.Transpose(Worksheets("Data").Range("D2:D6").Value)
    o.Range("E2").Value = LBound(w) & ".." & UBound(w) & "=" & w(3)
    Dim rowSums(1 To 3) As Double
    For r = 1 To 3
        For c = 1 To 4
            rowSums(r) = rowSums(r) + m(r, c)
        Next c
    Next r
    o.Range("E3:G3").Value = rowSums
    o.Range("E4").Value = Application.WorksheetFunction.Sum(m)
    Dim z(2, 1)
    o.Range("E5").Value = UBound(z, 1) & UBound(z, 2) & LBound(z)
End Sub
""", lo_differs={"Out!E2": ("WorksheetFunction.Transpose of a column gives a 1-based array in Excel; LibreOffice's is 0-based", "1..5=7")})

macro("recursion_and_static", """
Function Fact(ByVal n As Long) As Double
    If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)
End Function

Dim memo(0 To 80) As Double

Function Fib(ByVal n As Long) As Double
    If n < 2 Then Fib = n: Exit Function
    If memo(n) = 0 Then memo(n) = Fib(n - 1) + Fib(n - 2)
    Fib = memo(n)
End Function

Function Gcd(ByVal a As Long, ByVal b As Long) As Long
    If b = 0 Then Gcd = a Else Gcd = Gcd(b, a Mod b)
End Function

Sub Main()
    Dim i As Long
    For i = 1 To 10
        Worksheets("Out").Cells(i, 1).Value = Fact(i)
        Worksheets("Out").Cells(i, 2).Value = Fib(i * 5)
        Worksheets("Out").Cells(i, 3).Value = Gcd(i * 12, 18)
    Next i
    Worksheets("Out").Range("D1").Value = Fact(20)
End Sub
""")
