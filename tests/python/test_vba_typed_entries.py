"""Texts a macro writes to cells are typed as a user in the en-US locale types them (the values
agree with what LibreOffice 7.4 reads from the same texts): percentages, amounts in dollars,
numbers with thousands separators, dates, times and negative numbers in parentheses become
numbers, with the number format typing gives the cell; anything else stays the text it is.
Dates with a time of day written from a macro keep their time, in the model and in the saved
file, which openpyxl reads back."""
import datetime

import openpyxl
import pytest

import korvane

# text, value the cell holds, number format the cell gets (None: General)
TYPED = [
    ("10%", 0.1, "0%"),
    ("12.5%", 0.125, "0.00%"),
    ("-10%", -0.1, "0%"),
    (" 10% ", 0.1, "0%"),
    ("$5", 5, "$#,##0_);($#,##0)"),
    ("$1,234.50", 1234.5, "$#,##0.00_);($#,##0.00)"),
    ("-$5", -5, "$#,##0_);($#,##0)"),
    ("($5.25)", -5.25, "$#,##0.00_);($#,##0.00)"),
    ("1,234", 1234, "#,##0"),
    ("1,234,567.891", 1234567.891, "#,##0.00"),
    ("(1,234.5)", -1234.5, "#,##0.00"),
    ("(5)", -5, None),
    ("1/2/2026", datetime.date(2026, 1, 2), "m/d/yyyy"),
    ("12/31/99", datetime.date(1999, 12, 31), "m/d/yyyy"),
    ("2026-01-02", datetime.date(2026, 1, 2), "m/d/yyyy"),
    ("2026-01-02 13:45", datetime.datetime(2026, 1, 2, 13, 45), "m/d/yyyy h:mm"),
    ("1/2/2026 1:45 PM", datetime.datetime(2026, 1, 2, 13, 45), "m/d/yyyy h:mm"),
    ("1:30 PM", datetime.time(13, 30), "h:mm AM/PM"),
    ("1:30:15 PM", datetime.time(13, 30, 15), "h:mm:ss AM/PM"),
    ("13:45", datetime.time(13, 45), "h:mm"),
    ("42", 42, None),
    ("TRUE", True, None),
]

# Texts that are no such number: they stay exactly as written.
UNTYPED = ["1,23", "12,34,567", "5%%", "$", "(10%)", "$5%", "abc", "2026-02-30", "13:61", "1/2", "10 % off",
           "1,234.5.6", "(5", "$$5", "--5", "1:30 XM"]


# The date formats are saved as the built-in formats 14 and 22, which openpyxl names thus.
SAVED_AS = {"m/d/yyyy": "mm-dd-yy", "m/d/yyyy h:mm": "m/d/yy h:mm"}


def saved_cell(path, row):
    """The value and number format openpyxl reads from the first sheet's cell (row, 1)."""
    ws = openpyxl.load_workbook(path).active
    c = ws.cell(row=row, column=1)
    return c.value, c.number_format


@pytest.mark.parametrize("member", ["Value", "Value2", "Formula"])
def test_typed_texts_become_numbers_with_their_format(tmp_path, member):
    vm = korvane.Vm()
    lines = [f'    Cells({i}, 1).{member} = "{text}"' for i, (text, _, _) in enumerate(TYPED, start=1)]
    vm.run("Sub T()\n" + "\n".join(lines) + "\nEnd Sub", "T")
    out = tmp_path / "typed.xlsx"
    vm.save_workbook(str(out))
    for i, (text, want, fmt) in enumerate(TYPED, start=1):
        got = vm.get_cell(i, 1)
        if isinstance(want, datetime.time):
            # A time alone is a Date on day 0 (1899-12-30): it crosses as the time of day.
            assert got == want, text
            assert saved_cell(out, i)[0] == want, text
        elif isinstance(want, datetime.date):
            assert got == want, text
            value, _ = saved_cell(out, i)
            assert value == (want if isinstance(want, datetime.datetime) else datetime.datetime.combine(want, datetime.time())), text
        else:
            assert got == pytest.approx(want) and type(got) is type(want), (text, got)
        assert vm.get_cell_number_format(i, 1) == fmt, text
        assert saved_cell(out, i)[1] == SAVED_AS.get(fmt, fmt or "General"), text


