"""MMULT, MDETERM and MINVERSE through `kvtool eval --batch`: MMULT against a Python sum taken in
the order of k (equal), MDETERM of integer matrices up to 8 x 8 against the exact determinant
from fractions (within 1e-12 of the product of the rows' lengths), MINVERSE of well-conditioned
matrices against numpy.linalg.inv (1e-9)."""
import math
import random
from fractions import Fraction

import numpy as np

from test_array_functions_numpy import grid, ref
from test_math_elementary import evaluate, normal, outcome, same


def block(values, top=1, left=1):
    """Cells and the range reference of a row-major matrix anchored at (top, left)."""
    return grid(values, top, left), ref(len(values), len(values[0]), top, left)


def elements(result):
    kind, value = outcome(result)
    if kind == "Array":
        return [(e["type"], e["value"]) for e in value]
    return [(kind, value)]


def exact_det(m):
    a = [[Fraction(x) for x in row] for row in m]
    n, det = len(a), Fraction(1)
    for j in range(n):
        p = next((r for r in range(j, n) if a[r][j] != 0), None)
        if p is None:
            return Fraction(0)
        if p != j:
            a[j], a[p] = a[p], a[j]
            det = -det
        det *= a[j][j]
        for r in range(j + 1, n):
            f = a[r][j] / a[j][j]
            for k in range(j, n):
                a[r][k] -= f * a[j][k]
    return det


def test_mmult_sums_in_k_order(kvtool):
    rng = random.Random(12104)
    jobs, want = [], []
    for _ in range(200):
        r, inner, c = rng.randint(1, 6), rng.randint(1, 6), rng.randint(1, 6)
        a = [[rng.uniform(-10, 10) if rng.random() < 0.7 else rng.randint(-9, 9) for _ in range(inner)] for _ in range(r)]
        b = [[rng.uniform(-10, 10) if rng.random() < 0.7 else rng.randint(-9, 9) for _ in range(c)] for _ in range(inner)]
        cells, ra = block(a)
        cells_b, rb = block(b, left=10)
        cells.update(cells_b)
        jobs.append((f"=MMULT({ra}, {rb})", cells))
        out = []
        for i in range(r):
            for j in range(c):
                s = 0.0
                for k in range(inner):
                    s += float(a[i][k]) * float(b[k][j])
                out.append(normal(s))
        want.append(out)
    bad = [(f, elements(res), w) for (f, _), res, w in zip(jobs, evaluate(kvtool, jobs), want)
           if len(elements(res)) != len(w) or not all(same(g, e) for g, e in zip(elements(res), w))]
    assert not bad, bad[:5]


def test_mdeterm_matches_exact_determinants(kvtool):
    rng = random.Random(12105)
    jobs, want = [], []
    for _ in range(200):
        n = rng.randint(1, 8)
        m = [[rng.randint(-20, 20) for _ in range(n)] for _ in range(n)]
        if rng.random() < 0.1 and n > 1:
            m[-1] = [2 * x for x in m[0]]  # singular
        cells, ref = block(m)
        jobs.append((f"=MDETERM({ref})", cells))
        scale = math.prod(math.sqrt(sum(x * x for x in row)) or 1.0 for row in m)
        want.append((exact_det(m), scale))
    bad = []
    for (f, _), res, (det, scale) in zip(jobs, evaluate(kvtool, jobs), want):
        kind, value = outcome(res)
        if kind not in ("Integer", "Float") or abs(value - float(det)) > 1e-12 * scale:
            bad.append((f, kind, value, det))
    assert not bad, bad[:5]


def test_minverse_matches_numpy(kvtool):
    rng = random.Random(12106)
    jobs, want = [], []
    for _ in range(150):
        n = rng.randint(1, 7)
        m = np.array([[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)]) + n * np.eye(n)  # well-conditioned
        cells, ref = block(m.tolist())
        jobs.append((f"=MINVERSE({ref})", cells))
        want.append(np.linalg.inv(m).ravel())
    bad = []
    for (f, _), res, inv in zip(jobs, evaluate(kvtool, jobs), want):
        got = elements(res)
        if len(got) != len(inv) or any(k not in ("Integer", "Float") or abs(v - e) > 1e-9 for (k, v), e in zip(got, inv)):
            bad.append((f, got, inv))
    assert not bad, bad[:5]
