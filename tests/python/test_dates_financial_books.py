"""Date and financial worked examples in a workbook that another program wrote: xlsxwriter writes
the inputs (a cell holding serial 60 under a date format, flows and their dates as date cells)
and the formulas, with 0 as every formula's stored value; LibreOffice then saves the same book
again in its own way. Both files are recalculated by `kvtool model-recalc` and every formula
compared with the value of the published formulas (derived by hand or from the formulas in
the comments), so nothing passes by reading back a stored value.

- Serial 60 is the 1900 system's 29 February wherever it is read as a date; negative serials
  are #NUM!; TIME cuts its parts; a time a millionth of a second before midnight is 23:59:59.
- PRICE's coupon is 100 x rate / frequency whatever the redemption; the coupon functions and
  the securities follow their basis; TBILLEQ past half a year solves the bond-equivalent
  quadratic; IPMT takes a fractional period; IRR and XIRR find a rate from a far guess; XIRR
  and XNPV refuse what has no answer."""
import datetime
import json
import math

import xlsxwriter

from test_model_recalc_libreoffice import convert

FLOWS = [-10000, 2750, 4250, 3250, 2750]
FLOW_DATES = [datetime.date(2008, 1, 1), datetime.date(2008, 3, 1), datetime.date(2008, 10, 30),
              datetime.date(2009, 2, 15), datetime.date(2009, 4, 1)]
IRR_FLOWS = [-70000, 12000, 15000, 18000, 21000, 26000]


def long_bill_yield(days, discount):
    price = 100 * (1 - discount * days / 360)
    t = days / 365
    return (-2 * t + 2 * math.sqrt(t * t - (2 * t - 1) * (1 - 100 / price))) / (2 * t - 1)


# (formula, expected): a number (1e-9 relative), a text, or an error's text.
CASES = [
    # Serial 60 (In!A1, shown as a date) and the day functions.
    ("DAY(In!A1)", 29),
    ("MONTH(In!A1)", 2),
    ("YEAR(In!A1)", 1900),
    ("WEEKDAY(In!A1)", 4),
    ('TEXT(In!A1, "yyyy-mm-dd dddd")', "1900-02-29 Wednesday"),
    ('TEXT(In!A1 + 1, "yyyy-mm-dd dddd")', "1900-03-01 Thursday"),
    ("DAY(DATE(1900, 2, 29))", 29),
    ("MONTH(60)", 2),
    ("EDATE(In!A1, 1)", 89),  # 29 March 1900
    ("DAY(-5)", "#NUM!"),
    ("MONTH(-5)", "#NUM!"),
    ("YEAR(-5)", "#NUM!"),
    ("TIME(3.1, 20.7, 0.9)", (3 * 3600 + 20 * 60) / 86400),
    ("HOUR(0.999999999988426)", 23),
    ("MINUTE(0.999999999988426)", 59),
    ("SECOND(0.999999999988426)", 59),
    # Bonds: ten yearly coupons of 6 and a redemption of 130 at 7%.
    ("PRICE(DATE(2020,3,1), DATE(2030,3,1), 0.06, 0.07, 130, 1, 0)",
     130 / 1.07 ** 10 + sum(6 / 1.07 ** k for k in range(1, 11))),
    ("PRICE(DATE(2008,2,15), DATE(2017,11,15), 0.0575, 0.065, 100, 2, 0)", 94.6343616213221),
    ("COUPDAYS(DATE(2020,1,1), DATE(2021,1,1), 1, 2)", 360),
    ("COUPDAYS(DATE(2020,1,1), DATE(2021,1,1), 1, 3)", 365),
    ("COUPDAYS(DATE(2020,1,1), DATE(2021,1,1), 1, 1)", 366),
    ("COUPDAYSNC(DATE(2011,1,25), DATE(2011,11,15), 2, 1)", 110),
    # Odd periods: the published examples (the first to the cent shown, the yields to their
    # digits), the last period at simple interest by hand: 30/360, two quasi periods of 180
    # days, 180 + 60 of them in the odd period, 112 accrued, 68 + 60 left.
    ("ODDFPRICE(DATE(2008,11,11), DATE(2021,3,1), DATE(2008,10,15), DATE(2009,3,1), 0.0785, 0.0625, 100, 2, 1)",
     (113.60, 1e-4)),
    ("ODDFYIELD(DATE(2008,11,11), DATE(2021,3,1), DATE(2008,10,15), DATE(2009,3,1), 0.0575, 84.5, 100, 2, 0)",
     (0.077245542, 1e-8)),
    ("ODDLPRICE(DATE(2008,2,7), DATE(2008,6,15), DATE(2007,10,15), 0.0375, 0.0405, 100, 2, 0)",
     (100 + 1.875 * 240 / 180) / (1 + 128 / 180 * 0.02025) - 1.875 * 112 / 180),
    ("ODDLYIELD(DATE(2008,4,20), DATE(2008,6,15), DATE(2007,12,24), 0.0375, 99.875, 100, 2, 0)", (0.045192, 1e-5)),
    # Accrued interest: 30/360, actual/360 and an issue off the first interest date's schedule
    # (a long first period), whose interest runs from issue: 49 days of 30/360.
    ("ACCRINT(DATE(2008,3,1), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 0)", 50 * 60 / 180),
    ("ACCRINT(DATE(2008,3,1), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 2)", 50 * 61 / 180),
    ("ACCRINT(DATE(2008,3,5), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 0, FALSE)", 50 * 56 / 180),
    ("ACCRINT(DATE(2007,11,14), DATE(2008,8,31), DATE(2008,1,3), 0.1, 1000, 2, 0, FALSE)", 50 * 49 / 180),
    ("ACCRINTM(DATE(2024,1,15), DATE(2024,3,15), 0.1, 1000, 1)", 100 * 60 / 366),
    # Treasury bills.
    ("TBILLEQ(2040, 2400, 0.8)", long_bill_yield(360, 0.8)),
    ("TBILLEQ(DATE(2008,3,31), DATE(2008,6,1), 0.0914)", 365 * 0.0914 / (360 - 62 * 0.0914)),
    ("TBILLPRICE(TRUE, 2400, 0.05)", "#VALUE!"),
    ('TBILLYIELD(2040, 2400, "x")', "#VALUE!"),
    # Periods and rates.
    ("IPMT(0.1, 3.3, 30, 8000)", -788.079957440734),
    ("IPMT(0.1, 0, 30, 8000)", "#NUM!"),
    ("CUMIPMT(0.1, 30, 8000, 1.5, 3.7, 0)", -2384.92346433347),
    ("PV(-1, 20, 300)", "#DIV/0!"),
    ("IRR(In!B1:B6)", 0.0866309480365316),
    ("IRR(In!B1:B6, 17)", 0.0866309480365316),
    ("XIRR(In!C1:C5, In!D1:D5)", 0.373362533518832),
    ("XIRR(In!C1:C5, In!D1:D5, 17)", 0.373362533518832),
    ("XNPV(0.09, In!C1:C5, In!D1:D5)", 2086.64760203154),
    ("XNPV(0.09, In!C1:C5, In!D1:D4)", "#NUM!"),
    ("XIRR({4.157151, -0.000576}, {39448, 39524})", "#NUM!"),
    # The application's argument and edge rules: a logical value (In!E1 holds TRUE) is no number
    # to EOMONTH and EFFECT, nor a text a truth value to DAYS360; no day follows 31 December
    # 9999; ACCRINT sums its quasi-coupon periods (88 of 180 days accrued) or, with calc_method
    # FALSE after the first interest date, counts from issue; an annual bond under actual/360 is
    # a whole period from its next coupon on a coupon date; any type but 0 is 1; nothing comes
    # back from flows that are all negative.
    ("EOMONTH(DATE(2021,1,15), In!E1)", "#VALUE!"),
    ("EFFECT(0.1, In!E1)", "#VALUE!"),
    ('DAYS360(DATE(2021,1,15), DATE(2021,3,31), "x")', "#VALUE!"),
    ("DAY(2958466)", "#NUM!"),
    ("ACCRINT(DATE(2020,12,1), DATE(2021,12,1), DATE(2021,3,1), 0.075, 100, 2, 2, TRUE)", 3.75 * 88 / 180),
    ("ACCRINT(DATE(2021,6,1), DATE(2021,12,1), DATE(2022,3,1), 0.025, 5000, 2, 0, FALSE)", 93.75),
    ("PRICE(DATE(2020,3,1), DATE(2030,3,1), 0.04, 0.05, 155, 1, 2)",
     155 / 1.05 ** 10 + sum(4 / 1.05 ** k for k in range(1, 11))),
    ("PMT(0.2, 3, -200, 10, 5)", 76.83150183150183),
    ("MIRR({-100, -50}, 0.1, 0.12)", -1),
]


