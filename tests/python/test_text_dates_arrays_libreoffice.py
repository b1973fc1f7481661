"""Text, date and array formulas as business workbooks write them, recalculated by
`kvtool model-recalc` and by LibreOffice headless (en-US), compared cell for cell; CSE array
formulas (written by openpyxl and by LibreOffice itself) kept by a save and computed alike when
LibreOffice reopens the saved file.

Left out because this engine answers differently on purpose (mostly where LibreOffice departs
from the other spreadsheets): a Boolean in a text function or joined by & (LibreOffice writes 1 or 0, not TRUE or FALSE),
serials below 61 (its calendar has no 29 February 1900), a negative number that rounds to zero
under a code (the minus sign stays), numbers from 1E+15 on or below 1E-5 joined as text
(LibreOffice writes an exponent), a date or time code given a serial outside the calendar
(#VALUE!; LibreOffice shows a day before 1900 or after 9999), [h] past LibreOffice's range, DAYS
of a date text with a time (the time is dropped), DATEDIF with a start after the end and WEEKNUM/WEEKDAY with an
unknown type (#NUM!, where LibreOffice gives #VALUE!), DATEDIF "MD", WEEKNUM,
VALUE of forms only LibreOffice reads ("1/2", "TRUE"), NUMBERVALUE of a number argument or of
an empty text, and a function over arrays of different lengths (#N/A past the shorter one, where LibreOffice
gives #VALUE!).

The sweep over text, information and date functions leaves out besides: CHAR past 255 (a
Unicode code point here, #VALUE! in both programs, whose CHAR reads a code page), FIND and
SEARCH of an empty text past the start, CELL("address") of another sheet (Excel writes the book
and sheet, LibreOffice the sheet), CELL("contents") of an empty cell, INDIRECT of a block in one
cell, ISEVEN of a text and YEARFRAC basis 0 from a last day of February; the cells where LibreOffice departs from Excel's documented
behaviour are in SWEEP_EXCEL_ONLY with Excel's answer.
"""
import datetime as dt
import json
import math
import os
import shutil
import subprocess
import sys

import openpyxl
import pytest
from openpyxl.utils import get_column_letter, range_boundaries
from openpyxl.worksheet.formula import ArrayFormula

HERE = os.path.dirname(os.path.abspath(__file__))
EPOCH = dt.datetime(1899, 12, 30)

DATA_A = [1234.5678, -0.125, 0, None, "#DIV/0!", "  hello   world ", "Apple pie", "123", "12/31/2023",
          123456789012345.0, 0.1 + 0.2, 45000.75, "3:45 PM", "Ünïcode", 42, "15-Mar-2024", "$1,234.50", "(12)"]
DATA_B = [dt.date(2024, 1, 15), dt.date(2024, 2, 29), dt.date(2023, 12, 31), dt.date(2024, 3, 31),
          dt.date(2020, 1, 31), dt.date(2025, 7, 4), dt.date(2024, 11, 28), dt.date(1999, 12, 31),
          dt.date(2024, 5, 27), dt.date(2024, 12, 25)]
HOLIDAYS = [dt.date(2024, 1, 1), dt.date(2024, 1, 15), dt.date(2024, 2, 19), dt.date(2024, 5, 27),
            dt.date(2024, 7, 4), dt.date(2024, 9, 2), dt.date(2024, 11, 28), dt.date(2024, 12, 25)]
# Columns D and E: dates and amounts kept as text, as a CSV import leaves them.
DATE_TEXTS = ["2024-03-15", "3/15/2024", "15-Mar-2024", "March 15, 2024", "12/31/2023 18:30", "1/31/2024"]
NUMBERS = [1234.5678, -1234.5678, 0.5, 1e6, 45000.75, 45321.3125, 1.5e-3, 36.75, 0.999999, 98765.4321]
CODES = ["0.00", "#,##0", "0%", "$#,##0.00", "mm/dd/yyyy", "dddd", "mmm-yy", "hh:mm AM/PM", "[h]:mm", "0.0E+00",
         "@", "#,##0.00;(#,##0.00)", '0;-0;"zero";@', "#,##0.00_);[Red](#,##0.00)", "General", "0.0%", "d-mmm",
         "yyyy-mm-dd hh:mm", "mmmm d, yyyy", "0000", "# ?/?", "$#,##0_);($#,##0)", "000-00-0000", "#,##0,"]
TEXT_ROWS = [1, 2, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 17, 18]  # Data!A rows the text functions read


