"""The mathematical, rounding, complex, matrix, radix, engineering and counting functions in
generated workbooks, recalculated by `kvtool model-recalc` and by LibreOffice headless, compared
cell for cell: numbers within 1e-12 relative (GAMMA and GAMMALN 1e-13), texts exactly, complex
results within 1e-12 of their modulus, and the rounding functions, EVEN and ODD exactly.

Whole matrix results (MMULT, MINVERSE, MUNIT), written as dynamic-array formulas, spill from their
anchors and are compared cell for cell with LibreOffice's array formulas over the same rectangles.

openpyxl writes each workbook twice: plainly for kvtool, and with the "_xlfn." prefixes that
files carry for functions newer than the 2007 set, which LibreOffice's import needs. The
arguments are random numbers and texts on a Data sheet; the formulas sit on a sheet after it.

Left out on purpose, because the engine's answers differ there by design: the results kept as
written although other software answers otherwise (MOD by zero, SUMPRODUCT over arguments of
different lengths, INT, MOD and QUOTIENT near whole quotients, POWER at 2^63, GAMMA of negative
numbers, ASIN and ACOS outside [-1, 1], the suffix of mixed IMSUM arguments, MDETERM and
MINVERSE of nearly singular matrices); ROMAN's form given as a Boolean (LibreOffice reads TRUE
as form 1, the application's documentation as the classic form); ARABIC of non-canonical
numerals, with a minus sign or blanks around them (LibreOffice refuses what the application's
documentation reads); BASE and DECIMAL beyond 2^53; RAND and
RANDBETWEEN; arguments on which this engine fails the formula with a message; the Bessel
functions and CONVERT, whose oracles are mpmath and scipy.constants (test_math_engineering.py);
ECMA.CEILING, ISO.FLOOR, IMTANH, IMCOTH and the inverse IM functions, which LibreOffice 7.4 does
not know. Where both answer an error but LibreOffice another one, the arguments are avoided:
FLOOR and CEILING of a positive number with a negative significance (#NUM! here, as files from
the desktop application hold, #VALUE! there), COMBIN with k above n, COMBINA with k above n
(LibreOffice refuses it), FLOOR and CEILING with one argument (LibreOffice requires two),
singular matrices and GAMMA of 0."""
import json
import math
import random
import re

import openpyxl
from openpyxl.utils import FORMULAE
from openpyxl.worksheet.formula import ArrayFormula

from dynamic_array_cells import mark_dynamic
from lo_literal_calls import array, call, mismatches, row_range
from test_model_recalc_libreoffice import convert

