"""Reference forms real workbooks write, recalculated by `kvtool model-recalc` and by LibreOffice
headless on the same workbook and compared cell for cell: INDEX with one index, an empty index or
an error as index; the range operator with INDIRECT on a side; relative R1C1 texts in INDIRECT;
ROW() and COLUMN() of the formula's own cell; SUBTOTAL and AGGREGATE over references OFFSET and
INDIRECT build across hidden rows.

A formula whose result is an array stands inside SUM here: a plain cell formula spills its
array, where LibreOffice intersects it with the cell's row."""
import json
import re

import openpyxl

from test_model_recalc_libreoffice import same, soffice
from test_arrays_oracle import convert

# A1:E5: numbers with a blank (C3), a text (B4) and an error (E2, #DIV/0!); G1 blank.
DATA = [
    (1, 2, 3, 4, 5),
    (10, 20, 30, 40, "=1/0"),
    (100, 200, None, 400, 500),
    (1000, "x", 3000, 4000, 5000),
    (7, 8, 9, 10, 11),
]
HIDDEN = (2, 4)

FORMULAS = [
    # INDEX: one index into a row counts columns; into several rows and columns, whole rows.
    "INDEX(A1:E1,3)", "INDEX(A5:E5,5)", "INDEX(A1:A5,4)", "SUM(INDEX(A1:D5,3))", "SUM(INDEX(A1:E1,0))",
    "INDEX({1,2,3},2)", "INDEX({1;2;3},3)", "SUM(INDEX({1,2;3,4},2))",
    "SUM(INDEX(A1:D5,,2))", "SUM(INDEX(A1:D5,2,))", "SUM(INDEX(A1:D5,0,0))", "SUM(INDEX(A1:D5,G1,1))",
    "INDEX(A1:D5,2.9,1.2)", "INDEX(A1:D5,3,2,1.5)",
    "INDEX(A1:A5,NA())", "INDEX(A1:D5,E2)", "INDEX(A1:D5,1,E2)", "INDEX(A1:D5,1,1,NA())",
    "INDEX(A1:D5,MATCH(1000,A1:A5,0),MATCH(4000,A4:D4,0))",
    # The range operator with INDIRECT on a side.
    'SUM(A1:INDIRECT("A5"))', 'SUM(INDIRECT("B1"):D3)', 'SUM(INDIRECT("A1"):INDIRECT("C"&2))',
    'SUM(A1:INDIRECT("R3C2",FALSE))', 'COUNTA(INDIRECT("A1"):INDIRECT("E1"))', 'ROWS(A1:INDIRECT("A5"))',
    'SUM(A1:INDEX(A1:A5,3):INDIRECT("B2"))',
    # Relative R1C1 texts (R[@3] is the row offset from the formula's row to row 3) and the
    # formula's own cell: the formulas sit in column H.
    'INDIRECT("R[@3]C[-7]",FALSE)', 'INDIRECT("R[@5]C[-5]",FALSE)', 'SUM(INDIRECT("R1C1:R[@4]C[-5]",FALSE))',
    'SUM(A1:INDIRECT("R[@2]C[-6]",FALSE))', 'INDIRECT("R4C[-4]",FALSE)', 'INDIRECT("R[@5]C1",FALSE)',
    "ROW()", "COLUMN()", "ROW()*100+COLUMN()", "SUM(OFFSET(A1,0,0,ROW()-ROW(A20),1))",
    # Built references across hidden rows 2 and 4.
    "SUBTOTAL(109,OFFSET(A1,0,0,5,1))", "SUBTOTAL(9,OFFSET(A1,0,0,5,1))", 'SUBTOTAL(109,INDIRECT("A1:D5"))',
    'SUBTOTAL(103,INDIRECT("A1:A5"))', 'SUBTOTAL(101,OFFSET(D1,0,0,5))', "SUBTOTAL(109,OFFSET(A2,0,0))",
    'SUBTOTAL(109,A1:INDIRECT("B5"))', "AGGREGATE(9,5,OFFSET(A1,0,0,5,1))", "AGGREGATE(9,4,OFFSET(A1,0,0,5,1))",
    'AGGREGATE(14,5,INDIRECT("A1:A5"),1)', 'AGGREGATE(9,7,INDIRECT("A1:E5"))',
]


def placed(formula, row):
    """The formula for row `row`: each R[@n] becomes the relative row R[n - row]."""
    return re.sub(r"R\[@(\d+)\]", lambda m: f"R[{int(m.group(1)) - row}]", formula)


def build(path, for_libreoffice):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for r, row in enumerate(DATA, 1):
        for c, v in enumerate(row, 1):
            if v is not None:
                ws.cell(r, c, v)
    for r in HIDDEN:
        ws.row_dimensions[r].hidden = True
    for i, f in enumerate(FORMULAS, 1):
        f = placed(f, i)
        ws.cell(i, 8, "=" + (f.replace("AGGREGATE(", "_xlfn.AGGREGATE(") if for_libreoffice else f))
    wb.save(path)


def test_reference_forms_match_libreoffice(kvtool, tmp_path):
    plain, lo_in, out = tmp_path / "plain.xlsx", tmp_path / "lo" / "refs.xlsx", tmp_path / "out"
    lo_in.parent.mkdir()
    build(plain, False)
    build(lo_in, True)
    convert(soffice(), tmp_path / "profile", out, [lo_in])
    proc = kvtool("model-recalc", str(plain))
    assert proc.returncode == 0, proc.stderr
    ours = json.loads(proc.stdout)["sheets"][0]["cells"]
    theirs = openpyxl.load_workbook(out / "refs.xlsx", data_only=True).active
    mismatches = []
    for i, f in enumerate(FORMULAS, 1):
        mine, lo = ours[f"H{i}"], theirs.cell(i, 8).value
        if not same(mine, lo):
            mismatches.append((f, mine, lo))
    assert not mismatches, mismatches
