"""The Python classes StreamReader and StreamWriter and the module functions that make them:
signatures, argument conversion, limits, termination reasons, cancellation and timeouts, the
context managers, the writer's admission texts and row XML, and round trips against openpyxl."""
import inspect
import math
import os
import random
import re
import subprocess
import sys
import time
import zipfile

import openpyxl
import pytest

import korvane

ERRORS = ["#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"]
MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
SHEET_OPEN = f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}"><sheetData>'


def written_head(ref):
    """The head of a sheet that the stream writer wrote: its used range padded to a fixed length."""
    return f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}"><dimension ref="{ref}"/>{" " * (30 - len(ref))}<sheetData>'


def make_package(path, sheet_xml, *, sheet_target="worksheets/sheet1.xml", sheet_name="Data",
                 compression=zipfile.ZIP_DEFLATED):
    """A minimal package whose one worksheet part holds `sheet_xml` (None leaves it out)."""
    with zipfile.ZipFile(path, "w", compression) as z:
        z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG_REL_NS}">'
                   f'<Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/>'
                   "</Relationships>")
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
                   f'<sheets><sheet name="{sheet_name}" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG_REL_NS}">'
                   f'<Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="{sheet_target}"/>'
                   "</Relationships>")
        if sheet_xml is not None:
            z.writestr("xl/worksheets/sheet1.xml", sheet_xml)
    return str(path)


def numbered_rows(path, numbers):
    rows = "".join(f'<row r="{n}"><c r="A{n}"><v>{n * 10}</v></c></row>' for n in numbers)
    return make_package(path, SHEET_OPEN + rows + "</sheetData></worksheet>")


def sheet_xml(path):
    with zipfile.ZipFile(path) as z:
        return z.read("xl/worksheets/sheet1.xml").decode()


# ---- signatures and argument conversion ---------------------------------------------------------

READER_SIG = ("(path, sheet=None, include_row_numbers=False, max_rows=None, max_row_bytes=None, "
              "max_columns=None, timeout_ms=None, cancellation=None)")
WRITER_SIG = "(path, max_pending_bytes=None, max_rows=None, max_columns=None)"


@pytest.mark.parametrize("obj, text", [
    (korvane.StreamReader, READER_SIG),
    (korvane.open_stream, READER_SIG),
    (korvane.StreamWriter, WRITER_SIG),
    (korvane.create_stream, WRITER_SIG),
    (korvane.create_stream_bounded,
     "(path, *, max_row_bytes=16777216, max_work_bytes=1073741824, max_rows=1048576, max_columns=16384)"),
])
def test_text_signatures(obj, text):
    assert obj.__text_signature__ == text
    assert str(inspect.signature(obj)) == text


def test_docstrings():
    docs = {
        (korvane.StreamReader, "closed"): "Whether this reader has been explicitly closed or exhausted.",
        (korvane.StreamReader, "termination_reason"):
            "Terminal state after exhaustion, a limit, cancellation, timeout, error, or close.",
        (korvane.StreamReader, "limit_reached"): "Whether iteration stopped because more rows existed beyond max_rows.",
        (korvane.StreamReader, "rows_read"): "Number of rows returned to the caller.",
        (korvane.StreamReader, "close"): "Stop reading and release the worker receiver.",
        (korvane.StreamWriter, "closed"): "Whether this writer has finalized its ZIP and closed.",
        (korvane.StreamWriter, "row_count"): "Number of rows successfully appended to the temporary ZIP.",
        (korvane.StreamWriter, "pending_bytes"): "Cumulative accepted-value estimate, reset on close; not retained memory.",
        (korvane.StreamWriter, "max_pending_bytes"):
            "Maximum cumulative accepted-value estimate (including per-cell overhead).",
        (korvane.StreamWriter, "max_row_bytes"): "Separate per-row estimate in bounded mode; None in legacy mode.",
        (korvane.StreamWriter, "max_work_bytes"): "Total admitted work, including already-written rows.",
        (korvane.StreamWriter, "max_rows"): "Maximum number of rows accepted by this writer.",
        (korvane.StreamWriter, "max_columns"): "Maximum number of columns accepted in each row.",
        (korvane.StreamWriter, "abort"): "Discard temporary output without publishing; safe after close or failure.",
    }
    for (cls, name), text in docs.items():
        assert inspect.getdoc(getattr(cls, name)) == text, name
    assert korvane.create_stream_bounded.__doc__.endswith(
        "Append-only output with separate per-row and cumulative work admission limits.")


