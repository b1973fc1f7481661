"""Criteria, database, subtotal and lookup formulas over messy data (numbers kept as text,
blanks, a formula's empty text, error values, dates and a date kept as text, texts in mixed
case and with spaces, wildcard characters), recalculated by `kvtool model-recalc` and by
LibreOffice 7.4 headless, compared cell for cell; rows hidden in the file for SUBTOTAL and
AGGREGATE; MMULT, TRANSPOSE, FREQUENCY and lifted lookups as array formulas.

Left out where LibreOffice departs from what Excel documents and this engine keeps: wildcard
patterns over numbers and dates ("*" and "?" match only texts), a number criterion over the
text of that number (5 takes the text 5 as the criterion "5" does; LibreOffice passes it over,
NUMBER_OVER_TEXT lists them), comparisons over logical values
(a criterion ">3" or an empty criterion cell meets no TRUE or FALSE), "<>5" over the text 5, an error value
in a database function's field column (LibreOffice gives it for the whole function), a blank
row in a database criteria range (it keeps every record), DCOUNT without a field over records
whose first field is empty (LibreOffice passes them over), DGET over several records (#NUM!,
LibreOffice #VALUE!), DSTDEV and DVAR of one record (#DIV/0!), INDEX past its range (#REF!),
an INDEX of a whole column written in a plain cell, TRUE sought among numbers, a text sought
among numbers, wildcards in an approximate search, approximate MATCH over an unsorted list (the
order check gives #N/A), CHOOSE of a range multiplied outside an array formula, and SUMPRODUCT
over logical values, array constants holding texts and ranges of other shapes. Left out because
this engine keeps them as decided though both programs differ: SUMIF and AVERAGEIF over a sum
range of another size (not resized) and FREQUENCY over unsorted bins (a value goes to the first
bin in given order that it does not exceed).

Not compared: computed criteria in a database criteria range (LibreOffice 7.4 does not serve
them: a heading naming no field is #VALUE!; test_criteria_database_lookup_books.py checks them
against hand-derived values); and, because this engine does not serve them, reference unions in
INDEX ((A1:A8,C1:C8)) and arithmetic on a text inside an array (it fails the whole formula, so
AGGREGATE(14,6,R*1,1) over a range holding a text is #VALUE!).
"""
import datetime as dt
import json
import math
import shutil
import subprocess

import openpyxl
import pytest
from openpyxl.utils import column_index_from_string, get_column_letter, range_boundaries
from openpyxl.worksheet.formula import ArrayFormula

D = dt.date
EPOCH = dt.datetime(1899, 12, 30)
# Data!A1:F16: a header row and fifteen records.
HEAD = ["Item", "Qty", "Price", "Date", "Region", "Note"]
ITEMS = ["apple", "Apple", " apple ", "APPLE", "banana", "Banana split", "a*b", "a~b", "a?c", '=""', None,
         "cherry", "5", 5, "cherry"]
QTY = [5, "5", 3, None, 10, "=1/0", 7, -2, 0, 4, 8, 1.5, 5, "abc", 12]
PRICE = [1.5, 2.0, None, 4, "3", 2.5, 1, 0, 10, 3, 2, 3.5, 5, 6, 7]
DATES = [D(2024, 1, 1), D(2023, 12, 31), "2024-01-15", D(2024, 2, 1), D(2024, 3, 1), dt.datetime(2024, 1, 1, 12),
         None, D(2025, 1, 1), D(2024, 6, 30), D(2024, 1, 1), D(2024, 1, 1), D(2023, 6, 1), D(2024, 1, 1),
         D(2024, 12, 31), "n/a"]
REGION = ["North", "north", "South", "South ", "East", "East", "West", "West", None, "North", "North", "North",
          "South", "south", "North"]
NOTE = ["x", None, "a*b", "a~b", "=5", "", "abc", 5, "5", True, False, "=NA()", None, "x", " "]
TEXT_ONLY = {"=5", "", " "}  # kept as texts, not formulas

