"""The criteria functions and COUNTBLANK on random mixed columns against a Python model of the
criteria rules (numpy masks over the positions, wildcard patterns through the translator of
test_wildcard_oracle.py).

Columns A and B hold numbers, numeric texts, words, Booleans, error values, empty texts and
empty cells; column C the values aggregated (numbers, numeric texts, Booleans, words, empty
cells). The criteria are comparisons, numbers, words, wildcard patterns and the empty text."""
import math
import random
import re

import numpy as np
import pytest

from stat_oracle import close, column, evaluate, number
from test_wildcard_oracle import to_regex

ROWS = 60
WORDS = ["apple", "Apricot", "kiwi", "KIWI", "banana", "ap", "5", "2.5", "-3", "x?y", ""]
ERROR = {"error": "#N/A"}


def mixed(rng):
    r = rng.random()
    if r < 0.35:
        return rng.choice([rng.randint(-10, 10), rng.choice([0.5, 2.5, -1.25, 7.0, 100.125])])
    if r < 0.7:
        return rng.choice(WORDS)
    if r < 0.8:
        return rng.choice([True, False])
    if r < 0.85:
        return ERROR
    return None


def aggregated(rng):
    r = rng.random()
    if r < 0.6:
        return rng.choice([rng.randint(-50, 50), round(rng.uniform(-50, 50), 2)])
    if r < 0.7:
        return rng.choice(["4", "word", "1.5"])
    if r < 0.8:
        return rng.choice([True, False])
    return None


def parse_number(text):
    """The whole-text decimal reading of the criteria and conversions (no blanks, no hex)."""
    if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|[+-]?(inf|infinity|nan)", text, re.IGNORECASE):
        return None
    return float(text)


def to_str(v):
    if v is None:
        return ""
    if v is True or v is False:
        return "TRUE" if v else "FALSE"
    if isinstance(v, dict):
        return v["error"]
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)


def to_float(v):
    if v is None:
        return 0.0
    if v is True or v is False:
        return 1.0 if v else 0.0
    if isinstance(v, dict):
        return None
    if isinstance(v, str):
        return parse_number(v)
    return float(v)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def matcher(criterion):
    """The criterion as a predicate over cell values."""
    if not isinstance(criterion, str):
        # A number takes the numbers equal to it and the texts of them, as its text form does.
        return lambda v: (is_number(v) and float(v) == float(criterion)) or (
            isinstance(v, str) and parse_number(v) == float(criterion))
    for op in (">=", "<=", "<>", "<", ">"):
        if criterion.startswith(op):
            rest = criterion[len(op):]
            x = parse_number(rest)
            if op == "<>" and rest == "":
                # "<>" alone takes every cell holding something, a formula's empty text too.
                return lambda v: v is not None
            if op == "<>" and x is None:
                return lambda v: not text_equal(v, rest)
            x = math.nan if x is None else x
            test = {">=": lambda a: a >= x, "<=": lambda a: a <= x, "<": lambda a: a < x, ">": lambda a: a > x,
                    "<>": lambda a: abs(a - x) > 2.0 ** -52}[op]
            # A number operand compares numbers only; "<>" takes every other value as well.
            if op == "<>":
                return lambda v: not is_number(v) or test(float(v))
            return lambda v: is_number(v) and test(float(v))
    if "*" in criterion or "?" in criterion:
        rx = re.compile(to_regex(criterion.upper()), re.DOTALL)
        # A pattern matches texts only: numbers, logical values and empty cells never.
        return lambda v: isinstance(v, str) and rx.fullmatch(v.upper()) is not None
    x = parse_number(criterion)
    if x is not None:
        # A number written as text takes the numbers equal to it and the texts of them.
        return lambda v: (is_number(v) and float(v) == x) or (isinstance(v, str) and parse_number(v) == x)
    return lambda v: text_equal(v, criterion)


def text_equal(v, text):
    if v is None:
        return text == ""
    return to_str(v).lower() == text.lower() if not isinstance(v, str) else v.lower() == text.lower()


CRITERIA = [">0", "<=2.5", ">=-3", "<>5", "<>apple", "5", 2.5, "apple", "kiwi", "ap*", "*i?i", "?", "", "<>", "x~?y", "<1E1"]


def formula_criterion(c):
    return '"' + c.replace('"', '""') + '"' if isinstance(c, str) else repr(c)


def fold(kind, values):
    """SUM, AVERAGE, MAX, MIN, COUNT of the selected aggregated values as the functions fold
    them; the first error value met is the result."""
    if kind == "COUNT":
        return float(len(values))
    for v in values:
        if isinstance(v, dict):
            return v["error"]
    if kind in ("MAX", "MIN"):
        nums = [float(v) for v in values if is_number(v)]
        if not nums:
            return 0.0
        return max(nums) if kind == "MAX" else min(nums)
    # Sums and averages take numbers only, as spreadsheets do: numeric texts, Booleans and
    # empty cells at matching positions add nothing and are not counted.
    nums = [float(v) for v in values if is_number(v)]
    if kind == "SUM":
        return float(sum(nums))
    return float(np.mean(nums)) if nums else "#DIV/0!"


@pytest.fixture
def rng():
    return random.Random(151226)


def assert_answers(kvtool, items, wants):
    """Evaluates the (formula, cells) items and compares each answer with its want: a text
    exactly, a number within 1e-12."""
    answers = evaluate(kvtool, items)
    bad = []
    for (formula, _), want, answer in zip(items, wants, answers):
        if isinstance(want, str):
            ok = answer.get("value", {}).get("value") == want
        else:
            ok = close(number(answer), want, 1e-12, 1e-12)
        if not ok:
            bad.append((formula, want, answer))
    assert not bad, f"{len(bad)} of {len(items)} differ, e.g. {bad[:4]}"


