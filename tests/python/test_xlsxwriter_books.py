"""Workbooks that another program wrote: xlsxwriter (which stores 0 as every formula's value,
so nothing here can pass by reading back what the file held) writes a sales ledger (a table
with a calculated column and a totals row, structured references, defined names, dates,
conditional formats and validations), a sheet of legacy array formulas (entered with
Ctrl+Shift+Enter: element-wise products, TRANSPOSE, MMULT, FREQUENCY, conditional sums) and a
sheet of dynamic arrays (SORT, UNIQUE, FILTER, SEQUENCE and XLOOKUP, read through their spills
with ANCHORARRAY, the file form of A1#).

- Each book is loaded, recalculated (Python's `recalculate()` and `kvtool model-recalc`) and
  every cell compared with LibreOffice's recalculation of the same file. LibreOffice 7.4 lacks
  the dynamic-array functions: those anchors, their spills and the formulas that read them are
  compared with values computed here in Python instead.
- Each book is then edited (inputs changed: spills grow and shrink), recalculated and saved; the
  saved package is well formed, openpyxl reads from it the names, conditional formats,
  validations, tables and array formulas of the source (a dynamic array's rectangle being its
  new spill), LibreOffice reads the same features and computes from it the values the engine
  holds, and the values written with the file are the engine's."""
import datetime
import json

import openpyxl
import pytest
import xlsxwriter
from openpyxl.utils import get_column_letter
from openpyxl.utils.cell import coordinate_from_string, column_index_from_string

import korvane
from test_recalc_workbooks_libreoffice import ERRORS, agree, of_kvtool, of_vm, plain, stored
from test_save_libreoffice_roundtrip import describe, package_faults
from test_workbook_sweep_libreoffice import features
from uno_jobs import skip_without_uno

# openpyxl warns that it drops the extension lists it reads (the dynamic-array metadata).
pytestmark = pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")

EPOCH = datetime.date(1899, 12, 30)

# ---- The books ----
# Each book is written from its inputs ({cell: value} of the cells an edit changes); `derived`
# gives, from the same inputs, the values of the cells LibreOffice 7.4 cannot compute.

SALES_ROWS = [  # date, region, item, qty, price
    (datetime.date(2024, 3, 4), "East", "widget", 4, 2.5),
    (datetime.date(2024, 3, 8), "West", "gadget", 2, 12.0),
    (datetime.date(2024, 3, 15), "East", "gizmo", 7, 3.75),
    (datetime.date(2024, 3, 29), "North", "widget", 1, 2.5),
    (datetime.date(2024, 4, 2), "West", "widget", 10, 2.4),
    (datetime.date(2024, 4, 11), "East", "gadget", 3, 11.5),
    (datetime.date(2024, 4, 30), "North", "gizmo", 5, 4.0),
]