CRITS = ['""', '"="', '"<>"', '"<>apple"', '"apple"', '"APPLE"', '" apple "', '"=5"', '"5"', '5',
         '">=2024-01-01"', '">="&DATE(2024,1,1)', 'DATE(2024,1,1)', '"<2024-01-01"', '"1/1/2024"', '"a~*b"',
         '"a*"', '"a?c"', '"a~?c"', '"*apple*"', '">3"', '"<=5"', '">a"', '"<b"', '"=apple"', '"TRUE"', 'TRUE',
         '"#DIV/0!"', '"=#N/A"', '"*split"', '" "', 'Data!H1', '"="&Data!H1', '"<>"&Data!H1', '"=a*"', '"<>a*"',
         '">=5"', '"<>x"', '"=North"', '"north*"', '"*~*"', '"~"', '"a~"']
RANGES = ["Data!A2:A16", "Data!B2:B16", "Data!D2:D16", "Data!E2:E16", "Data!F2:F16"]
# Database criteria blocks on the Crit sheet: rows are alternatives, columns conditions together.
DB_BLOCKS = [
    ("A1:A2", [["Item"], ["apple"]]),
    ("B1:B3", [["Item"], ["=apple"], ["cherry"]]),
    ("C1:D2", [["Region", "Qty"], ["North", ">3"]]),
    ("E1:F3", [["Region", "Qty"], ["North", ">3"], ["South", "<5"]]),
    ("G1:G2", [["Qty"], [None]]),
    ("H1:H2", [["Date"], [">=2024-01-01"]]),
    ("J1:J2", [["Item"], ["a~*b"]]),
    ("K1:K2", [["Item"], ["<>apple"]]),
    ("L1:M3", [["qty", "Price"], [">=5", None], [None, ">=5"]]),
    ("N1:N2", [["Item"], ["a*"]]),
    ("O1:O2", [["Note"], ["=5"]]),
    ("Q1:Q2", [["Date"], ["=DATE(2024,1,1)"]]),
    ("R1:S2", [["Item", "Item"], [">b", "<d"]]),
    ("V1:V2", [["Price"], ["3"]]),
]
# Sub!B2:B14 with rows 4, 5, 9 and 13 hidden: a text, a nested SUBTOTAL and AGGREGATE, an error.
SUB_B = [10, 20, 30, 40, "text", "=SUBTOTAL(9,B2:B6)", 5, 6, "=1/0", 7, "=_xlfn.AGGREGATE(9,0,B2:B4)", None, 5]
SUB_HIDDEN = [4, 5, 9, 13]
# Look!A1:E8: ascending numbers, ascending texts, descending numbers, a mixed and a text column;
# Look!A12:H13 a row of texts over a row of numbers.
LOOK = [[1, 3, 3, 5, 8, 10, 15, 20], ["apple", "Banana", "cherry", "date", "Elder", "fig", "grape", "kiwi"],
        [100, 80, 80, 50, 30, 10, 5, 1], [5, "x", 3, None, 9, "5", "yes", 2], [" b", "a", "B", "c ", "a", '=""', "d", "x"]]
ROW12 = ["ant", "Bee", "cat", "dog", "eel", "fox", "gnu", "hen"]
NUM_KEYS = ["0", "1", "3", "4", "5", "20", "21", "100", "80", "79", "0.5"]
TEXT_KEYS = ['"apple"', '"APPLE"', '"zzz"', '"a"', '" b"', '"c"', '""', '"Banana"', '"dog"', '"e"']
WILD_KEYS = ['"b*"', '"c?erry"']


# A number criterion over a range holding that number as text as well: left out (see above).
NUMBER_OVER_TEXT = {"COUNTIF(Data!A2:A16,5)", "COUNTIF(Data!B2:B16,5)", "COUNTIF(Data!F2:F16,5)",
                    "SUMIF(Data!F2:F16,5,Data!C2:C16)", "SUMIF(Data!A2:A16,5,Data!C2:C16)",
                    "AVERAGEIF(Data!A2:A16,5,Data!C2:C16)", "COUNTIF(Data!C2:C16,3)"}


