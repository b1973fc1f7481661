"""Oracle checks of the interpreter's value semantics through `kvtool vba-ops`: operators,
text-to-number conversion, Format, case-insensitive text equality and the edit distance, each
against a small Python model built on Python's own arithmetic, formatting and case mapping."""
import datetime
import json
import math
import random
import re
import subprocess
import unicodedata
from decimal import ROUND_HALF_UP, Context, Decimal

import pytest

from conftest import KVTOOL, vba_number_text

INF = float("inf")
NAN = float("nan")
I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def vba_ops(requests):
    text = "".join(json.dumps(r) + "\n" for r in requests)
    proc = subprocess.run([KVTOOL, "vba-ops"], input=text, capture_output=True, text=True,
                          encoding="utf-8", check=True)
    lines = proc.stdout.splitlines()
    assert len(lines) == len(requests)
    return [json.loads(line) for line in lines]


# ---- values as kvtool writes them -----------------------------------------------------------

def jf(x):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return x


def V(kind, value=None):
    if kind == "Float":
        value = jf(value)
    return {"type": kind, "value": value}


def read_float(v):
    return {"NaN": NAN, "inf": INF, "-inf": -INF}[v] if isinstance(v, str) else float(v)


# ---- the Python model ----------------------------------------------------------------------

NUMBER = re.compile(r"[+-]?((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|[iI][nN][fF]([iI][nN][iI][tT][yY])?|[nN][aA][nN])")


class Fail(Exception):
    pass


def parse_number(text):
    return float(text) if NUMBER.fullmatch(text) else None


RADIX = re.compile(r"&([hH][0-9a-fA-F]+|[oO][0-7]+)")
VBA_NUMBER = re.compile(r"(?:\$(?P<sa>[-+(])?|(?P<sb>[-+(])\$?)?(?P<int>\d+(?:,\d+)*)?(?:\.(?P<frac>\d*))?"
                        r"(?:[eEdD](?P<exp>[+-]?\d+))?(?P<trail>[)+-])?")


def vba_text_number(text):
    """A text as VBA reads it where it wants a number (en-US): white space around it, a sign
    before or after the digits or parentheses around them, a "$", "," between digits, an
    exponent with E or D, &H and &O numbers with the sign bit of an Integer or a Long."""
    t = text.strip()
    if NUMBER.fullmatch(t):
        return float(t)
    m = RADIX.fullmatch(t)
    if m:
        n = int(m.group(1)[1:], 16 if m.group(1)[0] in "hH" else 8)
        if n > 0xFFFFFFFF:
            return None
        bits = 16 if n <= 0xFFFF else 32
        return float(n - (1 << bits) if n >= 1 << (bits - 1) else n)
    m = VBA_NUMBER.fullmatch(t)
    if not m or not (m["int"] or m["frac"]):
        return None
    sign, trail = m["sa"] or m["sb"], m["trail"]
    if (sign == "(") != (trail == ")") or (sign in ("+", "-") and trail):
        return None
    negative = sign in ("-", "(") if sign else trail == "-"
    body = (m["int"] or "0").replace(",", "") + "." + (m["frac"] or "0") + ("e" + m["exp"] if m["exp"] else "")
    return -float(body) if negative else float(body)


def to_f64(v):
    kind, x = v["type"], v["value"]
    if kind == "Integer":
        return float(x)
    if kind == "Float":
        return read_float(x)
    if kind == "Str":
        d = parse_number(x)
        if d is None:
            raise Fail(f"Cannot convert '{x}' to number")
        return d
    if kind == "Boolean":
        return -1.0 if x else 0.0
    if kind == "Date":
        return float(x)
    if kind == "Error":
        raise Fail(x)
    if kind == "Empty":
        return 0.0
    if kind == "Null":
        raise Fail("Invalid use of Null")
    raise AssertionError(kind)


def sat(n):
    return max(I64_MIN, min(I64_MAX, n))


def round_even(x):
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return I64_MAX if x > 0 else I64_MIN
    return sat(round(x))  # Python's round: ties to even


def narrow(r):
    if math.isfinite(r) and r.is_integer() and abs(r) <= 2.0**63:
        return ("Integer", sat(int(r)))
    return ("Float", r)


def c_pow(x, y):
    try:
        return math.pow(x, y)
    except OverflowError:
        odd = y.is_integer() and abs(y) < 2**53 and int(y) % 2 == 1
        return -INF if x < 0 and odd else INF
    except ValueError:
        if x == 0:  # zero to a negative power
            odd = y.is_integer() and abs(y) < 2**53 and int(y) % 2 == 1
            return math.copysign(INF, x) if odd else INF
        return NAN


