"""An argument outside the values a call takes is refused with ValueError (TypeError for a wrong type)
naming what it takes, and the call changes nothing; the values it does take keep working."""
import openpyxl
import pytest

import korvane

VBA = 'Sub M()\n Range("A1").Value = 1\nEnd Sub'


@pytest.fixture
def book(tmp_path):
    path = tmp_path / "in.xlsx"
    openpyxl.Workbook().save(path)
    return path


BOUNDS = "within row 1..=1048576 and column 1..=16384"
SHEET = "range exceeds sheet bounds (max row 1048576, max col 16384)"

REFUSED = [
    # cells and ranges past the sheet
    (lambda v: v.get_cell(0, 1), ValueError, BOUNDS),
    (lambda v: v.get_cell(1, 0), ValueError, BOUNDS),
    (lambda v: v.get_cell(1048577, 1), ValueError, BOUNDS),
    (lambda v: v.get_cell(1, 16385), ValueError, BOUNDS),
    (lambda v: v.get_cell_number_format(0, 1), ValueError, BOUNDS),
    (lambda v: v.get_range("XFE1"), ValueError, SHEET),
    (lambda v: v.get_range("A1:A1048577"), ValueError, SHEET),
    (lambda v: v.get_range_formulas("XFE1"), ValueError, SHEET),
    (lambda v: v.iter_rows(max_row=1048577), ValueError, BOUNDS),
    (lambda v: v.iter_cols(max_col=16385), ValueError, BOUNDS),
    (lambda v: v.iter_rows(min_col=16385), ValueError, BOUNDS),
    (lambda v: v.row_height(0), ValueError, "row must be between 1 and 1_048_576"),
    (lambda v: v.row_height(1048577), ValueError, "row must be between 1 and 1_048_576"),
    (lambda v: v.column_width(16385), ValueError, "col must be between 1 and 16_384"),
    # sheets
    (lambda v: v.move_sheet("sheet1", 99), ValueError, "new_index must be between 0 and 0"),
    (lambda v: v.set_sheet("New", index=5), ValueError, "index must be between 0 and 1"),
    (lambda v: v.get_sheet("nope"), ValueError, "Sheet 'nope' not found"),
    # policies
    (lambda v: korvane.Vm(on_msgbox="bogus"), ValueError, "on_msgbox must be 'skip' or 'error'"),
    (lambda v: korvane.run_macro(VBA, "M", on_msgbox="bogus"), ValueError, "on_msgbox must be 'skip' or 'error'"),
    # style dictionaries: unknown keys, words the file format does not have
    (lambda v: v.set_style("A1", font={"bolt": True}), ValueError, 'font has no key "bolt"; its keys are bold,'),
    (lambda v: v.set_style("A1", fill={"colour": "FF0000"}), ValueError, 'fill has no key "colour"'),
    (lambda v: v.set_style("A1", border={"lefty": {}}), ValueError, 'border has no key "lefty"'),
    (lambda v: v.set_style("A1", border={"left": {"styel": "thin"}}), ValueError, 'has no key "styel"'),
    (lambda v: v.set_style("A1", border={"top": {"style": "wavy"}}), ValueError, '"style" must be one of none, thin,'),
    (lambda v: v.set_style("A1", alignment={"horizontal": "middle"}), ValueError, '"horizontal" must be one of'),
    (lambda v: v.set_style("A1", alignment={"vertical": "left"}), ValueError, '"vertical" must be one of top,'),
    (lambda v: v.set_style("A1", protection={"lock": True}), ValueError, 'protection has no key "lock"'),
    (lambda v: v.set_style("A1", font={"size": 0}), ValueError, '"size" must be between 1 and 409'),
    (lambda v: v.set_style("A1", font={1: True}), TypeError, "font keys must be strings"),
    (lambda v: v.set_row_style(1, font={"italics": True}), ValueError, 'font has no key "italics"'),
    (lambda v: v.set_column_style(1, alignment={"wrap": True}), ValueError, 'alignment has no key "wrap"'),
    # ranges, filters, validations and names that the file format cannot carry
    (lambda v: v.add_autofilter("A1:XFE3"), ValueError, SHEET),
    (lambda v: v.create_table("A1:XFE3", name="T"), ValueError, SHEET),
    (lambda v: v.set_sheet_named_range("sheet1", "nm", "XFE1"), ValueError, SHEET),
    (lambda v: (v.add_autofilter("A1:C3"), v.set_custom_filter(0, "bogus", "1")), ValueError,
     "operator must be one of equal, lessThan,"),
    (lambda v: (v.add_autofilter("A1:C3"), v.set_custom_filter(0, "equal", "1", operator2="about")), ValueError,
     "operator2 must be one of"),
    (lambda v: (v.add_autofilter("A1:C3"), v.set_date_group_filter(0, year=2024, grouping="week")), ValueError,
     "grouping must be one of year, month, day, hour, minute, second"),
    (lambda v: (v.add_autofilter("A1:C3"), v.set_date_group_filter(0, year=2024, month=13)), ValueError,
     "month must be between 1 and 12"),
    (lambda v: v.add_data_validation("A1", "bogus"), ValueError, "validation_type must be one of none, whole,"),
    (lambda v: v.add_data_validation("A1", "whole", operator="about", formula1="1"), ValueError,
     "operator must be one of between,"),
    (lambda v: v.add_data_validation("A1", "list", formula1='"a,b"', error_style="loud"), ValueError,
     "error_style must be one of stop, warning, information"),
    # error values and texts a cell cannot hold
    (lambda v: korvane.ExcelError("#BOGUS"), ValueError, "code must be one of #DIV/0!, #N/A, #VALUE!"),
    (lambda v: korvane.ExcelError("#n/a"), ValueError, "code must be one of"),
    (lambda v: v.set_cell(1, 1, "x" * 32768), ValueError, "cell text is too long: 32768 characters"),
    (lambda v: v.set_cell(1, 1, "\U0001F600" * 16384), ValueError, "cell text is too long: 32768 characters"),
    (lambda v: v.set_range("A1:B1", [["a", "x" * 40000]]), ValueError, "cell text is too long: 40000"),
    (lambda v: v.append_row(["x" * 32768]), ValueError, "cell text is too long"),
]


