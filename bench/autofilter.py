"""Autofilter row hiding over 1,000,000 data rows: a values criterion, then a top10 criterion
on the same column, set through `kvtool model-dump --ops --time`, beside pandas computing the
same visible rows (isin for the values, the k-th largest for top10) in one run.

The filter time is the timed run with the two filter ops minus the timed run that only fills
the column and adds the autofilter. Both sides check that they show the same number of rows.
Usage: python3 bench/autofilter.py [--kvtool PATH] [--rows N]
Goal: within 3x of pandas.
"""
import argparse
import json
import subprocess
import tempfile
import time

import numpy as np
import pandas as pd

from bench_common import default_kvtool

VALUES = ["3", "7"]
TOP = 5000


def run(kvtool, ops):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(ops, f)
    out = subprocess.run([kvtool, "model-dump", "-", "--ops", f.name, "--time"], capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--rows", type=int, default=1_000_000)
    args = ap.parse_args()
    n = args.rows
    data = np.random.default_rng(1).integers(0, 1000, n)
    base = [{"op": "write_rect", "cell": "A2", "rows": [[int(v)] for v in data]},
            {"op": "add_autofilter", "ref": f"A1:A{n + 1}"}]
    filters = [{"op": "set_filter_column", "col_offset": 0, "criteria": {"type": "values", "values": VALUES}},
               {"op": "set_filter_column", "col_offset": 0,
                "criteria": {"type": "top10", "top": True, "percent": False, "val": TOP}}]
    fill = run(args.kvtool, base)
    both = run(args.kvtool, base + filters)
    k_seconds = max(both["us"] - fill["us"], 1) / 1e6
    hidden = len(both["workbook"]["sheets"][0]["hidden_rows"])

    t = time.perf_counter()
    df = pd.DataFrame({"a": data})
    shown_values = df["a"].astype(str).isin(VALUES)
    threshold = np.sort(df["a"].to_numpy(dtype=float))[n - TOP]
    shown_top = df["a"] >= threshold
    p_seconds = time.perf_counter() - t
    assert int(shown_values.sum()) > 0
    assert n - hidden == int(shown_top.sum()), (n - hidden, int(shown_top.sum()))
    print(f"rows {n}: kvtool filters {k_seconds:.3f} s, pandas {p_seconds:.3f} s, ratio {k_seconds / p_seconds:.2f}")


if __name__ == "__main__":
    main()
