"""`kvtool stream-write` drives the stream writer without Python classes: the package layout
and the fixed parts byte for byte, the row XML, the admission texts, discarding, and 200,000
rows of random values read back by openpyxl, python-calamine, the stream reader and
LibreOffice headless."""
import csv
import json
import math
import random
import shutil
import subprocess
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest
import python_calamine

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
DECL = '<?xml version="1.0"?>'


def write(kvtool, path, rows, *options):
    text = "".join(json.dumps(r) + "\n" for r in rows)
    proc = kvtool("stream-write", path, *options, input_text=text)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert lines, proc.stderr
    return lines[:-1], lines[-1]


def expected_fixed_parts():
    """The fixed parts as their description builds them, independently of the writer."""
    ct = (DECL + f'<Types xmlns="{CT_NS}">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          + "".join(f'<Override PartName="{p}" ContentType="application/vnd.openxmlformats-officedocument.'
                    f'spreadsheetml.{t}+xml"/>'
                    for p, t in [("/xl/workbook.xml", "sheet.main"), ("/xl/worksheets/sheet1.xml", "worksheet"),
                                 ("/xl/styles.xml", "styles")])
          + "</Types>")
    rel = lambda i, kind, target: f'<Relationship Id="rId{i}" Type="{REL_NS}/{kind}" Target="{target}"/>'
    root = DECL + f'<Relationships xmlns="{PKG_REL_NS}">' + rel(1, "officeDocument", "xl/workbook.xml") + "</Relationships>"
    wb = (DECL + f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
          '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    wb_rels = (DECL + f'<Relationships xmlns="{PKG_REL_NS}">' + rel(1, "worksheet", "worksheets/sheet1.xml")
               + rel(2, "styles", "styles.xml") + "</Relationships>")
    styles = "".join(line + "\n" for line in [
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
        f'<styleSheet xmlns="{MAIN_NS}">',
        "<fonts><font/></fonts>",
        '<fills><fill><patternFill/></fill><fill><patternFill patternType="gray125"/></fill></fills>',
        "<borders><border/></borders>",
        "<cellStyleXfs><xf/></cellStyleXfs>",
        "<cellXfs><xf/></cellXfs>",
        '<cellStyles><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>',
        "</styleSheet>",
    ])
    return {"[Content_Types].xml": ct, "_rels/.rels": root, "xl/workbook.xml": wb,
            "xl/_rels/workbook.xml.rels": wb_rels, "xl/styles.xml": styles}


SIX = [1, 2.5, "a<b", True, None, {"error": "#N/A"}]
SIX_XML = ('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2.5</v></c>'
           '<c r="C1" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>'
           '<c r="D1" t="b"><v>1</v></c><c r="F1" t="e"><v>#N/A</v></c></row>')


def test_package_layout_and_fixed_parts(kvtool, tmp_path):
    out = tmp_path / "six.xlsx"
    refused, end = write(kvtool, out, [SIX, [None], [{"float": "nan"}, {"float": "-inf"}, -0.0, 1e21, 1.5e-7]])
    assert refused == [] and end == {"closed": True, "row_count": 3, "pending_bytes": 0}
    raw = out.read_bytes()
    assert b"PK\x06\x06" not in raw and b"PK\x06\x07" not in raw  # no ZIP64 records
    with zipfile.ZipFile(out) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                               "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                               "xl/styles.xml"]
        for info in infos:
            assert info.date_time == (1980, 1, 1, 0, 0, 0), info.filename
            assert info.compress_type == zipfile.ZIP_DEFLATED, info.filename
            assert info.extra == b"", info.filename
        fixed = expected_fixed_parts()
        assert [len(fixed[n].encode()) for n in fixed] == [645, 261, 249, 389, 428]
        for name, text in fixed.items():
            assert z.read(name).decode() == text, name
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    # The used range heads the sheet, padded to a fixed length: the rows stream out once and
    # the head is written over at close.
    opening = DECL + f'<worksheet xmlns="{MAIN_NS}">' + '<dimension ref="A1:F3"/>' + " " * 25 + "<sheetData>"
    assert len(opening) == 158
    assert sheet == (opening + SIX_XML + '<row r="2"></row>'
                     '<row r="3"><c r="A3" t="e"><v>#NUM!</v></c><c r="B3" t="e"><v>#NUM!</v></c>'
                     '<c r="C3"><v>-0</v></c><c r="D3"><v>1000000000000000000000</v></c>'
                     '<c r="E3"><v>0.00000015</v></c></row></sheetData></worksheet>')


