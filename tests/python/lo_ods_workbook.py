"""Builds, through LibreOffice's UNO bridge, a workbook of the kind users make and stores it as
.ods and as .xlsx, then reports what LibreOffice itself shows in every used cell.

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_ods_workbook.py OUTDIR [BIG_ROWS]
It writes OUTDIR/book.ods and OUTDIR/book.xlsx, then the same workbook without the sheet "Big"
as OUTDIR/small.ods and OUTDIR/small.xlsx, and prints one JSON object:
{"sheets": [{"name", "hidden", "cells": [[row, col, kind, value, text, formula], ...]}]}, rows and
columns 1-based; kind is "value", "text" or "formula" (empty cells are left out); text is what a
value shows and a text holds; for a formula, value and text are its result (a number, or the text
with value null), and an error result reads as the text it shows. The
sheet "Big" holds BIG_ROWS rows (default 200,000) of three columns; its cells are not listed.
"""
import json
import os
import subprocess
import sys
import tempfile

import uno
from com.sun.star.table import CellAddress, CellRangeAddress
from com.sun.star.sheet.FormulaResult import VALUE as RESULT_VALUE
from com.sun.star.table.CellContentType import EMPTY, TEXT, VALUE

from lo_uno_edits import connect, prop


def fmt(doc, code):
    formats = doc.NumberFormats
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")
    key = formats.queryKey(code, locale, False)
    if key == -1:
        key = formats.addNew(code, locale)
    return key


def number(doc, sheet, addr, value, code=None):
    cell = sheet.getCellRangeByName(addr)
    cell.Value = value
    if code:
        cell.NumberFormat = fmt(doc, code)
    return cell


