"""The part readers, driven through `kvtool read-part`, against workbooks written by openpyxl and
read back by openpyxl as the oracle."""
import datetime
import json
import re
import zipfile

import pytest

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side  # noqa: E402
from openpyxl.utils.cell import range_boundaries  # noqa: E402
from openpyxl.utils.datetime import to_excel  # noqa: E402
from openpyxl.workbook.defined_name import DefinedName  # noqa: E402


def read_part(kvtool, kind, path, *options):
    proc = kvtool("read-part", kind, path, *options)
    out = json.loads(proc.stdout)
    assert "error" not in out, out
    return out


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """A workbook with every value type, formulas, styles, merges, hidden rows and columns,
    sizes, a frozen pane, defined names and sheet states; its parts unpacked."""
    root = tmp_path_factory.mktemp("book")
    wb = openpyxl.Workbook(iso_dates=True)
    ws = wb.active
    ws.title = "Data & Más"
    ws["A1"] = 42
    ws["B1"] = -4.25
    ws["C1"] = "shared text"
    ws["D1"] = True
    ws["E1"] = False
    ws["F1"] = "#N/A"
    ws["F1"].data_type = "e"
    ws["G1"] = "=SUM(A1:B1)"
    ws["H1"] = datetime.datetime(2024, 3, 1, 12, 0)
    ws["I1"] = datetime.date(1999, 12, 31)
    ws["A2"] = "shared text"
    ws["B2"] = "ünïcödé ✓"
    ws["C2"] = 1e300
    ws["D2"] = 12345678901234
    ws["A3"] = "x"
    ws["A3"].font = Font(bold=True, italic=True, underline="single", color="FFFF0000")
    ws["A3"].fill = PatternFill("solid", fgColor="FFFFFF00")
    ws["A3"].border = Border(left=Side("thin", color="FF0000FF"), bottom=Side("medium"))
    ws["A3"].alignment = Alignment(horizontal="center", vertical="top", wrap_text=True)
    ws["B3"] = 0.5
    ws["B3"].number_format = "0.0%"
    ws["C3"] = 3
    ws["C3"].number_format = "#,##0.000"
    ws.merge_cells("A5:C6")
    ws.row_dimensions[8].hidden = True
    ws.row_dimensions[9].hidden = True
    ws.row_dimensions[11].hidden = True
    ws.row_dimensions[12].height = 30.5
    ws.column_dimensions["E"].width = 21.5
    ws.column_dimensions["F"].hidden = True
    ws.freeze_panes = "C4"
    other = wb.create_sheet("Hidden")
    other.sheet_state = "hidden"
    other["A1"] = 1
    wb.defined_names["Total"] = DefinedName("Total", attr_text="'Data & Más'!$A$1:$B$1")
    other.defined_names["LocalName"] = DefinedName("LocalName", attr_text="Hidden!$A$1")
    path = root / "book.xlsx"
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        z.extractall(root / "parts")
    return {"path": path, "parts": root / "parts", "oracle": openpyxl.load_workbook(path)}


def sheet_options(parts):
    """openpyxl writes inline strings and no shared-string part; pass one when there is one."""
    options = ["--styles", parts / "xl/styles.xml"]
    if (parts / "xl/sharedStrings.xml").exists():
        options += ["--sst", parts / "xl/sharedStrings.xml"]
    return options


def cell_map(sheet_json):
    return {(r, c): v for r, c, v in sheet_json["cells"]}


def test_sheet_values_match_the_oracle(kvtool, book):
    parts = book["parts"]
    data = read_part(kvtool, "sheet", parts / "xl/worksheets/sheet1.xml", *sheet_options(parts),
                     "--part", "xl/worksheets/sheet1.xml")
    cells = cell_map(data)
    oracle = book["oracle"]["Data & Más"]
    checked = 0
    for row in oracle.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            got = cells.get((cell.row, cell.column))
            want = cell.value
            if isinstance(want, str) and want.startswith("="):
                assert data_formula(data, cell.row, cell.column) == want[1:]
                continue
            assert got is not None, cell.coordinate
            if cell.data_type == "e":
                assert got == {"t": "error", "v": want}
            elif isinstance(want, bool):
                assert got == {"t": "bool", "v": want}
            elif isinstance(want, (datetime.datetime, datetime.date)):
                serial = to_excel(want)
                kind = "int" if float(serial).is_integer() else "float"
                assert got == {"t": kind, "v": serial}, cell.coordinate
            elif isinstance(want, int):
                assert got == {"t": "int", "v": want}
            elif isinstance(want, float):
                assert got["t"] in ("float", "int") and float(got["v"]) == want
            else:
                assert got == {"t": "str", "v": want}
            checked += 1
    assert checked >= 13


