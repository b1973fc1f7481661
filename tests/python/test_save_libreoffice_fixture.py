"""kvtool save on a workbook that LibreOffice wrote (a chart, drawing shapes and a pivot table):
the edited chart and shapes reach the saved parts and LibreOffice reads them back, untouched parts
keep their bytes, a row edit moves the pivot cache's source, and one the pivot cannot follow is
refused with its text."""
import csv
import json
import shutil
import subprocess
import zipfile
from pathlib import Path
from xml.etree import ElementTree

import pytest

HERE = Path(__file__).parent
SYSTEM_PYTHON = "/usr/bin/python3"
NS = {"a": "http://schemas.openxmlformats.org/drawingml/2006/main",
      "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
      "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
      "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
SVG = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


@pytest.fixture(scope="module")
def lo_fixture(tmp_path_factory):
    out = tmp_path_factory.mktemp("lo") / "lo_source.xlsx"
    subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_calc_fixture.py"), str(out)], check=True, timeout=180)
    return out


def save(kvtool, src, out, ops):
    ops_path = out.with_suffix(".ops.json")
    ops_path.write_text(json.dumps(ops))
    proc = kvtool("save", src, out, "--ops", ops_path, check=False)
    return json.loads(proc.stdout)


def convert(src, fmt, tmp_path):
    outdir = tmp_path / ("conv_" + fmt.split(":")[0])
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                    "--convert-to", fmt, "--outdir", str(outdir), str(src)],
                   check=True, capture_output=True, timeout=180)
    return outdir


EDITS = [
    {"op": "set_cell", "sheet": "Data", "cell": "C2", "value": 15},
    {"op": "set_chart_title", "chart_part": "xl/charts/chart1.xml", "text": "Sales by row"},
    {"op": "set_drawing_shape_name", "drawing_part": "xl/drawings/drawing1.xml", "anchor_index": 1,
     "name": "Renamed box"},
    {"op": "set_drawing_shape_text", "drawing_part": "xl/drawings/drawing1.xml", "anchor_index": 1,
     "text": "edited text"},
    {"op": "set_drawing_shape_fill", "drawing_part": "xl/drawings/drawing1.xml", "anchor_index": 2,
     "color": "FF00FF00"},
    {"op": "set_drawing_shape_rotation", "drawing_part": "xl/drawings/drawing1.xml", "anchor_index": 2,
     "degrees": 90},
    {"op": "set_pivot_cache_refresh_on_load", "cache_part": "xl/pivotCache/pivotCacheDefinition1.xml",
     "enabled": True},
]


