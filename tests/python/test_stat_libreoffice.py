"""The statistical functions in workbooks recalculated by `kvtool model-recalc` and by
LibreOffice 7.4 headless, compared cell for cell.

Array results are read with INDEX. Besides the random calls, a fixed list checks the rules this
engine shares with LibreOffice and the desktop application: FREQUENCY over unsorted bins,
CHISQ.TEST over one row or column, LINEST and LOGEST without the constant, degrees of freedom
and sample sizes cut toward zero; and RANK of an absent number and MODE without repeats, #N/A
here where LibreOffice writes #VALUE!, as any error value.

openpyxl writes each workbook: random data in Data!A1:F30 and formulas over it in Calc!A:A.
Tolerances by the methods behind each function: descriptive and conditional functions 1e-12
relative, regression 1e-9, lgamma- and incomplete beta/gamma-based 1e-8, erf-based 1e-13.

Left out: what this engine keeps though LibreOffice differs (error values skipped by VAR,
STDEV, LARGE, SMALL and QUARTILE; SUMIF and AVERAGEIF over sum ranges of another size;
PERCENTRANK.EXC at tied values; T.INV at 0; GROWTH over x <= 0; BINOM.INV at an alpha of 0 or
1 or a p of 1, which the desktop application refuses), GAUSS and Z.TEST (LibreOffice 7.4's own normal approximation behind them is
up to 2e-10 off; the oracles check them against mpmath and scipy), BINOM.DIST.RANGE (which
LibreOffice 7.4 does not read from .xlsx), numeric criteria such as "<>5" over texts, the FORECAST.ETS family (LibreOffice fits real
exponential smoothing), the older names whose argument lists differ from LibreOffice's (CHIDIST,
FDIST, BETADIST, LOGNORMDIST, HYPGEOMDIST, NORMSDIST, NEGBINOMDIST), ERF.PRECISE with two arguments, and every
call that fails (failure texts); wildcard patterns over numbers, which LibreOffice 7.4 matches
against the number's text and this engine, as the desktop application, never."""
import json
import math
import random
import re
import shutil
import subprocess

import openpyxl
import pytest

from lo_literal_calls import array, call, mismatches, row_range

ROWS = 30
CATS = ["apple", "apricot", "kiwi", "Kiwi", "banana"]


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def data(rng):
    """Columns: A numbers (some repeated), B numbers, C words, D positive numbers, E whole
    numbers, F probabilities, G and H positive counts."""
    rows = []
    for _ in range(ROWS):
        rows.append([
            rng.choice([rng.randint(-20, 60), round(rng.uniform(-20, 60), 3)]),
            round(rng.uniform(-50, 50), 2),
            rng.choice(CATS),
            round(rng.uniform(0.5, 40), 3),
            rng.randint(0, 12),
            round(rng.uniform(0.02, 0.98), 4),
            rng.randint(3, 40),
            rng.randint(3, 40),
        ])
    return rows