N = 24  # rows of the Data columns


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.a = [round(rng.uniform(-50, 50), rng.randint(0, 9)) for _ in range(N)]      # any numbers
        self.b = [round(10 ** rng.uniform(-2, 2), rng.randint(3, 8)) for _ in range(N)]  # positive
        self.c = [rng.randint(-20, 20) for _ in range(N)]                                # integers
        self.d = [self.complex_text() for _ in range(N)]                                 # complex texts
        self.e = [rng.randint(0, 25) for _ in range(N)]                                  # small counts
        self.f = [round(rng.uniform(-0.99, 0.99), 6) for _ in range(N)]                  # inside (-1, 1)
        # Decimals with ties at the digits rounded: 2.675, -1.005, 12.5 ...
        self.h = [rng.choice([-1, 1]) * (rng.randint(0, 99999) + 0.5) / 10 ** rng.randint(0, 4) for _ in range(N)]
        self.m = self.invertible()                                                      # a 3 x 3 matrix

    def invertible(self):
        """A 3 x 3 integer matrix whose determinant is not 0 (a nearly singular one is left out)."""
        while True:
            m = [[self.rng.randint(-9, 9) for _ in range(3)] for _ in range(3)]
            det = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                   + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))
            if det:
                return m

    def complex_text(self):
        rng = self.rng
        a, b = round(rng.uniform(-5, 5), rng.randint(0, 4)), round(rng.uniform(-5, 5), rng.randint(0, 4))
        suffix = rng.choice("ij")
        if b == 0:
            return repr(a)
        imag = ("" if abs(b) == 1 else repr(abs(b)).removesuffix(".0")) + suffix
        return (("-" if b < 0 else "") + imag) if a == 0 else f"{a!r}".removesuffix(".0") + ("-" if b < 0 else "+") + imag

    def cell(self, col):
        return f"Data!{col}{self.rng.randint(1, N)}"

    def formula(self):
        """(formula text, comparison) with comparison one of "exact", "number", "gamma", "complex", "text"."""
        rng, cell = self.rng, self.cell
        kind = rng.randrange(9)
        if kind == 0:  # digits
            name = rng.choice(["ROUND", "ROUNDUP", "ROUNDDOWN", "TRUNC"])
            return f"{name}({cell(rng.choice('ABH'))}, {rng.randint(-2, 4)})", "exact"
        if kind == 1:  # multiples
            name = rng.choice(["FLOOR", "CEILING", "FLOOR.MATH", "CEILING.MATH", "FLOOR.PRECISE", "CEILING.PRECISE",
                               "ISO.CEILING", "MROUND", "EVEN", "ODD"])
            if name in ("EVEN", "ODD"):
                return f"{name}({cell(rng.choice('ABH'))})", "exact"
            x = cell(rng.choice("ABH"))
            s = rng.choice(["0.5", "2", "0.1", "3", "0.05", cell("B")])
            if name == "MROUND":
                return f"MROUND(ABS({x}), {s})", "exact"
            r = rng.random()
            if r < 0.3:
                x, s = f"-ABS({x})", f"-{s}"
            elif r < 0.5 and name not in ("FLOOR", "CEILING"):
                # The .MATH and precise forms ignore the significance's sign; FLOOR and CEILING
                # answer #NUM! there, where LibreOffice answers #VALUE!.
                x, s = f"ABS({x})", f"-{s}"
            return f"{name}({x}, {s})", "exact"
        if kind == 2:  # elementary
            name = rng.choice(["SIN", "COS", "TAN", "ATAN", "DEGREES", "RADIANS", "ABS", "SIGN", "EXP", "SINH", "COSH",
                               "TANH", "ASINH", "COT", "CSC", "SEC", "CSCH", "SECH", "COTH", "ACOT"])
            arg = cell("F") if name in ("EXP", "SINH", "COSH") else cell(rng.choice("ABF"))
            return f"{name}({arg})", "number"
        if kind == 3:
            choice = rng.randrange(10)
            if choice == 0:
                return f"{rng.choice(['ASIN', 'ACOS', 'ATANH'])}({cell('F')})", "number"
            if choice == 1:
                return f"{rng.choice(['SQRT', 'LN', 'LOG10', 'SQRTPI', 'ACOSH'])}(1+{cell('B')})", "number"
            if choice == 2:
                return f"LOG({cell('B')}, {rng.choice(['10', '2', '3.5', cell('B')])})", "number"
            if choice == 3:
                return f"ATAN2({cell('A')}, {cell('A')})", "number"
            if choice == 4:
                return f"POWER({cell('B')}, {cell('F')}*10)", "number"
            if choice == 5:
                return f"MOD({cell('A')}, {cell('B')})", "number"
            if choice == 6:
                return f"ACOTH(2+{cell('B')})", "number"
            if choice == 7:
                r = rng.randint(1, N - 4)
                return f"{rng.choice(['PRODUCT', 'SUMSQ'])}(Data!A{r}:A{r + 3})", "number"
            if choice == 8:
                r, s = rng.randint(1, N - 5), rng.randint(1, N - 5)
                return f"SUMPRODUCT(Data!A{r}:A{r + 4}, Data!B{s}:B{s + 4})", "number"
            r = rng.randint(1, N - 3)
            return f"SERIESSUM({cell('F')}, {rng.randint(0, 3)}, {rng.randint(1, 2)}, Data!A{r}:A{r + 2})", "number"
        if kind == 4:  # counting and gamma
            choice = rng.randrange(8)
            if choice == 0:
                return f"COMBIN({rng.randint(25, 60)}, {cell('E')})", "number"
            if choice == 1:
                return f"PERMUT({rng.randint(25, 40)}, {cell('E')})", "number"
            if choice == 2:
                return f"COMBINA({rng.randint(12, 40)}, {rng.choice([cell('E'), str(rng.randint(0, 12))])})", "number"
            if choice == 3:
                return f"{rng.choice(['FACT', 'FACTDOUBLE'])}({cell('E')})", "number"
            if choice == 4:
                return f"{rng.choice(['GCD', 'LCM'])}({cell('E')}, {cell('E')}, {rng.randint(1, 30)})", "number"
            if choice == 5:
                return f"MULTINOMIAL({cell('E')}, {cell('E')}, {rng.randint(0, 9)})", "number"
            if choice == 6:
                return f"{rng.choice(['GAMMA', 'GAMMALN', 'GAMMALN.PRECISE'])}({cell('B')})", "gamma"
            return f"{rng.choice(['DELTA', 'GESTEP'])}({cell('C')}, {cell('C')})", "number"
        if kind == 5:  # complex
            one = ["IMABS", "IMREAL", "IMAGINARY", "IMARGUMENT", "IMCONJUGATE", "IMEXP", "IMSQRT", "IMLN", "IMLOG10",
                   "IMLOG2", "IMSIN", "IMCOS", "IMTAN", "IMCOT", "IMSEC", "IMCSC", "IMSINH", "IMCOSH", "IMSECH",
                   "IMCSCH"]
            choice = rng.randrange(5)
            if choice < 3:
                return f"{rng.choice(one)}({cell('D')})", "complex"
            if choice == 3:
                name = rng.choice(["IMSUB", "IMDIV", "IMPRODUCT", "IMPOWER"])
                second = cell("D") if name != "IMPOWER" else str(rng.randint(-3, 4))
                return f"{name}({cell('D')}, {second})", "complex"
            return f"COMPLEX({cell('A')}, {cell('A')}, \"{rng.choice('ij')}\")", "complex"
        if kind == 6:  # matrices: the 3 x 3 integer matrix in Data!K1:M3
            choice = rng.randrange(3)
            if choice == 0:
                return "MDETERM(Data!K1:M3)", "number"
            if choice == 1:
                return f"SUM({rng.choice(['MMULT(Data!K1:M3, Data!K1:M3)', 'MINVERSE(Data!K1:M3)'])})", "number"
            return f"INDEX(MINVERSE(Data!K1:M3), 1, {rng.randint(1, 3)})", "number"
        if kind == 7:  # radix texts
            choice = rng.randrange(7)
            if choice == 0:
                return f"{rng.choice(['DEC2BIN', 'DEC2OCT', 'DEC2HEX'])}({cell('C')}*{rng.randint(1, 25)})", "text"
            if choice == 1:
                return f"DEC2HEX(ABS({cell('C')}), 4)", "text"
            if choice == 2:
                return f"HEX2DEC(DEC2HEX({cell('C')}*{rng.randint(1, 1000)}))", "number"
            if choice == 3:
                return f"{rng.choice(['BIN2OCT', 'BIN2HEX'])}(DEC2BIN({cell('C')}*{rng.randint(1, 25)}))", "text"
            if choice == 4:
                return f"BASE({cell('E')}*{rng.randint(1, 99999)}, {rng.randint(2, 36)}, {rng.randint(0, 8)})", "text"
            if choice == 5:
                return f"DECIMAL(BASE({cell('E')}*{rng.randint(1, 9999)}, 36), 36)", "number"
            return f"OCT2BIN(DEC2OCT({cell('C')}*{rng.randint(1, 25)}))", "text"
        choice = rng.randrange(4)  # Roman numerals and bits
        if choice == 0:
            form = rng.choice(["", ", 0", ", 1", ", 2", ", 3", ", 4", ", 2.5"])
            return f"ROMAN({cell('E')}*{rng.randint(1, 150)}+1{form})", "text"
        if choice == 1:
            return f"ARABIC(ROMAN({cell('E')}*{rng.randint(1, 150)}+1))", "number"
        if choice == 2:
            return f"{rng.choice(['BITAND', 'BITOR', 'BITXOR'])}({cell('E')}*{rng.randint(1, 9999)}, {cell('E')})", "number"
        return f"{rng.choice(['BITLSHIFT', 'BITRSHIFT'])}({cell('E')}, {rng.randint(-5, 5)})", "number"