def float_display(x):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return vba_number_text(x)


def serial_display(n):
    if n > 60:
        d = datetime.date(1899, 12, 30) + datetime.timedelta(days=n)
        return d.isoformat()
    raise AssertionError("the generator uses serials above 60")


def display(v):
    kind, x = v["type"], v["value"]
    return {
        "Integer": lambda: vba_number_text(x),
        "Float": lambda: float_display(read_float(x)),
        "Str": lambda: x,
        "Boolean": lambda: "True" if x else "False",
        "Date": lambda: serial_display(x),
        "Error": lambda: x,
        "Empty": lambda: "",
    }[kind]()


def debug_form(v):
    kind, x = v["type"], v["value"]
    if kind == "Float":
        f = read_float(x)
        if math.isnan(f) or math.isinf(f):
            text = jf(f)
        elif f == 0:
            text = "-0.0" if math.copysign(1, f) < 0 else "0.0"
        else:
            text = re.sub(r"e([+-])0*(\d)", lambda m: "e" + ("-" if m.group(1) == "-" else "") + m.group(2), repr(f))
        return f"Float({text})"
    return {
        "Integer": lambda: f"Integer({x})",
        "Boolean": lambda: f"Boolean({'true' if x else 'false'})",
        "Date": lambda: f"Date({x})",
        "Error": lambda: "Error(" + {"#DIV/0!": "DivZero", "#N/A": "NA", "#VALUE!": "Value", "#REF!": "Ref",
                                     "#NAME?": "Name", "#NUM!": "Num", "#NULL!": "Null"}[x] + ")",
        "Empty": lambda: "Empty",
        "Null": lambda: "Null",
    }[kind]()


def text_cmp(a, b, mode):
    # Only Option Compare Text (2) ignores case; a module without the line (0) compares as
    # Binary (1) does.
    if mode == 2:
        a, b = a.upper(), b.upper()
    a, b = a.encode(), b.encode()
    return (a > b) - (a < b)


def vba_eq(l, r, mode):
    lk, rk = l["type"], r["type"]
    if lk in ("Integer", "Float", "Boolean", "Date") and rk == "Empty":
        return to_f64(l) == 0.0
    if lk == "Empty":
        if rk == "Empty":
            return True
        if rk == "Str":
            return r["value"] == ""
        try:
            return to_f64(r) == 0.0
        except Fail:
            return False
    if lk == "Str" and rk == "Str":
        return text_cmp(l["value"], r["value"], mode) == 0
    if lk == "Str" and rk == "Empty":
        return l["value"] == ""
    if lk == "Boolean" and rk == "Boolean":
        return l["value"] == r["value"]
    if {lk, rk} <= {"Integer", "Float", "Date"}:
        return to_f64(l) == to_f64(r)
    return False


def converts(v):
    try:
        to_f64(v)
        return True
    except Fail:
        return False


def vba_cmp(l, r, mode):
    if l["type"] == "Str" and r["type"] == "Str":
        return text_cmp(l["value"], r["value"], mode)
    try:
        x, y = to_f64(l), to_f64(r)
    except Fail:
        # Empty against a text is the empty text; a number orders before a text that is no number.
        if l["type"] == "Empty" and r["type"] == "Str":
            return text_cmp("", r["value"], mode)
        if r["type"] == "Empty" and l["type"] == "Str":
            return text_cmp(l["value"], "", mode)
        if r["type"] == "Str" and converts(l):
            return -1
        if l["type"] == "Str" and converts(r):
            return 1
        sl = l["value"] if l["type"] == "Str" else debug_form(l)
        sr = r["value"] if r["type"] == "Str" else debug_form(r)
        return text_cmp(sl, sr, mode)
    if math.isnan(x) or math.isnan(y):
        raise Fail("Cannot compare NaN values")
    return (x > y) - (x < y)


def bitwise(v):
    if v["type"] == "Boolean":
        return -1 if v["value"] else 0
    return round_even(to_f64(v))