class Gen:
    def __init__(self, rng, rows):
        self.rng = rng
        self.rows = rows

    def span(self, col, minimum=4):
        a = self.rng.randint(1, ROWS - minimum + 1)
        b = self.rng.randint(a + minimum - 1, ROWS)
        return f"Data!{col}{a}:{col}{b}", a, b

    def pick(self, col):
        return f"Data!{col}{self.rng.randint(1, ROWS)}"

    def descriptive(self):
        r = self.rng
        a, lo, hi = self.span("A")
        d, _, _ = self.span("D")
        fn = r.choice(["COUNT", "COUNTA", "AVERAGE", "AVERAGEA", "MAX", "MIN", "MAXA", "MINA", "VAR", "VAR.S", "VAR.P",
                       "VARP", "STDEV", "STDEV.S", "STDEV.P", "STDEVP", "VARA", "VARPA", "STDEVA", "STDEVPA", "DEVSQ",
                       "AVEDEV", "SKEW", "SKEW.P", "KURT", "MEDIAN"])
        if fn in ("SKEW", "SKEW.P", "KURT") and r.random() < 0.5:
            return f"{fn}({d})"
        choices = [
            f"{fn}({a})",
            f"GEOMEAN({d})", f"HARMEAN({d})", f"COUNTBLANK(Data!A1:G{ROWS})",
            f"LARGE({a}, {r.randint(1, 4)})", f"SMALL({a}, {r.randint(1, 4)})",
            f"QUARTILE({a}, {r.randint(0, 4)})", f"QUARTILE.INC({a}, {r.randint(0, 4)})",
            f"QUARTILE.EXC({a}, {r.randint(1, 3)})",
            f"PERCENTILE.EXC({a}, {r.choice([0.25, 0.4, 0.5, 0.6, 0.75])})",
            f"TRIMMEAN({a}, {r.choice([0, 0.1, 0.2, 0.3, 0.5])})",
            f"RANK({self.pick('A')}, Data!A1:A{ROWS})", f"RANK.EQ({self.pick('A')}, Data!A1:A{ROWS}, 1)",
            f"RANK.AVG({self.pick('A')}, Data!A1:A{ROWS}, {r.randint(0, 1)})",
            f"COVARIANCE.P({a}, Data!B{lo}:B{hi})", f"COVARIANCE.S({a}, Data!B{lo}:B{hi})",
            f"COVAR({a}, Data!B{lo}:B{hi})",
            f"MODE(Data!E1:E{ROWS})", f'COUNTIF(Data!C1:C{ROWS}, "*")', f'COUNTIF(Data!A1:H{ROWS}, "?*i*")',
            f'SUMIF(Data!C1:C{ROWS}, "<>a*", Data!B1:B{ROWS})', f"MODE(3, 1, 3, 1, {self.pick('A')})", f"MODE(2.5, 1.5, 1.5, 2.5, 0.5)",
f"CORREL({a}, Data!B{lo}:B{hi})", f"PEARSON({a}, Data!B{lo}:B{hi})",
            f"SUMXMY2({a}, Data!B{lo}:B{hi})", f"SUMX2MY2({a}, Data!B{lo}:B{hi})", f"SUMX2PY2({a}, Data!B{lo}:B{hi})",
            f"SMALL(FREQUENCY({a}, {{-10;0;10;25;40}}), {r.randint(1, 6)})",
            f"PERMUTATIONA({r.randint(0, 30)}, {r.randint(0, 6)})",
            f"MODE(1, 2, 2, 3, {self.pick('E')}, 9, 9, 9)",
        ]
        return r.choice(choices)

    def criterion(self, col):
        """Numeric criteria on the number columns, text and wildcard criteria on the words:
        this engine's "<>5" never matches a text (the criterion compares numbers), where
        LibreOffice's does."""
        r = self.rng
        if col == "C":
            return r.choice(['"ap*"', '"?iwi"', '"kiwi"', '"<>apple"', '"*an*"'])
        return r.choice(['">10"', '"<=0"', '"<>5"', f'">={r.randint(-20, 60)}"', str(r.randint(0, 12))])

    def conditional(self):
        r = self.rng
        lo = r.randint(1, ROWS - 5)
        hi = r.randint(lo + 4, ROWS)
        col = lambda c: f"Data!{c}{lo}:{c}{hi}"  # noqa: E731
        crit_col = r.choice(["A", "C", "E"])
        other = r.choice(["A", "C", "E"])
        c1, c2 = self.criterion(crit_col), self.criterion(other)
        fn = r.choice(["SUMIF", "COUNTIF", "AVERAGEIF", "SUMIFS", "COUNTIFS", "AVERAGEIFS", "MAXIFS", "MINIFS"])
        if fn == "SUMIF":
            return f"SUMIF({col(crit_col)}, {c1}, {col('B')})"
        if fn == "COUNTIF":
            return f"COUNTIF({col(crit_col)}, {c1})"
        if fn == "AVERAGEIF":
            return f"AVERAGEIF({col(crit_col)}, {c1}, {col('B')})"
        if fn == "COUNTIFS":
            return f"COUNTIFS({col(crit_col)}, {c1}, {col(other)}, {c2})"
        return f"{fn}({col('B')}, {col(crit_col)}, {c1}, {col(other)}, {c2})"

    def regression(self):
        r = self.rng
        y, lo, hi = self.span("B", 6)
        x = f"Data!A{lo}:A{hi}"
        d = f"Data!D{lo}:D{hi}"
        xx = f"Data!D{lo}:E{hi}"
        new = r.choice([-5, 0.5, 7, 33])
        return r.choice([
            f"SLOPE({y}, {x})", f"INTERCEPT({y}, {x})", f"RSQ({y}, {x})", f"STEYX({y}, {x})",
            f"FORECAST({new}, {y}, {x})", f"FORECAST.LINEAR({new}, {y}, {x})",
            f"INDEX(LINEST({y}, {x}, TRUE, TRUE), {r.randint(1, 5)}, {r.randint(1, 2)})",
            f"INDEX(LINEST({y}, {x}, FALSE, TRUE), {r.choice([1, 3, 4, 5])}, {r.randint(1, 2)})",
            f"INDEX(LINEST({y}, {xx}, TRUE, TRUE), {r.randint(1, 5)}, {r.randint(1, 2)})",
            f"INDEX(LINEST({y}, {xx}, TRUE), 1, {r.randint(1, 3)})",
            f"INDEX(LOGEST({d}, {x}, TRUE, TRUE), {r.randint(1, 5)}, {r.randint(1, 2)})",
            f"INDEX(TREND({y}, {x}, {new}), 1)", f"INDEX(GROWTH({d}, Data!F{lo}:F{hi}, {abs(new) / 40 + 0.1}), 1)",
            f"INDEX(TREND({y}, {xx}, Data!D{lo}:E{lo + 1}), {r.randint(1, 2)})",
        ])

    def lgamma_based(self):
        r = self.rng
        p, df = self.pick("F"), r.randint(1, 40)
        x = round(r.uniform(0.1, 6), 3)
        k, n = r.randint(0, 20), r.randint(20, 60)
        cum = r.choice(["TRUE", "FALSE"])
        a, lo, hi = self.span("A", 5)
        b = f"Data!B{lo}:B{hi}"
        return r.choice([
            f"T.DIST({r.uniform(-4, 4):.3f}, {df}, {cum})", f"T.DIST.2T({x}, {df})", f"T.DIST.RT({r.uniform(-4, 4):.3f}, {df})",
            f"TDIST({x}, {df}, {r.randint(1, 2)})", f"T.INV({p}, {df})", f"T.INV.2T({p}, {df})", f"TINV({p}, {df})",
            f"CONFIDENCE.T({p}, {x}, {r.randint(2, 50)})",
            f"CHISQ.DIST({x}, {df}, {cum})", f"CHISQ.DIST.RT({x}, {df})", f"CHISQ.INV({p}, {df})",
            f"CHISQ.INV.RT({p}, {df})", f"CHIINV({p}, {df})",
            f"F.DIST({x}, {df}, {r.randint(1, 40)}, {cum})", f"F.DIST.RT({x}, {df}, {r.randint(1, 40)})",
            f"F.INV({p}, {df}, {r.randint(1, 40)})", f"F.INV.RT({p}, {df}, {r.randint(1, 40)})", f"FINV({p}, {df}, 7)",
            f"GAMMA.DIST({x}, {r.uniform(0.5, 20):.3f}, {r.uniform(0.2, 5):.3f}, {cum})", f"GAMMA.INV({p}, 3.5, 2)",
            f"GAMMADIST({x}, 2, 1.5, {cum})", f"GAMMAINV({p}, 1.5, 3)",
            f"BETA.DIST({self.pick('F')}, {r.uniform(0.5, 20):.3f}, {r.uniform(0.5, 20):.3f}, {cum})", f"BETA.INV({p}, 2, 5)",
            f"BETAINV({p}, 4, 3, 1, 5)",
            f"BINOM.DIST({k}, {n}, {p}, {cum})", f"BINOMDIST({k}, {n}, {p}, {cum})", f"BINOM.INV({n}, {p}, 0.5)",
            f"CRITBINOM({n}, 0.3, {p})",
            f"POISSON.DIST({k}, {x}, {cum})", f"POISSON({k}, {x}, {cum})",
            f"HYPGEOM.DIST({min(k, 10)}, 20, {r.randint(10, 30)}, 60, {cum})",
            f"NEGBINOM.DIST({k}, {r.randint(1, 10)}, {p}, {cum})",
            f"T.TEST({a}, {b}, {r.randint(1, 2)}, {r.randint(1, 3)})", f"TTEST({a}, {b}, 2, 2)",
            f"F.TEST({a}, {b})", f"FTEST({b}, {a})",
            f"CHISQ.TEST(Data!G{lo}:H{hi}, Data!G{ROWS - hi + lo}:H{ROWS})", f"CHITEST(Data!G1:H{lo + 1}, Data!G{ROWS - lo}:H{ROWS})",
        ])

    def erf_based(self):
        r = self.rng
        x = round(r.uniform(-3, 3), 3)
        p = self.pick("F")
        cum = r.choice(["TRUE", "FALSE"])
        a, _, _ = self.span("A", 5)
        return r.choice([
            f"NORM.DIST({x}, 0.5, 1.5, {cum})", f"NORMDIST({x}, -1, 2, {cum})", f"NORM.S.DIST({x}, {cum})",
            f"NORM.INV({p}, 3, 2)", f"NORMINV({p}, 0, 1)", f"NORM.S.INV({p})", f"NORMSINV({p})",
            f"LOGNORM.DIST({abs(x) + 0.1}, 0.2, 0.8, {cum})", f"LOGNORM.INV({p}, 1, 0.5)", f"LOGINV({p}, 0, 1)",
            f"ERF({x})", f"ERF({x}, {x + 1})", f"ERFC({x})", f"ERF.PRECISE({x})", f"ERFC.PRECISE({x})",
            f"PHI({x})", f"STANDARDIZE({x}, 1, 2)", f"CONFIDENCE.NORM({p}, 2, 30)",
            f"CONFIDENCE({p}, 1.5, 12)",

            f"FISHER({x / 3.1:.4f})", f"FISHERINV({x})", f"EXPON.DIST({abs(x)}, 1.5, {cum})",
            f"EXPONDIST({abs(x)}, 0.5, {cum})", f"WEIBULL.DIST({abs(x)}, 1.5, 2, {cum})", f"WEIBULL({abs(x)}, 3, 1, {cum})",
        ])


