"""Worksheet objects that live in other parts of the package and the worksheet elements that
name them: embedded OLE objects, ActiveX and form controls, custom properties, header and
footer pictures (VML and DrawingML) and published web ranges. A save keeps each element with
the parts it names, in the schema's element order, and leaves an element out when a part it
names is not in the package; after row and column edits the objects' anchors follow their
cells. The fixtures are built by hand with the parts a spreadsheet program writes."""
import io
import re
import subprocess
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest
from PIL import Image as PilImage

import korvane
from test_file_syntax_oracle import soffice

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
SHEET = "xl/worksheets/sheet1.xml"
SHEET_RELS = "xl/worksheets/_rels/sheet1.xml.rels"

# The children of a worksheet in the order the schema gives them.
WORKSHEET_ORDER = [
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr", "sheetProtection",
    "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate", "customSheetViews", "mergeCells",
    "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions", "pageMargins",
    "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties", "cellWatches", "ignoredErrors",
    "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
    "webPublishItems", "tableParts", "extLst"]


def anchor(col, row, col2, row2):
    def marker(tag, c, r):
        return (f"<{tag}><xdr:col>{c}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{r}</xdr:row>"
                f"<xdr:rowOff>0</xdr:rowOff></{tag}>")
    return f'<anchor moveWithCells="1">{marker("from", col, row)}{marker("to", col2, row2)}</anchor>'


def png():
    buf = io.BytesIO()
    PilImage.new("RGB", (4, 4), (200, 30, 30)).save(buf, "PNG")
    return buf.getvalue()


VML = ('<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
       'xmlns:x="urn:schemas-microsoft-com:office:excel">'
       '<o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/></o:shapelayout>'
       '<v:shapetype id="_x0000_t75" coordsize="21600,21600" o:spt="75" path="m@4@5l@4@11@9@11@9@5xe"/>'
       '<v:shape id="_x0000_s1025" type="#_x0000_t75" style="position:absolute;width:100pt;height:60pt">'
       '<x:ClientData ObjectType="Pict"><x:Anchor>3, 0, 4, 0, 5, 0, 8, 0</x:Anchor><x:CF>Pict</x:CF>'
       '</x:ClientData></v:shape>'
       '<v:shape id="_x0000_s1026" type="#_x0000_t75" style="position:absolute;width:80pt;height:20pt">'
       '<x:ClientData ObjectType="Checkbox"><x:Anchor>1, 0, 10, 0, 2, 0, 11, 0</x:Anchor>'
       '<x:FmlaLink>$B$11</x:FmlaLink></x:ClientData></v:shape>'
       '<v:shape id="_x0000_s1028" type="#_x0000_t75" style="position:absolute;width:80pt;height:40pt">'
       '<x:ClientData ObjectType="List"><x:Anchor>6, 5, 2, 3, 7, 0, 5, 10</x:Anchor>'
       '<x:FmlaLink>$A$12</x:FmlaLink><x:FmlaRange>Other!$A$1:$A$3</x:FmlaRange></x:ClientData>'
       '</v:shape></xml>')

VML_HF = ('<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
          'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
          '<o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="2"/></o:shapelayout>'
          '<v:shape id="LH" o:spid="_x0000_s2049" style="position:absolute;width:20pt;height:20pt">'
          '<v:imagedata o:relid="rId1" o:title="logo"/><o:lock v:ext="edit" rotation="t"/></v:shape></xml>')


def rel(rid, kind, target, full_type=None):
    return f'<Relationship Id="{rid}" Type="{full_type or REL + "/" + kind}" Target="{target}"/>'


def rels(*items):
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">' + \
        "".join(items) + "</Relationships>"


