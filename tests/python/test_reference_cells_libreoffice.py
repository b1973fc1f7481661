"""References to single cells and lines against LibreOffice: the same workbook recalculated by
`kvtool model-recalc` and by LibreOffice headless, compared cell for cell.

Sheet D holds mixed cells (numbers, a text, a numeric text, a blank, an empty text a formula
gives, an error); sheet F holds the formulas. They read D's cells through written references
and through the one-cell references INDEX, OFFSET and INDIRECT build (a text in such a cell is
skipped as in any reference: COUNT(INDEX(D!A1:A9, 3)) over a text is 0), whole rows and columns
named by R1C1 texts (INDIRECT("D!C2", FALSE)), AND and OR over blank cells, ROW and COLUMN of
whole columns and rows, and the information and lookup functions over the same cells.

Logical values in cells are left out of the comparison: LibreOffice stores them as numbers,
where spreadsheets that keep them apart (and korvane) skip them in references. So is COUNTIF
with the number 5 over the numeric text 5 (the criterion takes that text, as the criterion "5"
does; LibreOffice passes it over): the text criterion is compared instead."""
import json
import re

import openpyxl

from test_arrays_oracle import convert
from test_model_recalc_libreoffice import same, soffice

# D!A1:A9: 1, 2, the text x, a blank, the text 5, 7, an empty text, #DIV/0!, 3.5.
COLUMN_A = [1, 2, "x", None, "5", 7, '=""', "=1/0", 3.5]
BUILDERS = ["INDEX(D!A1:A9,{k})", "OFFSET(D!A1,{k}-1,0)", 'INDIRECT("D!A{k}")', "D!A{k}"]

FORMULAS = (
    [f"{fn}({b.format(k=k)})" for fn in ("COUNT", "COUNTA", "SUM", "AVERAGE") for b in BUILDERS
     for k in range(1, 10)]
    + [
        # Direct values are typed: a numeric text counts, another text does not.
        'COUNT("5")', 'COUNT("x")', 'COUNT(1,"5","x",D!A5)', 'COUNT(INDIRECT("bad"))', 'COUNT(INDIRECT("bad"),1)',
        'SUM(INDIRECT("bad"))', 'AVERAGE(INDIRECT("bad"))', 'SUM(INDIRECT("Nope!A1"))',
        "COUNT(INDEX(D!A1:A9,0))", "COUNTA(INDEX(D!A1:B9,0,1))", "SUM(INDEX(D!A1:B9,0,2))",
        "COUNT(INDEX(D!A1:A9,20))",
        # Whole rows and columns in R1C1 texts (R[@n] is row n of the sheet as a relative row).
        'SUM(INDIRECT("D!C2",FALSE))', 'SUM(INDIRECT("D!C2:C3",FALSE))', 'SUM(INDIRECT("D!c3",FALSE))',
        'SUM(INDIRECT("D!R10",FALSE))', 'SUM(INDIRECT("D!R10:R11",FALSE))', 'SUM(INDIRECT("D!R11:R10",FALSE))',
        'COUNTA(INDIRECT("D!R[@11]",FALSE))', 'SUM(INDIRECT("D!R[@10]:R[@11]",FALSE))',
        'SUM(INDIRECT("D!C[1]",FALSE))', 'COUNT(INDIRECT("D!C[-1]:C",FALSE))', 'COUNTA(INDIRECT("D!C",FALSE))',
        'ROWS(INDIRECT("C2",FALSE))', 'COLUMNS(INDIRECT("R2",FALSE))', 'ROWS(INDIRECT("R2:R5",FALSE))',
        'COLUMNS(INDIRECT("C2:C5",FALSE))', 'SUM(INDIRECT("D!C+2",FALSE))', 'SUM(INDIRECT("D!C0",FALSE))',
        'SUM(INDIRECT("D!C16385",FALSE))', 'SUM(INDIRECT("D!R1048577",FALSE))', 'SUM(INDIRECT("D!R1C1:C3",FALSE))',
        'SUM(INDIRECT("D!R1:C3",FALSE))', 'SUM(INDIRECT("D!C[-5]",FALSE))', 'SUM(INDIRECT("D!C$2",FALSE))',
        'SUM(INDIRECT("D!C16384",FALSE))', 'SUM(INDIRECT("D!R1048576",FALSE))',
        # AND and OR skip blanks and texts in references; with nothing else to test, #VALUE!.
        "AND(TRUE,D!A4)", "AND(D!A4)", "OR(FALSE,D!A4)", "OR(D!A4)", "AND(TRUE,D!A3)", "AND(D!A3)",
        "OR(FALSE,D!A3)", "AND(TRUE,D!A7)", "AND(TRUE,D!A5)", "AND(TRUE,D!A4:A4)", "AND(TRUE,INDEX(D!A1:A9,4))",
        "AND(TRUE,OFFSET(D!A1,3,0))", 'AND(TRUE,INDIRECT("D!A4"))', 'OR(FALSE,INDIRECT("D!A3"))',
        "AND(D!A4,D!C1)", "OR(D!A3:A4)", "AND(D!A1:A7)", "AND(TRUE,D!C1)", "OR(D!A1,D!A4)", "AND(TRUE,D!A8)",
        '_xlfn.XOR(TRUE,D!A4)', '_xlfn.XOR(D!A4)', '_xlfn.XOR(TRUE,D!A1,D!A3)', 'AND(TRUE,"x")',
        # ROW and COLUMN of whole columns and rows.
        "SUMPRODUCT(ROW(A:A))", "SUMPRODUCT(COLUMN(1:1))", "ROWS(ROW(A:A))", "COLUMNS(COLUMN(1:1))",
        "SUMPRODUCT(ROW(1:1))", "SUMPRODUCT(COLUMN(A:A))", "MAX(ROW(A:A))", "SUMPRODUCT(ROW(A:B))",
        "SUMPRODUCT(ROW(D!A1:B3))", 'SUMPRODUCT(ROW(INDIRECT("A:A")))', 'ROWS(INDIRECT("Nope!A1:A3"))',
        # Information functions over the same cells.
        "ISBLANK(D!A4)", "ISBLANK(D!A7)", "ISBLANK(INDEX(D!A1:A9,4))", "ISTEXT(D!A5)", "ISNUMBER(D!A5)",
        "ISNONTEXT(D!A4)", "ISERROR(D!A8)", "ISERR(D!A8)", "ISNA(D!A8)", "ISREF(D!A4)", "ISREF(INDEX(D!A1:A9,2))",
        'ISREF(INDIRECT("D!A1"))', 'ISREF(INDIRECT("bad"))', "ISREF(OFFSET(D!A1,1,1))", "ISREF(1)",
        "TYPE(D!A3)", "TYPE(D!A4)", "TYPE(D!A8)", "N(D!A5)", "N(D!A1)", 'T(D!A3)',
        "_xlfn.ISFORMULA(D!A7)", "_xlfn.ISFORMULA(D!A1)", "ERROR.TYPE(D!A8)", "ERROR.TYPE(D!A1)", "ISEVEN(D!A2)",
        "ISTEXT(D!A7)", "COUNTBLANK(D!A1:A9)", "COUNTBLANK(INDEX(D!A1:A9,4))",
        "COUNTBLANK(OFFSET(D!A1,0,0,9))", "AREAS(D!A1:B2)", "ROWS(D!A1:B9)", "COLUMNS(OFFSET(D!A1,0,0,2,3))",
        # Lookups over the mixed column.
        "MATCH(7,D!A1:A9,0)", 'MATCH("5",D!A1:A9,0)', 'MATCH("x",D!A1:A9,0)', "MATCH(5,D!A1:A9,0)",
        'MATCH("",D!A1:A9,0)', "VLOOKUP(7,D!A1:B9,2,FALSE)", 'VLOOKUP("x",D!A1:B9,2,FALSE)',
        "VLOOKUP(4,D!A1:B9,2,FALSE)", 'HLOOKUP("a",D!A11:B12,2,FALSE)', "INDEX(D!A1:B9,3,2)",
        "CHOOSE(2,D!A1,D!A2,D!A3)", "SUM(CHOOSE(2,D!A1:A2,D!B1:B2))", "ADDRESS(2,3)", "ADDRESS(2,3,4)",
        'ADDRESS(2,3,1,FALSE,"D")', "MATCH(30,D!B1:B5)", "LOOKUP(25,D!B1:B5)", 'COUNTIF(D!A1:A9,"5")', 'COUNTIF(D!A1:A9,"")', 'SUMIF(D!A1:A9,">1")',
    ]
)


