"""Copy, Cut, Paste and PasteSpecial as recorded and hand-written macros use them, the sorts that
macros reach through With blocks, sheet variables and the sheet's Sort object, and a Sub called
with a parenthesized range. Expected results are what a spreadsheet program gives, worked out by
hand; the saved file is read back by openpyxl."""
import openpyxl
import pytest

import korvane

# A1:C2 hold constants and two formulas, one relative and one partly absolute; A1 is bold and
# C1 has a number format of its own.
SETUP = """
    Range("A1").Value = 2
    Range("B1").Value = 3
    Range("C1").Formula = "=A1*2"
    Range("C2").Formula = "=$A$1+B1"
    Range("A1").Font.Bold = True
    Range("C1").NumberFormat = "0.00"
"""


def run(body, vm=None):
    vm = vm or korvane.Vm()
    vm.run("Sub M()\n" + SETUP + body + "\nEnd Sub", "M")
    return vm


def test_a_recorded_copy_and_paste_moves_relative_references_and_copies_formats(tmp_path):
    vm = run("""
    Range("A1:C2").Select
    Selection.Copy
    Range("D1").Select
    ActiveSheet.Paste
    Application.CutCopyMode = False
""")
    assert vm.get_range_formulas("D1:F2") == [[None, None, "=D1*2"], [None, None, "=$A$1+E1"]]
    assert vm.get_range("D1:F2") == [[2, 3, 4], [None, None, 5]]
    assert vm.get_cell_number_format(1, 6) == "0.00"
    out = tmp_path / "pasted.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).worksheets[0]
    assert ws["D1"].font.b and not ws["E1"].font.b
    assert ws["F1"].number_format == "0.00"
    assert (ws["F1"].value, ws["F2"].value) == ("=D1*2", "=$A$1+E1")


@pytest.mark.parametrize("paste, formulas, values, number_format", [
    # Values: what the copied cells show, no formula and no format.
    ("xlPasteValues", [[None, None, None]], [[2, 3, 4]], None),
    # Formulas: moved formulas and constants, no format.
    ("xlPasteFormulas", [[None, None, "=D1*2"]], [[2, 3, 4]], None),
    # Formats alone: the cells stay empty, the number format arrives.
    ("xlPasteFormats", [[None, None, None]], [[None, None, None]], "0.00"),
    ("xlPasteValuesAndNumberFormats", [[None, None, None]], [[2, 3, 4]], "0.00"),
    ("xlPasteAll", [[None, None, "=D1*2"]], [[2, 3, 4]], "0.00"),
])
def test_paste_special_writes_the_part_it_names(paste, formulas, values, number_format):
    vm = run(f"""
    Range("A1:C1").Copy
    Range("D1").PasteSpecial Paste:={paste}, Operation:=xlNone, SkipBlanks:=False, Transpose:=False
""")
    assert vm.get_range_formulas("D1:F1") == formulas
    assert vm.get_range("D1:F1") == values
    assert vm.get_cell_number_format(1, 6) == number_format


def test_paste_special_through_the_selection_and_positional_arguments():
    vm = run("""
    Range("A1:C1").Copy
    Range("D1").Select
    Selection.PasteSpecial Paste:=xlPasteValues
    Range("A1:C1").Copy
    Range("D2").PasteSpecial xlPasteValues
""")
    assert vm.get_range_formulas("D1:F2") == [[None] * 3] * 2
    assert vm.get_range("D1:F2") == [[2, 3, 4], [2, 3, 4]]


def test_skip_blanks_keeps_what_the_destination_holds():
    vm = run("""
    Range("D7").Value = "gone"
    Range("A1:B2").Copy
    Range("D6").PasteSpecial Paste:=xlPasteValues
""")
    # A2 and B2 are empty: without SkipBlanks they empty D7:E7.
    assert vm.get_range("D6:E7") == [[2, 3], [None, None]]
    vm2 = run("""
    Range("E6").Value = "kept"
    Range("A1:B2").Copy
    Range("D5").PasteSpecial Paste:=xlPasteValues, SkipBlanks:=True
""")
    assert vm2.get_range("D5:E6") == [[2, 3], [None, "kept"]]


