"""The documented values of the numeric and text functions in a workbook that another program
wrote: xlsxwriter stores the text "stale" as every formula's value here, so each value below is
computed on recalculation, never read back from the file. The book is recalculated through the Python API
(`recalculate()`) and through `kvtool model-recalc`, and both must hold every value.

The values are those the application documents (ROMAN's forms for 499, CONVERT's and the radix
functions' examples) and those that follow from the units' definitions and the rules they state
(an empty cell skipped by GCD and LCM, an empty suffix read as i, a negative number written in
ten digits with places ignored, General shown in at most 11 characters)."""
import json

import pytest
import xlsxwriter

import korvane

# (formula, value): a number, a text, or ("error", code). Column B of the sheet is left empty
# (B1 an empty cell), column C holds the inputs below.
INPUTS = {"C1": 10, "C2": 3, "C3": "ixix"}
EXAMPLES = [
    ("ROMAN(499, 0)", "CDXCIX"), ("ROMAN(499, 1)", "LDVLIV"), ("ROMAN(499, 2)", "XDIX"),
    ("ROMAN(499, 3)", "VDIV"), ("ROMAN(499, 4)", "ID"), ("ROMAN(99, 1)", "VCIV"), ("ROMAN(99, 2)", "IC"),
    ("ROMAN(99, 3)", "IC"), ("ROMAN(99, 4)", "IC"), ("ROMAN(469, 1)", "LDXIX"), ("ROMAN(499, TRUE)", "CDXCIX"),
    ("ROMAN(499, FALSE)", "ID"), ("ROMAN(3999.9999999)", "MMMCMXCIX"), ("ARABIC(C3)", 18),
    ("ARABIC(\"ixix\")", 18), ("ARABIC(\"-MMXI\")", -2011),
    ("COMPLEX(1.23, 9.5121, B1)", "1.23+9.5121i"), ("COMPLEX(3, 4, \"\")", "3+4i"), ("IMABS(1/0)", ("error", "#DIV/0!")),
    ("IMSUM(0, B1)", "0"), ("IMREAL(NA())", ("error", "#N/A")),
    ("CONVERT(0.05, \"Mg\", \"g\")", 50000), ("CONVERT(1, \"Mm\", \"m\")", 1000000), ("CONVERT(1, \"mm\", \"m\")", 0.001),
    ("CONVERT(1, \"ton\", \"g\")", 907184.74), ("CONVERT(6, \"pica\", \"in\")", 1), ("CONVERT(72, \"Pica\", \"in\")", 1),
    ("CONVERT(7000, \"grain\", \"lbm\")", 1), ("CONVERT(1, \"cwt\", \"lbm\")", 100), ("CONVERT(1, \"uk_cwt\", \"lbm\")", 112),
    ("CONVERT(1, \"in\", \"m\")", 0.0254), ("CONVERT(1, \"lbm\", \"kg\")", 0.45359237), ("CONVERT(68, \"F\", \"C\")", 20),
    ("CONVERT(2.5, \"ft\", \"sec\")", ("error", "#N/A")), ("CONVERT(6, \"gal\", \"l\")", 22.712470704),
    ("CONVERT(6, \"mi\", \"km\")", 9.656064), ("CONVERT(6, \"in\", \"ft\")", 0.5), ("CONVERT(6, \"tsp\", \"tbs\")", 2),
    ("DEC2BIN(-511, 4)", "1000000001"), ("BIN2HEX(\"1110111011\", 4)", "FFFFFFFFBB"), ("BIN2HEX(-1)", ("error", "#NUM!")),
    ("DEC2BIN(TRUE)", ("error", "#VALUE!")), ("DEC2HEX(-1, 2)", "FFFFFFFFFF"),
    ("LCM(C1, C2, B1)", 30), ("GCD(, C1, C2)", 1), ("LCM(, C1, C2)", 0), ("GCD(B1:B3)", ("error", "#VALUE!")),
    ("GCD(1E100, 1E50)", ("error", "#NUM!")),
    ("FLOOR(10, 0)", ("error", "#DIV/0!")), ("CEILING(10, 0)", 0), ("FLOOR.MATH(-10, 3, \"x\")", ("error", "#VALUE!")),
    ("CEILING(1.7E308, 1E308)", ("error", "#NUM!")),
    ("CHAR(128)", "\u20ac"), ("CHAR(130)", "\u201a"), ("CHAR(129)", "\x81"),
    ("BESSELI(1, 1.2) = BESSELI(1, 1)", True),
    ("TEXT(1/3, \"General\")", "0.333333333"), ("TEXT(123456789012, \"General\")", "1.23457E+11"),
    ("TEXT(-0.4, \"0\")", "0"), ("TEXT(45000.5, \"hh:mm:ss.0000\")", ("error", "#VALUE!")),
    ("HYPERLINK(\"https://example.org\", B1)", 0),
    # Argument and edge rules: a date written as text with blanks around it is no number, a
    # logical value is none to LCM, a bit operand must be whole and passes an error on, and the
    # error kinds and texts the application gives.
    ("INT(\" 2024-01-10 \")", ("error", "#VALUE!")), ("INT(\" 10 \")", 10), ("INT(\"2024-01-10\")", 45301),
    ("LCM({4,TRUE,12})", ("error", "#VALUE!")), ("BITAND(12.5, 3)", ("error", "#NUM!")),
    ("BITAND(1/0, 1)", ("error", "#DIV/0!")), ("LOG(10, 1)", ("error", "#DIV/0!")),
    ("CEILING(709, 1E-307)", ("error", "#NUM!")), ("POWER(0, 0)", ("error", "#NUM!")),
    ("IMARGUMENT(0)", ("error", "#DIV/0!")), ("COMPLEX(1.2E-45, -3)", "1.2E-45-3i"),
    ("CONVERT(1, \"mmHg\", \"Pa\")", 133.322), ("COMBINA(0, 2)", ("error", "#NUM!")),
]


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("examples") / "examples.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Examples")
    for addr, v in INPUTS.items():
        ws.write(addr, v)
    for row, (formula, _) in enumerate(EXAMPLES):
        ws.write_formula(row, 0, "=" + formula, None, "stale")
    wb.close()
    return path


def same(got, want):
    if isinstance(want, tuple):
        return got == want
    if isinstance(want, bool) or isinstance(want, str):
        return got == want and type(got) is type(want)
    return isinstance(got, (int, float)) and not isinstance(got, bool) and abs(got - want) <= 1e-15 * abs(want)


def test_recalculated_values_are_the_documented_ones(book, kvtool):
    vm = korvane.load_workbook(str(book))
    vm.recalculate()
    cells = vm.get_sheet("Examples")
    proc = kvtool("model-recalc", book)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    tool = json.loads(proc.stdout)["sheets"][0]["cells"]
    bad = []
    for row, (formula, want) in enumerate(EXAMPLES, start=1):
        v = cells.get((row, 1))
        got = ("error", v.code) if isinstance(v, korvane.ExcelError) else v
        t = tool[f"A{row}"]
        from_tool = ("error", t["value"]) if t["type"] == "Error" else t["value"]
        if not same(got, want) or not same(from_tool, want):
            bad.append((formula, want, got, from_tool))
    assert not bad, bad
