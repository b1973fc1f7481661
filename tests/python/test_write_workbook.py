"""Workbooks written by `kvtool write-workbook` from random views, checked by independent
readers: zipfile (entry order, dates, methods, modes, CRCs), Python's XML parser, openpyxl,
`kvtool read`, and LibreOffice headless (csv export of the .xlsx and the .ods)."""
import csv
import json
import math
import pathlib
import random
import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest

from conftest import run_kvtool

TEXTS = ["a", "plain text", " lead", "trail ", "_x0041_", "x_x005F_y", "bell\x07", "ctl\x01\x1f", "cr\r",
         "line\nbreak", "a<b & \"c\" 'd'", "ümlaut €", "\u00a0nbsp", "=not a formula", ""]
ERRORS = ["#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"]


def col_letters(c):
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def a1(r, c):
    return f"{col_letters(c)}{r}"


def random_value(rng):
    """(json value, expected kvtool read record {type, value, formula})"""
    k = rng.randrange(9)
    if k == 0:
        n = rng.choice([0, 1, -7, 2**53, -(2**62), rng.randrange(-10**6, 10**6)])
        return n, ("Integer", n, None)
    if k == 1:
        x = rng.choice([0.5, -2.25, 1e-7, 1e21, 3.141592653589793, rng.uniform(-1e6, 1e6)])
        return x, ("Float", x, None)
    if k == 2:
        return {"float": rng.choice(["nan", "inf", "-inf"])}, ("Error", "#NUM!", None)
    if k == 3:
        t = rng.choice(TEXTS[:-1])
        return t, ("Str", t, None)
    if k == 4:
        b = rng.random() < 0.5
        return b, ("Boolean", b, None)
    if k == 5:
        e = rng.choice(ERRORS)
        return {"error": e}, ("Error", e, None)
    if k == 6:
        d = rng.randrange(1, 60000)
        return {"date": d}, ("Integer", d, None)
    if k == 7:
        v = rng.randrange(100)
        return {"formula": f"=SUM(A1:A{v + 1}) ", "value": v}, ("Integer", v, f"SUM(A1:A{v + 1})")
    t = rng.choice(TEXTS[:4])
    return {"formula": "=\"" + t + "\"", "value": t}, ("Str", t, "\"" + t + "\"")


def random_edit(rng):
    edit = {}
    if rng.random() < 0.5:
        edit["font"] = {"bold": rng.random() < 0.5, "size": rng.choice([9, 11.5, 14]), "color": "FF112233"}
    if rng.random() < 0.4:
        edit["fill"] = rng.choice(["FFFF0000", "FF00FF00"])
    if rng.random() < 0.3:
        edit["border"] = {"left": {"style": "thin", "color": "FF000000"}, "bottom": {"style": "medium"}}
    if rng.random() < 0.3:
        edit["alignment"] = {"horizontal": "center", "wrap_text": True, "indent": 1}
    if rng.random() < 0.2:
        edit["locked"] = False
    return edit or {"font": {"italic": True}}


def random_filter_column(rng, col):
    kind = rng.randrange(5)
    c = {"col": col, "hidden_button": rng.random() < 0.3, "show_button": rng.random() < 0.7}
    if kind == 0:
        c["values"] = rng.sample(["a", "b&c", "<x>"], 2)
    elif kind == 1:
        c["custom"] = {"operator": "greaterThan", "value": "5", "operator2": "lessThan", "value2": "9",
                       "and": True}
    elif kind == 2:
        c["blank"] = True
    elif kind == 3:
        c["top10"] = {"top": True, "percent": rng.random() < 0.5, "val": rng.choice([10, 2.5])}
    else:
        c["date_group"] = [{"grouping": "month", "year": 2024, "month": 3}, {"grouping": "year", "year": 2023}]
    return c


