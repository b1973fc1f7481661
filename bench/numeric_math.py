#!/usr/bin/env python3
"""The mathematical worksheet functions, against LibreOffice and numpy in one run, as ratios.

  recalc       100,000 formulas mixing ROUND, MOD, SQRT, LN, POWER, ATAN2, EVEN, GCD, DEC2HEX,
               IMPRODUCT and CONVERT over Data! cells, on a sheet after Data. kvtool's time is the
               "us" that `kvtool model-dump --ops [recalc] --time` reports for the full pass (after
               loading); LibreOffice's is its headless conversion time of the file less that of the
               same file holding constants in place of the formulas. Goal: at most half of
               LibreOffice's time.
  sumproduct   SUMPRODUCT over two 1,000,000-cell columns through `kvtool eval --grid-file --time`
               (evaluation only), against numpy's (a * b).sum() on the same numbers. Goal: within
               2x.
Times are the best of --repeat runs; a few recalculated cells are compared with LibreOffice's.

    python3 bench/numeric_math.py [--formulas 100000] [--rows 1000000] [--repeat 3]
"""
import argparse
import json
import math
import pathlib
import random
import shutil
import subprocess
import tempfile

import numpy as np
import openpyxl

from bench_common import col_letters, default_kvtool
from eval_ranges import best_time
from model_recalc import run_soffice

DATA_ROWS = 1000
UNITS = [("m", "ft"), ("kg", "lbm"), ("C", "F"), ("km/h", "mph"), ("J", "cal"), ("l", "gal"), ("Pa", "atm")]


def formula_text(rng, k):
    r = lambda: rng.randint(1, DATA_ROWS)  # noqa: E731
    kind = k % 11
    if kind == 0:
        return f"ROUND(Data!A{r()}*Data!B{r()}, {rng.randint(0, 4)})"
    if kind == 1:
        return f"MOD(Data!A{r()}, Data!B{r()})"
    if kind == 2:
        return f"SQRT(Data!B{r()})"
    if kind == 3:
        return f"LN(Data!B{r()})"
    if kind == 4:
        return f"POWER(Data!B{r()}, {rng.uniform(-3, 3):.3f})"
    if kind == 5:
        return f"ATAN2(Data!A{r()}, Data!A{r()})"
    if kind == 6:
        return f"EVEN(Data!A{r()})"
    if kind == 7:
        return f"GCD(Data!C{r()}, Data!C{r()}, {rng.randint(1, 60)})"
    if kind == 8:
        return f"DEC2HEX(Data!C{r()}*{rng.randint(1, 9999)})"
    if kind == 9:
        return f"IMPRODUCT(Data!D{r()}, Data!D{r()})"
    a, b = rng.choice(UNITS)
    return f'CONVERT(Data!A{r()}, "{a}", "{b}")'


def write_book(path, count, constants):
    rng = random.Random(2026)
    wb = openpyxl.Workbook(write_only=True)
    data = wb.create_sheet("Data")
    for _ in range(DATA_ROWS):
        a = round(rng.uniform(-1000, 1000), rng.randint(0, 6))
        b = round(10 ** rng.uniform(-2, 3), rng.randint(3, 6))  # never rounds to 0
        c = rng.randint(0, 5000)
        d = f"{rng.randint(-9, 9)}{rng.choice('+-')}{rng.randint(1, 9)}i"
        data.append([a, b, c, d])
    calc = wb.create_sheet("Zcalc")
    cols = 10
    row = []
    for k in range(count):
        text = formula_text(rng, k)
        row.append(k if constants else "=" + text)
        if len(row) == cols:
            calc.append(row)
            row = []
    if row:
        calc.append(row)
    wb.save(path)


def kvtool_recalc_seconds(kvtool, path, tmp):
    ops = tmp / "ops.json"
    ops.write_text(json.dumps([{"op": "recalc"}]))
    out = json.loads(subprocess.run([kvtool, "model-dump", str(path), "--ops", str(ops), "--time", "--summary"],
                                    capture_output=True, text=True, check=True).stdout)
    assert out["ok"], out
    return out["us"] / 1e6


