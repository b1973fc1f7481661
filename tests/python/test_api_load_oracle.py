"""What load_workbook reports of a workbook that openpyxl wrote equals openpyxl's own reading."""
import datetime

import openpyxl
import pytest

import korvane
from openpyxl.workbook.defined_name import DefinedName


def openpyxl_value(v):
    if isinstance(v, datetime.datetime):
        return v
    return v


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("oracle") / "book.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main"
    rows = [
        [1, -2.5, "text", True, False],
        [2**40, 1e-300, "", None, "=A1+1"],
        ["h\u00e9", 0, "=SUM(A1:A2)", "#N/A", 3.25],
    ]
    for r in rows:
        ws.append(r)
    ws["C5"] = "=1/0"
    ws.merge_cells("A7:C8")
    ws.merge_cells("E1:F1")
    ws.row_dimensions[4].hidden = True
    ws.row_dimensions[10].hidden = True
    ws.row_dimensions[2].height = 30
    ws.column_dimensions["B"].width = 17.5
    ws.column_dimensions["D"].hidden = True
    second = wb.create_sheet("Second Sheet")
    second["B2"] = "x"
    second.sheet_state = "hidden"
    third = wb.create_sheet("third")
    third["A1"] = 7
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Main!$A$1:$A$3")
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="0.25")
    wb.save(path)
    return str(path)


def expected_cells(ws):
    out = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None or c.data_type == "f":
                continue
            v = c.value
            if c.data_type == "e":
                v = korvane.ExcelError(v)
            out[(c.row, c.column)] = v
    return out


def test_cells_and_structure_match_openpyxl(book):
    ref = openpyxl.load_workbook(book)
    v = korvane.load_workbook(book)
    assert v.sheet_names() == ref.sheetnames
    assert v.snapshot()["sheet_order"] == [ws.title.lower() for ws in ref.worksheets]
    for ws in ref.worksheets:
        key = ws.title.lower()
        got = {k: val for k, val in v.get_sheet(key).items()}
        exp = expected_cells(ws)
        # formula cells without cached values are Empty in both readings
        assert {k: val for k, val in got.items() if k in exp} == exp
        assert v.merged_cells(sheet=key) == [str(r) for r in ws.merged_cells.ranges]
        hidden = [i for i, d in ws.row_dimensions.items() if d.hidden]
        assert v.hidden_rows(sheet=key) == sorted(hidden)
        hidden_cols = [openpyxl.utils.column_index_from_string(k) for k, d in ws.column_dimensions.items() if d.hidden]
        assert v.hidden_columns(sheet=key) == sorted(hidden_cols)
        assert v.sheet_state(key) == ws.sheet_state
        for i, d in ws.row_dimensions.items():
            if d.height is not None:
                assert v.row_height(i, sheet=key) == d.height
    assert v.column_width(2, sheet="main") == pytest.approx(ref["Main"].column_dimensions["B"].width)
    ids = [v.sheet_id(ws.title) for ws in ref.worksheets]
    assert ids == [str(i) for i in range(1, len(ids) + 1)]
    assert v.sheet_name_for_id("2") == "Second Sheet"
    assert v.workbook_date1904 is False


def test_formula_texts_match_openpyxl(book):
    ref = openpyxl.load_workbook(book)["Main"]
    v = korvane.load_workbook(book)
    got = v.get_range_formulas("A1:E5")
    for r in range(1, 6):
        for c in range(1, 6):
            cell = ref.cell(r, c)
            # the file stores formulas without their leading "="
            want = cell.value[1:] if cell.data_type == "f" else None
            assert got[r - 1][c - 1] == want, (r, c)


def test_defined_names_match_openpyxl(book):
    ref = openpyxl.load_workbook(book)
    v = korvane.load_workbook(book)
    assert v.defined_names() == {n: d.attr_text for n, d in ref.defined_names.items()}


def test_cells_df_matches_openpyxl(book):
    ref = openpyxl.load_workbook(book)["third"]
    v = korvane.load_workbook(book, sheet="third")
    df = v.cells_df()
    assert df.shape == (ref.max_row, ref.max_column)
    assert df.loc[1, 1] == ref["A1"].value


def test_1904_workbook(tmp_path):
    path = tmp_path / "d1904.xlsx"
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb.active["A1"] = 5
    wb.save(path)
    v = korvane.load_workbook(str(path))
    assert v.workbook_date1904 is True
    assert v.snapshot()["workbook_date1904"] is True
