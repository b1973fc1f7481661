"""The Vm object: execution, failure mapping, copies, budgets, trace, cells, sheets, snapshot,
history and names."""
import datetime

import openpyxl
import pytest

import korvane

LOOP = "Sub M()\nDo\nLoop\nEnd Sub"


def sub(body):
    return "Sub M()\n" + body + "\nEnd Sub"


# ---- Failure mapping: exception class and termination class ----------------------------------

@pytest.mark.parametrize("code,mode,exc,cls,prefix", [
    (sub("Dim x\nx = 1"), "skip", None, "success", None),
    (LOOP, "skip", TimeoutError, "timeout", "TIMEOUT: loop execution exceeded the configured deadline"),
    (sub('MsgBox "hi"'), "error", RuntimeError, "policy_blocked", "MsgBox: hi"),
    (sub('Shell "calc.exe"'), "skip", RuntimeError, "policy_blocked", "SECURITY:"),
    (sub('Err.Raise 5, , "TIMEOUT:"'), "skip", TimeoutError, "timeout", "TIMEOUT:"),
    (sub('Err.Raise 5, , "CANCELED:"'), "skip", RuntimeError, "canceled", "CANCELED:"),
    (sub('Err.Raise 5, , "CANCELED"'), "skip", RuntimeError, "runtime_error", "CANCELED"),
    (sub('Err.Raise 5, , "timeout: lower"'), "skip", RuntimeError, "runtime_error", "timeout: lower"),
    (sub('Err.Raise 5, , "Parse error here"'), "skip", RuntimeError, "parse_error", "Parse error here"),
    (sub('Err.Raise 5, , "parse error here"'), "skip", RuntimeError, "parse_error", "parse error here"),
    (sub("Call Nope"), "skip", RuntimeError, "runtime_error", None),
    ("Sub M(", "skip", SyntaxError, "parse_error", None),
])
def test_run_failure_mapping(code, mode, exc, cls, prefix):
    v = korvane.Vm(on_msgbox=mode)
    # Only the endless loop is meant to meet the deadline; the other runs get a deadline that a
    # busy machine cannot reach, so that they end the way their code says.
    timeout_ms = 5 if code == LOOP else 60_000
    if exc is None:
        v.run(code, "M", timeout_ms=timeout_ms)
    else:
        with pytest.raises(exc) as e:
            v.run(code, "M", timeout_ms=timeout_ms)
        if prefix:
            assert str(e.value).startswith(prefix) or e.value.args[0].startswith(prefix)
    assert v.last_termination_class == cls


def test_cancellation_flag_stops_runs_with_class_canceled():
    v = korvane.Vm()
    c = korvane.ReadCancellation()
    v.set_cancellation(c)
    c.cancel()
    with pytest.raises(RuntimeError, match="^CANCELED: VBA execution was canceled"):
        v.run(LOOP, "M")
    assert v.last_termination_class == "canceled"
    v.set_cancellation(None)
    v.run(sub("Dim x"), "M")
    assert v.last_termination_class == "success"


def test_run_event_maps_deadline_to_runtime_error():
    v = korvane.Vm()
    code = "Sub Workbook_Open()\nDo\nLoop\nEnd Sub"
    with pytest.raises(RuntimeError) as e:
        v.run_event(code, "Workbook_Open", timeout_ms=5)
    assert type(e.value) is RuntimeError and str(e.value).startswith("TIMEOUT:")
    assert v.last_termination_class == "timeout"
    assert v.run_event("Sub Workbook_Open()\nDim x\nEnd Sub", "Workbook_Open") is True
    v.set_enable_events(False)
    assert v.enable_events is False
    assert v.run_event("Sub Workbook_Open()\nDim x\nEnd Sub", "Workbook_Open") is False


def test_timeouts_zero_and_defaults():
    with pytest.raises(ValueError, match="^timeout_ms must be greater than zero$"):
        korvane.Vm(timeout_ms=0)
    v = korvane.Vm(timeout_ms=100000)
    v.run(sub("Dim x"), "M")
    with pytest.raises(ValueError, match="timeout_ms must be greater than zero"):
        v.run(LOOP, "M", timeout_ms=0)
    assert v.last_termination_class == "success"  # a refused call keeps the previous class
    with pytest.raises(TimeoutError):
        v.run(LOOP, "M", timeout_ms=10)  # the call's timeout wins over the constructor's
    v = korvane.Vm(timeout_ms=5)
    with pytest.raises(TimeoutError):
        v.run(LOOP, "M")