def spot_check(kvtool, path, lo_path):
    """How many of the first 200 formula cells agree with LibreOffice (1e-9 relative, texts exactly);
    CONVERT, whose unit constants differ from LibreOffice's (its calorie is the international one),
    and the complex texts, written with other digits, are not counted."""
    ours = json.loads(subprocess.run([kvtool, "model-recalc", str(path)], capture_output=True, text=True,
                                     check=True).stdout)
    calc = next(s for s in ours["sheets"] if s["name"].lower() == "zcalc")["cells"]
    theirs = openpyxl.load_workbook(lo_path, data_only=True, read_only=True)["Zcalc"]
    rows = list(theirs.iter_rows(min_row=1, max_row=20, values_only=True))
    agree = total = 0
    for i, row in enumerate(rows):
        for j, value in enumerate(row[:10]):
            cell = calc.get(f"{col_letters(j + 1)}{i + 1}")
            if cell is None or cell["formula"].startswith("CONVERT") or cell["type"] == "Str" and "i" in cell["value"]:
                continue
            total += 1
            mine = cell["value"]
            if isinstance(mine, (int, float)) and isinstance(value, (int, float)):
                agree += math.isclose(mine, value, rel_tol=1e-9, abs_tol=1e-12)
            else:
                agree += str(mine) == str(value)
    return agree, total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--formulas", type=int, default=100_000)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--soffice", default=shutil.which("soffice") or shutil.which("libreoffice"))
    args = ap.parse_args()
    if not args.soffice:
        raise SystemExit("LibreOffice (soffice) is not installed")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile, outdir = tmp / "profile", tmp / "out"
        outdir.mkdir()
        book, base = tmp / "math.xlsx", tmp / "math_constants.xlsx"
        write_book(book, args.formulas, constants=False)
        write_book(base, args.formulas, constants=True)
        run_soffice(args.soffice, profile, base, outdir)  # warms the profile
        ours = min(kvtool_recalc_seconds(args.kvtool, book, tmp) for _ in range(args.repeat))
        lo_t, _ = best_time(lambda: run_soffice(args.soffice, profile, book, outdir), args.repeat)
        lo_base, _ = best_time(lambda: run_soffice(args.soffice, profile, base, outdir), args.repeat)
        lo_own = max(lo_t - lo_base, 1e-6)
        agree, total = spot_check(args.kvtool, book, outdir / book.name)
        print(f"recalc      {args.formulas:>9,} formulas  kvtool {ours:7.3f} s  LibreOffice recalc {lo_own:7.3f} s "
              f"(total {lo_t:7.3f} s)  ratio {ours / lo_own:6.3f} (goal <= 0.5)  spot check {agree}/{total} agree")

        # SUMPRODUCT over two columns of a grid file.
        rng = np.random.default_rng(7)
        a = np.round(rng.uniform(-1000, 1000, args.rows), 3)
        b = np.round(rng.uniform(-1000, 1000, args.rows), 3)
        grid = tmp / "grid.tsv"
        with open(grid, "w") as f:
            for x, y in zip(a.tolist(), b.tolist()):
                f.write(f"{x!r}\t{y!r}\n")
        a, b = (np.loadtxt(grid, delimiter="\t", unpack=True))
        formula = f"=SUMPRODUCT(A1:A{args.rows}, B1:B{args.rows})"
        out = json.loads(subprocess.run([args.kvtool, "eval", formula, "--grid-file", str(grid), "--time", "--repeat",
                                         str(max(args.repeat, 5))], capture_output=True, text=True, check=True).stdout)
        np_t, np_sum = best_time(lambda: (a * b).sum(), max(args.repeat, 5))
        value = out["value"]["value"]
        print(f"sumproduct  {args.rows:>9,} rows      kvtool {out['seconds']:7.4f} s  numpy {np_t:7.4f} s  "
              f"ratio {out['seconds'] / np_t:6.3f} (goal <= 2)  "
              f"{'same sum' if math.isclose(value, np_sum, rel_tol=1e-9) else f'SUM DIFFERS {value} {np_sum}'}")


if __name__ == "__main__":
    main()
