"""References across a run of sheets (3-D references: =SUM(Jan:Mar!B5), =COUNTA(Jan:Mar!A:A)):
a workbook with month sheets and a summary sheet, written with openpyxl, recalculated with
`kvtool model-recalc` and compared cell for cell with LibreOffice; then edited through the
Python API (a write in a middle sheet, renamed and removed end sheets, inserted rows, moved and
copied sheets) and saved, LibreOffice reopening the saved file to compute the same values."""
import json

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import korvane
from test_model_recalc_libreoffice import convert, same

MONTHS = ["Jan", "Feb", "Mar", "Apr"]

# Formulas that LibreOffice 7.4 reads from a file: it does not read the quoted form of a run
# ('Jan 2026:Dec 2026'!B5) nor whole columns or rows after a run, which are checked apart.
FORMULAS = [
    "=SUM(Jan:Apr!B5)",
    "=SUM(Apr:Jan!B5)",
    "=SUM(Feb:Mar!B2:C5)",
    "=AVERAGE(Jan:Apr!B2:B5)",
    "=AVERAGEA(Jan:Apr!B2:C5)",
    "=COUNT(Jan:Apr!B2:C5)",
    "=COUNTA(Jan:Apr!B2:C5)",
    "=COUNTBLANK(Jan:Apr!B2:C5)",
    "=MAX(Jan:Apr!B5)",
    "=MAXA(Jan:Apr!C3:C4)",
    "=MIN(Jan:Apr!B2:B5)",
    "=MINA(Jan:Apr!C3:C4)",
    "=PRODUCT(Jan:Apr!B2)",
    "=STDEV(Jan:Apr!B5)",
    "=_xlfn.STDEV.S(Jan:Apr!B5)",
    "=_xlfn.STDEV.P(Jan:Apr!B5)",
    "=STDEVA(Jan:Apr!B2:C5)",
    "=STDEVPA(Jan:Apr!B2:C5)",
    "=STDEVP(Jan:Apr!B5)",
    "=VAR(Jan:Apr!B5)",
    "=_xlfn.VAR.S(Jan:Apr!B5)",
    "=_xlfn.VAR.P(Jan:Apr!B5)",
    "=VARA(Jan:Apr!B2:C5)",
    "=VARPA(Jan:Apr!B2:C5)",
    "=VARP(Jan:Apr!B5)",
    "=SUMSQ(Jan:Apr!B2)",
    "=MEDIAN(Jan:Apr!B5)",
    "=AVEDEV(Jan:Apr!B5)",
    "=DEVSQ(Jan:Apr!B5)",
    "=GEOMEAN(Jan:Apr!B5)",
    "=HARMEAN(Jan:Apr!B5)",
    "=SKEW(Jan:Apr!B5)",
    "=SUM(Jan:Apr!$B$5, Mar!B2, 1)",
    "=SUM(Feb:Feb!B5)",
    "=COUNT(Jan:Apr!B5)+1",
    "=SUM(Jan:Apr!B5)*2+A1",
    "=SUM(Fives)",
    # Functions that read the run as one argument: its sheets' cells one after the other; SUBTOTAL
    # and AGGREGATE leave out the hidden row of Mar and the nested subtotal of Jan!D3.
    "=SUBTOTAL(9,Jan:Apr!B2:B5)",
    "=SUBTOTAL(109,Jan:Apr!B2:B5)",
    "=SUBTOTAL(2,Jan:Apr!B2:C5)",
    "=SUBTOTAL(103,Jan:Apr!B2:C5)",
    "=SUBTOTAL(1,Jan:Apr!B2:B5,Mar!C4)",
    "=SUBTOTAL(104,Apr:Jan!B2:B5)",
    "=SUBTOTAL(9,Jan:Mar!D2:D3)",
    "=SUBTOTAL(9,Jan:Apr!D2:D3)",
    "=LARGE(Jan:Apr!B2:B5,2)",
    "=SMALL(Jan:Apr!B2:C5,3)",
    "=RANK(40,Jan:Apr!B5)",
    "=RANK(3,Jan:Apr!B2:B5,1)",
    "=_xlfn.RANK.EQ(2.5,Jan:Apr!B2:B5)",
    "=_xlfn.RANK.AVG(2,Jan:Apr!B2:B5)",
    "=PERCENTILE(Jan:Apr!B2:B5,0.3)",
    "=_xlfn.PERCENTILE.INC(Jan:Apr!B2:C5,0.7)",
    "=_xlfn.PERCENTILE.EXC(Jan:Apr!B2:B5,0.3)",
    "=QUARTILE(Jan:Apr!B2:B5,1)",
    "=_xlfn.QUARTILE.INC(Jan:Apr!B2:B5,3)",
    "=_xlfn.QUARTILE.EXC(Jan:Apr!B2:B5,1)",
    "=_xlfn.AGGREGATE(9,5,Jan:Apr!B2:B5)",
    "=_xlfn.AGGREGATE(9,4,Jan:Apr!B2:B5)",
    "=_xlfn.AGGREGATE(4,5,Jan:Apr!B2:B5,Mar!C4)",
    "=_xlfn.AGGREGATE(14,5,Jan:Apr!B2:B5,2)",
    "=_xlfn.AGGREGATE(15,4,Jan:Apr!B2:B5,2)",
    "=_xlfn.AGGREGATE(16,5,Jan:Apr!B2:B5,0.3)",
    "=_xlfn.AGGREGATE(17,5,Jan:Apr!B2:B5,1)",
    "=_xlfn.AGGREGATE(18,4,Jan:Apr!B2:B5,0.3)",
    "=_xlfn.AGGREGATE(19,5,Jan:Apr!B2:B5,3)",
    "=_xlfn.AGGREGATE(9,6,Jan:Apr!D2:D3)",
    "=_xlfn.AGGREGATE(14,6,Jan:Apr!D2:D3,1)",
    "=_xlfn.AGGREGATE(9,3,Jan:Apr!D2:D3)",
    "=SUM(LARGE(Jan:Apr!B5,{1,2}))",
    # Where no function takes the run: #VALUE!, as LibreOffice gives.
    "=Jan:Apr!B5",
    "=Jan:Apr!B5+1",
    "=SUMPRODUCT(Jan:Apr!B2)",
    "=INDEX(Jan:Apr!B2:C5,1,1)",
    "=SUM(-Jan:Apr!B5)",
    "=IFERROR(Jan:Apr!B5,-1)",
    "=ISREF(Jan:Apr!B5)",
]


