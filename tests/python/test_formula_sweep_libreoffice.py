"""Nested formulas as real workbooks compose them, recalculated by `kvtool model-recalc` and by
LibreOffice headless, compared cell for cell (numbers to 1e-9 relative, texts exactly, errors by
their code).

Two sets share one workbook: FIXED, the cases the sweep found or that show a composition the
generator does not reach (written out, so they stay whatever the generator becomes), and a few
hundred formulas from the seeded generator in formula_sweep_gen.py over its sheet of mixed data
(numbers, numeric texts, texts, logical values, blanks, error values). Every formula is entered
as an array formula over its one cell, so that LibreOffice, like this engine, evaluates the
arrays nested inside it whole instead of intersecting its ranges with the formula's row.

Cells where LibreOffice 7.4 answers otherwise than Excel documents, or where an earlier decision
for this engine fixes another answer, are in EXPECTED with this engine's own value and the reason;
that value is checked instead of LibreOffice's.

Dynamic arrays (SORT, FILTER, UNIQUE, SEQUENCE, XLOOKUP, spills read through their anchor) are
past LibreOffice 7.4: dynamic_cases() checks them against the answers Excel documents, computed
here from the data.

`python3 test_formula_sweep_libreoffice.py SEED COUNT OUTDIR` runs another draw and prints what
differs, for a wider sweep by hand."""
import json
import math
import subprocess
import sys

import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

from conftest import KVTOOL
from dynamic_array_cells import mark_dynamic
from formula_sweep_gen import DATA, formulas, stored
from test_arrays_oracle import convert
from test_model_recalc_libreoffice import soffice

SEED = 20261217
GENERATED = 400

# Cases the sweep found (the faults it showed, mended), and compositions worth keeping whatever
# the generator draws: sums of IF over ranges, products of comparisons, text and date functions
# over arrays, lookups under IFERROR, errors inside ranges meeting IFS, SWITCH, functions of
# single values and aggregates, the A functions over arrays, and logical values in cells.
FIXED = [
    'SUM(IF(B1:B8>5,B1:B8,0))', 'SUM(IF(C1:C8="apple",D1:D8))', 'SUMPRODUCT((B1:B8>2)*(D1:D8))',
    'SUMPRODUCT((A1:A8>2)*(B1:B8))', 'TEXT(DATE(2024,D3,15),"yyyy-mm-dd")',
    'TEXT(DATE(YEAR(E1),MONTH(E2)+1,0),"mmm d")', 'INDEX(LEFT(C1:C8,2),2)', 'MAX(LEN(C1:C8))', 'MAX(LEN(A1:A8))',
    'IFERROR(VLOOKUP("plum",C1:D8,2,FALSE),"missing")', 'IFERROR(VLOOKUP(C4,C1:D8,2,FALSE),"missing")',
    'SUM(LEN(TRIM(C1:C8)))', 'COUNT(1/(C1:C8="apple"))', 'MATCH(1,(C1:C8="apple")*(D1:D8>2),0)',
    'INDEX(B1:B8,MATCH(MAX(D1:D8*(C1:C8="apple")),D1:D8,0))', 'SUMPRODUCT(--(LEFT(C1:C8,1)="p"))',
    'SUM(--ISNUMBER(SEARCH("e",C1:C8)))', 'TEXTJOIN(",",TRUE,IF(B1:B8>5,C1:C8,""))',
    'SUM(COUNTIF(C1:C8,{"apple","kiwi"}))', 'SUMPRODUCT(1/COUNTIF(C1:C8,C1:C8))',
    'NPV(0.1,B1:B8)+SUM(IF(B1:B8<0,-B1:B8))', 'TEXT(SUM(E1:E8)/8,"yyyy-mm-dd")', 'SUM(N(+A1:A8))',
    'SUM(IFERROR(A1:A8*1,0))', 'SUM(IFERROR(VALUE(A1:A8),0))', 'PRODUCT(IF(D1:D8<4,D1:D8))',
    'SUM(MMULT(TRANSPOSE(D1:D8),B1:B8))', 'MAX(IF(G1:G8<5,G1:G8))', 'SUM(IF(ISERROR(G1:G8),1))', 'AND(G1:G8>0)',
    'INDEX(IF(D1:D8>4,{1,2},0),8,2)', 'SUM(IFERROR(SQRT(B1:B8),0))', 'COUNTIF(F1:F8,TRUE)',
    'COUNTA(A1:A8)-COUNT(A1:A8)', 'MINA(A1:A8)', 'AVERAGEA(A1:A8)',
    # ISERR is FALSE for #N/A, as in LibreOffice and Excel.
    'ISERR(G6)', 'XOR(OR(NOT(F6),A8>"pear"),AND(OR(TRUE,A2=0),ISERR(G6)))',
    # An error value IFS or SWITCH decides on is the result (they went on to the next pair or
    # the default).
    'IFS(G3>1,1,TRUE,2)', 'IFS(G1>5,1,G3>1,2,TRUE,3)', 'IFS(AND(G1:G8>=2),1,TRUE,10)',
    'SWITCH(G3,1,"one","other")', 'SWITCH(G6,1,"one","other")',
    # A function of single values over a range keeps each element's error (it gave #VALUE!),
    # and an aggregate gives the error its failing argument shows (it gave #VALUE!).
    'SUM(ROUND(G5:G8,1))', 'SUM(ABS(G1:G8))', 'SUM({1,2}/ODD(G6))', 'SUM(ODD(G6),1)',
    # Distributions, payments and date differences of arrays go element by element (they
    # refused the array with #VALUE!).
    'STANDARDIZE(IF(ISNA(ROW(C2:C5)),0,SUMPRODUCT(--ISBLANK(A1:A8))),5,2)',
    'SUM(STANDARDIZE(B1:B8,AVERAGE(B1:B8),STDEV(B1:B8)))', 'SUM(PMT({0.01,0.02},12,-1000))',
    'SUM(DATEDIF(E4,E1:E3,"m"))',
    # A number written as text inside an array counts 0 in the A functions (it counted its
    # number).
    'MAXA({2,"a",4,"5"})', 'AVERAGEA({2,"a",4,"5"},B8)',
    # SKEW and KURT of no number are #DIV/0!, as of too few numbers (they were #NUM!).
    'KURT(C1:C8)', 'SKEW(C1:C8)', 'ISERROR(SKEW(C2:C8))',
]

