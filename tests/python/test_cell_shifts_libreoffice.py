"""Blocks of cells inserted or deleted with the cells beside them shifting (a macro's
Range(...).Insert Shift:=... and .Delete Shift:=...), against LibreOffice making the same edit
through UNO (lo_uno_edits.py: insert_cells and delete_cells, under the system Python that
python3-uno installs into), on a workbook LibreOffice wrote.

Compared after each edit, korvane's saved file beside the .xlsx LibreOffice stores: every cell's
value, every formula's text and computed value (references into the block's columns above,
inside and below it, ranges inside the block's columns and ranges reaching beside them, absolute
and mixed references, a reference from another sheet), the defined names, the merged ranges
beside the block and the table below it in the block's columns; both programs' values are
computed anew (LibreOffice leaves a sum below cells shifted beside it at its old value until
then). korvane's saved file is also opened by LibreOffice, which must read the moved table and
compute the same values."""
import re

import openpyxl
import pytest
from openpyxl.comments import Comment
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.table import Table

import korvane
from uno_jobs import run_uno_jobs, skip_without_uno


# (label, macro statement, LibreOffice op). Data holds values in A1:D8, formulas in F1:F9 and
# B12, a merge over F11:G11 beside the shifting columns and a table over B14:C16.
EDITS = [
    ("block inserted shifting down", 'Range("B3:C4").Insert Shift:=xlShiftDown',
     {"op": "insert_cells", "block": [3, 2, 4, 3], "shift": "down"}),
    ("block deleted shifting up", 'Range("B3:C4").Delete Shift:=xlShiftUp',
     {"op": "delete_cells", "block": [3, 2, 4, 3], "shift": "up"}),
    ("one column's cells deleted shifting up", 'Range("D2:D5").Delete Shift:=xlUp',
     {"op": "delete_cells", "block": [2, 4, 5, 4], "shift": "up"}),
    ("block inserted shifting right", 'Range("B2:C3").Insert Shift:=xlShiftToRight',
     {"op": "insert_cells", "block": [2, 2, 3, 3], "shift": "right"}),
    ("block deleted shifting left", 'Range("A6:B7").Delete Shift:=xlShiftToLeft',
     {"op": "delete_cells", "block": [6, 1, 7, 2], "shift": "left"}),
]


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 9):
        for c in range(1, 5):
            ws.cell(r, c, r * 10 + c)
    formulas = {
        "F1": "=B5+A5", "F2": "=SUM(B1:C8)", "F3": "=SUM(A1:D8)", "F4": "=C3*2", "F5": "=SUM(B3:B4)",
        "F6": "=B2", "F7": "=$C$6+B$7", "F8": "=SUM(B2:B5)", "F9": "=SUM(rng)+D6", "B12": "=SUM(B1:B8)",
    }
    for cell, text in formulas.items():
        ws[cell] = text
    ws.merge_cells("F11:G11")
    ws["B14"], ws["C14"] = "Qty", "Price"
    for r, (q, p) in enumerate([(2, 5), (3, 7)], start=15):
        ws.cell(r, 2, q)
        ws.cell(r, 3, p)
    ws.add_table(Table(displayName="Sales", ref="B14:C16"))
    wb.defined_names["rng"] = DefinedName("rng", attr_text="Data!$C$3:$C$6")
    other = wb.create_sheet("Other")
    other["A1"] = "=Data!B6"
    other["A2"] = "=SUM(Data!C1:C8)"
    wb.save(path)


def plain(text):
    """#REF! without the sheet in front: korvane writes Data!#REF! as Excel does, LibreOffice
    drops the sheet."""
    return re.sub(r"(?:'[^']*'|[A-Za-z0-9_]+)!#REF!", "#REF!", text) if isinstance(text, str) else text


def summary(path):
    wb = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    out = {"names": {n: plain(d.attr_text) for n, d in wb.defined_names.items()}}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                v = c.value
                if isinstance(v, str) and v.startswith("="):
                    v = (plain(v), values[ws.title][c.coordinate].value)
                cells[c.coordinate] = v
        out[ws.title] = {"cells": cells, "merges": sorted(str(r) for r in ws.merged_cells.ranges),
                         "tables": sorted((t.displayName, t.ref, t.autoFilter.ref if t.autoFilter else None)
                                          for t in ws.tables.values())}
    return out


def run_office(tmp, jobs):
    return [r["error"] for r in run_uno_jobs(tmp, jobs)]


