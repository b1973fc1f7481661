"""The financial functions in a generated workbook, recalculated by `kvtool model-recalc` and by
LibreOffice headless, compared cell for cell within 1e-9 relative.

The Data sheet holds each case's inputs in one row (scalars from column A, a list of flows from
column N, their dates in the same columns of the Dates sheet); the Calc sheet holds the case's
formula in column A of the same row. Dates are plain serials. Formulas are written for
LibreOffice with the _xlfn. prefix its import requires (PDURATION, RRI).

Left out on purpose, because this engine's rules differ there by design:
- coupon schedules after a clamped day (they drift instead of keeping the month end), so
  maturities fall on the 1st to the 27th; basis 1 of the year fractions (the length of the
  actual year, as YEARFRAC takes it, which LibreOffice's securities take otherwise over spans
  of several years);
- US 30/360 (basis 0) from a 31st or from the last day of February, which LibreOffice counts
  from the day itself (COUPDAYSNC, PRICE, YIELD and the year fractions); in the year fractions
  also an end on the 31st (US and European), a start on the 31st (European) and, under basis 0,
  a start in February with an end later that year, where LibreOffice's securities count
  February's actual days;
- PRICE and YIELD in a bond's last coupon period, which this engine prices at simple interest
  over the rest of the period (the closed form YIELD is documented with for it) and LibreOffice
  discounts like any other period; YIELD at negative yields and low prices, where LibreOffice's
  iteration stops short of the last digits; PRICE and YIELD of annual coupons under actual/360
  and actual/365, whose next coupon is the period's days less those accrued here, the actual
  days there;
- ACCRINT under the actual-day bases 1 to 3 or with a calc_method (LibreOffice 7.4 reads none
  and counts the year fraction where the quasi-coupon periods are summed here, each accrued
  over its nominal days), DB with a fractional month, AMORLINC (no rounding);
- EUROCONVERT with triangulation or into PTE or GRD, which LibreOffice rounds to 2 places; the
  T-bill functions, which LibreOffice 7.4 computes otherwise than the usual formula; the
  odd-first-period functions, which it lacks or models otherwise, and the odd last period under
  the actual-day bases 1 to 3.
IRR gets a guess near its rate: LibreOffice gives up after 20 steps, too few from the default
guess over a long series."""
import datetime
import json
import math
import random
import re
import subprocess

import openpyxl

from lo_literal_calls import array, call, mismatches
from test_recalc_libreoffice import soffice

EPOCH = datetime.datetime(1899, 12, 30)
FLOW_COL = 14  # column N


def serial(d):
    return (datetime.datetime(d.year, d.month, d.day) - EPOCH).days


def random_date(rng, lo_year=1995, hi_year=2045):
    start, end = serial(datetime.date(lo_year, 1, 1)), serial(datetime.date(hi_year, 12, 31))
    return rng.randint(start, end)


def to_date(s):
    return (EPOCH + datetime.timedelta(days=s)).date()


def maturity_after(rng, settlement, max_years=30):
    """A maturity later than settlement, on a day of month that every calendar keeps."""
    d = to_date(settlement)
    year = d.year + rng.randint(0, max_years)
    while True:
        # Not the 28th either: coupon dates on 28 February are month ends under US 30/360.
        m = serial(datetime.date(year, rng.randint(1, 12), rng.randint(1, 27)))
        if m > settlement:
            return m
        year += 1


def us_30_360_end_of_month(s):
    """A 31st or the last day of February: dates whose US 30/360 counts LibreOffice makes
    otherwise (it leaves a start on the last day of February, and an end on the 31st after a
    start on the 30th, as they are)."""
    d = to_date(s)
    return d.day == 31 or (d.month == 2 and to_date(s + 1).month == 3)


def settlement_for(rng, basis):
    while True:
        s = random_date(rng)
        if not (basis == 0 and us_30_360_end_of_month(s)):
            return s


