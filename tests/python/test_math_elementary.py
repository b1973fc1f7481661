"""The elementary, hyperbolic, list and counting functions through `kvtool eval --batch`, on
random arguments, against Python computing the same formulas on the same C library (equal bits
and equal kind), against mpmath (1e-13 relative, away from cancellation) and, for the counting
functions, against Python's exact integers (exact below 2^53, 1e-14 relative beyond).

The helpers here (`evaluate`, `outcome`, `normal`) serve the other test_math_* files too."""
import ctypes
import ctypes.util
import math
import random

import mpmath

# Evaluates (formula, cells) pairs in one kvtool run; returns kvtool's result objects.
from test_array_functions_numpy import run_batch as evaluate

TWO63 = 9223372036854775808.0
LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("pow", "exp", "log", "log10", "log2", "log1p", "sinh", "cosh", "tanh", "asinh", "acosh", "tan", "fmod"):
    getattr(LIBM, _name).restype = ctypes.c_double
    getattr(LIBM, _name).argtypes = [ctypes.c_double] * (2 if _name in ("pow", "fmod") else 1)

NUM, DIV0, NA, VALUE = ("Error", "#NUM!"), ("Error", "#DIV/0!"), ("Error", "#N/A"), ("Error", "#VALUE!")


def outcome(result):
    """(kind, value) of one result: ("Integer", 3), ("Float", 0.5), ("Error", "#NUM!"), ("Str", "3+4i"),
    ("Array", [...]) or ("failure", text)."""
    if "error" in result:
        return ("failure", result["error"])
    v = result["value"]
    value = v["value"]
    if v["type"] == "Float" and isinstance(value, str):
        value = float(value)  # "NaN", "inf", "-inf"
    return (v["type"], value)


def normal(x):
    """A computed number as a cell value: Integer when whole and within 2^63 (saturating), else Float."""
    if math.isfinite(x) and x == math.trunc(x) and abs(x) <= TWO63:
        return ("Integer", max(min(int(x), 2**63 - 1), -2**63))
    return ("Float", x)


def same(got, want):
    """Equal kind and value; floats bit for bit (NaN equal to NaN)."""
    if got[0] != want[0]:
        return False
    if want[0] == "Float":
        return got[1] == want[1] or (math.isnan(got[1]) and math.isnan(want[1]))
    return got[1] == want[1]


# ---- The formulas, on the same libm ----

def finite_or_num(r):
    return normal(r) if math.isfinite(r) else NUM


def reciprocal(t):
    return DIV0 if t == 0 else finite_or_num(1 / t)


def acot(x):
    r = LIBM.fmod(math.pi / 2 - math.atan(x), math.pi)
    return finite_or_num(r + math.pi if r < 0 else r)


def log_base(x, b):
    if x <= 0:
        return NUM
    if b <= 0:
        return NUM
    if b == 1:
        return DIV0
    if b == 10:
        return ("Float", math.log10(x))
    if b == 2:
        return ("Float", math.log2(x))
    return ("Float", math.log(x) / math.log(b))


ONE_ARG = {
    "SIN": lambda x: normal(math.sin(x)),
    "COS": lambda x: normal(math.cos(x)),
    "TAN": lambda x: normal(math.tan(x)),
    "ASIN": lambda x: normal(math.asin(x)) if abs(x) <= 1 else NUM,
    "ACOS": lambda x: normal(math.acos(x)) if abs(x) <= 1 else NUM,
    "ATAN": lambda x: normal(math.atan(x)),
    "DEGREES": lambda x: normal(x * 57.29577951308232),
    "RADIANS": lambda x: normal(x * 0.017453292519943295),
    "LOG10": lambda x: NUM if x <= 0 else ("Float", math.log10(x)),
    "SQRTPI": lambda x: NUM if x < 0 else normal(math.sqrt(x * 3.141592653589793)),
    "ABS": lambda x: normal(abs(x)),
    "SIGN": lambda x: ("Integer", 1 if x > 0 else -1 if x < 0 else 0),
    "SQRT": lambda x: NUM if x < 0 else normal(math.sqrt(x)),
    "EXP": lambda x: ("Float", LIBM.exp(x)) if math.isfinite(LIBM.exp(x)) else NUM,
    "LN": lambda x: NUM if x <= 0 else ("Float", math.log(x)),
    "LOG": lambda x: log_base(x, 10),
    "INT": lambda x: normal(math.floor(x)),
    "SINH": lambda x: finite_or_num(LIBM.sinh(x)),
    "COSH": lambda x: finite_or_num(LIBM.cosh(x)),
    "TANH": lambda x: finite_or_num(LIBM.tanh(x)),
    "SECH": lambda x: finite_or_num(1 / LIBM.cosh(x)),
    "CSCH": lambda x: DIV0 if x == 0 else finite_or_num(1 / LIBM.sinh(x)),
    "COTH": lambda x: DIV0 if x == 0 else finite_or_num(1 / LIBM.tanh(x)),
    "COT": lambda x: reciprocal(LIBM.tan(x)),
    "CSC": lambda x: reciprocal(math.sin(x)),
    "SEC": lambda x: reciprocal(math.cos(x)),
    "ASINH": lambda x: finite_or_num(LIBM.asinh(x)),
    "ACOSH": lambda x: finite_or_num(LIBM.acosh(x)) if x >= 1 else NUM,
    "ATANH": lambda x: finite_or_num(0.5 * LIBM.log1p(2 * x / (1 - x))) if abs(x) < 1 else NUM,
    "ACOTH": lambda x: finite_or_num(0.5 * math.log((x + 1) / (x - 1))) if abs(x) > 1 else NUM,
    "ACOT": acot,
}

