"""Ranges as operands of operators and signs in front of values, the way real workbooks use them
(SUMPRODUCT((A1:A9>0)*B1:B9), SUMPRODUCT(--(...)), {=SUM(IF(A1:A9>0, B1:B9))}, -A1 of a blank
cell), recalculated by `kvtool model-recalc` and by LibreOffice headless and compared cell for
cell, with functions of single values over ranges (SUMPRODUCT(LEN(C1:C9)), {=SUM(ABS(A1:A9))})
and criteria given as arrays or ranges (SUM(COUNTIF(C1:C9, {"a","b"})), SUMPRODUCT(1/COUNTIF(C1:C9,
C1:C9))).
Formulas that give an array stand inside an aggregate or as array formulas: a plain cell
formula whose result is an array spills here, where LibreOffice intersects it with the cell's
row."""
import json

import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

from test_arrays_oracle import convert
from test_model_recalc_libreoffice import same, soffice

DATA = [  # A: numbers with a blank; B: numbers; C: texts; D: Booleans
    (3, 10, "apple", True),
    (None, 20, "pear", False),
    (7, -5, "apple", True),
    (1, 2.5, "kiwi", False),
    (9, 40, "pear", True),
]

FORMULAS = [
    "=SUMPRODUCT((A1:A5>2)*B1:B5)",
    "=SUMPRODUCT(--(C1:C5=\"apple\"))",
    "=SUMPRODUCT((C1:C5=\"pear\")*(B1:B5>10)*B1:B5)",
    "=SUMPRODUCT(-A1:A5, B1:B5)",
    "=SUMPRODUCT((A1:A5+1)*2)",
    "=SUMPRODUCT(A1:A5*B1:B5)/SUM(B1:B5)",
    "=SUMPRODUCT(--D1:D5)",
    "=SUMPRODUCT((B1:B5%)*100)",
    "=-A2",
    "=--D1",
    "=-\"5\"",
    "=- -B3",
    "=-+B4",
    "=1--1",
    "=COUNT(1, \"a\"+1, 2)",
    "=SUMPRODUCT((C1:C5&\"!\"=\"pear!\")*1)",
    # Functions of single values over ranges, one result per cell.
    "=SUMPRODUCT(LEN(C1:C5))",
    "=SUMPRODUCT(ABS(A1:A5-B1:B5))",
    "=SUMPRODUCT(--ISNUMBER(SEARCH(\"p\",C1:C5)))",
    "=SUMPRODUCT(ROUND(B1:B5/3,1))",
    "=SUMPRODUCT(--(LEFT(C1:C5,1)=\"a\"))",
    "=SUMPRODUCT(ISBLANK(A1:A5)*1)",
    "=SUMPRODUCT(MOD(B1:B5,3))",
    # Criteria and k given as arrays or ranges: one result each.
    "=SUM(COUNTIF(C1:C5,{\"apple\",\"pear\"}))",
    "=SUMPRODUCT(SUMIF(C1:C5,{\"apple\",\"kiwi\"},B1:B5))",
    "=SUMPRODUCT(1/COUNTIF(C1:C5,C1:C5))",
    "=SUMPRODUCT(LARGE(B1:B5,{1,2}))",
    "=SUMPRODUCT(COUNTIFS(C1:C5,{\"apple\";\"pear\"},B1:B5,\">5\"))",
    "=SUMPRODUCT(RANK(B1:B5,B1:B5))",
    # A blank cell: equal to the empty text and 0 under =, no number to average.
    "=IF(A2=\"\",\"blank\",A2)",
    "=SUMPRODUCT((A1:A5=\"\")*1)",
    "=AVERAGEIF(C1:C5,\"<>apple\",A1:A5)",
    "=AVERAGEIFS(A1:A5,C1:C5,\"<>apple\")",
    # & writes a date as its serial (a Boolean as TRUE, where LibreOffice writes 1).
    "=\"d\"&DATE(2024,2,1)",
    # The last row holding a value: LOOKUP passes over the error values of its keys.
    "=LOOKUP(2,1/(C1:C5=\"apple\"),B1:B5)",
    # An error value among SUMPRODUCT's elements is its result (A2 is blank: 1/A2 is #DIV/0!).
    "=SUMPRODUCT(B1:B5,1/A1:A5)",
    "=COUNTIF(B1:B5,\">=\"&DATE(1900,1,20)-5)",
    # Texts compare ignoring case, after every number; sorted texts are searched as texts.
    "=C1<C2",
    "=IF(C4>\"Kiwi\",\"after\",\"not after\")",
    "=\"10\"<9",
    "=SUMPRODUCT(--(C1:C5>\"b\"))",
    "=A2<\"a\"",
    "=LOOKUP(\"m\",{\"apple\",\"kiwi\",\"pear\"})",
    "=MATCH(\"l\",{\"apple\",\"kiwi\",\"pear\"})",
    "=LOOKUP(\"a\",{\"b\",\"c\"})",
    # Criteria: "=x" is x, "=" a blank cell, a text operand compares texts.
    "=COUNTIF(C1:C5,\"=pear\")",
    "=SUMIF(C1:C5,\"=\"&C3,B1:B5)",
    "=COUNTIF(A1:A5,\"=\")",
    "=COUNTIF(C1:C5,\">b\")",
    "=SUMIFS(B1:B5,C1:C5,\"<=kiwi\")",
    "=COUNTIF(C1:C5,\"<>*p*\")",
    "=SUMIF(C1:C5,\"<>a*\",B1:B5)",
    # A formula showing what an empty cell holds shows 0.
    "=A2",
    "=INDEX(A1:A5,2)",
    "=IF(TRUE,A2)",
    "=CHOOSE(1,A2)",
    "=HLOOKUP(3,A1:A5,2,FALSE)",
    "=IFERROR(A2,1)",
    # AND, OR and XOR over ranges: their numbers and logical values, not their texts or blanks.
    "=AND(D1:D5)",
    "=OR(D1:D5)",
    "=AND(A1:A5)",
    "=_xlfn.XOR(D1:D5)",
    "=OR(C1:D5)",
]