# This engine's answer where LibreOffice 7.4 gives another, grouped by the reason.
EXPECTED_GROUPS = [
    # LibreOffice has no logical cell type: it reads TRUE and FALSE in cells as 1 and 0 with a
    # format. Excel skips logical values in references for COUNT, SUM and SUMPRODUCT, joins them
    # as TRUE and FALSE, orders them after every number, and skips logical values inside an
    # array constant or a computed array in SUM and AVERAGE.
    ("no logical cell type in LibreOffice", {
        'COUNT(F1:F8)': 0, 'SUM(F1:F8)': 0, 'SUMPRODUCT(B1:B8,F1:F8)': 0,
        'TEXTJOIN("-",TRUE,F1:F3)': "TRUE-FALSE-TRUE", 'SUM({2,"a",TRUE,4})': 6,
        'AVERAGE(IF(D1:D8<3,F1:F8))': "#DIV/0!", 'F1>1': True, 'F2&"!"': "FALSE!", 'LEN(F1)': 4,
    }),
    # Kept by earlier decisions: LARGE, SMALL, VAR, VARP and MODE skip error values in their
    # ranges (MODE then finds no repeated value: #N/A). Excel and LibreOffice pass the error on.
    ("earlier decisions", {
        'LARGE(G1:G8,4)+SUM(MMULT(TRANSPOSE(D1:D8),B1:B8))': 404, 'LARGE(G2:G8,1)': 9, 'LARGE(G1:G8,4)': 3,
        'MODE(G2:G8)': "#N/A", 'DOLLAR(MODE(G2:G6,UNICODE(A3)),2)': "#N/A",
        'VARP(G1:G6,IFERROR(D6,0.5))': 7.359999999999999,
    }),
    # MODE without a repeated value (no number among them) and RANK of a number absent from the
    # list are #N/A, as Excel answers; LibreOffice 7.4 ranks a number that lies inside the
    # list's span and writes #VALUE! for a mode of no number.
    ("no mode, no rank", {
        'MODE.SNGL(A1:A8)': "#N/A", 'MODE.SNGL(C1:C8)': "#N/A", 'RANK(G5,D1:D8,1)': "#N/A",
        'RANK.EQ(WEEKDAY(DATE(2024,-1,15),1),B1:B8)': "#N/A", 'RANK.EQ(1E-3,B1:B8)': "#N/A",
        'RANK.EQ(RANK(A8,B1:B8,1),B1:B8)': "#N/A",
    }),
    # Excel documents #NUM! for LARGE and SMALL past the count of numbers, GEOMEAN of a
    # number not above 0, CUMIPMT with a start after its end and SQRT of a negative number, #REF!
    # for INDEX past its range, and #VALUE! for CODE of an empty text; LibreOffice gives its
    # "invalid argument" (#VALUE!) for the first ones and 0 for the last.
    ("LibreOffice's invalid-argument error", {
        'LARGE(A1:A4,3)': "#NUM!", 'LARGE(A1:A4,2)': "#NUM!", 'SMALL(D4:D7,5)': "#NUM!", 'GEOMEAN(B1:B8)': "#NUM!",
        'CONCATENATE(IF(F1,A2,C7),"-",CUMIPMT(0.05/12,60,10000,13,12,0))': "#NUM!", 'INDEX(SQRT(B1:B8),3)': "#NUM!",
        'INDEX(FREQUENCY(B1:B8,{0,10,20}),5)': "#REF!", 'INDEX(G2:G5,5)': "#REF!", 'CODE(REPT(T(B7),0))': "#VALUE!",
    }),
    # Of two operands that both fail, the error value of the right one is passed on (a text
    # that is no number to the left, #DIV/0! to the right); LibreOffice reports the text.
    ("two failing operands", {'DOLLAR(A4^G3,2)': "#DIV/0!"}),
    # IF over arrays of different extents answers over all of them laid together (an 8 by 2
    # result here, as Excel lays {TRUE;FALSE} against {1,2}); LibreOffice 7.4 sizes this
    # result by the condition alone.
    ("IF over arrays of different extents", {'SUM(IF(B1:B8>="7",MMULT(D1:D8,{1,2}),2.25))': 36}),
]
EXPECTED = {f: want for _, group in EXPECTED_GROUPS for f, want in group.items()}

