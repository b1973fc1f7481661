"""The second set of whole macros (vba_macro_corpus2.py) run by korvane and by LibreOffice 7.4 in
its VBA mode against the same workbook; every cell of every sheet must agree afterwards, except
the cells each macro lists where LibreOffice departs from what VBA documents (there korvane's
cell is checked against the documented value). A macro LibreOffice can not run at all is checked
against its documented cells alone; one korvane can not run yet is an expected failure that names
the fault. The runner and the comparison are those of the first set
(test_vba_macros_libreoffice.py, lo_vba_macros.py)."""
import datetime
import json
import subprocess

import pytest

import test_vba_macros_libreoffice as first
from uno_jobs import HERE, SYSTEM_PYTHON, skip_without_uno
from vba_macro_corpus2 import MACROS, make_book


def norm(v):
    """The first set's form of a cell, with a time of day (a cell that holds only a time) as the
    fraction of a day LibreOffice reads."""
    if isinstance(v, datetime.time):
        return (v.hour * 3600 + v.minute * 60 + v.second + v.microsecond / 1e6) / 86400
    return first.norm(v)


def cells(sheets):
    """{"sheet!A1": value} of the cells that hold something, sheet names in lower case."""
    out = {}
    for name, rows in sheets.items():
        for r, row in enumerate(rows, 1):
            for c, v in enumerate(row, 1):
                if norm(v) is not None:
                    out[f"{name.lower()}!{first.a1(r, c)}"] = norm(v)
    return out


def lowered(refs):
    return {k.split("!")[0].lower() + "!" + k.split("!")[1]: v for k, v in refs.items()}


@pytest.fixture(scope="module")
def libreoffice_runs(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_macros2")
    book = make_book(tmp / "data.xlsx")
    jobs = [{"input": str(book), "module": m["source"], "entry": m["entry"], "box": first.BOX} for m in MACROS]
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
    error, sheets = first.run_korvane(book, m)
    if m.get("korvane_fails"):
        # A fault known and not mended yet: the macro must still fail, so that its note goes
        # when it is mended.
        assert error is not None, f"korvane now runs {m['name']}: drop its korvane_fails note"
        pytest.xfail(m["korvane_fails"])
    assert error is None, error
    got = cells(sheets)
    if m.get("lo_fails"):
        assert lo["error"], f"LibreOffice now runs {m['name']}: drop its lo_fails note"
        for ref, want in lowered(m["expect"]).items():
            assert first.same(got.get(ref), norm(want)), f"{ref}: korvane {got.get(ref)!r}, VBA {want!r}"
        return
    assert lo["error"] is None, lo["error"]
    want = cells(lo["sheets"])
    departures = lowered(m.get("lo_differs", {}))
    diffs = [f"{ref}: korvane {got.get(ref)!r}, LibreOffice {want.get(ref)!r}"
             for ref in sorted(set(got) | set(want))
             if ref not in departures and not first.same(got.get(ref), want.get(ref))]
    assert not diffs, "\n".join(diffs)
    for ref, (reason, documented) in departures.items():
        assert first.same(got.get(ref), norm(documented)), f"{ref} ({reason}): korvane {got.get(ref)!r}"
        assert not first.same(want.get(ref), norm(documented)), f"LibreOffice now gives {ref} as VBA does: drop the note"