def placed(formula, row):
    """The formula for row `row`: each R[@n] becomes the relative row R[n - row]."""
    return re.sub(r"R\[@(\d+)\]", lambda m: f"R[{int(m.group(1)) - row}]", formula)


def build(path):
    wb = openpyxl.Workbook()
    d = wb.active
    d.title = "D"
    for r, v in enumerate(COLUMN_A, 1):
        if v is not None:
            d.cell(r, 1, v)
    for r in range(1, 6):
        d.cell(r, 2, r * 10)
    d["C9"] = 4
    for c, v in enumerate((1, 2, 3), 1):
        d.cell(10, c, v)
    d["A11"], d["B11"] = "a", 5
    d["A12"], d["B12"] = 6, 8
    f = wb.create_sheet("F")
    for i, text in enumerate(FORMULAS, 1):
        f.cell(i, 2, "=" + placed(text, i))
    wb.save(path)


def test_single_cells_lines_and_information_match_libreoffice(kvtool, tmp_path):
    path, lo_in, out = tmp_path / "refs.xlsx", tmp_path / "lo" / "refs.xlsx", tmp_path / "out"
    lo_in.parent.mkdir()
    build(path)
    build(lo_in)
    convert(soffice(), tmp_path / "profile", out, [lo_in])
    proc = kvtool("model-recalc", str(path))
    assert proc.returncode == 0, proc.stderr
    ours = {s["name"]: s["cells"] for s in json.loads(proc.stdout)["sheets"]}["F"]
    theirs = openpyxl.load_workbook(out / "refs.xlsx", data_only=True)["F"]
    mismatches = [(i, f, ours[f"B{i}"], theirs.cell(i, 2).value) for i, f in enumerate(FORMULAS, 1)
                  if not same(ours[f"B{i}"], theirs.cell(i, 2).value)]
    assert not mismatches, mismatches
