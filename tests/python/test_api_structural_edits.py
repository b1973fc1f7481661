"""Vm.insert_rows / delete_rows / insert_cols / delete_cols: cells, formulas on the edited and
other sheets, hidden rows, the sheet argument and the model's refusal of cells pushed off."""
import pytest

import korvane


def test_rows_and_columns_move_cells_formulas_and_hidden_rows():
    v = korvane.Vm()
    v.set_sheet("Other")
    v.set_sheet("sheet1")
    v.set_cell(5, 1, 10)
    v.set_cell(4, 1, 4)
    v.set_cell_formula(1, 2, "=A5*2")
    v.set_row_hidden(6)
    v.set_sheet("Other")
    v.set_cell_formula(1, 1, "=sheet1!A5+A5")
    v.set_sheet("sheet1")

    assert v.insert_rows(5, 2) is None
    assert v.get_cell(7, 1) == 10 and v.get_cell(4, 1) == 4 and v.get_cell(5, 1) is None
    assert v.get_range_formulas("B1") == [["=A7*2"]]
    assert v.get_range_formulas("A1", sheet="other") == [["=sheet1!A7+A5"]]
    assert v.hidden_rows() == [8]

    v.delete_rows(7, sheet="SHEET1")
    assert v.get_range_formulas("B1") == [["=#REF!*2"]]
    assert v.get_cell(7, 1) is None

    v.insert_cols(1)
    assert v.get_cell(4, 2) == 4
    assert v.get_range_formulas("C1") == [["=#REF!*2"]]
    v.delete_cols(1, 2)
    assert v.get_cell(4, 1) is None and v.get_range_formulas("A1") == [["=#REF!*2"]]


def test_model_refusals_raise_value_error_and_change_nothing():
    v = korvane.Vm()
    v.set_cell(1048576, 3, "bottom")
    with pytest.raises(ValueError) as e:
        v.insert_rows(1048576, 1048576)
    assert str(e.value) == ("cell coordinates must be within row 1..=1048576 and column 1..=16384; "
                            "got row 2097152, column 3")
    assert v.get_cell(1048576, 3) == "bottom"
    with pytest.raises(ValueError, match="^Sheet 'nope' not found$"):
        v.delete_rows(1, sheet="nope")
    # A deletion band running past the last row is clipped to it.
    v.delete_rows(1048570, 1048576)
    assert v.cells() == {}


def rules_workbook(path):
    """A sheet with a formula rule over B1:B12, a list validation reading D1:D5, a custom one
    over A1:A12 and a whole-number one bounded by cells of another sheet."""
    from openpyxl import Workbook
    from openpyxl.formatting.rule import FormulaRule
    from openpyxl.styles import PatternFill
    from openpyxl.worksheet.datavalidation import DataValidation
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 13):
        ws.cell(r, 1, r)
        ws.cell(r, 2, r * 10)
    for r in range(1, 6):
        ws.cell(r, 4, f"opt{r}")
    other = wb.create_sheet("Other")
    other["A1"], other["A2"] = 1, 99
    ws.conditional_formatting.add("B1:B12", FormulaRule(formula=["$A1>5"], fill=PatternFill("solid", start_color="FFFF00")))
    ws.conditional_formatting.add("C3:C4", FormulaRule(formula=["Other!$A$2>C3"], fill=PatternFill("solid", start_color="00FF00")))
    for dv in (DataValidation(type="list", formula1="$D$1:$D$5", sqref="C1:C12"),
               DataValidation(type="custom", formula1="A1>0", sqref="A1:A12"),
               DataValidation(type="whole", operator="between", formula1="Other!$A$1", formula2="Other!$A$2", sqref="E1:E12")):
        ws.add_data_validation(dv)
    wb.save(path)


def saved_rules(path):
    import openpyxl
    ws = openpyxl.load_workbook(path)["Data"]
    formats = sorted((str(cf.sqref), rule.formula[0]) for cf in ws.conditional_formatting for rule in cf.rules)
    validations = sorted((str(dv.sqref), dv.formula1, dv.formula2) for dv in ws.data_validations.dataValidation)
    return formats, validations


