"""Sheets are listed in tab order under the names the workbook spells, any letter case finds them, and
the .ods writer writes the tables in tab order under those names."""
import openpyxl
import pytest
from python_calamine import CalamineWorkbook

import korvane

TABS = ["Zeta", "alpha", "Q1 Sales", "ÉTÉ"]


@pytest.fixture
def book(tmp_path):
    path = tmp_path / "tabs.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = TABS[0]
    for name in TABS[1:]:
        wb.create_sheet(name)["A1"] = name
    wb.save(path)
    return path


def test_sheet_names_in_tab_order_as_spelled(book):
    vm = korvane.load_workbook(str(book))
    assert vm.sheet_names() == openpyxl.load_workbook(book).sheetnames == TABS
    assert vm.active_sheet() == "Zeta"
    assert korvane.load_workbook(str(book), sheet="été").active_sheet() == "ÉTÉ"
    # Worksheets(n) counts tabs as sheet_names() lists them.
    vm.run('Sub M()\n Range("B1").Value = Worksheets(2).Name\nEnd Sub', "M")
    assert vm.get_cell(1, 2) == TABS[1]


@pytest.mark.parametrize("spelling", [str.upper, str.lower, str.swapcase, str])
def test_every_sheet_argument_takes_any_case(book, spelling):
    vm = korvane.load_workbook(str(book))
    for name in TABS[1:]:
        s = spelling(name)
        assert vm.get_range("A1", sheet=s) == [[name]]
        assert vm.max_row(sheet=s) == 1
        assert vm.get_sheet(s) == {(1, 1): name}
        assert vm.sheet_state(s) == "visible"
        assert list(korvane.open_stream(str(book), sheet=s)) == [[name]]
        vm.set_range("B1", [[1]], sheet=s)
    assert [vm.get_range("B1", sheet=n)[0][0] for n in TABS[1:]] == [1, 1, 1]


def test_edits_keep_tab_order_and_spelling(book):
    vm = korvane.load_workbook(str(book))
    vm.set_sheet("New Tab", index=1)
    vm.move_sheet("zeta", 4)
    vm.rename_sheet("ALPHA", "Alpha Two")
    vm.copy_sheet("q1 sales", "Copy")
    assert vm.sheet_names() == ["New Tab", "Alpha Two", "Q1 Sales", "ÉTÉ", "Zeta", "Copy"]
    assert vm.active_sheet() == "New Tab"
    assert vm.sheet_name_for_id(vm.sheet_id("zeta")) == "Zeta"


def test_ods_writer_writes_tables_in_tab_order(book, tmp_path):
    vm = korvane.load_workbook(str(book))
    vm.move_sheet("Zeta", 3)
    out = tmp_path / "tabs.ods"
    vm.save_workbook(str(out))
    expected = ["alpha", "Q1 Sales", "ÉTÉ", "Zeta"]
    assert CalamineWorkbook.from_path(str(out)).sheet_names == expected
    back = korvane.load_workbook(str(out))
    assert back.sheet_names() == expected
    assert back.get_range("A1", sheet="q1 sales") == [["Q1 Sales"]]
