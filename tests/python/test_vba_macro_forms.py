"""Statement and object forms that real macros use and that the spreadsheet program runs: loops over
a range's rows and columns, object comparison with Is, Evaluate and its bracket form, FillDown and
FillRight, numbered lines with Erl, whole-row deletes inside With blocks, and addresses that name
their sheet. Each case is a Sub's statements and the values of A1:D1 afterwards, as the spreadsheet
program documents them."""
import pytest

import korvane


def run_cells(code, addr="A1:D1"):
    vm = korvane.Vm()
    vm.run("Sub M()\n" + code + "\nEnd Sub\n", "M")
    return vm.get_range(addr)[0]


CASES = [
    # Each row of a range is a one-row range with its own Row and Cells; each column likewise.
    ('Dim n As Long, k As Long\nRange("A2:C4").Value = 1\nFor Each r In Range("A2:C4").Rows\nn = n + 1\nr.Cells(1, 2).Value = r.Row * 10\n'
     'Next r\nSet rng = Range("A2:C4")\nFor Each c In rng.Columns\nk = k + c.Column * c.Rows.Count\nNext c\n'
     'Cells(1, 1).Value = n\nCells(1, 2).Value = k\nCells(1, 3).Value = Range("B3").Value\n'
     'Cells(1, 4).Value = Range("C4").Value', [3, 18, 30, 1]),
    # Is compares references; Is Nothing follows a Find that found nothing.
    ('Range("A5").Value = "x"\nSet a = Range("A5")\nSet b = a\nSet f = Range("A5:A9").Find("zz")\n'
     'Set g = Range("A5:A9").Find("x")\nCells(1, 1).Value = (a Is b)\nCells(1, 2).Value = (f Is Nothing)\n'
     'If Not g Is Nothing Then Cells(1, 3).Value = g.Address\nSet c1 = New Collection\nSet c2 = New Collection\n'
     'Cells(1, 4).Value = (c1 Is c2)', [True, True, "$A$5", False]),
    # Evaluate, Application.Evaluate and the bracket forms use the worksheet formula engine on
    # the active sheet; a text that is no formula gives #VALUE!.
    ('Range("A3").Value = 1: Range("A4").Value = 2: Range("A5").Value = 3\n'
     'Cells(1, 1).Value = Application.Evaluate("SUM(A3:A5)")\nCells(1, 2).Value = Evaluate("=A4*10")\n'
     'Cells(1, 3).Value = [A5].Value + [SUM(A3:A5)]\nCells(1, 4).Value = IsError(Evaluate("1+"))', [6, 20, 9, True]),
    # FillDown copies the first row's formula with relative references moved, and constants;
    # FillRight the first column; the macro's clipboard stays as it was copied.
    ('Range("A3").Value = 1: Range("A4").Value = 2: Range("A5").Value = 3\nRange("B3").Formula = "=A3*2"\n'
     'Range("F3").Value = "k"\nRange("F3").Copy\nRange("B3:B5").FillDown\nRange("C7").Value = "v"\n'
     'Range("C7:E7").FillRight\nCells(1, 1).Value = Range("B5").Value\nCells(1, 2).Value = "\'" & Range("B5").Formula\n'
     'Cells(1, 3).Value = Range("E7").Value\nActiveSheet.Paste Destination:=Range("D1")', [6, "=A5*2", "v", "k"]),
    # Numbered lines are labels for GoTo and On Error GoTo; Erl gives the line the error was on.
    ('Dim x As Long\n10 x = 1\n20 If x < 3 Then x = x + 1: GoTo 20\n30 Cells(1, 1).Value = x\nOn Error GoTo 100\n'
     '40 x = 1 / 0\nExit Sub\n100 Cells(1, 2).Value = Erl\nCells(1, 3).Value = Err.Number', [3, 40, 11, None]),
    # .Delete inside With Rows(n) or With r.EntireRow deletes those whole rows.
    ('For i = 2 To 9: Cells(i, 2).Value = i: Next i\nWith ActiveSheet.Rows(3)\n.Delete\nEnd With\n'
     'With Range("A2:A4").EntireRow\n.Delete Shift:=xlUp\nEnd With\nFor i = 1 To 4: Cells(1, i).Value = Cells(i + 1, 2).Value: Next i',
     [6, 7, 8, 9]),
    # Intersect gives the cells common to its ranges, Nothing when there are none.
    ('Set r = Intersect(Range("A1:B5"), Range("B2:D9"))\nSet n = Intersect(Range("A1"), Range("C3"))\n'
     'Set u = Union(Range("A1"), Range("C3"))\nCells(1, 1).Value = r.Address\nCells(1, 2).Value = r.Cells.Count\n'
     'Cells(1, 3).Value = (n Is Nothing)\nCells(1, 4).Value = u.Areas.Count', ["$B$2:$B$5", 4, True, 2]),
]


@pytest.mark.parametrize("code, expected", CASES)
def test_macro_forms(code, expected):
    assert run_cells(code) == expected


def test_addresses_naming_their_sheet_read_that_sheet():
    code = ('Worksheets.Add(After:=Worksheets(1)).Name = "My Sheet"\nWorksheets("My Sheet").Range("A2").Value = 5\n'
            'Worksheets("My Sheet").Range("B3").Value = 6\nWorksheets(1).Range("A2").Value = 7\nWorksheets(1).Activate\n'
            'Cells(1, 1).Value = Range("\'My Sheet\'!A2").Value\n'
            'Cells(1, 2).Value = Range("\'My Sheet\'!A2:B3").Cells(2, 2).Value\n'
            'Cells(1, 3).Value = WorksheetFunction.Sum(Range("\'My Sheet\'!A2:B3"))\n'
            'Cells(1, 4).Value = Range(Worksheets(1).Name & "!A2").Value')
    assert run_cells(code) == [5, 6, 11, 7]