def test_argument_conversion_and_zero_limits(tmp_path):
    missing = str(tmp_path / "missing.xlsx")
    out = str(tmp_path / "out.xlsx")
    cases = [
        (lambda: korvane.open_stream(missing, max_rows=-1), OverflowError, None),
        (lambda: korvane.StreamReader(missing, timeout_ms=-5), OverflowError, None),
        (lambda: korvane.create_stream(out, max_columns=-1), OverflowError, None),
        (lambda: korvane.create_stream_bounded(out, max_rows=-1), OverflowError, None),
        (lambda: korvane.open_stream(missing, max_rows="2"), TypeError, None),
        (lambda: korvane.open_stream(missing, include_row_numbers=1), TypeError, None),
        (lambda: korvane.open_stream(missing, cancellation=object()), TypeError, None),
        (lambda: korvane.open_stream(42), TypeError, None),
        (lambda: korvane.create_stream_bounded(out, max_rows=None), TypeError, None),
        (lambda: korvane.create_stream_bounded(out, 10), TypeError, None),
        (lambda: korvane.StreamWriter(out, bogus=1), TypeError, None),
        # Limits given as 0 are refused before the file is looked at, first in parameter order.
        (lambda: korvane.open_stream(missing, max_rows=0, max_row_bytes=0), ValueError,
         "max_rows must be greater than zero"),
        (lambda: korvane.open_stream(missing, max_row_bytes=0, max_columns=0), ValueError,
         "max_row_bytes must be greater than zero"),
        (lambda: korvane.StreamReader(missing, max_columns=0, timeout_ms=0), ValueError,
         "max_columns must be greater than zero"),
        (lambda: korvane.open_stream(missing, timeout_ms=0), ValueError, "timeout_ms must be greater than zero"),
        (lambda: korvane.create_stream(out, max_pending_bytes=0), ValueError,
         "max_pending_bytes must be greater than zero"),
        (lambda: korvane.StreamWriter(out, max_rows=0), ValueError, "max_rows must be greater than zero"),
        (lambda: korvane.create_stream(out, max_columns=0), ValueError, "max_columns must be greater than zero"),
        (lambda: korvane.create_stream_bounded(out, max_row_bytes=0), ValueError,
         "max_row_bytes and max_work_bytes must be greater than zero"),
        (lambda: korvane.create_stream_bounded(out, max_rows=0), ValueError,
         "bounded writer requires 1..1048576 rows and 1..16384 columns"),
        (lambda: korvane.create_stream_bounded(out, max_rows=1048577), ValueError,
         "bounded writer requires 1..1048576 rows and 1..16384 columns"),
        (lambda: korvane.create_stream_bounded(out, max_columns=16385), ValueError,
         "bounded writer requires 1..1048576 rows and 1..16384 columns"),
        (lambda: korvane.open_stream(missing), OSError, None),
        (lambda: korvane.create_stream(str(tmp_path / "no" / "dir" / "out.xlsx")), OSError, None),
    ]
    for call, exc, text in cases:
        with pytest.raises(exc) as info:
            call()
        if text is not None:
            assert str(info.value) == text
    assert sorted(os.listdir(tmp_path)) == []


# ---- reader --------------------------------------------------------------------------------------