# Whole matrix results, each spilling over 3 x 3 cells from its anchor in column C (LibreOffice's
# copy holds them as array formulas over the same cells); compared cell for cell, 1e-12 absolute.
MATRICES = ["MMULT(Data!K1:M3, Data!K1:M3)", "MINVERSE(Data!K1:M3)", "MUNIT(3)",
            "MMULT(MINVERSE(Data!K1:M3), Data!K1:M3)", "MMULT(Data!K1:M3, MUNIT(3))", "MMULT(Data!K1:K3, Data!K1:M1)"]


def matrix_cells(k):
    """The anchor of the k-th matrix formula and its 3 x 3 cells."""
    top = 1 + 4 * k
    return f"C{top}", [f"{c}{top + i}" for i in range(3) for c in "CDE"]


def prefixed(text):
    """The formula as files write it: "_xlfn." before functions newer than the 2007 set (the IM
    functions excepted: LibreOffice reads those without it)."""
    def name(m):
        fn = m.group(1)
        return fn + "(" if fn in FORMULAE or fn.startswith("IM") else "_xlfn." + fn + "("
    return re.sub(r"\b([A-Z][A-Z0-9.]*)\(", name, text)


def build(gen, formulas, path, lo):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for i in range(N):
        for j, values in enumerate((gen.a, gen.b, gen.c, gen.d, gen.e, gen.f, None, gen.h)):
            if values is not None:
                data.cell(i + 1, j + 1, values[i])
    for i, row in enumerate(gen.m):
        for j, v in enumerate(row):
            data.cell(i + 1, 11 + j, v)
    calc = wb.create_sheet("Zcalc")
    for cell, (text, _) in formulas:
        calc[cell] = "=" + (prefixed(text) if lo else text)
    for k, text in enumerate(MATRICES):
        anchor, cells = matrix_cells(k)
        calc[anchor] = ArrayFormula(f"{anchor}:{cells[-1]}", "=" + prefixed(text)) if lo else "=" + text
    wb.save(path)
    if not lo:
        # Ours spill from their anchors as dynamic arrays.
        mark_dynamic(path, cells={matrix_cells(k)[0] for k in range(len(MATRICES))}, parts=("xl/worksheets/sheet2.xml",))


