#!/usr/bin/env python3
"""Recalculation and spill runs of the workbook model through `kvtool model-dump --time`, beside
LibreOffice headless recalculating the same files in the same run, reported as ratios.

Workbooks:
  chain   100,000 chained formulas on one sheet: B1 = A1, B{n} = B{n-1} + A{n}, over 100,000
          constants in column A. Timed: the full pass (op recalc in a new interpreter), and an
          incremental pass after one write near the chain's end (A{n-10}), which must evaluate
          only the 11 formulas below it.
  spills  2,000 anchors, SEQUENCE(100) and SORT($A$1:$A$100) alternately, each spilling 100
          cells (op recalc_spills). LibreOffice gets a copy holding each anchor as an array
          formula over its 100 cells; LibreOffice 7.4 has neither SEQUENCE nor SORT, so that
          comparison needs a newer one (--soffice or KORVANE_ARRAYS_SOFFICE, as `make
          oracle-arrays` installs).
kvtool's time is the "us" it reports for the ops (after loading); LibreOffice's is its
conversion time of the file minus that of the same file with constants in place of formulas.
Times are the best of --repeat runs.

    python3 bench/model_recalc.py [--chain 100000] [--anchors 2000] [--repeat 3] [--soffice PATH]
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

from bench_common import col_letters, default_kvtool


def write_chain(path, n, constants=False):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Chain")
    for i in range(1, n + 1):
        if constants:
            ws.append([1, i])
        else:
            ws.append([1, "=A1" if i == 1 else f"=B{i - 1}+A{i}"])
    wb.save(path)


def anchors(count):
    """(row, column, formula) of each anchor: 20 columns side by side, 100 rows apart."""
    for a in range(count):
        row, col = 1 + (a // 20) * 100, 3 + a % 20
        yield row, col, "=SEQUENCE(100)" if a % 2 == 0 else "=SORT($A$1:$A$100)"


def write_spills(path, count, mode):
    """mode: "plain" (dynamic formulas), "array" (array formulas over each rectangle) or
    "constants"."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for i in range(100):
        ws.cell(i + 1, 1, (i * 37) % 101)
    for row, col, text in anchors(count):
        if mode == "plain":
            ws.cell(row, col, text)
        elif mode == "array":
            # Files name these functions with the prefixes spreadsheet programs write; a
            # LibreOffice that has them reads SEQUENCE and SORT only so.
            text = text.replace("SEQUENCE", "_xlfn.SEQUENCE").replace("SORT", "_xlfn._xlws.SORT")
            ref = f"{col_letters(col)}{row}:{col_letters(col)}{row + 99}"
            ws.cell(row, col).value = ArrayFormula(ref, text)
        else:
            for k in range(100):
                ws.cell(row + k, col, k)
    wb.save(path)


def model_dump(kvtool, path, ops, tmp, summary=True):
    ops_path = tmp / "ops.json"
    ops_path.write_text(json.dumps(ops))
    args = [kvtool, "model-dump", str(path), "--ops", str(ops_path), "--time"] + (["--summary"] if summary else [])
    out = json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)
    assert out["ok"] and all(r is None for r in out["results"]), out.get("results", out)
    return out


def best_us(kvtool, path, ops, tmp, repeat):
    return min(model_dump(kvtool, path, ops, tmp)["us"] for _ in range(repeat)) / 1e6


def run_soffice(soffice, profile, path, outdir):
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--calc", "--convert-to", "xlsx",
                    "--outdir", str(outdir), str(path)], capture_output=True, text=True, check=True, timeout=3600)
    return outdir / path.name


def best_time(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def lo_own_time(soffice, profile, work, base, outdir, repeat):
    lo_t = best_time(lambda: run_soffice(soffice, profile, work, outdir), repeat)
    lo_base = best_time(lambda: run_soffice(soffice, profile, base, outdir), repeat)
    return max(lo_t - lo_base, 1e-6), lo_t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chain", type=int, default=100_000)
    ap.add_argument("--anchors", type=int, default=2_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--soffice", default=os.environ.get("KORVANE_ARRAYS_SOFFICE")
                    or shutil.which("soffice") or shutil.which("libreoffice"))
    args = ap.parse_args()
    if not args.soffice:
        raise SystemExit("LibreOffice (soffice) is not installed")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile, outdir = tmp / "profile", tmp / "out"
        outdir.mkdir()
        warm = tmp / "warm.xlsx"
        write_chain(warm, 4)
        run_soffice(args.soffice, profile, warm, outdir)

        # The chain: full pass, then one write near its end and the incremental pass.
        n = args.chain
        chain, chain_base = tmp / "chain.xlsx", tmp / "chain_constants.xlsx"
        write_chain(chain, n)
        write_chain(chain_base, n, constants=True)
        write = {"op": "write_rect", "cell": f"A{n - 10}", "rows": [[2]]}
        full = best_us(args.kvtool, chain, [{"op": "recalc"}], tmp, args.repeat)
        both = best_us(args.kvtool, chain, [{"op": "recalc"}, write, {"op": "recalc"}], tmp, args.repeat)
        incremental = max(both - full, 1e-6)
        marked = model_dump(args.kvtool, chain, [{"op": "recalc"}, write], tmp, summary=False)
        dirty = len(marked["workbook"]["sheets"][0]["dirty_formulas"])
        done = model_dump(args.kvtool, chain, [{"op": "recalc"}, write, {"op": "recalc"}], tmp, summary=False)
        last = done["workbook"]["sheets"][0]["cells"][f"B{n}"]["value"]
        lo_own, lo_total = lo_own_time(args.soffice, profile, chain, chain_base, outdir, args.repeat)
        theirs = openpyxl.load_workbook(outdir / chain.name, data_only=True, read_only=True)["Chain"]
        lo_last = next(theirs.iter_rows(min_row=n, max_row=n, min_col=2, max_col=2, values_only=True))[0]
        print(f"chain       {n:>7,} formulas  full pass {full:7.3f} s  LibreOffice recalc {lo_own:7.3f} s "
              f"(total {lo_total:7.3f} s)  ratio {full / lo_own:6.3f}  "
              f"{'same last value' if lo_last == n else 'LAST VALUE DIFFERS'}")
        print(f"incremental one write: {dirty} dirty formulas, {incremental:7.4f} s "
              f"({incremental / full:6.4f} of the full pass); last value {last} (expected {n + 1})")

        # The spills.
        spills, spills_lo, spills_base = tmp / "spills.xlsx", tmp / "spills_array.xlsx", tmp / "spills_constants.xlsx"
        write_spills(spills, args.anchors, "plain")
        write_spills(spills_lo, args.anchors, "array")
        write_spills(spills_base, args.anchors, "constants")
        run = best_us(args.kvtool, spills, [{"op": "recalc_spills"}], tmp, args.repeat)
        lo_own, lo_total = lo_own_time(args.soffice, profile, spills_lo, spills_base, outdir, args.repeat)
        theirs = openpyxl.load_workbook(outdir / spills_lo.name, data_only=True, read_only=True).active
        computed = theirs.cell(2, 3).value == 2 and theirs.cell(2, 4).value is not None and \
            not str(theirs.cell(2, 4).value).startswith("#")
        print(f"spills      {args.anchors:>7,} anchors   recalc_spills {run:7.3f} s  LibreOffice recalc {lo_own:7.3f} s "
              f"(total {lo_total:7.3f} s)  ratio {run / lo_own:6.3f}  "
              f"{'LibreOffice computed the arrays' if computed else 'LibreOffice did NOT compute SEQUENCE/SORT'}")


if __name__ == "__main__":
    main()