def random_view(rng, rows=12, cols=8):
    sheets, expected = [], {}
    for s in range(rng.randint(1, 3)):
        name = rng.choice(["Data", "Q&A", "Summary 2", "ünï"]) + str(s)
        cells, exp = {}, {}
        for _ in range(rng.randint(10, 60)):
            r, c = rng.randint(1, rows), rng.randint(1, cols)
            v, e = random_value(rng)
            cells[a1(r, c)] = v
            exp[a1(r, c)] = e
        sheet = {"name": name, "cells": cells}
        if rng.random() < 0.7:
            sheet["merges"] = [f"{a1(rows + 2, 1)}:{a1(rows + 3, 2)}"]
            sheet["hidden_rows"] = [[rows + 5, rows + 6]]
            sheet["hidden_columns"] = [[cols + 1, cols + 2]]
            sheet["row_heights"] = {str(rows + 7): rng.choice([15, 20.25, 33.5])}
            sheet["column_widths"] = [[2, 4, 12.5], [3, 3, 20]]
        if rng.random() < 0.7:
            sheet["style_edits"] = {a1(rng.randint(1, rows), rng.randint(1, cols)): random_edit(rng) for _ in range(4)}
            sheet["number_formats"] = {a1(rng.randint(1, rows), rng.randint(1, cols)):
                                       rng.choice(["0.00", "0.000", "#,##0.0", "yyyy-mm-dd", "\"q\"0"])
                                       for _ in range(3)}
            sheet["style_copies"] = {a1(rows + 1, 1): a1(1, 1)}
            sheet["row_style_edits"] = {str(rows + 8): random_edit(rng)}
            sheet["column_style_edits"] = {str(cols + 3): random_edit(rng)}
        if rng.random() < 0.6:
            sheet["autofilter"] = {"ref": f"A1:{a1(rows, 5)}",
                                   "columns": [random_filter_column(rng, i) for i in range(rng.randint(1, 5))]}
        if rng.random() < 0.6:
            sheet["validations"] = {"rules": [
                {"type": "list", "formula1": "\"a,b\"", "sqref": "B2:B9 D4", "allow_blank": True},
                {"type": "whole", "operator": "between", "formula1": "1", "formula2": "9", "error": "x<y",
                 "show_error_message": True, "sqref": "C3"}]}
        sheets.append(sheet)
        expected[name] = exp
    return {"sheets": sheets}, expected


def write(tmp_path, view, name, *extra):
    view_path = tmp_path / (name + ".json")
    view_path.write_text(json.dumps(view), encoding="utf-8")
    out = tmp_path / name
    res = run_kvtool("write-workbook", view_path, out, *extra)
    return json.loads(res.stdout), out


def same_number(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isclose(a, b, rel_tol=0, abs_tol=0))


