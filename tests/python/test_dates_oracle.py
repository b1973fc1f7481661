"""The date and time functions through `kvtool eval`, against Python's datetime, dateutil and
numpy's business-day functions.

Large sweeps run as one formula per block: the expected values go into a grid file, and
FILTER(SEQUENCE(1, n), TOROW(MAP(grid columns, LAMBDA(..., check)))) returns the rows on which the
engine disagrees (a check that fails to evaluate counts as a disagreement). Smaller sets run
through `kvtool eval --batch`, one formula per line."""
import datetime as dt
import json
import os
import random
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from dateutil.relativedelta import relativedelta

EPOCH = dt.date(1899, 12, 30)  # serial 61 and later: EPOCH + serial days
LAST = 2958465                 # 31 December 9999


def serial(d):
    return (d - EPOCH).days


def day(s):
    return EPOCH + dt.timedelta(days=s)


def mismatched_rows(kvtool, tmp_path, columns, params, check, block=250_000):
    """The 0-based row indices on which the formula body `check` over `params` is not FALSE;
    `columns` holds one sequence of numbers or texts per parameter, written as grid columns.
    Blocks of rows run as separate kvtool processes, a few at a time."""
    columns = [[str(v) for v in col] for col in columns]
    total = len(columns[0])
    cols = "ABCDEFGHIJ"[:len(params)]

    def run(start):
        n = min(block, total - start)
        grid = tmp_path / f"grid{start}.tsv"
        grid.write_text("\n".join(map("\t".join, zip(*(col[start:start + n] for col in columns)))) + "\n")
        ranges = ", ".join(f"{c}1:{c}{n}" for c in cols)
        formula = (f"=FILTER(SEQUENCE(1, {n}), TOROW(MAP({ranges}, LAMBDA({', '.join(params)}, "
                   f"IFERROR({check}, TRUE)))), 0)")
        proc = kvtool("eval", formula, "--grid-file", grid)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        out = json.loads(proc.stdout)
        assert "error" not in out, out
        value = out["value"]
        found = value["value"] if value["type"] == "Array" else [value]  # one row comes back bare
        assert all(v["type"] == "Integer" for v in found), value
        return [start + v["value"] - 1 for v in found if v["value"] != 0]  # 0: no row

    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        return sorted(i for part in pool.map(run, range(0, total, block)) for i in part)


def rows_of(bad, columns, limit=10):
    return [tuple(col[i] for col in columns) for i in bad[:limit]]


def batch(kvtool, formulas, cells=None):
    """Results of `kvtool eval --batch` for each formula, as (type, value) or ("failure", text)."""
    lines = [json.dumps({"formula": f, "cells": (cells[i] if cells else {})}) for i, f in enumerate(formulas)]
    proc = kvtool("eval", "--batch", input_text="\n".join(lines) + "\n")
    assert proc.returncode == 0, proc.stderr
    out = []
    for line in proc.stdout.splitlines():
        r = json.loads(line)
        out.append(("failure", r["error"]) if "error" in r else (r["value"]["type"], r["value"]["value"]))
    assert len(out) == len(formulas)
    return out


# WEEKDAY return types, each as (type, Python weekday of its day 1 with Monday 0, first value).
WEEKDAY_TYPES = [(1, 6, 1), (2, 0, 1), (3, 0, 0), (11, 0, 1), (12, 1, 1), (13, 2, 1), (14, 3, 1), (15, 4, 1),
                 (16, 5, 1), (17, 6, 1)]
# WEEKNUM return types and the first day of their weeks (Python weekday, Monday 0).
WEEKNUM_TYPES = [(1, 6), (2, 0), (11, 0), (12, 1), (13, 2), (14, 3), (15, 4), (16, 5), (17, 6)]