# Aggregates of nothing (an empty range, or no matching row) give what LibreOffice gives: 0 for
# the extremes, #DIV/0! for the averages. The order statistics of nothing are #NUM! here (as in
# Excel), and the modes of nothing #N/A, where LibreOffice 7.4 writes #VALUE!: both must be an
# error value.
NOTHING_TO_TAKE = [
    "MAX(Data!Z1:Z5)", "MIN(Data!Z1:Z5)", "MAXA(Data!Z1:Z5)", "MINA(Data!Z1:Z5)",
    'MAXIFS(Data!A1:A5, Data!C1:C5, "zzz")', 'MINIFS(Data!A1:A5, Data!C1:C5, "zzz")',
    "AVERAGE(Data!Z1:Z5)", "AVERAGEA(Data!Z1:Z5)", 'AVERAGEIF(Data!C1:C5, "zzz", Data!A1:A5)',
    'AVERAGEIFS(Data!A1:A5, Data!C1:C5, "zzz")',
]
NUM_OF_NOTHING = [
    "MEDIAN(Data!Z1:Z5)", "LARGE(Data!Z1:Z5, 1)",
    "SMALL(Data!Z1:Z5, 1)", "PERCENTILE.EXC(Data!Z1:Z5, 0.5)", "QUARTILE.EXC(Data!Z1:Z5, 1)",
]