# Rule formulas follow the cells they read, as cell formulas do; a relative reference keeps
# its place against the top-left cell of the rule's area, also when that cell's row goes.
RULE_EDITS = [
    ("row inserted above", lambda v: v.insert_rows(1),
     [("B2:B13", "$A2>5"), ("C4:C5", "Other!$A$2>C4")],
     [("A2:A13", "A2>0", None), ("C2:C13", "$D$2:$D$6", None), ("E2:E13", "Other!$A$1", "Other!$A$2")]),
    ("top rows deleted", lambda v: v.delete_rows(1, 2),
     [("B1:B10", "$A1>5"), ("C1:C2", "Other!$A$2>C1")],
     [("A1:A10", "A1>0", None), ("C1:C10", "$D$1:$D$3", None), ("E1:E10", "Other!$A$1", "Other!$A$2")]),
    ("column inserted before", lambda v: v.insert_cols(1),
     [("C1:C12", "$B1>5"), ("D3:D4", "Other!$A$2>D3")],
     [("B1:B12", "B1>0", None), ("D1:D12", "$E$1:$E$5", None), ("F1:F12", "Other!$A$1", "Other!$A$2")]),
    ("rows of the other sheet inserted", lambda v: v.insert_rows(1, 1, sheet="other"),
     [("B1:B12", "$A1>5"), ("C3:C4", "Other!$A$3>C3")],
     [("A1:A12", "A1>0", None), ("C1:C12", "$D$1:$D$5", None), ("E1:E12", "Other!$A$2", "Other!$A$3")]),
]


@pytest.mark.parametrize("name,edit,formats,validations", RULE_EDITS, ids=[c[0] for c in RULE_EDITS])
def test_rule_formulas_follow_row_and_column_edits(tmp_path, name, edit, formats, validations):
    src = tmp_path / "rules.xlsx"
    rules_workbook(src)
    v = korvane.load_workbook(str(src))
    edit(v)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    assert saved_rules(out) == (formats, validations)


def test_rule_formulas_of_a_libreoffice_file_follow_an_edit(tmp_path):
    import subprocess
    from test_file_syntax_oracle import soffice
    src = tmp_path / "rules.xlsx"
    rules_workbook(src)
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "xlsx", "--outdir", str(tmp_path / "lo"), str(src)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    v = korvane.load_workbook(str(tmp_path / "lo" / "rules.xlsx"))
    v.delete_rows(1, 2)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    formats, validations = saved_rules(out)
    assert formats == [("B1:B10", "$A1>5"), ("C1:C2", "Other!$A$2>C1")]
    # LibreOffice writes a formula2 of 0 beside every formula1.
    assert [(s, f1) for s, f1, _ in validations] == [("A1:A10", "A1>0"), ("C1:C10", "$D$1:$D$3"),
                                                    ("E1:E10", "Other!$A$1")]


def table_workbook(path):
    """Sales over A1:E10 with a totals row: Total is a calculated column written with cell
    references (B2*C2), Taxed one with a structured reference and the rate in H1, and the
    totals row of Total a custom formula; another sheet sums Total and Taxed."""
    from openpyxl import Workbook
    from openpyxl.worksheet.table import Table, TableFormula
    wb = Workbook()
    t = wb.active
    t.title = "T"
    t.append(["Item", "Price", "Qty", "Total", "Taxed"])
    for i in range(2, 10):
        t.append([f"it{i}", i, i * 2, f"=B{i}*C{i}", "=Sales[[#This Row],[Total]]*$H$1"])
    t["A10"] = "Total"
    t["D10"] = "=SUBTOTAL(109,Sales[Total])*$H$1"
    t["H1"] = 1.5
    tab = Table(displayName="Sales", ref="A1:E10", totalsRowCount=1)
    tab._initialise_columns()
    for c, n in zip(tab.tableColumns, ["Item", "Price", "Qty", "Total", "Taxed"]):
        c.name = n
    tab.tableColumns[3].calculatedColumnFormula = TableFormula(attr_text="B2*C2")
    tab.tableColumns[4].calculatedColumnFormula = TableFormula(attr_text="Sales[[#This Row],[Total]]*$H$1")
    tab.tableColumns[3].totalsRowFunction = "custom"
    tab.tableColumns[3].totalsRowFormula = TableFormula(attr_text="SUBTOTAL(109,Sales[Total])*$H$1")
    tab.autoFilter.ref = "A1:E9"
    t.add_table(tab)
    o = wb.create_sheet("Other")
    o["A1"] = "=SUM(Sales[Total])"
    o["A2"] = "=SUM(Sales[Taxed])+T!$H$1"
    wb.save(path)


