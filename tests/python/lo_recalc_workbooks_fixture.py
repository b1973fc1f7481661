"""Writes workbooks of the kinds users keep (a budget, an invoice over a product table, a loan
schedule, a sales dashboard with named ranges and array formulas, a timesheet, a gradebook, sheets
read through INDIRECT, a chain over three sheets) through LibreOffice's UNO bridge, as a user of
LibreOffice builds them, and lets LibreOffice compute them.

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_recalc_workbooks_fixture.py OUTDIR
For each workbook NAME it writes OUTDIR/NAME.xlsx; some also as OUTDIR/NAME.ods. Each file is
built, stored as .xlsx, loaded again and recalculated in full before it is stored for good, so its
values are the ones LibreOffice computes from the .xlsx file (INDIRECT reads texts such as
"'Q1 Sales'!B2" only in a document loaded from .xlsx). Then the inputs listed in EDITS are changed
in that document, which is recalculated and stored as OUTDIR/NAME-changed.xlsx. Prints a JSON
object {NAME: {"edits": [[sheet, cell, value], ...], "ods": bool}}.

Formulas are written in LibreOffice's own API syntax (English names, ";" between arguments,
'Sheet Name'.A1 for other sheets); formulas with structured references are typed into their cells
through the dispatcher, as the user interface takes them."""
import json
import os
import sys

import uno
from com.sun.star.lang import Locale
from com.sun.star.sheet.ValidationType import LIST
from com.sun.star.table import CellRangeAddress

from lo_calc_fixture import connect, prop, run_office

