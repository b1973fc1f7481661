"""INDIRECT reaching other sheets by names held in cells, through korvane.Vm: a summary sheet
pulls one cell and one column total from each monthly sheet, follows edits on those sheets at
the next recalculation, and shows #REF! for a sheet the workbook no longer has. Also SHEET()
following its sheet's tab position when sheets are moved or added, and SHEET and SHEETS of
references and sheet names."""
import korvane

MONTHS = {"Jan": [10, 20, 30], "Feb 2024": [1, 2, 3], "Mar's": [5, 5, 5]}


def summary_workbook():
    v = korvane.Vm()
    for name, values in MONTHS.items():
        v.set_sheet(name)
        for r, x in enumerate(values, 1):
            v.set_cell(r, 1, x)
        v.set_cell_formula(5, 2, "=SUM(A1:A3)*10")  # a formula the summary reads through INDIRECT
    v.set_sheet("sheet1")
    for r, name in enumerate(MONTHS, 1):
        v.set_cell(r, 1, name)
        v.set_cell_formula(r, 2, '=INDIRECT("\'" & SUBSTITUTE(A%d, "\'", "\'\'") & "\'!A2")' % r)
        v.set_cell_formula(r, 3, '=SUM(INDIRECT("\'" & SUBSTITUTE(A%d, "\'", "\'\'") & "\'!A1:A3"))' % r)
        v.set_cell_formula(r, 4, '=INDIRECT(ADDRESS(5, 2, 1, TRUE, A%d))' % r)
    v.set_cell_formula(4, 2, '=INDIRECT("Jan!R3C1", FALSE) + INDIRECT("sheet1!C1")')
    v.recalculate()
    return v


def summary(v):
    v.set_sheet("sheet1")
    return v.get_range("B1:D3")


def test_summary_reads_each_monthly_sheet_and_follows_its_edits():
    v = summary_workbook()
    assert summary(v) == [[20, 60, 600], [2, 6, 60], [5, 15, 150]]
    assert v.get_cell(4, 2) == 30 + 60
    v.set_sheet("Feb 2024")
    v.set_cell(2, 1, 40)
    v.set_cell(3, 1, 100)
    v.recalculate()
    assert summary(v) == [[20, 60, 600], [40, 141, 1410], [5, 15, 150]]
    # A sheet name typed in a cell of the summary switches the sheet read.
    v.set_cell(1, 1, "Feb 2024")
    v.recalculate()
    assert summary(v)[0] == [40, 141, 1410]


def test_a_renamed_or_missing_sheet_reads_as_ref():
    v = summary_workbook()
    v.rename_sheet("Mar's", "March")
    v.recalculate()
    ref = korvane.ExcelError("#REF!")
    assert summary(v)[2] == [ref, ref, ref]
    v.set_cell(3, 1, "March")
    v.recalculate()
    assert summary(v)[2] == [5, 15, 150]
    v.delete_sheet("Jan")
    v.recalculate()
    assert summary(v)[0] == [ref, ref, ref]
    assert v.get_cell(4, 2) == ref


def test_a_workbook_of_one_sheet_reads_itself_by_name():
    v = korvane.Vm()
    v.set_cell(2, 1, 7)
    v.set_cell_formula(1, 1, '=INDIRECT("Sheet1!A2") + INDIRECT("\'sheet1\'!R2C1", FALSE)')
    v.set_cell_formula(1, 2, '=INDIRECT("Other!A2")')
    v.recalculate()
    assert v.get_range("A1:B1") == [[14, korvane.ExcelError("#REF!")]]
    v.set_cell(2, 1, 8)
    v.recalculate()
    assert v.get_cell(1, 1) == 16


def test_moving_a_sheet_recomputes_its_tab_position():
    vm = korvane.Vm()
    vm.set_sheet("B")
    vm.set_sheet("sheet1")
    vm.set_cell_formula(1, 1, "=SHEET()")
    vm.recalculate()
    assert vm.get_cell(1, 1) == 1
    vm.move_sheet("sheet1", 1)
    vm.recalculate()
    assert vm.get_cell(1, 1) == 2
    vm.set_sheet("A", 0)  # an added sheet moves it on as well
    vm.set_sheet("sheet1")
    vm.recalculate()
    assert vm.get_cell(1, 1) == 3


def test_sheet_of_a_reference_or_a_name_is_that_sheets_tab_position():
    vm = korvane.Vm()
    vm.set_sheet("Feb 2024")
    vm.set_sheet("Mar")
    vm.set_sheet("sheet1")
    vm.set_cell_formula(1, 1, '=SHEET("mar")')  # computed when set: no other sheet is read
    assert vm.get_cell(1, 1) == 3
    vm.set_cell_formula(2, 1, "=SHEET('Feb 2024'!B2)")
    vm.set_cell_formula(3, 1, "=SHEETS('Feb 2024:Mar'!A1)")
    vm.set_cell_formula(4, 1, '=INDIRECT("Feb 2024!A1")')  # a spaced name needs its quotes
    vm.set_cell_formula(5, 1, '=SHEET("Nope")')
    vm.recalculate()
    ref, na = korvane.ExcelError("#REF!"), korvane.ExcelError("#N/A")
    assert vm.get_range("A1:A5") == [[3], [2], [2], [ref], [na]]
    vm.move_sheet("Mar", 0)
    vm.recalculate()
    assert vm.get_range("A1:A5") == [[1], [3], [3], [ref], [na]]


def test_a_text_naming_a_defined_name_reads_its_cells(tmp_path):
    """INDIRECT of a name's text ("Prices", or a cell holding it) reads the range the name refers
    to, in the cross-sheet recalculation and in a formula set on one sheet: a sheet's own name
    only from that sheet, an unknown name and a name defined by a formula as #REF!."""
    import openpyxl
    from openpyxl.workbook.defined_name import DefinedName
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 5):
        ws.cell(i, 1, i * 10)
        ws.cell(i, 2, i)
    ws["D1"] = "Prices"
    ws["C1"] = '=SUM(INDIRECT("Prices"))'
    ws["C2"] = "=SUM(INDIRECT(D1))"
    ws["C3"] = '=SUM(INDIRECT("local"))'
    ws["C4"] = '=INDIRECT("Nope")'
    ws["C5"] = '=INDIRECT("Grown")'
    wb.defined_names["Prices"] = DefinedName("Prices", attr_text="Data!$A$1:$A$4")
    wb.defined_names["Grown"] = DefinedName("Grown", attr_text="OFFSET(Data!$A$1,0,0,2,1)")
    ws.defined_names["Local"] = DefinedName("Local", attr_text="Data!$B$1:$B$3")
    other = wb.create_sheet("Other")
    other["A1"] = '=SUM(INDIRECT("Prices"))'
    other["A2"] = '=INDIRECT("Local")'
    path = tmp_path / "names.xlsx"
    wb.save(path)
    v = korvane.load_workbook(str(path))
    v.recalculate()
    ref = korvane.ExcelError("#REF!")
    v.set_sheet("Data")
    assert [v.get_cell(r, 3) for r in range(1, 6)] == [100, 100, 6, ref, ref]
    v.set_sheet("Other")
    assert [v.get_cell(1, 1), v.get_cell(2, 1)] == [100, ref]
    v.set_sheet("Data")
    v.set_cell_formula(6, 3, '=SUM(INDIRECT("Local"))*2')
    assert v.get_cell(6, 3) == 12
    v.set_cell(1, 1, 1000)
    v.recalculate()
    assert v.get_cell(2, 3) == 1090