@pytest.mark.parametrize("op, at, calculated, totals, other, taxed", [
    # A column inserted before B: the cell references of every column formula move with it.
    ("insert_cols", 2, ["C2*D2", "Sales[[#This Row],[Total]]*$I$1"], "SUBTOTAL(109,Sales[Total])*$I$1",
     ["=SUM(Sales[Total])", "=SUM(Sales[Taxed])+T!$I$1"], ("F2", 12)),
    # A row inserted above the table: the formulas read the row the table's data now starts at.
    ("insert_rows", 1, ["B3*C3", "Sales[[#This Row],[Total]]*$H$2"], "SUBTOTAL(109,Sales[Total])*$H$2",
     ["=SUM(Sales[Total])", "=SUM(Sales[Taxed])+T!$H$2"], ("E3", 12)),
    # The first data row deleted: the formulas stay written against the first data row.
    ("delete_rows", 2, ["B2*C2", "Sales[[#This Row],[Total]]*$H$1"], "SUBTOTAL(109,Sales[Total])*$H$1",
     ["=SUM(Sales[Total])", "=SUM(Sales[Taxed])+T!$H$1"], ("E2", 27)),
    # Column D (Total) deleted: every reference to the column becomes #REF!.
    ("delete_cols", 4, ["#REF!*$G$1"], None, ["=SUM(#REF!)", "=SUM(Sales[Taxed])+T!$G$1"],
     ("D2", korvane.ExcelError("#REF!"))),
])
def test_table_formulas_follow_row_and_column_edits(tmp_path, op, at, calculated, totals, other, taxed):
    import re
    import zipfile
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    table_workbook(src)
    v = korvane.load_workbook(str(src))
    getattr(v, op)(at, 1, sheet="T")
    assert [f.lstrip("=") for row in v.get_range_formulas("A1:A2", sheet="other") for f in row] == \
        [f.lstrip("=") for f in other]
    v.save_workbook(str(out))
    part = zipfile.ZipFile(out).read("xl/tables/table1.xml").decode()
    assert re.findall(r"<calculatedColumnFormula>([^<]*)<", part) == calculated
    assert re.findall(r"<totalsRowFormula>([^<]*)<", part) == ([totals] if totals else [])
    # The first Taxed cell reads the rate where it went (Total times 1.5).
    v.recalculate()
    assert v.get_range(taxed[0], sheet="t") == [[taxed[1]]]


def array_block_workbook(path):
    """Values in A1:A6 and B1:B6, an array formula over C2:C4 and a plain formula in D1."""
    from openpyxl import Workbook
    from openpyxl.worksheet.formula import ArrayFormula
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 7):
        ws.cell(r, 1, r)
        ws.cell(r, 2, r * 10)
    ws["C2"] = ArrayFormula("C2:C4", "=A1:A3*2")
    ws["D1"] = "=SUM(A1:A6)+SUM(C:C)"
    wb.save(path)


def block_state(v):
    return v.get_range_formulas("A1:F8"), v.get_range("A1:F8")


# Macro statements that insert or delete rows or columns: whole columns written as an address
# are columns (Range("C:C").Delete took every row of the sheet), a block of cells without a
# direction to shift is refused and every column's cells stay where they were (deleting A2:A5
# took rows 2 to 5 of every column), a block with one shifts only its own columns' (rows') cells,
# and an edit through the middle of an array formula is refused before anything moves, as
# spreadsheet programs refuse it.
VBA_EDITS = [
    ("Range(\"C:C\").Delete", None,
     lambda f, v: f[0][2] == "SUM(A1:A6)+SUM(#REF!)" and v[5][:3] == [6, 60, None]),
    ("Range(\"$A:$B\").Insert", None,
     lambda f, v: f[0][5] == "SUM(C1:C6)+SUM(E:E)" and v[0][:3] == [None, None, 1] and f[1][4] == "C1:C3*2"),
    ("Range(\"A3:B4\").Insert Shift:=xlToRight",
     "cannot insert the cells A3:B4 shifting right: it would move part of the array formula in C2:C4", None),
    ("Range(\"A3:B4\").Insert Shift:=xlDown", None,
     lambda f, v: f[0][3] == "SUM(A1:A8)+SUM(C:C)" and v[2][:3] == [None, None, 4] and v[4][:3] == [3, 30, None]
     and f[1][2] == "A1:A5*2" and v[0][3] == 27),
    ("Range(\"A3:B4\").Insert", "'insert' is not supported for a block of cells", None),
    ("Range(\"A5:A6\").Delete", "'delete' is not supported for a block of cells", None),
    ("Range(\"E1\").Delete", "'delete' is not supported for a block of cells", None),
    ("Rows(3).Insert", "cannot change part of an array: the rows inserted cut through the array formula in C2:C4", None),
    ("Range(\"A4\").EntireRow.Delete",
     "cannot change part of an array: the rows deleted cut through the array formula in C2:C4", None),
    ("Rows(\"1:2\").Delete", "cannot change part of an array: the rows deleted cut through the array formula in C2:C4",
     None),
    ("Columns(\"C\").Insert", None, lambda f, v: f[1][3] == "A1:A3*2" and f[0][4] == "SUM(A1:A6)+SUM(D:D)"),
    ("Range(\"2:4\").Delete", None,
     lambda f, v: f[0][3] == "SUM(A1:A3)+SUM(C:C)" and v[1][:2] == [5, 50] and all(r[2] is None for r in f)),
    ("Rows(2).Insert", None, lambda f, v: f[2][2] == "A1:A4*2" and v[1][:2] == [None, None] and v[2][:2] == [2, 20]),
]


