"""Writes workbooks that carry the features spreadsheet files keep beside their cells, through
LibreOffice's UNO bridge, and lets LibreOffice compute them: a pivot table over a data range with a
chart on another sheet reading it; list validations from a named range, a name defined on the
workbook and on one sheet, hidden and protected sheets; frozen panes, a print range and print
titles, merged cells with formulas around them, rich text, cell styles, comments, hyperlinks, an
autofilter with a criterion and conditional formats reading another sheet; a sheet of 20,000 rows.

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_sweep2_books.py OUTDIR [NAME ...]
Each book is stored as OUTDIR/NAME.xlsx and OUTDIR/NAME.ods (lo_recalc_workbooks_fixture.make),
its inputs changed and stored as OUTDIR/NAME-changed.xlsx. Prints a JSON object
{NAME: {"edits": [[sheet, cell, value], ...], "ods": true}}."""

import uno
from com.sun.star.awt import Rectangle
from com.sun.star.table import CellAddress, CellRangeAddress

from lo_recalc_workbooks_fixture import Book, make_books_from_argv

REGIONS = ["North", "South", "East", "West"]
PRODUCTS = ["Apples", "Pears", "Plums"]


def area(sheet_index, first_col, first_row, last_col, last_row):
    rng = CellRangeAddress()
    rng.Sheet, rng.StartColumn, rng.StartRow, rng.EndColumn, rng.EndRow = (sheet_index, first_col, first_row,
                                                                             last_col, last_row)
    return rng


def enum(kind, value):
    return uno.Enum(f"com.sun.star.sheet.{kind}", value)


def pivot(b):
    """Sales lines with a computed amount, a pivot table of the amounts by region on a sheet of its
    own, and a chart on a third sheet reading the quantities and amounts of the data sheet."""
    s = b.sheet("Data")
    b.rows(s, "A1", [["Region", "Product", "Qty", "Price", "Amount"]])
    for i in range(12):
        r = i + 2
        b.rows(s, f"A{r}", [[REGIONS[i % 4], PRODUCTS[i % 3], 3 + (i * 7) % 11, 1.25 + (i % 5) * 0.5, f"=C{r}*D{r}"]])
    b.rows(s, "G1", [["Total", "=SUM(E2:E13)"], ["North", '=SUMIF(A2:A13;"North";E2:E13)'],
                     ["Biggest", "=INDEX(A2:A13;MATCH(MAX(E2:E13);E2:E13;0))"]])
    p = b.sheet("Pivot")
    desc = p.DataPilotTables.createDataPilotDescriptor()
    desc.SourceRange = area(0, 0, 0, 4, 12)
    fields = desc.DataPilotFields
    fields.getByIndex(0).Orientation = enum("DataPilotFieldOrientation", "ROW")
    amount = fields.getByIndex(4)
    amount.Orientation = enum("DataPilotFieldOrientation", "DATA")
    amount.Function = enum("GeneralFunction", "SUM")
    dest = CellAddress()
    dest.Sheet, dest.Column, dest.Row = 1, 0, 2
    p.DataPilotTables.insertNewByName("AmountByRegion", dest, desc)
    c = b.sheet("Charts")
    b.put(c, "A1", "Quantities and amounts")
    b.put(c, "A2", "=COUNTA(Data.A2:A13)")
    c.Charts.addNewByName("QtyAmount", Rectangle(500, 1500, 12000, 7000), (area(0, 2, 0, 2, 12), area(0, 4, 0, 4, 12)),
                          True, False)
    return [("Data", "C2", 40), ("Data", "D5", 9.5)]


