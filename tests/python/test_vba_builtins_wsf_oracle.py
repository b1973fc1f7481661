"""WorksheetFunction members, the clock functions and the compile checks through
`kvtool vba-run`.

Random flat lists of numbers, numeric texts, Booleans, Empty and other texts go to Sum, Average,
Max, Min (against left-to-right addition and max/min), Count, CountA, CountBlank, CountIf and
SumIf with numeric criteria, Match and XMatch in exact and wildcard mode (against a search with
the wildcard oracle's translator and ASCII case folding) and XMatch's binary modes (against a
halving of the sorted lists that stops at the first equal key it meets, as the spreadsheet's
does). Date, Time and Now are checked against the UTC clock.
"""
import functools
import json
import math
import random
import re
import subprocess
from datetime import date, datetime, timezone
from decimal import Decimal

from conftest import KVTOOL, vba_number_text
from test_wildcard_oracle import to_regex

EMPTY = object()


def run(tmp_path, body, name="m", options=None):
    src = tmp_path / f"{name}.bas"
    src.write_text(body, encoding="utf-8")
    opts = {"max_instructions": None} if options is None else options
    proc = subprocess.run([KVTOOL, "vba-run", str(src), "Main", "--options", json.dumps(opts)],
                          capture_output=True, text=True, encoding="utf-8")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return json.loads(proc.stdout)["runs"][0]


def lines(tmp_path, statements, name="m"):
    r = run(tmp_path, "Sub Main()\n" + "\n".join(statements) + "\nEnd Sub\n", name)
    assert r["failure"] is None, r["failure"]
    return r["debug_print"]


# ---- items: (VBA source, Python model) ----------------------------------------------------------

WORDS = ["abc", "ABC", "Apple", "apricot", "banana", "b", " 4", "1,5", "x1", ""]


def random_item(rng):
    roll = rng.random()
    if roll < 0.3:
        v = rng.randint(-20, 20)
        return str(v), v
    if roll < 0.45:
        v = rng.randint(-80, 80) / 8
        return f'CDbl("{v!r}")', v
    if roll < 0.6:
        v = rng.choice([rng.randint(-20, 20), rng.randint(-80, 80) / 4])
        return f'"{v}"', str(v)
    if roll < 0.7:
        b = rng.random() < 0.5
        return ("True" if b else "False"), b
    if roll < 0.8:
        return "Empty", EMPTY
    w = rng.choice(WORDS)
    return f'"{w}"', w


def number_of(item):
    """How the aggregations read an item: True 1, False 0, Empty 0, numeric texts; else None."""
    if isinstance(item, bool):
        return 1.0 if item else 0.0
    if item is EMPTY:
        return 0.0
    if isinstance(item, (int, float)):
        return float(item)
    return strict_float(item)


