"""Tables, autofilters, validations and queued chart, drawing and pivot edits through kvtool
model-dump on workbooks written by openpyxl: the rows each filter hides against a Python
evaluation of the criteria over the cells openpyxl reads back, visible runs against a set
model, and the setters' stored values against a Python model of their rules."""
import datetime
import json
import math
import random

import openpyxl
import pytest
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

N = 80  # data rows
EPOCH = datetime.datetime(1899, 12, 30)


def serial(d):
    delta = d - EPOCH
    return delta.days + delta.seconds / 86400.0


def dump(kvtool, path, ops, tmp_path):
    ops_file = tmp_path / "ops.json"
    ops_file.write_text(json.dumps(ops))
    r = kvtool("model-dump", path, "--ops", ops_file)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    assert out["ok"], out
    return out


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    rnd = random.Random(23)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["num", "text", "mixed", "when"])
    start = datetime.datetime(1999, 11, 20)
    for _ in range(N):
        num = rnd.choice([rnd.randint(-5, 20), rnd.randint(0, 40) / 4, None])
        text = rnd.choice(["apple", "pear", "Apple", "fig", "", None, "10"])
        mixed = rnd.choice([rnd.randint(0, 12), "abc", "5", None, True, 7.5])
        when = rnd.choice([None, start + datetime.timedelta(days=rnd.randint(0, 500), seconds=rnd.randint(0, 86399))])
        ws.append([num, text, mixed, when])
    ws2 = wb.create_sheet("T")
    ws2.append(["a", "b"])
    for i in range(10):
        ws2.append([i, f"x{i % 3}"])
    ws2.add_table(Table(displayName="Tab", ref="A1:B11"))
    dv = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
    dv.add("C2:C5")
    ws2.add_data_validation(dv)
    path = tmp_path_factory.mktemp("features") / "book.xlsx"
    wb.save(path)
    back = openpyxl.load_workbook(path)["Data"]
    rows = [[c.value for c in row] for row in back.iter_rows(min_row=2, max_row=N + 1, max_col=4)]
    return path, rows


def number(v):
    """The interpreter's numeric conversion of a cell for filters (None: not a number)."""
    if v is None:
        return 0.0
    if isinstance(v, bool):
        return -1.0 if v else 0.0
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, datetime.datetime):
        return serial(v)
    try:
        return float(v.strip())
    except ValueError:
        return None


