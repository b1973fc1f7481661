"""Dynamic-array, reshaping, grouping and percentile functions through `kvtool eval --batch`,
against numpy, pandas and scipy on random arrays.

TAKE, DROP, VSTACK, HSTACK, EXPAND, WRAPROWS, WRAPCOLS, TOCOL and TOROW against slicing,
padded stacking (#N/A as the marker), reshaping with padding and ravel in C and F order;
SEQUENCE bit for bit against start + step * arange; FILTER, SORT, SORTBY and UNIQUE on numbers
against masks, stable argsort and first-seen unique; GROUPBY and PIVOTBY against pandas
groupby(sort=False) and pivot_table(margins=True); AGGREGATE 16 to 19 against np.percentile
(linear and weibull); RANDARRAY against the uniform distribution (Kolmogorov-Smirnov)."""
import json
import math
import random

import numpy as np
import pandas as pd
from scipy import stats

NA = "#N/A"


def col_letter(n):
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def grid(values, top=1, left=1):
    """Cells of a 2-D list anchored at (top, left)."""
    cells = {}
    for i, row in enumerate(values):
        for j, v in enumerate(row):
            cells[f"{col_letter(left + j)}{top + i}"] = v
    return cells


def ref(rows, cols, top=1, left=1):
    return f"{col_letter(left)}{top}:{col_letter(left + cols - 1)}{top + rows - 1}"


def element(v):
    kind = v["type"]
    if kind in ("Integer", "Float"):
        return v["value"]
    if kind == "Error":
        return v["value"]
    if kind == "Empty":
        return None
    return v["value"]


def values_of(result):
    assert "value" in result, result
    v = result["value"]
    if v["type"] == "Array":
        return [element(e) for e in v["value"]]
    if v["type"] == "Empty":
        return []  # no values
    return [element(v)]


def run_batch(kvtool, jobs):
    text = "".join(json.dumps({"formula": f, "cells": c}) + "\n" for f, c in jobs)
    proc = kvtool("eval", "--batch", input_text=text)
    assert proc.returncode == 0, proc.stderr
    out = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(out) == len(jobs)
    return out


def flat(a):
    return [None if x is None else (x if isinstance(x, str) else x.item() if hasattr(x, "item") else x) for x in np.asarray(a, dtype=object).ravel()]