def build(doc, big_rows):
    sheets = doc.Sheets
    data = sheets.getByIndex(0)
    data.Name = "Data"
    sheets.insertNewByName("My Sheet's", 1)
    sheets.insertNewByName("Empty", 2)
    sheets.insertNewByName("Hidden", 3)
    sheets.insertNewByName("Big", 4)
    quoted = sheets.getByName("My Sheet's")
    hidden = sheets.getByName("Hidden")

    # Numbers in the formats users give them.
    number(doc, data, "A1", 1234.5, '[$€-407] #,##0.00')
    number(doc, data, "A2", 0.125, "0.00%")
    number(doc, data, "A3", 12345678.9, "0.00E+00")
    number(doc, data, "A4", 0.75, "# ?/?")
    number(doc, data, "A5", 1234567.891, "#,##0.00")
    number(doc, data, "A6", 45366, "YYYY-MM-DD")                     # 2024-03-15
    number(doc, data, "A7", (13 * 3600 + 45 * 60 + 30) / 86400, "HH:MM:SS")
    number(doc, data, "A8", 45366 + 0.5729166666666666, "YYYY-MM-DD HH:MM")
    number(doc, data, "A9", 1.75, "[HH]:MM:SS")                      # 42:00:00
    number(doc, data, "A10", 1, "BOOLEAN")
    number(doc, data, "A11", 0, "BOOLEAN")
    number(doc, data, "A12", -42, '[$$-409]#,##0.00;[RED]-[$$-409]#,##0.00')
    number(doc, data, "A13", 3, None)
    number(doc, data, "A14", 1e-7, None)
    number(doc, data, "A15", 1, "[$-F400]H:MM:SS AM/PM")
    number(doc, data, "A16", -0.25, "[HH]:MM:SS")                    # a negative duration
    number(doc, data, "A17", -36522, "YYYY-MM-DD")                   # 1800-01-01
    number(doc, data, "A18", 45366 + 49530.25 / 86400, "YYYY-MM-DD HH:MM:SS.00")
    number(doc, data, "A19", 1e300, None)
    number(doc, data, "A20", 0.1 + 0.2, None)
    number(doc, data, "A21", 2.5, '0.0" kg"')
    data.getCellRangeByName("C1").String = "abc"
    data.getCellRangeByName("C1").NumberFormat = fmt(doc, '"pre "@" post"')
    data.getCellRangeByName("C2").Formula = '="xyz"'
    data.getCellRangeByName("C2").NumberFormat = fmt(doc, '"pre "@" post"')
    data.getCellRangeByName("C3").Formula = "=1+0"
    data.getCellRangeByName("C3").NumberFormat = fmt(doc, '0.0" kg"')
    data.getCellRangeByName("C4").Formula = '="a"+1'
    data.getCellRangeByName("C5").Formula = "=SQRT(-1)"
    data.getCellRangeByName("C6").Formula = "=NOSUCHFUNC(1)"
    data.getCellRangeByName("C7").Formula = "=A1:A2 A3"
    data.getCellRangeByName("C8").Formula = '="line"&CHAR(10)&"two"'
    data.getCellRangeByName("C9").Formula = "=A7-A8"
    data.getCellRangeByName("C9").NumberFormat = fmt(doc, "[HH]:MM:SS")
    data.getCellRangeByName("C10").Formula = "=C10+1"                 # a circular reference
    data.getCellRangeByName("C11").Formula = "=RATE(1;1;1;1;1;100)"   # no convergence
    data.getCellRangeByName("B1").String = "line one\nline two"
    data.getCellRangeByName("B2").String = "  padded  "
    data.getCellRangeByName("B3").String = "a   b"
    data.getCellRangeByName("B4").String = "tab\there"
    rich = data.getCellRangeByName("B5")
    text = rich.getText()
    cursor = text.createTextCursor()
    text.insertString(cursor, "plain ", False)
    cursor.CharWeight = 150.0
    text.insertString(cursor, "bold", False)
    cursor.CharWeight = 100.0
    cursor.CharPosture = uno.Enum("com.sun.star.awt.FontSlant", "ITALIC")
    text.insertString(cursor, " italic", False)
    link_cell = data.getCellRangeByName("B6")
    field = doc.createInstance("com.sun.star.text.TextField.URL")
    field.URL = "https://example.com/page"
    field.Representation = "Example page"
    link_text = link_cell.getText()
    link_text.insertTextContent(link_text.createTextCursor(), field, False)
    data.getCellRangeByName("B7").String = "'quoted"
    data.getCellRangeByName("B8").String = "=not a formula"
    data.getCellRangeByName("B9").String = "123"
    data.getCellRangeByName("B10").String = "<&>\"'"
    data.getCellRangeByName("B11").Formula = '=""'
    data.getCellRangeByName("B12").String = "ünïcødé 日本 🙂"
    # A comment on a cell with a value, and one on an empty cell.
    data.getCellRangeByName("B13").String = "noted"
    data.Annotations.insertNew(CellAddress(0, 1, 12), "a comment")
    data.Annotations.insertNew(CellAddress(0, 1, 13), "comment on empty")
    # A merged block with its value in the first cell.
    data.getCellRangeByName("D1").String = "merged"
    data.getCellRangeByName("D1:E2").merge(True)
    # Identical rows, written as one repeated row.
    for r in range(20, 26):
        for c, v in zip("DEF", (7, "same", 2.5)):
            cell = data.getCellRangeByName(f"{c}{r}")
            if isinstance(v, str):
                cell.String = v
            else:
                cell.Value = v
    # Identical cells in a row, written as one repeated cell.
    for c in "LMNO":
        data.getCellRangeByName(f"{c}20").Value = 9
    # A hidden row and a hidden column that hold values.
    data.getCellRangeByName("D30").Value = 30
    data.getCellRangeByName("K1").Value = 11
    data.getRows().getByIndex(29).IsVisible = False
    data.getColumns().getByIndex(10).IsVisible = False
    # Cells on other sheets and a named range.
    number(doc, quoted, "A1", 5)
    number(doc, quoted, "B3", 6)
    number(doc, hidden, "A1", 100)
    number(doc, hidden, "A2", 200)
    hidden.IsVisible = False
    number(doc, data, "G1", 1)
    number(doc, data, "G2", 2)
    number(doc, data, "G3", 3)
    doc.NamedRanges.addNewByName("MyRange", "$Data.$G$1:$G$3", CellAddress(0, 0, 0), 0)
    formulas = {
        "H1": "=A13+'My Sheet''s'.B3",
        "H2": "='My Sheet''s'.A1*2",
        "H3": "=SUM(MyRange)",
        "H4": "=SUM($'My Sheet''s'.A1:B3)",
        "H5": "=1/0",
        "H6": "=NA()",
        "H7": "=CEILING(2.5;1)",
        "H8": "=ISOWEEKNUM(A6)",
        "H9": "=LOG(100)",
        "H10": '="a"&"b"&A13',
        "H11": "=IF(A10;\"yes\";\"no\")",
        "H12": "=A6+1",
        "H13": "=SUM(Hidden.A1:A2)",
        "H14": "=SUMPRODUCT(G1:G3;G1:G3)",
        "H15": "=ROUND(A5;1)",
        "H16": "=VLOOKUP(2;G1:H3;2;0)",
        "H17": "=TEXT(A6;\"YYYY\")",
        "H18": "=A6-A8",
        "H19": "=TRUE()",
        "H20": "=SUM(Data.G1:G3)",
        "H21": '=IF(A13>5;"big";"")',
        "H22": "=A9*24",
        "H23": "=ISBLANK(B11)",
        "H24": "=COUNTA(B11;B14)",
    }
    for addr, f in formulas.items():
        data.getCellRangeByName(addr).Formula = f
    # An array formula over three rows.
    data.getCellRangeByName("I1:I3").setArrayFormula("=G1:G3*10")
    # The big sheet: three columns, rows written in blocks.
    big = sheets.getByName("Big")
    block = 20000
    for start in range(0, big_rows, block):
        n = min(block, big_rows - start)
        rows = tuple((float(start + i + 1), f"row {start + i + 1}", float((start + i) % 7)) for i in range(n))
        big.getCellRangeByPosition(0, start, 2, start + n - 1).setDataArray(rows)


