"""What a saved package must hold for other programs to read it as it is: the used range that
streaming readers size a sheet by, tables that follow row and column deletions as spreadsheet
programs apply them (a table whose header row or every row went is deleted, part and all), and
external links to OLE and DDE sources carried with their parts. The saved files are read back
with openpyxl (its read-only mode too) and LibreOffice."""
import re
import subprocess
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.filters import AutoFilter
from openpyxl.worksheet.table import Table, TableColumn

import korvane
from test_file_syntax_oracle import soffice

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def parts_of(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def well_formed(path):
    for name, data in parts_of(path).items():
        if name.endswith((".xml", ".rels", ".vml")):
            ElementTree.fromstring(data)


def sheet_children(path, part="xl/worksheets/sheet1.xml"):
    root = ElementTree.fromstring(parts_of(path)[part])
    return [c.tag.split("}")[1] for c in root], root


def libreoffice_xlsx(path, tmp_path):
    """The file as LibreOffice writes it after opening it."""
    outdir = tmp_path / ("lo_" + path.stem)
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(outdir), str(path)],
                   check=True, capture_output=True, timeout=300)
    out = outdir / (path.stem + ".xlsx")
    assert out.exists()
    return out


# ---- the used range --------------------------------------------------------------------------


@pytest.mark.parametrize("cells, styled, expected", [
    ({}, None, "A1"),
    ({"C3": 5}, None, "C3"),
    ({"B2": "x", "D20": 1.5, "A7": True}, None, "A2:D20"),
    # A formatted cell without a value is written, and counts.
    ({"B2": 1}, "F9", "B2:F9"),
])
def test_sheets_declare_their_used_range(tmp_path, cells, styled, expected):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.sheet_properties.tabColor = "FF0000"
    ws.freeze_panes = "B2"
    ws["A1"] = "start"
    src = tmp_path / "src.xlsx"
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    vm.set_range("A1", [[None]])
    for ref, value in cells.items():
        vm.set_range(ref, [[value]])
    if styled:
        vm.set_style(styled, font={"bold": True})
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    names, root = sheet_children(out)
    # In the schema's place: after the sheet's properties, before its views.
    assert names[:3] == ["sheetPr", "dimension", "sheetViews"], names
    assert root.find(f"{{{MAIN}}}dimension").get("ref") == expected
    # Streaming readers size the sheet by it and see every value.
    full = openpyxl.load_workbook(out).active
    lean = openpyxl.load_workbook(out, read_only=True).active
    if cells:
        assert (lean.max_row, lean.max_column) == (full.max_row, full.max_column)
        assert [list(r) for r in lean.iter_rows(values_only=True)] == \
            [list(r) for r in full.iter_rows(min_row=1, min_col=1, values_only=True)]
    else:
        assert (lean.max_row, lean.max_column) == (1, 1)


def test_every_sheet_of_a_workbook_declares_its_range(tmp_path):
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "One"
    wb.create_sheet("Two")
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    vm.set_range("B3", [[1]], sheet="One")
    vm.set_range("K40", [["far"]], sheet="Two")
    vm.set_range("C2", [["mid"]], sheet="Two")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    refs = [sheet_children(out, f"xl/worksheets/sheet{n}.xml")[1].find(f"{{{MAIN}}}dimension").get("ref")
            for n in (1, 2)]
    assert refs == ["B3", "C2:K40"]
    import pandas
    frame = pandas.read_excel(out, sheet_name="Two", header=None, engine="openpyxl")
    assert frame.shape == (40, 11)
    assert frame.iloc[39, 10] == "far"


# ---- tables after row and column edits -------------------------------------------------------