def model_binop(op, l, r, mode):
    """('Integer', n), ('Float', x), ('Str', s), ('Boolean', b), ('Null', None) or Fail."""
    lnull, rnull = l["type"] == "Null", r["type"] == "Null"
    if lnull or rnull:
        is_bool = lambda v, b: v["type"] == "Boolean" and v["value"] == b
        if op == "&":
            if lnull and rnull:
                return ("Null", None)
            return ("Str", ("" if lnull else display(l)) + ("" if rnull else display(r)))
        if op == "And":
            return ("Boolean", False) if is_bool(l, False) or is_bool(r, False) else ("Null", None)
        if op == "Or":
            return ("Boolean", True) if is_bool(l, True) or is_bool(r, True) else ("Null", None)
        return ("Null", None)
    if op == "+" and "Str" in (l["type"], r["type"]) and {l["type"], r["type"]} <= {"Str", "Empty"}:
        # + joins two texts, and a text with an Empty value, as VBA's + does.
        return ("Str", (l["value"] if l["type"] == "Str" else "") + (r["value"] if r["type"] == "Str" else ""))
    if op in "+-*/^":
        def operand(v):
            if v["type"] == "Str":
                d = vba_text_number(v["value"])
                if d is None:
                    raise Fail("Type mismatch")
                return d
            return to_f64(v)
        x = operand(l)
        y = operand(r)
        if op == "+":
            res = x + y
        elif op == "-":
            res = x - y
        elif op == "*":
            res = x * y
        elif op == "/":
            if y == 0:
                # 0 / 0 is VBA's Overflow (error 6); any other number over 0 divides by zero.
                raise Fail("Overflow" if x == 0 else "Division by zero")
            res = x / y
        else:
            res = c_pow(x, y)
        # A Date shifted by a number of days, or plus a Date, is a Date, its time of day the
        # fraction, while it lies within VBA's dates (100-01-01 to 9999-12-31).
        shift = (op == "+" and "Date" in (l["type"], r["type"])) or \
                (op == "-" and l["type"] == "Date" and r["type"] != "Date")
        if shift and math.isfinite(res) and -657434 <= res < 2958466:
            return ("Date", int(res) if res == int(res) else res)
        return narrow(res)
    if op in ("Mod", "\\"):
        x = to_f64(l)
        y = to_f64(r)
        a, b = round_even(x), round_even(y)
        if b == 0:
            raise Fail("Division by zero")
        if a == I64_MIN and b == -1:
            raise Fail("Integer division overflow")
        q = abs(a) // abs(b) * (1 if (a >= 0) == (b >= 0) else -1)
        return ("Integer", q if op == "\\" else a - b * q)
    if op == "=":
        return ("Boolean", vba_eq(l, r, mode))
    if op == "<>":
        return ("Boolean", not vba_eq(l, r, mode))
    if op in ("<", "<=", ">", ">="):
        c = vba_cmp(l, r, mode)
        return ("Boolean", {"<": c < 0, "<=": c <= 0, ">": c > 0, ">=": c >= 0}[op])
    if op == "&":
        return ("Str", display(l) + display(r))
    if l["type"] == "Boolean" and r["type"] == "Boolean":
        a, b = l["value"], r["value"]
        return ("Boolean", {"And": a and b, "Or": a or b, "Xor": a != b}[op])
    a = bitwise(l)
    b = bitwise(r)
    return ("Integer", {"And": a & b, "Or": a | b, "Xor": a ^ b}[op])


# ---- generators ------------------------------------------------------------------------------

TEXTS = ["abc", "ABC", "Abc", "stra\u00dfe", "STRASSE", "\u00e9t\u00e9", "\u00c9T\u00c9", "", "x", "10", "9",
         "-3.5", "1e3", ".5", "5.", " 5", "1,000", "&H10", "inf", "-Infinity", "NaN", "0", "-0", "12abc",
         "1_000", "\u03c3\u03b1", "\u03a3\u0391"]


def random_float(rng):
    pick = rng.random()
    if pick < 0.15:
        return rng.choice([0.0, -0.0, NAN, INF, -INF, 0.5, -0.5, 1.5, 2.5, -2.5])
    if pick < 0.35:
        return rng.choice([1, -1]) * rng.uniform(2.0**53, 2.0**64)
    if pick < 0.5:
        return float(rng.randint(-50, 50)) + rng.choice([0, 0.5, 0.25])
    return rng.uniform(-1000, 1000) * 10 ** rng.randint(-5, 5)


def random_value(rng):
    kind = rng.choice(["Integer", "Integer", "Float", "Float", "Str", "Str", "Boolean", "Empty", "Null",
                       "Date", "Error"])
    if kind == "Integer":
        return V("Integer", rng.choice([rng.randint(-20, 20), rng.randint(I64_MIN, I64_MAX),
                                        rng.choice([I64_MIN, I64_MAX, 0, -1, 2**53 + 1])]))
    if kind == "Float":
        return V("Float", random_float(rng))
    if kind == "Str":
        return V("Str", rng.choice(TEXTS) if rng.random() < 0.7 else str(rng.randint(-99, 99)))
    if kind == "Boolean":
        return V("Boolean", rng.random() < 0.5)
    if kind == "Date":
        return V("Date", rng.randint(61, 60000))
    if kind == "Error":
        return V("Error", rng.choice(["#DIV/0!", "#N/A", "#VALUE!", "#NAME?"]))
    return V(kind)


