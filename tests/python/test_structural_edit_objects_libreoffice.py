"""Row and column edits on a workbook that LibreOffice wrote, holding charts (one on another
sheet reading the edited one), pictures, hyperlinks, a pivot table, conditional formats, a
print area, print titles and an autofilter, against LibreOffice doing the same edit through UNO
(lo_uno_edits.py, under the system Python that python3-uno installs into).

Compared after each edit, from the saved parts: the links' cells and targets, each drawing
object's anchor cells and the chart series it shows, the pivot cache's source and the pivot
table's cells, the conditional formats' areas and rule formulas, the defined names and the
autofilter. Objects that move and size with their cells are compared whole; objects that move
without sizing (LibreOffice writes every chart so) by their first cell, with their extent
checked against the source, as LibreOffice re-rounds their far corner from its own sizes.

An expected difference: LibreOffice deletes every object whose rows (columns) are all deleted,
while korvane deletes only those that move and size with their cells and keeps one that moves
without sizing at the first row (column) after the deleted ones, as Excel does. Left out on
purpose: rows deleted through the top or bottom edge of an object that sizes with its cells,
where LibreOffice keeps part of the object's height while korvane puts that edge on the border
of the first row after the deleted ones, as the cells it was anchored to are gone (the unit
tests of the drawing rewriter hold those cases)."""
import io
import json
import posixpath
import re
import subprocess
import zipfile
import xml.etree.ElementTree as ET
from pathlib import Path

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.drawing.image import Image
from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, TwoCellAnchor
from openpyxl.formatting.rule import DataBarRule, FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.hyperlink import Hyperlink
from PIL import Image as PilImage

import korvane
from uno_jobs import run_uno_jobs, skip_without_uno

HERE = Path(__file__).resolve().parent
SYSTEM_PYTHON = "/usr/bin/python3"
M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
X14 = "{http://schemas.microsoft.com/office/spreadsheetml/2009/9/main}"
XM = "{http://schemas.microsoft.com/office/excel/2006/main}"

# (label, op, at, count) on sheet Data. Objects there (rows and columns 1-based): a chart over
# E2:L16, a picture over E20:G24 and a chart over J3:L12 (LibreOffice writes them as moving
# without sizing), a picture over J22:K26 that moves and sizes with its cells; links at A15,
# A16 and H3; the pivot table reads Data!A1:C20 from sheet Other, whose chart reads C5:C12.
EDITS = [
    ("rows inside the objects", "insert_rows", 3, 2),
    ("rows deleted inside the objects", "delete_rows", 3, 2),
    ("a row above everything", "insert_rows", 1, 1),
    ("rows inside the sized picture", "insert_rows", 24, 3),
    ("rows deleted under the sized picture", "delete_rows", 21, 8),
    ("a row deleted inside the sized picture", "delete_rows", 24, 1),
    ("the row of a link deleted", "delete_rows", 15, 1),
    ("columns inside the sized picture", "insert_cols", 11, 2),
    ("columns deleted under the right-hand objects", "delete_cols", 9, 4),
    ("rows deleted under the lower pictures", "delete_rows", 18, 10),
]


def build(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "Amount", "Qty"])
    for i in range(2, 21):
        ws.append([f"n{i % 4}", i * 10, i])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=10), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=10))
    ws.add_chart(chart, "E2")
    png = io.BytesIO()
    PilImage.new("RGB", (200, 100), "red").save(png, format="PNG")
    ws.add_image(Image(png), "E20")
    png = io.BytesIO()
    PilImage.new("RGB", (200, 100), "blue").save(png, format="PNG")
    sized = Image(png)
    sized.anchor = TwoCellAnchor(editAs="twoCell", _from=AnchorMarker(col=9, row=21, rowOff=9525),
                                 to=AnchorMarker(col=11, row=25, rowOff=9525))
    ws.add_image(sized)
    small = BarChart()
    small.add_data(Reference(ws, min_col=3, min_row=2, max_row=6))
    small.anchor = TwoCellAnchor(editAs="twoCell", _from=AnchorMarker(col=9, row=2), to=AnchorMarker(col=12, row=12))
    ws.add_chart(small)
    ws["A15"].hyperlink = "https://example.com/"
    ws["A16"].hyperlink = Hyperlink(ref="A16", location="Data!A1")
    ws["H3"].hyperlink = "https://example.org/"
    ws.conditional_formatting.add("C2:C20", FormulaRule(formula=["$C2>10"], fill=PatternFill("solid", fgColor="FFC7CE")))
    ws.conditional_formatting.add("B2:B20", DataBarRule(start_type="min", end_type="max", color="638EC6"))
    ws.auto_filter.ref = "A1:C20"
    ws.print_area = "A1:C20"
    ws.print_title_rows = "1:1"
    other = wb.create_sheet("Other")
    far = BarChart()
    far.add_data(Reference(ws, min_col=3, min_row=5, max_row=12))
    other.add_chart(far, "B2")
    other["A1"] = "=SUM(Data!B2:B20)"
    wb.save(path)


