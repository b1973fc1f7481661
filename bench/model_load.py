"""Loads the generated workbook of 1,000,000 cells of bench/read_workbook.py (four sheets of
250,000 numbers and shared strings) into the workbook model with `kvtool model-dump --summary`,
beside `kvtool read --summary` and openpyxl.load_workbook (full mode), each in its own process,
and prints wall time and peak memory of each as ratios to the model load.

Usage: python3 bench/model_load.py [--kvtool PATH] [--repeat N] [--skip-openpyxl]
Goal: 10x faster than openpyxl, within 1.3x of `kvtool read`.
"""
import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import textwrap

from bench_common import default_kvtool
from read_workbook import COLS, ROWS, SHEETS, generate

CHILD = {
    "kvtool model-dump": """
        import json, resource, subprocess, sys, time
        t = time.perf_counter()
        r = subprocess.run([sys.argv[1], "model-dump", sys.argv[2], "--summary"], capture_output=True, text=True)
        dt = time.perf_counter() - t
        out = json.loads(r.stdout)
        cells = sum(s["cell_count"] for s in out["workbook"]["sheets"])
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print(json.dumps({"seconds": dt, "peak_kib": peak, "cells": cells}))
    """,
    "kvtool read": """
        import json, resource, subprocess, sys, time
        t = time.perf_counter()
        r = subprocess.run([sys.argv[1], "read", sys.argv[2], "--summary"], capture_output=True, text=True)
        dt = time.perf_counter() - t
        out = json.loads(r.stdout)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print(json.dumps({"seconds": dt, "peak_kib": peak, "cells": out["cells"]}))
    """,
    "openpyxl": """
        import json, resource, sys, time
        import openpyxl
        t = time.perf_counter()
        wb = openpyxl.load_workbook(sys.argv[2])
        cells = sum(1 for ws in wb.worksheets for row in ws.iter_rows(values_only=True) for v in row if v is not None)
        dt = time.perf_counter() - t
        print(json.dumps({"seconds": dt, "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "cells": cells}))
    """,
}


def run(name, kvtool, path):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD[name]), kvtool, str(path)],
                       capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--skip-openpyxl", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "million.xlsx"
        generate(path)
        print(f"workbook: {SHEETS} sheets x {ROWS * COLS} cells, {path.stat().st_size / 1e6:.1f} MB")
        names = ["kvtool model-dump", "kvtool read"] + ([] if args.skip_openpyxl else ["openpyxl"])
        results = {}
        for name in names:
            runs = [run(name, args.kvtool, path) for _ in range(1 if name == "openpyxl" else args.repeat)]
            best = min(runs, key=lambda x: x["seconds"])
            best["peak_kib"] = max(x["peak_kib"] for x in runs)
            if best["cells"] != SHEETS * ROWS * COLS:
                sys.exit(f"{name} loaded {best['cells']} cells")
            results[name] = best
        base = results["kvtool model-dump"]
        print(f"{'loader':<20}{'seconds':>10}{'peak MiB':>10}{'time/model':>12}{'mem/model':>11}")
        for name, r in results.items():
            print(f"{name:<20}{r['seconds']:>10.3f}{r['peak_kib'] / 1024:>10.1f}"
                  f"{r['seconds'] / base['seconds']:>12.2f}{r['peak_kib'] / base['peak_kib']:>11.2f}")


if __name__ == "__main__":
    main()
