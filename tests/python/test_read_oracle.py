"""kvtool read against openpyxl's reading of the same workbooks, cell for cell, and the same
workbooks converted to .ods by LibreOffice read back with equal numbers, booleans and texts."""
import datetime
import json
import os
import random
import shutil
import subprocess

import openpyxl
import pytest
from openpyxl.cell.rich_text import CellRichText, TextBlock
from openpyxl.cell.text import InlineFont
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.utils import get_column_letter
from openpyxl.utils.cell import coordinate_to_tuple, range_boundaries
from openpyxl.utils.datetime import to_excel
from openpyxl.workbook.defined_name import DefinedName

ERRORS = ["#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"]
TEXTS = ["plain", "héllo wörld", "日本語のテキスト", "emoji 😀 ok", "a & b < c > d \"q\" 'a'",
         "&amp; stays literal", "  leading and trailing  ", "two  spaces", "tab\there", "line\nbreak",
         "=not a formula", "ß and ς"]


def build_workbook(path, seed):
    rng = random.Random(seed)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = f"Data{seed}"
    numbers = [0, 1, -1, 2.5, -0.125, 1e300, -1e300, 1e-300, 2 ** 53, -(2 ** 53), 123456789.123456789,
               0.1 + 0.2, 1 / 3, 9.999999999999999e22]
    row = 1
    for v in numbers:
        ws.cell(row=row, column=1, value=v)
        row += 1
    for t in TEXTS:
        ws.cell(row=row, column=1, value=t)
        row += 1
    ws.cell(row=row, column=1, value=True)
    ws.cell(row=row + 1, column=1, value=False)
    for i, e in enumerate(ERRORS):
        ws.cell(row=i + 1, column=2, value=e)
    ws["C1"] = "=SUM(A1:A3)"
    ws["C2"] = "=IF(A1>0,\"pos\",\"neg\")&B2"
    ws["C3"] = f"='Other {seed}'!A1*2"
    ws["C4"] = CellRichText([TextBlock(InlineFont(b=True), "bold"), " then ", TextBlock(InlineFont(i=True), "italic")])
    ws["C5"] = datetime.datetime(2024, 3, 1, 12, 30)
    ws["C6"] = datetime.date(1999, 12, 31)
    # Random numbers over a block, some of them styled.
    for r in range(1, 41):
        for c in range(5, 11):
            kind = rng.random()
            if kind < 0.5:
                v = rng.uniform(-1e6, 1e6)
            elif kind < 0.7:
                v = rng.randint(-10 ** 12, 10 ** 12)
            elif kind < 0.85:
                v = "".join(rng.choice("abcxyzé日 &<>") for _ in range(rng.randint(1, 12)))
            else:
                continue
            cell = ws.cell(row=r, column=c, value=v)
            if rng.random() < 0.2:
                cell.number_format = rng.choice(["0.00", "#,##0", "0%", "0.000E+00", "@"])
    ws["E1"].font = Font(bold=True, italic=True, color="FFFF0000")
    ws["E2"].font = Font(underline="single", color="FF0000FF")
    ws["E3"].fill = PatternFill(fill_type="solid", fgColor="FFFFFF00")
    thin = Side(style="thin", color="FF000000")
    ws["E4"].border = Border(left=thin, right=Side(style="thick"), top=Side(style="dashed"), bottom=thin)
    ws["E5"].alignment = Alignment(horizontal="center", vertical="top", wrap_text=True)
    ws["E6"].alignment = Alignment(horizontal="right")
    # Equal neighbours, which an .ods file stores as repeated cells and rows.
    for r in range(1, 7):
        for c in range(14, 18):
            ws.cell(row=r, column=c, value=42 if r <= 4 else "same")
    ws.merge_cells("L1:M2")
    ws.merge_cells("L5:L9")
    ws.row_dimensions[3].hidden = True
    ws.row_dimensions[7].hidden = True
    ws.row_dimensions[8].hidden = True
    ws.row_dimensions[10].height = 30.5
    ws.column_dimensions["D"].hidden = True
    ws.column_dimensions["F"].width = 21.75
    ws.freeze_panes = "B3"
    other = wb.create_sheet(f"Other {seed}")
    other["A1"] = seed * 10
    other["B2"] = "second sheet"
    other.freeze_panes = "C1"
    wb.create_sheet("Ünïcode ÄÖ")["A1"] = "x"
    wb.defined_names["GlobalName"] = DefinedName("GlobalName", attr_text=f"'{ws.title}'!$A$1:$A$5")
    other.defined_names["LocalName"] = DefinedName("LocalName", attr_text=f"'Other {seed}'!$B$2")
    wb.save(path)


