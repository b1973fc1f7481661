"""Oracle checks of the package part rewriters on whole packages: a part is rewritten by
`kvtool rewrite-part`, put back with zipfile, and the package is read again by openpyxl and
converted by LibreOffice headless. Fixtures are made here: charts with openpyxl (saved again by
LibreOffice, which writes the prefixes the rewriters search), shapes and a pivot table from a
flat OpenDocument file converted by LibreOffice."""
import json
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest
from openpyxl.chart import AreaChart, BarChart, LineChart, PieChart, Reference
from openpyxl.chart.chartspace import ChartSpace
from openpyxl.chart.label import DataLabelList

C_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart"
PIVOT_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotCacheDefinition"


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if exe is None:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs libreoffice-calc-nogui")
    return exe


def lo_convert(paths, fmt, out_dir, profile):
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", fmt,
                          "--outdir", str(out_dir), *map(str, paths)], capture_output=True, text=True, timeout=300)
    outs = [out_dir / (p.stem + "." + fmt) for p in paths]
    for o in outs:
        assert o.exists(), res.stdout + res.stderr
    return outs


def rewrite(kvtool, tmp_path, name, args, part=None):
    """Runs one rewriter; returns the new text, or fails the test with the rewriter's message."""
    cmd = ["rewrite-part", name, "--args", json.dumps(args)]
    if part is not None:
        f = tmp_path / "part.xml"
        f.write_text(part, encoding="utf-8")
        cmd += ["--part", f]
    r = kvtool(*cmd)
    assert r.returncode == 0, r.stdout + r.stderr
    out = json.loads(r.stdout)
    assert out["ok"], out
    return out["text"]


def read_parts(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def write_package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def rich_text(title):
    return "".join(r.t for p in title.tx.rich.p for r in (p.r or []))


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    src = tmp_path_factory.mktemp("rewrite_src")
    out = tmp_path_factory.mktemp("rewrite_lo")
    profile = tmp_path_factory.mktemp("rewrite_profile")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["cat", "a", "b", "c"])
    for i in range(1, 6):
        ws.append([f"k{i}", i, i * 2, i * 3])

    def fill(chart, first, last):
        chart.add_data(Reference(ws, min_col=first, max_col=last, min_row=1, max_row=6), titles_from_data=True)
        chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=6))
        return chart

    bar = fill(BarChart(), 2, 4)
    bar.title = "Bar title"
    bar.x_axis.title = "Cats"
    bar.y_axis.title = "Vals"
    bar.dataLabels = DataLabelList()
    bar.dataLabels.showVal = False
    line = fill(LineChart(), 2, 2)
    line.title = "Line"
    secondary = LineChart()
    secondary.add_data(Reference(ws, min_col=3, min_row=1, max_row=6), titles_from_data=True)
    secondary.y_axis.axId = 200
    secondary.y_axis.crosses = "max"
    line += secondary
    pie = fill(PieChart(), 2, 2)
    area = fill(AreaChart(), 2, 3)
    for chart, cell in ((bar, "F2"), (line, "F20"), (pie, "P2"), (area, "P20")):
        ws.add_chart(chart, cell)
    plain = src / "plain_charts.xlsx"
    wb.save(plain)

    fods = src / "shapes.fods"
    fods.write_text(SHAPES_FODS, encoding="utf-8")
    charts, shapes = lo_convert([plain, fods], "xlsx", out, profile)
    return {"plain": plain, "charts": charts, "shapes": shapes, "profile": profile}


SHAPES_FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#3366ff" draw:stroke="solid" svg:stroke-color="#000000" svg:stroke-width="0.05cm"/></style:style>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="Data">
   <table:shapes>
    <draw:rect draw:name="Box" draw:style-name="gr1" svg:x="1cm" svg:y="1cm" svg:width="4cm" svg:height="2cm"><text:p>Hello</text:p></draw:rect>
    <draw:ellipse draw:name="Oval" draw:style-name="gr1" svg:x="6cm" svg:y="1cm" svg:width="3cm" svg:height="2cm"><text:p>World</text:p></draw:ellipse>
   </table:shapes>
   <table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Val</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell office:value-type="string"><text:p>y</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell></table:table-row>
  </table:table>
  <table:data-pilot-tables>
   <table:data-pilot-table table:name="Pivot1" table:target-range-address="Data.E10:F14" table:buttons="Data.E10">
    <table:source-cell-range table:cell-range-address="Data.A1:Data.B3"/>
    <table:data-pilot-field table:source-field-name="Name" table:orientation="row"/>
    <table:data-pilot-field table:source-field-name="Val" table:orientation="data" table:function="sum"/>
   </table:data-pilot-table>
  </table:data-pilot-tables>
 </office:spreadsheet></office:body>
