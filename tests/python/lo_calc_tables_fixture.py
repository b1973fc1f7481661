"""Writes a workbook with a table, its calculated column and legacy array formulas through
LibreOffice's UNO bridge, as a user of LibreOffice makes one.

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_calc_tables_fixture.py OUT.xlsx
The formulas are typed into their cells through the dispatcher, in LibreOffice's own formula
syntax (structured references with ";"), as the user interface takes them; the table is a
database range with column labels, which LibreOffice saves as a table part."""
import sys

import uno  # noqa: F401  (makes the com.sun.star modules importable)
from com.sun.star.table import CellRangeAddress

from lo_calc_fixture import prop, write_with_office

# The table Sales over A1:C7: a text, a blank and a zero among the inputs give #VALUE!, 0 and
# #DIV/0! in the calculated columns.
ROWS = [("qty", "price", "total", "share"), (2, 3.5), (4, "n/a"), (None, 5), (6, 0), (1, 2), (3, 1.25)]
TYPED = [(f"C{r}", "=Sales[[#This Row];[qty]]*Sales[[#This Row];[price]]") for r in range(2, 8)] + \
        [(f"D{r}", "=Sales[[#This Row];[qty]]/Sales[[#This Row];[price]]") for r in range(2, 8)] + [
    ("F1", "=SUM(Sales[total])"),
    ("F2", "=IFERROR(SUM(Sales[total]);-1)"),
    ("F3", "=SUBTOTAL(9;Sales[qty])"),
    ("F4", "=COUNTA(Sales[[#Data];[price]])"),
    ("F5", "=ISERROR(C3)"),
]
# Legacy array formulas: the quantities and the totals (errors among them) turned into rows, one
# rectangle a column wider than its result (LibreOffice fills it with #N/A).
ARRAYS = [("H1:M1", "=TRANSPOSE(A2:A7)"), ("H3:N3", "=TRANSPOSE(C2:C7)")]


def build(doc, smgr, ctx):
    sheet = doc.Sheets.getByIndex(0)
    for r, row in enumerate(ROWS):
        for c, v in enumerate(row):
            cell = sheet.getCellByPosition(c, r)
            if isinstance(v, str):
                cell.String = v
            elif v is not None:
                cell.Value = v
    rng = CellRangeAddress()
    rng.Sheet, rng.StartColumn, rng.StartRow, rng.EndColumn, rng.EndRow = 0, 0, 0, 3, len(ROWS) - 1
    doc.DatabaseRanges.addNewByName("Sales", rng)
    doc.DatabaseRanges.getByName("Sales").ContainsHeader = True
    dispatcher = smgr.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
    frame = doc.CurrentController.Frame
    for addr, text in TYPED:
        dispatcher.executeDispatch(frame, ".uno:GoToCell", "", 0, (prop("ToPoint", addr),))
        dispatcher.executeDispatch(frame, ".uno:EnterString", "", 0, (prop("StringName", text),))
    for area, text in ARRAYS:
        sheet.getCellRangeByName(area).setArrayFormula(text)
    doc.calculateAll()


def main():
    write_with_office(sys.argv[1], build, "Calc Office Open XML", "korvane_tables")


if __name__ == "__main__":
    main()
