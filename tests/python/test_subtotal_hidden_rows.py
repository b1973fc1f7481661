"""SUBTOTAL and AGGREGATE over rows hidden by hand (Vm.set_row_hidden) and by an autofilter:
what they leave out on the formula's own sheet and from another sheet, that hiding or showing
rows makes them compute again at the next recalculation, and the same workbook recalculated by
LibreOffice."""
import subprocess

import openpyxl

import korvane
from test_recalc_libreoffice import soffice

VALUES = [1, 2, 4, 8, 16]  # A2:A6 under the header in A1
FORMULAS = ["=SUBTOTAL(9,A2:A6)", "=SUBTOTAL(109,A2:A6)", "=AGGREGATE(9,5,A2:A6)", "=AGGREGATE(9,4,A2:A6)"]


def list_vm():
    vm = korvane.Vm()
    vm.set_cell(1, 1, "Amount")
    for r, x in enumerate(VALUES, 2):
        vm.set_cell(r, 1, x)
    for i, f in enumerate(FORMULAS, 1):
        vm.set_cell_formula(i, 3, f)  # on the list's sheet (per-sheet pass)
    vm.set_sheet("Report")
    for i, f in enumerate(FORMULAS, 1):
        vm.set_cell_formula(i, 1, f.replace("A2:A6", "sheet1!A2:A6"))  # from another sheet
    vm.set_sheet("sheet1")
    return vm


def totals(vm):
    vm.recalculate()
    own = [vm.get_cell(i, 3) for i in range(1, 5)]
    vm.set_sheet("Report")
    other = [vm.get_cell(i, 1) for i in range(1, 5)]
    vm.set_sheet("sheet1")
    assert own == other, (own, other)
    return own


def test_rows_hidden_by_hand_and_by_a_filter_are_left_out_and_followed():
    vm = list_vm()
    assert totals(vm) == [31, 31, 31, 31]
    # By hand: only 109 and AGGREGATE's option 5 leave the row out.
    vm.set_row_hidden(3)
    assert totals(vm) == [31, 29, 29, 31]
    vm.set_row_hidden(3, False)
    assert totals(vm) == [31, 31, 31, 31]
    # A filter keeping 1, 2 and 16: every SUBTOTAL leaves out the rows it hides.
    vm.add_autofilter("A1:A6")
    vm.set_equality_filter(0, ["1", "2", "16"])
    assert vm.hidden_rows() == [4, 5]
    assert totals(vm) == [19, 19, 19, 31]
    # A row hidden by hand below the filtered list counts for 109 only.
    vm.set_cell(7, 1, 100)
    vm.set_cell_formula(5, 3, "=SUBTOTAL(9,A2:A7)")
    vm.set_cell_formula(6, 3, "=SUBTOTAL(109,A2:A7)")
    vm.set_row_hidden(7)
    vm.recalculate()
    assert [vm.get_cell(5, 3), vm.get_cell(6, 3)] == [119, 19]
    vm.clear_filter_column(0)
    assert totals(vm) == [31, 31, 31, 31]
    vm.set_equality_filter(0, ["4"])
    assert totals(vm) == [4, 4, 4, 31]
    vm.remove_autofilter()
    assert vm.hidden_rows() == [7]
    assert totals(vm) == [31, 31, 31, 31]


def test_rows_hidden_by_hand_match_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "Amount"
    for r, x in enumerate([3, -5, 7.5, 11, 20, 0.25, -2], 2):
        ws.cell(r, 1, x)
    ws["A9"] = "=SUBTOTAL(9,A2:A4)"  # a nested subtotal in a hidden row
    for r in (3, 6, 9):
        ws.row_dimensions[r].hidden = True
    formulas = ["SUBTOTAL(9,A2:A9)", "SUBTOTAL(109,A2:A9)", "SUBTOTAL(101,A2:A9)", "SUBTOTAL(104,A2:A9)",
                "SUBTOTAL(102,A2:A9)", "SUBTOTAL(103,A1:A9)", "AGGREGATE(9,5,A2:A9)", "AGGREGATE(9,4,A2:A9)",
                "AGGREGATE(4,7,A2:A9)", "AGGREGATE(14,5,A2:A9,2)"]
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 3, "=" + f.replace("AGGREGATE", "_xlfn.AGGREGATE"))
    rep = wb.create_sheet("Report")
    for i, f in enumerate(formulas, 1):
        rep.cell(i, 1, "=" + f.replace("AGGREGATE", "_xlfn.AGGREGATE").replace("A2:", "Data!A2:").replace("A1:", "Data!A1:"))
    src = tmp_path / "hidden.xlsx"
    wb.save(src)

    vm = korvane.load_workbook(str(src))
    vm.recalculate()
    vm.set_sheet("Data")
    ours_own = [vm.get_cell(i, 3) for i in range(1, len(formulas) + 1)]
    vm.set_sheet("Report")
    ours_other = [vm.get_cell(i, 1) for i in range(1, len(formulas) + 1)]

    out = tmp_path / "out"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path}/profile", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out), str(src)], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    lo = openpyxl.load_workbook(out / "hidden.xlsx", data_only=True)
    theirs_own = [lo["Data"].cell(i, 3).value for i in range(1, len(formulas) + 1)]
    theirs_other = [lo["Report"].cell(i, 1).value for i in range(1, len(formulas) + 1)]
    assert ours_own == theirs_own, list(zip(formulas, ours_own, theirs_own))
    assert ours_other == theirs_other, list(zip(formulas, ours_other, theirs_other))
