#!/usr/bin/env python3
"""Lookups through `kvtool recalc`, beside LibreOffice headless recalculating the same files in
the same run, reported as ratios.

Two workbooks, each with a Data sheet of 100,000 keys and values and a Calc sheet of 100,000
formulas:
  vlookup  VLOOKUP(A{n}, Data!$A$1:$B$100000, 2, FALSE) over shuffled keys.
  xlookup  XLOOKUP(A{n}, Data!$A$1:$A$100000, Data!$B$1:$B$100000, -1, -1, 2) over sorted keys
           (LibreOffice 7.4 has no XLOOKUP: run with the LibreOffice of `make oracle-arrays`,
           which KORVANE_ARRAYS_SOFFICE or --soffice names).
Both tools read the file, recalculate and write their result (kvtool its JSON on standard output,
LibreOffice an .xlsx file); reading those results back for the comparison is not timed. Each is
also timed on the same workbook with the formulas replaced by constants, and the difference is
reported as the recalculation's own time. Times are the best of --repeat runs; the results are checked against
each other.

    python3 bench/lookup.py [--rows 100000] [--repeat 3] [--kvtool build/bin/kvtool] [--soffice PATH]
    KORVANE_ARRAYS_SOFFICE=build/libreoffice-backports/soffice python3 bench/lookup.py
"""
import argparse
import json
import math
import os
import pathlib
import random
import shutil
import subprocess
import tempfile
import time

import openpyxl

from bench_common import default_kvtool


def write_book(path, kind, n, constants=False):
    rng = random.Random(5)
    keys = list(range(1, 2 * n, 2))  # odd keys; XLOOKUP asks for even ones too
    data_keys = keys[:]
    if kind == "vlookup":
        rng.shuffle(data_keys)
    wanted = [rng.choice(keys) for _ in range(n)] if kind == "vlookup" else [rng.randint(0, 2 * n) for _ in range(n)]
    wb = openpyxl.Workbook(write_only=True)
    calc, data = wb.create_sheet("Calc"), wb.create_sheet("Data")
    for k in data_keys:
        data.append([k, (k * 7919) % 1000])
    for i, w in enumerate(wanted, start=1):
        if constants:
            formula = 0
        elif kind == "vlookup":
            formula = f"=VLOOKUP(A{i}, Data!$A$1:$B${n}, 2, FALSE)"
        else:
            formula = f"=_xlfn.XLOOKUP(A{i}, Data!$A$1:$A${n}, Data!$B$1:$B${n}, -1, -1, 2)"
        calc.append([w, formula])
    wb.save(path)


def plain_copy(src, dst):
    """kvtool's copy: plain function names."""
    wb = openpyxl.load_workbook(src)
    for row in wb["Calc"].iter_rows(min_col=2, max_col=2):
        for c in row:
            if isinstance(c.value, str):
                c.value = c.value.replace("_xlfn.", "")
    wb.save(dst)


def best(fn, repeat):
    times, out = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def run_kvtool(kvtool, path):
    """kvtool's run; its JSON is parsed after the timer stops (LibreOffice's xlsx is likewise read
    back untimed), so that neither side is charged for the bench reading its results."""
    return subprocess.run([kvtool, "recalc", str(path)], capture_output=True).stdout


def run_soffice(soffice, profile, path, outdir):
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--calc", "--convert-to", "xlsx",
                    "--outdir", str(outdir), str(path)], capture_output=True, text=True, check=True, timeout=3600)
    return outdir / path.name


def version(soffice):
    return subprocess.run([soffice, "--version"], capture_output=True, text=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--soffice", default=os.environ.get("KORVANE_ARRAYS_SOFFICE")
                    or shutil.which("soffice") or shutil.which("libreoffice"))
    args = ap.parse_args()
    if not args.soffice:
        raise SystemExit("LibreOffice (soffice) is not installed")
    print(f"LibreOffice: {version(args.soffice)}")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile, outdir = tmp / "profile", tmp / "out"
        outdir.mkdir()
        warm = tmp / "warm.xlsx"
        write_book(warm, "vlookup", 4)
        run_soffice(args.soffice, profile, warm, outdir)
        for kind in ["vlookup", "xlookup"]:
            lo_file, base = tmp / f"{kind}.xlsx", tmp / f"{kind}_constants.xlsx"
            kv_file = tmp / f"{kind}_plain.xlsx"
            write_book(lo_file, kind, args.rows)
            write_book(base, kind, args.rows, constants=True)
            plain_copy(lo_file, kv_file)
            kv_t, kv = best(lambda: run_kvtool(args.kvtool, kv_file), args.repeat)
            kv_base, _ = best(lambda: run_kvtool(args.kvtool, base), args.repeat)
            lo_t, lo_path = best(lambda: run_soffice(args.soffice, profile, lo_file, outdir), args.repeat)
            lo_base, _ = best(lambda: run_soffice(args.soffice, profile, base, outdir), args.repeat)
            kv = json.loads(kv)
            if "error" in kv:
                print(f"{kind:8s} kvtool failed: {kv['error']}")
                continue
            cells = next(s for s in kv["sheets"] if s["name"] == "Calc")["cells"]
            ours = [cells[f"B{i}"]["value"] for i in range(1, args.rows + 1)]
            ws = openpyxl.load_workbook(lo_path, data_only=True, read_only=True)["Calc"]
            theirs = [row[0] for row in ws.iter_rows(min_row=1, max_row=args.rows, min_col=2, max_col=2, values_only=True)]
            agree = all(isinstance(b, (int, float)) and math.isclose(a, b, abs_tol=1e-9) for a, b in zip(ours, theirs))
            kv_own, lo_own = max(kv_t - kv_base, 1e-6), max(lo_t - lo_base, 1e-6)
            print(f"{kind:8s} {args.rows:>7,} formulas  kvtool {kv_t:7.3f} s (recalc {kv_own:7.3f} s)  "
                  f"LibreOffice {lo_t:7.3f} s (recalc {lo_own:7.3f} s)  ratio {kv_t / lo_t:6.3f} "
                  f"(recalc only {kv_own / lo_own:6.3f})  {'same values' if agree else 'VALUES DIFFER'}")


if __name__ == "__main__":
    main()
