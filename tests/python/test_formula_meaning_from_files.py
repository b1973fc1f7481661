"""Formulas of workbooks other programs wrote keep the meaning their files give them when
korvane loads and recalculates them:

- defined names made of letters and digits (AddressLine1, Rate5, Total2024, NAMED3) are names,
  not cells past the grid, and inserting rows leaves them as written; AB12 stays a cell;
- a LAMBDA held by a defined name, written as files hold it (_xlfn.LAMBDA, _xlpm. parameters), is
  called by the name: twice(4) is 8, seven() 7;
- a number written as text in a function's number argument reads as VALUE reads it;
- FORMULATEXT shows a formula without the prefixes files give it;
- a macro's WorksheetFunction reads numbers written as text as the worksheet does.

The books are written by openpyxl and xlsxwriter (which store no values, or 0, for formulas, so
nothing here passes by reading back what the file held), and by LibreOffice saving the openpyxl
book again."""
import openpyxl
import pytest
import xlsxwriter
from openpyxl.workbook.defined_name import DefinedName

import korvane
from test_vba_macro_idioms import printed_by_main
from uno_jobs import run_uno_jobs, skip_without_uno

NAMES = {
    "AddressLine1": "Settings!$C$6",
    "Rate5": "Settings!$B$2",
    "Total2024": "Settings!$D$9",
    "NAMED3": "Main!$A$3",
    "twice": "_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2)",
    "seven": "_xlfn.LAMBDA(7)",
    "addtwo": "_xlfn.LAMBDA(_xlpm.a,_xlpm.b,_xlpm.a+_xlpm.b)",
}

# Main!B{row}: formula, value after recalculation. Settings: C6 an address, B2 0.25, D9 2024;
# Main: A3 10, AB12 5, C1 the text " 10 ".
FORMULAS = [
    ("=AddressLine1", "12 Main Street"),
    ("=Rate5*4", 1),
    ("=Total2024+NAMED3", 2034),
    ("=NAMED3*2", 20),
    ("=AB12", 5),
    ("=twice(4)", 8),
    ("=seven()", 7),
    ("=twice(NAMED3)+seven()", 27),
    ("=addtwo(1,twice(3))", 7),
    ("=SUM(_xlfn.MAP(A3:A4,twice))", 20),
    ('=FLOOR(10," 10 ")', 10),
    ("=SIGN(C1)", 1),
    ('=GEOMEAN("47")', 47),
    ('=YEAR("2024-01-10")+ROUND("12.5%",2)', 2024.13),
    ('=FLOOR(10,"ten")', korvane.ExcelError("#VALUE!")),
    ("=FORMULATEXT(B20)", "=ERF.PRECISE(A3/100)"),
    ("=FORMULATEXT(OFFSET(B20,0,0))", "=ERF.PRECISE(A3/100)"),
    ('=FORMULATEXT(INDIRECT("B"&20))', "=ERF.PRECISE(A3/100)"),
]
FORMULA_TEXT_ROW = 20  # Main!B20 holds =_xlfn.ERF.PRECISE(A3/100)


def fill_inputs(settings, main):
    settings["C6"] = "12 Main Street"
    settings["B2"] = 0.25
    settings["D9"] = 2024
    main["A3"] = 10
    main["AB12"] = 5
    main["C1"] = " 10 "


def openpyxl_book(path):
    wb = openpyxl.Workbook()
    main = wb.active
    main.title = "Main"
    settings = wb.create_sheet("Settings")
    fill_inputs(settings, main)
    for name, text in NAMES.items():
        wb.defined_names[name] = DefinedName(name, attr_text=text)
    for row, (formula, _) in enumerate(FORMULAS, 1):
        main.cell(row, 2, formula)
    main.cell(FORMULA_TEXT_ROW, 2, "=_xlfn.ERF.PRECISE(A3/100)")
    wb.save(path)


def xlsxwriter_book(path):
    wb = xlsxwriter.Workbook(str(path))
    main = wb.add_worksheet("Main")
    settings = wb.add_worksheet("Settings")
    settings.write("C6", "12 Main Street")
    settings.write("B2", 0.25)
    settings.write("D9", 2024)
    main.write("A3", 10)
    main.write("AB12", 5)
    main.write_string("C1", " 10 ")
    for name, text in NAMES.items():
        wb.define_name(name, "=" + text)
    for row, (formula, _) in enumerate(FORMULAS, 1):
        main.write_formula(row - 1, 1, formula)
    main.write_formula(FORMULA_TEXT_ROW - 1, 1, "=_xlfn.ERF.PRECISE(A3/100)")
    wb.close()