class Book:
    """Cases: a formula with {0}, {1}, ... for its scalar inputs, {flows} and {dates} for its
    lists."""

    def __init__(self):
        self.cases = []

    def add(self, formula, scalars, flows=None, dates=None):
        self.cases.append((formula, scalars, flows or [], dates or []))

    def formula(self, row, case):
        text, scalars, flows, dates = case
        refs = {str(i): f"Data!{openpyxl.utils.get_column_letter(i + 1)}{row}" for i in range(len(scalars))}
        if flows:
            last = openpyxl.utils.get_column_letter(FLOW_COL + len(flows) - 1)
            first = openpyxl.utils.get_column_letter(FLOW_COL)
            refs["flows"] = f"Data!{first}{row}:{last}{row}"
            refs["dates"] = f"Dates!{first}{row}:{last}{row}"
        return re.sub(r"\{(\w+)\}", lambda m: refs[m.group(1)], text)

    def save(self, path, for_libreoffice):
        wb = openpyxl.Workbook()
        data = wb.active
        data.title = "Data"
        dates = wb.create_sheet("Dates")
        calc = wb.create_sheet("Calc")
        for row, case in enumerate(self.cases, start=1):
            _, scalars, flows, ds = case
            for i, v in enumerate(scalars):
                data.cell(row, i + 1, v)
            for i, v in enumerate(flows):
                data.cell(row, FLOW_COL + i, v)
            for i, v in enumerate(ds):
                dates.cell(row, FLOW_COL + i, v)
            text = self.formula(row, case)
            if for_libreoffice:
                text = re.sub(r"\b(PDURATION|RRI)\(", r"_xlfn.\1(", text)
            calc.cell(row, 1, "=" + text)
        wb.save(path)


def annuity(rng):
    return rng.uniform(0.0005, 0.05), rng.randint(1, 120), rng.uniform(-1e5, 1e5), rng.choice(
        [0.0, rng.uniform(-1e4, 1e4)]), rng.randint(0, 1)


def pmt_of(rate, nper, pv, fv, typ):
    t = (1 + rate) ** nper
    return -rate * (t * pv + fv) / ((t - 1) * (1 + rate * typ))


def add_time_value(book, rng):
    for _ in range(30):
        rate, nper, pv, fv, typ = annuity(rng)
        pmt = pmt_of(rate, nper, pv, fv, typ)
        per = rng.randint(1, nper)
        start = rng.randint(1, nper)
        end = rng.randint(start, nper)
        book.add("PMT({0}, {1}, {2}, {3}, {4})", [rate, nper, pv, fv, typ])
        book.add("PV({0}, {1}, {2}, {3}, {4})", [rate, nper, pmt, fv, typ])
        book.add("FV({0}, {1}, {2}, {3}, {4})", [rate, nper, pmt, pv, typ])
        book.add("NPER({0}, {1}, {2}, {3}, {4})", [rate, pmt, pv, fv, typ])
        book.add("RATE({0}, {1}, {2}, {3}, {4})", [nper, pmt, pv, fv, typ])
        book.add("IPMT({0}, {1}, {2}, {3}, {4}, {5})", [rate, per, nper, pv, fv, typ])
        book.add("PPMT({0}, {1}, {2}, {3}, {4}, {5})", [rate, per, nper, pv, fv, typ])
        book.add("CUMIPMT({0}, {1}, {2}, {3}, {4}, {5})", [rate, nper, abs(pv), start, end, typ])
        book.add("CUMPRINC({0}, {1}, {2}, {3}, {4}, {5})", [rate, nper, abs(pv), start, end, typ])
        book.add("ISPMT({0}, {1}, {2}, {3})", [rate, per, nper, pv])
        book.add("PDURATION({0}, {1}, {2})", [rate, abs(pv) + 1, abs(pv) + rng.uniform(1, 1e5)])
        book.add("RRI({0}, {1}, {2})", [nper, abs(pv) + 1, rng.uniform(1, 2e5)])
        book.add("EFFECT({0}, {1})", [rate * 12, rng.randint(1, 365)])
        book.add("NOMINAL({0}, {1})", [rate * 12, rng.randint(1, 365)])
        book.add("FVSCHEDULE({0}, {flows})", [pv], [rng.uniform(-0.05, 0.05) for _ in range(rng.randint(1, 40))])