def test_failing_parse_keeps_the_cached_program():
    v = korvane.Vm()
    with pytest.raises(RuntimeError, match="trigger_events requires a previously parsed VBA program"):
        v.set_cell(1, 1, 5, trigger_events=True)
    assert v.get_cell(1, 1) is None
    v.run(sub("Dim x"), "M")
    with pytest.raises(SyntaxError):
        v.run("Sub M(", "M")
    with pytest.raises(RuntimeError, match="event 'Worksheet_Change' not found"):
        v.set_cell(1, 1, 5, trigger_events=True)  # the cached program exists: the write happens
    assert v.get_cell(1, 1) == 5


CHANGE_HANDLER = """
Private Sub Worksheet_Change(ByVal Target As Range)
    Sheets("log").Cells(1, 1).Value = Sheets("log").Cells(1, 1).Value + 1
End Sub
Sub M()
End Sub
"""


def test_worksheet_change_runs_from_python():
    v = korvane.Vm()
    v.set_sheet("log")
    assert v.run_worksheet_change(CHANGE_HANDLER, "B2") is True
    assert v.last_termination_class == "success"
    assert v.get_sheet("log") == {(1, 1): 1}
    v.run(CHANGE_HANDLER, "M")
    v.set_cell(3, 3, 7, trigger_events=True)  # handlers run from the cached program
    assert v.get_sheet("log") == {(1, 1): 2, (3, 3): 7}
    v.set_cell(3, 4, 8)  # without trigger_events no handler runs
    assert v.get_sheet("log")[(1, 1)] == 2
    with pytest.raises(RuntimeError, match="event 'Worksheet_Change' not found"):
        v.run_worksheet_change(sub("Dim x"), "A1")
    assert v.last_termination_class == "runtime_error"
    v.set_enable_events(False)
    assert v.run_worksheet_change(CHANGE_HANDLER, "B2") is False
    assert v.get_sheet("log")[(1, 1)] == 2


def test_fork_is_independent_over_a_large_range():
    v = korvane.Vm()
    v.set_range("A1:CV100", [[r * 100 + c for c in range(100)] for r in range(100)])
    before = v.get_range("A1:CV100")
    f = v.fork()
    assert f.last_termination_class is None
    f.set_range("A1:CV100", [[-1] * 100 for _ in range(100)])
    assert v.get_range("A1:CV100") == before
    assert f.get_range("A1:CV100") == [[-1] * 100 for _ in range(100)]
    v.set_cell(1, 1, "own")
    assert f.get_cell(1, 1) == -1


def test_budgets():
    v = korvane.Vm()
    with pytest.raises(ValueError, match="^max_call_depth must be greater than zero$"):
        v.set_budgets(max_call_depth=0)
    v.set_budgets(max_cells=3)
    with pytest.raises(ValueError, match="^BUDGET: cell count limit exceeded"):
        v.get_range("A1:B2")
    v.set_budgets(max_cells=None)
    assert v.get_range("A1:B2") == [[None, None], [None, None]]
    v.set_budgets(max_string_bytes=4)
    with pytest.raises(ValueError, match="^BUDGET: string size limit exceeded"):
        v.set_cell(1, 1, "12345")
    v.set_budgets()  # all defaults again
    v.set_cell(1, 1, "12345")


def test_budget_refusals_name_vba_only_in_a_macro_run():
    v = korvane.Vm()
    v.set_budgets(max_cells=3, max_string_bytes=4)
    for call, text in [
        (lambda: v.set_range("A1:B2", [[1, 2], [3, 4]]), "BUDGET: cell count limit exceeded (4; maximum is 3)"),
        (lambda: v.set_cell(1, 1, "12345"), "BUDGET: string size limit exceeded (5 bytes; maximum is 4)"),
        (lambda: v.set_cell_formula(1, 1, '="12"&"345"'), "BUDGET: string size limit exceeded (5 bytes; maximum is 4)"),
    ]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text
    with pytest.raises(RuntimeError) as e:
        v.run('Sub M()\n Range("A1").Value = "12345"\nEnd Sub', "M")
    assert str(e.value).startswith("BUDGET: VBA string size limit exceeded (5 bytes; maximum is 4)")
    # The run's mark ends with it.
    with pytest.raises(ValueError, match=r"^BUDGET: string size limit exceeded"):
        v.set_cell(1, 1, "12345")
    # With the array budget off, an array still holds at most 10,000,000 elements: a budget
    # refusal, not the process running out of memory.
    v.set_budgets(max_array_elements=None, max_cells=None)
    with pytest.raises(RuntimeError) as e:
        v.run('Sub M()\n x = Range("A1:J1000001").Value\nEnd Sub', "M")
    assert str(e.value).startswith("BUDGET: VBA array element limit exceeded (10000010; maximum is 10000000)")


