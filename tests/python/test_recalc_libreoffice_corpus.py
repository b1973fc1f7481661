"""Workbooks made with LibreOffice and saved as .xlsx, loaded, recalculated and saved here: their
values after recalculation, and after a save and a second load, are the ones LibreOffice shows.

- A table with calculated columns (structured references of the current row, typed as a user
  types them; error values among the results), formulas over the table and legacy array formulas
  over fixed rectangles, made through LibreOffice's UNO bridge (lo_calc_tables_fixture.py).
- Dynamic-array formulas (SORT, SEQUENCE, FILTER, UNIQUE, TRANSPOSE, some of whose elements are
  error values) that the newer LibreOffice of `make oracle-arrays` computed and saved, each as an
  array formula over its result's rectangle, with the values of the rectangle as plain cells;
  skipped with the reason when that LibreOffice is absent."""
import pathlib
import subprocess

import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

import korvane
from test_model_recalc_libreoffice import same
from test_recalc_errors_libreoffice import convert, newer_soffice

SYSTEM_PYTHON = "/usr/bin/python3"
HERE = pathlib.Path(__file__).resolve().parent


def typed(v):
    """A Python value as kvtool's JSON types it, for `same`."""
    if isinstance(v, korvane.ExcelError):
        return {"type": "Error", "value": v.code}
    if isinstance(v, bool):
        return {"type": "Boolean", "value": v}
    if isinstance(v, int):
        return {"type": "Integer", "value": v}
    if isinstance(v, float):
        return {"type": "Float", "value": v}
    if isinstance(v, str):
        return {"type": "Str", "value": v}
    return {"type": "Empty", "value": None}


def check_against(vm, theirs, label):
    """Every cell LibreOffice shows (and every cell the Vm holds) agrees."""
    ours = vm.cells()
    bad = []
    for row in theirs.iter_rows():
        for cell in row:
            mine = ours.get((cell.row, cell.column))
            if cell.value is None and mine is None:
                continue
            if not same(typed(mine), cell.value):
                bad.append((label, cell.coordinate, mine, cell.value))
    for (r, c), mine in ours.items():
        if theirs.cell(r, c).value is None and mine is not None:
            bad.append((label, theirs.cell(r, c).coordinate, mine, None))
    assert not bad, bad[:10]


def load_recalculate_save(path, tmp_path):
    """The LibreOffice file through the engine: as loaded and recalculated, then as saved and
    loaded again."""
    theirs = openpyxl.load_workbook(path, data_only=True).active
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    check_against(vm, theirs, "recalculated")
    saved = tmp_path / ("saved-" + path.name)
    vm.save_workbook(str(saved))
    check_against(korvane.load_workbook(str(saved)), theirs, "saved and loaded")
    return vm


def test_a_libreoffice_table_with_calculated_columns_and_array_formulas(tmp_path):
    path = tmp_path / "tables.xlsx"
    subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_calc_tables_fixture.py"), str(path)], check=True, timeout=180)
    vm = load_recalculate_save(path, tmp_path)
    # The rows name their own cells: a new price in row 3 changes that row's total only.
    vm.set_cell(3, 2, 10)
    vm.recalculate()
    assert (vm.get_cell(3, 3), vm.get_cell(3, 4), vm.get_cell(2, 3)) == (40, 0.4, 7)
    assert vm.get_cell(1, 6) == 52.75 and vm.get_cell(3, 9) == 40  # the SUM and the array row follow


def test_libreoffice_dynamic_arrays_recalculate_over_their_rectangles(tmp_path, tmp_path_factory):
    exe = newer_soffice(tmp_path_factory)
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    out.mkdir()
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (x, word, v) in enumerate([(3, "b", 10), (1, "a", "#N/A"), (2, "b", 30), (5, "c", 40), (4, "a", 0)], 1):
        ws.cell(r, 1, x)
        ws.cell(r, 2, word)
        ws.cell(r, 3, v)
    arrays = {"E1": ("E1:E5", "=_xlfn._xlws.SORT(A1:A5)"),
              "F1": ("F1:G3", "=_xlfn.SEQUENCE(3,2,10,-4)"),
              "H1": ("H1:H3", "=_xlfn._xlws.FILTER(C1:C5,A1:A5>2)"),
              "I1": ("I1:I3", "=_xlfn.UNIQUE(B1:B5)"),
              "J1": ("J1:N1", "=TRANSPOSE(C1:C5)"),
              "J3": ("J3:J6", "=1/(_xlfn.SEQUENCE(4)-2)")}
    for anchor, (ref, text) in arrays.items():
        ws[anchor] = ArrayFormula(ref, text)
    ws["P1"] = "=SUM(E1:E5)"
    ws["P2"] = "=IFERROR(SUM(J3:J6),-1)"
    wb.save(src / "dynamic.xlsx")
    convert(exe, tmp_path / "profile", out, [src / "dynamic.xlsx"])
    vm = load_recalculate_save(out / "dynamic.xlsx", tmp_path)
    # The recorded rectangles are the formulas' own: a new input moves the values within them.
    vm.set_cell(1, 1, 0)
    vm.recalculate()
    assert [vm.get_cell(r, 5) for r in range(1, 6)] == [0, 1, 2, 4, 5]
    assert vm.get_cell(1, 16) == 12
