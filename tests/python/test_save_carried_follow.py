"""Saving after edits that move or rename what a workbook carries beside its cells: threaded
comments with their notes, defined names over a renamed table column, pivot tables and their
caches, and notes, links, drawings and charts when row edits and sheet renames or removals are
mixed in one session. Every saved part is parsed as XML, the files are read back by openpyxl
and korvane, and LibreOffice reopens them."""
import io
import json
import re
import subprocess
import zipfile
from pathlib import Path
from xml.etree import ElementTree

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table
from PIL import Image as PilImage

import korvane
from test_file_syntax_oracle import soffice

HERE = Path(__file__).parent
SYSTEM_PYTHON = "/usr/bin/python3"
REFUSED = "^OOXML structural edit rejected"
TC = "{http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def well_formed(path):
    """Every XML part of the package parses."""
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels", ".vml")):
                ElementTree.fromstring(z.read(name))


def libreoffice_xlsx(path, tmp_path):
    """The file as LibreOffice writes it after opening it."""
    outdir = tmp_path / ("lo_" + path.stem)
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(outdir), str(path)],
                   check=True, capture_output=True, timeout=300)
    out = outdir / (path.stem + ".xlsx")
    assert out.exists()
    return out


def notes_of(path, sheet):
    wb = openpyxl.load_workbook(path)
    return {c.coordinate: c.comment.text for row in wb[sheet].iter_rows() for c in row if c.comment}


# ---- threaded comments ------------------------------------------------------------------------

PERSON = "{A0A0A0A0-0000-4000-8000-000000000001}"
THREADS = {"B3": "{B3000000-0000-4000-8000-000000000001}", "D6": "{D6000000-0000-4000-8000-000000000001}",
           "C2": "{C2000000-0000-4000-8000-000000000001}"}
REPLY = "{B3000000-0000-4000-8000-000000000002}"


