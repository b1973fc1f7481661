"""Dynamic-array formulas set from Python, spilled and saved: openpyxl reads each back as an
array formula over its spill, with the cell metadata that makes a spreadsheet program treat it
as a dynamic array, and the spilled cells as plain values; a LibreOffice that has these
functions (the newer one `make oracle-arrays` installs; skipped without it) shows the spilled
values."""
import re
import subprocess
import zipfile

import openpyxl
from openpyxl.worksheet.table import Table
import pytest

import korvane
from test_arrays_oracle import soffice  # noqa: F401  (the fixture: a LibreOffice with these functions, or a skip)
from test_write_workbook import csv_grid

FORMULAS = {  # anchor -> (formula entered, file form, spill rectangle)
    (1, 3): ("=UNIQUE(A1:A4)", "=_xlfn.UNIQUE(A1:A4)", "C1:C3"),
    (1, 4): ("=SORT(B1:B3)", "=_xlfn._xlws.SORT(B1:B3)", "D1:D3"),
    (1, 5): ("=SEQUENCE(2,3)", "=_xlfn.SEQUENCE(2,3)", "E1:G2"),
}
GRID = [["x", "3", "x", "1", "1", "2", "3"],
        ["y", "1", "y", "2", "4", "5", "6"],
        ["x", "2", "z", "3"],
        ["z"]]


@pytest.fixture(params=["recalculate", "run_and_save"])
def saved(request, tmp_path):
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    for r, (a, b) in enumerate([("x", 3), ("y", 1), ("x", 2), ("z", None)], start=1):
        wb.active.cell(r, 1, a)
        if b is not None:
            wb.active.cell(r, 2, b)
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    for (r, c), (formula, _, _) in FORMULAS.items():
        vm.set_cell_formula(r, c, formula)
    out = tmp_path / "out.xlsx"
    if request.param == "recalculate":
        # recalculate runs the spill run: the anchor holds the first value, not the array,
        # and the array fills the cells below it.
        vm.recalculate()
        assert [vm.get_cell(r, 3) for r in (1, 2, 3, 4)] == ["x", "y", "z", None]
        vm.save_workbook(str(out))
    else:
        # run_and_save recalculates with the spill run before it saves.
        vm.run_and_save("Sub Go()\nEnd Sub", "Go", str(out))
    return out


def test_spills_read_back_as_dynamic_array_formulas(saved):
    ws = openpyxl.load_workbook(saved).active
    for (r, c), (_, file_form, ref) in FORMULAS.items():
        value = ws.cell(r, c).value
        assert isinstance(value, openpyxl.worksheet.formula.ArrayFormula), (r, c, value)
        assert (value.ref, value.text) == (ref, file_form)
    values = openpyxl.load_workbook(saved, data_only=True).active
    assert [[values.cell(r, c).value for c in range(3, 8)] for r in (1, 2, 3)] == [
        ["x", 1, 1, 2, 3], ["y", 2, 4, 5, 6], ["z", 3, None, None, None]]
    # The spilled cells hold plain values; the anchors carry the dynamic-array cell metadata.
    with zipfile.ZipFile(saved) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        assert "xl/metadata.xml" in z.namelist()
        assert "sheetMetadata" in z.read("xl/_rels/workbook.xml.rels").decode()
    assert len(re.findall(r"<f[ >]", sheet)) == 3
    assert len(re.findall(r'<c r="[CDE]1" cm="1"', sheet)) == 3


def test_libreoffice_shows_the_spilled_values(saved, soffice, tmp_path):  # noqa: F811
    out = tmp_path / "csv"
    subprocess.run([soffice, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                    "--convert-to", "csv", "--outdir", str(out), str(saved)],
                   check=True, capture_output=True, timeout=600)
    assert csv_grid(out / "out.csv") == GRID


