"""Legacy array formulas (entered over a rectangle, as {=...}) and single-cell formulas with
arrays nested inside, the way workbooks that other programs wrote use them: products under
TRANSPOSE, MMULT of computed arrays, INDEX with a 0 row or column, sums of two-dimensional
comparisons, IF with array conditions, array constants with rows and columns, arrays of
different sizes (padded with #N/A), ROW and COLUMN in arithmetic, SMALL and LARGE with an array
k, text functions over arrays, MATCH(1, (a=x)*(b=y), 0), operators meeting a text inside an
array, and reference unions. Recalculated by `kvtool model-recalc` and by LibreOffice headless,
every cell of every array rectangle compared.

A rectangle larger than the formula's result shows #N/A past it, except that a result of one
row (or one column) repeats down (or across) the rectangle and a single value fills it."""
import json

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

from test_arrays_oracle import col_letters, convert
from test_model_recalc_libreoffice import same, soffice

DATA = [  # A: numbers with a blank and a text; B: numbers; C: texts; D: 1..6; E: Booleans
    (3, 10, "apple", 1, True),
    (None, 20, "pear", 2, False),
    (7, -5, "apple", 3, True),
    ("x", 2.5, "kiwi", 4, False),
    (1, 40, "pear", 5, True),
    (9, 6, "fig", 6, False),
]

