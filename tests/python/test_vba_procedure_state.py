"""What a procedure leaves behind when it returns, run through `kvtool vba-run`: the Err object
after a call whose own On Error trapped an error, and the Static variables a procedure keeps
from one call to the next (a class's procedures keep theirs per object)."""
import pytest

from test_vba_objects import vba_run

# The caller checks Err.Number after each call, as macros do after calling a helper.
CALLER = """
Sub Main()
    On Error Resume Next
    Err.Raise 5
    Helper
    Debug.Print "after", Err.Number
End Sub
"""


@pytest.mark.parametrize("helper,printed,number", [
    # The helper's own Resume Next or handler trapped the error: returning clears Err.
    ("Sub Helper()\nOn Error Resume Next\nDim x: x = 1 / 0\nEnd Sub", (), 0),
    ("Sub Helper()\nOn Error GoTo h\nDim x: x = 1 / 0\nExit Sub\nh:\nEnd Sub", (), 0),
    ("Sub Helper()\nOn Error GoTo h\nDim x: x = 1 / 0\nExit Sub\nh:\nExit Sub\nEnd Sub", (), 0),
    ("Sub Helper()\nOn Error GoTo h\nDim x: x = 1 / 0\nExit Sub\nh:\nResume Next\nEnd Sub", (), 0),
    ('Sub Helper()\nOn Error Resume Next\nErr.Raise 1000, , "mine"\nEnd Sub', (), 0),
    # An error of a callee that has no handler, trapped by the helper's Resume Next.
    ("Sub Helper()\nOn Error Resume Next\nInner\nEnd Sub\nSub Inner()\nDim x: x = 1 / 0\nEnd Sub", (), 0),
    # A Function that trapped an error returns its value with Err cleared.
    ("Sub Helper()\nDebug.Print Half(7), Err.Number\nEnd Sub\n"
     "Function Half(n)\nOn Error Resume Next\nDim x: x = n / 0\nHalf = n / 2\nEnd Function", ("3.5\t0",), 0),
    # A helper with no handler of its own: its error reaches the caller's Resume Next with Err set.
    ("Sub Helper()\nDim x: x = 1 / 0\nEnd Sub", (), 11),
    # A handler that raises again passes its error on to the caller.
    ("Sub Helper()\nOn Error GoTo h\nDim x: x = 1 / 0\nExit Sub\nh:\nErr.Raise 1001\nEnd Sub", (), 1001),
    # A helper that traps nothing leaves the caller's own error alone.
    ("Sub Helper()\nDim x: x = 1\nEnd Sub", (), 5),
])
def test_err_after_a_call_is_what_the_callee_left_unhandled(tmp_path, helper, printed, number):
    failure, lines = vba_run(tmp_path, CALLER + helper + "\n", "Main")
    assert failure is None
    assert lines == [*printed, f"after\t{number}"]


def test_a_class_method_that_trapped_an_error_returns_with_err_cleared(tmp_path):
    main = """
Sub Main()
    Dim c As New Probe
    On Error Resume Next
    c.Check
    Debug.Print "sub", Err.Number
    Debug.Print c.Value, Err.Number
End Sub
"""
    probe = """
Public Sub Check()
    On Error Resume Next
    Dim x: x = 1 / 0
End Sub
Public Property Get Value() As Long
    Dim v As Long
    On Error GoTo h
    v = CLng("nope")
h:
    If v = 0 Then v = -1
    Value = v
End Property
"""
    failure, lines = vba_run(tmp_path, main, "Main", classes=[("Probe", probe)])
    assert failure is None
    assert lines == ["sub\t0", "-1\t0"]


def test_static_declares_a_list_of_variables(tmp_path):
    main = """
Sub Tick()
    Static a As Long, b As String
    Static arr(1 To 2) As Long, s
    a = a + 1
    b = b & "x"
    arr(1) = arr(1) + 2
    s = s & a
    Debug.Print a, b, arr(1), arr(2), s, TypeName(a), TypeName(b)
End Sub
Sub Main()
    Tick
    Tick
End Sub
"""
    assert vba_run(tmp_path, main, "Main") == (None, ["1\tx\t2\t0\t1\tLong\tString",
                                                     "2\txx\t4\t0\t12\tLong\tString"])