def formulas():
    out = []
    for x in NUMBERS:
        for code in CODES:
            is_date = any(c in code for c in "dmyh")
            if (x >= 61 or not is_date) and (x < 50000 or "[h]" not in code):
                out.append('TEXT(%r,"%s")' % (x, code.replace('"', '""')))
    for i in TEXT_ROWS:
        for code in ["0.00", "@", "mm/dd/yyyy", "#,##0"]:
            if i not in (2, 11, 13, 15, 18) or code in ("0.00", "@"):
                out.append(f'TEXT(Data!A{i},"{code}")')
    out += ['TEXT("123","00000")', 'TEXT("abc","0.00")', 'TEXT("x","@@")', 'TEXT(1.005,"0.00")',
            'TEXT(2.675,"0.00")', 'TEXT(1234567.891,"#,##0.00,")', 'TEXT(45000,"ddd mmm dd yyyy")',
            'TEXT(1.75,"[h]:mm:ss")', 'TEXT(-1.75,"[h]:mm")', 'TEXT(0.000123,"0.0E+00")', 'TEXT(-5,"0;(0)")']
    out += ['DATE(2024,2,30)', 'DATE(2024,14,1)', 'DATE(2024,0,0)', 'DATE(2024,-3,15)', 'DATE(2024.7,1.9,1.9)',
            'DATEVALUE("2024-03-15")', 'DATEVALUE("3/15/2024")', 'DATEVALUE("15-Mar-2024")',
            'DATEVALUE("March 15, 2024")', 'DATEVALUE("13/15/2024")', 'DATEVALUE("abc")',
            'DATEVALUE("3/15/2024 10:30")', 'DATEVALUE("2/29/2023")', 'TIMEVALUE("3:45 PM")',
            'TIMEVALUE("15:45:30")', 'TIMEVALUE("3/15/2024 6:00 AM")', 'TIMEVALUE("12:00 AM")',
            'TIMEVALUE("12:30 PM")', 'TIMEVALUE("abc")']
    for i in range(1, 11):
        j = (i * 3) % 10 + 1
        for m in [-13, -1, 0, 1, 12, 25]:
            out += [f"EDATE(Data!B{i},{m})", f"EOMONTH(Data!B{i},{m})"]
        out += [f"NETWORKDAYS(Data!B{i},Data!B{j},Data!C1:C8)", f"NETWORKDAYS(Data!B{i},Data!B{j})",
                f"WORKDAY(Data!B{i},{(i * 7) % 23 - 11},Data!C1:C8)", f"WORKDAY(Data!B{i},{(i * 5) % 17})"]
        for w in ["1", "2", "7", "11", "17", '"0000011"', '"1111100"', '"0010000"']:
            out += [f"NETWORKDAYS.INTL(Data!B{i},Data!B{j},{w},Data!C1:C8)",
                    f"WORKDAY.INTL(Data!B{i},{(i * 7) % 23 - 11},{w},Data!C1:C8)"]
        for t in ["", ",1", ",2", ",3", ",11", ",17"]:
            out.append(f"WEEKDAY(Data!B{i}{t})")
        out.append(f"_xlfn.ISOWEEKNUM(Data!B{i})")
        for j2 in range(1, 11):
            if (i + j2) % 3 == 0:
                lo, hi = sorted((i, j2), key=lambda k: DATA_B[k - 1])
                out += [f'DATEDIF(Data!B{lo},Data!B{hi},"{u}")' for u in ["Y", "M", "D", "YM", "YD"]]
    for i in range(1, 10):
        for b in ["", ",0", ",1", ",2", ",3", ",4"]:
            out.append(f"YEARFRAC(Data!B{i},Data!B{i + 1}{b})")
        out += [f"_xlfn.DAYS(Data!B{i},Data!B{i + 1})", f"DAYS360(Data!B{i},Data!B{i + 1})",
                f"DAYS360(Data!B{i},Data!B{i + 1},TRUE)"]
    # Dates and amounts kept as text, read by the date functions and VALUE.
    for k in range(1, len(DATE_TEXTS) + 1):
        d = f"Data!D{k}"
        out += [f"YEAR({d})", f"MONTH({d})", f"DAY({d})", f"WEEKDAY({d})", f"EDATE({d},1)", f"EOMONTH({d},0)",
                f"DAYS360(Data!B1,{d})", f"NETWORKDAYS(Data!B1,{d})", f"WORKDAY({d},3)", f"VALUE({d})",
                f'TEXT({d},"yyyy-mm-dd")']
        if ":" not in DATE_TEXTS[k - 1]:  # DAYS drops the time of a date text; LibreOffice keeps it
            out.append(f"_xlfn.DAYS({d},Data!B1)")
    out += ['VALUE("1,234.5")', 'VALUE("$1,234")', 'VALUE("12%")', 'VALUE("(123)")', 'VALUE("1e3")',
            'VALUE(" 12 ")', 'VALUE("3/15/2024")', 'VALUE("10:30")', 'VALUE("abc")', 'VALUE("-$1.5")',
            'VALUE(Data!A17)', 'VALUE(Data!A18)', 'HOUR("3:45 PM")', 'SECOND("10:30:15")', 'YEAR("2024-03-15")',
            '_xlfn.NUMBERVALUE("1.234,5",",",".")', '_xlfn.NUMBERVALUE("12%%")', '_xlfn.NUMBERVALUE(" 1 2 3 ")',
            '_xlfn.NUMBERVALUE("1.2.3")']
    for i in TEXT_ROWS:
        r = f"Data!A{i}"
        out += [f"LEFT({r},3)", f"MID({r},2,4)", f"RIGHT({r},2)", f"LEN({r})", f"TRIM({r})", f"PROPER({r})",
                f"UPPER({r})", f'{r}&"|"', f"REPT({r},2)", f'EXACT({r},"123")', f'FIND("l",{r})',
                f'SEARCH("p*e",{r})', f'SUBSTITUTE({r},"l","L")', f'REPLACE({r},2,3,"XY")']
        if not isinstance(DATA_A[i - 1], str):
            out += [f"FIXED({r})", f"DOLLAR({r})"]
    out += ['_xlfn.TEXTJOIN(",",TRUE,Data!A1:A3,Data!A6:A9)', '_xlfn.TEXTJOIN(",",FALSE,Data!A1:A4)',
            '_xlfn.CONCAT(Data!A1:A3)', '_xlfn.CONCAT(Data!B1:B3,"x")', '_xlfn.TEXTJOIN("-",TRUE,1,"",2,,3)',
            'CONCATENATE(1.5,"x",Data!B1)', 'LEFT(12345.678,4)', 'RIGHT(-0.5,3)', 'LEN(1/3)', 'LEN(0.1+0.2)',
            'LEN(123456789012345)', '1/3&""', '2/3&""', '0.1+0.2&""', '123456789012345&""', '-0.000012345&""',
            'Data!B1&""', 'DATE(2024,1,1)&"x"', '12345678901.5&""', '"Total: "&(19.99*3)', 'FIND("c","abc",4)',
            'FIND("c","abc",5)', 'SEARCH("B","abc")', 'SEARCH("~*","a*b")', 'SEARCH("?c","abc")',
            'MID("abc",5,1)', 'RIGHT("abc",10)', 'SUBSTITUTE("aaa","a","b",2)', 'SUBSTITUTE("abc","b","")',
            'REPLACE("abc",5,1,"x")', 'REPLACE(12345,2,2,"-")', 'TRIM("  a  b  ")', 'PROPER("hello WORLD")',
            'FIXED(1234.567)', 'FIXED(1234.567,1,TRUE)', 'FIXED(-1234.567,-2)', 'FIXED(2.5,0)', 'FIXED("12.5",1)',
            'DOLLAR(1234.567)', 'DOLLAR(-1234.567,2)', 'DOLLAR(1234.567,-2)', 'DOLLAR(0.125,2)', 'REPT("ab",3)',
            'REPT("ab",0)', 'REPT("ab",2.9)', 'EXACT("a","A")', 'EXACT(1,"1")', 'CHAR(65)', 'CHAR(65.9)',
            'CODE("A")', 'CODE(1)', '_xlfn.UNICHAR(8364)', '_xlfn.UNICHAR(128512)', '_xlfn.UNICODE("€")',
            'LEN(_xlfn.UNICHAR(128512))', 'T(1)', 'T("a")', 'N("a")', 'UPPER(1.50)', 'Data!A4&"x"']
    return out


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.skip("LibreOffice (soffice) is not installed")
    return exe