def test_trace_limits_and_draining():
    v = korvane.Vm()
    assert v.take_trace() == []
    with pytest.raises(ValueError, match="^max_events must be greater than zero$"):
        v.enable_trace("id", "h", max_events=0)
    with pytest.raises(ValueError, match="^max_bytes must be greater than zero$"):
        v.enable_trace("id", "h", max_bytes=0)
    v.enable_trace("id", "h", max_events=3)
    v.run(sub("Dim a\na = 1\na = 2\na = 3\na = 4"), "M")
    events = v.take_trace()
    assert len(events) == 4 and events[-1]["kind"] == "truncated"  # three events and the limit mark
    assert list(events[0]) == ["sequence", "execution_id", "source_hash", "kind", "procedure", "span", "detail"]
    assert events[0]["execution_id"] == "id" and events[0]["source_hash"] == "h"
    assert v.take_trace() == []


def test_debug_assert_policy():
    v = korvane.Vm()
    code = sub("Debug.Assert False")
    v.run(code, "M")
    v.set_debug_assert_policy("ERROR")
    with pytest.raises(RuntimeError, match="Debug.Assert failed"):
        v.run(code, "M")
    with pytest.raises(ValueError, match="^debug assert policy must be 'ignore' or 'error'$"):
        v.set_debug_assert_policy("off")
    v.set_debug_assert_policy("ignore")
    v.run(code, "M")


# ---- Cells and ranges --------------------------------------------------------------------------

@pytest.mark.parametrize("addr,text", [
    ("A1:B2,D1:E2", 'multi-area address not supported: "A1:B2,D1:E2"'),
    ("B2:A1", 'reversed range address: "B2:A1"'),
    ("A0", 'invalid range address (row/column must be >= 1): "A0"'),
    ("1A", 'invalid range address: "1A"'),
    ('A"\n', 'invalid range address: "A\\"\\n"'),
    # a sheet prefix, a blank, a sign or a letter outside A-Z inside a corner named some far column
    ("Sheet1!A1", 'invalid range address: "Sheet1!A1"'),
    ("Data!A1:B2", 'invalid range address: "Data!A1:B2"'),
    ("A 1", 'invalid range address: "A 1"'),
    ("A1:B-2", 'invalid range address: "A1:B-2"'),
    ("\u00e91", 'invalid range address: "\u00e91"'),
])
def test_range_address_validation(addr, text):
    with pytest.raises(ValueError) as e:
        korvane.Vm().get_range(addr)
    assert str(e.value) == text


def test_range_address_corners_read_the_cells_they_name():
    v = korvane.Vm()
    v.set_cell(1, 1, 7)
    v.set_cell(2, 2, 8)
    for addr in ["A1:B2", " a1 : b2 ", "$A$1:$B$2", "A+1:B+2"]:
        assert v.get_range(addr) == [[7, None], [None, 8]], addr


def test_cell_access_edges():
    v = korvane.Vm()
    for read in (lambda: v.get_cell(0, 0), lambda: v.get_cell(2000000, 1), lambda: v.set_cell(0, 1, 5)):
        with pytest.raises(ValueError, match="cell coordinates must be within row"):
            read()
    v.set_cell(2, 2, 4)
    assert v.get_range("B2") == [[4]] and v.get_range("$A$1:B2") == v.get_range("A1:B2")
    assert v.get_range_formulas("B2") == [[None]]
    with pytest.raises(ValueError, match="Sheet 'nope' not found"):
        v.get_range("A1", sheet="nope")
    with pytest.raises(ValueError, match="cell coordinates"):
        v.set_range("XFD1:XFE1", [[1, 2]])
    assert v.get_cell(1, 16384) is None


