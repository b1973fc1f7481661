"""Conditional counts and sums, database functions, percent ranks, logical folds, discrete
counts, XLOOKUP and reference functions, in a workbook that XlsxWriter writes (it stores 0 as
every formula's value, so nothing passes by reading back what the file held) and in the same
workbook as openpyxl and then LibreOffice write it back, recalculated by `kvtool model-recalc`
and by Python's `recalculate()`.

Every formula has the value the spreadsheet application documents, derived by hand beside it
(the discrete distributions from scipy). LibreOffice's own recalculation is compared only where
it computes what the application documents; it departs from it here in ways this engine does
not follow: a number criterion does not take the text of that number, an error criterion is the
answer itself, a criteria heading that names no field is #VALUE! (no computed criteria), a
database of its header row alone is 0, PERCENTRANK rounds where the application cuts, OR("",
TRUE) is #VALUE!, and several records make DGET #VALUE! where the application documents #NUM!.
LibreOffice 7.4 lacks XLOOKUP, XMATCH and BINOM.DIST.RANGE; those formulas are left out of the
workbook it writes back."""
import json
import shutil
import subprocess

import openpyxl
import pytest
import xlsxwriter
from scipy import stats

import korvane

VALUE, NUM, REF, NA, DIV0 = ("error", "#VALUE!"), ("error", "#NUM!"), ("error", "#REF!"), ("error", "#N/A"), ("error", "#DIV/0!")

