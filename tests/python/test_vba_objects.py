"""Class modules, Collections and Dictionaries end to end through `kvtool vba-run`: each VBA
program's Debug.Print lines equal those of the same program written in Python."""
import json
import subprocess

import pytest

from conftest import KVTOOL


def vba_run(tmp_path, main, entry, classes=(), modules=()):
    (tmp_path / "main.bas").write_text('Attribute VB_Name = "Main"\n' + main)
    args = [KVTOOL, "vba-run", str(tmp_path / "main.bas"), entry]
    for name, text in modules:
        (tmp_path / f"{name}.bas").write_text(f'Attribute VB_Name = "{name}"\n' + text)
        args += ["--module", str(tmp_path / f"{name}.bas")]
    for name, text in classes:
        (tmp_path / f"{name}.cls").write_text(
            "VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1  'True\nEND\n" f'Attribute VB_Name = "{name}"\n' + text)
        args += ["--module", str(tmp_path / f"{name}.cls")]
    proc = subprocess.run(args, capture_output=True, text=True, cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    run = json.loads(proc.stdout)["runs"][0]
    return run["failure"], run["debug_print"]


def vba_num(x):
    """Debug.Print text of a whole or fractional number."""
    return str(int(x)) if float(x).is_integer() else repr(float(x))


ACCOUNT = """Private mBalance As Double
Public Name As String

Public Property Get Balance() As Double
    Balance = mBalance
End Property

Public Property Let Balance(ByVal v As Double)
    If v < 0 Then Err.Raise 5001, "Account", "insufficient funds in " & Name
    mBalance = v
End Property
"""

BANK = """Public accounts As Collection

Public Sub Open_(n As String, amount As Double)
    Dim a As New Account
    a.Name = n
    a.Balance = amount
    accounts.Add a, n
End Sub

Public Sub Transfer(from As String, dest As String, amount As Double)
    On Error GoTo failed
    accounts(from).Balance = accounts(from).Balance - amount
    accounts(dest).Balance = accounts(dest).Balance + amount
    Debug.Print "moved " & amount & " " & from & "->" & dest
    Exit Sub
failed:
    Debug.Print "refused: " & Err.Description
End Sub
"""

BANK_MAIN = """Sub Main()
    Set accounts = New Collection
    Open_ "ann", 100
    Open_ "bob", 20
    Transfer "ANN", "bob", 30
    Transfer "bob", "ann", 80
    Transfer "bob", "ann", 50
    Dim a As Account
    For Each a In accounts
        Debug.Print a.Name, a.Balance
    Next
End Sub
"""


def bank_python():
    class Account:
        def __init__(self, name, balance):
            self.name, self._balance = name, balance

        @property
        def balance(self):
            return self._balance

        @balance.setter
        def balance(self, v):
            if v < 0:
                raise ValueError("insufficient funds in " + self.name)
            self._balance = v

    accounts = {}
    out = []

    def transfer(src, dst, amount):
        try:
            accounts[src.lower()].balance = accounts[src.lower()].balance - amount
            accounts[dst.lower()].balance = accounts[dst.lower()].balance + amount
            out.append(f"moved {amount} {src}->{dst}")
        except ValueError as e:
            out.append("refused: " + str(e))

    accounts["ann"] = Account("ann", 100)
    accounts["bob"] = Account("bob", 20)
    transfer("ANN", "bob", 30)
    transfer("bob", "ann", 80)
    transfer("bob", "ann", 50)
    out += [f"{a.name}\t{vba_num(a.balance)}" for a in accounts.values()]
    return out


def test_bank_of_accounts_in_a_keyed_collection(tmp_path):
    failure, lines = vba_run(tmp_path, BANK_MAIN + BANK, "Main", classes=[("Account", ACCOUNT)])
    assert failure is None
    assert lines == bank_python()


SHAPES = [
    ("IShape", "Public Function Area() As Double\nEnd Function\nPublic Property Get Label() As String\nEnd Property\n"),
    ("Rect", """Implements IShape
Public W As Double
Public H As Double
Private Function IShape_Area() As Double
    IShape_Area = W * H
End Function
Private Property Get IShape_Label() As String
    IShape_Label = "rect"
End Property
"""),
    ("Tri", """Implements IShape
Public B As Double
Public H As Double
Private Function IShape_Area() As Double
    IShape_Area = B * H / 2
End Function
Private Property Get IShape_Label() As String
    IShape_Label = "tri"
End Property
"""),
]

SHAPES_MAIN = """Sub Main()
    Dim shapes As New Collection
    Dim i As Long
    For i = 1 To 4
        If i Mod 2 = 0 Then
            Dim r As Rect
            Set r = New Rect
            r.W = i
            r.H = 3
            shapes.Add r
        Else
            Dim t As Tri
            Set t = New Tri
            t.B = i
            t.H = 5
            shapes.Add t
        End If
    Next
    Dim s As IShape
    Dim total As Double
    For Each s In shapes
        Debug.Print s.Label, s.Area
        total = total + s.Area
    Next
    Debug.Print "total", total
End Sub
"""


def test_interface_implemented_by_two_classes(tmp_path):
    failure, lines = vba_run(tmp_path, SHAPES_MAIN, "Main", classes=SHAPES)
    expected, total = [], 0.0
    for i in range(1, 5):
        label, area = ("rect", i * 3) if i % 2 == 0 else ("tri", i * 5 / 2)
        expected.append(f"{label}\t{vba_num(area)}")
        total += area
    expected.append(f"total\t{vba_num(total)}")
    assert failure is None
    assert lines == expected


NODE = """Public Parent As Node
Public Kids As Collection
Public Id As Long

Private Sub Class_Initialize()
    Set Kids = New Collection
End Sub

Private Sub Class_Terminate()
    terminated = terminated + 1
    Debug.Print "terminate " & Id
End Sub

Public Function Add(n As Long) As Node
    Dim k As New Node
    k.Id = n
    Set k.Parent = Me
    Kids.Add k
    Set Add = k
End Function
"""

TREE_MAIN = """Public terminated As Long

Sub Main()
    Dim root As New Node
    root.Id = 1
    Dim a As Node
    Set a = root.Add(2)
    a.Add 3
    a.Add 4
    root.Add 5
    Set a = Nothing
    Debug.Print "before", terminated
    Set root = Nothing
    Dim c As New Collection
    c.Add 0
    Debug.Print "after", terminated
End Sub
"""


def test_tree_with_parent_pointers_terminates_every_node_once(tmp_path):
    failure, lines = vba_run(tmp_path, TREE_MAIN, "Main", classes=[("Node", NODE)])

    class Node:
        deleted = []

        def __init__(self, ident):
            self.id, self.kids, self.parent = ident, [], None

        def add(self, ident):
            k = Node(ident)
            k.parent = self
            self.kids.append(k)
            return k

    root = Node(1)
    a = root.add(2)
    a.add(3)
    a.add(4)
    root.add(5)
    ids = []
    stack = [root]
    while stack:
        n = stack.pop()
        ids.append(n.id)
        stack.extend(n.kids)
    expected = ["before\t0"] + [f"terminate {i}" for i in sorted(ids)] + [f"after\t{len(ids)}"]
    assert failure is None
    assert lines == expected


WORDS = "The cat saw the dog and THE bird saw a Cat".split()


def test_word_count_in_a_text_compare_dictionary(tmp_path):
    calls = "\n".join(f'    Tally d, "{w}"' for w in WORDS)
    main = f"""Sub Tally(d As Object, w As String)
    If d.Exists(w) Then
        d(w) = d(w) + 1
    Else
        d.Add w, 1
    End If
End Sub

Sub Main()
    Dim d As New Scripting.Dictionary
    d.CompareMode = vbTextCompare
{calls}
    Dim k
    For Each k In d.Keys
        Debug.Print k, d(k)
    Next
    Debug.Print d.Count
End Sub
"""
    # Keys lists each key as it was first added, whatever the case of the later ones.
    counts, spelling = {}, {}
    for w in WORDS:
        spelling.setdefault(w.lower(), w)
        counts[w.lower()] = counts.get(w.lower(), 0) + 1
    failure, lines = vba_run(tmp_path, main, "Main")
    assert failure is None
    assert lines == [f"{spelling[k]}\t{v}" for k, v in counts.items()] + [str(len(counts))]


BAG = """Private items As Collection

Private Sub Class_Initialize()
    Set items = New Collection
End Sub

Public Sub Add(v As Variant, Optional key As String = "")
    If key = "" Then
        items.Add v
    Else
        items.Add v, key
    End If
End Sub

Public Property Get Count() As Long
    Count = items.Count
End Property

Public Property Get Item(i As Variant) As Variant
    Item = items(i)
End Property

Public Function Scaled(ParamArray xs() As Variant) As Double
    Dim total As Double
    Dim x As Variant
    total = 0
    For Each x In xs
        total = total + x * rate
    Next
    Scaled = total
End Function

Public Function Label(a As String, Optional b As String = "-", Optional c As String = "+") As String
    Label = a & b & c
End Function

Public Function Fact(n As Long) As Long
    Dim total As Long
    total = n
    If n > 1 Then total = total * Fact(n - 1)
    Fact = total
End Function

Public Sub Bump()
    rate = rate + 1
End Sub
"""

BAG_MAIN = """Public rate As Long

Function Helper(n As Long) As Long
    Dim total As Long
    total = total + n
    Helper = total
End Function

Sub Main()
    rate = 2
    Dim b As New Bag
    b.Add 10
    b.Add 20, "twenty"
    b.Add 30
    Debug.Print b.Count, b(1), b("TWENTY"), b.Item(3)
    Debug.Print b.Scaled(1, 2, 3), b.Scaled()
    b.Bump
    Debug.Print rate, b.Scaled(1)
    Debug.Print b.Label("x"), b.Label("x", c:="!"), b.Label(b:="y", a:="z")
    Debug.Print b.Fact(5), Helper(3), Helper(4)
    b.Add key:="forty", v:=40
    b.Add 50, key:="fifty"
    Debug.Print b.Count, b("FORTY"), b("Fifty")
End Sub
"""


def test_collection_class_with_settings_optional_named_and_paramarray(tmp_path):
    failure, lines = vba_run(tmp_path, BAG_MAIN, "Main", classes=[("Bag", BAG)])
    rate = 2
    items = [10, 20, 30]
    out = [f"3\t{items[0]}\t{items[1]}\t{items[2]}"]
    out.append(f"{vba_num(sum(x * rate for x in (1, 2, 3)))}\t0")
    rate += 1
    out.append(f"{rate}\t{vba_num(1 * rate)}")
    label = lambda a, b="-", c="+": a + b + c  # noqa: E731
    out.append("\t".join([label("x"), label("x", c="!"), label(b="y", a="z")]))
    fact = 1
    for i in range(1, 6):
        fact *= i
    out.append(f"{fact}\t3\t4")
    items += [40, 50]
    out.append(f"{len(items)}\t40\t50")
    assert failure is None
    assert lines == out


@pytest.mark.parametrize("main,failure", [
    ("Sub Main()\nDim b As New Bag\nDebug.Print b.items.Count\nEnd Sub\n", "Class member 'items' is Private"),
    ("Sub Main()\nDim b As New Bag\nDebug.Print b(1)\nEnd Sub\n", "Invalid procedure call or argument"),
    ("Sub Main()\nDim b As New Bag\nb.Add 1, \"k\"\nb.Add 2, \"K\"\nEnd Sub\n",
     "This key is already associated with an element of this collection"),
    ("Sub Main()\nDim b As New Bag\nDebug.Print b.Label()\nEnd Sub\n", "'label' expects 1 argument(s), got 0"),
])
def test_failures_through_a_collection_class(tmp_path, main, failure):
    got, _ = vba_run(tmp_path, "Public rate As Long\n" + main, "Main", classes=[("Bag", BAG)])
    assert got == failure


CELL = """Public V As Variant
Public Link As Collection
Private mTag As String

Public Property Get Tag() As String
    Tag = mTag
End Property

Public Property Let Tag(t As String)
    mTag = t
End Property
"""

REUSE_MAIN = """Sub Churn()
    Dim i As Long, c As Cell, fresh As Long, o As Collection
    For i = 1 To 3000
        Set c = New Cell
        Set o = c.Link
        If IsEmpty(c.V) And c.Tag = "" And o Is Nothing Then fresh = fresh + 1
        c.V = i
        c.Tag = "t" & i
        Set c.Link = New Collection
        Set c = Nothing
    Next
    Debug.Print fresh
End Sub

Function Probe(Optional x As Variant = 0) As String
    Dim seen As Variant
    Probe = IsMissing(x) & "|" & IsEmpty(seen)
    seen = 1
End Function

Sub Risky()
    On Error Resume Next
    Err.Raise 5
End Sub

Sub Plain()
    Err.Raise 6
    Debug.Print "after"
End Sub

Sub Calls()
    Debug.Print Probe(1)
    Debug.Print Probe()
    Risky
    On Error Resume Next
    Plain
    Debug.Print Err.Number
End Sub
"""


@pytest.mark.parametrize("entry,expected", [
    # Instances made after earlier ones were reclaimed start with every field empty.
    ("Churn", ["3000"]),
    # A call's locals, omitted arguments and error handler are its own, whatever ran before
    # at the same depth.
    ("Calls", ["False|True", "True|True", "6"]),
])
def test_new_instances_and_calls_start_empty_after_earlier_ones(tmp_path, entry, expected):
    failure, printed = vba_run(tmp_path, REUSE_MAIN, entry, classes=[("Cell", CELL)])
    assert failure is None
    assert printed == expected


RATES = """Public Const RATE As Double = 0.05
Global Const LIMIT = 3
Private Const SECRET = 7
Const HIDDEN = 9

Public Function Grow(x)
    Grow = x * (1 + RATE) + SECRET - HIDDEN
End Function
"""


@pytest.mark.parametrize("body,failure,expected", [
    # Every module reads a standard module's Public or Global constant; the module's own code
    # also reads its Private ones.
    ("Debug.Print RATE * 100, LIMIT, Grow(100)", None, ["5\t3\t103"]),
    ("Dim RATE\nRATE = 1\nDebug.Print RATE, Grow(100)", None, ["1\t103"]),
    ("RATE = 1", "Cannot assign to constant 'rate': constant is read-only", []),
    ("Debug.Print SECRET", "Undefined variable: 'secret'", []),
    ("Debug.Print HIDDEN", "Undefined variable: 'hidden'", []),
])
def test_public_constants_cross_modules(tmp_path, body, failure, expected):
    main = f"Sub Main()\n{body}\nEnd Sub\n"
    got_failure, printed = vba_run(tmp_path, main, "Main", modules=[("Rates", RATES)])
    assert got_failure == failure
    assert printed == expected


COUNTER = """Public gTotal As Long
Public Shared As Long
Private mSecret As Long

Public Sub Bump(n)
    gTotal = gTotal + n
End Sub

Public Function Twice(x)
    Twice = x * 2
End Function
"""

OTHER = """Public Shared As Long
"""


@pytest.mark.parametrize("body,failure,expected", [
    # A module's name qualifies its Public members: reads, writes, Sub and Function calls.
    ("Counter.Bump 2\nCounter.gTotal = Counter.gTotal + 1\nDebug.Print Counter.gTotal, gTotal, Counter.Twice(4)",
     None, ["3\t3\t8"]),
    ("Counter.Shared = 1\nOther.Shared = 2\nDebug.Print Counter.Shared, Other.Shared", None, ["1\t2"]),
    # A member the module lacks, or keeps Private, fails instead of reading as Empty.
    ("Debug.Print Counter.Missing", "Method or data member not found: 'counter.missing'", []),
    ("Debug.Print Counter.mSecret", "Method or data member not found: 'counter.msecret'", []),
    # Two modules declare Shared Public: the unqualified name is ambiguous.
    ("Shared = 5", "Ambiguous name detected: shared", []),
])
def test_module_qualified_names_and_ambiguous_publics(tmp_path, body, failure, expected):
    main = f"Sub Main()\n{body}\nEnd Sub\n"
    got_failure, printed = vba_run(tmp_path, main, "Main", modules=[("Counter", COUNTER), ("Other", OTHER)])
    assert got_failure == failure
    assert printed == expected


HOLDER = """Public Name As Variant

Public Function Twice() As Variant
    Twice = Name * 2
End Function

Public Sub Bump(n)
    Name = Name + n
End Sub
"""

HOLDER_MAIN_PROCS = """
Function Describe(x As Holder) As String
    Describe = TypeName(x) & ":" & x.Name
End Function
"""


@pytest.mark.parametrize("body,failure,expected", [
    # Members of an element of an array of class instances: written, read, called as a
    # Function, as a Sub, passed on, and Set into a variable that then shares the instance.
    ("Dim objs(1 To 2) As Holder\nSet objs(1) = New Holder\nobjs(1).Name = 5\n"
     "Debug.Print objs(1).Name, objs(1).Twice(), TypeName(objs(1))", None, ["5\t10\tHolder"]),
    ("Dim objs(1 To 2) As Holder\nSet objs(2) = New Holder\nobjs(2).Name = 1\nobjs(2).Bump 4\n"
     "Debug.Print Describe(objs(2))", None, ["Holder:5"]),
    ("Dim objs(1 To 2) As Holder, t As Holder\nSet objs(1) = New Holder\nSet t = objs(1)\nt.Name = 7\n"
     "Debug.Print objs(1).Name", None, ["7"]),
    # A dynamic array ReDimmed, filled and read in loops.
    ("Dim objs() As Holder, i As Long\nReDim objs(1 To 3)\nFor i = 1 To 3\nSet objs(i) = New Holder\n"
     "objs(i).Name = i * i\nNext\nFor i = 1 To 3\nDebug.Print objs(i).Twice()\nNext", None, ["2", "8", "18"]),
    # Collections and Dictionaries held in an array.
    ("Dim objs(1 To 2) As Collection\nSet objs(1) = New Collection\nobjs(1).Add 3\nobjs(1).Add 4, \"k\"\n"
     "objs(1).Remove 1\nDebug.Print objs(1).Count, objs(1).Item(\"k\"), TypeName(objs(1))", None, ["1\t4\tCollection"]),
    ("Dim objs(0 To 1) As Object\nSet objs(0) = CreateObject(\"Scripting.Dictionary\")\nobjs(0).Add \"a\", 1\n"
     "objs(0).RemoveAll\nobjs(0).Add \"b\", 2\nDebug.Print objs(0).Count, objs(0).Exists(\"b\"), objs(0).Item(\"b\")",
     None, ["1\tTrue\t2"]),
    # Worksheets and ranges held in an array: properties read and written.
    ("Dim objs(1 To 2) As Worksheet\nSet objs(1) = Worksheets(1)\nobjs(1).Name = \"Data\"\n"
     "Debug.Print objs(1).Name, Worksheets(1).Name", None, ["Data\tData"]),
    ("Dim objs(1 To 2) As Range\nSet objs(2) = Range(\"B3\")\nobjs(2).Value = 9\n"
     "Debug.Print objs(2).Address, objs(2).Value, Range(\"B3\").Value", None, ["$B$3\t9\t9"]),
    # An element never Set, and a subscript outside the bounds, fail as VBA does.
    ("Dim objs(1 To 2) As Holder\nobjs(1).Name = 5", "Object variable or With block variable not set", []),
    ("Dim objs(1 To 2) As Holder\nDebug.Print objs(2).Name", "Object variable or With block variable not set", []),
    ("Dim objs(1 To 2) As Collection\nobjs(1).Add 1", "Object variable or With block variable not set", []),
    ("Dim objs(1 To 2) As Holder\nSet objs(1) = New Holder\nDebug.Print objs(3).Name", "Subscript out of range", []),
    ("Dim objs(1 To 2) As Holder\nobjs(0).Bump 1", "Subscript out of range", []),
])
def test_members_of_object_array_elements(tmp_path, body, failure, expected):
    main = f"Sub Main()\n{body}\nEnd Sub\n" + HOLDER_MAIN_PROCS
    got_failure, printed = vba_run(tmp_path, main, "Main", classes=[("Holder", HOLDER)])
    assert got_failure == failure
    assert printed == expected


BUMPER = """Public Hits As Long
Public Inner As Bumper
Public Sub Bump()
    Hits = Hits + 1
End Sub
"""


@pytest.mark.parametrize("body, printed, failure", [
    # A member alone on a line runs as a method of the class instance it reaches.
    ("Dim b As New Bumper\nb.Bump\nb.Bump\nDebug.Print b.Hits", ["2"], None),
    ("Dim b As New Bumper\nSet b.Inner = New Bumper\nb.Inner.Bump\nDebug.Print b.Hits, b.Inner.Hits", ["0\t1"], None),
    ("Dim b As New Bumper\nWith b\n.Bump\nEnd With\nDebug.Print b.Hits", ["1"], None),
    # A standard module's procedure called by its module's name.
    ("Helpers.Shout\nDebug.Print \"after\"", ["shout", "after"], None),
    # Through an object that is no class instance: the unmodeled statement.
    ("Dim b As New Bumper\nb.Missing", [], "Missing"),
    ("Dim c As New Collection\nc.Refresh", [], "refresh"),
])
def test_member_alone_on_a_line(tmp_path, body, printed, failure):
    main = "Sub T()\n" + body + "\nEnd Sub\n"
    got_failure, out = vba_run(tmp_path, main, "T", classes=[("Bumper", BUMPER)],
                               modules=[("Helpers", 'Sub Shout()\n    Debug.Print "shout"\nEnd Sub\n')])
    assert out == printed
    if failure is None:
        assert got_failure is None
    else:
        assert got_failure is not None and failure.lower() in got_failure.lower()