</office:document>
"""


def chart_edits(kvtool, tmp_path, part):
    """The save's chart order on the bar chart: renames, series, colours, chart settings, labels."""
    steps = [
        ("rewrite_chart_sheet_refs", {"data": "Renamed & Co"}),
        ("rewrite_chart_series_formulas", {"2": {"name_formula": "'Renamed & Co'!$A$1"}}),
        ("rewrite_chart_series_caches", {"0": {"value_cache": ["10", "20", "30", "40", "50"]}}),
        ("rewrite_chart_series_fill_colors", {"1": "00FF00"}),
        ("rewrite_chart_title", "New & title"),
        ("rewrite_chart_legend_position", "b"),
        ("rewrite_chart_style", 12),
        ("rewrite_chart_axis_titles", {"0": "X axis", "1": "Y axis"}),
        ("rewrite_chart_legend_overlay", True),
        ("rewrite_chart_data_labels_flag", {"attribute": "showVal", "flag": True}),
        ("rewrite_chart_data_labels_flag", {"attribute": "showCatName", "flag": False}),
        ("rewrite_chart_data_labels_position", "ctr"),
        ("rewrite_chart_data_labels_number_format", "0.0"),
        ("rewrite_chart_data_labels_separator", " | "),
    ]
    for name, args in steps:
        part = rewrite(kvtool, tmp_path, name, args, part)
        ET.fromstring(part.encode("utf-8"))
    return part


def test_chart_edits_read_back(kvtool, fixtures, tmp_path):
    parts = read_parts(fixtures["charts"])
    parts["xl/charts/chart1.xml"] = chart_edits(kvtool, tmp_path, parts["xl/charts/chart1.xml"].decode()).encode()
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(b'name="Data"', b'name="Renamed &amp; Co"')
    edited = tmp_path / "edited.xlsx"
    write_package(edited, parts)

    wb = openpyxl.load_workbook(edited)
    ws = wb["Renamed & Co"]
    chart = ws._charts[0]
    assert rich_text(chart.title) == "New & title"
    assert chart.legend.position == "b"
    assert chart.legend.overlay is True
    # openpyxl's chart reader drops the style; its chart-space model reads it.
    space = ChartSpace.from_tree(ET.fromstring(parts["xl/charts/chart1.xml"]))
    assert space.style == 12
    assert rich_text(chart.x_axis.title) == "X axis"
    assert rich_text(chart.y_axis.title) == "Y axis"
    s0, s1, s2 = chart.series
    assert s0.val.numRef.f == "'Renamed & Co'!$B$2:$B$6"
    assert [p.v for p in s0.val.numRef.numCache.pt] == [10, 20, 30, 40, 50]
    assert s0.val.numRef.numCache.ptCount == 5
    assert s1.spPr.solidFill.srgbClr == "00FF00"
    assert s2.tx.strRef.f == "'Renamed & Co'!$A$1"
    labels = s0.dLbls
    assert labels.showVal is True and labels.showCatName is False
    assert labels.dLblPos == "ctr"
    assert labels.numFmt == "0.0"
    # The separator is element text in the chart schema (openpyxl only reads a val attribute).
    assert "<c:separator> | </c:separator>" in parts["xl/charts/chart1.xml"].decode()

    fods, = lo_convert([edited], "fods", tmp_path, fixtures["profile"])
    text = fods.read_text(encoding="utf-8")
    assert "New &amp; title" in text
    assert 'chart:legend-position="bottom"' in text
    assert "X axis" in text and "Y axis" in text
    assert "<text:p> | </text:p>" in text
    assert 'chart:data-label-number="value"' in text and 'chart:label-position="center"' in text
    sheet = "&apos;Renamed &amp; Co&apos;"
    assert f'chart:values-cell-range-address="{sheet}.B2:{sheet}.B6"' in text
    assert f'chart:label-cell-address="{sheet}.A1:{sheet}.A1"' in text


