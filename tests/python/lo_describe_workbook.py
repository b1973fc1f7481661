"""Prints, as JSON, what LibreOffice reads from each workbook named: per sheet its visibility,
protection, cells (formula or value, number format, font and fill), merged areas, column widths
and row heights, hidden columns and rows, conditional formats, validations, notes, hyperlinks,
print areas and title rows, frozen panes, chart and shape counts and the ranges the charts read; per workbook its names and
database ranges (tables).

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_describe_workbook.py [--recalculated] FILE [FILE...]
One headless office reads every file; the output is {FILE: description}. With --recalculated
every formula is calculated again after the load (LibreOffice otherwise shows the values the
file stored when a file says Excel wrote it), and a formula whose result is an error gives
the error's text ("#DIV/0!", "Err:502") as its value rather than 0."""
import json
import os
import sys

import uno
from com.sun.star.lang import DisposedException

from lo_calc_fixture import prop, run_office


def used_area(sheet):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    return cursor.RangeAddress.EndColumn, cursor.RangeAddress.EndRow


def cell_text(cell, formats, errors=False):
    fmt = formats.getByKey(cell.NumberFormat).FormatString if cell.NumberFormat else "General"
    kind = cell.Type.value
    if kind == "FORMULA":
        # A formula's result: text when it gives a text (FormulaResult STRING), else its value.
        value = cell.String if cell.FormulaResultType2 == 2 or (errors and cell.getError()) else cell.Value
    else:
        value = cell.String if kind == "TEXT" else cell.Value
    return {"f": cell.Formula if kind == "FORMULA" else None, "v": value, "fmt": fmt,
            "bold": cell.CharWeight > 100, "italic": cell.CharPosture.value != "NONE", "color": cell.CharColor,
            "size": cell.CharHeight, "font": cell.CharFontName, "fill": cell.CellBackColor}


def range_text(addr, doc):
    sheet = doc.Sheets.getByIndex(addr.Sheet)
    return sheet.getCellRangeByPosition(addr.StartColumn, addr.StartRow, addr.EndColumn, addr.EndRow).AbsoluteName


def describe_sheet(doc, index, controller, errors=False):
    sheet = doc.Sheets.getByIndex(index)
    formats = doc.NumberFormats
    end_col, end_row = used_area(sheet)
    out = {"name": sheet.Name, "visible": sheet.IsVisible, "protected": sheet.isProtected(), "cells": {},
           "merges": [], "widths": {}, "heights": {}, "hidden_cols": [], "hidden_rows": [], "validations": {},
           "conditional": [], "notes": {}, "links": {}}
    seen_merge = set()
    for r in range(end_row + 1):
        row = sheet.Rows.getByIndex(r)
        if not row.IsVisible:
            out["hidden_rows"].append(r + 1)
        if not row.OptimalHeight:
            out["heights"][r + 1] = row.Height
        for c in range(end_col + 1):
            cell = sheet.getCellByPosition(c, r)
            name = cell.AbsoluteName.split(".")[-1].replace("$", "")
            if cell.Type.value != "EMPTY":
                out["cells"][name] = cell_text(cell, formats, errors)
            elif cell.CellBackColor != -1 or cell.NumberFormat:
                out["cells"][name] = {"fill": cell.CellBackColor, "fmt": formats.getByKey(cell.NumberFormat).FormatString}
            cursor = sheet.createCursorByRange(cell)
            cursor.collapseToMergedArea()
            a = cursor.RangeAddress
            if (a.EndColumn, a.EndRow) != (a.StartColumn, a.StartRow) and (a.StartColumn, a.StartRow) not in seen_merge:
                seen_merge.add((a.StartColumn, a.StartRow))
                out["merges"].append(range_text(a, doc))
            v = cell.Validation
            if v.Type.value != "ANY":
                out["validations"][name] = [v.Type.value, v.Operator.value, v.Formula1, v.Formula2,
                                            v.ShowErrorMessage, v.IgnoreBlankCells]
            for field in cell.Text.createEnumeration():
                for portion in field.createEnumeration():
                    if portion.TextPortionType == "TextField" and portion.TextField.supportsService(
                            "com.sun.star.text.TextField.URL"):
                        # A link into the workbook itself is read as the file's own URL and a
                        # mark: the file's URL is left out, so that copies elsewhere compare.
                        url = portion.TextField.URL
                        out["links"][name] = url.replace(doc.URL, "<this file>", 1) if url.startswith(doc.URL) else url
    for c in range(end_col + 1):
        col = sheet.Columns.getByIndex(c)
        if not col.IsVisible:
            out["hidden_cols"].append(c + 1)
        out["widths"][c + 1] = col.Width
    for note in sheet.Annotations:
        p = note.Position
        out["notes"][sheet.getCellByPosition(p.Column, p.Row).AbsoluteName.split(".")[-1]] = note.String
    for cf in sheet.ConditionalFormats.ConditionalFormats:
        entries = []
        for i in range(cf.Count):
            e = cf.getByIndex(i)
            kind = e.Type
            detail = [kind]
            if kind == 0:  # a condition: its operator and formulas
                detail += [e.Operator, e.Formula1, e.Formula2, e.StyleName != ""]
            elif kind == 3:  # an icon set
                detail += [e.Icons, len(e.IconSetEntries)]
            elif kind == 1:  # a colour scale
                detail += [len(e.ColorScaleEntries)]
            elif kind == 2:  # a data bar
                detail += [e.Color]
            entries.append(detail)
        out["conditional"].append([cf.Range.RangeAddressesAsString, entries])
    out["conditional"].sort()
    out["print_areas"] = [range_text(a, doc) for a in sheet.PrintAreas]
    out["title_rows"] = range_text(sheet.TitleRows, doc) if sheet.PrintTitleRows else None
    out["charts"] = sheet.Charts.Count
    # The ranges each chart reads, as LibreOffice resolved them from the chart's formulas.
    out["chart_ranges"] = sorted(sorted(range_text(r, doc) for r in sheet.Charts.getByIndex(i).getRanges())
                                 for i in range(sheet.Charts.Count))
    out["shapes"] = sheet.DrawPage.Count
    out["local_names"] = sorted((n.Name, n.Content) for n in sheet.NamedRanges)
    controller.setActiveSheet(sheet)
    out["frozen"] = [controller.SplitColumn, controller.SplitRow] if controller.hasFrozenPanes() else None
    return out


def describe(doc, recalculated=False):
    if recalculated:
        doc.calculateAll()
    controller = doc.CurrentController
    sheets = [describe_sheet(doc, i, controller, recalculated) for i in range(doc.Sheets.Count)]
    names = sorted((n.Name, n.Content) for n in doc.NamedRanges)
    tables = sorted((d.Name, range_text(d.DataArea, doc), d.ContainsHeader, d.TotalsRow) for d in doc.DatabaseRanges
                    if not d.Name.startswith("__Anonymous"))
    return {"sheets": sheets, "names": names, "tables": tables}


def main():
    args = sys.argv[1:]
    recalculated = "--recalculated" in args
    paths = [a for a in args if a != "--recalculated"]

    def work(desktop, smgr, ctx):
        result = {}
        for path in paths:
            url = uno.systemPathToFileUrl(os.path.abspath(path))
            doc = desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", True),))
            result[path] = describe(doc, recalculated)
            try:
                doc.close(True)
            except DisposedException:
                pass
        return result

    print(json.dumps(run_office(work, "korvane_describe"), sort_keys=True))


if __name__ == "__main__":
    main()
