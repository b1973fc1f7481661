"""Statement forms that recorded and hand-written macros use, run through `kvtool vba-run`: a call
whose first argument alone stands in parentheses, Address with its arguments on a sheet's used
range, and ReDim and elements of an array field of a user-defined Type."""
import pytest

from test_vba_objects import vba_run

PROCEDURES = """
Sub Bump(ByRef a, ByRef b)
    a = a + 1
    b = b + 10
End Sub
Sub Show(v, Optional w = "-")
    Debug.Print "show", v, w
End Sub
Sub Macro1(n)
    Debug.Print "macro1", n
End Sub
"""


@pytest.mark.parametrize("statement,lines", [
    # The parenthesised first argument is a copy: Bump's change to it is not seen; y is ByRef.
    ("Bump (x), y", ["1\t12"]),
    ("Bump(x), y", ["1\t12"]),
    ("Bump (x) + 1, y", ["1\t12"]),
    ('Show ("a"), "b"', ["show\ta\tb", "1\t2"]),
    ('Show ("a") & "z", "b"', ["show\taz\tb", "1\t2"]),
    ("Show (x + 2) * 3, 4", ["show\t9\t4", "1\t2"]),
    ('If x = 1 Then Show (x), "then" Else Show (x), "else"', ["show\t1\tthen", "1\t2"]),
    ('Application.Run ("Macro1"), 7', ["macro1\t7", "1\t2"]),
    ('Application.Run ("Mac" & "ro1"), x', ["macro1\t1", "1\t2"]),
    ('Application.Run ("Mac") & "ro1", x + 1', ["macro1\t2", "1\t2"]),
    # The forms that were read before stay as they were.
    ('Show ("a")', ["show\ta\t-", "1\t2"]),
    ("Bump x, y", ["2\t12"]),
    ('Call Show(("p"), "q")', ["show\tp\tq", "1\t2"]),
])
def test_a_call_whose_first_argument_is_in_parentheses(tmp_path, statement, lines):
    main = "Sub Main()\nDim x, y\nx = 1: y = 2\n" + statement + "\nDebug.Print x, y\nEnd Sub\n" + PROCEDURES
    assert vba_run(tmp_path, main, "Main") == (None, lines)


COUNTER = "Public Sub Bump(ByRef a, ByRef b)\n    a = a + 1\n    b = b + 10\nEnd Sub\n"


@pytest.mark.parametrize("statement,lines", [
    # An argument alone in parentheses is a copy at any position; the others stay ByRef.
    ("Bump x, (y)", ["2\t2"]),
    ("Bump (x), (y)", ["1\t2"]),
    ("Bump x, ((y))", ["2\t2"]),
    ("Bump b:=(y), a:=x", ["2\t2"]),
    ("Call Bump(x, (y))", ["2\t2"]),
    ("Call Bump((x), (y))", ["1\t2"]),
    ("z = Both(x, (y))", ["2\t2"]),
    ("Debug.Print Both((x), y) + Both(x, (y))", ["38", "2\t12"]),
    ("c.Bump x, (y)", ["2\t2"]),
    ("Call c.Bump((x), y)", ["1\t12"]),
    # Elements and fields in parentheses are copies too.
    ("arr(2) = 5\nBump arr(1), (arr(2))\nDebug.Print arr(1), arr(2)", ["1\t5", "1\t2"]),
    ("Bump x, (rec.n)\nDebug.Print rec.n", ["0", "2\t2"]),
    # A range in parentheses is its value.
    ('Range("A1").Value = 5\nSet r = Range("A1")\nKind x, (r)\nKind x, r', ["Double", "Range", "1\t2"]),
    # Parentheses around a part of the argument, and the forms without them, change nothing.
    ("Bump x, (y) + 0", ["2\t2"]),
    ("Bump x, y", ["2\t12"]),
    ("Call Bump(x, y)", ["2\t12"]),
    ("z = Both(x, y)", ["2\t12"]),
])
def test_an_argument_in_parentheses_is_a_copy_at_any_position(tmp_path, statement, lines):
    main = (RECORDS + "Type Num\n    n As Long\nEnd Type\n"
            "Function Both(ByRef a, ByRef b)\n    a = a + 1\n    b = b + 10\n    Both = a + b\nEnd Function\n"
            "Sub Kind(a, b)\n    Debug.Print TypeName(b)\nEnd Sub\n"
            "Sub Main()\nDim x, y, z, arr(1 To 2), rec As Num, r As Range\nDim c As New Counter\nx = 1: y = 2\n"
            + statement + "\nDebug.Print x, y\nEnd Sub\n" + PROCEDURES)
    assert vba_run(tmp_path, main, "Main", classes=[("Counter", COUNTER)]) == (None, lines)