def write_book(path):
    wb = xlsxwriter.Workbook(str(path))
    calc, inputs = wb.add_worksheet("Calc"), wb.add_worksheet("In")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    inputs.write_number("A1", 60, date)
    inputs.write_boolean("E1", True)
    for i, v in enumerate(IRR_FLOWS):
        inputs.write_number(i, 1, v)
    for i, (v, d) in enumerate(zip(FLOWS, FLOW_DATES)):
        inputs.write_number(i, 2, v)
        inputs.write_datetime(i, 3, datetime.datetime.combine(d, datetime.time()), date)
    for row, (formula, _) in enumerate(CASES):
        calc.write_formula(row, 0, "=" + formula)
    wb.close()


def mismatches(cells):
    bad = []
    for row, (formula, want) in enumerate(CASES, start=1):
        got = cells.get(f"A{row}", {})
        kind, value = got.get("type"), got.get("value")
        if isinstance(want, str):
            ok = value == want and kind in ("Error", "Str")
        else:
            want, rel = want if isinstance(want, tuple) else (want, 1e-9)
            ok = kind in ("Integer", "Float", "Date") and math.isclose(value, want, rel_tol=rel, abs_tol=1e-12)
        if not ok:
            bad.append((formula, want, got))
    return bad


def recalculated(kvtool, path):
    proc = kvtool("model-recalc", path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return next(s for s in json.loads(proc.stdout)["sheets"] if s["name"] == "Calc")["cells"]


def test_xlsxwriter_book_recalculates_to_the_published_values(kvtool, tmp_path):
    path = tmp_path / "examples.xlsx"
    write_book(path)
    bad = mismatches(recalculated(kvtool, path))
    assert not bad, bad


def test_the_book_as_libreoffice_saves_it_recalculates_alike(kvtool, tmp_path):
    source, out = tmp_path / "src", tmp_path / "out"
    source.mkdir()
    out.mkdir()
    write_book(source / "examples.xlsx")
    convert([source / "examples.xlsx"], out, tmp_path / "profile")
    bad = mismatches(recalculated(kvtool, out / "examples.xlsx"))
    assert not bad, bad
