#!/usr/bin/env python3
"""Cross-sheet recalculation through `kvtool recalc`, beside LibreOffice headless recalculating
the same files in the same run, reported as ratios.

Two workbooks:
  chain      100,000 dependent formulas alternating between two sheets
             (Sheet2!A{n} = Sheet1!A{n} + 1, Sheet1!A{n+1} = Sheet2!A{n} * 1).
  averageifs 20,000 running totals AVERAGEIFS(Sheet1!$A$1:A{n}, Sheet1!$A$1:A{n}, ">0") over
             20,000 numbers.
Both tools read the file, recalculate and write their result (kvtool prints JSON, LibreOffice
saves an .xlsx); each is also timed on the same workbook with the formulas replaced by
constants, and the difference is reported as the recalculation's own time. Times are the best
of --repeat runs; the results are checked against each other. Goal: the running totals'
recalculation-only ratio at most 0.5.

    python3 bench/recalc.py [--chain 100000] [--totals 20000] [--repeat 3] [--kvtool build/bin/kvtool]
"""
import argparse
import json
import math
import pathlib
import shutil
import subprocess
import tempfile
import time

import openpyxl

from bench_common import default_kvtool


# Recalculation-only ratios to reach: the running totals reuse the criteria folds of the
# formulas before them, so they take at most half LibreOffice's time.
GOALS = {"averageifs": 0.5}


def write_chain(path, n, constants=False):
    wb = openpyxl.Workbook(write_only=True)
    s1, s2 = wb.create_sheet("Sheet1"), wb.create_sheet("Sheet2")
    for i in range(1, n // 2 + 1):
        s1.append([1 if i == 1 or constants else f"=Sheet2!A{i - 1}*1"])
        s2.append([i if constants else f"=Sheet1!A{i}+1"])
    wb.save(path)


def write_totals(path, n, constants=False):
    wb = openpyxl.Workbook(write_only=True)
    s1, s2 = wb.create_sheet("Sheet1"), wb.create_sheet("Sheet2")
    for i in range(1, n + 1):
        s1.append([(i * 7919) % 1000 - 300])
        s2.append([0 if constants else f'=AVERAGEIFS(Sheet1!$A$1:A{i}, Sheet1!$A$1:A{i}, ">0")'])
    wb.save(path)


def best(fn, repeat):
    times, out = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def run_kvtool(kvtool, path):
    proc = subprocess.run([kvtool, "recalc", str(path)], capture_output=True, text=True)
    return json.loads(proc.stdout)


def run_soffice(soffice, profile, path, outdir):
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--calc", "--convert-to", "xlsx",
                    "--outdir", str(outdir), str(path)], capture_output=True, text=True, check=True, timeout=3600)
    return outdir / path.name


def last_values(kv, sheet, count):
    cells = next(s for s in kv["sheets"] if s["name"] == sheet)["cells"]
    return [cells[f"A{i}"]["value"] for i in range(1, count + 1)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chain", type=int, default=100_000)
    ap.add_argument("--totals", type=int, default=20_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        raise SystemExit("LibreOffice (soffice) is not installed")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile = tmp / "profile"
        outdir = tmp / "out"
        outdir.mkdir()
        # Start LibreOffice once so that the profile is created outside the timed runs.
        warm = tmp / "warm.xlsx"
        write_chain(warm, 4)
        run_soffice(soffice, profile, warm, outdir)
        for label, writer, n, sheet in [("chain", write_chain, args.chain, "Sheet1"),
                                        ("averageifs", write_totals, args.totals, "Sheet2")]:
            work, base = tmp / f"{label}.xlsx", tmp / f"{label}_constants.xlsx"
            writer(work, n)
            writer(base, n, constants=True)
            kv_t, kv = best(lambda: run_kvtool(args.kvtool, work), args.repeat)
            kv_base, _ = best(lambda: run_kvtool(args.kvtool, base), args.repeat)
            lo_t, lo_path = best(lambda: run_soffice(soffice, profile, work, outdir), args.repeat)
            lo_base, _ = best(lambda: run_soffice(soffice, profile, base, outdir), args.repeat)
            if "error" in kv:
                print(f"{label:11s} kvtool failed: {kv['error']}")
                continue
            count = n // 2 if label == "chain" else n
            ours = last_values(kv, sheet, count)
            theirs_ws = openpyxl.load_workbook(lo_path, data_only=True, read_only=True)[sheet]
            theirs = [row[0] for row in theirs_ws.iter_rows(min_row=1, max_row=count, max_col=1, values_only=True)]
            agree = all(math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12) for a, b in zip(ours, theirs))
            kv_own, lo_own = max(kv_t - kv_base, 1e-6), max(lo_t - lo_base, 1e-6)
            goal = GOALS.get(label)
            verdict = f", goal {goal}: {'met' if kv_own / lo_own <= goal else 'MISSED'}" if goal else ""
            print(f"{label:11s} {n:>7,} formulas  kvtool {kv_t:7.3f} s (recalc {kv_own:7.3f} s)  "
                  f"LibreOffice {lo_t:7.3f} s (recalc {lo_own:7.3f} s)  ratio {kv_t / lo_t:6.3f} "
                  f"(recalc only {kv_own / lo_own:6.3f}{verdict})  {'same values' if agree else 'VALUES DIFFER'}")


if __name__ == "__main__":
    main()