def cell_record(cell, data, row, col):
    """data: the cell's entry of getDataArray, its content or result without its number format
    (a text format such as '"pre "@' changes what the cell shows, not what it holds)."""
    t = cell.Type
    if t == EMPTY:
        return None
    if t == VALUE:
        return [row, col, "value", cell.Value, cell.String, None]
    if t == TEXT:
        return [row, col, "text", None, data, None]
    # A formula: its result is a number or a text; an error shows as its text.
    err = cell.getError()
    if err:
        return [row, col, "formula", None, cell.String, cell.Formula]
    rt = cell.FormulaResultType2
    if rt == RESULT_VALUE:
        return [row, col, "formula", cell.Value, cell.String, cell.Formula]
    return [row, col, "formula", None, data, cell.Formula]


def report(doc):
    out = []
    for i in range(doc.Sheets.Count):
        sheet = doc.Sheets.getByIndex(i)
        entry = {"name": sheet.Name, "hidden": not sheet.IsVisible, "cells": []}
        if sheet.Name != "Big":
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            last_row, last_col = cursor.RangeAddress.EndRow, cursor.RangeAddress.EndColumn
            data = sheet.getCellRangeByPosition(0, 0, last_col, last_row).getDataArray()
            for r in range(last_row + 1):
                for c in range(last_col + 1):
                    rec = cell_record(sheet.getCellByPosition(c, r), data[r][c], r + 1, c + 1)
                    if rec:
                        entry["cells"].append(rec)
        out.append(entry)
    return out


def main():
    outdir = os.path.abspath(sys.argv[1])
    big_rows = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    with tempfile.TemporaryDirectory() as profile:
        proc, desktop = connect(profile)
        try:
            doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
            build(doc, big_rows)
            doc.calculateAll()
            ods = os.path.join(outdir, "book.ods")
            xlsx = os.path.join(outdir, "book.xlsx")
            doc.storeToURL(uno.systemPathToFileUrl(ods), (prop("FilterName", "calc8"),))
            doc.storeToURL(uno.systemPathToFileUrl(xlsx), (prop("FilterName", "Calc MS Excel 2007 XML"),))
            result = report(doc)
            doc.Sheets.removeByName("Big")
            for ext, name in (("ods", "calc8"), ("xlsx", "Calc MS Excel 2007 XML")):
                doc.storeToURL(uno.systemPathToFileUrl(os.path.join(outdir, f"small.{ext}")),
                               (prop("FilterName", name),))
            doc.close(True)
        finally:
            try:
                desktop.terminate()
            except Exception:
                pass
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
    print(json.dumps({"sheets": result}))


if __name__ == "__main__":
    main()
