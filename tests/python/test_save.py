"""kvtool save end to end: workbooks written by openpyxl, edited through ops and saved; the
results read back by openpyxl, LibreOffice headless, zipfile and kvtool read."""
import csv
import json
import shutil
import subprocess
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest
from PIL import Image as PILImage
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table

REGENERATED = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
               "xl/sharedStrings.xml", "xl/styles.xml"}


def save(kvtool, src, out, ops=None, *extra, tmp_path=None):
    args = [src, out]
    if ops is not None:
        ops_path = (tmp_path or out.parent) / (out.name + ".ops.json")
        ops_path.write_text(json.dumps(ops))
        args += ["--ops", ops_path]
    proc = kvtool("save", *args, *extra)
    return json.loads(proc.stdout)


def openpyxl_fixture(path):
    png = path.with_name("picture.png")
    PILImage.new("RGB", (6, 4), (200, 30, 40)).save(png)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["name", "qty", "price"])
    for i in range(1, 6):
        ws.append([f"item{i}", i, i * 1.5])
    ws["E1"] = "=SUM(B2:B6)"
    ws.merge_cells("G1:H2")
    ws.column_dimensions["A"].width = 21
    ws.row_dimensions[4].hidden = True
    ws.row_dimensions[2].height = 30
    ws["A1"].font = Font(bold=True)
    ws["B1"].fill = PatternFill("solid", fgColor="FFFF0000")
    ws.add_table(Table(displayName="Items", ref="A1:C6"))
    dv = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
    dv.add("B2:B6")
    ws.add_data_validation(dv)
    ws.conditional_formatting.add("C2:C6", CellIsRule(operator="greaterThan", formula=["5"],
                                                     fill=PatternFill("solid", fgColor="FF00FF00")))
    ws["A8"] = "link"
    ws["A8"].hyperlink = "https://example.com/"
    ws["A9"] = "inside"
    ws["A9"].hyperlink = Hyperlink(ref="A9", location="Other!A1")
    ws["C1"].comment = Comment("a note", "me")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=6), titles_from_data=True)
    ws.add_chart(chart, "J2")
    ws.add_image(Image(str(png)), "J20")
    ws.print_area = "A1:C6"
    other = wb.create_sheet("Other")
    other.append(["k", "v"])
    other.append(["a", 1])
    other.append(["b", 2])
    other.auto_filter.ref = "A1:B3"
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$B$2:$B$6")
    wb.save(path)


@pytest.fixture
def fixture_xlsx(tmp_path):
    path = tmp_path / "src.xlsx"
    openpyxl_fixture(path)
    return path


def test_openpyxl_fixture_edited_and_reread(kvtool, tmp_path, fixture_xlsx):
    out = tmp_path / "out.xlsx"
    ops = [{"op": "set_cell", "sheet": "Data", "cell": "B3", "value": 42},
           {"op": "set_cell", "sheet": "Other", "cell": "C1", "value": "new text"}]
    result = save(kvtool, fixture_xlsx, out, ops)
    assert result["ok"] is True, result
    assert isinstance(result["seconds"], float)

    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Data", "Other"]
    ws = wb["Data"]
    assert ws["B3"].value == 42 and ws["B2"].value == 1 and ws["C4"].value == 4.5
    assert ws["E1"].value == "=SUM(B2:B6)"
    assert [str(r) for r in ws.merged_cells.ranges] == ["G1:H2"]
    assert ws.column_dimensions["A"].width == 21
    assert ws.row_dimensions[4].hidden and ws.row_dimensions[2].height == 30
    assert ws["A1"].font.bold and ws["B1"].fill.fgColor.rgb == "FFFF0000"
    assert list(ws.tables) == ["Items"] and ws.tables["Items"].ref == "A1:C6"
    dv = ws.data_validations.dataValidation
    assert [(str(d.sqref), d.type, d.formula1, d.formula2) for d in dv] == [("B2:B6", "whole", "0", "100")]
    assert [str(r.sqref) for r in ws.conditional_formatting] == ["C2:C6"]
    assert ws["A8"].hyperlink.target == "https://example.com/"
    assert ws["A9"].hyperlink.location == "Other!A1"
    assert ws["C1"].comment.text == "a note"
    assert len(ws._charts) == 1
    assert len(ws._images) == 1
    image = ws._images[0]
    assert image.anchor._from.col == 9 and image.anchor._from.row == 19  # J20
    assert image._data() == (fixture_xlsx.with_name("picture.png")).read_bytes()
    assert wb.defined_names["Total"].attr_text == "Data!$B$2:$B$6"
    assert ws.print_area == "'Data'!$A$1:$C$6"
    other = wb["Other"]
    assert other["C1"].value == "new text" and other.auto_filter.ref == "A1:B3"


