"""Table references in formulas of a workbook made with openpyxl: the values computed here after
loading and recalculating, compared with the ones LibreOffice computes when it converts the same
file. Where LibreOffice reads a reference otherwise than Excel documents it, the case names the
value Excel gives and why LibreOffice differs, and the engine is held to Excel's value."""
import subprocess

import openpyxl
from openpyxl.worksheet.table import Table

import korvane
from test_model_recalc_libreoffice import same
from test_recalc_errors_libreoffice import soffice
from test_recalc_libreoffice_corpus import typed

# Sales over A1:D6: a header row, four data rows (one blank note), a totals row.
ROWS = [("Item", "Qty", "Price", "Note"), ("apple", 3, 1.5, "x"), ("pear", 5, 2, None), ("plum", 2, 4.25, "y"),
        ("fig", 7, 0.5, "z"), ("Total", 17, 8.25, None)]

BODY = "LibreOffice reads a table's name alone as the whole table with its header row; Excel reads the data body"
SINGLE = "LibreOffice's file import does not read the one-bracket special item, which Excel writes in its files"

# (formula, Excel's value where LibreOffice differs, the reason); column H from row 1.
CASES = [
    ("ROWS(Sales)", 4, BODY),
    ("COLUMNS(Sales)", None, None),
    ("SUM(Sales)", 25.25, BODY),
    ("INDEX(Sales,2,3)", 2, BODY),
    ("COUNTA(Sales)", 15, BODY),
    ('VLOOKUP("plum",Sales,2,FALSE)', None, None),
    ('MATCH("plum",INDEX(Sales,0,1),0)', 3, BODY),
    ('SUMIF(INDEX(Sales,0,1),"p*",INDEX(Sales,0,2))', None, None),
    ("ROWS(Sales[])", None, None),
    ("ROWS(Sales[#All])", 6, SINGLE),
    ("SUM(Sales[#Totals])", 25.25, SINGLE),
    ("ROWS(Sales[[#All]])", None, None),
    ("ROWS(Sales[[#Data]])", None, None),
    ("INDEX(Sales[[#Headers]],1,2)", None, None),
    ("SUM(Sales[[#Totals]])", None, None),
    ("ROWS(Sales[[#Headers],[#Data]])", None, None),
    ("SUM(Sales[[#Data],[#Totals],[Qty]])", None, None),
    ("COUNTA(Sales[[#Headers],[#Data],[Item]:[Price]])", None, None),
    ("SUM(Sales[Qty])", None, None),
    ("SUM(Sales[[Qty]])", None, None),
    ("SUM(Sales[[Qty]:[Price]])", None, None),
    ("SUM(Sales[[#All],[Qty]])", None, None),
    ("COUNTA(Sales[[#Headers],[Item]:[Price]])", None, None),
    ("SUMPRODUCT(Sales[Qty],Sales[Price])", None, None),
    ("ROWS(Sales[[#This Row],[Qty]])", None, None),
    ("ISERROR(Sales[[#This Row],[Qty]:[Price]])", None, None),
    ("T(NA())", None, None),
    ('T("a")&T(1)', None, None),
]
# Formulas in the table's data rows, in column F: the row's own cells.
THIS_ROW = [
    (2, "Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]"),
    (3, "SUM(Sales[[#This Row],[Qty]:[Price]])"),
    (4, "Sales[[#This Row],[Item]]"),
    (5, "Sales[[#This Row],[Qty]]/SUM(Sales[Qty])"),
]


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, row in enumerate(ROWS, 1):
        for c, v in enumerate(row, 1):
            if v is not None:
                ws.cell(r, c, v)
    ws.add_table(Table(displayName="Sales", ref="A1:D6", totalsRowCount=1))
    for i, (text, _, _) in enumerate(CASES, 1):
        ws.cell(i, 8, "=" + text)
    for r, text in THIS_ROW:
        ws.cell(r, 6, "=" + text)
    other = wb.create_sheet("Other")
    other["A1"] = "=SUM(Sales)+ROWS(Sales[#Data])"
    wb.save(path)


def test_table_references_read_as_excel_documents_them(tmp_path):
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    build(src / "tables.xlsx")
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out), str(src / "tables.xlsx")],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    theirs = openpyxl.load_workbook(out / "tables.xlsx", data_only=True)
    vm = korvane.load_workbook(str(src / "tables.xlsx"))
    vm.recalculate()
    ours = vm.cells()
    bad = []
    cells = [((i, 8), text, excel, reason) for i, (text, excel, reason) in enumerate(CASES, 1)]
    cells += [((r, 6), text, None, None) for r, text in THIS_ROW]
    for (r, c), text, excel, reason in cells:
        mine = ours.get((r, c))
        want = excel if excel is not None else theirs["Data"].cell(r, c).value
        if not same(typed(mine), want):
            bad.append((text, mine, want, reason or "LibreOffice"))
    # The table's name read from another sheet.
    vm_other = korvane.load_workbook(str(src / "tables.xlsx"), sheet="Other")
    vm_other.recalculate()
    if not same(typed(vm_other.cells().get((1, 1))), 29.25):
        bad.append(("Other!A1", vm_other.cells().get((1, 1)), 29.25, BODY))
    assert not bad, bad