def sales(path, inputs):
    wb = xlsxwriter.Workbook(str(path))
    ws, summary = wb.add_worksheet("Sales"), wb.add_worksheet("Summary")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    money = wb.add_format({"num_format": "#,##0.00"})
    bold = wb.add_format({"bold": True})
    n = len(SALES_ROWS)
    data = [[d, region, item, inputs.get(f"Sales!D{r}", qty), price]
            for r, (d, region, item, qty, price) in enumerate(SALES_ROWS, start=2)]
    # Amount is written in the form Excel writes (LibreOffice reads it); Net and the totals row
    # in xlsxwriter's own forms, [[#This Row],Amount] and SUBTOTAL(109,[Qty]) without the table's
    # name, which Excel reads and LibreOffice 7.4 does not (#VALUE!, #NAME?).
    ws.add_table(0, 0, n + 1, 6, {
        "name": "Orders", "total_row": True, "data": data,
        "columns": [{"header": "Date", "format": date, "total_string": "Total"}, {"header": "Region"},
                    {"header": "Item"}, {"header": "Qty", "total_function": "sum"},
                    {"header": "Price", "format": money},
                    {"header": "Amount", "formula": "=Orders[[#This Row],[Qty]]*Orders[[#This Row],[Price]]",
                     "format": money, "total_function": "sum"},
                    {"header": "Net", "formula": "=[@Amount]*(1-TaxRate)", "format": money}]})
    ws.set_column("A:A", 12)
    ws.conditional_format(f"D2:D{n + 1}", {"type": "cell", "criteria": ">", "value": 5, "format": bold})
    ws.conditional_format(f"F2:F{n + 1}", {"type": "formula", "criteria": f"=$F2>AVERAGE($F$2:$F${n + 1})",
                                           "format": bold})
    ws.data_validation(f"B2:B{n + 1}", {"validate": "list", "source": ["East", "West", "North"]})
    ws.data_validation(f"D2:D{n + 1}", {"validate": "integer", "criteria": "between", "minimum": 1, "maximum": 100})
    wb.define_name("TaxRate", "=Summary!$B$1")
    wb.define_name("Regions", f"=Sales!$B$2:$B${n + 1}")
    summary.write("B1", inputs.get("Summary!B1", 0.2))
    formulas = [
        "=SUM(Orders[Amount])", "=B2*TaxRate", '=SUMIFS(Orders[Amount],Orders[Region],"East")',
        '=COUNTIF(Regions,"West")', "=AVERAGE(Orders[Qty])", "=Orders[[#Totals],[Amount]]", "=MAX(Orders[Date])",
        "=EOMONTH(B8,1)", "=NETWORKDAYS(MIN(Orders[Date]),MAX(Orders[Date]))", '=TEXT(B8,"yyyy-mm-dd")',
        "=YEAR(B8)*100+MONTH(B8)", "=WEEKDAY(B8,2)", '=DATEDIF(MIN(Orders[Date]),B8,"d")',
        "=INDEX(Orders[Item],MATCH(MAX(Orders[Amount]),Orders[Amount],0))",
        '=VLOOKUP("gadget",Sales!C2:F8,4,FALSE)', "=SUMPRODUCT(Orders[Qty],Orders[Price])",
        "=ROUND(B2/COUNT(Orders[Amount]),2)", '=IF(B3>5,"high","low")', "=Sales!D9-SUM(Sales!D2:D8)",
    ]
    for r, f in enumerate(formulas, start=2):
        summary.write_formula(f"B{r}", f, date if r in (8, 9) else None)
    wb.close()


def cse(path, inputs):
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Grid")
    a = [inputs.get(f"Grid!A{r}", v) for r, v in enumerate([1, 4, 2, 6, 3, 5], start=1)]
    ws.write_column("A1", a)
    ws.write_column("B1", [2.5, 1, 4, 0.5, 3, 2])
    ws.write_column("P1", [1, 3])
    ws.write_column("Q1", [2, 4])
    ws.write_column("P4", [5, 7])
    ws.write_column("Q4", [6, 8])
    ws.write_column("R1", [2, 4, 5])
    ws.write_column("S1", ["one", "three", "seven"])
    ws.write_array_formula("D1:D6", "{=A1:A6*B1:B6}")
    ws.write_array_formula("E1", "{=SUM(A1:A6*B1:B6)}")
    ws.write_array_formula("E2", "{=MAX(IF(A1:A6>2,B1:B6))}")
    ws.write_array_formula("E3", "{=SUM(IF(MOD(A1:A6,2)=0,B1:B6,0))}")
    ws.write_array_formula("E4", "{=SUM(LEN(S1:S3))}")
    ws.write_formula("E5", "=SUMPRODUCT((A1:A6>2)*B1:B6)")
    ws.write_array_formula("F1:F4", "{=FREQUENCY(A1:A6,R1:R3)}")
    ws.write_array_formula("G1:L2", "{=TRANSPOSE(A1:B6)}")
    ws.write_array_formula("M1:N2", "{=MMULT(P1:Q2,P4:Q5)}")
    ws.write_formula("E6", "=SUM(D1:D6)-E1")
    ws.conditional_format("D1:D6", {"type": "3_color_scale"})
    ws.conditional_format("A1:A6", {"type": "top", "value": 2, "format": wb.add_format({"italic": True})})
    ws.data_validation("A1:A6", {"validate": "decimal", "criteria": ">=", "value": 0})
    wb.define_name("Weights", "=Grid!$B$1:$B$6")
    ws.write_formula("E7", "=SUMPRODUCT(A1:A6,Weights)")
    wb.close()