# (formula, rows, columns): each is entered as one array formula over a rectangle of that size.
ARRAYS = [
    # TRANSPOSE of products and sums.
    ("=TRANSPOSE(B1:B6*D1:D6)", 1, 6),
    ("=TRANSPOSE({1,2;3,4}*10)", 2, 2),
    ("=TRANSPOSE(A1:A6*2)", 1, 6),
    ("=TRANSPOSE(B1:B3+{1,2})", 2, 3),
    ("=TRANSPOSE(ROW(A1:A4)^2)", 1, 4),
    ("=TRANSPOSE(TRANSPOSE(D1:D3)*D1:D3)", 3, 3),
    # MMULT of computed arrays.
    ("=MMULT({1,2;3,4},{5;6})", 2, 1),
    ("=MMULT(TRANSPOSE(D1:D6),D1:D6)", 1, 1),
    ("=MMULT(D1:D3,TRANSPOSE(D1:D3))", 3, 3),
    ("=MMULT(ROW(A1:A3)*{1,2},{1;1})", 3, 1),
    ("=MMULT(D1:D3*2,{1,10})", 3, 2),
    ("=MMULT({1,2;3,4},{1,0;0,1}*3)", 2, 2),
    ("=MMULT({1,2},{3;\"a\"})", 1, 1),
    ("=MMULT({1,2},{1,2})", 1, 1),
    # INDEX of arrays with a 0 row or column.
    ("=INDEX({1,2;3,4},0,2)", 2, 1),
    ("=INDEX({1,2;3,4},2,0)", 1, 2),
    ("=INDEX(B1:D6,0,2)", 6, 1),
    ("=INDEX(B1:D6,3,0)", 1, 3),
    ("=INDEX(D1:D6*2,0,1)", 6, 1),
    ("=INDEX({1,2;3,4}*{10;100},0,1)", 2, 1),
    ("=INDEX(B1:D6,0,0)", 6, 3),
    ("=INDEX({1,2,3},0,2)", 1, 1),
    # IF with array conditions and scalar branches.
    ("=IF(B1:B6>5,\"big\",\"small\")", 6, 1),
    ("=IF(A1:A6>2,1,0)", 6, 1),
    ("=IF({1,0;0,1},\"y\",\"n\")", 2, 2),
    ("=IF(ISNUMBER(A1:A6),A1:A6,\"-\")", 6, 1),
    ("=IF(A1:A6=\"\",0,A1:A6)", 6, 1),
    ("=IF(E1:E6,B1:B6)", 6, 1),
    ("=IF(C1:C6=\"apple\",D1:D6,-D1:D6)", 6, 1),
    ("=IF(D1:D6>{3,4},1,0)", 6, 2),
    # Array constants with rows and columns.
    ("={1,2;3,4}", 2, 2),
    ("={1,2;3,4}*{10;100}", 2, 2),
    ("={1,2,3}+{10;20}", 2, 3),
    ("={\"a\",\"b\";\"c\",\"d\"}&\"!\"", 2, 2),
    ("={1;2;3}*{1,2,3}", 3, 3),
    ("={1,2;3,4}>={2,2}", 2, 2),
    ("=-{1,2;3,4}%", 2, 2),
    ("={2,3}^{2;3}", 2, 2),
    # Arrays of different sizes, rectangles larger than the result.
    ("={1,2,3}+{1,2}", 1, 3),
    ("={1;2}*{1;2;3}", 3, 1),
    ("={1,2;3,4}+{1,2,3;4,5,6;7,8,9}", 3, 3),
    ("={1,2}", 2, 3),
    ("={1;2}", 3, 2),
    ("=5", 2, 2),
    ("=B1:B3", 4, 1),
    ("=B1:B3*{1,2}", 4, 3),
    ("=SUM(B1:B6)", 2, 2),
    ("=B1:C2+D1:D3", 3, 2),
    # ROW and COLUMN in arithmetic.
    ("=ROW(A1:A5)*2", 5, 1),
    ("=ROW(A3:A6)-ROW(A3)+1", 4, 1),
    ("=COLUMN(A1:D1)^2", 1, 4),
    ("=ROW(A1:A3)*COLUMN(A1:C1)", 3, 3),
    ("=MOD(ROW(A1:A6),2)=0", 6, 1),
    ("=ROW(B2:C4)", 3, 1),
    ("=COLUMN(B2:D3)", 1, 3),
    # SMALL and LARGE with an array k.
    ("=SMALL(B1:B6,{1,2,3})", 1, 3),
    ("=LARGE(B1:B6,{1;2})", 2, 1),
    ("=SMALL(A1:A6,ROW(A1:A3))", 3, 1),
    ("=LARGE(D1:D6*B1:B6,{1,2})", 1, 2),
    ("=SMALL(B1:B6,{1,7})", 1, 2),
    ("=LARGE({5,1;3,8},{1,2;3,4})", 2, 2),
    # TEXT, LEFT and other text functions over arrays.
    ("=TEXT(B1:B6,\"0.00\")", 6, 1),
    ("=LEFT(C1:C6,2)", 6, 1),
    ("=UPPER(C1:C6)", 6, 1),
    ("=MID(C1:C6,2,2)", 6, 1),
    ("=LEN(C1:C6)", 6, 1),
    ("=TEXT({1,2.5},\"0%\")", 1, 2),
    ("=LEFT(C1:C3,{1,2,3})", 3, 3),
    ("=C1:C6&\"-\"&D1:D6", 6, 1),
    ("=REPT(\"*\",D1:D4)", 4, 1),
    ("=RIGHT(C1:C6,D1:D6)", 6, 1),
    ("=SUBSTITUTE(C1:C6,\"p\",\"P\")", 6, 1),
    # Operators meeting a text, a blank or an error inside an array.
    ("={1,\"a\",3}*2", 1, 3),
    ("=A1:A6*2", 6, 1),
    ("=A1:A6+B1:B6", 6, 1),
    ("=B1:B6/A1:A6", 6, 1),
    ("=A1:A6^2", 6, 1),
    ("=-A1:A6", 6, 1),
    ("=A1:A6%", 6, 1),
    ("=A1:A6&\"|\"", 6, 1),
    ("=A1:A6=\"x\"", 6, 1),
    ("=A1:A6<5", 6, 1),
    ("=C1:C6*1", 6, 1),
    ("=IFERROR(A1:A6*1,0)", 6, 1),
    ("=IFERROR(1/(A1:A6-1),\"none\")", 6, 1),
    ("=ISERROR(A1:A6*1)", 6, 1),
    ("=ABS(A1:A6)", 6, 1),
    ("=ROUND(A1:A6/3,1)", 6, 1),
    ("=SQRT(B1:B6)", 6, 1),
    ("=VALUE({\"1\",\"a\",\"2.5\"})", 1, 3),
    ("=LEN(A1:A6*10)", 6, 1),
    ("=CHAR({65,0,300})", 1, 3),
    ("=(A1:A6>2)*(B1:B6)", 6, 1),
    ("=ISNUMBER(A1:A6)", 6, 1),
    # Lookups, criteria and selections with an array of keys, one result per key.
    ("=COUNTIF(C1:C6,C1:C6)", 6, 1),
    ("=SUMIF(C1:C6,{\"apple\",\"pear\"},B1:B6)", 1, 2),
    ("=MATCH({\"pear\",\"fig\",\"none\"},C1:C6,0)", 1, 3),
    ("=VLOOKUP({\"pear\";\"kiwi\"},C1:D6,2,FALSE)", 2, 1),
    ("=INDEX(C1:C6,SMALL(IF(B1:B6>5,ROW(B1:B6)),ROW(A1:A3)))", 3, 1),
    ("=INDEX(B1:D6,{1;3},{1,2})", 2, 2),
    ("=INDEX({1,2;3,4},{1;2},{2,1})", 2, 2),
    ("=CHOOSE({1,2},C1:C3,D1:D3)", 3, 2),
    ("=IF({TRUE,FALSE},{1,2},{3,4})", 1, 2),
    ("=IF(TRUE,{1,2},{3;4})", 1, 2),
    ("=IF({TRUE;FALSE;TRUE},{1;2},{5;6;7})", 3, 1),
    # Arithmetic shapes: a row against a column, errors kept in their element.
    ("=MOD(ROW(A1:A6),{2,3})", 6, 2),
    ("=COLUMN(A1:C1)*ROW(A1:A2)", 2, 3),
    ("=ABS(-{1,2;3,4})", 2, 2),
    ("={1,#N/A,3}+1", 1, 3),
    ("=IFERROR(1/{0,1,2},\"z\")", 1, 3),
    ("=ROUND({1.234,5.678},{1;2})", 2, 2),
    ("=DATE(2020,ROW(A1:A3),1)", 3, 1),
    ("=TEXT(ROW(A1:A3),\"00\")", 3, 1),
    ("=TRANSPOSE(IF(B1:B6>5,C1:C6,\"\"))", 1, 6),
    ("=N(B1:B3)+D1:D3", 3, 1),
    ("=T(A1:A6)&\"|\"", 6, 1),
    ("=(B1:B6>5)*(D1:D6>{1,2})", 6, 2),
    ("=MMULT({1,2;3,4},{1,2;3,4}-1)", 2, 2),
    ("=C1:C6=\"APPLE\"", 6, 1),
    # Texts taken apart character by character, matrices, INDIRECT rows, ranks and counts.
    ("=MID(\"abcdef\",ROW(A1:A6),1)", 6, 1),
    ("=CODE(MID(\"abc\",{1,2,3},1))", 1, 3),
    ("=VALUE(MID(\"a1b2c3\",{2,4,6},1))", 1, 3),
    ("=TEXT(DATE(2020,{1,2,3},1),\"mmm\")", 1, 3),
    ("=UPPER(LEFT(C1:C6))&MID(C1:C6,2,99)", 6, 1),
    ("=EXACT(C1:C6,\"apple\")", 6, 1),
    ("=IF(C1:C6=\"apple\",\"yes\")", 6, 1),
    ("=ISERR(A1:A6*1)", 6, 1),
    ("=B1:B6>AVERAGE(B1:B6)", 6, 1),
    ("=B1:B6-MIN(B1:B6)", 6, 1),
    ("=SIGN(B1:B6)*INT(ABS(B1:B6)/3)", 6, 1),
    ("=RANK(B1:B6,B1:B6)", 6, 1),
    ("=COUNTIFS(C1:C6,C1:C6,B1:B6,\">5\")", 6, 1),
    ("=SMALL(IF(C1:C6=\"pear\",B1:B6),{1,2})", 1, 2),
    ("=CONCATENATE(C1:C3,\"-\")", 3, 1),
    ("=MINVERSE({1,2;3,4})", 2, 2),
    ("=TRANSPOSE(MMULT({1,2;3,4},{1;2}))", 1, 2),
    ("=ROW(INDIRECT(\"1:3\"))", 3, 1),
    ("=OFFSET(B1,0,0,3,1)*2", 3, 1),
    ("=LARGE(B1:B6,ROW(INDIRECT(\"1:3\")))", 3, 1),
    ("=SUMPRODUCT(B1:B6,D1:D6)/{1,2}", 1, 2),
    ("=B1:B6*D1:D3", 6, 1),
    ("={1,2;3,4}*{1,2;3,4}", 2, 2),
    ("=IF(A1:A6=\"\",NA(),A1:A6)", 6, 1),
    ("=TRANSPOSE(C1:C3&\"x\")", 1, 3),
    # Distributions, engineering, security and date functions of single values over ranges, and
    # the value that PERCENTRANK ranks and FORECAST forecasts.
    ("=ROUND(_xlfn.T.DIST(D1:D6/2,5,TRUE),9)", 6, 1),
    ("=_xlfn.CHISQ.DIST(D1:D6,3,TRUE)", 6, 1),
    ("=_xlfn.BINOM.INV(10,0.5,D1:D6/7)", 6, 1),
    ("=ERFC(D1:D6/4)", 6, 1),
    ("=_xlfn.GAMMA.DIST(D1:D6,2,1,FALSE)", 6, 1),
    ("=_xlfn.WEIBULL.DIST(D1:D6,2,3,TRUE)", 6, 1),
    ("=_xlfn.LOGNORM.DIST(D1:D6,0,1,TRUE)", 6, 1),
    ("=DEC2BIN(D1:D6,4)", 6, 1),
    ("=_xlfn.BITAND(D1:D6,3)", 6, 1),
    ("=CONVERT(B1:B6,\"m\",\"cm\")", 6, 1),
    ("=IMABS(COMPLEX(D1:D3,{1;2;3}))", 3, 1),
    ("=DISC(DATE(2024,1,1),DATE(2025,1,1),90+D1:D6,100)", 6, 1),
    ("=COUPNUM(DATE(2024,1,1),DATE(2025+D1:D3,1,1),2)", 3, 1),
    ("=_xlfn.PERCENTRANK.INC(B1:B6,B1:B6)", 6, 1),
    ("=FORECAST(D1:D3,B1:B6,D1:D6)", 3, 1),
    ("=WORKDAY(DATE(2024,1,D1:D6),1)", 6, 1),
    ("=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,D1:D6*5))", 6, 1),
]

