"""A lookup from a macro reads its table the same way whatever the key's spelling: a key read
straight from a cell of another sheet (ws.Cells(r, 4).Value, Range("D" & r)) gives the same
answers as the key put into a variable first, and the whole-column table is read as the rows its
sheet uses, not copied whole at each call. The array budget shows it: a million-row column copied
as values is far past 10,000 elements, the used rows of the table are not."""
import openpyxl
import pytest

import korvane

ROWS = 12


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("lookup") / "fill.xlsx"
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for r in range(1, ROWS + 1):
        data.cell(r, 4, f"K{r % 7 + 1}")  # K7 is in no table: the not-found answers
    prices = wb.create_sheet("Prices")
    for i in range(1, 7):
        prices.cell(i, 1, f"K{i}")
        prices.cell(i, 2, i * 1.5)
        prices.cell(10, i, f"K{i}")
        prices.cell(11, i, i * 2.5)
    wb.save(path)
    return str(path)


CALLS = {
    "Application.VLookup": 'Application.VLookup({key}, Worksheets("Prices").Range("A:B"), 2, False)',
    "WorksheetFunction.VLookup": 'WorksheetFunction.VLookup({key}, Worksheets("Prices").Range("A:B"), 2, False)',
    "Application.HLookup": 'Application.HLookup({key}, Worksheets("Prices").Range("10:11"), 2, False)',
    "WorksheetFunction.HLookup": 'WorksheetFunction.HLookup({key}, Worksheets("Prices").Range("10:11"), 2, False)',
    "WorksheetFunction.Match": 'WorksheetFunction.Match({key}, Worksheets("Prices").Range("A:A"), 0)',
    "Application.Match": 'Application.Match({key}, Worksheets("Prices").Range("A:A"), 0)',
    "WorksheetFunction.XLookup": 'WorksheetFunction.XLookup({key}, Worksheets("Prices").Range("A:A"), '
                                 'Worksheets("Prices").Range("B:B"), "none")',
}
SPELLINGS = ["ws.Cells(r, 4).Value", "ws.Cells(r, 4)", 'ws.Range("D" & r)', "k"]


def fill(book, call, key):
    vm = korvane.load_workbook(book)
    vm.set_budgets(max_array_elements=10_000)
    # A key that no table holds: WorksheetFunction raises 1004, which the macro writes as "-".
    code = f"""Sub Fill()
    Dim ws As Worksheet, r As Long, k As Variant
    Set ws = Worksheets("Data")
    For r = 1 To {ROWS}
        k = ws.Cells(r, 4).Value
        On Error Resume Next
        ws.Cells(r, 5).Value = "-"
        ws.Cells(r, 5).Value = {call.format(key=key)}
        On Error GoTo 0
    Next
End Sub
"""
    vm.run(code, "Fill")
    vm.run('Sub Show()\nWorksheets("Data").Activate\nEnd Sub\n', "Show")
    return [vm.get_cell(r, 5) for r in range(1, ROWS + 1)]


def expected(name):
    out = []
    for r in range(1, ROWS + 1):
        i = r % 7 + 1
        if i == 7:
            if "XLookup" in name:
                out.append("none")
            elif name.startswith("WorksheetFunction"):
                out.append("-")
            else:
                out.append(korvane.ExcelError("#N/A"))
        elif "Match" in name:
            out.append(i)
        elif "HLookup" in name:
            out.append(i * 2.5)
        else:
            out.append(i * 1.5)
    return out


@pytest.mark.parametrize("name", CALLS)
def test_every_spelling_of_the_key_reads_the_used_rows_of_the_table(book, name):
    want = expected(name)
    for key in SPELLINGS:
        got = fill(book, CALLS[name], key)
        assert got == want, key