CONVERT = "com.sun.star.sheet.addin.Analysis.getConvert"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def col(c):
    """The letters of the 0-based column c."""
    letters = ""
    c += 1
    while c:
        c, rest = divmod(c - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


class Book:
    """Small writing helpers over one LibreOffice document."""

    def __init__(self, doc, smgr, ctx):
        self.doc, self.smgr, self.ctx = doc, smgr, ctx
        self.first = True

    def sheet(self, name):
        sheets = self.doc.Sheets
        if self.first:
            self.first = False
            sheets.getByIndex(0).Name = name
        elif not sheets.hasByName(name):
            sheets.insertNewByName(name, sheets.Count)
        return sheets.getByName(name)

    def fmt(self, code):
        formats = self.doc.NumberFormats
        loc = Locale("en", "US", "")
        key = formats.queryKey(code, loc, False)
        return key if key != -1 else formats.addNew(code, loc)

    def put(self, sheet, addr, v, number_format=None):
        cell = sheet.getCellRangeByName(addr)
        if isinstance(v, str) and v.startswith("="):
            cell.Formula = v
        elif isinstance(v, str):
            cell.String = v
        elif v is not None:
            cell.Value = v
        if number_format:
            cell.NumberFormat = self.fmt(number_format)

    def rows(self, sheet, top_left, rows):
        c0 = ord(top_left[0]) - 65
        r0 = int(top_left[1:])
        for i, row in enumerate(rows):
            for j, v in enumerate(row):
                self.put(sheet, f"{col(c0 + j)}{r0 + i}", v)

    def array(self, sheet, area, text):
        sheet.getCellRangeByName(area).setArrayFormula(text)

    def typed(self, sheet, cells):
        """Types formulas into cells through the dispatcher (structured references)."""
        ctrl = self.doc.CurrentController
        ctrl.setActiveSheet(sheet)
        dispatcher = self.smgr.createInstanceWithContext("com.sun.star.frame.DispatchHelper", self.ctx)
        for addr, text in cells:
            dispatcher.executeDispatch(ctrl.Frame, ".uno:GoToCell", "", 0, (prop("ToPoint", addr),))
            dispatcher.executeDispatch(ctrl.Frame, ".uno:EnterString", "", 0, (prop("StringName", text),))

    def table(self, name, sheet_index, area):
        a = area
        rng = CellRangeAddress()
        rng.Sheet, rng.StartColumn, rng.StartRow, rng.EndColumn, rng.EndRow = sheet_index, *a
        self.doc.DatabaseRanges.addNewByName(name, rng)
        self.doc.DatabaseRanges.getByName(name).ContainsHeader = True

    def name(self, name, content, sheet_index=0):
        base = uno.createUnoStruct("com.sun.star.table.CellAddress")
        base.Sheet = sheet_index
        self.doc.NamedRanges.addNewByName(name, content, base, 0)

    def highlight(self, sheet, area, operator, formula, style="Accent"):
        rng = sheet.getCellRangeByName(area)
        entries = rng.ConditionalFormat
        entries.addNew((prop("Operator", uno.Enum("com.sun.star.sheet.ConditionOperator", operator)),
                        prop("Formula1", formula), prop("StyleName", style)))
        rng.ConditionalFormat = entries

    def list_validation(self, sheet, area, source):
        rng = sheet.getCellRangeByName(area)
        v = rng.Validation
        v.Type = LIST
        v.setFormula1(source)
        v.ShowErrorMessage = True
        rng.Validation = v


# ---- The workbooks ------------------------------------------------------------------------------

def budget(b):
    """Income and expenses by month, year totals and averages, a summary reading both sheets."""
    sheets = {}
    for name, lines in (("Income", [("Salary", 4200, 35), ("Freelance", 650, -40), ("Interest", 12.5, 0.75)]),
                        ("Expenses", [("Rent", 1450, 0), ("Food", 610.4, 12.3), ("Transport", 185, -7.5),
                                      ("Utilities", 220.15, 4.1)])):
        s = sheets[name] = b.sheet(name)
        b.rows(s, "A1", [["Item"] + MONTHS + ["Year", "Average", "Share"]])
        n = len(lines)
        for i, (item, base, step) in enumerate(lines):
            r = i + 2
            b.put(s, f"A{r}", item)
            for m in range(12):
                b.put(s, f"{col(m + 1)}{r}", round(base + step * m + (m % 3) * 1.1, 2))
            b.put(s, f"N{r}", f"=SUM(B{r}:M{r})")
            b.put(s, f"O{r}", f"=AVERAGE(B{r}:M{r})")
            b.put(s, f"P{r}", f"=N{r}/$N${n + 2}", "0.00%")
        total = n + 2
        b.put(s, f"A{total}", "Total")
        for m in range(15):
            c = col(m + 1)
            b.put(s, f"{c}{total}", f"=SUM({c}2:{c}{total - 1})")
        b.put(s, f"P{total}", f"=SUM(P2:P{total - 1})")
        b.put(s, f"A{total + 1}", "Best month")
        b.put(s, f"B{total + 1}", f"=INDEX(B1:M1;MATCH(MAX(B{total}:M{total});B{total}:M{total};0))")
        b.put(s, f"C{total + 1}", f"=ROUND(STDEV(B{total}:M{total});2)")
    summary = b.sheet("Summary")
    b.rows(summary, "A1", [["Month", "Income", "Expenses", "Net", "Running", "Saving rate"]])
    for m in range(12):
        r = m + 2
        c = col(m + 1)
        b.put(summary, f"A{r}", MONTHS[m])
        b.put(summary, f"B{r}", f"=Income.{c}5")
        b.put(summary, f"C{r}", f"=Expenses.{c}6")
        b.put(summary, f"D{r}", f"=B{r}-C{r}")
        b.put(summary, f"E{r}", "=D2" if m == 0 else f"=E{r - 1}+D{r}")
        b.put(summary, f"F{r}", f'=IF(B{r}=0;"";D{r}/B{r})', "0.0%")
    b.rows(summary, "A15", [["Year", "=SUM(B2:B13)", "=SUM(C2:C13)", "=B15-C15", "=E13", "=D15/B15"],
                            ["Check", "=B15=Income.N5", "=ABS(C15-Expenses.N6)<0.000001", "=COUNTIF(D2:D13;\"<0\")",
                             "=SUMIF(D2:D13;\">2500\")", '=IF(D15>30000;"on track";"short")'],
                            ["Quarter 1", "=SUM(Income.B2:D4)", "=SUM(Expenses.B2:Expenses.D5)",
                             "=SUMPRODUCT(B2:B4-C2:C4)", "=MAX(Income.B5:M5)-MIN(Expenses.B6:M6)",
                             "=ROUND(AVERAGE(D2:D13);2)"]])
    b.highlight(summary, "D2:D13", "LESS", "0", "Bad")
    return [("Income", "B2", 5000), ("Expenses", "M3", 999.99)]


def invoice(b):
    """A product table (a database range saved as a table), invoice lines that look products up
    by code with VLOOKUP and INDEX/MATCH, a code that is not in the table, totals with tax."""
    products = b.sheet("Products")
    items = [("P-100", "Bolt", 0.25, 1200), ("P-101", "Nut", 0.1, 3400), ("P-102", "Washer", 0.05, 5000),
             ("P-200", "Bracket", 3.75, 140), ("P-201", "Hinge", 6.4, 75), ("P-300", "Panel", 42.0, 12)]
    b.rows(products, "A1", [["Code", "Name", "Price", "Stock"]] + [list(i) for i in items])
    b.table("Products", 0, (0, 0, 3, len(items)))
    inv = b.sheet("Invoice")
    b.rows(inv, "A1", [["Invoice", 1042], ["Date", 45292], ["Tax rate", 0.08]])
    inv.getCellRangeByName("B2").NumberFormat = b.fmt("YYYY-MM-DD")
    b.rows(inv, "A5", [["Code", "Qty", "Name", "Price", "Line", "In stock"]])
    lines = [("P-101", 500), ("P-200", 4), ("P-999", 2), ("P-300", 1), ("p-100", 250), ("P-201", 0)]
    for i, (code, qty) in enumerate(lines):
        r = i + 6
        b.put(inv, f"A{r}", code)
        b.put(inv, f"B{r}", qty)
        b.put(inv, f"C{r}", f"=VLOOKUP(A{r};$Products.$A$2:$D$7;2;0)")
        b.put(inv, f"D{r}", f'=IFERROR(INDEX($Products.$C$2:$C$7;MATCH(A{r};$Products.$A$2:$A$7;0));0)')
        b.put(inv, f"E{r}", f"=ROUND(B{r}*D{r};2)")
        b.put(inv, f"F{r}", f'=IF(ISNA(MATCH(A{r};$Products.$A$2:$A$7;0));"unknown";'
                            f'IF(VLOOKUP(A{r};$Products.$A$2:$D$7;4;FALSE)>=B{r};"yes";"no"))')
    b.rows(inv, "D13", [["Subtotal", "=SUM(E6:E11)"], ["Tax", "=ROUND(E13*B3;2)"], ["Total", "=E13+E14"],
                        ["Lines", "=COUNTIF(E6:E11;\">0\")"], ["Due", "=B2+30"]])
    inv.getCellRangeByName("E17").NumberFormat = b.fmt("YYYY-MM-DD")
    b.typed(inv, [("H1", "=SUM(Products[Stock])"), ("H2", "=COUNTA(Products[Code])"),
                  ("H3", "=MAX(Products[Price])"), ("H4", "=SUMPRODUCT(Products[Price];Products[Stock])"),
                  ("H5", "=INDEX(Products[Name];MATCH(MAX(Products[Price]);Products[Price];0))")])
    return [("Invoice", "B7", 40), ("Products", "C3", 0.12), ("Invoice", "A8", "P-102")]


def loan(b):
    """An amortization schedule: payment, interest and principal parts, running balances, dates a
    month apart, cumulative interest."""
    s = b.sheet("Loan")
    b.rows(s, "A1", [["Principal", 25000], ["Annual rate", 0.0675], ["Years", 3], ["Start", 45306],
                     ["Payment", "=-PMT(B2/12;B3*12;B1)"], ["Total interest", "=SUM(E9:E44)"],
                     ["Check", "=ROUND(F44;6)"]])
    s.getCellRangeByName("B4").NumberFormat = b.fmt("YYYY-MM-DD")
    b.rows(s, "A8", [["No", "Date", "Opening", "Payment", "Interest", "Principal", "Closing", "IPMT", "PPMT",
                      "Cum interest", "Month end"]])
    for n in range(1, 37):
        r = n + 8
        b.put(s, f"A{r}", n)
        b.put(s, f"B{r}", f"=EDATE($B$4;A{r}-1)", "YYYY-MM-DD")
        b.put(s, f"C{r}", "=B1" if n == 1 else f"=G{r - 1}")
        b.put(s, f"D{r}", "=$B$5")
        b.put(s, f"E{r}", f"=C{r}*$B$2/12")
        b.put(s, f"F{r}", f"=D{r}-E{r}")
        b.put(s, f"G{r}", f"=C{r}-F{r}")
        b.put(s, f"H{r}", f"=-IPMT($B$2/12;A{r};$B$3*12;$B$1)")
        b.put(s, f"I{r}", f"=-PPMT($B$2/12;A{r};$B$3*12;$B$1)")
        b.put(s, f"J{r}", f"=-CUMIPMT($B$2/12;$B$3*12;$B$1;1;A{r};0)")
        b.put(s, f"K{r}", f"=EOMONTH(B{r};0)", "YYYY-MM-DD")
    b.rows(s, "D46", [["Sums", "=SUM(E9:E44)", "=SUM(F9:F44)", "=ROUND(G44;6)", "=SUM(H9:H44)", "=SUM(I9:I44)"]])
    b.put(s, "D47", "=YEAR(B44)*100+MONTH(B44)")
    b.put(s, "E47", "=DATEDIF(B4;B44;\"m\")")
    b.put(s, "F47", "=NPER(B2/12;-B5;B1)")
    b.put(s, "G47", "=RATE(B3*12;-B5;B1)*12")
    return [("Loan", "B2", 0.05), ("Loan", "B1", 31000)]


def dashboard(b):
    """Sales rows, named ranges (fixed and growing with the data), conditional aggregates, array
    formulas entered as arrays (one cell and blocks), a validated selector, conditional formats."""
    data = b.sheet("Data")
    regions = ["North", "South", "East", "West"]
    products = ["Widget", "Gadget", "Doohickey"]
    b.rows(data, "A1", [["Region", "Rep", "Product", "Units", "Price", "Date"]])
    for i in range(30):
        r = i + 2
        b.rows(data, f"A{r}", [[regions[(i * 7) % 4], f"Rep{(i * 5) % 6 + 1}", products[(i * 11) % 3],
                                (i * 37) % 23 + 1, round(4.5 + ((i * 13) % 9) * 1.25, 2), 45292 + i * 3]])
        data.getCellRangeByName(f"F{r}").NumberFormat = b.fmt("YYYY-MM-DD")
    b.name("Units", "$Data.$D$2:$D$31")
    b.name("Regions", "$Data.$A$2:$A$31")
    b.name("DynUnits", "OFFSET($Data.$D$2;0;0;COUNTA($Data.$D:$D)-1;1)")
    b.name("DynPrice", "$Data.$E$2:INDEX($Data.$E:$E;COUNTA($Data.$E:$E))")
    b.name("TaxRate", "0.2")
    d = b.sheet("Dashboard")
    b.rows(d, "A1", [["Region", "North"], ["Product", "Widget"]])
    b.list_validation(d, "B1", '"North";"South";"East";"West"')
    b.rows(d, "A4", [["Region", "Units", "Revenue", "Orders", "Avg price", "Widget units"]])
    for i, reg in enumerate(regions):
        r = i + 5
        b.put(d, f"A{r}", reg)
        b.put(d, f"B{r}", f"=SUMIFS(Units;Regions;A{r})")
        b.put(d, f"D{r}", f"=COUNTIFS(Data.$A$2:$A$31;A{r};Data.$D$2:$D$31;\">5\")")
        b.put(d, f"E{r}", f"=AVERAGEIFS(Data.$E$2:$E$31;Data.$A$2:$A$31;A{r})")
        b.put(d, f"F{r}", f"=SUMIFS(Data.$D$2:$D$31;Data.$A$2:$A$31;A{r};Data.$C$2:$C$31;$B$2)")
        b.array(d, f"C{r}", f"=SUM(IF(Data.$A$2:$A$31=A{r};Data.$D$2:$D$31*Data.$E$2:$E$31))")
    b.rows(d, "A10", [["Total", "=SUM(B5:B8)", "=SUM(C5:C8)", "=SUM(D5:D8)"],
                      ["Dynamic", "=SUM(DynUnits)", "=SUMPRODUCT(DynUnits;DynPrice)", "=COUNT(DynPrice)",
                       "=AVERAGE(DynPrice)*(1+TaxRate)"],
                      ["Selected", "=SUMIFS(Units;Regions;B1)", "=COUNTIFS(Regions;B1;Data.C2:C31;B2)",
                       "=SUMPRODUCT((Regions=B1)*(Data.C2:C31=B2)*Units)", "=ROWS(DynUnits)"]])
    b.put(d, "A14", "Top rep for selection")
    b.array(d, "B14", '=INDEX(Data.$B$2:$B$31;MATCH(1;(Data.$A$2:$A$31=B1)*(Data.$C$2:$C$31=B2);0))')
    b.array(d, "C14", "=MAX(IF(Data.$A$2:$A$31=$B$1;Data.$D$2:$D$31))")
    b.array(d, "D14", "=SUM((Data.$D$2:$D$31>10)*1)")
    b.array(d, "E14", '=SUM(IF(ISNUMBER(SEARCH("e";Data.$B$2:$B$31));1;0))')
    # Blocks: a 2x3 by 3x2 product, a 3x2 block turned, bins counted, a 3x2 block doubled.
    b.rows(d, "A16", [["Matrix", 1, 2, 3], ["", 4, 5, 6]])
    b.rows(d, "A19", [["", 7, 8], ["", 9, 10], ["", 11, 12]])
    b.array(d, "F16:G17", "=MMULT(B16:D17;B19:C21)")
    b.array(d, "F19:H20", "=TRANSPOSE(B19:C21)")
    b.rows(d, "A23", [["Bins", 5], ["", 10], ["", 15], ["", 20]])
    b.array(d, "C23:C27", "=FREQUENCY(Data.D2:D31;B23:B26)")
    b.array(d, "E23:F25", "=Data.D2:E4*2")
    b.array(d, "H23:H25", "=B19:B21+C19:C21")
    # A rectangle larger than its result (LibreOffice and Excel fill the rest with #N/A), one
    # cell holding an array's first value, conditions and positions computed over ranges.
    b.array(d, "J1:K3", "=B16:C17*1")
    b.array(d, "J5", "=B16:D17*2")
    b.array(d, "J6", '=SUMPRODUCT((Data.A2:A31="North")*(Data.F2:F31>=DATE(2024;2;1)))')
    b.array(d, "J7", "=AVERAGE(IF(Data.C2:C31=B2;Data.E2:E31))")
    b.array(d, "J8:J11", "=LARGE(Data.D2:D31;ROW(A1:A4))")
    b.array(d, "L1:L4", '=IF(B5:B8>80;A5:A8;"-")')
    b.array(d, "L6:O6", "=TRANSPOSE(A5:A8)")
    b.array(d, "L8", "=SUM(LEN(A5:A8))")
    b.array(d, "L9", '=COUNT(1/(Data.A2:A31="East"))')
    b.array(d, "L10:M11", "=MINVERSE(B19:C20)")
    b.put(d, "L12", '=COUNTIFS(Data.F2:F31;">="&DATE(2024;2;1);Data.F2:F31;"<"&DATE(2024;3;1))')
    b.put(d, "L13", '=SUMIFS(Data.D2:D31;Data.F2:F31;">"&Data.F10)')
    b.put(d, "A29", "=SUM(C23:C27)")
    b.put(d, "B29", "=SUM(F16:G17)")
    b.put(d, "C29", "=INDEX(F19:H20;2;3)")
    b.highlight(d, "B5:B8", "GREATER", "AVERAGE($B$5:$B$8)", "Good")
    b.highlight(d, "E5:E8", "BETWEEN", "5", "Neutral")
    return [("Data", "D2", 100), ("Dashboard", "B1", "East"), ("Data", "A5", "West")]


def timesheet(b):
    """Shifts with start and end times (one past midnight), hours, texts of times, workdays."""
    s = b.sheet("Timesheet")
    b.rows(s, "A1", [["Date", "Start", "End", "Hours", "Start text", "Length", "Overtime", "Day", "Minutes"]])
    shifts = [(45293, 8.5, 17.25), (45294, 9.0, 18.0), (45295, 22.0, 6.5), (45296, 7.75, 16.0),
              (45299, 13.0, 21.5), (45300, 8.0, 12.25), (45301, 23.5, 7.75)]
    for i, (day, start, end) in enumerate(shifts):
        r = i + 2
        b.put(s, f"A{r}", day, "YYYY-MM-DD")
        b.put(s, f"B{r}", start / 24, "HH:MM")
        b.put(s, f"C{r}", end / 24, "HH:MM")
        b.put(s, f"D{r}", f"=MOD(C{r}-B{r};1)*24", "0.00")
        b.put(s, f"E{r}", f'=TEXT(B{r};"hh:mm")')
        b.put(s, f"F{r}", f'=TEXT(MOD(C{r}-B{r};1);"h:mm")')
        b.put(s, f"G{r}", f"=MAX(0;D{r}-8)")
        b.put(s, f"H{r}", f'=TEXT(A{r};"ddd")')
        b.put(s, f"I{r}", f"=HOUR(MOD(C{r}-B{r};1))*60+MINUTE(MOD(C{r}-B{r};1))")
    b.rows(s, "A11", [["Holidays", 45296], ["", 45306]])
    s.getCellRangeByName("B11:B12").NumberFormat = b.fmt("YYYY-MM-DD")
    b.rows(s, "A14", [["Total hours", "=SUM(D2:D8)"], ["Overtime", "=SUM(G2:G8)"],
                      ["Workdays", "=NETWORKDAYS(A2;A8)"], ["Workdays less holidays", "=NETWORKDAYS(A2;A8;B11:B12)"],
                      ["Pay", "=ROUND(B14*18.5+B15*18.5*0.5;2)"], ["Weekday of first", "=WEEKDAY(A2;2)"],
                      ["Week", "=ISOWEEKNUM(A8)"], ["Next workday", "=WORKDAY(A8;3;B11:B12)"],
                      ["Longest", '=TEXT(MAX(D2:D8)/24;"[h]:mm")'], ["Time sum", "=TIME(7;45;0)+TIME(8;30;0)"],
                      ["End of month", "=EOMONTH(A2;0)"], ["Days", "=DAYS(A8;A2)"]])
    s.getCellRangeByName("B21").NumberFormat = b.fmt("YYYY-MM-DD")
    s.getCellRangeByName("B24").NumberFormat = b.fmt("YYYY-MM-DD")
    s.getCellRangeByName("B23").NumberFormat = b.fmt("HH:MM")
    return [("Timesheet", "C3", 0.8125), ("Timesheet", "B12", 45300)]


def gradebook(b):
    """Scores of students, averages, ranks, percentiles and letter grades from a band table."""
    s = b.sheet("Grades")
    b.rows(s, "A1", [["Student", "Test 1", "Test 2", "Test 3", "Average", "Rank", "Grade", "Band grade", "Pct rank"]])
    names = ["Ana", "Ben", "Cai", "Dee", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jon", "Kim", "Lou"]
    for i, nm in enumerate(names):
        r = i + 2
        b.rows(s, f"A{r}", [[nm, 55 + (i * 17) % 45, 48 + (i * 23) % 50, 60 + (i * 11) % 39]])
        b.put(s, f"E{r}", f"=ROUND(AVERAGE(B{r}:D{r});1)")
        b.put(s, f"F{r}", f"=RANK(E{r};$E$2:$E$13)")
        b.put(s, f"G{r}", f"=LOOKUP(E{r};$K$2:$K$6;$L$2:$L$6)")
        b.put(s, f"H{r}", f"=VLOOKUP(E{r};$K$2:$L$6;2;TRUE)")
        b.put(s, f"I{r}", f"=PERCENTRANK($E$2:$E$13;E{r})")
    b.rows(s, "K1", [["From", "Grade"], [0, "F"], [60, "D"], [70, "C"], [80, "B"], [90, "A"]])
    b.rows(s, "A15", [["Mean", "=AVERAGE(B2:B13)", "=AVERAGE(C2:C13)", "=AVERAGE(D2:D13)", "=AVERAGE(E2:E13)"],
                      ["Median", "=MEDIAN(B2:B13)", "=MEDIAN(C2:C13)", "=MEDIAN(D2:D13)", "=MEDIAN(E2:E13)"],
                      ["90th", "=PERCENTILE(B2:B13;0.9)", "=PERCENTILE.INC(C2:C13;0.9)",
                       "=PERCENTILE.EXC(D2:D13;0.9)", "=QUARTILE(E2:E13;3)"],
                      ["Stdev", "=STDEV(B2:B13)", "=STDEV.P(C2:C13)", "=VAR(D2:D13)", "=STDEV.S(E2:E13)"],
                      ["Top", "=LARGE(B2:B13;1)", "=LARGE(C2:C13;2)", "=SMALL(D2:D13;1)", "=INDEX(A2:A13;MATCH(MAX(E2:E13);E2:E13;0))"],
                      ["Count A", '=COUNTIF(G2:G13;"A")', '=COUNTIF(G2:G13;"F")', '=COUNTIFS(E2:E13;">=70";E2:E13;"<80")',
                       "=RANK.EQ(E5;E2:E13;1)"],
                      ["Rank avg", "=RANK.AVG(B2;B2:B13)", "=PERCENTRANK.INC(E2:E13;75)", "=QUARTILE.INC(B2:B13;1)",
                       "=MODE(F2:F13;1;1)"]])
    return [("Grades", "B5", 100), ("Grades", "D10", 12)]


def links(b):
    """Quarter sheets named with spaces, read through INDIRECT with names from cells, and a
    summary; one formula failing alone (division by zero, a text as a number, a function no
    spreadsheet has) beside formulas that read around it."""
    for q, base in (("Q1 Sales", 100), ("Q2 Sales", 140), ("Q3 Sales", 90)):
        s = b.sheet(q)
        b.rows(s, "A1", [["Month", "Amount"]] + [[f"M{i + 1}", base + i * 15.5] for i in range(3)] +
               [["Total", "=SUM(B2:B4)"]])
    s = b.sheet("Summary Sheet")
    b.rows(s, "A1", [["Sheet", "Total", "First", "Sum by range", "Address"]])
    for i, q in enumerate(("Q1 Sales", "Q2 Sales", "Q3 Sales", "Q4 Sales")):
        r = i + 2
        b.put(s, f"A{r}", q)
        b.put(s, f"B{r}", f"=INDIRECT(\"'\"&A{r}&\"'!B5\")")
        b.put(s, f"C{r}", f"=IFERROR(INDIRECT(\"'\"&A{r}&\"'!B2\");\"missing\")")
        b.put(s, f"D{r}", f"=SUM(INDIRECT(\"'\"&A{r}&\"'!B2:B4\"))")
        b.put(s, f"E{r}", f'=ADDRESS(5;2;1;1;A{r})')
    b.rows(s, "A7", [["All", "=SUM(B2:B4)", "=SUM('Q1 Sales'.B2:B4)+'Q2 Sales'.B5",
                      "=INDIRECT(\"Summary Sheet!B2\")", "=SUM(INDIRECT(\"'Q2 Sales'!B2\"):INDIRECT(\"'Q2 Sales'!B4\"))"],
                     ["Failing", "=1/0", '=VALUE("abc")', "=NOSUCHFUNCTION(1)", '=B8+1'],
                     ["Beside", "=IFERROR(B8;0)+1", "=ISERROR(C8)", "=ERROR.TYPE(B8)", "=SUM(B2:B3)*2"],
                     ["Counts", "=COUNT(B8:E8)", "=SUMPRODUCT(--ISERROR(B8:E8))", "=IFNA(MATCH(9;B2:B4;0);-1)",
                      "=AGGREGATE(9;6;B8:B9)+AGGREGATE(9;6;D8:E9)"],
                     ["About", "=SHEET()", "=SHEETS()", "=FORMULATEXT(B8)", "=ISFORMULA(B8)", '=CELL("address";B2)',
                      '=CELL("col";D4)', '=CELL("contents";A2)', '=CELL("type";A2)', "=ISREF(B2)",
                      "=ERROR.TYPE(D8)", "=ISERR(C8)", "=ISNA(B5)"]])
    return [("Q2 Sales", "B3", 1000), ("Summary Sheet", "A3", "Q3 Sales")]


def chain(b):
    """Formulas that read each other across three sheets, back and forth but without a cycle."""
    a, m, z = b.sheet("Inputs"), b.sheet("Middle"), b.sheet("Results")
    b.rows(a, "A1", [["Rate", 0.035], ["Units", 120], ["Fee", 15], ["From middle", "=Middle.B3*2"],
                     ["From results", "=Results.B2+B1"]])
    b.rows(m, "A1", [["Gross", "=Inputs.B2*Inputs.B3"], ["Net", "=B1*(1-Inputs.B1)"], ["Rounded", "=ROUND(B2;1)"],
                     ["Back", "=Inputs.B4/4"], ["Last", "=Results.B3-B1"]])
    b.rows(z, "A1", [["Total", "=Middle.B2+Middle.B4"], ["Tax", "=ROUND(B1*0.2;2)"], ["After", "=B1-B2"],
                     ["Ratio", "=Inputs.B5/Middle.B1"], ["All", "=SUM(Inputs.B1:B5)+SUM(Middle.B1:B5)+B3"]])
    return [("Inputs", "B2", 75), ("Inputs", "B1", 0.1)]


def report(b):
    """Monthly sheets summed through a run of sheets, texts built for a report (number and date
    formats, names cleaned up), rounding, a sheet-level name, conditions with AND/OR/IFS/SWITCH,
    lookups with wildcards and across rows, blanks tested."""
    for i, m in enumerate(MONTHS[:3]):
        s = b.sheet(m)
        b.rows(s, "A1", [["Item", "Amount"], ["Rent", 1200 + i * 10], ["Food", 430.55 - i * 20.1],
                         ["Travel", 99.99 * (i + 1)], ["Total", "=SUM(B2:B4)"]])
    r = b.sheet("Report")
    b.rows(r, "A1", [["Quarter", "=SUM($Jan.B5:$Mar.B5)", "=SUM($Jan.B2:$Mar.B2)", "=AVERAGE($Jan.B3:$Mar.B3)",
                      "=MAX($Jan.B2:$Mar.B4)", "=COUNT($Jan.A1:$Mar.B5)"]])
    b.rows(r, "A3", [["  ada   LOVELACE ", 1234567.891, 0.4567, 45366, -42.5, "x-17-b"],
                     ["grace HOPPER", 0.5, 1.005, 45657.75, 0, "q-200-z"],
                     ["", 10, 2.5, 44985, 3, ""]])
    for row in (3, 4, 5):
        r.getCellRangeByName(f"D{row}").NumberFormat = b.fmt("YYYY-MM-DD")
        b.rows(r, f"H{row}", [[f"=PROPER(TRIM(A{row}))", f'=TEXT(B{row};"#,##0.00")', f'=TEXT(C{row};"0.0%")',
                               f'=TEXT(D{row};"mmmm d, yyyy")', f'=TEXT(D{row};"ddd dd/mm/yy hh:mm")',
                               f'="Total: "&TEXT(B{row};"$#,##0")&" ("&ROUND(C{row}*100;1)&"%)"',
                               f'=MID(F{row};FIND("-";F{row})+1;FIND("-";F{row};FIND("-";F{row})+1)-FIND("-";F{row})-1)',
                               f'=LEN(A{row})&"/"&LEN(TRIM(A{row}))', f'=SUBSTITUTE(UPPER(F{row});"-";"")',
                               f"=ROUNDUP(B{row};-2)", f"=ROUNDDOWN(C{row};2)", f"=MROUND(B{row};0.05)",
                               f"=CEILING(E{row};5)", f"=FLOOR(B{row};3)", f"=ROUND(C{row};2)",
                               f'=IF(AND(B{row}>1;C{row}<1);"both";IF(OR(B{row}>1;C{row}>1);"one";"none"))',
                               f'=IFS(E{row}<0;"neg";E{row}=0;"zero";TRUE();"pos")',
                               f'=SWITCH(WEEKDAY(D{row};2);6;"Sat";7;"Sun";"weekday")',
                               f'=ISBLANK(A{row})', f'=COUNTBLANK(A{row}:F{row})', f'=N(B{row})+N(A{row})',
                               f'=CHOOSE(MOD(ROW();3)+1;"a";"b";"c")', f"=DATE(YEAR(D{row});MONTH(D{row})+1;0)",
                               f"=WEEKNUM(D{row})", f'=REPT("*";INT(C{row}*4))', f"=INT(D{row})",
                               f'=TEXT(E{row};"0.00;(0.00);-")', f"=TRUNC(B{row}/7;3)"]])
    b.rows(r, "A8", [["Codes", "P-100", "P-210", "Q-300", "P-105"], ["Values", 5, 7, 11, 13]])
    b.rows(r, "A11", [['=VLOOKUP("Q*";$B$8:$E$9;1;0)', '=HLOOKUP("P-2*";B8:E9;2;0)',
                       '=COUNTIF(B8:E8;"P-1??")', '=SUMIF(B8:E8;"<>P-100";B9:E9)', '=MATCH("P-105";B8:E8;0)',
                       "=INDEX(B9:E9;MATCH(11;B9:E9;0))", '=SUMIF(B9:E9;">="&C9)', "=OFFSET(A8;1;ROW()-9)",
                       "=SUM(INDEX(B8:E9;0;2))", "=SUMPRODUCT((LEFT(B8:E8;1)=\"P\")*B9:E9)",
                       '=COUNTIFS(B8:E8;"P*";B9:E9;">6")', "=ROWS(B8:E9)*COLUMNS(B8:E9)",
                       '=CONCATENATE(B8;"+";C8)', '=EXACT(B8;"p-100")', '=B8="p-100"', "=LOOKUP(12;B9:E9;B8:E8)"]])
    b.name("Rate", "$Report.$B$9")
    b.put(r, "A13", "=Rate*2")
    return [("Feb", "B2", 5000), ("Report", "B3", 99.125), ("Report", "D5", 45000)]


def inventory(b):
    """Stock kept against movements on another sheet: quantities from SUMIFS and COUNTIFS, a status
    from an IF chain, reorder quantities, largest and smallest values under conditions, a two-way
    INDEX/MATCH over a price grid."""
    mv = b.sheet("Movements")
    st = b.sheet("Stock")
    b.rows(mv, "A1", [["Date", "SKU", "Type", "Qty"]])
    skus = ["SKU-1", "SKU-2", "SKU-3", "SKU-4", "SKU-5", "SKU-6", "SKU-7", "SKU-8"]
    for i in range(24):
        r = i + 2
        b.put(mv, f"A{r}", 45292 + i * 4, "YYYY-MM-DD")
        b.rows(mv, f"B{r}", [[skus[(i * 5) % 7], "In" if i % 3 == 0 else "Out", (i * 13) % 17 + 1]])
    b.rows(st, "A1", [["SKU", "Name", "Category", "Opening", "Reorder at", "Order min", "Unit cost", "Supplier",
                       "Net", "On hand", "Status", "Order", "Value", "Moves", "Last move"]])
    items = [("Bolt", "Parts", 40, 20, 50, 0.12, "Acme"), ("Nut", "Parts", 12, 25, 100, 0.05, "Acme"),
             ("Hammer", "Tools", 6, 5, 10, 14.5, "Forge"), ("Saw", "Tools", 3, 4, 6, 22.0, "Forge"),
             ("Glue", "Supplies", 18, 10, 24, 3.75, "Stick"), ("Tape", "Supplies", 0, 8, 20, 2.2, "Stick"),
             ("Drill", "Tools", 9, 2, 2, 89.0, "Volt"), ("Washer", "Parts", 60, 30, 200, 0.02, "Acme")]
    mvr = "Movements.$B$2:$B$25"
    for i, (name, cat, opening, at, order_min, cost, supplier) in enumerate(items):
        r = i + 2
        b.rows(st, f"A{r}", [[skus[i], name, cat, opening, at, order_min, cost, supplier]])
        b.put(st, f"I{r}", f'=SUMIFS(Movements.$D$2:$D$25;{mvr};A{r};Movements.$C$2:$C$25;"In")'
                          f'-SUMIFS(Movements.$D$2:$D$25;{mvr};A{r};Movements.$C$2:$C$25;"Out")')
        b.put(st, f"J{r}", f"=D{r}+I{r}")
        b.put(st, f"K{r}", f'=IF(J{r}<=0;"out";IF(J{r}<E{r};"reorder";IF(J{r}<E{r}*1.5;"low";"ok")))')
        b.put(st, f"L{r}", f"=IF(J{r}<E{r};MAX(F{r};E{r}*2-J{r});0)")
        b.put(st, f"M{r}", f"=ROUND(MAX(J{r};0)*G{r};2)")
        b.put(st, f"N{r}", f"=COUNTIFS({mvr};A{r};Movements.$D$2:$D$25;\">5\")")
        b.put(st, f"O{r}", f"=IFERROR(1/(1/MAXIFS(Movements.$A$2:$A$25;{mvr};A{r}));\"never\")", "YYYY-MM-DD")
    b.rows(st, "A11", [["Totals", "=SUM(M2:M9)", '=COUNTIF(K2:K9;"reorder")+COUNTIF(K2:K9;"out")',
                        '=SUMIF(C2:C9;"Tools";M2:M9)', "=SUMPRODUCT((K2:K9<>\"ok\")*L2:L9*G2:G9)"],
                       ["Largest tool stock", '=MAXIFS(J2:J9;C2:C9;"Tools")', '=MINIFS(J2:J9;C2:C9;"Parts")',
                        '=MAXIFS(G2:G9;C2:C9;"Supplies";J2:J9;">0")', '=INDEX(B2:B9;MATCH(MAX(M2:M9);M2:M9;0))'],
                       ["Below point", '=COUNTIFS(J2:J9;"<"&E2;C2:C9;"Parts")', '=AVERAGEIF(C2:C9;"Tools";J2:J9)',
                        "=SUMPRODUCT(--(J2:J9<E2:E9))", '=COUNTIFS(Movements.C2:C25;"Out";Movements.A2:A25;">="&DATE(2024;2;1))']])
    b.array(st, "F12", '=MAX(IF(C2:C9="Parts";G2:G9))')
    b.array(st, "F13", '=MIN(IF((C2:C9="Tools")*(J2:J9>0);J2:J9))')
    # Prices by supplier and category, read with MATCH on both axes.
    b.rows(st, "A16", [["Price", "Parts", "Tools", "Supplies"], ["Acme", 1.1, 2.2, 3.3], ["Forge", 4.4, 5.5, 6.6],
                       ["Stick", 7.7, 8.8, 9.9], ["Volt", 10.5, 11.5, 12.5]])
    b.rows(st, "F16", [["Supplier", "Category", "Price"]])
    for i, (sup, cat) in enumerate((("Forge", "Supplies"), ("Volt", "Tools"), ("Acme", "Parts"), ("Zed", "Parts"))):
        r = i + 17
        b.rows(st, f"F{r}", [[sup, cat, f"=IFERROR(INDEX($B$17:$D$20;MATCH(F{r};$A$17:$A$20;0);MATCH(G{r};$B$16:$D$16;0));\"none\")"]])
    b.put(st, "I17", "=INDEX(B17:D20;MATCH(H2;A17:A20;0);MATCH(C2;B16:D16;0))*J2")
    b.highlight(st, "J2:J9", "LESS", "$E2", "Bad")
    return [("Movements", "D3", 40), ("Movements", "C2", "Out"), ("Stock", "D7", 30), ("Stock", "G4", 20)]


def sales(b):
    """Dated sales bucketed by month end (EOMONTH), summed by month through SUMPRODUCT with month and
    year conditions, labelled with TEXT(date;"mmm yyyy"), with running totals over growing ranges
    ($C$2:C2) and growth against the month before."""
    s = b.sheet("Sales")
    b.rows(s, "A1", [["Date", "Region", "Amount", "Units", "Month end", "Label", "Running", "Region count",
                      "Quarter", "Weekday"]])
    days = [45292, 45306, 45322, 45323, 45350, 45351, 45352, 45382, 45397, 45412, 45443, 45444, 45473,
            45500, 45504, 45535, 45565, 45580, 45596, 45627, 45626, 45641, 45657, 45658]
    regions = ["North", "South", "East"]
    for i, d in enumerate(days):
        r = i + 2
        b.put(s, f"A{r}", d, "YYYY-MM-DD")
        b.rows(s, f"B{r}", [[regions[(i * 2) % 3], round(120 + (i * 37) % 90 + (i % 4) * 0.25, 2), (i * 7) % 11 + 1]])
        b.put(s, f"E{r}", f"=EOMONTH(A{r};0)", "YYYY-MM-DD")
        b.put(s, f"F{r}", f'=TEXT(A{r};"mmm yyyy")')
        b.put(s, f"G{r}", f"=SUM($C$2:C{r})")
        b.put(s, f"H{r}", f"=COUNTIF($B$2:B{r};B{r})")
        b.put(s, f"I{r}", f'="Q"&ROUNDUP(MONTH(A{r})/3;0)&"-"&YEAR(A{r})')
        b.put(s, f"J{r}", f'=TEXT(A{r};"dddd")')
    m = b.sheet("Monthly")
    b.rows(m, "A1", [["Month", "End", "Label", "Amount", "By end", "Orders", "Running", "Growth", "Units",
                      "North share", "Share text"]])
    for k in range(13):
        r = k + 2
        b.put(m, f"A{r}", f"=DATE(2024;ROW()-1;1)", "YYYY-MM-DD")
        b.put(m, f"B{r}", f"=EOMONTH(A{r};0)", "YYYY-MM-DD")
        b.put(m, f"C{r}", f'=TEXT(A{r};"mmm yyyy")')
        b.put(m, f"D{r}", f"=SUMPRODUCT((MONTH(Sales.$A$2:$A$25)=MONTH(A{r}))*(YEAR(Sales.$A$2:$A$25)=YEAR(A{r}))"
                          f"*Sales.$C$2:$C$25)")
        b.put(m, f"E{r}", f"=SUMIFS(Sales.$C$2:$C$25;Sales.$E$2:$E$25;B{r})")
        b.put(m, f"F{r}", f'=COUNTIFS(Sales.$A$2:$A$25;">="&A{r};Sales.$A$2:$A$25;"<="&B{r})')
        b.put(m, f"G{r}", f"=SUM($D$2:D{r})")
        b.put(m, f"H{r}", '=""' if k == 0 else f'=IF(D{r - 1}=0;"n/a";D{r}/D{r - 1}-1)')
        b.put(m, f"I{r}", f"=SUMPRODUCT(--(Sales.$E$2:$E$25=B{r});Sales.$D$2:$D$25)")
        b.put(m, f"J{r}", f'=IFERROR(SUMIFS(Sales.$C$2:$C$25;Sales.$E$2:$E$25;B{r};Sales.$B$2:$B$25;"North")/E{r};0)')
        b.put(m, f"K{r}", f'=C{r}&": "&TEXT(J{r};"0.0%")')
    b.rows(m, "A16", [["Year", "=SUM(D2:D13)", "=E15+SUM(E2:E13)", "=SUMPRODUCT((YEAR(Sales.A2:A25)=2024)*Sales.C2:C25)",
                       "=G13=Sales.G24-Sales.C25", '=TEXT(MAX(Sales.A2:A25);"mmm yyyy")',
                       "=INDEX(C2:C13;MATCH(MAX(D2:D13);D2:D13;0))", "=COUNTIF(F2:F13;0)",
                       '=SUMPRODUCT((TEXT(Sales.A2:A25;"yyyy-mm")="2024-02")*Sales.C2:C25)']])
    return [("Sales", "C5", 999.5), ("Sales", "A10", 45600), ("Sales", "B2", "East")]


def schedule(b):
    """Tasks that follow each other on working days (WORKDAY, NETWORKDAYS with a holiday range and
    with other weekends), percent complete at a status date, conditional formats with formulas."""
    s = b.sheet("Plan")
    b.rows(s, "A1", [["Task", "Start", "Days", "End", "Work days", "Done", "Status", "Late", "Calendar", "Intl end"]])
    b.rows(s, "L1", [["Status date", 45378], ["Holidays", 45383], ["", 45408], ["", 45413], ["", 45432]])
    for r in range(1, 6):
        s.getCellRangeByName(f"M{r}").NumberFormat = b.fmt("YYYY-MM-DD")
    tasks = [("Design", 8), ("Build", 15), ("Test", 6), ("Review", 3), ("Ship", 1), ("Support", 20)]
    hol = "$M$2:$M$5"
    for i, (task, days) in enumerate(tasks):
        r = i + 2
        b.put(s, f"A{r}", task)
        b.put(s, f"B{r}", 45358 if i == 0 else f"=WORKDAY(D{r - 1};1;{hol})", "YYYY-MM-DD")
        b.put(s, f"C{r}", days)
        b.put(s, f"D{r}", f"=WORKDAY(B{r};C{r}-1;{hol})", "YYYY-MM-DD")
        b.put(s, f"E{r}", f"=NETWORKDAYS(B{r};D{r};{hol})")
        b.put(s, f"F{r}", f"=IF($M$1<B{r};0;MIN(1;NETWORKDAYS(B{r};$M$1;{hol})/C{r}))", "0%")
        b.put(s, f"G{r}", f'=IF(F{r}=1;"done";IF(F{r}>0;"in progress";"not started"))')
        b.put(s, f"H{r}", f"=IF(AND(F{r}<1;$M$1>D{r});NETWORKDAYS(D{r};$M$1;{hol})-1;0)")
        b.put(s, f"I{r}", f"=D{r}-B{r}+1")
        b.put(s, f"J{r}", f'=WORKDAY.INTL(B{r};C{r}-1;"0000011";{hol})', "YYYY-MM-DD")
    b.rows(s, "A10", [["Overall", "=SUMPRODUCT(C2:C7;F2:F7)/SUM(C2:C7)", "=SUM(C2:C7)", "=MAX(D2:D7)",
                       "=NETWORKDAYS(B2;D7;M2:M5)", "=NETWORKDAYS.INTL(B2;D7;11;M2:M5)", '=COUNTIF(G2:G7;"done")',
                       "=NETWORKDAYS(D7;B2)", "=WORKDAY(B2;-10;M2:M5)", "=NETWORKDAYS.INTL(B2;D7;\"0010000\")"]])
    s.getCellRangeByName("D10").NumberFormat = b.fmt("YYYY-MM-DD")
    s.getCellRangeByName("I10").NumberFormat = b.fmt("YYYY-MM-DD")
    b.highlight(s, "A2:J7", "FORMULA", "$F2=1", "Good")
    b.highlight(s, "A2:J7", "FORMULA", "AND($F2<1;$M$1>$D2)", "Bad")
    b.highlight(s, "D2:D7", "FORMULA", "WEEKDAY(D2;2)>4", "Neutral")
    return [("Plan", "M1", 45420), ("Plan", "C3", 25), ("Plan", "M3", 45391)]


def finance(b):
    """A five-year model over three sheets: assumptions, yearly cash flows grown at rates, and a
    valuation with NPV, IRR, MIRR, XNPV and XIRR over dated flows, PMT of a loan, CAGR."""
    a = b.sheet("Assumptions")
    b.rows(a, "A1", [["Discount rate", 0.09], ["Growth", 0.12], ["Cost share", 0.55], ["Tax rate", 0.25],
                     ["Investment", 50000], ["Start", 45292], ["Loan", 30000], ["Loan rate", 0.06], ["Terminal growth", 0.02]])
    a.getCellRangeByName("B6").NumberFormat = b.fmt("YYYY-MM-DD")
    c = b.sheet("Cashflows")
    b.rows(c, "A1", [["Year", 0, 1, 2, 3, 4, 5]])
    b.rows(c, "A2", [["Date", "=Assumptions.B6"] + [f"=EDATE($B$2;12*{col(k)}1)" for k in range(2, 7)]])
    b.rows(c, "A3", [["Revenue", 0, 40000] + [f"={col(k - 1)}3*(1+Assumptions.$B$2)" for k in range(3, 7)]])
    b.rows(c, "A4", [["Costs", 0] + [f"={col(k)}3*Assumptions.$B$3" for k in range(2, 7)]])
    b.rows(c, "A5", [["EBIT", "=B3-B4"] + [f"={col(k)}3-{col(k)}4" for k in range(2, 7)]])
    b.rows(c, "A6", [["Tax", 0] + [f"=MAX(0;{col(k)}5*Assumptions.$B$4)" for k in range(2, 7)]])
    b.rows(c, "A7", [["Flow", "=-Assumptions.B5"] + [f"={col(k)}5-{col(k)}6" for k in range(2, 7)]])
    b.rows(c, "A8", [["Discount", "=1/(1+Assumptions.$B$1)^B1"] + [f"=1/(1+Assumptions.$B$1)^{col(k)}1" for k in range(2, 7)]])
    b.rows(c, "A9", [["Present", "=B7*B8"] + [f"={col(k)}7*{col(k)}8" for k in range(2, 7)]])
    b.rows(c, "A10", [["Cumulative", "=B7"] + [f"={col(k - 1)}10+{col(k)}7" for k in range(2, 7)]])
    b.rows(c, "A11", [["Growth", '=""'] + [f'=IF({col(k - 1)}3=0;"";{col(k)}3/{col(k - 1)}3-1)' for k in range(2, 7)]])
    for k in range(1, 7):
        c.getCellRangeByName(f"{col(k)}2").NumberFormat = b.fmt("YYYY-MM-DD")
    v = b.sheet("Valuation")
    b.rows(v, "A1", [["NPV", "=NPV(Assumptions.B1;Cashflows.C7:G7)+Cashflows.B7"],
                     ["Sum of present", "=SUM(Cashflows.B9:G9)"],
                     ["IRR", "=IRR(Cashflows.B7:G7)"],
                     ["MIRR", "=MIRR(Cashflows.B7:G7;Assumptions.B8;Assumptions.B1)"],
                     ["XNPV", "=XNPV(Assumptions.B1;Cashflows.B7:G7;Cashflows.B2:G2)"],
                     ["XIRR", "=XIRR(Cashflows.B7:G7;Cashflows.B2:G2)"],
                     ["Payment", "=PMT(Assumptions.B8/12;60;Assumptions.B7)"],
                     ["Payment due", "=PMT(Assumptions.B8/12;60;Assumptions.B7;0;1)"],
                     ["CAGR", "=(Cashflows.G3/Cashflows.C3)^(1/4)-1"],
                     ["RRI", "=ZGZ(4;Cashflows.C3;Cashflows.G3)"],
                     ["Payback year", '=IFERROR(INDEX(Cashflows.B1:G1;MATCH(TRUE();INDEX(Cashflows.B10:G10>=0;0);0));"never")'],
                     ["Terminal", "=Cashflows.G7*(1+Assumptions.B9)/(Assumptions.B1-Assumptions.B9)*Cashflows.G8"],
                     ["Value", "=B1+B12"],
                     ["FV", "=FV(Assumptions.B8/12;60;B7;Assumptions.B7)"],
                     ["PV", "=PV(Assumptions.B1;5;-10000)"],
                     ["Years to double", "=NPER(Assumptions.B2;0;-1;2)"],
                     ["Effective", "=EFFECT(Assumptions.B8;12)"],
                     ["Interest year 1", "=CUMIPMT(Assumptions.B8/12;60;Assumptions.B7;1;12;0)"],
                     ["Margin", "=SUM(Cashflows.C5:G5)/SUM(Cashflows.C3:G3)"],
                     ["Check", '=IF(ABS(B1-B2)<0.000001;"ok";"off")']])
    return [("Assumptions", "B2", 0.2), ("Assumptions", "B1", 0.15), ("Cashflows", "C3", 55000)]


def lookups(b):
    """Lookups of many kinds: grade bands by VLOOKUP's nearest match, HLOOKUP over a rate table,
    MATCH with wildcards, ranges that grow with their data (OFFSET and COUNTA), INDIRECT reading
    sheets whose names stand in cells."""
    for name, base in (("North", 100), ("South", 200), ("Far East", 300)):
        s = b.sheet(name)
        b.rows(s, "A1", [["Item", "Amount"]] + [[f"I{i}", base + i * 7] for i in range(1, 6)])
    g = b.sheet("Grades")
    b.rows(g, "A1", [["Student", "Score", "Grade", "Band", "Year", "Rate", "Exact rate"]])
    students = [("Jansen", 91), ("Johnson", 58.5), ("Jones", 74), ("Smith", 60), ("Jackson", 89.99),
                ("Larsen", 100), ("Ng", 0), ("Olsen", 79.5)]
    for i, (nm, sc) in enumerate(students):
        r = i + 2
        b.rows(g, f"A{r}", [[nm, sc]])
        b.put(g, f"C{r}", f"=VLOOKUP(B{r};$M$2:$N$6;2;TRUE())")
        b.put(g, f"D{r}", f"=VLOOKUP(B{r};$M$2:$O$6;3)")
        b.put(g, f"E{r}", 2019 + i)
        b.put(g, f"F{r}", f"=HLOOKUP(E{r};$Q$1:$U$2;2;TRUE())")
        b.put(g, f"G{r}", f"=IFERROR(HLOOKUP(E{r};$Q$1:$U$3;3;FALSE());\"no rate\")")
    b.rows(g, "M1", [["From", "Grade", "Band"], [0, "F", "low"], [60, "D", "low"], [70, "C", "mid"],
                     [80, "B", "mid"], [90, "A", "high"]])
    b.rows(g, "Q1", [[2020, 2021, 2022, 2024, 2026], [0.01, 0.015, 0.03, 0.045, 0.04], [1, 2, 3, 4, 5]])
    b.rows(g, "A12", [["First J*n", '=MATCH("J*n";A2:A9;0)', '=INDEX(A2:A9;MATCH("?o*";A2:A9;0))',
                       '=MATCH("*sen";A2:A9;0)', '=COUNTIF(A2:A9;"J*")', '=IFNA(MATCH("Z*";A2:A9;0);0)',
                       '=MATCH("j?nes";A2:A9;0)', '=VLOOKUP("*son";A2:B9;2;0)', '=MATCH(75;B2:B9)',
                       '=HLOOKUP(2023;Q1:U3;3)', '=MATCH(2023;Q1:U1;1)', '=SUMIF(A2:A9;"*sen";B2:B9)']])
    # Ranges that grow: a list with a count of its entries, summed through OFFSET.
    b.rows(g, "A15", [["List"], [5], [8], [13], [21]])
    b.rows(g, "C15", [["Count", "=COUNTA(A16:A30)"], ["Sum", "=SUM(OFFSET(A16;0;0;COUNTA(A16:A30);1))"],
                      ["Last", "=OFFSET(A15;COUNTA(A16:A30);0)"], ["Mean of last 3", "=AVERAGE(OFFSET(A16;COUNTA(A16:A30)-3;0;3;1))"],
                      ["Rows", "=ROWS(OFFSET(A16;0;0;D15;1))"], ["Index end", "=SUM(A16:INDEX(A16:A30;D15))"]])
    # Criteria with '~' before '~' and without '*' or '?'.
    b.rows(g, "H15", [["a~b", "ab", "a~~b", '=COUNTIF(H15:J15;"a~~b")', '=COUNTIF(H15:J15;"<>a~~b")'],
                      [1, 2, 4, '=SUMIF(H15:J15;"a~~b";H16:J16)', '=COUNTIFS(H15:J15;"a~~b";H16:J16;">0")']])
    # Sheets named in cells, read through INDIRECT.
    b.rows(g, "A23", [["Sheet", "Total", "Item 3", "Max", "Address"]])
    for i, sh in enumerate(("North", "South", "Far East", "West")):
        r = i + 24
        b.put(g, f"A{r}", sh)
        b.put(g, f"B{r}", f"=IFERROR(SUM(INDIRECT(\"'\"&A{r}&\"'!B2:B6\"));\"no sheet\")")
        b.put(g, f"C{r}", f"=IFERROR(INDIRECT(\"'\"&A{r}&\"'!B\"&(3+1));\"no sheet\")")
        b.put(g, f"D{r}", f"=IFERROR(MAX(INDIRECT(\"'\"&A{r}&\"'!B2:B6\"));\"no sheet\")")
        b.put(g, f"E{r}", f"=ADDRESS(2;2;4;1;A{r})")
    b.put(g, "F24", '=INDIRECT(A24&"!B2")')
    b.put(g, "F25", '=SUM(INDIRECT("B"&2&":B"&(1+COUNTA(A2:A9))))')
    b.put(g, "F26", '=INDIRECT(ADDRESS(3;2;1;1;A25))')
    b.put(g, "F27", '=INDIRECT("R2C2";FALSE())')
    return [("Grades", "B3", 95), ("Grades", "A19", 34), ("Grades", "A25", "Far East"), ("South", "B4", 1000),
            ("Grades", "Q2", 0.5)]


def arrays(b):
    """Array formulas entered over several cells (a product of two columns, TRANSPOSE, MMULT, a
    rectangle larger than its result) and in one cell (SUM(IF), MAX(IF), conditions multiplied)."""
    s = b.sheet("Arrays")
    b.rows(s, "A1", [[3, 2, "North"], [5, 4, "South"], [-2, 7, "North"], [8, 0.5, "East"], [1.5, 3, "North"]])
    b.array(s, "D1:D5", "=A1:A5*B1:B5")
    b.array(s, "F1:J2", "=TRANSPOSE(A1:B5)")
    b.rows(s, "F4", [[1, 2, 3], [4, 5, 6]])
    b.rows(s, "F7", [[1, 0], [2, 1], [0, 3]])
    b.array(s, "I4:J5", "=MMULT(F4:H5;F7:G9)")
    b.array(s, "I7:K9", "=MMULT(F7:G9;F4:H5)")
    b.array(s, "D7:D13", "=A1:A5+B1:B5")
    b.array(s, "E7:E8", "=A1:A5-1")
    b.array(s, "A15", '=SUM(IF(C1:C5="North";A1:A5*B1:B5))')
    b.array(s, "B15", '=MAX(IF(C1:C5="North";A1:A5))')
    b.array(s, "C15", '=MIN(IF(B1:B5>1;A1:A5))')
    b.array(s, "D15", "=SUM((A1:A5>0)*(B1:B5>1))")
    b.array(s, "E15", '=AVERAGE(IF(C1:C5<>"East";B1:B5))')
    b.array(s, "F15", "=SUM(A1:A5*B1:B5)")
    b.array(s, "G15", '=INDEX(C1:C5;MATCH(MAX(A1:A5*B1:B5);A1:A5*B1:B5;0))')
    b.array(s, "H15", '=SUM(IF(ISNUMBER(A1:A5);1))')
    b.array(s, "A17:C17", "=A1:C1")
    b.array(s, "A19:B20", "=MINVERSE(F7:G8)")
    b.array(s, "D19:E21", '=IF(A1:A3>2;A1:B3;"small")')
    b.array(s, "G19:G21", "=ROW(A1:A3)*10")
    b.array(s, "H19:J19", "=COLUMN(A1:C1)")
    b.rows(s, "A23", [["=SUM(D1:D5)", "=SUM(F1:J2)", "=I5+J4", "=COUNTIF(D7:D13;\">5\")", "=ISNA(D13)",
                       "=SUMPRODUCT(I7:K9)"]])
    return [("Arrays", "A3", 10), ("Arrays", "C4", "North"), ("Arrays", "G8", 4), ("Arrays", "B5", -1)]


def errors(b):
    """Errors that travel: #N/A from lookups caught by IFNA and IFERROR, #DIV/0! through a chain of
    cells and into SUM and AVERAGE, the information functions, aggregates that skip errors, and
    errors compared and joined."""
    s = b.sheet("Errors")
    b.rows(s, "A1", [["Code", "Price"], ["A", 10], ["B", 0], ["C", 4], ["D", "n/a"]])
    b.rows(s, "D1", [["Looked up", "Found", "Fallback", "Is NA", "Div", "Next", "Chain", "Type", "Safe"]])
    for i, code in enumerate(["A", "B", "Z", "D", "C"]):
        r = i + 2
        b.put(s, f"D{r}", code)
        b.put(s, f"E{r}", f"=VLOOKUP(D{r};$A$2:$B$5;2;0)")
        b.put(s, f"F{r}", f'=IFNA(E{r};"missing")')
        b.put(s, f"G{r}", f"=ISNA(E{r})")
        b.put(s, f"H{r}", f"=100/E{r}")
        b.put(s, f"I{r}", f"=H{r}*2+1")
        b.put(s, f"J{r}", f"=ROUND(I{r};2)&\" units\"")
        b.put(s, f"K{r}", f"=IFERROR(ERROR.TYPE(I{r});0)")
        b.put(s, f"L{r}", f"=IFERROR(I{r};-1)")
    b.rows(s, "A9", [["Sum", "=SUM(H2:H6)", "=SUM(L2:L6)", "=AGGREGATE(9;6;H2:H6)", "=AVERAGE(E2:E6)",
                      "=IFERROR(AVERAGE(E2:E6);\"bad\")", "=SUMIF(H2:H6;\">0\")", "=COUNT(H2:H6)", "=COUNTA(H2:H6)",
                      "=SUMPRODUCT(--ISERROR(H2:H6))", "=SUMPRODUCT(--ISNA(E2:E6))", "=COUNTIF(E2:E6;\"#N/A\")"],
                     ["Tests", "=ISERROR(H3)", "=ISERR(E4)", "=ISERR(H3)", "=ISNA(H3)", "=ERROR.TYPE(E4)",
                      "=ERROR.TYPE(H3)", "=IF(ISERROR(H3);\"div\";H3)", "=ISNUMBER(H4)", "=ISTEXT(E5)",
                      "=IFERROR(1/0;IFERROR(NA();\"inner\"))", "=IFNA(1/0;\"not na\")"],
                     ["Kinds", "=SQRT(-1)", '="a"+1', "=INDEX(A2:B5;9;1)", "=NA()", "=H3=H3", "=H3&\"x\"",
                      "=IF(TRUE();1;1/0)", "=IF(FALSE();1/0;2)", "=CHOOSE(2;1/0;3)", "=AND(TRUE();H3>0)",
                      "=MAX(H2:H6)", "=MATCH(99;B2:B5;0)"],
                     ["Around", "=IFERROR(B11;0)+IFERROR(C11;0)+IFERROR(D11;0)", "=SUMPRODUCT(IFERROR(H2:H6;0))",
                      "=AGGREGATE(4;6;H2:H6)", "=AGGREGATE(14;6;H2:H6;1)", "=COUNTIF(H2:H6;\">=0\")",
                      "=IFERROR(VLOOKUP(\"Q\";A2:B5;2;0);IFERROR(VLOOKUP(\"C\";A2:B5;2;0);0))",
                      "=IF(ISNA(MATCH(\"Z\";A2:A5;0));\"absent\";\"present\")", "=ISERROR(B9)+ISERROR(C9)"]])
    b.array(s, "B14", "=SUM(IFERROR(H2:H6;0))")
    b.array(s, "C14", "=SUM(IF(ISERROR(H2:H6);1;0))")
    b.array(s, "D14", "=MAX(IF(ISNUMBER(H2:H6);H2:H6))")
    return [("Errors", "B3", 5), ("Errors", "A5", "Z"), ("Errors", "B4", 0)]


# ---- Workbooks built around one kind of work each, stored as .xlsx and .ods -----------------------

def household(b):
    """A household budget: dated transactions with categories, monthly columns summed with SUMIFS
    over date windows, SUMPRODUCT by month and category, a plan against the actuals."""
    t = b.sheet("Transactions")
    cats = ["Rent", "Food", "Transport", "Fun", "Food", "Utilities", "Food", "Transport"]
    b.rows(t, "A1", [["Date", "Category", "Amount", "Paid by"]])
    for i in range(40):
        r = i + 2
        b.put(t, f"A{r}", 45292 + i * 9 + (i % 4), "YYYY-MM-DD")
        b.put(t, f"B{r}", cats[(i * 3) % len(cats)])
        b.put(t, f"C{r}", round(12.35 + ((i * 37) % 29) * 7.15, 2))
        b.put(t, f"D{r}", ["card", "cash", "transfer"][i % 3])
    m = b.sheet("Monthly")
    b.put(m, "A1", "Category")
    for k in range(12):
        b.put(m, f"{col(k + 1)}1", f"=DATE(2024;{k + 1};1)", "MMM YY")
    b.put(m, "N1", "Year")
    b.put(m, "O1", "Plan")
    b.put(m, "P1", "Left")
    for i, cat in enumerate(["Rent", "Food", "Transport", "Fun", "Utilities"]):
        r = i + 2
        b.put(m, f"A{r}", cat)
        for k in range(12):
            c = col(k + 1)
            b.put(m, f"{c}{r}", f'=SUMIFS(Transactions.$C$2:$C$41;Transactions.$B$2:$B$41;$A{r};'
                                f'Transactions.$A$2:$A$41;">="&{c}$1;Transactions.$A$2:$A$41;"<"&EDATE({c}$1;1))')
        b.put(m, f"N{r}", f"=SUM(B{r}:M{r})")
        b.put(m, f"O{r}", 300 + i * 125.5)
        b.put(m, f"P{r}", f"=O{r}-N{r}", "#,##0.00;[RED]-#,##0.00")
    b.rows(m, "A8", [["Total"] + [f"=SUM({col(k + 1)}2:{col(k + 1)}6)" for k in range(15)]])
    b.rows(m, "A10", [["By product", "=SUMPRODUCT((MONTH(Transactions.A2:A41)=3)*(Transactions.B2:B41=\"Food\");Transactions.C2:C41)",
                       "=SUMPRODUCT((Transactions.D2:D41=\"card\")*Transactions.C2:C41)",
                       "=SUMPRODUCT(B2:M6)", "=SUMPRODUCT(--(B8:M8>N8/12))",
                       "=SUMIFS(Transactions.C2:C41;Transactions.D2:D41;\"<>cash\";Transactions.C2:C41;\">100\")",
                       "=AVERAGEIFS(Transactions.C2:C41;Transactions.B2:B41;\"Food\")",
                       "=COUNTIFS(Transactions.B2:B41;\"F*\";Transactions.C2:C41;\"<=50\")",
                       "=MAXIFS(Transactions.C2:C41;Transactions.B2:B41;\"Transport\")",
                       "=MINIFS(Transactions.C2:C41;Transactions.D2:D41;\"cash\")",
                       "=SUMPRODUCT(O2:O6;--(P2:P6<0))", "=N8-SUM(Transactions.C2:C41)"]])
    b.highlight(m, "P2:P6", "LESS", "0", "Bad")
    return [("Transactions", "C5", 999.5), ("Transactions", "B7", "Fun")]


def classbook(b):
    """A grade book: weighted averages, RANK.EQ, PERCENTILE, letters by VLOOKUP's nearest match,
    IFERROR over missing students, conditional formats on the averages."""
    s = b.sheet("Class")
    b.rows(s, "A1", [["Student", "Quiz", "Midterm", "Final", "Weighted", "Rank", "Letter", "Above median", "Pctl"]])
    names = ["Abe", "Bea", "Cy", "Di", "Ed", "Flo", "Gil", "Hu", "Ira", "Jo", "Kai", "Liv", "Mo", "Ned"]
    for i, nm in enumerate(names):
        r = i + 2
        b.rows(s, f"A{r}", [[nm, 52 + (i * 19) % 47, 45 + (i * 29) % 54 + 0.5 * (i % 2), 50 + (i * 13) % 49]])
        b.put(s, f"E{r}", f"=ROUND(SUMPRODUCT(B{r}:D{r};$L$2:$N$2)/SUM($L$2:$N$2);2)")
        b.put(s, f"F{r}", f"=RANK.EQ(E{r};$E$2:$E$15)")
        b.put(s, f"G{r}", f"=VLOOKUP(E{r};$K$5:$L$9;2;1)")
        b.put(s, f"H{r}", f'=IF(E{r}>MEDIAN($E$2:$E$15);"yes";"no")')
        b.put(s, f"I{r}", f"=PERCENTRANK.INC($E$2:$E$15;E{r};4)")
        b.put(s, f"J{r}", f'=IFNA(IFS(E{r}>=85;"honours";E{r}<60;"at risk");"-")&" "&'
                          f'IFNA(SWITCH(F{r};1;"first";2;"second";3;"third");"")')
    b.rows(s, "K1", [["Weights", "Quiz", "Midterm", "Final"], ["", 0.2, 0.3, 0.5]])
    b.rows(s, "K4", [["From", "Letter"], [0, "F"], [60, "D"], [70, "C"], [80, "B"], [90, "A"]])
    b.rows(s, "A18", [["Lookup", "Gil", "Zed", "ed"],
                      ["Weighted", "=IFERROR(VLOOKUP(B18;$A$2:$E$15;5;0);\"no such student\")",
                       "=IFERROR(VLOOKUP(C18;$A$2:$E$15;5;0);\"no such student\")",
                       "=IFERROR(VLOOKUP(D18;$A$2:$E$15;5;FALSE());\"no such student\")"],
                      ["Stats", "=AVERAGE(E2:E15)", "=PERCENTILE(E2:E15;0.25)", "=PERCENTILE.EXC(E2:E15;0.8)",
                       "=PERCENTILE.INC(B2:B15;0.5)", "=QUARTILE.EXC(C2:C15;1)", "=RANK.EQ(70;E2:E15;1)",
                       "=RANK.AVG(D5;D2:D15)", "=COUNTIF(G2:G15;\">=C\")", "=STDEV.P(E2:E15)",
                       "=AVERAGEA(B2:B15)", "=TRIMMEAN(E2:E15;0.2)"],
                      ["Best", "=INDEX(A2:A15;MATCH(MAX(E2:E15);E2:E15;0))", "=LARGE(E2:E15;3)",
                       "=SMALL(E2:E15;2)", "=MAX(F2:F15)", "=COUNTIFS(G2:G15;\"A\")+COUNTIFS(G2:G15;\"B\")"]])
    b.highlight(s, "E2:E15", "GREATER_EQUAL", "90", "Good")
    b.highlight(s, "E2:E15", "LESS", "60", "Bad")
    b.highlight(s, "A2:A15", "FORMULA", "$F2<=3", "Accent")
    return [("Class", "D4", 99), ("Class", "M2", 0.4)]


def amortisation(b):
    """A loan schedule with PMT, IPMT, PPMT, dates by EDATE and month ends by EOMONTH, an extra
    payment column and the balance checked against the closing sums."""
    s = b.sheet("Schedule")
    b.rows(s, "A1", [["Amount", 180000], ["Rate", 0.0425], ["Years", 2], ["First payment", 45337],
                     ["Payment", "=PMT(B2/12;B3*12;-B1)"], ["Payment in advance", "=PMT(B2/12;B3*12;-B1;0;1)"],
                     ["Periods", "=B3*12"]])
    s.getCellRangeByName("B4").NumberFormat = b.fmt("DD/MM/YYYY")
    b.rows(s, "A9", [["No", "Due", "Month end", "Opening", "Interest", "Principal", "Closing", "IPMT", "PPMT",
                      "Check", "Days"]])
    for n in range(1, 25):
        r = n + 9
        b.put(s, f"A{r}", n)
        b.put(s, f"B{r}", f"=EDATE($B$4;A{r}-1)", "DD/MM/YYYY")
        b.put(s, f"C{r}", f"=EOMONTH($B$4;A{r}-1)", "DD/MM/YYYY")
        b.put(s, f"D{r}", "=$B$1" if n == 1 else f"=G{r - 1}", "#,##0.00")
        b.put(s, f"E{r}", f"=ROUND(D{r}*$B$2/12;2)")
        b.put(s, f"F{r}", f"=IF(A{r}=$B$7;D{r};ROUND($B$5;2)-E{r})")
        b.put(s, f"G{r}", f"=D{r}-F{r}")
        b.put(s, f"H{r}", f"=IPMT($B$2/12;A{r};$B$7;-$B$1)")
        b.put(s, f"I{r}", f"=PPMT($B$2/12;A{r};$B$7;-$B$1)")
        b.put(s, f"J{r}", f"=ROUND(H{r}+I{r}-$B$5;9)")
        b.put(s, f"K{r}", f"=C{r}-B{r}")
    b.rows(s, "A35", [["Totals", "=SUM(E10:E33)", "=SUM(F10:F33)", "=SUM(H10:H33)", "=SUM(I10:I33)",
                       "=CUMIPMT(B2/12;B7;B1;1;12;0)", "=CUMPRINC(B2/12;B7;B1;13;24;0)", "=FV(B2/12;12;-B5;B1)",
                       "=PV(B2/12;B7;-B5)", "=NPER(B2/12;-B5;B1)", "=RATE(B7;-B5;B1)*12",
                       "=EOMONTH(B4;-1)+1", "=EDATE(DATE(2024;1;31);1)", "=EOMONTH(DATE(2024;2;10);12)"]])
    return [("Schedule", "B2", 0.0599), ("Schedule", "B4", 45351)]


def hours(b):
    """A time sheet: clock-in and clock-out times, breaks, hours as numbers and as texts, durations
    typed as texts and read back with TIMEVALUE and VALUE, working days with NETWORKDAYS and
    WORKDAY.INTL on a custom weekend."""
    s = b.sheet("Hours")
    b.rows(s, "A1", [["Date", "In", "Out", "Break", "Worked", "Hours", "Text", "Decimal", "Late", "Hour in",
                      "Duration text", "From text"]])
    rows = [(45418, 8, 5, 17, 0, "0:30"), (45419, 9, 12, 18, 45, "0:45"), (45420, 7, 55, 16, 10, "1:00"),
            (45421, 10, 0, 19, 30, "0:20"), (45422, 22, 15, 6, 5, "0:30"), (45425, 8, 30, 12, 0, "0:00")]
    for i, (day, h1, m1, h2, m2, brk) in enumerate(rows):
        r = i + 2
        b.put(s, f"A{r}", day, "YYYY-MM-DD")
        b.put(s, f"B{r}", f"=TIME({h1};{m1};0)", "HH:MM")
        b.put(s, f"C{r}", f"=TIME({h2};{m2};0)", "HH:MM")
        b.put(s, f"D{r}", brk)
        b.put(s, f"E{r}", f"=MOD(C{r}-B{r};1)-TIMEVALUE(D{r})", "[HH]:MM")
        b.put(s, f"F{r}", f"=ROUND(E{r}*24;4)")
        b.put(s, f"G{r}", f'=TEXT(E{r};"[h]:mm")')
        b.put(s, f"H{r}", f"=HOUR(E{r})+MINUTE(E{r})/60")
        b.put(s, f"I{r}", f"=B{r}>TIME(9;0;0)")
        b.put(s, f"J{r}", f"=HOUR(B{r})")
        b.put(s, f"K{r}", f'=INT(F{r})&"h "&TEXT(MINUTE(E{r});"00")&"m"')
        b.put(s, f"L{r}", f'=VALUE(D{r})*24*60')
    b.array(s, "M2:M7", '=CHOOSE(WEEKDAY(A2:A7;2);"Mon";"Tue";"Wed";"Thu";"Fri";"Sat";"Sun")')
    # A shift code per row named through CHOOSE over the column of codes.
    b.rows(s, "P1", [["Shift"], [1], [1], [1], [2], [3], [1]])
    b.array(s, "Q2:Q7", '=CHOOSE(P2:P7;"day";"late";"night")')
    b.rows(s, "N1", [["Holidays"], [45421], [45432]])
    s.getCellRangeByName("N2:N3").NumberFormat = b.fmt("YYYY-MM-DD")
    b.rows(s, "A10", [["Total", "=SUM(E2:E7)", '=TEXT(B10;"[h]:mm:ss")', "=SUM(F2:F7)", "=ROUND(B10*24;6)",
                       "=NETWORKDAYS(A2;A7)", "=NETWORKDAYS(A2;A7;N2:N3)", '=NETWORKDAYS.INTL(A2;A7;"0000110")',
                       '=WORKDAY.INTL(A2;5;"0000110";N2:N3)', "=WORKDAY.INTL(A7;-3;7)", "=WORKDAY.INTL(A2;10;11)",
                       "=WORKDAY(A7;1;N2:N3)", "=COUNTIF(I2:I7;TRUE())", '=SUM(TIMEVALUE("1:15");TIMEVALUE("2:50"))',
                       '=MINUTE("12:47")+SECOND(TIME(1;2;33))', '=TIME(25;70;0)', '=HOUR(0.99999)']])
    for c in ("J10", "K10", "L10"):
        s.getCellRangeByName(c).NumberFormat = b.fmt("YYYY-MM-DD")
    # Edits that a macro's Range.Value writes as LibreOffice stores them: a text such as "0:15"
    # would become a time there, as it does when typed.
    return [("Hours", "C3", 0.8125), ("Hours", "A7", 45426), ("Hours", "N3", 45419)]


def cleaning(b):
    """Imported texts cleaned up: spaces and control characters dropped, names put in proper
    case, codes split with FIND and MID, numbers in texts read with VALUE, joined with TEXTJOIN,
    formatted with TEXT."""
    s = b.sheet("Clean")
    # Control characters reach the cleaning formulas through CHAR (row 10): LibreOffice stores a
    # tab or a bell typed into a cell as text it does not read back the same way.
    raw = ["  john   SMITH ", "MARY-ann o'neil", "  peter   parker  ", "ÉLODIE durand", "", "bob"]
    codes = ["SKU-0042-RED", "SKU-1-BLUE", "sku-777-green", "NOPE", "SKU--X", "SKU-12-"]
    amounts = ["1,234.50", " 17 ", "3.5E2", "12%", "abc", "$45.10"]
    b.rows(s, "A1", [["Raw", "Code", "Amount", "Trimmed", "Proper", "Clean", "Part", "Colour", "Number",
                      "Label", "Initials", "Dashes", "Padded", "Exact"]])
    for i in range(6):
        r = i + 2
        b.put(s, f"A{r}", raw[i])
        b.put(s, f"B{r}", codes[i])
        b.put(s, f"C{r}", amounts[i])
        b.rows(s, f"D{r}", [[f"=TRIM(A{r})", f"=PROPER(TRIM(CLEAN(A{r})))", f'=LEN(CLEAN(A{r}))',
                             f'=IFERROR(MID(B{r};FIND("-";B{r})+1;FIND("-";B{r};FIND("-";B{r})+1)-FIND("-";B{r})-1);"?")',
                             f'=IFERROR(RIGHT(B{r};LEN(B{r})-FIND("-";B{r};FIND("-";B{r})+1));"none")',
                             f'=IFERROR(VALUE(TRIM(C{r}));"not a number")',
                             f'=TEXT(IFERROR(VALUE(TRIM(C{r}));0);"#,##0.00")&" "&LOWER(B{r})',
                             f'=IFERROR(LEFT(TRIM(A{r});1)&MID(TRIM(A{r});FIND(" ";TRIM(A{r}))+1;1);"")',
                             f'=LEN(B{r})-LEN(SUBSTITUTE(B{r};"-";""))', f'=REPT("0";6-LEN(D{r}))&LEFT(D{r};6)',
                             f'=EXACT(UPPER(B{r});B{r})']])
    b.rows(s, "A10", [["Joined", '=TEXTJOIN(", ";TRUE();D2:D7)', '=TEXTJOIN("|";FALSE();G2:G7)',
                       '=CONCATENATE(D2;" & ";D3)', '=SUBSTITUTE(B2;"-";"/";2)', '=SEARCH("blue";B3)',
                       '=IFERROR(FIND("blue";B3);0)', '=TEXT(1234.5678;"0.0")', '=TEXT(0.25;"0%")',
                       '=TEXT(45366;"dd mmm yyyy")', '=VALUE("  42  ")', '=VALUE("1e3")', '=TRIM("  a  b  ")',
                       '=CODE(MID(A4;1;1))', '=UNICODE("É")', '=UPPER("straße")', '=LEN(CHAR(9)&"x")',
                       '=CLEAN(CHAR(7)&"ok"&CHAR(31))', '=FIXED(1234.567;1)', '=DOLLAR(1234.567;2)',
                       '=REPLACE("abcdef";2;3;"XY")', '=T(A2)&N("x")', '=TEXTJOIN("-";TRUE();"a";"";"b")']])
    return [("Clean", "A3", "  ZOE   lee "), ("Clean", "C3", "n/a"), ("Clean", "B4", "SKU-9-TEAL")]


def stockroom(b):
    """An inventory: items looked up by INDEX/MATCH in both directions, COUNTIFS with wildcards,
    named ranges read through OFFSET and INDIRECT, a list validation and reorder flags."""
    s = b.sheet("Stock")
    items = [("BLT-M6-20", "Bolt M6x20", "Fasteners", 320, 100, 0.12), ("BLT-M8-30", "Bolt M8x30", "Fasteners", 45, 80, 0.21),
             ("NUT-M6", "Nut M6", "Fasteners", 900, 200, 0.03), ("WSH-M6", "Washer M6", "Fasteners", 12, 150, 0.02),
             ("BRK-L-01", "Bracket L", "Brackets", 64, 20, 2.35), ("BRK-T-02", "Bracket T", "Brackets", 8, 25, 3.1),
             ("HNG-50", "Hinge 50mm", "Hinges", 40, 40, 4.75), ("HNG-75*", "Hinge 75mm", "Hinges", 0, 10, 6.2)]
    b.rows(s, "A1", [["SKU", "Name", "Group", "On hand", "Reorder at", "Cost", "Value", "Reorder"]])
    for i, it in enumerate(items):
        r = i + 2
        b.rows(s, f"A{r}", [list(it)])
        b.put(s, f"G{r}", f"=D{r}*F{r}")
        b.put(s, f"H{r}", f'=IF(D{r}<=E{r};"order "&(2*E{r}-D{r});"")')
    b.name("SKUs", "$Stock.$A$2:$A$9")
    b.name("OnHand", "$Stock.$D$2:$D$9")
    b.name("Groups", "$Stock.$C$2:$C$9")
    b.name("StockTable", "$Stock.$A$1:$H$9")
    q = b.sheet("Query")
    b.rows(q, "A1", [["SKU", "HNG-50"], ["Field", "Cost"], ["Group", "Fasteners"], ["Range name", "OnHand"]])
    b.list_validation(q, "B3", '"Fasteners";"Brackets";"Hinges"')
    b.list_validation(q, "B2", "$Stock.$B$1:$H$1")
    b.rows(q, "A6", [["Found", "=INDEX(Stock.A1:H9;MATCH(B1;SKUs;0)+1;MATCH(B2;Stock.A1:H1;0))",
                      "=INDEX(SKUs;MATCH(MAX(OnHand);OnHand;0))", "=INDEX(Stock.B2:B9;MATCH(\"*M8*\";Stock.A2:A9;0))",
                      "=IFERROR(INDEX(Stock.B2:B9;MATCH(\"ZZZ\";SKUs;0));\"not stocked\")",
                      "=INDEX(StockTable;3;2)", "=MATCH(\"Hinge*\";Stock.B1:B9;0)", "=INDEX(Stock.D2:D9;MATCH(B1;SKUs;0))"],
                     ["Counts", '=COUNTIFS(SKUs;"BLT-*")', '=COUNTIFS(SKUs;"???-M6*";OnHand;">100")',
                      '=COUNTIFS(Stock.B2:B9;"*mm";Groups;B3)', '=COUNTIF(SKUs;"*~*")', '=COUNTIF(SKUs;"HNG-75~*")',
                      '=SUMIFS(OnHand;Groups;B3;SKUs;"<>NUT*")', '=COUNTIFS(Groups;"<>Fasteners")',
                      '=COUNTIF(Stock.H2:H9;"order*")', '=SUMPRODUCT(--(OnHand<=Stock.E2:E9))'],
                     ["Names", "=SUM(INDIRECT(B4))", "=SUM(OFFSET(Stock.D1;1;0;ROWS(SKUs);1))",
                      "=SUM(OFFSET(Stock.D2;MATCH(B3;Groups;0)-1;0;COUNTIF(Groups;B3);1))",
                      "=AVERAGE(OFFSET(OnHand;0;2))", '=SUM(INDIRECT("Stock!G2:G"&(1+ROWS(SKUs))))',
                      '=INDIRECT("Stock!B"&MATCH(B1;Stock.A1:A9;0))', "=ROWS(INDIRECT(\"SKUs\"))",
                      "=SUMPRODUCT(OnHand;Stock.F2:F9)", "=COUNTA(OFFSET(StockTable;0;0;1))"]])
    return [("Stock", "D4", 50), ("Query", "B1", "BLT-M8-30"), ("Query", "B3", "Hinges")]


def statistics(b):
    """Measurements and their statistics: STDEV.S, CORREL, a LINEST array over two predictors,
    FORECAST and TREND, NORM.DIST and its inverse, T.TEST of two samples."""
    s = b.sheet("Stats")
    b.rows(s, "A1", [["x1", "x2", "y", "Group B"]])
    for i in range(15):
        r = i + 2
        x1 = 1 + i * 0.75
        x2 = (i * 7) % 5 + 0.5
        y = round(3.2 + 1.9 * x1 - 0.8 * x2 + ((i * 13) % 7 - 3) * 0.37, 3)
        b.rows(s, f"A{r}", [[x1, x2, y, round(y + 0.6 + ((i * 5) % 4) * 0.21, 3)]])
    b.array(s, "F2:H6", "=LINEST(C2:C16;A2:B16;1;1)")
    b.array(s, "F8:G8", "=LINEST(C2:C16;A2:A16)")
    b.array(s, "F10:F12", "=TREND(C2:C16;A2:A16;A17:A19)")
    b.rows(s, "A17", [[12.5], [13.25], [14]])
    b.rows(s, "J1", [["Mean", "=AVERAGE(C2:C16)"], ["Stdev.S", "=STDEV.S(C2:C16)"], ["Stdev.P", "=STDEV.P(C2:C16)"],
                     ["Var.S", "=VAR.S(C2:C16)"], ["Correl", "=CORREL(A2:A16;C2:C16)"], ["Pearson", "=PEARSON(B2:B16;C2:C16)"],
                     ["RSQ", "=RSQ(C2:C16;A2:A16)"], ["Slope", "=SLOPE(C2:C16;A2:A16)"], ["Intercept", "=INTERCEPT(C2:C16;A2:A16)"],
                     ["Forecast", "=FORECAST(20;C2:C16;A2:A16)"], ["Forecast.Linear", "=FORECAST.LINEAR(A17;C2:C16;A2:A16)"],
                     ["STEYX", "=STEYX(C2:C16;A2:A16)"], ["Covariance", "=COVARIANCE.S(A2:A16;C2:C16)"],
                     ["Norm.Dist", "=NORM.DIST(K1+1;K1;K2;TRUE())"], ["Norm pdf", "=NORM.DIST(K1;K1;K2;FALSE())"],
                     ["Norm.Inv", "=NORM.INV(0.975;K1;K2)"], ["Norm.S.Dist", "=NORM.S.DIST(1.96;TRUE())"],
                     ["Z", "=STANDARDIZE(C5;K1;K2)"], ["T.Test paired", "=T.TEST(C2:C16;D2:D16;2;1)"],
                     ["T.Test equal", "=T.TEST(C2:C16;D2:D16;2;2)"], ["T.Test unequal", "=T.TEST(C2:C16;D2:D16;1;3)"],
                     ["T.Dist.2T", "=T.DIST.2T(2.1;14)"], ["T.Inv.2T", "=T.INV.2T(0.05;14)"],
                     ["Confidence", "=CONFIDENCE.T(0.05;K2;COUNT(C2:C16))"], ["Skew", "=SKEW(C2:C16)"],
                     ["Kurt", "=KURT(C2:C16)"], ["Median", "=MEDIAN(C2:C16)"], ["Geomean", "=GEOMEAN(A2:A16)"],
                     ["Devsq", "=DEVSQ(C2:C16)"], ["Chisq", "=CHISQ.DIST.RT(3.5;2)"], ["Expon", "=EXPON.DIST(1;0.5;TRUE())"],
                     ["Binom", "=BINOM.DIST(3;10;0.25;FALSE())"], ["Poisson", "=POISSON.DIST(2;3;TRUE())"],
                     ["F.Test", "=F.TEST(C2:C16;D2:D16)"], ["Mode.Sngl", "=MODE.SNGL(B2:B16)"],
                     ["Rsq of fit", "=INDEX(LINEST(C2:C16;A2:B16;1;1);3;1)"]])
    return [("Stats", "C4", 9.5), ("Stats", "A17", 3)]


def engineering(b):
    """Rounding to steps, number bases, unit conversions, divisors and matrices, as an
    engineering sheet uses them."""
    s = b.sheet("Engineering")
    vals = [2.345, -2.345, 7.5, -7.5, 12.25, 0.005, 1234.5678, -0.49]
    b.rows(s, "A1", [["x", "ROUND", "ROUND -1", "MROUND", "CEILING.MATH", "CEILING.MATH neg", "FLOOR", "FLOOR.MATH",
                      "ROUNDUP", "ROUNDDOWN", "EVEN", "ODD", "INT", "TRUNC", "CEILING"]])
    for i, v in enumerate(vals):
        r = i + 2
        b.put(s, f"A{r}", v)
        b.rows(s, f"B{r}", [[f"=ROUND(A{r};2)", f"=ROUND(A{r};-1)", f"=MROUND(A{r};SIGN(A{r})*0.5)",
                             f"=CEILING.MATH(A{r};0.2)", f"=CEILING.MATH(A{r};1;1)", f"=FLOOR(A{r};SIGN(A{r})*0.25)",
                             f"=FLOOR.MATH(A{r};2;1)", f"=ROUNDUP(A{r};1)", f"=ROUNDDOWN(A{r};1)", f"=EVEN(A{r})",
                             f"=ODD(A{r})", f"=INT(A{r})", f"=TRUNC(A{r})", f"=CEILING(A{r};SIGN(A{r}))"]])
    b.rows(s, "A11", [["n", "BASE 2", "BASE 16", "DEC2HEX", "DEC2BIN", "DEC2OCT", "HEX2DEC", "BIN2DEC", "DECIMAL",
                       "GCD", "LCM", "FACT", "COMBIN", "ROMAN"]])
    for i, n in enumerate([10, 255, 4096, 37, 1000, 511]):
        r = i + 12
        b.put(s, f"A{r}", n)
        b.rows(s, f"B{r}", [[f"=BASE(A{r};2)", f"=BASE(A{r};16;6)", f"=DEC2HEX(A{r})", f"=DEC2BIN(MOD(A{r};512))",
                             f"=DEC2OCT(A{r};6)", f"=HEX2DEC(D{r})", f'=BIN2DEC(E{r})', f'=DECIMAL(C{r};16)',
                             f"=GCD(A{r};360)", f"=LCM(A{r};12)", f"=FACT(MOD(A{r};11))", f"=COMBIN(12;MOD(A{r};13))",
                             f"=ROMAN(A{r})"]])
    # CONVERT of units is LibreOffice's add-in function: its API name is the add-in's own (the
    # plain name CONVERT is LibreOffice's older currency conversion).
    b.rows(s, "A19", [["Convert"] + [f"={CONVERT}({args})" for args in (
        '100;"km";"mi"', '72;"F";"C"', '1;"lbm";"kg"', '2.5;"hr";"mn"', '1;"gal";"l"', '1000;"W";"HP"',
        '1;"atm";"Pa"', '30;"cm";"in"', '1;"kWh";"J"', '5;"m2";"ft2"', '1;"xyz";"m"')]])
    b.rows(s, "A21", [["Sums", "=SUMSQ(A2:A9)", "=SUMSQ(3;4)", "=GCD(A12:A17)", "=LCM(4;6;10)",
                       "=SUMX2MY2(A2:A5;A6:A9)", "=SQRTPI(2)", "=MOD(-7;3)", "=QUOTIENT(-7;2)", "=POWER(2;0.5)",
                       "=LOG(1000)", "=LN(EXP(2))", "=DEGREES(PI())", "=ATAN2(1;1)", "=HEX2BIN(\"1F\";8)",
                       "=BITAND(12;10)", "=BITXOR(12;10)", "=BITLSHIFT(3;4)", "=DELTA(5;5)", "=GESTEP(-1)",
                       "=IMABS(\"3+4i\")", "=IMSUM(\"1+2i\";\"3-i\")", "=SERIESSUM(0.5;0;1;A12:A14)"]])
    b.rows(s, "A23", [[1, 2, 3], [4, 5, 6]])
    b.rows(s, "A26", [[2, 0], [1, 3], [0, 1]])
    b.array(s, "E23:F24", "=MMULT(A23:C24;A26:B28)")
    b.array(s, "H23:J25", "=MMULT(A26:B28;A23:C24)")
    b.put(s, "E26", "=MDETERM(H23:J25)")
    b.put(s, "F26", "=MDETERM(E23:F24)")
    b.put(s, "G26", "=SUMPRODUCT(A23:C24;A23:C24)")
    b.array(s, "E27:F28", "=MINVERSE(E23:F24)")
    b.array(s, "H27:I28", "=MUNIT(2)")
    b.put(s, "K23", "=SUM(MMULT(A23:C24;A26:B28))")
    return [("Engineering", "A4", 7.45), ("Engineering", "A13", 300)]


def calendar(b):
    """Dates worked with: ages by DATEDIF, fractions of years by YEARFRAC in every basis, week
    numbers by WEEKNUM and ISOWEEKNUM, day names by TEXT, quarters, month ends, leap days."""
    s = b.sheet("Dates")
    b.rows(s, "A1", [["Start", "End", "Years", "Months", "Days", "MD", "YM", "YD", "Basis 0", "Basis 1", "Basis 2",
                      "Basis 3", "Basis 4", "Day", "Week", "ISO week", "Week Mon", "Quarter", "Days360"]])
    pairs = [(36526, 45366), (44985, 45351), (45291, 45292), (40602, 45350), (45322, 45688), (43890, 45716),
             (45657, 46022), (45017, 45046)]
    for i, (a, z) in enumerate(pairs):
        r = i + 2
        b.put(s, f"A{r}", a, "YYYY-MM-DD")
        b.put(s, f"B{r}", z, "YYYY-MM-DD")
        b.rows(s, f"C{r}", [[f'=DATEDIF(A{r};B{r};"y")', f'=DATEDIF(A{r};B{r};"m")', f'=DATEDIF(A{r};B{r};"d")',
                             f'=DATEDIF(A{r};B{r};"md")', f'=DATEDIF(A{r};B{r};"ym")', f'=DATEDIF(A{r};B{r};"yd")',
                             f"=YEARFRAC(A{r};B{r})", f"=YEARFRAC(A{r};B{r};1)", f"=YEARFRAC(A{r};B{r};2)",
                             f"=YEARFRAC(A{r};B{r};3)", f"=YEARFRAC(A{r};B{r};4)", f'=TEXT(B{r};"dddd")',
                             f"=WEEKNUM(B{r})", f"=ISOWEEKNUM(B{r})", f"=WEEKNUM(B{r};2)",
                             f'="Q"&ROUNDUP(MONTH(B{r})/3;0)&" "&YEAR(B{r})', f"=DAYS360(A{r};B{r})"]])
    b.rows(s, "A11", [["More", '=TEXT(DATE(2024;2;29);"dddd d mmmm yyyy")', '=TEXT(A2;"ddd")', '=TEXT(B3;"mmm")',
                       "=DATE(2024;13;1)", "=DATE(2023;2;29)", "=EOMONTH(DATE(2024;1;31);1)", "=WEEKDAY(B4)",
                       "=WEEKDAY(B4;3)", "=WEEKNUM(DATE(2024;1;1);21)", "=ISOWEEKNUM(DATE(2021;1;3))",
                       "=WEEKNUM(DATE(2023;1;1);11)", "=DATEVALUE(\"2024-03-15\")", "=DAY(EOMONTH(DATE(2100;2;1);0))",
                       "=YEAR(60)", "=DATEDIF(DATE(2024;1;31);DATE(2024;3;1);\"md\")", "=DAYS(B2;A2)",
                       "=NETWORKDAYS(A9;B9)", "=EDATE(DATE(2024;8;31);-6)", "=DAYS360(DATE(2024;1;31);DATE(2024;3;31);TRUE())",
                       '=TEXT(A3;"yyyy-mm-dd hh:mm:ss")', '=TEXT(45366.75;"h AM/PM")']])
    return [("Dates", "B2", 45500), ("Dates", "A5", 41000)]


def names3d(b):
    """Three region sheets with the same layout, names for the workbook and names scoped to one
    sheet (the same name meaning a different range on each sheet), 3-D references over the run
    of sheets."""
    for i, nm in enumerate(["East", "West", "North"]):
        s = b.sheet(nm)
        b.rows(s, "A1", [["Month", "Sales", "Costs"]] +
               [[MONTHS[m], 1000 + i * 250 + m * 37.5, 600 + i * 90 + (m * 11) % 7 * 13] for m in range(6)] +
               [["Total", "=SUM(B2:B7)", "=SUM(C2:C7)"], ["Margin", "=Sales_local-Costs_local", "=B9/B8"]])
        base = uno.createUnoStruct("com.sun.star.table.CellAddress")
        base.Sheet = i
        s.NamedRanges.addNewByName("Sales_local", f"${nm}.$B$8", base, 0)
        s.NamedRanges.addNewByName("Costs_local", f"${nm}.$C$8", base, 0)
        s.NamedRanges.addNewByName("Bonus", str(0.01 * (i + 1)), base, 0)
        b.put(s, "D1", "Bonus")
        b.put(s, "D2", "=ROUND(B8*Bonus;2)")
    b.name("Bonus", "0.5")
    b.name("AllSalesEast", "$East.$B$2:$B$7")
    b.name("Target", "7000")
    t = b.sheet("Total")
    b.rows(t, "A1", [["All sales", "=SUM(East.B2:North.B7)"], ["All costs", "=SUM($East.$C$8:$North.$C$8)"],
                     ["Mean sale", "=AVERAGE(East.B2:North.B7)"], ["Max month", "=MAX(East.B2:North.B7)"],
                     ["Count", "=COUNT(East.A1:North.C9)"], ["Bonus here", "=Bonus"], ["Bonus East", "=East.D2"],
                     ["Bonus sum", "=East.D2+West.D2+North.D2"], ["East sales", "=SUM(AllSalesEast)"],
                     ["Against target", "=B1/Target/3"], ["Margins", "=East.B9+West.B9+North.B9"],
                     ["Product", "=SUMPRODUCT(East.B2:B7;West.C2:C7)"], ["Jan all", "=SUM(East.B2:North.B2)"],
                     ["Min cost", "=MIN(East.C2:North.C7)"], ["Count if", "=COUNTIF(East.B2:B7;\">1100\")+COUNTIF(North.B2:B7;\">1600\")"]])
    return [("West", "B3", 5000), ("East", "C2", 10)]


def onpurpose(b):
    """Errors made on purpose and caught: #DIV/0!, #N/A, #VALUE!, #NUM! and #REF! produced, tested
    by ISERROR, ISNA and ERROR.TYPE, caught by IFNA and IFERROR, and skipped by AGGREGATE in its
    several functions and options."""
    s = b.sheet("Errors")
    b.rows(s, "A1", [["Value", "Ratio", "Lookup", "Caught", "Is error", "Is NA", "Type", "Text"]])
    vals = [10, 0, 4, "x", -2, 25]
    for i, v in enumerate(vals):
        r = i + 2
        b.put(s, f"A{r}", v)
        b.rows(s, f"B{r}", [[f"=100/A{r}", f"=MATCH(A{r};$J$2:$J$5;0)", f'=IFNA(C{r};"not listed")',
                             f"=ISERROR(B{r})", f"=ISNA(C{r})", f"=IFERROR(ERROR.TYPE(B{r});\"-\")",
                             f'=IFERROR(SQRT(A{r})&"";"no root")']])
    b.rows(s, "J1", [["List"], [10], [4], [25], [7]])
    b.rows(s, "A10", [["Aggregates", "=AGGREGATE(9;6;B2:B7)", "=AGGREGATE(1;6;B2:B7)", "=AGGREGATE(4;6;B2:B7)",
                       "=AGGREGATE(5;6;B2:B7)", "=AGGREGATE(2;6;B2:B7)", "=AGGREGATE(14;6;B2:B7;2)",
                       "=AGGREGATE(15;6;B2:B7;1)", "=AGGREGATE(12;6;B2:B7)", "=AGGREGATE(16;6;B2:B7;0.5)",
                       "=AGGREGATE(9;4;B2:B7)", "=AGGREGATE(3;6;B2:B7)"],
                      ["Made", "=1/0", "=NA()", '="a"*2', "=LN(0)", "=INDEX(A2:A7;10)", "=SUM(B2:B7)",
                       "=IFERROR(B11;\"caught\")", "=IFNA(C11;\"na\")", "=IFNA(B11;\"na\")", "=ERROR.TYPE(E11)",
                       "=ISERROR(F11)", "=ISNA(VLOOKUP(\"q\";A2:B7;2;0))"],
                      ["Around", "=SUM(A2:A7)", "=COUNT(B2:B7)", "=COUNTA(B2:B7)", "=SUMPRODUCT(--ISERROR(B2:G7))",
                       "=SUMPRODUCT(--ISNA(C2:C7))", "=IFERROR(AVERAGE(B2:B7);-1)", "=AGGREGATE(9;6;B2:B7)/AGGREGATE(2;6;B2:B7)",
                       "=COUNTIF(B2:B7;\"#DIV/0!\")", "=IF(ISERROR(MATCH(99;J2:J5;0));\"absent\";\"there\")",
                       "=IFERROR(1/0;1/0)", "=ISERROR(IFERROR(1/0;1/0))"]])
    return [("Errors", "A3", 5), ("Errors", "J5", "x")]


def circular(b):
    """A circular reference on purpose, as iterative calculation solves it: a fee that is a share
    of a total that includes the fee, and interest on an average balance that includes the interest."""
    s = b.sheet("Circular")
    doc = b.doc
    doc.IsIterationEnabled = True
    doc.IterationCount = 100
    doc.IterationEpsilon = 0.001
    b.rows(s, "A1", [["Net", 1000], ["Fee rate", 0.05], ["Fee", "=ROUND(B4*B2;6)"], ["Gross", "=B1+B3"],
                     ["Opening", 5000], ["Rate", 0.06], ["Interest", "=B8*B6"], ["Average", "=(B5+B9)/2"],
                     ["Closing", "=B5+B7"], ["Outside", "=B4*2"], ["Plain", "=B1+B5"]])
    return [("Circular", "B1", 2000)]


BOOKS = {"budget": (budget, True), "invoice": (invoice, False), "loan": (loan, False),
         "dashboard": (dashboard, True), "timesheet": (timesheet, True), "gradebook": (gradebook, False),
         "links": (links, False), "chain": (chain, False), "report": (report, False),
         "inventory": (inventory, False), "sales": (sales, False), "schedule": (schedule, False),
         "finance": (finance, False), "lookups": (lookups, False), "arrays": (arrays, False),
         "errors": (errors, False), "household": (household, True), "classbook": (classbook, True),
         "amortisation": (amortisation, True), "hours": (hours, True), "cleaning": (cleaning, True),
         "stockroom": (stockroom, True), "statistics": (statistics, True), "engineering": (engineering, True),
         "calendar": (calendar, True), "names3d": (names3d, True), "onpurpose": (onpurpose, True),
         "circular": (circular, True)}
XLSX = "Calc MS Excel 2007 XML"
EXCEL_A1 = 2  # formula::FormulaGrammar::CONV_XL_A1


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def make(desktop, smgr, ctx, outdir, name, fn, ods):
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
    edits = fn(Book(doc, smgr, ctx))
    doc.calculateAll()
    draft = os.path.join(outdir, f"{name}-draft.xlsx")
    doc.storeToURL(url(draft), (prop("FilterName", XLSX),))
    doc.close(True)
    # The draft loaded as a user opens the file, fully recalculated, then stored; then the edits,
    # a recalculation and the changed file.
    book = desktop.loadComponentFromURL(url(draft), "_blank", 0, (prop("Hidden", True),))
    # Texts that name cells (INDIRECT, ADDRESS) in the syntax of .xlsx files: 'Q1 Sales'!B5. A file
    # that LibreOffice itself wrote is otherwise read with its own syntax ('Q1 Sales'.B5).
    book.createInstance("com.sun.star.document.Settings").setPropertyValue("SyntaxStringRef", EXCEL_A1)
    book.calculateAll()
    book.storeToURL(url(os.path.join(outdir, f"{name}.xlsx")), (prop("FilterName", XLSX),))
    if ods:
        book.storeToURL(url(os.path.join(outdir, f"{name}.ods")), (prop("FilterName", "calc8"),))
    for sheet, addr, v in edits:
        cell = book.Sheets.getByName(sheet).getCellRangeByName(addr)
        if isinstance(v, str):
            cell.String = v
        else:
            cell.Value = v
    book.calculateAll()
    book.storeToURL(url(os.path.join(outdir, f"{name}-changed.xlsx")), (prop("FilterName", XLSX),))
    book.close(True)
    os.remove(draft)
    return {"edits": edits, "ods": ods}


def make_books_from_argv(books):
    """The command line of the book builders: an output folder, then the names of the books to
    build (all of them when none is named); prints what make returned for each, as JSON. Each
    book is (builder, whether it is also saved as .ods)."""
    outdir = sys.argv[1]
    names = sys.argv[2:] or list(books)
    made = run_office(lambda desktop, smgr, ctx: {
        name: make(desktop, smgr, ctx, outdir, name, *books[name]) for name in names})
    print(json.dumps(made))


def main():
    make_books_from_argv(BOOKS)


if __name__ == "__main__":
    main()