def test_copy_with_destination_to_another_sheet_and_whole_rows_and_columns():
    vm = run("""
    Sheets.Add After:=Sheets(Sheets.Count)
    ActiveSheet.Name = "Other"
    Sheets("Sheet1").Range("C1").Copy Destination:=Sheets("Other").Range("E3")
    Sheets("Sheet1").Activate
    Rows(1).Copy Destination:=Rows(5)
    Columns("C").Copy Destination:=Columns("H")
""")
    # A relative reference names the destination sheet's cells, as a spreadsheet pastes it.
    assert vm.get_range_formulas("E3:E3", sheet="Other") == [["=C3*2"]]
    assert vm.get_range_formulas("A5:C5") == [[None, None, "=A5*2"]]
    assert vm.get_range("A5:C5") == [[2, 3, 4]]
    assert vm.get_range_formulas("H1:H2") == [["=F1*2"], ["=$A$1+G1"]]


def test_a_single_copied_cell_fills_the_destination_block():
    vm = run("""
    Range("C1").Copy Destination:=Range("D4:E5")
""")
    assert vm.get_range_formulas("D4:E5") == [["=B4*2", "=C4*2"], ["=B5*2", "=C5*2"]]


def test_cut_and_paste_moves_the_cells_and_the_references_follow():
    vm = run("""
    Range("D1").Formula = "=A1+B1"
    Range("A1:B1").Cut Destination:=Range("A10")
    Range("C2").Cut
    Range("G7").Select
    ActiveSheet.Paste
""")
    assert vm.get_range("A1:B1") == [[None, None]]
    assert vm.get_range("A10:B10") == [[2, 3]]
    # Formulas that read the moved cells follow them; a moved formula keeps its references.
    assert vm.get_range_formulas("C1:D1") == [["=A10*2", "=A10+B10"]]
    assert vm.get_range_formulas("G7:G7") == [["=$A$10+B10"]]
    assert vm.get_range("C2:C2") == [[None]]
    # The paste of a cut empties the clipboard, as CutCopyMode = False does.
    with pytest.raises(RuntimeError, match="Clipboard is empty"):
        run("""
    Range("A1").Cut Destination:=Range("A5")
    ActiveSheet.Paste
""")


def test_formulas_of_other_sheets_follow_cut_cells():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("A1").Value = 2
    Sheets.Add After:=Sheets(Sheets.Count)
    ActiveSheet.Name = "Other"
    Range("A1").Formula = "=Sheet1!A1+A1"
    Sheets("Sheet1").Activate
    Range("A1").Cut Destination:=Range("A5")
    Range("A5").Value = 10
    Sheets("Other").Range("B1").Value = Sheets("Other").Range("A1").Value