def object_book(path, missing=()):
    """Data: values in A1:C12, a header with a picture, custom properties, an OLE object over
    D5:F9, a form check box over B11:C12 linked to B11, a list box over G3:H6 linked to A12 and
    filled from Other!A1:A3, an ActiveX button over E2:F3 (their anchors are 0-based), and a
    range published as a web page. `missing` names parts left out of the package
    while the relationships still name them."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 13):
        ws.append([f"item {r}", r, r * 1.5])
    wb.create_sheet("Other")["A1"] = "there"
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}

    sheet = parts[SHEET].decode()
    sheet = sheet.replace(f'<worksheet xmlns="{MAIN}"',
                          f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}" xmlns:mc="{MC}" xmlns:xdr="{XDR}" '
                          'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"', 1)
    tail = (
        '<headerFooter><oddHeader>&amp;L&amp;G&amp;CReport</oddHeader></headerFooter>'
        '<customProperties><customPr name="_pios_id" r:id="rId1"/></customProperties>'
        '<legacyDrawing r:id="rId2"/>'
        '<legacyDrawingHF r:id="rId3"/>'
        '<drawingHF r:id="rId4" lh="1"/>'
        '<oleObjects><mc:AlternateContent><mc:Choice Requires="x14">'
        '<oleObject progId="Package" shapeId="1025" r:id="rId5"><objectPr defaultSize="0" autoPict="0" r:id="rId6">'
        + anchor(3, 4, 5, 8) + '</objectPr></oleObject></mc:Choice>'
        '<mc:Fallback><oleObject progId="Package" shapeId="1025" r:id="rId5"/></mc:Fallback>'
        '</mc:AlternateContent></oleObjects>'
        '<controls><mc:AlternateContent><mc:Choice Requires="x14">'
        '<control shapeId="1026" r:id="rId7" name="Check Box 1"><controlPr defaultSize="0" autoFill="0" '
        'autoLine="0" autoPict="0">' + anchor(1, 10, 2, 11) + '</controlPr></control></mc:Choice>'
        '</mc:AlternateContent>'
        '<mc:AlternateContent><mc:Choice Requires="x14">'
        '<control shapeId="1027" r:id="rId8" name="CommandButton1"><controlPr defaultSize="0" autoLine="0" '
        'r:id="rId6">' + anchor(4, 1, 5, 2) + '</controlPr></control></mc:Choice>'
        '<mc:Fallback><control shapeId="1027" r:id="rId8" name="CommandButton1"/></mc:Fallback>'
        '</mc:AlternateContent></controls>'
        '<webPublishItems count="1"><webPublishItem id="7101" divId="Book_7101" sourceType="range" '
        'sourceRef="A1:C12" destinationFile="report.htm"/></webPublishItems>')
    # openpyxl ends the sheet with pageMargins: everything above follows it.
    sheet = sheet.replace("</worksheet>", tail + "</worksheet>")
    parts[SHEET] = sheet.encode()
    parts[SHEET_RELS] = rels(
        rel("rId1", "customProperty", "../customProperty1.bin"),
        rel("rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"),
        rel("rId3", "vmlDrawing", "../drawings/vmlDrawingHF1.vml"),
        rel("rId4", "drawing", "../drawings/drawing1.xml"),
        rel("rId5", "oleObject", "../embeddings/oleObject1.bin"),
        rel("rId6", "image", "../media/image2.png"),
        rel("rId7", "ctrlProp", "../ctrlProps/ctrlProp1.xml"),
        rel("rId8", "control", "../activeX/activeX1.xml"),
        rel("rId9", "ctrlProp", "../ctrlProps/ctrlProp2.xml")).encode()
    parts["xl/customProperty1.bin"] = "id-0042".encode("utf-16-le")
    parts["xl/drawings/vmlDrawing1.vml"] = VML.encode()
    parts["xl/drawings/vmlDrawingHF1.vml"] = VML_HF.encode()
    parts["xl/drawings/_rels/vmlDrawingHF1.vml.rels"] = rels(rel("rId1", "image", "../media/image1.png")).encode()
    parts["xl/drawings/drawing1.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<xdr:wsDr xmlns:xdr="{XDR}" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"/>').encode()
    parts["xl/embeddings/oleObject1.bin"] = b"\xd0\xcf\x11\xe0 not a real compound file"
    parts["xl/media/image1.png"] = png()
    parts["xl/media/image2.png"] = png()
    parts["xl/ctrlProps/ctrlProp1.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<formControlPr '
        'xmlns="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" objectType="CheckBox" '
        'checked="Checked" fmlaLink="$B$11" lockText="1" noThreeD="1"/>').encode()
    parts["xl/ctrlProps/ctrlProp2.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<formControlPr '
        'xmlns="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" objectType="List" dx="16" '
        'fmlaLink="$A$12" fmlaRange="Other!$A$1:$A$3" sel="2"/>').encode()
    parts["xl/activeX/activeX1.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<ax:ocx '
        'xmlns:ax="http://schemas.microsoft.com/office/2006/activeX" '
        f'xmlns:r="{REL}" ax:classid="{{D7053240-CE69-11CD-A777-00DD01143C57}}" '
        'ax:persistence="persistStreamInit" r:id="rId1"/>').encode()
    parts["xl/activeX/_rels/activeX1.xml.rels"] = rels(
        rel("rId1", "", "activeX1.bin",
            "http://schemas.microsoft.com/office/2006/relationships/activeXControlBinary")).encode()
    parts["xl/activeX/activeX1.bin"] = b"\x00\x01 button state"
    types = parts["[Content_Types].xml"].decode()
    added = (
        '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>'
        '<Default Extension="png" ContentType="image/png"/>'
        '<Override PartName="/xl/customProperty1.bin" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.customProperty"/>'
        '<Override PartName="/xl/drawings/drawing1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'
        '<Override PartName="/xl/embeddings/oleObject1.bin" '
        'ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>'
        '<Override PartName="/xl/ctrlProps/ctrlProp1.xml" ContentType="application/vnd.ms-excel.controlproperties+xml"/>'
        '<Override PartName="/xl/ctrlProps/ctrlProp2.xml" ContentType="application/vnd.ms-excel.controlproperties+xml"/>'
        '<Override PartName="/xl/activeX/activeX1.xml" ContentType="application/vnd.ms-office.activeX+xml"/>'
        '<Override PartName="/xl/activeX/activeX1.bin" ContentType="application/vnd.ms-office.activeX"/>')
    types = types.replace("</Types>", added + "</Types>")
    parts["[Content_Types].xml"] = types.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            if name not in missing:
                z.writestr(name, data)
    return path


def children(path):
    """The local names of the saved sheet's children, in order, with the elements by name."""
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read(SHEET))
    names = [c.tag.split("}")[1] for c in root]
    return names, {c.tag.split("}")[1]: c for c in root}