def add_cash_flows(book, rng):
    for _ in range(30):
        n = rng.randint(2, 120)
        rate = rng.uniform(0.0005, 0.05)
        returns = [rng.uniform(1, 1000) for _ in range(n - 1)]
        outlay = -sum(v / (1 + rate) ** (i + 1) for i, v in enumerate(returns)) * rng.uniform(0.9, 1.1)
        flows = [outlay] + returns
        book.add("NPV({0}, {flows})", [rng.uniform(0, 0.05)], flows)
        # A guess near the rate: LibreOffice stops its iteration after 20 steps, too few from 0.1
        # for a long series.
        book.add("IRR({flows}, {0})", [rate * rng.uniform(0.8, 1.2)], flows)
        book.add("MIRR({flows}, {0}, {1})", [rng.uniform(0, 0.05), rng.uniform(0, 0.05)], flows)
        d0 = random_date(rng)
        dates = [d0] + sorted(d0 + rng.randint(1, 3650) for _ in range(n - 1))
        book.add("XNPV({0}, {flows}, {dates})", [rng.uniform(0, 0.05)], flows, dates)
        book.add("XIRR({flows}, {dates})", [], flows, dates)


def add_depreciation(book, rng):
    for _ in range(30):
        cost = rng.uniform(1e3, 1e6)
        salvage = cost * rng.uniform(0.01, 0.3)
        life = rng.randint(3, 40)
        per = rng.randint(1, life - 1)
        book.add("SLN({0}, {1}, {2})", [cost, salvage, life])
        book.add("SYD({0}, {1}, {2}, {3})", [cost, salvage, life, per])
        book.add("DDB({0}, {1}, {2}, {3}, {4})", [cost, salvage, life, per, rng.choice([1.5, 2, 2.5])])
        # DB over its whole schedule: the last year of the life and the shortened year after it.
        book.add("DB({0}, {1}, {2}, {3}, {4})", [cost, salvage, life, rng.randint(1, life + 1), rng.randint(1, 12)])
        book.add("DB({0}, {1}, {2}, {3})", [cost, salvage, life, rng.randint(life - 1, life)])
        # AMORDEGRC on actual days (bases 2 and 3), from a purchase within the first year, over
        # rates whose lives take each coefficient, up to past the end of the schedule.
        purchased = random_date(rng, 2000, 2030)
        book.add("AMORDEGRC({0}, {1}, {2}, {3}, {4}, {5}, {6})",
                 [round(cost, 2), purchased, purchased + rng.randint(1, 365), round(salvage, 2), rng.randint(0, 12),
                  rng.choice([0.5, 0.3, 0.25, 0.2, 0.18, 0.15, 0.1]), rng.choice([2, 3])])
        start = rng.randint(0, life - 1)
        end = rng.randint(start + 1, life)
        book.add("VDB({0}, {1}, {2}, {3}, {4}, {5}, {6})",
                 [cost, salvage, life, start, end, rng.choice([1.5, 2, 3]), rng.randint(0, 1)])


EURO = ["BEF", "LUF", "DEM", "ESP", "FRF", "IEP", "ITL", "NLG", "ATS", "FIM", "SIT", "EUR"]


def add_currency(book, rng):
    for _ in range(40):
        src = rng.choice(EURO + ["PTE", "GRD"])
        tgt = rng.choice(EURO)
        book.add(f'EUROCONVERT({{0}}, "{src}", "{tgt}", {{1}})', [round(rng.uniform(-1e5, 1e5), 2), rng.randint(0, 1)])
        fraction = rng.choice([1, 2, 4, 8, 10, 16, 32, 64, 100, 128, 256, 1000])
        book.add("DOLLARDE({0}, {1})", [round(rng.uniform(-500, 500), 3), fraction])
        book.add("DOLLARFR({0}, {1})", [rng.uniform(-500, 500), fraction])


def add_coupons(book, rng):
    for _ in range(60):
        basis = rng.randint(0, 4)
        freq = rng.choice([1, 2, 4])
        s = settlement_for(rng, basis)
        m = maturity_after(rng, s)
        args = [s, m, freq, basis]
        for fn in ("COUPPCD", "COUPNCD", "COUPNUM", "COUPDAYBS", "COUPDAYSNC", "COUPDAYS"):
            book.add(fn + "({0}, {1}, {2}, {3})", args)


