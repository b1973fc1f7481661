"""Random workbooks whose formulas meet texts, numbers, blanks and error values, with a table whose
calculated column names its own row, recalculated by `kvtool model-recalc` and by LibreOffice
headless and compared cell for cell, error values included; and random dynamic-array formulas
whose results hold error values, against a LibreOffice that has the dynamic-array functions (the
newer one of `make oracle-arrays`; skipped with the reason when none is found).

The inputs keep error values in a column of their own, so that a function over a range of several
cells never has two errors to choose from (which one a program reports first is its own choice).
Left out, where the engine's value rules differ from a spreadsheet's by design: order comparisons
of texts (operands of order comparisons are numbers), Booleans in
concatenations and in type tests (LibreOffice's Booleans are numbers), a text cell named as a
single argument of SUM, texts that read as numbers, and powers. INDEX stays
inside its range (LibreOffice answers #VALUE! past it, a spreadsheet #REF!); a formula that reads
an empty cell through a lookup shows 0 in both, but LibreOffice's type tests then see no number;
IF, CHOOSE and IFERROR
never give back a blank cell (a spreadsheet shows 0, the engine's formula cell stays empty). Averages, minima
and maxima (through SUBTOTAL) read ranges that hold numbers. The table's formulas
use the form files hold (Sales[[#This Row],[qty]]); LibreOffice reads no [@qty] from a file."""
import json
import random
import shutil
import subprocess

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.table import Table

from test_arrays_oracle import col_letters, convert
from test_model_recalc_libreoffice import same, soffice

N_BOOKS = 50
ROWS = 12
TEXTS = ["apple", "Pear", "x", "kiwi"]
ERRORS = ["#N/A", "#DIV/0!", "#VALUE!", "#NUM!", "#REF!"]


def model_recalc(kvtool, path):
    res = kvtool("model-recalc", path)
    assert res.returncode == 0, (path, res.stdout, res.stderr)
    return json.loads(res.stdout)


def compare(name, ours, theirs_book, only=None):
    """(cells compared, mismatches) of every cell kvtool printed (or those in `only`)."""
    mismatches, compared = [], 0
    for sheet in ours["sheets"]:
        theirs = theirs_book[sheet["name"]]
        for cell, mine in sheet["cells"].items():
            if only is not None and cell not in only:
                continue
            compared += 1
            if not same(mine, theirs[cell].value):
                mismatches.append((name, sheet["name"], cell, mine, theirs[cell].value))
    return compared, mismatches


# ---- Scalar formulas over texts, numbers, blanks and errors -----------------------------------

def joined(*kinds):
    """The kind of a value that is one of several: "text" when one may be a concatenation."""
    if "text" in kinds:
        return "text"
    return "num" if all(k == "num" for k in kinds) else "any"