def test_max_rows_and_row_numbers(tmp_path):
    five = numbered_rows(tmp_path / "five.xlsx", [1, 2, 3, 4, 5])
    r = korvane.open_stream(five, max_rows=2)
    assert (r.closed, r.termination_reason, r.rows_read) == (False, None, 0)
    assert [next(r), next(r)] == [[10], [20]]
    with pytest.raises(StopIteration):
        next(r)
    assert (r.termination_reason, r.limit_reached, r.rows_read, r.closed) == ("max_rows", True, 2, True)

    r = korvane.StreamReader(five, max_rows=5)
    assert list(r) == [[n * 10] for n in range(1, 6)]
    assert (r.termination_reason, r.limit_reached, r.rows_read) == ("eof", False, 5)

    gaps = numbered_rows(tmp_path / "gaps.xlsx", [1, 3, 10])
    assert list(korvane.open_stream(gaps, include_row_numbers=True)) == [(1, [10]), (3, [30]), (10, [100])]

    # Thousands of rows: every one in order, and the row limit met exactly wherever it falls.
    numbers = list(range(1, 3001, 2))
    many = numbered_rows(tmp_path / "many.xlsx", numbers)
    assert list(korvane.open_stream(many, include_row_numbers=True)) == [(n, [n * 10]) for n in numbers]
    for limit, reason in ((1, "max_rows"), (255, "max_rows"), (256, "max_rows"), (257, "max_rows"),
                          (1499, "max_rows"), (1500, "eof"), (5000, "eof")):
        r = korvane.open_stream(many, max_rows=limit)
        assert list(r) == [[n * 10] for n in numbers[:limit]], limit
        assert (r.termination_reason, r.rows_read) == (reason, min(limit, len(numbers))), limit


def test_sheet_choice_and_values_match_openpyxl(tmp_path):
    rng = random.Random(7)
    wb = openpyxl.Workbook()
    wb.active.title = "First"
    ws = wb.create_sheet("Straße Data")
    for r in range(1, 80):
        if rng.random() < 0.2:
            continue
        for c in range(1, 7):
            k = rng.random()
            if k < 0.2:
                continue
            ws.cell(r, c, rng.choice([rng.randint(-10**9, 10**9), rng.random() * 1e6, "text <&>", "β", True,
                                      False, rng.choice(ERRORS), f"=A{r}+1"]))
    wb["First"]["B2"] = "first sheet"
    path = str(tmp_path / "book.xlsx")
    wb.save(path)

    def oracle(name):
        ro = openpyxl.load_workbook(path, read_only=True, data_only=True)
        out = {}
        for n, row in enumerate(ro[name].iter_rows(), start=1):
            vals = [getattr(c, "value", None) for c in row]
            if any(v is not None for v in vals):
                while vals[-1] is None:
                    vals.pop()
                out[n] = vals
        ro.close()
        return out

    def plain(v):
        if isinstance(v, korvane.ExcelError):
            return v.code
        return v

    # Formulas have no cached values in openpyxl's output: both sides read them as empty.
    got = {n: [plain(v) for v in vals] for n, vals in korvane.open_stream(path, sheet="STRAßE DATA",
                                                                          include_row_numbers=True)}
    assert got == oracle("Straße Data")
    assert list(korvane.open_stream(path)) == [[None, "first sheet"]]
    with pytest.raises(OSError):
        korvane.open_stream(path, sheet="STRASSE DATA")  # ASCII case folding only


def test_close_context_manager_and_read_errors(tmp_path):
    five = numbered_rows(tmp_path / "five.xlsx", [1, 2, 3, 4, 5])
    r = korvane.open_stream(five)
    assert next(r) == [10]
    assert r.close() is None
    assert (r.closed, r.termination_reason, r.rows_read) == (True, "closed", 1)
    r.close()
    assert r.termination_reason == "closed"
    assert list(r) == []

    r = korvane.open_stream(five)
    list(r)
    r.close()
    assert r.termination_reason == "eof"

    with pytest.raises(KeyError):
        with korvane.open_stream(five) as r:
            assert next(r) == [10]
            raise KeyError("inside")
    assert (r.closed, r.termination_reason) == (True, "closed")
    with korvane.StreamReader(five) as r2:
        assert r2 is not None and list(r2)[-1] == [50]
    assert r2.termination_reason == "eof"

    # The part named by the relationship is absent: the worker reports it on the first call.
    absent = make_package(tmp_path / "absent.xlsx", None)
    r = korvane.open_stream(absent)
    with pytest.raises(OSError):
        next(r)
    assert (r.termination_reason, r.closed) == ("read_error", True)
    assert list(r) == []

    # A row beyond the byte limit after delivered rows: those stay delivered.
    big = make_package(tmp_path / "big.xlsx", SHEET_OPEN + '<row r="1"><c r="A1"><v>1</v></c></row>'
                       '<row r="2"><c r="A2" t="inlineStr"><is><t>' + "x" * 500 + "</t></is></c></row>"
                       "</sheetData></worksheet>")
    r = korvane.open_stream(big, max_row_bytes=200)
    assert next(r) == [1]
    with pytest.raises(OSError):
        next(r)
    assert (r.termination_reason, r.rows_read) == ("read_error", 1)


