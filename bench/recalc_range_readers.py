#!/usr/bin/env python3
"""Per-formula recalculation time of range functions as their sheet grows, with the source
range on the formulas' own sheet and on another sheet.

Each workbook holds a source table of 10,000 rows (keys in W, numbers in X) and N rows of ten
formulas that read it whole through absolute ranges (SUMIFS, SUMIF, COUNTIF, COUNTIFS,
AVERAGEIF, AVERAGEIFS, MAXIFS, MINIFS, an exact MATCH and a SUM), keyed by column A, as a
report sheet filled down reads a price or order table. A range's cost should depend on the
range, not on the other formulas of its sheet: the time per formula stays flat as N grows, and
a source on the same sheet costs about what one on another sheet does. The module loads each
file (written by openpyxl, so it stores no values) and `recalculate()` is timed, the best of
--repeat runs, in wall-clock time and in the process's CPU time (which a busy machine disturbs
less); the answers of the two placements are checked against each other.

    python3 bench/recalc_range_readers.py [--rows 10000,50000,200000] [--repeat 1]
"""
import argparse
import pathlib
import tempfile
import time

import openpyxl

import korvane

SOURCE_ROWS = 10_000
# Per-formula time at the largest size over that at the smallest: at most this counts as flat.
FLAT_GOAL = 1.5

FORMULAS = [
    "SUMIFS({p}$X$1:$X$10000,{p}$W$1:$W$10000,$A{r})",
    "SUMIF({p}$W$1:$W$10000,$A{r},{p}$X$1:$X$10000)",
    "COUNTIF({p}$W$1:$W$10000,$A{r})",
    'COUNTIFS({p}$W$1:$W$10000,$A{r},{p}$X$1:$X$10000,">500")',
    "AVERAGEIF({p}$W$1:$W$10000,$A{r},{p}$X$1:$X$10000)",
    "AVERAGEIFS({p}$X$1:$X$10000,{p}$W$1:$W$10000,$A{r})",
    "MAXIFS({p}$X$1:$X$10000,{p}$W$1:$W$10000,$A{r})",
    "MINIFS({p}$X$1:$X$10000,{p}$W$1:$W$10000,$A{r})",
    "MATCH($A{r},{p}$W$1:$W$10000,0)",
    "SUM({p}$X$1:$X$10000)-$B{r}",
]
FIRST_FORMULA_COL = 3  # C


def write_book(path, rows, same_sheet):
    wb = openpyxl.Workbook(write_only=True)
    main = wb.create_sheet("Report")
    src = main if same_sheet else wb.create_sheet("Prices")
    prefix = "" if same_sheet else "Prices!"
    gap = [None] * (23 - FIRST_FORMULA_COL - len(FORMULAS))  # up to column W
    for r in range(1, max(rows, SOURCE_ROWS) + 1):
        line = [f"k{r % 97}", r] + ["=" + f.format(p=prefix, r=r) for f in FORMULAS] if r <= rows else [None] * (2 + len(FORMULAS))
        if same_sheet and r <= SOURCE_ROWS:
            line += gap + [f"k{r % 101}", r % 1000]
        main.append(line)
    if not same_sheet:
        for r in range(1, SOURCE_ROWS + 1):
            src.append([None] * 22 + [f"k{r % 101}", r % 1000])
    wb.save(path)


def timed_recalc(path, repeat):
    wall, cpu, values = None, None, None
    for _ in range(repeat):
        vm = korvane.load_workbook(str(path))
        t0, c0 = time.perf_counter(), time.process_time()
        vm.recalculate()
        dt, dc = time.perf_counter() - t0, time.process_time() - c0
        wall = dt if wall is None else min(wall, dt)
        cpu = dc if cpu is None else min(cpu, dc)
        values = vm.get_range(f"C1:{chr(64 + FIRST_FORMULA_COL + len(FORMULAS) - 1)}50", "Report")
    return wall, cpu, values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", default="10000,50000,200000")
    ap.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args()
    sizes = [int(x) for x in args.rows.split(",")]
    per_formula = {}
    with tempfile.TemporaryDirectory() as tmp:
        for rows in sizes:
            answers = {}
            for placement in ("same sheet", "other sheet"):
                path = pathlib.Path(tmp) / f"{placement.split()[0]}_{rows}.xlsx"
                write_book(path, rows, placement == "same sheet")
                wall, cpu, answers[placement] = timed_recalc(path, args.repeat)
                path.unlink()
                n = rows * len(FORMULAS)
                per_formula[(placement, rows)] = (wall / n * 1e6, cpu / n * 1e6)
                print(f"{rows:>8,} rows x {len(FORMULAS)} formulas  source on the {placement:11s}  "
                      f"recalculate {wall:8.3f} s (CPU {cpu:8.3f} s)  {wall / n * 1e6:7.2f} us a formula "
                      f"(CPU {cpu / n * 1e6:7.2f} us)", flush=True)
            agree = answers["same sheet"] == answers["other sheet"]
            same, other = per_formula[("same sheet", rows)], per_formula[("other sheet", rows)]
            print(f"{'':8s} same/other {same[0] / other[0]:5.2f} (CPU {same[1] / other[1]:5.2f})  "
                  f"{'same answers' if agree else 'ANSWERS DIFFER'}", flush=True)
    for placement in ("same sheet", "other sheet"):
        first, last = per_formula[(placement, sizes[0])], per_formula[(placement, sizes[-1])]
        for label, i in (("wall", 0), ("CPU", 1)):
            growth = last[i] / first[i]
            print(f"source on the {placement:11s}: {label:4s} time a formula at {sizes[-1]:,} rows over {sizes[0]:,} "
                  f"rows {growth:5.2f} (goal at most {FLAT_GOAL}: {'met' if growth <= FLAT_GOAL else 'MISSED'})")


if __name__ == "__main__":
    main()