class Gen:
    """Inputs in A1:E12 (A numbers, texts and blanks; B texts; C numbers and blanks; D errors,
    numbers and texts; E numbers), a table Sales over G1:I7 (qty, price, a calculated total) and
    formulas in K1:N15, each reading the inputs, the table and the formulas written before it."""

    def __init__(self, rng):
        self.rng = rng
        self.inputs = {}
        for r in range(1, ROWS + 1):
            self.inputs[f"A{r}"] = self.value("ntb")
            self.inputs[f"B{r}"] = self.value("t")
            self.inputs[f"C{r}"] = self.value("nb")
            self.inputs[f"D{r}"] = self.value("ent")
            self.inputs[f"E{r}"] = self.value("n")
        self.table = [[self.value("nnbt"), self.value("nnb")] for _ in range(6)]
        # (cell, kind): "num" (a number or an error), "bool", "text" (a concatenation) or "any"
        self.formulas = []

    def value(self, kinds):
        rng = self.rng
        kind = rng.choice(kinds)
        if kind == "n":
            return rng.choice([rng.randint(-20, 50), round(rng.uniform(-10, 10), 2), 0])
        if kind == "t":
            return rng.choice(TEXTS)
        if kind == "e":
            return rng.choice(ERRORS)
        return None

    def ref(self, columns="ABCDE", earlier=True, kinds=("num", "any")):
        """An input cell, or (now and then) a formula written before whose kind is one of `kinds`."""
        rng = self.rng
        pool = [c for c, kind in self.formulas if kind in kinds]
        if earlier and pool and rng.random() < 0.35:
            return rng.choice(pool)
        return f"{rng.choice(columns)}{rng.randint(1, ROWS)}"

    def num(self):
        """An operand of a comparison: a number literal, a number input or a numeric formula."""
        rng = self.rng
        return rng.choice([str(rng.choice([0, 1, 2, 3, 7, 10, -4])), self.ref("E", kinds=("num",)),
                           self.ref("E", kinds=("num",))])

    def left(self):
        """A left operand: a number or a cell that holds one (or nothing)."""
        rng = self.rng
        return rng.choice([str(rng.choice([0, 1, 2, 3, 7, 10, -4])), f"{rng.choice('CE')}{rng.randint(1, ROWS)}"])

    def rng_range(self, columns="AC"):
        rng = self.rng
        col = rng.choice(columns)
        r1, r2 = sorted((rng.randint(1, ROWS), rng.randint(1, ROWS)))
        return f"{col}{r1}:{col}{r2}"

    def operand(self, depth, bools=False, texts=True, columns="ABCDE"):
        """(text, kind) of an operand; Booleans become numbers unless `bools`; no concatenation
        unless `texts` (LibreOffice reads a text such as 9.11- as a number); input cells from
        `columns`."""
        rng = self.rng
        if depth <= 0 or rng.random() < 0.4:
            kinds = ("num", "any", "bool") if bools else ("num", "any")
            return rng.choice([self.ref(columns, kinds=kinds), self.ref(columns, kinds=kinds), self.num(), '"x"']), "any"
        text, kind = self.expr(depth - 1)
        if kind == "bool" and not bools:
            return f"({text}+0)", "num"  # a number in both programs
        if kind == "text" and not texts:
            return '"x"', "any"
        return text, kind

    def expr(self, depth):
        """(formula text without "=", kind)."""
        rng = self.rng
        kind = rng.choice(["arith", "arith", "div", "compare", "if", "iferror", "is", "sum", "count",
                           "average", "minmax", "concat", "lookup", "index", "choose", "table", "and", "eq"])
        a = lambda: self.operand(depth)  # noqa: E731
        # What IF, CHOOSE and IFERROR give back is never a blank cell: a formula that gives one
        # shows 0 in a spreadsheet and is empty in the engine.
        any_ = lambda: self.operand(depth, bools=True, columns="BDE")  # noqa: E731
        # The left operand of an operator is a number, never a text nor an error: with a text
        # on the left and an error on the right the engine (and a spreadsheet) shows the error
        # value, LibreOffice #VALUE!; with errors on both sides the engine and a spreadsheet show
        # the left one, LibreOffice the right one.
        right = lambda: self.operand(depth, bools=True, texts=False)[0]  # noqa: E731
        if kind == "arith":
            return f"({self.left()}{rng.choice('+-*')}{right()})", "num"
        if kind == "div":
            return f"({self.left()}/{rng.choice([right(), '0', self.ref()])})", "num"
        if kind == "compare":
            return f"({self.num()}{rng.choice(['=', '<', '>', '<>', '>='])}{self.num()})", "bool"
        if kind == "eq":
            return f'(B{rng.randint(1, ROWS)}{rng.choice(["=", "<>"])}"{rng.choice(TEXTS).upper()}")', "bool"
        if kind == "if":
            (x, kx), (y, ky) = any_(), any_()
            return f"IF({self.num()}{rng.choice(['>', '='])}{self.num()},{x},{y})", joined(kx, ky)
        if kind == "iferror":
            x, kx = any_()
            fallback, kf = rng.choice([('"e"', "any"), ("-1", "num"), self.operand(depth, columns="BDE")])
            return f"IFERROR({x},{fallback})", joined(kx, kf)
        if kind == "is":
            # Any operand, a failing one included: the tests see its error value.
            fn = rng.choice(["ISERROR", "ISNA", "ISNUMBER", "ISTEXT", "ISBLANK", "ISNONTEXT", "ISLOGICAL"])
            return f"{fn}({a()[0]})", "bool"
        if kind == "sum":
            extra = "," + self.num() if rng.random() < 0.3 else ""
            return f"SUM({self.rng_range()}{extra})", "num"
        if kind == "count":
            return rng.choice([f"COUNTA({self.rng_range('ABCDE')})", f"SUBTOTAL(2,{self.rng_range('ACE')})"]), "num"
        if kind == "average":
            return f"SUBTOTAL(1,{self.rng_range('E')})", "num"
        if kind == "minmax":
            return f"SUBTOTAL({rng.choice([4, 5])},{self.rng_range('E')})", "num"
        if kind == "concat":
            # Inputs and literals only: Booleans are not concatenated here.
            return f"({self.ref(earlier=False)}&\"-\"&{rng.choice([self.ref(earlier=False), '7'])})", "text"
        if kind == "lookup":
            key = rng.choice([f'"{rng.choice(TEXTS)}"', f'"{rng.choice(TEXTS).upper()}"', '"none"'])
            return rng.choice([f"MATCH({key},B1:B{ROWS},0)", f"VLOOKUP({key},B1:E{ROWS},4,FALSE)"]), "num"
        if kind == "index":
            return f"INDEX(E1:E{ROWS},{rng.randint(1, ROWS)})", "num"
        if kind == "choose":
            (x, kx), (y, ky) = any_(), any_()
            return f"CHOOSE({rng.randint(0, 3)},{x},{y})", joined(kx, ky)
        if kind == "table":
            return rng.choice(["SUM(Sales[total])", "SUBTOTAL(2,Sales[qty])", "COUNTA(Sales[price])",
                               "SUBTOTAL(9,Sales[[#Data],[qty]])"]), "num"
        return f"{rng.choice(['AND', 'OR'])}({self.num()}>{self.num()},{self.num()}<{self.num()})", "bool"

    def build(self, path):
        rng = self.rng
        cells = [f"{col}{row}" for row in range(1, 16) for col in "KLMN"]
        texts = []
        for cell in cells:
            text, kind = self.expr(rng.randint(0, 2))
            self.formulas.append((cell, kind))
            texts.append((cell, "=" + text))
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        for cell, v in self.inputs.items():
            ws[cell] = v
        ws["G1"], ws["H1"], ws["I1"] = "qty", "price", "total"
        for i, (q, p) in enumerate(self.table, start=2):
            ws[f"G{i}"], ws[f"H{i}"] = q, p
            ws[f"I{i}"] = rng.choice(["=Sales[[#This Row],[qty]]*Sales[[#This Row],[price]]",
                                      "=IFERROR(Sales[[#This Row],[qty]]/Sales[[#This Row],[price]],\"none\")"])
        ws.add_table(Table(displayName="Sales", ref=f"G1:I{len(self.table) + 1}"))
        for cell, text in texts:
            ws[cell] = text
        wb.save(path)


