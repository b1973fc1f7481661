"""Pictures placed in cells keep their place when a loaded workbook is saved. Such a cell holds
#VALUE! with a vm attribute, a 1-based index into the value-metadata records of the workbook's
metadata part (which leads on to the rich-value parts). The index follows its cell through row
and column edits, moves and cuts (onto another sheet too), range sorts and sheet copies, and goes with
the cell's value when the cell is copied and pasted; writing or clearing the cell drops it, as the picture is replaced; an index naming no record of the metadata part
is not written. Before, every rewritten sheet lost the attribute and with it the pictures."""
import posixpath
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import korvane
from test_write_workbook import csv_grid, soffice

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"

# One value-metadata record, as a spreadsheet program writes it for a picture in a cell.
METADATA = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<metadata xmlns="{MAIN}" xmlns:xlrd="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">'
    '<metadataTypes count="1"><metadataType name="XLRICHVALUE" minSupportedVersion="120000" copy="1" '
    'pasteAll="1" pasteValues="1" merge="1" splitFirst="1" rowColShift="1" clearFormats="1" '
    'clearComments="1" assign="1" coerce="1"/></metadataTypes>'
    '<futureMetadata name="XLRICHVALUE" count="1"><bk><extLst><ext uri="{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}">'
    '<xlrd:rvb i="0"/></ext></extLst></bk></futureMetadata>'
    '<valueMetadata count="1"><bk><rc t="1" v="0"/></bk></valueMetadata></metadata>')


def sheet_xml(cells):
    rows = {}
    for ref, xml in cells:
        rows.setdefault(int("".join(ch for ch in ref if ch.isdigit())), []).append(xml)
    body = "".join(f'<row r="{r}">{"".join(rows[r])}</row>' for r in sorted(rows))
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{MAIN}"><sheetData>{body}</sheetData></worksheet>'


def build_book(path):
    """Sheet1: "x" in A1, a picture (vm="1") in B2, 3 in C3, and in C4 a cell naming a second
    record the metadata part does not have (vm="2"). Sheet2: 7 in A1."""
    sheet1 = sheet_xml([
        ("A1", '<c r="A1" t="inlineStr"><is><t>x</t></is></c>'),
        ("B2", '<c r="B2" t="e" vm="1"><v>#VALUE!</v></c>'),
        ("C3", '<c r="C3"><v>3</v></c>'),
        ("C4", '<c r="C4" t="e" vm="2"><v>#VALUE!</v></c>'),
    ])
    sheet2 = sheet_xml([("A1", '<c r="A1"><v>7</v></c>')])
    ct = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{ct}.sheet.main+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{ct}.worksheet+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet2.xml" ContentType="{ct}.worksheet+xml"/>'
            f'<Override PartName="/xl/metadata.xml" ContentType="{ct}.sheetMetadata+xml"/>'
            '</Types>',
        "_rels/.rels":
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">'
            f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="{MAIN}" xmlns:r="{REL}">'
            '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/><sheet name="Sheet2" sheetId="2" r:id="rId2"/>'
            '</sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_REL}">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/worksheet" Target="worksheets/sheet2.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}/sheetMetadata" Target="metadata.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet1,
        "xl/worksheets/sheet2.xml": sheet2,
        "xl/metadata.xml": METADATA,
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def saved_value_metadata(path):
    """{sheet name: {cell: vm}} of a saved package, and whether its metadata part is still
    there and related to the workbook."""
    with zipfile.ZipFile(path) as z:
        book = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels}
        related = any(r.get("Type") == f"{REL}/sheetMetadata" and
                      posixpath.normpath(posixpath.join("xl", r.get("Target"))) in z.namelist() for r in rels)
        out = {}
        for s in book.iter(f"{{{MAIN}}}sheet"):
            part = posixpath.normpath(posixpath.join("xl", targets[s.get(f"{{{REL}}}id")]))
            root = ET.fromstring(z.read(part))
            out[s.get("name")] = {c.get("r"): c.get("vm") for c in root.iter(f"{{{MAIN}}}c") if c.get("vm")}
    return out, related


