"""Legacy array formulas as workbooks write them for lists of several results: ROW(1:n) as the
list of positions (the formula's own rows among them), INDEX over an array of indexes, and the
INDEX(..., SMALL(IF(...), ROW(...)-ROW(...)+1)) extraction of every matching row. Each fills its
fixed rectangle, and follows an edit of its data."""
import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

import korvane

NAMES = ["Alice", "Bob", "Carol", "Dan", "Eve", "Frank"]
DEPTS = ["Eng", "Ops", "Ops", "Eng", "Ops", "Sales"]
SALARY = [90, 40, 55, 70, 65, 30]


def build(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["Name", "Dept", "Salary"])
    for row in zip(NAMES, DEPTS, SALARY):
        data.append(list(row))
    r = wb.create_sheet("Report")
    # Rows 1 to 3 of the formula's own column: ROW(1:3) reads no cell, so no cycle.
    r["A1"] = ArrayFormula("A1:A3", "=SMALL(Data!C2:C7,ROW(1:3))")
    r["B1"] = ArrayFormula("B1:B3", "=LARGE(IF(Data!B2:B7=\"Ops\",Data!C2:C7),ROW(1:3))")
    r["C1"] = ArrayFormula(
        "C1:C5",
        '=IFERROR(INDEX(Data!$A$2:$A$7,SMALL(IF(Data!$B$2:$B$7="Ops",'
        'ROW(Data!$B$2:$B$7)-ROW(Data!$B$2)+1),ROW(1:5))),"")')
    r["D1"] = ArrayFormula("D1:D2", "=INDEX(Data!A2:A7,{6;1})")
    r["E1"] = "=SUMPRODUCT(LARGE(Data!C2:C7,ROW(INDIRECT(\"1:3\"))))"
    r["E2"] = "=ROW()*10+COLUMN()"
    wb.save(path)


def column(vm, col, rows):
    return [vm.get_cell(r, col) for r in range(1, rows + 1)]


def expected(depts, salary):
    ops = [n for n, d in zip(NAMES, depts) if d == "Ops"]
    ops_pay = sorted((s for d, s in zip(depts, salary) if d == "Ops"), reverse=True)
    return {
        1: sorted(salary)[:3],
        2: ops_pay[:3],
        3: (ops + [""] * 5)[:5],
        4: [NAMES[5], NAMES[0]],
    }


def test_array_formulas_fill_their_rectangles_and_follow_edits(tmp_path):
    path = tmp_path / "idioms.xlsx"
    build(path)
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    vm.set_sheet("Report")
    want = expected(DEPTS, SALARY)
    for col, values in want.items():
        assert column(vm, col, len(values)) == values, col
    assert vm.get_cell(1, 5) == sum(sorted(SALARY)[-3:])
    assert vm.get_cell(2, 5) == 25

    # Dan moves to Ops with a raise: every list follows.
    vm.set_sheet("Data")
    vm.set_cell(5, 2, "Ops")
    vm.set_cell(5, 3, 99)
    vm.recalculate()
    vm.set_sheet("Report")
    depts = DEPTS[:3] + ["Ops"] + DEPTS[4:]
    salary = SALARY[:3] + [99] + SALARY[4:]
    for col, values in expected(depts, salary).items():
        assert column(vm, col, len(values)) == values, col
    assert vm.get_cell(1, 5) == sum(sorted(salary)[-3:])

    # Saved and loaded again, the rectangles hold the same values.
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    back = korvane.load_workbook(str(out))
    back.recalculate()
    back.set_sheet("Report")
    assert column(back, 3, 5) == expected(depts, salary)[3]