def test_random_workbooks_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(20241215)
    plain = tmp_path / "plain"
    out = tmp_path / "lo"
    plain.mkdir()
    out.mkdir()
    names = []
    for i in range(N_BOOKS):
        name = f"book{i:02d}.xlsx"
        Gen(rng).build(plain / name)
        names.append(name)
    convert(soffice(), tmp_path / "profile", out, [plain / n for n in names])
    compared, mismatches, errors = 0, [], 0
    for name in names:
        ours = model_recalc(kvtool, plain / name)
        n, bad = compare(name, ours, openpyxl.load_workbook(out / name, data_only=True))
        compared += n
        mismatches += bad
        errors += sum(c["type"] == "Error" for s in ours["sheets"] for c in s["cells"].values() if c["formula"])
    assert not mismatches, f"{len(mismatches)} of {compared} cells differ; first ones: {mismatches[:8]}"
    # The books exercise what they are for: formulas that show error values, in numbers.
    assert compared > N_BOOKS * 100 and errors > N_BOOKS * 5, (compared, errors)


# ---- Dynamic arrays whose elements are error values -------------------------------------------

N_ARRAY_BOOKS = 12
N_ANCHORS = 8
ANCHOR_STEP = 4  # columns between two anchors on row 1 of the Arr sheet: results are 1 to 3 wide


