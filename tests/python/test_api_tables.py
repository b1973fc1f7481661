"""Vm tables, the sheet autofilter and table autofilters: messages, behaviour, a filter oracle
against a Python computation, and saved files read back with openpyxl and LibreOffice."""
import datetime
import math
import random
import re

import openpyxl
import pytest
from openpyxl.worksheet.table import Table, TableColumn, TableFormula, TableStyleInfo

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
    # words of the file format
    (lambda v: v.set_table_custom_filter("T1", 0, "equal", "1", operator2="equal\x02"), ValueError,
     'operator2 must be one of equal, lessThan, lessThanOrEqual, notEqual, greaterThanOrEqual, greaterThan; '
     'got "equal\\u{2}"'),
    (lambda v: v.set_custom_filter(1, "between", "1", value2="9"), ValueError,
     'operator must be one of equal, lessThan, lessThanOrEqual, notEqual, greaterThanOrEqual, greaterThan; '
     'got "between"'),
    (lambda v: v.set_table_date_group_filter("T1", 0, day=1, grouping="d\x03y"), ValueError,
     'grouping must be one of year, month, day, hour, minute, second; got "d\\u{3}y"'),
    (lambda v: v.set_table_date_group_filter("T1", 0, day=32), ValueError, "day must be between 1 and 31"),
    (lambda v: v.set_date_group_filter(0, hour=24), ValueError, "hour must be between 0 and 23"),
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
    v.set_range("I10:J11", [["ok", "bad\x01"], [1, 2]])  # a header text a table part cannot carry
    with pytest.raises(ValueError, match=exact(
            "table column name contains a character that cannot be stored in a workbook file: U+0001")):
        v.create_table("I10:J11", name="Bad")
    assert len(v.tables()) == 1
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


def test_formulas_naming_table_parts_are_set_as_written():
    """Formulas set from Python or by a macro may name a table's parts, with or without the
    table's name inside it; they are stored as written and evaluated at once."""
    v = data_vm()
    v.set_cell_formula_batch({(2, 9): "=SUM(T1[Qty])", (3, 9): "=T1[@Qty]*10", (4, 7): "=[@Qty]*100",
                              (5, 9): "=COUNTA(T1[#All])"})
    v.run('Sub M()\n Range("J2").Formula = "=MAX(T1[[Name]:[Qty]])"\nEnd Sub', "M")
    assert v.get_range("I2:I5") == [[9], [30], [None], [12]] and v.get_cell(4, 7) == 500
    assert v.get_cell(2, 10) == 5
    assert v.get_range_formulas("I2:I3") == [["=SUM(T1[Qty])"], ["=T1[@Qty]*10"]]
    v.set_cell(3, 6, 7)  # T1's Qty in row 3
    v.recalculate()
    assert v.get_range("I2:I3") == [[13], [70]]
    # Outside the table a bare column name names nothing: the parser's message, nothing set.
    with pytest.raises(ValueError, match=exact("Unexpected character: '['")):
        v.set_cell_formula(9, 9, "=SUM([Qty])")
    assert v.get_range_formulas("I9") == [[None]]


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
    v.set_custom_filter(1, "GreaterThan", "100", and_=False, value2="9")  # the operator in any case
    assert v.autofilter()["columns"][1] == {"col_offset": 1, "type": "custom", "operator": "greaterThan",
                                           "value": "100", "and_": False, "operator2": None, "value2": "9"}
    assert v.hidden_rows() == list(range(2, 21)) + [25]  # no row passes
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


# ---- Filter oracle ------------------------------------------------------------------------------

WORDS = ["a", "aa", "B", "b", "Zed", "w1", "é", "éa", "x y", "-"]
OPERATORS = ["equal", "notEqual", "greaterThan", "greaterThanOrEqual", "lessThan", "lessThanOrEqual"]


def as_number(cell):
    """The number a filter reads in a cell: numbers themselves, an empty cell as 0 (as the
    interpreter reads Empty), the texts of this test (never numeric) as none."""
    if cell is None:
        return 0.0
    return float(cell) if isinstance(cell, (int, float)) else None


def display(cell):
    if cell is None:
        return ""
    if isinstance(cell, float):
        return str(int(cell)) if cell.is_integer() else repr(cell)
    return str(cell)


def parse_number(text):
    try:
        return float(text)
    except ValueError:
        return None