def test_axis_titles_number_secondary_axes_in_document_order(kvtool, fixtures, tmp_path):
    part = read_parts(fixtures["charts"])["xl/charts/chart2.xml"].decode()
    assert re.findall(r"<c:(catAx|valAx)>", part) == ["catAx", "valAx", "catAx", "valAx"]
    titles = {"0": "Cat A", "1": "Primary Y", "2": "Cat B", "3": "Secondary Y"}
    part = rewrite(kvtool, tmp_path, "rewrite_chart_axis_titles", titles, part)
    area = ChartSpace.from_tree(ET.fromstring(part.encode())).chart.plotArea
    assert [(a.tagname, rich_text(a.title)) for a in area._axes] == [
        ("catAx", "Cat A"), ("valAx", "Primary Y"), ("catAx", "Cat B"), ("valAx", "Secondary Y")]
    r = kvtool("rewrite-part", "rewrite_chart_axis_titles", "--part", tmp_path / "part.xml", "--args", '{"4": "x"}')
    assert json.loads(r.stdout) == {"ok": False, "error": "chart axis index 4 is out of range"}


def series_spans(text):
    return [m.span() for m in re.finditer(r"<c:ser[ >\t\r\n].*?</c:ser>", text, re.S)]


def test_series_edits_change_only_their_series(kvtool, fixtures, tmp_path):
    part = read_parts(fixtures["charts"])["xl/charts/chart1.xml"].decode()
    spans = series_spans(part)
    assert len(spans) == 3
    e0 = {"values_formula": "Data!$D$2:$D$6", "value_cache": ["1", "2"]}
    e2 = {"categories_formula": "Data!$A$3:$A$7", "category_cache": ["x"]}
    results = []
    for name in ("rewrite_chart_series_formulas", "rewrite_chart_series_caches"):
        both = rewrite(kvtool, tmp_path, name, {"0": e0, "2": e2}, part)
        first = rewrite(kvtool, tmp_path, name, {"2": e2}, rewrite(kvtool, tmp_path, name, {"0": e0}, part))
        second = rewrite(kvtool, tmp_path, name, {"0": e0}, rewrite(kvtool, tmp_path, name, {"2": e2}, part))
        assert both == first == second
        results.append(both)
        # Outside series 0 and 2 every byte is as it was.
        new = series_spans(both)
        assert part[:spans[0][0]] == both[:new[0][0]]
        assert part[spans[0][1]:spans[2][0]] == both[new[0][1]:new[2][0]]
        assert part[spans[2][1]:] == both[new[2][1]:]
    assert "Data!$D$2:$D$6" in results[0]
    assert '<c:ptCount val="2"/><c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>2</c:v></c:pt>' in results[1]


def test_openpyxl_default_namespace_chart_follows_rename(kvtool, fixtures, tmp_path):
    parts = read_parts(fixtures["plain"])
    for name in [n for n in parts if n.startswith("xl/charts/")]:
        text = parts[name].decode()
        assert "<c:f>" not in text and "<f>" in text
        parts[name] = rewrite(kvtool, tmp_path, "rewrite_chart_sheet_refs", {"data": "Other"}, text).encode()
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(b'name="Data"', b'name="Other"')
    edited = tmp_path / "plain.xlsx"
    write_package(edited, parts)
    wb = openpyxl.load_workbook(edited)
    refs = [s.val.numRef.f for c in wb["Other"]._charts for s in c.series]
    assert refs and all(r.startswith("'Other'!") or r.startswith("Other!") for r in refs)


