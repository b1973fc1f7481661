"""Writes workbooks of kinds not built by lo_recalc_workbooks_fixture.py through LibreOffice's UNO
bridge and lets LibreOffice compute them: a project tracker over working days, a payroll over a
table with tax brackets, a capital budget (depreciation and investment measures), a survey
summarised by array formulas, and a report that formats numbers as texts.

Run with the system Python, which carries LibreOffice's `uno` module:
    /usr/bin/python3 lo_sweep_books.py OUTDIR [NAME ...]
Each book is stored as OUTDIR/NAME.xlsx and OUTDIR/NAME.ods (loaded again from .xlsx and
recalculated by LibreOffice first), then its inputs are changed, and the result recalculated and
stored as OUTDIR/NAME-changed.xlsx (lo_recalc_workbooks_fixture.make). Prints a JSON object
{NAME: {"edits": [[sheet, cell, value], ...], "ods": true}}."""

import uno  # noqa: F401 (makes the com.sun.star modules importable)
from com.sun.star.table import CellRangeAddress

from lo_recalc_workbooks_fixture import Book, make_books_from_argv

DAY0 = 45292  # 2024-01-01, a Monday


def filtered(b, name, sheet_index, area):
    """A database range with a header and an autofilter over it."""
    rng = CellRangeAddress()
    rng.Sheet, rng.StartColumn, rng.StartRow, rng.EndColumn, rng.EndRow = sheet_index, *area
    b.doc.DatabaseRanges.addNewByName(name, rng)
    db = b.doc.DatabaseRanges.getByName(name)
    db.ContainsHeader = True
    db.AutoFilter = True


def projects(b):
    """Tasks with start dates, working-day durations and holidays (a named range): WORKDAY,
    NETWORKDAYS and their .INTL forms, a status from IFS, counts by status, late work flagged by a
    formula condition, a validated status column and an autofilter."""
    s = b.sheet("Tasks")
    b.rows(s, "A1", [["Task", "Owner", "Start", "Days", "End", "Workdays", "Done", "Status", "Week", "Late"]])
    tasks = [("Design", "Ana", 0, 5, 1), ("Build", "Ben", 7, 12, 0.5), ("Test", "Ana", 21, 6, 0),
             ("Docs", "Cy", 3, 4, 1), ("Review", "Ben", 28, 3, 0), ("Ship", "Cy", 35, 1, 0),
             ("Train", "Ana", 14, 8, 0.25), ("Audit", "Dee", 40, 10, 0)]
    for i, (task, owner, start, days, done) in enumerate(tasks):
        r = i + 2
        b.rows(s, f"A{r}", [[task, owner, DAY0 + start, days]])
        b.put(s, f"E{r}", f"=WORKDAY(C{r};D{r};Holidays)", "YYYY-MM-DD")
        b.put(s, f"C{r}", DAY0 + start, "YYYY-MM-DD")
        b.put(s, f"F{r}", f"=NETWORKDAYS(C{r};E{r};Holidays)")
        b.put(s, f"G{r}", done, "0%")
        b.put(s, f"H{r}", f'=IFS(G{r}=1;"done";G{r}>0;"active";C{r}>AsOf;"planned";TRUE();"waiting")')
        b.put(s, f"I{r}", f"=ISOWEEKNUM(E{r})")
        b.put(s, f"J{r}", f"=AND(G{r}<1;E{r}<AsOf)")
    b.put(s, "L1", "Today")
    b.put(s, "M1", DAY0 + 20, "YYYY-MM-DD")
    b.name("AsOf", "$Tasks.$M$1")
    b.rows(s, "L3", [["Holidays"], [DAY0 + 14], [DAY0 + 45], [DAY0 + 46]])
    for r in (4, 5, 6):
        s.getCellRangeByName(f"L{r}").NumberFormat = b.fmt("YYYY-MM-DD")
    b.name("Holidays", "$Tasks.$L$4:$L$6")
    b.rows(s, "L8", [["done", '=COUNTIFS(H2:H9;"done")'], ["active", '=COUNTIFS(H2:H9;"active")'],
                     ["late", "=COUNTIF(J2:J9;TRUE())"], ["last end", "=MAXIFS(E2:E9;B2:B9;\"Ana\")"],
                     ["first start", "=MINIFS(C2:C9;G2:G9;0)"], ["progress", "=SUMPRODUCT(D2:D9;G2:G9)/SUM(D2:D9)"],
                     ["span", "=NETWORKDAYS.INTL(MIN(C2:C9);MAX(E2:E9);11;Holidays)"],
                     ["six-day end", '=WORKDAY.INTL(M1;10;"0000001";Holidays)'],
                     ["ben avg", '=AVERAGEIFS(D2:D9;B2:B9;"Ben")'],
                     ["label", '=TEXT(M1;"ddd d mmm yyyy")&" / wk "&ISOWEEKNUM(M1)'],
                     ["owner of last", "=INDEX(B2:B9;MATCH(MAX(E2:E9);E2:E9;0))"],
                     ["months", "=DATEDIF(MIN(C2:C9);MAX(E2:E9);\"m\")"],
                     ["next monday", "=M1+8-WEEKDAY(M1;2)"]])
    for r in (11, 12, 15, 20):
        s.getCellRangeByName(f"M{r}").NumberFormat = b.fmt("YYYY-MM-DD")
    b.highlight(s, "A2:J9", "FORMULA", "$J2", "Bad")
    b.highlight(s, "G2:G9", "EQUAL", "1", "Good")
    b.list_validation(s, "G2:G9", "0;0.25;0.5;0.75;1")
    filtered(b, "TaskList", 0, (0, 0, 9, 9))
    return [("Tasks", "M1", DAY0 + 30), ("Tasks", "D3", 20), ("Tasks", "G5", 0.5), ("Tasks", "L5", DAY0 + 31)]


