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
    named.save(tmp_path / "named.xlsx")

    # A reference to a sheet the workbook lacks stops the recalculation with its text.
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

    assert out[2] == {"error": "unknown worksheet in formula reference: gone"}
    assert "error" in out[3]
