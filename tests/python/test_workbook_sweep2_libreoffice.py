"""Workbooks LibreOffice wrote with the features files keep beside their cells (lo_sweep2_books.py:
a pivot table with a chart on another sheet, validations from a named range with a name defined on
the workbook and again on one sheet, hidden and protected sheets, a laid-out report with merges,
rich text, cell styles, comments, links, a filtered table, print settings and conditional formats
reading another sheet, and a sheet of 20,000 rows) taken through the engine:

- loaded and recalculated (and read from the .ods copies): every cell is LibreOffice's value;
- inputs changed here and in LibreOffice, and recalculated;
- edited here (cells set, rows and columns inserted and deleted, sheets renamed, moved and
  copied), saved, opened and recalculated by LibreOffice: every cell LibreOffice computes is the
  engine's, the saved features are where the edits put them, and LibreOffice reads them back.

Cells where the engine keeps what Excel gives and LibreOffice differs are listed in EXPECTED with
the reason and the engine's own value."""
import re
import shutil
import zipfile

import openpyxl
import pytest

import korvane
from test_recalc_workbooks_libreoffice import differences, of_vm, stored
from test_workbook_sweep_libreoffice import (books_by_libreoffice, changed_input_differences, listed_differences,
                                             recalculation_differences, reopened_by_libreoffice)

BOOKS = ["pivot", "names", "layout", "big"]

_JOIN = "a truth value joined to a text reads TRUE (Excel); LibreOffice joins it as 1"
_PIVOT = ("the engine keeps a pivot table's cells as the file stored them (Excel shows them so until "
          "the pivot is refreshed); LibreOffice rebuilds the pivot from its grown source when it opens the file")
# (stage and book, sheet, cell): (reason, the engine's value).
EXPECTED = {
    ("layout", "Report", "H3"): (_JOIN, "20|TRUE"),
    ("changed layout", "Report", "H3"): (_JOIN, "20|TRUE"),
    ("edited layout", "Report", "I3"): (_JOIN, "20|TRUE"),
    ("edited layout", "Report 2", "I3"): (_JOIN, "20|TRUE"),
    ("edited pivot", "Pivot", "B7"): (_PIVOT, 44),
    ("edited pivot", "Pivot", "B9"): (_PIVOT, 59),
    ("edited pivot", "Pivot", "B10"): (_PIVOT, 205.75),
}


def unexpected(label, book, ours, theirs, stage=""):
    return listed_differences(EXPECTED, label, book, ours, theirs, stage)


def very_hidden(path, sheet):
    """LibreOffice has no very hidden state: the sheet its file marks hidden is marked so here."""
    tmp = path.with_suffix(".tmp")
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/workbook.xml":
                data = data.replace(f'name="{sheet}" sheetId="3" state="hidden"'.encode(),
                                    f'name="{sheet}" sheetId="3" state="veryHidden"'.encode())
                assert b"veryHidden" in data
            dst.writestr(item, data)
    shutil.move(tmp, path)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    out, manifest = books_by_libreoffice(tmp_path_factory, "lo_sweep2_books.py", BOOKS, 900)
    very_hidden(out / "names.xlsx", "Costs")
    return out, manifest


def test_recalculated_books_and_their_ods_copies_match_libreoffice(made, kvtool):
    bad = recalculation_differences(made[0], BOOKS, unexpected, kvtool)
    assert not bad, "\n".join(map(repr, bad))


def test_changed_inputs_recalculate_as_in_libreoffice(made):
    bad = changed_input_differences(*made, BOOKS, unexpected)
    assert not bad, "\n".join(map(repr, bad))


def edit_pivot(vm):
    vm.insert_rows(5, 2, sheet="Data")
    vm.set_range("A5:D6", [["North", "Figs", 4, 3.5], ["West", "Figs", 6, 2]], sheet="Data")
    vm.set_sheet("Data")
    vm.set_cell_formula(5, 5, "=C5*D5")
    vm.set_cell_formula(6, 5, "=C6*D6")
    vm.rename_sheet("Data", "Sales Data")
    vm.insert_rows(1, 1, sheet="Charts")
    vm.copy_sheet("Charts", "Charts Copy")


def edit_names(vm):
    vm.insert_rows(4, 1, sheet="Orders")
    vm.set_range("A4:C4", [[99, "Fig", 5]], sheet="Orders")
    vm.rename_sheet("Lists", "Fruit Lists")
    vm.move_sheet("Summary", 0)
    vm.insert_cols(1, 1, sheet="Costs")
    vm.copy_sheet("Orders", "Orders 2")
    vm.set_range("C2", [[40]], sheet="Orders 2")


def edit_layout(vm):
    vm.insert_rows(10, 2, sheet="Report")
    vm.insert_cols(2, 1, sheet="Report")
    vm.set_range("D4", [[15]], sheet="Report")
    vm.rename_sheet("Limits", "Score Limits")
    vm.move_sheet("Score Limits", 0)
    vm.copy_sheet("Report", "Report 2")