def complex_value(text):
    """A complex text as Python's complex, either suffix, exponents allowed ("1E-16")."""
    t = text.replace("j", "i")
    if not t.endswith("i"):
        return complex(float(t), 0)
    body = t[:-1]
    pos = next((k for k in range(len(body) - 1, 0, -1) if body[k] in "+-" and body[k - 1] not in "eE"), 0)
    unit = {"": "1", "+": "1", "-": "-1"}
    if pos == 0:
        return complex(0, float(unit.get(body, body)))
    im = body[pos:]
    return complex(float(body[:pos]), float(unit.get(im, im)))


def agree(ours, theirs, how):
    kind, value = ours["type"], ours["value"]
    if kind == "Error" or isinstance(theirs, str) and theirs.startswith("#"):
        return kind == "Error" and value == theirs
    if how == "text":
        return kind == "Str" and value == theirs
    if how == "complex":
        if kind in ("Integer", "Float"):
            return isinstance(theirs, (int, float)) and math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-300)
        if kind != "Str" or theirs is None:
            return False
        a, b = complex_value(value), complex_value(str(theirs))
        suffixes = {t[-1] for t in (value, str(theirs)) if t[-1] in "ij"}
        return abs(a - b) <= 1e-12 * max(abs(a), 1e-300) and len(suffixes) <= 1
    if kind not in ("Integer", "Float") or isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
        return False
    if how == "exact":
        return value == theirs
    if how == "gamma":  # near its zeros at 1 and 2, ln Gamma is only as exact as its argument
        return math.isclose(value, theirs, rel_tol=1e-13, abs_tol=1e-15)
    return math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-300)


def test_math_functions_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(12101226)
    plain_dir, lo_dir, out_dir = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain_dir, lo_dir, out_dir):
        d.mkdir()
    books = []
    for i in range(10):
        gen = Gen(rng)
        formulas = [(f"A{j + 1}", gen.formula()) for j in range(80)]
        name = f"math{i:02d}.xlsx"
        build(gen, formulas, plain_dir / name, lo=False)
        build(gen, formulas, lo_dir / name, lo=True)
        books.append((name, formulas))
    convert([lo_dir / name for name, _ in books], out_dir, tmp_path / "profile")
    mismatches, kinds = [], set()
    for name, formulas in books:
        proc = kvtool("model-recalc", plain_dir / name)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        ours = json.loads(proc.stdout)
        calc = next(s for s in ours["sheets"] if s["name"].lower() == "zcalc")["cells"]
        theirs = openpyxl.load_workbook(out_dir / name, data_only=True)["Zcalc"]
        for cell, (text, how) in formulas:
            kinds.add(calc[cell]["type"])
            if not agree(calc[cell], theirs[cell].value, how):
                mismatches.append((name, cell, text, calc[cell]["type"], calc[cell]["value"], theirs[cell].value))
        for k, text in enumerate(MATRICES):
            for cell in matrix_cells(k)[1]:
                mine, other = calc.get(cell, {}).get("value"), theirs[cell].value
                if not (isinstance(mine, (int, float)) and isinstance(other, (int, float))
                        and math.isclose(mine, other, rel_tol=1e-12, abs_tol=1e-12)):
                    mismatches.append((name, cell, text, mine, other))
    assert not mismatches, mismatches[:15]
    assert {"Integer", "Float", "Str"} <= kinds