class AnyError:
    """The tolerance of a call whose value is any error value there and this one here."""

    def __init__(self, ours):
        self.ours = ours


# The rules shared with the desktop application, each call once in every workbook.
NO_RANK_OR_MODE = [f"RANK(1000.5, Data!A1:A{ROWS})", f"RANK.EQ(-1000.5, Data!A1:A{ROWS}, 1)", "MODE(3, 1, 2, 1000.5)",
                   "MODE.SNGL({1,2,3,4})", "MODE(Data!Z1:Z5)", "MODE.SNGL(Data!Z1:Z5)"]
SHARED_RULES = (
    [(f"INDEX(FREQUENCY(Data!A1:A{ROWS}, {{25;-10;40;0;10}}), {k})", 1e-12) for k in range(1, 7)] +
    [(f"INDEX(LINEST(Data!B1:B{ROWS}, Data!A1:A{ROWS}, FALSE, TRUE), {r}, {c})", 1e-9) for r in range(1, 6) for c in (1, 2)] +
    [(f"INDEX(LINEST(Data!B1:B{ROWS}, Data!D1:E{ROWS}, FALSE, TRUE), {r}, {c})", 1e-9)
     for r in range(1, 6) for c in (1, 2, 3)] +
    [(f"INDEX(LOGEST(Data!D1:D{ROWS}, Data!A1:A{ROWS}, FALSE, TRUE), {r}, {c})", 1e-9) for r in (1, 2) for c in (1, 2)] +
    [("CHISQ.TEST({10;20;30}, {20;20;20})", 1e-8), ("CHISQ.TEST({12,9,14,7}, {10,10,11,11})", 1e-8),
     ("CHISQ.TEST(Data!G1:H1, Data!G2:H2)", 1e-8),
     ("CHISQ.DIST(4.5, 6.7, TRUE)", 1e-8), ("CHISQ.INV.RT(0.3, 6.7)", 1e-8), ("F.DIST.RT(1.5, 3.5, 7.9)", 1e-8),
     ("F.INV(0.3, 3.5, 7.9)", 1e-8), ("CONFIDENCE.T(0.05, 2, 10.6)", 1e-8), ("CONFIDENCE.NORM(0.05, 2, 10.6)", 1e-13)] +
    [(f, AnyError("#N/A")) for f in NO_RANK_OR_MODE]
)