def data_formula(data, row, col):
    for r, c, text in data["formulas"]:
        if (r, c) == (row, col):
            return text
    return None


def test_sheet_structure_and_styles_match_the_oracle(kvtool, book):
    parts = book["parts"]
    data = read_part(kvtool, "sheet", parts / "xl/worksheets/sheet1.xml", *sheet_options(parts))
    oracle = book["oracle"]["Data & Más"]
    assert data["merged"] == [[5, 1, 6, 3]]
    assert data["hidden_rows"] == [[8, 9], [11, 11]]
    assert [12, 30.5] in data["row_heights"]
    assert [5, 5, 21.5] in data["column_widths"]
    assert [6, 6] in data["hidden_columns"]
    assert data["freeze_pane"] == [3, 2]
    declared = re.search(r'<dimension ref="([^"]+)"', (parts / "xl/worksheets/sheet1.xml").read_text("utf-8"))
    min_col, min_row, max_col, max_row = range_boundaries(declared.group(1))
    assert data["dimension"] == [min_row, min_col, max_row, max_col]

    styles = read_part(kvtool, "styles", parts / "xl/styles.xml")
    xf = {(r, c): i for r, c, i in data["xf_indices"]}
    a3 = styles["cell_formats"][xf[(3, 1)]]
    font, fill, border, align = (oracle["A3"].font, oracle["A3"].fill, oracle["A3"].border, oracle["A3"].alignment)
    assert (a3["bold"], a3["italic"], a3["underline"]) == (font.b, font.i, font.u == "single")
    assert a3["font_color"] == font.color.rgb
    assert a3["fill_color"] == fill.fgColor.rgb
    assert (a3["border_left_style"], a3["border_left_color"]) == (border.left.style, border.left.color.rgb)
    assert (a3["border_bottom_style"], a3["border_bottom_color"]) == (border.bottom.style, None)
    assert a3["border_top_style"] is None
    assert (a3["horizontal_alignment"], a3["vertical_alignment"], a3["wrap_text"]) == (
        align.horizontal, align.vertical, align.wrap_text)
    for ref in ("B3", "C3"):
        cell = oracle[ref]
        assert styles["number_formats"][xf[(cell.row, cell.column)]] == cell.number_format


def test_workbook_part(kvtool, book):
    parts = book["parts"]
    wb = read_part(kvtool, "workbook", parts / "xl/workbook.xml")
    assert [(s["name"], s["state"]) for s in wb["sheets"]] == [("Data & Más", "visible"), ("Hidden", "hidden")]
    assert wb["date1904"] is False
    names = {(n["name"], n["local_sheet_id"]): n["formula"] for n in wb["defined_names"]}
    assert names[("Total", None)] == "'Data & Más'!$A$1:$B$1"
    assert names[("LocalName", 1)] == "Hidden!$A$1"



def test_escapes_and_failures(kvtool, tmp_path):
    sst = tmp_path / "sst.xml"
    sst.write_text('<sst><si><t>a_x0009_b_x005F_x0041_</t></si><si><r><t>ab</t></r><r><t>cd</t></r></si></sst>',
                   encoding="utf-8")
    assert read_part(kvtool, "sst", sst)["strings"] == ["a\tb_x0041_", "abcd"]

    sheet = tmp_path / "sheet.xml"
    sheet.write_text('<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>2</v></c></row></sheetData></worksheet>',
                     encoding="utf-8")
    lenient = read_part(kvtool, "sheet", sheet, "--sst", sst)
    assert lenient["cells"] == []
    strict = json.loads(kvtool("read-part", "sheet", sheet, "--sst", sst, "--part", "xl/worksheets/sheet1.xml").stdout)
    assert strict == {"error": "shared string cell refers to an invalid index"}

    workbook = tmp_path / "workbook.xml"
    workbook.write_text('<workbook><sheets><sheet name="Ä" sheetId="1" r:id="rId1"/>'
                        '<sheet name="ä" sheetId="2" r:id="rId2"/></sheets></workbook>', encoding="utf-8")
    out = json.loads(kvtool("read-part", "workbook", workbook).stdout)
    assert out == {"error": "duplicate worksheet name is not allowed: ä"}