def compare(op, a, b):
    return {"equal": a == b, "notEqual": a != b, "greaterThan": a > b, "greaterThanOrEqual": a >= b,
            "lessThan": a < b, "lessThanOrEqual": a <= b}.get(op, False)


def condition(op, value, cell):
    x, y = as_number(cell), parse_number(value)
    if x is not None and y is not None:
        return compare(op, x, y)
    return compare(op, display(cell).encode(), value.encode())  # byte order of the UTF-8 texts


def passes(crit, cell, column):
    kind = crit["type"]
    if kind == "values":
        return display(cell) in crit["values"]
    if kind == "custom":
        first = condition(crit["operator"], crit["value"], cell)
        if crit["operator2"] is None or crit["value2"] is None:
            return first
        second = condition(crit["operator2"], crit["value2"], cell)
        return (first and second) if crit["and_"] else (first or second)
    if kind == "blank":
        return display(cell) == ""
    if kind == "top10":
        numbers = sorted(x for x in map(as_number, column) if x is not None)
        x = as_number(cell)
        if not numbers or x is None:
            return False
        want = math.ceil(crit["val"] / 100.0 * len(numbers)) if crit["percent"] else crit["val"]
        k = min(max(int(want), 1), len(numbers))
        return x >= numbers[-k] if crit["top"] else x <= numbers[k - 1]
    x = as_number(cell)
    if x is None:
        return False
    day = datetime.date(1899, 12, 30) + datetime.timedelta(days=math.floor(x))
    hour = round((x - math.floor(x)) * 86400) // 3600
    g = crit["groups"][0]
    return all(g[k] is None or g[k] == v for k, v in
               (("year", day.year), ("month", day.month), ("day", day.day), ("hour", hour)))


def random_cell(rng):
    r = rng.random()
    if r < 0.3:
        return None
    if r < 0.55:
        return rng.randint(-20, 20)
    if r < 0.7:
        return rng.randint(-80, 80) / 4
    return rng.choice(WORDS)


def random_date_cell(rng):
    if rng.random() < 0.15:
        return rng.choice(WORDS)
    return 44000 + rng.randint(0, 800) + rng.randint(0, 23) / 24


