"""What a save keeps of a worksheet's layout in a workbook a spreadsheet program (or openpyxl)
wrote: row and column grouping, hidden rows and columns, heights and widths, the frozen pane,
page breaks, print titles and area, merged ranges and protected ranges; unchanged by a save
with or without a cell edit, and moved as a spreadsheet program moves them by row and column
insertions and deletions. The saved files are read with openpyxl, and once through LibreOffice."""
import re
import subprocess
import zipfile

import openpyxl
import pytest
from openpyxl.worksheet.pagebreak import Break
from openpyxl.worksheet.properties import Outline

import korvane
from test_file_syntax_oracle import soffice


def grouped_workbook(path):
    """Rows 5-8 grouped and collapsed (hidden, the summary row 9 marked collapsed), rows 12-15 a
    group holding the group 13-14; columns C:D grouped and collapsed (summary column E), F hidden;
    custom widths and a height; frozen rows 1-2 and column A; manual page breaks above row 11
    and left of column E; a landscape page setup; print titles, a print area, a merged range, and (written into the part,
    as openpyxl writes none of them) the depth of the column outline, a range that the sheet's protection lets users edit and cells
    whose error markers were dismissed."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 21):
        for c in range(1, 9):
            ws.cell(r, c, r * 100 + c)
    ws.row_dimensions.group(5, 8, outline_level=1, hidden=True)
    ws.row_dimensions[9].collapsed = True
    ws.row_dimensions.group(12, 15, outline_level=1)
    ws.row_dimensions.group(13, 14, outline_level=2)
    ws.column_dimensions.group("C", "D", outline_level=1, hidden=True)
    ws.column_dimensions["E"].collapsed = True
    ws.column_dimensions["B"].width = 25
    ws.column_dimensions["F"].hidden = True
    ws.column_dimensions["G"].width = 5
    ws.row_dimensions[3].height = 40
    ws.sheet_properties.outlinePr = Outline(summaryBelow=True, summaryRight=True)
    ws.sheet_format.outlineLevelRow = 2
    ws.freeze_panes = "B3"
    ws.row_breaks.append(Break(id=10))
    ws.col_breaks.append(Break(id=4))
    ws.print_title_rows = "1:2"
    ws.print_area = "A1:H20"
    ws.merge_cells("E17:F18")
    ws.page_setup.orientation = "landscape"
    ws.page_setup.paperSize = 9
    ws.page_setup.fitToWidth = 1
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        entries = {n: z.read(n) for n in z.namelist()}
    part = entries["xl/worksheets/sheet1.xml"].decode()
    part = part.replace('outlineLevelRow="2"', 'outlineLevelRow="2" outlineLevelCol="1"', 1)
    # A spreadsheet program's page setup points at its printer's settings as well.
    part = part.replace("<pageSetup ", '<pageSetup xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
                        'relationships" r:id="rId7" ', 1)
    part = part.replace("</sheetData>", '</sheetData><protectedRanges><protectedRange sqref="G10:G12" name="Entry"/>'
                        '</protectedRanges>', 1)
    part = part.replace("</worksheet>", '<ignoredErrors><ignoredError sqref="A2 A11:B12" numberStoredAsText="1"/>'
                        '</ignoredErrors></worksheet>', 1)
    entries["xl/worksheets/sheet1.xml"] = part.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in entries.items():
            z.writestr(n, data)


def layout(path, sheet="Data"):
    """The layout of a sheet as openpyxl reads it back from a file."""
    ws = openpyxl.load_workbook(path)[sheet]
    rows = {r: (d.outlineLevel or 0, bool(d.hidden), bool(d.collapsed)) for r, d in ws.row_dimensions.items()
            if d.outlineLevel or d.hidden or d.collapsed}
    heights = {r: d.height for r, d in ws.row_dimensions.items() if d.customHeight}
    cols, widths = {}, {}
    for d in ws.column_dimensions.values():
        for c in range(d.min, d.max + 1):
            if d.outlineLevel or d.hidden or d.collapsed:
                cols[c] = (d.outlineLevel or 0, bool(d.hidden), bool(d.collapsed))
            if d.customWidth and d.width:
                widths[c] = d.width
    pane = ws.sheet_view.pane
    return {
        "rows": rows,
        "heights": heights,
        "cols": cols,
        "widths": widths,
        "depths": (ws.sheet_format.outlineLevelRow, ws.sheet_format.outlineLevelCol),
        "summary": (ws.sheet_properties.outlinePr.summaryBelow, ws.sheet_properties.outlinePr.summaryRight),
        "pane": pane and (pane.topLeftCell, pane.xSplit, pane.ySplit, pane.state),
        "row_breaks": [b.id for b in ws.row_breaks.brk],
        "col_breaks": [b.id for b in ws.col_breaks.brk],
        "print": (ws.print_title_rows, str(ws.print_area)),
        "merged": [str(r) for r in ws.merged_cells.ranges],
        "page": (ws.page_setup.orientation, ws.page_setup.paperSize, ws.page_setup.fitToWidth),
        "protected": sqrefs(path, "protectedRange"),
        "ignored": sqrefs(path, "ignoredError"),
    }


def sheet_part(path):
    with zipfile.ZipFile(path) as z:
        return z.read("xl/worksheets/sheet1.xml").decode()


def sqrefs(path, element):
    """The sqref of each such element of the first sheet's part (openpyxl reads neither)."""
    return re.findall(r'<%s\b[^>]*\bsqref="([^"]*)"' % element, sheet_part(path))