def threaded_book(path):
    """A workbook as Excel writes threaded comments: each thread in xl/threadedComments, its
    author in xl/persons, and its legacy note (authored "tc={id}") in the comments part and the
    VML drawing. The thread at B3 has a reply."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 9):
        ws.cell(r, 1, r)
        ws.cell(r, 2, r * 1.25)
        ws.cell(r, 3, f"item {r}")
    for cell, tid in THREADS.items():
        ws[cell].comment = Comment(f"[Threaded comment]\nComment:\n    thread {cell}", f"tc={tid}")
    other = wb.create_sheet("Other")
    other["A1"] = "there"
    plain = io.BytesIO()
    wb.save(plain)
    comments = [f'<threadedComment ref="{cell}" dT="2026-01-05T10:00:00.00" personId="{PERSON}" id="{tid}">'
                f'<text>thread {cell}</text></threadedComment>' for cell, tid in THREADS.items()]
    comments.insert(1, f'<threadedComment ref="B3" dT="2026-01-05T11:00:00.00" personId="{PERSON}" id="{REPLY}" '
                       f'parentId="{THREADS["B3"]}"><text>a reply</text></threadedComment>')
    threaded = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<ThreadedComments '
                'xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments" '
                'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' + "".join(comments) +
                '</ThreadedComments>')
    persons = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<personList '
               'xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments" '
               'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               f'<person displayName="Ann Example" id="{PERSON}" userId="ann@example.com" providerId="None"/>'
               '</personList>')
    with zipfile.ZipFile(plain) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for item in src.infolist():
            data = src.read(item.filename).decode()
            if item.filename == "xl/worksheets/_rels/sheet1.xml.rels":
                data = data.replace("</Relationships>", (
                    '<Relationship Id="rIdTc1" Type="http://schemas.microsoft.com/office/2017/10/relationships/'
                    'threadedComment" Target="../threadedComments/threadedComment1.xml"/></Relationships>'))
            elif item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace("</Relationships>", (
                    '<Relationship Id="rIdPs1" Type="http://schemas.microsoft.com/office/2017/10/relationships/'
                    'person" Target="persons/person.xml"/></Relationships>'))
            elif item.filename == "[Content_Types].xml":
                data = data.replace("</Types>", (
                    '<Override PartName="/xl/threadedComments/threadedComment1.xml" '
                    'ContentType="application/vnd.ms-excel.threadedcomments+xml"/>'
                    '<Override PartName="/xl/persons/person.xml" ContentType="application/vnd.ms-excel.person+xml"/>'
                    '</Types>'))
            out.writestr(item, data)
        out.writestr("xl/threadedComments/threadedComment1.xml", threaded)
        out.writestr("xl/persons/person.xml", persons)


def threads_and_notes(path):
    """The threads of the first sheet by cell (their ids, the first comment first) and the
    authors of the notes by cell, from the saved parts."""
    with zipfile.ZipFile(path) as z:
        threaded = ElementTree.fromstring(z.read("xl/threadedComments/threadedComment1.xml"))
        legacy = ElementTree.fromstring(z.read("xl/comments/comment1.xml"))
        assert z.read("xl/persons/person.xml")
    threads = {}
    for c in threaded.iter(f"{TC}threadedComment"):
        threads.setdefault(c.get("ref"), []).append((c.get("id"), c.get("parentId")))
    authors = [a.text for a in legacy.iter(f"{MAIN}author")]
    notes = {c.get("ref"): authors[int(c.get("authorId"))] for c in legacy.iter(f"{MAIN}comment")}
    return threads, notes


@pytest.mark.parametrize("edit, sheet, cells", [
    # B3 -> C4, D6 -> E7; C2 -> D4, whose row goes.
    ("rows and columns", "Data", {"B3": "C4", "D6": "E7"}),
    # Range.Clear takes B3's note and with it the thread and its reply.
    ("clear", "Data", {"D6": "D6", "C2": "C2"}),
    # A rename before or after the rows inserted: the threads move all the same.
    ("rename then rows", "Figures", {"B3": "B5", "D6": "D8", "C2": "C4"}),
    ("rows then rename", "Figures", {"B3": "B5", "D6": "D8", "C2": "C4"}),
])
def test_threaded_comments_follow_their_notes(tmp_path, edit, sheet, cells):
    """A thread moves with its note through inserted and deleted rows and columns and leaves
    with it when its cell is deleted or cleared; the thread's ref and the note's "tc={id}" author
    stay paired, and the replies stay with their thread."""
    src, out = tmp_path / "threads.xlsx", tmp_path / "out.xlsx"
    threaded_book(src)
    vm = korvane.load_workbook(str(src))
    if edit == "rows and columns":
        vm.insert_rows(1, 2)
        vm.insert_cols(2, 1)
        vm.delete_rows(4, 1)
    elif edit == "clear":
        vm.run('Sub M()\n Sheets("Data").Range("B3").Clear\nEnd Sub', "M")
    elif edit == "rename then rows":
        vm.rename_sheet("Data", "Figures")
        vm.insert_rows(1, 2, sheet="Figures")
    else:
        vm.insert_rows(1, 2, sheet="Data")
        vm.rename_sheet("Data", "Figures")
    vm.save_workbook(str(out))
    well_formed(out)

    threads, notes = threads_and_notes(out)
    assert threads == {to: [(THREADS[cell], None)] + ([(REPLY, THREADS["B3"])] if cell == "B3" else [])
                       for cell, to in cells.items()}
    assert notes == {to: f"tc={THREADS[cell]}" for cell, to in cells.items()}
    assert set(notes_of(out, sheet)) == set(cells.values())
    # LibreOffice opens the file with the notes where they went.
    assert set(notes_of(libreoffice_xlsx(out, tmp_path), sheet)) == set(cells.values())


# ---- defined names over table columns -----------------------------------------------------------

def test_defined_names_follow_a_renamed_table_column(tmp_path):
    """Renaming a table's header cell renames the column: a workbook-level and a sheet-level
    name reading the column (=Table1[Amount]) follow it into the saved file, as the cell
    formulas do; a name reading another table's column of the same name stays. LibreOffice
    computes the names over the column's cells."""
    src, out = tmp_path / "names.xlsx", tmp_path / "out.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Amount"])
    for i in range(1, 5):
        ws.append([f"i{i}", i * 10])
    ws.add_table(Table(displayName="Table1", ref="A1:B5"))
    ws["F1"], ws["G1"] = "Code", "Amount"
    ws.append([])
    for r in range(2, 4):
        ws.cell(r, 6, f"c{r}")
        ws.cell(r, 7, r)
    ws.add_table(Table(displayName="Other", ref="F1:G3"))
    wb.defined_names["Amounts"] = DefinedName("Amounts", attr_text="Table1[Amount]")
    wb.defined_names["Both"] = DefinedName("Both", attr_text="SUM(Table1[[#This Row],[Amount]],Other[Amount])")
    ws.defined_names["LocalAmounts"] = DefinedName("LocalAmounts", attr_text="Table1[Amount]")
    ws["D1"] = "=SUM(Amounts)"
    ws["D2"] = "=SUM(LocalAmounts)"
    ws["D3"] = "=SUM(Table1[Amount])"
    wb.save(src)

    vm = korvane.load_workbook(str(src))
    vm.set_cell(1, 2, "Total")
    vm.save_workbook(str(out))
    well_formed(out)

    back = openpyxl.load_workbook(out)
    assert back.defined_names["Amounts"].attr_text == "Table1[Total]"
    assert back.defined_names["Both"].attr_text == "SUM(Table1[[#This Row],[Total]],Other[Amount])"
    assert back["Data"].defined_names["LocalAmounts"].attr_text == "Table1[Total]"
    assert back["Data"]["D3"].value == "=SUM(Table1[Total])"
    assert [c["name"] for c in korvane.load_workbook(str(out)).tables()[0]["columns"]] == ["Item", "Total"]
    # LibreOffice computes the formulas over the names after reading the file.
    (tmp_path / "csv").mkdir()
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                    "--convert-to", "csv", "--outdir", str(tmp_path / "csv"), str(out)],
                   check=True, capture_output=True, timeout=300)
    rows = (tmp_path / "csv" / "out.csv").read_text().splitlines()
    assert [r.split(",")[3] for r in rows[:3]] == ["100", "100", "100"], rows

