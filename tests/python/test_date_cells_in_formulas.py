"""Dates that a macro writes into cells are numbers (their serials) for the worksheet functions
that collect numbers from ranges, as in every spreadsheet; a file's dates (numbers with a date
format) keep giving what they gave."""
import datetime
import math
import statistics

import openpyxl
import korvane

EPOCH = datetime.datetime(1899, 12, 30)
DATES = [datetime.datetime(2024, 1, 15), datetime.datetime(2024, 3, 1, 12, 0), datetime.datetime(2023, 12, 31)]
AMOUNTS = [100, 250, 75]


def serial(d):
    return (d - EPOCH) / datetime.timedelta(days=1)


SERIALS = [serial(d) for d in DATES]
LATE = serial(datetime.datetime(2024, 1, 1))

# Each formula over A1:A5 (three dates, the text "note", the number 7) and B1:B3 (amounts), with
# the value computed here from the serials.
NUMS = SERIALS + [7]
CASES = [
    ("=SUM(A1:A5)", sum(NUMS)),
    ("=AVERAGE(A1:A5)", sum(NUMS) / 4),
    ("=MAX(A1:A5)", max(NUMS)),
    ("=MIN(A1:A3)", min(SERIALS)),
    ("=LARGE(A1:A5,2)", sorted(NUMS)[-2]),
    ("=SMALL(A1:A5,2)", sorted(NUMS)[1]),
    ("=MEDIAN(A1:A5)", statistics.median(NUMS)),
    ("=STDEV(A1:A3)", statistics.stdev(SERIALS)),
    ("=VARP(A1:A5)", statistics.pvariance(NUMS)),
    ("=SUMPRODUCT(A1:A3,B1:B3)", sum(s * a for s, a in zip(SERIALS, AMOUNTS))),
    ('=SUMIF(A1:A5,">=2024-01-01")', sum(s for s in SERIALS if s >= LATE)),
    ('=SUMIFS(B1:B3,A1:A3,">="&DATE(2024,1,1))', sum(a for s, a in zip(SERIALS, AMOUNTS) if s >= LATE)),
    ('=AVERAGEIF(A1:A5,">100")', sum(SERIALS) / 3),
    ('=MAXIFS(A1:A3,B1:B3,"<200")', max(s for s, a in zip(SERIALS, AMOUNTS) if a < 200)),
    ('=MINIFS(A1:A3,B1:B3,">80")', min(s for s, a in zip(SERIALS, AMOUNTS) if a > 80)),
    ('=COUNTIF(A1:A5,">="&DATE(2024,1,1))', 2),
    ("=COUNT(A1:A5)", 4),
    ("=COUNTA(A1:A6)", 5),
    ("=COUNTBLANK(A1:A6)", 1),
    ("=MAX(A1:A3)-MIN(A1:A3)", max(SERIALS) - min(SERIALS)),
    # A date is a number to the information functions too.
    ("=IF(ISNUMBER(A1),1,0)", 1),
    ('=SUMPRODUCT(--ISNUMBER(A1:A5))', 4),
    ("=TYPE(A2)", 1),
]

MACRO = """Sub Report()
    Range("A1").Value = DateSerial(2024, 1, 15)
    Range("A2").Value = DateSerial(2024, 3, 1) + TimeSerial(12, 0, 0)
    Range("A3").Value = DateSerial(2023, 12, 31)
    Range("A4").Value = "note"
    Range("A5").Value = 7
    Range("B1").Value = 100
    Range("B2").Value = 250
    Range("B3").Value = 75
End Sub"""


def test_formulas_over_dates_a_macro_wrote():
    vm = korvane.Vm()
    vm.run(MACRO, "Report")
    assert [r[0] for r in vm.get_range("A1:A3")] == [DATES[0].date(), DATES[1], DATES[2].date()]
    for row, (formula, _) in enumerate(CASES, start=1):
        vm.set_cell_formula(row, 4, formula)
    vm.recalculate()
    for row, (formula, want) in enumerate(CASES, start=1):
        got = vm.get_cell(row, 4)
        assert isinstance(got, (int, float)) and not isinstance(got, bool), (formula, got)
        assert math.isclose(got, want, rel_tol=1e-12), (formula, got, want)


def test_a_macro_reads_formulas_over_the_dates_it_wrote():
    vm = korvane.Vm()
    vm.run(MACRO + """
Sub Check()
    Report
    Range("C1").Formula = "=MAX(A1:A3)"
    Range("C2").Formula = "=SUM(A1:A3)"
    Range("C3").Value = Application.WorksheetFunction.Max(Range("A1:A3"))
End Sub""", "Check")
    c1, c2, c3 = (r[0] for r in vm.get_range("C1:C3"))
    assert c1 == max(SERIALS)
    assert math.isclose(c2, sum(SERIALS), rel_tol=1e-15)
    assert c3 == max(SERIALS)


def test_dates_loaded_from_a_file_are_summed_as_before(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, d in enumerate(DATES, start=1):
        ws.cell(i, 1, d)
    ws["B1"] = "=SUM(A1:A3)"
    ws["B2"] = "=MAX(A1:A3)"
    ws["B3"] = "=COUNT(A1:A3)"
    path = tmp_path / "dates.xlsx"
    wb.save(path)
    vm = korvane.load_workbook(str(path))
    vm.recalculate()
    assert vm.get_cell(1, 1) == DATES[0]  # a date cell reads as a date; formulas take its serial
    b1, b2, b3 = (r[0] for r in vm.get_range("B1:B3"))
    assert math.isclose(b1, sum(SERIALS), rel_tol=1e-15)
    assert (b2, b3) == (max(SERIALS), 3)