def table_book(path):
    """Sales over A1:C6: header row 1, data rows 2-5, a totals row 6 (a label and a sum), its
    filter over A1:C5. Codes over E1:F4: a header and three data rows. A note below them."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["item", "qty", "price", None, "code", "name"])
    for r in range(2, 6):
        ws.cell(r, 1, f"item {r}")
        ws.cell(r, 2, r)
        ws.cell(r, 3, r * 1.5)
    ws["A6"] = "Total"
    ws["B6"] = "=SUBTOTAL(109,Sales[qty])"
    for r in range(2, 5):
        ws.cell(r, 5, r * 10)
        ws.cell(r, 6, f"code {r}")
    ws["A9"] = "after the tables"
    sales = Table(displayName="Sales", ref="A1:C6", totalsRowCount=1, totalsRowShown=True)
    sales.autoFilter = AutoFilter(ref="A1:C5")
    sales.tableColumns = [TableColumn(id=1, name="item", totalsRowLabel="Total"),
                          TableColumn(id=2, name="qty", totalsRowFunction="sum"),
                          TableColumn(id=3, name="price")]
    ws.add_table(sales)
    ws.add_table(Table(displayName="Codes", ref="E1:F4"))
    wb.save(path)
    return path


def tables_in(path):
    """Per table name: its ref, its filter's ref, its totals row count, the columns' totals
    settings, as the saved table parts say; with the package's table parts, the sheet's table
    relationships and tablePart entries, and the content types declared for tables."""
    parts = parts_of(path)
    out = {}
    for name, data in parts.items():
        if name.startswith("xl/tables/") and name.endswith(".xml"):
            root = ElementTree.fromstring(data)
            af = root.find(f"{{{MAIN}}}autoFilter")
            columns = [(c.get("name"), c.get("totalsRowFunction"), c.get("totalsRowLabel"),
                        c.find(f"{{{MAIN}}}totalsRowFormula") is not None)
                       for c in root.iter(f"{{{MAIN}}}tableColumn")]
            out[root.get("displayName")] = (root.get("ref"), None if af is None else af.get("ref"),
                                            root.get("totalsRowCount"), columns)
    rels = ElementTree.fromstring(parts.get("xl/worksheets/_rels/sheet1.xml.rels", f'<r xmlns="{PKG_REL}"/>'))
    table_rels = {r.get("Id"): r.get("Target") for r in rels if r.get("Type").endswith("/table")}
    sheet = ElementTree.fromstring(parts["xl/worksheets/sheet1.xml"])
    entries = [e.get(f"{{{REL}}}id") for e in sheet.iter(f"{{{MAIN}}}tablePart")]
    container = sheet.find(f"{{{MAIN}}}tableParts")
    if container is not None:
        assert container.get("count") == str(len(entries))
    types = re.findall(r'PartName="/(xl/tables/[^"]+)"', parts["[Content_Types].xml"].decode())
    files = sorted(n for n in parts if re.fullmatch(r"xl/tables/table\d+\.xml", n))
    # Every entry names a relationship to a part the package holds, each declared.
    assert sorted(entries) == sorted(table_rels)
    assert sorted("xl/tables/" + t.rsplit("/", 1)[1] for t in table_rels.values()) == files
    assert sorted(types) == files
    for name in parts:
        if name.startswith("xl/tables/_rels/"):
            assert "xl/tables/" + name[len("xl/tables/_rels/"):-len(".rels")] in files, name
    return out


SALES_COLUMNS = [("item", None, "Total", False), ("qty", "sum", None, False), ("price", None, None, False)]
PLAIN = [("item", None, None, False), ("qty", None, None, False), ("price", None, None, False)]
CODES = [("code", None, None, False), ("name", None, None, False)]


@pytest.mark.parametrize("op, at, count, expected", [
    # The header rows of both tables go: both tables go.
    ("delete_rows", 1, 1, {}),
    # Some data rows go: the tables shrink, their filters with them; the totals row stays.
    ("delete_rows", 3, 2, {"Sales": ("A1:C4", "A1:C3", "1", SALES_COLUMNS), "Codes": ("E1:F2", "E1:F2", None, CODES)}),
    # The totals row goes: the table has none left, nor totals settings.
    ("delete_rows", 6, 1, {"Sales": ("A1:C5", "A1:C5", None, PLAIN), "Codes": ("E1:F4", "E1:F4", None, CODES)}),
    # Every data row goes: a table keeps one, the row below its header (Sales's totals row,
    # moved up there, becomes it).
    ("delete_rows", 2, 4, {"Sales": ("A1:C2", "A1:C2", None, PLAIN), "Codes": ("E1:F2", "E1:F2", None, CODES)}),
    # Every row of Sales and Codes goes.
    ("delete_rows", 1, 6, {}),
    # Every column of Codes goes.
    ("delete_cols", 5, 2, {"Sales": ("A1:C6", "A1:C5", "1", SALES_COLUMNS)}),
    # Rows inserted inside a table, or above its totals row, grow it and its filter.
    ("insert_rows", 3, 2, {"Sales": ("A1:C8", "A1:C7", "1", SALES_COLUMNS), "Codes": ("E1:F6", "E1:F6", None, CODES)}),
    ("insert_rows", 6, 1, {"Sales": ("A1:C7", "A1:C6", "1", SALES_COLUMNS), "Codes": ("E1:F4", "E1:F4", None, CODES)}),
])
def test_tables_follow_row_and_column_edits(tmp_path, op, at, count, expected):
    src = table_book(tmp_path / "src.xlsx")
    vm = korvane.load_workbook(str(src))
    getattr(vm, op)(at, count, sheet="Data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    well_formed(out)
    assert tables_in(out) == expected
    names, _ = sheet_children(out)
    assert ("tableParts" in names) == bool(expected)
    back = openpyxl.load_workbook(out)["Data"]
    assert {t.displayName: t.ref for t in back.tables.values()} == {k: v[0] for k, v in expected.items()}
    # The cells moved as the rows did; no formula names a table the file no longer holds.
    assert any(c.value == "after the tables" for row in back.iter_rows() for c in row)
    formulas = [c.value for row in back.iter_rows() for c in row if isinstance(c.value, str) and c.value.startswith("=")]
    for gone in {"Sales", "Codes"} - set(expected):
        assert not any(gone + "[" in f for f in formulas), formulas
    if "Sales" not in expected and op == "delete_rows" and at == 1 and count == 1:
        assert formulas == ["=SUBTOTAL(109,#REF!)"]


def test_libreoffice_reads_tables_left_by_row_deletions(tmp_path):
    src = table_book(tmp_path / "src.xlsx")
    vm = korvane.load_workbook(str(src))
    vm.delete_rows(6, 1, sheet="Data")  # the totals row of Sales
    vm.delete_cols(5, 2, sheet="Data")  # every column of Codes
    vm.set_range("B3", [[30]], sheet="Data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    back = libreoffice_xlsx(out, tmp_path)
    ws = openpyxl.load_workbook(back)["Data"]
    assert {t.displayName: t.ref for t in ws.tables.values()} == {"Sales": "A1:C5"}
    assert [ws.cell(r, 2).value for r in range(1, 6)] == ["qty", 2, 30, 4, 5]
    assert ws["A8"].value == "after the tables"


# ---- external links to OLE and DDE sources ---------------------------------------------------

OLE_LINK = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<externalLink xmlns="{MAIN}" xmlns:r="{REL}"><oleLink r:id="rId1" progId="Excel.Sheet.8">'
            '<oleItems><oleItem name="\'Sheet1\'!R1C1" advise="1"/></oleItems></oleLink></externalLink>')
DDE_LINK = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<externalLink xmlns="{MAIN}"><ddeLink ddeService="Excel" ddeTopic="[prices.xlsx]Sheet1">'
            '<ddeItems><ddeItem name="R1C1" advise="1"><values rows="1" cols="1"><value><val>42</val></value>'
            '</values></ddeItem></ddeItems></ddeLink></externalLink>')
EXTERNAL_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"


def linked_book(path):
    """A workbook with two external links, as a spreadsheet program writes them: one to an
    OLE source (its file named by an external relationship), one to a DDE server."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1
    ws["A2"] = "=[1]!'Sheet1'!R1C1"
    wb.save(path)
    parts = parts_of(path)
    parts["xl/externalLinks/externalLink1.xml"] = OLE_LINK.encode()
    parts["xl/externalLinks/externalLink2.xml"] = DDE_LINK.encode()
    parts["xl/externalLinks/_rels/externalLink1.xml.rels"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">'
        f'<Relationship Id="rId1" Type="{REL}/oleObject" Target="file:///C:/data/prices.xlsx" '
        'TargetMode="External"/></Relationships>').encode()
    rels = parts["xl/_rels/workbook.xml.rels"].decode()
    rels = rels.replace("</Relationships>",
                        f'<Relationship Id="rId90" Type="{REL}/externalLink" Target="externalLinks/externalLink1.xml"/>'
                        f'<Relationship Id="rId91" Type="{REL}/externalLink" Target="externalLinks/externalLink2.xml"/>'
                        "</Relationships>")
    parts["xl/_rels/workbook.xml.rels"] = rels.encode()
    book = parts["xl/workbook.xml"].decode()
    if "xmlns:r=" not in book.split(">", 2)[1]:
        book = book.replace("<workbook ", f'<workbook xmlns:r="{REL}" ', 1)
    book = book.replace("</sheets>", '</sheets><externalReferences><externalReference r:id="rId90"/>'
                        '<externalReference r:id="rId91"/></externalReferences>', 1)
    parts["xl/workbook.xml"] = book.encode()
    types = parts["[Content_Types].xml"].decode()
    types = types.replace("</Types>", "".join(
        f'<Override PartName="/xl/externalLinks/externalLink{n}.xml" ContentType="{EXTERNAL_TYPE}"/>'
        for n in (1, 2)) + "</Types>")
    parts["[Content_Types].xml"] = types.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return path


