"""Vm tables, the sheet autofilter and table autofilters: messages, behaviour, a filter oracle
against a Python computation, and saved files read back with openpyxl and LibreOffice."""
import math
import random
import re

import openpyxl
import pytest
from openpyxl.worksheet.table import Table, TableStyleInfo

import korvane
from test_api_styles import convert_to_ods_values, values_of


def exact(msg):
    return "^" + re.escape(msg) + "$"


def data_vm():
    """Sheet "Data" (active) with a header row and 19 data rows in A1:C20, table T1 over E1:G4;
    an empty sheet "Other"."""
    v = korvane.Vm()
    v.set_sheet("Other")
    v.set_sheet("Data")
    v.set_range("A1:C20", [["k", "n", "t"]] + [[i, i * 1.5, f"w{i % 4}"] for i in range(1, 20)])
    v.set_range("E1:G4", [["Name", "Qty", 2024], ["a", 1, 2], ["b", 3, 4], ["c", 5, 6]])
    v.create_table("E1:G4", name="T1")
    return v


TOP10_NAN = "top10 val must be a finite number"


@pytest.mark.parametrize("call, exc, msg", [
    # tables
    (lambda v: v.tables(sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    (lambda v: v.create_table("A1:C4", sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    (lambda v: v.create_table("A0:C4", sheet="Nope"), ValueError,
     'invalid range address (row/column must be >= 1): "A0:C4"'),
    (lambda v: v.create_table("A1:C4"), ValueError, "create_table requires name or display_name"),
    (lambda v: v.create_table("G4:H5", name="T2"), ValueError, "table range overlaps an existing table on this sheet"),
    (lambda v: v.create_table("A21:B22", name="T2"), ValueError, "table header row must have no blank cells"),
    (lambda v: v.create_table("A1:C3", name="T\x01"), ValueError,
     "table name contains a character that cannot be stored in a workbook file: U+0001"),
    (lambda v: v.edit_table("T1", add_columns="Qty"), TypeError, None),
    (lambda v: v.edit_table("t1"), ValueError, "Table 't1' not found on sheet 'data'"),
    (lambda v: v.edit_table("T1", sheet="Other"), ValueError, "Sheet 'other' has no tables"),
    (lambda v: v.edit_table("T1", ref="E1:G0"), ValueError, 'invalid range address (row/column must be >= 1): "E1:G0"'),
    (lambda v: v.edit_table("T1", remove_columns=["Missing", "Qty"]), ValueError,
     "Column 'Missing' not found on table 'T1'"),
    (lambda v: v.edit_table("T1", add_columns=["a\x1fb"]), ValueError,
     "table column name contains a character that cannot be stored in a workbook file: U+001F"),
    (lambda v: v.edit_table("T1", totals_row_shown=1), TypeError, None),
    # sheet autofilter
    (lambda v: v.set_blank_filter(0), ValueError, "sheet 'data' has no autofilter"),
    (lambda v: v.clear_filter_column(0), ValueError, "sheet 'data' has no autofilter"),
    (lambda v: v.set_blank_filter(0, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    (lambda v: v.add_autofilter("A1,B2"), ValueError, 'multi-area address not supported: "A1,B2"'),
    (lambda v: v.set_date_group_filter(0, sheet="Nope"), ValueError,
     "set_date_group_filter requires at least one of year/month/day/hour/minute/second"),
    (lambda v: v.set_top10_filter(0, 5, top=None), TypeError, None),
    (lambda v: v.set_equality_filter(0, "abc"), TypeError, None),
    (lambda v: v.set_custom_filter(-1, "equal", "1"), OverflowError, None),
    (lambda v: v.set_date_group_filter(0, year=2**31), OverflowError, None),
    (lambda v: v.set_date_group_filter(0, month=1, grouping=None), TypeError, None),
    (lambda v: v.set_top10_filter(0, math.nan), ValueError, TOP10_NAN),
    # table autofilter
    (lambda v: v.set_table_blank_filter("T9", 0), ValueError, "Table 'T9' not found on sheet 'data'"),
    (lambda v: v.set_table_blank_filter("T1", 3), ValueError,
     "col_offset 3 out of range (table autoFilter spans 3 column(s))"),
    (lambda v: v.set_table_date_group_filter("T9", 0, sheet="Nope"), ValueError,
     "set_table_date_group_filter requires at least one of year/month/day/hour/minute/second"),
    (lambda v: v.set_table_top10_filter("T1", 0, -math.inf), ValueError, TOP10_NAN),
    (lambda v: v.set_table_equality_filter("T1", 0, ["ok", "b\x00"]), ValueError,
     "filter value contains a character that cannot be stored in a workbook file: U+0000"),
    (lambda v: v.set_table_custom_filter("T1", 0, "equal", "1", operator2="equal\x02"), ValueError,
     "custom filter operator contains a character that cannot be stored in a workbook file: U+0002"),
    (lambda v: v.set_table_date_group_filter("T1", 0, day=1, grouping="d\x03y"), ValueError,
     "date group grouping contains a character that cannot be stored in a workbook file: U+0003"),
    (lambda v: v.clear_table_filter_column("T1", 0, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
])
def test_table_and_filter_failures_change_nothing(call, exc, msg):
    v = data_vm()
    before = (v.tables(), v.autofilter(), v.hidden_rows(), v.get_range("A1:G20"))
    with pytest.raises(exc, match=exact(msg) if msg else None):
        call(v)
    assert (v.tables(), v.autofilter(), v.hidden_rows(), v.get_range("A1:G20")) == before


def test_tables_listing_creation_and_edits():
    v = data_vm()
    assert v.tables(sheet="Other") == []
    (t1,) = v.tables()
    assert list(t1) == ["name", "display_name", "ref", "header_row_count", "totals_row_count", "totals_row_shown",
                        "style_name", "auto_filter_ref", "autofilter_columns", "columns"]
    assert t1 == {"name": "T1", "display_name": "T1", "ref": "E1:G4", "header_row_count": 1, "totals_row_count": 0,
                  "totals_row_shown": False, "style_name": None, "auto_filter_ref": "E1:G4",
                  "autofilter_columns": [],
                  "columns": [{"id": None, "name": n, "totals_row_function": None, "totals_row_label": None,
                               "calculated_column_formula": None} for n in ("Name", "Qty", "2024")]}
    v.set_cell(1, 9, "")  # an empty text is not a blank header
    v.create_table("I1:I1", display_name="One")  # a corner beside T1 and a single cell
    assert [(t["name"], t["display_name"], t["ref"]) for t in v.tables()] == [("T1", "T1", "E1:G4"),
                                                                              ("One", "One", "I1:I1")]
    v.edit_table("T1", remove_columns=["Qty"], display_name="Sales", style_name="TableStyleLight9",
                 totals_row_shown=True)
    v.edit_table("T1", add_columns=["New"])
    t1 = v.tables()[0]
    assert (t1["name"], t1["display_name"], t1["style_name"], t1["totals_row_shown"]) == \
        ("T1", "Sales", "TableStyleLight9", True)
    assert [c["name"] for c in t1["columns"]] == ["Name", "2024", "New"] and t1["ref"] == "E1:G4"
    assert v.get_range("E1:G2") == [["Name", 2024, "New"], ["a", 2, None]]  # cells moved left
    v.edit_table("Sales", totals_row_shown=None)
    assert v.tables()[0]["totals_row_shown"] is True
    v.edit_table("T1", totals_row_shown=False)
    assert v.tables()[0]["totals_row_shown"] is False


def test_autofilter_criteria_replacement_clearing_and_removal():
    v = data_vm()
    assert v.autofilter() is None
    v.add_autofilter("A1:C20")
    assert v.autofilter() == {"ref": "A1:C20", "columns": []}
    v.set_row_hidden(25)  # hidden for another reason
    v.set_equality_filter(2, ["w1"])
    assert v.hidden_rows() == [r for r in range(2, 21) if (r - 1) % 4 != 1] + [25]
    v.set_equality_filter(2, ["w1", "w2"])  # replaces the criterion of that column
    v.set_top10_filter(0, 3)
    cols = v.autofilter()["columns"]
    assert cols == [{"col_offset": 2, "type": "values", "values": ["w1", "w2"]},
                    {"col_offset": 0, "type": "top10", "top": True, "percent": False, "val": 3.0}]
    assert list(cols[1]) == ["col_offset", "type", "top", "percent", "val"]
    assert v.hidden_rows() == [r for r in range(2, 21) if not (r >= 18 and (r - 1) % 4 in (1, 2))] + [25]
    v.clear_filter_column(2)
    v.clear_filter_column(99)  # beyond the range: nothing to clear, the others re-evaluated
    assert v.hidden_rows() == list(range(2, 18)) + [25]
    v.set_custom_filter(1, "between", "1", and_=False, value2="9")
    assert v.autofilter()["columns"][1] == {"col_offset": 1, "type": "custom", "operator": "between", "value": "1",
                                           "and_": False, "operator2": None, "value2": "9"}
    assert v.hidden_rows() == list(range(2, 21)) + [25]  # no row passes an unknown operator
    v.set_date_group_filter(0, month=1)
    assert v.autofilter()["columns"][0] == {"col_offset": 0, "type": "date_group", "groups": [
        {"year": None, "month": 1, "day": None, "hour": None, "minute": None, "second": None, "grouping": "day"}]}
    with pytest.raises(ValueError, match=exact("col_offset 3 out of range (autofilter ref spans 3 column(s))")):
        v.set_blank_filter(3)
    v.add_autofilter("A1:B20")  # criteria dropped, hidden rows kept
    assert v.autofilter() == {"ref": "A1:B20", "columns": []} and v.hidden_rows() == list(range(2, 21)) + [25]
    v.remove_autofilter()
    v.remove_autofilter()  # nothing left to remove
    assert v.autofilter() is None and v.hidden_rows() == [25]


def test_table_filter_twins():
    v = data_vm()
    v.set_table_equality_filter("T1", 0, ["a", "c"])
    assert v.hidden_rows() == [3]
    v.set_table_custom_filter("T1", 1, "greaterThan", "2")
    assert v.hidden_rows() == [2, 3]
    v.set_table_blank_filter("T1", 2)
    assert v.hidden_rows() == [2, 3, 4]
    v.clear_table_filter_column("T1", 2)
    v.set_table_top10_filter("T1", 2, 50, percent=True, top=False)
    v.set_table_date_group_filter("T1", 1, year=1900, grouping="year")
    t1 = v.tables()[0]
    # the date group replaced the custom criterion of offset 1
    assert [c["type"] for c in t1["autofilter_columns"]] == ["values", "date_group", "top10"]
    assert t1["autofilter_columns"][1]["groups"][0]["year"] == 1900
    assert v.hidden_rows() == [3, 4]  # c (row 4) has the largest G value: the bottom half leaves it out
    for offset in (0, 1, 2):
        v.clear_table_filter_column("T1", offset)
    assert v.hidden_rows() == [] and v.tables()[0]["autofilter_columns"] == []