def newer_soffice(tmp_path_factory):
    """A LibreOffice that computes SEQUENCE, SORT and FILTER: the one `make oracle-arrays`
    unpacks (KORVANE_ARRAYS_SOFFICE names it), else the system one if it can; or a skip."""
    import os
    named = os.environ.get("KORVANE_ARRAYS_SOFFICE")
    found = [named] if named else []
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    local = os.path.join(root, "build", "libreoffice-backports", "soffice")
    if os.path.exists(local):
        found.append(local)
    if shutil.which("soffice"):
        found.append(shutil.which("soffice"))
    tried = []
    for exe in found:
        d = tmp_path_factory.mktemp("probe")
        wb = openpyxl.Workbook()
        wb.active["A1"] = "=SUM(_xlfn._xlws.SORT(_xlfn.SEQUENCE(3)))+SUM(_xlfn._xlws.FILTER({1,2},{1,2}>1))"
        wb.save(d / "probe.xlsx")
        (d / "out").mkdir()
        try:
            convert(exe, d / "profile", d / "out", [d / "probe.xlsx"])
            if openpyxl.load_workbook(d / "out" / "probe.xlsx", data_only=True).active["A1"].value == 8:
                return exe
            tried.append(exe)
        except (AssertionError, OSError, subprocess.SubprocessError):
            tried.append(f"{exe} (fails)")
    pytest.skip("no LibreOffice here computes SEQUENCE, SORT and FILTER (`make oracle-arrays` installs one)"
                + (f"; tried {', '.join(tried)}" if tried else ""))


def array_formula(rng, data):
    """An array formula over the Data sheet whose result may hold error values."""
    n, k = rng.randint(2, 6), rng.randint(1, 6)
    kind = rng.choice(["div", "iferror", "filter", "transpose", "scale", "sort", "if"])
    if kind == "div":  # #DIV/0! where the sequence meets k
        return f"1/(_xlfn.SEQUENCE({n})-{k})"
    if kind == "iferror":
        return f'IFERROR(1/(_xlfn.SEQUENCE({n},{rng.randint(1, 3)})-{k}),"z")'
    if kind == "filter":  # the error column's values where the numbers pass; at least one does
        t = rng.choice(sorted(data["E"])[:-1])
        return f"_xlfn._xlws.FILTER(Data!D1:D{ROWS},Data!E1:E{ROWS}>{t})"
    if kind == "transpose":
        r1 = rng.randint(1, ROWS - 3)
        return f"TRANSPOSE(Data!D{r1}:D{r1 + rng.randint(0, 2)})"
    if kind == "scale":
        return f"_xlfn.SEQUENCE({n},{rng.randint(1, 3)})*Data!E{rng.randint(1, ROWS)}"
    if kind == "sort":
        return f"_xlfn._xlws.SORT(Data!E1:E{ROWS},1,{rng.choice([1, -1])})"
    return f"IF(_xlfn.SEQUENCE({n})>{k},Data!D{rng.randint(1, ROWS)},_xlfn.SEQUENCE({n}))"