def criteria_formulas():
    out = []
    for c in CRITS:
        comparison = c.startswith('"<') or c.startswith('">')
        for r in RANGES:
            if r.startswith("Data!F") and (comparison or "H1" in c):
                continue  # LibreOffice compares logical values as numbers
            out.append(f"COUNTIF({r},{c})")
        if not comparison and "H1" not in c:
            out += [f"SUMIF(Data!F2:F16,{c},Data!C2:C16)",
                    f'SUMIFS(Data!C2:C16,Data!F2:F16,{c},Data!B2:B16,">0")']
        out += [f"SUMIF(Data!A2:A16,{c},Data!C2:C16)", f"SUMIF(Data!D2:D16,{c},Data!B2:B16)",
                f"AVERAGEIF(Data!A2:A16,{c},Data!C2:C16)", f"AVERAGEIF(Data!B2:B16,{c})", f"SUMIF(Data!B2:B16,{c})",
                f'COUNTIFS(Data!A2:A16,{c},Data!E2:E16,"North")',
                f'AVERAGEIFS(Data!C2:C16,Data!D2:D16,{c},Data!A2:A16,"<>")',
                f'COUNTIFS(Data!D2:D16,{c},Data!D2:D16,"<2025-01-01")']
    out += ['COUNTIFS(Data!A2:A16,"<>",Data!B2:B16,"<>")', 'COUNTIF(Data!A2:A16,"a*")+COUNTIF(Data!A2:A16,"<>a*")',
            'SUMIFS(Data!B2:B16,Data!E2:E16,"north",Data!D2:D16,">="&DATE(2024,1,1))',
            'COUNTIF(Data!D2:D16,">"&Data!D2)', 'COUNTIF(Data!B2:B16,"<"&5)', 'SUMIF(Data!E2:E16,"South*",Data!C2:C16)',
            'COUNTIF(Data!A2:A16,Data!A3)', 'COUNTIF(Data!A2:A16,Data!A11)', 'COUNTIF(Data!A2:A16,Data!A12)',
            'SUMIF(Data!A2:A16,"<>",Data!C2:C16)',
            'AVERAGEIF(Data!A2:A16,"zzz",Data!C2:C16)', 'COUNTIF(Data!B2:B16,"#DIV/0!")', 'COUNTIF(Data!F2:F16,"#N/A")',
            'COUNTIF(Data!F2:F16,FALSE)', 'COUNTIF(Data!C2:C16,">"&"2")', 'COUNTIF(Data!C2:C16,3)',
            'COUNTIF(Data!C2:C16,"3")', 'SUMPRODUCT(COUNTIF(Data!A2:A16,{"apple","cherry"}))']
    return out


def db_formulas():
    out = []
    for rng, _ in DB_BLOCKS:
        c = "Crit!" + rng
        for f in ["DSUM", "DCOUNT", "DAVERAGE", "DMAX", "DMIN", "DPRODUCT", "DSTDEVP", "DVARP"]:
            out.append(f'{f}(Data!A1:F16,"Price",{c})')
        out += [f'DSUM(Data!A1:F16,3,{c})', f'DCOUNTA(Data!A1:F16,"Item",{c})', f'DCOUNTA(Data!A1:F16,5,{c})',
                f'DCOUNT(Data!A1:F16,"Date",{c})', f'DMAX(Data!A1:F16,"date",{c})', f'DMIN(Data!A1:F16,4,{c})']
        if rng not in ("G1:G2", "K1:K2"):
            out.append(f"DCOUNT(Data!A1:F16,,{c})")
    out += ['DSTDEV(Data!A1:F16,"Price",Crit!E1:F3)', 'DVAR(Data!A1:F16,"Price",Crit!N1:N2)',
            'DGET(Data!A1:F16,"Price",Crit!J1:J2)', 'DGET(Data!A1:F16,"Region",Crit!J1:J2)',
            'DSUM(Data!A1:F16,"Nope",Crit!A1:A2)']
    return out