def test_every_real_serial(kvtool, tmp_path):
    # The engine's calendar from serial 1, for the week counts of 1900 (serial 1 is a Sunday
    # and 60 the phantom 29 February); from serial 61 on it is the real one.
    serials = np.arange(1, LAST + 1)
    weekday = (serials - 2) % 7  # Python's weekday, Monday 0: serial 2 is a Monday
    dates = np.datetime64("1899-12-30") + serials.astype("timedelta64[D]")
    years = dates.astype("datetime64[Y]").astype(np.int64) + 1970
    months = dates.astype("datetime64[M]").astype(np.int64) % 12 + 1
    days = (dates - dates.astype("datetime64[M]")).astype(np.int64) + 1
    is_jan1 = (months == 1) & (days == 1) & (serials >= 61)
    is_jan1[0] = True
    segment = np.cumsum(is_jan1) - 1
    jan1_at = np.flatnonzero(is_jan1)
    # WEEKNUM as a count from 1 January: a new week starts on each first day after 1 January.
    weeknums = []
    for _, first in WEEKNUM_TYPES:
        run = np.cumsum((weekday == first) & ~is_jan1)
        weeknums.append(run - run[jan1_at][segment] + 1)
    real = slice(60, None)  # serials 61 on
    ymd = years * 10000 + months * 100 + days
    wd = sum(((weekday - first) % 7 + base) * 10 ** (9 - k) for k, (_, first, base) in enumerate(WEEKDAY_TYPES))
    wa = sum(weeknums[k] * 100 ** (4 - k) for k in range(5))
    wb = sum(weeknums[5 + k] * 100 ** (3 - k) for k in range(4))
    iso = [day(int(s)).isocalendar()[1] for s in serials[real]]
    columns = [serials[real].tolist(), ymd[real].tolist(), wd[real].tolist(), iso, wa[real].tolist(), wb[real].tolist()]
    wd_expr = "+".join(f"WEEKDAY(s,{t})*{10 ** (9 - k)}" for k, (t, _, _) in enumerate(WEEKDAY_TYPES))
    wa_expr = "+".join(f"WEEKNUM(s,{t})*{100 ** (4 - k)}" for k, (t, _) in enumerate(WEEKNUM_TYPES[:5]))
    wb_expr = "+".join(f"WEEKNUM(s,{t})*{100 ** (3 - k)}" for k, (t, _) in enumerate(WEEKNUM_TYPES[5:]))
    check = (f"OR(YEAR(s)*10000+MONTH(s)*100+DAY(s)<>ymd, DATE(YEAR(s),MONTH(s),DAY(s))<>s, "
             f"{wd_expr}<>wd, ISOWEEKNUM(s)<>iso, {wa_expr}<>wa, {wb_expr}<>wb)")
    bad = mismatched_rows(kvtool, tmp_path, columns, ["s", "ymd", "wd", "iso", "wa", "wb"], check)
    assert not bad, rows_of(bad, columns)


def test_serials_of_the_1900_rules(kvtool):
    # Serial 0 is day 0 of January 1900, 1 to 59 the days to 28 February, 60 the phantom 29
    # February; serial 1 is a Sunday.
    table = {0: (1900, 1, 0)}
    for s in range(1, 60):
        d = dt.date(1900, 1, 1) + dt.timedelta(days=s - 1)
        table[s] = (d.year, d.month, d.day)
    table[60] = (1900, 2, 29)
    formulas = []
    for s in range(61):
        formulas += [f"=YEAR({s})", f"=MONTH({s})", f"=DAY({s})", f"=WEEKDAY({s})"]
    got = batch(kvtool, formulas)
    for s in range(61):
        y, m, d = table[s]
        assert got[4 * s:4 * s + 4] == [("Integer", y), ("Integer", m), ("Integer", d), ("Integer", (s - 1) % 7 + 1)], s
    dates = batch(kvtool, [f"=DATE({y},{m},{d})" for s, (y, m, d) in table.items() if s >= 1]
                  + ["=DATE(1900,2,29)"])
    assert dates[:59] == [("Date", s) for s in range(1, 60)]
    assert dates[59] == ("Date", 60)   # the phantom day, as serial 60 reads
    assert dates[60] == ("Date", 60)


def test_edate_and_eomonth_against_relativedelta(kvtool, tmp_path):
    rng = random.Random(43)
    rows = []
    while len(rows) < 100_000:
        start = rng.randint(61, LAST)
        months = rng.choice([rng.randint(-30, 30), rng.randint(-1200, 1200), rng.randint(-96000, 96000)])
        d = day(start)
        target_year = d.year + (d.month - 1 + months) // 12
        if not 1900 <= target_year <= 9999 or (target_year == 1900 and (d.month - 1 + months) % 12 < 2):
            continue  # a target in January or February 1900 lies on the other side of serial 60
        rows.append((start, months, serial(d + relativedelta(months=months)),
                     serial(d + relativedelta(months=months, day=31))))
    columns = list(zip(*rows))
    bad = mismatched_rows(kvtool, tmp_path, columns, ["s", "m", "e", "eo"], "OR(EDATE(s,m)<>e, EOMONTH(s,m)<>eo)")
    assert not bad, rows_of(bad, columns)


