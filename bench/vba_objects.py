"""Object speed against CPython: (a) create and drop N instances of a two-field class, setting
and reading a property each time; (b) the same with a counting Class_Terminate; (c) N instances
in a Collection, summed by For Each; (d) a Dictionary of N String keys, then N Exists and item
reads. Each runs through `kvtool vba-run --time` with the instruction budget off, and the same
work in Python (a class with a property, __del__ for b, a list, a dict). Printed results must
agree. Reports run_ms over CPython's time at N = 1,000,000 (goal: within 3x) and the times at
250,000 against 1,000,000 (growth should be linear: about 4x). Each side is timed --repeat times,
alternating, and the fastest run of each counts: on a shared machine single runs of either side
vary by a third.

usage: python3 bench/vba_objects.py [--kvtool PATH] [--n N] [--repeat R]"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_common import default_kvtool  # noqa: E402

PAIR = """Public A As Long
Private mB As Long
Public Property Get B() As Long
    B = mB
End Property
Public Property Let B(v As Long)
    mB = v
End Property
"""

COUNTED = PAIR + """Private Sub Class_Terminate()
    dropped = dropped + 1
End Sub
"""


def vba_main(n):
    return f"""Attribute VB_Name = "Main"
Public dropped As Long

Sub Churn()
    Dim i As Long, s As Long
    Dim p As Pair
    For i = 1 To {n}
        Set p = New Pair
        p.A = i
        p.B = i Mod 7
        s = s + p.B
        Set p = Nothing
    Next
    Debug.Print s
End Sub

Sub Counted()
    Dim i As Long, s As Long
    Dim p As Counted
    For i = 1 To {n}
        Set p = New Counted
        p.B = i Mod 7
        s = s + p.B
        Set p = Nothing
    Next
    Debug.Print s, dropped
End Sub

Sub Listed()
    Dim c As New Collection
    Dim i As Long, s As Double
    Dim p As Pair
    For i = 1 To {n}
        Set p = New Pair
        p.A = i
        c.Add p
    Next
    For Each p In c
        s = s + p.A
    Next
    Debug.Print s
End Sub

Sub Keyed()
    Dim d As New Scripting.Dictionary
    Dim i As Long, s As Double, hits As Long
    For i = 1 To {n}
        d.Add "k" & i, i
    Next
    For i = 1 To {n}
        If d.Exists("k" & (i * 2)) Then hits = hits + 1
        s = s + d("k" & i)
    Next
    Debug.Print hits, s
End Sub
"""


class Pair:
    __slots__ = ("a", "_b")

    def __init__(self):
        self.a = None
        self._b = None

    @property
    def b(self):
        return self._b

    @b.setter
    def b(self, v):
        self._b = v


DROPPED = [0]


class Counted(Pair):
    __slots__ = ()

    def __del__(self):
        DROPPED[0] += 1


def vba_num(x):
    return str(int(x)) if float(x).is_integer() else repr(float(x))


def py_churn(n):
    s = 0
    for i in range(1, n + 1):
        p = Pair()
        p.a = i
        p.b = i % 7
        s += p.b
        p = None
    return [str(s)]


def py_counted(n):
    DROPPED[0] = 0
    s = 0
    for i in range(1, n + 1):
        p = Counted()
        p.b = i % 7
        s += p.b
        p = None
    return [f"{s}\t{DROPPED[0]}"]


def py_listed(n):
    c = []
    for i in range(1, n + 1):
        p = Pair()
        p.a = i
        c.append(p)
    s = 0.0
    for p in c:
        s += p.a
    return [vba_num(s)]


def py_keyed(n):
    d = {}
    for i in range(1, n + 1):
        d["k" + str(i)] = i
    s, hits = 0.0, 0
    for i in range(1, n + 1):
        if ("k" + str(i * 2)) in d:
            hits += 1
        s += d["k" + str(i)]
    return [f"{hits}\t{vba_num(s)}"]


def run_vba(kvtool, d, n, entry):
    main = Path(d) / "main.bas"
    main.write_text(vba_main(n))
    (Path(d) / "Pair.cls").write_text('VERSION 1.0 CLASS\nAttribute VB_Name = "Pair"\n' + PAIR)
    (Path(d) / "Counted.cls").write_text('VERSION 1.0 CLASS\nAttribute VB_Name = "Counted"\n' + COUNTED)
    opts = json.dumps({"max_instructions": None})
    proc = subprocess.run([kvtool, "vba-run", str(main), entry, "--module", str(Path(d) / "Pair.cls"),
                           "--module", str(Path(d) / "Counted.cls"), "--options", opts, "--time"],
                          capture_output=True, text=True, check=True)
    run = json.loads(proc.stdout)["runs"][0]
    if not run["ok"]:
        raise SystemExit(f"{entry} failed: {run['failure']}")
    return run["run_ms"], run["debug_print"]


def run_py(fn, n):
    t0 = time.perf_counter()
    out = fn(n)
    return (time.perf_counter() - t0) * 1000, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--n", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    cases = (("a Churn", "Churn", py_churn), ("b Counted", "Counted", py_counted),
             ("c Listed", "Listed", py_listed), ("d Keyed", "Keyed", py_keyed))
    with tempfile.TemporaryDirectory() as d:
        for label, entry, fn in cases:
            small_ms = vba_ms = py_ms = float("inf")
            for _ in range(max(1, args.repeat)):
                small_ms = min(small_ms, run_vba(args.kvtool, d, args.n // 4, entry)[0])
                ms, vba_out = run_vba(args.kvtool, d, args.n, entry)
                vba_ms = min(vba_ms, ms)
                ms, py_out = run_py(fn, args.n)
                py_ms = min(py_ms, ms)
                if vba_out != py_out:
                    raise SystemExit(f"{entry}: results differ: {vba_out} vs {py_out}")
            print(f"{label}: n={args.n} vba {vba_ms:.0f} ms, python {py_ms:.0f} ms, ratio {vba_ms / py_ms:.2f}; "
                  f"n/4 {small_ms:.0f} ms, growth {vba_ms / max(small_ms, 1e-9):.2f}x")


if __name__ == "__main__":
    main()