def display(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "True" if v else "False"
    if isinstance(v, float) and v == int(v):
        return str(int(v))
    return str(v)


def custom_ok(op, value, v):
    ops = {"equal": lambda a, b: a == b, "notEqual": lambda a, b: a != b, "lessThan": lambda a, b: a < b,
           "greaterThan": lambda a, b: a > b, "lessThanOrEqual": lambda a, b: a <= b,
           "greaterThanOrEqual": lambda a, b: a >= b}
    if op not in ops:
        return False
    x = number(v)
    try:
        y = float(value)
    except ValueError:
        y = None
    if x is not None and y is not None:
        return ops[op](x, y)
    return ops[op](display(v).encode(), value.encode())


def passes(crit, v, column):
    t = crit["type"]
    if t == "values":
        return display(v) in crit["values"]
    if t == "custom":
        a = custom_ok(crit["operator"], crit["value"], v)
        if crit.get("operator2") is None:
            return a
        b = custom_ok(crit["operator2"], crit["value2"], v)
        return (a and b) if crit["and_"] else (a or b)
    if t == "blank":
        return v is None or display(v) == ""
    if t == "top10":
        nums = sorted(x for x in (number(c) for c in column) if x is not None)
        x = number(v)
        if not nums or x is None:
            return False
        n = len(nums)
        k = math.ceil(crit["val"] / 100 * n) if crit["percent"] else crit["val"]
        k = min(max(int(k), 1), n)
        thr = nums[n - k] if crit["top"] else nums[k - 1]
        return x >= thr if crit["top"] else x <= thr
    if t == "date_group":
        x = number(v)
        if x is None:
            return False
        day = math.floor(x)
        s = math.floor((x - day) * 86400 + 0.5)
        if s == 86400:
            day, s = day + 1, 0
        d = (EPOCH + datetime.timedelta(days=day)) if day > 60 else None
        if d is None:
            return False
        got = {"year": d.year, "month": d.month, "day": d.day, "hour": s // 3600, "minute": s % 3600 // 60,
               "second": s % 60}
        return any(all(g[k] == got[k] for k in got if g.get(k) is not None) for g in crit["groups"])
    raise AssertionError(t)


def random_criteria(rnd, col, rows):
    cells = [r[col] for r in rows]
    # Date cells are compared by their serials only (their display text is the reader's choice).
    kind = rnd.choice(["blank", "top10", "date_group"] if col == 3 else ["values", "custom", "blank", "top10"])
    if kind == "values":
        pool = sorted({display(c) for c in cells})
        return {"type": "values", "values": rnd.sample(pool, min(len(pool), rnd.randint(1, 3)))}
    if kind == "custom":
        ops = ["equal", "notEqual", "lessThan", "greaterThan", "lessThanOrEqual", "greaterThanOrEqual"]
        c = {"type": "custom", "operator": rnd.choice(ops), "value": rnd.choice(["5", "2.5", "apple", "f", "-1"]),
             "and_": rnd.random() < 0.5, "operator2": None, "value2": None}
        if rnd.random() < 0.5:
            c["operator2"], c["value2"] = rnd.choice(ops), rnd.choice(["10", "pear", "0"])
        return c
    if kind == "blank":
        return {"type": "blank"}
    if kind == "top10":
        return {"type": "top10", "top": rnd.random() < 0.5, "percent": rnd.random() < 0.5,
                "val": float(rnd.choice([1, 2, 5, 30, 50]))}
    g = {"month": rnd.randint(1, 12)}
    if rnd.random() < 0.5:
        g["year"] = rnd.choice([1999, 2000, 2001])
    return {"type": "date_group", "groups": [g]}


def test_filter_ops_hide_the_rows_python_computes(kvtool, book, tmp_path):
    path, rows = book
    rnd = random.Random(7)
    for trial in range(6):
        ops = [{"op": "add_autofilter", "sheet": "Data", "ref": f"A1:D{N + 1}"}]
        active = {}
        for _ in range(rnd.randint(1, 4)):
            col = rnd.randint(0, 3)
            if active and rnd.random() < 0.25:
                col = rnd.choice(sorted(active))
                ops.append({"op": "clear_filter_column", "sheet": "Data", "col_offset": col})
                active.pop(col)
            else:
                crit = random_criteria(rnd, col, rows)
                ops.append({"op": "set_filter_column", "sheet": "Data", "col_offset": col, "criteria": crit})
                active[col] = crit
        out = dump(kvtool, path, ops, tmp_path)
        assert all(r is None for r in out["results"]), out["results"]
        sheet = next(s for s in out["workbook"]["sheets"] if s["key"] == "data")
        want = [i + 2 for i, row in enumerate(rows)
                if not all(passes(c, row[col], [r[col] for r in rows]) for col, c in active.items())]
        assert sheet["hidden_rows"] == want, (trial, ops)
        assert out["workbook"]["autofilter_edited_sheets"] == ["data"]


def test_remove_autofilter_and_table_filter(kvtool, book, tmp_path):
    path, _ = book
    ops = [
        {"op": "add_autofilter", "sheet": "Data", "ref": f"A1:D{N + 1}"},
        {"op": "set_filter_column", "sheet": "Data", "col_offset": 1, "criteria": {"type": "blank"}},
        {"op": "remove_autofilter", "sheet": "Data"},
        {"op": "set_table_filter_column", "sheet": "T", "table": "Tab", "col_offset": 1,
         "criteria": {"type": "values", "values": ["x1"]}},
        {"op": "set_table_filter_column", "sheet": "T", "table": "Tab", "col_offset": 2,
         "criteria": {"type": "blank"}},
        {"op": "edit_table", "sheet": "T", "table": "Tab", "remove_columns": ["a"]},
        {"op": "add_data_validation", "sheet": "T", "sqref": "D2:D4 F1", "validation_type": "list",
         "formula1": "\"a,b\"", "allow_blank": True},
        {"op": "remove_data_validation", "sheet": "T", "index": 5},
    ]
    out = dump(kvtool, path, ops, tmp_path)
    res = out["results"]
    assert res[:4] == [None, None, None, None]
    assert res[4] == {"error": "col_offset 2 out of range (table autoFilter spans 2 column(s))"}
    assert res[5] is None and res[6] == 1
    assert res[7] == {"error": "data validation index 5 out of range (sheet 't' has 2 rule(s))"}
    sheets = {s["key"]: s for s in out["workbook"]["sheets"]}
    assert sheets["data"]["hidden_rows"] == [] and sheets["data"]["autofilter"] is None
    assert sheets["t"]["hidden_rows"] == [i + 2 for i in range(10) if i % 3 != 1]
    table = sheets["t"]["tables"][0]
    assert table["ref"] == "A1:A11" and table["columns"] == ["b"]
    assert [d["sqref"] for d in sheets["t"]["data_validations"]] == [["C2:C5"], ["D2:D4", "F1:F1"]]
    assert out["workbook"]["data_validation_edited_sheets"] == ["t"]


def test_visible_runs_match_a_set_model(kvtool, tmp_path):
    rnd = random.Random(11)
    ops, want = [], []
    for _ in range(200):
        start, end = sorted(rnd.randint(1, 60) for _ in range(2))
        hidden = [sorted(rnd.randint(1, 70) for _ in range(2)) for _ in range(rnd.randint(0, 5))]
        ops.append({"op": "visible_runs", "start": start, "end": end, "hidden": hidden})
        shown = [n for n in range(start, end + 1) if not any(a <= n <= b for a, b in hidden)]
        runs = []
        for n in shown:
            if runs and runs[-1][1] == n - 1:
                runs[-1][1] = n
            else:
                runs.append([n, n])
        want.append(runs)
    out = dump(kvtool, "-", ops, tmp_path)
    assert out["results"] == want


def rgb(text):
    s = text[1:] if text.startswith("#") else text
    ok = len(s) == 6 and all(c in "0123456789abcdefABCDEF" for c in s)
    return s.upper() if ok else None


def argb(text):
    s = text[1:] if text.startswith("#") else text
    if not all(c in "0123456789abcdefABCDEF" for c in s):
        return None
    return "FF" + s if len(s) == 6 else s.upper() if len(s) == 8 else None


def control(text):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text)