def values_of(v, first_row=1):
    v.set_sheet("Main")
    return [v.get_cell(first_row + i, 2) for i in range(len(FORMULAS))]


def expected():
    return [want for _, want in FORMULAS]


def same(got, want):
    if isinstance(want, float):
        return isinstance(got, (int, float)) and abs(got - want) < 1e-9
    return got == want


def assert_values(got):
    bad = [(f, g, w) for (f, w), g in zip(FORMULAS, got) if not same(g, w)]
    assert not bad


@pytest.mark.parametrize("write", [openpyxl_book, xlsxwriter_book])
def test_names_lambdas_numbers_as_text_and_formula_text(tmp_path, write):
    path = tmp_path / "book.xlsx"
    write(path)
    v = korvane.load_workbook(str(path))
    v.recalculate()
    assert_values(values_of(v))


def test_inserted_rows_leave_names_of_letters_and_digits_as_written(tmp_path):
    src = tmp_path / "book.xlsx"
    openpyxl_book(src)
    v = korvane.load_workbook(str(src))
    v.insert_rows(1, 2, sheet="Main")
    v.recalculate()
    formulas = [row[0] for row in v.get_range_formulas(f"B3:B{len(FORMULAS) + 2}", sheet="Main")]
    # Only the references move: AB12, C1, A3:A4 and the cells FORMULATEXT and OFFSET read.
    moved = {"=AB12": "=AB14", "=SUM(_xlfn.MAP(A3:A4,twice))": "=SUM(_xlfn.MAP(A5:A6,twice))", "=SIGN(C1)": "=SIGN(C3)",
             "=FORMULATEXT(B20)": "=FORMULATEXT(B22)", "=FORMULATEXT(OFFSET(B20,0,0))": "=FORMULATEXT(OFFSET(B22,0,0))"}
    assert ["=" + f.lstrip("=") for f in formulas] == [moved.get(f, f) for f, _ in FORMULAS]
    got = values_of(v, first_row=3)
    # The formula FORMULATEXT reads moved down with its A3; INDIRECT("B"&20) names a text,
    # which no edit moves, and now reads its own cell.
    want = expected()
    want[-3:] = ["=ERF.PRECISE(A5/100)"] * 2 + ['=FORMULATEXT(INDIRECT("B"&20))']
    assert [same(g, w) for g, w in zip(got, want)] == [True] * len(FORMULAS), got
    out = tmp_path / "saved.xlsx"
    v.save_workbook(str(out))
    back = openpyxl.load_workbook(out)
    assert back["Main"]["B6"].value == "=NAMED3*2"
    assert back.defined_names["NAMED3"].attr_text == "Main!$A$5"
    assert back.defined_names["twice"].attr_text == NAMES["twice"]
    again = korvane.load_workbook(str(out))
    again.recalculate()
    assert [same(g, w) for g, w in zip(values_of(again, first_row=3), want)] == [True] * len(FORMULAS)


def test_a_book_libreoffice_saved(tmp_path):
    """LibreOffice writes the names and formulas of the openpyxl book in its own way; the names
    of letters and digits, the numbers as text and FORMULATEXT read the same from its file."""
    skip_without_uno()
    openpyxl_book(tmp_path / "source.xlsx")
    results = run_uno_jobs(tmp_path, [{"input": str(tmp_path / "source.xlsx"), "output": str(tmp_path / "lo.xlsx"),
                                       "ops": []}])
    assert results[0]["error"] is None, results[0]
    v = korvane.load_workbook(str(tmp_path / "lo.xlsx"))
    v.recalculate()
    got = values_of(v)
    # LibreOffice has no LAMBDA: those rows are left out here.
    kept = [i for i, (f, _) in enumerate(FORMULAS) if not any(n in f for n in ("twice", "seven", "addtwo"))]
    assert [same(got[i], FORMULAS[i][1]) for i in kept] == [True] * len(kept), [(FORMULAS[i][0], got[i]) for i in kept]


def test_worksheet_function_reads_numbers_written_as_text(kvtool, tmp_path):
    """A macro's WorksheetFunction reaches the same functions: a text VALUE reads is its number,
    one it refuses raises run-time error 1004."""
    source = """
Sub Main()
    Debug.Print WorksheetFunction.Floor(" 10 ", 3) & " " & WorksheetFunction.GeoMean("47") & " " & _
        WorksheetFunction.Sign("2024-01-10") & " " & WorksheetFunction.Median("3", 1)
    Dim x
    On Error Resume Next
    x = WorksheetFunction.Floor("ten", 3)
    Debug.Print Err.Number
End Sub
"""
    assert printed_by_main(kvtool, tmp_path, source) == ["9 47 1 2", "1004"]