def names(b):
    """Orders whose fruit is chosen from a list validation over a named range, priced at a rate
    that the orders sheet defines for itself and the workbook defines again for every other sheet;
    a hidden sheet of costs and a protected summary."""
    lists = b.sheet("Lists")
    b.rows(lists, "A1", [["Fruit"], ["Apple"], ["Pear"], ["Plum"], ["Fig"]])
    b.rows(lists, "C1", [["Rate", 1.1]])
    b.name("Fruits", "$Lists.$A$2:$A$5")
    b.name("Rate", "$Lists.$D$1")
    o = b.sheet("Orders")
    b.rows(o, "A1", [["Id", "Fruit", "Qty", "Net", "Cost", "Margin"]])
    for i in range(8):
        r = i + 2
        b.rows(o, f"A{r}", [[i + 1, ["Apple", "Pear", "Plum", "Fig"][i % 4], 2 + i * 3, f"=C{r}*Rate",
                             f"=VLOOKUP(B{r};Costs.$A$2:$B$5;2;0)*C{r}", f"=D{r}-E{r}"]])
    b.rows(o, "H1", [["Rate", 2.5], ["Total", "=SUM(D2:D9)"], ["Fruits", "=COUNTA(Fruits)"]])
    base = uno.createUnoStruct("com.sun.star.table.CellAddress")
    base.Sheet = 1
    o.NamedRanges.addNewByName("Rate", "$Orders.$I$1", base, 0)
    b.list_validation(o, "B2:B12", "Fruits")
    costs = b.sheet("Costs")
    b.rows(costs, "A1", [["Fruit", "Cost"], ["Apple", 0.4], ["Pear", 0.55], ["Plum", 0.7], ["Fig", 1.3]])
    costs.IsVisible = False
    t = b.sheet("Summary")
    b.rows(t, "A1", [["Rate", "=Rate"], ["Net", "=SUM(Orders.D2:D9)"], ["Margin", "=SUM(Orders.F2:F9)"],
                     ["Dearest", "=INDEX(Costs.A2:A5;MATCH(MAX(Costs.B2:B5);Costs.B2:B5;0))"],
                     ["Apples", '=SUMIF(Orders.B2:B9;"Apple";Orders.C2:C9)']])
    t.protect("")
    return [("Lists", "D1", 1.2), ("Orders", "I1", 3), ("Costs", "B3", 0.6)]


def link(doc, cell, url, text):
    field = doc.createInstance("com.sun.star.text.TextField.URL")
    field.URL, field.Representation = url, text
    cell.insertTextContent(cell.createTextCursor(), field, False)


def layout(b):
    """A report laid out for people: a merged title over formulas, frozen panes, a print range with
    title rows, rich text, cell styles, comments on many cells, links into the workbook and out of
    it, an autofilter with a criterion and conditional formats reading limits on another sheet."""
    doc = b.doc
    r = b.sheet("Report")
    lim = b.sheet("Limits")
    b.rows(lim, "A1", [["Low", 20], ["High", 80]])
    b.put(r, "A1", '="Scores for "&COUNT(C3:C22)&" people"')
    r.getCellRangeByName("A1:E1").merge(True)
    b.rows(r, "A2", [["Name", "Team", "Score", "Bonus", "Grade"]])
    for i in range(20):
        row = i + 3
        b.rows(r, f"A{row}", [[f"P{i + 1:02d}", ["Red", "Blue"][i % 2], (i * 37) % 101,
                               f"=IF(C{row}>Limits.$B$2;C{row}*0.1;0)",
                               f'=IF(C{row}>=Limits.$B$2;"A";IF(C{row}>=Limits.$B$1;"B";"C"))']])
    b.rows(r, "G1", [["Title", "=A1"], ["Mean", "=AVERAGE(C3:C22)"], ["Merged", "=LEN(A1)&\"|\"&ISBLANK(B1)"]])
    r.getCellRangeByName("G5:H6").merge(True)
    b.put(r, "G5", "=SUM(D3:D22)")
    b.put(r, "G7", "=G5*2")
    # Rich text: a bold word and an italic word in one cell.
    rich = r.getCellRangeByName("J1")
    rich.String = "Bold then italic"
    cur = rich.createTextCursor()
    cur.gotoStart(False)
    cur.goRight(4, True)
    cur.CharWeight = 150.0
    cur.gotoEnd(False)
    cur.goLeft(6, True)
    cur.CharPosture = uno.Enum("com.sun.star.awt.FontSlant", "ITALIC")
    styles = doc.StyleFamilies.getByName("CellStyles")
    money = doc.createInstance("com.sun.star.style.CellStyle")
    styles.insertByName("Money", money)
    money.NumberFormat = b.fmt("#,##0.00")
    money.CellBackColor = 0xFFF2CC
    r.getCellRangeByName("D3:D22").CellStyle = "Money"
    for i in range(0, 20, 2):
        cell = CellAddress()
        cell.Sheet, cell.Column, cell.Row = 0, 2, i + 2
        r.Annotations.insertNew(cell, f"checked by {['Ann', 'Bo'][i % 4 // 2]}")
    link(doc, r.getCellRangeByName("J3"), "https://example.com/scores", "source")
    link(doc, r.getCellRangeByName("J4"), "#Limits.A1", "limits")
    b.put(r, "J5", '=HYPERLINK("#Limits!B2";"high")')
    # An autofilter over the table keeping the scores above 30.
    db_area = area(0, 0, 1, 4, 21)
    doc.DatabaseRanges.addNewByName("Scores", db_area)
    db = doc.DatabaseRanges.getByName("Scores")
    db.ContainsHeader = True
    db.AutoFilter = True
    field = uno.createUnoStruct("com.sun.star.sheet.TableFilterField")
    field.Field, field.IsNumeric, field.NumericValue = 2, True, 30
    field.Operator = uno.Enum("com.sun.star.sheet.FilterOperator", "GREATER")
    fd = db.getFilterDescriptor()
    fd.ContainsHeader = True
    fd.setFilterFields((field,))
    db.refresh()
    b.highlight(r, "C3:C22", "FORMULA", "C3>Limits.$B$2", "Good")
    b.highlight(r, "C3:C22", "FORMULA", "C3<Limits.$B$1", "Bad")
    ctrl = doc.CurrentController
    ctrl.setActiveSheet(r)
    ctrl.freezeAtPosition(1, 2)
    r.setPrintAreas((area(0, 0, 0, 4, 21),))
    r.PrintTitleRows = True
    r.setTitleRows(area(0, 0, 1, 1023, 1))
    return [("Limits", "B2", 60), ("Report", "C5", 95)]


