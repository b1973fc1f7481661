"""Deleting a sheet turns every reference to it on the other sheets into #REF!: cell formulas,
defined names, conditional-format rules and validations. The saved file names no sheet the
workbook lacks; openpyxl reads the rewritten texts and LibreOffice, reopening the file, computes
the values korvane computed (LibreOffice writes the same texts when it deletes the sheet)."""
import zipfile

import openpyxl
import pytest
from openpyxl.formatting.rule import FormulaRule
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

import korvane
from test_model_recalc_libreoffice import convert

# (formula on Calc, its text once Gone is deleted, its value then)
CALC = [
    ("=Gone!A1*2", "=#REF!*2", "#REF!"),
    ("=SUM('Gone'!A1:A3)+Data!A1", "=SUM(#REF!)+Data!A1", "#REF!"),
    ("=IFERROR(gone!$A$2,0)+Data!A1", "=IFERROR(#REF!,0)+Data!A1", 5),
    ("=Data!A1+1", "=Data!A1+1", 6),
    ("=LEN(\"Gone\")", "=LEN(\"Gone\")", 4),
    ("=SUM(Gone:Gone!A1)", "=SUM(#REF!)", "#REF!"),
    ("=Gone!#REF!+1", "=#REF!+1", "#REF!"),
    ("=SUM(gn)", "=SUM(gn)", "#REF!"),
    ("=\"x\"&'Gone 2'!A1", "=\"x\"&'Gone 2'!A1", "xkept"),
    ("=IFERROR(Gone!A1,\"none\")", "=IFERROR(#REF!,\"none\")", "none"),
]