TWO_ARGS = {
    "ATAN2": lambda x, y: DIV0 if x == 0 and y == 0 else ("Float", math.atan2(y, x)),
    "POWER": lambda b, e: DIV0 if b == 0 and e < 0 else NUM if b == 0 and e == 0 else finite_or_num(LIBM.pow(b, e)),
    "LOG": log_base,
    "MOD": lambda n, d: normal(n - d * math.floor(n / d)) if d else ("failure", "MOD: division by zero"),
}

# The same functions through mpmath, for those whose formula does not cancel.
MP = {
    "SIN": mpmath.sin, "COS": mpmath.cos, "TAN": mpmath.tan, "ATAN": mpmath.atan, "EXP": mpmath.exp,
    "SQRT": mpmath.sqrt, "LN": mpmath.log, "LOG10": lambda x: mpmath.log(x, 10), "SINH": mpmath.sinh,
    "COSH": mpmath.cosh, "TANH": mpmath.tanh, "ASINH": mpmath.asinh, "SECH": mpmath.sech,
    "CSCH": mpmath.csch, "COTH": mpmath.coth, "COT": mpmath.cot, "CSC": mpmath.csc, "SEC": mpmath.sec,
    "ATANH": mpmath.atanh, "SQRTPI": lambda x: mpmath.sqrt(x * mpmath.pi),
}


def draw(rng):
    """A random argument: mostly moderate, sometimes wide, whole or tiny."""
    r = rng.random()
    if r < 0.55:
        return rng.uniform(-10, 10)
    if r < 0.7:
        return rng.uniform(-1.2, 1.2)
    if r < 0.8:
        return float(rng.randint(-20, 20))
    if r < 0.9:
        return rng.choice([-1, 1]) * 10 ** rng.uniform(-8, 8)
    return rng.uniform(-800, 800)


def test_elementary_functions_match_libm_and_mpmath(kvtool):
    rng = random.Random(12101)
    jobs, want, mp_checks = [], [], []
    for _ in range(3000):
        name = rng.choice(sorted(ONE_ARG))
        x = draw(rng)
        jobs.append((f"={name}(A1)", {"A1": x}))
        want.append(ONE_ARG[name](x))
        mp_checks.append((name, x))
    for _ in range(1500):
        name = rng.choice(sorted(TWO_ARGS))
        x, y = draw(rng), draw(rng)
        if name == "POWER":
            x = abs(x) if rng.random() < 0.7 else float(rng.randint(-5, 5))
            y = rng.uniform(-30, 30) if rng.random() < 0.6 else float(rng.randint(-10, 64))
        if name == "LOG" and rng.random() < 0.3:
            y = rng.choice([10.0, 2.0, 0.5, 1.0, -2.0])
        jobs.append((f"={name}(A1, B1)", {"A1": x, "B1": y}))
        want.append(TWO_ARGS[name](x, y))
        mp_checks.append((None, None))
    results = evaluate(kvtool, jobs)
    bad, mp_bad, mp_count = [], [], 0
    for (formula, cells), res, w, (name, x) in zip(jobs, results, want, mp_checks):
        got = outcome(res)
        if not same(got, w):
            bad.append((formula, cells, got, w))
        if name in MP and got[0] in ("Integer", "Float") and math.isfinite(got[1]):
            if name in ("COT", "CSC", "SEC", "TAN") and abs(x) > 100:
                continue
            exact = MP[name](mpmath.mpf(x))
            if exact == 0 or abs(exact) > 1e300 or abs(exact) < 1e-300:
                continue
            mp_count += 1
            if abs((got[1] - exact) / exact) > 1e-13:
                mp_bad.append((formula, cells, got, float(exact)))
    assert not bad, bad[:10]
    assert not mp_bad, mp_bad[:10]
    assert mp_count > 1500
    kinds = {outcome(r)[0] for r in results}
    assert {"Integer", "Float", "Error", "failure"} <= kinds


