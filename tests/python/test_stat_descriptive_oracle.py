"""Descriptive statistics on random lists against Python's statistics module (exact rational
arithmetic where it applies), numpy and scipy.stats, to 1e-12 relative.

Each list sits in column A (and a second one in column B), with texts, Booleans and empty
cells scattered among the numbers, which every function here skips."""
import math
import random
import statistics
from fractions import Fraction

import numpy as np
import pytest
from scipy import stats

from stat_oracle import close, column, evaluate, number, numbers

ROUNDS = 40
REL = 1e-12


def random_list(rng, n, positive=False, whole=False):
    out = []
    for _ in range(n):
        if whole:
            x = rng.randint(1 if positive else -20, 20)
        elif rng.random() < 0.5:
            x = rng.randint(1 if positive else -1000, 1000)
        else:
            x = round(rng.uniform(0.001 if positive else -1000, 1000), rng.randint(0, 6)) or 0.5
        out.append(x)
    return out


def scatter(rng, values):
    """The values as cells with non-numbers among them: (cells, numbers in order)."""
    laid = []
    for v in values:
        while rng.random() < 0.15:
            laid.append(rng.choice(["text", True, None, "5"]))
        laid.append(v)
    return laid


def exact(xs):
    return [Fraction(x) for x in xs]


@pytest.fixture
def rng():
    return random.Random(4122026)


def check_all(kvtool, items):
    """items: (formula, cells, want[, absolute]) with want a float or a list of floats; a
    value that cancels (a sum of mixed signs) is compared to 1e-12 of the size of its terms,
    given as the absolute tolerance."""
    answers = evaluate(kvtool, [(item[0], item[1]) for item in items])
    bad = []
    for item, answer in zip(items, answers):
        formula, _, want = item[:3]
        absolute = item[3] if len(item) > 3 else 1e-300
        if isinstance(want, list):
            got = numbers(answer)
            ok = len(got) == len(want) and all(close(g, float(w), REL, absolute) for g, w in zip(got, want))
        else:
            got = number(answer)
            ok = close(got, float(want), REL, absolute)
        if not ok:
            bad.append((formula, got, want))
    assert not bad, f"{len(bad)} of {len(items)} differ, e.g. {bad[:5]}"


def test_moments_and_means(kvtool, rng):
    items = []
    for _ in range(ROUNDS):
        xs = random_list(rng, rng.randint(4, 60))
        laid = scatter(rng, xs)
        cells = column("A", laid)
        rng_ref = f"A1:A{len(laid)}"
        fx = exact(xs)
        mean = sum(fx) / len(fx)
        devsq = sum((x - mean) ** 2 for x in fx)
        size = REL * float(sum(abs(x) for x in fx) / len(fx))
        items += [
            (f"=AVERAGE({rng_ref})", cells, mean, size),
            (f"=VAR.S({rng_ref})", cells, statistics.variance(fx)),
            (f"=VAR.P({rng_ref})", cells, statistics.pvariance(fx)),
            (f"=STDEV.S({rng_ref})", cells, math.sqrt(statistics.variance(fx))),
            (f"=STDEVP({rng_ref})", cells, math.sqrt(statistics.pvariance(fx))),
            (f"=DEVSQ({rng_ref})", cells, devsq),
            (f"=AVEDEV({rng_ref})", cells, sum(abs(x - mean) for x in fx) / len(fx)),
            (f"=SKEW({rng_ref})", cells, stats.skew(xs, bias=False), REL * 10),
            (f"=SKEW.P({rng_ref})", cells, stats.skew(xs, bias=True), REL * 10),
            (f"=KURT({rng_ref})", cells, stats.kurtosis(xs, bias=False), REL * 10),
            (f"=MEDIAN({rng_ref})", cells, statistics.median(fx)),
            (f"=MAX({rng_ref})", cells, max(xs)),
            (f"=MIN({rng_ref})", cells, min(xs)),
            (f"=COUNT({rng_ref})", cells, len(xs)),
        ]
        pos = random_list(rng, rng.randint(1, 60), positive=True)
        pcells = column("A", scatter(rng, pos))
        pref = f"A1:A{len(pcells) + 100}"
        items += [
            (f"=GEOMEAN({pref})", pcells, stats.gmean(pos)),
            (f"=HARMEAN({pref})", pcells, statistics.harmonic_mean(exact(pos))),
        ]
    check_all(kvtool, items)