# ---- pivot tables -------------------------------------------------------------------------------

def make_lo_pivot(d, book, spec):
    """The workbook `book` saved under d, with a pivot table made by LibreOffice as `spec` says."""
    book.save(d / "plain.xlsx")
    spec = {"profile": str(d / "profile"), "input": str(d / "plain.xlsx"), "output": str(d / "pivot.xlsx"), **spec}
    (d / "spec.json").write_text(json.dumps(spec))
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_uno_pivot.py"), str(d / "spec.json")], capture_output=True,
                          text=True, timeout=300, cwd=HERE)
    assert json.loads(done.stdout.strip().splitlines()[-1]) == {"error": None}, done.stderr
    return d / "pivot.xlsx"


@pytest.fixture(scope="module")
def pivot_book(tmp_path_factory):
    """Data!A1:C7 (Region, Item, Amount) and a pivot table that LibreOffice made on Report at B3
    (its cells B5:C9), summing Amount by Region."""
    d = tmp_path_factory.mktemp("pivot")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Region", "Item", "Amount"])
    for row in [("North", "a", 10), ("South", "b", 20), ("North", "c", 30), ("East", "d", 40), ("South", "e", 50),
                ("East", "f", 60)]:
        ws.append(list(row))
    wb.create_sheet("Report")["A1"] = "Sales report"
    return make_lo_pivot(d, wb, {"source_sheet": "Data", "source": [1, 1, 7, 3], "target_sheet": "Report",
                                 "at": [3, 2], "row_field": 0, "data_field": 2})


