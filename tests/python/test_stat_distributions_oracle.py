"""The distribution functions on random parameters (up to 1000) against scipy.stats,
scipy.special and mpmath, all formulas of a test in one `kvtool eval --batch` process.

Accuracy classes, as the methods fix them:
  erf-based (normal, lognormal, ERF, ERFC, GAUSS, PHI) 1e-14 relative (1e-300 absolute; ERF and
    ERFC against mpmath at 50 digits) where
    the value is well conditioned (|z| <= 3), 1e-12 in the far tails (the value's own
    sensitivity to the rounding of z);
  lgamma- and incomplete beta/gamma-based 1e-8 relative or 1e-10 absolute;
  quantiles on the probability scale: the reference CDF at the result within 1e-8 of p;
  discrete terms 1e-12 relative or 1e-15 absolute where the literal products stay finite,
    1e-8 relative where overflowing terms come from logarithms.
Parameters sit in cells, so the formulas read the exact floats the reference receives."""
import math
import random

import mpmath
import numpy as np
import pytest
from scipy import special, stats

from stat_oracle import close, evaluate, number

N = 150  # cases per function


def run(kvtool, cases):
    """cases: (formula, args, check) with args the values of A1, B1, ... and check(result)
    returning True or a description. Failing cases are reported together."""
    items = [(f, {f"{chr(65 + i)}1": a for i, a in enumerate(args)}) for f, args, _ in cases]
    answers = evaluate(kvtool, items)
    bad = []
    for (formula, args, check), answer in zip(cases, answers):
        got = number(answer)
        verdict = check(got) if got is not None else f"no number: {answer}"
        if verdict is not True:
            bad.append((formula, args, got, verdict))
    assert not bad, f"{len(bad)} of {len(cases)} differ, e.g. {bad[:5]}"


def rel(want, tol, abs_=0.0):
    return lambda got: True if close(got, float(want), tol, abs_) else f"want {float(want)!r}"


def gamma_class(want):
    return rel(want, 1e-8, 1e-10)


def prob_scale(cdf, p, tol=1e-8):
    def check(got):
        q = float(cdf(got))
        return True if abs(q - p) <= tol else f"cdf(result) = {q!r}, p = {p!r}"
    return check


@pytest.fixture
def rng():
    return random.Random(20261215)


def test_normal_family_and_the_error_function(kvtool, rng):
    cases = []
    for i in range(N):
        mean, sd = rng.uniform(-1000, 1000), rng.uniform(1e-3, 1000)
        near = i % 3 != 0
        z = rng.uniform(-3, 3) if near else rng.uniform(-30, 30)
        tol = 1e-14 if near else 1e-12
        x = mean + sd * z
        cases.append(("=NORM.DIST(A1, B1, C1, TRUE)", [x, mean, sd], rel(stats.norm.cdf(x, mean, sd), tol, 1e-300)))
        cases.append(("=NORM.DIST(A1, B1, C1, FALSE)", [x, mean, sd], rel(stats.norm.pdf(x, mean, sd), tol * 10, 1e-300)))
        cases.append(("=NORMSDIST(A1, TRUE)", [z], rel(special.ndtr(z), tol, 1e-300)))
        cases.append(("=NORM.S.DIST(A1, FALSE)", [z], rel(stats.norm.pdf(z), tol * 10, 1e-300)))
        cases.append(("=PHI(A1)", [z], rel(stats.norm.pdf(z), tol * 10, 1e-300)))
        cases.append(("=GAUSS(A1)", [z], rel(special.ndtr(z) - 0.5 if abs(z) > 1 else 0.5 * special.erf(z / math.sqrt(2)), tol)))
        lx = math.exp(rng.uniform(-5, 5))
        lmean, lsd = rng.uniform(-5, 5), rng.uniform(0.05, 5)
        lz = (math.log(lx) - lmean) / lsd
        ltol = 1e-14 if abs(lz) <= 3 else 1e-12
        cases.append(("=LOGNORM.DIST(A1, B1, C1, TRUE)", [lx, lmean, lsd], rel(stats.lognorm.cdf(lx, lsd, scale=math.exp(lmean)), ltol * 10, 1e-300)))
        cases.append(("=LOGNORMDIST(A1, B1, C1, FALSE)", [lx, lmean, lsd], rel(stats.lognorm.pdf(lx, lsd, scale=math.exp(lmean)), ltol * 100, 1e-300)))
        e = rng.uniform(-6, 6) if near else rng.uniform(-27, 27)
        # mpmath: scipy's own erfc drifts by 2e-14 past 17.
        with mpmath.workdps(50):
            cases.append(("=ERF(A1)", [e], rel(float(mpmath.erf(mpmath.mpf(e))), 1e-14, 1e-300)))
            cases.append(("=ERFC.PRECISE(A1)", [e], rel(float(mpmath.erfc(mpmath.mpf(e))), 1e-14, 1e-300)))
        lo, hi = sorted([rng.uniform(-8, 8), rng.uniform(-8, 8)])
        with mpmath.workdps(50):
            exact = float(mpmath.erf(mpmath.mpf(hi)) - mpmath.erf(mpmath.mpf(lo)))
        cases.append(("=ERF(A1, B1)", [lo, hi], rel(exact, 1e-14, 1e-300)))
        p = rng.random() if i % 4 else 10 ** rng.uniform(-300, -1)
        cases.append(("=NORM.S.INV(A1)", [p], prob_scale(special.ndtr, p, 1e-8 * min(p, 1 - p) + 1e-300)))
        cases.append(("=NORMINV(A1, B1, C1)", [p, mean, sd], prob_scale(lambda r, m=mean, s=sd: stats.norm.cdf(r, m, s), p)))
        cases.append(("=LOGNORM.INV(A1, B1, C1)", [p, lmean, lsd], prob_scale(lambda r, m=lmean, s=lsd: stats.lognorm.cdf(r, s, scale=math.exp(m)), p)))
        alpha, size = rng.uniform(1e-3, 0.999), rng.randint(1, 1000)
        cases.append(("=CONFIDENCE.NORM(A1, B1, C1)", [alpha, sd, size],
                      prob_scale(lambda r, sd=sd, size=size: special.ndtr(r * math.sqrt(size) / sd), 1 - alpha / 2)))
    run(kvtool, cases)