def test_random_dynamic_arrays_with_error_values_match_libreoffice(kvtool, tmp_path, tmp_path_factory):
    """Array formulas spill on the Arr sheet; LibreOffice, which spills nothing by itself, holds
    each as an array formula over the rectangle its own ROWS and COLUMNS give (a first pass).
    Formulas below the spills read them: sums that an error element turns into that error,
    IFERROR around them, and error tests of single spilled cells."""
    exe = newer_soffice(tmp_path_factory)
    rng = random.Random(15122024)
    dirs = {name: tmp_path / name for name in ("plain", "shape", "shape_out", "lo", "lo_out")}
    for d in dirs.values():
        d.mkdir()
    books = []
    for i in range(N_ARRAY_BOOKS):
        data = {"D": [rng.choice(ERRORS + [rng.randint(-9, 9), rng.choice(TEXTS)]) for _ in range(ROWS)],
                "E": [rng.randint(-20, 40) for _ in range(ROWS)]}
        books.append((f"arrays{i:02d}.xlsx", data, [array_formula(rng, data) for _ in range(N_ANCHORS)]))

    def base(data):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        for r in range(ROWS):
            ws.cell(r + 1, 4, data["D"][r])
            ws.cell(r + 1, 5, data["E"][r])
        return wb, wb.create_sheet("Arr")

    def readers(arr, arrays, shapes):
        for k in range(len(arrays)):
            rows, cols = shapes[k] if shapes else (1, 1)
            first = f"{col_letters(1 + k * ANCHOR_STEP)}1"
            area = f"{first}:{col_letters(1 + k * ANCHOR_STEP + cols - 1)}{rows}"
            arr.cell(20 + k, 1, f"=SUM({area})")
            arr.cell(20 + k, 2, f"=IFERROR(SUM({area}),-1)")
            arr.cell(20 + k, 3, f"=ISERROR({col_letters(1 + k * ANCHOR_STEP)}2)")

    for name, data, arrays in books:
        wb, arr = base(data)
        shape = wb.create_sheet("Shape")
        for k, text in enumerate(arrays):
            shape.cell(k + 1, 1, f"=ROWS({text})")
            shape.cell(k + 1, 2, f"=COLUMNS({text})")
        wb.save(dirs["shape"] / name)
    convert(exe, tmp_path / "profile", dirs["shape_out"], [dirs["shape"] / n for n, *_ in books])

    compared, errors = 0, 0
    mismatches = []
    for name, data, arrays in books:
        got = openpyxl.load_workbook(dirs["shape_out"] / name, data_only=True)["Shape"]
        shapes = [(got.cell(k + 1, 1).value, got.cell(k + 1, 2).value) for k in range(len(arrays))]
        for k, (rows, cols) in enumerate(shapes):
            assert isinstance(rows, int) and isinstance(cols, int) and cols < ANCHOR_STEP and rows < 19, (name, arrays[k], rows, cols)
        wb, arr = base(data)
        for k, text in enumerate(arrays):
            arr.cell(1, 1 + k * ANCHOR_STEP, "=" + text)
        readers(arr, arrays, shapes)
        wb.save(dirs["plain"] / name)
        wb, arr = base(data)
        for k, text in enumerate(arrays):
            rows, cols = shapes[k]
            first = f"{col_letters(1 + k * ANCHOR_STEP)}1"
            arr[first] = ArrayFormula(f"{first}:{col_letters(1 + k * ANCHOR_STEP + cols - 1)}{rows}", "=" + text)
        readers(arr, arrays, shapes)
        wb.save(dirs["lo"] / name)
    convert(exe, tmp_path / "profile", dirs["lo_out"], [dirs["lo"] / n for n, *_ in books])

    for name, data, arrays in books:
        ours = model_recalc(kvtool, dirs["plain"] / name)
        arr = next(s for s in ours["sheets"] if s["name"] == "Arr")
        n, bad = compare(name, {"sheets": [arr]}, openpyxl.load_workbook(dirs["lo_out"] / name, data_only=True))
        compared += n
        mismatches += bad
        errors += sum(c["type"] == "Error" for c in arr["cells"].values())
    assert not mismatches, f"{len(mismatches)} of {compared} cells differ; first ones: {mismatches[:8]}"
    assert errors > N_ARRAY_BOOKS * 3, errors
