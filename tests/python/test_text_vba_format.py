"""VBA's Format run by `Vm.run`, saved with `save_workbook` and read back with openpyxl, against
the worksheet's TEXT (through `kvtool eval --batch`) on the same values and codes: one renderer
serves both, so the answers must be equal. VBA's
named formats are checked against TEXT with the en-US codes they stand for. (General is VBA's
display text, not the worksheet's General.)
"""
import json
import random

import openpyxl

import korvane

CODES = [
    "0", "0.0", "0.00", "0.000", "#,##0", "#,##0.00", "0000", "000.000", "#,##0.0#", "#.00", "?.??", "0.??",
    "$#,##0", "$#,##0.00", "\\$0", "#,##0 \"USD\"", "\"Total: \"0.00", "0.0_);(0.0)", "#,##0;-#,##0",
    "#,##0.00;[Red]-#,##0.00", "0.00;(0.00)", "0;-0;\"zero\"", "[$€-407]#,##0.00", "#,##0,", "0.0,,", "0%",
    "0.0%", "0.00%", "%0", "0\\%", "0.00E+00", "0.0E+0", "##0.0E+0", "00.00E+00", "0.000E-00", "00-00",
    "000-00-0000", "# ?/?", "# ??/??", "?/?", "# ?/8", "0 ?/?", "[>=1000]#,##0;[>=100]0.0;0.00",
    "[<0]\"neg\";[=0]\"zero\";0.00", "[>100]0.0;0", "0.00_)", "*-0.00", "@", "\"x\"@",
    "yyyy-mm-dd", "dd/mm/yyyy", "m/d/yyyy", "d-mmm-yy", "mmmm d, yyyy", "dddd, mmmm d, yyyy", "ddd dd mmm",
    "mmm", "yyyymmdd", "yyyy-mm-dd hh:mm:ss", "m/d/yy h:mm AM/PM", "hh:mm", "h:mm:ss", "h:mm AM/PM",
    "hh:mm:ss.000", "[h]:mm", "[mm]:ss", "[h]:mm:ss", "h\"h\"mm",
]
NAMED = {"Currency": "$#,##0.00;($#,##0.00)", "Fixed": "0.00", "Standard": "#,##0.00", "Percent": "0.00%",
         "Scientific": "0.00E+00", "Long Date": "dddd, mmmm d, yyyy", "Medium Date": "dd-mmm-yy",
         "Short Date": "m/d/yyyy", "Long Time": "h:mm:ss AM/PM", "Medium Time": "hh:mm AM/PM",
         "Short Time": "hh:mm", "General Date": "m/d/yyyy h:mm:ss AM/PM"}
# The codes that show a calendar day (not only a time or a number).
CALENDAR_CODES = {"yyyy-mm-dd", "dd/mm/yyyy", "m/d/yyyy", "d-mmm-yy", "mmmm d, yyyy", "dddd, mmmm d, yyyy",
                  "ddd dd mmm", "mmm", "yyyymmdd", "yyyy-mm-dd hh:mm:ss", "m/d/yy h:mm AM/PM",
                  "dddd, mmmm d, yyyy", "dd-mmm-yy", "m/d/yyyy h:mm:ss AM/PM"}
TWO_WORDS = {"Yes/No": ("Yes", "No"), "True/False": ("True", "False"), "On/Off": ("On", "Off")}


def vba_number(x):
    """A VBA literal of a float (exact: the shortest round trip, with an exponent when needed)."""
    text = repr(float(x))
    return text.replace("e", "E").replace("E+", "E")


