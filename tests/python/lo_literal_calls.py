"""Worksheet calls with literal arguments, recalculated by `kvtool model-recalc` and by LibreOffice
7.4 headless, compared cell for cell.

Each case is a formula whose arguments are written into it (numbers, array constants), or one
that reads a row of cells laid beside it: "{row}" in the formula stands for that row and the
cells start in column C. openpyxl writes the workbook twice, plainly for kvtool and with the
"_xlfn." prefixes that LibreOffice's import needs for functions newer than the 2007 set.

Numbers agree within 1e-9 relative (the exact ones exactly), texts exactly. Error values agree by kind, with
two readings of LibreOffice's codes: it writes its illegal-argument error as #VALUE! where
Excel documents #NUM! for an argument outside a function's domain, and it answers #N/A where
the iterations of RATE, IRR and XIRR find no rate, which Excel documents as #NUM!."""
import json
import math
import re

import openpyxl
from openpyxl.utils import FORMULAE, get_column_letter

from test_model_recalc_libreoffice import convert

ITERATIVE = ("RATE(", "IRR(", "XIRR(")


def literal(x):
    """A number as formula text, exactly (the shortest round-trip digits); Booleans as TRUE or
    FALSE."""
    if isinstance(x, bool):
        return "TRUE" if x else "FALSE"
    if isinstance(x, int):
        return str(x)
    return repr(float(x))


def call(name, *args):
    """NAME(a, b, ...) with numbers written exactly and texts (array constants, references) as
    they are."""
    return f"{name}({', '.join(a if isinstance(a, str) else literal(a) for a in args)})"


def array(values):
    return "{" + ",".join(literal(v) for v in values) + "}"


def prefixed(text):
    def name(m):
        fn = m.group(1)
        return fn + "(" if fn in FORMULAE else "_xlfn." + fn + "("
    return re.sub(r"\b([A-Z][A-Z0-9.]*)\(", name, text)


def build(cases, path, for_libreoffice):
    wb = openpyxl.Workbook()
    sheet = wb.active
    sheet.title = "Calc"
    for row, case in enumerate(cases, start=1):
        text, cells = case[0], case[1]
        text = text.replace("{row}", str(row))
        sheet.cell(row, 1, "=" + (prefixed(text) if for_libreoffice else text))
        for i, v in enumerate(cells or []):
            if v is not None:
                sheet.cell(row, 3 + i, v)
    wb.save(path)


def agree(text, ours, theirs, exact):
    kind, value = ours["type"], ours["value"]
    if isinstance(theirs, str) and theirs.startswith("#"):
        if kind != "Error":
            return False
        if value == theirs:
            return True
        if theirs == "#VALUE!" and value == "#NUM!":
            return True
        return theirs == "#N/A" and value == "#NUM!" and text.startswith(ITERATIVE)
    if isinstance(theirs, str):
        return kind == "Str" and value == theirs
    if kind not in ("Integer", "Float") or isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
        return False
    if exact:
        return value == theirs
    # Differences of large amounts that nearly cancel (the principal part of a payment that is
    # almost all interest) keep about 1e-12 of the amounts: 1e-9 absolute.
    return math.isclose(value, theirs, rel_tol=1e-9, abs_tol=1e-9)


def mismatches(kvtool, tmp_path, cases, found_alone=None):
    """cases: (formula, cells or None, exact) triples. Returns the cases whose values differ, and
    the kinds of value this engine answered.

    found_alone, when given, is called with (formula, our number) where this engine finds a
    rate and LibreOffice's iteration none (#N/A, or RATE's degenerate -1): it says whether the
    number solves the formula's equation, which then stands for the comparison."""
    plain, lo, out = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain, lo, out):
        d.mkdir()
    build(cases, plain / "calls.xlsx", False)
    build(cases, lo / "calls.xlsx", True)
    convert([lo / "calls.xlsx"], out, tmp_path / "profile")
    proc = kvtool("model-recalc", plain / "calls.xlsx")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    ours = json.loads(proc.stdout)["sheets"][0]["cells"]
    theirs = openpyxl.load_workbook(out / "calls.xlsx", data_only=True)["Calc"]
    bad, kinds = [], set()
    for row, (text, cells, exact) in enumerate(cases, start=1):
        mine = ours[f"A{row}"]
        kinds.add(mine["value"] if mine["type"] == "Error" else mine["type"])
        other = theirs.cell(row, 1).value
        if (found_alone and text.startswith(ITERATIVE) and mine["type"] == "Float" and
                (other == "#N/A" or (text.startswith("RATE(") and other == -1))):
            if not found_alone(text, mine["value"]):
                bad.append((text, cells, mine["value"], other))
            continue
        if not agree(text, mine, other, exact):
            bad.append((text.replace("{row}", str(row)), cells, mine["value"], theirs.cell(row, 1).value))
    return bad, kinds


def row_range(count):
    """The cells of a case's own row, from column C, as a reference."""
    return f"C{{row}}:{get_column_letter(2 + count)}{{row}}"
