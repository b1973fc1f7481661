"""What depends on moved cells, renamed tables and copied sheets follows them into the saved
file: names (workbook and sheet scope) and validations over cells a move takes along, formulas
and names naming a renamed table, and a copied sheet's table with the copy's formulas naming it.
Each saved file is opened by openpyxl, and by LibreOffice, which recalculates it and writes it
back: the values it computes show that the names and tables the file names exist."""
import json
import subprocess
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import korvane
from test_write_workbook import soffice


def workbook(path):
    """Sheet S: 1..4 in A1:A4 with a validation, a workbook name and a sheet-scope name over
    them and formulas summing through each; sheet T: a table Table1 (Name, Amt) over A1:B3,
    a formula, a workbook name and a sheet-scope name naming it."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 5):
        s.cell(r, 1, r)
    dv = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
    s.add_data_validation(dv)
    dv.add("A1:A4")
    s.defined_names["LocalN"] = DefinedName("LocalN", attr_text="S!$A$1:$A$4")
    wb.defined_names["GlobN"] = DefinedName("GlobN", attr_text="S!$A$1:$A$4")
    s["D1"] = "=SUM(LocalN)"
    s["D2"] = "=SUM(GlobN)"
    t = wb.create_sheet("T")
    for row in (["Name", "Amt"], ["a", 1], ["b", 2]):
        t.append(row)
    t.add_table(Table(displayName="Table1", ref="A1:B3"))
    t["D1"] = "=SUM(Table1[Amt])"
    t["D2"] = "=ROWS(Table1)"
    wb.defined_names["TabTotal"] = DefinedName("TabTotal", attr_text="SUM(Table1[Amt])")
    t.defined_names["TabLocal"] = DefinedName("TabLocal", attr_text="MAX(Table1[Amt])")
    t["D3"] = "=TabTotal+TabLocal"
    wb.save(path)


def names_of(book):
    """Every defined name as (sheet or None, name) -> text."""
    out = {(None, n): d.attr_text for n, d in book.defined_names.items()}
    for ws in book.worksheets:
        out.update({(ws.title, n): d.attr_text for n, d in ws.defined_names.items()})
    return out


def libreoffice_roundtrip(path, tmp_path):
    """The file as LibreOffice writes it back after opening (and recalculating) it."""
    out = tmp_path / "lo"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "xlsx", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    return out / path.name


def cut_in_macro(v):
    v.run('Sub M()\nWorksheets("S").Activate\nRange("A1:A4").Cut Destination:=Range("C1")\nEnd Sub', "M")


@pytest.mark.parametrize("move", [lambda v: v.move_range("A1:A4", 0, 2, sheet="S"), cut_in_macro],
                         ids=["move_range", "vba_cut"])
def test_names_and_validations_follow_moved_cells_into_the_file(tmp_path, move):
    src = tmp_path / "src.xlsx"
    workbook(src)
    v = korvane.load_workbook(str(src))
    move(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    names = names_of(book)
    assert names[(None, "GlobN")] == "S!$C$1:$C$4"
    assert names[("S", "LocalN")] == "S!$C$1:$C$4"
    assert [str(d.sqref) for d in book["S"].data_validations.dataValidation] == ["C1:C4"]
    values = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)["S"]
    assert [values["D1"].value, values["D2"].value] == [10, 10]


def rename_in_macro(v):
    v.run('Sub M()\nWorksheets("T").ListObjects("Table1").Name = "Sales"\nEnd Sub', "M")


@pytest.mark.parametrize("rename", [rename_in_macro, lambda v: v.edit_table("Table1", sheet="T", display_name="Sales")],
                         ids=["vba_name", "edit_table"])
def test_formulas_and_names_follow_a_renamed_table(tmp_path, rename):
    src = tmp_path / "src.xlsx"
    workbook(src)
    v = korvane.load_workbook(str(src))
    rename(v)
    assert v.get_range_formulas("D1:D2", sheet="T") == [["SUM(Sales[Amt])"], ["ROWS(Sales)"]]
    out = tmp_path / "renamed.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    assert [book["T"]["D1"].value, book["T"]["D2"].value] == ["=SUM(Sales[Amt])", "=ROWS(Sales)"]
    names = names_of(book)
    assert names[(None, "TabTotal")] == "SUM(Sales[Amt])"
    assert names[("T", "TabLocal")] == "MAX(Sales[Amt])"
    assert [t.displayName for t in book["T"].tables.values()] == ["Sales"]
    values = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)["T"]
    assert [values["D1"].value, values["D3"].value] == [3, 5]


def test_a_copied_sheet_takes_a_table_of_its_own_named_by_its_formulas(tmp_path):
    src = tmp_path / "src.xlsx"
    workbook(src)
    v = korvane.load_workbook(str(src))
    v.copy_sheet("T", "T2")
    v.set_sheet("T2")
    v.set_cell(3, 2, 20)  # the copy's own table changes; the source's does not
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    copied = list(book["T2"].tables.values())
    assert len(copied) == 1
    new_name = copied[0].displayName
    assert new_name.lower() != "table1" and copied[0].name == new_name
    assert book["T2"]["D1"].value == f"=SUM({new_name}[Amt])"
    assert book["T"]["D1"].value == "=SUM(Table1[Amt])"
    with zipfile.ZipFile(out) as z:
        table_names = [n for n in z.namelist() if n.startswith("xl/tables/")]
    assert len(table_names) == 2
    values = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)
    assert values["T"]["D1"].value == 3
    assert values["T2"]["D1"].value == 21


def layout_workbook(path):
    """Sheet Src with what a copy must take along beyond its cells: conditional formats (a
    cell rule, a color scale, an expression naming the sheet), two notes, an outside link and a
    link into the workbook, margins, orientation and a page header, a print area and print
    titles over a row and a column, frozen panes, a column width and a row height, a sheet-scope
    name the engine reads and one naming another workbook, which it does not."""
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, FormulaRule
    from openpyxl.styles import PatternFill
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "Src"
    for r in range(1, 11):
        s.cell(r, 1, r)
        s.cell(r, 2, r * 2)
    s["C1"] = "=SUM(Local)"
    red = PatternFill("solid", start_color="FFFF0000")
    s.conditional_formatting.add("A1:A10", CellIsRule(operator="greaterThan", formula=["5"], fill=red))
    s.conditional_formatting.add("B1:B10", ColorScaleRule(start_type="min", start_color="FF00FF00",
                                                          end_type="max", end_color="FFFF0000"))
    s.conditional_formatting.add("A1:B10", FormulaRule(formula=["$A1>Src!$A$3"], fill=red))
    s["A1"].comment = Comment("first note", "me")
    s["B2"].comment = Comment("second note", "me")
    s["A3"].hyperlink = "https://example.com/x"
    s["A4"].hyperlink = openpyxl.worksheet.hyperlink.Hyperlink(ref="A4", location="Src!B5")
    s.page_setup.orientation = "landscape"
    s.page_margins.left = 1.5
    s.oddHeader.center.text = "Head"
    s.print_area = "A1:C10"
    s.print_title_rows = "1:1"
    s.print_title_cols = "A:A"
    s.freeze_panes = "B2"
    s.sheet_view.tabSelected = True
    s.column_dimensions["A"].width = 30
    s.row_dimensions[2].height = 40
    s.defined_names["Local"] = DefinedName("Local", attr_text="Src!$A$1:$A$10")
    s.defined_names["Ext"] = DefinedName("Ext", attr_text="[1]Other!$A$1")
    wb.save(path)


def sheet_layout(ws):
    """What a sheet holds beyond its values, as openpyxl reads it."""
    return {
        "formats": sorted((str(cf.sqref), r.type, tuple(r.formula or ())) for cf in ws.conditional_formatting
                          for r in cf.rules),
        "notes": {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment},
        "links": sorted((h.ref, h.target, h.location) for h in ws._hyperlinks) if ws._hyperlinks else
                 sorted((c.coordinate, c.hyperlink.target, c.hyperlink.location)
                        for row in ws.iter_rows() for c in row if c.hyperlink),
        "orientation": ws.page_setup.orientation,
        "left_margin": ws.page_margins.left,
        "header": ws.oddHeader.center.text,
        "frozen": ws.freeze_panes,
        "width_a": ws.column_dimensions["A"].width,
        "height_2": ws.row_dimensions[2].height,
        "print_area": ws.print_area,
        "print_titles": (ws.print_title_rows, ws.print_title_cols),
    }


def copy_in_macro(v):
    v.run('Sub M()\nSheets("Src").Copy After:=Sheets("Src")\nEnd Sub', "M")
    return "Src (2)"


def copy_from_python(v):
    v.copy_sheet("Src", "Dup")
    return "Dup"


@pytest.mark.parametrize("copy", [copy_from_python, copy_in_macro], ids=["copy_sheet", "vba_copy"])
def test_a_copied_sheet_takes_its_formats_notes_links_and_print_settings(tmp_path, copy):
    src = tmp_path / "src.xlsx"
    layout_workbook(src)
    v = korvane.load_workbook(str(src))
    name = copy(v)
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    want = sheet_layout(book["Src"])
    got = sheet_layout(book[name])
    quoted = f"'{name}'" if " " in name else name
    # The print area and titles name the copy's own cells; everything else is as the source's.
    assert got.pop("print_area") == f"'{name}'!$A$1:$C$10"
    assert got.pop("print_titles") == ("$1:$1", "$A:$A")
    want.pop("print_area"), want.pop("print_titles")
    assert got == want
    assert want["notes"] == {"A1": "first note", "B2": "second note"}
    assert len(want["formats"]) == 3 and want["frozen"] == "B2"
    names = names_of(book)
    assert names[(name, "Local")] == f"{quoted}!$A$1:$A$10"
    assert (name, "Ext") in names
    # Only the source's tab is selected: a second selected tab would group the two sheets.
    assert [ws.sheet_view.tabSelected for ws in book.worksheets] == [True, None]
    # LibreOffice reads the copy's notes, formats and print ranges, and computes through its name
    # (it writes no panes from a headless conversion).
    lo = openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path))
    lo_copy = sheet_layout(lo[name])
    assert lo_copy["notes"] == {"A1": "first note", "B2": "second note"}
    assert len(lo_copy["formats"]) == 3
    assert lo_copy["print_titles"] == ("$1:$1", "$A:$A")
    assert openpyxl.load_workbook(libreoffice_roundtrip(out, tmp_path), data_only=True)[name]["C1"].value == 55


def test_libreoffice_reads_a_copied_sheet_of_a_feature_book_as_its_source(tmp_path):
    """The feature book of the save sweep (formats of every kind, validations, a merge, a note,
    links, names, print ranges, panes, hidden rows and columns, an array formula, a table with a
    totals row and a calculated column): LibreOffice reads the copy of its first sheet as it
    reads the sheet, but for the sheet's name in the ranges it shows (its chart reads the copy's
    cells), and the copy of the table as the table; the package stays well formed."""
    from test_save_libreoffice_roundtrip import describe, feature_book, package_faults
    src = tmp_path / "features.xlsx"
    feature_book(src)
    v = korvane.load_workbook(str(src))
    v.copy_sheet("Data", "Copy")
    v.copy_sheet("Table", "Copied table")
    out = tmp_path / "saved" / "features.xlsx"
    out.parent.mkdir()
    v.save_workbook(str(out))
    assert package_faults(out) == []
    seen = describe([out], tmp_path)[out]
    sheets = {s["name"]: s for s in seen["sheets"]}
    data, copy = sheets["Data"], sheets["Copy"]
    assert data["conditional"] and data["notes"] and data["frozen"] == [1, 1]
    as_source = json.loads(json.dumps(copy).replace("Copy.", "Data."))
    as_source.pop("name"), data.pop("name")
    assert as_source == data
    assert copy["charts"] == 1 and copy["shapes"] >= 2
    # The copied table keeps its totals row and calculated column under its new name.
    assert [t for t in seen["tables"] if t[0] != "Sales"] == [["Sales_2", "$'Copied table'.$A$1:$D$6", True, True]]
    table, copied = sheets["Table"], sheets["Copied table"]
    assert copied["cells"]["D3"]["v"] == table["cells"]["D3"]["v"] == 33
    assert copied["cells"]["D6"]["v"] == table["cells"]["D6"]["v"]


def chart_workbook(path, tmp_path):
    """Sheet Data (Item, Qty in A1:B5) with a chart of its own cells, a chart of Other!A1:A4
    and a picture; sheet Other with 1..4 in A1:A4."""
    from openpyxl.chart import BarChart, Reference
    from openpyxl.drawing.image import Image
    from PIL import Image as PilImage
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Qty"])
    for r in range(2, 6):
        ws.append([f"i{r}", r * 10])
    other = wb.create_sheet("Other")
    for r in range(1, 5):
        other.append([r])
    own = BarChart()
    own.add_data(Reference(ws, min_col=2, min_row=1, max_row=5), titles_from_data=True)
    own.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
    ws.add_chart(own, "D2")
    elsewhere = BarChart()
    elsewhere.add_data(Reference(other, min_col=1, min_row=1, max_row=4))
    ws.add_chart(elsewhere, "D20")
    png = tmp_path / "red.png"
    PilImage.new("RGB", (20, 10), (255, 0, 0)).save(png)
    ws.add_image(Image(str(png)), "L2")
    wb.save(path)


def chart_copy_in_macro(v):
    v.run('Sub M()\nSheets("Data").Copy After:=Sheets("Other")\nActiveSheet.Name = "Dup"\nEnd Sub', "M")


def chart_copy_of_a_copy(v):
    v.copy_sheet("Data", "Mid")
    v.copy_sheet("Mid", "Dup")


def chart_copy_after_renames(v):
    v.rename_sheet("Other", "Elsewhere")
    v.copy_sheet("Data", "Dup")
    v.rename_sheet("Data", "Origin")


@pytest.mark.parametrize("steps", [lambda v: v.copy_sheet("Data", "Dup"), chart_copy_in_macro,
                                   chart_copy_of_a_copy, chart_copy_after_renames],
                         ids=["copy_sheet", "vba_copy", "copy_of_copy", "renames"])
def test_a_copied_sheet_takes_its_charts_and_pictures(tmp_path, steps):
    """The copy gets a drawing and charts of its own: a chart that read the source's cells reads
    the copy's, one that read another sheet still reads it (under its new name), and the
    picture shares the source's image. LibreOffice reopening the file sees them so."""
    from test_save_libreoffice_roundtrip import describe, package_faults
    src = tmp_path / "src.xlsx"
    chart_workbook(src, tmp_path)
    v = korvane.load_workbook(str(src))
    steps(v)
    out = tmp_path / "saved" / "copied.xlsx"
    out.parent.mkdir()
    v.save_workbook(str(out))
    assert package_faults(out) == []
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
    assert len([n for n in names if n.startswith("xl/media/")]) == 1
    sheets = {s["name"]: s for s in describe([out], tmp_path)[out]["sheets"]}
    other = "Elsewhere" if "Elsewhere" in sheets else "Other"
    dup = sheets["Dup"]
    assert (dup["charts"], dup["shapes"]) == (2, 3)
    assert dup["chart_ranges"] == sorted([["$Dup.$A$1:$B$5"], [f"${other}.$A$1:$A$4"]])
    source = sheets.get("Origin", sheets.get("Data"))
    if source is not None:
        assert source["chart_ranges"] == sorted([[f"${source['name']}.$A$1:$B$5"], [f"${other}.$A$1:$A$4"]])