# (formula, value, whether LibreOffice 7.4 computes the documented value too)
CASES = [
    # Counts: Data!A1:A7 holds 23, the text 23, x, #N/A, #DIV/0!, nothing and 5 beside 1, 2, 4,
    # ..., 64; Data!Z2 holds #N/A and Data!Z3 #DIV/0!.
    ("COUNTIF(Data!A1:A7,23)", 2, False),
    ('COUNTIF(Data!A1:A7,"23")', 2, True),
    ("SUMIF(Data!A1:A7,23,Data!B1:B7)", 3, False),
    ("AVERAGEIF(Data!A1:A7,23,Data!B1:B7)", 1.5, False),
    ('COUNTIFS(Data!A1:A7,23,Data!B1:B7,">1")', 1, False),
    ("SUMIFS(Data!B1:B7,Data!A1:A7,23)", 3, False),
    ("AVERAGEIFS(Data!B1:B7,Data!A1:A7,23)", 1.5, False),
    ("COUNTIF(Data!A1:A7,Data!Z2)", 1, False),
    ("COUNTIF(Data!A1:A7,NA())", 1, False),
    ("COUNTIFS(Data!A1:A7,Data!Z3)", 1, False),
    ('COUNTIF(Data!A1:A7,"<>#N/A")', 6, True),
    ("SUMIF(Data!A1:A7,Data!Z2,Data!B1:B7)", 8, False),
    ("SUMIFS(Data!B1:B7,Data!A1:A7,Data!Z3)", 16, False),
    ("AVERAGEIF(Data!A1:A7,Data!Z2,Data!B1:B7)", 8, False),
    ('SUMIF(Data!A1:A7,"<>#N/A",Data!B1:B7)', 119, True),
    # Database Db!A1:C7 (Region, Sales, Units): East 150 3, west 80 2, EAST 90 5, East 200 n/a,
    # West 120 4, (blank) 50 1. Computed criteria: W2 =B2>100 (V2 =Db!B2>100) under a blank heading, X2
    # =B2>=$B$4 under "Check", Y2 =C2>=4 under TRUE, AA2 =B2>160 beside Region East, AE2
    # =B2>190; constants TRUE (AB2) and East (AC2) under blank headings.
    ('DSUM(Db!A1:C7,"Sales",Db!W1:W2)', 470, False),
    ("DSUM(Db!A1:C7,2,Db!V1:V2)", 470, False),  # V2 =Db!B2>100: the sheet named
    ("DCOUNT(Db!A1:C7,2,Db!W1:W2)", 3, False),
    ("DSUM(Db!A1:C7,2,Db!X1:X2)", 560, False),
    ("DSUM(Db!A1:C7,2,Db!Y1:Y2)", 410, False),
    ("DSUM(Db!A1:C7,2,Db!Z1:AA2)", 200, False),
    ("DSUM(Db!A1:C7,2,Db!AB1:AB2)", 690, False),
    ("DSUM(Db!A1:C7,2,Db!AC1:AC2)", 0, False),
    ('DGET(Db!A1:C7,"Region",Db!AE1:AE2)', "East", False),
    ("DSUM(Db!A1:C7,2,Db!E1:F2)", 350, True),
    ("DSUM(Db!A1:C1,2,Db!E1:F2)", VALUE, False),
    ("DCOUNTA(Db!A1:C1,2,Db!E1:F2)", VALUE, False),
    ("DSUM(Db!A1:C7,4,Db!E1:F2)", VALUE, True),
    ("DPRODUCT(Db!A1:C7,2,Db!J1:J2)", 0, True),
    ("DSUM(Db!A1:C7,2,Db!L1:L2)", 250, True),
    ("DGET(Db!A1:C7,2,Db!L1:L2)", NUM, False),
    # Percent ranks over Data!D1:D10 = 1..10: cut, not rounded, to the significance.
    ("PERCENTRANK.EXC(Data!D1:D10,9,2)", 0.81, False),
    ("PERCENTRANK.EXC({1,2,3,4,5,6,7,8,9,10},9,2)", 0.81, False),
    ("PERCENTRANK.EXC(Data!D1:D10,3)", 0.272, False),
    ("PERCENTRANK.INC(Data!D1:D10,9,2)", 0.88, False),
    ("PERCENTRANK.EXC(Data!D1:D10,7,0)", NUM, False),
    # Logical folds pass an empty text over.
    ('OR("",TRUE)', True, False),
    ('AND("",FALSE)', False, False),
    ('XOR("",TRUE)', True, False),
    ('OR("")', VALUE, True),
    # Counts cut toward zero.
    ("NEGBINOM.DIST(10.5,5.7,0.25,FALSE)", stats.nbinom.pmf(10, 5, 0.25), True),
    ("HYPGEOM.DIST(1.9,4.2,8.7,20.1,TRUE)", stats.hypergeom.cdf(1, 20, 8, 4), True),
    ("HYPGEOMDIST(1.9,4.2,8.7,20.1)", stats.hypergeom.pmf(1, 20, 8, 4), True),
    ("BINOM.DIST.RANGE(60.7,0.75,48.9)", stats.binom.pmf(48, 60, 0.75), None),
    ("PERMUTATIONA(3.5,2.9)", 9, True),
    ("FACTDOUBLE(6.9)", 48, True),
    ("BASE(7.9,2,4.8)", "0111", True),
    ("COMBINA(4.9,3.7)", 20, True),
    # XLOOKUP over Look!A1:A8 = 2, TRUE, 5, five, 4, 5, FALSE, (blank) beside 10, ..., 80; the
    # sorted keys 1, 3, 3, 5 (D) and 5, 3, 3, 1 (G) beside 10, ..., 40.
    ("XLOOKUP(5,Look!A1:A7,Look!B1:B7,,-1,-1)", 60, None),
    ("XLOOKUP(4.5,Look!A1:A7,Look!B1:B7,,1,-1)", 60, None),
    ("XLOOKUP(4.5,Look!A1:A7,Look!B1:B7,,-1)", 50, None),
    ("XLOOKUP(,Look!A1:A8,Look!B1:B8)", 80, None),
    # Binary searches take the equal key their halving lands on: the first 3 of either list.
    ("XLOOKUP(3,Look!D1:D4,Look!E1:E4,,-1,2)", 20, None),
    ("XLOOKUP(3,Look!D1:D4,Look!E1:E4,,1,2)", 20, None),
    ("XLOOKUP(3,Look!G1:G4,Look!H1:H4,,1,-2)", 20, None),
    ("XLOOKUP(3,Look!G1:G4,Look!H1:H4,,-1,-2)", 20, None),
    ("XMATCH(5,Look!A1:A7,-1,-1)", 6, None),
    # References: Look!J1:L3 holds 1..9 row by row; Look!N1 the text junk, Look!N2 nothing.
    ("OFFSET(Look!L3,-2.3,-1.8)", 2, True),
    ("SUM(OFFSET(Look!J1,0.9,0.2,2.7,1.99))", 5, True),
    ("ROW(INDIRECT(Look!N1))", REF, True),
    ("COLUMN(INDIRECT(Look!N2))", REF, True),
    ("ROW(INDIRECT(5))", REF, True),
    ('ROW(INDIRECT("Look!A0"))', REF, True),
    # Argument and edge rules as the application applies them. Look!P1:P3 holds TRUE, the text
    # TRUE and FALSE; Look!Q1:Q3 holds 3, nothing and 1; Look!S1:S3 holds 1, 3, 5 with 10, 20,
    # 30 beside them and blanks below; Db!AG1:AG2 holds Region over Eas.
    ("ADDRESS(2,3,5)", VALUE, False),
    ("ADDRESS(0,1)", VALUE, False),
    ("INDEX(SEQUENCE(2.3,4,7),2,4)", 14, None),
    ("ROWS(SEQUENCE(2.3,4,7))", 2, None),
    ("ERROR.TYPE(SEQUENCE(1/0))", 2, None),
    ("INDEX(DROP(Look!J1:L3,1.7),1,1)", 4, None),
    ("ERROR.TYPE(DROP(Look!J1:L3,3))", 14, None),
    ("ERROR.TYPE(FILTER(Look!J1:J3,Look!J1:J3>100))", 14, None),
    ('TEXTAFTER("123 the 456 the 891","the",1.6)', " 456 the 891", None),
    ('TEXTAFTER("abc","-",0,,,"x")', VALUE, None),
    ('TEXTBEFORE("ab","abc",1,,,"x")', VALUE, None),
    ("VLOOKUP(1,Look!J1:L3,2,NA())", NA, False),
    ('VLOOKUP(1,"abc",1)', VALUE, False),
    ("ISERR(NA())", False, True),
    ("MATCH(Look!N2,Look!Q1:Q3,0)", NA, False),
    ('COUNTIF(Look!P1:P3,"TRUE")', 1, False),
    ('COUNTIF(Look!P1:P3,"<>TRUE")', 2, False),
    ('SUMIF(Look!P1:P3,"true",Look!J1:J3)', 1, False),
    ("DSUM(Db!A1:C7,2,Db!AG1:AG2)", 440, False),
    ('XLOOKUP(FALSE,{2,5,"ala"},{"a","b","g"},,-1)', "g", None),
    ("XLOOKUP(4,Look!S1:S9,Look!T1:T9,,-1,2)", 20, None),
    ("XMATCH(5,Look!S1:S9,0,2)", 3, None),
    ('OFFSET(INDIRECT("Look!J1"),1,1)', 5, True),
    ("OFFSET(Look!J1,0,0,0,1)", REF, False),
    ("COUNT(SORT(Look!Q1:Q3))", 3, None),
    ("SHEET(1)", NA, False),
    ("SUBTOTAL(205,Look!J1:J3)", VALUE, False),
    ('SEARCH("~d","My dear")', 4, False),
    ('IFS("abc",1,TRUE,2)', VALUE, False),
    ('TEXT(41181,"mm###")', VALUE, False),
    # LAMBDAs as the application writes them into a file: parameters with _xlpm., optional ones
    # with _xlop.
    ("_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.y,_xlpm.x*_xlpm.y),_xlpm.f(6,7))", 42, None),
    ('_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.r,SUM(_xlpm.r)),_xlfn.TEXTJOIN(",",,_xlfn.BYROW(Look!J1:L2,_xlpm.f)))',
     "6,15", None),
    ("_xlfn.LAMBDA(_xlpm.x,_xlop.y,IF(_xlfn.ISOMITTED(_xlpm.y),_xlpm.x,_xlpm.x*_xlpm.y))(3)+"
     "_xlfn.LAMBDA(_xlpm.x,_xlop.y,IF(_xlfn.ISOMITTED(_xlpm.y),_xlpm.x,_xlpm.x*_xlpm.y))(3,5)", 18, None),
]