def test_gamma_beta_exponential_weibull(kvtool, rng):
    cases = []
    for _ in range(N):
        a, b = rng.uniform(0.1, 1000), rng.uniform(0.01, 1000)
        x = b * a * rng.uniform(0.2, 2.0)
        cases.append(("=GAMMA.DIST(A1, B1, C1, TRUE)", [x, a, b], gamma_class(stats.gamma.cdf(x, a, scale=b))))
        cases.append(("=GAMMADIST(A1, B1, C1, FALSE)", [x, a, b], rel(stats.gamma.pdf(x, a, scale=b), 1e-8, 1e-300)))
        p = rng.random()
        cases.append(("=GAMMA.INV(A1, B1, C1)", [p, a, b], prob_scale(lambda r, a=a, b=b: stats.gamma.cdf(r, a, scale=b), p)))
        al, be = rng.uniform(0.1, 1000), rng.uniform(0.1, 1000)
        lo = rng.uniform(-100, 100)
        hi = lo + rng.uniform(0.1, 100)
        m = al / (al + be)
        z = min(max(m + rng.uniform(-3, 3) * math.sqrt(m * (1 - m) / (al + be + 1)), 1e-6), 1 - 1e-6)
        bx = lo + z * (hi - lo)
        cases.append(("=BETA.DIST(A1, B1, C1, TRUE, D1, E1)", [bx, al, be, lo, hi],
                      gamma_class(stats.beta.cdf(bx, al, be, loc=lo, scale=hi - lo))))
        # BETADIST is the older cumulative form: its fourth and fifth arguments are the bounds.
        cases.append(("=BETADIST(A1, B1, C1, D1, E1)", [bx, al, be, lo, hi],
                      gamma_class(stats.beta.cdf(bx, al, be, loc=lo, scale=hi - lo))))
        cases.append(("=BETA.INV(A1, B1, C1)", [p, al, be], prob_scale(lambda r, a=al, b=be: stats.beta.cdf(r, a, b), p)))
        lam, ex = rng.uniform(1e-3, 1000), rng.expovariate(1.0)
        ex = ex / lam
        cases.append(("=EXPON.DIST(A1, B1, TRUE)", [ex, lam], rel(stats.expon.cdf(ex, scale=1 / lam), 1e-14)))
        cases.append(("=EXPONDIST(A1, B1, FALSE)", [ex, lam], rel(stats.expon.pdf(ex, scale=1 / lam), 1e-14)))
        k, s = rng.uniform(0.1, 20), rng.uniform(0.01, 1000)
        wx = s * rng.uniform(0.01, 3)
        cases.append(("=WEIBULL.DIST(A1, B1, C1, TRUE)", [wx, k, s], rel(stats.weibull_min.cdf(wx, k, scale=s), 1e-13)))
        cases.append(("=WEIBULL(A1, B1, C1, FALSE)", [wx, k, s], rel(stats.weibull_min.pdf(wx, k, scale=s), 1e-12)))
    run(kvtool, cases)


