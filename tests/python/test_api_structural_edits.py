"""Vm.insert_rows / delete_rows / insert_cols / delete_cols: cells, formulas on the edited and
other sheets, hidden rows, the sheet argument and the model's refusal of cells pushed off."""
import pytest

import korvane


def test_rows_and_columns_move_cells_formulas_and_hidden_rows():
    v = korvane.Vm()
    v.set_sheet("Other")
    v.set_sheet("sheet1")
    v.set_cell(5, 1, 10)
    v.set_cell(4, 1, 4)
    v.set_cell_formula(1, 2, "=A5*2")
    v.set_row_hidden(6)
    v.set_sheet("Other")
    v.set_cell_formula(1, 1, "=sheet1!A5+A5")
    v.set_sheet("sheet1")

    assert v.insert_rows(5, 2) is None
    assert v.get_cell(7, 1) == 10 and v.get_cell(4, 1) == 4 and v.get_cell(5, 1) is None
    assert v.get_range_formulas("B1") == [["=A7*2"]]
    assert v.get_range_formulas("A1", sheet="other") == [["=sheet1!A7+A5"]]
    assert v.hidden_rows() == [8]

    v.delete_rows(7, sheet="SHEET1")
    assert v.get_range_formulas("B1") == [["=#REF!*2"]]
    assert v.get_cell(7, 1) is None

    v.insert_cols(1)
    assert v.get_cell(4, 2) == 4
    assert v.get_range_formulas("C1") == [["=#REF!*2"]]
    v.delete_cols(1, 2)
    assert v.get_cell(4, 1) is None and v.get_range_formulas("A1") == [["=#REF!*2"]]


def test_model_refusals_raise_value_error_and_change_nothing():
    v = korvane.Vm()
    v.set_cell(1048576, 3, "bottom")
    with pytest.raises(ValueError) as e:
        v.insert_rows(1048576, 1048576)
    assert str(e.value) == ("cell coordinates must be within row 1..=1048576 and column 1..=16384; "
                            "got row 2097152, column 3")
    assert v.get_cell(1048576, 3) == "bottom"
    with pytest.raises(ValueError, match="^Sheet 'nope' not found$"):
        v.delete_rows(1, sheet="nope")
    # A deletion band running past the last row is clipped to it.
    v.delete_rows(1048570, 1048576)
    assert v.cells() == {}
