"""Formulas whose range arguments a row deletion takes, against LibreOffice making the same
deletion through UNO (lo_uno_edits.py, under the system Python that python3-uno installs into).

Sheet Data holds numbers in A1:B5 and one more below them; sheet Calc holds a column of
formulas reading A1:A5, B1:B5 and A1:B5 directly and through defined names. Rows 1 to 5 of Data
are deleted through the Python API and by LibreOffice, both recalculate, and every formula's
value is compared: the variance family, the lookups, AREAS, the paired statistics, the
regressions and the tests give #REF! as LibreOffice gives it after the deletion, and so do the
functions that gave it already (SUM, ROWS, INDEX, OFFSET, MEDIAN, ...). A few typed errors beside
them keep their own values.

Listed in EXPECTED_DIFFERENCES, with what korvane gives and why: the cells where LibreOffice
departs from what Excel documents. Among them COUNT and COUNTA, which LibreOffice makes #REF!
right after its deletion, but which read the #REF! the deletion leaves as an error value (COUNT
0, COUNTA 1), as Excel documents them and as LibreOffice itself reads that formula once stored
and reopened."""
import math

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import korvane
from uno_jobs import run_uno_jobs, skip_without_uno

A, B, T = "Data!A1:A5", "Data!B1:B5", "Data!A1:B5"

# Functions newer than the file format carry the _xlfn. prefix in a file.
FORMULAS = [
    f"=COUNT({A})", f"=COUNT({A},1)", f"=COUNT(Data!A1)", f"=COUNTA({A})", f"=COUNTA(Data!A8,{A})",
    f"=VAR({A})", f"=_xlfn.VAR.S({A})", f"=_xlfn.VAR.P({A})", f"=VARP({A})", f"=VARA({A})",
    f"=STDEV({A})", f"=_xlfn.STDEV.S({A})", f"=_xlfn.STDEV.P({A})", f"=STDEVP({A})", f"=STDEVA({A})",
    f"=MATCH(3,{A},0)", f"=MATCH(3,{A})", f"=VLOOKUP(1,{A},1,FALSE)", f"=VLOOKUP(3,{T},2,FALSE)",
    f"=HLOOKUP(3,{T},1,FALSE)", f"=LOOKUP(3,{A})", f"=LOOKUP(3,{A},{B})", f"=AREAS({A})",
    f"=CORREL({A},{B})", f"=PEARSON({A},{B})", f"=COVAR({A},{B})", f"=_xlfn.COVARIANCE.P({A},{B})",
    f"=_xlfn.COVARIANCE.S({A},{B})", f"=SLOPE({A},{B})", f"=INTERCEPT({A},{B})", f"=RSQ({A},{B})",
    f"=STEYX({A},{B})", f"=FORECAST(2,{A},{B})", f"=SUMXMY2({A},{B})", f"=SUMX2MY2({A},{B})",
    f"=SUMX2PY2({A},{B})", f"=LINEST({A})", f"=LOGEST({A})", f"=TTEST({A},{B},2,1)", f"=FTEST({A},{B})",
    f"=CHITEST({T},{T})", f"=PROB({A},{B},1)", f"=SERIESSUM(1,1,1,{A})",
    # Reading the deleted range gave #REF! already; kept as it is.
    f"=ROWS({A})", f"=COLUMNS({A})", f"=INDEX({A},1)", f"=SUM(OFFSET({A},0,0))", f"=SUMPRODUCT({A},{B})",
    f"=MAX({A})", f"=MIN({A})", f"=MAXA({A})", f"=PRODUCT({A})", f"=AVERAGEA({A})", f"=SUMSQ({A})",
    f"=DEVSQ({A})", f"=MEDIAN({A})", f"=INDEX(TRANSPOSE({A}),1,1)", f"=ROW({A})", f"=COLUMN({A})",
    f"=ISREF({A})", f"=ISBLANK(Data!A1)", f"=COUNTIF({A},\">2\")", f"=LARGE({A},1)",
    # Through names whose cells the deletion takes.
    "=COUNT(rng)", "=COUNTA(rng)", "=VAR(rng)", "=MATCH(3,rng,0)", "=VLOOKUP(3,tbl,2,FALSE)", "=AREAS(rng)",
    "=CORREL(rng,rngb)",
    # Errors typed as arguments are values: COUNT skips them, COUNTA counts them.
    "=COUNT(#N/A)", "=COUNT(1,#DIV/0!)", "=COUNTA(#N/A)", "=VAR(#N/A,1,2,3)",
    # Spreadsheets give the same after the deletion (the cell below the data moved up).
    f"=COUNT(Data!A8)", "=ISBLANK(Data!A8)",
    # #REF! typed in, as a file stores a deleted reference: an error value to COUNT and COUNTA.
    "=COUNT(#REF!)", "=COUNTA(#REF!)",
    # Unions with an area the deletion takes, written back as (Data!#REF!,Data!A3): the union is
    # the deleted reference, #REF! to what reads it as a reference, skipped by COUNT and counted
    # by COUNTA. A union the deletion only moves still reads its cells.
    f"=SUM(({A},Data!A8))", f"=MAX((Data!A8,{A}))", f"=AREAS(({A},Data!A8))", f"=INDEX(({A},Data!A8),1,1,2)",
    f"=COUNT(({A},Data!A8))", f"=COUNTA(({A},Data!A8))", "=SUM((Data!A6:A7,Data!A8))", "=AREAS((Data!A6:A7,Data!A8))",
    # Listed below.
    f"=ISBLANK({A})", "=TYPE(Data!A1)",
]
UNIONS = [f for f in FORMULAS if f.startswith("=") and "((" in f]

