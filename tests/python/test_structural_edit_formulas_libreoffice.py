"""Row and column edits on a workbook that LibreOffice wrote, against LibreOffice making the same
edit through UNO (lo_uno_edits.py, under the system Python that python3-uno installs into).

Compared after each edit, korvane's saved and reloaded file beside the .xlsx LibreOffice stores:
every formula's text and value (relative, absolute and mixed references, ranges whose edge or
inside is deleted, whole columns and rows, INDIRECT texts, OFFSET anchors, references from other
sheets, names used in cells), defined names of both scopes (dynamic OFFSET and INDEX names, the
print area and titles), merged ranges, hyperlinks, notes, the autofilter, hidden rows and
columns, outline levels, custom row heights and column widths, chart series references and the
array formula's block.

Left out on purpose, where LibreOffice departs from what Excel documents and korvane follows
Excel (listed in EXCEL_NOT_LIBREOFFICE): a merge whose first row or column is deleted (LibreOffice
drops it, Excel keeps what remains), a reference across a run of sheets when one sheet of the run
is edited (LibreOffice makes it #REF!, Excel leaves it), a chart series whose cells are deleted
(LibreOffice keeps the old address, which then reads other cells; Excel writes #REF!), picture
and chart anchors (LibreOffice places objects by distance from the sheet's corner, Excel moves
and sizes them with their cells), and rows inserted at the first row of an array formula's block
(LibreOffice refuses, Excel moves the block)."""
import re
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.formula import ArrayFormula

import korvane
from uno_jobs import run_uno_jobs, skip_without_uno

CHART = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"

# (label, op, sheet, at, count). The Data sheet holds values in A2:A12, formulas in B2:B18, an
# array formula over C16:C18, links and a note in D, merges in E:F, a hidden row 8 and column G,
# an outline over rows 13 to 15 and a chart over A2:A12 and D2:D12.
EDITS = [
    ("rows inserted inside the ranges", "insert_rows", "Data", 3, 2),
    ("first row of a range deleted", "delete_rows", "Data", 3, 1),
    ("rows deleted inside the ranges", "delete_rows", "Data", 4, 2),
    ("rows deleted over a merge", "delete_rows", "Data", 2, 3),
    ("one-row merge deleted", "delete_rows", "Data", 9, 1),
    ("merge's rows deleted", "delete_rows", "Data", 6, 2),
    ("header rows deleted", "delete_rows", "Data", 1, 2),
    ("row inserted below the titles", "insert_rows", "Data", 2, 1),
    ("outline rows deleted", "delete_rows", "Data", 13, 2),
    ("row inserted in the outline", "insert_rows", "Data", 14, 1),
    ("array formula's rows deleted whole", "delete_rows", "Data", 16, 3),
    ("column inserted before the values", "insert_cols", "Data", 1, 1),
    ("column of the values deleted", "delete_cols", "Data", 1, 1),
    ("column of links and notes deleted", "delete_cols", "Data", 4, 1),
    ("first column of the merges deleted", "delete_cols", "Data", 5, 1),
    ("column inserted inside the merges", "insert_cols", "Data", 6, 1),
    ("array formula's column deleted", "delete_cols", "Data", 3, 1),
    ("column inserted at the array formula", "insert_cols", "Data", 3, 1),
    ("row of another sheet inserted", "insert_rows", "Other", 2, 1),
    ("row of the run's last sheet deleted", "delete_rows", "Third", 1, 1),
]

# Edits through the middle of the array formula's block: both programs refuse them.
REFUSED = [
    ("row inserted inside the array formula", "insert_rows", "Data", 17, 1),
    ("row deleted inside the array formula", "delete_rows", "Data", 17, 1),
    ("rows deleted across the array formula's top", "delete_rows", "Data", 15, 2),
]

