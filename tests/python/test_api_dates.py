"""Numbers under date, time and elapsed-time formats read as datetime objects, and the datetime types
are cell values: what a read gives can be written, saved and read again as the same object, by korvane,
openpyxl and python-calamine alike."""
import datetime as dt

import openpyxl
import pytest
from python_calamine import CalamineWorkbook

import korvane

D, T, DT, TD = dt.date, dt.time, dt.datetime, dt.timedelta

# Format codes over the kinds a reader tells apart: plain numbers (literals, escapes, fills, colours,
# a date only in a later section), dates and date-times, elapsed times.
FORMATS = ["General", "0.00", "0.0%", "@", "\"day\" 0", "\\d0", "*d0", "[Red]0.00", "General;yyyy",
           "m/d/yyyy", "d-mmm-yy", "yyyy-mm-dd", "[$-409]mmmm d, yyyy", "[Blue]yyyy-mm-dd", "yyyy;General",
           "h:mm", "h:mm:ss AM/PM", "mm:ss.0", "m/d/yyyy h:mm", "yyyy-mm-dd hh:mm:ss",
           "[h]:mm:ss", "[mm]:ss", "[ss].00"]
VALUES = [45292, 45292.25, 0.75, 1.5, 61, 2958465.999]


def calamine_rows(path, sheet=0):
    return CalamineWorkbook.from_path(str(path)).get_sheet_by_index(sheet).to_python()


def same(a, b):
    """Equal values of one kind: a number (int or float), or one datetime type."""
    kind = lambda x: "number" if type(x) in (int, float) else type(x)
    return kind(a) == kind(b) and a == b


def test_formats_decide_as_openpyxl_and_calamine_decide(tmp_path):
    path = tmp_path / "formats.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, code in enumerate(FORMATS, start=1):
        for c, value in enumerate(VALUES, start=1):
            ws.cell(row=r, column=c, value=value).number_format = code
    wb.save(path)
    opx = [[c.value for c in row] for row in openpyxl.load_workbook(path).active.iter_rows()]
    cal = calamine_rows(path)
    got = korvane.load_workbook(str(path)).get_range(f"A1:F{len(FORMATS)}")
    for code, g_row, o_row, c_row in zip(FORMATS, got, opx, cal):
        for value, g, o, c in zip(VALUES, g_row, o_row, c_row):
            # The oracles differ only on a whole day (calamine a date, openpyxl a datetime at
            # midnight): korvane gives a date when the format shows no time of day.
            assert same(g, o) or same(g, c), (code, value, g, o, c)
            if same(o, c):
                assert same(g, o), (code, value, g)
    # The split on whole days, by the format.
    assert got[FORMATS.index("m/d/yyyy")][0] == D(2024, 1, 1)
    assert got[FORMATS.index("m/d/yyyy h:mm")][0] == DT(2024, 1, 1)
    assert got[FORMATS.index("h:mm")][2] == T(18, 0)
    assert got[FORMATS.index("[h]:mm:ss")][3] == TD(days=1, hours=12)


@pytest.mark.parametrize("serial,code,expected", [
    (-1, "yyyy-mm-dd", -1),                    # before the first day: the number
    (60, "yyyy-mm-dd", 60),                    # 1900-02-29 never was: the number
    (60.5, "yyyy-mm-dd h:mm", 60.5),
    (59, "yyyy-mm-dd", D(1900, 2, 28)),
    (61, "yyyy-mm-dd", D(1900, 3, 1)),
    (2958466, "yyyy-mm-dd", 2958466),          # after 9999-12-31
    (0, "h:mm", T(0, 0)),
    (45292.0000000116, "yyyy-mm-dd h:mm:ss", DT(2024, 1, 1, 0, 0, 0, 1000)),  # to the millisecond
    (-0.5, "[h]:mm", TD(hours=-12)),
    (3000000, "[h]", TD(days=3000000)),
])
def test_serials_python_cannot_hold_stay_numbers(tmp_path, serial, code, expected):
    path = tmp_path / "edge.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = serial
    wb.active["A1"].number_format = code
    wb.save(path)
    got = korvane.load_workbook(str(path)).get_cell(1, 1)
    assert got == expected and type(got) is type(expected)