def payroll(b):
    """Staff hours and rates, overtime past 40 hours, tax by bracket (VLOOKUP's nearest match and
    a SUMPRODUCT over the bracket steps), rounding to cents and to nickels, totals by department
    and a named rate."""
    s = b.sheet("Staff")
    b.rows(s, "A1", [["Name", "Dept", "Hours", "Rate", "Base", "Overtime", "Gross", "Tax", "Tax2", "Net", "Rounded"]])
    staff = [("Avery", "Ops", 38, 21.5), ("Blake", "Ops", 46.5, 19.75), ("Casey", "Sales", 40, 24),
             ("Devon", "Sales", 52, 18.4), ("Emery", "IT", 44, 33.3), ("Finley", "IT", 12.25, 45),
             ("Gray", "Ops", 0, 20)]
    for i, row in enumerate(staff):
        r = i + 2
        b.rows(s, f"A{r}", [list(row)])
        b.put(s, f"E{r}", f"=MIN(C{r};40)*D{r}")
        b.put(s, f"F{r}", f"=MAX(C{r}-40;0)*D{r}*OvertimeFactor")
        b.put(s, f"G{r}", f"=ROUND(E{r}+F{r};2)")
        b.put(s, f"H{r}", f"=ROUND(VLOOKUP(G{r};Brackets;3;1)+(G{r}-VLOOKUP(G{r};Brackets;1;1))*VLOOKUP(G{r};Brackets;2;1);2)")
        b.put(s, f"I{r}", f"=ROUND(SUMPRODUCT((G{r}>Bands.$A$2:$A$5)*(G{r}-Bands.$A$2:$A$5)*Bands.$D$2:$D$5);2)")
        b.put(s, f"J{r}", f"=G{r}-H{r}")
        b.put(s, f"K{r}", f"=MROUND(J{r};0.05)")
    n = len(staff) + 1
    b.rows(s, "A10", [["Total", "", f"=SUM(C2:C{n})", "", f"=SUM(E2:E{n})", f"=SUM(F2:F{n})", f"=SUM(G2:G{n})",
                       f"=SUM(H2:H{n})", f"=SUM(I2:I{n})", f"=SUM(J2:J{n})", f"=SUM(K2:K{n})"]])
    bands = b.sheet("Bands")
    b.rows(bands, "A1", [["From", "Rate", "Base", "Step"], [0, 0.1, 0, 0.1], [500, 0.15, 50, 0.05],
                         [1000, 0.25, 125, 0.1], [2000, 0.3, 375, 0.05]])
    b.name("Brackets", "$Bands.$A$2:$C$5")
    b.put(bands, "F1", "Overtime")
    b.put(bands, "G1", 1.5)
    b.name("OvertimeFactor", "$Bands.$G$1")
    d = b.sheet("Depts")
    b.rows(d, "A1", [["Dept", "Staff", "Hours", "Gross", "Avg rate", "Top earner", "Share"]])
    for i, dept in enumerate(("Ops", "Sales", "IT")):
        r = i + 2
        b.rows(d, f"A{r}", [[dept, f"=COUNTIF(Staff.$B$2:$B$8;A{r})", f"=SUMIF(Staff.$B$2:$B$8;A{r};Staff.$C$2:$C$8)",
                             f"=SUMIFS(Staff.$G$2:$G$8;Staff.$B$2:$B$8;A{r})",
                             f"=ROUND(AVERAGEIF(Staff.$B$2:$B$8;A{r};Staff.$D$2:$D$8);3)",
                             f'=INDEX(Staff.$A$2:$A$8;MATCH(MAXIFS(Staff.$G$2:$G$8;Staff.$B$2:$B$8;A{r});Staff.$G$2:$G$8;0))',
                             f"=D{r}/Staff.$G$10"]])
        d.getCellRangeByName(f"G{r}").NumberFormat = b.fmt("0.0%")
    b.rows(d, "A6", [["Check", "=SUM(B2:B4)=COUNTA(Staff.A2:A8)", "=ABS(SUM(D2:D4)-Staff.G10)<0.001",
                      "=CEILING(Staff.G10;100)", "=FLOOR(Staff.J10;25)", "=ODD(Staff.C10)", "=EVEN(Staff.C10)"]])
    b.highlight(s, "G2:G8", "GREATER_EQUAL", "1000", "Good")
    b.list_validation(s, "B2:B8", '"Ops";"Sales";"IT"')
    return [("Staff", "C3", 60), ("Bands", "B4", 0.28), ("Staff", "B8", "IT"), ("Bands", "G1", 2)]


