#!/usr/bin/env python3
"""Date-function recalculation through `kvtool model-recalc`, beside LibreOffice headless
recalculating the same file in the same run, reported as a ratio.

The workbook: 1,000 rows of Data! (start and end serials, day counts, ISO date texts) and 50
holidays, and 100,000 formulas on Calc! cycling through WORKDAY.INTL over the holiday range,
NETWORKDAYS, YEARFRAC, DATEDIF, EOMONTH, ISOWEEKNUM and DATEVALUE of ISO texts. Each tool's
time is its wall time on that file minus its time on the same file with constants in place of
the formulas (load, output and start-up cancel out), the best of --repeat runs. Every result is
compared with LibreOffice's before the ratio is printed.

    python3 bench/dates.py [--formulas 100000] [--repeat 3] [--soffice PATH]
"""
import argparse
import datetime as dt
import json
import math
import pathlib
import shutil
import subprocess
import tempfile
import time

import openpyxl

from bench_common import default_kvtool

DATA_ROWS = 1000
HOLIDAYS = 50
EPOCH = dt.date(1899, 12, 30)


def formula(i, lo):
    r = i % DATA_ROWS + 1
    a, b, n, text = f"Data!A{r}", f"Data!B{r}", f"Data!C{r}", f"Data!D{r}"
    kind = i % 7
    if kind == 0:
        return f"WORKDAY.INTL({a},{n},{(1, 11, 7)[i % 3]},Data!$E$1:$E${HOLIDAYS})"
    if kind == 1:
        return f"NETWORKDAYS({a},{b})"
    if kind == 2:
        return f"YEARFRAC({a},{b},{(2, 3)[i % 2]})"
    if kind == 3:
        return f'DATEDIF({a},{b},"{("D", "M", "Y", "YM")[i % 4]}")'
    if kind == 4:
        return f"EOMONTH({a},{i % 25 - 12})"
    if kind == 5:
        return f"{'_xlfn.' if lo else ''}ISOWEEKNUM({a})"
    return f"DATEVALUE({text})"


def write_book(path, n, mode):
    """mode: "plain" (formulas as this engine reads them), "lo" (with the prefixes LibreOffice's
    import needs) or "constants" (numbers in place of the formulas)."""
    wb = openpyxl.Workbook(write_only=True)
    data = wb.create_sheet("Data")
    for r in range(1, DATA_ROWS + 1):
        start = 40000 + (r * 7919) % 9000
        end = start + (r * 104729) % 900
        text = (EPOCH + dt.timedelta(days=start + r % 300)).isoformat()
        data.append([start, end, (r * 31) % 120 - 40, text, 40000 + r * 190 if r <= HOLIDAYS else None])
    calc = wb.create_sheet("Calc")
    for i in range(n):
        calc.append([i if mode == "constants" else "=" + formula(i, mode == "lo")])
    wb.save(path)


def best_time(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def run_kvtool(kvtool, path):
    proc = subprocess.run([kvtool, "model-recalc", str(path)], capture_output=True, text=True, check=True)
    return proc.stdout


def run_soffice(soffice, profile, path, outdir):
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--calc", "--convert-to", "xlsx",
                    "--outdir", str(outdir), str(path)], capture_output=True, text=True, check=True, timeout=3600)
    return outdir / path.name


def agree(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if isinstance(theirs, dt.datetime):
        theirs = (theirs.date() - EPOCH).days
    if kind in ("Integer", "Float", "Date"):
        return isinstance(theirs, (int, float)) and math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-12)
    return kind == "Error" and theirs == value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--formulas", type=int, default=100_000)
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
        plain, lo, constants = tmp / "dates.xlsx", tmp / "dates_lo.xlsx", tmp / "dates_constants.xlsx"
        write_book(plain, args.formulas, "plain")
        write_book(lo, args.formulas, "lo")
        write_book(constants, args.formulas, "constants")
        run_soffice(args.soffice, profile, constants, outdir)  # warms the profile

        ours_total = best_time(lambda: run_kvtool(args.kvtool, plain), args.repeat)
        ours_base = best_time(lambda: run_kvtool(args.kvtool, constants), args.repeat)
        lo_total = best_time(lambda: run_soffice(args.soffice, profile, lo, outdir), args.repeat)
        lo_base = best_time(lambda: run_soffice(args.soffice, profile, constants, outdir), args.repeat)
        ours, theirs_t = max(ours_total - ours_base, 1e-6), max(lo_total - lo_base, 1e-6)

        cells = next(s for s in json.loads(run_kvtool(args.kvtool, plain))["sheets"] if s["name"] == "Calc")["cells"]
        theirs = openpyxl.load_workbook(outdir / lo.name, data_only=True, read_only=True)["Calc"]
        differ = sum(1 for r, (v,) in enumerate(theirs.iter_rows(min_col=1, max_col=1, values_only=True), start=1)
                     if not agree(cells[f"A{r}"], v))
        print(f"dates  {args.formulas:>7,} formulas  kvtool recalc {ours:7.3f} s (total {ours_total:7.3f} s)  "
              f"LibreOffice recalc {theirs_t:7.3f} s (total {lo_total:7.3f} s)  ratio {ours / theirs_t:6.3f}  "
              f"{'same results' if differ == 0 else f'{differ} RESULTS DIFFER'}")


if __name__ == "__main__":
    main()