@pytest.mark.parametrize("call,exc,text", REFUSED)
def test_values_outside_what_a_call_takes_are_refused(call, exc, text):
    vm = korvane.Vm()
    with pytest.raises(exc) as info:
        call(vm)
    assert text in str(info.value)
    assert vm.cells() == {} and vm.sheet_names() == ["sheet1"]
    assert vm.tables() == [] and vm.data_validations() == [] and vm.defined_names() == {}


def test_load_workbook_refuses_an_unknown_msgbox_policy(book):
    with pytest.raises(ValueError, match="on_msgbox must be 'skip' or 'error'"):
        korvane.load_workbook(str(book), on_msgbox="bogus")


def test_stream_writer_refuses_a_text_a_cell_cannot_hold(tmp_path):
    with korvane.create_stream(str(tmp_path / "s.xlsx")) as w:
        with pytest.raises(ValueError, match="cell text is too long"):
            w.append(["x" * 32768])
        w.append(["x" * 32767])
    assert list(korvane.open_stream(str(tmp_path / "s.xlsx"))) == [["x" * 32767]]


def test_the_values_taken_keep_working(tmp_path):
    vm = korvane.Vm(on_msgbox="ERROR")  # the policies take any letter case
    with pytest.raises(RuntimeError):
        vm.run('Sub M()\n MsgBox "hi"\nEnd Sub', "M")
    vm = korvane.Vm()
    vm.set_cell(1048576, 16384, 1)
    assert vm.get_cell(1048576, 16384) == 1 and vm.get_range("XFD1048576") == [[1]]
    vm.set_cell(1, 1, "x" * 32767)
    vm.set_cell(2, 1, "\U0001F600" * 16383 + "a")
    vm.set_style("A1", font={"bold": True, "size": 409}, alignment={"horizontal": "CENTER", "vertical": "Top"},
                 border={"left": {"style": "DashDot"}})
    vm.set_sheet("Last", index=1)
    vm.move_sheet("Last", 0)
    assert vm.sheet_names() == ["Last", "sheet1"]
    assert korvane.ExcelError("#SPILL!").code == "#SPILL!"
    vm.add_data_validation("A2", "WHOLE", operator="Between", formula1="1", formula2="9", error_style="Warning",
                           sheet="sheet1")
    assert [(r["validation_type"], r["operator"], r["error_style"]) for r in vm.data_validations(sheet="sheet1")] == [
        ("whole", "between", "warning")]
    out = tmp_path / "styled.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out)["sheet1"]
    a1 = ws["A1"]
    assert (a1.alignment.horizontal, a1.alignment.vertical, a1.border.left.style) == ("center", "top", "dashDot")
    assert len(a1.value) == 32767 and a1.font.b