def literal_calls(rng):
    """Rounding and arithmetic calls with literal arguments: halves such as 2.675 and -1.005,
    negative and fractional digits, multiples and significances of either sign and the .MATH
    modes, negative dividends and divisors, fractional counts, domain errors (#NUM! for a
    negative square root or logarithm, a logarithm base of 1 dividing by zero), and sums and
    products over rows with blanks and texts.

    Left out besides the list at the top: MROUND of a number and multiple of opposite signs
    (#NUM! as Excel documents, rounded there), POWER of a negative number to 1/3 (#NUM! as
    Excel answers, the real cube root there), POWER(0, 0) (#NUM! as Excel answers, 1 there),
    FLOOR with a significance of 0, QUOTIENT and MOD
    by 0, SUMXMY2 over lists of different lengths (#N/A as Excel documents, #VALUE! there),
    and Booleans in ranges (LibreOffice stores them as numbers)."""
    u = lambda a, b, nd: round(rng.uniform(a, b), nd)
    halves = [2.675, -2.675, 1.005, -1.005, 2.5, -2.5, 0.5, 1234.5678, 1.15, 8.345, 0.285, -0.0005, 1.45]
    cases = []

    def add(name, *args, exact=False):
        cases.append((call(name, *args), None, exact))

    for _ in range(30):
        x = rng.choice([u(-1000, 1000, rng.randint(0, 6)), rng.choice(halves)])
        digits = rng.choice([-3, -2, -1, 0, 1, 2, 3, 1.7, -1.7])
        for fn in ("ROUND", "ROUNDUP", "ROUNDDOWN", "TRUNC"):
            add(fn, x, digits, exact=True)
        add("INT", x, exact=True)
        add("TRUNC", x, exact=True)
        step = rng.choice([0.5, 2, 0.1, 3, 0.05, 5])
        same_sign = math.copysign(step, x) if x else step
        add("MROUND", x, same_sign, exact=True)
        add("CEILING", x, rng.choice([same_sign, step]) if x < 0 else step, exact=True)
        add("FLOOR", x, rng.choice([same_sign, step]) if x < 0 else step, exact=True)
        mode = rng.choice([0, 1, -1])
        signed = rng.choice([step, -step])
        add("CEILING.MATH", x, signed, mode, exact=True)
        add("FLOOR.MATH", x, signed, mode, exact=True)
        add("CEILING.MATH", x, exact=True)
        add("FLOOR.MATH", x, exact=True)
        add("CEILING.PRECISE", x, signed, exact=True)
        add("FLOOR.PRECISE", x, signed, exact=True)
        add("ISO.CEILING", x, signed, exact=True)
        a = rng.choice([u(-100, 100, 2), rng.randint(-50, 50)])
        b = rng.choice([u(-20, 20, 2), rng.randint(1, 9), -rng.randint(1, 9)]) or 7
        add("MOD", a, b)
        add("QUOTIENT", a, b)
        ints = [rng.choice([rng.randint(0, 200), u(0, 50, 1), -rng.randint(1, 9)]) for _ in range(rng.randint(1, 4))]
        add("GCD", *ints)
        add("LCM", *ints)
        n, k = rng.choice([rng.randint(0, 60), u(0, 30, 1), -2]), rng.choice([rng.randint(0, 30), u(0, 10, 1), -1])
        if n >= k:
            add("COMBIN", n, k)
        add("PERMUT", n, k)
        add("FACT", rng.choice([rng.randint(0, 170), u(0, 20, 1), -1, 171]))
        base, exponent = rng.choice([u(-10, 10, 2), 0]), rng.choice([u(0, 3, 2), rng.randint(0, 4)])
        if base != 0 or exponent != 0:
            add("POWER", base, exponent)
        add("POWER", rng.choice([u(0.1, 10, 2), -8]), rng.choice([u(-3, 3, 2), 0.5, -1.5]))
        add("LOG", rng.choice([u(0.01, 1000, 3), 0, -1]), rng.choice([10, 2, u(0.1, 20, 2), 1, 0, -2]))
        add("LOG", rng.choice([u(0.01, 1000, 3), 0]))
        add("LN", rng.choice([u(0.01, 1000, 3), 0, -1]))
        add("LOG10", rng.choice([u(0.01, 1000, 3), -1]))
        add("SQRT", rng.choice([u(0, 1000, 3), -1, 0]))
        add("SUMSQ", array([u(-50, 50, 2) for _ in range(rng.randint(1, 6))]), u(-5, 5, 1))
        m = rng.randint(1, 6)
        first, second = (array([u(-50, 50, 2) for _ in range(m)]) for _ in range(2))
        for fn in ("SUMX2MY2", "SUMX2PY2", "SUMXMY2"):
            add(fn, first, second)
        cells = [rng.choice([u(-10, 10, 2), None, None, "t"]) for _ in range(6)]
        for text in ("PRODUCT", "SUMSQ"):
            cases.append((f"{text}({row_range(6)})", cells, False))
        cases.append((f"PRODUCT({row_range(6)}, 2)", cells, False))
    return cases