@pytest.mark.parametrize("seed", range(6))
def test_random_views_read_back(kvtool, tmp_path, seed):
    rng = random.Random(seed)
    view, expected = random_view(rng)
    result, out = write(tmp_path, view, f"book{seed}.xlsx")
    assert result["ok"] is True, result
    names = [s["name"] for s in view["sheets"]]

    # The package: entry order, fixed dates, methods, regular-file modes, clean CRCs.
    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None
        infos = z.infolist()
        assert [i.filename for i in infos] == (
            ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"]
            + [f"xl/worksheets/sheet{i + 1}.xml" for i in range(len(names))]
            + ["xl/sharedStrings.xml", "xl/styles.xml"])
        for i in infos:
            assert i.date_time == (1980, 1, 1, 0, 0, 0)
            assert i.compress_type in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED)
            assert i.external_attr >> 16 == 0o100644
            ET.fromstring(z.read(i.filename))  # every part is well-formed XML

    # kvtool read gives back every stored value exactly (escapes decoded, formulas kept).
    res = kvtool("read", out)
    doc = json.loads(res.stdout)
    got = {s["name"]: s for s in doc["sheets"]}
    assert list(got) == names
    for name in names:
        cells = got[name]["cells"]
        assert set(cells) == set(expected[name])
        for addr, (typ, value, formula) in expected[name].items():
            cell = cells[addr]
            assert (cell["type"], cell["formula"]) == (typ, formula), (name, addr, cell)
            if typ == "Float":
                assert cell["value"] == value, (name, addr)
            else:
                assert cell["value"] == value, (name, addr, cell)

    # openpyxl reads the same structure and the values that need no escape decoding.
    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == names
    for sheet in view["sheets"]:
        ws = wb[sheet["name"]]
        for addr, (typ, value, formula) in expected[sheet["name"]].items():
            cell = ws[addr]
            if formula is not None:
                assert cell.value == "=" + formula
            elif typ in ("Integer", "Boolean"):
                assert cell.value == value
            elif typ == "Float":
                assert cell.value == pytest.approx(value, rel=1e-15)
            elif typ == "Str" and "_x" not in value and all(ch >= " " or ch in "\t\n" for ch in value):
                assert cell.value == value
            elif typ == "Error":
                assert cell.value == value
        if "merges" in sheet:
            assert [str(m) for m in ws.merged_cells.ranges] == sheet["merges"]
            first, last = sheet["hidden_rows"][0]
            assert all(ws.row_dimensions[r].hidden for r in range(first, last + 1))
            hc = sheet["hidden_columns"][0][0]
            assert ws.column_dimensions[col_letters(hc)].hidden
            assert ws.column_dimensions["C"].width == 20
            assert ws.column_dimensions["B"].width == 12.5
        if "autofilter" in sheet:
            assert ws.auto_filter.ref == sheet["autofilter"]["ref"]
            assert len(ws.auto_filter.filterColumn) == len(sheet["autofilter"]["columns"])
        if "validations" in sheet:
            assert [str(dv.sqref) for dv in ws.data_validations.dataValidation] == ["B2:B9 D4", "C3"]
        for addr, code in sheet.get("number_formats", {}).items():
            assert ws[addr].number_format == code, (addr, code)
        for addr, edit in sheet.get("style_edits", {}).items():
            cell = ws[addr]
            if "fill" in edit:
                assert (cell.fill.patternType, cell.fill.fgColor.rgb) == ("solid", edit["fill"])
            if "font" in edit and "bold" in edit["font"]:
                assert bool(cell.font.b) == edit["font"]["bold"]
                assert cell.font.sz == edit["font"]["size"]
            if "alignment" in edit:
                assert (cell.alignment.horizontal, cell.alignment.wrap_text) == ("center", True)
            if "border" in edit:
                assert (cell.border.left.style, cell.border.bottom.style) == ("thin", "medium")
            if "locked" in edit:
                assert cell.protection.locked is False
        copies = sheet.get("style_copies", {})
        for target, source in copies.items():
            assert ws[target].style_id == ws[source].style_id
        # Row and column edits reach the row and the column (through their own cell formats).
        for rows_or_cols, dims in (("row_style_edits", ws.row_dimensions), ("column_style_edits", ws.column_dimensions)):
            for index, edit in sheet.get(rows_or_cols, {}).items():
                dim = dims[int(index)] if rows_or_cols == "row_style_edits" else dims[col_letters(int(index))]
                if "fill" in edit:
                    assert dim.fill.fgColor.rgb == edit["fill"]
                if "font" in edit and "bold" in edit["font"]:
                    assert bool(dim.font.b) == edit["font"]["bold"]


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def csv_grid(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = [list(r) for r in csv.reader(f)]
    for r in rows:
        while r and r[-1] == "":
            r.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows


def test_libreoffice_reads_the_xlsx_and_the_ods(kvtool, tmp_path):
    rng = random.Random(7)
    texts = ["a", "b c", "ümlaut", "x,y", "q\"uote", " lead", "_x0041_"]
    sheets, grids = [], {}
    for name in ["Zeta", "Alpha"]:
        grid = [["" for _ in range(6)] for _ in range(9)]
        cells = {}
        for _ in range(30):
            r, c = rng.randrange(9), rng.randrange(6)
            kind = rng.randrange(4)
            if kind == 0:
                v, shown = rng.randrange(-500, 500), None
                shown = str(v)
            elif kind == 1:
                v = rng.choice([0.5, -2.25, 10.125])
                shown = repr(v)
            elif kind == 2:
                v = rng.random() < 0.5
                shown = "TRUE" if v else "FALSE"
            else:
                v = rng.choice(texts)
                shown = v
            cells[a1(r + 1, c + 1)] = v
            grid[r][c] = shown
        sheets.append({"name": name, "cells": cells, "merges": ["H20:I21"], "hidden_rows": [[3, 3]]})
        grids[name] = grid
    view = {"sheets": sheets}
    result, xlsx = write(tmp_path, view, "lo.xlsx")
    assert result["ok"] is True, result
    result, ods = write(tmp_path, view, "lo.ods")
    assert result["ok"] is True, result

    profile = tmp_path / "profile"
    filt = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"
    # One folder per file: the .ods names its tables as the sheets are spelled, so the two give
    # the same CSV names.
    for src, out_dir in ((xlsx, tmp_path / "csv"), (ods, tmp_path / "csv-ods")):
        subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", filt,
                        "--outdir", str(out_dir), str(src)], check=True, capture_output=True, timeout=180)

    def expected(name, ods=False):
        # The .ods carries no styles, so LibreOffice shows a boolean value as its number.
        shown = {"TRUE": "1", "FALSE": "0"} if ods else {}
        rows = [[shown.get(v, v) for v in r] for r in grids[name]]
        for r in rows:
            while r and r[-1] == "":
                r.pop()
        while rows and not rows[-1]:
            rows.pop()
        return rows

    for name in ["Zeta", "Alpha"]:
        assert csv_grid(tmp_path / "csv" / f"lo-{name}.csv") == expected(name), name
        assert csv_grid(tmp_path / "csv-ods" / f"lo-{name}.csv") == expected(name, ods=True), name


