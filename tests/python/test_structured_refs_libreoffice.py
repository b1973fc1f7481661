"""Structured references to tables in every form Excel documents (#All, #Data, #Headers, #Totals,
#This Row, @, spans in either order, pairs of special items, spaces between the items, escaped
column names), recalculated by `kvtool recalc`, `kvtool model-recalc` and the Python API, against
the values Excel documents; and the same workbook as LibreOffice saved it, against the values
LibreOffice computed, where LibreOffice reads the form."""
import json
import shutil

import openpyxl
import pytest
from openpyxl.worksheet.table import Table, TableColumn

import korvane
from test_model_recalc_libreoffice import convert, same, soffice
from test_recalc_libreoffice_corpus import typed

# Sales over A1:F6: a header row, four data rows, a totals row; F is a column of formulas. Plain
# over K11:L13 has no totals row.
SALES = [("Item", "Price", "Qty", "Unit Price", "Q#1", "Calc"),
         ("a", 10, 1, 5, 100), ("b", 20, 2, 6, 200), ("c", 30, 3, 7, 300), ("d", 40, 4, 8, 400),
         ("Total", 100, 10, 26, 1000)]
PLAIN = [("X", "Y"), (1, 2), (3, 4)]

# LibreOffice 7.4 reads none of the shorter spellings: a special item alone in the brackets
# (Sales[#Data] is #NAME?, Sales[#Headers] counts 1), '@', spaces inside the outer brackets, a
# table's name alone and names without the table's inside the table.
LO_SHORT = "LibreOffice 7.4 does not read this spelling"

# (cell, formula, the value Excel documents (or LibreOffice gives, for a form Excel has not),
# why LibreOffice differs or None)
CASES = [
    # a span of columns in either order is the same block
    ("H1", "=SUM(Sales[[Qty]:[Price]])", 110, None),
    ("H2", "=SUM(Sales[[Price]:[Qty]])", 110, None),
    ("H3", "=SUM(Sales[[#Data], [Unit Price]:[Price]])", 136, None),
    # spaces around the items, as Excel lays formulas out
    ("H4", "=SUM(Sales[ [Price] ])", 100, LO_SHORT),
    ("H5", "=COUNTA(Sales[ [#Headers], [Price]:[Qty] ])", 2, LO_SHORT),
    ("H6", "=SUM(Sales[[#All], [Price]])", 200, None),
    # escaped and spaced column names
    ("H7", "=SUM(Sales[Q'#1])", 1000, None),
    ("H8", "=SUM(Sales[[Q'#1]])", 1000, None),
    ("H9", "=SUM(Sales[Unit Price])", 26, None),
    ("H10", "=SUM(Sales[[Unit Price]])", 26, None),
    # special items alone, paired, with columns
    ("H11", "=SUM(Sales[#Data])", 1541, LO_SHORT),
    ("H12", "=COUNTA(Sales[#Headers])", 6, LO_SHORT),
    ("H13", "=SUM(Sales[#Totals])", 1236, LO_SHORT),
    ("H14", "=ROWS(Sales[#All])", 6, LO_SHORT),
    ("H15", "=ROWS(Sales[[#All]])", 6, None),
    ("H16", "=SUM(Sales[[#Totals],[Qty]])", 10, None),
    ("H17", "=SUM(Sales[[#Data],[#Totals],[Qty]])", 20, None),
    ("H18", "=ROWS(Sales[[#Headers],[#Data]])", 5, None),
    ("H19", "=SUM(Sales[[#Totals],[#Data]])", 2777, LO_SHORT),
    ("H20", "=SUM(Sales[[#Totals],[Price]:[Qty]])", 110, None),
    ("H21", "=SUM(Sales[[#Headers],[#Data],[Qty]:[Price]])", 110, None),
    ("H22", "=SUM(Sales)", 1541, LO_SHORT),
    ("H23", "=SUM(Sales[])", 1541, LO_SHORT),
    # a part the table lacks
    ("H24", "=SUM(Plain[[#Totals],[Y]])", "#REF!", None),
    ("H25", "=SUM(Plain[#Totals])", "#REF!", LO_SHORT),
    ("H26", "=COUNTA(Plain[#Headers])", 2, LO_SHORT),
    ("H27", "=SUM(Plain[Y])", 6, None),
    # the header row with the totals row: Excel pairs the header row only with the data and the
    # data only with the totals (its file format has no kind for this pair); LibreOffice reads
    # it as #VALUE!, with or without columns and whether or not the table has the parts
    ("H29", "=SUM(Sales[[#Headers],[#Totals]])", "#VALUE!", None),
    ("H30", "=SUM(Sales[[#Totals],[#Headers],[Price]:[Qty]])", "#VALUE!", None),
    ("H31", "=SUM(Plain[[#Headers],[#Totals],[Y]])", "#VALUE!", None),
    # the current row: from a row of the table, and from a row outside it
    ("F2", "=Sales[[#This Row],[Price]]*Sales[[#This Row],[Qty]]", 10, None),
    ("F3", "=Sales[@Price]*2", 40, LO_SHORT),
    ("F4", "=Sales[@[Unit Price]]+Sales[@[Q'#1]]", 307, LO_SHORT),
    ("F5", "=SUM(Sales[@[Price]:[Qty]])+[@Qty]", 48, LO_SHORT),
    ("F6", "=SUBTOTAL(109,[Price])", 100, LO_SHORT),
    ("G2", "=SUM(Sales[#This Row])", 126, LO_SHORT),
    ("G3", "=SUM(Sales[[#This Row], [Qty]:[Price]])", 22, None),
    ("G4", "=SUM(Sales[@])", 647, LO_SHORT),
    ("G5", "=SUM(Sales[[#This Row],[Price]:[Qty]])", 44, None),
    ("H28", "=Sales[@Price]", "#VALUE!", LO_SHORT),
]


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for row in SALES:
        ws.append(row)
    for r, row in enumerate(PLAIN, 11):
        for c, v in enumerate(row, 11):
            ws.cell(r, c, v)
    sales = Table(displayName="Sales", ref="A1:F6", totalsRowCount=1)
    sales.tableColumns = [TableColumn(id=i + 1, name=n) for i, n in enumerate(SALES[0])]
    ws.add_table(sales)
    plain = Table(displayName="Plain", ref="K11:L13")
    plain.tableColumns = [TableColumn(id=i + 1, name=n) for i, n in enumerate(PLAIN[0])]
    ws.add_table(plain)
    for cell, text, _, _ in CASES:
        ws[cell] = text
    wb.save(path)


