"""Interpreter speed against CPython: two VBA loops of about 10,000,000 counted steps each
(statements plus loop iterations, as the run's "instructions" shows) through
`kvtool vba-run --time` with the instruction budget off, and the same loops in Python under the
CPython running this script. Integer arithmetic on Long variables (+, -, *, \\, Mod and an If; the
running sum c, which falls below the Long range, is a LongLong),
and appending a short text and the counter to a text reset at 1,000 characters. The printed
results must agree; the report gives run_ms over CPython's time, best of 3 (goal: within 3x).

usage: python3 bench/vba_loop.py [--kvtool PATH]"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_common import default_kvtool  # noqa: E402

N_ARITH = 2_000_000  # 1 iteration + 4 statements (+1 when the If is taken)
N_TEXT = 2_500_000   # 1 iteration + 3 statements (+2 on a reset)

VBA = f"""
Sub Arith()
    Dim i As Long, a As Long, b As Long, c As LongLong
    a = 0: b = 1: c = 0
    For i = 1 To {N_ARITH}
        a = (a + i * 3 - b) Mod 1000003
        b = (b * 7 + a \\ 5) Mod 999983
        c = c + (a - b) \\ 3
        If c > 1000000 Then c = c - 999999
    Next
    Debug.Print a, b, c
End Sub

Sub Text()
    Dim i As Long, s As String, n As Long
    s = "": n = 0
    For i = 1 To {N_TEXT}
        s = s & "ab" & (i Mod 10)
        n = n + 3
        If n >= 1000 Then
            s = ""
            n = 0
        End If
    Next
    Debug.Print s, n
End Sub
"""


def py_arith():
    # VBA's \ truncates toward zero and Mod takes the dividend's sign.
    a, b, c = 0, 1, 0
    for i in range(1, N_ARITH + 1):
        x = a + i * 3 - b
        a = x % 1000003 if x >= 0 else -((-x) % 1000003)
        x = b * 7 + (a // 5 if a >= 0 else -((-a) // 5))
        b = x % 999983 if x >= 0 else -((-x) % 999983)
        x = a - b
        c = c + (x // 3 if x >= 0 else -((-x) // 3))
        if c > 1000000:
            c = c - 999999
    return [f"{a}\t{b}\t{c}"]


def py_text():
    s, n = "", 0
    for i in range(1, N_TEXT + 1):
        s = s + "ab" + str(i % 10)
        n = n + 3
        if n >= 1000:
            s = ""
            n = 0
    return [f"{s}\t{n}"]


def best_python(fn):
    best, out = None, None
    for _ in range(3):
        t0 = time.perf_counter()
        out = fn()
        dt = (time.perf_counter() - t0) * 1000
        best = dt if best is None else min(best, dt)
    return best, out


def best_vba(kvtool, path, entry):
    opts = json.dumps({"max_instructions": None, "repeat": 3})
    proc = subprocess.run([kvtool, "vba-run", str(path), entry, "--options", opts, "--time"],
                          capture_output=True, text=True, check=True)
    runs = json.loads(proc.stdout)["runs"]
    for r in runs:
        if not r["ok"]:
            raise SystemExit(f"{entry} failed: {r['failure']}")
    return min(r["run_ms"] for r in runs), runs[0]["debug_print"], runs[0]["instructions"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "loops.bas"
        path.write_text(VBA)
        for entry, fn in (("Arith", py_arith), ("Text", py_text)):
            vba_ms, vba_out, steps = best_vba(args.kvtool, path, entry)
            py_ms, py_out = best_python(fn)
            if vba_out != py_out:
                raise SystemExit(f"{entry}: results differ: {vba_out} vs {py_out}")
            print(f"{entry}: {steps} steps, vba {vba_ms:.0f} ms, python {py_ms:.0f} ms, "
                  f"ratio {vba_ms / py_ms:.2f}")


if __name__ == "__main__":
    main()