NAMES = ["ann", "bo", "Cy", "ANN", "dee", "bo", "eve", "cy"]
SCORES = [55, 72, 48, 90, 61, 72, 83, 40]


def dynamic_inputs(inputs):
    scores = [inputs.get(f"Data!B{r}", s) for r, s in enumerate(SCORES, start=2)]
    return scores, inputs.get("Data!H1", 4), inputs.get("Data!H2", 60)


def dynamic(path, inputs):
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": True})
    ws = wb.add_worksheet("Data")
    scores, n, threshold = dynamic_inputs(inputs)
    ws.write_row("A1", ["Name", "Score"])
    ws.write_column("A2", NAMES)
    ws.write_column("B2", scores)
    ws.write("H1", n)
    ws.write("H2", threshold)
    # The rectangles given are the spills of the inputs as first written, as Excel would store them.
    rows = derived_shapes(inputs)
    for anchor, formula in DYNAMIC.items():
        col = anchor[0]
        ws.write_dynamic_array_formula(f"{anchor}:{col}{1 + rows[anchor]}", formula)
    ws.write_formula("I2", "=SUM(ANCHORARRAY(D2))")
    ws.write_formula("I3", "=ROWS(ANCHORARRAY(E2))")
    ws.write_formula("I4", "=COUNTA(ANCHORARRAY(F2))")
    ws.write_formula("I5", "=SUM(ANCHORARRAY(G2))")
    ws.write_dynamic_array_formula("I6", '=XLOOKUP("bo",A2:A9,B2:B9)')
    ws.write_formula("I7", "=INDEX(ANCHORARRAY(J2),1)")
    ws.write_formula("I8", "=SUM(B2:B9)")
    ws.write_formula("I9", "=MAX(B2:B9)-MIN(B2:B9)")
    wb.define_name("Scores", "=Data!$B$2:$B$9")
    ws.write_formula("I10", "=AVERAGE(Scores)")
    ws.write_formula("I11", '=COUNTIF(Scores,">"&H2)')
    ws.conditional_format("B2:B9", {"type": "cell", "criteria": ">", "value": "$H$2",
                                    "format": wb.add_format({"bold": True})})
    ws.data_validation("H1", {"validate": "integer", "criteria": "between", "minimum": 1, "maximum": 10})
    # A second sheet: spills of two columns, a spill computed from another spill, readers of
    # spills across sheets, and a spill that a value in its area blocks.
    report = wb.add_worksheet("Report")
    shapes = report_shapes(inputs)
    for anchor, formula in REPORT.items():
        rows, cols = shapes[anchor]
        last = f"{get_column_letter(column_index_from_string(anchor[0]) + max(cols, 1) - 1)}{max(rows, 1)}"
        report.write_dynamic_array_formula(f"{anchor}:{last}", formula)
    for cell, default in (("P3", "x"), ("B2", None)):
        if inputs.get(f"Report!{cell}", default) is not None:
            report.write(cell, inputs.get(f"Report!{cell}", default))
    for r, f in enumerate(REPORT_READERS, start=1):
        report.write_formula(f"M{r}", f)
    wb.close()


REPORT = {"A1": "=SEQUENCE(3,2,10,5)", "D1": "=SORT(Data!A2:B9,2,-1)", "G1": "=UNIQUE(Data!A2:A9)",
          "H1": "=COUNTIF(Data!A2:A9,ANCHORARRAY(G1))", "J1": "=FILTER(Data!A2:B9,Data!B2:B9>Data!H2)",
          "P1": "=SEQUENCE(3)"}