def test_spill_references_follow_their_spill_and_save_as_files_write_them(tmp_path):
    """C1# reads the cells C1's array spilled into, follows the spill as it grows, is saved as
    files write it (ANCHORARRAY) and read back from that form."""
    vm = korvane.Vm()
    vm.set_range("A1:A4", [[3], [1], [3], [2]])
    vm.set_cell_formula(1, 3, "=SORT(UNIQUE(A1:A4))")
    vm.set_cell_formula(1, 5, "=SUM(C1#)")
    vm.set_cell_formula(2, 5, '=TEXTJOIN("-",TRUE,$C$1#)')
    vm.recalculate()
    assert vm.get_range("E1:E2") == [[6], ["1-2-3"]]
    vm.set_cell(4, 1, 7)
    vm.recalculate()
    assert vm.get_range("E1:E2") == [[11], ["1-3-7"]]
    out = tmp_path / "spill.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert (ws["E1"].value, ws["E2"].value) == ("=SUM(_xlfn.ANCHORARRAY(C1))",
                                                '=_xlfn.TEXTJOIN("-",TRUE,_xlfn.ANCHORARRAY($C$1))')
    back = korvane.load_workbook(str(out))
    back.set_cell(1, 1, 9)
    back.recalculate()
    assert back.get_range("E1:E2") == [[20], ["1-3-7-9"]]


def test_one_cell_references_save_as_plain_formulas(tmp_path):
    """A formula whose result is one cell's reference (a table's totals cell, A2:A2) is a plain
    formula in the saved file, as in the source, with its value; so is a file's plain formula
    over two cells, which reads the cell in its own row; a two-cell reference set from Python
    spills as a dynamic array."""
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Item", "Qty"])
    for r, (item, qty) in enumerate([("a", 3), ("b", 5)], start=2):
        ws.append([item, qty])
    ws.append(["Total", "=SUBTOTAL(109,Sales[Qty])"])
    table = Table(displayName="Sales", ref="A1:B4", totalsRowCount=1)
    table._initialise_columns()
    for column, name in zip(table.tableColumns, ["Item", "Qty"]):
        column.name = name
    table.tableColumns[1].totalsRowFunction = "sum"
    ws.add_table(table)
    ws["D1"] = "=Sales[[#Totals],[Qty]]"
    ws["D2"] = "=B2:B2*2"
    ws["D3"] = "=A2:A3"
    wb.save(src)

    vm = korvane.load_workbook(str(src))
    vm.set_cell(2, 2, 10)
    vm.set_cell_formula(4, 4, "=A2:A3")
    vm.recalculate()
    vm.save_workbook(str(out))
    back = openpyxl.load_workbook(out).active
    assert [back[c].value for c in ("D1", "D2", "D3")] == ["=Sales[[#Totals],[Qty]]", "=B2:B2*2", "=A2:A3"]
    spill = back["D4"].value
    assert isinstance(spill, openpyxl.worksheet.formula.ArrayFormula) and spill.ref == "D4:D5"
    values = openpyxl.load_workbook(out, data_only=True).active
    assert [values[c].value for c in ("D1", "D2", "D3", "D4", "D5")] == [15, 20, "b", "a", "b"]


def test_blocked_spill_saves_as_a_dynamic_array_and_spills_once_free(tmp_path):
    """A formula set from Python whose area holds a value shows #SPILL! and is saved as a
    dynamic-array formula over its anchor, so that it spills when the area is cleared."""
    vm = korvane.Vm()
    vm.set_cell(2, 1, "in the way")
    vm.set_cell_formula(1, 1, "=SEQUENCE(3)")
    vm.recalculate()
    assert vm.get_cell(1, 1) == korvane.ExcelError("#SPILL!")
    out = tmp_path / "blocked.xlsx"
    vm.save_workbook(str(out))
    anchor = openpyxl.load_workbook(out).active["A1"].value
    assert isinstance(anchor, openpyxl.worksheet.formula.ArrayFormula), anchor
    assert (anchor.ref, anchor.text) == ("A1", "=_xlfn.SEQUENCE(3)")
    with zipfile.ZipFile(out) as z:
        assert re.search(r'<c r="A1" cm="1"', z.read("xl/worksheets/sheet1.xml").decode())
    back = korvane.load_workbook(str(out))
    back.set_cell(2, 1, None)
    back.recalculate()
    assert back.get_range("A1:A3") == [[1], [2], [3]]