def edit_big(vm):
    vm.delete_rows(100, 50, sheet="Rows")
    vm.insert_cols(3, 1, sheet="Rows")
    vm.set_range("C2:C3", [["x"], [5]], sheet="Rows")
    vm.rename_sheet("Rows", "All Rows")
    vm.copy_sheet("Totals", "Totals 2")


EDITS = {"pivot": edit_pivot, "names": edit_names, "layout": edit_layout, "big": edit_big}


def style_names(z):
    xml = z.read("xl/styles.xml").decode()
    return {int(i): n for n, i in re.findall(r'<cellStyle [^>]*?name="([^"]*)"[^>]*?xfId="(\d+)"', xml)}


def features(path):
    """What a file keeps beside its values: names, the chart series' ranges and pivot sources, and
    per sheet its state, protection, names, print range and titles, merges, conditional formats,
    validations, tables with their filters, comments, links, named cell styles, rich text and
    hidden rows."""
    with zipfile.ZipFile(path) as z:
        charts = sorted(f.replace("&apos;", "'") for n in z.namelist() if re.fullmatch(r"xl/charts/chart\d+\.xml", n)
                        for f in re.findall(r"<c:f>([^<]*)</c:f>", z.read(n).decode()))
        pivots = sorted(m for n in z.namelist() if n.startswith("xl/pivotCache/pivotCacheDefinition")
                        for m in re.findall(r"<worksheetSource ([^>]*?)/>", z.read(n).decode()))
        named = style_names(z)
    wb = openpyxl.load_workbook(path, rich_text=True)

    def style(c):
        return named.get(getattr(getattr(c, "_style", None), "xfId", 0), "Normal")

    def rich(c):
        return [(getattr(b, "font", None) and (b.font.b, b.font.i), getattr(b, "text", b)) for b in c.value]
    out = {"names": sorted((n, d.attr_text) for n, d in wb.defined_names.items()), "charts": charts, "pivots": pivots,
           "order": wb.sheetnames}
    for ws in wb:
        cells = [c for row in ws.iter_rows(max_row=60) for c in row]
        out[ws.title] = {
            "state": ws.sheet_state, "protected": bool(ws.protection.sheet),
            "names": sorted((n, d.attr_text) for n, d in ws.defined_names.items()),
            "print": (ws.print_area or None, ws.print_title_rows),
            "merged": sorted(str(m) for m in ws.merged_cells.ranges),
            "cf": sorted((str(c.sqref), [r.formula for r in c.rules]) for c in ws.conditional_formatting),
            "dv": sorted((str(d.sqref), d.type, d.formula1) for d in ws.data_validations.dataValidation),
            "tables": sorted((t.displayName, t.ref, [(f.colId, [(c.operator, c.val) for c in f.customFilters.customFilter])
                                                     for f in t.autoFilter.filterColumn])
                             for t in ws.tables.values()),
            "comments": sorted((c.coordinate, c.comment.text) for c in cells if c.comment),
            "links": sorted((c.coordinate, c.hyperlink.target, c.hyperlink.location) for c in cells if c.hyperlink),
            "styles": sorted({(style(c), c.number_format) for c in cells if style(c) not in ("Normal", "Default")}),
            "rich": [(c.coordinate, rich(c)) for c in cells if type(c.value).__name__ == "CellRichText"],
            "hidden rows": sorted(r for r, d in ws.row_dimensions.items() if d.hidden),
        }
    return out


def scores():
    """The report's comments (on every other score, C3 to C21) after column B and rows 10 and 11
    were inserted."""
    return sorted((f"D{i + 3 + (2 if i + 3 >= 10 else 0)}", f"checked by {['Ann', 'Bo'][i % 4 // 2]}")
                  for i in range(0, 20, 2))