def strict_float(text):
    if re.fullmatch(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?", text):
        return float(text)
    return None


def to_f64(item):
    """The value conversion of the criteria: True -1, False 0, Empty 0, numeric texts."""
    if isinstance(item, bool):
        return -1.0 if item else 0.0
    return number_of(item)


def narrow(v):
    if math.isfinite(v) and v == math.floor(v) and abs(v) <= 2.0 ** 63:
        return vba_number_text(int(v))
    return vba_number_text(v)


def text_of(item):
    if item is EMPTY:
        return ""
    if isinstance(item, bool):
        return "True" if item else "False"
    if isinstance(item, float):
        return narrow(item)
    return str(item)


def vba_equal(item, value):
    """Equality of an item with a lookup value that is a number or a non-empty text."""
    if isinstance(value, str):
        return isinstance(item, str) and item.upper() == value.upper()
    if item is EMPTY:
        return value == 0
    return isinstance(item, (int, float)) and not isinstance(item, bool) and item == value


def criterion_matches(item, op, n):
    x = to_f64(item)
    if x is None:
        return False
    return {">=": x >= n, "<=": x <= n, "<>": x != n, "<": x < n, ">": x > n}[op]


def test_aggregates_counts_and_criteria(tmp_path):
    rng = random.Random(5)
    statements, expected = [], []
    for _ in range(300):
        items = [random_item(rng) for _ in range(rng.randint(0, 12))]
        src = ", ".join(s for s, _ in items)
        model = [m for _, m in items]
        statements.append(f"a = Array({src})")
        nums = [n for n in map(number_of, model) if n is not None]
        total = functools.reduce(lambda x, y: x + y, nums, 0.0)
        statements += ["Debug.Print WorksheetFunction.Sum(a)", "Debug.Print WorksheetFunction.Count(a)",
                       "Debug.Print WorksheetFunction.CountA(a)", "Debug.Print WorksheetFunction.CountBlank(a)"]
        expected += [narrow(total),
                     str(sum(1 for m in model if isinstance(m, (int, float)) and not isinstance(m, bool))),
                     str(sum(1 for m in model if m is not EMPTY)), str(sum(1 for m in model if m is EMPTY))]
        if nums:
            statements += ["Debug.Print WorksheetFunction.Average(a)", "Debug.Print WorksheetFunction.Max(a)",
                           "Debug.Print WorksheetFunction.Min(a)"]
            expected += [narrow(total / len(nums)), narrow(max(nums)), narrow(min(nums))]
        op = rng.choice([">=", "<=", "<>", "<", ">"])
        n = rng.choice([rng.randint(-10, 10), rng.randint(-40, 40) / 4])
        crit = f"{op}{n}"
        statements += [f'Debug.Print WorksheetFunction.CountIf(a, "{crit}")',
                       f'Debug.Print WorksheetFunction.SumIf(a, "{crit}")']
        hits = [m for m in model if criterion_matches(m, op, n)]
        added = [(1.0 if m else 0.0) if isinstance(m, bool) else to_f64(m) for m in hits]
        expected += [str(len(hits)), narrow(functools.reduce(lambda x, y: x + y, added, 0.0))]
    assert lines(tmp_path, statements) == expected


def test_match_and_xmatch_against_a_python_search(tmp_path):
    # Application.Match hands a missing value back as #N/A (WorksheetFunction.Match raises
    # error 1004 instead, test_vba_user_macros.py).
    rng = random.Random(9)
    statements, expected = [], []
    for _ in range(300):
        items = [random_item(rng) for _ in range(rng.randint(1, 10))]
        model = [m for _, m in items]
        statements.append("a = Array(" + ", ".join(s for s, _ in items) + ")")
        # An exact lookup of a number or a non-empty text.
        if rng.random() < 0.5:
            value = rng.randint(-20, 20)
            vsrc = str(value)
        else:
            value = rng.choice([w for w in WORDS if w] + [m for m in model if isinstance(m, str) and m])
            vsrc = json.dumps(value)
        pos = next((i + 1 for i, m in enumerate(model) if vba_equal(m, value)), None)
        statements += [f"Debug.Print Application.Match({vsrc}, a)", f"Debug.Print Application.XMatch({vsrc}, a)"]
        expected += [str(pos) if pos else "#N/A"] * 2
        # Wildcards, scanning forward and backward.
        pattern = rng.choice(["a*", "A?c", "*", "?", "b*", "*p*", "~*", "1*", "T*"])
        rx = re.compile(to_regex(pattern.lower()), re.S)
        hits = [i + 1 for i, m in enumerate(model) if rx.fullmatch(text_of(m).lower())]
        statements += [f'Debug.Print Application.XMatch("{pattern}", a, 2)',
                       f'Debug.Print Application.XMatch("{pattern}", a, 2, -1)']
        expected += [str(hits[0]) if hits else "#N/A", str(hits[-1]) if hits else "#N/A"]
    assert lines(tmp_path, statements) == expected


def halving(keys, wanted, ascending):
    """The 0-based position of the equal key a halving over sorted keys meets first (the middle
    of the range left, rounded down), or None."""
    lo, hi = 0, len(keys) - 1
    while lo <= hi:
        mid = (lo + hi) // 2
        if keys[mid] == wanted:
            return mid
        if (keys[mid] < wanted) == ascending:
            lo = mid + 1
        else:
            hi = mid - 1
    return None


def test_xmatch_binary_modes_against_halving(tmp_path):
    rng = random.Random(3)
    statements, expected = [], []
    for _ in range(400):
        values = sorted(rng.randint(-30, 30) for _ in range(rng.randint(1, 15)))
        wanted = rng.randint(-32, 32)
        statements += ["a = Array(" + ", ".join(map(str, values)) + ")",
                       "b = Array(" + ", ".join(map(str, reversed(values))) + ")",
                       f"Debug.Print Application.XMatch({wanted}, a, 0, 2)",
                       f"Debug.Print Application.XMatch({wanted}, b, 0, -2)"]
        for keys, ascending in ((values, True), (values[::-1], False)):
            at = halving(keys, wanted, ascending)
            expected.append("#N/A" if at is None else str(at + 1))
    assert lines(tmp_path, statements) == expected


def test_clock_functions_read_utc(tmp_path):
    before = datetime.now(timezone.utc)
    got = lines(tmp_path, ["d = Date", "t = Time", "n = Now",
                           "Debug.Print CDbl(d), CDbl(t), CDbl(n), TypeName(d), TypeName(t), TypeName(n)",
                           "Debug.Print n - d - t"])
    after = datetime.now(timezone.utc)
    day, t, n, *kinds = got[0].split("\t")
    serials = {(x.date() - date(1899, 12, 30)).days for x in (before, after)}
    assert int(day) in serials and kinds == ["Date", "Date", "Date"]
    assert 0 <= float(t) < 1
    seconds = [x.hour * 3600 + x.minute * 60 + x.second for x in (before, after)]
    if seconds[0] <= seconds[1]:
        assert seconds[0] - 1 <= float(t) * 86400 <= seconds[1] + 1
    assert abs(float(got[1])) * 86400 < 1.0


def test_compile_checks_ask_the_builtins(tmp_path):
    body = ("Sub Main()\nDebug.Print Mid(\"abc\", 2), WorksheetFunction.Sum(1, 2)\n"
            "If 1 = 2 Then\n{}\nEnd If\nEnd Sub\n")
    ok = run(tmp_path, body.format("x = 1"))
    assert ok["failure"] is None and ok["debug_print"] == ["bc\t3"]
    for line, failure in [("x = Foo(1)", "Unknown VBA function: 'foo'"),
                          ("x = WorksheetFunction.NoSuchFunction(1)", "WorksheetFunction.Nosuchfunction is not implemented")]:
        r = run(tmp_path, body.format(line))
        assert r["failure"] == failure
        assert r["debug_print"] == [] and r["instructions"] == 0
