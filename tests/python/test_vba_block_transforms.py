"""Macros that read a block of cells into an array, transform it in loops and write it back,
checked against the same transformation in Python. Each block is random (1 x 1 to 200 x 30
cells of numbers, texts, Booleans and blanks), written with openpyxl and loaded with
korvane.load_workbook; the macro runs through Vm.run, the workbook is saved with
save_workbook and read back with openpyxl, and every output cell must be what Python says."""
import random
import re

import openpyxl
import pytest
from openpyxl.utils import get_column_letter

import korvane

# Helpers every macro may call. A one-cell block reads as a scalar in VBA, so Block wraps it.
HELPERS = """
Function IsNum(x) As Boolean
    IsNum = (TypeName(x) = "Long" Or TypeName(x) = "Double")
End Function

Function NumOr0(x)
    If IsNum(x) Then NumOr0 = x Else NumOr0 = 0
End Function
"""

# Each macro: a VBA body and the Python transform from the input grid (a list of rows) to the
# output grid (None for a blank cell). The body's addresses are literals: {IN} is the input
# block, {OC} the first output column, {BLOCK} a block of the input's shape from row 1 of that
# column, {COLUMN} the input's rows in that one column and {ROW} as many cells along row 1.
MACROS = {}


def macro(name, vba):
    def register(fn):
        MACROS[name] = (vba, fn)
        return fn
    return register