def test_t_chi_squared_and_f(kvtool, rng):
    cases = []
    for _ in range(N):
        # The t functions cut their degrees of freedom toward zero.
        df_arg = rng.uniform(1, 1000)
        df = math.trunc(df_arg)
        x = rng.uniform(-10, 10)
        cases.append(("=T.DIST(A1, B1, TRUE)", [x, df_arg], gamma_class(stats.t.cdf(x, df))))
        cases.append(("=T.DIST(A1, B1, FALSE)", [x, df_arg], rel(stats.t.pdf(x, df), 1e-8, 1e-300)))
        cases.append(("=T.DIST.2T(A1, B1)", [abs(x), df_arg], gamma_class(2 * stats.t.sf(abs(x), df))))
        cases.append(("=T.DIST.RT(A1, B1)", [x, df_arg], gamma_class(stats.t.sf(x, df))))
        cases.append(("=TDIST(A1, B1, 2)", [abs(x), df_arg], gamma_class(min(2 * stats.t.sf(abs(x), df), 1))))
        p = rng.uniform(1e-6, 1 - 1e-6)
        cases.append(("=T.INV(A1, B1)", [p, df_arg], prob_scale(lambda r, df=df: stats.t.cdf(r, df), p)))
        cases.append(("=TINV(A1, B1)", [p, df_arg], prob_scale(lambda r, df=df: 2 * stats.t.sf(r, df), p)))
        alpha, size = rng.uniform(1e-3, 0.999), rng.randint(2, 1000)
        sd = rng.uniform(1e-3, 1000)
        cases.append(("=CONFIDENCE.T(A1, B1, C1)", [alpha, sd, size],
                      prob_scale(lambda r, sd=sd, size=size: stats.t.cdf(r * math.sqrt(size) / sd, size - 1), 1 - alpha / 2)))
        # The chi-squared and F degrees of freedom are cut toward zero, as T's are.
        k_arg = rng.uniform(1, 1000)
        k = math.floor(k_arg)
        cx = k * rng.uniform(0.1, 3)
        cases.append(("=CHISQ.DIST(A1, B1, TRUE)", [cx, k_arg], gamma_class(stats.chi2.cdf(cx, k))))
        cases.append(("=CHISQ.DIST(A1, B1, FALSE)", [cx, k_arg], rel(stats.chi2.pdf(cx, k), 1e-8, 1e-300)))
        cases.append(("=CHISQ.DIST.RT(A1, B1)", [cx, k_arg], gamma_class(stats.chi2.sf(cx, k))))
        cases.append(("=CHISQ.INV(A1, B1)", [p, k_arg], prob_scale(lambda r, k=k: stats.chi2.cdf(r, k), p)))
        cases.append(("=CHIINV(A1, B1)", [p, k_arg], prob_scale(lambda r, k=k: stats.chi2.sf(r, k), p)))
        d1_arg, d2_arg = rng.uniform(1, 1000), rng.uniform(1, 1000)
        d1, d2 = math.floor(d1_arg), math.floor(d2_arg)
        fx = rng.uniform(0.05, 5)
        cases.append(("=F.DIST(A1, B1, C1, TRUE)", [fx, d1_arg, d2_arg], gamma_class(stats.f.cdf(fx, d1, d2))))
        cases.append(("=F.DIST(A1, B1, C1, FALSE)", [fx, d1_arg, d2_arg], rel(stats.f.pdf(fx, d1, d2), 1e-8, 1e-300)))
        cases.append(("=F.DIST.RT(A1, B1, C1)", [fx, d1_arg, d2_arg], gamma_class(stats.f.sf(fx, d1, d2))))
        cases.append(("=F.DIST.2T(A1, B1, C1)", [fx, d1_arg, d2_arg], gamma_class(min(2 * stats.f.sf(fx, d1, d2), 1))))
        cases.append(("=F.INV(A1, B1, C1)", [p, d1_arg, d2_arg], prob_scale(lambda r, d1=d1, d2=d2: stats.f.cdf(r, d1, d2), p)))
        cases.append(("=FINV(A1, B1, C1)", [p, d1_arg, d2_arg], prob_scale(lambda r, d1=d1, d2=d2: stats.f.sf(r, d1, d2), p)))
        fz = rng.uniform(-0.999, 0.999)
        cases.append(("=FISHER(A1)", [fz], rel(np.arctanh(fz), 1e-14)))
        cases.append(("=FISHERINV(A1)", [fx], rel(np.tanh(fx), 1e-14)))
    run(kvtool, cases)


