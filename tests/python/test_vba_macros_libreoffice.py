"""Whole macros (vba_macro_corpus.py) run by korvane and by LibreOffice 7.4 in its VBA mode against
the same workbook; every cell of every sheet must agree afterwards. LibreOffice runs each macro
through lo_vba_macros.py (the module goes into the document's Standard library with "Option
VBASupport 1" and runs through the document's script provider), all in one office.

LibreOffice's VBA mode departs from VBA in places; each departure is listed with its macro, by
cell and reason, and there the cell is checked against what VBA documents. A macro LibreOffice
can not run at all is checked against its documented cells alone."""
import datetime
import json
import math
import subprocess

import pytest

import korvane
from uno_jobs import HERE, SYSTEM_PYTHON, skip_without_uno
from vba_macro_corpus import MACROS, make_book

BOX = "A1:L40"
EPOCH = datetime.datetime(1899, 12, 30)


def a1(row, col):
    name = ""
    while col:
        col, rem = divmod(col - 1, 26)
        name = chr(65 + rem) + name
    return f"{name}{row}"


def norm(v):
    """One form for a cell from either side: a number as float (a date as its serial, a Boolean
    as 1 or 0 where LibreOffice keeps only the number), a text, an error as {"error": text},
    and None for an empty cell or an empty text."""
    if v is None or v == "":
        return None
    if isinstance(v, bool):
        return float(v)
    if isinstance(v, datetime.datetime):
        return (v - EPOCH).total_seconds() / 86400
    if isinstance(v, datetime.date):
        return float((v - EPOCH.date()).days)
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, korvane.ExcelError):
        return {"error": str(v)}
    return v


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)
    return a == b


def cells(sheets):
    """{"Sheet!A1": value} of the cells that hold something."""
    out = {}
    for name, rows in sheets.items():
        for r, row in enumerate(rows, 1):
            for c, v in enumerate(row, 1):
                if norm(v) is not None:
                    out[f"{name}!{a1(r, c)}"] = norm(v)
    return out


def run_korvane(path, m):
    vm = korvane.load_workbook(str(path))
    error = None
    try:
        vm.run(m["source"], m["entry"])
    except Exception as e:  # compared with LibreOffice's outcome below
        error = f"{type(e).__name__}: {e}"
    sheets = {}
    for key in vm.sheet_names():
        sheets[key] = vm.get_range(BOX, sheet=key)
    return error, sheets


@pytest.fixture(scope="module")
def libreoffice_runs(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_macros")
    book = make_book(tmp / "data.xlsx")
    jobs = [{"input": str(book), "module": m["source"], "entry": m["entry"], "box": BOX} for m in MACROS]
    spec = tmp / "jobs.json"
    spec.write_text(json.dumps({"profile": str(tmp / "profile"), "jobs": jobs}))
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_vba_macros.py"), str(spec)], capture_output=True,
                          text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)["results"]
    return book, {m["name"]: r for m, r in zip(MACROS, results)}


@pytest.mark.parametrize("m", MACROS, ids=[m["name"] for m in MACROS])
def test_a_macro_writes_the_cells_libreoffice_writes(libreoffice_runs, m):
    book, lo_results = libreoffice_runs
    lo = lo_results[m["name"]]
    error, sheets = run_korvane(book, m)
    assert error is None, error
    got = {k.split("!")[0].lower() + "!" + k.split("!")[1]: v for k, v in cells(sheets).items()}
    if m.get("lo_fails"):
        assert lo["error"], f"LibreOffice now runs {m['name']}: drop its lo_fails note"
        for ref, want in m["expect"].items():
            sheet, cell = ref.split("!")
            assert same(got.get(sheet.lower() + "!" + cell), norm(want)), ref
        return
    assert lo["error"] is None, lo["error"]
    want = {k.split("!")[0].lower() + "!" + k.split("!")[1]: v for k, v in cells(lo["sheets"]).items()}
    departures = {k.split("!")[0].lower() + "!" + k.split("!")[1]: v for k, v in m.get("lo_differs", {}).items()}
    diffs = []
    for ref in sorted(set(got) | set(want)):
        if ref in departures:
            continue
        if not same(got.get(ref), want.get(ref)):
            diffs.append(f"{ref}: korvane {got.get(ref)!r}, LibreOffice {want.get(ref)!r}")
    assert not diffs, "\n".join(diffs)
    for ref, (reason, documented) in departures.items():
        assert same(got.get(ref), norm(documented)), f"{ref} ({reason}): korvane {got.get(ref)!r}"