REPORT_READERS = ["=SUM(ANCHORARRAY(A1))", "=ROWS(ANCHORARRAY(D1))*COLUMNS(ANCHORARRAY(D1))",
                  '=TEXTJOIN(",",TRUE,ANCHORARRAY(G1))', "=SUM(ANCHORARRAY(H1))", "=ROWS(ANCHORARRAY(J1))",
                  "=ROWS(ANCHORARRAY(P1))", "=SUM(Data!I2,ANCHORARRAY(A1))"]


def report_grids(inputs):
    """Each Report anchor's rows of values (None: the anchor shows #SPILL!)."""
    scores, _, threshold = dynamic_inputs(inputs)
    pairs = list(zip(NAMES, scores))
    unique = dynamic_columns(inputs)["E2"]
    blocked_a = inputs.get("Report!B2") is not None
    return {"A1": None if blocked_a else [[10 + 5 * (2 * i + j) for j in range(2)] for i in range(3)],
            "D1": [list(p) for p in sorted(pairs, key=lambda p: -p[1])],  # SORT keeps ties in order
            "G1": [[u] for u in unique],
            "H1": [[sum(1 for a in NAMES if a.lower() == u.lower())] for u in unique],
            "J1": [list(p) for p in pairs if p[1] > threshold],
            "P1": None if inputs.get("Report!P3", "x") is not None else [[1], [2], [3]]}


def report_shapes(inputs):
    return {a: (len(g), len(g[0])) if g else (1, 1) for a, g in report_grids(inputs).items()}


def report_derived(inputs):
    grids = report_grids(inputs)
    out = {}
    for anchor, grid in grids.items():
        col0 = column_index_from_string(anchor[0])
        width = 2 if anchor in ("A1", "D1", "J1") else 1
        for i in range(10):
            for j in range(width):
                addr = f"{get_column_letter(col0 + j)}{1 + i}"
                if grid is None:
                    out[("Report", addr)] = ("error", "#SPILL!") if (i, j) == (0, 0) else None
                else:
                    out[("Report", addr)] = grid[i][j] if i < len(grid) else None
    for anchor, cell, default in (("P1", "P3", "x"), ("A1", "B2", None)):
        if grids[anchor] is None:
            out[("Report", cell)] = plain(inputs.get(f"Report!{cell}", default))
    ref_error = ("error", "#REF!")
    total_a = ref_error if grids["A1"] is None else sum(sum(r) for r in grids["A1"])
    out.update({("Report", "M1"): total_a, ("Report", "M2"): 2 * len(grids["D1"]),
                ("Report", "M3"): ",".join(g[0] for g in grids["G1"]), ("Report", "M4"): len(NAMES),
                ("Report", "M5"): len(grids["J1"]),
                ("Report", "M6"): ("error", "#REF!") if grids["P1"] is None else 3,
                ("Report", "M7"): total_a if grids["A1"] is None else sum(dynamic_inputs(inputs)[0]) + total_a})
    return out


DYNAMIC = {"D2": "=SORT(B2:B9)", "E2": "=UNIQUE(A2:A9)", "F2": "=FILTER(A2:A9,B2:B9>H2)", "G2": "=SEQUENCE(H1)",
           "J2": "=SORT(B2:B9,1,-1)"}


def dynamic_columns(inputs):
    """Each anchor's column of values, computed here."""
    scores, n, threshold = dynamic_inputs(inputs)
    unique, seen = [], set()
    for name in NAMES:  # UNIQUE compares texts without regard to case, keeping the first seen
        if name.lower() not in seen:
            seen.add(name.lower())
            unique.append(name)
    return {"D2": sorted(scores), "E2": unique, "F2": [a for a, s in zip(NAMES, scores) if s > threshold],
            "G2": list(range(1, n + 1)), "J2": sorted(scores, reverse=True)}


def derived_shapes(inputs):
    return {a: len(v) for a, v in dynamic_columns(inputs).items()}


