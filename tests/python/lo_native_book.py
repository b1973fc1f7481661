"""Writes, through LibreOffice's UNO bridge, a workbook whose features LibreOffice itself authors
(not converted from another program's file): its own conditional formats (an empty colour
scale, a data bar, an icon set, a date rule and a condition as its dialog first creates them), a
database range with an autofilter, a note, a workbook name and a sheet-local name, a hidden row,
a column width, a protected sheet without a password, and formulas on a second sheet that read
the first (one with a text result).

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_native_book.py OUT.xlsx"""
import sys

import uno
from com.sun.star.table import CellAddress

from lo_calc_fixture import write_with_office


def build(doc, smgr, ctx):
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Native"
    for r in range(12):
        sheet.getCellByPosition(0, r).Value = r + 1
        sheet.getCellByPosition(1, r).Formula = f"=A{r + 1}*3"
        sheet.getCellByPosition(2, r).String = f"row {r + 1}"
        sheet.getCellByPosition(3, r).Formula = f"=DATE(2024;1;{r + 1})"
    formats = sheet.ConditionalFormats
    for area, kind in (("A1:A12", "COLORSCALE"), ("B1:B12", "DATABAR"), ("C1:C12", "ICONSET"), ("D1:D12", "DATE"),
                       ("A1:A12", "CONDITION")):
        ranges = doc.createInstance("com.sun.star.sheet.SheetCellRanges")
        ranges.addRangeAddress(sheet.getCellRangeByName(area).RangeAddress, False)
        key = formats.createByRange(ranges)
        cf = next(c for c in formats.ConditionalFormats if c.ID == key)
        cf.createEntry(uno.getConstantByName(f"com.sun.star.sheet.ConditionEntryType.{kind}"), 0)
    doc.DatabaseRanges.addNewByName("MyData", sheet.getCellRangeByName("A1:C12").RangeAddress)
    doc.DatabaseRanges.getByName("MyData").AutoFilter = True
    at = CellAddress()
    at.Sheet, at.Column, at.Row = 0, 4, 0
    sheet.Annotations.insertNew(at, "a note of LibreOffice")
    sheet.NamedRanges.addNewByName("LocalN", "$Native.$A$1:$A$3", at, 0)
    doc.NamedRanges.addNewByName("GlobalN", "$Native.$B$1", at, 0)
    sheet.Rows.getByIndex(5).IsVisible = False
    sheet.Columns.getByIndex(6).Width = 4000
    sheet.protect("")
    doc.Sheets.insertNewByName("Second", 1)
    second = doc.Sheets.getByName("Second")
    second.getCellByPosition(0, 0).Formula = "=SUM($Native.A1:A12)"
    second.getCellByPosition(0, 1).Formula = '=Native.A1&"x"'


if __name__ == "__main__":
    write_with_office(sys.argv[1], build, "Calc MS Excel 2007 XML", "korvane_native")