def pivot_refs(path):
    """(the pivot table's location, the cache's source sheet and ref) of a saved package."""
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        table = ElementTree.fromstring(z.read(next(n for n in names if re.fullmatch(r"xl/pivotTables/\w+\.xml", n))))
        cache = ElementTree.fromstring(
            z.read(next(n for n in names if re.fullmatch(r"xl/pivotCache/pivotCacheDefinition\d+\.xml", n))))
    source = cache.find(f"{MAIN}cacheSource/{MAIN}worksheetSource")
    return table.find(f"{MAIN}location").get("ref"), source.get("sheet"), source.get("ref")


@pytest.mark.parametrize("ops, expected", [
    # Rows above the table move it; rows inserted or deleted among the source's data rows grow
    # or shrink the source; a column after the source and rows below the table change nothing.
    ([("insert_rows", 1, 2, "Report")], ("B7:C11", "Data", "A1:C7")),
    ([("insert_rows", 4, 1, "Data"), ("insert_cols", 5, 1, "Data"), ("insert_rows", 12, 3, "Report")],
     ("B5:C9", "Data", "A1:C8")),
    ([("delete_rows", 3, 2, "Data"), ("insert_cols", 1, 1, "Report")], ("C5:D9", "Data", "A1:C5")),
    ([("insert_rows", 1, 1, "Data"), ("delete_rows", 1, 1, "Report")], ("B4:C8", "Data", "A2:C8")),
    # With the sheets renamed as well, before and after.
    ([("rename", "Data", "Sales 2026"), ("insert_rows", 3, 1, "Sales 2026"), ("rename", "Report", "Summary"),
      ("insert_rows", 2, 1, "Summary")], ("B6:C10", "Sales 2026", "A1:C8")),
    # Edits that cut through the table or take the source's header row or one of its fields
    # are refused.
    ([("insert_rows", 6, 1, "Report")], None),
    ([("delete_rows", 9, 1, "Report")], None),
    ([("insert_cols", 3, 1, "Report")], None),
    ([("delete_rows", 1, 1, "Data")], None),
    ([("insert_cols", 2, 1, "Data")], None),
    ([("delete_cols", 3, 1, "Data")], None),
    # A row inserted right above the table's first row moves it.
    ([("insert_rows", 5, 1, "Report")], ("B6:C10", "Data", "A1:C7")),
])
def test_pivot_tables_follow_row_and_column_edits(tmp_path, pivot_book, ops, expected):
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(pivot_book))
    for op, *args in ops:
        if op == "rename":
            vm.rename_sheet(*args)
        else:
            at, count, sheet = args
            getattr(vm, op)(at, count, sheet=sheet)
    if expected is None:
        with pytest.raises(Exception, match=REFUSED):
            vm.save_workbook(str(out))
        assert not out.exists()
        return
    vm.save_workbook(str(out))
    well_formed(out)
    assert pivot_refs(out) == expected
    with zipfile.ZipFile(out) as z, zipfile.ZipFile(pivot_book) as s:
        # The cache records stay as they were.
        records = [n for n in s.namelist() if "pivotCacheRecords" in n]
        assert records and all(z.read(n) == s.read(n) for n in records)
        assert "<pivotCaches" in z.read("xl/workbook.xml").decode()
    # LibreOffice reopens the file with the pivot table where it went, over the same source (it
    # computes the table anew from the source: a blank row inserted in the source adds a row).
    location, *source = pivot_refs(libreoffice_xlsx(out, tmp_path))
    assert (location.split(":")[0], *source) == (expected[0].split(":")[0], *expected[1:])


def test_libreoffice_pivot_kept_when_rows_are_inserted_below_its_source(tmp_path, pivot_book):
    """Rows inserted just below the source, on the table's sheet below the table: the save
    keeps both parts byte for byte."""
    out = tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(pivot_book))
    vm.insert_rows(8, 2, sheet="Data")
    vm.insert_rows(10, 2, sheet="Report")
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z, zipfile.ZipFile(pivot_book) as s:
        for n in s.namelist():
            if n.startswith(("xl/pivotTables/pivotTable", "xl/pivotCache/pivotCache")):
                assert z.read(n) == s.read(n), n