def test_rounding_and_arithmetic_calls_match_libreoffice(kvtool, tmp_path):
    bad, kinds = mismatches(kvtool, tmp_path, literal_calls(random.Random(2675)))
    assert not bad, f"{len(bad)} differ: {bad[:10]}"
    assert {"Integer", "Float", "#NUM!"} <= kinds


def revised_calls(rng):
    """Calls whose answers the application documents and LibreOffice gives too: CONVERT between
    metric units with prefixes in either letter case (Mm and mm, Mg and mg, km2 the prefix
    squared, binary prefixes before byte and bit), the engineering conversions of negative
    numbers whatever places says (1 to 10), BESSELI and BESSELJ of a fractional order (truncated),
    TEXT of a negative number that rounds to zero (no sign), FLOOR.MATH and CEILING.MATH with a
    mode text, and ROMAN of a fraction.

    Left out: CONVERT of units whose constants LibreOffice rounds (see
    test_recalc_workbooks_libreoffice.py), and places above 10 for a negative number, which
    LibreOffice refuses and the application's documentation ignores."""
    metric = {"m": 1, "g": 1, "l": 1, "J": 1, "W": 1, "Pa": 1, "s": 1, "N": 1, "T": 1, "m2": 2, "m3": 3}
    prefixes = ["Y", "Z", "E", "P", "T", "G", "M", "k", "h", "da", "d", "c", "m", "u", "n", "p", "f", "a", "z", "y"]
    cases = []
    for _ in range(120):
        unit = rng.choice(list(metric))
        a, b = rng.choice(prefixes + [""]), rng.choice(prefixes + [""])
        cases.append((call("CONVERT", round(rng.uniform(-1000, 1000), 3), f'"{a}{unit}"', f'"{b}{unit}"'), None, False))
    for _ in range(20):
        unit = rng.choice(["byte", "bit"])
        a, b = rng.choice(["ki", "Mi", "Gi", "Ti", "k", "M", ""]), rng.choice(["ki", "Mi", "k", ""])
        cases.append((call("CONVERT", rng.randint(1, 999), f'"{a}{unit}"', f'"{b}{unit}"'), None, False))
    for _ in range(40):
        name, low = rng.choice([("DEC2BIN", -512), ("DEC2OCT", -536870912), ("DEC2HEX", -549755813888)])
        cases.append((call(name, rng.randint(low, -1), rng.randint(1, 10)), None, False))
    for _ in range(20):
        name = rng.choice(["BESSELI", "BESSELJ"])  # LibreOffice's K and Y keep about 8 digits
        cases.append((call(name, round(rng.uniform(0.1, 10), 3), round(rng.uniform(0, 6), 2)), None, False))
    for _ in range(20):
        x = -round(rng.uniform(0.0001, 0.0049), 4)
        cases.append((call("TEXT", x, rng.choice(['"0"', '"0.00"', '"#,##0.0"'])), None, False))
    for name in ("FLOOR.MATH", "CEILING.MATH"):
        cases.append((call(name, -10, 3, '"x"'), None, False))
        cases.append((call(name, -10, 3, '"1"'), None, True))
    cases.append((call("ROMAN", 3999.9999999), None, False))
    return cases


def test_revised_calls_match_libreoffice(kvtool, tmp_path):
    bad, kinds = mismatches(kvtool, tmp_path, revised_calls(random.Random(69)))
    assert not bad, f"{len(bad)} differ: {bad[:10]}"
    assert {"Float", "Str", "#VALUE!"} <= kinds