def test_format_matches_text(kvtool, tmp_path):
    assert len(CODES) >= 60
    rng = random.Random(4510)
    cases = []  # (value, VBA format, worksheet code)
    for code in CODES:
        for _ in range(3):
            x = rng.choice([round(rng.uniform(-1e6, 1e6), rng.randint(0, 4)), rng.uniform(45000, 46000),
                            rng.uniform(0, 3), float(rng.randint(-100, 100))])
            cases.append((x, code, code))
    for name, code in NAMED.items():
        for _ in range(3):
            cases.append((rng.choice([round(rng.uniform(-1e5, 1e5), 3), rng.uniform(45000, 46000)]), name, code))
    lines = [f'    Cells({i + 1}, 1).Value = "\'" & Format({vba_number(x)}, "{fmt.replace(chr(34), chr(34) * 2)}")'
             for i, (x, fmt, _) in enumerate(cases)]
    for name, (yes, no) in TWO_WORDS.items():
        for k, x in enumerate([0, 2.5, -1]):
            lines.append(f'    Cells({len(cases) + 1}, {k + 2}).Value = "\'" & Format({x}, "{name}")')
        lines.append(f'    Cells({len(cases) + 1}, 5).Value = "\'" & Format(True, "{name}")')
        cases.append((None, name, (no, yes, yes, yes)))
    source = "Sub Main()\n" + "\n".join(lines) + "\nEnd Sub\n"
    blank = tmp_path / "blank.xlsx"
    openpyxl.Workbook().save(blank)
    vm = korvane.load_workbook(str(blank))
    vm.run(source, "Main")
    saved = tmp_path / "formatted.xlsx"
    vm.save_workbook(str(saved))
    sheet = openpyxl.load_workbook(saved).active
    cells = {(cell.row, cell.column): cell.value for row in sheet.iter_rows() for cell in row
             if cell.value is not None}

    batch = "".join(json.dumps({"formula": f'=TEXT(A1, "{code.replace(chr(34), chr(34) * 2)}")', "cells": {"A1": x}}) + "\n"
                    for x, _, code in cases if x is not None)
    proc = kvtool("eval", "--batch", input_text=batch)
    assert proc.returncode == 0, proc.stderr
    texts = iter(json.loads(line)["value"]["value"] for line in proc.stdout.splitlines())
    mismatches = []
    for i, (x, fmt, code) in enumerate(cases, start=1):
        if x is None:
            got = tuple(cells.get((i, c)) for c in range(2, 6))
            if got != code:
                mismatches.append((fmt, got, code))
            continue
        want = next(texts)
        # A date before 1900 under a date code is #VALUE! in a worksheet, which shows no such
        # day; VBA's dates run before 1900, so the two are not compared there.
        if want == "#VALUE!" and x < 0:
            continue
        # Before 1 March 1900 VBA's days (1 is 1899-12-31) and the worksheet's (1 is 1900-01-01,
        # with a 29 February) name different days; test_vba_values_documented.py checks VBA's.
        if x < 61 and code in CALENDAR_CODES:
            continue
        if cells.get((i, 1), "") != want:
            mismatches.append((x, fmt, cells.get((i, 1)), want))
    assert not mismatches, mismatches[:10]


def test_format_examples_through_the_interpreter():
    source = """Sub Main()
    Cells(1, 1).Value = "'" & Format(0.256, "0.0%")
    Cells(2, 1).Value = "'" & Format(1234.5, "$#,##0")
    Cells(9, 1).Value = Format(0.256, "0.0%")
    Cells(10, 1).Value = Format(1234.5, "$#,##0")
    Cells(3, 1).Value = "'" & Format(Now, "yyyy")
    Cells(4, 1).Value = "'" & Format(45366, "yyyy-mm-dd")
    Cells(5, 1).Value = Round(2.5)
    Cells(6, 1).Value = "'" & Format(2.5, "0")
    Cells(7, 1).Value = Format(Date, "yyyy") = Format(Now, "yyyy")
    Cells(8, 1).Value = "'" & Format(#3/15/2024#, "yyyy-mm-dd")
End Sub
"""
    cells = korvane.run_macro(source, "Main")
    assert cells[(1, 1)] == "25.6%"
    assert cells[(2, 1)] == "$1,235"
    year = cells[(3, 1)]
    assert len(year) == 4 and 2024 <= int(year) <= 2200
    assert cells[(4, 1)] == "2024-03-15"
    assert cells[(5, 1)] == 2  # Round keeps its ties-to-even rule
    assert cells[(6, 1)] == "3"
    assert cells[(7, 1)] is True
    assert cells[(8, 1)] == "2024-03-15"
    # Without the apostrophe the texts are typed into the cells as the numbers they show.
    assert cells[(9, 1)] == 0.256 and cells[(10, 1)] == 1235
