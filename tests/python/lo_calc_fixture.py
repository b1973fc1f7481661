"""Writes a workbook with a chart, drawing shapes and a pivot table through LibreOffice's UNO bridge.

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_calc_fixture.py OUT.xlsx
It starts its own headless soffice (own profile, own pipe), builds the workbook, stores it as
.xlsx and stops the office again."""
import os
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.awt import Point, Rectangle, Size
from com.sun.star.beans import PropertyValue
from com.sun.star.lang import DisposedException
from com.sun.star.table import CellAddress, CellRangeAddress

ROWS = [("Region", "Product", "Sales"),
        ("North", "Apples", 10), ("South", "Apples", 20), ("North", "Pears", 30),
        ("South", "Pears", 40), ("East", "Apples", 50), ("East", "Pears", 60)]


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(300):
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("soffice did not answer on its pipe")


def build(doc):
    sheets = doc.Sheets
    data = sheets.getByIndex(0)
    sheets.insertNewByName("Pivot", 1)
    data.Name = "Data"
    for r, row in enumerate(ROWS):
        for c, v in enumerate(row):
            cell = data.getCellByPosition(c, r)
            if isinstance(v, str):
                cell.String = v
            else:
                cell.Value = v
    # A column chart over the sales.
    rng = CellRangeAddress()
    rng.Sheet, rng.StartColumn, rng.StartRow, rng.EndColumn, rng.EndRow = 0, 2, 0, 2, len(ROWS) - 1
    data.Charts.addNewByName("Sales", Rectangle(6000, 500, 9000, 6000), (rng,), True, False)
    # Two shapes on the sheet's draw page.
    page = data.DrawPage
    for i, kind in enumerate(("RectangleShape", "EllipseShape")):
        shape = doc.createInstance(f"com.sun.star.drawing.{kind}")
        shape.Position = Point(1000 + 4000 * i, 9000)
        shape.Size = Size(3000, 1500)
        page.add(shape)
        shape.Name = f"Shape{i + 1}"
        shape.String = f"text {i + 1}"
    # A pivot table on the second sheet: sum of Sales by Region.
    pivot_sheet = sheets.getByName("Pivot")
    src = CellRangeAddress()
    src.Sheet, src.StartColumn, src.StartRow, src.EndColumn, src.EndRow = 0, 0, 0, 2, len(ROWS) - 1
    tables = pivot_sheet.DataPilotTables
    desc = tables.createDataPilotDescriptor()
    desc.SourceRange = src
    fields = desc.DataPilotFields
    uno_enum = uno.Enum
    fields.getByIndex(0).Orientation = uno_enum("com.sun.star.sheet.DataPilotFieldOrientation", "ROW")
    sales = fields.getByIndex(2)
    sales.Orientation = uno_enum("com.sun.star.sheet.DataPilotFieldOrientation", "DATA")
    sales.Function = uno_enum("com.sun.star.sheet.GeneralFunction", "SUM")
    dest = CellAddress()
    dest.Sheet, dest.Column, dest.Row = 1, 0, 0
    tables.insertNewByName("SalesByRegion", dest, desc)


def run_office(work, pipe_prefix="korvane_fixture"):
    """Starts a headless soffice of its own (own profile, own pipe), runs `work(desktop, smgr,
    ctx)` and stops the office again however `work` ends; gives what `work` gives."""
    with tempfile.TemporaryDirectory() as profile:
        pipe = f"{pipe_prefix}_{os.getpid()}"
        office = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--norestore", "--nologo",
             f"-env:UserInstallation=file://{profile}", f"--accept=pipe,name={pipe};urp;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ctx = connect(pipe)
            smgr = ctx.ServiceManager
            desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            result = work(desktop, smgr, ctx)
            try:
                desktop.terminate()
            except DisposedException:
                pass
            return result
        finally:
            try:
                office.wait(timeout=20)
            except subprocess.TimeoutExpired:
                office.kill()
                office.wait()


def write_with_office(out, build, filter_name, pipe_prefix="korvane_fixture"):
    """Opens a new spreadsheet in an office of its own, lets `build(doc, smgr, ctx)` fill it,
    stores it at `out` with the export filter named and stops the office again."""
    out = os.path.abspath(out)

    def work(desktop, smgr, ctx):
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
        build(doc, smgr, ctx)
        doc.storeToURL(uno.systemPathToFileUrl(out), (prop("FilterName", filter_name),))
        # The file is stored: an office that drops the bridge while it closes the document
        # or exits (LibreOffice 7.4 now and then does) has done its work.
        try:
            doc.close(True)
        except DisposedException:
            pass

    run_office(work, pipe_prefix)


def main():
    write_with_office(sys.argv[1], lambda doc, smgr, ctx: build(doc), "Calc MS Excel 2007 XML")


if __name__ == "__main__":
    main()
