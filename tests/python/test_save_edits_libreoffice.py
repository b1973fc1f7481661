"""Workbooks other programs wrote, edited here as users edit them and saved, keep everything they
held, each feature where the edit puts it. One workbook holds what real files hold: a sheet with
currency, date and percent formats, formulas, an array formula, conditional formats (cell value,
formula, colour scale, data bar), a list validation, merged cells, a note, a web link and a link
into another sheet, rich text, a chart, a picture, frozen panes, a filter, a print area and print
titles, a custom row height and hidden rows and columns, page setup, header and footer; a second
sheet with cross-sheet formulas, a table, a sheet-scoped name and protection; a hidden third sheet.
It comes as openpyxl writes it and as LibreOffice 7.4 writes it after opening it.

Each is edited (rows inserted above and inside the features, a row deleted inside them, a sheet
renamed, a sheet added), saved, and then:
- every part of the package is well-formed XML, every internal relationship names a part the
  package holds and the content types cover every part;
- openpyxl reads each feature where the edit moved it;
- LibreOffice opens the saved file, and the file it writes back holds the same features.

Macro workbooks: a macro run on an .xlsm saved as .xlsm keeps the VBA project, its signature and
their relationships; saved as .xlsx they all leave, and no relationship names them."""
import io
import posixpath
import re
import subprocess
import zipfile
from xml.etree import ElementTree
from xml.parsers import expat

import openpyxl
import pytest
from openpyxl.cell.rich_text import CellRichText, TextBlock
from openpyxl.cell.text import InlineFont
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, DataBarRule, FormulaRule
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.protection import SheetProtection
from openpyxl.worksheet.table import Table, TableStyleInfo

import korvane
from test_write_workbook import soffice

# openpyxl warns that it drops the extension lists (LibreOffice's data bars) it reads.
pytestmark = pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")

PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"


def package_problems(path):
    """What a reader of the package would stumble on: malformed XML, a relationship to a part
    the package lacks (also from a relationship part whose own part is missing), a part
    without a content type, an override for a missing part."""
    problems = []
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        for name in names:
            if name.endswith((".xml", ".rels", ".vml")):
                try:
                    expat.ParserCreate(namespace_separator=" ").Parse(z.read(name), True)
                except expat.ExpatError as e:
                    problems.append(f"{name}: {e}")
        types = ElementTree.fromstring(z.read("[Content_Types].xml"))
        defaults = {d.get("Extension").lower() for d in types.iter(CT + "Default")}
        overrides = {o.get("PartName").lstrip("/") for o in types.iter(CT + "Override")}
        for name in names - {"[Content_Types].xml"}:
            if name not in overrides and name.rsplit(".", 1)[-1].lower() not in defaults:
                problems.append(f"no content type for {name}")
        problems += [f"override of missing {o}" for o in overrides - names]
        for rels in (n for n in names if n.endswith(".rels")):
            owner_dir, file = posixpath.split(posixpath.dirname(rels))[0], posixpath.basename(rels)[:-5]
            if rels != "_rels/.rels" and posixpath.join(owner_dir, file) not in names:
                problems.append(f"{rels} belongs to no part")
            for r in ElementTree.fromstring(z.read(rels)).iter(PKG_REL + "Relationship"):
                if r.get("TargetMode") == "External":
                    continue
                target = r.get("Target")
                part = target.lstrip("/") if target.startswith("/") else \
                    posixpath.normpath(posixpath.join(owner_dir, target))
                if part not in names:
                    problems.append(f"{rels}: {target} missing")
    return problems


# ---- the source workbook ----------------------------------------------------------------------

def png():
    from PIL import Image as Picture
    buf = io.BytesIO()
    Picture.new("RGB", (16, 16), "red").save(buf, "PNG")
    buf.seek(0)
    return buf