# Each kind of object counts the calls in its own way; a new object would count from 1.
DICT = 'd("n") = d("n") + 1: Counted = d("n")'
COLL = "c.Add 1: Counted = c.Count"
TALLY = "t.Bump: Counted = t.n"


@pytest.mark.parametrize("declaration,make,count", [
    ("Static d As Object", 'Set d = CreateObject("Scripting.Dictionary")', DICT),
    ("Static d As Scripting.Dictionary", "Set d = New Scripting.Dictionary", DICT),
    ("Static n As Long, d As Object", 'Set d = CreateObject("Scripting.Dictionary")', DICT),
    ("Static d", 'Set d = CreateObject("Scripting.Dictionary")', DICT),
    ("Static c As Collection", "Set c = New Collection", COLL),
    ("Static c As New Collection", "", COLL),
    ("Static t As Tally", "Set t = New Tally", TALLY),
])
def test_a_static_object_is_kept_from_one_call_to_the_next(tmp_path, declaration, make, count):
    ensure = f"If {count[0]} Is Nothing Then {make}" if make else ""
    main = (f"Function Counted()\n{declaration}\n{ensure}\n{count}\nEnd Function\n"
            "Sub Main()\nDim i As Long, junk As Collection\nFor i = 1 To 3\n"
            # Objects made and dropped in between give reclamation a chance to run.
            "Set junk = New Collection: Set junk = Nothing\n"
            "Debug.Print Counted()\nNext\nEnd Sub\n")
    tally = "Public n As Long\nPublic Sub Bump()\nn = n + 1\nEnd Sub\nPrivate Sub Class_Terminate()\nDebug.Print \"gone\"\nEnd Sub\n"
    assert vba_run(tmp_path, main, "Main", classes=[("Tally", tally)]) == (None, ["1", "2", "3"])


# A class whose procedures keep Static variables; each object keeps its own.
STATIC_CLASS = """
Public Sub Tick()
    Static n As Long
    n = n + 1
    Debug.Print "tick", n
End Sub
Public Function Total(x As Long) As Long
    Static sum As Long, hist(1 To 2) As Long
    sum = sum + x
    hist(1) = hist(1) + 1
    Total = sum * 10 + hist(1)
End Function
Public Property Get Seen() As Long
    Static c As Collection
    If c Is Nothing Then Set c = New Collection
    c.Add 1
    Seen = c.Count
End Property
Public Sub Shared()
    Counted
End Sub
Private Sub Class_Terminate()
End Sub
"""


@pytest.mark.parametrize("body,lines", [
    ("a.Tick: a.Tick: b.Tick: a.Tick: b.Tick", ["tick\t1", "tick\t2", "tick\t1", "tick\t3", "tick\t2"]),
    ("Debug.Print a.Total(1), a.Total(2), b.Total(5), a.Total(3)", ["11\t32\t51\t63"]),
    # A Static object of each instance, kept while other objects come and go.
    ("Dim i As Long, junk As Collection\nFor i = 1 To 3\nSet junk = New Collection: Set junk = Nothing\n"
     "Debug.Print a.Seen, b.Seen\nNext", ["1\t1", "2\t2", "3\t3"]),
    ("Debug.Print a.Seen, a.Seen, b.Seen", ["1\t2\t1"]),
    # A new instance starts afresh, also one made where a reclaimed one was.
    ("a.Tick: a.Tick\nSet a = Nothing\nSet a = New Keeper\na.Tick", ["tick\t1", "tick\t2", "tick\t1"]),
    ("Dim i As Long\nFor i = 1 To 3\nSet a = New Keeper\na.Tick: a.Tick\nNext",
     ["tick\t1", "tick\t2"] * 3),
    # A module procedure called from class code keeps one set of Statics for the program.
    ("a.Shared: b.Shared: a.Shared", ["counted\t1", "counted\t2", "counted\t3"]),
])
def test_static_variables_of_a_class_are_kept_per_instance(tmp_path, body, lines):
    main = ("Sub Counted()\nStatic k As Long\nk = k + 1\nDebug.Print \"counted\", k\nEnd Sub\n"
            "Sub Main()\nDim a As Keeper, b As Keeper\nSet a = New Keeper: Set b = New Keeper\n" + body + "\nEnd Sub\n")
    assert vba_run(tmp_path, main, "Main", classes=[("Keeper", STATIC_CLASS)]) == (None, lines)
