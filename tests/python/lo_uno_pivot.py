"""A pivot table made by LibreOffice through its UNO bridge, for fixtures that hold one as a
spreadsheet program writes it.

Runs under the system Python (the one python3-uno installs into), as a separate process:
`/usr/bin/python3 lo_uno_pivot.py SPEC.json`. SPEC.json holds {"profile": dir, "input": path,
"output": path, "source_sheet": name, "source": [first_row, first_col, last_row, last_col]
(1-based), "target_sheet": name, "at": [row, col] (1-based), "row_field": index, "data_field":
index}. The pivot sums the data field by the row field; the result is stored as .xlsx. Prints
{"error": text or null}.
"""
import json
import sys

import uno  # noqa: F401  (loads the bridge before the com.sun.star imports)
from com.sun.star.sheet.DataPilotFieldOrientation import ROW, DATA
from com.sun.star.sheet.GeneralFunction import SUM
from com.sun.star.table import CellAddress, CellRangeAddress

from lo_uno_edits import XLSX, load, serve


def make_pivot(desktop, spec):
    doc = load(desktop, spec["input"])
    try:
        names = list(doc.Sheets.getElementNames())
        source = CellRangeAddress()
        source.Sheet = names.index(spec["source_sheet"])
        source.StartRow, source.StartColumn, source.EndRow, source.EndColumn = (
            spec["source"][0] - 1, spec["source"][1] - 1, spec["source"][2] - 1, spec["source"][3] - 1)
        target = doc.Sheets.getByName(spec["target_sheet"])
        tables = target.getDataPilotTables()
        desc = tables.createDataPilotDescriptor()
        desc.setSourceRange(source)
        fields = desc.getDataPilotFields()
        fields.getByIndex(spec["row_field"]).Orientation = ROW
        data = fields.getByIndex(spec["data_field"])
        data.Orientation = DATA
        data.Function = SUM
        at = CellAddress()
        at.Sheet = names.index(spec["target_sheet"])
        at.Row, at.Column = spec["at"][0] - 1, spec["at"][1] - 1
        tables.insertNewByName("Pivot1", at, desc)
        doc.storeToURL(uno.systemPathToFileUrl(spec["output"]), XLSX)
    finally:
        doc.close(True)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        spec = json.load(f)

    def work(desktop):
        try:
            make_pivot(desktop, spec)
            return None
        except Exception as e:  # reported; the caller decides
            return f"{type(e).__name__}: {e}"

    print(json.dumps({"error": serve(spec["profile"], work)}))


if __name__ == "__main__":
    main()
