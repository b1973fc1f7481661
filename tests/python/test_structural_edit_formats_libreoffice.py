"""Row and column edits on a workbook that LibreOffice wrote, against LibreOffice doing the same
edit through UNO (lo_uno_edits.py, under the system Python that python3-uno installs into).

Compared after each edit, from the saved parts: the cells each conditional format covers (the
worksheet's own and the data bar's extension element), its rule formulas, the cells each
validation covers, the sheet's autofilter and print area, and the tables' ranges, header and
totals row counts and column counts. Left out on purpose, where the two write different but
sound files: a validation's formulas (LibreOffice leaves them where they were, korvane moves
them with the cells they name), rule formulas once the cell they are written against is deleted
(LibreOffice writes #REF!, korvane carries them to the first cell left) and the names of columns
inserted into a table."""
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import pytest
from openpyxl.formatting.rule import CellIsRule, DataBarRule, FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.utils import range_boundaries
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import korvane
from uno_jobs import run_uno_jobs, skip_without_uno

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
X14 = "{http://schemas.microsoft.com/office/spreadsheetml/2009/9/main}"
XM = "{http://schemas.microsoft.com/office/excel/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"

# (label, op, sheet, at, count): a row inserted inside, at the top edge and right after the
# ranges, rows deleted inside, at the first row and over a whole range, the same for columns, and
# rows and columns of a sheet with tables (inside, after, the header, every data row).
EDITS = [
    ("rows inside", "insert_rows", "Data", 5, 2),
    ("row at the top edge", "insert_rows", "Data", 2, 1),
    ("row right after", "insert_rows", "Data", 21, 1),
    ("row above all", "insert_rows", "Data", 1, 1),
    ("rows deleted inside", "delete_rows", "Data", 3, 2),
    ("rows deleted over a format", "delete_rows", "Data", 10, 3),
    ("first data row deleted", "delete_rows", "Data", 2, 1),
    ("column inside a two-area format", "insert_cols", "Data", 3, 1),
    ("column right after a validation", "insert_cols", "Data", 6, 1),
    ("column deleted", "delete_cols", "Data", 3, 1),
    ("table rows inside", "insert_rows", "T", 5, 1),
    ("row after a table", "insert_rows", "T", 10, 1),
    ("table rows deleted", "delete_rows", "T", 3, 2),
    ("table column inside", "insert_cols", "T", 3, 1),
    ("table column deleted", "delete_cols", "T", 2, 1),
]


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "Amount", "Qty", "Date", "Pick", "Flag", "Src"])
    for i in range(2, 21):
        ws.append([f"n{i}", i * 10, i, 45000 + i, "x", i % 3, f"s{i}"])
    for i in range(2, 10):
        ws[f"H{i}"] = f"opt{i}"
    red, green = PatternFill("solid", fgColor="FFC7CE"), PatternFill("solid", fgColor="C6EFCE")
    ws.conditional_formatting.add("B2:B20 D2:D20", FormulaRule(formula=["$B2>100"], fill=red))
    ws.conditional_formatting.add("A2:A20", FormulaRule(formula=['AND(A2<>"",A2<TODAY())'], fill=green))
    ws.conditional_formatting.add("F1:F1048576", CellIsRule(operator="greaterThan", formula=["1"], fill=red))
    ws.conditional_formatting.add("C2:C20", DataBarRule(start_type="min", end_type="max", color="638EC6"))
    ws.conditional_formatting.add("C10:C12", FormulaRule(formula=["C10>$C$2"], fill=green))
    for kind, formula, sqref in [("list", "=$H$2:$H$9", "E2:E20"), ("custom", "=AND($B2>0,C2<100)", "C2:C20"),
                                 ("whole", "=$B$2", "B10:B12")]:
        dv = DataValidation(type=kind, formula1=formula)
        dv.add(sqref)
        ws.add_data_validation(dv)
    ws.auto_filter.ref = "A1:G20"
    ws.print_area = "A1:G20"
    t = wb.create_sheet("T")
    t.append(["Item", "Price", "Qty", "Total"])
    for i in range(2, 10):
        t.append([f"it{i}", i, i * 2, f"=B{i}*C{i}"])
    t.add_table(Table(displayName="Sales", ref="A1:D9"))
    wb.save(path)