def write_book(path):
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": True})
    data, db, look, calc = (wb.add_worksheet(n) for n in ("Data", "Db", "Look", "Calc"))
    for r, v in enumerate([23, "23", "x", "=NA()", "=1/0", None, 5]):
        if isinstance(v, str) and v.startswith("="):
            data.write_formula(r, 0, v)
        elif isinstance(v, str):
            data.write_string(r, 0, v)
        elif v is not None:
            data.write_number(r, 0, v)
        data.write_number(r, 1, 2**r)
    for r in range(10):
        data.write_number(r, 3, r + 1)
    data.write_formula("Z2", "=NA()")
    data.write_formula("Z3", "=1/0")
    rows = [("Region", "Sales", "Units"), ("East", 150, 3), ("west", 80, 2), ("EAST", 90, 5), ("East", 200, "n/a"),
            ("West", 120, 4), (None, 50, 1)]
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if v is not None:
                db.write(r, c, v)
    for addr, v in {"E1": "Region", "F1": "Sales", "E2": "East", "F2": ">100", "X1": "Check", "Z1": "Region",
                    "Z2": "East", "AC2": "East", "J1": "Region", "J2": "North", "L1": "Region", "L2": "<>East"}.items():
        db.write_string(addr, v)
    db.write_boolean("Y1", True)
    db.write_boolean("AB2", True)
    for addr, f in {"V2": "=Db!B2>100", "W2": "=B2>100", "X2": "=B2>=$B$4", "Y2": "=C2>=4", "AA2": "=B2>160", "AE2": "=B2>190"}.items():
        db.write_formula(addr, f)
    for r, v in enumerate([2, True, 5, "five", 4, 5, False]):
        look.write(r, 0, v)
    for r in range(8):
        look.write_number(r, 1, 10 * (r + 1))
    for r, (d, g) in enumerate(zip([1, 3, 3, 5], [5, 3, 3, 1])):
        look.write_number(r, 3, d)
        look.write_number(r, 4, 10 * (r + 1))
        look.write_number(r, 6, g)
        look.write_number(r, 7, 10 * (r + 1))
    for i in range(9):
        look.write_number(i // 3, 9 + i % 3, i + 1)
    look.write_string("N1", "junk")
    look.write_boolean("P1", True)
    look.write_string("P2", "TRUE")
    look.write_boolean("P3", False)
    look.write_number("Q1", 3)
    look.write_number("Q3", 1)
    for r, v in enumerate([1, 3, 5]):
        look.write_number(r, 18, v)
        look.write_number(r, 19, 10 * (r + 1))
    db.write_string("AG1", "Region")
    db.write_string("AG2", "Eas")
    for r, (formula, _, _) in enumerate(CASES):
        calc.write_formula(r, 0, "=" + formula)
    wb.close()


def plain(v):
    if isinstance(v, korvane.ExcelError):
        return ("error", v.code)
    if isinstance(v, str) and v.startswith("#"):
        return ("error", v)
    return v


def same(got, want):
    if isinstance(got, bool) or isinstance(want, bool):
        return got is want
    if isinstance(got, (int, float)) and isinstance(want, (int, float)):
        return abs(got - want) <= 1e-12 * max(1.0, abs(want))
    return got == want


def kvtool_column(kvtool, path):
    res = kvtool("model-recalc", path)
    assert res.returncode == 0, res.stdout + res.stderr
    sheet = {s["name"]: s["cells"] for s in json.loads(res.stdout)["sheets"]}["Calc"]
    out = {}
    for addr, cell in sheet.items():
        out[addr] = ("error", cell["value"]) if cell["type"] == "Error" else cell["value"]
    return out


def vm_column(path):
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    return {f"A{r}": plain(v) for (r, c), v in vm.get_sheet("Calc").items() if c == 1}


def mismatches(label, got, rows):
    return [(label, formula, got.get(f"A{r}"), want) for r, formula, want in rows if not same(got.get(f"A{r}"), want)]


def test_xlsxwriter_book_recalculates_to_the_documented_values(kvtool, tmp_path):
    path = tmp_path / "book.xlsx"
    write_book(path)
    rows = [(r, f, want) for r, (f, want, _) in enumerate(CASES, 1)]
    bad = mismatches("model-recalc", kvtool_column(kvtool, path), rows)
    bad += mismatches("recalculate()", vm_column(path), rows)
    assert not bad, "\n".join(map(repr, bad))


def test_libreoffice_written_book_recalculates_to_the_documented_values(kvtool, tmp_path):
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.skip("LibreOffice (soffice) is not installed")
    # LibreOffice keeps the 0 XlsxWriter stores for each formula; openpyxl writes the same book
    # without values, which LibreOffice then computes.
    write_book(tmp_path / "xlsxwriter.xlsx")
    src = tmp_path / "book.xlsx"
    openpyxl.load_workbook(tmp_path / "xlsxwriter.xlsx").save(src)
    (tmp_path / "out").mkdir()
    res = subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(tmp_path / "out"), str(src)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    written = tmp_path / "out" / "book.xlsx"
    # The functions LibreOffice 7.4 does not know are left out of what it wrote back.
    rows = [(r, f, want) for r, (f, want, lo) in enumerate(CASES, 1) if lo is not None]
    bad = mismatches("model-recalc of LibreOffice's file", kvtool_column(kvtool, written), rows)
    bad += mismatches("recalculate() of LibreOffice's file", vm_column(written), rows)
    theirs = openpyxl.load_workbook(written, data_only=True)["Calc"]
    agreeing = [(r, f, want) for r, (f, want, lo) in enumerate(CASES, 1) if lo]
    bad += mismatches("LibreOffice", {f"A{r}": plain(theirs.cell(r, 1).value) for r, _, _ in agreeing}, agreeing)
    assert not bad, "\n".join(map(repr, bad))
