"""COMPLEX and the IM functions through `kvtool eval --batch` against Python's cmath, on random
operands of modulus 1e-3 to 100 written with either suffix, with blanks around the sign, and as
plain numbers. Results are within 1e-12 of the result's modulus (IMSQRT 1e-11, the inverse
functions 1e-7 absolute), their texts parse back, and each number in them is written in the
General style ("0" for zero): printf's 15 significant digits ("%.14e"), positionally from 1E-9
below 1E15, "1.2E-45" beyond."""
import cmath
import math
import random
import re
from decimal import Decimal

import numpy as np

from test_math_elementary import evaluate, outcome

UNARY = {
    "IMEXP": cmath.exp, "IMSQRT": cmath.sqrt, "IMLN": cmath.log, "IMLOG10": cmath.log10,
    "IMLOG2": lambda z: cmath.log(z) / math.log(2), "IMSIN": cmath.sin, "IMCOS": cmath.cos, "IMTAN": cmath.tan,
    "IMCOT": lambda z: 1 / cmath.tan(z), "IMSEC": lambda z: 1 / cmath.cos(z), "IMCSC": lambda z: 1 / cmath.sin(z),
    "IMSINH": cmath.sinh, "IMCOSH": cmath.cosh, "IMTANH": cmath.tanh, "IMCOTH": lambda z: 1 / cmath.tanh(z),
    "IMSECH": lambda z: 1 / cmath.cosh(z), "IMCSCH": lambda z: 1 / cmath.sinh(z), "IMCONJUGATE": lambda z: z.conjugate(),
    "IMASIN": cmath.asin, "IMACOS": cmath.acos, "IMATAN": cmath.atan, "IMACOT": lambda z: math.pi / 2 - cmath.atan(z),
    "IMASINH": cmath.asinh, "IMACOSH": cmath.acosh, "IMATANH": cmath.atanh,
}
INVERSE = {"IMASIN", "IMACOS", "IMATAN", "IMACOT", "IMASINH", "IMACOSH", "IMATANH"}
NUMBER = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+|inf|NaN)")


def positional(x):
    return "0" if x == 0 else np.format_float_positional(x, unique=True, trim="-")


def general(x):
    """A number as the complex functions write it: printf's 15 significant digits, trailing zeros
    dropped, positionally from 1E-9 below 1E15, else d.ddE+nn; "0" for either zero."""
    if x == 0:
        return "0"
    rounded = Decimal("%.14e" % x).normalize()
    sign, digits, exponent = rounded.as_tuple()
    e10 = exponent + len(digits) - 1
    if -9 <= e10 < 15:
        return format(rounded, "f")
    text = "".join(map(str, digits))
    mantissa = text[0] + ("." + text[1:] if len(text) > 1 else "")
    return f"{'-' if sign else ''}{mantissa}E{'-' if e10 < 0 else '+'}{abs(e10):02d}"


def parse(text):
    """A complex text back into (complex, suffix, the number texts in it)."""
    if text[-1] not in "ij":
        return complex(float(text), 0), None, [text.lstrip("-")]
    body, suffix = text[:-1], text[-1]
    m = re.fullmatch(r"(-?[0-9.]+(?:E[+-][0-9]+)?)?([+-])?((?:[0-9.]+(?:E[+-][0-9]+)?)?)", body)
    assert m, text
    re_text, sign, im_text = m.groups()
    if sign is None:  # imaginary alone: "-2.5", "" or "-"
        im_text, re_text, sign = (re_text or "").lstrip("-"), None, "-" if body.startswith("-") else "+"
    im = float(im_text) if im_text else 1.0
    value = complex(float(re_text) if re_text else 0.0, -im if sign == "-" else im)
    return value, suffix, [t for t in (re_text and re_text.lstrip("-"), im_text) if t]


def written(z, rng):
    """A text for z, in one of the forms the grammar accepts (numbers written out positionally:
    the grammar takes a sign inside an exponent for the separator)."""
    suffix = rng.choice("ij")
    a, b = z.real, z.imag
    style = rng.random()
    if style < 0.1:
        return positional(a), complex(a, 0)  # a plain number
    sign = "-" if b < 0 else "+"
    blank = " " if style < 0.3 else ""
    return f"{positional(a)}{blank}{sign}{blank}{positional(abs(b))}{suffix}", z