@pytest.fixture(scope="module")
def office(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_shifts")
    build(tmp / "openpyxl.xlsx")
    # The source is the file LibreOffice writes, as users' files come from a spreadsheet program.
    assert run_office(tmp, [{"input": str(tmp / "openpyxl.xlsx"), "output": str(tmp / "source.xlsx"),
                             "ops": []}]) == [None]
    recalc = {"op": "recalculate", "sheet": "Data"}
    jobs = [{"input": str(tmp / "source.xlsx"), "output": str(tmp / f"lo{i}.xlsx"),
             "ops": [dict(op, sheet="Data"), recalc]} for i, (_, _, op) in enumerate(EDITS)]
    # korvane's file after each edit, opened and stored again by LibreOffice.
    for i, (_, statement, _) in enumerate(EDITS):
        vm = korvane.load_workbook(str(tmp / "source.xlsx"))
        vm.run(f"Sub Main()\n    {statement}\nEnd Sub\n", "Main")
        vm.recalculate()
        vm.save_workbook(str(tmp / f"kv{i}.xlsx"))
        jobs.append({"input": str(tmp / f"kv{i}.xlsx"), "output": str(tmp / f"kv_lo{i}.xlsx"), "ops": [recalc]})
    errors = run_office(tmp, jobs)
    assert errors == [None] * len(jobs), errors
    return tmp


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_a_shifted_block_moves_cells_and_formulas_as_libreoffice_moves_them(office, index):
    ours, theirs = summary(office / f"kv{index}.xlsx"), summary(office / f"lo{index}.xlsx")
    for sheet in ("Data", "Other"):
        assert ours[sheet]["cells"] == theirs[sheet]["cells"], sheet
        assert ours[sheet]["merges"] == theirs[sheet]["merges"]
        assert ours[sheet]["tables"] == theirs[sheet]["tables"]
    assert ours["names"] == theirs["names"]


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_libreoffice_reads_the_shifted_workbook_korvane_saved(office, index):
    ours, reread = summary(office / f"kv{index}.xlsx"), summary(office / f"kv_lo{index}.xlsx")
    assert reread["Data"]["tables"] == ours["Data"]["tables"]
    for sheet in ("Data", "Other"):
        # LibreOffice reads a reference to another sheet's deleted cells, written Data!#REF! as
        # Excel writes it, as an unknown name (#NAME?): those cells are left out.
        misread = {k for k, v in reread[sheet]["cells"].items() if "!#ref!" in str(v).lower()}
        assert all(ours[sheet]["cells"][k][0] == "=#REF!" for k in misread)
        theirs = {k: v for k, v in reread[sheet]["cells"].items() if k not in misread}
        mine = {k: v for k, v in ours[sheet]["cells"].items() if k not in misread}
        assert theirs == mine, sheet


# A shift that would move part of a merged range, a table or an array formula is refused, as
# spreadsheet programs refuse it, and leaves the workbook as it was; so is one moving a note from
# the file, which the save would leave at its old cell.
SPLIT = "it would move part of {} and leave the rest, which cannot be split"
REFUSED = [
    ('Range("F10:F12").Insert Shift:=xlShiftDown', SPLIT.format("the merged cells F11:G11")),
    ('Range("C13").Delete Shift:=xlShiftUp', SPLIT.format("the table 'Sales' (B14:C16)")),
    ('Range("B2:B5").Delete Shift:=xlUp', SPLIT.format("the table 'Sales' (B14:C16)")),
    ('Range("A15").Insert Shift:=xlShiftToRight', SPLIT.format("the table 'Sales' (B14:C16)")),
    ('Range("E2").Delete Shift:=xlShiftUp', SPLIT.format("the array formula in E2:E4")),
    ('Range("E3").Insert Shift:=xlShiftDown', SPLIT.format("the array formula in E2:E4")),
    ('Range("D3:D4").Insert Shift:=xlShiftDown', "the note in D9 would not move with its cell"),
]


@pytest.mark.parametrize("statement,why", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_shift_cutting_through_a_merge_table_array_or_note_is_refused(tmp_path, statement, why):
    build(tmp_path / "book.xlsx")
    wb = openpyxl.load_workbook(tmp_path / "book.xlsx")
    wb["Data"]["E2"] = ArrayFormula("E2:E4", "=A2:A4*2")
    wb["Data"]["D9"].comment = Comment("a note", "kv")
    wb.save(tmp_path / "book.xlsx")
    vm = korvane.load_workbook(str(tmp_path / "book.xlsx"))
    before = (vm.get_range_formulas("A1:G20"), vm.tables())
    with pytest.raises(RuntimeError) as e:
        vm.run(f"Sub Main()\n    {statement}\nEnd Sub\n", "Main")
    assert why in str(e.value)
    assert (vm.get_range_formulas("A1:G20"), vm.tables()) == before
