"""Date literals in macros checked against Python's datetime: random dates and times written as
#month/day/year#, #year-month-day# and with times of day are compared, subtracted and shifted
by whole days in a macro run through Vm.run; the results land in cells, the workbook is saved
with save_workbook and read back with openpyxl, and every cell must be what datetime says."""
import random
from datetime import date, datetime, timedelta

import openpyxl
import pytest

import korvane

EPOCH = date(1899, 12, 30)


def serial(d):
    return (d - EPOCH).days


def us_literal(d):
    return f"#{d.month}/{d.day}/{d.year}#"


def iso_literal(d):
    return f"#{d.year:04d}-{d.month:02d}-{d.day:02d}#"


def time_text(t, twelve_hour):
    if not twelve_hour:
        return f"{t.hour}:{t.minute:02d}:{t.second:02d}"
    h = t.hour % 12 or 12
    return f"{h}:{t.minute:02d}:{t.second:02d} {'PM' if t.hour >= 12 else 'AM'}"


def random_date(rnd):
    return date(1900, 3, 1) + timedelta(days=rnd.randint(0, 60000))


@pytest.mark.parametrize("seed", range(4))
def test_date_literals_compare_and_shift_like_datetime(tmp_path, seed):
    rnd = random.Random(seed)
    lines, expected = [], []
    row = 0

    def put(expr, want):
        nonlocal row
        row += 1
        lines.append(f"Cells({row}, 1).Value = {expr}")
        expected.append((expr, want))

    for _ in range(40):
        a, b = random_date(rnd), random_date(rnd)
        if rnd.random() < 0.2:
            b = a
        la = rnd.choice([us_literal, iso_literal])(a)
        lb = rnd.choice([us_literal, iso_literal])(b)
        k = rnd.randint(-400, 400)
        put(f"{la} < {lb}", a < b)
        put(f"{la} = {lb}", a == b)
        put(f"{la} >= {lb}", a >= b)
        put(f"{la} - {lb}", (a - b).days)
        put(f"{la} + {k}", datetime.combine(a + timedelta(days=k), datetime.min.time()))
        put(la, datetime.combine(a, datetime.min.time()))
        # A date with a time of day, and a time alone.
        t = datetime(2000, 1, 1) + timedelta(seconds=rnd.randint(0, 86399))
        twelve = rnd.random() < 0.5
        put(f"#{a.month}/{a.day}/{a.year} {time_text(t, twelve)}#", datetime.combine(a, t.time()))
        put(f"#{time_text(t, twelve)}# < #{time_text(t + timedelta(seconds=1), twelve)}#",
            t.time() < (t + timedelta(seconds=1)).time())

    vm = korvane.Vm()
    vm.run("Sub Main()\n" + "\n".join(lines) + "\nEnd Sub\n", "Main")
    out = tmp_path / "dates.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    for r, (expr, want) in enumerate(expected, start=1):
        got = ws.cell(row=r, column=1).value
        if isinstance(want, datetime):
            # Dates, saved with a date format: openpyxl reads them back as dates and times.
            assert isinstance(got, datetime), (expr, got)
            assert abs(got - want) < timedelta(milliseconds=1), (expr, got, want)
        else:
            assert got == want and type(got) is type(want), (expr, got, want)


def test_a_date_literal_is_a_date_value_not_a_division():
    vm = korvane.Vm()
    vm.run('Sub Main()\nCells(1, 1).Value = #3/15/2024#\nCells(1, 2).Value = #3/15/2024# > 1\nEnd Sub', "Main")
    cells = vm.cells()
    assert cells[(1, 1)] == date(2024, 3, 15)
    assert cells[(1, 2)] is True


@pytest.mark.parametrize("text", ["#2/30/2024#", "#13/1/2024#", "#abc#", "#10:75#"])
def test_an_invalid_date_literal_does_not_parse(text):
    with pytest.raises(SyntaxError, match=f"^invalid date literal: {text}"):
        korvane.Vm().run(f"Sub Main()\nx = {text}\nEnd Sub", "Main")