def dynamic_derived(inputs):
    """{(sheet, cell): value} of every cell of the dynamic-array columns (rows 2 to 12: a spill
    that shrank leaves its old cells empty) and of the formulas that read the spills."""
    cols = dynamic_columns(inputs)
    scores, _, _ = dynamic_inputs(inputs)
    out = {}
    for anchor, values in cols.items():
        for i in range(11):
            out[("Data", f"{anchor[0]}{2 + i}")] = values[i] if i < len(values) else None
    out.update({("Data", "I2"): sum(cols["D2"]), ("Data", "I3"): len(cols["E2"]), ("Data", "I4"): len(cols["F2"]),
                ("Data", "I5"): sum(cols["G2"]), ("Data", "I6"): scores[NAMES.index("bo")],
                ("Data", "I7"): cols["J2"][0]})
    out.update(report_derived(inputs))
    return out


def sales_derived(inputs):
    """The cells written in xlsxwriter's own table forms and those that read them."""
    qty = [inputs.get(f"Sales!D{r}", row[3]) for r, row in enumerate(SALES_ROWS, start=2)]
    amounts = [q * row[4] for q, row in zip(qty, SALES_ROWS)]
    tax = inputs.get("Summary!B1", 0.2)
    out = {("Sales", f"G{r}"): a * (1 - tax) for r, a in enumerate(amounts, start=2)}
    n = len(SALES_ROWS)
    out.update({("Sales", f"D{n + 2}"): sum(qty), ("Sales", f"F{n + 2}"): sum(amounts), ("Sales", f"G{n + 2}"): None,
                ("Summary", "B7"): sum(amounts), ("Summary", "B20"): 0})
    return out


# name: (writer, derived values, the edit: {cell: new value})
BOOKS = {
    "sales": (sales, sales_derived, {"Sales!D3": 9, "Summary!B1": 0.25}),
    "cse": (cse, lambda inputs: {}, {"Grid!A2": 7}),
    # SEQUENCE grows, FILTER shrinks (fewer scores pass a higher threshold), SORT reorders.
    # The blocking value in Report!P3 is cleared: P1 spills; a text typed into Report!B2 blocks A1.
    "dynamic": (dynamic, dynamic_derived,
                {"Data!H1": 6, "Data!H2": 75, "Data!B3": 20, "Report!P3": None, "Report!B2": "y"}),
}


# ---- Comparisons ----

def lo_value(cell):
    """A cell of lo_describe_workbook's description as the engine's values are compared."""
    v = cell.get("v")
    if cell.get("fmt") == "BOOLEAN" and isinstance(v, float):
        return bool(v)
    if isinstance(v, str) and v.startswith("Err:"):
        # LibreOffice's own error codes; the file form of each is #VALUE! (Err:502, an invalid
        # argument, and Err:504, a parameter list error, are the ones formulas here can give).
        return ("error", "#VALUE!")
    return plain(v)


def lo_values(description):
    return {s["name"]: {addr: lo_value(c) for addr, c in s["cells"].items() if lo_value(c) is not None}
            for s in description["sheets"]}


def cell_differences(label, ours, theirs, derived):
    """Cells where the engine and LibreOffice disagree, leaving out the cells `derived` holds
    (LibreOffice cannot compute them), and cells where the engine and `derived` disagree."""
    bad = []
    for title in sorted(set(ours) | set(theirs)):
        mine, lo = ours.get(title, {}), theirs.get(title, {})
        for addr in sorted(set(mine) | set(lo)):
            if (title, addr) in derived:
                continue
            if not agree(mine.get(addr), lo.get(addr)):
                bad.append((label, title, addr, mine.get(addr), lo.get(addr)))
    for (title, addr), want in derived.items():
        got = ours.get(title, {}).get(addr)
        if not agree(got, want):
            bad.append((label + " (derived)", title, addr, got, want))
    return bad


def set_input(vm, ref, value):
    sheet, addr = ref.split("!")
    letters, row = coordinate_from_string(addr)
    vm.set_range(addr, [[value]], sheet)
    assert plain(vm.get_sheet(sheet).get((row, column_index_from_string(letters)))) == value