def external_links(path):
    """The targets of the workbook's externalReference entries, with what each part holds."""
    parts = parts_of(path)
    rels = {r.get("Id"): (r.get("Type"), r.get("Target"))
            for r in ElementTree.fromstring(parts["xl/_rels/workbook.xml.rels"])}
    book = ElementTree.fromstring(parts["xl/workbook.xml"])
    children = [c.tag.split("}")[1] for c in book]
    out = []
    for ref in book.iter(f"{{{MAIN}}}externalReference"):
        kind, target = rels[ref.get(f"{{{REL}}}id")]
        assert kind == f"{REL}/externalLink"
        part = "xl/" + target
        link = ElementTree.fromstring(parts[part])
        assert re.search(f'PartName="/{part}" ContentType="{re.escape(EXTERNAL_TYPE)}"',
                         parts["[Content_Types].xml"].decode())
        out.append((part, link[0].tag.split("}")[1]))
    if out:
        assert children.index("externalReferences") == children.index("sheets") + 1
    return out, parts


@pytest.mark.parametrize("edit", ["none", "cell", "rows"])
def test_ole_and_dde_links_are_carried(tmp_path, edit):
    src = linked_book(tmp_path / "src.xlsx")
    vm = korvane.load_workbook(str(src))
    if edit == "cell":
        vm.set_range("B1", [[7]])
    elif edit == "rows":
        vm.insert_rows(1, 2, sheet="Data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    well_formed(out)
    links, parts = external_links(out)
    assert links == [("xl/externalLinks/externalLink1.xml", "oleLink"),
                     ("xl/externalLinks/externalLink2.xml", "ddeLink")]
    assert parts["xl/externalLinks/externalLink2.xml"] == DDE_LINK.encode()
    ole_rels = ElementTree.fromstring(parts["xl/externalLinks/_rels/externalLink1.xml.rels"])
    assert [(r.get("Target"), r.get("TargetMode")) for r in ole_rels] == [("file:///C:/data/prices.xlsx", "External")]


def test_dropping_external_links_drops_ole_and_dde_links_too(tmp_path):
    src = linked_book(tmp_path / "src.xlsx")
    vm = korvane.load_workbook(str(src), external_links="drop")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    links, parts = external_links(out)
    assert links == []
    assert not any(n.startswith("xl/externalLinks/") for n in parts)


# ---- the sheet a saved workbook opens on, and the sheets' ids ---------------------------------


def tabbed_book(path):
    """Sheets A, B (hidden), C and D; the workbook opens on C."""
    wb = openpyxl.Workbook()
    wb.active.title = "A"
    for name in "BCD":
        wb.create_sheet(name)["A1"] = name
    wb["B"].sheet_state = "hidden"
    wb.active = 2
    for ws in wb.worksheets:
        ws.sheet_view.tabSelected = ws.title == "C"
    wb.save(path)


HIDE_C = 'Sub HideC()\n Worksheets("C").Visible = False\nEnd Sub'

# What each edit leaves the workbook opening on: the same sheet wherever it moved; when it was
# removed or hidden, the next visible sheet after it, or the nearest visible one before it.
TAB_EDITS = {
    "none": (lambda vm: None, "C"),
    "C moved first": (lambda vm: vm.move_sheet("C", 0), "C"),
    "A moved last": (lambda vm: vm.move_sheet("A", 3), "C"),
    "A deleted": (lambda vm: vm.delete_sheet("A"), "C"),
    "sheet added in front": (lambda vm: vm.set_sheet("New", 0), "C"),
    "C deleted": (lambda vm: vm.delete_sheet("C"), "D"),
    "C and D deleted": (lambda vm: (vm.delete_sheet("D"), vm.delete_sheet("C")), "A"),
    "C hidden by a macro": (lambda vm: vm.run(HIDE_C, "HideC"), "D"),
}


def active_tab(path):
    root = ElementTree.fromstring(parts_of(path)["xl/workbook.xml"])
    return int(root.find(f"{{{MAIN}}}bookViews/{{{MAIN}}}workbookView").get("activeTab", "0"))


@pytest.fixture(scope="module")
def tab_edits(tmp_path_factory):
    root = tmp_path_factory.mktemp("tabs")
    src = root / "src.xlsx"
    tabbed_book(src)
    saved = {}
    for n, (name, (edit, expected)) in enumerate(TAB_EDITS.items()):
        vm = korvane.load_workbook(str(src))
        edit(vm)
        out = root / f"edit{n}.xlsx"
        vm.save_workbook(str(out))
        saved[name] = (out, expected)
    return root, saved


def test_the_workbook_opens_on_the_same_sheet_after_sheet_edits(tab_edits):
    for name, (out, expected) in tab_edits[1].items():
        wb = openpyxl.load_workbook(out)
        assert wb.worksheets[active_tab(out)].title == expected, name
        assert wb.active.sheet_state == "visible", name
        # The sheet it opens on is the selected one, not a second sheet grouped with it.
        if expected == "C":
            assert [ws.title for ws in wb.worksheets if ws.sheet_view.tabSelected] == ["C"], name


def test_a_tab_position_spelled_with_character_references_is_followed(tmp_path):
    # A writer may spell an attribute's digits as character references: activeTab="&#50;" is
    # tab 2 (C), and moving C first leaves the workbook opening on C, not on A.
    src, spelled, out = tmp_path / "src.xlsx", tmp_path / "spelled.xlsx", tmp_path / "out.xlsx"
    tabbed_book(src)
    parts = parts_of(src)
    assert b'activeTab="2"' in parts["xl/workbook.xml"]
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(b'activeTab="2"', b'activeTab="&#50;"')
    with zipfile.ZipFile(spelled, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    vm = korvane.load_workbook(str(spelled))
    vm.move_sheet("C", 0)
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).worksheets[active_tab(out)].title == "C"


def test_libreoffice_opens_the_saved_workbooks_on_that_sheet(tab_edits):
    root, saved = tab_edits
    outdir = root / "lo"
    subprocess.run([soffice(), f"-env:UserInstallation=file://{root / 'profile'}", "--headless", "--calc",
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(outdir)]
                   + [str(out) for out, _ in saved.values()], check=True, capture_output=True, timeout=300)
    for name, (out, expected) in saved.items():
        assert openpyxl.load_workbook(outdir / out.name).active.title == expected, name


def test_a_new_sheet_never_takes_the_id_of_a_removed_one(tmp_path):
    # The removed sheet's print area and its own names went with it; a new sheet that got its
    # sheetId inherited them (a print area and a name on the new sheet naming the removed one).
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "Keep"
    gone = wb.create_sheet("Gone")
    gone["A1"] = 1
    gone.print_area = "A1:B2"
    gone.defined_names["Mine"] = DefinedName("Mine", attr_text="Gone!$A$1")
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    vm.delete_sheet("Gone")
    vm.set_sheet("Fresh")
    vm.set_range("A1", [["new"]], sheet="Fresh")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    root = ElementTree.fromstring(parts_of(out)["xl/workbook.xml"])
    ids = [s.get("sheetId") for s in root.iter(f"{{{MAIN}}}sheet")]
    assert len(set(ids)) == 2 and "2" not in ids, ids
    back = openpyxl.load_workbook(out)
    fresh = back["Fresh"]
    assert not fresh.print_area and dict(fresh.defined_names) == {}
    assert dict(back.defined_names) == {}
    assert fresh["A1"].value == "new"
