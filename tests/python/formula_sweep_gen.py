"""A seeded generator of nested worksheet formulas over a small sheet of mixed data, for the
differential sweep against LibreOffice (test_formula_sweep_libreoffice.py).

The sheet (Data!A1:G8) holds what real workbooks feed functions: column A mixes numbers, numeric
texts, texts, a blank text and an empty cell; B holds numbers with a zero and a negative; C words
(one with spaces, one capitalised); D the whole numbers 1 to 8; E date serials; F logical
values; G numbers with two error values among them.

The grammar is typed: a number, a text, a logical value, an array (a range, or a computed array
that nests array arguments inside other functions) and a date. Each production calls one of
about 150 worksheet functions of every family, so that a few hundred formulas nest math,
statistics, text, date, financial, lookup, logical, information and array functions in one
another. `formulas(seed, count)` gives the same formulas for the same seed."""
import random

ROWS = 8
Q = '"'  # a double quote, for texts inside the formulas made below
DATA = {
    "A": [4, "7", "pear", " ", None, -2.5, 10, "0"],
    "B": [10, 20, -5, 2.5, 40, 6, 0, 15],
    "C": ["apple", "pear", "apple", "kiwi", "Pear", "fig", " plum  tree ", "apple"],
    "D": [1, 2, 3, 4, 5, 6, 7, 8],
    "E": [45292, 45351, 45382, 45000, 44927, 45657, 45443, 45565],
    "F": [True, False, True, True, False, True, False, True],
    "G": [1, 5, "#DIV/0!", 3, 9, "#N/A", 4, 2],
}

# Functions newer than the file format's first edition carry a prefix in the stored formula.
PREFIXED = {"IFS", "SWITCH", "XOR", "TEXTJOIN", "CONCAT", "MAXIFS", "MINIFS", "DAYS", "ISOWEEKNUM",
            "ARABIC", "BASE", "DECIMAL", "IFNA", "CEILING.MATH", "FLOOR.MATH", "STDEV.S", "STDEV.P",
            "VAR.S", "VAR.P", "NORM.DIST", "NORM.S.DIST", "NORM.INV", "PERCENTILE.INC", "QUARTILE.INC",
            "RANK.EQ", "MODE.SNGL", "UNICHAR", "UNICODE", "SHEET", "FORMULATEXT", "ISFORMULA", "COT", "SEC",
            "CSC", "ACOT", "BITAND", "BITOR", "BITXOR", "COMBINA", "PERMUTATIONA", "NUMBERVALUE", "RRI",
            "PDURATION", "GAMMA", "GAUSS", "PHI", "SKEW.P", "ERF.PRECISE", "UNIQUE", "SEQUENCE", "XLOOKUP",
            "SORTBY", "ANCHORARRAY"}
# Dynamic-array functions stored with the worksheet prefix as well.
WORKSHEET_PREFIXED = {"SORT", "FILTER"}


def stored(formula):
    """The formula as a file stores it: newer function names carry the _xlfn. prefix."""
    out, i = [], 0
    while i < len(formula):
        ch = formula[i]
        if ch == '"':
            j = formula.index('"', i + 1)
            while j + 1 < len(formula) and formula[j + 1] == '"':
                j = formula.index('"', j + 2)
            out.append(formula[i:j + 1])
            i = j + 1
            continue
        if ch.isalpha():
            j = i
            while j < len(formula) and (formula[j].isalnum() or formula[j] in "._"):
                j += 1
            word = formula[i:j]
            if j < len(formula) and formula[j] == "(" and word in PREFIXED:
                word = "_xlfn." + word
            elif j < len(formula) and formula[j] == "(" and word in WORKSHEET_PREFIXED:
                word = "_xlfn._xlws." + word
            out.append(word)
            i = j
            continue
        out.append(ch)
        i += 1
    return "".join(out)