# Where the edits put the features: {book: {key or (sheet, key): value}}.
MOVED = {
    # The chart of Charts and its copy on Charts Copy both read Sales Data.
    "pivot": {"charts": sorted(2 * ["'Sales Data'!$C$1", "'Sales Data'!$C$2:$C$15", "'Sales Data'!$E$1",
                                    "'Sales Data'!$E$2:$E$15"]),
              "pivots": ['ref="A1:E15" sheet="Sales Data"'],
              "order": ["Sales Data", "Pivot", "Charts", "Charts Copy"]},
    "names": {"names": [("Fruits", "'Fruit Lists'!$A$2:$A$5"), ("Rate", "'Fruit Lists'!$D$1")],
              "order": ["Summary", "Fruit Lists", "Orders", "Costs", "Orders 2"],
              ("Orders", "names"): [("Rate", "Orders!$I$1")],
              ("Orders 2", "names"): [("Rate", "'Orders 2'!$I$1")],
              ("Orders", "dv"): [("B2:B13", "list", "Fruits")],
              ("Orders 2", "dv"): [("B2:B13", "list", "Fruits")],
              ("Costs", "state"): "veryHidden",
              ("Summary", "protected"): True},
    "layout": {"order": ["Score Limits", "Report", "Report 2"],
               ("Report", "merged"): ["A1:F1", "H5:I6"], ("Report 2", "merged"): ["A1:F1", "H5:I6"],
               ("Report", "print"): ("'Report'!$A$1:$F$24", "$2:$2"),
               ("Report 2", "print"): ("'Report 2'!$A$1:$F$24", "$2:$2"),
               ("Report", "cf"): [("D3:D24", [["D3>'Score Limits'!$B$2"], ["D3<'Score Limits'!$B$1"]])],
               ("Report", "tables"): [("Scores", "A2:F24", [(3, [("greaterThan", "30")])])],
               ("Report 2", "tables"): [("Scores_2", "A2:F24", [(3, [("greaterThan", "30")])])],
               ("Report", "comments"): scores(),
               ("Report", "links"): [("K3", "https://example.com/scores", None), ("K4", None, "'Score Limits'!A1")],
               ("Report", "styles"): [("Money", "[$-409]#,##0.00")],
               ("Report", "rich"): [("K1", [((True, False), "Bold"), ((False, False), " then "),
                                            ((False, True), "italic")])],
               ("Report", "hidden rows"): [3, 6, 9, 14, 16, 19, 22]},
    "big": {"order": ["All Rows", "Totals", "Totals 2"]},
}
# What LibreOffice writes back otherwise than it read it: it has no very hidden state.
REWRITTEN = {("names", "Costs", "state"): "hidden"}


def test_edited_and_saved_books_reopen_in_libreoffice_with_the_same_values_and_features(made, tmp_path):
    out, _ = made
    vms, saved = {}, []
    for name, edit in EDITS.items():
        vm = korvane.load_workbook(str(out / f"{name}.xlsx"))
        vm.recalculate()
        edit(vm)
        vm.recalculate()
        path = tmp_path / f"{name}.xlsx"
        vm.save_workbook(str(path))
        vms[name] = vm
        saved.append((path, MOVED[name]["order"][0]))
    reopened = reopened_by_libreoffice(tmp_path, saved)
    bad = []
    for (name, vm), (path, _), lo in zip(vms.items(), saved, reopened):
        theirs = stored(lo)
        bad += unexpected("edited", name, of_vm(vm, theirs), theirs, "edited ")
        cached = stored(path)
        bad += differences("written", name, of_vm(vm, cached), cached)
        ours, kept = features(path), features(lo)
        for key, want in MOVED[name].items():
            got = ours[key[0]][key[1]] if isinstance(key, tuple) else ours[key]
            if got != want:
                bad.append(("moved", name, key, got, want))
        for key, value in ours.items():
            if isinstance(value, dict):
                for part, v in value.items():
                    want = REWRITTEN.get((name, key, part), v)
                    if kept[key][part] != want:
                        bad.append(("kept by LibreOffice", name, key, part, v, kept[key][part]))
            elif kept[key] != value:
                bad.append(("kept by LibreOffice", name, key, value, kept[key]))
    assert not bad, "\n".join(map(repr, bad))


def test_moving_sheets_of_a_book_with_a_pivot_table_is_refused_at_save(made, tmp_path):
    """Written behaviour: a workbook with pivot tables is not saved after its sheets moved (the
    pivot's source would name a sheet by a position that no longer holds it)."""
    out, _ = made
    vm = korvane.load_workbook(str(out / "pivot.xlsx"))
    vm.move_sheet("Charts", 0)
    with pytest.raises(OSError, match="structural edit rejected"):
        vm.save_workbook(str(tmp_path / "moved.xlsx"))
    assert not (tmp_path / "moved.xlsx").exists()


def test_a_copied_sheet_writes_its_names_in_their_letter_case(tmp_path):
    """A sheet copied after rows of its source moved wrote its own names in lower case (rate,
    _xlnm.print_area), which readers do not take for the print range; each keeps its case, and
    so does a name defined from Python."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Orders"
    ws["A1"], ws["B1"], ws["B2"] = 2.5, 4, "=B1*Rate"
    ws.defined_names["Rate"] = openpyxl.workbook.defined_name.DefinedName("Rate", attr_text="Orders!$A$1")
    ws.print_area = "A1:B9"
    src = tmp_path / "src.xlsx"
    wb.save(src)
    for moved_first in (False, True):
        vm = korvane.load_workbook(str(src))
        if moved_first:
            vm.insert_rows(1, 1, sheet="Orders")
        vm.set_sheet_named_range("Orders", "TopCell", "$B$1")
        vm.copy_sheet("Orders", "Copy")
        vm.recalculate()
        vm.save_workbook(str(tmp_path / "out.xlsx"))
        back = openpyxl.load_workbook(tmp_path / "out.xlsx")
        first = 2 if moved_first else 1
        assert sorted(back["Copy"].defined_names) == ["Rate", "TopCell"], moved_first
        assert back["Copy"].defined_names["Rate"].attr_text == f"Copy!$A${first}"
        assert back["Copy"].print_area == f"'Copy'!$A${first}:$B${first + 8}"
        assert vm.get_range(f"B{first + 1}", sheet="Copy") == [[10]]