CLASSES = [("descriptive", 1e-12), ("conditional", 1e-12), ("regression", 1e-9), ("lgamma_based", 1e-8),
           ("erf_based", 1e-13)]

# Names LibreOffice's file import wants with the prefix of newer functions.
PREFIXED = {"NORM.DIST", "NORM.S.DIST", "NORM.INV", "NORM.S.INV", "LOGNORM.DIST", "LOGNORM.INV", "ERF.PRECISE",
            "ERFC.PRECISE", "GAUSS", "PHI", "CONFIDENCE.NORM", "CONFIDENCE.T", "Z.TEST", "EXPON.DIST", "WEIBULL.DIST",
            "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV", "T.INV.2T", "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV",
            "CHISQ.INV.RT", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "GAMMA.DIST", "GAMMA.INV", "BETA.DIST",
            "BETA.INV", "BINOM.DIST", "BINOM.DIST.RANGE", "BINOM.INV", "POISSON.DIST", "HYPGEOM.DIST",
            "NEGBINOM.DIST", "T.TEST", "F.TEST", "CHISQ.TEST", "VAR.S", "VAR.P", "STDEV.S", "STDEV.P", "SKEW.P",
            "QUARTILE.INC", "QUARTILE.EXC", "PERCENTILE.EXC", "RANK.EQ", "RANK.AVG", "COVARIANCE.P", "COVARIANCE.S",
            "PERMUTATIONA", "MAXIFS", "MINIFS", "FORECAST.LINEAR", "MODE.SNGL"}


PREFIX_PATTERN = re.compile(r"(?<![A-Za-z0-9_.])(" + "|".join(sorted(map(re.escape, PREFIXED), key=len, reverse=True)) + r")\(")


def for_libreoffice(formula):
    return PREFIX_PATTERN.sub(r"_xlfn.\1(", formula)


