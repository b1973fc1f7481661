#!/usr/bin/env python3
"""A user's everyday job: load a workbook of one large sheet of numbers and a summary sheet of 20
formulas over whole columns, recalculate, read the 20 results; beside python-calamine reading
the same file and numpy computing the same 20 results, and LibreOffice headless opening,
recalculating and saving it.

The summary formulas: 5 SUM, 3 AVERAGE, 2 MAX, 3 COUNTIFS with two criteria, 3 SUMPRODUCT of
two columns and 4 exact VLOOKUP over Data!A:E. Each tool runs in a fresh process per repeat
and the medians are reported. Goals: korvane's recalculation within 3x of numpy's computation,
and korvane's load + recalculation faster than python-calamine's read + numpy end to end.

Two sizes: 90,908 rows x 5 columns (the largest sheet that loads under a one-million-element
limit on a worksheet part) and 200,000 x 5 (1,000,000 cells).

    python3 bench/user_path.py [--rows 90908 200000] [--repeat 5] [--no-libreoffice]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

FORMULAS = [
    "SUM(Data!A:A)", "SUM(Data!B:B)", "SUM(Data!C:C)", "SUM(Data!D:D)", "SUM(Data!E:E)",
    "AVERAGE(Data!B:B)", "AVERAGE(Data!C:C)", "AVERAGE(Data!E:E)",
    "MAX(Data!C:C)", "MAX(Data!E:E)",
    'COUNTIFS(Data!B:B,">500",Data!D:D,"<50")', 'COUNTIFS(Data!C:C,">=0.5",Data!D:D,7)',
    'COUNTIFS(Data!B:B,"<100",Data!E:E,">10")',
    "SUMPRODUCT(Data!B:B,Data!C:C)", "SUMPRODUCT(Data!C:C,Data!E:E)", "SUMPRODUCT(Data!B:B,Data!D:D)",
    "VLOOKUP(12345,Data!A:E,2,FALSE)", "VLOOKUP(67890,Data!A:E,3,FALSE)",
    "VLOOKUP(90000,Data!A:E,4,FALSE)", "VLOOKUP(5,Data!A:E,5,FALSE)",
]


def numpy_results(a):
    """The 20 results from the five data columns (rows under the header) as numpy arrays."""
    ids, b, c, d, e = a

    def look(key, col):
        hit = np.flatnonzero(ids == key)
        return float(a[col][hit[0]]) if hit.size else None

    return [
        ids.sum(), b.sum(), c.sum(), d.sum(), e.sum(),
        b.mean(), c.mean(), e.mean(),
        c.max(), e.max(),
        np.count_nonzero((b > 500) & (d < 50)), np.count_nonzero((c >= 0.5) & (d == 7)),
        np.count_nonzero((b < 100) & (e > 10)),
        np.dot(b, c), np.dot(c, e), np.dot(b, d),
        look(12345, 1), look(67890, 2), look(90000, 3), look(5, 4),
    ]


def write_workbook(path, rows, constants=None):
    """Data!A1:E{rows}: a header row, then id, quantity, price, group and weight. Summary!A1:A20
    holds the formulas, or the given constants in their place."""
    import xlsxwriter

    rng = np.random.default_rng(11)
    n = rows - 1
    cols = [np.arange(1, n + 1, dtype=float), rng.integers(0, 1000, n).astype(float),
            np.round(rng.random(n), 4), rng.integers(0, 100, n).astype(float), np.round(rng.random(n) * 20, 3)]
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    data = wb.add_worksheet("Data")
    data.write_row(0, 0, ["id", "qty", "price", "group", "weight"])
    for i, row in enumerate(zip(*(col.tolist() for col in cols)), start=1):
        data.write_row(i, 0, row)
    summary = wb.add_worksheet("Summary")
    for i, f in enumerate(FORMULAS):
        if constants is None:
            summary.write_formula(i, 0, "=" + f)
        else:
            summary.write_number(i, 0, constants[i])
    wb.close()
    return cols


KORVANE_CHILD = r"""
import json, sys, time
import korvane
t0 = time.perf_counter()
vm = korvane.load_workbook(sys.argv[1])
t1 = time.perf_counter()
vm.recalculate()
t2 = time.perf_counter()
values = [r[0] for r in vm.get_range("A1:A20", sheet="Summary")]
t3 = time.perf_counter()
print(json.dumps({"load": t1 - t0, "recalc": t2 - t1, "read": t3 - t2, "values": values}))
"""

CALAMINE_CHILD = r"""
import json, sys, time
import numpy as np
sys.path.insert(0, sys.argv[2])
from user_path import numpy_results
t0 = time.perf_counter()
from python_calamine import CalamineWorkbook
rows = CalamineWorkbook.from_path(sys.argv[1]).get_sheet_by_name("Data").to_python()
a = np.array(rows[1:], dtype=float).T
t1 = time.perf_counter()
values = numpy_results(a)
t2 = time.perf_counter()
print(json.dumps({"read": t1 - t0, "compute": t2 - t1, "values": [None if v is None else float(v) for v in values]}))
"""


def child(code, *args):
    # numpy's vector products would otherwise start a pool of threads: on a busy machine they
    # wait for cores and numpy's time grows many times over. One thread, as korvane computes.
    env = os.environ.copy()
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        env.setdefault(var, "1")
    proc = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise SystemExit(f"child failed:\n{proc.stderr}")
    return json.loads(proc.stdout)


def soffice_convert(soffice, profile, path, outdir):
    t0 = time.perf_counter()
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--calc", "--convert-to", "xlsx",
                    "--outdir", outdir, path], check=True, capture_output=True)
    return time.perf_counter() - t0


def agree(a, b):
    if a is None or b is None:
        return a is None and b is None
    return abs(float(a) - float(b)) <= 1e-9 * max(1.0, abs(float(b)))


def run_size(rows, repeat, soffice, tmp):
    path = os.path.join(tmp, f"user_path_{rows}.xlsx")
    cols = write_workbook(path, rows)
    expected = numpy_results(cols)
    here = os.path.dirname(os.path.abspath(__file__))

    kv = [child(KORVANE_CHILD, path) for _ in range(repeat)]
    cal = [child(CALAMINE_CHILD, path, here) for _ in range(repeat)]
    bad = [i for i, (v, x) in enumerate(zip(kv[0]["values"], expected)) if not agree(v, x)]
    bad += [i for i, (v, x) in enumerate(zip(cal[0]["values"], expected)) if not agree(v, x)]

    med = lambda runs, key: statistics.median(r[key] for r in runs)
    kv_load, kv_recalc = med(kv, "load"), med(kv, "recalc")
    cal_read, np_compute = med(cal, "read"), med(cal, "compute")
    print(f"{rows:,} rows x 5 columns, medians of {repeat} processes")
    print(f"  korvane load {kv_load * 1e3:8.1f} ms   recalculate {kv_recalc * 1e3:8.2f} ms")
    print(f"  calamine read {cal_read * 1e3:7.1f} ms   numpy       {np_compute * 1e3:8.2f} ms")
    r1 = kv_recalc / np_compute
    r2 = (kv_load + kv_recalc) / (cal_read + np_compute)
    print(f"  recalculate / numpy                      {r1:6.2f}  (goal 3: {'met' if r1 <= 3 else 'MISSED'})")
    print(f"  load+recalculate / calamine+numpy        {r2:6.2f}  (goal <1: {'met' if r2 < 1 else 'MISSED'})")
    if soffice:
        base = os.path.join(tmp, f"user_path_{rows}_constants.xlsx")
        write_workbook(base, rows, constants=[0 if v is None else float(v) for v in expected])
        profile = os.path.join(tmp, "lo_profile")
        outdir = os.path.join(tmp, "lo_out")
        soffice_convert(soffice, profile, base, outdir)  # warm the profile
        lo = statistics.median(soffice_convert(soffice, profile, path, outdir) for _ in range(repeat))
        lo_base = statistics.median(soffice_convert(soffice, profile, base, outdir) for _ in range(repeat))
        lo_recalc = max(lo - lo_base, 1e-6)
        print(f"  LibreOffice open+recalculate+save {lo * 1e3:8.1f} ms, of it recalculation ~{lo_recalc * 1e3:7.1f} ms")
        print(f"  recalculate / LibreOffice's recalculation {kv_recalc / lo_recalc:6.3f}")
    print("  results: " + ("all 20 agree with numpy" if not bad else f"DIFFERENT at formulas {sorted(set(bad))}"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, nargs="+", default=[90_908, 200_000])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--no-libreoffice", action="store_true")
    args = ap.parse_args()
    soffice = None if args.no_libreoffice else (shutil.which("soffice") or shutil.which("libreoffice"))
    with tempfile.TemporaryDirectory() as tmp:
        for rows in args.rows:
            try:
                run_size(rows, args.repeat, soffice, tmp)
            except SystemExit as e:
                print(f"{rows:,} rows: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