def capital(b):
    """An asset depreciated five ways and a project's cash flows measured (NPV, XNPV, IRR, XIRR,
    MIRR), with the rate, term and payment solved back (RATE, NPER, PV, FV, CUMIPMT, CUMPRINC,
    EFFECT, NOMINAL)."""
    s = b.sheet("Asset")
    b.rows(s, "A1", [["Cost", 48000], ["Salvage", 6000], ["Life", 6], ["Factor", 1.5]])
    b.rows(s, "D1", [["Year", "SLN", "SYD", "DB", "DDB", "VDB", "Book"]])
    for y in range(1, 7):
        r = y + 1
        b.rows(s, f"D{r}", [[y, "=SLN($B$1;$B$2;$B$3)", f"=SYD($B$1;$B$2;$B$3;D{r})", f"=DB($B$1;$B$2;$B$3;D{r};7)",
                             f"=DDB($B$1;$B$2;$B$3;D{r};$B$4)", f"=VDB($B$1;$B$2;$B$3;D{r}-1;D{r};$B$4)",
                             "=$B$1-I2" if y == 1 else f"=J{r - 1}-I{r}"]])
    b.rows(s, "D8", [["Sum", "=SUM(E2:E7)", "=SUM(F2:F7)", "=SUM(G2:G7)", "=SUM(H2:H7)", "=SUM(I2:I7)",
                      "=MIN(J2:J7)"]])
    p = b.sheet("Project")
    b.rows(p, "A1", [["Date", "Flow"]])
    flows = [(0, -125000), (200, 18000), (380, 32500), (745, 41000), (1110, 39800), (1470, 36000), (1800, 22000)]
    for i, (day, v) in enumerate(flows):
        b.put(p, f"A{i + 2}", DAY0 + day, "YYYY-MM-DD")
        b.put(p, f"B{i + 2}", v)
    b.rows(p, "D1", [["Rate", 0.085], ["Reinvest", 0.06]])
    b.rows(p, "D4", [["NPV", "=NPV(E1;B3:B8)+B2"], ["XNPV", "=XNPV(E1;B2:B8;A2:A8)"], ["IRR", "=IRR(B2:B8)"],
                     ["XIRR", "=XIRR(B2:B8;A2:A8)"], ["MIRR", "=MIRR(B2:B8;E1;E2)"],
                     ["Payback", '=MATCH(TRUE();INDEX(SUBTOTAL(9;OFFSET(B2;0;0;ROW(B2:B8)-1))>=0;0);0)-1'],
                     ["Loan pmt", "=PMT(E1/12;60;-100000)"], ["Rate back", "=RATE(60;-E10;100000)*12"],
                     ["Months", "=NPER(E1/12;-2500;100000)"], ["PV", "=PV(0.05/12;120;-800;0;1)"],
                     ["FV", "=FV(0.04/4;40;-1500;-10000)"], ["Interest y1", "=CUMIPMT(E1/12;60;100000;1;12;0)"],
                     ["Principal y2", "=CUMPRINC(E1/12;60;100000;13;24;0)"], ["Effective", "=EFFECT(E1;12)"],
                     ["Nominal", "=NOMINAL(E17;12)"], ["Pmt text", '=TEXT(E10;"#,##0.00")'],
                     ["IPMT 7", "=IPMT(E1/12;7;60;-100000)"], ["PPMT 7", "=PPMT(E1/12;7;60;-100000)"]])
    b.highlight(p, "B2:B8", "LESS", "0", "Bad")
    b.name("Flows", "$Project.$B$2:$B$8")
    b.put(p, "G1", "=IRR(Flows;0.1)")
    return [("Asset", "B1", 52000), ("Project", "E1", 0.07), ("Project", "B5", 45000), ("Asset", "B4", 2)]