# Dynamic arrays nested in other functions and spills read through A1#: past LibreOffice 7.4,
# so each is checked against the answer Excel documents, computed here from the data. Cells
# K1 (SORT of B), M1 (UNIQUE of C) and O1 (FILTER of C where B > 5) spill.
SPILLS = {"K1": "SORT(B1:B8)", "M1": "UNIQUE(C1:C8)", "O1": "FILTER(C1:C8,B1:B8>5)"}


def dynamic_cases():
    b, c, d = DATA["B"], DATA["C"], DATA["D"]
    unique = []
    for word in c:
        if word.lower() not in [u.lower() for u in unique]:
            unique.append(word)
    kept = [w for w, x in zip(c, b) if x > 5]
    return {
        "SUM(ANCHORARRAY(K1))": sum(b),
        "INDEX(SORT(B1:B8),2)": sorted(b)[1],
        "INDEX(SORT(B1:B8,1,-1),2)": sorted(b, reverse=True)[1],
        "ROWS(ANCHORARRAY(M1))": len(unique),
        "MAX(LEN(ANCHORARRAY(M1)))": max(len(u) for u in unique),
        "TEXTJOIN(\",\",TRUE,SORT(UNIQUE(C1:C8)))": ",".join(sorted(unique, key=str.lower)),
        "TEXTJOIN(\"|\",TRUE,LEFT(ANCHORARRAY(O1),2))": "|".join(w[:2] for w in kept),
        "COUNTA(ANCHORARRAY(O1))": len(kept),
        "SUM(FILTER(B1:B8,D1:D8>4))": sum(x for x, k in zip(b, d) if k > 4),
        "SUM(SEQUENCE(3,1,10,5))": 10 + 15 + 20,
        "XLOOKUP(\"kiwi\",C1:C8,B1:B8)": b[c.index("kiwi")],
        "INDEX(SORTBY(C1:C8,B1:B8,-1),1)": c[b.index(max(b))],
        "SUM(IF(ANCHORARRAY(K1)>5,ANCHORARRAY(K1)))": sum(x for x in b if x > 5),
        "IFERROR(INDEX(FILTER(C1:C8,B1:B8>100),1),\"none\")": "none",
    }


def data_sheet():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for c, values in enumerate(DATA.values(), start=1):
        for r, value in enumerate(values, start=1):
            if value is not None:
                ws.cell(r, c, value)
    return wb, ws


