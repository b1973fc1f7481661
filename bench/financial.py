#!/usr/bin/env python3
"""Financial functions recalculated by `kvtool model-recalc`, beside LibreOffice headless
recalculating the same files in the same run, reported as ratios.

One workbook per function, each with --count formulas on a Calc sheet reading their inputs from
a Data sheet (one row of inputs per formula):
  PRICE      PRICE(settlement, maturity, rate, yld, 100, frequency, basis), bonds up to 30 years
             and more than a year from maturity (LibreOffice discounts the last coupon period
             like the others, where the published formula prices it at simple interest)
  YIELD      YIELD(settlement, maturity, rate, pr, 100, frequency, basis)
  COUPDAYBS  COUPDAYBS(settlement, maturity, frequency, basis)
  XNPV       XNPV(rate, 10 flows, 10 dates)
Maturities avoid the 29th to 31st, so both tools build the same schedules. Each tool is also
timed on the same workbook with the formulas replaced by constants, and the difference is
reported as its recalculation's own time. Times are the best of --repeat runs; the results are
checked against each other (1e-9 relative).

    python3 bench/financial.py [--count 20000] [--repeat 3] [--functions PRICE,YIELD,COUPDAYBS,XNPV]
                               [--kvtool build/bin/kvtool]
"""
import argparse
import datetime
import json
import math
import pathlib
import random
import shutil
import subprocess
import tempfile

import openpyxl

from bench_common import col_letters, default_kvtool
from recalc import best, run_soffice

EPOCH = datetime.date(1899, 12, 30)
FLOWS = 10  # 21 cells a row: 20,000 rows stay under the reader's 1,000,000 XML elements a part


def serial(d):
    return (d - EPOCH).days


def bond_row(rng):
    """Settlement, maturity more than a year and up to 30 years later on a day every calendar
    keeps (the 1st to the 27th), coupon rate, frequency and basis; under US 30/360 no settlement on a 31st or on the
    last day of February, which LibreOffice counts from the day itself."""
    basis = rng.choice([0, 1, 4])
    while True:
        settlement = EPOCH + datetime.timedelta(days=rng.randint(serial(datetime.date(2000, 1, 1)),
                                                                 serial(datetime.date(2030, 12, 31))))
        month_end = (settlement + datetime.timedelta(days=1)).day == 1
        if not (basis == 0 and month_end and (settlement.day == 31 or settlement.month == 2)):
            break
    maturity = datetime.date(settlement.year + rng.randint(2, 30), rng.randint(1, 12), rng.randint(1, 27))
    return [serial(settlement), serial(maturity), round(rng.uniform(0.02, 0.1), 4), rng.choice([1, 2, 4]), basis]


def price_near(row, rng):
    """A price near the one at a moderate positive yield, where both tools' yields agree."""
    s, m, rate, freq = row[0], row[1], row[2], row[3]
    span = (m - s) / 365.25 * freq
    n = math.ceil(span)
    x, coupon, y = span - (n - 1), 100 * rate / freq, rng.uniform(0.005, 0.1) / freq
    return sum(coupon / (1 + y) ** (x + k) for k in range(n)) + 100 / (1 + y) ** (x + n - 1) - coupon * (1 - x)


def rows_for(kind, n, rng):
    rows = []
    for _ in range(n):
        if kind in ("PRICE", "YIELD"):
            row = bond_row(rng)
            middle = round(rng.uniform(0.005, 0.09), 4) if kind == "PRICE" else price_near(row, rng)
            rows.append(row[:3] + [middle, 100] + row[3:])
        elif kind == "COUPDAYBS":
            s, m, _, freq, basis = bond_row(rng)
            rows.append([s, m, freq, basis])
        else:
            d0 = serial(datetime.date(2010, 1, 1)) + rng.randint(0, 3650)
            flows = [-rng.uniform(5e3, 1e4)] + [rng.uniform(100, 2000) for _ in range(FLOWS - 1)]
            dates = [d0] + sorted(d0 + rng.randint(1, 3650) for _ in range(FLOWS - 1))
            rows.append([round(rng.uniform(0.01, 0.1), 4)] + flows + dates)
    return rows


def formula(kind, i, width):
    refs = [f"Data!{col_letters(c + 1)}{i}" for c in range(width)]
    if kind == "XNPV":
        flows = f"Data!B{i}:{col_letters(1 + FLOWS)}{i}"
        dates = f"Data!{col_letters(2 + FLOWS)}{i}:{col_letters(1 + 2 * FLOWS)}{i}"
        return f"=XNPV(Data!A{i},{flows},{dates})"
    return f"={kind}({','.join(refs)})"


def write_book(path, kind, rows, constants=False):
    wb = openpyxl.Workbook(write_only=True)
    data, calc = wb.create_sheet("Data"), wb.create_sheet("Calc")
    for i, row in enumerate(rows, start=1):
        data.append(row)
        calc.append([0 if constants else formula(kind, i, len(row))])
    wb.save(path)


def run_kvtool(kvtool, path):
    proc = subprocess.run([kvtool, "model-recalc", str(path)], capture_output=True, text=True)
    return json.loads(proc.stdout)


def agree(kv, lo_path, n):
    cells = next(s for s in kv["sheets"] if s["name"] == "Calc")["cells"]
    ours = [cells[f"A{i}"]["value"] for i in range(1, n + 1)]
    ws = openpyxl.load_workbook(lo_path, data_only=True, read_only=True)["Calc"]
    theirs = [row[0] for row in ws.iter_rows(min_row=1, max_row=n, max_col=1, values_only=True)]
    return all(isinstance(a, (int, float)) and isinstance(b, (int, float)) and
               math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9) for a, b in zip(ours, theirs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=20_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--functions", default="PRICE,YIELD,COUPDAYBS,XNPV", help="comma-separated")
    args = ap.parse_args()
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        raise SystemExit("LibreOffice (soffice) is not installed")
    rng = random.Random(44)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        profile, outdir = tmp / "profile", tmp / "out"
        outdir.mkdir()
        # Start LibreOffice once so that the profile is created outside the timed runs.
        warm = tmp / "warm.xlsx"
        write_book(warm, "PRICE", rows_for("PRICE", 4, rng))
        run_soffice(soffice, profile, warm, outdir)
        for kind in args.functions.split(","):
            rows = rows_for(kind, args.count, rng)
            work, base = tmp / f"{kind.lower()}.xlsx", tmp / f"{kind.lower()}_constants.xlsx"
            write_book(work, kind, rows)
            write_book(base, kind, rows, constants=True)
            kv_t, kv = best(lambda: run_kvtool(args.kvtool, work), args.repeat)
            kv_base, _ = best(lambda: run_kvtool(args.kvtool, base), args.repeat)
            lo_t, lo_path = best(lambda: run_soffice(soffice, profile, work, outdir), args.repeat)
            lo_base, _ = best(lambda: run_soffice(soffice, profile, base, outdir), args.repeat)
            if "error" in kv:
                print(f"{kind:9s} kvtool failed: {kv['error']}")
                continue
            same = agree(kv, lo_path, args.count)
            kv_own, lo_own = max(kv_t - kv_base, 1e-6), max(lo_t - lo_base, 1e-6)
            print(f"{kind:9s} {args.count:>7,} formulas  kvtool {kv_t:7.3f} s (recalc {kv_own:7.3f} s)  "
                  f"LibreOffice {lo_t:7.3f} s (recalc {lo_own:7.3f} s)  recalc-only ratio {kv_own / lo_own:6.3f}  "
                  f"{'same values' if same else 'VALUES DIFFER'}")


if __name__ == "__main__":
    main()
