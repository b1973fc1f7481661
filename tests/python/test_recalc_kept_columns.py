"""Folds and exact lookups over whole columns of a sheet that another program wrote, read back
against Python after the first recalculation and after every kind of write to the columns
between recalculations: a cell, a range, a macro, an undo and a redo. What a recalculation
derives from a column (its packed copy, a lookup's index) must never outlive a change to it."""
import random

import openpyxl
import pytest

import korvane

ROWS = 3000

FORMULAS = [
    "=SUM(Data!B:B)",
    "=AVERAGE(Data!C:C)",
    "=MAX(Data!B:B)",
    '=COUNTIFS(Data!B:B,">500",Data!C:C,"<50")',
    "=SUMPRODUCT(Data!B2:B3000,Data!C2:C3000)",
    "=VLOOKUP(1234,Data!A:C,2,FALSE)",
    "=VLOOKUP(2999,Data!A:C,3,FALSE)",
    "=COUNTA(Data!C:C)",
]


def expected(ids, b, c):
    def look(key, col):
        for i, k in enumerate(ids):
            if k == key:
                return col[i]
        return korvane.ExcelError("#N/A")

    pairs = [(x, y) for x, y in zip(b, c) if isinstance(x, (int, float)) and isinstance(y, (int, float))]
    numbers_b = [x for x in b if isinstance(x, (int, float))]
    numbers_c = [y for y in c if isinstance(y, (int, float))]
    return [
        sum(numbers_b),
        sum(numbers_c) / len(numbers_c),
        max(numbers_b),
        sum(1 for x, y in pairs if x > 500 and y < 50),
        sum(x * y for x, y in pairs),
        look(1234, b),
        look(2999, c),
        sum(1 for y in c if y is not None) + 1,  # the header counts
    ]


@pytest.fixture
def workbook(tmp_path):
    rng = random.Random(7)
    ids = list(range(1, ROWS))
    b = [rng.randint(0, 1000) for _ in ids]
    c = [rng.randint(0, 100) for _ in ids]
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["id", "qty", "group"])
    for row in zip(ids, b, c):
        data.append(list(row))
    summary = wb.create_sheet("Summary")
    for i, f in enumerate(FORMULAS, start=1):
        summary.cell(row=i, column=1, value=f)
    path = tmp_path / "kept.xlsx"
    wb.save(path)
    return str(path), ids, b, c


def check(vm, ids, b, c):
    got = [row[0] for row in vm.get_range(f"A1:A{len(FORMULAS)}", sheet="Summary")]
    want = expected(ids, b, c)
    for i, (g, w) in enumerate(zip(got, want)):
        if isinstance(w, float):
            assert g == pytest.approx(w, rel=1e-12), FORMULAS[i]
        else:
            assert g == w, FORMULAS[i]


def test_every_write_between_recalculations_is_seen(workbook):
    path, ids, b, c = workbook
    vm = korvane.load_workbook(path)
    vm.recalculate()
    check(vm, ids, b, c)
    vm.recalculate()  # nothing changed
    check(vm, ids, b, c)
    vm.set_sheet("Data")

    # One cell of a folded column and of a looked-up key column.
    vm.set_cell(1235, 2, 5000)
    b[1233] = 5000
    vm.set_cell(4, 1, 1234)  # the key now first met in row 4
    ids[2] = 1234
    vm.recalculate()
    check(vm, ids, b, c)

    # A range over two columns, with a text that every fold skips.
    vm.set_range("B10:C12", [[900, 10], ["x", 20], [950, 1]])
    b[8:11] = [900, "x", 950]
    c[8:11] = [10, 20, 1]
    vm.recalculate()
    check(vm, ids, b, c)

    # A macro's writes, one of them emptying a cell.
    vm.run('Sub M()\nWorksheets("Data").Range("B20").Value = 777\n'
           'Worksheets("Data").Range("C3000").Value = 42\nWorksheets("Data").Range("C21").ClearContents\nEnd Sub', "M")
    b[18] = 777
    c[2998] = 42
    c[19] = None
    vm.recalculate()
    check(vm, ids, b, c)

    # A write undone, then done again.
    vm.set_cell(1235, 2, 1)
    b[1233] = 1
    vm.recalculate()
    check(vm, ids, b, c)
    vm.undo()
    b[1233] = 5000
    vm.recalculate()
    check(vm, ids, b, c)
    vm.redo()
    b[1233] = 1
    vm.recalculate()
    check(vm, ids, b, c)