def resolve(folder, target):
    path = target.lstrip("/") if target.startswith("/") else f"{folder}/{target}".lstrip("/")
    while "/../" in path:
        path = re.sub(r"[^/]+/\.\./", "", path, count=1)
    return path


def check_package(path):
    """Every XML part parses; the sheet's children come in the schema's order; every r:id of the
    sheet names a relationship whose part is in the package, and so does every relationship of
    the parts reached from it; every part has a content type."""
    names, _ = children(path)
    assert names == sorted(names, key=WORKSHEET_ORDER.index), names
    with zipfile.ZipFile(path) as z:
        listed = set(z.namelist())
        for name in listed:
            if name.endswith((".xml", ".rels", ".vml")):
                ElementTree.fromstring(z.read(name))

        def targets(rels_name):
            if rels_name not in listed:
                return {}
            folder = rels_name.rsplit("/_rels/", 1)[0]
            return {r.get("Id"): resolve(folder, r.get("Target")) for r in ElementTree.fromstring(z.read(rels_name))
                    if r.get("TargetMode") != "External"}

        sheet_targets = targets(SHEET_RELS)
        todo = []
        for rid in re.findall(r'r:id="([^"]+)"', z.read(SHEET).decode()):
            assert rid in sheet_targets, rid
            todo.append(sheet_targets[rid])
        seen = set()
        while todo:
            part = todo.pop()
            if part in seen:
                continue
            seen.add(part)
            assert part in listed, part
            folder, _, leaf = part.rpartition("/")
            todo += targets(f"{folder}/_rels/{leaf}.rels").values()
        types = z.read("[Content_Types].xml").decode()
        overrides = set(re.findall(r'PartName="/([^"]+)"', types))
        defaults = set(re.findall(r'Extension="([^"]+)"', types))
        for name in listed - {"[Content_Types].xml"}:
            assert name in overrides or name.rsplit(".", 1)[-1] in defaults, name


CARRIED = ["customProperties", "legacyDrawing", "legacyDrawingHF", "drawingHF", "oleObjects", "controls",
           "webPublishItems"]