def test_an_object_parameter_refuses_an_argument_in_parentheses(tmp_path):
    main = ('Sub Needs(a, r As Range)\n    Debug.Print r.Address\nEnd Sub\n'
            'Sub Main()\nDim r As Range\nSet r = Range("B2")\nNeeds 1, r\nNeeds 1, (r)\nEnd Sub\n')
    assert vba_run(tmp_path, main, "Main") == ("Object required", ["$B$2"])


def test_collection_add_with_the_item_in_parentheses(tmp_path):
    main = """
Sub Main()
    Dim c As New Collection
    c.Add ("one"), ("k1")
    c.Add ("tw") & "o", "k2"
    c.Add ("three")
    Debug.Print c.Count, c("k1"), c("k2"), c(3)
End Sub
"""
    assert vba_run(tmp_path, main, "Main") == (None, ["3\tone\ttwo\tthree"])


@pytest.mark.parametrize("expression,address", [
    ("ws.UsedRange.Address", "$B$2:$D$5"),
    ("ws.UsedRange.Address(False, False)", "B2:D5"),
    ("ws.UsedRange.Address(False, True)", "$B2:$D5"),
    ("ws.UsedRange.Address(True, False)", "B$2:D$5"),
    ("ws.UsedRange.Address(RowAbsolute:=False, ColumnAbsolute:=False)", "B2:D5"),
    ("ws.UsedRange.Address(ColumnAbsolute:=False)", "B$2:D$5"),
    ("ws.UsedRange.Address(RowAbsolute:=False)", "$B2:$D5"),
    ("ActiveSheet.UsedRange.Address(0, 0)", "B2:D5"),
    ("Worksheets(1).UsedRange.Address(False, False)", "B2:D5"),
    ('"at " & ws.UsedRange.Address(False, False)', "at B2:D5"),
    ("ws.UsedRange.Cells(1, 1).Address(False, False)", "B2"),
    # Inside With over the used range, or over any range.
    ("WITH ws.UsedRange|.Address(False, False)", "B2:D5"),
    ('WITH Range("B2:C3")|.Address(False, True)', "$B2:$C3"),
])
def test_address_of_the_used_range_takes_its_arguments(tmp_path, expression, address):
    read = f"Debug.Print {expression}"
    if expression.startswith("WITH "):
        target, member = expression[len("WITH "):].split("|")
        read = f"With {target}\nDebug.Print {member}\nEnd With"
    main = ('Sub Main()\nDim ws As Worksheet\nSet ws = ActiveSheet\nRange("B2").Value = 1\nRange("D5").Value = 2\n'
            + read + "\nEnd Sub\n")
    assert vba_run(tmp_path, main, "Main") == (None, [address])


RECORDS = """
Type Rec
    Name As String
    Items() As Long
End Type
Type Outer
    Inner As Rec
End Type
"""


@pytest.mark.parametrize("body,lines", [
    ("ReDim r.Items(1 To 3)\nDebug.Print LBound(r.Items), UBound(r.Items)", ["1\t3"]),
    # Preserve keeps the values, also of an array field given its values by assignment.
    ("ReDim r.Items(1 To 3)\nt = r.Items: t(2) = 20: r.Items = t\nReDim Preserve r.Items(1 To 5)\n"
     "t = r.Items\nDebug.Print UBound(r.Items), t(2)", ["5\t20"]),
    ("ReDim r.Items(2)\nReDim r.Items(1 To 2, 0 To 4)\nDebug.Print UBound(r.Items, 1), UBound(r.Items, 2)", ["2\t4"]),
    # Before its ReDim a dynamic array field is already an array, of no elements.
    ("ReDim recs(2).Items(0 To n)\nDebug.Print UBound(recs(2).Items), IsArray(recs(1).Items)", ["3\tTrue"]),
    ("ReDim recs(2).Items(0 To 1)\nt = recs(2).Items: t(1) = 7: recs(2).Items = t\n"
     "ReDim Preserve recs(2).Items(0 To n)\nt = recs(2).Items\nDebug.Print UBound(t), t(1)", ["3\t7"]),
    ("ReDim o.Inner.Items(1 To n)\nDebug.Print UBound(o.Inner.Items)", ["3"]),
    # The record keeps its other fields.
    ('r.Name = "kept"\nReDim r.Items(n)\nDebug.Print r.Name, UBound(r.Items)', ["kept\t3"]),
])
def test_redim_of_an_array_field_of_a_record(tmp_path, body, lines):
    main = (RECORDS + "Sub Main()\nDim r As Rec, o As Outer, recs(1 To 2) As Rec, t, n As Long\nn = 3\n"
            + body + "\nEnd Sub\n")
    assert vba_run(tmp_path, main, "Main") == (None, lines)


TOUCH = "Sub Touch(v)\n    v = v + 1\nEnd Sub\n"


