"""Numeric built-ins through `kvtool vba-run` against Python's decimal module and round().

Round(x, n) is the float product x * 10^n rounded half to even and divided by 10^n, an Integer
(TypeName Long) exactly when the result is whole; CInt, CLng and CByte round half to even and
check their range; WorksheetFunction.Round rounds the product half away from zero; Format with
"0.000" and "#,##0.00" rounds the exact value of x half to even. Values reach VBA through
CDbl of their shortest text, so they are exactly Python's floats.
"""
import json
import math
import random
import subprocess
from decimal import ROUND_HALF_UP, Context, Decimal

from conftest import KVTOOL, vba_number_text


def run_lines(tmp_path, body, name):
    src = tmp_path / f"{name}.bas"
    src.write_text("Sub Main()\n" + body + "\nEnd Sub\n", encoding="utf-8")
    options = {"max_instructions": None}
    proc = subprocess.run([KVTOOL, "vba-run", str(src), "Main", "--options", json.dumps(options)],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    run = json.loads(proc.stdout)["runs"][0]
    assert run["failure"] is None, run["failure"]
    return run["debug_print"]


def show(v):
    """The display text of a narrowed result: whole finite values as integers."""
    if math.isfinite(v) and v == math.floor(v) and abs(v) <= 2.0 ** 63:
        return vba_number_text(int(v)), "Long"
    return vba_number_text(v), "Double"


def random_value(rng):
    roll = rng.random()
    if roll < 0.25:
        return rng.randint(-1000, 1000) + 0.5
    if roll < 0.45:
        return rng.randint(-8000, 8000) / 8
    if roll < 0.6:
        return round(rng.uniform(-100, 100), rng.randint(1, 4))
    return rng.uniform(-1, 1) * 10.0 ** rng.randint(-6, 9)


def batches(items, size):
    for i in range(0, len(items), size):
        yield items[i:i + size]


def test_round_against_the_rounded_float_product(tmp_path):
    rng = random.Random(7)
    pairs = [(random_value(rng), rng.randint(0, 15)) for _ in range(10_000)]
    pairs += [(2.675, 2), (0.125, 2), (2.5, 0), (-2.5, 0), (1.005, 2)]
    for k, chunk in enumerate(batches(pairs, 4000)):
        body = "\n".join(f'x = Round(CDbl("{x!r}"), {n})\nDebug.Print x, TypeName(x)' for x, n in chunk)
        got = run_lines(tmp_path, body, f"round{k}")
        for (x, n), line in zip(chunk, got, strict=True):
            p = 10.0 ** n
            text, kind = show(float(round(x * p)) / p)
            assert line == f"{text}\t{kind}", (x, n)


def test_integer_conversions_against_round_and_their_ranges(tmp_path):
    rng = random.Random(11)
    targets = [("CInt", "Integer", -32768, 32767), ("CLng", "Long", -2147483648, 2147483647), ("CByte", "Byte", 0, 255)]
    cases = []
    for _ in range(1500):
        fn, name, lo, hi = rng.choice(targets)
        edge = rng.choice([lo, hi, 0])
        x = rng.choice([edge + rng.choice([-1, 1]) * rng.choice([0.5, 0.49, 0.51, 1.5, 0]), rng.uniform(lo - 10, hi + 10)])
        cases.append((fn, name, lo, hi, x))
    lines = ["On Error Resume Next"]
    for fn, _, _, _, x in cases:
        lines += ["Err.Clear", "v = Empty", f'v = {fn}(CDbl("{x!r}"))',
                  "If Err.Number <> 0 Then", 'Debug.Print "E:" & Err.Description', "Else", "Debug.Print v", "End If"]
    got = run_lines(tmp_path, "\n".join(lines), "conv")
    for (fn, name, lo, hi, x), line in zip(cases, got, strict=True):
        r = round(x)
        want = str(r) if lo <= r <= hi else "E:Overflow"
        assert line == want, (fn, x)


def test_worksheet_round_is_the_worksheet_round(tmp_path):
    """WorksheetFunction.Round rounds the number as a cell shows it (15 significant digits), half
    away from zero, as the worksheet's ROUND does: Round(1.005, 2) is 1.01."""
    rng = random.Random(13)
    pairs = [(random_value(rng), rng.randint(-3, 12)) for _ in range(3000)] + [(1.005, 2), (2.675, 2), (0.1 * 3, 1)]
    body = "\n".join(f'Debug.Print WorksheetFunction.Round(CDbl("{x!r}"), {n})' for x, n in pairs)
    got = run_lines(tmp_path, body, "wsround")
    wide = Context(prec=1000)
    for (x, n), line in zip(pairs, got, strict=True):
        shown = Decimal(format(x, ".15g"))
        rounded = shown.quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP, context=wide)
        assert line == show(float(rounded))[0], (x, n)


def test_format_against_decimal_quantize(tmp_path):
    rng = random.Random(17)
    values = [random_value(rng) for _ in range(3000)] + [2.675, 1234.567, 999.999, -0.0004]
    got = []
    for k, chunk in enumerate(batches(values, 2000)):
        body = "\n".join(f'x = CDbl("{x!r}")\nDebug.Print Format(x, "0.000")\nDebug.Print Format(x, "#,##0.00")'
                         for x in chunk)
        got += run_lines(tmp_path, body, f"format{k}")
    assert len(got) == 2 * len(values)
    # Format rounds as a cell shows a number: the 15-digit decimal, half away from zero.
    ctx = Context(prec=1000)
    for i, x in enumerate(values):
        shown = Decimal(format(x, ".15g"))
        fixed = format(shown.quantize(Decimal("0.001"), rounding=ROUND_HALF_UP, context=ctx), "f")
        grouped = format(shown.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP, context=ctx), ",f")
        assert got[2 * i:2 * i + 2] == [fixed, grouped], x