def rels(z, part):
    folder, base = posixpath.split(part)
    name = f"{folder}/_rels/{base}.rels"
    if name not in z.namelist():
        return {}
    return {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read(name))}


def resolve(base, target):
    return target[1:] if target.startswith("/") else posixpath.normpath(posixpath.join(posixpath.dirname(base), target))


def series_ref(text):
    """A chart reference in one form: no '$', a one-cell range as its cell."""
    text = text.replace("$", "")
    m = re.fullmatch(r"(.*!)([A-Z]+\d+):([A-Z]+\d+)", text)
    return m.group(1) + m.group(2) if m and m.group(2) == m.group(3) else text


def cell(marker):
    return int(marker.findtext(XDR + "row")), int(marker.findtext(XDR + "col"))


def summary(path):
    """What the file says about each compared part; drawing objects as (sized, from, to, chart
    series) with `to` left out for objects that do not size with their cells."""
    z = zipfile.ZipFile(path)
    wb = ET.fromstring(z.read("xl/workbook.xml"))
    out = {"names": sorted((d.get("name"), d.get("localSheetId"), d.text) for d in wb.iter(M + "definedName"))}
    wb_rels = rels(z, "xl/workbook.xml")
    for s in wb.iter(M + "sheet"):
        part = resolve("xl/workbook.xml", wb_rels[s.get(R + "id")])
        root, sheet_rels, name = ET.fromstring(z.read(part)), rels(z, part), s.get("name")
        out[name + " links"] = sorted((h.get("ref"), h.get("location"), sheet_rels.get(h.get(R + "id")))
                                      for h in root.iter(M + "hyperlink"))
        out[name + " formats"] = sorted((c.get("sqref"), tuple(f.text for f in c.iter(M + "formula")))
                                        for c in root.findall(M + "conditionalFormatting"))
        out[name + " bars"] = sorted(c.findtext(XM + "sqref") for c in root.iter(X14 + "conditionalFormatting"))
        af = root.find(M + "autoFilter")
        out[name + " autofilter"] = af.get("ref") if af is not None else None
        objects = []
        for d in root.iter(M + "drawing"):
            dpart = resolve(part, sheet_rels[d.get(R + "id")])
            drawing_rels = rels(z, dpart)
            for a in ET.fromstring(z.read(dpart)):
                sized = a.get("editAs", "twoCell") == "twoCell"
                frame = a.find(".//" + C + "chart")
                series = ()
                if frame is not None:
                    chart = ET.fromstring(z.read(resolve(dpart, drawing_rels[frame.get(R + "id")])))
                    series = tuple(series_ref(f.text) for f in chart.iter(C + "f"))
                objects.append((sized, cell(a.find(XDR + "from")), cell(a.find(XDR + "to")) if sized else None, series))
        out[name + " objects"] = sorted(objects, key=repr)
    for n in z.namelist():
        if re.fullmatch(r"xl/pivotCache/pivotCacheDefinition\d+\.xml", n):
            source = ET.fromstring(z.read(n)).find(f"{M}cacheSource/{M}worksheetSource")
            out["pivot source"] = (source.get("sheet"), source.get("ref"))
        if re.fullmatch(r"xl/pivotTables/pivotTable\d+\.xml", n):
            out["pivot cells"] = ET.fromstring(z.read(n)).find(M + "location").get("ref")
    return out


def unsized_extents(path):
    """(rows, columns) that each object moving without sizing spans, by its first cell."""
    z = zipfile.ZipFile(path)
    out = {}
    for n in z.namelist():
        if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n):
            for a in ET.fromstring(z.read(n)):
                if a.get("editAs") == "oneCell":
                    (r1, c1), (r2, c2) = cell(a.find(XDR + "from")), cell(a.find(XDR + "to"))
                    out[(n, r1, c1)] = (r2 - r1, c2 - c1)
    return out