def convert(exe, profile, out_dir, path):
    res = subprocess.run([exe, f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir), str(path)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    return out_dir / path.name


def plain_value(v):
    """A value read by openpyxl as kvtool prints it: dates and times as serials."""
    if isinstance(v, dt.datetime):
        return (v - EPOCH).total_seconds() / 86400
    if isinstance(v, dt.date):
        return (dt.datetime(v.year, v.month, v.day) - EPOCH).days
    if isinstance(v, dt.time):
        return (v.hour * 3600 + v.minute * 60 + v.second + v.microsecond / 1e6) / 86400
    return v


def same(ours, theirs):
    theirs = plain_value(theirs)
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours is theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=1e-9)
    return (ours if ours is not None else "") == (theirs if theirs is not None else "")


def write_data(wb):
    data = wb.active
    data.title = "Data"
    for i, v in enumerate(DATA_A, 1):
        data.cell(i, 1, "=1/0" if v == "#DIV/0!" else v)
    for i, v in enumerate(DATA_B, 1):
        data.cell(i, 2, v)
    for i, v in enumerate(HOLIDAYS, 1):
        data.cell(i, 3, v)
    for i, v in enumerate(DATE_TEXTS, 1):
        data.cell(i, 4, v).data_type = "s"


def kv_cells(kvtool, path, sheet):
    proc = kvtool("model-recalc", path)
    assert proc.returncode == 0, proc.stderr
    return {s["name"]: s["cells"] for s in json.loads(proc.stdout)["sheets"]}[sheet]


def test_text_and_date_formulas_match_libreoffice(kvtool, tmp_path):
    exe = soffice()
    fs = formulas()
    assert len(fs) > 500
    wb = openpyxl.Workbook()
    write_data(wb)
    calc = wb.create_sheet("Calc")
    for i, f in enumerate(fs, 1):
        calc.cell(i, 1, "=" + f)
    path = tmp_path / "book.xlsx"
    wb.save(path)
    (tmp_path / "out").mkdir()
    theirs = openpyxl.load_workbook(convert(exe, tmp_path / "profile", tmp_path / "out", path), data_only=True)["Calc"]
    ours = kv_cells(kvtool, path, "Calc")
    mismatches = []
    for i, f in enumerate(fs, 1):
        got = ours.get(f"A{i}", {"value": None})["value"]
        want = theirs.cell(i, 1).value
        if not same(got, want):
            mismatches.append((f, got, want))
    assert not mismatches, "\n".join(map(repr, mismatches))