@pytest.fixture(scope="module")
def workbooks(tmp_path_factory, kvtool):
    d = tmp_path_factory.mktemp("oracle")
    out = []
    for seed in (1, 2, 3):
        path = d / f"book{seed}.xlsx"
        build_workbook(path, seed)
        res = kvtool("read", path)
        assert res.returncode == 0, res.stdout + res.stderr
        out.append((path, json.loads(res.stdout)))
    return out


def expected_value(cell):
    """(type, value, formula) that kvtool should print for an openpyxl cell."""
    v = cell.value
    if cell.data_type == "f":
        return ("Empty", None, v[1:])
    if cell.data_type == "e":
        return ("Error", v, None)
    if cell.data_type == "b":
        return ("Boolean", v, None)
    if isinstance(v, (datetime.datetime, datetime.date)):
        v = to_excel(v)
    if isinstance(v, str):
        return ("Str", v, None)
    f = float(v)
    if f == int(f) and abs(f) <= 2.0 ** 63:
        return ("Integer", int(f), None)
    return ("Float", f, None)


def test_cells_match_openpyxl(workbooks):
    for path, got in workbooks:
        wb = openpyxl.load_workbook(path)
        assert [s["name"] for s in got["sheets"]] == wb.sheetnames
        for ws, sheet in zip(wb.worksheets, got["sheets"]):
            want = {}
            for row in ws.iter_rows():
                for cell in row:
                    if cell.value is not None:
                        want[cell.coordinate] = expected_value(cell)
            have = {k: (c["type"], c["value"], c["formula"]) for k, c in sheet["cells"].items()}
            assert set(have) == set(want), (path, ws.title)
            for k, w in want.items():
                h = have[k]
                if ws[k].is_date:
                    # openpyxl turns the serial into a datetime (microseconds) and back.
                    assert h[0] in ("Integer", "Float") and abs(h[1] - w[1]) < 1e-8, (ws.title, k, h, w)
                elif w[0] == "Float":
                    assert h[0] == "Float" and h[1] == w[1], (path, ws.title, k, h, w)
                else:
                    assert h == w, (path, ws.title, k, h, w)


def test_layout_and_styles_match_openpyxl(workbooks):
    for path, got in workbooks:
        wb = openpyxl.load_workbook(path)
        for ws, sheet in zip(wb.worksheets, got["sheets"]):
            assert sorted(sheet["merged"]) == sorted(str(r) for r in ws.merged_cells.ranges)
            hidden = {r for s in sheet["hidden_rows"] for r in range(s[0], s[1] + 1)}
            assert hidden == {r for r, d in ws.row_dimensions.items() if d.hidden}
            hidden_cols = {c for s in sheet["hidden_columns"] for c in range(s[0], s[1] + 1)}
            assert hidden_cols == {c for d in ws.column_dimensions.values() if d.hidden
                                   for c in range(d.min, d.max + 1)}
            widths = {(w[0], w[1]): w[2] for w in sheet["column_widths"]}
            for d in ws.column_dimensions.values():
                if d.customWidth:
                    assert widths[(d.min, d.max)] == d.width
            assert {int(k): v for k, v in sheet["row_heights"].items()} == \
                {r: d.height for r, d in ws.row_dimensions.items() if d.customHeight}
            if ws.freeze_panes:
                r, c = coordinate_to_tuple(ws.freeze_panes)
                assert sheet["freeze_pane"] == [r - 1, c - 1]
            else:
                assert sheet["freeze_pane"] is None
            for row in ws.iter_rows():
                for cell in row:
                    k = cell.coordinate
                    if cell.value is not None and cell.number_format != "General":
                        assert sheet["number_formats"].get(k) == cell.number_format, (ws.title, k)
                    elif k in sheet["number_formats"]:
                        assert cell.number_format == "General" and cell.value is None
                    st = sheet["styles"].get(k)
                    if cell.has_style and cell.style_id != 0:
                        assert st is not None, (ws.title, k)
                    if st is None:
                        continue
                    font, fill, al, b = cell.font, cell.fill, cell.alignment, cell.border
                    assert st["bold"] == bool(font.b) and st["italic"] == bool(font.i)
                    assert st["underline"] == (font.u is not None)
                    color = font.color.rgb if font.color is not None and font.color.type == "rgb" else None
                    assert st["font_color"] == color, (ws.title, k)
                    fill_color = fill.fgColor.rgb if fill.fill_type == "solid" else None
                    assert st["fill_color"] == fill_color, (ws.title, k)
                    for side in ("left", "right", "top", "bottom"):
                        assert st["border_" + side] == getattr(b, side).style, (ws.title, k, side)
                    assert st["horizontal"] == al.horizontal and st["vertical"] == al.vertical
                    assert bool(st["wrap_text"]) == bool(al.wrap_text)
        # The styled cells of the first sheet are there.
        styles = got["sheets"][0]["styles"]
        assert styles["E1"]["bold"] and styles["E1"]["font_color"] == "FFFF0000"
        assert styles["E4"]["border_right"] == "thick"