# Single-cell formulas with arrays nested inside, entered as array formulas over their one cell:
# entered plainly, LibreOffice intersects their ranges with the formula's row (as spreadsheet
# programs without dynamic arrays do), where this engine evaluates them whole.
SINGLES = [
    "=SUM((B1:B6>5)*(D1:D6<5))",
    "=SUM(--({1,2;3,4}>2))",
    "=SUMPRODUCT((B1:D6>3)*1)",
    "=SUM((B1:B6>{0,10})*1)",
    "=SUMPRODUCT(({1,2;3,4}>{2,1})*1)",
    "=SUM(({1,2;3,4}=TRANSPOSE({1,2;3,4}))*1)",
    "=SUM(MMULT({1,2;3,4},{1;1}))",
    "=SUM(MMULT(D1:D3*1,TRANSPOSE(D1:D3)))",
    "=INDEX(MMULT({1,2;3,4},{1,0;0,1}),2,1)",
    "=SUM(INDEX(B1:D6,0,3))",
    "=SUM(INDEX({1,2;3,4},0,2))",
    "=SUM(INDEX({1,2;3,4},2,0))",
    "=INDEX(TRANSPOSE(B1:B6),1,4)",
    "=SUM(TRANSPOSE(B1:B6*D1:D6))",
    "=MAX(TRANSPOSE(A1:A6))",
    "=SUM(IF(B1:B6>5,1,0))",
    "=SUM(IF(ISNUMBER(A1:A6),A1:A6*2))",
    "=SUM(IFERROR(A1:A6*1,0))",
    "=SUMPRODUCT(--(A1:A6>0),B1:B6)",
    "=SUM(IF(C1:C6=\"pear\",B1:B6,0))",
    "=COUNT(IF(A1:A6>2,A1:A6))",
    "=AVERAGE(IF(C1:C6=\"apple\",B1:B6))",
    "=MAX(IF(E1:E6,B1:B6))",
    "=SUM({1,2;3,4}*{10;100})",
    "=SUM({1,2,3}+{1,2})",
    "=ISNA(INDEX({1,2,3}+{1,2},3))",
    "=SUM(ROW(A1:A10))",
    "=SUMPRODUCT((MOD(ROW(B1:B6),2)=0)*B1:B6)",
    "=SUM(ROW(A1:A3)*COLUMN(A1:C1))",
    "=SUMPRODUCT(ROW(A1:A4)*D1:D4)",
    "=SUM(LARGE(B1:B6,{1,2,3}))",
    "=SUM(SMALL(B1:B6,ROW(A1:A2)))",
    "=SUMPRODUCT(LARGE(B1:B6,ROW(A1:A3)))",
    "=INDEX(SMALL(B1:B6,{1,2,3}),3)",
    "=SUMPRODUCT(LEN(LEFT(C1:C6,3)))",
    "=SUMPRODUCT(--(LEFT(C1:C6,1)=\"p\"))",
    "=INDEX(TEXT(B1:B6,\"0.0\"),4)",
    "=CONCATENATE(INDEX(UPPER(C1:C6),2),\"/\",INDEX(LEFT(C1:C6,1),6))",
    "=MATCH(1,(C1:C6=\"pear\")*(B1:B6>20),0)",
    "=INDEX(B1:B6,MATCH(1,(C1:C6=\"apple\")*(D1:D6>1),0))",
    "=MATCH(1,(C1:C6=\"none\")*1,0)",
    "=MATCH(1,(C1:C6=\"pear\")*(E1:E6),0)",
    "=INDEX(D1:D6,MATCH(1,(C1:C6=\"kiwi\")*(B1:B6=2.5),0))",
    "=SUMPRODUCT(ISNUMBER(A1:A6*1)*B1:B6)",
    "=COUNT(A1:A6*1)",
    "=SUM(IFERROR(A1:A6*B1:B6,0))",
    "=SUMPRODUCT(--ISERROR(A1:A6*1))",
    "=INDEX(A1:A6*2,3)",
    "=ISERROR(INDEX(A1:A6*2,4))",
    "=SUM(IFERROR(VALUE({\"1\",\"a\",\"2.5\"}),0))",
    "=SUMPRODUCT(IFERROR(ABS(A1:A6),0))",
    "=CHAR(256)",
    "=CHAR(0)",
    "=CHAR(65.7)",
    "=_xlfn.UNICHAR(8364)",
    "=INDEX((B1:C2,D1:E2),1,2,2)",
    "=INDEX((B1:C2,D1:E2),2,1,1)",
    "=INDEX((B1:C2,D1:E2),1,1,3)",
    "=AREAS((B1:C2,D1:E2))",
    "=AREAS((B1:C2,D1:E2,A5))",
    "=AREAS(B1:C2)",
    "=SUM((B1:B2,D1:D2))",
    "=SUM(INDEX((B1:B6,D1:D6),0,1,2))",
    "=COUNT((A1:A6,B1:B3))",
    "=INDEX((B1:C2,D1:E2),2,2)",
    "=MAX((C1:C6=\"apple\")*B1:B6)",
    "=LARGE(IF(C1:C6=\"pear\",B1:B6),1)",
    "=AVERAGE(IF(ISNUMBER(A1:A6),A1:A6))",
    "=_xlfn.TEXTJOIN(\",\",TRUE,IF(B1:B6>5,C1:C6,\"\"))",
    "=SUMPRODUCT((B1:B6>5)*(D1:D6>{1,2}))",
    "=SUM(INDEX(MMULT({1,2;3,4},{1,0;0,1}),0,1))",
    "=SUM((ROW(A1:A3)>={1,2,3})*1)",
    "=AND(B1:B6>-10)",
    "=OR(C1:C6=\"fig\")",
    "=SUM(COUNTIF(C1:C6,{\"apple\";\"kiwi\"}))",
    "=ROWS(B1:B6*2)+COLUMNS({1,2,3})",
    "=SUMPRODUCT(N(B1:B6),D1:D6)",
    "=SUM(IF(MOD(COLUMN(A1:F1),2),1))",
    "=SUM(--MID(\"12345\",ROW(A1:A5),1))",
    "=MAX(IF(ISNUMBER(SEARCH(\"p\",C1:C6)),B1:B6))",
    "=LOOKUP(2,1/(C1:C6=\"apple\"),B1:B6)",
    "=INDEX(C1:C6,MATCH(MAX(B1:B6),B1:B6,0))",
    "=MDETERM({1,2;3,4})",
    "=SUM(ROW(INDIRECT(\"1:\"&D6)))",
    "=SUM(1/COUNTIF(C1:C6,C1:C6))",
    "=ROUND(SUM(_xlfn.T.DIST(D1:D6,5,TRUE)),9)",
    "=SUMPRODUCT(DEC2BIN(D1:D6)*1)",
    "=MAX(_xlfn.PERCENTRANK.INC(B1:B6,B1:B6))",
    "=SUM(INDEX(B1:B6,N(IF(1,{2,4}))))",
    "=IF(AND(B1:B6>0),\"all\",\"not all\")",
    "=SUM((C1:C6=TRANSPOSE(C1:C6))*1)",
    "=SUMPRODUCT((C1:C6=\"pear\")+(C1:C6=\"fig\"),B1:B6)",
    "=SUM(LEN(T(C1:C6)))",
    "=COUNTIF((B1:B2,B4:B5),\">5\")",
    "=SUMPRODUCT((B1:B2,B4:B5))",
]