THREADS = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
FIRST, REPLY, PERSON = ("{%s-AAAA-4AAA-8AAA-AAAAAAAAAAAA}" % ("A" * 8), "{%s-BBBB-4BBB-8BBB-BBBBBBBBBBBB}" % ("B" * 8),
                        "{%s-1111-4111-8111-111111111111}" % ("1" * 8))


def thread_workbook(path, other_sheet=None):
    """Sheet Src with a comment thread on A1 (a comment and a reply by one person), as Excel
    writes it: the thread part, the person list, and the note that stands for the thread in
    older programs, whose author names the thread's first comment. With `other_sheet`, a second
    sheet of that name without notes follows."""
    import shutil
    from openpyxl.comments import Comment
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Src"
    ws["A1"] = 1
    ws["A1"].comment = Comment("[Threaded comment]\n\nFirst\n    Reply:\n        Second", f"tc={FIRST}")
    if other_sheet:
        wb.create_sheet(other_sheet)
    plain = path.with_suffix(".plain.xlsx")
    wb.save(plain)
    thread = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<ThreadedComments xmlns="{THREADS}">'
              f'<threadedComment ref="A1" dT="2024-01-02T10:00:00.00" personId="{PERSON}" id="{FIRST}">'
              f'<text>First</text></threadedComment>'
              f'<threadedComment ref="A1" dT="2024-01-02T11:00:00.00" personId="{PERSON}" id="{REPLY}" '
              f'parentId="{FIRST}"><text>Second</text></threadedComment></ThreadedComments>')
    persons = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<personList xmlns="{THREADS}">'
               f'<person displayName="Ann" id="{PERSON}" userId="Ann" providerId="None"/></personList>')
    rel = '<Relationship Id="rId{}" Type="http://schemas.microsoft.com/office/2017/10/relationships/{}" Target="{}"/>'
    with zipfile.ZipFile(plain) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name in src.namelist():
            data = src.read(name).decode() if name.endswith((".xml", ".rels")) else src.read(name)
            if name == "[Content_Types].xml":
                data = data.replace("</Types>", '<Override PartName="/xl/threadedComments/threadedComment1.xml" '
                                    'ContentType="application/vnd.ms-excel.threadedcomments+xml"/>'
                                    '<Override PartName="/xl/persons/person.xml" '
                                    'ContentType="application/vnd.ms-excel.person+xml"/></Types>')
            elif name == "xl/worksheets/_rels/sheet1.xml.rels":
                data = data.replace("</Relationships>", rel.format(90, "threadedComment",
                                                                   "../threadedComments/threadedComment1.xml")
                                    + "</Relationships>")
            elif name == "xl/_rels/workbook.xml.rels":
                data = data.replace("</Relationships>", rel.format(90, "person", "persons/person.xml") + "</Relationships>")
            out.writestr(name, data)
        out.writestr("xl/threadedComments/threadedComment1.xml", thread)
        out.writestr("xl/persons/person.xml", persons)