@pytest.mark.parametrize("statement,refusal,check", VBA_EDITS, ids=[c[0] for c in VBA_EDITS])
def test_macro_row_and_column_statements(tmp_path, statement, refusal, check):
    array_block_workbook(tmp_path / "book.xlsx")
    v = korvane.load_workbook(str(tmp_path / "book.xlsx"))
    before = block_state(v)
    if refusal:
        with pytest.raises(Exception) as e:
            v.run(f"Sub Main()\n    {statement}\nEnd Sub\n", "Main")
        assert refusal in str(e.value)
        assert block_state(v) == before
        return
    v.run(f"Sub Main()\n    {statement}\nEnd Sub\n", "Main")
    formulas, values = block_state(v)
    assert check(formulas, values), (formulas, values)


# Formulas whose reference a deletion takes compute #REF!, as spreadsheet programs compute them:
# a corner of the range operator (the text #REF!:INDEX(...) was not read and the cell kept its
# old value), OFFSET's anchor (#VALUE! before), and ROWS, ROW and SUM over them.
REF_LOST = [
    ("=SUM(A1:INDEX(A:A,4))", 10, "SUM(#REF!:INDEX(A:A,4))"),
    ("=SUM(INDEX(A:A,2):A1)", 3, "SUM(INDEX(A:A,2):#REF!)"),
    ("=OFFSET(A1,2,0)", 3, "OFFSET(#REF!,2,0)"),
    ("=SUM(OFFSET(A1,1,0,2,1))", 5, "SUM(OFFSET(#REF!,1,0,2,1))"),
    ("=ROWS(A1)", 1, "ROWS(#REF!)"),
    ("=ROW(A1)", 1, "ROW(#REF!)"),
    ("=COLUMNS(A1:A1)", 1, "COLUMNS(#REF!)"),
]


def test_formulas_over_a_deleted_reference_compute_ref_errors():
    v = korvane.Vm()
    for r in range(1, 5):
        v.set_cell(r, 1, r)
    for i, (text, _, _) in enumerate(REF_LOST):
        v.set_cell_formula(i + 11, 3, text)
    v.recalculate()
    assert [v.get_cell(i + 11, 3) for i in range(len(REF_LOST))] == [want for _, want, _ in REF_LOST]
    v.delete_rows(1)
    v.recalculate()
    moved = range(10, 10 + len(REF_LOST))
    assert [v.get_range_formulas(f"C{r}")[0][0] for r in moved] == ["=" + t for _, _, t in REF_LOST]
    assert [v.get_cell(r, 3) for r in moved] == [korvane.ExcelError("#REF!")] * len(REF_LOST)


def test_a_spill_whose_anchor_row_is_deleted_goes_with_it():
    """The cells a dynamic array fills went on as constants once its formula's row was deleted,
    and a reference to the spill (C2#) became the unreadable #REF!# that kept its old value."""
    v = korvane.Vm()
    v.set_cell_formula(2, 3, "=SEQUENCE(3)")
    v.set_cell_formula(1, 5, "=SUM(C2#)")
    v.set_cell(4, 4, "beside")
    v.recalculate()
    v.insert_rows(1)  # the spill moves whole and still reads the same
    v.recalculate()
    assert v.get_range("C3:C5") == [[1], [2], [3]] and v.get_range_formulas("E2") == [["=SUM(C3#)"]]
    v.delete_rows(4)  # a row inside the spill: it fills again
    v.recalculate()
    assert v.get_range("C3:C5") == [[1], [2], [3]] and v.get_cell(2, 5) == 6
    v.delete_rows(3)  # the anchor's row
    v.recalculate()
    assert v.get_range("C1:D6") == [[None, None], [None, None], [None, "beside"], [None, None], [None, None],
                                    [None, None]]
    assert v.get_range_formulas("E2") == [["=SUM(#REF!)"]] and v.get_cell(2, 5) == korvane.ExcelError("#REF!")