def test_list_functions_match_their_sums(kvtool):
    rng = random.Random(12102)
    jobs, want = [], []
    for _ in range(400):
        n = rng.randint(1, 8)
        xs = [draw(rng) for _ in range(n)]
        ys = [draw(rng) for _ in range(rng.randint(1, 8))]
        cells = {f"A{i + 1}": x for i, x in enumerate(xs)}
        cells.update({f"B{i + 1}": y for i, y in enumerate(ys)})
        p = 1.0
        for x in xs:
            p *= x
        jobs.append((f"=PRODUCT(A1:A{n})", cells))
        want.append(normal(p))
        s = -0.0
        for x in xs:
            s += x * x
        jobs.append((f"=SUMSQ(A1:A{n})", cells))
        want.append(normal(s))
        s = -0.0
        for i, x in enumerate(xs):
            s += x * (ys[i] if i < len(ys) else 0.0)
        jobs.append((f"=SUMPRODUCT(A1:A{n}, B1:B{len(ys)})", cells))
        want.append(normal(s))
        x0, n0, m0 = rng.uniform(-2, 2), float(rng.randint(0, 3)), float(rng.randint(1, 3))
        cells2 = dict(cells, C1=x0, C2=n0, C3=m0)
        s = 0.0
        for i, a in enumerate(xs):
            s += a * LIBM.pow(x0, n0 + i * m0)
        jobs.append((f"=SERIESSUM(C1, C2, C3, A1:A{n})", cells2))
        want.append(NUM if x0 == 0 and n0 == 0 else finite_or_num(s))
    bad = [(f, c, outcome(r), w) for (f, c), r, w in zip(jobs, evaluate(kvtool, jobs), want) if not same(outcome(r), w)]
    assert not bad, bad[:10]


def close_to_exact(got, exact):
    """Exact below 2^53, 1e-14 relative beyond."""
    if got[0] not in ("Integer", "Float"):
        return False
    if abs(exact) < 2**53:
        return got[1] == exact
    return abs(got[1] - exact) <= 1e-14 * abs(exact)


def test_counting_functions_match_exact_integers(kvtool):
    rng = random.Random(12103)
    jobs, want = [], []
    for _ in range(300):
        n = rng.randint(0, 170)
        jobs.append((f"=FACT({n})", {}))
        want.append(math.factorial(n))
        d = rng.randint(0, 300)
        jobs.append((f"=FACTDOUBLE({d})", {}))
        want.append(math.prod(range(d, 0, -2)))
        n, k = rng.randint(0, 1100), rng.randint(0, 60)
        k = min(k, n) if rng.random() < 0.9 else k
        jobs.append((f"=COMBIN({n}, {k})", {}))
        want.append(math.comb(n, k) if k <= n else None)
        jobs.append((f"=PERMUT({n}, {k})", {}))
        want.append(math.perm(n, k) if k <= n else None)
        a, b = rng.randint(0, 200), rng.randint(0, 40)
        jobs.append((f"=COMBINA({a}, {b})", {}))
        want.append((math.comb(a + b - 1, b) if a else (1 if b == 0 else None)))
        parts = [rng.randint(0, 40) for _ in range(rng.randint(1, 5))]
        jobs.append((f"=MULTINOMIAL({', '.join(map(str, parts))})", {}))
        want.append(math.factorial(sum(parts)) // math.prod(math.factorial(p) for p in parts) if sum(parts) <= 170 else None)
        vals = [rng.randint(0, 10**rng.randint(1, 9)) for _ in range(rng.randint(1, 5))]
        jobs.append((f"=GCD({', '.join(map(str, vals))})", {}))
        want.append(math.gcd(*vals))
        vals = [rng.randint(1, 10**rng.randint(1, 4)) for _ in range(rng.randint(1, 5))]
        jobs.append((f"=LCM({', '.join(map(str, vals))})", {}))
        lcm = math.lcm(*vals)
        want.append(lcm if lcm <= 2**53 else None)
    bad = []
    for (formula, _), res, exact in zip(jobs, evaluate(kvtool, jobs), want):
        got = outcome(res)
        if exact is None or float(exact) > 1.7976931348623157e308:
            if got != NUM:
                bad.append((formula, got, "#NUM!"))
        elif not close_to_exact(got, exact):
            bad.append((formula, got, exact))
    assert not bad, bad[:10]


def test_quotient_matches_python_floats(kvtool):
    rng = random.Random(12104)
    jobs, want = [], []
    for _ in range(500):
        n, d = draw(rng), draw(rng)
        if rng.random() < 0.05:
            d = 0.0
        jobs.append(("=QUOTIENT(A1, B1)", {"A1": n, "B1": d}))
        if d == 0:
            want.append(DIV0)
        else:
            q = n / d
            want.append(("Integer", 0 if math.isnan(q) else max(min(math.trunc(q), 2**63 - 1), -2**63)))
    bad = [(c, outcome(r), w) for (_, c), r, w in zip(jobs, evaluate(kvtool, jobs), want) if outcome(r) != w]
    assert not bad, bad[:10]