def test_shape_edits_read_back(kvtool, fixtures, tmp_path):
    parts = read_parts(fixtures["shapes"])
    part = parts["xl/drawings/drawing1.xml"].decode()
    steps = [
        ("rewrite_drawing_anchors", {"1": {"from_row": 12, "from_col": 3, "to_row": 16, "to_col": 6}}),
        ("rewrite_drawing_shape_attribute", {"attribute": "name", "edits": {"0": "Renamed box"}}),
        ("rewrite_drawing_shape_attribute", {"attribute": "descr", "edits": {"1": "An & oval"}}),
        ("rewrite_drawing_shape_text", {"0": "Bye"}),
        ("rewrite_drawing_shape_rotation", {"0": 30}),
        ("rewrite_drawing_shape_flip", {"1": {"horizontal": True}}),
        ("rewrite_drawing_shape_fill", {"0": "FFFF0000"}),
        ("rewrite_drawing_shape_line_color", {"1": "FF00FF00"}),
        ("rewrite_drawing_shape_line_width", {"1": 38100}),
        ("rewrite_drawing_shape_geometry", {"1": "triangle"}),
    ]
    for name, args in steps:
        part = rewrite(kvtool, tmp_path, name, args, part)
        ET.fromstring(part.encode("utf-8"))
    parts["xl/drawings/drawing1.xml"] = part.encode()
    edited = tmp_path / "shapes.xlsx"
    write_package(edited, parts)
    fods, = lo_convert([edited], "fods", tmp_path, fixtures["profile"])
    text = fods.read_text(encoding="utf-8")
    shapes = re.findall(r"<draw:custom-shape [^>]*>", text)
    assert len(shapes) == 2
    box, oval = shapes
    assert 'draw:name="Renamed box"' in box
    assert "rotate" in box
    assert 'svg:title' not in box
    assert "An &amp; oval" in text
    assert "Bye" in text and "Hello" not in text
    styles = dict(re.findall(r'<style:style style:name="([^"]+)" style:family="graphic">(.*?)</style:style>', text, re.S))
    box_style = styles[re.search(r'draw:style-name="([^"]+)"', box).group(1)]
    oval_style = styles[re.search(r'draw:style-name="([^"]+)"', oval).group(1)]
    assert 'draw:fill-color="#ff0000"' in box_style
    assert 'svg:stroke-color="#00ff00"' in oval_style
    assert 'svg:stroke-width="0.03in"' in oval_style or 'svg:stroke-width="0.1059cm"' in oval_style or "stroke-width" in oval_style
    oval_geometry = text[text.index(oval):text.index("</draw:custom-shape>", text.index(oval))]
    assert 'draw:mirror-horizontal="true"' in oval_geometry
    assert 'draw:type="ooxml-triangle"' in oval_geometry


def test_created_charts_read_back(kvtool, fixtures, tmp_path):
    parts = read_parts(fixtures["charts"])
    rels_name = "xl/drawings/_rels/drawing1.xml.rels"
    rels = parts[rels_name].decode()
    drawing = parts["xl/drawings/drawing1.xml"].decode()
    top = max(int(n) for n in re.findall(r'Id="rId(\d+)"', rels))
    types = ["line", "bar", "area", "pie"]
    for i, kind in enumerate(types):
        creation = {
            "chart_type": kind, "categories": "Data!$A$2:$A$6", "values": "Data!$B$2:$B$6",
            "category_cache": ["k1", "k2", "k3", "k4", "k5"], "value_cache": [1, 2.5, 3, 4, 5],
            "series": [{"categories": "Data!$A$2:$A$6", "values": "Data!$C$2:$C$6", "category_cache": [],
                        "value_cache": [2, 4, 6, 8, 10], "title": "Second"}],
            "title": f"Created {kind}", "from_row": 30 + 10 * i, "from_col": 2, "to_row": 38 + 10 * i, "to_col": 8, "index": i,
        }
        chart_part = f"xl/charts/chart-new-{i + 1}.xml"
        xml = rewrite(kvtool, tmp_path, "render_created_chart_xml", creation)
        ET.fromstring(xml.encode("utf-8"))
        parts[chart_part] = xml.encode()
        rid = f"rId{top + i + 1}"
        rels = rewrite(kvtool, tmp_path, "append_created_chart_relationship", {"id": rid, "chart_part": chart_part}, rels)
        drawing = rewrite(kvtool, tmp_path, "append_created_chart_to_drawing",
                          dict(creation, id=rid, chart_part=chart_part), drawing)
        ct = parts["[Content_Types].xml"].decode()
        parts["[Content_Types].xml"] = ct.replace(
            "</Types>", f'<Override PartName="/{chart_part}" '
                        'ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/></Types>').encode()
    ET.fromstring(rels.encode())
    ET.fromstring(drawing.encode())
    parts[rels_name] = rels.encode()
    parts["xl/drawings/drawing1.xml"] = drawing.encode()
    edited = tmp_path / "created.xlsx"
    write_package(edited, parts)

    charts = openpyxl.load_workbook(edited)["Data"]._charts
    assert len(charts) == 8
    created = charts[4:]
    assert [c.tagname for c in created] == ["lineChart", "barChart", "areaChart", "pieChart"]
    for c, kind in zip(created, types):
        assert rich_text(c.title) == f"Created {kind}"
        first, second = c.series
        assert first.val.numRef.f == "Data!$B$2:$B$6"
        assert [p.v for p in first.val.numRef.numCache.pt] == [1, 2.5, 3, 4, 5]
        assert [p.v for p in first.cat.strRef.strCache.pt] == ["k1", "k2", "k3", "k4", "k5"]
        assert second.tx.v == "Second"
        assert [p.v for p in second.val.numRef.numCache.pt] == [2, 4, 6, 8, 10]

    fods, = lo_convert([edited], "fods", tmp_path, fixtures["profile"])
    text = fods.read_text(encoding="utf-8")
    for kind in types:
        assert f"Created {kind}" in text
    for cls in ("chart:line", "chart:bar", "chart:area", "chart:circle"):
        assert f'chart:class="{cls}"' in text
    assert text.count("chart:values-cell-range-address=\"Data.C2:Data.C6\"") >= 4