@pytest.fixture(scope="module")
def pivot_book_with_other_sheets(tmp_path_factory):
    """Notes, Data, Report and Spare, in that order: LibreOffice's pivot on Report at B3 sums
    Data!A1:C7's Amount by Region; Report has a name of its own (Title) and the workbook one
    over the amounts."""
    wb = openpyxl.Workbook()
    wb.active.title = "Notes"
    wb.active["A1"] = "read me"
    ws = wb.create_sheet("Data")
    ws.append(["Region", "Item", "Amount"])
    for row in [("North", "a", 10), ("South", "b", 20), ("North", "c", 30), ("East", "d", 40), ("South", "e", 50),
                ("East", "f", 60)]:
        ws.append(list(row))
    report = wb.create_sheet("Report")
    report["A1"] = "Sales report"
    wb.create_sheet("Spare")["A1"] = 1
    wb.defined_names["Amounts"] = DefinedName("Amounts", attr_text="Data!$C$2:$C$7")
    report.defined_names["Title"] = DefinedName("Title", attr_text="Report!$A$1")
    return make_lo_pivot(tmp_path_factory.mktemp("pivot_sheets"), wb, {
        "source_sheet": "Data", "source": [1, 1, 7, 3], "target_sheet": "Report", "at": [3, 2], "row_field": 0,
        "data_field": 2})


@pytest.mark.parametrize("removed, allowed", [
    # Sheets that hold no pivot and no pivot's source go: one before the pivot's sheet, one after.
    (["Notes"], True),
    (["Spare"], True),
    (["Notes", "Spare"], True),
    # The pivot's source and the pivot's own sheet keep the refusal.
    (["Data"], False),
    (["Report"], False),
    (["Spare", "Data"], False),
])
def test_removing_a_sheet_beside_pivot_tables(tmp_path, pivot_book_with_other_sheets, removed, allowed):
    src, out = pivot_book_with_other_sheets, tmp_path / "out.xlsx"
    vm = korvane.load_workbook(str(src))
    for name in removed:
        vm.delete_sheet(name)
    if not allowed:
        with pytest.raises(Exception, match=REFUSED):
            vm.save_workbook(str(out))
        assert not out.exists()
        return
    vm.save_workbook(str(out))
    well_formed(out)
    before = pivot_refs(src)
    assert pivot_refs(out) == before
    with zipfile.ZipFile(out) as z, zipfile.ZipFile(src) as s:
        for n in s.namelist():
            if n.startswith(("xl/pivotTables/pivotTable", "xl/pivotCache/pivotCache")) and not n.endswith(".rels"):
                assert z.read(n) == s.read(n), n
        assert "<pivotCaches" in z.read("xl/workbook.xml").decode()
    sheets = [n for n in ["Notes", "Data", "Report", "Spare"] if n not in removed]
    back = openpyxl.load_workbook(out)
    assert back.sheetnames == sheets
    # The sheet's own name stays with its sheet at its new position.
    assert back["Report"].defined_names["Title"].attr_text == "Report!$A$1"
    assert back.defined_names["Amounts"].attr_text == "Data!$C$2:$C$7"
    # LibreOffice reopens the file with the pivot table where it was, over the same source.
    lo = libreoffice_xlsx(out, tmp_path)
    assert openpyxl.load_workbook(lo).sheetnames == sheets
    location, *source = pivot_refs(lo)
    assert (location.split(":")[0], *source) == (before[0].split(":")[0], *before[1:])


# ---- row edits mixed with sheet renames and removals -------------------------------------------