def source_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "Qty", "Price", "When", "Pct", "Total"])
    for i in range(1, 11):
        ws.append([f"item{i}", i, i * 1.5, f"=DATE(2024,1,{i})", i / 100, f"=B{i + 1}*C{i + 1}"])
        ws.cell(i + 1, 3).number_format = '"$"#,##0.00'
        ws.cell(i + 1, 4).number_format = "yyyy-mm-dd"
        ws.cell(i + 1, 5).number_format = "0.0%"
    ws["G2"] = ArrayFormula("G2:G4", "=B2:B4*10")
    ws["H2"] = "=SUM(Calc!A1:A3)"
    ws.conditional_formatting.add("B2:B11", CellIsRule(operator="greaterThan", formula=["5"],
                                                       fill=PatternFill("solid", bgColor="FFC7CE")))
    ws.conditional_formatting.add("C2:C11", FormulaRule(formula=["C2>10"], font=Font(bold=True)))
    ws.conditional_formatting.add("E2:E11", ColorScaleRule(start_type="min", start_color="FF0000",
                                                           end_type="max", end_color="00FF00"))
    ws.conditional_formatting.add("F2:F11", DataBarRule(start_type="min", end_type="max", color="638EC6"))
    dv = DataValidation(type="list", formula1='"a,b,c"', allow_blank=True)
    ws.add_data_validation(dv)
    dv.add("I2:I11")
    ws.merge_cells("J2:K3")
    ws["J2"] = "merged"
    ws["A14"] = "noted"
    ws["A14"].comment = Comment("a note", "me")
    ws["A15"] = "web"
    ws["A15"].hyperlink = "https://example.com/"
    ws["A16"] = "jump"
    ws["A16"].hyperlink = Hyperlink(ref="A16", location="Calc!A1")
    ws["A17"] = CellRichText(["plain ", TextBlock(InlineFont(b=True), "bold"), " end"])
    ws.freeze_panes = "B2"
    ws.auto_filter.ref = "A1:E11"
    ws.row_dimensions[5].height = 30
    ws.row_dimensions[12].hidden = True
    ws.column_dimensions["L"].hidden = True
    ws.column_dimensions["A"].width = 20
    ws.print_title_rows = "1:1"
    ws.print_area = "A1:F11"
    ws.page_setup.orientation = "landscape"
    ws.oddHeader.center.text = "Header"
    ws.oddFooter.right.text = "Footer"
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=11), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=11))
    ws.add_chart(chart, "M2")
    ws.add_image(Image(png()), "M20")
    calc = wb.create_sheet("Calc")
    calc["A1"] = "=SUM(Data!B2:B11)"
    calc["A2"] = "=Data!C5*2"
    calc["A3"] = "=Total+Local"
    for r, (k, v) in enumerate([("Key", "Amt"), ("x", 1), ("y", 2), ("z", 3)], start=3):
        calc.cell(r, 3, k)
        calc.cell(r, 4, v)
    table = Table(displayName="Amounts", ref="C3:D6")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    calc.add_table(table)
    calc["A5"] = "=SUM(Amounts[Amt])"
    calc.protection = SheetProtection(sheet=True)
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$B$2:$B$11")
    calc.defined_names["Local"] = DefinedName("Local", attr_text="Calc!$D$4")
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "=Calc!A1"
    hidden.sheet_state = "hidden"
    wb.save(path)


def lo_convert(root, outdir, paths):
    subprocess.run([soffice(), f"-env:UserInstallation=file://{root / 'profile'}", "--headless", "--calc",
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(outdir)]
                   + [str(p) for p in paths], check=True, capture_output=True, timeout=600)


# ---- what a reader sees -----------------------------------------------------------------------

def plain(ref):
    """A reference without sheet quotes and $ signs: each writer quotes and anchors its own way."""
    return None if ref is None else ref.replace("'", "").replace("$", "")