def test_reshaping_and_stacking_match_numpy(kvtool):
    rng = random.Random(3103)
    jobs, expected = [], []
    for _ in range(150):
        r, c = rng.randint(1, 6), rng.randint(1, 6)
        a = np.array([[rng.randint(-99, 99) for _ in range(c)] for _ in range(r)], dtype=object)
        cells = grid(a.tolist())
        src = ref(r, c)
        kind = rng.choice(["take", "drop", "vstack", "hstack", "expand", "wraprows", "wrapcols", "tocol"])
        if kind in ("take", "drop"):
            n = rng.choice([i for i in range(-r - 2, r + 3) if i != 0])
            m = rng.choice([i for i in range(-c - 2, c + 3) if i != 0])
            kr, kc = min(abs(n), r), min(abs(m), c)
            if kind == "take":
                rows = slice(0, kr) if n > 0 else slice(r - kr, r)
                cols = slice(0, kc) if m > 0 else slice(c - kc, c)
            else:
                rows = slice(kr, r) if n > 0 else slice(0, r - kr)
                cols = slice(kc, c) if m > 0 else slice(0, c - kc)
            jobs.append((f"={kind.upper()}({src}, {n}, {m})", cells))
            # Nothing left is #CALC!, the value of an empty array.
            expected.append(flat(a[rows, cols]) or ["#CALC!"])
        elif kind in ("vstack", "hstack"):
            r2, c2 = rng.randint(1, 5), rng.randint(1, 5)
            b = np.array([[rng.randint(-99, 99) for _ in range(c2)] for _ in range(r2)], dtype=object)
            cells = dict(cells, **grid(b.tolist(), left=10))
            if kind == "vstack":
                w = max(c, c2)
                pa = np.full((r, w), NA, dtype=object)
                pa[:, :c] = a
                pb = np.full((r2, w), NA, dtype=object)
                pb[:, :c2] = b
                want = np.vstack([pa, pb])
            else:
                h = max(r, r2)
                pa = np.full((h, c), NA, dtype=object)
                pa[:r, :] = a
                pb = np.full((h, c2), NA, dtype=object)
                pb[:r2, :] = b
                want = np.hstack([pa, pb])
                if h == 1:
                    want = np.hstack([a.ravel(), b.ravel()])
            jobs.append((f"={kind.upper()}({src}, {ref(r2, c2, left=10)})", cells))
            expected.append(flat(want))
        elif kind == "expand":
            rows, cols = r + rng.randint(0, 3), c + rng.randint(0, 3)
            pad = rng.choice([None, 0, -7])
            want = np.full((rows, cols), NA if pad is None else pad, dtype=object)
            want[:r, :c] = a
            pad_arg = "" if pad is None else f", {pad}"
            jobs.append((f"=EXPAND({src}, {rows}, {cols}{pad_arg})", cells))
            expected.append(flat(want))
        elif kind in ("wraprows", "wrapcols"):
            k = rng.randint(1, 7)
            n = r * c
            m = -(-n // k)
            padded = np.array(list(a.ravel()) + [0] * (m * k - n), dtype=object)
            want = padded.reshape(m, k) if kind == "wraprows" else padded.reshape(m, k).T
            jobs.append((f"={kind.upper()}({src}, {k}, 0)", cells))
            expected.append(flat(want))
        else:
            by_col = rng.random() < 0.5
            name = rng.choice(["TOCOL", "TOROW"])
            jobs.append((f"={name}({src}, 0, {'TRUE' if by_col else 'FALSE'})", cells))
            expected.append(flat(a.ravel(order="F" if by_col else "C")))
    results = run_batch(kvtool, jobs)
    for (formula, _), want, got in zip(jobs, expected, results):
        assert values_of(got) == want, formula


def test_sequence_is_bit_exact(kvtool):
    rng = random.Random(3104)
    jobs, expected = [], []
    for _ in range(100):
        rows, cols = rng.randint(1, 20), rng.randint(1, 5)
        start_text = "%.6f" % rng.uniform(-100, 100)
        step_text = "%.6f" % rng.uniform(-10, 10) if rng.random() < 0.8 else str(rng.randint(-3, 3))
        start, step = float(start_text), float(step_text)
        jobs.append((f"=SEQUENCE({rows}, {cols}, {start_text}, {step_text})", {}))
        expected.append(start + step * np.arange(rows * cols, dtype=float))
    for (formula, _), want, got in zip(jobs, expected, run_batch(kvtool, jobs)):
        v = got["value"]
        items = v["value"] if v["type"] == "Array" else [v]
        assert len(items) == len(want), formula
        for item, w in zip(items, want):
            whole = float(w).is_integer()
            assert item["type"] == ("Integer" if whole else "Float"), (formula, item, w)
            assert float(item["value"]) == float(w), (formula, item, w)


def test_filter_sort_sortby_unique_match_numpy(kvtool):
    rng = random.Random(3105)
    jobs, expected = [], []
    for _ in range(120):
        n = rng.randint(2, 30)
        x = [rng.choice([rng.randint(-20, 20), round(rng.uniform(-20, 20), 2)]) for _ in range(n)]
        y = [rng.randint(-5, 5) for _ in range(n)]
        cells = dict(grid([[v] for v in x]), **grid([[v] for v in y], left=2))
        xa, ya = np.array(x, dtype=float), np.array(y, dtype=float)
        kind = rng.choice(["filter", "sort", "sortdesc", "sortby", "unique", "sortrows", "uniquerows", "oncerows"])
        if kind == "filter":
            t = rng.randint(-5, 5)
            mask = ya > t
            jobs.append((f"=FILTER(A1:A{n}, B1:B{n}>{t})", cells))
            expected.append([x[i] for i in np.flatnonzero(mask)] or ["#CALC!"])
        elif kind in ("sort", "sortdesc"):
            order = np.argsort(xa if kind == "sort" else -xa, kind="stable")
            jobs.append((f"=SORT(A1:A{n}{', 1, -1' if kind == 'sortdesc' else ''})", cells))
            expected.append([x[i] for i in order])
        elif kind == "sortby":
            desc = rng.random() < 0.5
            order = np.argsort(-ya if desc else ya, kind="stable")
            jobs.append((f"=SORTBY(A1:A{n}, B1:B{n}, {-1 if desc else 1})", cells))
            expected.append([x[i] for i in order])
        elif kind == "unique":
            _, first = np.unique(ya, return_index=True)
            jobs.append((f"=UNIQUE(B1:B{n})", cells))
            expected.append([y[i] for i in sorted(first)])
        elif kind == "sortrows":
            desc = rng.random() < 0.5
            order = np.argsort(-ya if desc else ya, kind="stable")
            jobs.append((f"=SORT(A1:B{n}, 2, {-1 if desc else 1})", cells))
            expected.append([v for i in order for v in (x[i], y[i])])
        else:
            # Rows of small numbers, so that rows repeat.
            pairs = pd.DataFrame({"a": [v % 3 for v in y], "b": [rng.randint(0, 2) for _ in y]})
            cells = grid(pairs.values.tolist())
            rows = pairs.drop_duplicates(keep="first") if kind == "uniquerows" else pairs[~pairs.duplicated(keep=False)]
            jobs.append((f"=UNIQUE(A1:B{n}{', , TRUE' if kind == 'oncerows' else ''})", cells))
            expected.append([int(v) for v in rows.values.ravel()])
    for (formula, _), want, got in zip(jobs, expected, run_batch(kvtool, jobs)):
        assert values_of(got) == want, formula


AGGREGATES = {"SUM": "sum", "COUNT": "count", "AVERAGE": "mean", "MAX": "max", "MIN": "min"}


def close(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-9)


def test_groupby_and_pivotby_match_pandas(kvtool):
    rng = random.Random(3106)
    keys_pool = ["ant", "bee", "cat", "dog", "eel", "fox"]
    cols_pool = ["p", "q", "r"]
    jobs, expected = [], []
    for _ in range(60):
        ks = rng.sample(keys_pool, rng.randint(2, 5))
        cs = rng.sample(cols_pool, rng.randint(1, 3))
        # Every (key, column) pair at least once, so that each pivot cell has numbers.
        rows = [(k, c) for k in ks for c in cs] + [(rng.choice(ks), rng.choice(cs)) for _ in range(rng.randint(0, 15))]
        rng.shuffle(rows)
        vals = [rng.choice([rng.randint(-50, 50), round(rng.uniform(-50, 50), 2)]) for _ in rows]
        n = len(rows)
        cells = grid([[k, c, v] for (k, c), v in zip(rows, vals)])
        df = pd.DataFrame({"k": [k for k, _ in rows], "c": [c for _, c in rows], "v": vals})
        fn = rng.choice(list(AGGREGATES))
        agg = AGGREGATES[fn]
        if rng.random() < 0.5:
            sort = rng.random() < 0.5
            total = rng.choice([0, 1, -1])
            g = df.groupby("k", sort=sort)["v"].agg(agg)
            body = [[k, float(v)] for k, v in g.items()]
            if total:
                grand = ["Total", float(df["v"].agg(agg))]
                body = body + [grand] if total > 0 else [grand] + body
            args = f", 0, {total}" + (", 1" if sort else "")
            jobs.append((f"=GROUPBY(A1:A{n}, C1:C{n}, {fn}{args})", cells))
            expected.append([x for row in body for x in row])
        else:
            table = pd.pivot_table(df, index="k", columns="c", values="v", aggfunc=agg, margins=True, margins_name="Total")
            want = []
            for k in table.index:
                want.append(k if k != "Total" else "Total")
                want.extend(float(v) for v in table.loc[k])
            # Headers 0: no label row; the total row's label cell is then Empty.
            want = [None if x == "Total" else x for x in want]
            jobs.append((f"=PIVOTBY(A1:A{n}, B1:B{n}, C1:C{n}, {fn}, 0, 1, 1, 1, 1)", cells))
            expected.append(want)
    for (formula, _), want, got in zip(jobs, expected, run_batch(kvtool, jobs)):
        ours = values_of(got)
        assert len(ours) == len(want), (formula, ours, want)
        assert all((a is None and b is None) or (a is not None and b is not None and close(a, b)) for a, b in zip(ours, want)), (formula, ours, want)


def test_aggregate_percentiles_match_numpy(kvtool):
    rng = random.Random(3107)
    jobs, expected = [], []
    for _ in range(150):
        n = rng.randint(3, 40)
        x = [rng.choice([rng.randint(-100, 100), round(rng.uniform(-100, 100), 3)]) for _ in range(n)]
        cells = grid([[v] for v in x])
        fn = rng.choice([16, 17, 18, 19])
        if fn == 16:
            k = round(rng.uniform(0, 1), 3)
            p, method = 100 * k, "linear"
        elif fn == 17:
            k = rng.randint(0, 4)
            p, method = 25 * k, "linear"
        elif fn == 18:
            k = round(rng.uniform(1 / (n + 1), n / (n + 1)), 3)
            if k * (n + 1) < 1 or k * (n + 1) > n:
                continue
            p, method = 100 * k, "weibull"
        else:
            k = rng.randint(1, 3)
            p, method = 25 * k, "weibull"
        jobs.append((f"=AGGREGATE({fn}, 4, A1:A{n}, {k})", cells))
        expected.append(float(np.percentile(np.array(x, dtype=float), p, method=method)))
    for (formula, _), want, got in zip(jobs, expected, run_batch(kvtool, jobs)):
        ours = values_of(got)
        assert len(ours) == 1 and math.isclose(ours[0], want, rel_tol=1e-12, abs_tol=1e-12), (formula, ours, want)


def test_randarray_is_uniform(kvtool):
    got = run_batch(kvtool, [("=RANDARRAY(20000)", {}), ("=RANDARRAY(100, 50, -3, 5)", {})])
    draws = values_of(got[0])
    assert len(draws) == 20000 and all(0.0 <= d < 1.0 for d in draws)
    assert stats.kstest(draws, "uniform").pvalue > 1e-6
    scaled = values_of(got[1])
    assert len(scaled) == 5000 and all(-3.0 <= d < 5.0 for d in scaled)
    assert stats.kstest(scaled, "uniform", args=(-3, 8)).pvalue > 1e-6