End Sub""", "M")
    # Only the reference that names the moved sheet follows; Other's own A1 stays.
    assert vm.get_range_formulas("A1:A1", sheet="Other") == [["=Sheet1!A5+A1"]]
    assert vm.get_range("B1:B1", sheet="Other") == [[10]]


def _cut_fixture(path):
    """A sheet Data with A1:B5 filled, names over, inside and around that block (one of them
    sheet-scoped), a validation over A1:A5 and one on E2 and H1, and formulas reading the names."""
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.datavalidation import DataValidation
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.cell(r, 1, r)
        ws.cell(r, 2, r * 10)
    wb.defined_names["Block"] = DefinedName("Block", attr_text="Data!$A$1:$B$5")
    wb.defined_names["Inner"] = DefinedName("Inner", attr_text="Data!$B$2")
    wb.defined_names["Wide"] = DefinedName("Wide", attr_text="Data!$A$1:$C$9")
    ws.defined_names["Local"] = DefinedName("Local", attr_text="Data!$A$3:$A$4")
    whole = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
    whole.add("A1:A5")
    ws.add_data_validation(whole)
    listed = DataValidation(type="list", formula1='"x,y"')
    listed.add("E2")
    listed.add("H1")
    ws.add_data_validation(listed)
    ws["G1"] = "=SUM(Block)"
    ws["G2"] = "=Inner"
    ws["G3"] = "=SUM(Local)"
    wb.save(path)


@pytest.mark.parametrize("cut, sheet, prefix", [
    ('Range("A1:B5").Cut Destination:=Range("D1")', "Data", "Data"),
    ('Range("A1:B5").Cut\n Range("D1").Select\n ActiveSheet.Paste', "Data", "Data"),
    ('Sheets.Add(After:=Sheets(1)).Name = "Other"\n Sheets("Data").Activate\n'
     ' Range("A1:B5").Cut Destination:=Sheets("Other").Range("D1")', "Other", "Other"),
])
def test_names_and_validations_follow_cut_cells(tmp_path, cut, sheet, prefix):
    # Excel moves a name whose reference lies inside the cut cells, and the validations over
    # them; a name reaching outside them stays. The validation that stood on the destination's
    # E2 gives way to the arriving one.
    src = tmp_path / "cut.xlsx"
    _cut_fixture(src)
    vm = korvane.load_workbook(str(src))
    vm.run("Sub M()\n " + cut + "\nEnd Sub", "M")
    vm.recalculate()
    assert vm.get_range("G1:G3", sheet="Data") == [[165], [20], [7]]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    names = {n: d.attr_text for n, d in wb.defined_names.items()}
    assert names == {"Block": f"{prefix}!$D$1:$E$5", "Inner": f"{prefix}!$E$2", "Wide": "Data!$A$1:$C$9"}
    rules = {ws.title: sorted((d.type, str(d.sqref)) for d in ws.data_validations.dataValidation) for ws in wb}
    if sheet == "Data":
        assert rules["Data"] == [("list", "H1"), ("whole", "D1:D5")]
    else:
        assert rules == {"Data": [("list", "E2 H1")], "Other": [("whole", "D1:D5")]}


def test_the_clipboard_is_dropped_by_cut_copy_mode():
    with pytest.raises(RuntimeError, match="Clipboard is empty"):
        run("""
    Range("A1:C1").Copy
    Application.CutCopyMode = False
    Range("D1").PasteSpecial Paste:=xlPasteValues
""")


@pytest.mark.parametrize("statement, message", [
    # A transposed paste of formulas would need its references transposed as well.
    ('Range("A1:C1").Copy\n    Range("E1").PasteSpecial Transpose:=True', "Transpose"),
    ('Range("A1:C1").Copy\n    Range("E1").PasteSpecial Paste:=xlPasteColumnWidths', "is not supported"),
    ('Range("A1:C1").Copy\n    Range("E1").PasteSpecial Paste:=xlPasteValues, Operation:=xlPasteSpecialOperationAdd',
     "is not supported"),
    ('Range("A1:C1").Cut\n    Range("E1").PasteSpecial Paste:=xlPasteValues', "PasteSpecial method"),
])
def test_pastes_korvane_does_not_carry_out_are_refused_before_writing(statement, message):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match=message):
        run(statement, vm)
    assert vm.get_range("E1:G1") == [[None, None, None]]


DATA = """
    Sheets.Add.Name = "Data"
    With Worksheets("Data")
        .Range("A1").Value = "name": .Range("B1").Value = "score": .Range("C1").Value = "n"
        .Range("A2").Value = "b": .Range("B2").Value = 5: .Range("C2").Value = 1
        .Range("A3").Value = "a": .Range("B3").Value = 9: .Range("C3").Value = 2
        .Range("A4").Value = "c": .Range("B4").Value = 5: .Range("C4").Value = 3
    End With