OPERATORS = ["+", "-", "*", "/", "Mod", "\\", "^", "=", "<>", "<", "<=", ">", ">=", "&", "And", "Or", "Xor"]


def same_result(got, want):
    kind, value = want
    if got.get("type") != kind:
        return False
    if kind == "Float":
        g = read_float(got["value"])
        return (math.isnan(g) and math.isnan(value)) or (g == value and math.copysign(1, g) == math.copysign(1, value))
    return got["value"] == value


def test_operators_against_python_model():
    rng = random.Random(1501)
    requests, wants = [], []
    for _ in range(20000):
        op = rng.choice(OPERATORS)
        left, right = random_value(rng), random_value(rng)
        mode = rng.choice([0, 1, 2])
        requests.append({"op": "binop", "operator": op, "left": left, "right": right, "compare": mode})
        try:
            wants.append(model_binop(op, left, right, mode))
        except Fail as f:
            wants.append(Fail(str(f)))
    bad = []
    for req, got, want in zip(requests, vba_ops(requests), wants):
        ok = (got.get("error") == str(want)) if isinstance(want, Fail) else ("value" in got and same_result(got["value"], want))
        if not ok:
            bad.append((req, got, want))
    assert not bad, f"{len(bad)} mismatches, first: {bad[:3]}"


def test_text_to_number_against_python_float():
    rng = random.Random(1502)
    pieces = ["0", "1", "7", "9", "12", "+", "-", ".", "e", "E", "inf", "Infinity", "nan", "NaN", " ", ",",
              "_", "&H", "d", "x", "\u00a0", "00", "5"]
    texts = ["", " ", ".", "-.", "1e", "e5", "1e+", "&H10", "1,000", "1_0", " 1", "1 ", "infinit", "+nan"]
    while len(texts) < 50000:
        texts.append("".join(rng.choice(pieces) for _ in range(rng.randint(1, 6))))
    requests = [{"op": "to_f64", "value": V("Str", t)} for t in texts]
    bad = []
    for t, got in zip(texts, vba_ops(requests)):
        d = parse_number(t)
        if d is None:
            ok = got == {"error": f"Cannot convert '{t}' to number"}
        else:
            ok = "value" in got and (same_result({"type": "Float", "value": got["value"]}, ("Float", d)))
        if not ok:
            bad.append((t, got, d))
    assert not bad, f"{len(bad)} mismatches, first: {bad[:5]}"
    assert sum(parse_number(t) is not None for t in texts) > 5000  # the sample reaches both outcomes


def expected_format(kind, x, n, grouping):
    """Format renders through the number-format renderer: an Integer with all its digits, a
    Float rounded as a cell shows it (its 15-digit decimal, half away from zero); a minus sign for
    a number below zero, also when it rounds to zero."""
    if kind == "Integer":
        digits = format(abs(x), "," if grouping else "d")
        return ("-" if x < 0 else "") + digits + ("." + "0" * n if n else "")
    if math.isnan(x) or math.isinf(x):
        return "NaN" if math.isnan(x) else ("inf" if x > 0 else "-inf")
    shown = Decimal(format(abs(x), ".15g")).quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP,
                                                     context=Context(prec=1000))
    return ("-" if x < 0 else "") + format(shown, ",f" if grouping else "f")


def test_format_against_python_formatting():
    rng = random.Random(1503)
    requests, wants = [], []
    for _ in range(50000):
        n = rng.randint(0, 20)
        grouping = rng.random() < 0.5
        fmt = ("#,##0" if grouping else "0") + ("." + "0" * n if n else "")
        if rng.random() < 0.25:
            kind, x = "Integer", rng.choice([rng.randint(-10**6, 10**6), rng.randint(I64_MIN, I64_MAX)])
        else:
            kind = "Float"
            x = rng.choice([random_float(rng), rng.randint(-10**7, 10**7) / 8, rng.uniform(-1e6, 1e6),
                            rng.uniform(-1, 1), rng.randint(-999, 999) + 0.5])
        requests.append({"op": "format", "value": V(kind, x), "format": fmt})
        wants.append(expected_format(kind, x, n, grouping))
    bad = [(r, g, w) for r, g, w in zip(requests, vba_ops(requests), wants) if g != {"value": w}]
    assert not bad, f"{len(bad)} mismatches, first: {bad[:3]}"


