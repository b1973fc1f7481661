#!/usr/bin/env python3
"""Folds over 1,000,000-cell columns through `kvtool eval`, beside numpy doing the same work on
the same numbers in the same run, reported as ratios against the goal of each.

Three blocks: numbers alone (column A); numbers with a word per row (A, B); two number columns
(A, C). The formulas: SUM, COUNT, AVERAGE, VAR.S and STDEV.S (goal: within 2x of numpy),
MEDIAN, LARGE(..., 1000), PERCENTILE.EXC, COUNTA, SUMIFS and COUNTIFS with two criteria,
AVERAGEIFS with a numeric and with a wildcard criterion, and CORREL (goal: within 3x). kvtool
loads a block once (--grid-file) and reports the best evaluation time of --repeat runs inside
one process; numpy's time is the best of as many runs. A function whose family is not built yet
answers #NAME? and is reported as such.

    python3 bench/eval_ranges.py [--rows 1000000] [--repeat 5] [--kvtool build/bin/kvtool]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

from bench_common import default_kvtool

WORDS = np.array(["apple", "apricot", "banana", "cherry", "grape", "kiwi", "lemon", "mango"])


def kvtool_eval(kvtool, formula, grid, repeat):
    proc = subprocess.run([kvtool, "eval", formula, "--grid-file", grid, "--time", "--repeat", str(repeat)],
                          capture_output=True, text=True)
    try:
        return json.loads(proc.stdout)
    except json.JSONDecodeError:
        return {"error": (proc.stdout + proc.stderr).strip()}


def best_time(fn, repeat):
    best, value = None, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        value = fn()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best, value


def cell_text(x):
    return str(int(x)) if float(x).is_integer() else repr(float(x))


def write_grid(path, *columns):
    with open(path, "w") as f:
        for row in zip(*columns):
            f.write("\t".join(v if isinstance(v, str) else cell_text(v) for v in row) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    n = args.rows

    rng = np.random.default_rng(7)
    numbers = np.where(rng.random(n) < 0.5, rng.integers(0, 1000, n).astype(float), np.round(rng.random(n) * 1000, 3))
    second = np.round(numbers * 0.5 + rng.normal(0, 100, n), 3)
    words = WORDS[rng.integers(0, len(WORDS), n)]
    upper_words = np.char.upper(words)
    k_large = min(1000, n)

    with tempfile.TemporaryDirectory() as tmp:
        grids = {name: os.path.join(tmp, f"{name}.tsv") for name in ("numbers", "words", "pairs")}
        write_grid(grids["numbers"], numbers.tolist())
        write_grid(grids["words"], numbers.tolist(), words.tolist())
        write_grid(grids["pairs"], numbers.tolist(), [""] * n, second.tolist())
        col = f"A1:A{n}"
        cases = [
            ("SUM", 2, "numbers", f"=SUM({col})", lambda: float(numbers.sum())),
            ("COUNT", 2, "numbers", f"=COUNT({col})", lambda: int(np.count_nonzero(~np.isnan(numbers)))),
            ("AVERAGE", 2, "numbers", f"=AVERAGE({col})", lambda: float(numbers.mean())),
            ("VAR.S", 2, "numbers", f"=VAR.S({col})", lambda: float(numbers.var(ddof=1))),
            ("STDEV.S", 2, "numbers", f"=STDEV.S({col})", lambda: float(numbers.std(ddof=1))),
            ("MEDIAN", 3, "numbers", f"=MEDIAN({col})", lambda: float(np.median(numbers))),
            ("LARGE 1000", 3, "numbers", f"=LARGE({col}, {k_large})",
             lambda: float(np.partition(numbers, n - k_large)[n - k_large])),
            ("PERCENTILE.EXC", 3, "numbers", f"=PERCENTILE.EXC({col}, 0.3)",
             lambda: float(np.percentile(numbers, 30, method="weibull"))),
            ("COUNTA", 3, "numbers", f"=COUNTA({col})", lambda: int(np.count_nonzero(~np.isnan(numbers)))),
            ("SUMIFS 2 criteria", 3, "words", f'=SUMIFS({col}, {col}, ">500", B1:B{n}, "apple")',
             lambda: float(numbers[(numbers > 500) & (words == "apple")].sum())),
            ("COUNTIFS 2 criteria", 3, "words", f'=COUNTIFS({col}, ">500", B1:B{n}, "apple")',
             lambda: int(np.count_nonzero((numbers > 500) & (words == "apple")))),
            ("AVERAGEIFS numeric", 3, "words", f'=AVERAGEIFS({col}, {col}, ">500")',
             lambda: float(numbers[numbers > 500].mean())),
            ("AVERAGEIFS wildcard", 3, "words", f'=AVERAGEIFS({col}, B1:B{n}, "ap*")',
             lambda: float(numbers[np.char.startswith(upper_words, "AP")].mean())),
            ("CORREL", 3, "pairs", f"=CORREL({col}, C1:C{n})", lambda: float(np.corrcoef(numbers, second)[0, 1])),
        ]
        print(f"{n:,} rows, best of {args.repeat}")
        for label, goal, grid, formula, numpy_fn in cases:
            np_time, np_value = best_time(numpy_fn, args.repeat)
            result = kvtool_eval(args.kvtool, formula, grids[grid], args.repeat)
            if "error" in result:
                print(f"{label:22s} kvtool failed: {result['error']}")
                continue
            if result.get("display") == "#NAME?":
                print(f"{label:22s} not built yet (#NAME?); numpy {np_time * 1e3:8.2f} ms")
                continue
            kv_time = result["seconds"]
            try:
                agrees = abs(float(result["display"]) - np_value) <= 1e-9 * max(1.0, abs(np_value))
            except ValueError:
                agrees = False
            ratio = kv_time / np_time
            print(f"{label:22s} kvtool {kv_time * 1e3:8.2f} ms  numpy {np_time * 1e3:8.2f} ms  ratio {ratio:6.2f} "
                  f"(goal {goal}x: {'met' if ratio <= goal else 'MISSED'})  "
                  f"{'same value' if agrees else 'DIFFERENT: ' + result['display']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
