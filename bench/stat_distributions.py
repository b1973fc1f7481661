#!/usr/bin/env python3
"""Distribution functions in bulk: a workbook of --cells formulas (NORM.DIST, T.DIST, T.INV.2T,
CHISQ.INV, BINOM.DIST and F.DIST.RT in equal shares, over parameters in a Data sheet)
recalculated by `kvtool model-recalc` and by LibreOffice headless in the same run.

Both tools read the file, recalculate and write their result (kvtool prints JSON, LibreOffice
saves an .xlsx); each is also timed on the same workbook with the formulas replaced by
constants, and the difference is reported as the recalculation's own time. The goal is a
recalculation-only ratio of at most 1 (no slower than LibreOffice). Times are the best of
--repeat runs; the results are checked against each other (1e-8 relative).

    python3 bench/stat_distributions.py [--cells 20000] [--repeat 3] [--kvtool build/bin/kvtool]
"""
import argparse
import json
import math
import pathlib
import random
import shutil
import subprocess
import tempfile

import openpyxl

from bench_common import default_kvtool
from recalc import best, run_soffice

KINDS = [
    ("NORM.DIST", lambda r: f"_xlfn.NORM.DIST(Data!A{r},Data!B{r},Data!C{r},TRUE)"),
    ("T.DIST", lambda r: f"_xlfn.T.DIST(Data!D{r},Data!E{r},TRUE)"),
    ("T.INV.2T", lambda r: f"_xlfn.T.INV.2T(Data!F{r},Data!E{r})"),
    ("CHISQ.INV", lambda r: f"_xlfn.CHISQ.INV(Data!F{r},Data!G{r})"),
    ("BINOM.DIST", lambda r: f"_xlfn.BINOM.DIST(Data!H{r},Data!I{r},Data!J{r},TRUE)"),
    ("F.DIST.RT", lambda r: f"_xlfn.F.DIST.RT(Data!K{r},Data!G{r},Data!E{r})"),
]


def parameters(rng, rows):
    out = []
    for _ in range(rows):
        n = rng.randint(1, 200)
        out.append([
            rng.uniform(-5, 5), rng.uniform(-1, 1), rng.uniform(0.5, 3),   # A x, B mean, C sd
            rng.uniform(-4, 4), rng.randint(1, 60),                         # D t, E df
            rng.uniform(0.01, 0.99), rng.randint(1, 40),                    # F p, G df
            rng.randint(0, n), n, rng.uniform(0.05, 0.95),                  # H k, I n, J p
            rng.uniform(0.1, 5),                                            # K x of F
        ])
    return out


def write_book(path, params, count, constants=False):
    wb = openpyxl.Workbook(write_only=True)
    data, calc = wb.create_sheet("Data"), wb.create_sheet("Calc")
    for row in params:
        data.append(row)
    rows = len(params)
    for i in range(count):
        kind = KINDS[i % len(KINDS)][1]
        calc.append([0 if constants else "=" + kind(i // len(KINDS) % rows + 1)])
    wb.save(path)


def run_kvtool(kvtool, path):
    proc = subprocess.run([kvtool, "model-recalc", str(path)], capture_output=True, text=True)
    return json.loads(proc.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=20_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        raise SystemExit("LibreOffice (soffice) is not installed")
    rng = random.Random(20261215)
    params = parameters(rng, min(2000, args.cells))

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile, outdir = tmp / "profile", tmp / "out"
        outdir.mkdir()
        warm = tmp / "warm.xlsx"
        write_book(warm, params[:2], 6)
        run_soffice(soffice, profile, warm, outdir)
        work, base = tmp / "dist.xlsx", tmp / "dist_constants.xlsx"
        write_book(work, params, args.cells)
        write_book(base, params, args.cells, constants=True)
        kv_t, kv = best(lambda: run_kvtool(args.kvtool, work), args.repeat)
        kv_base, _ = best(lambda: run_kvtool(args.kvtool, base), args.repeat)
        lo_t, lo_path = best(lambda: run_soffice(soffice, profile, work, outdir), args.repeat)
        lo_base, _ = best(lambda: run_soffice(soffice, profile, base, outdir), args.repeat)
        if "error" in kv:
            raise SystemExit(f"kvtool failed: {kv['error']}")
        ours = next(s for s in kv["sheets"] if s["name"] == "Calc")["cells"]
        theirs_ws = openpyxl.load_workbook(lo_path, data_only=True, read_only=True)["Calc"]
        theirs = [row[0] for row in theirs_ws.iter_rows(min_row=1, max_row=args.cells, max_col=1, values_only=True)]
        differ = 0
        for i, want in enumerate(theirs):
            got = ours[f"A{i + 1}"]["value"]
            if not (isinstance(got, (int, float)) and isinstance(want, (int, float))
                    and math.isclose(got, want, rel_tol=1e-8, abs_tol=1e-12)):
                differ += 1
        kv_own, lo_own = max(kv_t - kv_base, 1e-6), max(lo_t - lo_base, 1e-6)
        print(f"{args.cells:,} distribution cells  kvtool {kv_t:7.3f} s (recalc {kv_own:7.3f} s)  "
              f"LibreOffice {lo_t:7.3f} s (recalc {lo_own:7.3f} s)  ratio {kv_t / lo_t:6.3f} "
              f"(recalc only {kv_own / lo_own:6.3f}, goal 1: {'met' if kv_own <= lo_own else 'MISSED'})  "
              f"{'same values' if differ == 0 else f'{differ} VALUES DIFFER'}")


if __name__ == "__main__":
    main()