def engine_values(kvtool, path):
    """Each cell of CASES as `kvtool recalc`, `kvtool model-recalc` and the Python API give it."""
    out = {}
    for command in ("recalc", "model-recalc"):
        proc = kvtool(command, path)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        cells = json.loads(proc.stdout)["sheets"][0]["cells"]
        out[command] = {cell: cells[cell] for cell, _, _, _ in CASES}
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    out["python"] = {cell: typed(vm.get_cell(*openpyxl.utils.cell.coordinate_to_tuple(cell))) for cell, _, _, _ in CASES}
    return out


def test_every_form_reads_as_excel_documents_it(kvtool, tmp_path):
    path = tmp_path / "forms.xlsx"
    build(path)
    bad = [(how, cell, text, got[cell], want)
           for how, got in engine_values(kvtool, path).items()
           for cell, text, want, _ in CASES if not same(got[cell], want)]
    assert not bad, bad


def test_libreoffice_saved_workbook_agrees_where_libreoffice_reads_the_form(kvtool, tmp_path):
    exe = soffice()
    assert shutil.which(exe)
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    out.mkdir()
    build(src / "forms.xlsx")
    convert([src / "forms.xlsx"], out, tmp_path / "profile")
    saved = out / "forms.xlsx"
    theirs = openpyxl.load_workbook(saved, data_only=True).active
    # LibreOffice saves the tables as table parts and the formulas in Excel's syntax.
    assert sorted(openpyxl.load_workbook(saved).active.tables) == ["Plain", "Sales"]
    ours = engine_values(kvtool, saved)
    bad = []
    for cell, text, want, lo_differs in CASES:
        for how, got in ours.items():
            if not same(got[cell], want):
                bad.append((how, cell, text, got[cell], want))
        if lo_differs is None and not same(typed(want) if not isinstance(want, str) else
                                           {"type": "Error", "value": want}, theirs[cell].value):
            bad.append(("libreoffice", cell, text, theirs[cell].value, want))
    assert not bad, bad