# CSE array formulas over A2:C9 (numbers, numbers, words): (range, formula).
ARRAY_A = [3, 1, 4, 1, 5, 9, 2, 6]
ARRAY_B = [2, 7, 1, 8, 2, 8, 1, 8]
ARRAY_C = ["apple", "ab", "kiwi", "fig", "banana", "ab", "cherry", "x"]
ARRAY_CASES = [
    ("E2:E9", "A2:A9*B2:B9"),
    ("F2:H4", "A2:B3*10"),                   # a 2x2 result over 3x3: #N/A past it
    ("I2:I3", "A2:B5+1"),                    # a 4x2 result over 2x1: its top-left part
    ("J2:L4", "A2:A4*{1,2,3}"),              # a column by a row
    ("M2:O4", "TRANSPOSE(A2:A4)"),           # one row over three rows: repeated down
    ("P2:R4", "A2:A4"),                      # one column over three columns: repeated across
    ("S2:S2", "SUM(IF(A2:A9>3,B2:B9))"),
    ("T2:T2", "INDEX(A2:A9*B2:B9,3)"),
    ("U2:V3", "TRANSPOSE(MMULT(A2:B3,A2:B3))"),
    ("W2:W6", "IF(A2:A5>2,B2:B5,C2:C3)"),   # branches of different lengths
    ("X2:X9", "LEFT(C2:C9,2)"),
    ("Y2:Y2", "MAX(LEN(C2:C9))"),
    ("Z2:Z2", 'SUM(--(C2:C9="ab"))'),
    ("AA2:AA9", 'A2:A9&"-"&C2:C9'),
    ("AB2:AB9", "ROW(A2:A9)*1"),
    ("AC2:AC4", 'TEXT(A2:A4,"0.00")'),
    ("AD2:AE3", "{1,2;3,4}*A2"),
    ("AF2:AF2", "SUM(A2:A9*B2:B9)"),
    ("AG2:AH5", "A2:A3*B2:B5"),              # operands of different lengths
    ("AI2:AK2", "{1,2}"),
    ("AL2:AL4", "MID(C2:C4,{1;2;3},2)"),
    ("AM2:AM9", "IFERROR(1/(A2:A9-1),0)"),
    ("AN2:AN9", 'SUBSTITUTE(C2:C9,"a","A")'),
    ("AO2:AP9", 'IF(A2:A9>B2:B9,A2:A9,{"lo","hi"})'),
    ("AQ2:AQ2", "INDEX(A2:A9*2,MATCH(9,A2:A9,0))"),
    ("AR2:AR4", "SMALL(A2:A9,{1;2;3})"),
    ("AS2:AS9", "UPPER(C2:C9)&LEN(C2:C9)"),
    ("AT2:AU2", "SUM(A2:A9)*{1,2}"),
    ("AW2:AX3", "SUM(A2:A9)"),              # a single value over a block: in every cell
]
ARRAY_SCALARS = [("AV2", "SUMPRODUCT(--(LEN(C2:C9)>3))"), ("AV3", 'SUMPRODUCT((C2:C9="ab")*A2:A9)'),
                 ("AV4", "SUMPRODUCT(LEN(C2:C9))"), ("AV5", 'SUMPRODUCT(--ISNUMBER(SEARCH("a",C2:C9)))')]


def cells_of(ref):
    c1, r1, c2, r2 = range_boundaries(ref)
    return [f"{get_column_letter(c)}{r}" for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)]


def compare_arrays(ours, theirs, cases):
    bad = []
    for ref, f in cases:
        for a in cells_of(ref):
            got = ours.get(a, {"value": None})["value"]
            if not same(got, theirs[a].value):
                bad.append((ref, f, a, got, theirs[a].value))
    return bad


def test_array_formulas_match_libreoffice_and_survive_a_save(kvtool, tmp_path):
    exe = soffice()
    import korvane

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Calc"
    for i in range(8):
        ws.cell(i + 2, 1, ARRAY_A[i])
        ws.cell(i + 2, 2, ARRAY_B[i])
        ws.cell(i + 2, 3, ARRAY_C[i])
    for ref, f in ARRAY_CASES:
        ws[ref.split(":")[0]] = ArrayFormula(ref, "=" + f)
    for a, f in ARRAY_SCALARS:
        ws[a] = "=" + f
    path = tmp_path / "arrays.xlsx"
    wb.save(path)
    (tmp_path / "lo").mkdir()
    theirs = openpyxl.load_workbook(convert(exe, tmp_path / "profile", tmp_path / "lo", path), data_only=True)["Calc"]
    cases = ARRAY_CASES + [(a, f) for a, f in ARRAY_SCALARS]
    ours = kv_cells(kvtool, path, "Calc")
    assert not compare_arrays(ours, theirs, cases)

    # The saved file keeps every array formula with its range, and LibreOffice reopening it
    # computes the same values.
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    kept = openpyxl.load_workbook(saved)["Calc"]
    for ref, f in ARRAY_CASES:
        cell = kept[ref.split(":")[0]]
        assert isinstance(cell.value, ArrayFormula), (ref, cell.value)
        first, last = ref.split(":")
        assert (cell.value.ref, cell.value.text) == (first if first == last else ref, "=" + f)
    (tmp_path / "lo2").mkdir()
    reopened = openpyxl.load_workbook(convert(exe, tmp_path / "profile", tmp_path / "lo2", saved),
                                      data_only=True)["Calc"]
    assert not compare_arrays(ours, reopened, cases)


UNO_BUILD = """
import sys
sys.path.insert(0, {here!r})
from lo_calc_fixture import write_with_office

def api_syntax(f):
    # The formula in the grammar of LibreOffice's API: ";" between arguments; in an array
    # constant ";" between columns and "|" between rows.
    out, quoted, depth = [], False, 0
    for ch in f:
        if ch == '"':
            quoted = not quoted
        elif not quoted:
            if ch == "{{":
                depth += 1
            elif ch == "}}":
                depth -= 1
            elif ch == ",":
                ch = ";"
            elif ch == ";" and depth:
                ch = "|"
        out.append(ch)
    return "".join(out)


def build(doc, smgr, ctx):
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Calc"
    for i, (a, b, c) in enumerate(zip({a!r}, {b!r}, {c!r})):
        sheet.getCellByPosition(0, i + 1).Value = a
        sheet.getCellByPosition(1, i + 1).Value = b
        sheet.getCellByPosition(2, i + 1).String = c
    for ref, f in {cases!r}:
        sheet.getCellRangeByName(ref).setArrayFormula("=" + api_syntax(f))
    doc.calculateAll()

write_with_office({out!r}, build, "Calc MS Excel 2007 XML", "korvane_arrays")
"""


