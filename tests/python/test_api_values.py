"""Value conversions at the boundary: Python values into cells and cell values back out."""
import datetime
import math

import numpy
import pytest

import korvane

E = korvane.ExcelError


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize("value,expected", [
    (None, None),
    (True, True),
    (numpy.bool_(False), False),
    (1, 1),
    (-2**63, -2**63),
    (numpy.int32(-4), -4),
    (Indexy(), 7),
    (2**63, float(2**63)),  # beyond signed 64 bits: a float
    (1.0, 1.0),
    (numpy.float64(0.5), 0.5),
    (Floaty(), 2.5),
    (float("inf"), float("inf")),
    ("", ""),
    ("=1+1", "=1+1"),  # text, not a formula
    ("h\u00e9llo \U0001F600", "h\u00e9llo \U0001F600"),
    (E("#N/A"), E("#N/A")),
    (E("#DIV/0!"), E("#DIV/0!")),
    (E("#NULL!"), E("#NULL!")),
    (E("#SPILL!"), E("#SPILL!")),  # a value recalculation gives, so it reads back as itself
    (E("#CALC!"), E("#CALC!")),
])
def test_cell_value_round_trip(value, expected):
    v = korvane.Vm()
    v.set_cell(1, 1, value)
    got = v.get_cell(1, 1)
    assert got == expected and type(got) is type(expected)


def test_nan_passes_through():
    v = korvane.Vm()
    v.set_cell(1, 1, float("nan"))
    assert math.isnan(v.get_cell(1, 1))


@pytest.mark.parametrize("value", [
    10**400, b"x", [1], {}, object(), "\ud800",
])
def test_unsupported_cell_values(value):
    v = korvane.Vm()
    v.set_cell(1, 1, 1)
    with pytest.raises(TypeError, match="^Unsupported cell value type$"):
        v.set_cell(1, 1, value)
    assert v.get_cell(1, 1) == 1


def test_vba_arrays_and_records_through_variables():
    v = korvane.Vm()
    v.run("Type P\nA As Integer\nB As Variant\nEnd Type\n"
          "Sub M()\nDim q As P\nDim g(1 To 2, 0 To 2)\nDim e(3 To 2)\n"
          "g(1, 0) = 1\ng(2, 2) = \"z\"\nq.A = 5\nq.B = g\nEnd Sub", "M")
    got = v.variables()
    assert got["g"] == [[1, None, None], [None, None, "z"]]
    assert got["q"] == {"a": 5, "b": [[1, None, None], [None, None, "z"]]}


def test_set_range_shape_texts_and_atomicity():
    v = korvane.Vm()
    v.set_range("A1:B2", [[1, 2], [3, 4]])
    cases = [
        ([[1, 2], [3]], ValueError, "ragged input: row lengths must all be equal, got [2, 1]"),
        ([[1, 2, 3], [4, 5, 6]], ValueError, "shape mismatch: range expects 2x2, got 2x3"),
        ([], ValueError, "shape mismatch: range expects 2x2, got 0x0"),
        ([[1, 2], [3, object()]], TypeError, "Unsupported cell value type"),
        (5, TypeError, "not iterable"),
    ]
    for values, exc, text in cases:
        with pytest.raises(exc) as e:
            v.set_range("A1:B2", values)
        assert text in str(e.value)
        assert v.get_range("A1:B2") == [[1, 2], [3, 4]]
    v.set_range("$A$1:$B$2", ((x for x in (5, None)), iter([True, "t"])))
    assert v.get_range("A1:B2") == [[5, None], [True, "t"]]


# Date serials leave the engine as datetime.date inside the 1900 system and as the serial's
# display text outside it. A macro's Date counts VBA's days (1 is 1899-12-31, no 29 February
# 1900) and lands in a cell as the same calendar day: cell serial 1 is VBA's 2. A day before
# 1900 has no cell serial and is written as its text; day 0 is a time of day (midnight).
# variables() reports VBA's values in VBA's calendar. (VBA serial, cell value, variable value.)
DATE_SERIALS = [
    (0, datetime.time(0, 0), datetime.time(0, 0)),
    (1, "1899-12-31", datetime.date(1899, 12, 31)),
    (2, datetime.date(1900, 1, 1), datetime.date(1900, 1, 1)),
    (60, datetime.date(1900, 2, 28), datetime.date(1900, 2, 28)),
    (61, datetime.date(1900, 3, 1), datetime.date(1900, 3, 1)),
    (45000, datetime.date(2023, 3, 15), datetime.date(2023, 3, 15)),
    (2958465, datetime.date(9999, 12, 31), datetime.date(9999, 12, 31)),
    (2958466, "10000-01-01", "10000-01-01"),
    (-1, "1899-12-29", datetime.date(1899, 12, 29)),
]


def test_a_cells_phantom_29_february_leaves_as_its_display_text():
    # Cell serial 60 is the 1900 system's 29 February, a day that no datetime.date holds: it
    # leaves as its text, where the days around it are dates.
    v = korvane.Vm()
    for row, day in enumerate((28, 29, 30), start=1):
        v.set_cell_formula(row, 1, f"=DATE(1900, 2, {day})")
    v.recalculate()
    assert [v.get_cell(r, 1) for r in (1, 2, 3)] == [datetime.date(1900, 2, 28), "1900-02-29",
                                                      datetime.date(1900, 3, 1)]


def test_date_serials_become_dates_or_their_display_text():
    # A Date parameter turns each serial into a Date value, which lands in a cell and in a
    # local array that variables() reports.
    lines = ["Function AsDate(d As Date)", "AsDate = d", "End Function", "Sub M()",
             f"Dim ds(1 To {len(DATE_SERIALS)})"]
    for i, (serial, _, _) in enumerate(DATE_SERIALS, start=1):
        lines += [f"Cells({i}, 1).Value = AsDate({serial})", f"ds({i}) = AsDate({serial})"]
    v = korvane.Vm()
    v.run("\n".join(lines + ["End Sub"]), "M")
    expected = [want for _, want, _ in DATE_SERIALS]
    got = [v.get_cell(i, 1) for i in range(1, len(DATE_SERIALS) + 1)]
    assert got == expected
    assert [type(g) for g in got] == [type(w) for w in expected]  # date, never datetime
    assert v.get_range(f"A1:A{len(DATE_SERIALS)}") == [[w] for w in expected]
    assert [row[0] for row in v.iter_rows()] == expected
    assert v.variables()["ds"] == [want for _, _, want in DATE_SERIALS]
    # Dates come out and go back in as the same day.
    v.set_cell(1, 2, v.get_cell(3, 1))
    assert v.get_cell(1, 2) == datetime.date(1900, 1, 1)
