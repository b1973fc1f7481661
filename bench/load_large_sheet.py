"""Loads one large sheet, 1,000,000 cells and then 5,000,000 cells (rows of 10 cells: numbers and
shared strings, as bench/read_workbook.py generates them), with korvane.load_workbook, against
python-calamine loading the same sheet (get_sheet_by_name, which reads the whole sheet into its
own memory) and openpyxl in read-only mode (reading every value, its only way to load). Each load
runs in a process of its own; wall time, processor time (user and system) and peak memory (the
process's maximum RSS) are the medians of --repeat runs, printed with their ratios to
python-calamine. On a busy machine the processor time is the steadier of the two times.

Usage: PYTHONPATH=build/python python3 bench/load_large_sheet.py [--repeat N] [--cells N ...] [--skip-openpyxl]
Needs: pip install python-calamine openpyxl
Goal: faster than python-calamine, peak memory within 1.5x of python-calamine's.
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile
import textwrap

from read_workbook import generate

COLS = 10

# Each loader prints {"seconds", "peak_kib", "cells"} for the sheet S1 of the file. The peak is
# the process's own high-water mark of resident memory (VmHWM), which starts anew at exec, so
# that the parent's memory (it generated the file) does not count.
PEAK = """
import resource
def peak_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
"""
CHILD = {
    "korvane": """
        import json, sys, time
        import korvane
        c, t = cpu(), time.perf_counter()
        vm = korvane.load_workbook(sys.argv[1])
        dt, dc = time.perf_counter() - t, cpu() - c
        peak = peak_kib()
        rows = int(sys.argv[2])
        # The used range and a full last row stand for the count, without building millions of
        # Python values.
        assert vm.calculate_dimension() == f"A1:J{rows}", vm.calculate_dimension()
        full = all(v is not None for v in vm.get_range(f"A{rows}:J{rows}")[0])
        print(json.dumps({"seconds": dt, "cpu": dc, "peak_kib": peak, "cells": rows * 10 if full else -1}))
    """,
    "python-calamine": """
        import json, sys, time
        from python_calamine import CalamineWorkbook
        c, t = cpu(), time.perf_counter()
        sheet = CalamineWorkbook.from_path(sys.argv[1]).get_sheet_by_name("S1")
        dt, dc = time.perf_counter() - t, cpu() - c
        print(json.dumps({"seconds": dt, "cpu": dc, "peak_kib": peak_kib(),
                          "cells": sheet.height * sheet.width}))
    """,
    "openpyxl (read-only)": """
        import json, sys, time
        import openpyxl
        c, t = cpu(), time.perf_counter()
        wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
        cells = sum(1 for row in wb["S1"].iter_rows(values_only=True) for v in row if v is not None)
        wb.close()
        dt, dc = time.perf_counter() - t, cpu() - c
        print(json.dumps({"seconds": dt, "cpu": dc, "peak_kib": peak_kib(), "cells": cells}))
    """,
}


def run(name, path, rows):
    r = subprocess.run([sys.executable, "-c", PEAK + textwrap.dedent(CHILD[name]), str(path), str(rows)],
                       capture_output=True, text=True)
    if r.returncode:
        sys.exit(f"{name} failed on {path.name}: {r.stderr.strip().splitlines()[-1] if r.stderr.strip() else r.returncode}")
    return json.loads(r.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--cells", type=int, nargs="+", default=[1_000_000, 5_000_000])
    ap.add_argument("--skip-openpyxl", action="store_true")
    args = ap.parse_args()
    names = ["korvane", "python-calamine"] + ([] if args.skip_openpyxl else ["openpyxl (read-only)"])
    with tempfile.TemporaryDirectory() as d:
        for total in args.cells:
            rows = total // COLS
            path = pathlib.Path(d) / f"sheet_{total}.xlsx"
            generate(path, sheets=1, rows=rows, cols=COLS)
            print(f"one sheet of {rows:,} x {COLS} = {rows * COLS:,} cells, {path.stat().st_size / 1e6:.1f} MB "
                  f"(median of {args.repeat} runs, each in its own process)")
            results = {}
            for name in names:
                runs = [run(name, path, rows) for _ in range(args.repeat)]
                for r in runs:
                    if r["cells"] != rows * COLS:
                        sys.exit(f"{name} loaded {r['cells']} cells, not {rows * COLS}")
                results[name] = {k: statistics.median(r[k] for r in runs) for k in ("seconds", "cpu", "peak_kib")}
            base = results["python-calamine"]
            print(f"  {'loader':<22}{'seconds':>9}{'cpu s':>8}{'peak MiB':>10}{'time/calamine':>15}"
                  f"{'cpu/calamine':>14}{'mem/calamine':>14}")
            for name, r in results.items():
                print(f"  {name:<22}{r['seconds']:>9.3f}{r['cpu']:>8.3f}{r['peak_kib'] / 1024:>10.1f}"
                      f"{r['seconds'] / base['seconds']:>15.2f}{r['cpu'] / base['cpu']:>14.2f}"
                      f"{r['peak_kib'] / base['peak_kib']:>14.2f}", flush=True)
            path.unlink()


if __name__ == "__main__":
    main()