def sub_formulas():
    out = []
    for f in list(range(1, 12)) + list(range(101, 112)):
        out += [f"SUBTOTAL({f},Sub!B2:B9)", f"SUBTOTAL({f},Sub!B2:B12)", f"SUBTOTAL({f},Sub!B2:B5,Sub!B13:B14)"]
    for fn in range(1, 14):
        for opt in range(8):
            out.append(f"_xlfn.AGGREGATE({fn},{opt},Sub!B2:B14)")
    for fn, k in [(14, 2), (15, 2), (16, 0.3), (17, 1), (18, 0.3), (19, 1)]:
        for opt in range(8):
            out.append(f"_xlfn.AGGREGATE({fn},{opt},Sub!B2:B14,{k})")
    out += ["_xlfn.AGGREGATE(15,6,1/Sub!B7:B14,1)", "_xlfn.AGGREGATE(14,6,Sub!B7:B14/(Sub!B7:B14>5),2)",
            "_xlfn.AGGREGATE(9,3,Sub!B2:B9,Sub!B13)", "SUBTOTAL(9,Sub!B7)", "SUBTOTAL(109,Sub!B4)"]
    return out


def lookup_formulas():
    out = []
    for k in NUM_KEYS + TEXT_KEYS + WILD_KEYS:
        numeric, wild = k in NUM_KEYS, k in WILD_KEYS
        out += [f"MATCH({k},Look!{col}1:{col}8,0)" for col in "ABCDE"]
        out += [f"VLOOKUP({k},Look!B1:C8,2,FALSE)", f"VLOOKUP({k},Look!E1:E8,1,FALSE)",
                f"HLOOKUP({k},Look!A12:H13,2,FALSE)"]
        if wild:
            continue
        if numeric:
            out += [f"MATCH({k},Look!A1:A8,1)", f"MATCH({k},Look!C1:C8,-1)", f"VLOOKUP({k},Look!A1:C8,3)",
                    f"LOOKUP({k},Look!A1:A8,Look!C1:C8)", f"LOOKUP({k},Look!A1:C8)", f"MATCH({k},{{1,3,5,7}})",
                    f"LOOKUP({k},{{1,3,5;\"a\",\"b\",\"c\"}})", f"LOOKUP({k},{{1,\"a\";3,\"b\";5,\"c\"}})"]
        else:
            out += [f"MATCH({k},Look!B1:B8,1)", f"VLOOKUP({k},Look!B1:C8,2,TRUE)", f"HLOOKUP({k},Look!A12:H13,2,TRUE)",
                    f"LOOKUP({k},Look!B1:B8,Look!A1:A8)", f"LOOKUP({k},Look!A12:H13)",
                    f"LOOKUP({k},Look!A12:H12,Look!A13:H13)", f"LOOKUP({k},Look!B1:B8,Look!A13:H13)",
                    f"LOOKUP({k},Look!B1:C8)", f"MATCH({k},Look!A12:H12,1)"]
    out += ["SUM(INDEX(Look!A1:C8,0,2))", "SUM(INDEX(Look!A1:C8,3,0))", "SUM(INDEX(Look!A1:C8,0,0))",
            "ROWS(INDEX(Look!A1:C8,0,3))", "COLUMNS(INDEX(Look!A1:C8,2,0))", "INDEX(Look!A1:A8,3)",
            "INDEX(Look!A1:C1,2)", "SUM(INDEX({1,2;3,4},0,2))", "INDEX({1,2;3,4},2,1)", "SUM(INDEX({1,2;3,4},2,0))",
            "INDEX(Look!A1:C8,2.9,1.2)", "INDEX(Look!A1:H1,1,3)", "INDEX(Look!A12:H13,2,3)", "INDEX(Look!A12:H12,3)",
            "SUM(CHOOSE(2,Look!A1:A8,Look!C1:C8))", "SUM(CHOOSE({1,2},10,20))", 'CHOOSE(1.9,"a","b")',
            'CHOOSE(0,"a","b")', 'CHOOSE(3,"a","b")', 'CHOOSE("2","a","b")', 'CHOOSE(TRUE,"a","b")',
            "ROWS(CHOOSE(2,Look!A1:A8,Look!C1:C3))", "SUMPRODUCT(CHOOSE({1,2},Look!A1:A8,Look!C1:C8))",
            "SUM(OFFSET(Look!C8,-2,0,-3,1))", "SUM(OFFSET(Look!A1,0,0,0,1))", "SUM(OFFSET(Look!A1,0,0,1,0))",
            "SUM(OFFSET(Look!A1,-1,0))", "SUM(OFFSET(Look!A1,1,1,2,2))", "OFFSET(Look!A1,2,0)",
            "ROWS(OFFSET(Look!A1:C8,1,1))", "COLUMNS(OFFSET(Look!A1:C8,0,0,,2))", "ROWS(OFFSET(Look!A1:C8,0,0,3,))",
            "SUM(OFFSET(Look!A1:C8,1,0,,1))", "SUM(OFFSET(Look!A1,1.7,0.4,2.9,1))", "OFFSET(Look!C8,-2.5,-1.2)",
            "SUM(OFFSET(Look!A1,0,0,0.5,1))",
            'SUMPRODUCT((Data!E2:E16="North")*Data!C2:C16)', "SUMPRODUCT(Data!C2:C16)",
            'SUMPRODUCT((Data!A2:A16="apple")*1)', 'SUMPRODUCT(--(Data!A2:A16="apple"))',
            'SUMPRODUCT((Data!E2:E16="North")*(Data!D2:D16>=DATE(2024,1,1)))', "SUMPRODUCT(Data!C2:C16,Data!C2:C16)",
            'SUMPRODUCT((Data!A2:A16<>"")*(Data!C2:C16))', "SUMPRODUCT(Look!A1:A8*Look!D1:D8)",
            "SUMPRODUCT(Look!A1:A8,Look!D1:D8)", "SUMPRODUCT(Look!D1:D8)", "SUMPRODUCT((Look!D1:D8>3)*1)",
            'SUMPRODUCT((Look!E1:E8="a")+(Look!E1:E8="B"))', 'SUMPRODUCT(ISNUMBER(Look!D1:D8)*Look!A1:A8)',
            'SUMPRODUCT(LEN(Look!E1:E8))', 'SUMPRODUCT((Look!A1:A8>3)*(Look!C1:C8<80),Look!A1:A8)',
            'SUMPRODUCT(1*Look!A1:A8,Look!C1:C8)']
    return out