def build(path, cases):
    """The data sheet with each formula as an array formula over its own cell of column I."""
    wb, ws = data_sheet()
    cells = {}
    for i, formula in enumerate(cases, start=1):
        ref = f"I{i}"
        ws[ref] = ArrayFormula(ref, "=" + stored(formula))
        cells[ref] = formula
    wb.save(path)
    return cells


def plain(ours):
    """A cell of this engine's output as a plain Python value."""
    kind, value = ours["type"], ours["value"]
    if kind in ("Integer", "Float", "Str", "Error", "Boolean", "Date"):
        return value
    return None


def agrees(ours, theirs):
    """Numbers to 1e-9 relative, texts exactly, errors by code. LibreOffice stores a logical
    result of an array formula as 1 or 0 and an empty text there as no value."""
    if isinstance(ours, bool):
        return theirs is ours or (not isinstance(theirs, bool) and theirs in (0, 1) and bool(theirs) == ours)
    if isinstance(ours, (int, float)):
        if isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
            return False
        return math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=1e-12)
    if ours == "":
        return theirs in ("", None)
    return ours == theirs


def recalculated(path):
    res = subprocess.run([KVTOOL, "model-recalc", str(path)], capture_output=True, text=True)
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout)["sheets"][0]["cells"]


def run(tmp_path, cases):
    """Both programs' values for `cases`: {formula: (ours, theirs)}."""
    path = tmp_path / "sweep.xlsx"
    cells = build(path, cases)
    ours = recalculated(path)
    (tmp_path / "lo").mkdir()
    convert(soffice(), tmp_path / "profile", tmp_path / "lo", [path])
    theirs = openpyxl.load_workbook(tmp_path / "lo" / "sweep.xlsx", data_only=True)["Data"]
    return {f: (plain(ours[c]) if c in ours else "missing", theirs[c].value) for c, f in cells.items()}


def test_generator_is_seeded():
    assert formulas(SEED, 50) == formulas(SEED, 50)
    assert formulas(SEED, 50) != formulas(SEED + 1, 50)


def test_formula_sweep_matches_libreoffice(tmp_path):
    generated = [f for _, f in formulas(SEED, GENERATED)]
    cases = list(dict.fromkeys(FIXED + list(EXPECTED) + generated))
    got = run(tmp_path, cases)
    mismatches = []
    for f, (ours, theirs) in got.items():
        if f in EXPECTED:
            if not agrees(EXPECTED[f], ours) or isinstance(ours, bool) != isinstance(EXPECTED[f], bool):
                mismatches.append(("not this engine's expected answer", f, ours, EXPECTED[f]))
        elif not agrees(ours, theirs):
            mismatches.append(("differs from LibreOffice", f, ours, theirs))
    assert mismatches == [], "\n".join(map(repr, mismatches))


def test_dynamic_arrays_nested_and_read_through_their_anchor(tmp_path):
    wb, ws = data_sheet()
    for cell, formula in SPILLS.items():
        ws[cell] = "=" + stored(formula)
    cases = dynamic_cases()
    cells = {}
    for i, formula in enumerate(cases, start=1):
        ws[f"Q{i}"] = "=" + stored(formula)
        cells[f"Q{i}"] = formula
    path = tmp_path / "dynamic.xlsx"
    wb.save(path)
    mark_dynamic(path)
    ours = recalculated(path)
    # The spills themselves, cell by cell.
    b, c = DATA["B"], DATA["C"]
    assert [plain(ours[f"K{r}"]) for r in range(1, 9)] == sorted(b)
    kept = [w for w, x in zip(c, b) if x > 5]
    assert [plain(ours[f"O{r}"]) for r in range(1, len(kept) + 1)] == kept
    assert f"O{len(kept) + 1}" not in ours
    wrong = [(f, plain(ours[cell]), cases[f]) for cell, f in cells.items() if not agrees(plain(ours[cell]), cases[f])]
    assert wrong == [], "\n".join(map(repr, wrong))


if __name__ == "__main__":
    # Exploration: python3 test_formula_sweep_libreoffice.py SEED COUNT OUTDIR prints every
    # formula of that draw whose answers differ and is not in EXPECTED.
    import pathlib
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), pathlib.Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    got = run(out, [f for _, f in formulas(seed, count)])
    bad = [(f, o, t) for f, (o, t) in got.items() if f not in EXPECTED and not agrees(o, t)]
    for f, o, t in bad:
        print(repr(f), "| ours:", repr(o), "| lo:", repr(t))
    print(f"{len(bad)} of {len(got)} differ", file=sys.stderr)