class Gen:
    def __init__(self, rng):
        self.r = rng

    # -- leaves ------------------------------------------------------------------------------
    def pick(self, *options):
        return self.r.choice(options)

    def row(self):
        return self.r.randint(1, ROWS)

    def col_range(self, cols="ABCDG"):
        c = self.r.choice(cols)
        a, b = sorted((self.r.randint(1, ROWS), self.r.randint(1, ROWS)))
        if b - a < 2:
            a, b = 1, ROWS
        return f"{c}{a}:{c}{b}"

    def full(self, c):
        return f"{c}1:{c}{ROWS}"

    def small_int(self):
        return str(self.r.randint(1, 5))

    def num_lit(self):
        return self.pick("0", "1", "2", "3", "0.5", "-1", "2.25", "10", "100", "-3.7", "1E-3", "7")

    def num_cell(self):
        return self.pick("B", "D", "B", "D", "A", "G") + str(self.row())

    def text_lit(self):
        return self.pick('"apple"', '"pear"', '"kiwi"', '"p"', '"ap"', '"Hello World"', '"x"', '""',
                         '"12"', '"  a  b "', '"2024-03-15"', '"a*"', '"?ear"', '"3.5"')

    # -- numbers -----------------------------------------------------------------------------
    def num(self, d):
        if d <= 0:
            return self.pick(self.num_lit, self.num_cell, self.num_cell)()
        k = self.r.randrange(16)
        if k == 0:
            return f"{self.num(d - 1)}{self.pick('+', '-', '*', '/', '^')}{self.num(d - 1)}"
        if k in (1, 2):
            return self.math(d)
        if k in (3, 4):
            return self.agg(d)
        if k == 5:
            return self.text_num(d)
        if k == 6:
            return self.date_num(d)
        if k == 7:
            return self.fin(d)
        if k == 8:
            return self.lookup_num(d)
        if k == 9:
            return f"IF({self.logic(d - 1)},{self.num(d - 1)},{self.num(d - 1)})"
        if k == 10:
            return self.pick(f"IFERROR({self.num(d - 1)},{self.num_lit()})",
                             f"IFNA({self.lookup_num(d - 1)},-1)",
                             f"CHOOSE({self.small_int()},{self.num(d - 1)},{self.num(d - 1)},{self.num_lit()},"
                             f"{self.num_cell()},{self.num_lit()})",
                             f"IFS({self.logic(d - 1)},{self.num(d - 1)},TRUE,{self.num_lit()})",
                             f"SWITCH({self.num_cell()},1,{self.num(d - 1)},2,{self.num_lit()},{self.num_lit()})")
        if k == 11:
            return self.info_num(d)
        if k == 12:
            return self.stat(d)
        if k == 13:
            return self.array_agg(d)
        if k == 14:
            return f"N({self.pick(self.num_cell, self.text_lit, lambda: 'A' + str(self.row()))()})"
        return self.num(d - 1)

    def math(self, d):
        x = lambda: self.num(d - 1)  # noqa: E731
        return self.pick(
            lambda: f"ABS({x()})", lambda: f"INT({x()})", lambda: f"ROUND({x()},{self.pick('0', '1', '2', '-1')})",
            lambda: f"ROUNDUP({x()},{self.pick('0', '1')})", lambda: f"ROUNDDOWN({x()},{self.pick('0', '2')})",
            lambda: f"TRUNC({x()})", lambda: f"MOD({x()},{self.pick('3', '-2', '2.5', self.num_cell())})",
            lambda: f"POWER({x()},{self.pick('2', '0.5', '3')})", lambda: f"SQRT({x()})",
            lambda: f"EXP({self.pick('1', '0.5', self.num_cell())}/10)", lambda: f"LN({x()})",
            lambda: f"LOG({x()},{self.pick('2', '10', '3')})", lambda: f"LOG10({x()})",
            lambda: f"SIGN({x()})", lambda: f"CEILING({x()},{self.pick('1', '0.5', '2')})",
            lambda: f"FLOOR({x()},{self.pick('1', '0.5', '2')})", lambda: f"EVEN({x()})",
            lambda: f"ODD({x()})", lambda: f"FACT({self.pick('3', '5', self.num_cell())})",
            lambda: f"COMBIN({self.pick('8', '10', 'D8')},{self.pick('2', '3', self.num_cell())})",
            lambda: f"PERMUT({self.pick('8', '6')},{self.pick('2', '3')})",
            lambda: f"GCD({self.pick('12', '18', 'D6')},{self.pick('8', 'D4', '30')})",
            lambda: f"LCM({self.pick('4', 'D6')},{self.pick('6', 'D3')})",
            lambda: f"MROUND({x()},{self.pick('2', '0.5', '3')})", lambda: f"QUOTIENT({x()},{self.pick('3', '4')})",
            lambda: f"PRODUCT({self.col_range()},{self.num_lit()})", lambda: f"SUMSQ({self.col_range()})",
            lambda: f"RADIANS({x()})", lambda: f"DEGREES({x()})", lambda: f"SIN({x()})", lambda: f"COS({x()})",
            lambda: f"TAN({x()})", lambda: f"ATAN2({x()},{x()})", lambda: f"PI()*{self.num_lit()}",
            lambda: f"CEILING.MATH({x()})", lambda: f"FLOOR.MATH({x()})",
            lambda: f"DECIMAL(\"{self.pick('FF', '101', 'z')}\",{self.pick('16', '2', '36')})",
            lambda: f"ARABIC(\"{self.pick('XIV', 'MCMXCIX', 'iv')}\")",
            lambda: f"SUMX2MY2({self.full('B')},{self.full('D')})",
            lambda: f"MDETERM({self.pick('{1,2;3,4}', 'B1:C2*1', '{2,0;1,3}')})",
        )()

    def agg(self, d):
        rng = self.pick(self.col_range, self.col_range, lambda: self.array(d - 1))()
        f = self.pick("SUM", "AVERAGE", "COUNT", "COUNTA", "MAX", "MIN", "MEDIAN", "PRODUCT", "STDEV",
                      "VAR", "AVERAGEA", "MAXA", "MINA", "STDEVP", "VARP", "DEVSQ", "AVEDEV", "SUMSQ",
                      "COUNTBLANK", "MODE", "GEOMEAN", "HARMEAN", "KURT", "SKEW", "STDEV.S", "VAR.P")
        if f == "COUNTBLANK":
            return f"COUNTBLANK({self.col_range()})"
        if self.r.random() < 0.3:
            return f"{f}({rng},{self.num(d - 1)})"
        return f"{f}({rng})"

    def crit(self):
        return self.pick('">5"', '"apple"', '"<>apple"', '"p*"', '"?ear"', '">=3"', '"<0"', '"7"', "3",
                         '"="', '"<>"', '">"&D2', 'C1', '"*e*"', "TRUE", '">2024-01-01"')

    def stat(self, d):
        c = lambda: self.full(self.pick("A", "B", "C", "D", "G"))  # noqa: E731
        return self.pick(
            lambda: f"COUNTIF({c()},{self.crit()})", lambda: f"SUMIF({self.full('C')},{self.crit()},{self.full('B')})",
            lambda: f"SUMIF({self.full(self.pick('A', 'B', 'D'))},{self.crit()})",
            lambda: f"AVERAGEIF({self.full('C')},{self.crit()},{self.full(self.pick('B', 'D'))})",
            lambda: f"COUNTIFS({self.full('C')},{self.crit()},{self.full('B')},{self.crit()})",
            lambda: f"SUMIFS({self.full('B')},{self.full('C')},{self.crit()},{self.full('D')},{self.crit()})",
            lambda: f"AVERAGEIFS({self.full('D')},{self.full('B')},{self.pick((Q + '>0' + Q), (Q + '<30' + Q))})",
            lambda: f"MAXIFS({self.full('B')},{self.full('C')},{self.crit()})",
            lambda: f"MINIFS({self.full('D')},{self.full('F')},{self.pick('TRUE', 'FALSE')})",
            lambda: f"LARGE({self.col_range('ABDG')},{self.small_int()})",
            lambda: f"SMALL({self.pick(self.col_range, lambda: self.array(d - 1))()},{self.small_int()})",
            lambda: f"RANK({self.num_cell()},{self.full(self.pick('B', 'D'))},{self.pick('0', '1')})",
            lambda: f"PERCENTILE({self.col_range('ABD')},{self.pick('0.25', '0.5', '0.9')})",
            lambda: f"QUARTILE({self.col_range('ABD')},{self.pick('1', '3')})",
            lambda: f"PERCENTRANK({self.full('B')},{self.pick('6', '10', '3')})",
            lambda: f"TRIMMEAN({self.full('B')},{self.pick('0.25', '0.5')})",
            lambda: f"CORREL({self.full('B')},{self.full(self.pick('D', 'E', 'A'))})",
            lambda: f"SLOPE({self.full('B')},{self.full('D')})", lambda: f"INTERCEPT({self.full('B')},{self.full('D')})",
            lambda: f"FORECAST({self.num(d - 1)},{self.full('B')},{self.full('D')})",
            lambda: f"NORMDIST({self.num(d - 1)},{self.pick('0', '5')},{self.pick('1', '3')},{self.pick('TRUE', 'FALSE')})",
            lambda: f"NORMSDIST({self.num(d - 1)})", lambda: f"NORMINV({self.pick('0.3', '0.9')},10,2)",
            lambda: f"STANDARDIZE({self.num(d - 1)},5,2)",
            lambda: f"INDEX(FREQUENCY({self.full('B')},{self.pick('{0,10,20}', 'D1:D3*5')}),{self.small_int()})",
            lambda: f"MODE.SNGL({self.pick('{1,2,2,3,3}', self.full('C'), self.full('A'))})",
            lambda: f"RANK.EQ({self.num(d - 1)},{self.full('B')})",
        )()

    def array_agg(self, d):
        """An aggregate over an array computed from ranges: SUM(IF(...)), SUMPRODUCT((..>..)*(..)),
        MAX(LEN(...)), COUNT(1/...)."""
        a = lambda: self.array(d - 1)  # noqa: E731
        return self.pick(
            lambda: f"SUM(IF({self.array_cond()},{a()},{self.num_lit()}))",
            lambda: f"SUMPRODUCT(({self.array_cond()})*({self.full(self.pick('B', 'D', 'A'))}))",
            lambda: f"SUMPRODUCT(--({self.array_cond()}),{self.full(self.pick('B', 'D'))})",
            lambda: f"SUMPRODUCT({self.full('B')},{self.full(self.pick('D', 'A', 'G'))})",
            lambda: f"MAX(LEN({self.full(self.pick('A', 'C'))}))", lambda: f"MIN(LEN({self.full('C')}))",
            lambda: f"SUM(LEN({self.full(self.pick('A', 'C', 'B'))}))",
            lambda: f"COUNT(1/({self.array_cond()}))",
            lambda: f"AVERAGE(IF({self.array_cond()},{a()}))",
            lambda: f"MAX(IF({self.array_cond()},{a()}))", lambda: f"MIN(IF({self.array_cond()},{a()}))",
            lambda: f"SUM(IFERROR({a()},0))", lambda: f"COUNT({a()})", lambda: f"SUM({a()})",
            lambda: f"SUM(--ISNUMBER({self.full(self.pick('A', 'G', 'C'))}))",
            lambda: f"SUMPRODUCT(ISTEXT({self.full('A')})*1)",
            lambda: f"INDEX({a()},{self.small_int()})", lambda: f"ROWS({a()})",
            lambda: f"MATCH(1,({self.array_cond()})*({self.array_cond()}),0)",
            lambda: f"SUM(1/COUNTIF({self.full('C')},{self.full('C')}))",
            lambda: f"LOOKUP(2,1/({self.array_cond()}),{self.full(self.pick('B', 'D'))})",
            lambda: f"SUM(MMULT(TRANSPOSE({self.full('D')}),{self.full('B')}))",
            lambda: f"MAX(COUNTIF({self.full('C')},{self.full('C')}))",
            lambda: f"SUM(({self.full('C')}=TRANSPOSE({self.full('C')}))*1)",
        )()

    def text_num(self, d):
        t = lambda: self.text(d - 1)  # noqa: E731
        return self.pick(
            lambda: f"LEN({t()})", lambda: f"FIND({self.pick((Q + 'p' + Q), (Q + 'a' + Q), (Q + ' ' + Q))},{t()})",
            lambda: f"SEARCH({self.pick((Q + 'P' + Q), (Q + '?e' + Q), (Q + 'a*e' + Q))},{t()})",
            lambda: f"VALUE({self.pick(self.text_lit, lambda: 'A' + str(self.row()), t)()})",
            lambda: f"CODE({t()})", lambda: f"VALUE(LEFT({self.pick((Q + '123abc' + Q), (Q + '45.6x' + Q), 'A2')},{self.small_int()}))",
            lambda: f"--{self.pick((Q + '12' + Q), 'A2', 'A8', 'MID(' + Q + 'a1234' + Q + ',2,3)')}",
            lambda: f"NUMBERVALUE({self.pick((Q + '1.234,5' + Q), (Q + '12%' + Q), (Q + ' 3 ' + Q))},\",\",\".\")"
            if self.r.random() < 0.3 else f"UNICODE({t()})",
        )()

    def date(self, d):
        return self.pick(
            lambda: f"DATE({self.pick('2024', '2023', '1999', 'YEAR(E1)')},{self.pick('1', '2', '13', '0', 'D3', '-1')},"
                    f"{self.pick('1', '15', '31', '0', 'D5')})",
            lambda: f"E{self.row()}", lambda: f"EDATE(E{self.row()},{self.pick('1', '-1', '12', 'D2')})",
            lambda: f"EOMONTH(E{self.row()},{self.pick('0', '1', '-2')})",
            lambda: f"WORKDAY(E{self.row()},{self.pick('5', '-3', '10')})",
            lambda: f"WORKDAY(E{self.row()},{self.pick('5', '20')},{self.full('E')})",
            lambda: f"E{self.row()}+{self.pick('1', '30', 'D4')}",
            lambda: f"DATEVALUE({self.pick((Q + '2024-03-15' + Q), (Q + '15-Mar-2024' + Q), (Q + '3/15/2024' + Q))})",
        )()

    def date_num(self, d):
        dt = lambda: self.date(d - 1)  # noqa: E731
        return self.pick(
            lambda: f"YEAR({dt()})", lambda: f"MONTH({dt()})", lambda: f"DAY({dt()})",
            lambda: f"WEEKDAY({dt()},{self.pick('1', '2', '3')})", lambda: dt(),
            lambda: f"DATEDIF({self.pick('E4', 'E5', 'DATE(2020,1,31)')},{dt()},{self.pick((Q + 'd' + Q), (Q + 'm' + Q), (Q + 'y' + Q), (Q + 'ym' + Q))})",
            lambda: f"DAYS({dt()},E{self.row()})", lambda: f"NETWORKDAYS(E{self.row()},{dt()})",
            lambda: f"YEARFRAC(E{self.row()},{dt()},{self.pick('0', '1', '3')})",
            lambda: f"DAYS360(E{self.row()},{dt()})", lambda: f"ISOWEEKNUM({dt()})",
            lambda: f"WEEKNUM({dt()})",
            lambda: f"HOUR({self.pick((Q + '13:45:30' + Q), '0.75', 'TIME(25,10,5)')})",
            lambda: f"MINUTE(TIME({self.pick('1', '12')},{self.pick('75', '5')},0))",
            lambda: f"SECOND({self.pick('0.5001', 'TIME(1,2,3)')})",
        )()

    def fin(self, d):
        rate = self.pick("0.05/12", "0.04", "B4/100", "0")
        return self.pick(
            lambda: f"PMT({rate},{self.pick('12', '360', 'D8')},{self.pick('-10000', '1000', 'B5*100')})",
            lambda: f"PV({rate},{self.pick('10', 'D6')},{self.pick('-100', 'B1')})",
            lambda: f"FV({rate},{self.pick('10', 'D6')},{self.pick('-100', 'B1')},{self.pick('0', '-1000')},{self.pick('0', '1')})",
            lambda: f"NPER({self.pick('0.01', '0.05/12')},{self.pick('-100', '-500')},{self.pick('5000', '1000')})",
            lambda: f"RATE({self.pick('12', '24')},{self.pick('-100', '-50')},{self.pick('1000', '1100')})",
            lambda: f"NPV({self.pick('0.1', '0.05')},{self.full('B')})",
            lambda: f"IRR({self.pick('{-100,30,40,50}', 'B3:B8', '{-1000,100,200,300,400,500}')})",
            lambda: f"IPMT({rate},{self.pick('1', '3')},12,{self.pick('-1000', '5000')})",
            lambda: f"PPMT({rate},{self.pick('1', '3')},12,{self.pick('-1000', '5000')})",
            lambda: f"SLN({self.pick('1000', 'B5*100')},{self.pick('100', '0')},{self.pick('5', 'D4')})",
            lambda: f"DDB(10000,1000,5,{self.pick('1', '2', '5')})",
            lambda: f"SYD(10000,1000,5,{self.pick('1', '3')})",
            lambda: f"DB(10000,1000,5,{self.pick('1', '2')})",
            lambda: f"EFFECT({self.pick('0.05', '0.1')},{self.pick('4', '12')})",
            lambda: f"NOMINAL({self.pick('0.05', '0.1')},{self.pick('4', '12')})",
            lambda: f"CUMIPMT(0.05/12,60,10000,{self.pick('1', '13')},{self.pick('12', '24')},0)",
            lambda: f"MIRR({self.pick('{-100,30,40,50}', 'B3:B8')},0.1,0.12)",
        )()

    def lookup_num(self, d):
        key_c = self.pick('"pear"', '"kiwi"', '"none"', 'C4', '"P*"', 'UPPER("fig")')
        return self.pick(
            lambda: f"VLOOKUP({key_c},C1:D8,2,FALSE)",
            lambda: f"VLOOKUP({self.num(d - 1)},D1:E8,2,{self.pick('TRUE', 'FALSE')})",
            lambda: f"HLOOKUP({self.pick('3', '5.5', 'D2')},{{1,3,5,7;10,30,50,70}},2,{self.pick('TRUE', 'FALSE')})",
            lambda: f"MATCH({key_c},{self.full('C')},0)",
            lambda: f"MATCH({self.num(d - 1)},{self.full('D')},{self.pick('1', '0')})",
            lambda: f"MATCH({self.pick('25', '5')},{{40,30,20,10}},-1)",
            lambda: f"INDEX(B1:D8,{self.small_int()},{self.pick('1', '3')})",
            lambda: f"INDEX({self.full('B')},MATCH({key_c},{self.full('C')},0))",
            lambda: f"LOOKUP({self.num(d - 1)},{self.full('D')},{self.full('B')})",
            lambda: f"ROW({self.pick('B3', 'C2:C5', 'OFFSET(A1,2,1)')})",
            lambda: f"COLUMN({self.pick('C1', 'D2:F2')})", lambda: f"ROWS({self.col_range()})",
            lambda: f"COLUMNS(A1:{self.pick('C', 'G')}2)",
            lambda: f"SUM(OFFSET(B1,{self.pick('1', '2')},0,{self.pick('3', '2')},{self.pick('1', '2')}))",
            lambda: f"SUM(INDIRECT(\"{self.pick('B1:B3', 'D2:D5', 'A1:A8')}\"))",
            lambda: f"INDEX({self.full('D')},{self.pick('ROWS(B1:B3)', 'MATCH(MAX(B1:B8),B1:B8,0)')})",
            lambda: f"IFERROR(VLOOKUP({key_c},C1:D8,2,FALSE),{self.num_lit()})",
        )()

    def info_num(self, d):
        return self.pick(
            lambda: f"ERROR.TYPE({self.pick('G3', 'G6', '1/0', 'NA()', 'SQRT(-1)', 'G1')})",
            lambda: f"TYPE({self.pick('A1', 'A2', 'A4', 'A5', 'G3', '{1,2}', 'C1')})",
            lambda: f"COUNTA({self.full('A')})-COUNT({self.full('A')})",
            lambda: f"SUMPRODUCT(--ISBLANK({self.full('A')}))",
        )()

    # -- texts -------------------------------------------------------------------------------
    def text(self, d):
        if d <= 0:
            return self.pick(self.text_lit, lambda: f"C{self.row()}", lambda: f"A{self.pick(2, 3, 8)}")()
        t = lambda: self.text(d - 1)  # noqa: E731
        return self.pick(
            lambda: f"LEFT({t()},{self.pick('1', '2', '0', '10')})", lambda: f"RIGHT({t()},{self.pick('1', '3')})",
            lambda: f"MID({t()},{self.pick('1', '2', '4')},{self.pick('2', '3', '0')})", lambda: f"UPPER({t()})",
            lambda: f"LOWER({t()})", lambda: f"PROPER({t()})", lambda: f"TRIM({t()})",
            lambda: f"CONCATENATE({t()},\"-\",{self.num(d - 1)})", lambda: f"{t()}&{self.pick(t, lambda: self.num(d - 1))()}",
            lambda: f"SUBSTITUTE({t()},{self.pick((Q + 'p' + Q), (Q + 'a' + Q), (Q + ' ' + Q))},{self.pick((Q + 'P' + Q), (Q + '' + Q), (Q + '_' + Q))})",
            lambda: f"REPLACE({t()},{self.pick('1', '2')},{self.pick('1', '3')},\"#\")",
            lambda: f"REPT({t()},{self.pick('2', '0', 'D2')})",
            lambda: f"TEXT({self.num(d - 1)},{self.pick((Q + '0.00' + Q), (Q + '#,##0' + Q), (Q + '0%' + Q), (Q + 'General' + Q), (Q + '0.0E+00' + Q), (Q + '000' + Q))})",
            lambda: f"TEXT({self.date(d - 1)},{self.pick((Q + 'yyyy-mm-dd' + Q), (Q + 'mmm d' + Q), (Q + 'dddd' + Q), (Q + 'mmmm yyyy' + Q), (Q + 'd/m/yy' + Q))})",
            lambda: f"FIXED({self.num(d - 1)},{self.pick('1', '0', '-1')},{self.pick('TRUE', 'FALSE')})",
            lambda: f"DOLLAR({self.num(d - 1)},{self.pick('2', '0')})",
            lambda: f"CHAR({self.pick('65', '97', 'D8+64', '32')})", lambda: f"T({self.pick(t, self.num_cell)()})",
            lambda: f"CLEAN({t()})", lambda: f"IF({self.logic(d - 1)},{t()},{t()})",
            lambda: f"IFERROR({t()},\"err\")",
            lambda: f"TEXTJOIN({self.pick((Q + ',' + Q), (Q + '' + Q), (Q + '-' + Q))},{self.pick('TRUE', 'FALSE')},{self.pick(self.col_range, lambda: self.array(d - 1))()})",
            lambda: f"CONCAT({self.col_range('CDA')})",
            lambda: f"INDEX({self.full('C')},{self.small_int()})",
            lambda: f"INDEX(C1:C8,MATCH({self.num(d - 1)},D1:D8,1))",
            lambda: f"BASE({self.pick('255', '10', 'D8')},{self.pick('2', '16')},{self.pick('4', '0')})",
            lambda: f"ADDRESS({self.small_int()},{self.small_int()},{self.pick('1', '4')})",
            lambda: f"LEFT({self.array(d - 1)},2)" if self.r.random() < 0.2 else f"INDEX(LEFT({self.full('C')},{self.small_int()}),{self.small_int()})",
            lambda: f"SWITCH({t()},\"apple\",\"A\",\"pear\",\"P\",\"other\")",
        )()

    # -- logical values ----------------------------------------------------------------------
    def cmp(self, d):
        return self.pick(
            lambda: f"{self.num(d - 1)}{self.pick('>', '<', '=', '<>', '>=')}{self.num(d - 1)}",
            lambda: f"{self.text(d - 1)}{self.pick('=', '<>', '<')}{self.text_lit()}",
            lambda: f"A{self.row()}{self.pick('>', '=', '<')}{self.pick('5', (Q + 'pear' + Q), (Q + '7' + Q), '0')}",
        )()

    def logic(self, d):
        if d <= 0:
            return self.pick(lambda: f"F{self.row()}", lambda: "TRUE", lambda: f"B{self.row()}>5")()
        return self.pick(
            lambda: self.cmp(d), lambda: self.cmp(d),
            lambda: f"AND({self.logic(d - 1)},{self.logic(d - 1)})", lambda: f"OR({self.logic(d - 1)},{self.cmp(d - 1)})",
            lambda: f"NOT({self.logic(d - 1)})", lambda: f"XOR({self.logic(d - 1)},{self.logic(d - 1)})",
            lambda: f"ISNUMBER({self.pick(lambda: 'A' + str(self.row()), lambda: self.num(d - 1))()})",
            lambda: f"ISTEXT({self.pick(lambda: 'A' + str(self.row()), lambda: self.text(d - 1))()})",
            lambda: f"ISBLANK(A{self.row()})", lambda: f"ISERROR({self.num(d - 1)})", lambda: f"ISNA({self.lookup_num(d - 1)})",
            lambda: f"ISLOGICAL(A{self.row()})", lambda: f"ISEVEN({self.num(d - 1)})", lambda: f"ISODD({self.num(d - 1)})",
            lambda: f"ISNONTEXT(A{self.row()})", lambda: f"ISERR({self.pick('G3', 'G6', 'A3*1')})",
            lambda: f"EXACT({self.text(d - 1)},{self.text_lit()})",
            lambda: f"AND({self.array_cond()})", lambda: f"OR({self.array_cond()})",
            lambda: f"ISNUMBER(SEARCH({self.pick((Q + 'p' + Q), (Q + 'e' + Q))},{self.text(d - 1)}))",
            lambda: f"ISREF({self.pick('A1', 'A1:B2', '1', 'OFFSET(A1,1,1)')})",
        )()

    # -- arrays ------------------------------------------------------------------------------
    def array_cond(self):
        c = self.pick("A", "B", "C", "D", "F", "G")
        full = self.full(c)
        if c == "C":
            return f"{full}{self.pick('=', '<>')}{self.pick((Q + 'apple' + Q), (Q + 'pear' + Q), 'C2')}"
        if c == "F":
            return self.pick(full, f"NOT({full})")
        return f"{full}{self.pick('>', '<', '>=', '<>')}{self.pick('2', '5', '10', (Q + '7' + Q))}"

    def array(self, d):
        if d <= 0:
            return self.pick(lambda: self.col_range(), lambda: self.pick("{1,2,3,4}", "{1;2;3}", "{2,\"a\",4,\"5\"}"))()
        a = lambda: self.array(d - 1)  # noqa: E731
        return self.pick(
            lambda: self.col_range(), lambda: f"{a()}{self.pick('*', '+', '-', '/', '^')}{self.num(d - 1)}",
            lambda: f"{self.full('B')}*{self.full(self.pick('A', 'D', 'F', 'G'))}",
            lambda: f"IF({self.array_cond()},{self.full(self.pick('B', 'D', 'C', 'A'))},{self.pick('0', (Q + '' + Q), '-1')})",
            lambda: f"IF({self.array_cond()},{self.full('D')})",
            lambda: f"LEN({self.full(self.pick('A', 'C', 'B'))})", lambda: f"ROW({self.col_range()})",
            lambda: f"ABS({a()})", lambda: f"ROUND({a()},{self.pick('0', '1')})",
            lambda: f"--({self.array_cond()})", lambda: f"({self.array_cond()})*1",
            lambda: f"VALUE({self.full('A')})", lambda: f"N(+{self.full('B')})",
            lambda: f"TRANSPOSE({a()})", lambda: f"SMALL({self.full('B')},{{1,2,3}})",
            lambda: f"LARGE({self.full('D')},ROW(A1:A3))", lambda: f"MOD({self.full('D')},{self.pick('2', '3')})",
            lambda: f"FIND(\"p\",{self.full('C')})", lambda: f"COUNTIF({self.full('C')},{self.full('C')})",
            lambda: f"MATCH({self.full('C')},{self.full('C')},0)", lambda: f"IFERROR({self.full('G')}*1,0)",
            lambda: f"INDEX(B1:D8,0,{self.pick('1', '3')})", lambda: f"MMULT({self.full('D')},{{1,2}})",
            lambda: f"CHOOSE({{1,2}},{self.full('D')},{self.full('B')})",
            lambda: f"{self.full('E')}-DATE(2024,1,1)", lambda: f"YEAR({self.full('E')})",
            lambda: f"MONTH({self.full('E')})", lambda: f"SIGN({self.full('B')})",
            lambda: f"INT({self.full('B')}/{self.pick('3', '7')})",
        )()


def formulas(seed, count, depth=3):
    """`count` formulas (without the leading '=') drawn from the grammar with the given seed,
    each distinct, as (kind, formula) pairs."""
    rng = random.Random(seed)
    g = Gen(rng)
    out, seen = [], set()
    makers = [("num", g.num), ("num", g.num), ("text", g.text), ("logic", g.logic), ("num", g.array_agg),
              ("num", g.stat), ("text", g.text)]
    tries = 0
    while len(out) < count and tries < count * 20:
        tries += 1
        kind, make = rng.choice(makers)
        f = make(rng.randint(1, depth))
        if f not in seen and len(f) < 400:
            seen.add(f)
            out.append((kind, f))
    return out