def operand(rng):
    r = 10 ** rng.uniform(-3, 2)
    return cmath.rect(r, rng.uniform(-math.pi, math.pi))


def test_im_functions_match_cmath(kvtool):
    rng = random.Random(12225)
    jobs, want = [], []
    for _ in range(3000):
        name = rng.choice(sorted(UNARY) + ["IMPOWER", "IMDIV", "IMSUB", "IMSUM", "IMPRODUCT"])
        text, z = written(operand(rng), rng)
        if name in UNARY:
            if name in ("IMEXP", "IMSIN", "IMCOS", "IMTAN", "IMCOT", "IMSEC", "IMCSC", "IMSINH", "IMCOSH", "IMTANH",
                        "IMCOTH", "IMSECH", "IMCSCH") and abs(z) > 50:
                continue  # keep e^|z| within the double range
            jobs.append((f"={name}(A1)", {"A1": text}))
            want.append((name, UNARY[name](z)))
            continue
        text2, w = written(operand(rng), rng)
        if name == "IMPOWER":
            text2, w = written(complex(rng.uniform(-3, 3), rng.uniform(-3, 3)), rng)
            expected = cmath.exp(w * cmath.log(z))
        elif name == "IMDIV":
            expected = z / w
        elif name == "IMSUB":
            expected = z - w
        elif name == "IMSUM":
            expected = z + w
        else:
            expected = z * w
        jobs.append((f"={name}(A1, B1)", {"A1": text, "B1": text2}))
        want.append((name, expected))
    results = evaluate(kvtool, jobs)
    bad = []
    for (formula, cells), res, (name, expected) in zip(jobs, results, want):
        kind, text = outcome(res)
        if kind != "Str":
            bad.append((formula, cells, kind, text))
            continue
        got, suffix, numbers = parse(text)
        first = cells["A1"]
        if suffix is not None and suffix != ("j" if first.endswith("j") else "i"):
            bad.append((formula, cells, text, "suffix"))
        err = abs(got - expected)
        if name in INVERSE:
            ok = err <= 1e-7
        else:
            ok = err <= (1e-11 if name == "IMSQRT" else 1e-12) * max(abs(expected), 1e-300)
        if not ok:
            bad.append((formula, cells, text, expected))
        for t in numbers:
            v = float(t)
            if general(v) != t:
                bad.append((formula, cells, text, "number text", t))
    assert not bad, bad[:10]


def test_real_results_and_complex_texts(kvtool):
    rng = random.Random(12226)
    jobs, want = [], []
    for _ in range(600):
        z = operand(rng)
        text, z = written(z, rng)
        name = rng.choice(["IMABS", "IMREAL", "IMAGINARY", "IMARGUMENT"])
        jobs.append((f"={name}(A1)", {"A1": text}))
        want.append({"IMABS": abs(z), "IMREAL": z.real, "IMAGINARY": z.imag, "IMARGUMENT": cmath.phase(z)}[name])
        # COMPLEX writes each part in the General style.
        a = rng.choice([0.0, 1.0, -1.0, rng.uniform(-1e6, 1e6), 10 ** rng.uniform(-12, 25), float(2**rng.randint(50, 70))])
        b = rng.choice([0.0, 1.0, -1.0, rng.uniform(-1e6, 1e6), -(10 ** rng.uniform(-12, 25))])
        suffix = rng.choice("ij")
        jobs.append((f'=COMPLEX(A1, B1, "{suffix}")', {"A1": a, "B1": b}))
        if b == 0:
            t = general(a)
        else:
            imag = ("" if abs(b) == 1 else general(abs(b))) + suffix
            t = (("-" if b < 0 else "") + imag) if a == 0 else general(a) + ("-" if b < 0 else "+") + imag
        want.append(t)
    bad = []
    for (formula, cells), res, w in zip(jobs, evaluate(kvtool, jobs), want):
        kind, value = outcome(res)
        if isinstance(w, str):
            if (kind, value) != ("Str", w):
                bad.append((formula, cells, value, w))
        elif kind not in ("Integer", "Float") or abs(value - w) > 1e-12 * max(abs(w), 1e-300):
            bad.append((formula, cells, kind, value, w))
    assert not bad, bad[:10]
