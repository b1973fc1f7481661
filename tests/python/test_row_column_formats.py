"""A format given to whole rows or whole columns reaches every cell of them that exists, as a
spreadsheet program applies it, and stays on the row or column for the cells made later; where a
styled row crosses a styled column a cell holds both, as the program writes it. Read back with
openpyxl from the saved file, on workbooks that openpyxl and LibreOffice wrote."""
import re
import shutil
import subprocess
import zipfile

import openpyxl
import pytest
from openpyxl.styles import Font, PatternFill

import korvane

RED = "FFFF0000"


def report_book(path):
    """A1:C8 filled; B6 is italic and C2 blue with three decimals of their own."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Qty", "Amount"])
    for i in range(2, 9):
        ws.append([f"item{i}", i, i * 1.5])
    ws["B6"].font = Font(italic=True)
    ws["C2"].fill = PatternFill("solid", fgColor="FF0000FF")
    ws["C2"].number_format = "0.000"
    wb.save(path)
    return path


def saved_sheet(vm, tmp_path, name="out.xlsx"):
    out = tmp_path / name
    vm.save_workbook(str(out))
    return openpyxl.load_workbook(out).active, out


def cell_refs(path):
    """The references of the c elements of the first worksheet."""
    with zipfile.ZipFile(path) as z:
        return re.findall(r'<c r="([A-Z]+\d+)"', z.read("xl/worksheets/sheet1.xml").decode())


@pytest.mark.parametrize("body, formatted, check", [
    ("Rows(6).Font.Bold = True", ["A6", "B6", "C6"], lambda c: c.font.b),
    ('Range("6:6").Font.Bold = True', ["A6", "B6", "C6"], lambda c: c.font.b),
    ("Range(\"B3\").EntireRow.Font.Size = 14", ["A3", "B3", "C3"], lambda c: c.font.sz == 14),
    ("Columns(3).Interior.Color = RGB(255, 0, 0)", [f"C{r}" for r in range(1, 9)],
     lambda c: c.fill.fgColor.rgb == RED),
    ('Range("C:C").HorizontalAlignment = xlCenter', [f"C{r}" for r in range(1, 9)],
     lambda c: c.alignment.horizontal == "center"),
    ('Columns("A:B").Font.Italic = True', [f"{c}{r}" for c in "AB" for r in range(1, 9)], lambda c: c.font.i),
    ('Cells.Font.Name = "Arial"', [f"{c}{r}" for c in "ABC" for r in range(1, 9)], lambda c: c.font.name == "Arial"),
])
def test_a_whole_row_or_column_format_reaches_its_cells(tmp_path, body, formatted, check):
    vm = korvane.load_workbook(str(report_book(tmp_path / "book.xlsx")))
    vm.run(f"Sub M()\n{body}\nEnd Sub", "M")
    ws, out = saved_sheet(vm, tmp_path)
    assert [ref for ref in formatted if not check(ws[ref])] == []
    others = [f"{c}{r}" for c in "ABC" for r in range(1, 9) if f"{c}{r}" not in formatted]
    assert [ref for ref in others if check(ws[ref])] == []
    # The cells keep their own formats under the new one, and no cell is made past the data.
    assert ws["B6"].font.i and ws["C2"].number_format == "0.000"
    assert len(cell_refs(out)) == 24


def test_the_row_and_column_styles_stay_for_cells_made_later(tmp_path):
    # The cells written after the formats (by a macro, from Python, as formulas) take the row's
    # style, else the column's, as cells typed there do in a spreadsheet program.
    vm = korvane.load_workbook(str(report_book(tmp_path / "book.xlsx")))
    vm.run("Sub M()\nRows(6).Font.Bold = True\nColumns(5).Interior.Color = RGB(255, 0, 0)\n"
           'Range("D6").Value = 1\nRange("E2:E3").Value = 2\nEnd Sub', "M")
    vm.set_cell(7, 5, "x")
    vm.set_cell_formula(6, 7, "=1+1")
    vm.set_range("E10:F10", [[None, 3]])
    ws, out = saved_sheet(vm, tmp_path)
    assert ws.row_dimensions[6].s and ws.row_dimensions[6].font.b
    assert ws.column_dimensions["E"].fill.fgColor.rgb == RED
    assert ws["D6"].font.b and ws["G6"].font.b and ws["E6"].font.b and ws["E6"].fill.fgColor.rgb == RED
    assert [ws[ref].fill.fgColor.rgb for ref in ("E2", "E3", "E7")] == [RED] * 3
    assert not ws["F10"].font.b and ws["F10"].fill.fgColor.rgb != RED
    assert "E10" not in cell_refs(out)


@pytest.mark.parametrize("body", [
    "Columns(3).Interior.Color = RGB(255, 0, 0)\nRows(10).Font.Bold = True",
    "Rows(10).Font.Bold = True\nColumns(3).Interior.Color = RGB(255, 0, 0)",
])
def test_a_styled_row_and_a_styled_column_cross_in_a_cell_holding_both(tmp_path, body):
    vm = korvane.load_workbook(str(report_book(tmp_path / "book.xlsx")))
    vm.run(f"Sub M()\n{body}\nEnd Sub", "M")
    ws, out = saved_sheet(vm, tmp_path)
    refs = cell_refs(out)
    assert "C10" in refs and not {"A10", "B10", "D10"} & set(refs)
    assert ws["C10"].font.b and ws["C10"].fill.fgColor.rgb == RED
    assert ws["C6"].fill.fgColor.rgb == RED and not ws["C6"].font.b


def test_a_crossing_keeps_the_style_of_a_row_the_file_styled(tmp_path):
    # Row 4 is bold in the file (a row style, cells without a record show it); a column format
    # makes the crossing cell with the row's bold under the column's fill.
    path = tmp_path / "book.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 1
    ws.row_dimensions[4].font = Font(bold=True)
    wb.save(path)
    vm = korvane.load_workbook(str(path))
    vm.run("Sub M()\nColumns(2).Interior.Color = RGB(255, 0, 0)\nEnd Sub", "M")
    ws, out = saved_sheet(vm, tmp_path)
    assert ws["B4"].font.b and ws["B4"].fill.fgColor.rgb == RED
    assert sorted(cell_refs(out)) == ["A1", "B4"]
    # A cell written into the row later takes the row's style.
    vm.set_cell(4, 4, 5)
    ws, _ = saved_sheet(vm, tmp_path, "later.xlsx")
    assert ws["D4"].font.b and ws["D4"].value == 5


def test_python_row_and_column_styles_reach_their_cells(tmp_path):
    vm = korvane.load_workbook(str(report_book(tmp_path / "book.xlsx")))
    vm.set_row_style(6, font={"bold": True})
    vm.set_column_style(1, fill={"color": RED})
    vm.set_style("B1:B1048576", alignment={"horizontal": "right"})  # a whole column: its column style
    ws, out = saved_sheet(vm, tmp_path)
    assert all(ws[f"{c}6"].font.b for c in "ABC") and not ws["A5"].font.b
    assert all(ws[f"A{r}"].fill.fgColor.rgb == RED for r in range(1, 9))
    assert all(ws[f"B{r}"].alignment.horizontal == "right" for r in range(1, 9))
    assert ws.column_dimensions["B"].alignment.horizontal == "right"
    assert len(cell_refs(out)) == 24


def test_a_file_libreoffice_wrote(tmp_path):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    src = report_book(tmp_path / "book.xlsx")
    lo = tmp_path / "lo"
    subprocess.run([soffice, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--convert-to",
                    "xlsx", "--outdir", str(lo), str(src)], check=True, capture_output=True, timeout=180)
    vm = korvane.load_workbook(str(lo / "book.xlsx"))
    vm.run("Sub M()\nRows(6).Font.Bold = True\nColumns(3).Interior.Color = RGB(255, 0, 0)\nEnd Sub", "M")
    ws, out = saved_sheet(vm, tmp_path)
    assert all(ws[f"{c}6"].font.b for c in "ABC") and ws["B6"].font.i
    assert all(ws[f"C{r}"].fill.fgColor.rgb == RED for r in range(1, 9))
    assert not ws["A5"].font.b and ws["B5"].fill.fgColor.rgb != RED
    assert len(cell_refs(out)) == 24