@pytest.fixture(scope="module")
def libreoffice_results(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_objects")
    build(tmp / "openpyxl.xlsx")
    # The file as LibreOffice writes it, then with a pivot table it makes on Other.
    assert run_uno_jobs(tmp, [{"input": str(tmp / "openpyxl.xlsx"), "output": str(tmp / "plain.xlsx"), "ops": []}]) \
        == [{"op_seconds": [], "error": None}]
    spec = {"profile": str(tmp / "profile"), "input": str(tmp / "plain.xlsx"), "output": str(tmp / "source.xlsx"),
            "source_sheet": "Data", "source": [1, 1, 20, 3], "target_sheet": "Other", "at": [20, 2],
            "row_field": 0, "data_field": 1}
    (tmp / "pivot.json").write_text(json.dumps(spec))
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_uno_pivot.py"), str(tmp / "pivot.json")], capture_output=True,
                          text=True, timeout=300, cwd=HERE)
    assert json.loads(done.stdout.strip().splitlines()[-1]) == {"error": None}, done.stderr
    jobs = [{"input": str(tmp / "source.xlsx"), "output": str(tmp / f"lo{i}.xlsx"),
             "ops": [{"op": op, "sheet": "Data", "at": at, "count": count}]}
            for i, (_, op, at, count) in enumerate(EDITS)]
    # Each of korvane's files opened and stored again by LibreOffice: it reads them.
    for i, (_, op, at, count) in enumerate(EDITS):
        vm = korvane.load_workbook(str(tmp / "source.xlsx"))
        getattr(vm, op)(at, count, sheet="Data")
        vm.save_workbook(str(tmp / f"kv{i}.xlsx"))
        jobs.append({"input": str(tmp / f"kv{i}.xlsx"), "output": str(tmp / f"kv{i}-lo.xlsx"), "ops": []})
    results = run_uno_jobs(tmp, jobs)
    assert all(r["error"] is None for r in results), results
    return tmp


def test_the_source_holds_every_part(libreoffice_results):
    s = summary(libreoffice_results / "source.xlsx")
    assert len(s["Data objects"]) == 4 and len(s["Other objects"]) == 1
    assert [o[0] for o in s["Data objects"]].count(True) == 1  # the picture that sizes with its cells
    assert len(s["Data links"]) == 3 and s["pivot source"] == ("Data", "A1:C20")
    assert s["Data formats"] and s["Data bars"] and s["Data autofilter"] == "A1:C20"
    assert {n[0] for n in s["names"]} >= {"_xlnm.Print_Area", "_xlnm.Print_Titles"}


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_objects_links_and_pivots_follow_an_edit_as_libreoffice_moves_them(libreoffice_results, index):
    tmp = libreoffice_results
    ours, theirs = summary(tmp / f"kv{index}.xlsx"), summary(tmp / f"lo{index}.xlsx")
    # Objects that LibreOffice deleted and korvane kept: only those that move without sizing,
    # every row (column) of which the edit deleted.
    _, op, at, count = EDITS[index]
    kept = [o for o in ours["Data objects"] if o not in theirs["Data objects"]]
    for sized, first, _, _ in kept:
        assert not sized and op.startswith("delete"), kept
        assert first[0 if op.endswith("rows") else 1] == at - 1, kept  # at the first row or column left
    ours["Data objects"] = [o for o in ours["Data objects"] if o not in kept]
    assert ours == theirs
    # Objects that move without sizing keep their extent.
    source = unsized_extents(tmp / "source.xlsx")
    assert sorted(unsized_extents(tmp / f"kv{index}.xlsx").values()) == sorted(source.values())
    # LibreOffice reads korvane's file with every object korvane wrote.
    again = summary(tmp / f"kv{index}-lo.xlsx")
    assert len(again["Data objects"]) == len(ours["Data objects"]) + len(kept)
    assert again["Data links"] == ours["Data links"]


def test_an_object_placed_anew_stays_where_it_was_placed(libreoffice_results, tmp_path):
    """The picture that sizes with its cells, placed by an anchor edit over E40:F45 before its
    rows (22 to 26) are deleted, is saved where it was placed rather than deleted with them."""
    src = libreoffice_results / "source.xlsx"
    with zipfile.ZipFile(src) as z:
        anchors = list(ET.fromstring(z.read("xl/drawings/drawing1.xml")))
    index = [a.get("editAs") for a in anchors if a.tag == XDR + "twoCellAnchor"].index("twoCell")
    vm = korvane.load_workbook(str(src))
    vm.set_drawing_anchor("xl/drawings/drawing1.xml", index, 40, 5, 45, 6)
    vm.delete_rows(21, 8, sheet="Data")
    vm.save_workbook(str(tmp_path / "placed.xlsx"))
    objects = summary(tmp_path / "placed.xlsx")["Data objects"]
    assert (True, (39, 4), (44, 5), ()) in objects, objects