def run(code):
    return lambda vm: vm.run("Sub Go()\n" + code + "\nEnd Sub", "Go")


# (edit, {sheet: {cell: vm}} after it)
CASES = {
    "no_edit": (lambda vm: None, {"Sheet1": {"B2": "1"}, "Sheet2": {}}),
    "other_cell_written": (lambda vm: vm.set_cell(3, 3, 4), {"Sheet1": {"B2": "1"}, "Sheet2": {}}),
    "row_inserted_above": (lambda vm: vm.insert_rows(1), {"Sheet1": {"B3": "1"}, "Sheet2": {}}),
    "column_inserted_before": (lambda vm: vm.insert_cols(2, 2), {"Sheet1": {"D2": "1"}, "Sheet2": {}}),
    "row_deleted_above": (lambda vm: vm.delete_rows(1), {"Sheet1": {"B1": "1"}, "Sheet2": {}}),
    "column_a_deleted": (lambda vm: vm.delete_cols(1), {"Sheet1": {"A2": "1"}, "Sheet2": {}}),
    "its_row_deleted": (lambda vm: vm.delete_rows(2), {"Sheet1": {}, "Sheet2": {}}),
    "its_column_deleted": (lambda vm: vm.delete_cols(2), {"Sheet1": {}, "Sheet2": {}}),
    "row_after_it_inserted": (lambda vm: vm.insert_rows(3), {"Sheet1": {"B2": "1"}, "Sheet2": {}}),
    "cells_below_shifted_up": (run('Range("B1").Delete Shift:=xlUp'), {"Sheet1": {"B1": "1"}, "Sheet2": {}}),
    "moved": (lambda vm: vm.move_range("B2", rows=3, cols=2), {"Sheet1": {"D5": "1"}, "Sheet2": {}}),
    "cut": (run('Range("B2").Cut Range("D5")'), {"Sheet1": {"D5": "1"}, "Sheet2": {}}),
    "cut_to_other_sheet": (run('Sheets("Sheet1").Range("B2").Cut Sheets("Sheet2").Range("C3")'),
                           {"Sheet1": {}, "Sheet2": {"C3": "1"}}),
    "overwritten": (lambda vm: vm.set_cell(2, 2, 5), {"Sheet1": {}, "Sheet2": {}}),
    "overwritten_in_a_range": (lambda vm: vm.set_range("A2:C2", [[1, 2, 3]]), {"Sheet1": {}, "Sheet2": {}}),
    "formula_entered": (lambda vm: vm.set_cell_formula(2, 2, "=C3*2"), {"Sheet1": {}, "Sheet2": {}}),
    "overwritten_by_a_macro": (run('Range("B2").Value = "text"'), {"Sheet1": {}, "Sheet2": {}}),
    "range_assigned_by_a_macro": (run('Range("A2:B3").Value = 0'), {"Sheet1": {}, "Sheet2": {}}),
    "cleared_by_a_macro": (run('Range("B2").ClearContents'), {"Sheet1": {}, "Sheet2": {}}),
    "pasted_over": (run('Range("A1").Copy Range("B2")'), {"Sheet1": {}, "Sheet2": {}}),
    # A copied picture is the cell's value: pasted with it, within the sheet or onto another,
    # by values too, but not by a paste of formats alone.
    "copied": (run('Range("B2").Copy Range("D5")'), {"Sheet1": {"B2": "1", "D5": "1"}, "Sheet2": {}}),
    "copied_with_its_row": (run('Range("A2:C2").Copy Range("A6")'), {"Sheet1": {"B2": "1", "B6": "1"}, "Sheet2": {}}),
    "copied_to_other_sheet": (run('Sheets("Sheet1").Range("B2").Copy Sheets("Sheet2").Range("C3")'),
                              {"Sheet1": {"B2": "1"}, "Sheet2": {"C3": "1"}}),
    "pasted_by_values": (run('Range("B2").Copy\nRange("E1").PasteSpecial Paste:=xlPasteValues'),
                         {"Sheet1": {"B2": "1", "E1": "1"}, "Sheet2": {}}),
    "pasted_by_formats": (run('Range("B2").Copy\nRange("E1").PasteSpecial Paste:=xlPasteFormats'),
                          {"Sheet1": {"B2": "1"}, "Sheet2": {}}),
    "pasted_by_active_sheet": (run('Range("B2").Copy\nSheets("Sheet2").Activate\nRange("A3").Select\nActiveSheet.Paste'),
                               {"Sheet1": {"B2": "1"}, "Sheet2": {"A3": "1"}}),
    # A1:B2 sorted by column A: the empty A2 goes first, and row 2's picture with it.
    "rows_sorted": (lambda vm: vm.sort_range("A1:B2", 1), {"Sheet1": {"B1": "1"}, "Sheet2": {}}),
    "rows_sorted_by_a_macro": (run('Range("A1:B2").Sort Key1:=Range("A1"), Order1:=xlAscending, Header:=xlNo'),
                               {"Sheet1": {"B1": "1"}, "Sheet2": {}}),
    "rows_sorted_in_place": (lambda vm: vm.sort_range("A1:B2", 1, descending=True),
                             {"Sheet1": {"B2": "1"}, "Sheet2": {}}),
    "overwrite_undone": (lambda vm: (vm.set_cell(2, 2, 5), vm.undo()), {"Sheet1": {"B2": "1"}, "Sheet2": {}}),
    "sheet_copied": (lambda vm: vm.copy_sheet("Sheet1", "Copy"),
                     {"Sheet1": {"B2": "1"}, "Sheet2": {}, "Copy": {"B2": "1"}}),
    "copied_then_row_inserted_in_copy": (lambda vm: (vm.copy_sheet("Sheet1", "Copy"), vm.insert_rows(1, sheet="Copy")),
                                         {"Sheet1": {"B2": "1"}, "Sheet2": {}, "Copy": {"B3": "1"}}),
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    path = tmp_path_factory.mktemp("in_cell_pictures") / "pictures.xlsx"
    build_book(path)
    return path


def save_after(source, edit, out):
    vm = korvane.load_workbook(str(source))
    edit(vm)
    vm.save_workbook(str(out))
    return out


@pytest.mark.parametrize("case", CASES)
def test_the_value_metadata_index_follows_its_cell(source, tmp_path, case):
    edit, expected = CASES[case]
    out = save_after(source, edit, tmp_path / "out.xlsx")
    found, related = saved_value_metadata(out)
    assert found == expected
    # The metadata part the indices name stays in the package, related to the workbook.
    assert related


def test_the_source_reads_as_expected(source):
    # The fixture itself: both indices as written, before any save.
    found, related = saved_value_metadata(source)
    assert found == {"Sheet1": {"B2": "1", "C4": "2"}, "Sheet2": {}}
    assert related


# The first sheet as LibreOffice reads it from the saved package, after some of the edits.
LIBREOFFICE_GRIDS = {
    "other_cell_written": [["x"], ["", "#VALUE!"], ["", "", "4"], ["", "", "#VALUE!"]],
    "row_inserted_above": [[], ["x"], ["", "#VALUE!"], ["", "", "3"], ["", "", "#VALUE!"]],
    "cut": [["x"], [], ["", "", "3"], ["", "", "#VALUE!"], ["", "", "", "#VALUE!"]],
    "sheet_copied": [["x"], ["", "#VALUE!"], ["", "", "3"], ["", "", "#VALUE!"]],
    "copied": [["x"], ["", "#VALUE!"], ["", "", "3"], ["", "", "#VALUE!"], ["", "", "", "#VALUE!"]],
}


@pytest.mark.parametrize("case", LIBREOFFICE_GRIDS)
def test_libreoffice_opens_the_saved_book(source, tmp_path, case):
    out = save_after(source, CASES[case][0], tmp_path / "out.xlsx")
    conv = tmp_path / "csv"
    subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                    "--convert-to", "csv", "--outdir", str(conv), str(out)],
                   check=True, capture_output=True, timeout=300)
    assert csv_grid(conv / "out.csv") == LIBREOFFICE_GRIDS[case]