def test_cancellation_between_calls_with_rows_queued(tmp_path):
    path = numbered_rows(tmp_path / "rows.xlsx", range(1, 50))
    flag = korvane.ReadCancellation()
    r = korvane.open_stream(path, cancellation=flag)
    assert next(r) == [10]
    time.sleep(0.2)  # the worker fills the channel
    flag.cancel()
    with pytest.raises(InterruptedError) as info:
        next(r)
    assert str(info.value) == "workbook stream was canceled"
    assert (r.termination_reason, r.rows_read, r.closed) == ("canceled", 1, True)
    assert list(r) == []

    # A flag set before opening stops the reader at its first call.
    r = korvane.open_stream(path, cancellation=flag)
    with pytest.raises(InterruptedError):
        next(r)
    assert r.termination_reason == "canceled"


def test_timeout_on_a_slow_source(tmp_path):
    # Millions of non-row elements before the first row keep the worker busy far longer than 1 ms.
    slow = make_package(tmp_path / "slow.xlsx", SHEET_OPEN + "<x/>" * 3_000_000 +
                        '<row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>',
                        compression=zipfile.ZIP_STORED)
    r = korvane.open_stream(slow, timeout_ms=1)
    with pytest.raises(TimeoutError) as info:
        next(r)
    assert str(info.value) == "stream reader timed out after 1 ms"
    assert (r.termination_reason, r.closed) == ("timeout", True)
    assert list(r) == []
    # A generous wait gets the row.
    assert list(korvane.open_stream(slow, timeout_ms=60_000)) == [[1]]


def compact_ods(path, columns, rows=4294967295):
    """A .ods file of a few hundred bytes: one row of `columns` values, repeated `rows` times (by
    default to the end of the row numbers)."""
    ns = "urn:oasis:names:tc:opendocument:xmlns"
    content = (f'<?xml version="1.0"?><office:document-content xmlns:office="{ns}:office:1.0" '
               f'xmlns:table="{ns}:table:1.0"><office:body><office:spreadsheet><table:table table:name="S">'
               f'<table:table-row table:number-rows-repeated="{rows}"><table:table-cell office:value-type="float" '
               f'office:value="1" table:number-columns-repeated="{columns}"/></table:table-row></table:table>'
               "</office:spreadsheet></office:body></office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
    return str(path)


def test_a_small_ods_whose_repeats_cover_millions_of_cells_ends(tmp_path):
    # A value repeated over every row number: its 4,294,967,295 cells pass the cells one sheet
    # holds, in a stream as in a load.
    path = compact_ods(tmp_path / "compact.ods", 1)
    assert os.path.getsize(path) < 1000
    too_many = r"sheet has too many cells: S \(4294967295; maximum is 5000000\)$"
    with pytest.raises(OSError, match=too_many):
        korvane.load_workbook(path)
    rows = 0
    with pytest.raises(OSError, match="^" + too_many):
        for _ in korvane.open_stream(path, timeout_ms=500):
            rows += 1
            assert rows < 2_000_000, "the stream went past the rows of a sheet"
    assert rows == 0
    # Within the limit every repeated row is handed out.
    rows = list(korvane.open_stream(compact_ods(tmp_path / "wide.ods", 16384, 300), include_row_numbers=True))
    assert (len(rows), rows[-1][0], len(rows[-1][1])) == (300, 300, 16384)


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_dropped_readers_leave_no_worker_threads(tmp_path):
    path = str(tmp_path / "big.xlsx")
    with korvane.create_stream_bounded(path) as w:
        for i in range(100_000):
            w.append([i, "t"])
    before = thread_count()
    for _ in range(1000):
        r = korvane.open_stream(path)
        assert next(r)[1] == "t"
        del r
    deadline = time.monotonic() + 1.0
    while thread_count() > before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert thread_count() <= before


def test_exit_in_the_middle_of_a_stream(tmp_path):
    path = numbered_rows(tmp_path / "rows.xlsx", range(1, 2000))
    script = f"import korvane\nr = korvane.open_stream({path!r})\nnext(r)\n"
    env = dict(os.environ)
    for _ in range(100):
        proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True)
        assert proc.returncode == 0, proc.stderr


