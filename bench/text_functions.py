#!/usr/bin/env python3
"""Text functions over a 1,000,000-cell column through `kvtool eval`, beside Python's str
methods, format and a precompiled re.sub over the same values in the same run, as ratios.

Column A holds 1,000,000 short random texts, column B 1,000,000 numbers. Each function runs as
MAP(range, LAMBDA(x, f(x))); MAP(range, LAMBDA(x, x)) is timed in the same run, and its time is
subtracted, so that the ratio compares each function's own time with Python's. kvtool loads the
block once (--grid-file) and reports the best of --repeat evaluations inside one process;
Python's time is the best of as many runs. The goal: each function within 2x of Python.

The identity MAP copies every text into its result, which a function returning a number or a
short piece does not, so for such functions that subtraction can reach zero. The last two
columns subtract MAP(range, LAMBDA(x, 0)) instead, which reads and copies no value: MAP's own
cost alone, and so the stricter reading of each function's time.

    python3 bench/text_functions.py [--rows 1000000] [--repeat 3] [--kvtool build/bin/kvtool]
"""
import argparse
import json
import os
import random
import re
import subprocess
import tempfile
import time

from bench_common import default_kvtool

ALPHABET = "abcdefghij klmnop,qrstuvwxyz ABCD  éü"


def kvtool_eval(kvtool, formula, grid, repeat):
    proc = subprocess.run([kvtool, "eval", formula, "--grid-file", grid, "--time", "--repeat", str(repeat)],
                          capture_output=True, text=True)
    try:
        return json.loads(proc.stdout)
    except json.JSONDecodeError:
        return {"error": (proc.stdout + proc.stderr).strip()[:200]}


def best_time(fn, repeat):
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    n = args.rows
    rng = random.Random(42)
    # Texts that do not read as numbers (the grid loader would make those numbers).
    texts = ["t" + "".join(rng.choice(ALPHABET) for _ in range(rng.randint(5, 30))) for _ in range(n)]
    numbers = [round(rng.uniform(-1e6, 1e6), rng.randint(0, 6)) for _ in range(n)]
    word = re.compile(r"[a-z]+")

    with tempfile.TemporaryDirectory() as tmp:
        grid = os.path.join(tmp, "grid.tsv")
        with open(grid, "w", encoding="utf-8") as f:
            for t, x in zip(texts, numbers):
                f.write(f"{t}\t{x!r}\n")
        a, b = f"A1:A{n}", f"B1:B{n}"
        cases = [
            ("SUBSTITUTE", f'=MAP({a}, LAMBDA(x, SUBSTITUTE(x, "a", "xy")))', lambda: [t.replace("a", "xy") for t in texts]),
            ("FIND", f'=MAP({a}, LAMBDA(x, FIND(" ", x&" ")))', lambda: [(t + " ").find(" ") + 1 for t in texts]),
            ("UPPER", f"=MAP({a}, LAMBDA(x, UPPER(x)))", lambda: [t.upper() for t in texts]),
            ("TRIM", f"=MAP({a}, LAMBDA(x, TRIM(x)))", lambda: [" ".join(t.split()) for t in texts]),
            ("MID", f"=MAP({a}, LAMBDA(x, MID(x, 3, 5)))", lambda: [t[2:7] for t in texts]),
            ("LEN", f"=MAP({a}, LAMBDA(x, LEN(x)))", lambda: [len(t) for t in texts]),
            ('TEXT "0.00"', f'=MAP({b}, LAMBDA(x, TEXT(x, "0.00")))', lambda: [format(x, ".2f") for x in numbers]),
            ("REGEXREPLACE", f'=MAP({a}, LAMBDA(x, REGEXREPLACE(x, "[a-z]+", "w")))',
             lambda: [word.sub("w", t) for t in texts]),
        ]
        base_text = kvtool_eval(args.kvtool, f"=MAP({a}, LAMBDA(x, x))", grid, args.repeat)
        base_num = kvtool_eval(args.kvtool, f"=MAP({b}, LAMBDA(x, x))", grid, args.repeat)
        const_text = kvtool_eval(args.kvtool, f"=MAP({a}, LAMBDA(x, 0))", grid, args.repeat)
        const_num = kvtool_eval(args.kvtool, f"=MAP({b}, LAMBDA(x, 0))", grid, args.repeat)
        for base in (base_text, base_num, const_text, const_num):
            if "error" in base:
                print("baseline MAP failed:", base["error"])
                return
        print(f"{n:,} rows, best of {args.repeat}; identity MAP {base_text['seconds'] * 1e3:.1f} ms (texts), "
              f"{base_num['seconds'] * 1e3:.1f} ms (numbers), subtracted; MAP of a constant "
              f"{const_text['seconds'] * 1e3:.1f} ms (texts), {const_num['seconds'] * 1e3:.1f} ms (numbers), "
              f"subtracted in the last two columns")
        print(f"{'function':14s} {'kvtool ms':>10s} {'own ms':>9s} {'python ms':>10s} {'ratio':>7s} "
              f"{'own* ms':>9s} {'ratio*':>7s}")
        for label, formula, py in cases:
            py_time = best_time(py, args.repeat)
            result = kvtool_eval(args.kvtool, formula, grid, args.repeat)
            if "error" in result:
                print(f"{label:14s} kvtool failed: {result['error']}")
                continue
            base = base_num if "TEXT" in label else base_text
            const = const_num if "TEXT" in label else const_text
            own = max(result["seconds"] - base["seconds"], 0.0)
            own_strict = max(result["seconds"] - const["seconds"], 0.0)
            print(f"{label:14s} {result['seconds'] * 1e3:10.1f} {own * 1e3:9.1f} {py_time * 1e3:10.1f} "
                  f"{own / py_time:7.2f} {own_strict * 1e3:9.1f} {own_strict / py_time:7.2f}")


if __name__ == "__main__":
    main()
