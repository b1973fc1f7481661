"""The range operator between computed references, the idiom of non-volatile dynamic ranges
(SUM(A1:INDEX(A:A, COUNTA(A:A))), AVERAGE(OFFSET(A1,1,0):A9), a defined name
Data!$A$1:INDEX(Data!$A:$A, 3)): computed through korvane.Vm and `kvtool model-recalc` on an
openpyxl workbook and compared with LibreOffice's cached values where LibreOffice is installed;
followed after writes to cells that only the rectangle covers; kept working through row
insertion and sheet renames."""
import json

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import korvane
from test_file_syntax_oracle import soffice
from test_model_recalc_libreoffice import convert, same

# Data!A1:C6: A even numbers, B tens, C halves; one blank in C.
DATA = [(2 * r, 10 * r, None if r == 4 else r + 0.5) for r in range(1, 7)]

# Formulas of the data sheet itself, without prefixes (the sheet's own plan when no name exists).
OWN = [
    "=SUM(A1:INDEX(A:A,COUNTA(A:A)))",
    "=SUM(INDEX(B1:B6,3):B6)",
    "=AVERAGE(OFFSET(A1,1,0):A5)",
    "=SUM(A1:INDEX(C:C,2))",
    "=COUNT(A2:INDEX(C1:C6,5))",
    "=SUM(A1:CHOOSE(2,B1,B3))",
    "=SUMPRODUCT((A1:INDEX(A:A,6)>4)*B1:B6)",
    "=ROWS(A1:INDEX(A:A,COUNTA(A:A)))",
    "=MAX(INDEX(A:A,2):INDEX(B:B,5))",
    "=IFERROR(SUM(A1:INDEX(A1:A6,9)),-1)",
]
# Formulas of another sheet, every reference with its prefix.
PREFIXED = [
    "=SUM(Data!A1:INDEX(Data!A:A,COUNTA(Data!A:A)))",
    "=SUM(INDEX(Data!B1:B6,3):Data!B6)",
    "=AVERAGE(OFFSET(Data!A1,1,0):Data!A5)",
    "=SUM(Data!$A$1:INDEX(Data!$C:$C,2))",
]
NAMED = ["=SUM(Firsts)", "=COUNT(Firsts)*100+ROWS(Firsts)"]


def build(path, with_name):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for r, row in enumerate(DATA, start=1):
        for c, v in enumerate(row, start=1):
            if v is not None:
                data.cell(r, c, v)
    cells = {}
    for i, f in enumerate(OWN, start=1):
        data[f"E{i}"] = f
        cells[("Data", f"E{i}")] = f
    calc = wb.create_sheet("Calc")
    for i, f in enumerate(PREFIXED, start=1):
        calc[f"A{i}"] = f
        cells[("Calc", f"A{i}")] = f
    if with_name:
        wb.defined_names["Firsts"] = DefinedName("Firsts", attr_text="Data!$A$1:INDEX(Data!$A:$A,3)")
        for i, f in enumerate(NAMED, start=1):
            calc[f"B{i}"] = f
            cells[("Calc", f"B{i}")] = f
    wb.save(path)
    return cells


@pytest.mark.parametrize("with_name", [False, True])
def test_range_operator_matches_libreoffice(kvtool, tmp_path, with_name):
    path = tmp_path / "spans.xlsx"
    cells = build(path, with_name)
    res = kvtool("model-recalc", path)
    assert res.returncode == 0, res.stderr
    ours = {s["name"]: s["cells"] for s in json.loads(res.stdout)["sheets"]}
    # Every formula computes: none is left without a value.
    assert all(ours[sheet][cell]["type"] not in ("Empty", "Error") for sheet, cell in cells), ours
    soffice()
    out = tmp_path / "lo"
    out.mkdir()
    convert([path], out, tmp_path / "profile")
    theirs = openpyxl.load_workbook(out / "spans.xlsx", data_only=True)
    mismatches = [(sheet, cell, f, ours[sheet][cell], theirs[sheet][cell].value) for (sheet, cell), f in cells.items()
                  if not same(ours[sheet][cell], theirs[sheet][cell].value)]
    assert mismatches == [], "\n".join(map(str, mismatches))


def test_vm_computes_loads_and_follows_the_rectangle(tmp_path):
    path = tmp_path / "spans.xlsx"
    build(path, with_name=True)
    v = korvane.load_workbook(str(path))
    v.recalculate()
    assert v.get_range("B1:B2", sheet="Calc") == [[12], [303]]
    assert v.get_range("A1:A4", sheet="Calc") == [[42], [180], [7], [2 + 10 + 1.5 + 4 + 20 + 2.5]]
    # B2 of the data sheet: no reference of the formula names it, only its rectangle A1:C2 covers it.
    v.set_cell(2, 2, 1000)
    v.recalculate()
    assert v.get_range("A4:A4", sheet="Calc") == [[2 + 10 + 1.5 + 4 + 1000 + 2.5]]


@pytest.mark.parametrize("workbook_pass", [False, True])
def test_formula_inside_the_rectangle_only_is_followed(workbook_pass):
    v = korvane.Vm()
    if workbook_pass:
        v.run('Sub M()\n Names.Add Name:="Unused", RefersTo:="=1"\nEnd Sub', "M")
    v.set_cell(1, 1, 1)
    v.set_cell(3, 3, 100)
    v.set_cell(1, 6, 5)
    v.set_cell_formula(1, 5, "=SUM(A1:INDEX(C:C,3))")  # E1 reads B2 through the rectangle A1:C3
    v.set_cell_formula(2, 2, "=F1*2")                  # B2, after E1 in row order
    v.set_cell_formula(1, 7, "=A1:INDEX(C:C,1)")       # spills A1:C1 into G1:I1, blanks as 0
    v.set_cell_formula(2, 7, "=SUM(G1:I1)")
    v.recalculate()
    assert v.get_range("E1:E1") == [[111]]
    assert v.get_range("G1:I2") == [[1, 0, 0], [1, None, None]]
    v.set_cell(1, 6, 50)
    v.set_cell(1, 2, 7)
    v.recalculate()
    assert v.get_range("E1:E1") == [[208]]
    assert v.get_range("G1:I2") == [[1, 7, 0], [8, None, None]]


def test_row_insertion_and_sheet_rename_rewrite_both_sides(tmp_path):
    path = tmp_path / "spans.xlsx"
    build(path, with_name=False)
    v = korvane.load_workbook(str(path))
    v.insert_rows(1, 1, sheet="Data")
    v.rename_sheet("Data", "My Data")
    v.recalculate()
    assert v.get_range_formulas("A1:A2", sheet="Calc") == [
        ["SUM('My Data'!A2:INDEX('My Data'!A:A,COUNTA('My Data'!A:A)))"],
        ["SUM(INDEX('My Data'!B2:B7,3):'My Data'!B7)"],
    ]
    # The first side moved down with its row: A2:A6 now, as in any spreadsheet.
    assert v.get_range("A1:A2", sheet="Calc") == [[2 + 4 + 6 + 8 + 10], [180]]
