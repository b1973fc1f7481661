"""Exact lookups that search one key column many times: the column's index is kept from one
recalculation to the next and must see every change to the column. After each kind of change
(a cell, a range, a macro's writes, undo and redo, rows inserted and deleted, a formula put
into the key column) the recalculated results must be those a fresh load of the saved workbook
computes, and those Python finds in the same cells."""
import openpyxl
import pytest

import korvane

ROWS = 2000  # data rows under the header
LOOKUPS = 40  # enough searches of one column that its index gets built


def keys_looked_up():
    # Keys near the end of the column (long walks), one missing, one text, one Boolean.
    keys = [ROWS - 3 * i for i in range(LOOKUPS - 3)]
    return keys + [ROWS + 500, '"k7"', "TRUE"]


def formulas():
    out = [f"=VLOOKUP({k},Data!A:C,2,FALSE)" for k in keys_looked_up()]
    out.append("=MATCH(17,Data!A:A,0)")
    out.append("=VLOOKUP(5,Data!A2:C300,3,FALSE)")  # another line of the same column
    return out


@pytest.fixture
def path(tmp_path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["id", "value", "other"])
    for i in range(1, ROWS + 1):
        data.append([i, i * 10, -i])
    data.cell(row=ROWS + 2, column=1, value="K7")  # texts match without regard to case
    data.cell(row=ROWS + 2, column=2, value="text key")
    data.cell(row=ROWS + 3, column=1, value=True)
    data.cell(row=ROWS + 3, column=2, value="bool key")
    summary = wb.create_sheet("Summary")
    for i, f in enumerate(formulas(), start=1):
        summary.cell(row=i, column=1, value=f)
    p = tmp_path / "lookups.xlsx"
    wb.save(p)
    return p


def results(vm):
    return [row[0] for row in vm.get_range(f"A1:A{len(formulas())}", sheet="Summary")]


def python_results(vm):
    """The same lookups done in Python over the cells the workbook holds now."""
    ids = [row[0] for row in vm.get_range(f"A1:A{ROWS + 400}", sheet="Data")]
    vals = [row[0] for row in vm.get_range(f"B1:B{ROWS + 400}", sheet="Data")]
    others = [row[0] for row in vm.get_range(f"C1:C{ROWS + 400}", sheet="Data")]

    def same(a, b):
        if isinstance(a, str) and isinstance(b, str):
            return a.lower() == b.lower()
        if isinstance(a, bool) or isinstance(b, bool):
            return isinstance(a, bool) and isinstance(b, bool) and a == b
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and a == b

    def first(key, lo=0, hi=None):
        for i in range(lo, len(ids) if hi is None else hi):
            if same(ids[i], key):
                return i
        return None

    out = []
    for k in keys_looked_up():
        key = "k7" if k == '"k7"' else True if k == "TRUE" else k
        i = first(key)
        # An empty result cell reads as 0.
        out.append(korvane.ExcelError("#N/A") if i is None else 0 if vals[i] is None else vals[i])
    i = first(17)
    out.append(korvane.ExcelError("#N/A") if i is None else i + 1)
    i = first(5, 1, 300)
    out.append(korvane.ExcelError("#N/A") if i is None else others[i])
    return out


def fresh_results(vm, tmp_path):
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    other = korvane.load_workbook(str(saved))
    other.recalculate()
    return results(other)


def set_key(vm):
    vm.set_cell(ROWS - 2, 1, 17)  # key 17 met again lower down, key ROWS - 3 lost
    vm.set_cell(3, 1, ROWS)  # the last key now met first in row 3


def set_range(vm):
    vm.set_range(f"A{ROWS - 10}:B{ROWS - 9}", [[ROWS - 9, "x"], ["k7", "y"]])


def macro(vm):
    vm.run('Sub M()\nWorksheets("Data").Range("A2").Value = 1991\n'
           f'Worksheets("Data").Range("A{ROWS + 1 - 30}").ClearContents\nEnd Sub', "M")


def undo_redo(vm):
    vm.set_cell(2, 1, ROWS - 6)
    vm.undo()
    vm.set_cell(4, 1, ROWS - 9)
    vm.undo()
    vm.redo()


def insert_rows(vm):
    vm.insert_rows(5, 3, sheet="Data")
    vm.set_cell(6, 1, ROWS - 12)


def delete_rows(vm):
    vm.delete_rows(2, 4, sheet="Data")


def formula_in_keys(vm):
    vm.set_cell_formula(7, 1, f"={ROWS - 15}")


@pytest.mark.parametrize("change", [set_key, set_range, macro, undo_redo, insert_rows, delete_rows, formula_in_keys])
def test_a_kept_index_sees_every_change_to_its_column(path, tmp_path, change):
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    first = results(vm)
    assert first == python_results(vm)
    assert first == fresh_results(vm, tmp_path)
    vm.recalculate()  # nothing changed: the kept index answers
    assert results(vm) == first
    vm.set_sheet("Data")
    change(vm)
    vm.recalculate()
    after = results(vm)
    assert after != first  # the change reaches the results
    assert after == fresh_results(vm, tmp_path)
    assert after == python_results(vm)
    vm.recalculate()
    assert results(vm) == after
