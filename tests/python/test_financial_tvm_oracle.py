"""Time-value-of-money and cash-flow functions through `kvtool eval --batch`, against
numpy-financial on random inputs: up to 120 periods, rates up to 5%, payment types 0 and 1 as
numpy-financial's "end" and "begin".

Values travel in cells (JSON numbers, so every digit arrives), formulas read them by address.
Differences are measured against the scale of the inputs (the amounts a function adds up), so
that a result that is a small difference of large amounts is not held to digits it never had."""
import json
import math
import random

import numpy as np
import numpy_financial as npf

REL = 1e-10
WHEN = {0: "end", 1: "begin"}


def run_batch(kvtool, cases):
    """Evaluates (formula, cells) pairs in one kvtool process; returns the parsed result lines."""
    text = "".join(json.dumps({"formula": f, "cells": c}) + "\n" for f, c in cases)
    proc = kvtool("eval", "--batch", input_text=text)
    assert proc.returncode == 0, proc.stderr
    out = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(out) == len(cases)
    return out


def number(result):
    assert "error" not in result, result
    assert result["case"] == "Float", result
    return result["value"]["value"]


def cells_of(*values):
    return {f"A{i + 1}": float(v) for i, v in enumerate(values)}


def refs(n):
    return ", ".join(f"A{i + 1}" for i in range(n))


def close(ours, theirs, scale):
    return abs(ours - theirs) <= REL * max(abs(theirs), scale)


def annuity(rng):
    rate = rng.choice([0.0, rng.uniform(1e-4, 0.05), rng.uniform(1e-4, 0.05)])
    nper = rng.randint(1, 120)
    pv = rng.uniform(-1e5, 1e5)
    fv = rng.choice([0.0, rng.uniform(-1e4, 1e4)])
    typ = rng.randint(0, 1)
    return rate, nper, pv, fv, typ


def test_annuity_functions_match_numpy_financial(kvtool):
    rng = random.Random(4401)
    cases, expect = [], []
    for _ in range(300):
        rate, nper, pv, fv, typ = annuity(rng)
        when = WHEN[typ]
        with np.errstate(divide="ignore", invalid="ignore"):  # numpy-financial's rate-0 branch
            pmt = float(npf.pmt(rate, nper, pv, fv, when))
        scale = abs(pv) + abs(fv) + abs(pmt) * nper
        per = rng.randint(1, nper)
        with np.errstate(divide="ignore", invalid="ignore"):
            want = [
                (pmt, abs(pmt)),
                (float(npf.pv(rate, nper, pmt, fv, when)), scale),
                (float(npf.fv(rate, nper, pmt, pv, when)), scale),
                (float(npf.ipmt(rate, per, nper, pv, fv, when)), abs(pmt) + (abs(pv) + abs(fv)) * rate),
                (float(npf.ppmt(rate, per, nper, pv, fv, when)), abs(pmt) + (abs(pv) + abs(fv)) * rate),
            ]
        cases += [
            (f"PMT({refs(5)})", cells_of(rate, nper, pv, fv, typ)),
            (f"PV({refs(5)})", cells_of(rate, nper, pmt, fv, typ)),
            (f"FV({refs(5)})", cells_of(rate, nper, pmt, pv, typ)),
            (f"IPMT({refs(6)})", cells_of(rate, per, nper, pv, fv, typ)),
            (f"PPMT({refs(6)})", cells_of(rate, per, nper, pv, fv, typ)),
        ]
        expect += want
        if pmt != 0 and rate > 0:
            cases.append((f"NPER({refs(5)})", cells_of(rate, pmt, pv, fv, typ)))
            expect.append((float(npf.nper(rate, pmt, pv, fv, when)), nper))
    results = run_batch(kvtool, cases)
    bad = [(f, c, r, e) for (f, c), r, e in zip(cases, results, expect) if not close(number(r), e[0], e[1])]
    assert not bad, bad[:5]


def test_rate_matches_numpy_financial_where_newton_converges(kvtool):
    rng = random.Random(4402)
    cases, expect = [], []
    while len(cases) < 200:
        rate = rng.uniform(1e-3, 0.05)
        nper = rng.randint(2, 120)
        pv = rng.uniform(1e3, 1e5)
        fv = rng.choice([0.0, rng.uniform(-pv, pv)])
        typ = rng.randint(0, 1)
        pmt = float(npf.pmt(rate, nper, pv, fv, WHEN[typ]))
        theirs = float(npf.rate(nper, pmt, pv, fv, WHEN[typ], guess=0.1, tol=1e-13, maxiter=100))
        if math.isnan(theirs):
            continue
        cases.append((f"RATE({refs(5)})", cells_of(nper, pmt, pv, fv, typ)))
        expect.append(theirs)
    results = run_batch(kvtool, cases)
    bad = [(f, c, r, e) for (f, c), r, e in zip(cases, results, expect) if not close(number(r), e, 0)]
    assert not bad, bad[:5]