def test_carried_parts_keep_their_bytes(kvtool, tmp_path, fixture_xlsx):
    out = tmp_path / "out.xlsx"
    result = save(kvtool, fixture_xlsx, out, [{"op": "set_cell", "sheet": "Other", "cell": "B2", "value": 7}])
    assert result["ok"] is True, result
    src, dst = zipfile.ZipFile(fixture_xlsx), zipfile.ZipFile(out)
    names = dst.namelist()
    assert names[:4] == ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"]
    assert len(names) == len(set(names))
    src_infos = {i.filename: i for i in src.infolist()}
    # Without style edits the source stylesheet is copied raw, after the written entries.
    written = [n for n in names if n != "xl/styles.xml" and (n in REGENERATED or n.startswith("xl/worksheets/sheet"))]
    carried = [n for n in names if n not in written]
    # Everything of the source package is there, nothing twice; only regenerated parts are new.
    assert set(src.namelist()) <= set(names) and set(names) - set(src.namelist()) <= REGENERATED
    assert carried[0] == "xl/styles.xml" and carried[1:] == sorted(carried[1:])
    for name in carried:
        a, b = src_infos[name], dst.getinfo(name)
        assert (b.CRC, b.compress_size, b.compress_type, b.date_time) == \
            (a.CRC, a.compress_size, a.compress_type, a.date_time), name
    for name in written:
        assert dst.getinfo(name).date_time == (1980, 1, 1, 0, 0, 0), name
    # Only the edited cell differs in the edited sheet.
    wb_src, wb_out = openpyxl.load_workbook(fixture_xlsx), openpyxl.load_workbook(out)
    diff = [(c.coordinate, c.value, wb_out["Other"][c.coordinate].value)
            for row in wb_src["Other"].iter_rows(max_row=5, max_col=5) for c in row
            if c.value != wb_out["Other"][c.coordinate].value]
    assert diff == [("B2", 1, 7)]


def test_load_save_load_reads_the_same(kvtool, tmp_path, fixture_xlsx):
    out = tmp_path / "same.xlsx"
    assert save(kvtool, fixture_xlsx, out)["ok"] is True
    first = json.loads(kvtool("read", fixture_xlsx).stdout)["sheets"]
    second = json.loads(kvtool("read", out).stdout)["sheets"]
    # A visible sheet is written without its state attribute, which reads as no state.
    for sheet in first + second:
        if sheet["state"] is None:
            sheet["state"] = "visible"
    assert first == second


def test_rename_renames_chart_and_name_references(kvtool, tmp_path, fixture_xlsx):
    out = tmp_path / "renamed.xlsx"
    result = save(kvtool, fixture_xlsx, out, [{"op": "rename_sheet", "from": "Data", "to": "Stock 2"}])
    assert result["ok"] is True, result
    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Stock 2", "Other"]
    assert wb.defined_names["Total"].attr_text == "'Stock 2'!$B$2:$B$6"
    root = ElementTree.fromstring(zipfile.ZipFile(out).read("xl/charts/chart1.xml"))
    refs = [e.text for e in root.iter() if e.tag.endswith("}f")]
    assert refs == ["'Stock 2'!B1", "'Stock 2'!$B$2:$B$6"]


@pytest.mark.parametrize("removed, refused", [
    # The chart reads Data only: removing Other leaves it as it was.
    ("Other", False),
    # A chart that reads a removed sheet cannot follow the removal.
    ("Data", True),
])
def test_removing_a_sheet_with_a_chart(kvtool, tmp_path, fixture_xlsx, removed, refused):
    out = tmp_path / "removed.xlsx"
    result = save(kvtool, fixture_xlsx, out, [{"op": "delete_sheet", "name": removed}])
    if refused:
        assert result == {"ok": False, "error": "OOXML structural edit rejected: chart/drawing or pivot references "
                          "cannot yet be rewritten safely; save without the structural edit or use a workbook "
                          "without these objects"}
        assert not out.exists()
        return
    assert result["ok"] is True, result
    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Data"]
    assert len(wb["Data"]._charts) == 1
    root = ElementTree.fromstring(zipfile.ZipFile(out).read("xl/charts/chart1.xml"))
    assert [e.text for e in root.iter() if e.tag.endswith("}f")] == ["'Data'!B1", "'Data'!$B$2:$B$6"]


def test_failing_op_saves_nothing(kvtool, tmp_path, fixture_xlsx):
    out = tmp_path / "never.xlsx"
    result = save(kvtool, fixture_xlsx, out, [{"op": "set_cell", "sheet": "Data", "cell": "A1", "value": 1},
                                              {"op": "rename_sheet", "from": "Nope", "to": "X"}])
    assert result["ok"] is False and result["op"] == 1 and result["error"]
    assert not out.exists()


def test_write_grid_into_a_new_workbook(kvtool, tmp_path):
    tsv = tmp_path / "grid.tsv"
    tsv.write_text("1\t2.5\tx\n\t-3\ty z\n")
    out = tmp_path / "grid.xlsx"
    result = save(kvtool, "-", out, [{"op": "write_grid", "cell": "B2", "file": str(tsv)}])
    assert result["ok"] is True, result
    ws = openpyxl.load_workbook(out).active
    assert [[c.value for c in row] for row in ws.iter_rows(min_row=2, max_row=3, min_col=2, max_col=4)] == \
        [[1, 2.5, "x"], [None, -3, "y z"]]