def survey(b):
    """Answers on a 1-5 scale from respondents in groups, summarised by array formulas entered as
    arrays (conditional sums and maxima, FREQUENCY, MMULT, TRANSPOSE), conditional statistics,
    a range that grows with the answers (OFFSET, COUNTA), INDIRECT over an address built by
    ADDRESS, and a chart-like text bar by REPT."""
    s = b.sheet("Answers")
    b.rows(s, "A1", [["Id", "Group", "Q1", "Q2", "Q3", "Age"]])
    groups = ["A", "B", "C"]
    for i in range(18):
        r = i + 2
        b.rows(s, f"A{r}", [[i + 1, groups[(i * 5) % 3], (i * 7) % 5 + 1, (i * 3) % 5 + 1, (i * 11 + 2) % 5 + 1,
                             20 + (i * 13) % 41]])
    b.name("Answers", "OFFSET($Answers.$C$2;0;0;COUNTA($Answers.$A:$A)-1;3)")
    b.name("Ages", "$Answers.$F$2:$F$19")
    t = b.sheet("Summary")
    b.rows(t, "A1", [["Group", "Count", "Q1 mean", "Q2 top", "Q3 sum", "Age median", "Bar"]])
    for i, g in enumerate(groups):
        r = i + 2
        b.put(t, f"A{r}", g)
        b.put(t, f"B{r}", f"=COUNTIF(Answers.$B$2:$B$19;A{r})")
        b.array(t, f"C{r}", f"=ROUND(AVERAGE(IF(Answers.$B$2:$B$19=A{r};Answers.$C$2:$C$19));4)")
        b.array(t, f"D{r}", f"=MAX(IF(Answers.$B$2:$B$19=A{r};Answers.$D$2:$D$19))")
        b.array(t, f"E{r}", f"=SUM(IF(Answers.$B$2:$B$19=A{r};Answers.$E$2:$E$19))")
        b.array(t, f"F{r}", f"=MEDIAN(IF(Answers.$B$2:$B$19=A{r};Answers.$F$2:$F$19))")
        b.put(t, f"G{r}", f'=REPT("#";ROUND(C{r}*2;0))&" "&TEXT(C{r};"0.00")')
    b.rows(t, "A6", [["Scores", 1, 2, 3, 4, 5]])
    b.array(t, "B7:F7", "=TRANSPOSE(FREQUENCY(Answers.C2:C19;B6:F6))")
    b.array(t, "B8:D8", "=MMULT(TRANSPOSE(Answers.C2:C19);Answers.C2:E19)")
    b.array(t, "B9:B11", "=MMULT(Answers.C2:E4;{1;1;1})")
    b.rows(t, "A13", [["All", "=SUM(Answers)", "=ROWS(Answers)", "=ROUND(AVERAGE(Answers);6)", "=MODE.SNGL(Answers.C2:C19)",
                       "=QUARTILE.INC(Ages;1)", "=PERCENTILE.EXC(Ages;0.9)"],
                      ["Spread", "=ROUND(STDEV.P(Ages);9)", "=ROUND(SKEW(Ages);9)", "=ROUND(KURT(Ages);9)",
                       "=ROUND(CORREL(Answers.C2:C19;Answers.F2:F19);9)", "=SUMPRODUCT((Answers.C2:C19>=4)*(Answers.F2:F19<40))",
                       '=AVERAGEIFS(Ages;Answers.B2:B19;"B";Answers.D2:D19;">2")'],
                      ["Pick", '=INDIRECT(ADDRESS(2+C15;3;1;1;"Answers"))', 3,
                       '=CHOOSE(MATCH(MAX(C2:C4);C2:C4;0);"A leads";"B leads";"C leads")',
                       "=SUMPRODUCT(LARGE(Ages;{1;2;3}))", '=COUNTIFS(Answers.C2:C19;">"&B6;Answers.B2:B19;"<>C")',
                       "=LOOKUP(2;1/(Answers.B2:B19=\"C\");Answers.A2:A19)"]])
    b.highlight(t, "C2:C4", "GREATER", "AVERAGE($C$2:$C$4)", "Good")
    b.list_validation(t, "C15", "1;2;3;4;5")
    return [("Answers", "C5", 5), ("Answers", "B7", "C"), ("Summary", "C15", 5), ("Answers", "F10", 64)]