@pytest.mark.parametrize("copy", [copy_from_python, copy_in_macro], ids=["copy_sheet", "vba_copy"])
def test_a_copied_sheet_takes_its_comment_threads_under_ids_of_their_own(tmp_path, copy):
    """The copy's thread part holds the source's comments and replies under new ids, the reply
    still answering the first comment, and the copy's note names the new first comment; the
    source's thread and note keep theirs. LibreOffice reads the note on both sheets."""
    import posixpath
    import re
    from test_save_libreoffice_roundtrip import describe, package_faults
    src = tmp_path / "src.xlsx"
    thread_workbook(src)
    v = korvane.load_workbook(str(src))
    name = copy(v)
    out = tmp_path / "saved" / "copied.xlsx"
    out.parent.mkdir()
    v.save_workbook(str(out))
    assert package_faults(out) == []
    with zipfile.ZipFile(out) as z:
        book = re.findall(r'<sheet name="([^"]*)"[^>]*r:id="([^"]*)"', z.read("xl/workbook.xml").decode())
        targets = dict(re.findall(r'Id="([^"]*)"[^>]*Target="([^"]*)"', z.read("xl/_rels/workbook.xml.rels").decode()))

        def part(sheet, kind):
            sheet_part = posixpath.normpath(posixpath.join("xl", targets[dict(book)[sheet]].lstrip("/")))
            rels = z.read(posixpath.join(posixpath.dirname(sheet_part), "_rels",
                                         posixpath.basename(sheet_part) + ".rels")).decode()
            (target,) = re.findall(rf'Type="[^"]*/{kind}" Target="([^"]*)"', rels)
            path = target[1:] if target.startswith("/") else posixpath.join(posixpath.dirname(sheet_part), target)
            return z.read(posixpath.normpath(path)).decode()

        def thread_ids(sheet):
            text = part(sheet, "threadedComment")
            ids = re.findall(r'<threadedComment [^>]*\bid="([^"]*)"', text)
            parents = re.findall(r'parentId="([^"]*)"', text)
            authors = re.findall(r"<author>tc=([^<]*)</author>", part(sheet, "comments"))
            return ids, parents, authors, re.findall(r"<text>([^<]*)</text>", text)

        assert thread_ids("Src") == ([FIRST, REPLY], [FIRST], [FIRST], ["First", "Second"])
        ids, parents, authors, texts = thread_ids(name)
        assert texts == ["First", "Second"] and not {FIRST, REPLY} & set(ids) and len(set(ids)) == 2
        assert parents == [ids[0]] and authors == [ids[0]]
    sheets = {s["name"]: s for s in describe([out], tmp_path)[out]["sheets"]}
    assert sheets[name]["notes"] == sheets["Src"]["notes"] and sheets["Src"]["notes"]