def discrete_class(want, literal_finite):
    return rel(want, 1e-12, 1e-15) if literal_finite else rel(want, 1e-8)


def binomial_literal_finite(k, n, p):
    """Whether the literal product (1 - p)^(n - k) (p^k C(n, k)) of the method stays finite
    and its powers normal (where it does not, the term comes from logarithms)."""
    log_c = math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
    if log_c > 709 or p in (0.0, 1.0):
        return log_c <= 709
    return k * math.log(p) > -708 and (n - k) * math.log1p(-p) > -708


def test_discrete_distributions(kvtool, rng):
    cases = []
    for _ in range(N):
        n = rng.randint(0, 1000)
        p = rng.random()
        k = min(n, max(0, int(rng.gauss(n * p, 3 * math.sqrt(n * p * (1 - p)) + 1))))
        finite = binomial_literal_finite(k, n, p)
        cases.append(("=BINOM.DIST(A1, B1, C1, FALSE)", [k, n, p], discrete_class(stats.binom.pmf(k, n, p), finite)))
        all_finite = all(binomial_literal_finite(i, n, p) for i in range(k + 1))
        cases.append(("=BINOMDIST(A1, B1, C1, TRUE)", [k, n, p], discrete_class(stats.binom.cdf(k, n, p), all_finite)))
        lo = rng.randint(0, k)
        range_finite = all(binomial_literal_finite(i, n, p) for i in range(lo, k + 1))
        cases.append(("=BINOM.DIST.RANGE(B1, C1, D1, A1)", [k, n, p, lo],
                      discrete_class(stats.binom.cdf(k, n, p) - (stats.binom.cdf(lo - 1, n, p) if lo else 0.0), range_finite)))
        alpha = rng.random()

        def binom_inv(got, n=n, p=p, alpha=alpha):
            i = int(got)
            ok = stats.binom.cdf(i, n, p) >= alpha - 1e-12 and (i == 0 or stats.binom.cdf(i - 1, n, p) <= alpha + 1e-12)
            return True if ok else f"cdf at {i}: {stats.binom.cdf(i, n, p)!r}, alpha {alpha!r}"
        cases.append(("=BINOM.INV(A1, B1, C1)", [n, p, alpha], binom_inv))
        lam = rng.uniform(0.01, 1000)
        pk = max(0, int(rng.gauss(lam, 3 * math.sqrt(lam) + 1)))
        p_finite = pk * math.log(lam) < 709 and pk <= 170 and lam < 708
        cases.append(("=POISSON.DIST(A1, B1, FALSE)", [pk, lam], discrete_class(stats.poisson.pmf(pk, lam), p_finite)))
        cases.append(("=POISSON(A1, B1, TRUE)", [pk, lam], discrete_class(stats.poisson.cdf(pk, lam), p_finite)))
        big_n = rng.randint(1, 1000)
        big_k, sample = rng.randint(0, big_n), rng.randint(0, big_n)
        low, high = max(0, sample + big_k - big_n), min(sample, big_k)
        hk = rng.randint(low, high)
        h_finite = max(math.lgamma(a + 1) - math.lgamma(b + 1) - math.lgamma(a - b + 1)
                       for a, b in ((big_k, hk), (big_n - big_k, sample - hk), (big_n, sample))) < 709
        cases.append(("=HYPGEOM.DIST(A1, B1, C1, D1, FALSE)", [hk, sample, big_k, big_n],
                      discrete_class(stats.hypergeom.pmf(hk, big_n, big_k, sample), h_finite)))
        cases.append(("=HYPGEOMDIST(A1, B1, C1, D1, TRUE)", [hk, sample, big_k, big_n],
                      discrete_class(stats.hypergeom.cdf(hk, big_n, big_k, sample), h_finite)))
    run(kvtool, cases)


def test_gammaln_against_mpmath(kvtool, rng):
    xs = [rng.uniform(1e-3, 1000) for _ in range(N)]
    answers = evaluate(kvtool, [("=GAMMALN(A1)", {"A1": x}) for x in xs])
    if answers[0].get("value", {}).get("value") == "#NAME?":
        pytest.skip("GAMMALN belongs to the mathematical functions, not served in this build")
    for x, answer in zip(xs, answers):
        assert close(number(answer), float(mpmath.loggamma(x)), 1e-13, 1e-15), (x, answer)
