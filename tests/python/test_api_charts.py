"""Vm chart, drawing-shape and pivot-cache edits and chart creation: argument checks in order,
limits on both sides, and the saved parts read back with Python's XML parser and opened by
LibreOffice. The source workbooks are written by openpyxl; the drawing and chart parts are put
in the prefixed form Excel writes, and a text box and a pivot cache definition are added."""
import math
import re
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.chart.label import DataLabelList
from openpyxl.drawing.image import Image
from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, TwoCellAnchor
from PIL import Image as PILImage

import korvane
from test_api_validations import lo_ods_values

C = "xl/charts/chart1.xml"
D = "xl/drawings/drawing1.xml"
K = "xl/pivotCache/pivotCacheDefinition1.xml"
CJK = "数据表格汇总销售报告第一季度统计"  # 16 characters, 48 bytes

NS = {"c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
      "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
      "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
      "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}

TEXT_BOX = (
    '<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>30</xdr:row>'
    '<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>34</xdr:row>'
    '<xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="9" name="Box 1"/>'
    '<xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="100" cy="100"/></a:xfrm>'
    '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill>'
    '<a:ln w="12700"><a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:prstDash val="solid"/></a:ln></xdr:spPr>'
    '<xdr:txBody><a:bodyPr/><a:p><a:r><a:t>first</a:t></a:r><a:r><a:t>second</a:t></a:r></a:p></xdr:txBody>'
    '</xdr:sp><xdr:clientData/></xdr:twoCellAnchor>')

PIVOT = (
    '<pivotCacheDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" refreshOnLoad="0" '
    'recordCount="0"><cacheSource type="worksheet"><worksheetSource ref="A1:C5" sheet="Data"/></cacheSource>'
    '<cacheFields count="2"><cacheField name="k" numFmtId="0"><sharedItems/></cacheField>'
    '<cacheField name="n" numFmtId="0"><sharedItems/></cacheField></cacheFields></pivotCacheDefinition>')
PIVOT_TYPE = ('<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" ContentType="application/'
              'vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml"/>')


def prefixed(text, prefix, ns, extra=""):
    """The part with its default-namespace elements written under `prefix` (as Excel writes
    them), and those of the `extra` namespace declarations that the root lacks added to it (the
    writer of the source part may or may not declare them already)."""
    text = re.sub(r"<(/?)([A-Za-z][\w.-]*)(?=[\s/>])", lambda m: f"<{m.group(1)}{prefix}:{m.group(2)}", text)
    root = re.search(r"<[^?!][^>]*>", text).group(0)
    missing = "".join(f" {d}" for d in re.findall(r'xmlns:\w+="[^"]*"', extra) if d.split("=")[0] + "=" not in root)
    return text.replace(f'xmlns="{ns}"', f'xmlns:{prefix}="{ns}"{missing}', 1)


def rewrite_entries(path, changes):
    with zipfile.ZipFile(path) as z:
        items = {n: z.read(n) for n in z.namelist()}
    for name, change in changes.items():
        items[name] = (change(items[name].decode()) if callable(change) else change).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in items.items():
            z.writestr(n, b)


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """A workbook with a bar chart of two series (two-cell anchor 0), an image (one-cell anchor 1),
    a text box of two runs (two-cell anchor 2), a pivot cache and sheets Data and CJK."""
    tmp = tmp_path_factory.mktemp("charts")
    png = tmp / "dot.png"
    PILImage.new("RGB", (8, 8), "red").save(png)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["k", "n", "m"])
    for r in range(1, 5):
        ws.append([f"c{r}", r, r * 2.5])
    chart = BarChart()
    chart.title = "Old"
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5, max_col=3), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
    chart.series[0].graphicalProperties.solidFill = "FF0000"
    chart.series[0].graphicalProperties.line.solidFill = "00FF00"
    chart.dataLabels = DataLabelList()
    chart.dataLabels.showVal = False
    chart.x_axis.title = "Keys"
    chart.y_axis.title = "Amounts"
    chart.anchor = TwoCellAnchor(_from=AnchorMarker(col=4, row=1), to=AnchorMarker(col=10, row=15))
    ws.add_chart(chart)
    ws.add_image(Image(str(png)), "E20")
    wb.create_sheet(CJK)["B2"] = "多"
    path = tmp / "source.xlsx"
    wb.save(path)
    a_decl = f' xmlns:a="{NS["a"]}"'
    rewrite_entries(path, {
        D: lambda t: prefixed(t, "xdr", NS["xdr"], a_decl).replace("</xdr:wsDr>", TEXT_BOX + "</xdr:wsDr>"),
        C: lambda t: prefixed(t, "c", NS["c"]),
        K: PIVOT,
        "[Content_Types].xml": lambda t: t.replace("</Types>", PIVOT_TYPE + "</Types>"),
    })
    return path


def loaded(source):
    return korvane.load_workbook(str(source))


def saved_parts(v, path, *names):
    v.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        return [ET.fromstring(z.read(n)) for n in names]