SOURCE = {
    "rows": {5: (1, True, False), 6: (1, True, False), 7: (1, True, False), 8: (1, True, False),
             9: (0, False, True), 12: (1, False, False), 13: (2, False, False), 14: (2, False, False),
             15: (1, False, False)},
    "heights": {3: 40},
    "cols": {3: (1, True, False), 4: (1, True, False), 5: (0, False, True), 6: (0, True, False)},
    "widths": {2: 25, 3: 13, 4: 13, 5: 13, 6: 13, 7: 5},  # openpyxl gives grouped and hidden columns 13
    "depths": (2, 1),
    "summary": (True, True),
    "pane": ("B3", 1, 2, "frozen"),
    "row_breaks": [10],
    "col_breaks": [4],
    "print": ("$1:$2", "'Data'!$A$1:$H$20"),
    "merged": ["E17:F18"],
    "page": ("landscape", 9, 1),
    "protected": ["G10:G12"],
    "ignored": ["A2 A11:B12"],
}


def changed(**parts):
    return {**SOURCE, **parts}


H, C, S = (1, True, False), (0, False, True), (2, False, False)
L1 = (1, False, False)

# What each edit leaves, as a spreadsheet program moves it (LibreOffice moves the groups, breaks,
# widths, print titles and merged ranges this way; the frozen pane keeps its rows frozen).
EDITS = [
    ("saved as loaded", lambda v: None, SOURCE),
    ("a cell edited", lambda v: v.set_cell(2, 2, "x"), SOURCE),
    ("two rows inserted above the groups", lambda v: v.insert_rows(3, 2), changed(
        rows={7: H, 8: H, 9: H, 10: H, 11: C, 14: L1, 15: S, 16: S, 17: L1}, heights={5: 40},
        row_breaks=[12], print=("$1:$2", "'Data'!$A$1:$H$22"), merged=["E19:F20"], protected=["G12:G14"],
        ignored=["A2 A13:B14"])),
    ("a row inserted inside the outer group", lambda v: v.insert_rows(13), changed(
        rows={**{r: SOURCE["rows"][r] for r in range(5, 10)}, 12: L1, 13: L1, 14: S, 15: S, 16: L1},
        print=("$1:$2", "'Data'!$A$1:$H$21"), merged=["E18:F19"])),
    ("a row inserted among the frozen ones", lambda v: v.insert_rows(2), changed(
        rows={6: H, 7: H, 8: H, 9: H, 10: C, 13: L1, 14: S, 15: S, 16: L1}, heights={4: 40},
        pane=("B4", 1, 3, "frozen"), row_breaks=[11], print=("$1:$3", "'Data'!$A$1:$H$21"), merged=["E18:F19"],
        protected=["G11:G13"], ignored=["A3 A12:B13"])),
    ("grouped rows deleted", lambda v: v.delete_rows(6, 2), changed(
        rows={5: H, 6: H, 7: C, 10: L1, 11: S, 12: S, 13: L1}, row_breaks=[8],
        print=("$1:$2", "'Data'!$A$1:$H$18"), merged=["E15:F16"], protected=["G8:G10"], ignored=["A2 A9:B10"])),
    ("the inner group deleted", lambda v: v.delete_rows(13, 2), changed(
        rows={**{r: SOURCE["rows"][r] for r in range(5, 10)}, 12: L1, 13: L1}, depths=(1, 1),
        print=("$1:$2", "'Data'!$A$1:$H$18"), merged=["E15:F16"])),
    ("the row below a break and a protected range deleted", lambda v: v.delete_rows(10, 3), changed(
        rows={**{r: SOURCE["rows"][r] for r in range(5, 10)}, 10: S, 11: S, 12: L1}, row_breaks=[],
        print=("$1:$2", "'Data'!$A$1:$H$17"), merged=["E14:F15"], protected=[], ignored=["A2"])),
    ("a column inserted inside the grouped columns", lambda v: v.insert_cols(4), changed(
        cols={3: (1, True, False), 4: (1, True, False), 5: (1, True, False), 6: C, 7: (0, True, False)},
        widths={2: 25, 3: 13, 4: 13, 5: 13, 6: 13, 7: 13, 8: 5}, col_breaks=[5],
        print=("$1:$2", "'Data'!$A$1:$I$20"), merged=["F17:G18"], protected=["H10:H12"])),
    ("a column inserted before the frozen one", lambda v: v.insert_cols(1), changed(
        cols={4: (1, True, False), 5: (1, True, False), 6: C, 7: (0, True, False)},
        widths={3: 25, 4: 13, 5: 13, 6: 13, 7: 13, 8: 5}, pane=("C3", 2, 2, "frozen"), col_breaks=[5],
        print=("$1:$2", "'Data'!$B$1:$I$20"), merged=["F17:G18"], protected=["H10:H12"], ignored=["B2 B11:C12"])),
    ("grouped columns deleted", lambda v: v.delete_cols(3, 2), changed(
        cols={3: C, 4: (0, True, False)}, widths={2: 25, 3: 13, 4: 13, 5: 5}, depths=(2, 0), col_breaks=[2],
        print=("$1:$2", "'Data'!$A$1:$F$20"), merged=["C17:D18"], protected=["E10:E12"])),
]