# ---- writer --------------------------------------------------------------------------------------

def test_row_xml_of_each_value_kind(tmp_path):
    path = str(tmp_path / "six.xlsx")
    w = korvane.create_stream(path)
    assert w.append([1, 2.5, "a<b", True, None, korvane.ExcelError("#N/A")]) is None
    w.close()
    assert sheet_xml(path) == (written_head("A1:F1") + '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2.5</v></c>'
                               '<c r="C1" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>'
                               '<c r="D1" t="b"><v>1</v></c><c r="F1" t="e"><v>#N/A</v></c></row>'
                               "</sheetData></worksheet>")
    with zipfile.ZipFile(path) as z:
        assert [i.filename for i in z.infolist()] == [
            "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
            "xl/worksheets/sheet1.xml", "xl/styles.xml"]
        # Fixed dates, DEFLATE, and no ZIP64 (no extra fields, version 2.0 to extract).
        assert {(i.date_time, i.compress_type, i.extra, i.extract_version) for i in z.infolist()} == {
            ((1980, 1, 1, 0, 0, 0), zipfile.ZIP_DEFLATED, b"", 20)}

    # Column 27 is AA; None-only rows are rows; NaN and infinities become #NUM!; a str is an iterable.
    path = str(tmp_path / "more.xlsx")
    with korvane.StreamWriter(path) as w:
        w.append([None] * 26 + [7])
        w.append([None])
        w.append([math.nan, -math.inf])
        w.append("xy")
        assert w.row_count == 4
    assert sheet_xml(path) == written_head("A1:AA4") + ('<row r="1"><c r="AA1"><v>7</v></c></row><row r="2"></row>'
                    '<row r="3"><c r="A3" t="e"><v>#NUM!</v></c><c r="B3" t="e"><v>#NUM!</v></c></row>'
                    '<row r="4"><c r="A4" t="inlineStr"><is><t xml:space="preserve">x</t></is></c>'
                    '<c r="B4" t="inlineStr"><is><t xml:space="preserve">y</t></is></c></row>'
                    "</sheetData></worksheet>")


def test_admission_limits_leave_the_writer_open(tmp_path):
    def refused(w, values, exc, text):
        rows, pending = w.row_count, w.pending_bytes
        with pytest.raises(exc) as info:
            w.append(values)
        if text is not None:
            assert str(info.value) == text
        assert (w.row_count, w.pending_bytes, w.closed) == (rows, pending, False)

    w = korvane.create_stream(str(tmp_path / "a.xlsx"), max_pending_bytes=100)
    refused(w, [], ValueError, "row must not be empty")
    refused(w, [object()], TypeError, "Unsupported cell value type")
    refused(w, 5, TypeError, None)
    refused(w, ["\ud800"], UnicodeEncodeError, None)
    w.append([1])
    assert w.pending_bytes == 56
    refused(w, [1], ValueError, "stream writer pending rows exceed the limit of 100 bytes")
    assert (w.max_pending_bytes, w.max_work_bytes, w.max_row_bytes, w.max_rows, w.max_columns) == (
        100, 100, None, None, None)

    w = korvane.StreamWriter(str(tmp_path / "b.xlsx"), max_rows=1, max_columns=2)
    refused(w, [1, 2, 3], ValueError, "stream writer row exceeds the limit of 2 columns")
    w.append([1, 2])
    refused(w, [1], ValueError, "stream writer pending rows exceed the limit of 1 rows")
    assert (w.max_rows, w.max_columns, w.max_pending_bytes) == (1, 2, 67108864)
    w.close()
    assert sheet_xml(str(tmp_path / "b.xlsx")).count("<row ") == 1

    w = korvane.create_stream_bounded(str(tmp_path / "c.xlsx"), max_row_bytes=100)
    refused(w, ["x" * 45], ValueError, "stream writer row exceeds max_row_bytes")
    w.append(["x" * 44])
    assert (w.max_row_bytes, w.max_work_bytes, w.max_rows, w.max_columns) == (100, 1073741824, 1048576, 16384)
    w.close()
    assert (w.closed, w.pending_bytes, w.row_count) == (True, 0, 1)
    refused_closed = pytest.raises(ValueError, match="^stream writer is closed$")
    with refused_closed:
        w.append([1])

    # The grid bounds hold without any limit given.
    w = korvane.create_stream(str(tmp_path / "d.xlsx"))
    refused(w, [None] * 16385, ValueError, "stream writer row exceeds the limit of 16384 columns")
    w.abort()


