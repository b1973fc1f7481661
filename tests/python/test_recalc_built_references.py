"""Formulas that build their references while they evaluate (INDIRECT, OFFSET) follow the
cells those references read, in the first recalculation and after later writes, in a sheet of
its own and in a workbook whose names send every formula through the workbook pass."""
import pytest

import korvane


@pytest.mark.parametrize("workbook_pass", [False, True])
def test_built_references_follow_the_cells_they_read(workbook_pass):
    v = korvane.Vm()
    if workbook_pass:
        v.run('Sub M()\n Names.Add Name:="Unused", RefersTo:="=1"\nEnd Sub', "M")
    v.set_cell(1, 1, 5)
    formulas = {
        (1, 3): '=INDIRECT("C5")*2',      # reads a formula placed after it
        (2, 3): "=OFFSET(C1,3,0)*10",     # reads C4, which no reference of its own names
        (4, 3): "=C5+100",
        (5, 3): "=A1+1",
        (6, 3): "=C2+1",                  # reads a formula that reads a built reference
        (7, 3): '=SUM(INDIRECT("A1:A3"))',
    }
    for (r, c), f in formulas.items():
        v.set_cell_formula(r, c, f)

    def column():
        return [row[0] for row in v.get_range("C1:C7")]

    v.recalculate()
    assert column() == [12, 1060, None, 106, 6, 1061, 5]
    v.set_cell(1, 1, 50)  # read by C5 only through its tree, by C1, C2, C4 and C6 through it
    v.recalculate()
    assert column() == [102, 1510, None, 151, 51, 1511, 50]
    v.set_cell(3, 1, 4)  # read by no tree at all, only by INDIRECT("A1:A3")
    v.recalculate()
    assert column()[6] == 54


@pytest.mark.parametrize("workbook_pass", [False, True])
def test_a_built_reference_that_spills_lays_out_its_array(workbook_pass):
    v = korvane.Vm()
    if workbook_pass:
        v.run('Sub M()\n Names.Add Name:="Unused", RefersTo:="=1"\nEnd Sub', "M")
    v.set_range("A1:A3", [[1], [2], [3]])
    v.set_cell_formula(1, 3, "=OFFSET(A1,0,0,3,1)*10")
    v.set_cell_formula(1, 4, "=SUM(C1:C3)")
    v.recalculate()
    assert v.get_range("C1:D3") == [[10, 60], [20, None], [30, None]]
    v.set_cell(2, 1, 5)
    v.recalculate()
    assert v.get_range("C1:D3") == [[10, 90], [50, None], [30, None]]