def copy_then_remove_source(v):
    v.copy_sheet("Src", "Dup")
    v.run('Sub M()\nApplication.DisplayAlerts = False\nSheets("Src").Delete\nEnd Sub', "M")


def copy_of_a_copy(v):
    v.copy_sheet("Src", "Mid")
    v.copy_sheet("Mid", "Dup")


def copy_then_rename(v):
    v.copy_sheet("Src", "First")
    v.rename_sheet("First", "Dup")


@pytest.mark.parametrize("steps", [copy_then_remove_source, copy_of_a_copy, copy_then_rename],
                         ids=["source_removed", "copy_of_copy", "renamed_copy"])
def test_a_copy_keeps_its_notes_links_and_print_titles_through_later_sheet_changes(tmp_path, steps):
    src = tmp_path / "src.xlsx"
    layout_workbook(src)
    v = korvane.load_workbook(str(src))
    steps(v)
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    from test_save_libreoffice_roundtrip import package_faults
    assert package_faults(out) == []
    got = sheet_layout(openpyxl.load_workbook(out)["Dup"])
    assert got["notes"] == {"A1": "first note", "B2": "second note"}
    assert ("A3", "https://example.com/x", None) in got["links"]
    assert got["print_titles"] == ("$1:$1", "$A:$A") and got["print_area"] == "'Dup'!$A$1:$C$10"
    assert len(got["formats"]) == 3