def anchors(element):
    """The 0-based (col, row) of every from and to marker under an element."""
    out = []
    for marker in element.iter():
        if marker.tag in (f"{{{MAIN}}}from", f"{{{MAIN}}}to"):
            out.append((int(marker.find(f"{{{XDR}}}col").text), int(marker.find(f"{{{XDR}}}row").text)))
    return out


@pytest.mark.parametrize("edit", ["none", "cell"])
def test_objects_and_their_parts_are_saved(tmp_path, edit):
    src = object_book(tmp_path / "src.xlsx")
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    if edit == "cell":
        vm.set_cell(1, 2, 99)
    vm.save_workbook(str(out))
    check_package(out)
    names, elements = children(out)
    assert all(n in names for n in CARRIED), names
    with zipfile.ZipFile(src) as s, zipfile.ZipFile(out) as z:
        src_sheet = ElementTree.fromstring(s.read(SHEET))
        for name in CARRIED:
            before = src_sheet.find(f"{{{MAIN}}}{name}")
            before.tail = elements[name].tail = None
            assert ElementTree.tostring(elements[name]) == ElementTree.tostring(before), name
        for part in ["xl/customProperty1.bin", "xl/embeddings/oleObject1.bin", "xl/activeX/activeX1.bin",
                     "xl/activeX/activeX1.xml", "xl/ctrlProps/ctrlProp1.xml", "xl/media/image1.png",
                     "xl/drawings/vmlDrawingHF1.vml"]:
            assert z.read(part) == s.read(part), part
    assert openpyxl.load_workbook(out)["Data"]["B1"].value == (99 if edit == "cell" else 1)


@pytest.mark.parametrize("missing, gone, kept_controls", [
    # The embedding is gone: the OLE object goes; its picture stays for the button.
    (["xl/embeddings/oleObject1.bin"], ["oleObjects"], ["Check Box 1", "CommandButton1"]),
    # The button's binary is gone: the button goes, the check box stays.
    (["xl/activeX/activeX1.bin"], [], ["Check Box 1"]),
    # Both controls' parts are gone: the list goes.
    (["xl/activeX/activeX1.xml", "xl/ctrlProps/ctrlProp1.xml"], ["controls"], []),
    # The header picture's image is gone: its VML drawing goes; the custom property's part too.
    (["xl/media/image1.png", "xl/customProperty1.bin"], ["legacyDrawingHF", "customProperties"],
     ["Check Box 1", "CommandButton1"]),
    (["xl/drawings/drawing1.xml"], ["drawingHF"], ["Check Box 1", "CommandButton1"]),
])
def test_an_element_goes_with_a_part_the_package_lacks(tmp_path, missing, gone, kept_controls):
    src = object_book(tmp_path / "src.xlsx", missing=missing)
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    vm.set_cell(1, 2, 5)
    vm.save_workbook(str(out))
    check_package(out)
    names, elements = children(out)
    assert set(CARRIED) - set(names) == set(gone), names
    controls = elements.get("controls")
    found = [] if controls is None else \
        [c.get("name") for c in controls.iter(f"{{{MAIN}}}control") if c.find(f"{{{MAIN}}}controlPr") is not None]
    assert found == kept_controls


@pytest.mark.parametrize("edit, ole, check_box, button", [
    # Rows inserted above the objects move them down; columns deleted before them move them left.
    (("insert_rows", 2, 3), [(3, 7), (5, 11)], [(1, 13), (2, 14)], [(4, 4), (5, 5)]),
    (("delete_cols", 1, 1), [(2, 4), (4, 8)], [(0, 10), (1, 11)], [(3, 1), (4, 2)]),
    # Rows deleted inside the OLE object shrink it and move the check box below it up.
    (("delete_rows", 6, 2), [(3, 4), (5, 6)], [(1, 8), (2, 9)], [(4, 1), (5, 2)]),
])
def test_row_and_column_edits_move_object_anchors(tmp_path, edit, ole, check_box, button):
    """The anchors follow the cells as a drawing's do; the range published as a web page names
    cells and is left out; what names no cells stays."""
    src = object_book(tmp_path / "src.xlsx")
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    op, at, count = edit
    getattr(vm, op)(at, count, sheet="Data")
    vm.save_workbook(str(out))
    check_package(out)
    names, elements = children(out)
    assert set(CARRIED) - set(names) == {"webPublishItems"}
    assert anchors(elements["oleObjects"]) == ole
    assert anchors(elements["controls"]) == check_box + button