def test_close_abort_and_with_blocks(tmp_path):
    out = tmp_path / "out.xlsx"
    w = korvane.create_stream(str(out))
    w.append([1])
    w.close()
    w.abort()
    w.close()
    assert out.exists() and sorted(os.listdir(tmp_path)) == ["out.xlsx"]
    assert list(korvane.open_stream(str(out))) == [[1]]

    other = tmp_path / "aborted.xlsx"
    w = korvane.create_stream(str(other))
    w.append([1])
    w.abort()
    w.close()
    assert (w.closed, w.pending_bytes) == (True, 0)
    with pytest.raises(ValueError):
        w.append([2])
    assert not other.exists()

    with pytest.raises(RuntimeError, match="inside"):
        with korvane.create_stream(str(other)) as w:
            w.append([1])
            raise RuntimeError("inside")
    assert w.closed
    # An abandoned writer publishes nothing either.
    w = korvane.create_stream(str(other))
    w.append([1])
    del w
    assert sorted(os.listdir(tmp_path)) == ["out.xlsx"]


def random_value(rng):
    k = rng.random()
    if k < 0.1:
        return None
    if k < 0.35:
        return rng.randint(-2**53, 2**53)
    if k < 0.55:
        return rng.uniform(-1e12, 1e12) * rng.choice([1, 1e-9, 1e-300])
    if k < 0.75:
        return "".join(rng.choice("ab <&>\"'é€\U0001F600_x0041_\t") for _ in range(rng.randint(0, 12)))
    if k < 0.9:
        return rng.random() < 0.5
    return korvane.ExcelError(rng.choice(ERRORS))


def test_random_rows_round_trip_through_openpyxl_and_the_reader(tmp_path):
    rng = random.Random(2929)
    rows = [[random_value(rng) for _ in range(rng.randint(1, 9))] for _ in range(20_000)]
    path = str(tmp_path / "random.xlsx")
    with korvane.create_stream_bounded(path) as w:
        for row in rows:
            w.append(row)
        assert w.row_count == len(rows)

    def trimmed(vals):
        vals = list(vals)
        while vals and vals[-1] is None:
            vals.pop()
        return vals

    # An empty text reads back as an empty cell.
    expected = {n: trimmed(None if v == "" else v for v in row) for n, row in enumerate(rows, start=1)}
    streamed = dict(korvane.open_stream(path, include_row_numbers=True))
    assert streamed == {n: vals for n, vals in expected.items()}

    ro = openpyxl.load_workbook(path, read_only=True)
    plain = {n: trimmed(v.code if isinstance(v, korvane.ExcelError) else v for v in row)
             for n, row in enumerate(rows, start=1)}
    got = {}
    for n, row in enumerate(ro.active.iter_rows(), start=1):
        got[n] = trimmed(getattr(c, "value", None) for c in row)
    ro.close()
    # openpyxl leaves the format's _xHHHH_ escapes undecoded: texts that hold one are compared
    # through the stream reader only.
    escape = re.compile("_x[0-9A-Fa-f]{4}_")
    compared = 0
    for n, vals in plain.items():
        if vals and not any(isinstance(v, str) and escape.search(v) for v in vals):
            assert got.get(n) == vals, n
            compared += 1
    assert compared > len(rows) * 0.9
