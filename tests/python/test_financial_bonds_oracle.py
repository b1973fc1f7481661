"""Coupon schedules, bond prices and yields through `kvtool eval --batch`.

The coupon dates are checked against dateutil's relativedelta stepped one period at a time
from maturity, each step from the date just found (so a day clamped at a short month stays
clamped, as the engine's schedule drifts), on random dates that favour month ends. The price
and yield functions are checked as round trips over random bonds of up to 30 years in every
basis and frequency: the yield found for the price at y is y again."""
import datetime
import random

from dateutil.relativedelta import relativedelta

from test_financial_tvm_oracle import number, run_batch

EPOCH = datetime.date(1899, 12, 30)


def serial(d):
    return (d - EPOCH).days


def random_date(rng, lo=1901, hi=2090):
    year = rng.randint(lo, hi)
    month = rng.randint(1, 12)
    last = (datetime.date(year + month // 12, month % 12 + 1, 1) - datetime.timedelta(days=1)).day
    day = rng.choice([last, last, last - 1, rng.randint(1, last)])
    return datetime.date(year, month, day)


def days360(a, b, european):
    """The 30/360 count: European turns a 31st into the 30th on both sides; US turns a start on
    the 31st or on the last day of February into the 30th, and an end on the 31st into the 30th
    when the start's day is then 30 or more."""
    d1, d2 = a.day, b.day
    if european:
        d1, d2 = min(d1, 30), min(d2, 30)
    else:
        feb_end = a.month == 2 and (a + datetime.timedelta(days=1)).month == 3
        if d1 == 31 or feb_end:
            d1 = 30
        if d2 == 31 and d1 >= 30:
            d2 = 30
    return 360 * (b.year - a.year) + 30 * (b.month - a.month) + d2 - d1


def day_count(a, b, basis):
    if basis in (0, 4):
        return days360(a, b, basis == 4)
    return (b - a).days


def schedule(settlement, maturity, freq):
    months = 12 // freq
    nxt = maturity
    while True:
        prev = nxt + relativedelta(months=-months)
        if settlement >= prev:
            break
        nxt = prev
    count, d = 0, nxt
    while d <= maturity:
        count += 1
        d = d + relativedelta(months=months)
    return prev, nxt, count


def test_coupon_dates_match_relativedelta_steps(kvtool):
    rng = random.Random(4411)
    cases, expect = [], []
    for _ in range(400):
        settlement = random_date(rng)
        maturity = settlement + datetime.timedelta(days=rng.randint(1, 30 * 366))
        if rng.random() < 0.6:  # a month end, where the steps drift
            maturity = maturity.replace(day=1) + relativedelta(months=1) - datetime.timedelta(days=1)
            if maturity <= settlement:
                continue
        freq = rng.choice([1, 2, 4])
        basis = rng.randint(0, 4)
        pcd, ncd, count = schedule(settlement, maturity, freq)
        cells = {"A1": serial(settlement), "A2": serial(maturity), "A3": freq, "A4": basis}
        for fn, want in (("COUPPCD", ("Date", serial(pcd))), ("COUPNCD", ("Date", serial(ncd))),
                         ("COUPNUM", ("Integer", count)),
                         ("COUPDAYBS", ("Float", day_count(pcd, settlement, basis)))):
            cases.append((f"{fn}(A1, A2, A3, A4)", cells))
            expect.append(want)
    results = run_batch(kvtool, cases)
    bad = [(f, c, r, e) for (f, c), r, e in zip(cases, results, expect)
           if r.get("value") != {"type": e[0], "value": e[1]}]
    assert not bad, bad[:5]


def bond(rng):
    settlement = random_date(rng, 1950, 2060)
    maturity = settlement + datetime.timedelta(days=rng.randint(1, 30 * 365))
    return {"A1": serial(settlement), "A2": serial(maturity), "A3": rng.uniform(0, 0.15),
            "A4": rng.uniform(0, 0.25), "A5": rng.choice([100.0, rng.uniform(50, 150)]),
            "A6": rng.choice([1, 2, 4]), "A7": rng.randint(0, 4)}


def assert_round_trips(kvtool, cases, wanted):
    results = run_batch(kvtool, cases)
    bad = [(f, c, r) for (f, c), r, want in zip(cases, results, wanted) if abs(number(r) - want) > 1e-10]
    assert not bad, bad[:5]


def test_yield_of_price_is_the_yield(kvtool):
    rng = random.Random(4412)
    cases, wanted = [], []
    for _ in range(300):
        cells = bond(rng)
        cases.append(("YIELD(A1, A2, A3, PRICE(A1, A2, A3, A4, A5, A6, A7), A5, A6, A7)", cells))
        wanted.append(cells["A4"])
    assert_round_trips(kvtool, cases, wanted)


def test_modified_duration_is_duration_over_one_period_of_yield(kvtool):
    rng = random.Random(4413)
    cases = []
    for _ in range(200):
        cells = bond(rng)
        cases += [("MDURATION(A1, A2, A3, A4, A6, A7)", cells), ("DURATION(A1, A2, A3, A4, A6, A7)", cells)]
    results = run_batch(kvtool, cases)
    for i in range(0, len(cases), 2):
        cells = cases[i][1]
        modified, macaulay = number(results[i]), number(results[i + 1])
        assert abs(modified - macaulay / (1 + cells["A4"] / cells["A6"])) <= 1e-13 * abs(modified), cases[i]


def test_odd_period_yields_of_prices_are_the_yields(kvtool):
    rng = random.Random(4414)
    cases, wanted = [], []
    for _ in range(300):
        freq = rng.choice([1, 2, 4])
        months = 12 // freq
        basis = rng.randint(0, 4)
        rate, yld, redemption = rng.uniform(0, 0.15), rng.uniform(-0.02, 0.25), rng.choice([100.0, rng.uniform(50, 150)])
        # Odd first period: issue < settlement < first coupon <= maturity, maturity whole periods on.
        issue = random_date(rng, 1950, 2060)
        settlement = issue + datetime.timedelta(days=rng.randint(1, 200))
        first = settlement + datetime.timedelta(days=rng.randint(1, 400))
        maturity = first + relativedelta(months=months * rng.randint(0, 30 * freq))
        cells = {"A1": serial(settlement), "A2": serial(maturity), "A3": serial(issue), "A4": serial(first),
                 "A5": rate, "A6": yld, "A7": redemption, "A8": freq, "A9": basis}
        cases.append(("ODDFYIELD(A1, A2, A3, A4, A5, ODDFPRICE(A1, A2, A3, A4, A5, A6, A7, A8, A9), A7, A8, A9)",
                      cells))
        wanted.append(yld)
        # Odd last period: last interest < settlement < maturity, within a few periods.
        last = random_date(rng, 1950, 2060)
        settlement = last + datetime.timedelta(days=rng.randint(1, 300))
        maturity = settlement + datetime.timedelta(days=rng.randint(1, 500))
        cells = {"A1": serial(settlement), "A2": serial(maturity), "A3": serial(last), "A4": rate, "A5": yld,
                 "A6": redemption, "A7": freq, "A8": basis}
        cases.append(("ODDLYIELD(A1, A2, A3, A4, ODDLPRICE(A1, A2, A3, A4, A5, A6, A7, A8), A6, A7, A8)", cells))
        wanted.append(yld)
    assert_round_trips(kvtool, cases, wanted)