def build(path):
    wb = openpyxl.Workbook()
    first = wb.active
    for i, name in enumerate(MONTHS):
        ws = first if i == 0 else wb.create_sheet(name)
        ws.title = name
        ws["B5"] = (i + 1) * 10
        ws["B2"] = i + 1
        ws["B3"] = i * 2.5
        ws["C4"] = i + 0.5
        if i == 1:
            ws["C3"] = "x"
        ws["A7"] = f"row {i}"
        ws["D2"] = "=1/0" if name == "Apr" else i * 3
        ws["D3"] = "=SUBTOTAL(9,B2:B3)" if name == "Jan" else -i
        if name == "Mar":
            ws.row_dimensions[3].hidden = True
    summary = wb.create_sheet("Summary")
    for r, f in enumerate(FORMULAS, start=1):
        summary.cell(r, 2, f)
    wb.defined_names["Fives"] = DefinedName("Fives", attr_text="Jan:Apr!$B$5")
    wb.save(path)


def recalc(kvtool, path):
    res = kvtool("model-recalc", path)
    assert res.returncode == 0, res.stderr
    return {s["name"]: s["cells"] for s in json.loads(res.stdout)["sheets"]}


def libreoffice_values(tmp_path, path):
    out = tmp_path / f"lo_{path.stem}"
    out.mkdir()
    convert([path], out, tmp_path / "profile")
    return openpyxl.load_workbook(out / path.name, data_only=True)


def mismatches(ours, theirs):
    return [(r, FORMULAS[r - 1], ours[f"B{r}"], theirs.cell(r, 2).value) for r in range(1, len(FORMULAS) + 1)
            if not same(ours[f"B{r}"], theirs.cell(r, 2).value)]


def test_runs_of_sheets_match_libreoffice(kvtool, tmp_path):
    path = tmp_path / "months.xlsx"
    build(path)
    ours = recalc(kvtool, path)["Summary"]
    assert ours["B1"]["value"] == 100, ours["B1"]
    theirs = libreoffice_values(tmp_path, path)["Summary"]
    assert mismatches(ours, theirs) == []