def cells(sqref):
    out = set()
    for area in (sqref or "").split():
        c1, r1, c2, r2 = range_boundaries(area)
        out.add((r1, c1, r2, c2)) if r2 - r1 > 1000 else out.update(
            (r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1))
    return frozenset(out)


def summary(path, with_formulas):
    z = zipfile.ZipFile(path)
    wb = ET.fromstring(z.read("xl/workbook.xml"))
    rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
    out = {"print area": [d.text for d in wb.iter(M + "definedName") if d.get("name") == "_xlnm.Print_Area"]}
    for s in wb.iter(M + "sheet"):
        part = "xl/" + rels[s.get(REL)].lstrip("/").removeprefix("xl/")
        root = ET.fromstring(z.read(part))
        name = s.get("name")
        out[name + " formats"] = sorted(
            (cells(c.get("sqref")), tuple(f.text for f in c.iter(M + "formula")) if with_formulas else ())
            for c in root.findall(M + "conditionalFormatting"))
        out[name + " bars"] = sorted(cells(c.findtext(XM + "sqref")) for c in root.iter(X14 + "conditionalFormatting"))
        out[name + " validations"] = sorted(cells(d.get("sqref")) for d in root.iter(M + "dataValidation"))
        af = root.find(M + "autoFilter")
        out[name + " autofilter"] = af.get("ref") if af is not None else None
        folder = part.rsplit("/", 1)[0]
        srels = f"{folder}/_rels/{part.rsplit('/', 1)[1]}.rels"
        targets = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read(srels))} if srels in z.namelist() else {}
        tables = []
        for tp in root.iter(M + "tablePart"):
            target = targets[tp.get(REL)]
            tpath = target.lstrip("/") if target.startswith("/") else "xl/" + target.removeprefix("../")
            t = ET.fromstring(z.read(tpath))
            tables.append((t.get("ref"), t.get("headerRowCount", "1"), t.get("totalsRowCount", "0"),
                           len(t.find(M + "tableColumns"))))
        out[name + " tables"] = tables
    return out


@pytest.fixture(scope="module")
def libreoffice_results(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_formats")
    build(tmp / "openpyxl.xlsx")
    # The source is the file LibreOffice writes from it (no op), as users' files come from a
    # spreadsheet program; then each edit on that file.
    jobs = [{"input": str(tmp / "openpyxl.xlsx"), "output": str(tmp / "source.xlsx"), "ops": []}]
    for i, (_, op, sheet, at, count) in enumerate(EDITS):
        jobs.append({"input": str(tmp / "source.xlsx"), "output": str(tmp / f"lo{i}.xlsx"),
                     "ops": [{"op": op, "sheet": sheet, "at": at, "count": count}]})
    results = run_uno_jobs(tmp, jobs)
    assert all(r["error"] is None for r in results), results
    return tmp


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_formats_validations_and_tables_follow_an_edit_as_libreoffice_moves_them(libreoffice_results, index):
    tmp = libreoffice_results
    label, op, sheet, at, count = EDITS[index]
    vm = korvane.load_workbook(str(tmp / "source.xlsx"))
    getattr(vm, op)(at, count, sheet=sheet)
    ours = tmp / f"kv{index}.xlsx"
    vm.save_workbook(str(ours))
    # Rule formulas are compared where the cell they are written against stays.
    with_formulas = op.startswith("insert") or label not in ("first data row deleted",)
    a, b = summary(ours, with_formulas), summary(tmp / f"lo{index}.xlsx", with_formulas)
    assert a == b
    # The saved file opens again, with the same validations.
    again = korvane.load_workbook(str(ours))
    again.save_workbook(str(tmp / f"kv{index}-again.xlsx"))
    assert summary(tmp / f"kv{index}-again.xlsx", with_formulas) == a