EXCEL_NOT_LIBREOFFICE = {
    "rows deleted over a merge": {"merges"},
    "header rows deleted": {"merges"},
    "first column of the merges deleted": {"merges"},
    "column of the values deleted": {"charts"},
    "column of links and notes deleted": {"charts"},
}


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "h"
    for r in range(2, 13):
        ws.cell(r, 1, r * 10)
    formulas = {
        "B2": "=A3", "B3": "=$A$4", "B4": "=A$5", "B5": "=$A6", "B6": "=SUM(A3:A6)", "B7": "=SUM(A2:A10)",
        "B8": "=SUM(A:A)", "B9": "=SUM(10:11)", "B10": '=INDIRECT("A5")', "B11": "=OFFSET(A1,3,0)",
        "B12": "=Other!B3", "B13": "=SUM(rng)", "B14": "=SUM(dyn)", "B15": "=SUM(Data!A3:A5)",
        "B16": "=loc", "B17": "=SUM(idx)", "B18": "=SUM(A4:A4)",
    }
    for cell, text in formulas.items():
        ws[cell] = text
    ws["C16"] = ArrayFormula("C16:C18", "=A2:A4*2")
    for merge in ("E2:F4", "E6:F7", "E9:F9"):
        ws.merge_cells(merge)
    ws["D3"], ws["D4"], ws["D6"] = "web", "inner", "noted"
    ws["D3"].hyperlink = "https://example.com/x"
    ws["D6"].comment = Comment("a note", "kv")
    ws.row_dimensions[8].hidden = True
    ws.column_dimensions["G"].hidden = True
    ws.row_dimensions[5].height = 30
    ws.column_dimensions["D"].width = 20
    for r in (13, 14, 15):
        ws.row_dimensions[r].outlineLevel = 1
    ws.auto_filter.ref = "A1:B12"
    ws.print_area = "A1:F20"
    ws.print_title_rows = "1:2"
    wb.defined_names["rng"] = DefinedName("rng", attr_text="Data!$A$3:$A$6")
    wb.defined_names["dyn"] = DefinedName("dyn", attr_text="OFFSET(Data!$A$1,1,0,COUNTA(Data!$A:$A)-1,1)")
    wb.defined_names["idx"] = DefinedName("idx", attr_text="Data!$A$2:INDEX(Data!$A:$A,COUNTA(Data!$A:$A))")
    ws.defined_names["loc"] = DefinedName("loc", attr_text="Data!$A$5")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=2, max_row=12))
    chart.set_categories(Reference(ws, min_col=4, min_row=2, max_row=12))
    ws.add_chart(chart, "I2")
    other = wb.create_sheet("Other")
    other["B3"] = 5
    for cell, text in {"A1": "=Data!A5", "A2": "=SUM(Data!A3:A6)", "A3": "=SUM(Data:Third!A2)", "A4": "=Data!$A$10",
                       "A5": "=SUM(Data!A:A)", "A6": '=INDIRECT("Data!A5")', "A7": "=SUM(Data!3:4)",
                       "A8": "=Data!E2"}.items():
        other[cell] = text
    wb.create_sheet("Third")["A2"] = 100
    wb.save(path)


def plain(text):
    """A text with a deleted reference written as #REF! alone: korvane keeps the sheet in front
    (Data!#REF!), as Excel writes it, LibreOffice drops it."""
    return re.sub(r"(?:'[^']*'|[A-Za-z0-9_]+)!#REF!", "#REF!", text) if isinstance(text, str) else text


def summary(path):
    wb = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    out = {"names": {n: plain(d.attr_text) for n, d in wb.defined_names.items()}}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                v = c.value
                if v is None:
                    continue
                if isinstance(v, ArrayFormula):
                    v = ("array", v.ref, v.text)
                elif isinstance(v, str) and v.startswith("="):
                    v = (plain(v), values[ws.title][c.coordinate].value)
                cells[c.coordinate] = v
        out[ws.title] = {
            "cells": cells,
            "names": {n: plain(d.attr_text) for n, d in ws.defined_names.items()},
            "print": (plain(ws.print_area), ws.print_title_rows, ws.print_title_cols),
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "links": sorted((c.coordinate, c.hyperlink.target) for row in ws.iter_rows() for c in row if c.hyperlink),
            "notes": sorted(c.coordinate for row in ws.iter_rows() for c in row if c.comment),
            "autofilter": ws.auto_filter.ref,
            "hidden rows": sorted(r for r, d in ws.row_dimensions.items() if d.hidden),
            "hidden columns": sorted((d.min, d.max) for d in ws.column_dimensions.values() if d.hidden),
            "outline": sorted((r, d.outlineLevel) for r, d in ws.row_dimensions.items() if d.outlineLevel),
            # LibreOffice writes every row's height; the one set by hand is the tall one.
            "heights": sorted(r for r, d in ws.row_dimensions.items() if d.height and d.height > 20),
            "widths": sorted((d.min, d.max, round(d.width, 1)) for d in ws.column_dimensions.values()
                             if d.customWidth and d.max < 16384),
        }
    z = zipfile.ZipFile(path)
    out["charts"] = sorted([f.text for f in ET.fromstring(z.read(n)).iter(CHART + "f")] for n in z.namelist()
                           if re.fullmatch(r"xl/charts/chart\d+\.xml", n))
    return out


