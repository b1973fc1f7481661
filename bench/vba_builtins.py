"""Built-in function speed against CPython: 1,000,000 iterations of a VBA loop body calling Len,
Mid, InStr, UCase, Replace, Round, CStr and WorksheetFunction.Sum over a 10-element array,
through `kvtool vba-run --time` with the instruction budget off, and the same loop in Python
with str methods, round() and sum() under the CPython running this script. The printed results
must agree; the report gives run_ms over CPython's time, best of 3 (goal: within 3x).

usage: python3 bench/vba_builtins.py [--kvtool PATH]"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_common import default_kvtool  # noqa: E402

N = 1_000_000

VBA = f"""
Sub Main()
    Dim i As Long, n As Long, t As Double, s As String, w As String
    Dim a As Variant
    a = Array(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)
    s = "The quick brown fox jumps"
    n = 0: t = 0
    For i = 1 To {N}
        w = UCase(Mid(s, (i Mod 10) + 1, 5))
        n = n + Len(w) + InStr(s, "fox") + Len(Replace(w, "O", "0"))
        t = t + Round(i / 7, 2) + WorksheetFunction.Sum(a)
        w = CStr(i)
    Next
    Debug.Print n, t, w
End Sub
"""


def py_loop():
    a = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
    s = "The quick brown fox jumps"
    n, t, w = 0, 0.0, ""
    for i in range(1, N + 1):
        w = s[i % 10:i % 10 + 5].upper()
        n = n + len(w) + (s.upper().find("FOX") + 1) + len(w.replace("O", "0"))
        t = t + round(i / 7, 2) + sum(a)
        w = str(i)
    return n, t, w


def best_python():
    best, out = None, None
    for _ in range(3):
        t0 = time.perf_counter()
        out = py_loop()
        dt = (time.perf_counter() - t0) * 1000
        best = dt if best is None else min(best, dt)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "builtins.bas"
        path.write_text(VBA)
        opts = json.dumps({"max_instructions": None, "repeat": 3})
        proc = subprocess.run([args.kvtool, "vba-run", str(path), "Main", "--options", opts, "--time"],
                              capture_output=True, text=True, check=True)
        runs = json.loads(proc.stdout)["runs"]
        for r in runs:
            if not r["ok"]:
                raise SystemExit(f"failed: {r['failure']}")
        vba_ms = min(r["run_ms"] for r in runs)
        py_ms, (n, t, w) = best_python()
        got = runs[0]["debug_print"][0].split("\t")
        if int(got[0]) != n or got[2] != w or abs(float(got[1]) - t) > 1e-6 * abs(t):
            raise SystemExit(f"results differ: {got} vs {(n, t, w)}")
        print(f"builtins: {N} iterations, vba {vba_ms:.0f} ms, python {py_ms:.0f} ms, ratio {vba_ms / py_ms:.2f}")


if __name__ == "__main__":
    main()
