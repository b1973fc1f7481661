"""How texts order, FIXED and DOLLAR near zero, and dates and times typed without a year or
without minutes, recalculated by `kvtool model-recalc` and by LibreOffice headless (en-US) and
compared cell for cell.

Texts order as LibreOffice orders them: by the en-US collation, case ignored and accents
counted, so "a-b" < "ab", "Émile" < "Zoe" and "A10" < "A2". Excel's documented order differs
in one respect that this engine does not follow: its word sort passes over hyphens and
apostrophes ("coop" < "co-op", "OBrien" < "O'Brien"), where the collation gives each of them a
place before the digits and letters; the list below holds such pairs and follows LibreOffice.

Left out because this engine answers differently on purpose: texts that differ beyond ASCII
case yet collate alike ("Zoë" and "ZOË", "straße" and "strasse" in LibreOffice's < ) are
distinct here, as the = operator finds them, and order by their characters, so the list holds
no such pair. A day before a month name without a year ("15-Mar", "15 March") is a date of
the current year, as Excel documents; LibreOffice's en-US reading takes only the month first
("Mar 15"), so those cells are checked against the day of the current year in EXCEL_ONLY.
"""
import datetime as dt

import openpyxl

from test_text_dates_arrays_libreoffice import EPOCH, convert, kv_cells, same, soffice

# Realistic texts: names with accents, codes, spaces and punctuation, in no order.
TEXTS = ["Zürich", "A2", "co-op", "Émile", "a10", "item 2", "O'Brien", "résumé", "9", "Nancy", "A-10", "#tag",
         "Müller", "coop", "van Dijk", "A 10", "Zoe", "email", "José", "Ñandú", "100", "A_10", "b2", "Ödön",
         "(draft)", "Cedric", "resumes", "A.10", "Çelik", "item10", "Mueller", "strasse", "OBrien", "A10b",
         "Ångström", "B-2", "e-mail", "resume", "Oscar", "Jose", "Van der Berg", "10", "co op", "Muller",
         "item 10", "Zoë", "ZOE", "zoe", "jose", "EMAIL"]
# The distinct texts above (ASCII case aside), in the collation's order.
SORTED = ["(draft)", "#tag", "10", "100", "9", "A 10", "A_10", "A-10", "A.10", "a10", "A10b", "A2", "Ångström",
          "B-2", "b2", "Cedric", "Çelik", "co op", "co-op", "coop", "e-mail", "email", "Émile", "item 10",
          "item 2", "item10", "Jose", "José", "Mueller", "Muller", "Müller", "Nancy", "Ñandú", "O'Brien", "OBrien",
          "Ödön", "Oscar", "resume", "résumé", "resumes", "strasse", "Van der Berg", "van Dijk", "Zoe", "Zoë",
          "Zürich"]
# Values searched for in SORTED besides its own: between its entries, before the first, after
# the last.
PROBES = [" ", "0", "a", "A-1", "a11", "B", "Ça", "d", "Émilf", "j", "m", "OZ", "resumé", "s", "zz", "ZZZ"]

NEAR_ZERO = [-0.001, -0.0049, -0.0051, -0.04, -0.4, -0.6, -49, -51, -0.00001, 0.001, -1e-12]
DECIMALS = [0, 1, 2, 3, -1, -2]

DATE_TEXTS = ["mar 15", "March 15", "Dec-1", "dec 31", "Jul 4", "JAN 1", "sept 9", "feb 28"]
TIME_TEXTS = ["3 PM", "3 pm", "3PM", "11 am", "12 AM", "12 PM", "1 pm", " 7 Am ", "10:30 PM", "13 PM",
              "3.5 PM"]


def this_year_serial(month, day):
    return (dt.datetime(dt.date.today().year, month, day) - EPOCH).days


EXCEL_ONLY = {
    'DATEVALUE("15-mar")': (3, 15),
    'DATEVALUE("15 March")': (3, 15),
    'DATEVALUE("1-Jan")': (1, 1),
    'VALUE("4 July")': (7, 4),
    'DATEVALUE("31 dec")': (12, 31),
}


def quoted(text):
    return '"' + text.replace('"', '""') + '"'


def formulas():
    """Formulas over the Texts sheet (A: TEXTS, B: SORTED, C: 1..n beside SORTED)."""
    n, m = len(TEXTS), len(SORTED)
    out = []
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            out.append(f"Texts!A{i}<Texts!A{j}")
        out.append(f'COUNTIF(Texts!$A$1:$A${n},"<"&Texts!A{i})')
        out.append(f'COUNTIF(Texts!$A$1:$A${n},">="&Texts!A{i})')
        out.append(f'SUMPRODUCT(--(Texts!$A$1:$A${n}<=Texts!A{i}))')
    for x in SORTED + PROBES:
        out.append(f"MATCH({quoted(x)},Texts!$B$1:$B${m},1)")
        out.append(f"VLOOKUP({quoted(x)},Texts!$B$1:$C${m},2,TRUE)")
        out.append(f"LOOKUP({quoted(x)},Texts!$B$1:$B${m},Texts!$C$1:$C${m})")
        out.append(f'COUNTIF(Texts!$B$1:$B${m},"<="&{quoted(x)})')
    for x in NEAR_ZERO:
        for d in DECIMALS:
            out.append(f"FIXED({x!r},{d})")
            out.append(f"DOLLAR({x!r},{d})")
        out.append(f"FIXED({x!r},2,TRUE)")
    for t in DATE_TEXTS:
        out += [f"DATEVALUE({quoted(t)})", f"VALUE({quoted(t)})"]
    for t in TIME_TEXTS:
        out += [f"TIMEVALUE({quoted(t)})", f"VALUE({quoted(t)})"]
    out.append('DATEVALUE("mar 15")+TIMEVALUE("3 PM")')
    return out


def test_text_order_fixed_dollar_and_yearless_dates_match_libreoffice(kvtool, tmp_path):
    exe = soffice()
    fs = formulas() + list(EXCEL_ONLY)
    assert len(fs) == len(set(fs)) > 2500
    wb = openpyxl.Workbook()
    texts = wb.active
    texts.title = "Texts"
    for i, t in enumerate(TEXTS, 1):
        texts.cell(i, 1, t).data_type = "s"
    for i, t in enumerate(SORTED, 1):
        texts.cell(i, 2, t).data_type = "s"
        texts.cell(i, 3, i)
    # The lookups' list must be in LibreOffice's order for its answers to mean anything.
    for i in range(1, len(SORTED)):
        texts.cell(i, 5, f"=B{i}<B{i + 1}")
    calc = wb.create_sheet("Calc")
    for i, f in enumerate(fs, 1):
        calc.cell(i, 1, "=" + f)
    path = tmp_path / "book.xlsx"
    wb.save(path)
    (tmp_path / "out").mkdir()
    lo_book = openpyxl.load_workbook(convert(exe, tmp_path / "profile", tmp_path / "out", path), data_only=True)
    assert all(lo_book["Texts"].cell(i, 5).value is True for i in range(1, len(SORTED))), "SORTED is out of order"
    theirs = lo_book["Calc"]
    ours = kv_cells(kvtool, path, "Calc")
    mismatches = []
    for i, f in enumerate(fs, 1):
        got = ours.get(f"A{i}", {"value": None})["value"]
        want = this_year_serial(*EXCEL_ONLY[f]) if f in EXCEL_ONLY else theirs.cell(i, 1).value
        if not same(got, want):
            mismatches.append((f, got, want))
    assert not mismatches, f"{len(mismatches)} mismatches:\n" + "\n".join(map(repr, mismatches[:40]))