def one_period_left(s, m, freq):
    """Whether settlement lies in the last coupon period (maturities fall on the 1st to the
    27th, so stepping back a period keeps the day)."""
    d = to_date(m)
    index = d.year * 12 + d.month - 1 - 12 // freq
    return s >= serial(datetime.date(index // 12, index % 12 + 1, d.day))


def add_bonds(book, rng):
    for _ in range(60):
        basis = rng.choice([0, 1, 2, 3, 4])
        freq = rng.choice([1, 2, 4])
        s = settlement_for(rng, basis)
        m = maturity_after(rng, s)
        redemption = rng.choice([100, 105.5, 96])
        rate, yld = rng.uniform(0.02, 0.1), rng.uniform(0.001, 0.1)
        # A price near the one at a moderate positive yield: LibreOffice's yield iteration stops
        # short of the last digits at negative yields and at low prices.
        span = (m - s) / 365.25 * freq  # coupon periods to maturity
        n = math.ceil(span)
        x, coupon, target = span - (n - 1), 100 * rate / freq, rng.uniform(0.005, 0.1) / freq
        price = (sum(coupon / (1 + target) ** (x + k) for k in range(n)) + 100 / (1 + target) ** (x + n - 1)
                 - coupon * (1 - x))
        if not one_period_left(s, m, freq) and not (freq == 1 and basis in (2, 3)):
            book.add("PRICE({0}, {1}, {2}, {3}, {4}, {5}, {6})", [s, m, rate, yld, redemption, freq, basis])
            book.add("YIELD({0}, {1}, {2}, {3}, {4}, {5}, {6})", [s, m, rate, price, redemption, freq, basis])
        if basis not in (1, 2, 3):
            book.add("DURATION({0}, {1}, {2}, {3}, {4}, {5})", [s, m, rate, yld, freq, basis])
            book.add("MDURATION({0}, {1}, {2}, {3}, {4}, {5})", [s, m, rate, yld, freq, basis])


def add_securities(book, rng):
    for _ in range(40):
        basis = rng.choice([0, 2, 3, 4])
        # LibreOffice's 30/360 year fractions keep a 31st (European) and an end on the 31st (US),
        # and under US 30/360 count February's actual days from a start in February to an end
        # later in the same year.
        while True:
            s = settlement_for(rng, basis)
            m = s + rng.randint(1, 3650)
            if basis == 4 and 31 in (to_date(s).day, to_date(m).day):
                continue
            if basis == 0 and (to_date(s).month == 2 or to_date(m).day == 31):
                continue
            break
        book.add("DISC({0}, {1}, {2}, {3}, {4})", [s, m, rng.uniform(50, 99), 100, basis])
        book.add("PRICEDISC({0}, {1}, {2}, {3}, {4})", [s, m, rng.uniform(0, 0.09), rng.uniform(90, 110), basis])
        book.add("YIELDDISC({0}, {1}, {2}, {3}, {4})", [s, m, rng.uniform(50, 99), 100, basis])
        book.add("RECEIVED({0}, {1}, {2}, {3}, {4})", [s, m, rng.uniform(1e3, 1e6), rng.uniform(0, 0.09), basis])
        book.add("INTRATE({0}, {1}, {2}, {3}, {4})", [s, m, rng.uniform(1e3, 1e6), rng.uniform(1e3, 1e6), basis])
        book.add("ACCRINTM({0}, {1}, {2}, {3}, {4})", [s, m, rng.uniform(0, 0.1), rng.uniform(100, 1e4), basis])
        # Interest at maturity, with the interest accrued from issue to settlement taken off; the
        # 30/360 bases only on days that both programs count alike.
        issue = s - rng.randint(1, 1500)
        if basis in (0, 4) and any(to_date(d).day > 28 or to_date(d).month == 2 for d in (issue, s, m)):
            continue
        rate = rng.uniform(0.01, 0.1)
        book.add("PRICEMAT({0}, {1}, {2}, {3}, {4}, {5})", [s, m, issue, rate, rng.uniform(0.01, 0.1), basis])
        book.add("YIELDMAT({0}, {1}, {2}, {3}, {4}, {5})", [s, m, issue, rate, rng.uniform(85, 115), basis])
        # Accrued interest since issue, settlement before or after the first interest date.
        if basis in (2, 3):
            continue
        book.add("ACCRINT({0}, {1}, {2}, {3}, {4}, {5}, {6})",
                 [issue, issue + rng.randint(1, 400), s, rate, rng.uniform(100, 1e4), rng.choice([1, 2, 4]), basis])


def add_odd_last(book, rng):
    """ODDLPRICE and ODDLYIELD under 30/360, on days that both programs count alike, with odd
    last periods shorter and longer than a regular one."""
    while len([c for c in book.cases if c[0].startswith("ODDL")]) < 60:
        basis, freq = rng.choice([0, 4]), rng.choice([1, 2, 4])
        last = random_date(rng, 1995, 2040)
        s = last + rng.randint(1, 400)
        m = s + rng.randint(1, 500)
        if any(to_date(d).day > 28 or to_date(d).month == 2 for d in (last, s, m)):
            continue
        rate, yld = rng.uniform(0.01, 0.1), rng.uniform(0.005, 0.1)
        book.add("ODDLPRICE({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7})", [s, m, last, rate, yld, 100, freq, basis])
        book.add("ODDLYIELD({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7})",
                 [s, m, last, rate, rng.uniform(95, 105), 100, freq, basis])


def same(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if isinstance(theirs, datetime.datetime):
        theirs = (theirs - EPOCH).days
    if kind == "Error":
        return theirs == value
    if kind not in ("Integer", "Float", "Date") or isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
        return False
    return math.isclose(value, theirs, rel_tol=1e-9, abs_tol=1e-9)


def test_financial_functions_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(44_2026)
    book = Book()
    for add in (add_time_value, add_cash_flows, add_depreciation, add_currency, add_coupons, add_bonds,
                add_securities, add_odd_last):
        add(book, rng)
    plain, lo_in, out_dir = tmp_path / "fin.xlsx", tmp_path / "lo" / "fin.xlsx", tmp_path / "out"
    lo_in.parent.mkdir()
    out_dir.mkdir()
    book.save(plain, for_libreoffice=False)
    book.save(lo_in, for_libreoffice=True)
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir), str(lo_in)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    proc = kvtool("model-recalc", plain)
    assert proc.returncode == 0, proc.stderr
    ours = json.loads(proc.stdout)
    calc = next(s for s in ours["sheets"] if s["name"] == "Calc")["cells"]
    theirs = openpyxl.load_workbook(out_dir / "fin.xlsx", data_only=True)["Calc"]
    mismatches = []
    for row, case in enumerate(book.cases, start=1):
        cell = f"A{row}"
        if not same(calc[cell], theirs[cell].value):
            mismatches.append((book.formula(row, case), case[1], calc[cell], theirs[cell].value))
    assert not mismatches, f"{len(mismatches)} of {len(book.cases)} differ: {mismatches[:8]}"


def domain_calls(rng):
    """Calls at and past the edges of the financial functions' domains, with literal arguments:
    fractional periods and counts, zero and negative rates, amounts and yields, guesses, VDB's
    switch flag, maturities past a year for the T-bill functions and loss-making cash flows.

    Left out besides the list at the top: ISPMT with nper 0 (#DIV/0! here as Excel gives it,
    #NUM! there); IPMT and PPMT with a period between nper and nper + 1 (computed here as Excel
    allows, #VALUE! there); SLN and SYD with a life or period of 0 or less (#DIV/0! and #NUM! here,
    computed there); MIRR at a reinvestment rate of -1; EFFECT at a rate of exactly 0, which
    LibreOffice computes where Excel documents #NUM!; DOLLARDE and DOLLARFR with a fraction
    below 1, #DIV/0! as Excel documents, #VALUE! there; TBILLPRICE past a year (LibreOffice
    prices it); RRI with a future value of 0 or less (-1 or 0 there); TBILLEQ and TBILLYIELD
    within a year, which LibreOffice 7.4 computes otherwise than the usual formula."""
    u = lambda a, b, nd=4: round(rng.uniform(a, b), nd)
    cases = []

    def add(name, *args):
        cases.append((call(name, *args), None, False))

    for _ in range(25):
        rate = rng.choice([u(0.0005, 0.02, 6), 0, -u(0.001, 0.01), u(0.05, 0.3)])
        nper = rng.choice([rng.randint(1, 360), u(1, 60, 2)])
        pv, fv, typ = u(-1e5, 1e5, 2), rng.choice([0, u(-1e4, 1e4, 2)]), rng.randint(0, 1)
        per = rng.choice([rng.randint(1, max(1, int(nper))), 0, int(nper) + 1 if nper == int(nper) else int(nper) + 2])
        add("PMT", rate, nper, pv, fv, typ)
        add("IPMT", rate, per, nper, pv, fv, typ)
        add("PPMT", rate, per, nper, pv, fv, typ)
        add("FV", rate, nper, u(-1000, 1000, 2), pv, typ)
        add("PV", rate, nper, u(-1000, 1000, 2), fv, typ)
        add("NPER", rate, u(-2000, 2000, 2), pv, fv, typ)
        add("RATE", nper, u(-2000, 0, 2), abs(pv) + 1, fv, typ)
        add("RATE", nper, u(-2000, 0, 2), abs(pv) + 1, fv, typ, rng.choice([0.01, 0.1, -0.5]))
        start, end = rng.randint(0, 12), rng.randint(0, 14)
        add("CUMIPMT", rng.choice([abs(rate), -0.01]), rng.randint(1, 24), rng.choice([abs(pv) + 1, 0]), start, end,
            rng.choice([0, 1, 2]))
        add("CUMPRINC", rate, rng.randint(1, 24), rng.choice([abs(pv) + 1, -abs(pv)]), start, end, typ)
        ispmt_per, ispmt_nper = rng.choice([per, u(0, 10, 1)]), rng.choice([nper, 0])
        if ispmt_nper:
            add("ISPMT", rate, ispmt_per, ispmt_nper, pv)
        add("RRI", rng.choice([rng.randint(1, 30), 0, -2]), rng.choice([u(1, 1e4, 2), 0]), u(1, 1e4, 2))
        add("PDURATION", rng.choice([u(0.001, 0.1), 0, -0.1]), rng.choice([u(1, 1e4, 2), 0]), rng.choice([u(1, 1e4, 2), -5]))
        add("EFFECT", rng.choice([u(0.001, 0.2), -0.1]), rng.choice([rng.randint(1, 365), u(1, 12, 1), 0.5]))
        add("NOMINAL", rng.choice([u(0.001, 0.2), 0, -0.1]), rng.choice([rng.randint(1, 365), u(1, 12, 1), 0.5]))
        add("FVSCHEDULE", u(-1000, 1000, 2), array([u(-0.1, 0.1) for _ in range(rng.randint(1, 6))]))
        add("DOLLARDE", u(-100, 100, rng.choice([2, 3])), rng.choice([16, 32, 8, 3, 10, 100, 2.5, 17.9, -2]))
        add("DOLLARFR", u(-100, 100), rng.choice([16, 32, 8, 3, 10, 100, 2.5, 17.9, -2]))

        cost = u(1e3, 1e5, 2)
        salvage = round(cost * rng.uniform(0, 0.3), 2)
        life = rng.randint(2, 30)
        add("SLN", cost, salvage, rng.choice([life, u(1, 20, 1)]))
        add("SYD", cost, salvage, life, rng.randint(1, life))
        add("DDB", cost, salvage, life, rng.choice([rng.randint(1, life), 0, -1]), rng.choice([2, 1.5, 3, 0]))
        add("DB", cost, salvage, life, rng.choice([rng.randint(1, life), 0]), rng.choice([12, 6, 1, 0, 13]))
        s, e = sorted([u(0, life, 1), u(0, life, 1)])
        add("VDB", cost, salvage, life, s, e, rng.choice([2, 1.5, 3]), rng.choice([True, False]))
        add("VDB", cost, salvage, life, rng.choice([e, -1]), rng.choice([s, life + 5]))

        d = serial(datetime.date(rng.randint(2000, 2030), rng.randint(1, 12), rng.randint(1, 27)))
        m = maturity_after(rng, d, 20)
        basis, freq = rng.choice([0, 4]), rng.choice([1, 2, 4])
        cpn, yld = rng.choice([u(0.01, 0.1, 3), -0.01]), rng.choice([u(0.01, 0.1, 3), -0.01])
        add("PRICE", d, rng.choice([m, d]), cpn, yld, 100, rng.choice([freq, 3]), rng.choice([basis, 5]))
        add("YIELD", d, m, cpn, rng.choice([u(85, 115, 2), 0]), 100, freq, basis)
        add("DURATION", d, rng.choice([m, d]), cpn, yld, freq, basis)
        add("MDURATION", d, m, cpn, yld, freq, basis)
        add("ACCRINTM", d, d + rng.randint(1, 800), rng.choice([u(0.01, 0.1, 3), 0, -0.01]), rng.choice([1000, 0]), basis)
        add("TBILLEQ", d, d + rng.randint(400, 700), u(0.01, 0.1))
        add("TBILLEQ", d, d + rng.randint(1, 300), rng.choice([0, -0.01]))
        add("TBILLYIELD", d, d + rng.randint(400, 700), u(90, 99.9, 3))
        add("TBILLYIELD", d, d + rng.randint(1, 300), rng.choice([0, -1]))
        add("TBILLPRICE", d, d + rng.randint(1, 300), rng.choice([0, -0.01]))

        n = rng.randint(2, 12)
        flows = [-u(100, 5000, 2)] + [u(10, 1000, 2) for _ in range(n - 1)]
        flows_text = array(flows)
        dates = [d] + sorted(d + rng.randint(1, 2000) for _ in range(n - 1))
        add("NPV", u(0, 0.1), flows_text)
        add("IRR", flows_text)
        add("IRR", flows_text, rng.choice([0.05, -0.5]))
        add("MIRR", flows_text, u(0, 0.1, 3), u(0, 0.1, 3))
        add("XNPV", rng.choice([u(0, 0.1), 0]), flows_text, array(dates))
        add("XIRR", flows_text, array(dates))
        add("XIRR", flows_text, array(dates), rng.choice([0.05, 0.5, -0.5]))
    return cases


def solves_rate(text, rate):
    """Whether a RATE call's result solves the annuity equation: the payments and the future
    value discounted at the rate repay the present value, within 1e-9 of the amounts; and
    whether an IRR or XIRR call's result discounts its flows to 0, within 1e-9 of the flows
    (from a guess where LibreOffice's iteration finds nothing)."""
    if text.startswith(("IRR(", "XIRR(")):
        lists = [[float(x) for x in m.split(",")] for m in re.findall(r"\{([^}]*)\}", text)]
        flows = lists[0]
        times = [(d - lists[1][0]) / 365 for d in lists[1]] if text.startswith("XIRR(") else range(len(flows))
        if rate <= -1:
            return False
        residual = sum(v / (1 + rate) ** t for v, t in zip(flows, times))
        return abs(residual) <= 1e-9 * sum(abs(v) / (1 + rate) ** t for v, t in zip(flows, times))
    args = [float(a) if a.strip() else 0.0 for a in text[len("RATE("):-1].split(",")]
    n, pmt, pv = args[:3]
    fv = args[3] if len(args) > 3 else 0.0
    typ = args[4] if len(args) > 4 else 0.0
    if not text.startswith("RATE(") or rate <= -1:
        return False
    v = (1 + rate) ** -n
    residual = pv + pmt * (1 + rate * typ) * (1 - v) / rate + fv * v
    return abs(residual) <= 1e-9 * max(abs(pv), abs(pmt) * n, abs(fv))


def test_financial_domain_edges_match_libreoffice(kvtool, tmp_path):
    bad, kinds = mismatches(kvtool, tmp_path, domain_calls(random.Random(16_12_2026)), solves_rate)
    assert not bad, f"{len(bad)} differ: {bad[:10]}"
    assert {"Float", "#NUM!"} <= kinds