ARRAYS = [
    ("A1:A4", "FREQUENCY(Data!C2:C16,{2;4;6})"),
    ("E1:E3", "FREQUENCY(Look!A1:A8,{3;3})"),
    ("F1:G2", "MMULT(Look!A1:A2*1,TRANSPOSE(Look!C1:C2))"),
    ("H1:I3", "MMULT(Look!A1:B3,{1,2;3,4})"), ("J1:J3", "MMULT(Look!A1:C3,{1;1;1})"),
    ("K1:L2", "MMULT({1,2;3,4},{1,2,3})"), ("M1:N2", "MMULT(Look!A4:B5,Look!D1:E2)"),
    ("O1:V1", "TRANSPOSE(Look!D1:D8)"), ("W1:X3", "TRANSPOSE(Look!A12:C13)"), ("Y1:Y2", "MMULT({1,2},{3;4})"),
    ("Z1:Z8", "TRANSPOSE(Look!A12:H12)"), ("AA1:AC3", "MMULT(Look!A1:A3,Look!A13:C13)"),
    ("AD1:AD3", "FREQUENCY({1,2,3,4,5},{2,4})"), ("AE1:AE4", "INDEX(Look!A1:C8,0,2)"),
    ("AF1:AH1", "INDEX(Look!A1:C8,3,0)"), ("AI1:AI3", "CHOOSE({1;2;1},Look!A1,Look!C1)"),
    ("AK1:AK8", "(Look!D1:D8>3)*Look!A1:A8"),
    ("AL1:AL3", "LOOKUP({2;5;30},Look!A1:A8,Look!C1:C8)"), ("AM1:AM3", 'MATCH({3;"cherry";99},Look!A1:A8,0)'),
    ("AN1:AN3", 'VLOOKUP({4;"x";10},Look!A1:C8,3,TRUE)'), ("AQ1:AS1", 'HLOOKUP({"cat","dog","zz"},Look!A12:H13,2,FALSE)'),
    ("AO1:AO3", 'COUNTIF(Data!A2:A16,{"apple";"a*";"<>"})'),
    ("AP1:AP3", 'SUMIF(Data!E2:E16,{"North";"South";"*"},Data!C2:C16)'),
]