# A value written, then read back through every reader, with the format a cell without one gets.
ROUND_TRIP = [
    (D(2024, 1, 2), "yyyy-mm-dd"),
    (DT(2024, 1, 2, 3, 4, 5), "yyyy-mm-dd h:mm:ss"),
    (DT(2024, 1, 2), "yyyy-mm-dd h:mm:ss"),
    (DT(2024, 1, 2, 3, 4, 5, 123000), "yyyy-mm-dd h:mm:ss"),
    (T(17, 45, 30), "h:mm:ss"),
    (TD(days=2, hours=3), "[h]:mm:ss"),
    (D(1900, 1, 1), "yyyy-mm-dd"),
    (D(1900, 3, 1), "yyyy-mm-dd"),
    (D(9999, 12, 31), "yyyy-mm-dd"),
]


def opx_as(value, read):
    # openpyxl reads every date as a datetime
    return read.date() if type(value) is D and isinstance(read, DT) else read


def cal_as(value):
    # calamine reads a whole day as a date whatever the format
    return value.date() if type(value) is DT and value.time() == T(0) else value


@pytest.mark.parametrize("how", ["set_cell", "set_range", "append_row"])
def test_dates_written_read_back_as_the_same_objects(tmp_path, how):
    vm = korvane.Vm()
    values = [v for v, _ in ROUND_TRIP]
    if how == "set_cell":
        for i, v in enumerate(values, start=1):
            vm.set_cell(i, 1, v)
    elif how == "set_range":
        vm.set_range(f"A1:A{len(values)}", [[v] for v in values])
    else:
        for v in values:
            vm.append_row([v])
    assert [vm.get_cell(i, 1) for i in range(1, len(values) + 1)] == values
    assert [vm.get_cell_number_format(i, 1) for i in range(1, len(values) + 1)] == [c for _, c in ROUND_TRIP]
    path = tmp_path / "written.xlsx"
    vm.save_workbook(str(path))
    back = korvane.load_workbook(str(path))
    assert [row[0] for row in back.iter_rows()] == values
    opx = openpyxl.load_workbook(path).active
    assert [opx_as(v, opx.cell(row=i, column=1).value) for i, v in enumerate(values, start=1)] == values
    assert [row[0] for row in calamine_rows(path)] == [cal_as(v) for v in values]


def test_stream_writer_and_reader_carry_dates(tmp_path):
    path = tmp_path / "stream.xlsx"
    values = [v for v, _ in ROUND_TRIP]
    with korvane.create_stream(str(path)) as w:
        w.append(values)
        w.append([1, "x", None, 2.5])
    assert list(korvane.open_stream(str(path))) == [values, [1, "x", None, 2.5]]
    opx = [c.value for c in next(openpyxl.load_workbook(path).active.iter_rows())]
    assert [opx_as(v, o) for v, o in zip(values, opx)] == values
    assert [c.number_format for c in next(openpyxl.load_workbook(path).active.iter_rows())] == [
        "yyyy-mm-dd", "yyyy-mm-dd h:mm:ss", "yyyy-mm-dd h:mm:ss", "yyyy-mm-dd h:mm:ss", "h:mm:ss", "[h]:mm:ss",
        "yyyy-mm-dd", "yyyy-mm-dd", "yyyy-mm-dd"]


def test_stream_reader_reads_formatted_numbers_of_other_writers(tmp_path):
    path = tmp_path / "opx.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append([DT(2024, 5, 6, 7, 8, 9), D(2024, 5, 6), T(10, 30), TD(hours=30), 45292, "t"])
    ws["E1"].number_format = "0.00"
    wb.save(path)
    row = next(iter(korvane.open_stream(str(path))))
    assert row == [DT(2024, 5, 6, 7, 8, 9), D(2024, 5, 6), T(10, 30), TD(hours=30), 45292, "t"]
    assert row == korvane.load_workbook(str(path)).iter_rows()[0]


def test_a_cell_keeps_its_own_format(tmp_path):
    vm = korvane.Vm()
    vm.set_number_format("A1:A2", "0.00")
    vm.set_number_format("B1", "d mmm yyyy")
    vm.set_cell(1, 1, D(2024, 1, 2))
    vm.set_cell(1, 2, D(2024, 1, 2))
    assert vm.get_cell(1, 1) == 45293 and vm.get_cell_number_format(1, 1) == "0.00"
    assert vm.get_cell(1, 2) == D(2024, 1, 2) and vm.get_cell_number_format(1, 2) == "d mmm yyyy"