def formats(b):
    """Numbers written as texts: TEXT with number, percent, date and fraction formats, FIXED,
    joined numbers (small and large), padded codes, numbers read back from texts (VALUE,
    NUMBERVALUE) and texts that are no numbers."""
    s = b.sheet("Report")
    b.rows(s, "A1", [["Value", "Fixed", "Text", "Percent", "Sci", "Joined", "Len", "Code", "Back"]])
    values = [1234.5678, -0.045, 0.000012345, 98765432.1, 0.5, 1e-20, 3e-19, 12.0, 1 / 3, 1234567890123456.0]
    for i, v in enumerate(values):
        r = i + 2
        b.put(s, f"A{r}", v)
        b.rows(s, f"B{r}", [[f"=FIXED(A{r};2)", f'=TEXT(A{r};"#,##0.000")', f'=TEXT(A{r};"0.0%")',
                             f'=TEXT(A{r};"0.00E+00")', f'=A{r}&""', f"=LEN(A{r})", f'=TEXT(ROW();"000")&"-"&TEXT(A{r};"0")',
                             f"=VALUE(F{r})=A{r}"]])
    b.rows(s, "A14", [["Texts", "inf", "nan", " 42 ", "1e3", "12%", "1,234.5", "(7)", "Infinity"]])
    b.rows(s, "A15", [["Read", *[f'=IFERROR(VALUE({c}14);"no")' for c in "BCDEFGHI"]]])
    b.rows(s, "A16", [["Add", *[f"=IFERROR({c}14+0;\"no\")" for c in "BCDEFGHI"]]])
    b.rows(s, "A17", [["Is", *[f"=ISNUMBER({c}14)" for c in "BCDEFGHI"]]])
    # The kind of error each gives in arithmetic (3 for #VALUE!, 6 for #NUM!; #N/A where it is a
    # number). ERROR.TYPE of VALUE's error is left out: LibreOffice's VALUE fails with its own
    # "invalid argument", stored as #VALUE!, whose ERROR.TYPE is #N/A there.
    b.rows(s, "A20", [["Kind", *[f"=ERROR.TYPE({c}14*1)" for c in "BCDEFGHI"]]])
    b.rows(s, "A18", [["Dates", 45366.75, '=TEXT(B18;"yyyy-mm-dd hh:mm")', '=TEXT(B18;"mmmm d, yyyy")',
                       '=TEXT(B18;"ddd")', '=TEXT(2.75;"# ?/?")', '=TEXT(-3.5;"0.0;(0.0)")', '=TEXT(0;"0.0;-0.0;\\"zero\\"")',
                       '=DATEVALUE("2024-03-15")+TIMEVALUE("18:00")']])
    b.rows(s, "A19", [["Words", '=PROPER("mc donald o\'neil")', '=TEXTJOIN(", ";TRUE();A2:A4)',
                       '=CONCAT(B14:D14)', '=NUMBERVALUE("1.234,5";",";".")', '=SUBSTITUTE("a-b-c";"-";"+";2)',
                       '=TRIM("  two   spaces ")', '=CLEAN("x"&CHAR(7)&"y")', '=UNICHAR(8364)&UNICODE("€")']])
    b.highlight(s, "G2:G11", "GREATER", "10", "Bad")
    return [("Report", "A2", 0.000001), ("Report", "A11", 5e-21), ("Report", "D14", "17"), ("Report", "B18", 45000.125)]


BOOKS = {"projects": projects, "payroll": payroll, "capital": capital, "survey": survey, "formats": formats}


def main():
    make_books_from_argv({name: (builder, True) for name, builder in BOOKS.items()})


if __name__ == "__main__":
    main()