@pytest.mark.parametrize("name,edit,expected", EDITS, ids=[e[0] for e in EDITS])
def test_layout_survives_and_follows_edits(tmp_path, name, edit, expected):
    src = tmp_path / "grouped.xlsx"
    grouped_workbook(src)
    assert layout(src) == SOURCE
    v = korvane.load_workbook(str(src))
    edit(v)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    assert layout(out) == expected


def libreoffice_copy(path, tmp_path, name):
    out = tmp_path / name
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "xlsx", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    return out / path.name


def test_a_libreoffice_file_keeps_its_groups_through_edits_and_libreoffice_reads_them(tmp_path):
    src = tmp_path / "grouped.xlsx"
    grouped_workbook(src)
    lo_src = libreoffice_copy(src, tmp_path, "from_lo")
    # LibreOffice writes every row and column with all its attributes, outline levels included.
    assert 'outlineLevel="2"' in sheet_part(lo_src)
    v = korvane.load_workbook(str(lo_src))
    v.insert_rows(3, 2)
    v.insert_cols(4)
    out = tmp_path / "saved" / "grouped.xlsx"
    out.parent.mkdir()
    v.save_workbook(str(out))
    back = libreoffice_copy(out, tmp_path, "back")
    for path in (out, back):
        got = layout(path)
        assert got["rows"] == {7: H, 8: H, 9: H, 10: H, 14: L1, 15: S, 16: S, 17: L1}, path
        assert {c: lvl for c, lvl in got["cols"].items()} == {3: (1, True, False), 4: (1, True, False),
                                                           5: (1, True, False), 7: (0, True, False)}, path
        assert got["depths"] == (2, 1), path
        assert got["merged"] == ["F19:G20"], path
        assert got["row_breaks"] == [12] and got["col_breaks"] == [5], path