@pytest.mark.parametrize("value,exc,text", [
    (D(1899, 12, 31), ValueError, "1899-12-31"),
    (DT(1, 1, 1), ValueError, "0001-01-01"),
    (DT(2024, 1, 1, tzinfo=dt.timezone.utc), ValueError, "time zone"),
    (T(1, 0, tzinfo=dt.timezone.utc), ValueError, "time zone"),
    (b"bytes", TypeError, "Unsupported cell value type"),
])
def test_values_a_cell_cannot_hold_are_refused(value, exc, text):
    vm = korvane.Vm()
    for write in (lambda: vm.set_cell(1, 1, value), lambda: vm.set_range("A1", [[value]]),
                  lambda: vm.append_row([value])):
        with pytest.raises(exc, match=text):
            write()
    assert vm.cells() == {}


def test_date1904_workbooks_count_from_1904(tmp_path):
    path = tmp_path / "mac.xlsx"
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb.active["A1"] = D(2024, 1, 2)
    wb.active["A2"] = 0.5
    wb.active["A2"].number_format = "h:mm"
    wb.save(path)
    vm = korvane.load_workbook(str(path))
    assert vm.workbook_date1904
    assert [vm.get_cell(1, 1), vm.get_cell(2, 1)] == [D(2024, 1, 2), T(12, 0)]
    vm.set_cell(3, 1, D(2030, 6, 7))
    with pytest.raises(ValueError, match="1904-01-01"):
        vm.set_cell(4, 1, D(1903, 12, 31))
    vm.save_workbook(str(tmp_path / "mac-copy.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "mac-copy.xlsx").active["A3"].value == DT(2030, 6, 7)


def test_every_read_gives_dates(tmp_path):
    path = tmp_path / "reads.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["when", "n"])
    ws.append([D(2024, 1, 1), 1])
    ws.append([D(2024, 1, 2), 2])
    wb.save(path)
    vm = korvane.load_workbook(str(path))
    expected = {(1, 1): "when", (1, 2): "n", (2, 1): D(2024, 1, 1), (2, 2): 1, (3, 1): D(2024, 1, 2), (3, 2): 2}
    assert vm.cells() == expected
    assert vm.get_sheet("data") == expected
    assert vm.snapshot()["sheets"]["data"] == expected
    assert vm.iter_cols(min_row=2)[0] == [D(2024, 1, 1), D(2024, 1, 2)]
    assert vm.get_range("A2:A3", sheet="DATA") == [[D(2024, 1, 1)], [D(2024, 1, 2)]]


def test_cells_df_makes_datetime64_columns(tmp_path):
    vm = korvane.Vm()
    vm.set_range("A1:B3", [[D(2024, 1, 1), DT(2024, 1, 1, 6)], [D(2024, 1, 2), None], [None, DT(2024, 1, 3)]])
    df = vm.cells_df()
    assert [str(df[c].dtype)[:10] for c in (1, 2)] == ["datetime64", "datetime64"]
    assert list(df[1][:2]) == [DT(2024, 1, 1), DT(2024, 1, 2)]


def test_run_macro_result_reads_formatted_numbers_as_dates():
    code = ('Sub M()\n Range("A1").Value = 45292\n Range("A1").NumberFormat = "yyyy-mm-dd"\n'
            ' Range("B1").Value = 0.25\n Range("B1").NumberFormat = "h:mm"\n Range("C1").Value = 7\nEnd Sub')
    assert korvane.run_macro(code, "M") == {(1, 1): D(2024, 1, 1), (1, 2): T(6, 0), (1, 3): 7}


def test_pandas_missing_timestamp_is_an_empty_cell():
    pd = pytest.importorskip("pandas")
    vm = korvane.Vm()
    vm.set_range("A1:B1", [[pd.NaT, pd.Timestamp("2024-01-02 03:04:05")]])
    assert vm.get_range("A1:B1") == [[None, DT(2024, 1, 2, 3, 4, 5)]]
