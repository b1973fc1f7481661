"""`kvtool stream-read` against openpyxl's read-only reader: workbooks written by openpyxl and
converted by LibreOffice headless (several sheets, shared and inline strings, Booleans,
errors, gaps, formulas with cached values) must stream the same cells, row by row."""
import json
import random
import shutil
import subprocess
import zipfile

import openpyxl
import pytest

ERRORS = ["#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"]


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def stream(kvtool, path, *args):
    proc = kvtool("stream-read", path, *args)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert lines, proc.stderr
    return lines[:-1], lines[-1]


def typed(value):
    """The kind and value that a cell read by openpyxl should stream as."""
    if value is None:
        return None
    if isinstance(value, bool):
        return ("Boolean", value)
    if isinstance(value, int):
        return ("Integer", value)
    if isinstance(value, float):
        return ("Integer", int(value)) if value.is_integer() and abs(value) <= 2**63 else ("Float", value)
    if value in ERRORS:
        return ("Error", value)
    return ("Str", value)


def oracle(path, sheet):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    cells = {}
    for row in wb[sheet].iter_rows():
        for c in row:
            if getattr(c, "value", None) is not None:
                cells[(c.row, c.column)] = typed(c.value)
    wb.close()
    return cells


def streamed(rows):
    cells, order = {}, []
    for r in rows:
        order.append(r["row"])
        for col, v in enumerate(r["values"], start=1):
            if v["type"] != "Empty":
                cells[(r["row"], col)] = (v["type"], v["value"])
        # The row is as wide as its last value.
        assert not r["values"] or r["values"][-1]["type"] != "Empty"
    return cells, order


def build_books(tmp_path):
    rng = random.Random(29)
    wb = openpyxl.Workbook()
    sheets = [wb.active] + [wb.create_sheet() for _ in range(2)]
    for n, ws in enumerate(sheets):
        ws.title = f"Sheet {n + 1}"
        for r in range(1, 60):
            if rng.random() < 0.15:
                continue  # a gap of whole rows
            for c in range(1, 9):
                k = rng.random()
                if k < 0.2:
                    continue  # a gap inside the row
                if k < 0.4:
                    ws.cell(r, c, rng.randint(-10**6, 10**6))
                elif k < 0.55:
                    ws.cell(r, c, rng.choice([0.5, -1.25e-7, 1e300, 3.141592653589793, rng.random()]))
                elif k < 0.7:
                    ws.cell(r, c, rng.choice(["alpha", "β gamma", "a<b&c", " padded ", "x" * 40]))
                elif k < 0.8:
                    ws.cell(r, c, rng.random() < 0.5)
                elif k < 0.88:
                    ws.cell(r, c, rng.choice(ERRORS))
                else:
                    ws.cell(r, c, f"=A{r}*2+{c}")
    ws = sheets[1]
    ws["Z3"] = "far column"
    plain = tmp_path / "plain.xlsx"
    wb.save(plain)
    return plain


def test_stream_matches_openpyxl_on_written_and_converted_books(kvtool, tmp_path):
    plain = build_books(tmp_path)  # openpyxl writes inline strings
    lo_dir = tmp_path / "lo"
    lo_dir.mkdir()
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(lo_dir), str(plain)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    converted = lo_dir / "plain.xlsx"
    compared = 0
    with zipfile.ZipFile(converted) as z:  # LibreOffice writes a shared-string table
        assert "xl/sharedStrings.xml" in z.namelist()
    for path in (plain, converted):
        for sheet in ("Sheet 1", "Sheet 2", "Sheet 3"):
            rows, end = stream(kvtool, path, "--sheet", sheet)
            assert end == {"end": "eof"}, (path, sheet, end)
            got, order = streamed(rows)
            want = oracle(path, sheet)
            assert got == want, (path.name, sheet)
            assert order == sorted(order)
            compared += len(want)
    # The converted book carries cached formula results, which openpyxl also reads.
    assert len(oracle(converted, "Sheet 1")) > len(oracle(plain, "Sheet 1"))
    assert compared > 1000


def test_first_sheet_limits_and_failures(kvtool, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in (1, 3, 10):
        ws.cell(r, 2, r)
    path = tmp_path / "gaps.xlsx"
    wb.save(path)
    rows, end = stream(kvtool, path)
    assert [(r["row"], [v["type"] for v in r["values"]]) for r in rows] == \
        [(1, ["Empty", "Integer"]), (3, ["Empty", "Integer"]), (10, ["Empty", "Integer"])]
    assert end == {"end": "eof"}
    assert stream(kvtool, path, "--max-rows", "2") == (rows[:2], {"end": "max_rows"})
    assert stream(kvtool, path, "--max-rows", "3") == (rows, {"end": "eof"})
    assert stream(kvtool, path, "--max-columns", "1") == ([], {"error": "worksheet row exceeds the streaming limit of 1 columns"})
    assert stream(kvtool, path, "--max-row-bytes", "8")[1]["error"].startswith("worksheet row exceeds the streaming limit of 8 bytes")
    assert stream(kvtool, path, "--sheet", "nope") == ([], {"error": "unknown sheet: nope"})
    assert stream(kvtool, path, "--max-rows", "0") == ([], {"error": "max_rows must be greater than zero"})