def test_order_statistics(kvtool, rng):
    items = []
    for _ in range(ROUNDS):
        xs = random_list(rng, rng.randint(4, 60))
        laid = scatter(rng, xs)
        cells = column("A", laid)
        ref = f"A1:A{len(laid)}"
        n = len(xs)
        ordered = sorted(xs)
        k = rng.randint(1, n)
        items += [
            (f"=LARGE({ref}, {k})", cells, float(np.partition(np.array(xs, float), n - k)[n - k])),
            (f"=SMALL({ref}, {k})", cells, float(np.partition(np.array(xs, float), k - 1)[k - 1])),
        ]
        q_inc = statistics.quantiles(exact(xs), n=4, method="inclusive")
        q_exc = statistics.quantiles(exact(xs), n=4, method="exclusive")
        items += [(f"=QUARTILE.INC({ref}, {q})", cells, q_inc[q - 1]) for q in (1, 2, 3)]
        items += [(f"=QUARTILE({ref}, 0)", cells, ordered[0]), (f"=QUARTILE({ref}, 4)", cells, ordered[-1])]
        items += [(f"=QUARTILE.EXC({ref}, {q})", cells, q_exc[q - 1]) for q in (1, 2, 3) if q * (n + 1) / 4 >= 1]
        for _ in range(3):
            p = rng.uniform(1 / (n + 1), n / (n + 1))
            items.append((f"=PERCENTILE.EXC({ref}, {p!r})", cells, np.percentile(xs, 100 * p, method="weibull")))
            p = rng.random()
            items.append((f"=PERCENTILE({ref}, {p!r})", cells, np.percentile(xs, 100 * p, method="linear")))
        share = rng.choice([0, 0.1, 0.2, 0.25, 0.5, 0.8])
        items.append((f"=TRIMMEAN({ref}, {share})", cells, stats.trim_mean(xs, share / 2)))
        x = rng.choice(xs)
        items += [
            (f"=RANK.AVG({x!r}, {ref})", cells, stats.rankdata([-v for v in xs], method="average")[xs.index(x)]),
            (f"=RANK.AVG({x!r}, {ref}, 1)", cells, stats.rankdata(xs, method="average")[xs.index(x)]),
            (f"=RANK.EQ({x!r}, {ref})", cells, stats.rankdata([-v for v in xs], method="min")[xs.index(x)]),
            (f"=RANK({x!r}, {ref}, 1)", cells, stats.rankdata(xs, method="min")[xs.index(x)]),
        ]
        # Modes of whole numbers and of decimals drawn from a few values, so that they repeat:
        # the most frequent, ascending.
        pool = [round(rng.uniform(-50, 50), rng.randint(0, 3)) for _ in range(6)]
        for drawn in (random_list(rng, rng.randint(2, 40), whole=True), [rng.choice(pool) for _ in range(rng.randint(2, 30))]):
            if max(drawn.count(v) for v in drawn) < 2:
                continue
            wcells = column("B", scatter(rng, drawn))
            wref = f"B1:B{len(wcells) + 50}"
            modes = sorted(statistics.multimode(drawn))
            items += [(f"=MODE.SNGL({wref})", wcells, modes[0]), (f"=MODE.MULT({wref})", wcells, modes)]
        bins = sorted(set(rng.sample(range(-1000, 1000), rng.randint(1, 8))))
        bcells = dict(cells)
        bcells.update(column("C", bins))
        counts = np.bincount(np.searchsorted(np.array(bins, float), np.array(xs, float), side="left"), minlength=len(bins) + 1)
        items.append((f"=FREQUENCY({ref}, C1:C{len(bins)})", bcells, [float(c) for c in counts]))
    check_all(kvtool, items)


def test_paired_statistics(kvtool, rng):
    items = []
    for _ in range(ROUNDS):
        n = rng.randint(3, 60)
        xs, ys = random_list(rng, n), random_list(rng, n)
        # Non-numbers at independent positions: the pairs holding one are dropped from both.
        lx = [v if rng.random() > 0.1 else rng.choice(["t", None, True]) for v in xs]
        ly = [v if rng.random() > 0.1 else rng.choice(["t", None, False]) for v in ys]
        keep = [i for i in range(n) if isinstance(lx[i], (int, float)) and not isinstance(lx[i], bool)
                and isinstance(ly[i], (int, float)) and not isinstance(ly[i], bool)]
        if len(keep) < 3:
            continue
        px, py = np.array([xs[i] for i in keep], float), np.array([ys[i] for i in keep], float)
        cells = column("A", lx)
        cells.update(column("B", ly))
        a, b = f"A1:A{n}", f"B1:B{n}"
        fx, fy = exact(px), exact(py)
        mx, my = sum(fx) / len(fx), sum(fy) / len(fy)
        sxy = sum((u - mx) * (v - my) for u, v in zip(fx, fy))
        spread = float(math.sqrt(sum((u - mx) ** 2 for u in fx) * sum((v - my) ** 2 for v in fy)))
        squares = float(sum(u * u + v * v for u, v in zip(fx, fy)))
        items += [
            (f"=CORREL({a}, {b})", cells, np.corrcoef(px, py)[0, 1], REL * 10),
            (f"=PEARSON({a}, {b})", cells, np.corrcoef(px, py)[0, 1], REL * 10),
            (f"=COVARIANCE.P({a}, {b})", cells, sxy / len(fx), REL * spread / len(fx)),
            (f"=COVARIANCE.S({a}, {b})", cells, sxy / (len(fx) - 1), REL * spread / (len(fx) - 1)),
            (f"=COVAR({a}, {b})", cells, sxy / len(fx), REL * spread / len(fx)),
            (f"=SUMXMY2({a}, {b})", cells, sum((u - v) ** 2 for u, v in zip(fx, fy))),
            (f"=SUMX2MY2({a}, {b})", cells, sum(u * u - v * v for u, v in zip(fx, fy)), REL * squares),
            (f"=SUMX2PY2({a}, {b})", cells, squares),
        ]
    check_all(kvtool, items)