@pytest.mark.parametrize("body,lines", [
    ("ReDim r.Items(1 To 3)\nr.Items(2) = 7\nDebug.Print r.Items(2), UBound(r.Items)", ["7\t3"]),
    ('ReDim r.Items(1 To 3)\nr.Items(2) = 7\nRange("A1").Value = r.Items(2)\nDebug.Print Range("A1").Value', ["7"]),
    ("ReDim r.Items(1 To n)\nFor i = 1 To n: r.Items(i) = i * 10: Next\nDebug.Print r.Items(1) + r.Items(n)", ["40"]),
    # Assigned elements survive ReDim Preserve; the record keeps its other fields.
    ("ReDim r.Items(1 To 2)\nr.Items(2) = 5\nReDim Preserve r.Items(1 To 4)\nDebug.Print r.Items(2), UBound(r.Items)", ["5\t4"]),
    ('r.Name = "kept"\nReDim r.Items(0 To 1)\nr.Items(0) = 1\nDebug.Print r.Name, r.Items(0)', ["kept\t1"]),
    # A module-level record.
    ("ReDim g.Items(2)\ng.Items(2) = 3\nDebug.Print g.Items(2)", ["3"]),
    # An element of an array of records.
    ('ReDim recs(2).Items(0 To n)\nrecs(2).Items(3) = 8.6\nDebug.Print recs(2).Items(3), IsArray(recs(1).Items)', ["8.6\tTrue"]),
    ("ReDim recs(1).Items(1 To 2)\nFor i = 1 To 2: recs(1).Items(i) = recs(1).Items(i) + i: Next\n"
     "Debug.Print recs(1).Items(1), recs(1).Items(2)", ["1\t2"]),
    # Inside With over the record or over an element of the array.
    ("ReDim r.Items(1 To 2)\nWith r\n.Items(1) = 4\n.Items(2) = .Items(1) + 1\nEnd With\nDebug.Print r.Items(2)", ["5"]),
    ("ReDim recs(1).Items(1 To 2)\nWith recs(1)\n.Items(2) = 9\nEnd With\nDebug.Print recs(1).Items(2)", ["9"]),
    # Given to a procedure, the element leaves the field an array.
    ("ReDim recs(1).Items(1 To 2)\nReDim r.Items(1 To 2)\nTouch recs(1).Items(1)\nTouch r.Items(1)\n"
     "Debug.Print IsArray(recs(1).Items), IsArray(r.Items)", ["True\tTrue"]),
])
def test_elements_of_an_array_field_of_a_record(tmp_path, body, lines):
    main = (RECORDS + "Dim g As Rec\n" + TOUCH + "Sub Main()\nDim r As Rec, recs(1 To 2) As Rec, i As Long, n As Long\n"
            "n = 3\n" + body + "\nEnd Sub\n")
    assert vba_run(tmp_path, main, "Main") == (None, lines)


@pytest.mark.parametrize("body,failure", [
    # Before its ReDim the field holds no array; past the bounds there is no element.
    ("r.Items(1) = 1", "Subscript out of range"),
    ("Debug.Print r.Items(0)", "Subscript out of range"),
    ("ReDim r.Items(1 To 3)\nr.Items(4) = 1", "Subscript out of range"),
    ("ReDim recs(1).Items(1 To 3)\nDebug.Print recs(1).Items(0)", "Subscript out of range"),
    ("ReDim recs(1).Items(1 To 3)\nrecs(3).Items(1) = 1", "Subscript out of range"),
    # A field that holds a value, and a field the Type lacks.
    ('r.Name = "a"\nr.Name(1) = 2', "Type mismatch"),
    ("r.Nope(1) = 2", "Method or data member not found: 'nope'"),
])
def test_elements_of_an_array_field_that_are_not_there(tmp_path, body, failure):
    main = RECORDS + "Sub Main()\nDim r As Rec, recs(1 To 2) As Rec\n" + body + "\nEnd Sub\n"
    assert vba_run(tmp_path, main, "Main") == (failure, [])


TYPED_FIELDS = """
Const MONTHS As Long = 12
Type Year
    Label As String
    Counts() As Long
    Totals(1 To MONTHS) As Double
    Grid(2, -1 To 1) As Integer
    Notes(1 To 2) As String
End Type
Type Book
    Years(1 To 2) As Year
End Type
"""


