"""Legacy formulas: a formula that a file stores without array flags (openpyxl, XlsxWriter's
write_formula and LibreOffice write every formula so) shows one value. A range where one value
is wanted is the cell of the range in the formula's row or column (#VALUE! outside), a function
that reads ranges reads them whole, and an array result shows its top-left element. The cell
never spills, and it is saved as it was read: the same formula text, a plain formula with its
one value, no array attributes, and nothing written into the cells around it.

LibreOffice, which reads these formulas the same way, recalculates the same workbook as the
oracle (SEQUENCE is past the LibreOffice installed here: its value is the one the application
documents)."""
import math
import re
import subprocess
import zipfile

import openpyxl
import pytest
import xlsxwriter

import korvane
from test_model_recalc_libreoffice import soffice

# cell -> (formula, value after recalculation). A1:A12 hold r*10+0.7, H1:H12 r/10, L1:L12 r*100,
# AD47:AH47 1.5 to 7.5; the sheet Other holds the texts t1 to t12 in B1:B12.
FORMULAS = {
    "AE3": ("=$AD$47:$AH$47", 3),
    "AH5": ("=$AD$47:$AH$47", 7.5),
    "F2": ("=$AD$47:$AH$47", "#VALUE!"),
    "AF4": ("=FLOOR($A3,$AD$47:$AH$47)", 27),
    "B4": ("=FLOOR($A3,$AD$47:$AH$47)", "#VALUE!"),
    "B5": ("=ROW(L3:Q8)", 3),
    "C6": ("=EXP(H:H)", math.exp(0.6)),
    "D7": ("=L:L", 700),
    "D14": ("=L:L", 0),
    "G9": ("=SUM(H:H)", 7.8),
    "G10": ("=SUMPRODUCT(($A$1:$A$12>50)*$L$1:$L$12)", 6800),
    "G11": ('=IF(A1:A12>60,"hi","lo")', "hi"),
    "G12": ("=A1:A12*2", 241.4),
    "I3": ("=Other!B1:B12", "t3"),
    "I20": ("=Other!B1:B12", "#VALUE!"),
    "E8": ("=SEQUENCE(3)", 1),
}
PAST_LIBREOFFICE = {"E8"}


def legacy_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Legacy"
    for r in range(1, 13):
        ws.cell(r, 1, r * 10 + 0.7)
        ws.cell(r, 8, r / 10)
        ws.cell(r, 12, r * 100)
    for k, c in enumerate(range(30, 35), start=1):
        ws.cell(47, c, k * 1.5)
    for cell, (formula, _) in FORMULAS.items():
        ws[cell] = formula
    other = wb.create_sheet("Other")
    for r in range(1, 13):
        other.cell(r, 2, f"t{r}")
    wb.save(path)


def same(got, want):
    if isinstance(want, float):
        return isinstance(got, (int, float)) and math.isclose(got, want, rel_tol=1e-12)
    return got == want


def shown(v):
    return v.code if isinstance(v, korvane.ExcelError) else v


def cell_refs(xml):
    return set(re.findall(r'<c r="([A-Z]+[0-9]+)"', xml))


def test_legacy_formulas_recalculate_and_save_as_read(tmp_path):
    src, out = tmp_path / "legacy.xlsx", tmp_path / "out.xlsx"
    legacy_book(src)
    vm = korvane.load_workbook(str(src))
    vm.recalculate()
    wrong = [(c, shown(vm.get_range(c)[0][0]), v) for c, (_, v) in FORMULAS.items()
             if not same(shown(vm.get_range(c)[0][0]), v)]
    assert wrong == []
    vm.save_workbook(str(out))

    # The formulas read back as written, plain, with their values.
    back = openpyxl.load_workbook(out)["Legacy"]
    assert {c: back[c].value for c in FORMULAS} == {c: f for c, (f, _) in FORMULAS.items()}
    values = openpyxl.load_workbook(out, data_only=True)["Legacy"]
    wrong = [(c, values[c].value, v) for c, (_, v) in FORMULAS.items() if not same(values[c].value, v)]
    assert wrong == []
    # No array attribute, no dynamic-array metadata, and no cell that the source did not have.
    with zipfile.ZipFile(src) as z:
        before = z.read("xl/worksheets/sheet1.xml").decode()
    with zipfile.ZipFile(out) as z:
        after = z.read("xl/worksheets/sheet1.xml").decode()
        assert "xl/metadata.xml" not in z.namelist()
    assert 't="array"' not in after and " cm=" not in after
    assert cell_refs(after) == cell_refs(before)


def test_libreoffice_agrees_and_its_files_survive(tmp_path):
    """LibreOffice's values for the same formulas; then the file LibreOffice wrote (its own
    plain formulas and the values it computed) recalculates to those values and is saved plain."""
    src = tmp_path / "legacy.xlsx"
    legacy_book(src)
    lo = tmp_path / "lo"
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                    "--convert-to", "xlsx", "--outdir", str(lo), str(src)], check=True, capture_output=True, timeout=600)
    theirs = openpyxl.load_workbook(lo / "legacy.xlsx", data_only=True)["Legacy"]
    checked = {c: v for c, (_, v) in FORMULAS.items() if c not in PAST_LIBREOFFICE}
    assert [(c, theirs[c].value, v) for c, v in checked.items() if not same(theirs[c].value, v)] == []

    vm = korvane.load_workbook(str(lo / "legacy.xlsx"))
    vm.recalculate()
    assert [(c, shown(vm.get_range(c)[0][0]), v) for c, v in checked.items()
            if not same(shown(vm.get_range(c)[0][0]), v)] == []
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert 't="array"' not in sheet and " cm=" not in sheet
    back = openpyxl.load_workbook(out)["Legacy"]
    assert all(isinstance(back[c].value, str) for c in checked)