@pytest.fixture(scope="module")
def libreoffice_results(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_formulas")
    build(tmp / "openpyxl.xlsx")
    # The source is the file LibreOffice writes from it, as users' files come from a
    # spreadsheet program; then each edit on that file.
    jobs = [{"input": str(tmp / "openpyxl.xlsx"), "output": str(tmp / "source.xlsx"), "ops": []}]
    for i, (_, op, sheet, at, count) in enumerate(EDITS + REFUSED):
        jobs.append({"input": str(tmp / "source.xlsx"), "output": str(tmp / f"lo{i}.xlsx"),
                     "ops": [{"op": op, "sheet": sheet, "at": at, "count": count}]})
    results = run_uno_jobs(tmp, jobs)
    assert results[0]["error"] is None, results[0]
    return tmp, [r["error"] for r in results[1:]]


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_formulas_names_and_sheet_objects_follow_an_edit_as_libreoffice_moves_them(libreoffice_results, index):
    tmp, errors = libreoffice_results
    label, op, sheet, at, count = EDITS[index]
    assert errors[index] is None
    vm = korvane.load_workbook(str(tmp / "source.xlsx"))
    getattr(vm, op)(at, count, sheet=sheet)
    vm.recalculate()
    vm.save_workbook(str(tmp / f"kv{index}.xlsx"))
    ours, theirs = summary(tmp / f"kv{index}.xlsx"), summary(tmp / f"lo{index}.xlsx")
    for part in EXCEL_NOT_LIBREOFFICE.get(label, ()):
        for d in (ours, theirs):
            d.pop(part, None)
            d["Data"].pop(part, None)
    # A run of sheets: korvane leaves it as written when one sheet of the run is edited.
    runs = [cell for cell, v in ours["Other"]["cells"].items() if isinstance(v, tuple) and "Data:Third" in v[0]]
    assert [ours["Other"]["cells"][cell][0] for cell in runs] == ["=SUM(Data:Third!A2:A2)"]
    del ours["Other"]["cells"][runs[0]], theirs["Other"]["cells"][runs[0]]
    assert ours == theirs
    # The saved file opens again and saves the same.
    again = korvane.load_workbook(str(tmp / f"kv{index}.xlsx"))
    again.save_workbook(str(tmp / f"kv{index}-again.xlsx"))
    assert summary(tmp / f"kv{index}-again.xlsx") == summary(tmp / f"kv{index}.xlsx")


def test_merges_charts_and_runs_of_sheets_follow_an_edit_as_excel_does(libreoffice_results):
    """Where LibreOffice departs from Excel, korvane's file holds what Excel writes."""
    tmp, _ = libreoffice_results
    vm = korvane.load_workbook(str(tmp / "source.xlsx"))
    vm.delete_rows(1, 2, sheet="Data")  # the merge E2:F4 loses its first row...
    vm.delete_cols(4, 1, sheet="Data")  # ...and the chart's category column goes
    vm.save_workbook(str(tmp / "excel.xlsx"))
    got = summary(tmp / "excel.xlsx")
    assert got["Data"]["merges"] == ["D1:E2", "D4:E5", "D7:E7"]
    assert got["charts"] == [["Data!#REF!", "Data!$A$1:$A$10"]]
    assert got["Other"]["cells"]["A3"][0] == "=SUM(Data:Third!A2:A2)"


@pytest.mark.parametrize("index", range(len(REFUSED)), ids=[e[0] for e in REFUSED])
def test_an_edit_through_an_array_formula_is_refused_and_changes_nothing(libreoffice_results, index):
    tmp, errors = libreoffice_results
    _, op, sheet, at, count = REFUSED[index]
    assert errors[len(EDITS) + index] is not None  # LibreOffice refuses it too
    vm = korvane.load_workbook(str(tmp / "source.xlsx"))
    before = vm.get_range_formulas("A1:F20", sheet=sheet), vm.merged_cells(sheet), vm.defined_names()
    with pytest.raises(ValueError, match=r"^cannot change part of an array: .* the array formula in C16:C18$"):
        getattr(vm, op)(at, count, sheet=sheet)
    assert (vm.get_range_formulas("A1:F20", sheet=sheet), vm.merged_cells(sheet), vm.defined_names()) == before
    vm.save_workbook(str(tmp / f"refused{index}.xlsx"))
    assert summary(tmp / f"refused{index}.xlsx") == summary(tmp / "source.xlsx")


def test_rows_inserted_at_an_array_formula_move_it_whole(libreoffice_results):
    tmp, _ = libreoffice_results
    vm = korvane.load_workbook(str(tmp / "source.xlsx"))
    vm.insert_rows(16, 2, sheet="Data")
    vm.recalculate()
    vm.save_workbook(str(tmp / "moved.xlsx"))
    cells = summary(tmp / "moved.xlsx")["Data"]["cells"]
    assert cells["C18"] == ("array", "C18:C20", "=A2:A4*2")
    assert [openpyxl.load_workbook(tmp / "moved.xlsx", data_only=True)["Data"][f"C{r}"].value
            for r in (18, 19, 20)] == [40, 60, 80]
