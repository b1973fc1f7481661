"""The feature-part readers (tables, autofilters, data validations, conditional formats,
comments, drawings and charts), driven through `kvtool read-feature` on parts of a workbook that
openpyxl writes, against what openpyxl itself reads back from the same workbook."""
import datetime
import json
import posixpath
import xml.etree.ElementTree as ET
import zipfile

import pytest

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.chart import BarChart, LineChart, Reference  # noqa: E402
from openpyxl.chart.shapes import GraphicalProperties  # noqa: E402
from openpyxl.comments import Comment  # noqa: E402
from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, TwoCellAnchor  # noqa: E402
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, FormulaRule  # noqa: E402
from openpyxl.styles import Font, PatternFill  # noqa: E402
from openpyxl.utils.cell import range_boundaries  # noqa: E402
from openpyxl.worksheet.datavalidation import DataValidation  # noqa: E402
from openpyxl.worksheet.filters import (AutoFilter, CustomFilter, CustomFilters,  # noqa: E402
                                        DateGroupItem, FilterColumn, Filters, Top10)
from openpyxl.worksheet.table import Table, TableColumn, TableFormula, TableStyleInfo  # noqa: E402

REL_NS = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def build_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Region", "Units", "Price & Tax", "Total"])
    for i in range(10):
        ws.append([f"item{i}", ["East", "West", "North"][i % 3], i + 1, 2.5 * i, f"=C{i + 2}*D{i + 2}"])
    ws.append(["Total", None, "=SUBTOTAL(109,Sales[Units])", None, None])
    sales = Table(displayName="Sales", ref="A1:E12", totalsRowCount=1)
    sales.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    sales.tableColumns = [
        TableColumn(id=1, name="Item", totalsRowLabel="Total"),
        TableColumn(id=2, name="Region"),
        TableColumn(id=3, name="Units", totalsRowFunction="sum"),
        TableColumn(id=4, name="Price & Tax", totalsRowFunction="average"),
        TableColumn(id=5, name="Total", calculatedColumnFormula=TableFormula(
            attr_text="Sales[[#This Row],[Units]]*Sales[[#This Row],[Price & Tax]]")),
    ]
    sales.autoFilter = AutoFilter(ref="A1:E11", filterColumn=[
        FilterColumn(colId=1, filters=Filters(filter=["East", "West"]))])
    ws.add_table(sales)
    ws["H1"], ws["I1"], ws["H2"], ws["I2"] = "k", "v", "a", 1
    small = Table(displayName="Small", ref="H1:I2", totalsRowShown=False)
    small.autoFilter = AutoFilter(ref="H1:I2", filterColumn=[FilterColumn(colId=1, customFilters=CustomFilters(
        _and=True, customFilter=[CustomFilter(operator="greaterThan", val="0"),
                                 CustomFilter(operator="lessThan", val="9")]))])
    ws.add_table(small)

    ws["A2"].comment = Comment("First note", "Ann")
    ws["C5"].comment = Comment("Second & <more>", "Bob")
    ws["B9"].comment = Comment("Third", "Ann")
    ws["AA3"].comment = Comment("multi\nline ünï", "Cy")

    bar = BarChart()
    bar.title = "Units by item"
    bar.x_axis.title = "Item"
    bar.y_axis.title = "Count"
    bar.add_data(Reference(ws, min_col=3, max_col=4, min_row=1, max_row=11), titles_from_data=True)
    bar.set_categories(Reference(ws, min_col=1, min_row=2, max_row=11))
    bar.series[0].graphicalProperties = GraphicalProperties(solidFill="1f77b4")
    bar.width, bar.height = 20, 10
    ws.add_chart(bar, "K2")  # a one-cell anchor sized by its extent
    line = LineChart()
    line.title = "Trend"
    line.legend = None
    line.add_data(Reference(ws, min_col=3, min_row=3, max_row=8), titles_from_data=True)
    line.anchor = TwoCellAnchor(_from=AnchorMarker(col=2, row=14), to=AnchorMarker(col=9, row=29))
    ws.add_chart(line)

    fs = wb.create_sheet("Filters")
    fs.append(["name", "blank", "num", "top", "when", "x"])
    for i in range(1, 20):
        fs.append([f"n{i}", None, i, i * 3, datetime.date(2024, 1 + i % 12, 1), i])
    fs.auto_filter.ref = "A1:F20"
    fs.auto_filter.filterColumn = [
        FilterColumn(colId=0, filters=Filters(filter=["n1", "n2 & co"])),
        FilterColumn(colId=1, filters=Filters(blank=True)),
        FilterColumn(colId=2, customFilters=CustomFilters(customFilter=[
            CustomFilter(operator="greaterThanOrEqual", val="3"), CustomFilter(operator="lessThan", val="10")])),
        FilterColumn(colId=3, top10=Top10(top=False, percent=True, val=25)),
        FilterColumn(colId=4, hiddenButton=True, filters=Filters(dateGroupItem=[
            DateGroupItem(year=2024, month=3, dateTimeGrouping="month"),
            DateGroupItem(year=2023, dateTimeGrouping="year")])),
    ]
    colours = DataValidation(type="list", formula1='"red,green,blue"', allow_blank=True, showErrorMessage=True,
                             errorTitle="Bad", error="Pick a colour")
    for area in ("B2:B20", "D3", "H1:J4"):
        colours.add(area)
    fs.add_data_validation(colours)
    units = DataValidation(type="whole", operator="between", formula1="1", formula2="100", showInputMessage=True,
                           promptTitle="Units", prompt="1 to 100 < max")
    units.add("C2:C20")
    fs.add_data_validation(units)
    fs.conditional_formatting.add("C2:C20 E2:E5", CellIsRule(
        operator="between", formula=["2", "8"], fill=PatternFill("solid", start_color="FFFFC7CE", end_color="FFFFC7CE"),
        font=Font(bold=True, color="FF9C0006")))
    fs.conditional_formatting.add("A2:A20", FormulaRule(formula=['LEFT(A2,1)="n"'], font=Font(italic=True, underline="single")))
    fs.conditional_formatting.add("D2:D20", ColorScaleRule(start_type="min", start_color="FFF8696B",
                                                          end_type="max", end_color="FF63BE7B"))
    wb.save(path)


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """The workbook, openpyxl's reading of it, and its parts unpacked into files."""
    root = tmp_path_factory.mktemp("features")
    path = root / "features.xlsx"
    build_workbook(path)
    parts = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            target = root / "parts" / name
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(z.read(name))
            parts[name] = target
    return {"wb": openpyxl.load_workbook(path), "parts": parts}