def cached(path):
    """The values written with the file, as `stored` reads them, with the dynamic-array errors
    (which openpyxl reads as texts) as errors."""
    return {title: {addr: ("error", v) if v in ("#SPILL!", "#CALC!") else v for addr, v in cells.items()}
            for title, cells in stored(path).items()}


def lo_features(description):
    """What LibreOffice reads besides the values: conditional formats, validations, names, tables."""
    return {"sheets": {s["name"]: (s["conditional"], s["validations"]) for s in description["sheets"]},
            "names": description["names"], "tables": description["tables"]}


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    """Each book as xlsxwriter wrote it, as the engine saved it after the edit, and what
    LibreOffice reads from both after recalculating: {name: {...}}."""
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("xlsxwriter_books")
    out = {}
    for name, (write, derived, edit) in BOOKS.items():
        src = tmp / f"{name}.xlsx"
        write(src, {})
        vm = korvane.load_workbook(str(src))
        vm.recalculate()
        titles = openpyxl.load_workbook(src, read_only=True).sheetnames
        before = of_vm(vm, titles)
        for ref, value in edit.items():
            set_input(vm, ref, value)
        vm.recalculate()
        saved = tmp / f"{name}-saved.xlsx"
        vm.save_workbook(str(saved))
        out[name] = {"src": src, "saved": saved, "before": before, "after": of_vm(vm, titles)}
    paths = [b[k] for b in out.values() for k in ("src", "saved")]
    described = describe(paths, tmp, recalculated=True)
    for b in out.values():
        b["lo_src"], b["lo_saved"] = described[b["src"]], described[b["saved"]]
    return out


@pytest.mark.parametrize("name", BOOKS)
def test_recalculated_books_match_libreoffice_and_python(books, name, kvtool):
    book, derived = books[name], BOOKS[name][1]({})
    theirs = lo_values(book["lo_src"])
    bad = cell_differences("recalculate()", book["before"], theirs, derived)
    res = kvtool("model-recalc", book["src"])
    assert res.returncode == 0, res.stdout + res.stderr
    bad += cell_differences("model-recalc", of_kvtool(json.loads(res.stdout)), theirs, derived)
    assert not bad, "\n".join(map(repr, bad))


@pytest.mark.parametrize("name", BOOKS)
def test_edited_and_saved_books_keep_their_features_and_values(books, name, tmp_path):
    book = books[name]
    write, derived, edit = BOOKS[name]
    assert package_faults(book["saved"]) == []
    # The edit changed what it should: the engine's values against a copy that xlsxwriter
    # writes with the edited inputs and LibreOffice recalculates.
    edited_src = tmp_path / f"{name}-edited.xlsx"
    write(edited_src, edit)
    lo_edited = describe([edited_src], tmp_path, recalculated=True)[edited_src]
    want = derived(edit)
    bad = cell_differences("edited", book["after"], lo_values(lo_edited), want)
    # LibreOffice computes from the saved file what the engine holds, and the values written with
    # the file are the engine's.
    bad += cell_differences("saved, LibreOffice", book["after"], lo_values(book["lo_saved"]), want)
    bad += cell_differences("saved, cached", cached(book["saved"]), book["after"], {})
    assert not bad, "\n".join(map(repr, bad))

    # Names, conditional formats, validations, tables and array formulas survive the save.
    ours, source = features(book["saved"]), features(book["src"])
    if name == "dynamic":
        # A dynamic array's rectangle is its spill after the edit.
        rects = {("Data", a): f"{a}:{a[0]}{1 + n}" for a, n in derived_shapes(edit).items()}
        for a, (rows, cols) in report_shapes(edit).items():
            last = f"{get_column_letter(column_index_from_string(a[0]) + cols - 1)}{rows}"
            rects[("Report", a)] = a if last == a else f"{a}:{last}"
        source["arrays"] = {title: [(cell, rects.get((title, cell), ref), text) for cell, ref, text in arrays]
                            for title, arrays in source["arrays"].items()}
    assert ours == source
    assert lo_features(book["lo_saved"]) == lo_features(book["lo_src"])
