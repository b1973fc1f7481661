"""A workbook made through LibreOffice's UNO bridge the way users make them (numbers in many
formats, dates, times, durations, Booleans, texts with line breaks, blanks, rich-text runs and
links, merged cells, repeated rows and cells, hidden rows, columns and sheets, comments,
formulas with error results, and a sheet of 200,000 rows), stored as .ods and as .xlsx, read by
korvane: the full load shows what LibreOffice shows in every cell, and streaming either file
gives the rows, values and row numbers of the full load with bounded memory."""
import datetime
import json
import math
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

import korvane

HERE = pathlib.Path(__file__).resolve().parent
SYSTEM_PYTHON = "/usr/bin/python3"
BIG_ROWS = 200_000


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    out = tmp_path_factory.mktemp("odsbook")
    proc = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_ods_workbook.py"), str(out), str(BIG_ROWS)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return {"ods": str(out / "book.ods"), "xlsx": str(out / "book.xlsx"), "lo": json.loads(proc.stdout)["sheets"],
            "small": {"ods": str(out / "small.ods"), "xlsx": str(out / "small.xlsx")}}


# LibreOffice's own error codes, as it writes them into an .xlsx file.
OFFICE_ERRORS = {"Err:502": "#VALUE!", "Err:509": "#VALUE!", "Err:522": "#VALUE!", "Err:523": "#N/A"}