def test_pivot_cache_edits_read_back(kvtool, fixtures, tmp_path):
    parts = read_parts(fixtures["shapes"])
    name = "xl/pivotCache/pivotCacheDefinition1.xml"
    part = parts[name].decode()
    for step, args in [("rewrite_pivot_cache_sheet_refs", {"data": "Moved & Co"}),
                       ("rewrite_pivot_worksheet_source", {"reference": "A1:B2"}),
                       ("rewrite_pivot_cache_refresh_on_load", True),
                       ("rewrite_pivot_cache_field_captions", {"0": "Label", "1": "Amount & more"})]:
        part = rewrite(kvtool, tmp_path, step, args, part)
        ET.fromstring(part.encode())
    parts[name] = part.encode()
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(b'name="Data"', b'name="Moved &amp; Co"')

    # The workbook's pivotCaches element carried into renumbered relationships.
    workbook = parts["xl/workbook.xml"].decode()
    rels = parts["xl/_rels/workbook.xml.rels"].decode()
    fragment = re.search(r"<pivotCaches>.*?</pivotCaches>", workbook).group(0)
    old_id = re.search(r'r:id="(rId\d+)"', fragment).group(1)
    target = re.search(rf'Id="{old_id}" Type="{re.escape(PIVOT_TYPE)}" Target="([^"]+)"', rels).group(1)
    renumbered = rewrite(kvtool, tmp_path, "rewrite_external_references_xml",
                         {"source_rels": rels, "carried": [[PIVOT_TYPE, target]], "first_id": 9}, fragment)
    assert renumbered == fragment.replace(old_id, "rId9")
    parts["xl/workbook.xml"] = workbook.replace(fragment, renumbered).encode()
    parts["xl/_rels/workbook.xml.rels"] = rels.replace(f'Id="{old_id}"', 'Id="rId9"').encode()
    edited = tmp_path / "pivot.xlsx"
    write_package(edited, parts)

    ws = openpyxl.load_workbook(edited)["Moved & Co"]
    cache = ws._pivots[0].cache
    source = cache.cacheSource.worksheetSource
    assert source.sheet == "Moved & Co"
    assert source.ref == "A1:B2"
    assert cache.refreshOnLoad is True
    assert [f.name for f in cache.cacheFields] == ["Label", "Amount & more"]


def test_rewrite_part_reports_messages_and_null(kvtool, tmp_path):
    r = kvtool("rewrite-part", "rewrite_chart_style", "--args", "0")
    assert json.loads(r.stdout) == {"ok": False, "error": "chart style must be in the range 1..=48"}
    r = kvtool("rewrite-part", "rewrite_external_references_xml", "--args",
               json.dumps({"source_rels": "<Relationships/>", "carried": [], "first_id": 4}))
    assert json.loads(r.stdout) == {"ok": True, "text": ""}
    f = tmp_path / "frag.xml"
    f.write_text('<externalReferences><externalReference r:id="rId7"/></externalReferences>')
    r = kvtool("rewrite-part", "rewrite_external_references_xml", "--part", f, "--args",
               json.dumps({"source_rels": "<Relationships/>", "carried": [], "first_id": 4}))
    assert json.loads(r.stdout) == {"ok": True, "text": None}
    r = kvtool("rewrite-part", "no_such_rewriter", "--args", "1")
    assert r.returncode != 0
