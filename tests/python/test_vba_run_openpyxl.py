"""Oracle check of the interpreter's cell reads and writes through `kvtool vba-run --workbook`:
random grids with gaps written by openpyxl are summed by For Each and by Cells, the End(xlUp)
and End(xlDown) rows of each column are taken, and cells are written through For Each
variables; every result is compared with what openpyxl reads from the same file."""
import json
import random
import subprocess

import openpyxl
import pytest

from conftest import KVTOOL

ROWS, COLS = 30, 5

VBA = """
Sub Main()
    Dim c, total, r, k
    total = 0
    For Each c In Range("A1:E30")
        total = total + c
    Next
    Debug.Print total
    total = 0
    For r = 1 To 30
        For k = 1 To 5
            total = total + Cells(r, k).Value
        Next
    Next
    Debug.Print total
    For k = 1 To 5
        Debug.Print Cells(Rows.Count, k).End(xlUp).Row, Cells(1, k).End(xlDown).Row, Cells(7, k).End(xlUp).Row
    Next
    For Each c In Range("G1:G30")
        c.Value = c.Row * 2 + Cells(c.Row, 1).Value
    Next
End Sub
"""


def make_grid(rnd):
    grid = {}
    for r in range(1, ROWS + 1):
        for k in range(1, COLS + 1):
            if rnd.random() < 0.6:
                grid[(r, k)] = rnd.choice([rnd.randint(-50, 50), rnd.randint(0, 9) + 0.25])
    return grid


def end_up(grid, k, start):
    """Where Ctrl+Up goes from row `start` of column k: from a filled cell with a filled cell
    above, to the top of that run; otherwise to the next filled cell above, or row 1."""
    if start <= 1:
        return 1
    if (start, k) in grid and (start - 1, k) in grid:
        r = start - 1
        while r > 1 and (r - 1, k) in grid:
            r -= 1
        return r
    above = [r for (r, c) in grid if c == k and r < start]
    return max(above) if above else 1


def end_down(grid, k, start, last=1048576):
    """Where Ctrl+Down goes: to the bottom of the run a filled cell with a filled cell below
    starts, otherwise to the next filled cell below, or the sheet's last row."""
    if (start, k) in grid and (start + 1, k) in grid:
        r = start + 1
        while (r + 1, k) in grid:
            r += 1
        return r
    below = [r for (r, c) in grid if c == k and r > start]
    return min(below) if below else last


def show(v):
    if isinstance(v, float) and v == int(v):
        v = int(v)
    return str(v)


@pytest.mark.parametrize("seed", range(6))
def test_cell_reads_and_writes_match_openpyxl(tmp_path, seed):
    grid = make_grid(random.Random(seed))
    book = tmp_path / "grid.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for (r, k), v in grid.items():
        ws.cell(row=r, column=k, value=v)
    wb.save(book)
    src = tmp_path / "m.bas"
    src.write_text(VBA)

    # What openpyxl reads back from the file drives the expectations.
    ws = openpyxl.load_workbook(book).active
    read = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
    total = sum(read.values())
    expected = [show(total), show(total)]
    for k in range(1, COLS + 1):
        expected.append(f"{end_up(read, k, 1048576)}\t{end_down(read, k, 1)}\t{end_up(read, k, 7)}")

    proc = subprocess.run([KVTOOL, "vba-run", str(src), "Main", "--workbook", str(book)],
                          capture_output=True, text=True, check=True)
    out = json.loads(proc.stdout)
    run = out["runs"][0]
    assert run["ok"], run["failure"]
    assert run["debug_print"] == expected
    cells = out["sheets"][0]["cells"]
    for r in range(1, ROWS + 1):
        want = r * 2 + read.get((r, 1), 0)
        got = cells[f"G{r}"]["value"]
        assert got == pytest.approx(want)
