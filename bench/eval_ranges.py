#!/usr/bin/env python3
"""Folds over a 1,000,000-cell column through `kvtool eval`, beside numpy doing the same work
on the same numbers in the same run, reported as ratios.

Column A holds 1,000,000 numbers (integers and fractions), column B a word per row. The
formulas: COUNTA over A, AVERAGEIFS over A with a numeric criterion on A, and AVERAGEIFS over A
with a wildcard criterion on B. kvtool loads the block once (--grid-file) and reports the best
evaluation time of --repeat runs inside one process; numpy's time is the best of as many runs.
A function whose family is not built yet answers #NAME? and is reported as such.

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    n = args.rows

    rng = np.random.default_rng(7)
    numbers = np.where(rng.random(n) < 0.5, rng.integers(0, 1000, n).astype(float), np.round(rng.random(n) * 1000, 3))
    words = WORDS[rng.integers(0, len(WORDS), n)]
    upper_words = np.char.upper(words)

    with tempfile.TemporaryDirectory() as tmp:
        grid = os.path.join(tmp, "grid.tsv")
        with open(grid, "w") as f:
            for x, w in zip(numbers.tolist(), words.tolist()):
                f.write(f"{int(x) if x.is_integer() else repr(x)}\t{w}\n")

        cases = [
            ("COUNTA", f"=COUNTA(A1:A{n})", lambda: int(np.count_nonzero(~np.isnan(numbers)))),
            ("AVERAGEIFS numeric", f'=AVERAGEIFS(A1:A{n}, A1:A{n}, ">500")', lambda: float(numbers[numbers > 500].mean())),
            ("AVERAGEIFS wildcard", f'=AVERAGEIFS(A1:A{n}, B1:B{n}, "ap*")',
             lambda: float(numbers[np.char.startswith(upper_words, "AP")].mean())),
        ]
        print(f"{n:,} rows, best of {args.repeat}")
        for label, formula, numpy_fn in cases:
            np_time, np_value = best_time(numpy_fn, args.repeat)
            result = kvtool_eval(args.kvtool, formula, grid, args.repeat)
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
            print(f"{label:22s} kvtool {kv_time * 1e3:8.2f} ms  numpy {np_time * 1e3:8.2f} ms  "
                  f"ratio {kv_time / np_time:6.2f}  {'same value' if agrees else 'DIFFERENT: ' + result['display']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