def test_cumulative_parts_are_sums_of_period_parts(kvtool):
    rng = random.Random(4403)
    cases, expect = [], []
    for _ in range(150):
        rate = rng.uniform(1e-4, 0.05)
        nper = rng.randint(1, 120)
        pv = rng.uniform(1e2, 1e6)
        typ = rng.randint(0, 1)
        start = rng.randint(1, nper)
        end = rng.randint(start, nper)
        periods = np.arange(start, end + 1)
        interest = float(np.sum(npf.ipmt(rate, periods, nper, pv, 0, WHEN[typ])))
        principal = float(np.sum(npf.ppmt(rate, periods, nper, pv, 0, WHEN[typ])))
        cells = cells_of(rate, nper, pv, start, end, typ)
        cases += [(f"CUMIPMT({refs(6)})", cells), (f"CUMPRINC({refs(6)})", cells)]
        expect += [(interest, pv), (principal, pv)]
    results = run_batch(kvtool, cases)
    bad = [(f, c, r, e) for (f, c), r, e in zip(cases, results, expect) if not close(number(r), e[0], e[1])]
    assert not bad, bad[:5]


def flows_with_rate(rng, rate, n):
    """A conventional investment: one outlay, then n positive returns, whose rate is `rate`."""
    returns = [rng.uniform(1, 1000) for _ in range(n)]
    outlay = -sum(v / (1 + rate) ** (i + 1) for i, v in enumerate(returns))
    return [outlay] + returns


def test_cash_flow_functions_match_numpy_financial(kvtool):
    rng = random.Random(4404)
    cases, expect = [], []
    for _ in range(150):
        n = rng.randint(1, 119)
        flows = [rng.uniform(-1000, 1000) for _ in range(n + 1)]
        rate = rng.uniform(0, 0.05)
        cells = {f"B{i + 1}": v for i, v in enumerate(flows)}
        cells["A1"] = rate
        scale = sum(abs(v) for v in flows)
        cases.append((f"NPV(A1, B1:B{n + 1})", cells))
        expect.append((float(npf.npv(rate, [0.0] + flows)), scale))
        finance, reinvest = rng.uniform(0, 0.05), rng.uniform(0, 0.05)
        if any(v < 0 for v in flows) and any(v > 0 for v in flows):
            cells_m = dict(cells, A2=finance, A3=reinvest)
            cases.append((f"MIRR(B1:B{n + 1}, A2, A3)", cells_m))
            expect.append((float(npf.mirr(flows, finance, reinvest)), 0))
    results = run_batch(kvtool, cases)
    bad = [(f, r, e) for (f, c), r, e in zip(cases, results, expect) if not close(number(r), e[0], e[1])]
    assert not bad, bad[:5]


def newton_converges(flows, guess=0.1):
    """Whether Newton's method on the net present value settles (a step below 1e-10 within 100
    steps) from the guess; where it does not, IRR answers #NUM! by design."""
    r = guess
    for _ in range(100):
        try:
            f = sum(v / (1 + r) ** i for i, v in enumerate(flows))
            df = -sum(i * v / (1 + r) ** (i + 1) for i, v in enumerate(flows))
            step = f / df
        except (ZeroDivisionError, OverflowError):
            return False
        if isinstance(step, complex) or math.isnan(step):
            return False
        r -= step
        if abs(step) < 1e-10:
            return True
    return False


def test_irr_matches_numpy_financial(kvtool):
    rng = random.Random(4405)
    cases, expect = [], []
    while len(cases) < 150:
        rate = rng.uniform(1e-3, 0.05)
        flows = flows_with_rate(rng, rate, rng.randint(1, 119))
        if not newton_converges(flows):
            continue
        theirs = float(npf.irr(flows))
        if math.isnan(theirs):
            # numpy-financial finds no exactly real root among the polynomial's eigenvalues;
            # the constructed rate is the answer.
            theirs = rate
        cells = {f"B{i + 1}": v for i, v in enumerate(flows)}
        cases.append((f"IRR(B1:B{len(flows)})", cells))
        expect.append((theirs, rate))
    results = run_batch(kvtool, cases)
    bad = [(f, r, e) for (f, c), r, e in zip(cases, results, expect)
           if not (close(number(r), e[0], 0) and close(number(r), e[1], 0))]
    assert not bad, bad[:5]