def read_feature(kvtool, kind, path, *options):
    proc = kvtool("read-feature", kind, path, *options)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out = json.loads(proc.stdout)
    assert "error" not in out, out
    return out


def rect(ref):
    min_col, min_row, max_col, max_row = range_boundaries(ref)
    return [min_row, min_col, max_row, max_col]


def sheet_targets(book, sheet_part, rel_type):
    """Part paths that a worksheet's relationships name with the given type suffix."""
    rels = book["parts"][posixpath.join(posixpath.dirname(sheet_part), "_rels",
                                        posixpath.basename(sheet_part) + ".rels")]
    return rels_targets(rels, posixpath.dirname(sheet_part), rel_type)


def rels_targets(rels_path, base, rel_type=None):
    out = {}
    for rel in ET.parse(rels_path).getroot().iter(REL_NS + "Relationship"):
        if rel_type is None or rel.get("Type").endswith("/" + rel_type):
            target = rel.get("Target")
            # A target that starts with "/" is relative to the package root.
            path = target[1:] if target.startswith("/") else posixpath.join(base, target)
            out[rel.get("Id")] = posixpath.normpath(path)
    return out


def expected_filter_column(fc):
    """What the reader must make of one openpyxl filter column (criteria by priority: top ten,
    custom, date groups, blank, values)."""
    if fc.top10 is not None:
        t = fc.top10
        criteria = {"type": "top10", "top": t.top is not False, "percent": bool(t.percent), "val": t.val or 0}
    elif fc.customFilters is not None and fc.customFilters.customFilter:
        conds = fc.customFilters.customFilter
        criteria = {"type": "custom", "operator": conds[0].operator or "equal", "value": conds[0].val or "",
                    "operator2": (conds[1].operator or "equal") if len(conds) > 1 else None,
                    "value2": (conds[1].val or "") if len(conds) > 1 else None,
                    "and": bool(fc.customFilters._and)}
    elif fc.filters is not None and fc.filters.dateGroupItem:
        criteria = {"type": "date_group", "groups": [
            {"grouping": g.dateTimeGrouping or "", "year": g.year, "month": g.month, "day": g.day,
             "hour": g.hour, "minute": g.minute, "second": g.second} for g in fc.filters.dateGroupItem]}
    elif fc.filters is not None and fc.filters.blank:
        criteria = {"type": "blank"}
    else:
        criteria = {"type": "values", "values": list(fc.filters.filter)}
    return {"col_offset": fc.colId, "hidden_button": bool(fc.hiddenButton),
            "show_button": fc.showButton is not False, "criteria": criteria}