def test_datedif_against_relativedelta(kvtool, tmp_path):
    rng = random.Random(4343)
    rows = []
    for _ in range(100_000):
        a, b = sorted((rng.randint(61, LAST), rng.choice([rng.randint(61, LAST), rng.randint(61, 60000)])))
        if rng.random() < 0.5:
            b = min(LAST, a + rng.randint(0, 800))
        da, db = day(a), day(b)
        # relativedelta clamps a start day past the end month's length ("31 January to 28
        # February" is one month to it); those pairs give the whole-month units no answer.
        clamps = db.day < da.day and (db + dt.timedelta(days=1)).day == 1
        delta = relativedelta(db, da)
        months = -1 if clamps else delta.years * 12 + delta.months
        years = -1 if clamps else delta.years
        rows.append((a, b, (db - da).days, months, years))
    check = ('OR(DATEDIF(a,b,"D")<>d, AND(m>=0, OR(DATEDIF(a,b,"M")<>m, DATEDIF(a,b,"Y")<>y)))')
    columns = list(zip(*rows))
    bad = mismatched_rows(kvtool, tmp_path, columns, ["a", "b", "d", "m", "y"], check)
    assert not bad, rows_of(bad, columns)
    assert sum(1 for r in rows if r[3] >= 0) > 90_000