def is_num(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def num_or0(x):
    return x if is_num(x) else 0


def shape(grid):
    return len(grid), len(grid[0])


READ = """
    Dim v
    v = Range("{IN}").Value
    If Not IsArray(v) Then
        Dim one(1 To 1, 1 To 1)
        one(1, 1) = v
        v = one
    End If
"""


@macro("copy back unchanged", READ + """
    Range("{BLOCK}").Value = v
""")
def _copy(g):
    return [row[:] for row in g]


@macro("double the numbers", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            If IsNum(v(i, j)) Then v(i, j) = v(i, j) * 2
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _double(g):
    return [[x * 2 if is_num(x) else x for x in row] for row in g]


@macro("transpose through Cells", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            Cells(j, {OC} + i - 1).Value = v(i, j)
        Next
    Next
""")
def _transpose(g):
    return [list(col) for col in zip(*g)]


@macro("row sums", READ + """
    Dim s()
    ReDim s(1 To UBound(v, 1), 1 To 1)
    For i = 1 To UBound(v, 1)
        t = 0
        For j = 1 To UBound(v, 2)
            t = t + NumOr0(v(i, j))
        Next
        s(i, 1) = t
    Next
    Range("{COLUMN}").Value = s
""")
def _row_sums(g):
    out = []
    for row in g:
        t = 0
        for x in row:
            t = t + num_or0(x)
        out.append([t])
    return out


@macro("column maximum of the numbers", READ + """
    For j = 1 To UBound(v, 2)
        m = Empty
        For i = 1 To UBound(v, 1)
            If IsNum(v(i, j)) Then
                If IsEmpty(m) Then
                    m = v(i, j)
                ElseIf v(i, j) > m Then
                    m = v(i, j)
                End If
            End If
        Next
        Cells(1, {OC} + j - 1).Value = m
    Next
""")
def _col_max(g):
    out = []
    for col in zip(*g):
        nums = [x for x in col if is_num(x)]
        out.append(max(nums) if nums else None)
    return [out]


@macro("upper-case the texts", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            If TypeName(v(i, j)) = "String" Then v(i, j) = UCase(v(i, j))
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _upper(g):
    return [[x.upper() if isinstance(x, str) else x for x in row] for row in g]


@macro("blanks become zero", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            If IsEmpty(v(i, j)) Then v(i, j) = 0
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _blanks(g):
    return [[0 if x is None else x for x in row] for row in g]


@macro("rows in reverse order", READ + """
    n = UBound(v, 1)
    For i = 1 To n
        For j = 1 To UBound(v, 2)
            Cells(n - i + 1, {OC} + j - 1).Value = v(i, j)
        Next
    Next
""")
def _rev_rows(g):
    return [row[:] for row in reversed(g)]


@macro("each row reversed in an array", READ + """
    m = UBound(v, 2)
    For i = 1 To UBound(v, 1)
        For j = 1 To m \\ 2
            t = v(i, j)
            v(i, j) = v(i, m - j + 1)
            v(i, m - j + 1) = t
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _rev_cols(g):
    return [list(reversed(row)) for row in g]


@macro("texts per row", READ + """
    For i = 1 To UBound(v, 1)
        k = 0
        For j = 1 To UBound(v, 2)
            If TypeName(v(i, j)) = "String" Then k = k + 1
        Next
        Cells(i, {OC}).Value = k
    Next
""")
def _texts(g):
    return [[sum(isinstance(x, str) for x in row)] for row in g]


@macro("running totals down each column", READ + """
    For j = 1 To UBound(v, 2)
        t = 0
        For i = 1 To UBound(v, 1)
            t = t + NumOr0(v(i, j))
            v(i, j) = t
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _running(g):
    rows, cols = shape(g)
    out = [[None] * cols for _ in range(rows)]
    for j in range(cols):
        t = 0
        for i in range(rows):
            t = t + num_or0(g[i][j])
            out[i][j] = t
    return out


@macro("each row joined into one text", READ + """
    For i = 1 To UBound(v, 1)
        s = ""
        For j = 1 To UBound(v, 2)
            If j > 1 Then s = s & "|"
            s = s & v(i, j)
        Next
        Cells(i, {OC}).Value = s
    Next
""")
def _joined(g):
    def show(x):
        if x is None:
            return ""
        if isinstance(x, bool):
            return "True" if x else "False"
        if isinstance(x, float) and x == int(x):
            return str(int(x))
        return str(x)
    return [["|".join(show(x) for x in row)] for row in g]


@macro("absolute values and Booleans negated", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            If IsNum(v(i, j)) Then
                v(i, j) = Abs(v(i, j))
            ElseIf TypeName(v(i, j)) = "Boolean" Then
                v(i, j) = Not v(i, j)
            End If
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _abs_not(g):
    return [[abs(x) if is_num(x) else (not x) if isinstance(x, bool) else x for x in row] for row in g]


@macro("text lengths", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            If TypeName(v(i, j)) = "String" Then v(i, j) = Len(v(i, j))
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _lengths(g):
    return [[len(x) if isinstance(x, str) else x for x in row] for row in g]


@macro("rows whose first cell is a positive number", READ + """
    k = 0
    For i = 1 To UBound(v, 1)
        If IsNum(v(i, 1)) Then
            If v(i, 1) > 0 Then
                k = k + 1
                For j = 1 To UBound(v, 2)
                    Cells(k, {OC} + j - 1).Value = v(i, j)
                Next
            End If
        End If
    Next
""")
def _filtered(g):
    return [row[:] for row in g if is_num(row[0]) and row[0] > 0] or [[None]]


@macro("numbers clamped to -10..10", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            x = v(i, j)
            If IsNum(x) Then
                If x > 10 Then x = 10
                If x < -10 Then x = -10
                v(i, j) = x
            End If
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _clamped(g):
    return [[min(10, max(-10, x)) if is_num(x) else x for x in row] for row in g]


@macro("first and last columns swapped", READ + """
    m = UBound(v, 2)
    For i = 1 To UBound(v, 1)
        t = v(i, 1)
        v(i, 1) = v(i, m)
        v(i, m) = t
    Next
    Range("{BLOCK}").Value = v
""")
def _swapped(g):
    out = [row[:] for row in g]
    for row in out:
        row[0], row[-1] = row[-1], row[0]
    return out


@macro("kind letters", READ + """
    For i = 1 To UBound(v, 1)
        For j = 1 To UBound(v, 2)
            Select Case TypeName(v(i, j))
                Case "Long", "Double": v(i, j) = "N"
                Case "String": v(i, j) = "S"
                Case "Boolean": v(i, j) = "B"
                Case Else: v(i, j) = "E"
            End Select
        Next
    Next
    Range("{BLOCK}").Value = v
""")
def _kinds(g):
    def kind(x):
        if isinstance(x, bool):
            return "B"
        if is_num(x):
            return "N"
        if isinstance(x, str):
            return "S"
        return "E"
    return [[kind(x) for x in row] for row in g]


@macro("For Each over the block", READ + """
    t = 0
    n = 0
    For Each x In v
        n = n + 1
        t = t + NumOr0(x)
    Next
    Cells(1, {OC}).Value = n
    Cells(2, {OC}).Value = t
""")
def _for_each(g):
    # VBA walks the block down each column in turn.
    t = 0
    for col in zip(*g):
        for x in col:
            t = t + num_or0(x)
    rows, cols = shape(g)
    return [[rows * cols], [t]]


@macro("first column as a one-dimensional list across a row", READ + """
    Dim a()
    ReDim a(0 To UBound(v, 1) - 1)
    For i = 1 To UBound(v, 1)
        a(i - 1) = v(i, 1)
    Next
    Range("{ROW}").Value = a
""")
def _as_row(g):
    return [[row[0] for row in g]]


WORDS = ["alpha", "Beta", "gamma", "x", "Zeta", "mixed Case", "", "42", "-"]


def random_value(rnd):
    k = rnd.random()
    if k < 0.35:
        return rnd.randint(-50, 50)
    if k < 0.6:
        return rnd.randint(-4000, 4000) / 4
    if k < 0.75:
        return rnd.choice([w for w in WORDS if w])
    if k < 0.85:
        return rnd.random() < 0.5
    return None


def block_size(rnd, index):
    fixed = [(1, 1), (1, 7), (9, 1), (200, 30)]
    if index < len(fixed):
        return fixed[index]
    return rnd.randint(1, 200), rnd.randint(1, 30)


def address(top, left, rows, cols):
    a = f"{get_column_letter(left)}{top}"
    b = f"{get_column_letter(left + cols - 1)}{top + rows - 1}"
    return a if a == b else f"{a}:{b}"


NUMBER_TEXT = re.compile(r"\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*")


def written(x):
    """What a macro's write of x stores: a text is typed as typing it into the cell types it."""
    if isinstance(x, str):
        if NUMBER_TEXT.fullmatch(x):
            return float(x)
        if x.strip().upper() in ("TRUE", "FALSE"):
            return x.strip().upper() == "TRUE"
    return x


def norm(x):
    """A cell value for comparison: Booleans apart from numbers, whole floats as integers."""
    if x is None or x == "":
        return None
    if isinstance(x, bool):
        return ("bool", x)
    if isinstance(x, (int, float)):
        return ("num", x)
    return ("text", x)


@pytest.mark.parametrize("index,name", list(enumerate(MACROS)))
def test_block_transform_matches_python(tmp_path, index, name):
    rnd = random.Random(1000 + index)
    rows, cols = block_size(rnd, index % 4 if index < 4 else index)
    grid = [[random_value(rnd) for _ in range(cols)] for _ in range(rows)]
    if name == "rows whose first cell is a positive number" and rows > 1:
        grid[0][0] = 5
    source = tmp_path / "in.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, row in enumerate(grid):
        for j, x in enumerate(row):
            ws.cell(row=i + 1, column=j + 1, value=x)
    wb.save(source)

    vba, transform = MACROS[name]
    out_col = cols + 2
    body = vba.format(IN=address(1, 1, rows, cols), OC=out_col, BLOCK=address(1, out_col, rows, cols),
                      COLUMN=address(1, out_col, rows, 1), ROW=address(1, out_col, 1, rows))
    vm = korvane.load_workbook(str(source))
    vm.run(HELPERS + "Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    saved = tmp_path / "out.xlsx"
    vm.save_workbook(str(saved))

    want = transform(grid)
    back = openpyxl.load_workbook(saved).active
    for i, row in enumerate(want):
        for j, x in enumerate(row):
            got = back.cell(row=i + 1, column=out_col + j).value
            assert norm(got) == norm(written(x)), (name, rows, cols, i + 1, j + 1, got, x)
    # The input block is untouched and nothing lands beyond the expected output.
    for i, row in enumerate(grid):
        for j, x in enumerate(row):
            assert norm(back.cell(row=i + 1, column=j + 1).value) == norm(x)
    want_cols = max(len(r) for r in want)
    assert back.max_column <= max(cols, out_col + want_cols - 1)