def mixed_book(path, categories_on_other=False):
    """Data: values, a bar chart over A2:B5, a picture at D20, a note at B8 and links at A8
    (external) and A9 (to Data!A1); Other: a note and a link to Data!A1."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 12):
        ws.append([f"a{i}", i])
    other = wb.create_sheet("Other")
    other["A1"] = "there"
    other["A1"].comment = Comment("stays", "me")
    other["A2"].hyperlink = Hyperlink(ref="A2", location="Data!A1")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5), titles_from_data=True)
    chart.set_categories(Reference(other if categories_on_other else ws, min_col=1, min_row=2, max_row=5))
    ws.add_chart(chart, "D2")
    png = io.BytesIO()
    PilImage.new("RGB", (4, 4), "red").save(png, format="PNG")
    ws.add_image(Image(png), "D20")
    ws["B8"].comment = Comment("moves", "me")
    ws["A8"].hyperlink = "https://example.com/"
    ws["A9"].hyperlink = Hyperlink(ref="A9", location="Data!A1")
    wb.save(path)


@pytest.mark.parametrize("steps, sheet", [
    (["rows", "rename", "delete"], "Sales 1"),
    (["rename", "rows", "delete"], "Sales 1"),
    (["rows", "delete", "rename back"], "Data"),
    (["rows", "remove other", "delete"], "Data"),
])
def test_row_edits_mixed_with_renames_move_what_the_sheet_carries(tmp_path, steps, sheet):
    """Two rows inserted at the top and row 5 deleted, with the sheet renamed before, between or
    not at all, or another sheet removed: the chart's series, the drawing's anchors, the note and
    the links move as with the row edits alone, and name the sheet by its new name."""
    src, out = tmp_path / "mixed.xlsx", tmp_path / "out.xlsx"
    mixed_book(src)
    vm = korvane.load_workbook(str(src))
    name = "Data"
    for step in steps:
        if step == "rows":
            vm.insert_rows(1, 2, sheet=name)
        elif step == "delete":
            vm.delete_rows(5, 1, sheet=name)
        elif step == "rename":
            vm.rename_sheet(name, "Sales 1")
            name = "Sales 1"
        elif step == "rename back":
            vm.rename_sheet(name, "Temp")
            vm.rename_sheet("Temp", "Data")
        elif step == "remove other":
            vm.delete_sheet("Other")
    vm.save_workbook(str(out))
    well_formed(out)

    quoted = f"'{sheet}'" if " " in sheet else sheet
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
        chart = z.read(next(n for n in names if re.fullmatch(r"xl/charts/chart\d+\.xml", n))).decode()
        drawing = z.read(next(n for n in names if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n))).decode()
    refs = re.findall(r"<(?:c:)?f>([^<]*)</(?:c:)?f>", chart)
    assert [r.replace("&apos;", "").replace("'", "") for r in refs][-2:] == [f"{sheet}!$A$4:$A$6",
                                                                             f"{sheet}!$B$4:$B$6"], refs
    rows = [int(r) for r in re.findall(r"<(?:xdr:)?from><(?:xdr:)?col>\d+</(?:xdr:)?col>.*?<(?:xdr:)?row>(\d+)<",
                                       drawing)]
    assert sorted(rows) == [3, 20]
    back = openpyxl.load_workbook(out)
    ws = back[sheet]
    assert notes_of(out, sheet) == {"B9": "moves"}
    assert ws["A9"].hyperlink.target == "https://example.com/" and ws["A9"].value == "a8"
    assert ws["A10"].hyperlink.location == f"{quoted}!A1"
    if "remove other" not in steps:
        assert notes_of(out, "Other") == {"A1": "stays"}
        assert back["Other"]["A2"].hyperlink.location == f"{quoted}!A1"
    lo = openpyxl.load_workbook(libreoffice_xlsx(out, tmp_path))
    assert len(lo[sheet]._charts) == 1 and len(lo[sheet]._images) == 1
    assert {c.coordinate for row in lo[sheet].iter_rows() for c in row if c.comment} == {"B9"}


def test_removing_a_sheet_a_chart_reads_is_still_refused(tmp_path):
    """A chart whose categories are on the removed sheet cannot follow the removal: the save
    with row edits is refused rather than write series that read a sheet that is gone."""
    src, out = tmp_path / "mixed.xlsx", tmp_path / "out.xlsx"
    mixed_book(src, categories_on_other=True)
    vm = korvane.load_workbook(str(src))
    vm.insert_rows(1, 2, sheet="Data")
    vm.delete_sheet("Other")
    with pytest.raises(Exception, match=REFUSED):
        vm.save_workbook(str(out))
    assert not out.exists()
