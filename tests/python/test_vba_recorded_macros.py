"""Macros as a spreadsheet program records them: Select, then Selection and ActiveCell, formulas
in R1C1 form, Copy and Paste through the selection. The saved file is read back by openpyxl."""
import openpyxl
import pytest

import korvane

RECORDED = """
Sub Macro1()
    Range("A1").Select
    ActiveCell.FormulaR1C1 = "Item"
    Range("B1").Select
    ActiveCell.FormulaR1C1 = "Qty"
    Range("A2").Select
    ActiveCell.FormulaR1C1 = "pens"
    ActiveCell.Offset(0, 1).Range("A1").Select
    ActiveCell.FormulaR1C1 = "3"
    Range("A3").Select
    ActiveCell.FormulaR1C1 = "ink"
    Range("B3").Select
    ActiveCell.FormulaR1C1 = "4"
    Range("B4").Select
    ActiveCell.FormulaR1C1 = "=SUM(R[-2]C:R[-1]C)"
    Range("C2:C3").Select
    Selection.FormulaR1C1 = "=RC[-1]*R4C2"
    Range("A1:B1").Select
    Selection.Font.Bold = True
    With Selection.Interior
        .Pattern = xlSolid
        .Color = 65535
    End With
    Range("A1:C4").Select
    Selection.Copy
    Range("E1").Select
    ActiveSheet.Paste
    Application.CutCopyMode = False
    Range("E6").Select
    ActiveCell.Value = Selection.Address & " " & ActiveCell.Row
End Sub
"""


def test_a_recorded_macro_runs_and_saves(tmp_path):
    vm = korvane.Vm()
    out = tmp_path / "recorded.xlsx"
    vm.run_and_save(RECORDED, "Macro1", str(out))
    assert vm.get_range("A1:C4") == [["Item", "Qty", None], ["pens", 3, 21], ["ink", 4, 28], [None, 7, None]]
    # The clipboard holds values: the pasted block is the copied cells' values.
    assert vm.get_range("E1:G4") == [["Item", "Qty", None], ["pens", 3, 21], ["ink", 4, 28], [None, 7, None]]
    assert vm.get_cell(6, 5) == "$E$6 6"
    ws = openpyxl.load_workbook(out).worksheets[0]
    assert (ws["B4"].value, ws["C2"].value, ws["C3"].value) == ("=SUM(B2:B3)", "=B2*$B$4", "=B3*$B$4")
    assert ws["A1"].font.b and ws["B1"].font.b and not ws["A2"].font.b
    assert ws["A1"].fill.fgColor.rgb == "FFFFFF00"


@pytest.mark.parametrize("r1c1, a1", [
    ("=RC[-1]+1", "=B3+1"),
    ("=R[-2]C[-2]*R1C1", "=A1*$A$1"),
    ("=SUM(R1C:R[-1]C)", "=SUM(C$1:C2)"),
    ("=SUM(C1)+COUNT(R2)", "=SUM($A:$A)+COUNT($2:$2)"),
    ("=SUM(C[-1]:C)", "=SUM(B:C)"),
    ('=IF(RC1="RC",ROUND(RC[-2],0),R)', '=IF($A3="RC",ROUND(A3,0),R)'),
    ("=Sheet2!R1C1+'R1C1 sheet'!RC", "=Sheet2!$A$1+'R1C1 sheet'!C3"),
])
def test_r1c1_formulas_become_the_cells_a1_formulas(r1c1, a1):
    vm = korvane.Vm()
    vm.run(f'Sub M()\nRange("C3").FormulaR1C1 = "{r1c1.replace(chr(34), chr(34) * 2)}"\nEnd Sub', "M")
    assert vm.get_range_formulas("C3:C3") == [[a1]]


def test_a_reference_above_the_first_row_fails_before_writing():
    vm = korvane.Vm()
    with pytest.raises(RuntimeError, match="lies outside the worksheet"):
        vm.run('Sub M()\nRange("A1").FormulaR1C1 = "=R[-1]C"\nEnd Sub', "M")
    assert vm.get_range_formulas("A1:A1") == [[None]]


def test_selection_follows_select_and_activate_per_sheet():
    vm = korvane.Vm()
    vm.run("""Sub M()
    Range("A1").Value = ActiveCell.Address
    Range("B2:D4").Select
    Range("C3").Activate
    Range("A2").Value = Selection.Address & " " & ActiveCell.Address
    Range("F1").Activate
    Range("A3").Value = Selection.Address & " " & ActiveCell.Address
    Sheets.Add
    Range("A1").Value = Selection.Address
    Sheets("Sheet1").Activate
    Range("A4").Value = ActiveCell.Address
    Set r = Selection
    r.Offset(1, 0).Select
    Range("A5").Value = ActiveCell.Address
    n = 0
    For Each c In Range("A1:B2")
        c.Select
        n = n + ActiveCell.Row
    Next
    Range("A6").Value = n
End Sub""", "M")
    assert vm.get_range("A1:A6", sheet="Sheet1") == [["$A$1"], ["$B$2:$D$4 $C$3"], ["$F$1 $F$1"], ["$F$1"], ["$F$2"], [6]]
