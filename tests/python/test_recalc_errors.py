"""Errors are values in a recalculation, through the Python API and the command line: a formula
whose evaluation fails shows the error value a spreadsheet shows, its dependents are computed from
that value, and the rest of the workbook is computed; a formula that does not parse is still
refused; a blocked spill shows #SPILL! until its cells are free; array formulas of a file keep their
rectangles."""
import json

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import korvane

E = korvane.ExcelError


@pytest.fixture
def three_cells(tmp_path):
    # A1 = "x", A2 = A1+1 (a spreadsheet shows #VALUE!), A3 = B1*2.
    path = tmp_path / "three.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["A2"], ws["A3"] = "x", "=A1+1", "=B1*2"
    wb.save(path)
    return path


def test_the_three_cell_workbook_through_the_python_api(three_cells):
    v = korvane.load_workbook(str(three_cells))
    v.set_cell(1, 2, 21)
    v.recalculate()
    assert v.get_cell(2, 1) == E("#VALUE!")
    assert v.get_cell(3, 1) == 42
    # Setting a formula stores it with its error value; one that does not parse is refused.
    v.set_cell_formula(4, 1, "=A1+1")
    assert v.get_cell(4, 1) == E("#VALUE!")
    assert v.get_range_formulas("A4") == [["=A1+1"]]
    v.set_cell_formula_batch({(5, 1): "=IFERROR(A2,\"none\")", (6, 1): "=ISERROR(A4)"})
    assert (v.get_cell(5, 1), v.get_cell(6, 1)) == ("none", True)
    with pytest.raises(ValueError):
        v.set_cell_formula(7, 1, "=A1+")
    assert v.get_cell(7, 1) is None
    # A number in A1: the next recalculation computes A2 and what reads it.
    v.set_cell(1, 1, 1)
    v.recalculate()
    assert (v.get_cell(2, 1), v.get_cell(5, 1), v.get_cell(6, 1)) == (2, 2, False)


def test_macros_see_error_values(three_cells):
    v = korvane.load_workbook(str(three_cells))
    code = ("Sub M()\n"
            "Range(\"C1\").Formula = \"=A1*2\"\n"
            "Application.Calculation = xlCalculationManual\n"
            "Range(\"B1\").Value = 4\n"
            "Application.Calculation = xlCalculationAutomatic\n"
            "End Sub\n")
    v.run(code, "M")
    assert v.get_cell(1, 3) == E("#VALUE!")
    assert v.get_cell(3, 1) == 8


def test_kvtool_prints_the_failure_beside_the_error_value(kvtool, three_cells):
    for command in ("model-recalc", "recalc"):
        res = kvtool(command, three_cells)
        assert res.returncode == 0, res.stderr
        out = json.loads(res.stdout)
        cells = out["sheets"][0]["cells"]
        if command == "model-recalc":
            assert cells["A2"] == {"type": "Error", "value": "#VALUE!", "formula": "A1+1",
                                   "failure": "Cannot convert 'x' to a number"}
            assert cells["A3"] == {"type": "Integer", "value": 0, "formula": "B1*2"}
        else:
            assert out["recalculated"] is False  # nothing crosses sheets: the values as read


def test_a_blocked_spill_shows_spill_until_its_cells_are_free(tmp_path):
    v = korvane.Vm()
    v.set_cell_formula(1, 1, "=SEQUENCE(3)")
    v.set_cell_formula(1, 2, "=SEQUENCE(1,2)")
    v.set_cell_formula(1, 5, "=SUM(A1:A3)")
    v.set_cell(3, 1, "in the way")
    v.recalculate()
    assert v.get_cell(1, 1) == E("#SPILL!")
    assert (v.get_cell(1, 2), v.get_cell(1, 3)) == (1, 2)  # the other anchor spills
    assert v.get_cell(1, 5) == E("#SPILL!")
    v.set_cell(3, 1, None)
    v.recalculate()
    assert [v.get_cell(r, 1) for r in (1, 2, 3)] == [1, 2, 3]
    assert v.get_cell(1, 5) == 6
    assert v.get_range_formulas("A1:A3") == [["=SEQUENCE(3)"], [None], [None]]


def test_array_formulas_of_a_file_fill_their_rectangles(tmp_path):
    # A legacy array formula over B1:B4 (its fourth cell past the array) whose cached values a
    # program left stale; the values of the rectangle are the formula's own, not obstacles.
    path = tmp_path / "arrays.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, x in enumerate((3, 1, 2), start=1):
        ws.cell(r, 1, x)
    ws["B1"] = ArrayFormula("B1:B4", "=_xlfn._xlws.SORT(A1:A3)")
    for r in range(2, 5):
        ws.cell(r, 2, 99)
    ws["C1"] = "=SUM(B1:B3)"
    wb.save(path)
    v = korvane.load_workbook(str(path))
    v.set_cell(1, 1, 7)
    v.recalculate()
    assert [v.get_cell(r, 2) for r in range(1, 5)] == [1, 2, 7, E("#N/A")]
    assert v.get_cell(1, 3) == 10