LOADED = " edits require a loaded XLSX/XLSM workbook"
# Every method with arguments that are wrong in every other way too: the loaded-workbook check
# comes first.
FAMILIES = [
    (lambda v: v.set_chart_title("bad", "\x01"), "chart title" + LOADED),
    (lambda v: v.set_chart_axis_title("bad", 0, "\x01"), "chart axis title" + LOADED),
    (lambda v: v.set_chart_style("bad", 0), "chart style" + LOADED),
    (lambda v: v.set_chart_legend_position("bad", "x"), "chart legend position" + LOADED),
    (lambda v: v.set_chart_legend_overlay("bad", True), "chart legend overlay" + LOADED),
    (lambda v: v.set_chart_series_formulas("bad", 0, None, None), "chart series" + LOADED),
    (lambda v: v.set_chart_series_name_formula("bad", 0, ""), "chart series" + LOADED),
    (lambda v: v.set_chart_series_marker_symbol("bad", 0, "?"), "chart series marker" + LOADED),
    (lambda v: v.set_chart_series_marker_size("bad", 0, 1), "chart series marker" + LOADED),
    (lambda v: v.set_chart_series_smooth("bad", 0, True), "chart series" + LOADED),
    (lambda v: v.set_chart_series_invert_if_negative("bad", 0, True), "chart series" + LOADED),
    (lambda v: v.set_chart_series_deleted("bad", 0, True), "chart series" + LOADED),
    (lambda v: v.set_chart_series_cache("bad", 0, None, None), "chart series cache" + LOADED),
    (lambda v: v.set_chart_series_fill_color("bad", 0, "x"), "chart series" + LOADED),
    (lambda v: v.set_chart_series_line_color("bad", 0, "x"), "chart series" + LOADED),
    (lambda v: v.set_chart_data_labels_position("bad", "x"), "chart data-label" + LOADED),
    (lambda v: v.set_chart_data_labels_separator("bad", ""), "chart data-label" + LOADED),
    (lambda v: v.set_chart_data_labels_number_format("bad", ""), "chart data-label" + LOADED),
    *[(lambda v, f=f: getattr(v, "set_chart_data_labels_" + f)("bad", True), "chart data-label" + LOADED)
      for f in ("show_value", "show_category", "show_series_name", "show_percent", "show_leader_lines",
                "show_bubble_size", "show_legend_key")],
    (lambda v: v.add_chart("bad", "radar", "", "", from_row=0), "chart creation requires a loaded XLSX/XLSM workbook"),
    (lambda v: v.set_drawing_anchor("bad", 0, 0, 0, 0, 0), "drawing anchor" + LOADED),
    (lambda v: v.set_drawing_shape_name("bad", 0, ""), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_description("bad", 0, "\x01"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_title("bad", 0, "\x01"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_text("bad", 0, "\x01"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_text_run("bad", 0, 0, "\x01"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_hidden("bad", 0, True), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_rotation("bad", 0, 360), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_flip("bad", 0, None, None), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_fill("bad", 0, "x"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_line_color("bad", 0, "x"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_line_width("bad", 0, -1.0), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_line_dash("bad", 0, "x"), "drawing shape" + LOADED),
    (lambda v: v.set_drawing_shape_geometry("bad", 0, "x"), "drawing shape" + LOADED),
    (lambda v: v.set_pivot_worksheet_source("bad", None, None), "Pivot source" + LOADED),
    (lambda v: v.set_pivot_cache_field_caption("bad", 0, ""), "Pivot cache" + LOADED),
    (lambda v: v.set_pivot_cache_refresh_on_load("bad", True), "Pivot cache" + LOADED),
]


@pytest.fixture(scope="module")
def ods_source(source, tmp_path_factory):
    path = tmp_path_factory.mktemp("ods") / "book.ods"
    korvane.load_workbook(str(source)).save_workbook(str(path))
    return path


@pytest.mark.parametrize("call,message", FAMILIES)
def test_edits_need_a_workbook_loaded_from_a_package(call, message, ods_source):
    # Neither a workbook built in memory nor one loaded from .ods has package parts to edit.
    for v in (korvane.Vm(), korvane.load_workbook(str(ods_source))):
        with pytest.raises(ValueError) as e:
            call(v)
        assert str(e.value) == message


LONG = "x" * 16384
TOO_LONG = "x" * 16385
CHART_PART = "chart_part must be an xl/charts/*.xml path"
DRAWING_PART = "drawing_part must be an xl/drawings/*.xml path"
CACHE_PART = "cache_part must be an xl/pivotCache/*.xml path"
FILL = "drawing shape fill must be a 6-digit RGB or 8-digit ARGB hex string"
ROTATION = "drawing shape rotation must be an integer in 0..=359 degrees"
WIDTH = "drawing shape line width must be finite and in 0..=1584 points"
GEOMETRY = "drawing shape geometry is not a supported preset"
DASH = "drawing shape line dash is not a valid DrawingML preset dash"
VALUES_FINITE = "chart value cache points must be finite numbers"
SEPARATOR = "chart data-label separator must be 1..=1024 bytes without control characters"
NUMBER_FORMAT = "chart data-label number format must be 1..=4096 bytes without control characters"
ANCHOR_ZERO = "drawing anchor cells must be 1-based and non-zero"
ANCHOR_ORDER = "drawing anchor end cell must not precede start cell"
SHAPE_NAME = "drawing shape name must be 1..=16KiB and contain no control characters"
SHAPE_TEXT = "drawing shape text must be at most 16KiB and contain no control characters"
CAPTION = "Pivot cache field caption must be 1..=16KiB and contain no control characters"
PIVOT_SHEET = "Pivot worksheet source sheet must be 1..=31 bytes"
PIVOT_REF = "Pivot worksheet source ref must be a valid A1 range"

# (call, None when it passes, or the ValueError text). Limits are tried on both sides.
CASES = [
    # part paths
    (lambda v: v.set_chart_title("xl/charts/a.XML", "t"), CHART_PART),
    (lambda v: v.set_chart_title("xl/chart/a.xml", "t"), CHART_PART),
    (lambda v: v.set_chart_title("xl/charts/.xml", "t"), None),
    (lambda v: v.set_drawing_shape_name("xl/drawings/_rels/drawing1.xml", 0, "n"), DRAWING_PART),
    (lambda v: v.set_drawing_anchor("xl/drawings/drawing1.xml.rels", 0, 1, 1, 1, 1), DRAWING_PART),
    (lambda v: v.set_pivot_cache_refresh_on_load("xl/pivotcache/p.xml", True), CACHE_PART),
    # chart title and axis titles
    (lambda v: v.set_chart_title(C, ""), None),
    (lambda v: v.set_chart_title(C, LONG), None),
    (lambda v: v.set_chart_title(C, TOO_LONG), "chart title must be at most 16384 bytes"),
    (lambda v: v.set_chart_title(C, "a\nb"), "chart title contains a control character"),
    (lambda v: v.set_chart_title(C, "a\x85b"), "chart title contains a control character"),
    (lambda v: v.set_chart_axis_title(C, 2**64 - 1, LONG), None),
    (lambda v: v.set_chart_axis_title(C, 0, TOO_LONG),
     "chart axis title must be at most 16KiB and contain no control characters"),
    # style, legend
    *[(lambda v, s=s: v.set_chart_style(C, s), None if 1 <= s <= 48 else "chart style must be in the range 1..=48")
      for s in (0, 1, 48, 49)],
    *[(lambda v, p=p: v.set_chart_legend_position(C, p),
       None if p in ("b", "tr", "r", "l", "t") else "chart legend position must be one of b, tr, r, l, t")
      for p in ("b", "tr", "r", "l", "t", "TR", "r ", "")],
    # series formulas
    (lambda v: v.set_chart_series_formulas(C, 0, None, None), "at least one chart series formula is required"),
    (lambda v: v.set_chart_series_formulas(C, 0, "", "\x01"), "chart categories formula must be 1..=16384 bytes"),
    (lambda v: v.set_chart_series_formulas(C, 0, "a\x01", ""), "chart categories formula contains a control character"),
    (lambda v: v.set_chart_series_formulas(C, 0, None, TOO_LONG), "chart values formula must be 1..=16384 bytes"),
    (lambda v: v.set_chart_series_formulas(C, 0, LONG, LONG), None),
    (lambda v: v.set_chart_series_name_formula(C, 0, ""), "chart series name formula must be 1..=16384 bytes"),
    (lambda v: v.set_chart_series_name_formula(C, 0, LONG), None),
    (lambda v: v.set_chart_series_name_formula(C, 0, TOO_LONG), "chart series name formula must be 1..=16384 bytes"),
    (lambda v: v.set_chart_series_name_formula(C, 0, "a\tb"), "chart series name formula contains a control character"),
    # markers
    (lambda v: v.set_chart_series_marker_symbol(C, 0, "Circle"), "chart marker symbol is not a supported DrawingML value"),
    (lambda v: v.set_chart_series_marker_symbol(C, 0, "x"), None),
    *[(lambda v, s=s: v.set_chart_series_marker_size(C, 0, s),
       None if 2 <= s <= 72 else "chart marker size must be in the range 2..=72") for s in (1, 2, 72, 73)],
    # caches
    (lambda v: v.set_chart_series_cache(C, 0, None, None), "at least one chart series cache is required"),
    (lambda v: v.set_chart_series_cache(C, 0, ["a"] * 16384, ["1"] * 16384), None),
    (lambda v: v.set_chart_series_cache(C, 0, ["a"] * 16385, ["x"]), "chart category cache has too many points"),
    (lambda v: v.set_chart_series_cache(C, 0, None, ["1"] * 16385), "chart value cache has too many points"),
    (lambda v: v.set_chart_series_cache(C, 0, [LONG], None), None),
    (lambda v: v.set_chart_series_cache(C, 0, [TOO_LONG], ["x"]), "chart category cache contains an invalid point"),
    (lambda v: v.set_chart_series_cache(C, 0, None, ["1\n"]), "chart value cache contains an invalid point"),
    *[(lambda v, p=p: v.set_chart_series_cache(C, 0, ["a"], ["1", p]), VALUES_FINITE)
      for p in ("inf", "NaN", "", " ", "1e999", "abc")],
    (lambda v: v.set_chart_series_cache(C, 0, None, ["-1.5", "2E3", "0"]), None),
    # colours
    (lambda v: v.set_chart_series_fill_color(C, 0, "#a1b2c3"), None),
    (lambda v: v.set_chart_series_fill_color(C, 0, "a1b2c3d4"), "chart series fill color must be a 6-digit RGB hex string"),
    (lambda v: v.set_chart_series_line_color(C, 0, "##a1b2c3"), "chart series line color must be a 6-digit RGB hex string"),
    # data labels
    (lambda v: v.set_chart_data_labels_position(C, " outEnd\t"), None),
    (lambda v: v.set_chart_data_labels_position(C, "outend"),
     "chart data-label position must be one of bestFit, b, ctr, inBase, inEnd, l, outEnd, r, t"),
    (lambda v: v.set_chart_data_labels_separator(C, ""), SEPARATOR),
    (lambda v: v.set_chart_data_labels_separator(C, "x" * 1024), None),
    (lambda v: v.set_chart_data_labels_separator(C, "x" * 1025), SEPARATOR),
    (lambda v: v.set_chart_data_labels_number_format(C, "0" * 4096), None),
    (lambda v: v.set_chart_data_labels_number_format(C, "0" * 4097), NUMBER_FORMAT),
    (lambda v: v.set_chart_data_labels_number_format(C, "0\n0"), NUMBER_FORMAT),
    # drawing anchors
    (lambda v: v.set_drawing_anchor(D, 0, 3, 1, 2, 0), ANCHOR_ZERO),
    (lambda v: v.set_drawing_anchor(D, 0, 3, 1, 2, 1), ANCHOR_ORDER),
    (lambda v: v.set_drawing_anchor(D, 0, 1, 3, 1, 2), ANCHOR_ORDER),
    (lambda v: v.set_drawing_anchor(D, 0, 3, 2, 3, 2), None),
    (lambda v: v.set_drawing_anchor(D, 0, 1, 1, 2**32 - 1, 2**32 - 1), None),
    # shape texts
    (lambda v: v.set_drawing_shape_name(D, 2, ""), SHAPE_NAME),
    (lambda v: v.set_drawing_shape_name(D, 2, LONG), None),
    (lambda v: v.set_drawing_shape_name(D, 2, TOO_LONG), SHAPE_NAME),
    (lambda v: v.set_drawing_shape_title(D, 2, ""), None),
    (lambda v: v.set_drawing_shape_title(D, 2, TOO_LONG),
     "drawing shape title must be at most 16KiB and contain no control characters"),
    (lambda v: v.set_drawing_shape_description(D, 2, LONG), None),
    (lambda v: v.set_drawing_shape_description(D, 2, TOO_LONG),
     "drawing shape description must be at most 16KiB and contain no control characters"),
    (lambda v: v.set_drawing_shape_description(D, 2, "a\x9fb"),
     "drawing shape description must be at most 16KiB and contain no control characters"),
    (lambda v: v.set_drawing_shape_text(D, 2, ""), None),
    (lambda v: v.set_drawing_shape_text(D, 2, TOO_LONG), SHAPE_TEXT),
    (lambda v: v.set_drawing_shape_text_run(D, 2, 5, "a\rb"), SHAPE_TEXT),
    # rotation, colours, widths
    *[(lambda v, d=d: v.set_drawing_shape_rotation(D, 2, d), None if 0 <= d <= 359 else ROTATION)
      for d in (-1, 0, 359, 360, -(2**31), 2**31 - 1)],
    *[(lambda v, c=c: v.set_drawing_shape_fill(D, 2, c), None if ok else FILL)
      for c, ok in (("#0a0b0c", True), ("80ff0000", True), ("#80FF0000", True), ("0a0b0c0", False),
                    ("0a0b0", False), ("#0a0b0g", False), ("", False))],
    (lambda v: v.set_drawing_shape_line_color(D, 2, "12345"),
     "drawing shape line color must be a 6-digit RGB or 8-digit ARGB hex string"),
    *[(lambda v, w=w: v.set_drawing_shape_line_width(D, 2, w), None if ok else WIDTH)
      for w, ok in ((0, True), (1584, True), (1584.5, False), (-0.001, False), (math.inf, False),
                    (math.nan, False))],
    # presets
    *[(lambda v, p=p: v.set_drawing_shape_geometry(D, 2, p), None if ok else GEOMETRY)
      for p, ok in ((" ROUNDRECT ", True), ("rtTriangle", True), ("wedgeRoundRectCallout", True),
                    ("rightTriangle", False), ("whisker", False), ("dodecagon", False), ("", False))],
    *[(lambda v, p=p: v.set_drawing_shape_line_dash(D, 2, p), None if ok else DASH)
      for p, ok in (("\tSYSDASHDOT ", True), ("lgdashdotdot", True), ("sys dash", False), ("dashdotdot", False))],
    (lambda v: v.set_drawing_shape_flip(D, 2, None, None), "at least one drawing shape flip value is required"),
    (lambda v: v.set_drawing_shape_flip(D, 2, False, None), None),
    # pivot sources
    (lambda v: v.set_pivot_worksheet_source(K, None, None), "at least one Pivot worksheet source field is required"),
    (lambda v: v.set_pivot_worksheet_source(K, "x" * 32, None), PIVOT_SHEET),
    (lambda v: v.set_pivot_worksheet_source(K, "  ", "A1"), PIVOT_SHEET),
    (lambda v: v.set_pivot_worksheet_source(K, "Da\x01ta", None), "Pivot worksheet source sheet contains a control character"),
    (lambda v: v.set_pivot_worksheet_source(K, "Missing", "A1"), "Pivot worksheet source sheet 'Missing' not found"),
    (lambda v: v.set_pivot_worksheet_source(K, "DATA", None), None),
    (lambda v: v.set_pivot_worksheet_source(K, CJK, "B2:B3"), None),
    (lambda v: v.set_pivot_worksheet_source(K, None, "A1:C"), PIVOT_REF),
    (lambda v: v.set_pivot_worksheet_source(K, None, ""), PIVOT_REF),
    (lambda v: v.set_pivot_worksheet_source(K, None, "$A$1:$B$9"), None),
    (lambda v: v.set_pivot_cache_field_caption(K, 0, ""), CAPTION),
    (lambda v: v.set_pivot_cache_field_caption(K, 0, LONG), None),
    (lambda v: v.set_pivot_cache_field_caption(K, 0, TOO_LONG), CAPTION),
]


@pytest.mark.parametrize("call,message", CASES)
def test_checks_and_limits(call, message, source):
    v = loaded(source)
    if message is None:
        assert call(v) is None
    else:
        with pytest.raises(ValueError) as e:
            call(v)
        assert str(e.value) == message


CREATE_CASES = [
    (lambda v: v.add_chart("xl/drawing/d.xml", "bar", "a", "b"), "drawing_part must be an xl/drawings/*.xml path"),
    (lambda v: v.add_chart(D, "radar", "", ""), "chart_type must be line, bar, area, or pie"),
    (lambda v: v.add_chart(D, "Pie", "", ""), "chart categories formula must be 1..=16384 bytes"),
    (lambda v: v.add_chart(D, "area", "A1", "\x7f"), "chart values formula contains a control character"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", from_row=0), "chart anchor must be positive and ordered"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", from_row=5, to_row=4), "chart anchor must be positive and ordered"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", from_col=9, to_col=8), "chart anchor must be positive and ordered"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", to_col=1002), "chart anchor span is too large"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", to_row=1002, title=""), "chart anchor span is too large"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", title=""), "chart title must be 1..=16384 bytes without control characters"),
    (lambda v: v.add_chart(D, "line", "A1", "B1", title=TOO_LONG),
     "chart title must be 1..=16384 bytes without control characters"),
    # A passing add_chart returns the next part path.
    (lambda v: v.add_chart(D, "line", "A1", "B1", from_row=5, to_row=5, to_col=1001, title=LONG),
     "xl/charts/chart-new-3.xml"),
    (lambda v: v.add_chart_series("xl/charts/chart1.xml", "A1", "B1", None),
     "chart_part must be an xl/charts/chart-new-N.xml path"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-0.xml", "A1", "B1", None), "chart_part creation index must be positive"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-x.xml", "A1", "B1", None), "chart_part creation index must be positive"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-3.xml", "A1", "B1", None),
     "created chart does not exist: xl/charts/chart-new-3.xml"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-+2.xml", "A1", "B1", None), None),
    (lambda v: v.add_chart_series("xl/charts/chart-new-1.xml", "", "B1", None),
     "created chart series formulas must not be empty"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-1.xml", "A1", TOO_LONG, None),
     "created chart series formulas must be 1..=16384 bytes"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-1.xml", "A\n1", "B1", None),
     "created chart series formulas contain a control character"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-1.xml", "A1", "B1", ""), "created chart series title is invalid"),
]


@pytest.mark.parametrize("call,message", CREATE_CASES)
def test_chart_creation_checks(call, message, source):
    v = loaded(source)
    assert v.add_chart(D, "BAR", "Data!$A$2:$A$5", "Data!$B$2:$B$5") == "xl/charts/chart-new-1.xml"
    assert v.add_chart(D, "line", "Data!$A$2:$A$5", "Data!$C$2:$C$5", "T") == "xl/charts/chart-new-2.xml"
    if message is None or message.startswith("xl/charts/"):
        assert call(v) == message
    else:
        with pytest.raises(ValueError) as e:
            call(v)
        assert str(e.value) == message


def test_created_chart_holds_at_most_65_series(source):
    v = loaded(source)
    part = v.add_chart(D, "line", "Data!$A$2:$A$5", "Data!$B$2:$B$5")
    for _ in range(64):
        v.add_chart_series(part, "Data!$A$2:$A$5", "Data!$C$2:$C$5", None)
    with pytest.raises(ValueError, match="^created chart supports at most 65 series$"):
        v.add_chart_series(part, "Data!$A$2:$A$5", "Data!$C$2:$C$5", None)


@pytest.mark.parametrize("call,exc,word", [
    (lambda v: v.set_chart_style(C, -1), OverflowError, "style"),
    (lambda v: v.set_chart_style(C, 2**32), OverflowError, "style"),
    (lambda v: v.set_chart_axis_title(C, -1, "t"), OverflowError, "axis_index"),
    (lambda v: v.set_chart_title(C, None), TypeError, "text"),
    (lambda v: v.set_chart_legend_overlay(C, 1), TypeError, "overlay"),
    (lambda v: v.set_chart_series_cache(C, 0, "abc", None), TypeError, "categories"),
    (lambda v: v.set_chart_series_cache(C, 0, None, [1.5]), TypeError, "values"),
    (lambda v: v.set_chart_series_formulas(C, 0, 5, None), TypeError, "categories"),
    (lambda v: v.set_chart_data_labels_show_percent(C, None), TypeError, "show_percent"),
    (lambda v: v.add_chart(D, "bar", "a", "b", to_row=2**32), OverflowError, "to_row"),
    (lambda v: v.add_chart_series("xl/charts/chart-new-1.xml", "a", "b"), TypeError, "title"),
    (lambda v: v.set_drawing_shape_rotation(D, 0, 2**31), OverflowError, "degrees"),
    (lambda v: v.set_drawing_shape_rotation(D, 0, 1.0), TypeError, "degrees"),
    (lambda v: v.set_drawing_shape_line_width(D, 0, "1"), TypeError, "width_points"),
    (lambda v: v.set_drawing_shape_flip(D, 0, 1, None), TypeError, "flip_horizontal"),
    (lambda v: v.set_drawing_anchor(D, 0, 1, 1, 1, -1), OverflowError, "to_col"),
    (lambda v: v.set_pivot_worksheet_source(K, b"Data", None), TypeError, "sheet"),
    (lambda v: v.set_pivot_cache_field_caption(K, 2**64, "c"), OverflowError, "field_index"),
])
def test_argument_types(call, exc, word, source):
    with pytest.raises(exc, match=word):
        call(loaded(source))


def text_of(el):
    return "".join(t.text or "" for t in el.iter(f"{{{NS['a']}}}t"))


def test_saved_parts_carry_the_edits(source, tmp_path):
    v = loaded(source)
    v.set_chart_title(C, "Q & A")
    v.set_chart_axis_title(C, 1, "Values <$>")
    v.set_chart_style(C, 12)
    v.set_chart_legend_position(C, "b")
    v.set_chart_legend_overlay(C, True)
    v.set_chart_series_formulas(C, 1, None, "'Data'!$C$2:$C$4")
    v.set_chart_series_formulas(C, 0, "'Data'!$A$2:$A$3", "'Data'!$B$2:$B$3")
    v.set_chart_series_name_formula(C, 0, "'Data'!$A$1")
    v.set_chart_series_fill_color(C, 0, "#a1b2c3")
    v.set_chart_series_cache(C, 1, ["x", "y"], ["1.5", "-2E1"])
    v.set_chart_series_line_color(C, 0, "0a0B0c")
    v.set_chart_data_labels_position(C, " outEnd ")
    v.set_chart_data_labels_show_value(C, True)
    v.set_chart_data_labels_show_category(C, False)
    v.set_drawing_anchor(D, 0, 3, 2, 20, 9)
    v.set_drawing_shape_name(D, 2, "Renamed")
    v.set_drawing_shape_title(D, 2, "Box title")
    v.set_drawing_shape_text(D, 2, "one")
    v.set_drawing_shape_text_run(D, 2, 1, "two & three")
    v.set_drawing_shape_fill(D, 2, "#0a0b0c")
    v.set_drawing_shape_line_color(D, 2, "80ff00aa")
    v.set_drawing_shape_line_width(D, 2, 1.5)
    v.set_drawing_shape_line_dash(D, 2, " SYSDASHDOT ")
    v.set_drawing_shape_geometry(D, 2, "ROUNDRECT")
    v.set_drawing_shape_rotation(D, 2, 45)
    v.set_drawing_shape_flip(D, 2, None, True)
    v.set_drawing_shape_description(D, 1, "alt text")
    v.set_drawing_shape_hidden(D, 1, True)
    v.set_pivot_worksheet_source(K, CJK, "B2:B3")
    v.set_pivot_worksheet_source(K, None, "A1:B4")  # replaces the whole earlier source
    v.set_pivot_cache_field_caption(K, 1, "Num")
    v.set_pivot_cache_refresh_on_load(K, True)
    new = v.add_chart(D, "LINE", "'Data'!$A$2:$A$5", "'Data'!$B$2:$B$5", title="Made", from_row=2, from_col=3,
                      to_row=12, to_col=9)
    v.add_chart_series(new, "'Data'!$A$2:$A$5", "'Data'!$C$2:$C$5", "Second")
    out = tmp_path / "out.xlsx"
    chart, drawing, pivot, created = saved_parts(v, out, C, D, K, new)

    c = NS["c"]
    assert text_of(chart.find(".//c:chart/c:title", NS)) == "Q & A"
    assert chart.find("c:style", NS).get("val") == "12"
    assert [text_of(t) for t in chart.findall(".//c:plotArea/*/c:title", NS)] == ["Keys", "Values <$>"]
    assert chart.find(".//c:legend/c:legendPos", NS).get("val") == "b"
    assert chart.find(".//c:legend/c:overlay", NS).get("val") == "1"
    series = chart.findall(".//c:ser", NS)
    refs = [[s.find(f"c:{k}//c:f", NS).text for k in ("tx", "cat", "val")] for s in series]
    assert refs == [["'Data'!$A$1", "'Data'!$A$2:$A$3", "'Data'!$B$2:$B$3"],
                    ["'Data'!C1", "'Data'!$A$2:$A$5", "'Data'!$C$2:$C$4"]]
    assert [[p.text for p in series[1].findall(f"c:{k}//c:pt/c:v", NS)] for k in ("cat", "val")] == [
        ["x", "y"], ["1.5", "-2E1"]]
    assert series[0].find("c:spPr/a:solidFill/a:srgbClr", NS).get("val") == "A1B2C3"
    assert series[0].find("c:spPr/a:ln/a:solidFill/a:srgbClr", NS).get("val") == "0A0B0C"
    labels = chart.find(".//c:dLbls", NS)
    assert {e.tag.split("}")[1]: e.get("val") for e in labels} == {"dLblPos": "outEnd", "showVal": "1",
                                                                     "showCatName": "0"}

    anchors = [e for e in drawing if e.tag.split("}")[1].endswith("Anchor")]
    frm = anchors[0].find("xdr:from", NS)
    to = anchors[0].find("xdr:to", NS)
    assert [frm.find(f"xdr:{k}", NS).text for k in ("row", "col")] == ["2", "1"]  # 0-based in the file
    assert [to.find(f"xdr:{k}", NS).text for k in ("row", "col")] == ["19", "8"]
    pic = anchors[1].find(".//xdr:cNvPr", NS)
    assert (pic.get("descr"), pic.get("hidden")) == ("alt text", "1")
    box = anchors[2]
    props = box.find(".//xdr:cNvPr", NS)
    assert (props.get("name"), props.get("title")) == ("Renamed", "Box title")
    assert [t.text for t in box.iter(f"{{{NS['a']}}}t")] == ["one", "two & three"]
    sp = box.find(".//xdr:spPr", NS)
    xfrm = sp.find("a:xfrm", NS)
    assert (xfrm.get("rot"), xfrm.get("flipV"), xfrm.get("flipH")) == ("2700000", "1", None)
    assert sp.find("a:prstGeom", NS).get("prst") == "roundRect"
    fill = sp.find("a:solidFill/a:srgbClr", NS)
    assert fill.get("val") == "0a0b0c"  # six digits keep their case
    line = sp.find("a:ln", NS)
    assert line.get("w") == "19050"
    assert line.find("a:prstDash", NS).get("val") == "sysDashDot"
    assert line.find("a:solidFill/a:srgbClr", NS).get("val") == "FF00AA"

    source_el = pivot.find("m:cacheSource/m:worksheetSource", NS)
    # The second source call replaced the first whole: its sheet None leaves the file's sheet.
    assert (source_el.get("sheet"), source_el.get("ref")) == ("Data", "A1:B4")
    assert pivot.get("refreshOnLoad") == "1"
    assert [f.get("name") for f in pivot.findall(".//m:cacheField", NS)] == ["k", "Num"]

    assert text_of(created.find(".//c:chart/c:title", NS)) == "Made"
    assert created.find(".//c:lineChart", NS) is not None
    new_series = created.findall(".//c:ser", NS)
    assert [[s.find(f"c:{k}//c:f", NS).text for k in ("cat", "val")] for s in new_series] == [
        ["'Data'!$A$2:$A$5", "'Data'!$B$2:$B$5"], ["'Data'!$A$2:$A$5", "'Data'!$C$2:$C$5"]]
    assert [[p.text for p in s.findall("c:val//c:pt/c:v", NS)] for s in new_series] == [
        ["1", "2", "3", "4"], ["2.5", "5", "7.5", "10"]]
    frame = [a for a in drawing if a.find(".//xdr:cNvPr", NS) is not None and
             new in (a.find(".//xdr:cNvPr", NS).get("name") or "")]
    assert len(frame) == 1
    assert [frame[0].find(f"xdr:from/xdr:{k}", NS).text for k in ("row", "col")] == ["1", "2"]
    # The far corner lies at the far edge of the last cell: the 1-based last cell as a 0-based marker.
    assert [frame[0].find(f"xdr:to/xdr:{k}", NS).text for k in ("row", "col")] == ["12", "9"]

    # The saved file is a workbook LibreOffice opens, with its cell values intact.
    assert lo_ods_values(out, tmp_path) == [v.get_sheet("data"), v.get_sheet(CJK.lower())]


@pytest.mark.parametrize("points,emu", [(0, "0"), (1.5, "19050"), (0.0001, "1"), (0.0002, "3"), (1584, "20116800"),
                                        (7, "88900")])
def test_line_width_is_saved_in_whole_units(points, emu, source, tmp_path):
    v = loaded(source)
    v.set_drawing_shape_line_width(D, 2, points)
    (drawing,) = saved_parts(v, tmp_path / "w.xlsx", D)
    assert drawing.findall(".//a:ln", NS)[-1].get("w") == emu


def test_pivot_source_names_sheet_of_16_cjk_characters(source, tmp_path):
    v = loaded(source)
    v.set_pivot_worksheet_source(K, CJK, "B2:B3")
    (pivot,) = saved_parts(v, tmp_path / "p.xlsx", K)
    el = pivot.find("m:cacheSource/m:worksheetSource", NS)
    assert (el.get("sheet"), el.get("ref")) == (CJK, "B2:B3")


UNSTORABLE = "{} contains a character that cannot be stored in a workbook file: U+{}"


@pytest.mark.parametrize("call,what", [
    (lambda v, t: v.set_chart_title(C, t), "text"),
    (lambda v, t: v.set_chart_axis_title(C, 0, t), "text"),
    (lambda v, t: v.set_chart_series_formulas(C, 0, "'Data'!$A$2:$A$5", t), "values"),
    (lambda v, t: v.set_chart_series_name_formula(C, 0, t), "name_formula"),
    (lambda v, t: v.set_chart_series_cache(C, 0, ["a", t], None), "categories"),
    (lambda v, t: v.set_chart_data_labels_separator(C, t), "separator"),
    (lambda v, t: v.set_chart_data_labels_number_format(C, t), "number_format"),
    (lambda v, t: v.add_chart(D, "bar", "Data!$A$2:$A$5", "Data!$B$2:$B$5", title=t), "title"),
    (lambda v, t: v.set_drawing_shape_name(D, 2, t), "name"),
    (lambda v, t: v.set_drawing_shape_description(D, 2, t), "description"),
    (lambda v, t: v.set_drawing_shape_title(D, 2, t), "title"),
    (lambda v, t: v.set_drawing_shape_text(D, 2, t), "text"),
    (lambda v, t: v.set_drawing_shape_text_run(D, 2, 1, t), "text"),
    (lambda v, t: v.set_pivot_cache_field_caption(K, 1, t), "caption"),
])
def test_text_a_part_cannot_carry_is_refused_and_nothing_recorded(call, what, source, tmp_path):
    v = loaded(source)
    for bad, code in (("a\ufffeb", "FFFE"), ("\uffff", "FFFF")):
        with pytest.raises(ValueError) as e:
            call(v, bad)
        assert str(e.value) == UNSTORABLE.format(what, code)
    # Nothing was recorded: the file saves as it was loaded, every edited part well formed.
    chart, drawing, pivot = saved_parts(v, tmp_path / "same.xlsx", C, D, K)
    assert text_of(chart.find(".//c:chart/c:title", NS)) == "Old"
    assert [t.text for t in drawing.iter(f"{{{NS['a']}}}t")] == ["first", "second"]
    assert [f.get("name") for f in pivot.findall(".//m:cacheField", NS)] == ["k", "n"]
    with zipfile.ZipFile(tmp_path / "same.xlsx") as z:
        assert not [n for n in z.namelist() if n.startswith("xl/charts/chart-new")]
    # The operation's own checks come first.
    with pytest.raises(ValueError, match="edits? require|creation requires"):
        call(korvane.Vm(), "\ufffe")


def test_add_chart_refusals_keep_their_order_with_unstorable_texts(source):
    v = loaded(source)
    with pytest.raises(ValueError, match="^drawing_part must be an xl/drawings/\\*.xml path$"):
        v.add_chart("xl/other.xml", "bar", "\ufffe", "B1")
    with pytest.raises(ValueError, match="^chart_type must be line, bar, area, or pie$"):
        v.add_chart(D, "radar", "\ufffe", "B1")
    with pytest.raises(ValueError) as e:
        v.add_chart(D, "bar", "A1", "\ufffe")
    assert str(e.value) == UNSTORABLE.format("values", "FFFE")
    assert v.add_chart(D, "bar", "A1", "B1") == "xl/charts/chart-new-1.xml"


def test_queued_edits_follow_fork_and_run_and_save(source, tmp_path):
    v = loaded(source)
    v.set_chart_title(C, "Kept")
    new = v.add_chart(D, "pie", "Data!$A$2:$A$5", "Data!$B$2:$B$5")
    copy = v.fork()
    copy.set_chart_title(C, "Only in the copy")
    saves = {"fork.xlsx": lambda p: copy.save_workbook(p),
             "run.xlsx": lambda p: v.run_and_save("Sub M()\nEnd Sub", "M", p),
             "again.xlsx": lambda p: v.save_workbook(p)}
    titles = {}
    for name, save in saves.items():
        save(str(tmp_path / name))
        with zipfile.ZipFile(tmp_path / name) as z:
            assert new in z.namelist(), name
            titles[name] = text_of(ET.fromstring(z.read(C)).find(".//c:chart/c:title", NS))
    assert titles == {"fork.xlsx": "Only in the copy", "run.xlsx": "Kept", "again.xlsx": "Kept"}