def test_array_formulas_written_by_libreoffice_compute_alike(kvtool, tmp_path):
    soffice()
    system_python = "/usr/bin/python3"
    if subprocess.run([system_python, "-c", "import uno"], capture_output=True).returncode != 0:
        pytest.skip("LibreOffice's Python bridge (uno) is not installed")
    out = tmp_path / "uno.xlsx"
    cases = ARRAY_CASES
    script = tmp_path / "build.py"
    script.write_text(UNO_BUILD.format(here=HERE, a=ARRAY_A, b=ARRAY_B, c=ARRAY_C, cases=cases, out=str(out)))
    res = subprocess.run([system_python, str(script)], capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    stored = openpyxl.load_workbook(out, data_only=True)["Calc"]
    written = openpyxl.load_workbook(out)["Calc"]
    for ref, _ in cases:
        assert isinstance(written[ref.split(":")[0]].value, ArrayFormula), ref
    ours = kv_cells(kvtool, out, "Calc")
    assert not compare_arrays(ours, stored, cases)


# ---- A sweep over text, information and date functions on a workbook of several sheets ----
#
# Facts!A1:A7 hold 12.5, "text", nothing, TRUE, 45000, "7", nothing; Facts!E1:E3 hold three
# holidays; the sheets Other, Third and My Sheet follow in that order.
SWEEP_DATES = ["DATE(2024,1,31)", "DATE(2024,2,29)", "DATE(2023,2,28)", "DATE(2024,3,31)", "DATE(2024,12,31)",
               "DATE(2021,1,1)", "DATE(2027,1,3)", "DATE(2024,3,17)", "DATE(2020,6,15)"]
SWEEP_TEXT_VALUES = ["1234.567", "-1234.567", "0.1234", "45000.75", "0", "1.5", "2.25", "12345.678", "0.333",
                     "45366.25"]
SWEEP_SERIALS = ["45000.75", "12345.678", "45366.25"]
SWEEP_CODES = ["0.00", "#,##0", "0%", "yyyy-mm-dd", "mmm d", "dddd", "h:mm AM/PM", "[h]:mm", "0.00E+00",
               "# ?/?", "# ??/??", "$#,##0.00", "mmmm yyyy", "hh:mm:ss"]


def sweep_formulas():
    out = [
        # Cutting and finding text; a position below 1 or a count below 0 is #VALUE!.
        'LEFT("abcdef",3)', 'LEFT("abcdef")', 'LEFT("abcdef",0)', 'LEFT("abcdef",10)', 'LEFT("abcdef",-1)',
        'LEFT(12345,2)', 'RIGHT("abcdef",2)', 'RIGHT("abcdef",-1)', 'RIGHT(1.5,2)', 'MID("abcdef",2,3)',
        'MID("abcdef",0,3)', 'MID("abcdef",7,1)', 'MID("abcdef",6,5)', 'MID("abcdef",2,0)', 'MID("abcdef",2,-1)',
        'MID("abcdef",1.9,2.9)', 'FIND("c","abcabc")', 'FIND("c","abcabc",4)', 'FIND("c","abcabc",7)',
        'FIND("c","abcabc",0)', 'FIND("C","abcabc")', 'FIND("z","abc")', 'SEARCH("C","abcabc")',
        'SEARCH("c","abcabc",4)', 'SEARCH("b?","abcabc")', 'SEARCH("*c","xxabc")', 'SEARCH("~*","a*b")',
        'SEARCH("~?","a?b")', 'SEARCH("z","abc")', 'SEARCH("a","abc",0)',
        'SUBSTITUTE("aaa","a","b")', 'SUBSTITUTE("aaa","a","b",2)', 'SUBSTITUTE("aaa","a","b",4)',
        'SUBSTITUTE("aaa","a","b",0)', 'SUBSTITUTE("aaa","","b")', 'SUBSTITUTE("aaaa","aa","x",2)',
        'SUBSTITUTE("aaa","aa","x",2)', 'SUBSTITUTE("abcabc","bc","",1)', 'SUBSTITUTE(1234,2,9)',
        'REPLACE("abcdef",2,3,"X")', 'REPLACE("abcdef",1,0,"X")', 'REPLACE("abcdef",7,0,"X")',
        'REPLACE("abcdef",10,2,"X")', 'REPLACE("abcdef",0,2,"X")', 'REPLACE("abcdef",2,-1,"X")',
        'REPLACE(12345,2,2,"")', 'REPT("ab",3)', 'REPT("ab",0)', 'REPT("ab",-1)', 'REPT("ab",2.9)', 'REPT("",5)',
        # Conversions and codes.
        'VALUE("123")', 'VALUE(" 123 ")', 'VALUE("1,234.5")', 'VALUE("$1,234.50")', 'VALUE("50%")',
        'VALUE("1e3")', 'VALUE("-1.5E-2")', 'VALUE("(12)")', 'VALUE("abc")', 'VALUE("")', 'VALUE("12:30")',
        'VALUE("2024-03-15")', 'VALUE("3/15/2024")', 'VALUE("15-Mar-2024")', 'VALUE("March 15, 2024")',
        'VALUE("1 1/2")', 'VALUE("25:00")', 'VALUE("10:30 PM")', 'VALUE(12)',
        '"25:00"*1', '"1 1/2"+0', '"24:00"*1', '"100:30:15"*1', '"3 1/4"*1', '"-1 1/2"+0', '"0 1/2"+0',
        '"12:60"*1', '"1:30:60"*1',
        '_xlfn.NUMBERVALUE("1.234,5",",",".")', '_xlfn.NUMBERVALUE("12%")', '_xlfn.NUMBERVALUE("12%%")',
        '_xlfn.NUMBERVALUE(" 1 2 3 ")', '_xlfn.NUMBERVALUE("1.5",",")', '_xlfn.NUMBERVALUE("abc")',
        '_xlfn.NUMBERVALUE("1.234.5",",",".")', '_xlfn.NUMBERVALUE("1,5",",",",")',
        'FIXED(1234.567)', 'FIXED(1234.567,1)', 'FIXED(1234.567,-2)', 'FIXED(1234.567,2,TRUE)',
        'FIXED(-1234.567,0)', 'FIXED(0.5,0)', 'FIXED(1.5,0)', 'FIXED(2.5,0)', 'FIXED(1234.5678,5)',
        'DOLLAR(1234.567)', 'DOLLAR(-1234.567,2)', 'DOLLAR(1234.567,-2)', 'DOLLAR(0.125,2)', 'DOLLAR(99.5,0)',
        'CHAR(65)', 'CHAR(127)', 'CHAR(65.9)', 'CODE("A")', 'CODE("abc")', 'CODE(1)',
        'CLEAN("a"&CHAR(9)&"b"&CHAR(10)&"c")', 'TRIM("  a   b  ")', 'TRIM("")', 'EXACT("abc","abc")',
        'EXACT("abc","ABC")', 'EXACT(1,"1")', 'EXACT("","")', 'T("abc")', 'T(1)', 'T(TRUE)', 'N(5)', 'N("5")',
        'N(TRUE)', 'N(FALSE)', 'UPPER("abc")', 'LOWER("ABC")', 'LEN("abc")', 'LEN(123.45)', 'LEN("")', '"a"&1.5',
        # PROPER starts a word after anything but a letter, a digit included.
        'PROPER("3rd street")', 'PROPER("o\'neil")', 'PROPER("hello world")', 'PROPER("HELLO-WORLD")',
        'PROPER("mary-jane o\'brien")', 'PROPER("a1b2c")', 'PROPER("ab_cd")', 'PROPER("it\'s")',
        'PROPER("x.y.z")', 'PROPER("élan vital")', 'PROPER("1st 2nd 3rd 4th")', 'PROPER("(abc)")',
        'PROPER("mcDONALD\'s")',
        # Information functions.
        'ISBLANK(Facts!C1)', 'ISBLANK("")', 'ISBLANK(Facts!A1)', 'ISTEXT("a")', 'ISTEXT(1)', 'ISTEXT(Facts!A2)',
        'ISNONTEXT(Facts!C1)', 'ISERR(#VALUE!)', 'ISERR(1)', 'ISERR(1/0)', 'ISERROR(#N/A)',
        'ISNA(#N/A)', 'ISNA(#REF!)', 'ISLOGICAL(TRUE)', 'ISLOGICAL(1)', 'ISNUMBER("1")', 'ISNUMBER(1)',
        'ISEVEN(2.5)', 'ISODD(3)', 'ERROR.TYPE(#DIV/0!)', 'ERROR.TYPE(#VALUE!)', 'ERROR.TYPE(#REF!)',
        'ERROR.TYPE(#NAME?)', 'ERROR.TYPE(#NUM!)', 'ERROR.TYPE(#N/A)', 'ERROR.TYPE(1)', 'ERROR.TYPE(1/0)',
        'CELL("row",Facts!B7)', 'CELL("col",Facts!D2)', 'CELL("contents",Facts!A1)', 'CELL("contents",Facts!A2)',
        'CELL("type",Facts!A1)', 'CELL("type",Facts!A2)', 'CELL("type",Facts!C1)', 'CELL("row",Facts!B2:D5)',
        'CELL("col")', 'CELL("bogus",Facts!A1)', 'N(Facts!A1)', 'N(Facts!A2)', 'N(Facts!C1)', 'T(Facts!A2)', 'T(Facts!A1)', 'TYPE(1)',
        'TYPE("a")', 'TYPE(#N/A)', 'TYPE({1,2})', 'COUNT(#REF!)', 'COUNTA(#REF!)', 'COUNT(#N/A,1)',
        'COUNTA(#N/A,1)', 'COUNT(1/0,2)', 'COUNT("1",TRUE,2)', 'COUNTA("",1)', 'COUNTBLANK(Facts!C1:C3)',
        'COUNTA(Facts!A1:A6)',
        # SHEET and SHEETS of references, names and 3-D references.
        '_xlfn.SHEET()', '_xlfn.SHEET(Other!A1)', '_xlfn.SHEET(Third!B2)', '_xlfn.SHEET("Other")',
        '_xlfn.SHEET("Third")', '_xlfn.SHEET(Facts!A1)', '_xlfn.SHEET(Other!A1:B5)', "_xlfn.SHEET('My Sheet'!A1)",
        '_xlfn.SHEETS()', '_xlfn.SHEETS(Other!A1)', '_xlfn.SHEETS(Other:Third!A1)', '_xlfn.SHEETS(Facts:Third!A1)',
        # INDIRECT: a spaced sheet name needs its quotes; a cell past the sheet is #REF!.
        'INDIRECT("My Sheet!A1")', 'INDIRECT("\'My Sheet\'!A1")', 'INDIRECT("Other!A1")', 'INDIRECT("Facts!A1")',
        'INDIRECT("Facts!R2C1",FALSE)', 'INDIRECT("\'Nope\'!A1")', 'INDIRECT("")', 'INDIRECT("ZZZZ1")',
        'INDIRECT("A1048577")', 'ROW(INDIRECT("Other!B5"))', 'COLUMN(Facts!C7)', 'ROWS(Facts!A1:C7)',
        'ADDRESS(2,3)', 'ADDRESS(2,3,4)', 'ADDRESS(2,3,1,FALSE)', 'ADDRESS(2,3,1,TRUE,"My Sheet")',
        # Dates.
        'DATE(2024,13,1)', 'DATE(2024,0,1)', 'DATE(2024,-1,15)', 'DATE(2024,1,0)', 'DATE(2024,1,-1)',
        'DATE(2024,2,30)', 'DATE(2024,14,40)', 'DATE(99,1,1)', 'DATE(2024.9,1.9,1.9)',
        'DATEDIF(DATE(2020,1,31),DATE(2024,3,1),"Y")', 'DATEDIF(DATE(2020,1,31),DATE(2024,3,1),"M")',
        'DATEDIF(DATE(2020,1,31),DATE(2024,3,1),"D")', 'DATEDIF(DATE(2020,1,31),DATE(2024,3,1),"YM")',
        'DATEDIF(DATE(2020,1,31),DATE(2024,3,1),"YD")', 'DATEDIF(DATE(2020,2,29),DATE(2021,2,28),"Y")',
        'DATEDIF(DATE(2020,2,29),DATE(2021,2,28),"YD")', 'DATEDIF(DATE(2020,1,1),DATE(2020,1,1),"D")',
        'DATEDIF(DATE(2020,1,15),DATE(2020,3,14),"m")', 'DATEDIF(DATE(2019,5,20),DATE(2024,5,19),"y")',
        'DATEDIF(DATE(2023,12,15),DATE(2024,1,14),"yd")',
        'NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31))', 'NETWORKDAYS(DATE(2024,1,31),DATE(2024,1,1))',
        'NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31),Facts!E1:E3)', 'NETWORKDAYS(DATE(2024,1,6),DATE(2024,1,7))',
        'NETWORKDAYS.INTL(DATE(2024,1,31),DATE(2024,1,1),1,Facts!E1:E3)',
        'WORKDAY(DATE(2024,1,5),1)', 'WORKDAY(DATE(2024,1,5),-1)', 'WORKDAY(DATE(2024,1,5),0)',
        'WORKDAY(DATE(2024,1,6),0)', 'WORKDAY(DATE(2024,1,1),10,Facts!E1:E3)',
        'WORKDAY(DATE(2024,1,1),-10,Facts!E1:E3)', 'WORKDAY(DATE(2024,1,1),2.7)',
        'TIME(25,0,0)', 'TIME(0,90,0)', 'TIME(23,59,60)', 'TIME(1,-30,0)', 'TIME(48,30,0)',
        'HOUR(0.75)', 'SECOND(0.50001)', 'SECOND(0.000005787)', 'HOUR("12:30")', 'MINUTE("3:45 PM")',
        'SECOND(45000.75)', 'HOUR("abc")', 'HOUR("25:30")',
        'DATEVALUE("2024-03-15")', 'DATEVALUE("3/15/2024")', 'DATEVALUE("15-Mar-2024")',
        'DATEVALUE("March 15, 2024")', 'DATEVALUE("Mar 15, 2024")', 'DATEVALUE("3/15/2024 10:30")',
        'DATEVALUE("abc")', 'DATEVALUE("2/30/2024")', 'TIMEVALUE("12:30")', 'TIMEVALUE("12:30:45")',
        'TIMEVALUE("3:45 PM")', 'TIMEVALUE("12:00 AM")', 'TIMEVALUE("25:00")', 'TIMEVALUE("2024-03-15 06:00")',
        'TIMEVALUE("abc")', 'TIMEVALUE("1:2:3")', 'YEARFRAC(DATE(2024,1,1),DATE(2025,1,1),1)',
        'YEARFRAC(DATE(2023,3,1),DATE(2024,3,1),1)', 'YEARFRAC(DATE(2023,12,31),DATE(2024,2,29),1)',
        'YEARFRAC(DATE(2022,6,15),DATE(2025,3,1),1)', 'YEARFRAC(DATE(2020,12,1),DATE(2021,3,1),1)', 'DAY(45000)', 'MONTH(45000)', 'YEAR(45000)',
        '_xlfn.DAYS(DATE(2024,3,1),DATE(2024,1,1))',
    ]
    for v in SWEEP_TEXT_VALUES:
        for code in SWEEP_CODES:
            # Date and time codes over serials from 61 on whose seconds are far from a half.
            if any(ch in code for ch in "dmyh") and v not in SWEEP_SERIALS:
                continue
            out.append(f'TEXT({v},"{code}")')
    for d in SWEEP_DATES:
        for m in [-13, -1, 0, 1, 1.9, -1.9, 12]:
            out += [f"EDATE({d},{m})", f"EOMONTH({d},{m})"]
        for t in ["", ",1", ",2", ",3", ",11", ",12", ",13", ",14", ",15", ",16", ",17"]:
            out.append(f"WEEKDAY({d}{t})")
        if d != "DATE(2024,12,31)":
            out += [f"WEEKNUM({d},{t})" for t in [11, 12, 13, 14, 15, 16, 17, 21]]
        out.append(f"_xlfn.ISOWEEKNUM({d})")
        for w in ["1", "2", "7", "11", "17", '"0000011"', '"1010100"', '"1111111"', '"0000000"']:
            out += [f"NETWORKDAYS.INTL({d},{d}+40,{w},Facts!E1:E3)", f"WORKDAY.INTL({d},9,{w},Facts!E1:E3)"]
        for e in SWEEP_DATES:
            out += [f"DAYS360({d},{e})", f"DAYS360({d},{e},TRUE)"]
    for i, d in enumerate(SWEEP_DATES):
        e = SWEEP_DATES[(i + 3) % len(SWEEP_DATES)]
        for basis in ["", ",1", ",2", ",3", ",4"]:
            if basis or not {d, e} & {"DATE(2024,2,29)", "DATE(2023,2,28)"}:  # see the module's notes
                out.append(f"YEARFRAC({d},{e}{basis})")
    return out


# Cells where LibreOffice departs from Excel's documented behaviour: this engine's answer, as
# Excel documents it, with the reason.
SWEEP_EXCEL_ONLY = {
    'FIND("","abc")': 1,                          # an empty text is found at the start; LibreOffice: #VALUE!
    'VALUE(TRUE)': "#VALUE!",                     # VALUE takes text; LibreOffice reads TRUE as 1
    '_xlfn.NUMBERVALUE("1,234.5")': 1234.5,       # the default separators are "." and ","; LibreOffice: #VALUE!
    'CODE("")': "#VALUE!",                        # LibreOffice gives 0
    'CLEAN("a"&CHAR(127)&"b")': "a\x7fb",         # CLEAN drops codes 0 to 31 only; LibreOffice drops 127 too
    'CONCATENATE("a",1,TRUE)': "a1TRUE",          # LibreOffice writes a Boolean as 1
    'ERROR.TYPE(#NULL!)': 1,                      # LibreOffice's file import reads #NULL! otherwise
    'TYPE(TRUE)': 4,                              # LibreOffice's file import gives 1
    'COUNT(Facts!A1:A6)': 2,                      # a Boolean in a cell is no number; LibreOffice counts it
    '_xlfn.SHEET("Nope")': "#N/A",                # an unknown sheet name is #N/A; LibreOffice: #VALUE!
    'DATE(1899,12,31)': 693962,                   # a year below 1900 is added to 1900; LibreOffice's calendar differs
    'DATE(10000,1,1)': "#NUM!",                   # LibreOffice gives a day in year 10000
    'DATE(-1,1,1)': "#NUM!",
    'DATEDIF(DATE(2024,3,1),DATE(2020,1,31),"D")': "#NUM!",  # a start after the end; LibreOffice: #VALUE!
    'DATEDIF(DATE(2020,1,1),DATE(2020,12,31),"X")': "#NUM!",
    'NETWORKDAYS.INTL(DATE(2024,1,1),DATE(2024,1,31),8)': "#NUM!",  # an unknown weekend number
    'WEEKDAY(DATE(2024,3,17),4)': "#NUM!",
    'YEARFRAC(DATE(2024,1,1),DATE(2024,7,1),5)': "#NUM!",
    'TIME(0,0,-1)': "#NUM!",                      # a time before midnight; LibreOffice: #VALUE!
    'TIME(-1,0,0)': "#NUM!",
    'TIME(32768,0,0)': "#NUM!",                   # a part past 32,767; LibreOffice wraps it
    'MINUTE(0.5208333)': 30,                      # 12:29:59.997 rounds to 12:30; LibreOffice cuts the minute
    'DATEVALUE("15 March 2024")': 45366,          # day, month name, year; LibreOffice: #VALUE!
    'DATEVALUE("2024/03/15")': 45366,
    'DATEVALUE("12/31/1899")': "#VALUE!",         # before the calendar; LibreOffice's calendar starts earlier
    'WEEKNUM(DATE(2024,12,31))': 53,              # LibreOffice's file import reads WEEKNUM otherwise
}


def write_sweep_book(path):
    wb = openpyxl.Workbook()
    facts = wb.active
    facts.title = "Facts"
    for i, v in enumerate([12.5, "text", None, True, 45000, "7", None], 1):
        if v is not None:
            facts.cell(i, 1, v)
    facts["B2"], facts["B7"], facts["D2"] = 1, 2, 3
    for i, d in enumerate([dt.date(2024, 1, 1), dt.date(2024, 1, 15), dt.date(2024, 1, 16)], 1):
        facts.cell(i, 5, d)
    other = wb.create_sheet("Other")
    other["A1"], other["B5"] = "other a1", 5
    wb.create_sheet("Third")["A1"] = "third"
    wb.create_sheet("My Sheet")["A1"] = "my a1"
    sweep = wb.create_sheet("Sweep")
    fs = sweep_formulas() + list(SWEEP_EXCEL_ONLY)
    for i, f in enumerate(fs, 1):
        sweep.cell(i, 1, "=" + f)
    wb.save(path)
    return fs


def test_text_information_and_date_sweep_matches_libreoffice(kvtool, tmp_path):
    """Over a thousand formulas of text, information and date functions on a workbook of five
    sheets, computed alike by both programs; the cells of SWEEP_EXCEL_ONLY give what Excel
    documents."""
    exe = soffice()
    path = tmp_path / "sweep.xlsx"
    fs = write_sweep_book(path)
    assert len(fs) == len(set(fs)) > 1000
    (tmp_path / "out").mkdir()
    theirs = openpyxl.load_workbook(convert(exe, tmp_path / "profile", tmp_path / "out", path), data_only=True)["Sweep"]
    ours = kv_cells(kvtool, path, "Sweep")
    mismatches = []
    for i, f in enumerate(fs, 1):
        got = ours.get(f"A{i}", {"value": None})["value"]
        want = SWEEP_EXCEL_ONLY[f] if f in SWEEP_EXCEL_ONLY else theirs.cell(i, 1).value
        if not same(got, want):
            mismatches.append((f, got, want))
    assert not mismatches, "\n".join(map(repr, mismatches))