def test_readback_and_bad_extension(kvtool, tmp_path, fixture_xlsx):
    assert save(kvtool, fixture_xlsx, tmp_path / "rb.xlsx", None, "--readback")["ok"] is True
    assert save(kvtool, fixture_xlsx, tmp_path / "book.xls") == \
        {"ok": False, "error": "unsupported output extension; use .xlsx, .xlsm, or .ods"}


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def test_libreoffice_reads_the_saved_grid(kvtool, tmp_path, fixture_xlsx):
    out = tmp_path / "lo.xlsx"
    assert save(kvtool, fixture_xlsx, out, [{"op": "set_cell", "sheet": "Data", "cell": "B3", "value": 42}])["ok"]
    profile, outdir = tmp_path / "profile", tmp_path / "csv"
    filt = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"
    subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", filt,
                    "--outdir", str(outdir), str(out)], check=True, capture_output=True, timeout=180)
    with open(outdir / "lo-Data.csv", newline="", encoding="utf-8") as f:
        rows = [r[:5] for r in csv.reader(f)][:6]
    assert rows == [["name", "qty", "price", "", "55"], ["item1", "1", "1.5", "", ""],
                    ["item2", "42", "3", "", ""], ["item3", "3", "4.5", "", ""],
                    ["item4", "4", "6", "", ""], ["item5", "5", "7.5", "", ""]]
    with open(outdir / "lo-Other.csv", newline="", encoding="utf-8") as f:
        assert [r[:2] for r in csv.reader(f)][:3] == [["k", "v"], ["a", "1"], ["b", "2"]]


def test_chart_sheet_between_worksheets_is_carried(kvtool, tmp_path):
    src = tmp_path / "cs.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "First"
    for i in range(1, 5):
        ws.append([i, i * i])
    cs = wb.create_chartsheet("Graph")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=4))
    cs.add_chart(chart)
    wb.create_sheet("Last")["A1"] = "z"
    wb.save(src)

    out = tmp_path / "cs_out.xlsx"
    ops = [{"op": "set_cell", "sheet": "Last", "cell": "B1", "value": 5},
           {"op": "rename_sheet", "from": "First", "to": "Data One"},
           {"op": "add_sheet", "name": "Added", "position": 0}]
    result = save(kvtool, src, out, ops)
    assert result["ok"] is True, result

    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Added", "Data One", "Graph", "Last"]
    assert len(wb["Graph"]._charts) == 1
    assert wb["Last"]["B1"].value == 5
    root = ElementTree.fromstring(zipfile.ZipFile(out).read("xl/charts/chart1.xml"))
    assert [e.text for e in root.iter() if e.tag.endswith("}f")] == ["'Data One'!$B$1:$B$4"]
    a, b = zipfile.ZipFile(src), zipfile.ZipFile(out)
    for name in ["xl/chartsheets/sheet1.xml", "xl/chartsheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml"]:
        assert (a.getinfo(name).CRC, a.getinfo(name).compress_size) == \
            (b.getinfo(name).CRC, b.getinfo(name).compress_size), name

    # LibreOffice sees the same sheets in the same order.
    profile, conv = tmp_path / "profile", tmp_path / "conv"
    subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "fods",
                    "--outdir", str(conv), str(out)], check=True, capture_output=True, timeout=180)
    doc = ElementTree.parse(conv / "cs_out.fods").getroot()
    table_ns = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
    office_ns = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    spreadsheet = doc.find(f".//{{{office_ns}}}spreadsheet")
    names = [t.get(f"{{{table_ns}}}name") for t in spreadsheet.findall(f"{{{table_ns}}}table")]
    assert names == ["Added", "Data One", "Graph", "Last"]


def test_protection_and_print_settings_survive_a_save(kvtool, tmp_path):
    from openpyxl.worksheet.pagebreak import Break
    src = tmp_path / "prot.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Locked"
    ws["A1"] = 1
    ws.protection.sheet = True
    ws.protection.password = "secret"
    ws.print_options.gridLines = True
    ws.oddHeader.center.text = "Quarterly figures"
    ws.row_breaks.append(Break(id=20))
    wb.save(src)

    def reread(out):
        w = openpyxl.load_workbook(out)["Locked"]
        return (w.protection.sheet, w.protection.password, w.print_options.gridLines, w.oddHeader.center.text,
                [b.id for b in w.row_breaks.brk])

    out = tmp_path / "prot_out.xlsx"
    assert save(kvtool, src, out, [{"op": "set_cell", "sheet": "Locked", "cell": "B2", "value": 5}])["ok"]
    want = reread(src)
    assert want[0] is True and want[3] == "Quarterly figures" and want[4] == [20]
    assert reread(out) == want
    assert openpyxl.load_workbook(out)["Locked"]["B2"].value == 5
    # A row insertion keeps the protection and headers; the page break moves down with its row.
    out2 = tmp_path / "prot_rows.xlsx"
    assert save(kvtool, src, out2, [{"op": "insert_rows", "sheet": "Locked", "at": 1, "count": 2}])["ok"]
    assert reread(out2) == want[:4] + ([22],)
