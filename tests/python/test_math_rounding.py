"""The rounding functions through `kvtool eval --batch` against Python's decimal and fractions:
every function rounds the number as a cell shows it (its 15 significant digits) exactly in
decimal and answers the nearest double, so ROUND(1.005, 2) is 1.01 and TRUNC(4.35, 2) is 4.35.

ROUND, ROUNDUP, ROUNDDOWN and TRUNC against Decimal.quantize in a wide context; MROUND, FLOOR,
CEILING and their .MATH, .PRECISE, ISO. and ECMA. forms, EVEN and ODD against exact fractions of
the same decimals; equal bits and equal kind everywhere."""
import math
import random
from decimal import ROUND_DOWN, ROUND_HALF_UP, ROUND_UP, Context, Decimal, localcontext
from fractions import Fraction

from test_math_elementary import DIV0, NUM, evaluate, normal, outcome, same

WIDE = Context(prec=1000, Emax=100000, Emin=-100000)


def shown(x):
    """The decimal a cell shows: 15 significant digits."""
    return Decimal(format(x, ".15g"))


def quantized(x, d, mode):
    with localcontext(WIDE):
        if d < -308:
            return normal(0.0)
        q = shown(x).quantize(Decimal(1).scaleb(-d), rounding=mode)
        return normal(float(q))


def draw_x(rng):
    r = rng.random()
    if r < 0.3:
        # Ties and near-ties at a few digits: k + 0.5 scaled, 1.005, 2.675 ...
        digits = rng.randint(0, 4)
        return rng.choice([-1, 1]) * (rng.randint(0, 10**5) + 0.5) / 10**digits
    if r < 0.45:
        return rng.choice([0.1 * 3, 4.35, 1.005, 2.675, 1.1, 0.7 * 3, 1234.5, 1e300, 1e-300, 5e-324 * 1e5])
    if r < 0.8:
        return rng.uniform(-1000, 1000)
    return rng.choice([-1, 1]) * 10 ** rng.uniform(-20, 20)


def test_digit_rounding_matches_decimal_quantize(kvtool):
    rng = random.Random(12105)
    funcs = {"ROUND": ROUND_HALF_UP, "ROUNDUP": ROUND_UP, "ROUNDDOWN": ROUND_DOWN, "TRUNC": ROUND_DOWN}
    jobs, want = [], []
    for _ in range(4000):
        name = rng.choice(sorted(funcs))
        x = draw_x(rng)
        d = rng.randint(-6, 8) if rng.random() < 0.9 else rng.choice([-400, -309, -308, 20, 400])
        jobs.append((f"={name}(A1, B1)", {"A1": x, "B1": d}))
        want.append(quantized(x, d, funcs[name]))
    results = evaluate(kvtool, jobs)
    bad = [(f, c, outcome(r), w) for (f, c), r, w in zip(jobs, results, want) if not same(outcome(r), w)]
    assert not bad, bad[:10]


def to_multiple(x, step, direction):
    """x rounded to a multiple of |step| on the shown decimals: direction floor, ceil or half (half
    away from zero)."""
    fx, fs = Fraction(shown(x)), abs(Fraction(shown(step)))
    q = fx / fs
    if direction == "floor":
        k = math.floor(q)
    elif direction == "ceil":
        k = math.ceil(q)
    else:
        k = math.floor(abs(q) + Fraction(1, 2)) * (1 if q >= 0 else -1)
    return normal(float(k * fs))


def floor_like(name, x, s):
    """The expected value of FLOOR, CEILING and their forms."""
    ceiling = "CEILING" in name
    if name in ("FLOOR", "CEILING"):
        if s == 0:
            return DIV0 if name == "FLOOR" and x != 0 else ("Integer", 0)
        if x > 0 and s < 0:
            return NUM
        up = ceiling == (s > 0)
        return to_multiple(x, s, "ceil" if up else "floor")
    if name.endswith(".MATH"):
        if s == 0:
            return ("Integer", 0)
        return to_multiple(x, s, "ceil" if ceiling else "floor")
    # .PRECISE, ISO. and ECMA. forms
    if x == 0 or s == 0:
        return ("Integer", 0)
    return to_multiple(x, s, "ceil" if ceiling else "floor")


def test_multiples_even_and_odd_match_exact_fractions(kvtool):
    rng = random.Random(12106)
    names = ["FLOOR", "CEILING", "FLOOR.MATH", "CEILING.MATH", "FLOOR.PRECISE", "CEILING.PRECISE", "ISO.CEILING",
             "ECMA.CEILING", "ISO.FLOOR"]
    jobs, want = [], []
    for _ in range(3000):
        x = draw_x(rng)
        s = rng.choice([0.1, 0.5, 2, 3, 0.05, 7, 1e-10, 25, 0.3, 0]) * rng.choice([1, 1, -1])
        if rng.random() < 0.3:
            s = round(rng.uniform(-5, 5), rng.randint(0, 3))
        kind = rng.random()
        if kind < 0.6:
            name = rng.choice(names)
            jobs.append((f"={name}(A1, B1)", {"A1": x, "B1": s}))
            want.append(floor_like(name, x, s))
        elif kind < 0.8:
            jobs.append(("=MROUND(A1, B1)", {"A1": x, "B1": s}))
            if s == 0:
                want.append(("Integer", 0))
            elif (x < 0) != (s < 0):
                want.append(NUM)
            else:
                want.append(to_multiple(x, s, "half"))
        else:
            name = rng.choice(["EVEN", "ODD"])
            jobs.append((f"={name}(A1)", {"A1": x}))
            mag = abs(Fraction(shown(x)))
            c = math.ceil(mag)
            if (c % 2 == 0) != (name == "EVEN"):
                c += 1
            want.append(normal(math.copysign(float(c), -1.0 if shown(x) < 0 else 1.0)))
    results = evaluate(kvtool, jobs)
    bad = [(f, c, outcome(r), w) for (f, c), r, w in zip(jobs, results, want) if not same(outcome(r), w)]
    assert not bad, bad[:10]