def test_untyped_texts_stay_texts_exactly():
    vm = korvane.Vm()
    lines = [f'    Cells({i}, 1).Value = "{text}"' for i, text in enumerate(UNTYPED, start=1)]
    vm.run("Sub T()\n" + "\n".join(lines) + "\nEnd Sub", "T")
    for i, text in enumerate(UNTYPED, start=1):
        assert vm.get_cell(i, 1) == text
        assert vm.get_cell_number_format(i, 1) is None, text


def test_typed_formats_leave_a_cells_own_format_and_follow_arrays():
    vm = korvane.Vm()
    vm.run("""Sub T()
    Range("A1").NumberFormat = "0.000"
    Range("A1").Value = "10%"
    Range("A2:C2").Value = Array("5%", "plain", "$7")
    Range("A3").Value = "$1,000"
    Range("A3").Value = 12
End Sub""", "T")
    assert vm.get_cell(1, 1) == pytest.approx(0.1)
    assert vm.get_cell_number_format(1, 1) == "0.000"
    assert vm.get_range("A2:C2") == [[pytest.approx(0.05), "plain", 7]]
    assert [vm.get_cell_number_format(2, c) for c in (1, 2, 3)] == ["0%", None, "$#,##0_);($#,##0)"]
    # A number written later keeps the format the typed amount gave, as a spreadsheet keeps it.
    assert vm.get_cell(3, 1) == 12 and vm.get_cell_number_format(3, 1) == "$#,##0_);($#,##0)"


def test_dates_with_time_written_and_read_back(tmp_path):
    src = tmp_path / "in.xlsx"
    wb = openpyxl.Workbook()
    wb.active["C1"] = 45000.75
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    vm.run("""Sub T()
    Dim d As Date
    Range("A1").Value = #1/2/2026 1:45:00 PM#
    Range("A2").Value = CDate(Range("C1").Value)
    d = Range("C1").Value
    Range("A3").Value = d
    Range("A4").Value = DateAdd("h", 2, Range("A1").Value)
    Range("B1").Value = "'" & Range("A1").Value
    Range("B2").Value = "'" & CStr(d)
    Range("B3").Value = "'" & Format(Range("A1").Value, "yyyy-mm-dd hh:nn:ss")
    Range("C3").Value = Format(Range("A1").Value, "yyyy-mm-dd hh:nn:ss")
    Range("B4").Value = TypeName(d) & " " & Hour(d) & ":" & Minute(Range("A1").Value)
End Sub""", "T")
    assert vm.get_cell(1, 1) == datetime.datetime(2026, 1, 2, 13, 45)
    assert vm.get_cell(2, 1) == datetime.datetime(2023, 3, 15, 18, 0)
    assert vm.get_cell(3, 1) == datetime.datetime(2023, 3, 15, 18, 0)
    assert vm.get_cell(4, 1) == datetime.datetime(2026, 1, 2, 15, 45)
    assert vm.get_cell(1, 2) == "2026-01-02 13:45:00"
    # The text of a date and time, typed into a cell, is that date and time again.
    assert vm.get_cell(3, 3) == datetime.datetime(2026, 1, 2, 13, 45)
    assert vm.get_range("B2:B4") == [["2023-03-15 18:00:00"], ["2026-01-02 13:45:00"], ["Date 18:45"]]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert ws["A1"].value == datetime.datetime(2026, 1, 2, 13, 45)
    assert ws["A1"].number_format == SAVED_AS["m/d/yyyy h:mm"]
    assert ws["A2"].value == datetime.datetime(2023, 3, 15, 18, 0)