def random_criterion(rng, offset, column):
    kind = "date_group" if offset == 3 else rng.choice(["values", "custom", "blank", "top10"])
    if kind == "values":
        pool = sorted({display(c) for c in column}) + rng.sample(WORDS, 2)
        return {"type": kind, "values": rng.sample(pool, rng.randint(0, 3))}
    if kind == "custom":
        value = lambda: rng.choice([str(rng.randint(-20, 20)), str(rng.randint(-40, 40) / 4), rng.choice(WORDS)])
        two = rng.random()
        return {"type": kind, "operator": rng.choice(OPERATORS), "value": value(),
                "and_": rng.random() < 0.5,
                "operator2": rng.choice(OPERATORS) if two < 0.7 else None,
                "value2": value() if two < 0.5 or two > 0.85 else None}
    if kind == "blank":
        return {"type": kind}
    if kind == "top10":
        percent = rng.random() < 0.5
        val = float(rng.choice([1, 10, 25, 50, 75, 100, 150]) if percent else rng.randint(1, len(column) + 2))
        return {"type": kind, "top": rng.random() < 0.5, "percent": percent, "val": val}
    sample = rng.choice(column)
    if isinstance(sample, str):
        sample = 44100.5
    day = datetime.date(1899, 12, 30) + datetime.timedelta(days=math.floor(sample))
    known = {"year": day.year, "month": day.month, "day": day.day,
             "hour": round((sample - math.floor(sample)) * 86400) // 3600}
    chosen = rng.sample(sorted(known), rng.randint(1, 2))
    fields = {k: (known[k] if rng.random() < 0.8 else known[k] + 1) if k in chosen else None for k in known}
    return {"type": kind, "groups": [{**fields, "minute": None, "second": None, "grouping": "day"}]}


def apply_criterion(v, table, offset, crit):
    args = (table, offset) if table else (offset,)
    prefix = "set_table_" if table else "set_"
    kind = crit["type"]
    if kind == "values":
        getattr(v, prefix + "equality_filter")(*args, crit["values"])
    elif kind == "custom":
        getattr(v, prefix + "custom_filter")(*args, crit["operator"], crit["value"], and_=crit["and_"],
                                             operator2=crit["operator2"], value2=crit["value2"])
    elif kind == "blank":
        getattr(v, prefix + "blank_filter")(*args)
    elif kind == "top10":
        getattr(v, prefix + "top10_filter")(*args, crit["val"], top=crit["top"], percent=crit["percent"])
    else:
        g = crit["groups"][0]
        getattr(v, prefix + "date_group_filter")(*args, year=g["year"], month=g["month"], day=g["day"],
                                                 hour=g["hour"])


def test_filter_oracle_random_columns_and_criteria():
    rng = random.Random(20261214)
    for trial in range(60):
        n = rng.randint(4, 30)
        columns = [[random_cell(rng) for _ in range(n)] for _ in range(3)] + [[random_date_cell(rng) for _ in range(n)]]
        v = korvane.Vm()
        v.set_range(f"B3:E{n + 3}", [["h1", "h2", "h3", "h4"]] + [list(row) for row in zip(*columns)])
        table = "Data" if trial % 2 else None
        if table:
            v.create_table(f"B3:E{n + 3}", name=table)
        else:
            v.add_autofilter(f"B3:E{n + 3}")
        criteria = {}
        for step in range(rng.randint(1, 5)):
            offset = rng.randrange(4)
            if criteria and rng.random() < 0.2:
                offset = rng.choice(sorted(criteria))
                (v.clear_table_filter_column(table, offset) if table else v.clear_filter_column(offset))
                del criteria[offset]
            else:
                criteria[offset] = random_criterion(rng, offset, columns[offset])
                apply_criterion(v, table, offset, criteria[offset])
            expected = [r + 4 for r in range(n)
                        if not all(passes(c, columns[o][r], columns[o]) for o, c in criteria.items())]
            assert v.hidden_rows() == expected, (trial, step, criteria, columns)
        listed = v.tables()[0]["autofilter_columns"] if table else v.autofilter()["columns"]
        assert {c["col_offset"]: c["type"] for c in listed} == {o: c["type"] for o, c in criteria.items()}


# ---- Saved files ----------------------------------------------------------------------------------


def source_with_table(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in [["Name", "Qty", "Price"], ["a", 1, 2.5], ["b", 7, 1.0], ["c", 3, 4.0], ["d", 9, 0.5], ["e", 2, 8.0]]:
        ws.append(row)
    table = Table(displayName="Sales", ref="A1:C6")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    ws.add_table(table)
    other = wb.create_sheet("Filt")
    for i in range(1, 11):
        other.append([f"r{i}", i] if i > 1 else ["k", "v"])
    wb.save(path)


def test_tables_and_autofilters_round_trip(tmp_path):
    src = tmp_path / "src.xlsx"
    source_with_table(src)
    v = korvane.load_workbook(str(src))
    (sales,) = v.tables(sheet="Data")
    assert (sales["name"], sales["ref"], sales["style_name"]) == ("Sales", "A1:C6", "TableStyleMedium9")
    assert [c["name"] for c in sales["columns"]] == ["Name", "Qty", "Price"]
    assert all(isinstance(c["id"], str) for c in sales["columns"])  # ids as the file wrote them
    v.edit_table("Sales", sheet="Data", style_name="TableStyleLight1", totals_row_shown=True, add_columns=["Total"])
    v.set_table_equality_filter("Sales", 0, ["a", "c", "e"], sheet="Data")
    v.set_table_custom_filter("Sales", 1, "greaterThan", "1", sheet="Data")
    v.set_range("F1:G3", [["x", "y"], [1, 2], [3, 4]], sheet="Data")
    v.create_table("F1:G3", sheet="Data", name="Extra", style_name="TableStyleMedium2")
    v.add_autofilter("A1:B10", sheet="Filt")
    v.set_custom_filter(1, "greaterThan", "3", and_=True, operator2="lessThanOrEqual", value2="8", sheet="Filt")
    assert v.hidden_rows(sheet="Data") == [2, 3, 5]
    assert v.hidden_rows(sheet="Filt") == [2, 3, 9, 10]

    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    data, filt = wb["Data"], wb["Filt"]
    assert sorted(data.tables) == ["Extra", "Sales"]
    t = data.tables["Sales"]
    assert (t.ref, t.tableStyleInfo.name, bool(t.totalsRowShown)) == ("A1:D6", "TableStyleLight1", True)
    assert [c.name for c in t.tableColumns] == ["Name", "Qty", "Price", "Total"]
    assert data["D1"].value == "Total"
    cols = {c.colId: c for c in t.autoFilter.filterColumn}
    assert sorted(cols) == [0, 1]
    assert sorted(f for f in cols[0].filters.filter) == ["a", "c", "e"]
    (cond,) = cols[1].customFilters.customFilter
    assert (cond.operator, cond.val) == ("greaterThan", "1")
    e = data.tables["Extra"]
    assert (e.ref, e.tableStyleInfo.name, [c.name for c in e.tableColumns]) == ("F1:G3", "TableStyleMedium2", ["x", "y"])
    assert filt.auto_filter.ref == "A1:B10"
    (fc,) = filt.auto_filter.filterColumn
    conds = fc.customFilters
    assert fc.colId == 1 and bool(conds._and)
    assert [(c.operator, c.val) for c in conds.customFilter] == [("greaterThan", "3"), ("lessThanOrEqual", "8")]
    for ws, key in ((data, "data"), (filt, "filt")):
        assert sorted(r for r, d in ws.row_dimensions.items() if d.hidden) == v.hidden_rows(sheet=key)
    back = korvane.load_workbook(str(out))
    # read back, the tables differ from the edited ones only in the column ids the save assigned
    strip = lambda ts: [{**t, "columns": [{**c, "id": None} for c in t["columns"]]} for t in ts]
    assert strip(back.tables(sheet="Data")) == strip(v.tables(sheet="Data"))
    assert all(c["id"] is not None for t in back.tables(sheet="Data") for c in t["columns"])
    assert back.autofilter(sheet="Filt") == v.autofilter(sheet="Filt")
    assert convert_to_ods_values(out, tmp_path) == values_of(v)


def test_blank_top10_and_date_group_criteria_saved(tmp_path):
    v = korvane.Vm()
    rows = [["d", "n", "t"]] + [[44927 + i * 40 + 0.25, i, None if i % 3 == 0 else "x"] for i in range(1, 13)]
    v.set_range("A1:C13", rows)
    v.add_autofilter("A1:C13")
    v.set_blank_filter(2)
    v.set_top10_filter(1, 50, top=False, percent=True)
    v.set_range("E1:E5", [["when"], [45000.0], [45001.0], [45400.0], [46000.0]])
    v.create_table("E1:E5", name="Days")
    v.set_table_date_group_filter("Days", 0, year=2023, month=3, grouping="month")
    out = tmp_path / "kinds.xlsx"
    v.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    cols = {c.colId: c for c in ws.auto_filter.filterColumn}
    assert cols[2].filters.blank
    top = cols[1].top10
    assert (top.top, top.percent, top.val) == (False, True, 50.0)
    (group,) = ws.tables["Days"].autoFilter.filterColumn[0].filters.dateGroupItem
    assert (group.year, group.month, group.dateTimeGrouping) == (2023, 3, "month")
    assert sorted(r for r, d in ws.row_dimensions.items() if d.hidden) == v.hidden_rows()
    # the sheet filter keeps rows 4 and 7; the table's own evaluation then shows its passing rows 2
    # and 3 and hides rows 4 and 5
    assert v.hidden_rows() == [4, 5, 6, 8, 9, 10, 11, 12, 13]
    assert convert_to_ods_values(out, tmp_path) == values_of(v)


def header_rename_source(path):
    """Data!A1:D4: table Sales (Name, Qty, Price, Total) whose Total is a calculated column;
    Other holds formulas naming its columns, and one string that only looks like one."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "Qty", "Price", "Total"])
    for i, (name, qty, price) in enumerate([("a", 2, 1.5), ("b", 3, 2.0), ("c", 5, 4.0)], start=2):
        ws.append([name, qty, price, f"=Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]"])
    t = Table(displayName="Sales", ref="A1:D4")
    t.tableColumns = [TableColumn(id=i, name=n) for i, n in enumerate(["Name", "Qty", "Price", "Total"], start=1)]
    t.tableColumns[3].calculatedColumnFormula = TableFormula(attr_text="Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]")
    ws.add_table(t)
    other = wb.create_sheet("Other")
    other["A1"] = "=SUM(Sales[Qty])"
    other["A2"] = "=SUMPRODUCT(Sales[Qty],Sales[Price])"
    other["A3"] = '="Sales[Qty]"'
    other["A4"] = "=SUM(Sales[[Qty]:[Price]])"
    other["A5"] = "=SUM(Sales[ Qty ])"  # spaces around the one item are no part of the name
    wb.save(path)


@pytest.mark.parametrize("written, name", [
    ("Quantity", "Quantity"),
    (7, "7"),                 # a number names the column by its displayed text
    ("price", "price2"),      # another column's name (ASCII case ignored) gets a number appended
    (None, "Column2"),        # an empty header
])
@pytest.mark.parametrize("how", ["set_cell", "macro"])
def test_a_written_header_cell_renames_its_table_column(tmp_path, written, name, how):
    """The table column takes its header cell's new text, the table part and the formulas naming
    the column follow (the table's own calculated column too), and the saved header cell and
    tableColumn agree, as a spreadsheet program requires of a table."""
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    header_rename_source(src)
    v = korvane.load_workbook(str(src))
    v.set_sheet("Data")
    if how == "set_cell":
        v.set_cell(1, 2, written)
    else:
        literal = "Empty" if written is None else f'"{written}"' if isinstance(written, str) else str(written)
        v.run(f"Sub M()\nWorksheets(\"Data\").Range(\"B1\").Value = {literal}\nEnd Sub", "M")
    assert [c["name"] for c in v.tables(sheet="Data")[0]["columns"]] == ["Name", name, "Price", "Total"]
    v.save_workbook(str(out))

    wb = openpyxl.load_workbook(out)
    t = wb["Data"].tables["Sales"]
    ref = "[" + name + "]"
    assert [c.name for c in t.tableColumns] == ["Name", name, "Price", "Total"]
    assert wb["Data"]["B1"].value == name   # the header cell shows the column's name as text
    assert t.tableColumns[3].calculatedColumnFormula.attr_text == f"Sales[[#This Row],{ref}]*Sales[[#This Row],[Price]]"
    assert wb["Data"]["D2"].value == f"=Sales[[#This Row],{ref}]*Sales[[#This Row],[Price]]"
    assert [wb["Other"][f"A{r}"].value for r in range(1, 6)] == [
        f"=SUM(Sales{ref})", f"=SUMPRODUCT(Sales{ref},Sales[Price])", '="Sales[Qty]"', f"=SUM(Sales[{ref}:[Price]])",
        f"=SUM(Sales{ref})"]

    back = korvane.load_workbook(str(out))
    assert [c["name"] for c in back.tables(sheet="Data")[0]["columns"]] == ["Name", name, "Price", "Total"]
    back.recalculate()
    assert back.get_range("A1:A5", sheet="Other") == [[10], [29], ["Sales[Qty]"], [17.5], [10]]
    assert back.get_range("D2:D4", sheet="Data") == [[3.0], [6.0], [20.0]]


@pytest.mark.parametrize("how", ["set_cell", "macro"])
def test_undo_and_redo_a_header_rename(tmp_path, how):
    """Undo takes back a header cell's write as one step with the column rename it caused: the
    column names, the calculated column, the formulas and the saved table part are as before;
    redo renames the column again."""
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    header_rename_source(src)
    v = korvane.load_workbook(str(src))
    v.set_sheet("Data")
    if how == "set_cell":
        v.set_cell(1, 2, "Quantity")
    else:
        v.run('Sub M()\nWorksheets("Data").Range("B1").Value = "Quantity"\nEnd Sub', "M")

    def state(name):
        columns = v.tables(sheet="Data")[0]["columns"]
        assert [c["name"] for c in columns] == ["Name", name, "Price", "Total"]
        assert columns[3]["calculated_column_formula"] == f"Sales[[#This Row],[{name}]]*Sales[[#This Row],[Price]]"
        v.save_workbook(str(out))
        wb = openpyxl.load_workbook(out)
        t = wb["Data"].tables["Sales"]
        assert [c.name for c in t.tableColumns] == ["Name", name, "Price", "Total"]
        assert t.tableColumns[3].calculatedColumnFormula.attr_text == \
            f"Sales[[#This Row],[{name}]]*Sales[[#This Row],[Price]]"
        assert wb["Data"]["B1"].value == name
        assert [wb["Other"][f"A{r}"].value for r in (1, 4)] == [f"=SUM(Sales[{name}])", f"=SUM(Sales[[{name}]:[Price]])"]
        v.recalculate()
        assert v.get_range("A1:A2", sheet="Other") == [[10], [29]]

    v.undo()
    state("Qty")
    v.redo()
    state("Quantity")
    v.undo()
    state("Qty")
