"""Vm style methods: the style dictionaries, their messages, and saved styles read back with
openpyxl; LibreOffice converts the saved file to .ods without losing a cell value."""
import datetime
import math
import re
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import numpy
import openpyxl
import pytest
from openpyxl.styles import NamedStyle, Font

import korvane
from test_file_syntax_oracle import soffice

COLOR_MSG = "color must be a 6-digit RGB or 8-digit ARGB hex string, got {}"


def exact(msg):
    return "^" + re.escape(msg) + "$"


ODS_NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
}


def ods_cell_value(cell):
    q = lambda ns, n: f"{{{ODS_NS[ns]}}}{n}"
    kind = cell.get(q("office", "value-type"))
    if kind in ("float", "percentage", "currency"):
        return float(cell.get(q("office", "value")))
    if kind == "boolean":
        return 1.0 if cell.get(q("office", "boolean-value")) == "true" else 0.0
    if kind == "date":
        day = datetime.date.fromisoformat(cell.get(q("office", "date-value"))[:10])
        return float((day - datetime.date(1899, 12, 30)).days)
    if kind == "string":
        return "\n".join("".join(p.itertext()) for p in cell.findall("text:p", ODS_NS))
    return None


def ods_sheets(path):
    """The cells of every table of an .ods file, read with Python's XML parser: one dict per
    table in order, numbers and booleans as floats and dates as serial numbers."""
    root = ET.fromstring(zipfile.ZipFile(path).read("content.xml"))
    q = lambda n: f"{{{ODS_NS['table']}}}{n}"
    sheets = []
    for table in root.iter(q("table")):
        cells, row = {}, 1
        for tr in table.iter(q("table-row")):
            rows = int(tr.get(q("number-rows-repeated"), "1"))
            col = 1
            for tc in tr:
                if tc.tag not in (q("table-cell"), q("covered-table-cell")):
                    continue
                cols = int(tc.get(q("number-columns-repeated"), "1"))
                value = ods_cell_value(tc)
                if value is not None:
                    for r in range(row, row + rows):
                        for c in range(col, col + cols):
                            cells[(r, c)] = value
                col += cols
            row += rows
        sheets.append(cells)
    return sheets


def comparable(value):
    if isinstance(value, (bool, int, float)):
        return float(value)
    if isinstance(value, datetime.date):
        # the cell's serial: days counted with the 29 February 1900 that never was
        day = value.toordinal()
        return float(day - datetime.date(1899, 12, 31 if day < datetime.date(1900, 3, 1).toordinal() else 30).toordinal())
    return value


def values_of(vm):
    """The cells of every sheet in tab order, in the form ods_sheets gives."""
    return [{k: comparable(x) for k, x in vm.get_sheet(key).items()} for key in vm.snapshot()["sheet_order"]]


def convert_to_ods_values(path, tmp_path):
    """LibreOffice converts the saved file to .ods; returns its cells as ods_sheets reads them."""
    out = tmp_path / "ods"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "ods", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    return ods_sheets(out / (path.stem + ".ods"))