def build(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    gone = wb.create_sheet("Gone")
    other = wb.create_sheet("Gone 2")
    calc = wb.create_sheet("Calc")
    data["A1"] = 5
    for r in range(1, 4):
        gone.cell(r, 1, r * 10)
    other["A1"] = "kept"
    for r, (f, _, _) in enumerate(CALC, start=1):
        calc.cell(r, 1, f)
    wb.defined_names["gn"] = DefinedName("gn", attr_text="Gone!$A$1:$A$3")
    wb.defined_names["kept"] = DefinedName("kept", attr_text="'Gone 2'!$A$1")
    data.conditional_formatting.add("A1:A5", FormulaRule(formula=["A1>Gone!$A$1"]))
    data.conditional_formatting.add("C1:C5", FormulaRule(formula=["C1='Gone 2'!$A$1"]))
    dv = DataValidation(type="list", formula1="Gone!$A$1:$A$3")
    dv.add("B1:B5")
    data.add_data_validation(dv)
    wb.save(path)


def sheet_xml(path, name):
    with zipfile.ZipFile(path) as z:
        book = openpyxl.load_workbook(path)
        index = book.sheetnames.index(name) + 1
        parts = sorted(n for n in z.namelist() if n.startswith("xl/worksheets/sheet"))
        return z.read(parts[index - 1]).decode()


@pytest.mark.parametrize("how", ["api", "macro"])
def test_references_to_a_deleted_sheet_become_ref_errors(tmp_path, how):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    build(src)
    vm = korvane.load_workbook(str(src))
    if how == "api":
        vm.delete_sheet("Gone")
    else:
        vm.run("Sub Main()\n  Application.DisplayAlerts = False\n  Worksheets(\"Gone\").Delete\nEnd Sub", "Main")
    assert vm.sheet_names() == ["Data", "Gone 2", "Calc"]
    assert [r[0] for r in vm.get_range_formulas(f"A1:A{len(CALC)}", sheet="Calc")] == [t.lstrip("=") for _, t, _ in CALC]
    vm.recalculate()
    got = [r[0] for r in vm.get_range(f"A1:A{len(CALC)}", sheet="Calc")]
    assert [str(v) if isinstance(v, korvane.ExcelError) else v for v in got] == [v for _, _, v in CALC]
    vm.save_workbook(str(out))

    book = openpyxl.load_workbook(out)
    assert [book["Calc"].cell(r, 1).value for r in range(1, len(CALC) + 1)] == [t for _, t, _ in CALC]
    assert book.defined_names["gn"].attr_text == "#REF!"
    assert book.defined_names["kept"].attr_text == "'Gone 2'!$A$1"
    rules = {str(cf.sqref): [f for rule in cf.rules for f in rule.formula] for cf in book["Data"].conditional_formatting}
    assert rules == {"A1:A5": ["A1>#REF!"], "C1:C5": ["C1='Gone 2'!$A$1"]}
    assert [dv.formula1 for dv in book["Data"].data_validations.dataValidation] == ["#REF!"]
    with zipfile.ZipFile(out) as z:
        for part in z.namelist():
            if part.endswith(".xml"):
                text = z.read(part).decode()
                assert "Gone!" not in text and "gone!" not in text, part


def test_a_validation_added_since_loading_loses_its_reference_too(tmp_path):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    build(src)
    vm = korvane.load_workbook(str(src))
    vm.add_data_validation("D1:D3", "list", formula1="=Gone!$A$1:$A$2", sheet="Data")
    vm.delete_sheet("Gone")
    assert [v.get("formula1") for v in vm.data_validations(sheet="Data")] == ["#REF!", "=#REF!"]
    vm.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    # The added rule keeps the "=" it was given with.
    assert [dv.formula1 for dv in book["Data"].data_validations.dataValidation] == ["#REF!", "=#REF!"]


def test_libreoffice_computes_the_saved_file_as_korvane_does(tmp_path):
    src, out = tmp_path / "src.xlsx", tmp_path / "book.xlsx"
    build(src)
    vm = korvane.load_workbook(str(src))
    vm.delete_sheet("Gone")
    vm.recalculate()
    vm.save_workbook(str(out))
    lo = tmp_path / "lo"
    lo.mkdir()
    convert([out], lo, tmp_path / "profile")
    theirs = openpyxl.load_workbook(lo / out.name, data_only=True)["Calc"]
    assert [theirs.cell(r, 1).value for r in range(1, len(CALC) + 1)] == [v for _, _, v in CALC]
    formulas = openpyxl.load_workbook(lo / out.name)["Calc"]
    assert not any("gone!" in str(formulas.cell(r, 1).value).lower() for r in range(1, len(CALC) + 1))


def test_structured_references_to_a_table_of_the_deleted_sheet_become_ref_errors(tmp_path):
    # The table goes with its sheet: a reference to it is #REF!, where it kept the value it
    # had before; a table of another sheet, and the name written in a string, stay.
    from openpyxl.worksheet.table import Table

    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    wb = openpyxl.Workbook()
    gone = wb.active
    gone.title = "Gone"
    for row in (["Name", "Qty"], ["a", 1], ["b", 2], ["c", 5]):
        gone.append(row)
    gone.add_table(Table(displayName="Sales", ref="A1:B4"))
    kept = wb.create_sheet("Kept")
    for row in (["Item", "Cost"], ["x", 10], ["y", 20]):
        kept.append(row)
    kept.add_table(Table(displayName="Costs", ref="A1:B3"))
    calc = wb.create_sheet("Calc")
    formulas = ["=SUM(Sales[Qty])", "=ROWS(Sales[#All])+SUM(Costs[Cost])", "=SUM(Costs[Cost])", '="Sales[Qty]"']
    for r, f in enumerate(formulas, start=1):
        calc.cell(r, 1, f)
    wb.save(src)

    vm = korvane.load_workbook(str(src))
    vm.recalculate()
    vm.delete_sheet("Gone")
    vm.recalculate()
    want_texts = ["SUM(#REF!)", "ROWS(#REF!)+SUM(Costs[Cost])", "SUM(Costs[Cost])", '"Sales[Qty]"']
    assert [r[0] for r in vm.get_range_formulas("A1:A4", sheet="Calc")] == want_texts
    got = [r[0] for r in vm.get_range("A1:A4", sheet="Calc")]
    assert [str(v) if isinstance(v, korvane.ExcelError) else v for v in got] == ["#REF!", "#REF!", 30, "Sales[Qty]"]
    vm.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    assert [book["Calc"].cell(r, 1).value for r in range(1, 5)] == ["=" + t for t in want_texts]