def check_filter_columns(got, want_columns, container_text):
    assert len(got) == len(want_columns)
    for column, fc in zip(got, want_columns):
        raw = column.pop("raw_xml")
        # The record keeps the element exactly as the part holds it.
        assert raw.startswith("<filterColumn") and raw in container_text
        assert column == expected_filter_column(fc)


def test_tables(kvtool, book):
    ws = book["wb"]["Data"]
    targets = sheet_targets(book, "xl/worksheets/sheet1.xml", "table")
    assert len(targets) == len(ws.tables) == 2
    seen = set()
    for part in targets.values():
        text = book["parts"][part].read_text(encoding="utf-8")
        got = read_feature(kvtool, "table", book["parts"][part])["table"]
        want = ws.tables[got["name"]]
        assert got["display_name"] == want.displayName
        seen.add(want.displayName)
        assert got["name"] == want.name
        assert got["ref"] == rect(want.ref)
        assert got["header_row_count"] == (1 if want.headerRowCount is None else want.headerRowCount)
        assert got["totals_row_count"] == (want.totalsRowCount or 0)
        assert got["totals_row_shown"] == (want.totalsRowShown is not False)
        assert got["style_name"] == (want.tableStyleInfo.name if want.tableStyleInfo else None)
        assert got["auto_filter_ref"] == rect(want.autoFilter.ref)
        check_filter_columns(got["autofilter_columns"], want.autoFilter.filterColumn, text)
        assert got["columns"] == [
            {"id": str(c.id), "name": c.name, "totals_row_function": c.totalsRowFunction,
             "totals_row_label": c.totalsRowLabel,
             "calculated_column_formula": c.calculatedColumnFormula.attr_text if c.calculatedColumnFormula else None}
            for c in want.tableColumns]
    assert seen == {"Sales", "Small"}


def test_sheet_autofilter_validations_and_conditional_formats(kvtool, book):
    ws = book["wb"]["Filters"]
    sheet_part = book["parts"]["xl/worksheets/sheet2.xml"]
    text = sheet_part.read_text(encoding="utf-8")
    got = read_feature(kvtool, "sheet", sheet_part, "--styles", book["parts"]["xl/styles.xml"])

    assert got["autofilter"]["ref"] == rect(ws.auto_filter.ref)
    check_filter_columns(got["autofilter"]["columns"], ws.auto_filter.filterColumn, text)
    assert [c["criteria"]["type"] for c in got["autofilter"]["columns"]] == ["values", "blank", "custom", "top10", "date_group"]

    rules = got["data_validations"]
    wanted = ws.data_validations.dataValidation
    assert len(rules) == len(wanted) == 2
    for rule, dv in zip(rules, wanted):
        assert rule["raw_xml"].startswith("<dataValidation ") and rule["raw_xml"] in text
        assert rule["validation_type"] == (dv.type or "none")
        assert rule["operator"] == dv.operator
        assert (rule["formula1"], rule["formula2"]) == (dv.formula1, dv.formula2)
        assert (rule["allow_blank"], rule["show_input_message"], rule["show_error_message"]) == (
            bool(dv.allow_blank), bool(dv.showInputMessage), bool(dv.showErrorMessage))
        for key, attr in (("prompt_title", "promptTitle"), ("prompt", "prompt"), ("error_title", "errorTitle"),
                          ("error", "error")):
            assert rule[key] == getattr(dv, attr), key
        # Several ranges in one sqref make one rule with several rectangles.
        assert sorted(rule["sqref"]) == sorted(
            [r.min_row, r.min_col, r.max_row, r.max_col] for r in dv.sqref.ranges)
    assert len(rules[0]["sqref"]) == 3

    formats = list(ws.conditional_formatting)
    # Every conditionalFormatting element contributes its ranges; only rules with formulas give a rule.
    assert got["conditional_format_ranges"] == [
        [[r.min_row, r.min_col, r.max_row, r.max_col] for r in cf.sqref.ranges] for cf in formats]
    with_formulas = [(cf, cf.rules[-1]) for cf in formats if cf.rules[-1].formula]
    assert len(got["conditional_formats"]) == len(with_formulas) == 2
    for rule, (cf, want) in zip(got["conditional_formats"], with_formulas):
        assert rule["ranges"] == [[r.min_row, r.min_col, r.max_row, r.max_col] for r in cf.sqref.ranges]
        assert rule["rule_type"] == want.type
        assert rule["operator"] == want.operator
        assert rule["formula1"] == want.formula[0]
        assert rule["formula2"] == (want.formula[1] if len(want.formula) > 1 else None)
        assert rule["priority"] == want.priority
        assert rule["dxf_id"] == want.dxfId
        assert rule["stop_if_true"] == bool(want.stopIfTrue)
        font, fill = want.dxf.font, want.dxf.fill
        assert rule["style"] == {
            "font_color": font.color.rgb if font is not None and font.color is not None else None,
            "fill_color": fill.fgColor.rgb if fill is not None else None,
            "bold": bool(font is not None and font.b),
            "italic": bool(font is not None and font.i),
            "underline": bool(font is not None and font.u),
        }