# Formulas entered in a cell of their own (not as array formulas): OFFSET and INDIRECT over an
# array designate one reference per element, which SUBTOTAL, the COUNTIF and SUMIF family and N
# read one at a time and SUM reads all together. (Inside an array formula LibreOffice reads only
# the first of such references, and SUMPRODUCT over SUBTOTAL or COUNTIF of references of several
# cells each repeats their results; Excel documents one result per reference in both, so those
# cases are checked in the C++ tests only.)
PLAIN = [
    "=SUMPRODUCT(SUBTOTAL(3,OFFSET(A1,ROW(A1:A6)-1,0)))",
    "=SUMPRODUCT(SUBTOTAL(9,OFFSET(B1,{0,2,4},0)))",
    "=SUMPRODUCT(COUNTIF(OFFSET(B1,{0;1;2;3},0),\">5\"))",
    "=SUMPRODUCT(SUMIF(OFFSET(B1,{0,1,2},0),\">0\"))",
    "=SUMPRODUCT(N(OFFSET(B1,{0,2,4},0)))",
    "=SUM(INDIRECT({\"B1\",\"B3\"}))",
    "=SUM(OFFSET(B1,{0,1,2},0))",
    "=SUMPRODUCT(SUMIFS(OFFSET(B1,{0,1},0),OFFSET(D1,{0,1},0),\">1\"))",
    "=SUMPRODUCT(COUNTIFS(INDIRECT({\"B1\",\"B3\",\"B5\"}),\">5\"))",
    # Idioms of files that other programs write: double negation, N and T, whole columns in
    # SUMPRODUCT, dates against text dates, percent literals, unary plus, numbers joined as text,
    # texts compared with numbers, logical values in arithmetic.
    "=SUMPRODUCT(--(B1:B6>5))",
    "=SUMPRODUCT(--(A1:A6<>\"\"),--ISNUMBER(A1:A6))",
    "=SUMPRODUCT(N(+A1:A6))",
    "=N(A4)+N(B1)+N(\"5\")",
    "=T(C1)&T(B1)",
    "=SUMPRODUCT(B:B)",
    "=SUMPRODUCT((D:D>2)*1)",
    "=DATE(2024,3,15)-\"2024-03-01\"",
    "=DATE(2024,3,15)>\"2024-03-01\"",
    "=50%*B1",
    "=+B1",
    "=-\"5\"",
    "=1/3&\"|\"&(0.1+0.2)&\"|\"&2^0.5",
    "=\"a\">1",
    "=\"1\"=1",
    "=TRUE+TRUE*5",
    "=SUM({1,\"2\",TRUE})",
    "=2^53&\"\"",
    "=TRUE&1",
    "=TRUE>1",
    "=(-8)^(1/3)",
]