@pytest.mark.parametrize("call, exc, msg", [
    # colours
    (lambda v: v.set_style("A1", font={"color": "#12"}), ValueError, COLOR_MSG.format('"#12"')),
    (lambda v: v.set_style("A1", font={"color": "4472c"}), ValueError, COLOR_MSG.format('"4472c"')),
    (lambda v: v.set_style("A1", font={"color": "4472cg"}), ValueError, COLOR_MSG.format('"4472cg"')),
    (lambda v: v.set_style("A1", font={"color": "4472C4F"}), ValueError, COLOR_MSG.format('"4472C4F"')),
    (lambda v: v.set_style("A1", fill={"color": "a\tb"}), ValueError, COLOR_MSG.format('"a\\tb"')),
    (lambda v: v.set_style("A1", font={"color": 0x4472C4}), TypeError, '"color" must be a string'),
    (lambda v: v.set_style("A1", border={"top": {"color": None}}), TypeError, '"color" must be a string'),
    # fills
    (lambda v: v.set_style("A1", fill={}), ValueError, "fill requires a 'color'"),
    (lambda v: v.set_style("A1", fill={"type": "solid"}), ValueError, "fill requires a 'color'"),
    (lambda v: v.set_style("A1", fill={"type": None, "color": "FFFFFF"}), TypeError, '"type" must be a string'),
    # typed keys
    (lambda v: v.set_style("A1", font={"bold": 1}), TypeError, '"bold" must be a bool'),
    (lambda v: v.set_style("A1", font={"italic": None}), TypeError, '"italic" must be a bool'),
    (lambda v: v.set_style("A1", protection={"hidden": 0}), TypeError, '"hidden" must be a bool'),
    (lambda v: v.set_style("A1", font={"size": "11"}), TypeError, '"size" must be a number'),
    (lambda v: v.set_style("A1", font={"name": 3}), TypeError, '"name" must be a string'),
    (lambda v: v.set_style("A1", alignment={"indent": -1}), TypeError, '"indent" must be a non-negative integer'),
    (lambda v: v.set_style("A1", alignment={"indent": 2**32}), TypeError, '"indent" must be a non-negative integer'),
    (lambda v: v.set_style("A1", alignment={"indent": 1.0}), TypeError, '"indent" must be a non-negative integer'),
    (lambda v: v.set_style("A1", alignment={"indent": True}), TypeError, '"indent" must be a non-negative integer'),
    (lambda v: v.set_style("A1", border={"left": "thin"}), TypeError, 'border["left"] must be a dict'),
    (lambda v: v.set_style("A1", border={"diagonal": None}), TypeError, 'border["diagonal"] must be a dict'),
    # the first failing dict wins: font before fill
    (lambda v: v.set_style("A1", font={"bold": 1}, fill={}), TypeError, '"bold" must be a bool'),
    # arguments
    (lambda v: v.set_style("A1"), ValueError,
     "set_style requires at least one of font/fill/border/alignment/protection/named_style"),
    (lambda v: v.set_row_style(2), ValueError,
     "set_row_style requires at least one of font/fill/border/alignment/protection/named_style"),
    (lambda v: v.set_column_style(2), ValueError,
     "set_column_style requires at least one of font/fill/border/alignment/protection/named_style"),
    (lambda v: v.set_row_style(0, font={}), ValueError, "row must be between 1 and 1_048_576"),
    (lambda v: v.set_row_style(1048577, font={}), ValueError, "row must be between 1 and 1_048_576"),
    (lambda v: v.set_column_style(16385, font={}), ValueError, "col must be between 1 and 16_384"),
    (lambda v: v.set_row_style(-1, font={}), OverflowError, None),
    (lambda v: v.set_style("A1", font="bold"), TypeError, None),
    (lambda v: v.set_style("A1,B2", font={}), ValueError, 'multi-area address not supported: "A1,B2"'),
    (lambda v: v.set_style("B2:A1", font={}), ValueError, 'reversed range address: "B2:A1"'),
    (lambda v: v.copy_style("A1:A2", "B1"), ValueError, "copy_style's source must be exactly one cell"),
    (lambda v: v.copy_style("A1,B1", "B1"), ValueError, 'multi-area address not supported: "A1,B1"'),
    (lambda v: v.copy_style("A1", "B0"), ValueError, 'invalid range address (row/column must be >= 1): "B0"'),
    # a bad address is reported before a missing sheet
    (lambda v: v.set_number_format("A0", "0", sheet="Nope"), ValueError,
     'invalid range address (row/column must be >= 1): "A0"'),
    (lambda v: v.set_style("A1", font={}, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    (lambda v: v.set_row_style(1, font={"bold": 1}, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    # rectangles beyond the grid, and beyond the cell budget
    (lambda v: v.set_style("A1:XFE1", font={}), ValueError,
     "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1, column 16385"),
    (lambda v: v.set_number_format("C1048570:C1048580", "0"), ValueError,
     "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row 1048577, column 3"),
    (lambda v: v.copy_style("A1", "A1:XFD1048576"), ValueError,
     "BUDGET: cell count limit exceeded (17179869184; maximum is 5000000)"),
    # texts a workbook file cannot carry, and the finite size
    (lambda v: v.set_style("A1", font={"name": "Ari\x01al"}), ValueError,
     "font name contains a character that cannot be stored in a workbook file: U+0001"),
    (lambda v: v.set_number_format("A1", "0.0\x02"), ValueError,
     "number format code contains a character that cannot be stored in a workbook file: U+0002"),
    (lambda v: v.set_style("A1", font={"size": math.inf}), ValueError, '"size" must be a finite number'),
    (lambda v: v.set_style("A1", font={"size": math.nan}), ValueError, '"size" must be a finite number'),
    # a named style is looked up at the call
    (lambda v: v.set_style("A1", named_style="Nope"), ValueError,
     "named style 'Nope' not found in this file's <cellStyles>"),
    (lambda v: v.set_column_style(3, named_style="normal"), ValueError,
     "named style 'normal' not found in this file's <cellStyles>"),
])
def test_style_argument_failures(call, exc, msg):
    v = korvane.Vm()
    with pytest.raises(exc, match=exact(msg) if msg else None):
        call(v)


def test_accepted_edges_and_number_format_reads():
    v = korvane.Vm()
    assert v.get_cell_number_format(1, 1) is None
    v.set_style("A1", font={})  # an empty dict is accepted
    v.set_style("A1", border={"left": {}})
    v.set_style("A1", alignment={"indent": numpy.int64(4)}, font={"bold": numpy.bool_(True)})  # numpy scalars
    v.set_style("A1:A1048576", font={"bold": True})  # a whole column fits the default budget
    v.set_column_style(16384, font={"italic": True})
    v.set_row_style(1048576, named_style="Normal")  # the default stylesheet's own style
    v.set_number_format("B2:C3", "0.00%")
    assert v.get_cell_number_format(3, 3) == "0.00%"
    assert v.get_cell_number_format(1, 1) is None
    v.set_number_format("B2", "")  # recorded unchanged
    assert v.get_cell_number_format(2, 2) == ""


def styled_vm():
    v = korvane.Vm()
    v.set_range("A1:D3", [[1, 2.5, "x", True], [4, 5, 6, 7], ["a", "b", "c", "d"]])
    v.set_style("A1", font={"bold": True, "size": 11, "color": "#4472c4", "name": "Arial"})
    v.set_style("A1", font={"italic": True})  # accumulates with the bold above
    v.set_style("B1", fill={"color": "##00ff00"})
    v.set_style("C1", border={"left": {"style": "thin", "color": "FF0000"}, "bottom": {"style": "thick"}})
    v.set_style("D1", alignment={"horizontal": "center", "vertical": "top", "wrap_text": True, "indent": 2})
    v.set_style("A2", protection={"locked": False, "hidden": True})
    v.set_number_format("B2:C2", "0.000")
    v.set_number_format("D2", "mm/dd/yyyy")
    v.copy_style("A1", "A3")
    v.set_row_style(5, font={"bold": True})
    v.set_column_style(6, fill={"color": "80112233"})
    # a refused call records nothing: the font part of it never reaches D3
    with pytest.raises(ValueError):
        v.set_style("D3", font={"bold": True}, fill={"type": "pattern", "color": "000000"})
    return v


def test_styles_round_trip_through_openpyxl_and_libreoffice(tmp_path):
    v = styled_vm()
    path = tmp_path / "styled.xlsx"
    v.save_workbook(str(path))
    ws = openpyxl.load_workbook(path).active
    a1 = ws["A1"].font
    assert (a1.b, a1.i, a1.sz, a1.name, a1.color.rgb) == (True, True, 11.0, "Arial", "FF4472C4")
    b1 = ws["B1"].fill
    assert b1.fill_type == "solid" and b1.fgColor.rgb == "FF00FF00"
    c1 = ws["C1"].border
    assert (c1.left.style, c1.left.color.rgb, c1.bottom.style) == ("thin", "FFFF0000", "thick")
    assert c1.right is None or c1.right.style is None
    d1 = ws["D1"].alignment
    assert (d1.horizontal, d1.vertical, d1.wrap_text, d1.indent) == ("center", "top", True, 2)
    a2 = ws["A2"].protection
    assert (a2.locked, a2.hidden) == (False, True)
    assert [ws[c].number_format for c in ("B2", "C2", "D2", "A2")] == ["0.000", "0.000", "mm/dd/yyyy", "General"]
    a3 = ws["A3"].font  # the copy takes the source's resolved style
    assert (a3.b, a3.i, a3.color.rgb) == (True, True, "FF4472C4")
    assert not ws["D3"].font.b
    assert ws.row_dimensions[5].s and ws.row_dimensions[5].font.b
    col_f = ws.column_dimensions["F"]
    assert col_f.fill.fgColor.rgb == "80112233"
    assert convert_to_ods_values(path, tmp_path) == values_of(v)


def test_named_style_of_a_source_file(tmp_path):
    src = tmp_path / "named.xlsx"
    wb = openpyxl.Workbook()
    hl = NamedStyle(name="Highlight")
    hl.font = Font(bold=True, color="FFFF0000")
    wb.add_named_style(hl)
    wb.active["A1"] = 1
    wb.active["B1"] = 2
    wb.save(src)

    v = korvane.load_workbook(str(src))
    with pytest.raises(ValueError, match=exact("named style 'highlight' not found in this file's <cellStyles>")):
        v.set_style("A1", named_style="highlight")
    v.set_style("A1", named_style="Highlight")
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    v.save_workbook(str(out))  # a refused name left nothing behind that would fail a save
    ws = openpyxl.load_workbook(out).active
    assert ws["A1"].style == "Highlight" and ws["A1"].font.b and ws["A1"].font.color.rgb == "FFFF0000"
    assert ws["B1"].style == "Normal"
    assert convert_to_ods_values(out, tmp_path) == values_of(v)
    src.unlink()  # the stylesheet to look the name up in is gone: the failure the save would meet
    with pytest.raises(OSError):
        v.set_style("B1", named_style="Highlight")


def test_reentry_during_a_conversion_is_refused_and_records_nothing(tmp_path):
    v = korvane.Vm()
    v.set_cell(1, 1, 1)

    class Size:
        def __float__(self):
            v.get_cell(1, 1)  # the Vm is held exclusively by set_style
            return 11.0

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        v.set_style("A1", font={"size": Size(), "bold": True})
    v.save_workbook(str(tmp_path / "r.xlsx"))
    assert not openpyxl.load_workbook(tmp_path / "r.xlsx").active["A1"].font.b