def test_a_copy_whose_rows_moved_after_copying_is_saved_without_the_source_layout(tmp_path):
    """Rows inserted into the copy move its cells, while the source's part still names the old
    places: the copy is saved as before, from the model alone, rather than with formats and
    notes over the wrong cells."""
    src = tmp_path / "src.xlsx"
    layout_workbook(src)
    v = korvane.load_workbook(str(src))
    v.copy_sheet("Src", "Dup")
    v.insert_rows(1, 2, sheet="Dup")
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    book = openpyxl.load_workbook(out)
    assert book["Dup"]["A3"].value == 1
    assert sheet_layout(book["Dup"])["links"] == []


SOURCE_EDITS = {
    "insert_rows": lambda v: v.insert_rows(2, 1, sheet="Src"),
    "delete_rows": lambda v: v.delete_rows(2, 1, sheet="Src"),
    "insert_cols": lambda v: v.insert_cols(1, 2, sheet="Src"),
}


@pytest.mark.parametrize("edit", SOURCE_EDITS.values(), ids=SOURCE_EDITS.keys())
def test_a_sheet_copied_after_its_rows_or_columns_moved_takes_its_layout_as_it_stands(tmp_path, edit):
    """Rows or columns inserted or deleted in the source before the copy: the copy's conditional
    formats, notes and links are on the cells the source's are on after the edit (a later edit
    of the source does not move them), as saving the edited source alone shows; the package is
    well formed."""
    from test_save_libreoffice_roundtrip import package_faults
    src = tmp_path / "src.xlsx"
    layout_workbook(src)
    alone = korvane.load_workbook(str(src))
    edit(alone)
    alone.save_workbook(str(tmp_path / "alone.xlsx"))
    want = sheet_layout(openpyxl.load_workbook(tmp_path / "alone.xlsx")["Src"])
    v = korvane.load_workbook(str(src))
    edit(v)
    v.copy_sheet("Src", "Dup")
    v.insert_rows(1, 3, sheet="Src")
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    got = sheet_layout(openpyxl.load_workbook(out)["Dup"])
    assert got.pop("print_area") == want.pop("print_area").replace("'Src'!", "'Dup'!").replace("Src!", "'Dup'!")
    got.pop("print_titles"), want.pop("print_titles")
    assert got == want
    assert got["notes"] and got["links"] and len(got["formats"]) == 3