def features(path, panes=True):
    """The features of the workbook; `panes` False leaves out the frozen panes, which
    LibreOffice's headless conversion does not write."""
    wb = openpyxl.load_workbook(path, rich_text=True)
    ws = wb["Data"]
    calc = next(s for s in wb.worksheets if s.title.startswith("Calc"))
    array = next(c.value for row in ws.iter_rows() for c in row
                 if isinstance(c.value, openpyxl.worksheet.formula.ArrayFormula))
    chart = ws._charts[0].series[0]
    rich = next((c.coordinate for row in ws.iter_rows() for c in row if isinstance(c.value, CellRichText)), None)
    found = {
        "sheets": [(s.title, s.sheet_state) for s in wb.worksheets],
        "Total": plain(wb.defined_names["Total"].attr_text),
        "Local": plain(calc.defined_names["Local"].attr_text),
        "calc": [calc["A1"].value, calc["A2"].value],
        "H2-like": next(c.value for row in ws.iter_rows() for c in row if isinstance(c.value, str) and "A1:A3" in c.value),
        "merges": sorted(str(m) for m in ws.merged_cells.ranges),
        "cf": sorted(str(cf.sqref) for cf in ws.conditional_formatting),
        "dv": sorted(str(dv.sqref) for dv in ws.data_validations.dataValidation),
        "notes": {c.coordinate: c.comment.text.strip() for row in ws.iter_rows() for c in row if c.comment},
        "links": {c.coordinate: plain(c.hyperlink.target or c.hyperlink.location)
                  for row in ws.iter_rows() for c in row if c.hyperlink},
        "rich": (rich, str(ws[rich].value) if rich else None),
        "array": (array.ref, array.text),
        "chart": (plain(chart.val.numRef.f), ws._charts[0].anchor._from.row),
        "image": ws._images[0].anchor._from.row if ws._images else None,
        "filter": ws.auto_filter.ref,
        "freeze": ws.freeze_panes,
        "print": (plain(ws.print_area), plain(ws.print_title_rows)),
        "hidden": ([r for r, d in ws.row_dimensions.items() if d.hidden],
                   [c for c, d in ws.column_dimensions.items() if d.hidden]),
        "tall": [r for r, d in ws.row_dimensions.items() if d.customHeight and d.height == 30],
        "page": (ws.page_setup.orientation, ws.oddHeader.center.text, ws.oddFooter.right.text),
        "table": [(t.displayName, t.ref) for t in calc.tables.values()],
        "calc protected": bool(calc.protection.sheet),
    }
    if not panes:
        del found["freeze"]
    return found


def without_panes(expected):
    return {k: v for k, v in expected.items() if k != "freeze"}


SOURCE = {
    "sheets": [("Data", "visible"), ("Calc", "visible"), ("Hidden", "hidden")],
    "Total": "Data!B2:B11", "Local": "Calc!D4",
    "calc": ["=SUM(Data!B2:B11)", "=Data!C5*2"], "H2-like": "=SUM(Calc!A1:A3)",
    "merges": ["J2:K3"], "cf": ["B2:B11", "C2:C11", "E2:E11", "F2:F11"], "dv": ["I2:I11"],
    "notes": {"A14": "a note"}, "links": {"A15": "https://example.com/", "A16": "Calc!A1"},
    "rich": ("A17", "plain bold end"), "array": ("G2:G4", "=B2:B4*10"),
    "chart": ("Data!B2:B11", 1), "image": 19, "filter": "A1:E11", "freeze": "B2",
    "print": ("Data!A1:F11", "1:1"), "hidden": ([12], ["L"]), "tall": [5],
    "page": ("landscape", "Header", "Footer"), "table": [("Amounts", "C3:D6")], "calc protected": True,
}


def moved(**changes):
    return {**SOURCE, **changes}