# COUNT counts the numbers among its arguments and no error value, COUNTA every value, errors
# included (Excel's documentation of both); a deleted reference is the #REF! error value. Right
# after its deletion LibreOffice gives #REF!, and once the file is stored and reopened 0 and 1.
COUNTED = {f"=COUNT({A})": 0, f"=COUNT({A},1)": 1, "=COUNT(Data!A1)": 0, f"=COUNTA({A})": 1,
           f"=COUNTA(Data!A8,{A})": 2, "=COUNT(rng)": 0, "=COUNTA(rng)": 1}

EXPECTED_DIFFERENCES = {
    # LibreOffice answers TRUE for a deleted range and FALSE for a deleted cell; the value is an
    # error, and Excel's ISBLANK is TRUE only for an empty cell.
    f"=ISBLANK({A})": False,
    # Excel documents TYPE of an error value as 16; LibreOffice gives the error itself.
    "=TYPE(Data!A1)": 16,
    **COUNTED,
}


def build(path):
    wb = openpyxl.Workbook()
    calc = wb.active
    calc.title = "Calc"
    data = wb.create_sheet("Data")
    for r in range(1, 6):
        data.cell(r, 1, r)
        data.cell(r, 2, 2 * r + r % 2)
    data["A8"] = 99
    for i, f in enumerate(FORMULAS, start=1):
        calc.cell(i, 1, f)
    for name, target in (("rng", "Data!$A$1:$A$5"), ("rngb", "Data!$B$1:$B$5"), ("tbl", "Data!$A$1:$B$5")):
        wb.defined_names[name] = DefinedName(name, attr_text=target)
    wb.save(path)


def shown(v):
    """A value as both sides can compare it: an error as its text, a whole float as an int."""
    if isinstance(v, korvane.ExcelError):
        return str(v)
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return v


def same(ours, theirs):
    if isinstance(ours, (int, float)) and not isinstance(ours, bool) and isinstance(theirs, (int, float)):
        return math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-300)
    return ours == theirs


@pytest.fixture(scope="module")
def libreoffice_values(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_deleted")
    build(tmp / "source.xlsx")
    ops = [{"op": "delete_rows", "sheet": "Data", "at": 1, "count": 5}, {"op": "recalculate", "sheet": "Calc"}]
    results = run_uno_jobs(tmp, [{"input": str(tmp / "source.xlsx"), "output": str(tmp / "lo.xlsx"), "ops": ops}])
    assert results[0]["error"] is None, results[0]
    ws = openpyxl.load_workbook(tmp / "lo.xlsx", data_only=True)["Calc"]
    return tmp, [shown(ws.cell(i, 1).value) for i in range(1, len(FORMULAS) + 1)]


def test_formulas_over_deleted_rows_give_what_libreoffice_gives(libreoffice_values):
    tmp, theirs = libreoffice_values
    vm = korvane.load_workbook(str(tmp / "source.xlsx"))
    vm.recalculate()
    vm.delete_rows(1, 5, sheet="Data")
    vm.recalculate()
    vm.set_sheet("Calc")
    ours = [shown(vm.get_cell(i, 1)) for i in range(1, len(FORMULAS) + 1)]
    # The deletion reached every formula: each reads #REF! where it read the rows.
    texts = [row[0] for row in vm.get_range_formulas(f"A1:A{len(FORMULAS)}", sheet="Calc")]
    assert all("A1:A5" not in t and "B1:B5" not in t for t in texts), texts
    differ = {f: (o, t) for f, o, t in zip(FORMULAS, ours, theirs) if f not in EXPECTED_DIFFERENCES and not same(o, t)}
    assert differ == {}
    # The listed cells: korvane gives the documented value, and LibreOffice really departs from it.
    for f, want in EXPECTED_DIFFERENCES.items():
        i = FORMULAS.index(f)
        assert ours[i] == want, f
        assert theirs[i] != want, f
    # Most of the column is the deleted reference's error on both sides.
    assert sum(1 for o in ours if o == "#REF!") >= 55
    # The unions reached the file as the deletion wrote them and read the same once reopened.
    vm.save_workbook(str(tmp / "ours.xlsx"))
    saved = openpyxl.load_workbook(tmp / "ours.xlsx")["Calc"]
    i = FORMULAS.index(f"=COUNT(({A},Data!A8))") + 1
    assert saved.cell(i, 1).value == "=COUNT((Data!#REF!,Data!A3))"
    again = korvane.load_workbook(str(tmp / "ours.xlsx"))
    again.recalculate()
    again.set_sheet("Calc")
    rows = [FORMULAS.index(f) + 1 for f in UNIONS]
    assert [shown(again.get_cell(r, 1)) for r in rows] == [ours[r - 1] for r in rows]
    assert [ours[r - 1] for r in rows] == ["#REF!", "#REF!", "#REF!", "#REF!", 0, 1, 99, 2]