def build(rng, path):
    rows = data(rng)
    gen = Gen(rng, rows)
    formulas = [(f, 1e-12) for f in NOTHING_TO_TAKE] + [(f, AnyError("#NUM!")) for f in NUM_OF_NOTHING] + SHARED_RULES
    for cls, tol in CLASSES:
        for _ in range(24):
            formulas.append((getattr(gen, cls)(), tol))
    books = []
    for transform in (lambda f: f, for_libreoffice):
        wb = openpyxl.Workbook()
        sheet = wb.active
        sheet.title = "Data"
        for r, row in enumerate(rows, start=1):
            for c, v in enumerate(row, start=1):
                sheet.cell(r, c, v)
        calc = wb.create_sheet("Calc")
        for i, (text, _) in enumerate(formulas, start=1):
            calc.cell(i, 1, "=" + transform(text))
        books.append(wb)
    books[0].save(path[0])
    books[1].save(path[1])
    return formulas


def same(ours, theirs, tol):
    kind, value = ours["type"], ours["value"]
    if isinstance(tol, AnyError):
        return kind == "Error" and value == tol.ours and isinstance(theirs, str) and theirs.startswith("#")
    if kind in ("Integer", "Float"):
        if isinstance(value, str):
            value = {"NaN": math.nan, "inf": math.inf, "-inf": -math.inf}[value]
        if isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
            return False
        return math.isclose(value, theirs, rel_tol=tol, abs_tol=tol * 1e-3)
    if kind == "Error":
        return theirs == value
    return theirs == value


def test_statistics_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(15122026)
    plain_dir, lo_dir, out_dir = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain_dir, lo_dir, out_dir):
        d.mkdir()
    books = []
    for i in range(6):
        name = f"stat{i}.xlsx"
        books.append((name, build(rng, (plain_dir / name, lo_dir / name))))
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)] + [str(lo_dir / name) for name, _ in books],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    mismatches, compared = [], 0
    for name, formulas in books:
        proc = kvtool("model-recalc", plain_dir / name)
        assert proc.returncode == 0, (name, proc.stdout, proc.stderr)
        ours = json.loads(proc.stdout)
        calc = next(s for s in ours["sheets"] if s["name"] == "Calc")["cells"]
        theirs = openpyxl.load_workbook(out_dir / name, data_only=True)["Calc"]
        for i, (text, tol) in enumerate(formulas, start=1):
            compared += 1
            cell = f"A{i}"
            if not same(calc[cell], theirs[cell].value, tol):
                mismatches.append((name, text, calc[cell], theirs[cell].value))
    assert not mismatches, f"{len(mismatches)} of {compared} differ:\n" + "\n".join(map(str, mismatches))