# Cells where LibreOffice 7.4 answers otherwise than Excel documents, with the reason; every
# cell of the formula's rectangle is left out of the comparison, and this engine's own value
# for it is checked instead.
EXPECTED_DIFFERENCES = {
    # LibreOffice gives the first element in every cell of INDEX's column of a computed array.
    "=INDEX(D1:D6*2,0,1)": [2, 4, 6, 8, 10, 12],
    # A text that is no number raised to a power is #VALUE! (LibreOffice: #NUM!); a blank is 0.
    "=A1:A6^2": [9, 0, 49, "#VALUE!", 1, 81],
    # SMALL past the count of numbers is #NUM! in its element, as SMALL(B1:B6,7) is
    # (LibreOffice: #VALUE!).
    "=SMALL(B1:B6,{1,7})": [-5, "#NUM!"],
    # The square root of a negative number is #NUM! (LibreOffice: #VALUE!).
    "=SQRT(B1:B6)": [10 ** 0.5, 20 ** 0.5, "#NUM!", 2.5 ** 0.5, 40 ** 0.5, 6 ** 0.5],
    # CHAR takes codes 1 to 255: CHAR(0) is #VALUE! (LibreOffice gives the character U+0000).
    "=CHAR({65,0,300})": ["A", "#VALUE!", "#VALUE!"],
    "=CHAR(0)": ["#VALUE!"],
    # Arrays of different sizes combine over the larger one, #N/A past the smaller; LibreOffice
    # cuts the result to the smaller one.
    "=SUM({1,2,3}+{1,2})": ["#N/A"],
    "=ISNA(INDEX({1,2,3}+{1,2},3))": [True],
    # An error value inside an array constant stays in its element (LibreOffice: #N/A in all).
    "={1,#N/A,3}+1": [2, "#N/A", 4],
    # A function that takes no union of references gives #VALUE! for one, as Excel documents;
    # LibreOffice reads every area.
    "=COUNTIF((B1:B2,B4:B5),\">5\")": ["#VALUE!"],
    "=SUMPRODUCT((B1:B2,B4:B5))": ["#VALUE!"],
    # A number of 16 whole digits joins in exponent form with a two-digit exponent
    # (LibreOffice: three digits, E+015).
    "=2^53&\"\"": ["9.00719925474099E+15"],
    # A logical value joins as TRUE or FALSE (LibreOffice: 1 or 0).
    "=TRUE&1": ["TRUE1"],
    # Logical values order after every number (LibreOffice compares TRUE as 1).
    "=TRUE>1": [True],
    # A negative number to a fractional power is #NUM! (LibreOffice takes the real cube root).
    "=(-8)^(1/3)": ["#NUM!"],
    # Texts and logical values in an array constant are skipped by SUM (LibreOffice reads the
    # text "2" as a number).
    "=SUM({1,\"2\",TRUE})": [1],
}