REFUSED = "contains a character that cannot be stored in a workbook file: U+0001"


@pytest.mark.parametrize("out,sheet,message", [
    ("t.ods", {"name": "s", "cells": {"A1": "x\u0001"}}, "cell text " + REFUSED),
    ("n.ods", {"name": "s\u0001"}, "sheet name " + REFUSED),
    ("n.xlsx", {"name": "s\u0001"}, "sheet name " + REFUSED),
    ("f.xlsx", {"name": "s", "cells": {"A1": {"formula": "=\"\u0001\"", "value": "x"}}}, "formula " + REFUSED),
])
def test_names_and_texts_xml_cannot_carry_are_refused(kvtool, tmp_path, out, sheet, message):
    result, path = write(tmp_path, {"sheets": [sheet]}, out)
    assert result == {"ok": False, "error": message}
    assert not path.exists()


def test_xlsx_keeps_control_characters_of_cell_texts(kvtool, tmp_path):
    result, out = write(tmp_path, {"sheets": [{"name": "s", "cells": {"A1": "x\u0001\r"}}]}, "ok.xlsx")
    assert result["ok"] is True
    doc = json.loads(kvtool("read", out).stdout)
    assert doc["sheets"][0]["cells"]["A1"]["value"] == "x\u0001\r"


def test_cancel_and_failures_leave_the_target(kvtool, tmp_path):
    target = tmp_path / "keep.xlsx"
    target.write_bytes(b"old")
    result, _ = write(tmp_path, {"sheets": [{"name": "s"}], "cancel": True}, "keep.xlsx")
    assert result == {"ok": False, "error": "CANCELED: workbook save was canceled"}
    result, _ = write(tmp_path, {"sheets": [{"name": "s", "style_edits": {"A1": {"named_style": "Nope"}}}]},
                      "keep.xlsx")
    assert result == {"ok": False, "error": "named style 'Nope' not found in this file's <cellStyles>"}
    # A failure while the package is being written removes the temporary file.
    result, _ = write(tmp_path, {"sheets": [{"name": "s", "cells": {"A1": 1, "B9": {"formula": "=\u0001"}}}]},
                      "keep.xlsx")
    assert result == {"ok": False,
                      "error": "formula contains a character that cannot be stored in a workbook file: U+0001"}
    assert target.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir() if "korvane-tmp" in p.name) == []