def test_setters_store_what_their_rules_say(kvtool, book, tmp_path):
    path, _ = book
    rnd = random.Random(5)
    alphabet = ["a", "#", "F", "0", "9", "g", "\t", "\u0085", "\u00a0", "\u20ac", " ", "\u6f22"]
    ops, expect = [], []
    for i in range(150):
        text = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 9)))
        kind = rnd.randrange(4)
        if kind == 0:
            ops.append({"op": "set_chart_series_fill_color", "chart_part": "xl/charts/chart1.xml", "series_index": i,
                        "color": text})
            expect.append(("fill", i, rgb(text)))
        elif kind == 1:
            ops.append({"op": "set_drawing_shape_line_color", "drawing_part": "xl/drawings/drawing1.xml",
                        "anchor_index": i, "color": text})
            expect.append(("line", i, argb(text)))
        elif kind == 2:
            ops.append({"op": "set_chart_axis_title", "chart_part": "xl/charts/chart1.xml", "axis_index": i,
                        "text": text})
            expect.append(("axis", i, None if control(text) else text))
        else:
            ops.append({"op": "set_drawing_shape_name", "drawing_part": "xl/drawings/drawing1.xml",
                        "anchor_index": i, "name": text})
            ok = text != "" and not control(text)
            expect.append(("name", i, text if ok else None))
    out = dump(kvtool, path, ops, tmp_path)
    wbj = out["workbook"]
    chart = wbj["chart_edits"].get("xl/charts/chart1.xml", {})
    drawing = wbj["drawing_edits"].get("xl/drawings/drawing1.xml", {})
    stores = {"fill": chart.get("series_fill_colors", {}), "axis": chart.get("axis_titles", {}),
              "line": drawing.get("line_colors", {}), "name": drawing.get("names", {})}
    for (kind, i, value), result in zip(expect, out["results"]):
        assert (result is None) == (value is not None), (kind, ops[i], result)
        assert stores[kind].get(str(i)) == value, (kind, ops[i])


def test_created_chart_caches_and_refusals(kvtool, book, tmp_path):
    path, rows = book
    ops = [
        {"op": "add_chart", "drawing_part": "xl/drawings/drawing1.xml", "chart_type": "Line",
         "categories": "'Data'!$B$2:$B$6", "values": "Data!A6:A2", "title": "T"},
        {"op": "add_chart_series", "chart_part": "xl/charts/chart-new-01.xml", "categories": "Nope!A1",
         "values": "A1:A3"},
        {"op": "add_chart", "drawing_part": "xl/drawings/drawing1.xml", "chart_type": "column",
         "categories": "x", "values": "y"},
    ]
    out = dump(kvtool, path, ops, tmp_path)
    assert out["results"] == ["xl/charts/chart-new-1.xml", None,
                              {"error": "chart_type must be line, bar, area, or pie"}]
    c = out["workbook"]["chart_creations"][0]
    assert c["chart_type"] == "line" and c["title"] == "T"
    assert [p.get("value") for p in c["category_cache"]] == [rows[i][1] for i in range(5)]
    want_nums = [rows[i][0] for i in range(5)]
    assert [p.get("value") for p in c["value_cache"]] == want_nums
    assert c["series"][0]["category_cache"] == [] and c["series"][0]["value_cache"] == []