@pytest.mark.parametrize("rows, expected", [
    ([], "A1"),
    ([[None, None, 5]], "C1"),
    ([[None], [None, "x"], [None, None, None, 4]], "B2:D3"),
    ([[1]] * 3 + [[None] * 16383 + [2]], "A1:XFD4"),
])
def test_the_sheet_declares_its_used_range(kvtool, tmp_path, rows, expected):
    """Readers that size a sheet by its declared range (openpyxl's read-only mode) see the rows
    written."""
    out = tmp_path / "ranged.xlsx"
    refused, end = write(kvtool, out, rows)
    assert refused == [] and end["row_count"] == len(rows)
    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None
        root = ElementTree.fromstring(z.read("xl/worksheets/sheet1.xml"))
    assert root.find(f"{{{MAIN_NS}}}dimension").get("ref") == expected
    ws = openpyxl.load_workbook(out, read_only=True).active
    assert ws.calculate_dimension() == (expected if ":" in expected else f"{expected}:{expected}")
    assert ws.max_row == max(len(rows), 1)


def test_admission_texts(kvtool, tmp_path):
    out = tmp_path / "a.xlsx"
    cases = [
        (["--max-pending-bytes", "100"], [[1], [1]], [(2, "ValueError", "stream writer pending rows exceed the limit of 100 bytes")], 1),
        (["--max-columns", "2"], [[1, 2, 3], [1, 2]], [(1, "ValueError", "stream writer row exceeds the limit of 2 columns")], 1),
        (["--max-rows", "1"], [[1], [2]], [(2, "ValueError", "stream writer pending rows exceed the limit of 1 rows")], 1),
        (["--bounded", "--max-row-bytes", "100"], [["x" * 45], ["x" * 44]], [(1, "ValueError", "stream writer row exceeds max_row_bytes")], 1),
        ([], [[], [None]], [(1, "ValueError", "row must not be empty")], 1),
        ([], [[0] * 16385, [0] * 16384], [(1, "ValueError", "stream writer row exceeds the limit of 16384 columns")], 1),
    ]
    for options, rows, want, count in cases:
        refused, end = write(kvtool, out, rows, *options)
        assert [(r["refused"], r["kind"], r["message"]) for r in refused] == want, options
        assert end["row_count"] == count, options
    for options, message in [
        (["--bounded", "--max-rows", "0"], "bounded writer requires 1..1048576 rows and 1..16384 columns"),
        (["--bounded", "--max-columns", "16385"], "bounded writer requires 1..1048576 rows and 1..16384 columns"),
        (["--bounded", "--max-work-bytes", "0"], "max_row_bytes and max_work_bytes must be greater than zero"),
        (["--max-pending-bytes", "0"], "max_pending_bytes must be greater than zero"),
    ]:
        assert write(kvtool, tmp_path / "b.xlsx", [], *options) == ([], {"error": message, "kind": "ValueError"})
    assert not (tmp_path / "b.xlsx").exists()


def test_abort_leaves_nothing(kvtool, tmp_path):
    refused, end = write(kvtool, tmp_path / "gone.xlsx", [[1], [2]], "--abort")
    assert end == {"closed": True, "row_count": 2, "pending_bytes": 0}
    assert list(tmp_path.iterdir()) == []