def test_defined_names_and_date_system_match_openpyxl(workbooks):
    for path, got in workbooks:
        wb = openpyxl.load_workbook(path)
        want = {(n, None, d.attr_text) for n, d in wb.defined_names.items()}
        for i, ws in enumerate(wb.worksheets):
            want |= {(n, i, d.attr_text) for n, d in ws.defined_names.items()}
        have = {(d["name"], d["local_sheet_id"], d["formula"]) for d in got["defined_names"]}
        assert have == want
        assert got["date1904"] == wb.epoch.year == 1904 or (not got["date1904"] and wb.epoch.year == 1899)


# ---- The same workbooks as OpenDocument files ----

def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if exe is None:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs libreoffice-calc-nogui")
    return exe


@pytest.fixture(scope="module")
def ods_workbooks(workbooks, tmp_path_factory, kvtool):
    out_dir = tmp_path_factory.mktemp("ods")
    profile = tmp_path_factory.mktemp("lo_profile")
    paths = [str(p) for p, _ in workbooks]
    # One conversion run for all files.
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless",
                          "--convert-to", "ods", "--outdir", str(out_dir), *paths],
                         capture_output=True, text=True, timeout=300)
    out = []
    for (path, xlsx), _ in zip(workbooks, paths):
        ods = out_dir / (path.stem + ".ods")
        assert ods.exists(), res.stdout + res.stderr
        # The extension is matched in any case.
        upper = out_dir / (path.stem + ".ODS")
        os.replace(ods, upper)
        r = kvtool("read", upper)
        assert r.returncode == 0, r.stdout
        out.append((path, xlsx, json.loads(r.stdout)))
    return out


def test_ods_values_match_the_source_workbook(ods_workbooks):
    compared = 0
    for path, xlsx, ods in ods_workbooks:
        wb = openpyxl.load_workbook(path)
        assert [s["name"] for s in ods["sheets"]] == wb.sheetnames
        for ws, sheet in zip(wb.worksheets, ods["sheets"]):
            assert all(c["formula"] is None for c in sheet["cells"].values())
            for row in ws.iter_rows():
                for cell in row:
                    v = cell.value
                    got = sheet["cells"].get(cell.coordinate)
                    # Formulas, errors, dates and rich text are not compared: the reader keeps
                    # no formulas, errors or dates.
                    if v is None or cell.data_type in ("f", "e") or cell.is_date or isinstance(v, CellRichText):
                        continue
                    assert got is not None, (ws.title, cell.coordinate, v)
                    if isinstance(v, bool):
                        # LibreOffice's conversion keeps a boolean only where the cell's format
                        # says so; elsewhere it writes the number 1 or 0.
                        assert got["type"] in ("Boolean", "Integer") and got["value"] == int(v), got
                    elif isinstance(v, str):
                        assert got["type"] == "Str" and got["value"] == v, (ws.title, cell.coordinate)
                    else:
                        # LibreOffice stores numbers rounded to 15 significant digits.
                        assert got["type"] in ("Integer", "Float"), (ws.title, cell.coordinate, got)
                        assert got["value"] == pytest.approx(v, rel=1e-14, abs=0), (ws.title, cell.coordinate, got, v)
                    compared += 1
            # Merged ranges survive the conversion.
            assert sorted(sheet["merged"]) == sorted(str(r) for r in ws.merged_cells.ranges)
    assert compared > 300