def test_comments(kvtool, book):
    ws = book["wb"]["Data"]
    targets = sheet_targets(book, "xl/worksheets/sheet1.xml", "comments")
    assert len(targets) == 1
    got = read_feature(kvtool, "comments", book["parts"][next(iter(targets.values()))])
    want = sorted((c.row, c.column, c.comment.author, c.comment.text)
                  for row in ws.iter_rows() for c in row if c.comment is not None)
    assert len(want) == 4 and len({w[2] for w in want}) == 3
    assert got["cells"] == [[r, c] for r, c, _, _ in want]
    assert [(n["cell"][0], n["cell"][1], n["author"], n["text"]) for n in got["notes"]] == want


def chart_title_text(title):
    if title is None or title.tx is None or title.tx.rich is None:
        return None
    return "".join(r.t for p in title.tx.rich.p for r in (p.r or []))


def expected_chart(chart):
    """The summary the reader must give for an openpyxl chart: the block of cells that its range
    references cover (single-cell series names left out) and its titles, legend and colours."""
    refs = []
    for s in chart.series:
        for ref in (s.cat.numRef.f if s.cat is not None and s.cat.numRef is not None else None, s.val.numRef.f):
            if ref and ":" in ref.rsplit("!", 1)[-1]:
                refs.append(rect(ref.rsplit("!", 1)[-1].replace("$", "")))
    first = refs[0]
    colours = []
    for s in chart.series:
        gp = s.graphicalProperties
        if gp is not None and gp.solidFill is not None and gp.solidFill.srgbClr is not None:
            colours.append(str(gp.solidFill.srgbClr).upper())
    return {
        "kind": "line" if isinstance(chart, LineChart) else "bar",
        "title": chart_title_text(chart.title) or "",
        "series_colors": colours,
        "x_axis_title": chart_title_text(chart.x_axis.title),
        "y_axis_title": chart_title_text(chart.y_axis.title),
        "header_row": 1 if first[0] <= 2 else first[0] - 1,
        "first_col": first[1],
        "last_row": first[2],
        "last_col": max(r[3] for r in refs),
        "width_cols": 7,
        "height_rows": 16,
        "has_legend": chart.legend is not None,
    }