"""
BY_SCORE_DESC = [["name", "score", "n"], ["a", 9, 2], ["b", 5, 1], ["c", 5, 3]]


@pytest.mark.parametrize("sort", [
    # Nested With: the inner block's range and its own Cells as the key.
    """
    With Worksheets("Data")
        With .Range("A1:C4")
            .Sort Key1:=.Cells(1, 2), Order1:=xlDescending, Header:=xlYes
        End With
    End With""",
    # A sheet variable's range and key.
    """
    Dim src As Worksheet
    Set src = Worksheets("Data")
    src.Range("A1:C4").Sort Key1:=src.Range("B1"), Order1:=xlDescending, Header:=xlYes""",
    # The recorder's form through the sheet's Sort object.
    """
    Worksheets("Data").Activate
    ActiveWorkbook.Worksheets("Data").Sort.SortFields.Clear
    ActiveWorkbook.Worksheets("Data").Sort.SortFields.Add Key:=Range("B2:B4"), _
        SortOn:=xlSortOnValues, Order:=xlDescending, DataOption:=xlSortNormal
    With ActiveWorkbook.Worksheets("Data").Sort
        .SetRange Range("A1:C4")
        .Header = xlYes
        .MatchCase = False
        .Orientation = xlTopToBottom
        .SortMethod = xlPinYin
        .Apply
    End With""",
    # A computed address.
    """
    Worksheets("Data").Activate
    n = 4
    Range("A1:C" & n).Sort Key1:=Range("B1"), Order1:=xlDescending, Header:=xlYes""",
])
def test_sorts_reached_through_with_blocks_variables_and_the_sort_object(sort):
    vm = korvane.Vm()
    vm.run("Sub M()\n" + DATA + sort + "\nEnd Sub", "M")
    assert vm.get_range("A1:C4", sheet="Data") == BY_SCORE_DESC


@pytest.mark.parametrize("sort", [
    """
    Worksheets("Data").Range("A1:C4").Sort Key1:=Worksheets("Data").Range("B1"), Order1:=xlAscending, _
        Key2:=Worksheets("Data").Range("C1"), Order2:=xlDescending, Header:=xlYes""",
    """
    With Worksheets("Data").Sort
        .SortFields.Clear
        .SortFields.Add Key:=Worksheets("Data").Range("B2:B4"), Order:=xlAscending
        .SortFields.Add Key:=Worksheets("Data").Range("C2:C4"), Order:=xlDescending
        .SetRange Worksheets("Data").Range("A1:C4")
        .Header = xlYes
        .Apply
    End With""",
])
def test_a_second_key_orders_rows_equal_on_the_first(sort):
    vm = korvane.Vm()
    vm.run("Sub M()\n" + DATA + sort + "\nEnd Sub", "M")
    assert vm.get_range("A1:C4", sheet="Data") == [["name", "score", "n"], ["c", 5, 3], ["b", 5, 1], ["a", 9, 2]]


@pytest.mark.parametrize("statement, message", [
    ('Worksheets("Data").Range("A1:B4").Sort Key1:=Worksheets("Data").Range("C1")', "outside the sorted range"),
    # The sort writes values back: a formula among the rows would become its value.
    ('Worksheets("Data").Range("C3").Formula = "=B3*2"\n    '
     'Worksheets("Data").Range("A1:C4").Sort Key1:=Worksheets("Data").Range("B1"), Header:=xlYes', "formulas"),
])
def test_sorts_korvane_does_not_carry_out_are_refused(statement, message):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match=message):
        vm.run("Sub M()\n" + DATA + "\n    " + statement + "\nEnd Sub", "M")
    assert vm.get_range("A2:A4", sheet="Data") == [["b"], ["a"], ["c"]]


PAREN = """
Sub Mark(r As Range)
    r.Offset(0, 1).Value = "marked"
End Sub
Sub Show(v)
    Range("C1").Value = TypeName(v)
End Sub
"""


@pytest.mark.parametrize("call, number", [
    ('Mark (Range("A1"))', 424),
    ("Set r = Range(\"A1\")\n    Mark (r)", 424),
    ("Set r = Range(\"A1\")\n    Mark r", 0),
    ("Set r = Range(\"A1\")\n    Call Mark(r)", 0),
])
def test_a_parenthesized_range_is_its_value_not_the_range(call, number):
    vm = korvane.Vm()
    vm.run(PAREN + 'Sub M()\n    Range("A1").Value = 5\n    On Error Resume Next\n    ' + call +
           "\n    Range(\"D1\").Value = Err.Number\nEnd Sub", "M")
    assert vm.get_cell(1, 4) == number
    assert vm.get_cell(1, 2) == (None if number else "marked")


def test_a_parenthesized_range_passes_its_value_to_a_variant_parameter():
    vm = korvane.Vm()
    vm.run(PAREN + 'Sub M()\n    Range("A1").Value = 5\n    Set r = Range("A1")\n    Show (r)\nEnd Sub', "M")
    assert vm.get_cell(1, 3) == "Double"
