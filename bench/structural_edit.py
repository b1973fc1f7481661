#!/usr/bin/env python3
"""Row and column insertion and deletion through `kvtool model-dump --time`, beside LibreOffice
headless doing the same edits through its UNO bridge in the same run, reported as ratios.

The workbook has four sheets with --formulas formulas in all (a quarter on each), 10 formula
columns per sheet. Sheet "Edit" holds constants in column A and formulas over its own cells
(relative, absolute and range references); the other three hold formulas that reference "Edit"
(sheet-qualified cells and ranges) and their own cells. The edits, all on "Edit": insert 5 rows
at row 2, delete them again, insert 5 columns at column 2, delete them again.

Only the edits are timed: kvtool's per-op times ("op_us", after loading) and LibreOffice's time
around each insertByIndex/removeByIndex call (tests/python/lo_uno_edits.py, run under the system
Python that python3-uno installs into). Times are the best of --repeat runs.

    python3 bench/structural_edit.py [--formulas 200000] [--repeat 3]
"""
import argparse
import json
import pathlib
import subprocess
import tempfile

import openpyxl

from bench_common import ROOT, col_letters, default_kvtool

LO_HELPER = ROOT / "tests" / "python" / "lo_uno_edits.py"
SYSTEM_PYTHON = "/usr/bin/python3"
OPS = [
    {"op": "insert_rows", "sheet": "Edit", "at": 2, "count": 5},
    {"op": "delete_rows", "sheet": "Edit", "at": 2, "count": 5},
    {"op": "insert_cols", "sheet": "Edit", "at": 2, "count": 5},
    {"op": "delete_cols", "sheet": "Edit", "at": 2, "count": 5},
]


def edit_formula(r, c):
    """The formula text (without "=") in row r, formula column c of sheet Edit: its own cells."""
    return [f"A{r}*{c + 1}", f"$A$1+A{max(1, r - 1)}", f"SUM(A{r}:A{r + 2})"][(r + c) % 3]


def other_formula(r, c):
    """The formula text in row r, formula column c of the other sheets: Edit's cells and their own."""
    if c % 2 == 0:
        return f"Edit!{col_letters(c + 2)}{r}+1"
    if c % 4 == 1:
        return f"SUM(Edit!A{r}:A{r + 4})"
    return f"{col_letters(c)}{r}*2"


def write_book(path, formulas):
    per_sheet = formulas // 4
    rows = per_sheet // 10
    wb = openpyxl.Workbook(write_only=True)
    edit = wb.create_sheet("Edit")
    for r in range(1, rows + 1):
        edit.append([r] + [f"={edit_formula(r, c)}" for c in range(10)])
    for s in range(3):
        ws = wb.create_sheet(f"Other{s + 1}")
        for r in range(1, rows + 1):
            ws.append([f"={other_formula(r, c)}" for c in range(10)])
    wb.save(path)


def kvtool_times(kvtool, book, tmp):
    ops_path = tmp / "ops.json"
    ops_path.write_text(json.dumps(OPS))
    out = subprocess.run([kvtool, "model-dump", str(book), "--ops", str(ops_path), "--summary", "--time"],
                         capture_output=True, text=True, check=True)
    doc = json.loads(out.stdout)
    assert all(r is None for r in doc["results"]), doc["results"]
    return [us / 1e6 for us in doc["op_us"]]


def libreoffice_times(book, tmp):
    spec = tmp / "jobs.json"
    spec.write_text(json.dumps({"profile": str(tmp / "profile"), "jobs": [{"input": str(book), "output": None, "ops": OPS}]}))
    out = subprocess.run([SYSTEM_PYTHON, str(LO_HELPER), str(spec)], capture_output=True, text=True, check=True)
    res = json.loads(out.stdout)["results"][0]
    if res["error"]:
        raise SystemExit("LibreOffice: " + res["error"])
    return res["op_seconds"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--formulas", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        book = tmp / "structural.xlsx"
        write_book(book, args.formulas)
        ours = [min(t) for t in zip(*(kvtool_times(args.kvtool, book, tmp) for _ in range(args.repeat)))]
        theirs = [min(t) for t in zip(*(libreoffice_times(book, tmp) for _ in range(args.repeat)))]
    print(f"structural edits on a workbook of {args.formulas} formulas (4 sheets), best of {args.repeat}")
    print(f"{'edit':<28}{'kvtool s':>12}{'LibreOffice s':>16}{'kvtool/LO':>12}")
    for op, a, b in zip(OPS, ours, theirs):
        name = f"{op['op']} at {op['at']} x{op['count']}"
        print(f"{name:<28}{a:>12.4f}{b:>16.4f}{a / b:>12.2f}")
    print(f"{'all four':<28}{sum(ours):>12.4f}{sum(theirs):>16.4f}{sum(ours) / sum(theirs):>12.2f}")


if __name__ == "__main__":
    main()