def anchor_size(anchor):
    if type(anchor).__name__ == "TwoCellAnchor":
        return max(anchor.to.col - anchor._from.col, 1), max(anchor.to.row - anchor._from.row, 1)
    clamp = lambda n: min(max(n, 1), 255)  # noqa: E731
    return clamp((anchor.ext.width + 385714) // 771428), clamp((anchor.ext.height + 84375) // 168750)


def test_drawing_anchors_and_charts(kvtool, book):
    ws = book["wb"]["Data"]
    drawings = sheet_targets(book, "xl/worksheets/sheet1.xml", "drawing")
    assert len(drawings) == 1
    drawing = next(iter(drawings.values()))
    anchors = read_feature(kvtool, "drawing", book["parts"][drawing])["anchors"]
    chart_parts = rels_targets(book["parts"][posixpath.join(posixpath.dirname(drawing), "_rels",
                                                            posixpath.basename(drawing) + ".rels")],
                               posixpath.dirname(drawing))
    by_title = {chart_title_text(c.title): c for c in ws._charts}
    assert len(anchors) == len(by_title) == 2
    kinds = []
    for anchor in anchors:
        got = read_feature(kvtool, "chart", book["parts"][chart_parts[anchor["relationship_id"]]])["chart"]
        want = by_title[got["title"]]
        assert got == expected_chart(want)
        assert (anchor["width_cols"], anchor["height_rows"]) == anchor_size(want.anchor)
        kinds.append((type(want.anchor).__name__, got["kind"]))
    # Two-cell anchors are listed before one-cell anchors.
    assert kinds == [("TwoCellAnchor", "line"), ("OneCellAnchor", "bar")]
    assert [(a["width_cols"], a["height_rows"]) for a in anchors] == [(7, 15), (9, 21)]


def test_table_edits_give_parts_that_openpyxl_reads(kvtool, book, tmp_path):
    """Queued table edits applied to the parts openpyxl wrote; the edited package is read back by
    openpyxl and by the table reader."""
    targets = sheet_targets(book, "xl/worksheets/sheet1.xml", "table")
    by_name = {}
    for part in targets.values():
        by_name[read_feature(kvtool, "table", book["parts"][part])["table"]["name"]] = part
    edits = {
        by_name["Sales"]: ["display=Sales2", "add=Margin", "remove=Region", "filter=0:item1,item2",
                           "filter=1:North", "no-style", "totals-shown=0"],
        by_name["Small"]: ["style=TableStyleLight1", "clear=1", "ref=H1:J2", "filter-ref=H1:J2", "add=w"],
    }
    edited = {}
    for part, ops in edits.items():
        proc = kvtool("table-edit", book["parts"][part], *ops)
        assert proc.returncode == 0, proc.stdout
        edited[part] = proc.stdout
        (tmp_path / posixpath.basename(part)).write_text(proc.stdout, encoding="utf-8")
    path = tmp_path / "edited.xlsx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, file in book["parts"].items():
            out.writestr(name, edited.get(name, file.read_bytes()))

    ws = openpyxl.load_workbook(path)["Data"]
    sales = ws.tables["Sales"]
    assert sales.displayName == "Sales2"
    assert [(c.id, c.name) for c in sales.tableColumns] == [
        (1, "Item"), (3, "Units"), (4, "Price & Tax"), (5, "Total"), (6, "Margin")]
    # The untouched column keeps its formula and totals function.
    assert sales.tableColumns[3].calculatedColumnFormula.attr_text.startswith("Sales[[#This Row]")
    assert sales.tableColumns[1].totalsRowFunction == "sum"
    # Offset 0 was added after offset 1; then offset 1 was replaced and went last.
    assert [(f.colId, list(f.filters.filter)) for f in sales.autoFilter.filterColumn] == [
        (0, ["item1", "item2"]), (1, ["North"])]
    assert sales.autoFilter.ref == "A1:E11"
    assert sales.tableStyleInfo is None
    assert sales.totalsRowShown is False

    small = ws.tables["Small"]
    assert small.ref == "H1:J2" and small.autoFilter.ref == "H1:J2"
    assert small.autoFilter.filterColumn == []
    assert small.tableStyleInfo.name == "TableStyleLight1"
    assert [(c.id, c.name) for c in small.tableColumns] == [(8, "k"), (9, "v"), (10, "w")]

    # The table reader sees the same.
    got = read_feature(kvtool, "table", tmp_path / posixpath.basename(by_name["Sales"]))["table"]
    assert got["display_name"] == "Sales2"
    assert [c["criteria"]["values"] for c in got["autofilter_columns"]] == [["item1", "item2"], ["North"]]
    assert got["style_name"] is None