def test_edits_follow_the_run_and_libreoffice_reads_the_saved_file(tmp_path, kvtool):
    path = tmp_path / "months.xlsx"
    build(path)
    v = korvane.load_workbook(str(path))
    v.recalculate()
    assert v.get_range("B1:B2", sheet="Summary") == [[100], [100]]
    # A write to a middle sheet of the run reaches the formula.
    v.set_sheet("Feb")
    v.set_cell(5, 2, 1000)
    v.recalculate()
    assert v.get_range("B1:B1", sheet="Summary") == [[1080]]
    # Rows inserted on one sheet of the run move that sheet's cells; the reference stays B5, as
    # spreadsheet programs keep it, and now reads the blank row there.
    v.insert_rows(1, 1, "Mar")
    v.recalculate()
    assert v.get_range_formulas("B1:B1", sheet="Summary") == [["SUM(Jan:Apr!B5)"]]
    assert v.get_range("B1:B1", sheet="Summary") == [[1050]]
    # Renaming an end sheet rewrites the prefix, quoting it when a name needs quotes.
    v.rename_sheet("Apr", "April 2026")
    v.recalculate()
    assert v.get_range_formulas("B1:B2", sheet="Summary") == [["SUM('Jan:April 2026'!B5)"],
                                                               ["SUM('April 2026:Jan'!B5)"]]
    assert v.get_range("B1:B2", sheet="Summary") == [[1050], [1050]]
    # Removing an end sheet moves that end inward.
    v.delete_sheet("Jan")
    v.recalculate()
    assert v.get_range_formulas("B1:B1", sheet="Summary") == [["SUM('Feb:April 2026'!B5)"]]
    assert v.get_range("B1:B1", sheet="Summary") == [[1040]]
    v.rename_sheet("April 2026", "Apr")
    v.recalculate()
    out = tmp_path / "saved.xlsx"
    v.save_workbook(str(out))
    ours = recalc(kvtool, out)["Summary"]
    # The saved text is the file form of the reference, which LibreOffice reads and computes.
    saved = openpyxl.load_workbook(out)["Summary"]
    assert saved["B1"].value == "=SUM(Feb:Apr!B5)"
    assert ours["B1"]["value"] == 1040
    theirs = libreoffice_values(tmp_path, out)["Summary"]
    assert mismatches(ours, theirs) == []


def test_quoted_runs_whole_columns_and_sheet_order(tmp_path):
    path = tmp_path / "quoted.xlsx"
    wb = openpyxl.Workbook()
    names = ["Q1 2026", "Q2 2026", "Q3 2026"]
    for i, name in enumerate(names):
        ws = wb.active if i == 0 else wb.create_sheet(name)
        ws.title = name
        for r in range(3, 10):
            ws.cell(r, 3, (i + 1) * r)
    s = wb.create_sheet("Summary")
    s["A1"] = "=AVERAGE('Q1 2026:Q3 2026'!C3:C9)"
    s["A2"] = "=COUNTA('Q1 2026:Q3 2026'!C:C)"
    s["A3"] = "=SUM('Q3 2026:Q1 2026'!3:4)"
    s["A4"] = "=SUM('Q1 2026:Q2 2026'!C3)"
    wb.save(path)
    v = korvane.load_workbook(str(path))
    v.recalculate()
    total = sum((i + 1) * r for i in range(3) for r in range(3, 10))
    assert v.get_range("A1:A4", sheet="Summary") == [[total / 21], [21], [(1 + 2 + 3) * 7], [3 + 6]]
    # Moving a sheet out of the run, and copying one into it, change what the run spans.
    v.move_sheet("Q2 2026", 3)
    v.recalculate()
    assert v.get_range("A4:A4", sheet="Summary") == [[3 + 9 + 6]]
    v.move_sheet("Q2 2026", 1)
    v.copy_sheet("Q1 2026", "Extra")
    v.move_sheet("Extra", 1)
    v.recalculate()
    assert v.get_range("A4:A4", sheet="Summary") == [[3 + 3 + 6]]
    # A run of one sheet that goes becomes #REF!.
    v.set_sheet("Summary")
    v.set_cell_formula(5, 1, "=SUM(Extra:Extra!C3)+1")
    v.delete_sheet("Extra")
    v.recalculate()
    assert v.get_range_formulas("A5:A5", sheet="Summary") == [["=SUM(#REF!)+1"]]
    assert v.get_range("A5:A5", sheet="Summary") == [[korvane.ExcelError("#REF!")]]
    out = tmp_path / "quoted_saved.xlsx"
    v.save_workbook(str(out))
    assert openpyxl.load_workbook(out)["Summary"]["A1"].value == "=AVERAGE('Q1 2026:Q3 2026'!C3:C9)"