def test_edited_chart_shapes_and_pivot_of_a_libreoffice_workbook(kvtool, tmp_path, lo_fixture):
    out = tmp_path / "edited.xlsx"
    result = save(kvtool, lo_fixture, out, EDITS)
    assert result["ok"] is True, result

    src, dst = zipfile.ZipFile(lo_fixture), zipfile.ZipFile(out)
    # The edits are in the saved parts.
    chart = ElementTree.fromstring(dst.read("xl/charts/chart1.xml"))
    title = chart.find("c:chart/c:title", NS)
    assert title is not None
    assert "".join(t.text or "" for t in title.iter(f"{{{NS['a']}}}t")) == "Sales by row"
    assert chart.find("c:chart/c:autoTitleDeleted", NS).get("val") == "0"
    drawing = ElementTree.fromstring(dst.read("xl/drawings/drawing1.xml"))
    anchors = drawing.findall("xdr:twoCellAnchor", NS)
    box, ellipse = anchors[1].find("xdr:sp", NS), anchors[2].find("xdr:sp", NS)
    assert box.find("xdr:nvSpPr/xdr:cNvPr", NS).get("name") == "Renamed box"
    assert "".join(t.text or "" for t in box.iter(f"{{{NS['a']}}}t")) == "edited text"
    assert ellipse.find("xdr:spPr/a:solidFill/a:srgbClr", NS).get("val") == "00FF00"
    assert ellipse.find("xdr:spPr/a:xfrm", NS).get("rot") == str(90 * 60000)
    cache = ElementTree.fromstring(dst.read("xl/pivotCache/pivotCacheDefinition1.xml"))
    assert cache.get("refreshOnLoad") == "1"
    assert cache.find("m:cacheSource/m:worksheetSource", NS).attrib == {"ref": "A1:C7", "sheet": "Data"}
    # Parts no edit touched keep the source's compressed bytes and CRC.
    for name in ["xl/pivotTables/pivotTable1.xml", "xl/pivotCache/pivotCacheRecords1.xml",
                 "xl/drawings/_rels/drawing1.xml.rels", "xl/pivotTables/_rels/pivotTable1.xml.rels"]:
        assert (src.getinfo(name).CRC, src.getinfo(name).compress_size) == \
            (dst.getinfo(name).CRC, dst.getinfo(name).compress_size), name

    # LibreOffice reads the edited cell and the pivot sheet.
    conv = convert(out, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", tmp_path)
    with open(conv / "edited-Data.csv", newline="", encoding="utf-8") as f:
        rows = [r[:3] for r in csv.reader(f)][:7]
    assert rows == [["Region", "Product", "Sales"], ["North", "Apples", "15"], ["South", "Apples", "20"],
                    ["North", "Pears", "30"], ["South", "Pears", "40"], ["East", "Apples", "50"],
                    ["East", "Pears", "60"]]
    with open(conv / "edited-Pivot.csv", newline="", encoding="utf-8") as f:
        pivot = [r for r in csv.reader(f) if any(r)]
    assert ["East", "110"] in [r[:2] for r in pivot]

    # ... and the edited shapes and chart title in its own format.
    fods = ElementTree.parse(convert(out, "fods", tmp_path) / "edited.fods").getroot()
    shapes = {e.get(f"{{{DRAW}}}name"): e for e in fods.iter() if e.get(f"{{{DRAW}}}name")}
    assert "Renamed box" in shapes
    assert "".join(shapes["Renamed box"].itertext()).strip() == "edited text"
    ellipse = shapes["Shape2"]
    assert "rotate" in (ellipse.get(f"{{{DRAW}}}transform") or ""), ellipse.attrib
    style_name = ellipse.get(f"{{{DRAW}}}style-name")
    fills = [s for s in fods.iter() if s.get("{urn:oasis:names:tc:opendocument:xmlns:style:1.0}name") == style_name]
    colours = [p.get(f"{{{DRAW}}}fill-color") for s in fills for p in s]
    assert "#00ff00" in colours
    # The chart is embedded as an object whose title LibreOffice kept.
    objects = [e for e in fods.iter(f"{{{DRAW}}}object")]
    assert objects
    titles = ["".join(e.itertext()).strip() for e in fods.iter("{urn:oasis:names:tc:opendocument:xmlns:chart:1.0}title")]
    assert "Sales by row" in titles



@pytest.mark.parametrize("op, source, chart", [
    # A row inserted at the first data row: the pivot cache's source grows (its header stays),
    # the chart's values C2:C7 move down, the pivot table on its own sheet stays.
    ({"op": "insert_rows", "sheet": "Data", "at": 2, "count": 1}, "A1:C8", "$C$3:$C$8"),
    # The source's header row deleted would change the cache's fields: refused.
    ({"op": "delete_rows", "sheet": "Data", "at": 1, "count": 1}, None, None),
])
def test_row_edits_on_the_pivot_workbook(kvtool, tmp_path, lo_fixture, op, source, chart):
    out = tmp_path / "edited.xlsx"
    result = save(kvtool, lo_fixture, out, [op])
    if source is None:
        assert result == {"ok": False, "error": (
            "OOXML structural edit rejected: chart/drawing or pivot references cannot yet be rewritten safely; "
            "save without the structural edit or use a workbook without these objects")}, result
        assert not out.exists()
        return
    assert result["ok"] is True, result
    src, dst = zipfile.ZipFile(lo_fixture), zipfile.ZipFile(out)
    cache = ElementTree.fromstring(dst.read("xl/pivotCache/pivotCacheDefinition1.xml"))
    assert cache.find("m:cacheSource/m:worksheetSource", NS).attrib == {"ref": source, "sheet": "Data"}
    for name in ["xl/pivotTables/pivotTable1.xml", "xl/pivotCache/pivotCacheRecords1.xml"]:
        assert src.read(name) == dst.read(name), name
    refs = [e.text for e in ElementTree.fromstring(dst.read("xl/charts/chart1.xml")).iter(f"{{{NS['c']}}}f")]
    assert any(r.endswith(chart) for r in refs), refs
    # LibreOffice reads the pivot sheet and the moved data.
    conv = convert(out, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", tmp_path)
    with open(conv / "edited-Data.csv", newline="", encoding="utf-8") as f:
        rows = [r[:3] for r in csv.reader(f)][:3]
    assert rows == [["Region", "Product", "Sales"], ["", "", ""], ["North", "Apples", "10"]]
    with open(conv / "edited-Pivot.csv", newline="", encoding="utf-8") as f:
        pivot = [r for r in csv.reader(f) if any(r)]
    assert ["East", "110"] in [r[:2] for r in pivot]
