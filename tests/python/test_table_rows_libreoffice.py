"""Rows added to a table: ListRows.Add (at the end, before a data row with Position:=, on a table
with a totals row and with cells below it), and whole rows inserted inside a table from Python
(insert_rows) and from a macro (Rows(n).Insert).

As in the spreadsheet program, ListRows.Add shifts only the table's columns down, so the cells
beside the table stay and the cells below it move with the formulas that read them; the new row
takes the formula of each calculated column, and the totals row and structured references follow.
Each edited workbook is saved and opened by LibreOffice (lo_uno_edits.py under the system Python
that python3-uno installs into), which must read the table with its range and filter, and
compute every formula as korvane computed it."""

import openpyxl
import pytest
from openpyxl.worksheet.filters import AutoFilter
from openpyxl.worksheet.table import Table, TableColumn, TableFormula

import korvane
from uno_jobs import run_uno_jobs, skip_without_uno

CALC = "Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]"


def build(path):
    """Sales over A1:D5: header, three data rows, a totals row summing Total; Total is a calculated
    column. Below the table (in its columns) a label and a sum over its Qty cells; beside it (F) a
    label and a sum over the Total column."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Qty", "Price", "Total"])
    for row, (item, q, p) in enumerate([("a", 2, 5), ("b", 3, 7), ("c", 4, 1)], start=2):
        ws.append([item, q, p, f"={CALC}"])
    ws["A5"], ws["D5"] = "Total", "=SUBTOTAL(109,Sales[Total])"
    table = Table(displayName="Sales", ref="A1:D5", totalsRowCount=1)
    table.tableColumns = [TableColumn(id=i + 1, name=n) for i, n in enumerate(["Item", "Qty", "Price", "Total"])]
    table.tableColumns[0].totalsRowLabel = "Total"
    table.tableColumns[3].totalsRowFunction = "sum"
    table.tableColumns[3].calculatedColumnFormula = TableFormula(attr_text=CALC)
    table.autoFilter = AutoFilter(ref="A1:D4")
    ws.add_table(table)
    ws["A7"], ws["B8"] = "below", "=SUM(B2:B4)"
    ws["F2"], ws["F3"] = "beside", "=SUM(D2:D4)+D5"
    wb.save(path)


# (label, how the rows are added, table range after, {cell: formula} expected).
EDITS = [
    ("ListRows.Add before the totals row", ("vba", 'ActiveSheet.ListObjects("Sales").ListRows.Add'), "A1:D6",
     {"D5": CALC, "D6": "SUBTOTAL(109,Sales[Total])", "B9": "SUM(B2:B4)", "F3": "SUM(D2:D4)+D6"}),
    ("ListRows.Add at a position", ("vba", 'ActiveSheet.ListObjects("Sales").ListRows.Add Position:=2'), "A1:D6",
     {"D3": CALC, "D4": CALC, "B9": "SUM(B2:B5)", "F3": "SUM(D2:D5)+D6"}),
    ("rows inserted from Python", ("insert_rows", 3, 2), "A1:D7",
     {"D3": CALC, "D4": CALC, "D5": CALC, "B10": "SUM(B2:B6)", "F5": "SUM(D2:D6)+D7"}),
    ("a row inserted by a macro", ("vba", "Rows(4).Insert"), "A1:D6",
     {"D4": CALC, "B9": "SUM(B2:B5)", "F3": "SUM(D2:D5)+D6"}),
]


def edited(source, how):
    vm = korvane.load_workbook(str(source))
    if how[0] == "vba":
        vm.run(f"Sub Main()\n    {how[1]}\nEnd Sub\n", "Main")
    else:
        vm.insert_rows(how[1], how[2])
    vm.recalculate()
    return vm


def formulas(vm, cells):
    return {c: vm.get_range_formulas(c)[0][0].lstrip("=") for c in cells}


def values(path):
    ws = openpyxl.load_workbook(path, data_only=True)["Data"]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_added_rows_grow_the_table_and_take_its_calculated_column(tmp_path, index):
    _, how, ref, expected = EDITS[index]
    build(tmp_path / "book.xlsx")
    vm = edited(tmp_path / "book.xlsx", how)
    (table,) = vm.tables()
    assert table["ref"] == ref
    assert formulas(vm, expected) == expected
    assert vm.get_range("F2:F2") == [["beside"]]
    # The totals row sums every data row, the new ones (no quantity yet) giving 0.
    last = int(ref.split(":")[1][1:])
    assert vm.get_range(f"D{last}:D{last}") == [[10 + 21 + 4]]


def test_list_rows_add_moves_the_cells_below_only_in_the_table_columns(tmp_path):
    build(tmp_path / "book.xlsx")
    vm = edited(tmp_path / "book.xlsx", ("vba", 'ActiveSheet.ListObjects("Sales").ListRows.Add'))
    assert vm.get_range("A8:B9") == [["below", None], [None, 9]]
    assert vm.get_range("F2:F3") == [["beside"], [35 * 2]]
    # A table without room below a merge it would cut is refused and changes nothing.
    wb = openpyxl.load_workbook(tmp_path / "book.xlsx")
    wb["Data"].merge_cells("C7:F7")
    wb.save(tmp_path / "merged.xlsx")
    vm = korvane.load_workbook(str(tmp_path / "merged.xlsx"))
    before = (vm.get_range_formulas("A1:F9"), vm.tables())
    with pytest.raises(RuntimeError, match="would move part of the merged cells C7:F7"):
        vm.run('Sub Main()\n    ActiveSheet.ListObjects("Sales").ListRows.Add\nEnd Sub\n', "Main")
    assert (vm.get_range_formulas("A1:F9"), vm.tables()) == before


@pytest.fixture(scope="module")
def reread(tmp_path_factory):
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_table_rows")
    build(tmp / "book.xlsx")
    jobs = []
    for i, (_, how, _, _) in enumerate(EDITS):
        edited(tmp / "book.xlsx", how).save_workbook(str(tmp / f"kv{i}.xlsx"))
        jobs.append({"input": str(tmp / f"kv{i}.xlsx"), "output": str(tmp / f"lo{i}.xlsx"),
                     "ops": [{"op": "recalculate", "sheet": "Data"}]})
    assert [r["error"] for r in run_uno_jobs(tmp, jobs)] == [None] * len(jobs)
    return tmp


@pytest.mark.parametrize("index", range(len(EDITS)), ids=[e[0] for e in EDITS])
def test_libreoffice_reads_the_grown_table_and_computes_the_same_values(reread, index):
    ref = EDITS[index][2]
    ours, theirs = reread / f"kv{index}.xlsx", reread / f"lo{index}.xlsx"
    last = int(ref.split(":")[1][1:])
    (table,) = openpyxl.load_workbook(ours)["Data"].tables.values()
    # The filter covers the header and data rows, never the totals row.
    assert (table.ref, table.totalsRowCount, table.autoFilter.ref) == (ref, 1, f"A1:D{last - 1}")
    # LibreOffice read the table with its filter (which it writes over the whole range).
    (table,) = openpyxl.load_workbook(theirs)["Data"].tables.values()
    assert (table.ref, table.totalsRowCount, table.autoFilter.ref) == (ref, 1, ref)
    assert values(theirs) == values(ours)