def expected(kind, value, text):
    """What korvane should hold for a cell LibreOffice shows: a number, a text (a formula's
    empty text too) or an error."""
    if kind == "text":
        return text
    if value is not None:
        return value
    if text.startswith("#") and text.upper() in {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"}:
        return korvane.ExcelError(text)
    if text in OFFICE_ERRORS:
        return korvane.ExcelError(OFFICE_ERRORS[text])
    return text


def serial_of(value):
    """The day count of a date, time or duration korvane read: the serial a cell holds, whose
    days before March 1900 count the 29 February 1900 that never was."""
    if isinstance(value, datetime.timedelta):
        return value / datetime.timedelta(days=1)
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime.combine(value, datetime.time())
    base = datetime.datetime(1899, 12, 31 if value < datetime.datetime(1900, 3, 1) else 30)
    return (value - base) / datetime.timedelta(days=1)


def same(got, want):
    # A number under a date, time or duration format reads as the datetime object of its value.
    if isinstance(want, float) and isinstance(got, (datetime.date, datetime.time, datetime.timedelta)):
        return math.isclose(serial_of(got), want, rel_tol=1e-12, abs_tol=1e-8)
    if isinstance(want, float) and isinstance(got, (bool, int, float)):
        return math.isclose(float(got), want, rel_tol=1e-12, abs_tol=1e-12)
    if isinstance(want, korvane.ExcelError):
        return isinstance(got, korvane.ExcelError) and str(got) == str(want)
    return got == want and type(got) is type(want)


def full_cells(path, name):
    return korvane.load_workbook(path, sheet=name).cells()


@pytest.mark.parametrize("fmt", ["ods", "xlsx"])
def test_full_load_shows_what_libreoffice_shows(book, fmt):
    # With the 200,000-row sheet a load passes the XML limits (the .ods content part holds
    # every sheet), so the full load reads the same workbook stored without it.
    path = book["small"][fmt]
    names = [s["name"] for s in book["lo"] if s["name"] != "Big"]
    assert [n for n in korvane.load_workbook(path).sheet_names() if n != "Big"] == names
    bad = []
    for sheet in book["lo"]:
        if sheet["name"] == "Big":
            continue
        cells = full_cells(path, sheet["name"])
        want_keys = set()
        for row, col, kind, value, text, formula in sheet["cells"]:
            want = expected(kind, value, text)
            got = cells.get((row, col))
            want_keys.add((row, col))
            if not same(got, want):
                bad.append((sheet["name"], row, col, formula or kind, want, got))
        extra = sorted(set(cells) - want_keys)
        assert not extra, (sheet["name"], extra)
    assert not bad


def rows_of(cells):
    """The rows a full load holds, as a stream gives them: (row number, dense values)."""
    by_row = {}
    for (r, c), v in cells.items():
        by_row.setdefault(r, {})[c] = v
    return [(r, [by_row[r].get(c) for c in range(1, max(by_row[r]) + 1)]) for r in sorted(by_row)]


def streamed_rows(path, sheet):
    with korvane.open_stream(path, sheet=sheet, include_row_numbers=True) as rows:
        out = list(rows)
        assert rows.termination_reason == "eof"
    # An .xlsx row element without cells (a styled empty row) streams as an empty list.
    return [(n, v) for n, v in out if any(x is not None for x in v)]


def normalized(rows):
    return [(n, [korvane_key(v) for v in vals]) for n, vals in rows]


def korvane_key(v):
    return ("error", str(v)) if isinstance(v, korvane.ExcelError) else (type(v).__name__, v)


@pytest.mark.parametrize("fmt", ["ods", "xlsx"])
def test_stream_gives_the_rows_of_a_full_load(book, fmt):
    small = book["small"][fmt]
    for sheet in ("Data", "My Sheet's", "Empty", "Hidden"):
        want = rows_of(full_cells(small, sheet))
        got = streamed_rows(book[fmt], sheet)
        assert normalized(got) == normalized(want), sheet


def test_stream_of_an_ods_sheet_in_kvtool(book, kvtool):
    proc = kvtool("stream-read", book["ods"], "--sheet", "my sheet's")
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert lines == [{"row": 1, "values": [{"type": "Integer", "value": 5}]},
                     {"row": 3, "values": [{"type": "Empty", "value": None}, {"type": "Integer", "value": 6}]},
                     {"end": "eof"}], proc.stderr


BIG_STREAM = """
import json, sys, korvane

def peak_kb():
    # The high-water mark of this process image (getrusage's maximum also counts the image
    # before exec, here the test runner's).
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

path, sheet = sys.argv[1], sys.argv[2]
base_kb = peak_kb()
n = total = 0
first = last = None
with korvane.open_stream(path, sheet=sheet, include_row_numbers=True) as rows:
    for number, values in rows:
        n += 1
        total += values[0]
        if first is None:
            first = (number, values)
        last = (number, values)
    reason = rows.termination_reason
print(json.dumps({"n": n, "total": total, "first": first, "last": last, "reason": reason,
                  "grew_kb": peak_kb() - base_kb}))
"""


@pytest.mark.parametrize("fmt", ["ods", "xlsx"])
def test_big_sheet_streams_in_bounded_memory(book, fmt):
    env = dict(os.environ)
    proc = subprocess.run([sys.executable, "-c", BIG_STREAM, book[fmt], "Big"], capture_output=True, text=True,
                          env=env, timeout=600)
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    assert got["n"] == BIG_ROWS and got["reason"] == "eof"
    assert got["total"] == BIG_ROWS * (BIG_ROWS + 1) // 2
    assert got["first"] == [1, [1, "row 1", 0]]
    assert got["last"] == [BIG_ROWS, [BIG_ROWS, f"row {BIG_ROWS}", (BIG_ROWS - 1) % 7]]
    # The reader holds one row at a time, and for an .xlsx file the shared-string table, which
    # here holds the 200,000 texts of the sheet; the sheet's XML is far larger than either.
    with zipfile.ZipFile(book[fmt]) as z:
        part = "content.xml" if fmt == "ods" else "xl/worksheets/sheet5.xml"
        xml_bytes = z.getinfo(part).file_size
        shared = 0 if fmt == "ods" else z.getinfo("xl/sharedStrings.xml").file_size
    grew = got["grew_kb"] * 1024
    print(f"{fmt}: peak RSS grew {grew / 2**20:.1f} MiB streaming {xml_bytes / 1e6:.1f} MB of sheet XML"
          f" and {shared / 1e6:.1f} MB of shared strings")
    assert xml_bytes > 40_000_000
    assert grew < 16 * 2**20 + 6 * shared


def write_ods(path, tables):
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
               + tables + "</office:spreadsheet></office:body></office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)


def test_styled_empty_blocks_to_the_end_of_the_grid(tmp_path):
    # What an office program writes for rows and columns that carry a style and no value:
    # whole rows of 16,384 empty cells repeated down to row 1,048,576, before and after values.
    path = str(tmp_path / "styled.ods")
    empty_row = '<table:table-cell table:style-name="ce1" table:number-columns-repeated="16384"/>'
    write_ods(path, '<table:table table:name="Styled">'
                    '<table:table-column table:style-name="co1" table:number-columns-repeated="16384"/>'
                    '<table:table-row table:number-rows-repeated="999">' + empty_row + '</table:table-row>'
                    '<table:table-row><table:table-cell table:number-columns-repeated="2"/>'
                    '<table:table-cell office:value-type="float" office:value="7"/>'
                    '<table:table-cell table:style-name="ce1" table:number-columns-repeated="16381"/></table:table-row>'
                    '<table:table-row table:number-rows-repeated="1047576">' + empty_row + '</table:table-row>'
                    '</table:table><table:table table:name="Next"><table:table-row>'
                    '<table:table-cell office:value-type="string"><text:p>after</text:p></table:table-cell>'
                    '</table:table-row></table:table>')
    vm = korvane.load_workbook(path)
    assert vm.cells() == {(1000, 3): 7}
    assert korvane.load_workbook(path, sheet="Next").cells() == {(1, 1): "after"}
    with korvane.open_stream(path, include_row_numbers=True) as rows:
        assert list(rows) == [(1000, [None, None, 7])]
    with korvane.open_stream(path, sheet="next", include_row_numbers=True) as rows:
        assert list(rows) == [(1, ["after"])]


def test_ods_stream_refusals(tmp_path):
    path = str(tmp_path / "one.ods")
    write_ods(path, '<table:table table:name="Only"><table:table-row>'
                    '<table:table-cell table:number-columns-repeated="5" office:value-type="float" office:value="1"/>'
                    '</table:table-row></table:table>')
    with pytest.raises(OSError, match="^unknown sheet: Other$"):
        korvane.open_stream(path, sheet="Other")
    with korvane.open_stream(path, max_columns=4) as rows:
        with pytest.raises(OSError, match="^worksheet row exceeds the streaming limit of 4 columns$"):
            next(rows)
        assert rows.termination_reason == "read_error"
    empty = str(tmp_path / "none.ods")
    write_ods(empty, "")
    with pytest.raises(OSError, match="^Workbook has no sheets$"):
        korvane.open_stream(empty)
    # An .xlsx package named .ods has no content part.
    renamed = str(tmp_path / "renamed.ods")
    with zipfile.ZipFile(renamed, "w") as z:
        z.writestr("xl/workbook.xml", "<workbook/>")
    with pytest.raises(OSError, match="^content.xml: "):
        korvane.open_stream(renamed)