def literal_calls(rng):
    """Statistical calls with literal arguments, at and past their domains' edges: fractional
    counts, degrees of freedom and quartiles (cut toward zero), negative and zero spreads,
    probabilities of 0 and 1, lists of one value, constant x values, ranks of present values,
    and the regression and forecast family over random pairs.

    Left out besides the list at the top: GROWTH over x <= 0 (kept), RANK of an absent number
    (#N/A here, #VALUE! there), T.INV at 0 (kept), BINOM.INV at an alpha of 0 or 1 or a p of 1
    (refused here, as by the desktop application), TREND and GROWTH with the constant over x values that do not vary, T.DIST with df below 1 where LibreOffice answers #VALUE! for its
    illegal argument (compared as #NUM!, like every such case)."""
    u = lambda a, b, nd=3: round(rng.uniform(a, b), nd)
    cases = []

    def add(name, *args):
        cases.append((call(name, *args), None, False))

    for _ in range(25):
        x, mu, sd = u(-10, 10), u(-5, 5, 2), rng.choice([u(0.1, 5, 2), 0, -1])
        p = rng.choice([u(0.001, 0.999, 4), 0, 1, 1.2])
        flag = rng.choice([True, False])
        add("NORM.DIST", x, mu, sd, flag)
        add("NORMDIST", x, mu, sd, flag)
        add("NORM.INV", p, mu, sd)
        add("NORM.S.DIST", x, flag)
        add("NORM.S.INV", p)
        df = rng.choice([rng.randint(1, 60), u(1, 30, 2), 0.5])
        add("T.DIST", x, df, flag)
        add("T.DIST.2T", rng.choice([abs(x), -abs(x) - 0.5]), df)
        add("T.DIST.RT", x, df)
        add("TDIST", rng.choice([abs(x), -1]), df, rng.choice([1, 2, 1.7, 3]))
        add("T.INV", rng.choice([u(0.001, 0.999, 4), 1]), df)
        add("T.INV.2T", rng.choice([u(0.001, 0.999, 4), 0, 1]), df)
        n = rng.choice([rng.randint(0, 60), u(1, 30, 1), -1])
        k = rng.choice([rng.randint(0, 60), u(0, 20, 1), -1])
        prob = rng.choice([u(0, 1), 0, 1, 1.1])
        add("BINOM.DIST", k, n, prob, flag)
        add("BINOMDIST", k, n, prob, flag)
        for fn in ("BINOM.INV", "CRITBINOM"):
            alpha = rng.choice([u(0, 1), 0, 1])
            if prob != 1 and 0 < alpha < 1:
                add(fn, n, prob, alpha)
        lam = rng.choice([u(0.1, 30, 2), -1])
        add("POISSON.DIST", rng.choice([rng.randint(0, 40), u(0, 20, 1), -1]), lam, flag)
        add("POISSON", rng.choice([rng.randint(0, 40), u(0, 20, 1)]), lam, flag)

        values = [u(-100, 100, rng.randint(0, 3)) for _ in range(rng.randint(1, 12))]
        if rng.random() < 0.3:
            values += [values[0]] * 2
        listed = array(values)
        k = rng.choice([u(0, 1), 0, 1, -0.1, 1.1, 0.5])
        for fn in ("PERCENTILE", "PERCENTILE.INC", "PERCENTILE.EXC"):
            add(fn, listed, k)
        quart = rng.choice([0, 1, 2, 3, 4, 5, -1, 1.5, 3.9])
        for fn in ("QUARTILE", "QUARTILE.INC", "QUARTILE.EXC"):
            add(fn, listed, quart)
        target, order = rng.choice(values), rng.randint(0, 1)
        for fn in ("RANK.EQ", "RANK.AVG", "RANK"):
            cases.append((call(fn, target, row_range(len(values)), order), values, False))
        for fn in ("STDEV", "STDEV.S", "STDEV.P", "STDEVP", "VAR", "VAR.S", "VAR.P", "VARP"):
            add(fn, listed)

        m = rng.randint(1, 10)
        ys = [u(-100, 100, 2) for _ in range(m)]
        xs = [u(-100, 100, 2) for _ in range(m)] if rng.random() < 0.85 else [5] * m
        ya, xa = array(ys), array(xs)
        for fn in ("CORREL", "PEARSON", "SLOPE", "INTERCEPT", "RSQ"):
            add(fn, ya, xa)
        if m >= 3:  # fewer points: #DIV/0! as Excel documents, #VALUE! there
            add("STEYX", ya, xa)
        add("FORECAST", u(-100, 100, 2), ya, xa)
        add("FORECAST.LINEAR", u(-100, 100, 2), ya, xa)
        new_x = u(-100, 100, 2)
        # With the constant, a design whose x values do not vary (or a single point) fails the
        # regression: #DIV/0! here, in the cell and through SUM alike; LibreOffice's #VALUE!.
        # Excel's LINEST drops such a column instead, so neither is compared.
        fitted = m >= 2 and len(set(xs)) > 1
        if fitted:
            add("SUM", call("TREND", ya, xa, new_x))
        add("SUM", call("TREND", ya, xa, new_x, False))
        positive_y = array([abs(v) + 1 for v in ys])
        positive_x = array([abs(v) + 1 for v in xs])
        if fitted:
            add("SUM", call("GROWTH", positive_y, positive_x, abs(new_x) + 1))
        add("SUM", call("GROWTH", positive_y, positive_x, abs(new_x) + 1, False))
    return cases


def test_statistical_calls_at_their_edges_match_libreoffice(kvtool, tmp_path):
    bad, kinds = mismatches(kvtool, tmp_path, literal_calls(random.Random(20_26_12_16)))
    assert not bad, f"{len(bad)} differ: {bad[:10]}"
    assert {"Float", "#NUM!", "#DIV/0!"} <= kinds