def test_time_parts_of_every_second(kvtool, tmp_path):
    rows = [(s // 3600, s // 60 % 60, s % 60) for s in range(86400)]
    check = "OR(HOUR(TIME(h,m,x))<>h, MINUTE(TIME(h,m,x))<>m, SECOND(TIME(h,m,x))<>x)"
    columns = list(zip(*rows))
    bad = mismatched_rows(kvtool, tmp_path, columns, ["h", "m", "x"], check)
    assert not bad, rows_of(bad, columns)


def date_texts(rng, n):
    """(text, date) pairs of every form DATEVALUE reads, with the date strptime reads back."""
    forms = [
        ("{Y}-{m:02d}-{d:02d}", "%Y-%m-%d"), ("{Y}/{m}/{d}", "%Y/%m/%d"), ("{Y}.{m:02d}.{d:02d}", "%Y.%m.%d"),
        ("{B} {d}, {Y}", "%B %d, %Y"), ("{d} {B} {Y}", "%d %B %Y"), ("{b} {d} {Y}", "%b %d %Y"),
        ("{b}, {d}, {Y}", "%b, %d, %Y"), ("{d} {b_upper} {Y}", "%d %b %Y"),
        ("{m}/{d}/{Y}", "%m/%d/%Y"), ("{m:02d}-{d:02d}-{Y}", "%m-%d-%Y"), ("{m}.{d}.{Y}", "%m.%d.%Y"),
        ("{m}/{d}/{y:02d}", "%m/%d/%y"),
        ("{Y}-{m:02d}-{d:02d}T{H:02d}:{M:02d}:{S:02d}", "%Y-%m-%dT%H:%M:%S"),
        ("{Y}-{m:02d}-{d:02d} {H:02d}:{M:02d}", "%Y-%m-%d %H:%M"),
    ]
    out = []
    for _ in range(n):
        template, fmt = rng.choice(forms)
        if "{y:02d}" in template:
            # Years both readers window alike: 2000-2029 and 1969-1999 (strptime's pivot is 69).
            year = rng.choice([rng.randint(2000, 2029), rng.randint(1969, 1999)])
        else:
            year = rng.randint(1900, 9999)
        d = dt.date(year, 1, 1) + dt.timedelta(days=rng.randint(0, 364))
        if d == dt.date(1900, 1, 1) or (d.year == 1900 and d.month <= 2):
            d = dt.date(1900, 3, 1)  # before 1 March 1900 the serials differ from the real count
        text = template.format(Y=d.year, y=d.year % 100, m=d.month, d=d.day, B=d.strftime("%B"),
                               b=d.strftime("%b").lower(), b_upper=d.strftime("%b").upper(),
                               H=rng.randint(0, 23), M=rng.randint(0, 59), S=rng.randint(0, 59))
        assert dt.datetime.strptime(text, fmt).date() == d, (text, fmt)
        out.append((text, d))
    return out


def time_texts(rng, n):
    forms = [("{H}:{M:02d}", "%H:%M"), ("{H:02d}:{M:02d}:{S:02d}", "%H:%M:%S"), ("{I}:{M:02d} {p}", "%I:%M %p"),
             ("{I}:{M:02d}:{S:02d}{p_lower}", "%I:%M:%S%p"), (" {H}:{M} ", " %H:%M ")]
    out = []
    for _ in range(n):
        template, fmt = rng.choice(forms)
        h, m, s = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        if "{S" not in template:
            s = 0
        text = template.format(H=h, M=m, S=s, I=(h + 11) % 12 + 1, p="AM" if h < 12 else "PM",
                               p_lower="am" if h < 12 else "pm")
        t = dt.datetime.strptime(text, fmt)
        out.append((text, (t.hour * 3600 + t.minute * 60 + t.second) / 86400))
    return out


def test_datevalue_and_timevalue_against_strptime(kvtool):
    rng = random.Random(4344)
    dates = date_texts(rng, 4000)
    times = time_texts(rng, 2000)
    got = batch(kvtool, [f'=DATEVALUE("{t}")' for t, _ in dates] + [f'=TIMEVALUE("{t}")' for t, _ in times])
    wrong = [(t, d, g) for (t, d), g in zip(dates, got) if g != ("Date", serial(d))]
    assert not wrong, wrong[:10]
    wrong = [(t, x, g) for (t, x), g in zip(times, got[len(dates):])
             if g[0] != "Float" or abs(g[1] - x) > 1e-15]
    assert not wrong, wrong[:10]


# Weekend codes as numpy week masks (Monday first, "1" a working day).
CODE_MASKS = {1: "1111100", 2: "0111110", 3: "0011111", 4: "1001111", 5: "1100111", 6: "1110011", 7: "1111001",
              11: "1111110", 12: "0111111", 13: "1011111", 14: "1101111", 15: "1110111", 16: "1111011", 17: "1111101"}


def test_working_days_against_numpy(kvtool):
    rng = random.Random(4345)
    formulas, cells, expected = [], [], []
    for _ in range(10_000):
        a = rng.randint(61, 80000)
        b = a + rng.randint(-400, 400)
        holidays = sorted({a + rng.randint(-300, 300) for _ in range(rng.randint(0, 8))})
        hol_cells = {f"H{i + 1}": h for i, h in enumerate(holidays)}
        hol_range = f", H1:H{len(holidays)}" if holidays else ""
        if rng.random() < 0.5:
            code = rng.choice(list(CODE_MASKS))
            weekend, weekmask = str(code), CODE_MASKS[code]
        else:
            weekmask = "".join(rng.choice("01") for _ in range(7))
            if weekmask == "0000000":
                weekmask = "1000000"
            weekend = '"' + "".join("1" if c == "0" else "0" for c in weekmask) + '"'
        np_hol = [np.datetime64(day(h)) for h in holidays]
        da, db = np.datetime64(day(a)), np.datetime64(day(b))
        lo, hi = min(da, db), max(da, db)
        count = int(np.busday_count(lo, hi + np.timedelta64(1, "D"), weekmask=weekmask, holidays=np_hol))
        count = -count if b < a else count
        days = rng.choice([1, -1]) * rng.randint(1, 300)
        step = np.busday_offset(da, days, roll="backward" if days > 0 else "forward", weekmask=weekmask, holidays=np_hol)
        step = serial(step.astype(dt.date))
        if weekmask == "1111100" and rng.random() < 0.5:  # the default weekend, without the argument
            formulas += [f"=NETWORKDAYS({a}, {b}{hol_range})", f"=WORKDAY({a}, {days}{hol_range})"]
        else:
            formulas += [f"=NETWORKDAYS.INTL({a}, {b}, {weekend}{hol_range})",
                         f"=WORKDAY.INTL({a}, {days}, {weekend}{hol_range})"]
        cells += [hol_cells, hol_cells]
        expected += [("Integer", count), ("Date", step)]
    got = batch(kvtool, formulas, cells)
    wrong = [(f, c, e, g) for f, c, e, g in zip(formulas, cells, expected, got) if e != g]
    assert not wrong, wrong[:10]
