"""What depends on moved cells, renamed tables and copied sheets follows them into the saved
file: names (workbook and sheet scope) and validations over cells a move takes along, formulas
and names naming a renamed table, and a copied sheet's table with the copy's formulas naming it.
Each saved file is opened by openpyxl, and by LibreOffice, which recalculates it and writes it
back: the values it computes show that the names and tables the file names exist."""
import subprocess
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import korvane
from test_write_workbook import soffice


def workbook(path):
    """Sheet S: 1..4 in A1:A4 with a validation, a workbook name and a sheet-scope name over
    them and formulas summing through each; sheet T: a table Table1 (Name, Amt) over A1:B3,
    a formula, a workbook name and a sheet-scope name naming it."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 5):
        s.cell(r, 1, r)
    dv = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
    s.add_data_validation(dv)
    dv.add("A1:A4")
    s.defined_names["LocalN"] = DefinedName("LocalN", attr_text="S!$A$1:$A$4")
    wb.defined_names["GlobN"] = DefinedName("GlobN", attr_text="S!$A$1:$A$4")
    s["D1"] = "=SUM(LocalN)"
    s["D2"] = "=SUM(GlobN)"
    t = wb.create_sheet("T")
    for row in (["Name", "Amt"], ["a", 1], ["b", 2]):
        t.append(row)
    t.add_table(Table(displayName="Table1", ref="A1:B3"))
    t["D1"] = "=SUM(Table1[Amt])"
    t["D2"] = "=ROWS(Table1)"
    wb.defined_names["TabTotal"] = DefinedName("TabTotal", attr_text="SUM(Table1[Amt])")
    t.defined_names["TabLocal"] = DefinedName("TabLocal", attr_text="MAX(Table1[Amt])")
    t["D3"] = "=TabTotal+TabLocal"
    wb.save(path)


def names_of(book):
    """Every defined name as (sheet or None, name) -> text."""
    out = {(None, n): d.attr_text for n, d in book.defined_names.items()}
    for ws in book.worksheets:
        out.update({(ws.title, n): d.attr_text for n, d in ws.defined_names.items()})
    return out


def libreoffice_roundtrip(path, tmp_path):
    """The file as LibreOffice writes it back after opening (and recalculating) it."""
    out = tmp_path / "lo"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "xlsx", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    return out / path.name


def cut_in_macro(v):
    v.run('Sub M()\nWorksheets("S").Activate\nRange("A1:A4").Cut Destination:=Range("C1")\nEnd Sub', "M")


@pytest.mark.parametrize("move", [lambda v: v.move_range("A1:A4", 0, 2, sheet="S"), cut_in_macro],
                         ids=["move_range", "vba_cut"])
def test_names_and_validations_follow_moved_cells_into_the_file(tmp_path, move):
    src = tmp_path / "src.xlsx"
    workbook(src)
    v = korvane.load_workbook(str(src))
    move(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    names = names_of(book)
    assert names[(None, "GlobN")] == "S!$C$1:$C$4"
    assert names[("S", "LocalN")] == "S!$C$1:$C$4"
    assert [str(d.sqref) for d in book["S"].data_validations.dataValidation] == ["C1:C4"]
    values = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)["S"]
    assert [values["D1"].value, values["D2"].value] == [10, 10]


def rename_in_macro(v):
    v.run('Sub M()\nWorksheets("T").ListObjects("Table1").Name = "Sales"\nEnd Sub', "M")


@pytest.mark.parametrize("rename", [rename_in_macro, lambda v: v.edit_table("Table1", sheet="T", display_name="Sales")],
                         ids=["vba_name", "edit_table"])
def test_formulas_and_names_follow_a_renamed_table(tmp_path, rename):
    src = tmp_path / "src.xlsx"
    workbook(src)
    v = korvane.load_workbook(str(src))
    rename(v)
    assert v.get_range_formulas("D1:D2", sheet="T") == [["SUM(Sales[Amt])"], ["ROWS(Sales)"]]
    out = tmp_path / "renamed.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    assert [book["T"]["D1"].value, book["T"]["D2"].value] == ["=SUM(Sales[Amt])", "=ROWS(Sales)"]
    names = names_of(book)
    assert names[(None, "TabTotal")] == "SUM(Sales[Amt])"
    assert names[("T", "TabLocal")] == "MAX(Sales[Amt])"
    assert [t.displayName for t in book["T"].tables.values()] == ["Sales"]
    values = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)["T"]
    assert [values["D1"].value, values["D3"].value] == [3, 5]


def test_a_copied_sheet_takes_a_table_of_its_own_named_by_its_formulas(tmp_path):
    src = tmp_path / "src.xlsx"
    workbook(src)
    v = korvane.load_workbook(str(src))
    v.copy_sheet("T", "T2")
    v.set_sheet("T2")
    v.set_cell(3, 2, 20)  # the copy's own table changes; the source's does not
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    copied = list(book["T2"].tables.values())
    assert len(copied) == 1
    new_name = copied[0].displayName
    assert new_name.lower() != "table1" and copied[0].name == new_name
    assert book["T2"]["D1"].value == f"=SUM({new_name}[Amt])"
    assert book["T"]["D1"].value == "=SUM(Table1[Amt])"
    with zipfile.ZipFile(out) as z:
        table_names = [n for n in z.namelist() if n.startswith("xl/tables/")]
    assert len(table_names) == 2
    values = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)
    assert values["T"]["D1"].value == 3
    assert values["T2"]["D1"].value == 21