def value_of(cell):
    """A compared cell's value as openpyxl reads it: numbers, texts, Booleans, error texts."""
    kind, value = cell["type"], cell["value"]
    return value if kind in ("Integer", "Float", "Str", "Error", "Boolean") else None


def agrees(ours, theirs):
    # LibreOffice stores a logical result inside an array rectangle as the number 1 or 0, a
    # date there as its serial number, and an empty text there as no value.
    if ours["type"] == "Boolean" and not isinstance(theirs, bool) and theirs in (0, 1):
        return ours["value"] == bool(theirs)
    if ours["type"] == "Date":
        return not isinstance(theirs, bool) and theirs == ours["value"]
    if ours["type"] == "Str" and ours["value"] == "":
        return theirs in ("", None)
    return same(ours, theirs)


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, row in enumerate(DATA, start=1):
        for c, value in enumerate(row, start=1):
            if value is not None:
                ws.cell(r, c, value)
    cells = {}  # compared cell -> the formula it belongs to
    row = 1
    for formula, rows, cols in ARRAYS:
        ref = f"H{row}:{col_letters(8 + cols - 1)}{row + rows - 1}"
        ws[f"H{row}"] = ArrayFormula(ref, formula)
        for r in range(row, row + rows):
            for c in range(8, 8 + cols):
                cells[f"{col_letters(c)}{r}"] = formula
        row += rows + 1
    for i, formula in enumerate(SINGLES, start=1):
        ws[f"Q{i}"] = ArrayFormula(f"Q{i}", formula)
        cells[f"Q{i}"] = formula
    for i, formula in enumerate(PLAIN, start=1):
        ws[f"S{i}"] = formula
        cells[f"S{i}"] = formula
    wb.save(path)
    return cells


def test_nested_array_formulas_match_libreoffice(kvtool, tmp_path):
    path = tmp_path / "arrays.xlsx"
    cells = build(path)
    res = kvtool("model-recalc", path)
    assert res.returncode == 0, res.stderr
    ours = json.loads(res.stdout)["sheets"][0]["cells"]
    (tmp_path / "lo").mkdir()
    convert(soffice(), tmp_path / "profile", tmp_path / "lo", [path])
    theirs = openpyxl.load_workbook(tmp_path / "lo" / "arrays.xlsx", data_only=True)["Data"]
    mismatches, own = [], {}
    for cell, f in cells.items():
        if f in EXPECTED_DIFFERENCES:
            own.setdefault(f, []).append(value_of(ours[cell]) if cell in ours else "missing")
        elif cell not in ours or not agrees(ours[cell], theirs[cell].value):
            mismatches.append((cell, f, ours.get(cell), theirs[cell].value))
    assert mismatches == [], "\n".join(map(str, mismatches))
    for f, want in EXPECTED_DIFFERENCES.items():
        assert own[f] == pytest.approx(want), f