# Each edit and what it leaves: features above rows inserted or deleted move, ranges that span
# them grow or shrink, a sheet rename reaches every reference to the sheet.
EDITS = {
    "nothing": (lambda vm: None, SOURCE),
    "rows inserted above": (lambda vm: vm.insert_rows(1, 2, sheet="Data"), moved(
        Total="Data!B4:B13", calc=["=SUM(Data!B4:B13)", "=Data!C7*2"], merges=["J4:K5"],
        cf=["B4:B13", "C4:C13", "E4:E13", "F4:F13"], dv=["I4:I13"], notes={"A16": "a note"},
        links={"A17": "https://example.com/", "A18": "Calc!A1"}, rich=("A19", "plain bold end"),
        array=("G4:G6", "=B4:B6*10"), chart=("Data!B4:B13", 3), image=21, filter="A3:E13", freeze="B4",
        print=("Data!A3:F13", "3:3"), hidden=([14], ["L"]), tall=[7])),
    "rows inserted inside": (lambda vm: vm.insert_rows(6, 2, sheet="Data"), moved(
        Total="Data!B2:B13", calc=["=SUM(Data!B2:B13)", "=Data!C5*2"],
        cf=["B2:B13", "C2:C13", "E2:E13", "F2:F13"], dv=["I2:I13"], notes={"A16": "a note"},
        links={"A17": "https://example.com/", "A18": "Calc!A1"}, rich=("A19", "plain bold end"),
        chart=("Data!B2:B13", 1), image=21, filter="A1:E13", print=("Data!A1:F13", "1:1"),
        hidden=([14], ["L"]))),
    "row deleted inside": (lambda vm: vm.delete_rows(6, 1, sheet="Data"), moved(
        Total="Data!B2:B10", calc=["=SUM(Data!B2:B10)", "=Data!C5*2"],
        cf=["B2:B10", "C2:C10", "E2:E10", "F2:F10"], dv=["I2:I10"], notes={"A13": "a note"},
        links={"A14": "https://example.com/", "A15": "Calc!A1"}, rich=("A16", "plain bold end"),
        chart=("Data!B2:B10", 1), image=18, filter="A1:E10", print=("Data!A1:F10", "1:1"),
        hidden=([11], ["L"]))),
    "sheet renamed": (lambda vm: vm.rename_sheet("Calc", "Calc Sheet"), moved(
        sheets=[("Data", "visible"), ("Calc Sheet", "visible"), ("Hidden", "hidden")], Local="Calc Sheet!D4",
        **{"H2-like": "=SUM('Calc Sheet'!A1:A3)"}, links={"A15": "https://example.com/", "A16": "Calc Sheet!A1"})),
    "sheet added": (lambda vm: (vm.set_sheet("Extra"), vm.set_range("A1", [["new"]], sheet="Extra")), moved(
        sheets=SOURCE["sheets"] + [("Extra", "visible")])),
}


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    root = tmp_path_factory.mktemp("edits")
    written = root / "openpyxl.xlsx"
    source_book(written)
    lo_convert(root, root / "lo", [written])
    sources = {"openpyxl": written, "libreoffice": root / "lo" / "openpyxl.xlsx"}
    out = {}
    for writer, src in sources.items():
        # LibreOffice's conversion drops the frozen panes; the other features come through.
        assert features(src, panes=writer == "openpyxl") == (SOURCE if writer == "openpyxl" else without_panes(SOURCE))
        for n, (name, (edit, expected)) in enumerate(EDITS.items()):
            vm = korvane.load_workbook(str(src))
            edit(vm)
            path = root / "saved" / f"{writer}-{n}.xlsx"
            path.parent.mkdir(exist_ok=True)
            vm.save_workbook(str(path))
            out[(writer, name)] = (path, expected if writer == "openpyxl" else without_panes(expected))
    lo_convert(root, root / "reopened", [p for p, _ in out.values()])
    return root, out


def test_saved_packages_are_whole(saved):
    for key, (path, _) in saved[1].items():
        assert package_problems(path) == [], key


def test_openpyxl_reads_every_feature_where_the_edit_put_it(saved):
    for key, (path, expected) in saved[1].items():
        assert features(path, panes="freeze" in expected) == expected, key


def test_libreoffice_opens_the_saved_files_with_every_feature(saved):
    root, out = saved
    for key, (path, expected) in out.items():
        assert features(root / "reopened" / path.name, panes=False) == without_panes(expected), key


# ---- macro workbooks --------------------------------------------------------------------------

VBA = bytes(range(256)) * 8
SIGNATURE = b"signature" * 8
MACRO_TYPE = b"application/vnd.ms-excel.sheet.macroEnabled.main+xml"
PLAIN_TYPE = b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"