def test_macro_builtins_write_their_results():
    v = korvane.Vm()
    v.run(sub("\n".join([
        'Range("A1").Value = CDate("January 15, 2024")',
        'Range("A2").Value = Hex(-1) & " " & Oct(8) & " " & StrConv("hELLO wORLD", vbProperCase)',
        'Range("A3").Value = FormatCurrency(1234.5) & " " & FormatPercent(0.5) & " " & FormatNumber(-1234.567, 1)',
        'Range("A4").Value = Choose(2, "a", "b") & Switch(False, "x", True, "y") & IsNull(Choose(9, "a"))',
        'Range("A5").Value = Log(Exp(2)) > 1.999 And Rnd(-1) = Rnd(-1) And Rnd >= 0 And '
        'DateValue("2024-01-15 10:30") = DateSerial(2024, 1, 15)',
        'Range("A6").Value = MonthName(3, True) & " " & DatePart("q", CDate("8/1/2024")) & " " & WeekdayName(1)',
        'Range("A7").Value = Join(Filter(Split("red,green,blue", ","), "r", False), "|") & String(2, "*")',
        'Range("A8").Value = FormatDateTime(CDate("1/15/2024 10:30"), 1) & " " & FormatDateTime(TimeValue("22:30"), 4)',
    ])), "M")
    assert v.get_range("A1:A8") == [
        [datetime.date(2024, 1, 15)],
        ["FFFF 10 Hello World"],  # -1 is an Integer
        ["$1,234.50 50.00% -1,234.6"],
        ["byTrue"],
        [True],
        ["Mar 3 Sunday"],
        ["blue**"],
        ["Monday, January 15, 2024 22:30"],
    ]


def test_iteration_extent_and_append():
    v = korvane.Vm()
    assert v.iter_rows() == [] and v.iter_cols(max_row=2) == []
    assert v.iter_rows(max_row=2) == [[None], [None]]
    assert v.iter_cols(max_col=2) == [[None], [None]]
    assert v.max_row() is None and v.calculate_dimension() is None
    with pytest.raises(ValueError, match="^row/column numbers must be >= 1$"):
        v.iter_rows(min_row=0, sheet="missing")
    v.set_cell(3, 3, "c")
    assert v.iter_rows() == [[None] * 3, [None] * 3, [None, None, "c"]]
    assert v.iter_cols(min_col=3) == [[None, None, "c"]]
    assert v.iter_rows(min_row=5) == []
    assert (v.max_row(), v.max_column(), v.calculate_dimension()) == (3, 3, "C3:C3")
    w = korvane.Vm()
    with pytest.raises(ValueError, match="^append_row: values must not be empty$"):
        w.append_row([])
    assert w.append_row([None]) == 1 and w.append_row([None]) == 1
    assert w.append_row([1, 2]) == 1 and w.append_row(iter([3])) == 2


def test_cells_df_frame():
    v = korvane.Vm()
    assert v.cells_df().empty
    v.set_cell(2, 2, 7)
    df = v.cells_df()
    assert list(df.index) == [1, 2] and list(df.columns) == [1, 2]
    assert df.loc[2, 2] == 7


# ---- Sheets -----------------------------------------------------------------------------------

def test_sheet_operations():
    v = korvane.Vm()
    v.set_sheet("Zeta")
    v.set_sheet("alpha", 0)
    assert v.sheet_names() == ["alpha", "sheet1", "Zeta"]  # tab order, as spelled
    assert v.snapshot()["sheet_order"] == ["alpha", "sheet1", "zeta"]  # the keys
    assert v.active_sheet() == "alpha"
    with pytest.raises(ValueError):
        v.set_sheet("bad/name")
    assert "bad/name" not in v.sheet_names()
    v.set_cell(1, 1, 1)
    v.copy_sheet("ALPHA", "Beta")
    assert v.get_sheet("BETA") == {(1, 1): 1}
    with pytest.raises(ValueError, match="Sheet 'none' not found"):
        v.get_sheet("none")
    v.rename_sheet("beta", "Gamma")
    assert "Gamma" in v.sheet_names()
    with pytest.raises(ValueError, match="already exists"):
        v.rename_sheet("gamma", "Zeta")
    with pytest.raises(ValueError, match="new_index must be between 0 and 3"):
        v.move_sheet("gamma", 99)
    v.move_sheet("gamma", 3)
    assert v.snapshot()["sheet_order"][-1] == "gamma"
    assert v.sheet_state("Gamma") == "visible"
    with pytest.raises(ValueError, match="Sheet 'Nope' not found"):
        v.sheet_state("Nope")
    assert v.sheet_id("gamma") is None
    v.delete_sheet("alpha")  # the active sheet: deleted, a neighbour becomes active
    assert "alpha" not in v.sheet_names() and v.active_sheet() in v.sheet_names()


