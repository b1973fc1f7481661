"""One formula, one value, whichever way it is evaluated: `kvtool eval`, `kvtool eval --batch`, a
formula set from Python and a macro's Evaluate all give the value the cell holds. A result no cell
can hold (an overflow, an undefined power) is #NUM!, and 0 to a negative power is #DIV/0!, as the
spreadsheet program documents them; the functions around such a result see the error."""
import json

import pytest

import korvane

E = korvane.ExcelError

# (formula, the value a cell holds, as kvtool's JSON "display" shows it)
CASES = [
    ("=0^-1", E("#DIV/0!"), "#DIV/0!"),
    ("=POWER(0,-2)", E("#DIV/0!"), "#DIV/0!"),
    ("=EXP(1000)", E("#NUM!"), "#NUM!"),
    ("=1E308*10", E("#NUM!"), "#NUM!"),
    ("=-1E308*10", E("#NUM!"), "#NUM!"),
    ("=(-8)^(1/3)", E("#NUM!"), "#NUM!"),
    ("=SUM(1E308,1E308)", E("#NUM!"), "#NUM!"),
    ("=IFERROR(EXP(1000),\"big\")", "big", "big"),
    ("=ISERROR(1E308*10)", True, "True"),
    ("=IFERROR(0^-1,-1)", -1, "-1"),
    ("=2^10", 1024, "1024"),
]


@pytest.mark.parametrize("formula,cell,display", CASES, ids=[c[0] for c in CASES])
def test_every_entry_point_gives_the_cell_value(kvtool, formula, cell, display):
    one = json.loads(kvtool("eval", formula).stdout)
    assert one["display"] == display
    batch = kvtool("eval", "--batch", input_text=json.dumps({"formula": formula}) + "\n").stdout
    assert json.loads(batch.splitlines()[0])["display"] == display
    vm = korvane.Vm()
    vm.set_cell_formula(1, 1, formula)
    assert vm.get_cell(1, 1) == cell
    text = formula[1:].replace('"', '""')
    vm.run(f'Sub M()\nRange("B1").Value = Evaluate("{text}")\nEnd Sub\n', "M")
    assert vm.get_cell(1, 2) == cell


def test_array_elements_that_overflow_are_num_errors(kvtool):
    out = json.loads(kvtool("eval", "={0,2}^-1").stdout)
    assert out["display"] == "[#DIV/0!, 0.5]"
    out = json.loads(kvtool("eval", "=EXP({1000,0})").stdout)
    assert out["display"] == "[#NUM!, 1]"


def test_a_bare_range_gives_its_cells_as_in_a_cell(kvtool):
    # =A1:A2 (and =+A1:A2, which the parser reads as the same range) spills its cells in a cell,
    # and kvtool eval gives the same array rather than refusing the range as a single value.
    cells = json.dumps({"A1": 1, "A2": "x"})
    for formula in ("=A1:A2", "=+A1:A2"):
        out = json.loads(kvtool("eval", formula, "--cells", cells).stdout)
        assert out["display"] == "[1, x]"
    vm = korvane.Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell(2, 1, "x")
    vm.set_cell_formula(1, 3, "=+A1:A2")
    vm.recalculate()
    assert vm.get_range("C1:C2") == [[1], ["x"]]
