"""Date functions over Data! serials from 61 on, recalculated by `kvtool model-recalc` and by
LibreOffice headless, compared cell for cell (dates as serials).

LibreOffice's copy of the workbook writes DAYS and ISOWEEKNUM with the "_xlfn." prefix its file
import needs. Left out because this engine defines them differently on purpose: serials below
61 (LibreOffice has no 29 February 1900); YEARFRAC with basis 0 and a last day of February;
DATEDIF "MD"; WEEKNUM, which LibreOffice's file import reads otherwise; DATEVALUE and
TIMEVALUE; HOUR, MINUTE and SECOND of negative serials."""
import datetime as dt
import json
import math
import random
import re
import shutil
import subprocess

import openpyxl
import pytest

EPOCH = dt.datetime(1899, 12, 30)
N_DATA = 60
WEEKENDS = ["1", "2", "5", "7", "11", "14", "17", '"0000011"', '"1010100"', '"0000000"', '"0111111"']


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def to_date(serial):
    return (EPOCH + dt.timedelta(days=serial)).date()


def data_serials(rng):
    """Serials from 61 on: month ends, leap days, last days of February and random days."""
    fixed = [dt.date(2020, 2, 29), dt.date(2021, 2, 28), dt.date(2021, 1, 31), dt.date(2021, 3, 31),
             dt.date(2019, 12, 31), dt.date(2021, 1, 1), dt.date(1900, 3, 1), dt.date(2000, 2, 29),
             dt.date(2100, 2, 28), dt.date(2024, 12, 30)]
    out = [(d - EPOCH.date()).days for d in fixed]
    while len(out) < N_DATA:
        out.append(rng.choice([rng.randint(61, 2958000), rng.randint(40000, 50000), rng.randint(43800, 44600)]))
    return out


def last_of_february(serial):
    d = to_date(serial)
    return d.month == 2 and (d + dt.timedelta(days=1)).month == 3


def formulas(rng, serials):
    out = []
    a = lambda: rng.randint(1, N_DATA)  # noqa: E731
    ref = lambda i: f"Data!A{i}"  # noqa: E731
    for _ in range(40):
        out.append(f"DATE({rng.randint(1901, 9990)}, {rng.randint(-20, 30)}, {rng.randint(-40, 70)})")
    for _ in range(40):
        i = a()
        y = to_date(serials[i - 1]).year
        months = rng.randint(-24, 24) if rng.random() < 0.7 else rng.randint(-(y - 1901) * 12, (9998 - y) * 12)
        fn = rng.choice(["EDATE", "EOMONTH"])
        out.append(f"{fn}({ref(i)}, {months})")
    for _ in range(20):
        out.append(f"DAYS({ref(a())}, {ref(a())})")
    for t in [None, 1, 2, 3, 11, 12, 13, 14, 15, 16, 17]:
        for _ in range(3):
            out.append(f"WEEKDAY({ref(a())}{'' if t is None else f', {t}'})")
    for _ in range(20):
        out.append(f"ISOWEEKNUM({ref(a())})")
    for _ in range(30):
        out.append(f"DAYS360({ref(a())}, {ref(a())}{rng.choice(['', ', TRUE', ', FALSE'])})")
    made = 0
    while made < 40:
        i, j = sorted((a(), a()), key=lambda k: serials[k - 1])
        s, e = serials[i - 1], serials[j - 1]
        basis = rng.choice([0, 1, 2, 3, 4])
        if basis == 0 and (last_of_february(s) or last_of_february(e)):
            continue
        if basis == 1 and rng.random() < 0.5:
            # Up to a year and a day after the start: spans in one calendar year, spans into the
            # next that end by the start's anniversary (a whole year is 1) and just past it.
            out.append(f"YEARFRAC({ref(i)}, {s + rng.randint(0, 367)}, 1)")
        else:
            # Either order (every other pair reversed): the fraction of the same span.
            first, second = (i, j) if made % 2 else (j, i)
            out.append(f"YEARFRAC({ref(first)}, {ref(second)}, {basis})")
        made += 1
    for _ in range(40):
        i, j = sorted((a(), a()), key=lambda k: serials[k - 1])
        out.append(f'DATEDIF({ref(i)}, {ref(j)}, "{rng.choice(["D", "M", "Y", "YM", "YD", "d", "ym"])}")')
    for _ in range(60):
        i = a()
        other = rng.choice([ref(a()), str(serials[i - 1] + rng.randint(-400, 400))])
        holidays = f", Data!B1:B{rng.randint(1, 12)}" if rng.random() < 0.6 else ""
        kind = rng.choice(["NETWORKDAYS", "NETWORKDAYS.INTL", "WORKDAY", "WORKDAY.INTL"])
        second = other if kind.startswith("NETWORK") else str(rng.choice([rng.randint(-300, 300), rng.randint(-3, 3)]))
        if kind.endswith("INTL"):
            out.append(f"{kind}({ref(i)}, {second}, {rng.choice(WEEKENDS)}{holidays})")
        else:
            out.append(f"{kind}({ref(i)}, {second}{holidays})")
    return out


def for_libreoffice(formula):
    return re.sub(r"\b(DAYS|ISOWEEKNUM)\(", r"_xlfn.\1(", formula)


def build(rng, path_plain, path_lo):
    serials = data_serials(rng)
    texts = formulas(rng, serials)
    for path, transform in ((path_plain, lambda f: f), (path_lo, for_libreoffice)):
        wb = openpyxl.Workbook()
        data = wb.active
        data.title = "Data"
        for r, s in enumerate(serials, start=1):
            data.cell(r, 1, s)
        for r in range(1, 13):  # holidays: days around the data's dense band
            data.cell(r, 2, 44000 + (r * 53) % 400)
        calc = wb.create_sheet("Calc")
        for r, text in enumerate(texts, start=1):
            calc.cell(r, 1, "=" + transform(text))
        wb.save(path)
    return texts


def same(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if isinstance(theirs, dt.datetime):
        theirs = (theirs - EPOCH).days + (theirs - EPOCH).seconds / 86400
    if kind in ("Integer", "Float", "Date"):
        if isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
            return False
        return math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-12)
    if kind == "Error":
        return theirs == value
    return False


def test_date_functions_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(43_2021)
    plain_dir, lo_dir, out_dir = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain_dir, lo_dir, out_dir):
        d.mkdir()
    books = []
    for i in range(3):
        name = f"dates{i}.xlsx"
        books.append((name, build(rng, plain_dir / name, lo_dir / name)))
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)] + [str(lo_dir / n) for n, _ in books],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    mismatches, compared, dates = [], 0, 0
    for name, texts in books:
        proc = kvtool("model-recalc", plain_dir / name)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        ours = next(s for s in json.loads(proc.stdout)["sheets"] if s["name"] == "Calc")["cells"]
        theirs = openpyxl.load_workbook(out_dir / name, data_only=True)["Calc"]
        for r, text in enumerate(texts, start=1):
            cell = f"A{r}"
            compared += 1
            dates += ours[cell]["type"] == "Date"
            if not same(ours[cell], theirs[cell].value):
                mismatches.append((name, cell, text, ours[cell], theirs[cell].value))
    assert not mismatches, mismatches[:10]
    assert compared == sum(len(t) for _, t in books)
    assert dates > 100