def test_outline_levels_are_written_on_rows_and_columns_without_other_attributes(tmp_path):
    # A group of rows that are neither hidden nor sized: only their outline level makes them
    # appear in the part; so does a grouped column with only a level.
    src = tmp_path / "plain.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 1
    ws.row_dimensions.group(30, 31, outline_level=3)
    wb.save(src)
    with zipfile.ZipFile(src) as z:
        entries = {n: z.read(n) for n in z.namelist()}
    part = entries["xl/worksheets/sheet1.xml"].decode()
    assert "<cols>" not in part
    part = part.replace("<sheetData>", '<cols><col min="10" max="11" outlineLevel="2"/></cols><sheetData>', 1)
    entries["xl/worksheets/sheet1.xml"] = part.encode()
    with zipfile.ZipFile(src, "w") as z:
        for n, data in entries.items():
            z.writestr(n, data)
    v = korvane.load_workbook(str(src))
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    part = sheet_part(out)
    assert '<row r="30" outlineLevel="3">' in part and '<row r="31" outlineLevel="3">' in part
    assert '<col min="10" max="11" outlineLevel="2"/>' in part
    got = layout(out, ws.title)
    assert got["rows"] == {30: (3, False, False), 31: (3, False, False)}
    assert got["cols"] == {10: (2, False, False), 11: (2, False, False)}


CARRIED = ('<sheetCalcPr fullCalcOnLoad="1"/>',
           '<sortState ref="A2:B9"><sortCondition descending="1" ref="B2:B9"/></sortState>',
           '<customSheetViews><customSheetView guid="{1D2E3F40-0000-4000-8000-000000000001}" scale="80">'
           '<selection activeCell="B3" sqref="B3"/></customSheetView></customSheetViews>')


@pytest.mark.parametrize("edit,kept", [
    (lambda v: v.set_cell(1, 1, "x"), CARRIED),
    (lambda v: v.insert_rows(1, sheet="other"), CARRIED),
    # Row edits would leave the sort and the custom view over the wrong cells: only the
    # calculation setting, which names none, stays.
    (lambda v: v.insert_rows(1), CARRIED[:1]),
], ids=["a cell edited", "a row inserted on another sheet", "a row inserted"])
def test_calculation_sort_and_custom_views_are_carried(tmp_path, edit, kept):
    src = tmp_path / "carried.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 10):
        ws.cell(r, 1, r)
        ws.cell(r, 2, 10 - r)
    ws.merge_cells("D1:E1")
    wb.create_sheet("Other")["A1"] = 1
    wb.save(src)
    with zipfile.ZipFile(src) as z:
        entries = {n: z.read(n) for n in z.namelist()}
    part = entries["xl/worksheets/sheet1.xml"].decode()
    part = part.replace("</sheetData>", "</sheetData>" + CARRIED[0], 1)
    part = part.replace("<mergeCells", CARRIED[1] + CARRIED[2] + "<mergeCells", 1)
    assert all(c in part for c in CARRIED)
    entries["xl/worksheets/sheet1.xml"] = part.encode()
    with zipfile.ZipFile(src, "w") as z:
        for n, data in entries.items():
            z.writestr(n, data)
    v = korvane.load_workbook(str(src))
    edit(v)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    part = sheet_part(out)
    assert [c for c in CARRIED if c in part] == list(kept)
    # In the order the schema gives them: after the cells, before the merged ranges.
    assert part.index("</sheetData>") < part.index(CARRIED[0]) < part.index("<mergeCells")
    if len(kept) == 3:
        assert part.index(CARRIED[1]) < part.index(CARRIED[2]) < part.index("<mergeCells")
    assert openpyxl.load_workbook(out).active.merged_cells.ranges
