"""T.TEST, F.TEST, CHISQ.TEST and Z.TEST on random samples against scipy.stats: T.TEST
against ttest_rel and ttest_ind (equal variances and Welch; one tail is half of two), F.TEST
against 2 min(f.cdf, f.sf) in both argument orders, CHISQ.TEST against chi2.sf with
(r - 1)(c - 1) degrees, all to 1e-8 relative; Z.TEST, one-tailed, against
norm.sf((m - x) sqrt(n) / sigma) to 1e-13. F.TEST and CHISQ.TEST take 1 - P of the cumulative probability, which holds
absolute, not relative, digits in a far tail: below 1e-6 they are compared to 1e-14
absolute."""
import math
import random

import numpy as np
import pytest
from scipy import stats

from stat_oracle import close, column, evaluate, number


@pytest.fixture
def rng():
    return random.Random(20261216)


def sample(rng, n, shift=0.0, scale=1.0):
    return [round(rng.gauss(shift, scale), 4) for _ in range(n)]


def test_tests_against_scipy(kvtool, rng):
    items = []
    for _ in range(60):
        na, nb = rng.randint(2, 40), rng.randint(2, 40)
        a = sample(rng, na, rng.uniform(-2, 2), rng.uniform(0.5, 5))
        b = sample(rng, nb, rng.uniform(-2, 2), rng.uniform(0.5, 5))
        cells = column("A", a)
        cells.update(column("B", b))
        ra, rb = f"A1:A{na}", f"B1:B{nb}"
        for tails in (1, 2):
            share = 0.5 if tails == 1 else 1.0
            items.append((f"=T.TEST({ra}, {rb}, {tails}, 2)", cells, share * stats.ttest_ind(a, b, equal_var=True).pvalue, 1e-8, 0))
            items.append((f"=TTEST({ra}, {rb}, {tails}, 3)", cells, share * stats.ttest_ind(a, b, equal_var=False).pvalue, 1e-8, 0))
            m = min(na, nb)
            pcells = column("A", a[:m])
            pcells.update(column("B", b[:m]))
            items.append((f"=T.TEST(A1:A{m}, B1:B{m}, {tails}, 1)", pcells, share * stats.ttest_rel(a[:m], b[:m]).pvalue, 1e-8, 0))
        va, vb = np.var(a, ddof=1), np.var(b, ddof=1)
        f = va / vb
        want = min(2 * min(stats.f.cdf(f, na - 1, nb - 1), stats.f.sf(f, na - 1, nb - 1)), 1.0)
        items.append((f"=F.TEST({ra}, {rb})", cells, want, 1e-8, 1e-14))
        items.append((f"=FTEST({rb}, {ra})", cells, want, 1e-8, 1e-14))
        x = rng.uniform(-3, 3)
        n = len(a)
        if n > 1:
            items.append((f"=Z.TEST({ra}, {x!r})", cells, stats.norm.sf((np.mean(a) - x) * math.sqrt(n) / np.std(a, ddof=1)), 1e-13, 0))
        sigma = rng.uniform(0.1, 5)
        items.append((f"=ZTEST({ra}, {x!r}, {sigma!r})", cells, stats.norm.sf((np.mean(a) - x) * math.sqrt(n) / sigma), 1e-13, 0))
        r, c = rng.randint(2, 6), rng.randint(2, 6)
        observed = np.array([[rng.randint(0, 60) for _ in range(c)] for _ in range(r)], float)
        expected = np.maximum(1.0, observed + np.array([[rng.gauss(0, 1) * math.sqrt(v + 1) for v in row] for row in observed]))
        tcells = {}
        for i in range(r):
            for j in range(c):
                tcells[f"{chr(65 + j)}{i + 1}"] = float(observed[i, j])
                tcells[f"{chr(72 + j)}{i + 1}"] = float(expected[i, j])
        chi2 = float(((observed - expected) ** 2 / expected).sum())
        last = f"{r}"
        items.append((f"=CHISQ.TEST(A1:{chr(64 + c)}{last}, H1:{chr(71 + c)}{last})", tcells,
                      stats.chi2.sf(chi2, (r - 1) * (c - 1)), 1e-8, 1e-14))
    answers = evaluate(kvtool, [(f, c) for f, c, _, _, _ in items])
    bad = [(f, w, a) for (f, _, w, tol, floor), a in zip(items, answers)
           if not close(number(a), float(w), tol, floor if w < 1e-6 else 1e-300)]
    assert not bad, f"{len(bad)} of {len(items)} differ, e.g. {bad[:4]}"