def test_criteria_functions_against_masks(kvtool, rng):
    items, wants = [], []
    for _ in range(12):
        a = [mixed(rng) for _ in range(ROWS)]
        b = [mixed(rng) for _ in range(ROWS)]
        c = [aggregated(rng) for _ in range(ROWS)]
        if rng.random() < 0.3:
            c[rng.randrange(ROWS)] = ERROR
        cells = column("A", a)
        cells.update(column("B", b))
        cells.update(column("C", c))
        ra, rb, rc = f"A1:A{ROWS}", f"B1:B{ROWS}", f"C1:C{ROWS}"
        items.append((f"=COUNTBLANK({ra}, {rb})", cells))
        wants.append(float(sum(v is None or v == "" for v in a + b)))
        for ca in CRITERIA:
            mask_a = np.array([matcher(ca)(v) for v in a])
            fa = formula_criterion(ca)
            items.append((f"=COUNTIF({ra}, {fa})", cells))
            wants.append(float(mask_a.sum()))
            items.append((f"=SUMIF({ra}, {fa}, {rc})", cells))
            wants.append(fold("SUM", [c[i] for i in np.flatnonzero(mask_a)]))
            items.append((f"=AVERAGEIF({ra}, {fa}, {rc})", cells))
            wants.append(fold("AVERAGE", [c[i] for i in np.flatnonzero(mask_a)]))
            cb = rng.choice(CRITERIA)
            mask = mask_a & np.array([matcher(cb)(v) for v in b])
            fb = formula_criterion(cb)
            selected = [c[i] for i in np.flatnonzero(mask)]
            items.append((f"=COUNTIFS({ra}, {fa}, {rb}, {fb})", cells))
            wants.append(float(mask.sum()))
            for fn, kind in (("SUMIFS", "SUM"), ("AVERAGEIFS", "AVERAGE"), ("MAXIFS", "MAX"), ("MINIFS", "MIN")):
                items.append((f"={fn}({rc}, {ra}, {fa}, {rb}, {fb})", cells))
                wants.append(fold(kind, selected))
    assert_answers(kvtool, items, wants)



def test_criteria_functions_over_long_columns(kvtool, rng):
    """Columns of thousands of rows, which the plain-range path reads a few thousand positions
    at a time: a criteria range that stores fewer rows than the others, an error value deep in
    the aggregated column, and ranges two and three columns wide (positions along each row),
    the last against the general path's answers (OFFSET arguments, read as whole lists)."""
    rows = 9000
    a = [mixed(rng) for _ in range(rows)]
    b = [mixed(rng) for _ in range(rows - 2500)]  # stores 2500 rows fewer than A and C
    c = [aggregated(rng) for _ in range(rows)]
    d = [aggregated(rng) for _ in range(rows)]
    cells = column("A", a)
    cells.update(column("B", b))
    cells.update(column("C", c))
    cells.update(column("D", d))
    b_read = b + [None] * (rows - len(b))
    # Error values past the first few thousand positions, inside the wide ranges too.
    error_rows = range(4300, 4340)
    c_error = [ERROR if i + 1 in error_rows else v for i, v in enumerate(c)]
    cells_error = dict(cells, **{f"C{r}": ERROR for r in error_rows})
    items, wants = [], []
    for ca, cb in (("<>5", "kiwi"), (">0", "<>apple"), ("ap*", ""), ("<=2.5", "<>"), ("apple", ">=-3")):
        fa, fb = formula_criterion(ca), formula_criterion(cb)
        mask = np.array([matcher(ca)(v) for v in a]) & np.array([matcher(cb)(v) for v in b_read])
        for source, target in ((cells, c), (cells_error, c_error)):
            selected = [target[i] for i in np.flatnonzero(mask)]
            for fn, kind in (("SUMIFS", "SUM"), ("AVERAGEIFS", "AVERAGE"), ("MAXIFS", "MAX")):
                items.append((f"={fn}(C1:C{rows}, A1:A{rows}, {fa}, B1:B{rows}, {fb})", source))
                wants.append(fold(kind, selected))
        items.append((f"=COUNTIFS(A1:A{rows}, {fa}, B1:B{rows}, {fb})", cells))
        wants.append(float(mask.sum()))
    assert_answers(kvtool, items, wants)

    # Wide ranges: the plain-range path and the general path fold the same positions in the
    # same order, so their answers are the same to the last bit.
    half = rows // 2
    wide = []
    for ca, cb in ((">0", "<>apple"), ("<>5", ""), ("kiwi", "<=2.5")):
        fa, fb = formula_criterion(ca), formula_criterion(cb)
        for fn in ("SUMIFS", "AVERAGEIFS", "MINIFS"):
            for source in (cells, cells_error):
                wide.append((f"={fn}(C1:D{half}, A1:B{half}, {fa}, B1:C{half}, {fb})",
                             f"={fn}(OFFSET(C1,0,0,{half},2), OFFSET(A1,0,0,{half},2), {fa}, "
                             f"OFFSET(B1,0,0,{half},2), {fb})", source))
        wide.append((f"=COUNTIFS(A1:C{half}, {fa}, B1:D{half}, {fb})",
                     f"=COUNTIFS(OFFSET(A1,0,0,{half},3), {fa}, OFFSET(B1,0,0,{half},3), {fb})", cells))
    plain = evaluate(kvtool, [(f, s) for f, _, s in wide])
    general = evaluate(kvtool, [(g, s) for _, g, s in wide])
    differ = [(f, p, g) for (f, _, _), p, g in zip(wide, plain, general) if p != g]
    assert not differ, f"{len(differ)} of {len(wide)} differ, e.g. {differ[:2]}"
    assert any(p.get("value", {}).get("value") == "#N/A" for p in plain)