def random_rows(n, seed):
    rng = random.Random(seed)
    words = ["alpha", "β gamma", "a<b&c>d", ' "quoted" ', "tab\there", "line\nbreak", "x" * 60, "日本語", "'"]
    errors = ["#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"]
    rows = []
    for _ in range(n):
        row = []
        for _ in range(rng.randint(1, 6)):
            k = rng.random()
            if k < 0.12:
                row.append(None)
            elif k < 0.4:
                row.append(rng.randint(-2**53, 2**53))
            elif k < 0.6:
                row.append(rng.choice([rng.uniform(-1e6, 1e6), rng.random() * 1e-9, rng.uniform(-1, 1) * 1e200]))
            elif k < 0.8:
                row.append(rng.choice(words) + str(rng.randint(0, 99)))
            elif k < 0.9:
                row.append(rng.random() < 0.5)
            else:
                row.append({"error": rng.choice(errors)})
        rows.append(row)
    return rows


def expected_cells(rows):
    """{(row, column): value} as a reader of the written workbook should see it."""
    cells = {}
    for r, row in enumerate(rows, start=1):
        for c, v in enumerate(row, start=1):
            if v is not None:
                cells[(r, c)] = v["error"] if isinstance(v, dict) else v
    return cells


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return not isinstance(a, (bool, str)) and not isinstance(b, (bool, str)) and math.isclose(a, b, rel_tol=1e-15)
    return a == b and type(a) is type(b)


def test_random_rows_read_back_by_four_readers(kvtool, tmp_path):
    rows = random_rows(200_000, 29)
    out = tmp_path / "big.xlsx"
    refused, end = write(kvtool, out, rows, "--bounded")
    assert refused == [] and end["row_count"] == len(rows)
    want = expected_cells(rows)

    wb = openpyxl.load_workbook(out, read_only=True)
    got = {(c.row, c.column): c.value for row in wb.active.iter_rows() for c in row
           if getattr(c, "value", None) is not None}
    wb.close()
    assert got.keys() == want.keys()
    assert all(same(got[k], want[k]) for k in want)

    sheet = python_calamine.CalamineWorkbook.from_path(str(out)).get_sheet_by_index(0).to_python(skip_empty_area=False)
    assert len(sheet) == len(rows)
    errors = {(r, c) for r, row in enumerate(rows, start=1) for c, v in enumerate(row, start=1) if isinstance(v, dict)}
    for (r, c), v in want.items():
        cv = sheet[r - 1][c - 1]
        if (r, c) in errors:
            continue  # python-calamine hands error cells over as empty texts
        if isinstance(v, bool) or isinstance(v, str):
            assert cv == v, (r, c)
        else:
            assert math.isclose(cv, v, rel_tol=1e-15), (r, c)

    proc = kvtool("stream-read", out)
    lines = proc.stdout.splitlines()
    assert json.loads(lines[-1]) == {"end": "eof"}
    streamed = {}
    for n, line in enumerate(lines[:-1], start=1):
        rec = json.loads(line)
        assert rec["row"] == n
        for c, v in enumerate(rec["values"], start=1):
            if v["type"] != "Empty":
                streamed[(n, c)] = v["value"]
    assert streamed.keys() == want.keys()
    assert all(same(streamed[k], want[k]) or (isinstance(want[k], float) and streamed[k] == want[k]) for k in want)

    exe = shutil.which("soffice") or shutil.which("libreoffice")
    assert exe, "LibreOffice (soffice) is not installed; `make deps` installs it"
    res = subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", str(tmp_path / "lo"), str(out)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    with open(tmp_path / "lo" / "big.csv", newline="", encoding="utf-8") as f:
        table = list(csv.reader(f))
    assert len(table) == len(rows)
    for r in range(0, len(rows), 997):
        for c, v in enumerate(rows[r]):
            if isinstance(v, str):
                assert table[r][c] == v, (r, c)