def form_controls(path):
    """Per form control of the VML drawing: its 0-based anchor corners (col, row) and its cell
    link and list range; and per control properties part, its link and range."""
    with zipfile.ZipFile(path) as z:
        vml = z.read("xl/drawings/vmlDrawing1.vml").decode()
        props = {n: ElementTree.fromstring(z.read(f"xl/ctrlProps/ctrlProp{n}.xml")) for n in (1, 2)}
    shapes = {}
    for kind, body in re.findall(r'<x:ClientData ObjectType="(\w+)">(.*?)</x:ClientData>', vml):
        numbers = [int(v) for v in re.search(r"<x:Anchor>(.*?)</x:Anchor>", body).group(1).split(",")]
        link = re.search(r"<x:FmlaLink>(.*?)</x:FmlaLink>", body)
        source = re.search(r"<x:FmlaRange>(.*?)</x:FmlaRange>", body)
        shapes[kind] = ((numbers[0], numbers[2]), (numbers[4], numbers[6]), link and link.group(1),
                        source and source.group(1))
    return shapes, {n: (p.get("fmlaLink"), p.get("fmlaRange")) for n, p in props.items()}


@pytest.mark.parametrize("edit, check_box, list_box, picture", [
    (None, ((1, 10), (2, 11), "$B$11", None), ((6, 2), (7, 5), "$A$12", "Other!$A$1:$A$3"), ((3, 4), (5, 8))),
    # Rows inserted above the controls move them and the cells they link.
    (("insert_rows", 2, 3), ((1, 13), (2, 14), "$B$14", None), ((6, 5), (7, 8), "$A$15", "Other!$A$1:$A$3"),
     ((3, 7), (5, 11))),
    # A column deleted before them: the links move left; the list's range is on another sheet.
    (("delete_cols", 1, 1), ((0, 10), (1, 11), "$A$11", None), ((5, 2), (6, 5), None, "Other!$A$1:$A$3"),
     ((2, 4), (4, 8))),
    # The check box's row deleted: the check box links no cell (as a spreadsheet program drops
    # a link to a deleted cell) and shrinks to the row that follows; the list's link moves up.
    (("delete_rows", 11, 1), ((1, 10), (2, 10), None, None), ((6, 2), (7, 5), "$A$11", "Other!$A$1:$A$3"),
     ((3, 4), (5, 8))),
])
def test_form_controls_follow_row_and_column_edits(tmp_path, edit, check_box, list_box, picture):
    """The VML shapes of the form controls keep their place over the cells, and the cells they
    write into and read from move with the cells, in the drawing and in their properties parts."""
    src = object_book(tmp_path / "src.xlsx")
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    if edit:
        op, at, count = edit
        getattr(vm, op)(at, count, sheet="Data")
    else:
        vm.set_cell(1, 2, 5)
    vm.save_workbook(str(out))
    check_package(out)
    shapes, props = form_controls(out)
    assert shapes == {"Pict": picture + (None, None), "Checkbox": check_box, "List": list_box}
    assert props == {1: (check_box[2], None), 2: list_box[2:]}


def test_an_edit_on_another_sheet_keeps_everything(tmp_path):
    src = object_book(tmp_path / "src.xlsx")
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    vm.insert_rows(1, 2, sheet="Other")
    vm.save_workbook(str(out))
    names, elements = children(out)
    assert all(n in names for n in CARRIED)
    assert anchors(elements["oleObjects"]) == [(3, 4), (5, 8)]


def test_libreoffice_opens_the_saved_file(tmp_path):
    src = object_book(tmp_path / "src.xlsx")
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    vm.set_cell(1, 2, 42)
    vm.insert_rows(1, 1, sheet="Data")
    vm.save_workbook(str(out))
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(tmp_path / "lo"), str(out)],
                   check=True, capture_output=True, timeout=300)
    back = openpyxl.load_workbook(tmp_path / "lo" / "out.xlsx")
    assert back.sheetnames == ["Data", "Other"]
    assert [back["Data"].cell(r, 2).value for r in (2, 3, 13)] == [42, 2, 12]