def test_hidden_rows_and_columns_and_bounds():
    v = korvane.Vm()
    v.set_row_hidden(9)
    v.set_row_hidden(9)
    v.set_column_hidden(3)
    assert v.hidden_rows() == [9] and v.hidden_columns() == [3]
    snap = v.snapshot()
    assert snap["hidden_rows"] == {"sheet1": ["9:9"]} and snap["hidden_columns"] == {"sheet1": ["C:C"]}
    for call, text in [(lambda: v.set_row_hidden(0), "row must be between 1 and 1_048_576"),
                       (lambda: v.set_column_hidden(16385), "col must be between 1 and 16_384"),
                       (lambda: v.insert_rows(0), "idx and amount must be between 1 and 1_048_576"),
                       (lambda: v.delete_cols(1, 16385), "idx and amount must be between 1 and 16_384"),
                       (lambda: v.merge_cells("A1:XFE1"),
                        "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1, col 16385"),
                       (lambda: v.sort_range("B1:C4", 4), "key_col 4 is outside the range's column span 2..=3"),
                       (lambda: v.move_range("A2", rows=-2), "move destination is out of bounds (row/col must stay >= 1)"),
                       (lambda: v.move_range("A1", rows=2**63 - 1),
                        "move destination exceeds sheet bounds (max row 1048576, max col 16384)"),
                       (lambda: v.move_range("A1", rows=-2**63), "move destination is out of bounds (row/col must stay >= 1)"),
                       ]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text
    assert v.row_height(5) is None and v.column_width(16384) is None


# ---- Snapshot, history, names, variables -------------------------------------------------------

def test_snapshot_of_new_vm():
    snap = korvane.Vm().snapshot()
    assert snap == {"schema_version": 1, "active_sheet": "sheet1", "sheet_order": ["sheet1"],
                    "defined_names": {}, "merged_ranges": {"sheet1": []}, "hidden_rows": {"sheet1": []},
                    "hidden_columns": {"sheet1": []}, "sheet_states": {"sheet1": "visible"},
                    "calculation_mode": "automatic", "workbook_date1904": False, "sheets": {"sheet1": {}}}
    v = korvane.Vm()
    s1 = v.snapshot(include_formulas=True)
    s1["sheets"]["sheet1"][(1, 1)] = 5
    assert v.snapshot(include_formulas=True)["sheets"]["sheet1"] == {}
    assert v.snapshot(True)["formulas"] == {"sheet1": {}}
    with pytest.raises(TypeError, match="include_formulas"):
        v.snapshot(1)


def test_undo_redo_and_transactions():
    v = korvane.Vm()
    assert (v.undo(), v.redo(), v.commit_transaction(), v.abort_transaction()) == (False,) * 4
    assert not v.can_undo and not v.can_redo
    v.set_cell(1, 1, 5)
    assert v.undo() is True and v.get_cell(1, 1) is None
    assert v.redo() is True and v.get_cell(1, 1) == 5
    v.undo()
    v.set_cell(2, 2, 1)
    assert not v.can_redo
    v.begin_transaction()
    with pytest.raises(RuntimeError, match="^an edit transaction is already active$"):
        v.begin_transaction()
    for c in range(1, 4):
        v.set_cell(3, c, c)
    assert v.commit_transaction() is True
    v.undo()
    assert v.get_range("A3:C3") == [[None] * 3]
    depth_flag = v.can_undo
    v.begin_transaction()
    v.set_cell(2, 2, "t")
    assert v.abort_transaction() is True
    assert v.get_cell(2, 2) == 1 and v.can_undo == depth_flag


def test_failed_write_records_no_undo():
    v = korvane.Vm()
    with pytest.raises(ValueError):
        v.set_cell(0, 1, 1)
    with pytest.raises(ValueError):
        v.set_range("A1:B1", [[1]])
    assert not v.can_undo


def test_names_and_variables(tmp_path):
    v = korvane.Vm()
    assert v.defined_names() == {} and v.variables() == {}
    with pytest.raises(ValueError, match="^named range name must not be empty$"):
        v.set_sheet_named_range("sheet1", " ", "A1")
    with pytest.raises(ValueError, match="invalid named range address"):
        v.set_sheet_named_range("sheet1", "n", "zz")
    v.set_sheet_named_range("SHEET1", "n", "A1:B2")
    path = tmp_path / "n.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.defined_names["Total"] = openpyxl.workbook.defined_name.DefinedName("Total", attr_text="Sheet!$A$1")
    wb.save(path)
    w = korvane.load_workbook(str(path))
    assert w.defined_names() == {"Total": "Sheet!$A$1"}
    assert w.workbook_date1904 is False


# ---- Formula cells, recalculation and dependency reports ---------------------------------------

