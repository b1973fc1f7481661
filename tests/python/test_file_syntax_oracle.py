"""Formula syntax that files hold, and sheets and characters that real workbooks carry.

1. Workbooks written by openpyxl with powers, percents, exponents, error literals, whole columns
   and rows, array constants and "_xlfn." prefixes, recalculated by `kvtool recalc` and by
   LibreOffice headless, compared cell for cell. One file serves both: the prefixes LibreOffice
   needs are read by this engine too.
2. A workbook with a chart sheet between two worksheets, and one whose texts hold CHAR(127) and
   CHAR(129), read by `kvtool read` equal to openpyxl's reading."""
import json
import math
import random
import shutil
import subprocess

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference

N_ROWS = 12

# Fixed formulas: each form on its own and combined; all references are sheet-qualified so
# that the workbook path of `kvtool recalc` evaluates them.
FIXED = [
    "2^10", "-2^2", "2^3^2", "2*3^2", "2^-1", "Data!A2^2", "Data!A3^0.5", "(Data!A4-Data!A5)^3",
    "50%*4", "-50%", "Data!A6%", "Data!A7%^2", "10%%",
    "1E+3+1", "2.5e-3*Data!A2", "1e2%",
    "IF(ISNA(#N/A),1,2)", "ISERROR(#DIV/0!)", "#N/A", "#VALUE!", "IFERROR(#NUM!,7)", "#DIV/0!+1",
    "SUM(Data!A:A)", "SUM(Data!$A:$B)", "SUM(Data!1:1)", "SUM(Data!$2:$3)", "SUM(Data!A:A)^2/100",
    "SUM(Data!A:A,Data!3:3)", "COUNTA(Data!B:B)",
    "SUM({1,2;3,4})", "SUM({1,2;3,4}*Data!A2)", "SUM({1,-2.5,3E+1})", "IFERROR(#N/A,-1)+SUM({1;2})",
    "_xlfn.IFS(Data!A2>5,1,TRUE,2)", "_xlfn.IFS(FALSE,1,TRUE,Data!A3^2%)",
]


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def random_formula(rng, depth=0):
    """An arithmetic formula over Data!A with ^, % and exponents; powers keep positive bases and
    small integral exponents, so no NaN or overflow separates the engines."""
    r = rng.random()
    if depth > 2 or r < 0.3:
        c = rng.random()
        if c < 0.6:
            return f"Data!A{rng.randint(1, N_ROWS)}"
        if c < 0.8:
            return rng.choice(["2", "0.5", "1E+2", "2.5e-1", "3"])
        return f"{rng.randint(1, 90)}%"
    if r < 0.6:
        op = rng.choice(["+", "-", "*"])
        return f"({random_formula(rng, depth + 1)}{op}{random_formula(rng, depth + 1)})"
    if r < 0.8:
        return f"Data!A{rng.randint(1, N_ROWS)}^{rng.randint(-2, 3)}"
    return f"({random_formula(rng, depth + 1)})%"


def build(path, rng):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for i in range(N_ROWS):
        data.cell(i + 1, 1, rng.choice([rng.randint(1, 60), round(rng.uniform(0.5, 30), 3)]))
        data.cell(i + 1, 2, rng.choice(["a", "b", 3, 4.5]))
    data.cell(900, 1, 11)  # far down a whole column
    data.cell(2, 200, 5)   # far along a whole row
    calc = wb.create_sheet("Calc")
    formulas = FIXED + [random_formula(rng) for _ in range(40)]
    for i, text in enumerate(formulas):
        calc.cell(i + 1, 1, "=" + text)
    wb.save(path)
    return formulas


def same(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if kind == "Boolean":
        return theirs is value
    if kind in ("Integer", "Float"):
        if isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
            return False
        return math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-12)
    if kind in ("Str", "Error"):
        return theirs == value
    return False


def test_recalc_of_file_syntax_matches_libreoffice(kvtool, tmp_path):
    rng = random.Random(20261214)
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    out.mkdir()
    books = []
    for i in range(4):
        name = f"syntax{i}.xlsx"
        books.append((name, build(src / name, rng)))
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out)] + [str(src / n) for n, _ in books],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    proc = kvtool("recalc", *[str(src / n) for n, _ in books])
    assert proc.returncode == 0, proc.stderr
    ours_all = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(ours_all) == len(books)
    mismatches = []
    for (name, formulas), ours in zip(books, ours_all):
        assert "error" not in ours, (name, ours)
        assert ours["recalculated"] is True
        calc = next(s for s in ours["sheets"] if s["name"] == "Calc")["cells"]
        theirs = openpyxl.load_workbook(out / name, data_only=True)["Calc"]
        for i, text in enumerate(formulas):
            cell = f"A{i + 1}"
            if not same(calc[cell], theirs[cell].value):
                mismatches.append((name, cell, text, calc[cell], theirs[cell].value))
    assert not mismatches, mismatches[:10]


def read_json(kvtool, path):
    res = kvtool("read", path)
    assert res.returncode == 0, res.stdout
    return json.loads(res.stdout)


def test_chart_sheet_between_worksheets_is_skipped_and_listed(kvtool, tmp_path):
    wb = openpyxl.Workbook()
    first = wb.active
    first.title = "First"
    for r in range(1, 5):
        first.cell(r, 1, r * 1.5)
        first.cell(r, 2, f"t{r}")
    chart_sheet = wb.create_chartsheet("Chart1")
    chart = BarChart()
    chart.add_data(Reference(first, min_col=1, min_row=1, max_row=4))
    chart_sheet.add_chart(chart)
    last = wb.create_sheet("Last")
    last["C3"] = "after the chart"
    last["D4"] = 42
    path = tmp_path / "chartsheet.xlsx"
    wb.save(path)

    got = read_json(kvtool, path)
    theirs = openpyxl.load_workbook(path)
    assert theirs.sheetnames == ["First", "Chart1", "Last"]
    assert [s["name"] for s in got["sheets"]] == [ws.title for ws in theirs.worksheets] == ["First", "Last"]
    assert got["other_sheets"] == [{"name": "Chart1", "kind": "chartsheet"}]
    assert [s.title for s in theirs.chartsheets] == ["Chart1"]
    for sheet in got["sheets"]:
        ws = theirs[sheet["name"]]
        want = {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}
        assert {k: c["value"] for k, c in sheet["cells"].items()} == want


def test_del_and_c1_controls_in_texts_read_as_openpyxl_reads_them(kvtool, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Controls"
    texts = ["a" + chr(127) + "b", chr(129), "x" + chr(129) + chr(127) + "y" + chr(159), chr(128) + " lead"]
    for r, t in enumerate(texts, start=1):
        ws.cell(r, 1, t)
    ws.cell(1, 2, "=CHAR(127)&CHAR(129)")
    ws.title = "Controls" + chr(127)
    path = tmp_path / "controls.xlsx"
    wb.save(path)

    got = read_json(kvtool, path)
    theirs = openpyxl.load_workbook(path)
    assert [s["name"] for s in got["sheets"]] == theirs.sheetnames
    cells = got["sheets"][0]["cells"]
    ws = theirs.worksheets[0]
    for r, t in enumerate(texts, start=1):
        assert ws.cell(r, 1).value == t
        assert cells[f"A{r}"]["value"] == t
    assert "=" + cells["B1"]["formula"] == ws["B1"].value