def macro_book(path):
    """An .xlsm as Excel lays one out: the VBA project related from the workbook, its signature
    related from the project's own relationship part."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.cell(r, 1, r)
    ws["B1"] = "=SUM(A1:A5)"
    ws["C1"] = ArrayFormula("C1:C3", "=A1:A3*2")
    plain_path = path.with_suffix(".plain.xlsx")
    wb.save(plain_path)
    with zipfile.ZipFile(plain_path) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for name in zin.namelist():
            data = zin.read(name)
            if name == "[Content_Types].xml":
                data = data.replace(PLAIN_TYPE, MACRO_TYPE).replace(
                    b"</Types>", b'<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>'
                    b'<Override PartName="/xl/vbaProjectSignature.bin" '
                    b'ContentType="application/vnd.ms-office.vbaProjectSignature"/></Types>')
            if name == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rIdVba" Type="http://schemas.microsoft.'
                                    b'com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/></Relationships>')
            zout.writestr(name, data)
        zout.writestr("xl/vbaProject.bin", VBA)
        zout.writestr("xl/_rels/vbaProject.bin.rels",
                      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://'
                      'schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://'
                      'schemas.microsoft.com/office/2006/relationships/vbaProjectSignature" '
                      'Target="vbaProjectSignature.bin"/></Relationships>')
        zout.writestr("xl/vbaProjectSignature.bin", SIGNATURE)


FILL = 'Sub Fill()\n Range("D1").Value = 42\n Rows(1).Insert\n Range("A1").Value = "head"\nEnd Sub'


def test_a_macro_run_on_an_xlsm_saves_with_or_without_its_project(tmp_path):
    src = tmp_path / "book.xlsm"
    macro_book(src)
    vm = korvane.load_workbook(str(src))
    vm.run_and_save(FILL, "Fill", str(tmp_path / "out.xlsm"))
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    for ext, keeps in [("xlsm", True), ("xlsx", False)]:
        out = tmp_path / f"out.{ext}"
        assert package_problems(out) == [], ext
        with zipfile.ZipFile(out) as z:
            names = set(z.namelist())
            vba = {n for n in names if "vbaProject" in n}
            types = z.read("[Content_Types].xml")
            if keeps:
                assert vba == {"xl/vbaProject.bin", "xl/vbaProjectSignature.bin", "xl/_rels/vbaProject.bin.rels"}
                assert (z.read("xl/vbaProject.bin"), z.read("xl/vbaProjectSignature.bin")) == (VBA, SIGNATURE)
                assert MACRO_TYPE in types
            else:
                assert vba == set() and PLAIN_TYPE in types and b"vbaProject" not in types
        ws = openpyxl.load_workbook(out, keep_vba=keeps)["Data"]
        assert [ws["A1"].value, ws["D2"].value, ws["B2"].value] == ["head", 42, "=SUM(A2:A6)"], ext
        assert (ws["C2"].value.ref, ws["C2"].value.text) == ("C2:C4", "=A2:A4*2"), ext


# ---- names that list several areas -------------------------------------------------------------

# Print titles over rows and columns are one name listing two areas, which no formula reads;
# they moved with no edit (rows 1:2 stayed 1:2 after the first row was deleted).
AREA_EDITS = [
    ("column inserted, row deleted", lambda vm: (vm.insert_cols(1, 1), vm.delete_rows(1, 1)),
     ("1:1", "B:C"), "S!B2:B5,S!D2:D5"),
    ("title rows deleted", lambda vm: vm.delete_rows(1, 2), (None, "A:B"), "S!A1:A4,S!C1:C4"),
    ("title columns deleted", lambda vm: vm.delete_cols(1, 2), ("1:2", None), "S!#REF!,S!A3:A6"),
    ("rows inserted on another sheet", lambda vm: vm.insert_rows(1, 3, sheet="Other"),
     ("1:2", "A:B"), "S!A3:A6,S!C3:C6"),
]


def test_names_listing_several_areas_follow_row_and_column_edits(tmp_path):
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r in range(1, 8):
        ws.append([r, r * 2, r * 3, r * 4])
    ws.print_title_rows = "1:2"
    ws.print_title_cols = "A:B"
    wb.defined_names["Pair"] = DefinedName("Pair", attr_text="S!$A$3:$A$6,S!$C$3:$C$6")
    wb.create_sheet("Other")["A1"] = 1
    wb.save(src)
    saved = []
    for n, (name, edit, titles, pair) in enumerate(AREA_EDITS):
        vm = korvane.load_workbook(str(src))
        edit(vm)
        out = tmp_path / f"edit{n}.xlsx"
        vm.save_workbook(str(out))
        back = openpyxl.load_workbook(out)
        assert (plain(back["S"].print_title_rows), plain(back["S"].print_title_cols)) == titles, name
        assert plain(back.defined_names["Pair"].attr_text) == pair, name
        saved.append((out, titles, name))
    lo_convert(tmp_path, tmp_path / "lo", [out for out, _, _ in saved])
    for out, titles, name in saved:
        ws = openpyxl.load_workbook(tmp_path / "lo" / out.name)["S"]
        assert (plain(ws.print_title_rows), plain(ws.print_title_cols)) == titles, name
