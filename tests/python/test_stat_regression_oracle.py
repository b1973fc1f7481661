"""LINEST, LOGEST, TREND, GROWTH, SLOPE, INTERCEPT, RSQ, STEYX and FORECAST.LINEAR against
statsmodels OLS (params, bse, rsquared, fvalue, df_resid, ess, ssr) and numpy.polyfit on
well-conditioned random designs: k from 1 to 4 x columns, n from 6 to 200 rows, with and
without the constant, to 1e-9 relative."""
import math
import random

import numpy as np
import pytest
import statsmodels.api as sm

from stat_oracle import close, evaluate, number, numbers

REL = 1e-9
LETTERS = "BCDE"


def design(rng, n, k):
    x = np.array([[rng.uniform(-10, 10) for _ in range(k)] for _ in range(n)])
    beta = np.array([rng.uniform(-5, 5) for _ in range(k)])
    y = 3.0 + x @ beta + np.array([rng.gauss(0, 2) for _ in range(n)])
    return x, y


def cells_of(x, y):
    cells = {f"A{i + 1}": float(v) for i, v in enumerate(y)}
    for j in range(x.shape[1]):
        cells.update({f"{LETTERS[j]}{i + 1}": float(v) for i, v in enumerate(x[:, j])})
    return cells


def linest_layout(fit, k, constant, log_y=False):
    """The five rows of LINEST from a statsmodels fit (params b1..bk[, b0] in design order),
    None where the layout holds #N/A."""
    order = list(range(k - 1, -1, -1)) + ([k] if constant else [])
    coef = [fit.params[j] for j in order]
    se = [fit.bse[j] for j in order]
    if not constant:
        # The layout keeps its k + 1 columns: b is 0 (1 for LOGEST), and it has no standard
        # error (#N/A).
        coef.append(0.0)
        se.append(None)
    if log_y:
        coef = [math.exp(c) for c in coef]
    pad = [None] * (len(coef) - 2)
    rows = coef + se + [fit.rsquared, math.sqrt(fit.ssr / fit.df_resid)] + pad
    rows += [fit.fvalue, fit.df_resid] + pad + [fit.ess, fit.ssr] + pad
    return rows


@pytest.fixture
def rng():
    return random.Random(1512)


def test_linest_logest_trend_growth(kvtool, rng):
    items, wants = [], []
    for _ in range(40):
        k = rng.randint(1, 4)
        n = rng.randint(6, 200)
        x, y = design(rng, n, k)
        cells = cells_of(x, y)
        ry, rx = f"A1:A{n}", f"B1:{LETTERS[k - 1]}{n}"
        for constant in (True, False):
            flag = "TRUE" if constant else "FALSE"
            exog = sm.add_constant(x, prepend=False) if constant else x
            fit = sm.OLS(y, exog).fit()
            items.append((f"=LINEST({ry}, {rx}, {flag}, TRUE)", cells))
            wants.append(linest_layout(fit, k, constant))
            new_x = np.array([[rng.uniform(-10, 10) for _ in range(k)] for _ in range(3)])
            ncells = dict(cells)
            for j in range(k):
                ncells.update({f"{LETTERS[j]}{n + 1 + i}": float(v) for i, v in enumerate(new_x[:, j])})
            rnew = f"B{n + 1}:{LETTERS[k - 1]}{n + 3}"
            items.append((f"=TREND({ry}, {rx}, {rnew}, {flag})", ncells))
            exog_new = sm.add_constant(new_x, prepend=False, has_constant="add") if constant else new_x
            wants.append(list(fit.predict(exog_new)))
            # Positive y for the logarithmic fits.
            ly = np.exp(y / 10)
            lcells = dict(cells)
            lcells.update({f"A{i + 1}": float(v) for i, v in enumerate(ly)})
            lfit = sm.OLS(np.log(ly), exog).fit()
            items.append((f"=LOGEST({ry}, {rx}, {flag}, TRUE)", lcells))
            wants.append(linest_layout(lfit, k, constant, log_y=True))
            # GROWTH refuses x <= 0: positive x, the known x standing in for the new ones.
            px = np.abs(x) + 0.5
            gcells = dict(lcells)
            for j in range(k):
                gcells.update({f"{LETTERS[j]}{i + 1}": float(v) for i, v in enumerate(px[:, j])})
            pexog = sm.add_constant(px, prepend=False) if constant else px
            gfit = sm.OLS(np.log(ly), pexog).fit()
            items.append((f"=GROWTH({ry}, {rx}, , {flag})", gcells))
            wants.append(list(np.exp(gfit.predict(pexog))))
    answers = evaluate(kvtool, items)
    bad = []
    for (formula, _), want, answer in zip(items, wants, answers):
        got = numbers(answer) if "error" not in answer else None
        if got is None or len(got) != len(want):
            bad.append((formula, "shape", answer if got is None else len(got)))
            continue
        for i, (g, w) in enumerate(zip(got, want)):
            if w is None:
                if g != "#N/A":
                    bad.append((formula, i, g, "#N/A"))
                    break
                continue
            # Tiny entries (a coefficient near 0) are compared at the scale of their row.
            if not close(g, float(w), REL, REL * max(abs(float(v)) for v in want if v is not None)):
                bad.append((formula, i, g, w))
                break
    assert not bad, f"{len(bad)} of {len(items)} differ, e.g. {bad[:4]}"


def test_one_variable_statistics(kvtool, rng):
    items, wants = [], []
    for _ in range(60):
        n = rng.randint(6, 200)
        x, y = design(rng, n, 1)
        xs = x[:, 0]
        cells = cells_of(x, y)
        ry, rx = f"A1:A{n}", f"B1:B{n}"
        slope, intercept = np.polyfit(xs, y, 1)
        fit = sm.OLS(y, sm.add_constant(xs, prepend=False)).fit()
        x0 = rng.uniform(-20, 20)
        for formula, want in [
            (f"=SLOPE({ry}, {rx})", slope),
            (f"=INTERCEPT({ry}, {rx})", intercept),
            (f"=RSQ({ry}, {rx})", fit.rsquared),
            (f"=STEYX({ry}, {rx})", math.sqrt(fit.ssr / fit.df_resid)),
            (f"=FORECAST.LINEAR({x0!r}, {ry}, {rx})", intercept + slope * x0),
            (f"=FORECAST({x0!r}, {ry}, {rx})", intercept + slope * x0),
            (f"=INDEX(LINEST({ry}, {rx}), 1, 1)", slope),
            (f"=INDEX(LINEST({ry}), 1, 1)", np.polyfit(np.arange(1, n + 1), y, 1)[0]),
        ]:
            items.append((formula, cells))
            wants.append(float(want))
    answers = evaluate(kvtool, items)
    bad = [(f, w, a) for (f, _), w, a in zip(items, wants, answers) if not close(number(a), w, REL, REL * 10)]
    assert not bad, f"{len(bad)} of {len(items)} differ, e.g. {bad[:4]}"