def test_formula_cells_and_recalculation():
    v = korvane.Vm()
    v.set_cell(1, 1, 2)
    v.set_cell_formula(1, 2, "=A1*3")
    assert v.get_cell(1, 2) == 6
    assert v.get_range_formulas("A1:B1") == [[None, "=A1*3"]]
    v.set_cell(1, 1, "=1+1")  # text, never a formula
    assert v.get_cell(1, 1) == "=1+1" and v.get_range_formulas("A1") == [[None]]
    v.set_cell(1, 1, 5)
    v.recalculate()
    assert v.get_cell(1, 2) == 15
    c = korvane.ReadCancellation()
    c.cancel()
    v.set_cancellation(c)
    with pytest.raises(RuntimeError, match="^CANCELED:"):
        v.recalculate()


def test_formula_batch_stops_at_the_first_bad_entry():
    v = korvane.Vm()
    with pytest.raises(TypeError, match="^keys must be \\(row, col\\) tuples of integers$"):
        v.set_cell_formula_batch({(1, 1): "=1", "A2": "=2"})
    assert v.get_range_formulas("A1:A2") == [["=1"], [None]]
    for bad, text in [({(1, 2): 5}, "values must be formula strings"),
                      ({(1.0, 2): "=1"}, "keys must be (row, col) tuples of integers"),
                      ({(-1, 2): "=1"}, "keys must be (row, col) tuples of integers")]:
        with pytest.raises(TypeError) as e:
            v.set_cell_formula_batch(bad)
        assert str(e.value) == text
    with pytest.raises(TypeError, match="formulas"):
        v.set_cell_formula_batch([])
    v.set_cell_formula_batch({(2, 1): "=A1+1", (3, 1): "=A2+1"})
    assert v.get_range("A1:A3") == [[1], [2], [3]]


def test_snapshot_dependency_reports():
    v = korvane.Vm()
    v.set_sheet("Other")
    v.set_sheet("sheet1")
    v.set_cell_formula(1, 1, "=SUM(Other!B2:C5)")
    v.set_cell_formula(1, 2, "=Other!D4")
    snap = v.snapshot(include_dependencies=True)
    assert "formulas" not in snap
    assert snap["dependencies"] == [
        {"sheet": "sheet1", "address": "A1", "target_sheet": "other", "target_kind": "range", "target_address": "B2:C5"},
        {"sheet": "sheet1", "address": "B1", "target_sheet": "other", "target_kind": "cell", "target_address": "D4"},
    ]
    assert snap["has_formula_cycle"] is False and snap["dependency_diagnostics"] == []
    assert list(snap)[-5:] == ["dependencies", "dependency_diagnostics", "has_formula_cycle", "input_candidates",
                               "output_candidates"]
    assert [c["address"] for c in snap["output_candidates"]] == ["A1", "B1"]


@pytest.mark.parametrize("call", [
    lambda v: v.get_range("A1:B2"),
    lambda v: v.get_range_formulas("A1:B2"),
    lambda v: v.iter_rows(max_row=2, max_col=2),
    lambda v: v.iter_cols(max_row=2, max_col=2),
    lambda v: v.set_range("A1:B2", [[1, 2], [3, 4]]),
])
def test_rectangles_are_checked_against_the_cell_budget(call):
    v = korvane.Vm()
    v.set_budgets(max_cells=3)
    with pytest.raises(ValueError, match=r"^BUDGET: cell count limit exceeded \(4; maximum is 3\)$"):
        call(v)
    assert v.cells() == {}


@pytest.mark.parametrize("call,text", [
    (lambda v: (v.set_cell(1048576, 1, 1), v.append_row([1])), "got row 1048577, column 1"),
    (lambda v: v.append_row([1] * 16385), "got row 1, column 16385"),
    (lambda v: v.set_range("A1048576:A1048577", [[1], [2]]), "got row 1048577, column 1"),
])
def test_nothing_is_stored_beyond_the_grid(call, text):
    v = korvane.Vm()
    with pytest.raises(ValueError, match="^cell coordinates must be within row 1..=1048576 and column 1..=16384; " + text):
        call(v)
    assert v.max_row() in (None, 1048576) and v.max_column() in (None, 1)


def test_fork_shares_only_the_cancellation_flag():
    v = korvane.Vm()
    c = korvane.ReadCancellation()
    v.set_cancellation(c)
    f = v.fork()
    c.cancel()
    for vm in (v, f):
        with pytest.raises(RuntimeError, match="^CANCELED:"):
            vm.run(LOOP, "M")
