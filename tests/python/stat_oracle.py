"""What the statistics oracle tests share: evaluating many formulas in one `kvtool eval --batch`
process, reading numbers out of the answers, laying lists out as cells, and comparing with a
relative or absolute tolerance."""
import json
import math


def evaluate(kvtool, items):
    """items: (formula, cells) pairs, cells a dict of A1 address to JSON value (or None).
    Returns one answer per item: the value dict, or {"error": text}."""
    lines = "".join(json.dumps({"formula": f, "cells": c or {}}) + "\n" for f, c in items)
    proc = kvtool("eval", "--batch", input_text=lines)
    assert proc.returncode == 0, proc.stderr
    answers = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(answers) == len(items)
    return answers


def scalar(v):
    """A JSON value member as Python: numbers (NaN and the infinities included), texts,
    Booleans, error texts."""
    value = v["value"]
    if v["type"] == "Float" and isinstance(value, str):
        return {"NaN": math.nan, "inf": math.inf, "-inf": -math.inf}[value]
    return value


def number(answer):
    """The number an answer holds, or None for an error value, a failure or another kind."""
    if "error" in answer or answer["value"]["type"] not in ("Integer", "Float"):
        return None
    return float(scalar(answer["value"]))


def numbers(answer):
    """The elements of an Array answer as Python values (numbers as floats)."""
    assert "error" not in answer, answer
    value = answer["value"]
    assert value["type"] == "Array", answer
    out = []
    for e in value["value"]:
        x = scalar(e)
        out.append(float(x) if e["type"] in ("Integer", "Float") else x)
    return out


def column(letter, values, first_row=1):
    """Cells of one column from a list (None leaves a cell out, so it holds nothing)."""
    return {f"{letter}{first_row + i}": v for i, v in enumerate(values) if v is not None}


def literal(x):
    """A number as formula text, exactly (the shortest round-trip digits)."""
    return repr(float(x)) if not float(x).is_integer() or abs(x) >= 1e15 else str(int(x))


def close(got, want, rel, abs_=0.0):
    if got is None or want is None:
        return False
    if math.isnan(want):
        return math.isnan(got)
    if math.isinf(want):
        return got == want
    return abs(got - want) <= max(rel * abs(want), abs_)