def plain(v):
    if isinstance(v, dt.datetime):
        return (v - EPOCH).total_seconds() / 86400
    if isinstance(v, dt.date):
        return (dt.datetime(v.year, v.month, v.day) - EPOCH).days
    return v


def same(ours, theirs):
    theirs = plain(theirs)
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours is theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=1e-9)
    return (ours if ours is not None else "") == (theirs if theirs is not None else "")


def build(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for c, h in enumerate(HEAD, 1):
        data.cell(1, c, h)
    for c, col in enumerate([ITEMS, QTY, PRICE, DATES, REGION, NOTE], 1):
        for r, v in enumerate(col, 2):
            if v is not None:
                cell = data.cell(r, c, v)
                if c == 6 and v in TEXT_ONLY and isinstance(v, str):
                    cell.data_type = "s"
    crit = wb.create_sheet("Crit")
    for rng, rows in DB_BLOCKS:
        c1 = column_index_from_string(rng.split(":")[0].rstrip("0123456789"))
        for r, row in enumerate(rows, 1):
            for j, v in enumerate(row):
                if v is not None:
                    cell = crit.cell(r, c1 + j, v)
                    if r > 1 and v.startswith("=") and "(" not in v:
                        cell.data_type = "s"  # a criterion text such as "=apple", not a formula
    sub = wb.create_sheet("Sub")
    sub["B1"] = "Amount"
    for r, v in enumerate(SUB_B, 2):
        if v is not None:
            sub.cell(r, 2, v)
    for r in SUB_HIDDEN:
        sub.row_dimensions[r].hidden = True
    look = wb.create_sheet("Look")
    for c, col in enumerate(LOOK, 1):
        for r, v in enumerate(col, 1):
            if v is not None:
                look.cell(r, c, v)
    for c, word in enumerate(ROW12, 1):
        look.cell(12, c, word)
        look.cell(13, c, c)
    calc = wb.create_sheet("Calc")
    fs = criteria_formulas() + db_formulas() + sub_formulas() + lookup_formulas()
    for i, f in enumerate(fs, 1):
        calc.cell(i, 1, "=" + f)
    arr = wb.create_sheet("Arr")
    for ref, f in ARRAYS:
        arr[ref.split(":")[0]] = ArrayFormula(ref, "=" + f)
    wb.save(path)
    return fs


def test_criteria_database_subtotal_and_lookup_formulas_match_libreoffice(kvtool, tmp_path):
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.skip("LibreOffice (soffice) is not installed")
    path = tmp_path / "book.xlsx"
    fs = build(path)
    assert len(fs) > 700
    (tmp_path / "out").mkdir()
    res = subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(tmp_path / "out"), str(path)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    theirs = openpyxl.load_workbook(tmp_path / "out" / "book.xlsx", data_only=True)
    proc = kvtool("model-recalc", path)
    assert proc.returncode == 0, proc.stderr
    ours = {s["name"]: s["cells"] for s in json.loads(proc.stdout)["sheets"]}
    bad = []
    for i, f in enumerate(fs, 1):
        got = ours["Calc"].get(f"A{i}", {"value": None})["value"]
        want = theirs["Calc"].cell(i, 1).value
        if not same(got, want) and f not in NUMBER_OVER_TEXT:
            bad.append((f, got, want))
    for ref, f in ARRAYS:
        c1, r1, c2, r2 = range_boundaries(ref)
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                a = f"{get_column_letter(c)}{r}"
                got = ours["Arr"].get(a, {"value": None})["value"]
                if not same(got, theirs["Arr"][a].value):
                    bad.append((f, a, got, theirs["Arr"][a].value))
    assert not bad, "\n".join(map(repr, bad))