def icu_unicode_version():
    """The Unicode version of the installed ICU (by its major version), or None when unknown."""
    try:
        out = subprocess.run(["pkg-config", "--modversion", "icu-uc"], capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    major = int(out.stdout.split(".")[0])
    table = {68: (13, 0), 69: (13, 0), 70: (14, 0), 71: (14, 0), 72: (15, 0), 73: (15, 0), 74: (15, 1),
             75: (15, 1), 76: (16, 0), 77: (16, 0)}
    return table.get(major)


def test_case_insensitive_equality_over_assigned_code_points():
    icu = icu_unicode_version()
    python = tuple(int(p) for p in unicodedata.unidata_version.split(".")[:2])
    if icu is None or icu < python:
        pytest.skip(f"ICU's Unicode version {icu} does not cover Python's {python}")
    chars = [chr(cp) for cp in range(0x110000)
             if unicodedata.category(chr(cp)) not in ("Cn", "Cs")]
    requests, wants = [], []
    for c in chars:
        for other in {c.upper(), c.lower(), c.title()}:
            requests.append({"op": "binop", "operator": "=", "left": V("Str", c), "right": V("Str", other),
                             "compare": 2})
            wants.append(c.upper() == other.upper())
            requests.append({"op": "binop", "operator": "=", "left": V("Str", c), "right": V("Str", other),
                             "compare": 1})
            wants.append(c == other)
    got = vba_ops(requests)
    bad = [(r["left"]["value"], r["right"]["value"], r["compare"], g)
           for r, g, w in zip(requests, got, wants) if g != {"value": V("Boolean", w)}]
    assert not bad, f"{len(bad)} mismatches, first: {[(hex(ord(a[0])), b, m, g) for a, b, m, g in bad[:5]]}"


def test_levenshtein_against_the_levenshtein_package():
    import Levenshtein  # installed by the Makefile's Python packages
    rng = random.Random(1505)
    alphabet = "abcAB\u00e9\u00df\u03c3\u4e2d\U0001f600 "
    pairs = [("", ""), ("", "abc"), ("kitten", "sitting")]
    while len(pairs) < 5000:
        pairs.append(tuple("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12))) for _ in range(2)))
    requests = [{"op": "levenshtein", "a": a, "b": b} for a, b in pairs]
    bad = [(a, b, g) for (a, b), g in zip(pairs, vba_ops(requests)) if g != {"value": Levenshtein.distance(a, b)}]
    assert not bad, bad[:5]


def test_request_errors_and_single_operations():
    cases = [
        ({"op": "neg", "value": V("Str", "5")}, {"error": "Unary minus on non-numeric: 5"}),
        ({"op": "not", "value": V("Empty")}, {"value": V("Integer", -1)}),
        ({"op": "to_str", "value": {"type": "Array", "value": [V("Integer", 1), V("Str", "a")]}}, {"value": "1, a"}),
        ({"op": "truthy", "value": {"type": "VbaArray", "bounds": [[1, 0]], "value": []}}, {"value": False}),
        ({"op": "val", "text": "  -3.5x"}, {"value": -3.5}),
        ({"op": "sort_cmp", "left": V("Integer", 10), "right": V("Str", "9")}, {"value": -1}),
        ({"op": "cmp", "left": V("Float", NAN), "right": V("Integer", 1)}, {"error": "Cannot compare NaN values"}),
        ({"op": "closest", "name": "Shet1", "candidates": ["Sheet1", "Sheet2"]}, {"value": "Sheet1"}),
        ({"op": "closest", "name": "x", "candidates": ["abc"]}, {"value": None}),
        ({"op": "classify", "text": "division by zero"}, {"value": 1004}),
        ({"op": "describe", "number": 6}, {"value": "Overflow"}),
        ({"op": "blocked", "text": "Workbooks.Open"}, {"value": False}),
        ({"op": "format", "value": V("Float", 1234.7), "format": "#,##0"}, {"value": "1,235"}),
        ({"op": "binop", "operator": "mod", "left": V("Integer", 7), "right": {"type": "Record", "value": {}}},
         {"error": "Cannot convert record to number"}),
        ({"op": "nope"}, {"error": "unknown op 'nope'"}),
        ({"op": "binop", "operator": "Like", "left": V("Empty"), "right": V("Empty")},
         {"error": "unknown operator 'Like'"}),
    ]
    got = vba_ops([c for c, _ in cases])
    assert got == [w for _, w in cases]