ARRAY_FORMULAS = [
    "=SUM(IF(A1:A5>2, B1:B5))",
    "=MAX(IF(C1:C5=\"apple\", B1:B5))",
    "=SUM(A1:A5*B1:B5)",
    "=SUM(IF(D1:D5, B1:B5, -B1:B5))",
    "=COUNT(IF(B1:B5>5, B1:B5))",
    "=MIN(IF(A1:A5>0, B1:B5/A1:A5))",
    "=SUM(LEN(C1:C5))",
    "=MAX(LEN(UPPER(C1:C5)&\"x\"))",
    "=SUM(IF(ISNUMBER(A1:A5), SQRT(A1:A5)))",
    # IFERROR and IFNA over a range keep its values, replacing only the errors among them.
    "=SUM(IFERROR(B1:B5, 0))",
    "=SUM(_xlfn.IFNA(A1:A5, 100))",
    "=SUM(IFERROR(1/A1:A5, 0))",
    # A lookup to the left through CHOOSE: the table is an array.
    "=VLOOKUP(20, CHOOSE({1,2}, B1:B5, C1:C5), 2, FALSE)",
    "=INDEX(CHOOSE({1,2}, C1:C5, B1:B5), 4, 2)",
]


# Array formulas over several cells whose whole formula is a range: its cells, an empty one 0.
RANGE_ARRAY_FORMULAS = [("=A1:A5", "H1:H5"), ("=C1:C5", "I1:I5"), ("=(B1:B5)", "J1:J5")]


def test_range_operands_and_signs_match_libreoffice(kvtool, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, row in enumerate(DATA, start=1):
        for c, value in enumerate(row, start=1):
            if value is not None:
                ws.cell(r, c, value)
    cells = {}
    for i, f in enumerate(FORMULAS, start=1):
        ws[f"F{i}"] = f
        cells[f"F{i}"] = f
    for i, f in enumerate(ARRAY_FORMULAS, start=1):
        ws[f"G{i}"] = ArrayFormula(f"G{i}", f)
        cells[f"G{i}"] = f
    for f, ref in RANGE_ARRAY_FORMULAS:
        ws[ref.split(":")[0]] = ArrayFormula(ref, f)
        column = ref[0]
        for r in range(1, len(DATA) + 1):
            cells[f"{column}{r}"] = f
    path = tmp_path / "operands.xlsx"
    wb.save(path)

    res = kvtool("model-recalc", path)
    assert res.returncode == 0, res.stderr
    ours = json.loads(res.stdout)["sheets"][0]["cells"]
    (tmp_path / "lo").mkdir()
    convert(soffice(), tmp_path / "profile", tmp_path / "lo", [path])
    theirs = openpyxl.load_workbook(tmp_path / "lo" / "operands.xlsx", data_only=True)["Data"]
    mismatches = [(cell, f, ours[cell], theirs[cell].value) for cell, f in cells.items()
                  if not same(ours[cell], theirs[cell].value)]
    assert mismatches == [], "\n".join(map(str, mismatches))