def test_xlsxwriter_dynamic_and_legacy_formulas_side_by_side(tmp_path):
    """XlsxWriter writes a dynamic-array formula (and any formula calling a dynamic-array
    function, SEQUENCE here) with its cell metadata, and other formulas plain: the first spill,
    the others show one value and leave the cells below empty."""
    path, out = tmp_path / "xw.xlsx", tmp_path / "out.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet()
    for r in range(3):
        ws.write_number(r, 0, (r + 1) * 5)
    ws.write_dynamic_array_formula("C1", "=_xlfn.SEQUENCE(3)")
    ws.write_formula("D1", "=ROW(A1:A3)")
    ws.write_formula("G1", "=_xlfn.SEQUENCE(2)")
    ws.write_dynamic_array_formula("E2", "=A1:A3*2")
    ws.write_formula("F2", "=A1:A3*2")
    wb.close()
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    assert vm.get_range("C1:G4") == [[1, 1, None, None, 1], [2, None, 10, 20, 2], [3, None, 20, None, None],
                                     [None, None, 30, None, None]]
    vm.save_workbook(str(out))
    back = openpyxl.load_workbook(out).active
    assert isinstance(back["C1"].value, openpyxl.worksheet.formula.ArrayFormula) and back["C1"].value.ref == "C1:C3"
    assert isinstance(back["E2"].value, openpyxl.worksheet.formula.ArrayFormula) and back["E2"].value.ref == "E2:E4"
    assert (back["D1"].value, back["F2"].value) == ("=ROW(A1:A3)", "=A1:A3*2")
    values = openpyxl.load_workbook(out, data_only=True).active
    assert [values[c].value for c in ("D1", "D2", "F2", "F3")] == [1, None, 20, None]


def test_legacy_formulas_stay_legacy_through_edits(tmp_path):
    """Rows inserted above, a copy and paste, and a recalculation after each: the formula keeps
    showing one value, and is saved plain."""
    src, out = tmp_path / "legacy.xlsx", tmp_path / "out.xlsx"
    legacy_book(src)
    vm = korvane.load_workbook(str(src), sheet="Legacy")
    vm.insert_rows(1, 2)
    vm.recalculate()
    # D7 =L:L is now D9, reading L9 (the old L7); B5 =ROW(L3:Q8) is B7 =ROW(L5:Q10).
    assert vm.get_range("D9:D10") == [[700], [None]]
    assert vm.get_range("B7") == [[5]]
    vm.run('Sub Go()\n    Range("D9").Copy Range("D12")\nEnd Sub', "Go")
    vm.recalculate()
    assert vm.get_range("D12:D13") == [[1000], [None]]
    vm.save_workbook(str(out))
    back = openpyxl.load_workbook(out)["Legacy"]
    assert (back["D9"].value, back["D12"].value, back["B7"].value) == ("=L:L", "=L:L", "=ROW(L5:Q10)")
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert 't="array"' not in sheet and " cm=" not in sheet


@pytest.mark.parametrize("member, spills", [("Formula", False), ("Formula2", True), ("Value", False),
                                             ("FormulaR1C1", False), ("Formula2R1C1", True)])
def test_macro_formula_members(tmp_path, member, spills):
    """A macro's Range.Formula (and a formula's text given to Value) writes a legacy formula, as
    the application writes it; Formula2 a dynamic one, which spills and is saved as one."""
    vm = korvane.Vm()
    vm.set_range("A1:A3", [[1], [2], [3]])
    text = "=R1C1:R3C1*10" if member.endswith("R1C1") else "=A1:A3*10"
    vm.run(f'Sub Go()\n    Range("C2").{member} = "{text}"\nEnd Sub', "Go")
    vm.recalculate()
    assert vm.get_range("C2:C4") == ([[10], [20], [30]] if spills else [[20], [None], [None]])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    formula = openpyxl.load_workbook(out).active["C2"].value
    assert isinstance(formula, openpyxl.worksheet.formula.ArrayFormula) == spills


def test_at_intersects_in_a_dynamic_formula(tmp_path):
    """@ in a formula set from Python is the same intersection, saved as files write it."""
    vm = korvane.Vm()
    vm.set_range("A1:A3", [[1], [2], [3]])
    vm.set_cell_formula(2, 3, "=@A1:A3*10")
    vm.set_cell_formula(2, 4, "=A1:A3*10")
    vm.recalculate()
    assert vm.get_range("C2:D4") == [[20, 10], [None, 20], [None, 30]]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).active["C2"].value == "=_xlfn.SINGLE(A1:A3)*10"
    back = korvane.load_workbook(str(out))
    back.set_cell(2, 1, 7)
    back.recalculate()
    assert back.get_range("C2") == [[70]]