def big(b):
    """20,000 rows of mixed values (numbers, texts, dates, truth values, blanks) with a formula
    column, summarised on a second sheet."""
    s = b.sheet("Rows")
    s.getCellRangeByName("A1:F1").setDataArray((("Id", "Kind", "Amount", "Day", "Flag", "Net"),))
    n = 20000
    data = []
    for i in range(n):
        kind = ["alpha", "beta", "gamma", "delta"][i % 4]
        amount = "" if i % 97 == 0 else round(((i * 7919) % 10007) / 7.0, 4)
        data.append((i + 1, kind, amount, 45292 + i % 700, "yes" if i % 3 == 0 else "no"))
    s.getCellRangeByName(f"A2:E{n + 1}").setDataArray(tuple(data))
    s.getCellRangeByName(f"F2:F{n + 1}").setFormulaArray(tuple((f'=IF(E{r}="yes";C{r};-C{r})',)
                                                              for r in range(2, n + 2)))
    s.getCellRangeByName(f"D2:D{n + 1}").NumberFormat = b.fmt("YYYY-MM-DD")
    t = b.sheet("Totals")
    b.rows(t, "A1", [["Rows", f"=COUNTA(Rows.A2:A{n + 1})"], ["Sum", f"=SUM(Rows.C2:C{n + 1})"],
                     ["Net", f"=ROUND(SUM(Rows.F2:F{n + 1});6)"], ["Blanks", f"=COUNTBLANK(Rows.C2:C{n + 1})"],
                     ["Gamma", f'=ROUND(SUMIF(Rows.B2:B{n + 1};"gamma";Rows.C2:C{n + 1});6)'],
                     ["Last day", f"=MAX(Rows.D2:D{n + 1})"], ["Yes", f'=COUNTIF(Rows.E2:E{n + 1};"yes")'],
                     ["Found", f'=MATCH(19999;Rows.A2:A{n + 1};0)']])
    return [("Rows", "C3", 1000), ("Rows", "E4", "yes")]


BOOKS = {"pivot": pivot, "names": names, "layout": layout, "big": big}


def main():
    make_books_from_argv({name: (builder, True) for name, builder in BOOKS.items()})


if __name__ == "__main__":
    main()
