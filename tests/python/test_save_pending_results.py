"""A save made while formula results are pending (cells written since the last recalculate())
writes the cached values it has, which may be stale: the saved workbook asks the program that
opens it to recalculate (fullCalcOnLoad="1" on calcPr, the source's other calcPr attributes
kept), as Excel reads it. A recalculated workbook, or one without formulas, saves its calcPr as it
was."""
import re
import zipfile

import openpyxl
import pytest

import korvane

CALC_PR = '<calcPr calcId="191029" iterate="1" iterateCount="50"/>'


def book(path, calc_pr, formulas=True):
    """A workbook whose workbook part holds `calc_pr` (None: no calcPr) as Excel writes it."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["A2"] = 2, 3
    if formulas:
        ws["A3"] = "=SUM(A1:A2)"
    tmp = path.with_suffix(".tmp.xlsx")
    wb.save(tmp)
    with zipfile.ZipFile(tmp) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/workbook.xml":
                text = re.sub(r"<calcPr[^>]*/>", calc_pr or "", data.decode())
                data = text.encode()
            if item.filename == "xl/worksheets/sheet1.xml" and formulas:
                data = data.replace(b"<f>SUM(A1:A2)</f><v></v>", b"<f>SUM(A1:A2)</f><v>5</v>")
                data = data.replace(b"<f>SUM(A1:A2)</f><v/>", b"<f>SUM(A1:A2)</f><v>5</v>")
            dst.writestr(item, data)


def calc_pr(path):
    text = zipfile.ZipFile(path).read("xl/workbook.xml").decode()
    found = re.findall(r"<calcPr[^>]*>", text)
    return found[0] if found else None


def attrs(element):
    return dict(re.findall(r'(\w+)="([^"]*)"', element or ""))


@pytest.mark.parametrize("source", [CALC_PR, None])
def test_pending_results_ask_for_recalculation_on_open(tmp_path, source):
    src = tmp_path / "src.xlsx"
    book(src, source)
    assert calc_pr(src) == source
    vm = korvane.load_workbook(str(src))
    vm.set_cell(1, 1, 10)
    pending = tmp_path / "pending.xlsx"
    vm.save_workbook(str(pending))
    want = {**attrs(source), "fullCalcOnLoad": "1"}
    assert attrs(calc_pr(pending)) == want
    # Recalculated: the values are current, and the calcPr is the source's again.
    vm.recalculate()
    done = tmp_path / "done.xlsx"
    vm.save_workbook(str(done))
    assert calc_pr(done) == source
    assert openpyxl.load_workbook(done, data_only=True).active["A3"].value == 13


@pytest.mark.parametrize("edit", ["none", "values only"])
def test_nothing_pending_saves_calc_pr_as_it_was(tmp_path, edit):
    src = tmp_path / "src.xlsx"
    book(src, CALC_PR, formulas=edit == "none")
    vm = korvane.load_workbook(str(src))
    if edit == "values only":
        vm.set_cell(1, 1, 10)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert calc_pr(out) == CALC_PR


def test_a_macro_edit_and_a_new_workbook(tmp_path):
    src = tmp_path / "src.xlsx"
    book(src, CALC_PR)
    vm = korvane.load_workbook(str(src))
    vm.run('Sub Main()\n  Application.Calculation = xlCalculationManual\n  Range("A2").Value = 30\nEnd Sub', "Main")
    out = tmp_path / "macro.xlsx"
    vm.save_workbook(str(out))
    assert attrs(calc_pr(out)) == {**attrs(CALC_PR), "fullCalcOnLoad": "1"}

    # A workbook made from nothing: no source calcPr, and a new one only while results are pending.
    vm = korvane.Vm()
    vm.set_cell_formula(1, 1, "=1+1")
    fresh, done = tmp_path / "fresh.xlsx", tmp_path / "fresh_done.xlsx"
    vm.save_workbook(str(fresh))
    assert calc_pr(fresh) == '<calcPr fullCalcOnLoad="1"/>'
    vm.recalculate()
    vm.save_workbook(str(done))
    assert calc_pr(done) is None