def test_libreoffice_reads_a_copy_made_after_a_row_insert_as_the_source(tmp_path):
    """A row inserted at 2 moves the note on B2 to B3: LibreOffice reads the copy's notes and
    conditional formats on the same cells as the source's."""
    from test_save_libreoffice_roundtrip import describe, package_faults
    src = tmp_path / "src.xlsx"
    layout_workbook(src)
    v = korvane.load_workbook(str(src))
    v.insert_rows(2, 1, sheet="Src")
    v.copy_sheet("Src", "Dup")
    out = tmp_path / "saved" / "copied.xlsx"
    out.parent.mkdir()
    v.save_workbook(str(out))
    assert package_faults(out) == []
    sheets = {s["name"]: s for s in describe([out], tmp_path)[out]["sheets"]}
    source, copy = sheets["Src"], sheets["Dup"]
    assert copy["notes"] == source["notes"] == {"$A$1": "first note", "$B$3": "second note"}
    assert copy["links"] == source["links"]
    assert len(copy["conditional"]) == len(source["conditional"]) == 3
    assert json.dumps(copy["conditional"]).replace("Dup", "Src") == json.dumps(source["conditional"])


@pytest.mark.parametrize("edit, own, other", [
    (lambda v: v.insert_rows(1, 2, sheet="Data"), "$Dup.$A$3:$B$7", "$Other.$A$1:$A$4"),
    (lambda v: v.insert_cols(1, 1, sheet="Data"), "$Dup.$B$1:$C$5", "$Other.$A$1:$A$4"),
    (lambda v: (v.insert_rows(1, 1, sheet="Data"), v.insert_rows(1, 2, sheet="Other")),
     "$Dup.$A$2:$B$6", "$Other.$A$3:$A$6"),
], ids=["rows", "columns", "both_sheets"])
def test_a_sheet_copied_after_its_rows_moved_takes_its_charts_reading_the_copy(tmp_path, edit, own, other):
    """The copy's charts read the copy's cells where the source's charts read the source's after
    the edit, and sit where the source's do; a source edit after the copy moves neither."""
    import re
    from test_save_libreoffice_roundtrip import describe, package_faults
    src = tmp_path / "src.xlsx"
    chart_workbook(src, tmp_path)
    v = korvane.load_workbook(str(src))
    edit(v)
    v.copy_sheet("Data", "Dup")
    out = tmp_path / "saved" / "copied.xlsx"
    out.parent.mkdir()
    v.save_workbook(str(out))
    assert package_faults(out) == []
    sheets = {s["name"]: s for s in describe([out], tmp_path)[out]["sheets"]}
    dup, data = sheets["Dup"], sheets["Data"]
    assert (dup["charts"], dup["shapes"]) == (2, 3)
    assert dup["chart_ranges"] == sorted([[own], [other]])
    assert data["chart_ranges"] == sorted([[own.replace("Dup", "Data")], [other]])
    with zipfile.ZipFile(out) as z:
        drawings = [z.read(n).decode() for n in sorted(z.namelist()) if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n)]
    anchors = [re.findall(r"<(?:xdr:)?from><(?:xdr:)?col>(\d+)</(?:xdr:)?col>.*?<(?:xdr:)?row>(\d+)</", d) for d in drawings]
    assert len(anchors) == 2 and anchors[0] == anchors[1] and anchors[0]



def test_a_comment_thread_copied_after_a_row_insert_is_on_the_moved_cell(tmp_path):
    import re
    from test_save_libreoffice_roundtrip import package_faults
    src = tmp_path / "src.xlsx"
    thread_workbook(src)
    v = korvane.load_workbook(str(src))
    v.insert_rows(1, 1, sheet="Src")
    v.copy_sheet("Src", "Dup")
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    with zipfile.ZipFile(out) as z:
        threads = [z.read(n).decode() for n in sorted(z.namelist()) if n.startswith("xl/threadedComments/")]
    assert len(threads) == 2
    assert [re.findall(r'<threadedComment [^>]*\bref="([^"]*)"', t) for t in threads] == [["A2", "A2"]] * 2
    book = openpyxl.load_workbook(out)
    assert [c.coordinate for row in book["Dup"].iter_rows() for c in row if c.comment] == ["A2"]
