"""kvtool recalc on small workbooks: which workbooks take the cross-sheet path, defined names
global and local, and failures reported per file."""
import json

import openpyxl
from openpyxl.workbook.defined_name import DefinedName


def recalc(kvtool, *paths):
    proc = kvtool("recalc", *map(str, paths))
    assert proc.returncode == 0, proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()]


def cells(result, sheet):
    return next(s for s in result["sheets"] if s["name"] == sheet)["cells"]


def test_paths_names_and_failures(kvtool, tmp_path):
    # Only unqualified references and no names: nothing to do, values as read.
    plain = openpyxl.Workbook()
    plain.active.title = "Only"
    plain.active["A1"] = 2
    plain.active["B1"] = "=A1*3"
    plain.save(tmp_path / "plain.xlsx")

    # Cross-sheet references, a global name and a name local to the second sheet.
    named = openpyxl.Workbook()
    first = named.active
    first.title = "Inputs"
    first["A1"], first["A2"] = 10, 4
    second = named.create_sheet("Übersicht")
    second["A1"] = "=Inputs!A1 + rate"
    second["A2"] = "=IF(Inputs!A2 > 3, \"big\", \"small\")"
    second["A3"] = "=SHEET() * 10 + SHEETS()"
    named.defined_names["rate"] = DefinedName("rate", attr_text="Inputs!$A$2")
    second.defined_names["rate"] = DefinedName("rate", attr_text="Inputs!$A$1")
    # A sheet's own name read from another sheet through the sheet's prefix, quoted or not.
    first.defined_names["units"] = DefinedName("units", attr_text="Inputs!$A$1:$A$2")
    second["A4"] = "=SUM(Inputs!units)"
    second["A5"] = "=ROWS('Inputs'!units)"
    first["B1"] = "='Übersicht'!rate*2"
    first["B2"] = "=Übersicht!rate*3"
    named.save(tmp_path / "named.xlsx")

    # A reference to a sheet the workbook lacks is #REF!, its failure's text printed beside it.
    broken = openpyxl.Workbook()
    broken.active.title = "S"
    broken.active["A1"] = "=Gone!A1"
    broken.save(tmp_path / "broken.xlsx")

    out = recalc(kvtool, tmp_path / "plain.xlsx", tmp_path / "named.xlsx", tmp_path / "broken.xlsx",
                 tmp_path / "missing.xlsx")
    assert out[0]["recalculated"] is False
    assert cells(out[0], "Only")["B1"] == {"type": "Empty", "value": None, "formula": "A1*3"}

    assert out[1]["recalculated"] is True
    over = cells(out[1], "Übersicht")
    assert over["A1"]["value"] == 20          # the sheet's own name wins over the global one
    assert over["A2"]["value"] == "big"
    assert over["A3"]["value"] == 22          # second tab of two
    assert over["A1"]["formula"] == "Inputs!A1 + rate"
    assert (over["A4"]["value"], over["A5"]["value"]) == (14, 2)
    assert [cells(out[1], "Inputs")[a]["value"] for a in ("B1", "B2")] == [20, 30]
    # The workbook model reads them alike.
    proc = kvtool("model-recalc", str(tmp_path / "named.xlsx"))
    assert proc.returncode == 0, proc.stderr
    model = json.loads(proc.stdout)
    assert [cells(model, "Inputs")[a]["value"] for a in ("B1", "B2")] == [20, 30]
    assert [cells(model, "Übersicht")[a]["value"] for a in ("A4", "A5")] == [14, 2]

    assert cells(out[2], "S")["A1"] == {"type": "Error", "value": "#REF!", "formula": "Gone!A1",
                                         "failure": "unknown worksheet in formula reference: gone"}
    assert "error" in out[3]


def test_cross_sheet_reads_of_sparse_and_wide_rows(kvtool, tmp_path):
    # A sparse sheet with empty rows, short rows and one row wider than a few cells: rectangles,
    # whole columns, a search along the wide row (first of duplicates wins) and formula cells
    # whose results other formulas read, all through the cross-sheet pass.
    import random
    rng = random.Random(7)
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    grid = {}
    for r in range(1, 61):
        if r % 7 == 0:
            continue  # empty rows
        for c in rng.sample(range(1, 13), rng.randint(1, 4)):
            grid[(r, c)] = rng.randint(-50, 50)
    for c in range(1, 41):  # the wide row
        grid[(30, c)] = c % 9
    for (r, c), v in grid.items():
        data.cell(r, c, v)
    data["AX1"] = "=Calc!A1*2"  # a formula cell reading a later-keyed sheet's result
    calc = wb.create_sheet("Calc")
    rects = [(rng.randint(1, 60), rng.randint(1, 12), rng.randint(1, 60), rng.randint(1, 12)) for _ in range(40)]
    rects += [(30, 1, 30, 40), (25, 3, 35, 40), (1, 1, 60, 40)]
    for i, (r1, c1, r2, c2) in enumerate(rects, start=1):
        a = f"{openpyxl.utils.get_column_letter(c1)}{r1}"
        b = f"{openpyxl.utils.get_column_letter(c2)}{r2}"
        calc.cell(i, 1, f"=SUM(Data!{a}:{b})")
        calc.cell(i, 2, f"=COUNTA(Data!{a}:{b})")
    calc["C1"] = "=COUNTA(Data!C:C)"
    calc["C2"] = "=MATCH(4, Data!A30:AN30, 0)"
    calc["C3"] = "=Data!AX1 + 1"
    wb.save(tmp_path / "sparse.xlsx")

    out = recalc(kvtool, tmp_path / "sparse.xlsx")[0]
    assert out["recalculated"] is True
    got = cells(out, "Calc")
    for i, (r1, c1, r2, c2) in enumerate(rects, start=1):
        inside = [v for (r, c), v in grid.items()
                  if min(r1, r2) <= r <= max(r1, r2) and min(c1, c2) <= c <= max(c1, c2)]
        assert (got[f"A{i}"]["value"], got[f"B{i}"]["value"]) == (sum(inside), len(inside)), (r1, c1, r2, c2)
    assert got["C1"]["value"] == sum(1 for (r, c) in grid if c == 3)
    assert got["C2"]["value"] == 4
    assert got["C3"]["value"] == got["A1"]["value"] * 2 + 1
    assert cells(out, "Data")["AX1"]["value"] == got["A1"]["value"] * 2