@pytest.mark.parametrize("body,lines", [
    # Elements ReDim gives an array field start at its element type's value, as a Long array's do.
    ("ReDim y.Counts(1 To 3)\nDebug.Print y.Counts(2), TypeName(y.Counts(2))", ["0\tLong"]),
    ("ReDim y.Counts(1 To 2)\ny.Counts(1) = 4\nReDim Preserve y.Counts(1 To 3)\nDebug.Print y.Counts(1); y.Counts(3)", ["40"]),
    ('ReDim y.Counts(1 To 2)\nRange("A1").Value = y.Counts(1)\nDebug.Print TypeName(Range("A1").Value)', ["Double"]),
    # A fixed array field has its bounds from the start, a Const among them.
    ("Debug.Print LBound(y.Totals); UBound(y.Totals); y.Totals(12); TypeName(y.Totals(1))", ["1120Double"]),
    ("y.Totals(3) = 2.5\ny.Totals(4) = y.Totals(3) * 2\nDebug.Print y.Totals(4)", ["5"]),
    ("Debug.Print UBound(y.Grid, 1); LBound(y.Grid, 2); UBound(y.Grid, 2); TypeName(y.Grid(0, -1))", ["2-11Integer"]),
    ('Debug.Print "[" & y.Notes(2) & "]"', ["[]"]),
    # Every record of an array of records, and every nested one, has arrays of its own.
    ("ys(1).Totals(1) = 7\nDebug.Print ys(1).Totals(1), ys(2).Totals(1)", ["7\t0"]),
    ("Debug.Print UBound(b.Years), UBound(b2.Years)", ["2\t2"]),
])
def test_array_fields_of_a_record_start_at_their_types_value(tmp_path, body, lines):
    main = (TYPED_FIELDS + "Dim b2 As Book\nSub Main()\nDim y As Year, ys(1 To 2) As Year, b As Book\n" + body + "\nEnd Sub\n")
    assert vba_run(tmp_path, main, "Main") == (None, lines)


@pytest.mark.parametrize("types,failure", [
    # A fixed array of the Type inside itself would never end; a dynamic one holds none until ReDim.
    ("Type Node\n  Kids(1 To 2) As Node\nEnd Type\n", "Type 'node' contains itself"),
    ("Type Big\n  A(1 To 5000000) As Double\nEnd Type\nType Bigger\n  B(1 To 4) As Big\nEnd Type\n", "Out of memory"),
])
def test_array_fields_that_cannot_be_made(tmp_path, types, failure):
    last = types.rsplit("Type ", 1)[1].split()[0]
    main = types + "Sub Main()\nDim x As " + last + "\nDebug.Print 1\nEnd Sub\n"
    assert vba_run(tmp_path, main, "Main") == (failure, [])


NESTED = """
Type Part
    Name As String
    Qty As Long
End Type
Type Order
    Head As Part
    Lines(1 To 3) As Part
End Type
Dim g As Order
"""


@pytest.mark.parametrize("body,lines", [
    # A field of a record held in an array field of a record, written and read.
    ('o.Lines(2).Name = "bolt"\no.Lines(2).Qty = 4\nDebug.Print o.Lines(2).Name; o.Lines(2).Qty; "["; o.Lines(1).Name; "]"',
     ["bolt4[]"]),
    ('g.Lines(3).Name = "kept"\nDebug.Print g.Lines(3).Name', ["kept"]),
    # Through an element of an array of records, a nested record or its array field.
    ('os(2).Head.Name = "h"\nos(1).Lines(i).Qty = 7\nDebug.Print os(2).Head.Name; os(1).Lines(i).Qty; os(2).Lines(i).Qty',
     ["h70"]),
    ('For i = 1 To 3: o.Lines(i).Qty = i * 10: Next\nFor i = 1 To 3: t = t + o.Lines(i).Qty: Next\nDebug.Print t', ["60"]),
    # A whole element copied out is a copy.
    ('o.Lines(1).Name = "a"\np = o.Lines(1)\np.Name = "b"\nDebug.Print o.Lines(1).Name; p.Name', ["ab"]),
    ('o.Lines(2).Qty = 5\nRange("A1").Value = o.Lines(2).Qty\nDebug.Print Range("A1").Value', ["5"]),
])
def test_fields_of_nested_records(tmp_path, body, lines):
    main = (NESTED + "Sub Main()\nDim o As Order, os(1 To 2) As Order, p As Part, i As Long, t As Long\ni = 2\n"
            + body + "\nEnd Sub\n")
    assert vba_run(tmp_path, main, "Main") == (None, lines)


@pytest.mark.parametrize("body,failure", [
    ('o.Lines(4).Name = "x"', "Subscript out of range"),
    ("Debug.Print o.Lines(0).Qty", "Subscript out of range"),
    ('o.Lines(1).Nope = 1', "Method or data member not found: 'nope'"),
    ('Debug.Print os(3).Head.Name', "Subscript out of range"),
])
def test_fields_of_nested_records_that_are_not_there(tmp_path, body, failure):
    main = NESTED + "Sub Main()\nDim o As Order, os(1 To 2) As Order\n" + body + "\nEnd Sub\n"
    assert vba_run(tmp_path, main, "Main") == (failure, [])
