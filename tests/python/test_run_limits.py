"""Runs, recalculations, loads and saves end at their deadline, their cancellation or Ctrl-C,
whatever single step they are in; a run's memory has a budget; long calls leave Python's other
threads running; and worksheet functions called from a macro read whole columns as cells do.

Bounds on time are liveness bounds (ten times the deadline and more), never speed targets; the
time from a deadline to the stop is measured by bench/vba_limits.py."""
import os
import subprocess
import sys
import threading
import time

import openpyxl
import pytest

import korvane

DEADLINE_MS = 200
# A run that stopped at its deadline came back well within this many seconds.
BOUND_S = 10 * DEADLINE_MS / 1000


def sub(body):
    return "Sub Main()\n" + body + "\nEnd Sub\n"


def unlimited_vm(**kw):
    vm = korvane.Vm(**kw)
    vm.set_budgets(max_instructions=None, max_cells=None)
    return vm


def column_book(path, rows):
    """A workbook written by openpyxl: keys 1..rows in A, twice the key in B."""
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for i in range(1, rows + 1):
        ws.append([i, i * 2])
    wb.save(path)
    return path


@pytest.fixture(scope="module")
def columns_path(tmp_path_factory):
    return column_book(tmp_path_factory.mktemp("columns") / "columns.xlsx", 100_000)


def timed_run(vm, code, **kw):
    start = time.perf_counter()
    with pytest.raises(TimeoutError) as e:
        vm.run(code, "Main", timeout_ms=DEADLINE_MS, **kw)
    elapsed = time.perf_counter() - start
    assert str(e.value).startswith("TIMEOUT:")
    assert vm.last_termination_class == "timeout"
    assert elapsed < BOUND_S, elapsed
    return elapsed


@pytest.mark.parametrize("body", [
    'x = WorksheetFunction.VLookup(99999, Range("A:B"), 2, False)',
    "x = WorksheetFunction.Match(99999, Columns(1), 0)",
    'x = WorksheetFunction.CountIf(Range("A:A"), 5)',
    'x = WorksheetFunction.Sum(Range("B:B"), 1)',
])
def test_whole_column_function_loops_stop_at_the_deadline(columns_path, body):
    vm = korvane.load_workbook(str(columns_path))
    vm.set_budgets(max_instructions=None)
    timed_run(vm, sub(f"Do\n{body}\nLoop"))


@pytest.mark.parametrize("body", [
    "Dim i As Long\nFor i = 1 To 1000000\nCells(i, 1).Value = i\nNext",
    'Do\nRange("A1:A1000000").Value = 5\nLoop',
    'Dim i As Long\nFor i = 1 To 1000\nRange("A" & i).Value = String(10000000, "x")\nNext',
    "Do\nReDim a(1 To 10000000)\nLoop",
])
def test_fill_loops_stop_at_the_deadline(body):
    vm = unlimited_vm()
    vm.set_budgets(max_instructions=None, max_cells=None, max_string_bytes=None)
    timed_run(vm, sub(body))


@pytest.mark.parametrize("body", [
    "l: GoTo l",
    # The handler would take the deadline's failure and Resume the endless loop again.
    "On Error GoTo h\nDo\nLoop\nh: Range(\"C1\").Value = Err.Description\nResume",
    "On Error Resume Next\nDo\nDo\nLoop\nLoop",
])
def test_endless_shapes_stop_with_the_instruction_budget_lifted(body):
    vm = unlimited_vm()
    timed_run(vm, sub(body))
    # No handler ever saw the deadline.
    assert vm.get_cell(1, 3) is None


HEAVY = "=SUMPRODUCT(A1:A20000*A1:A20000)+{r}"


def heavy_formulas(vm, count=600):
    """Formulas that each fold 20,000 cells, set before the cells they read: every one must be
    computed again."""
    vm.set_cell_formula_batch({(r, 3): HEAVY.format(r=r) for r in range(1, count + 1)})
    vm.set_range("A1:A20000", [[i] for i in range(20000)])


def heavy_workbook(tmp_path, count=600):
    """The same formulas in a workbook openpyxl wrote, loaded, its first cell written since."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for i in range(1, 20001):
        ws.cell(i, 1, i)
    for r in range(1, count + 1):
        ws.cell(r, 3, HEAVY.format(r=r))
    path = tmp_path / "heavy.xlsx"
    wb.save(path)
    vm = korvane.load_workbook(str(path))
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_cell(1, 1, 5)
    return vm


def test_calculate_from_a_macro_stops_at_the_deadline(tmp_path):
    vm = heavy_workbook(tmp_path)
    timed_run(vm, sub("Do\nCalculate\nLoop"))


def test_recalculate_honours_the_objects_deadline_and_cancellation():
    vm = unlimited_vm(timeout_ms=DEADLINE_MS)
    heavy_formulas(vm)
    start = time.perf_counter()
    with pytest.raises(TimeoutError, match="^TIMEOUT: workbook recalculation exceeded its deadline"):
        vm.recalculate()
    assert time.perf_counter() - start < BOUND_S

    vm = unlimited_vm()
    heavy_formulas(vm)
    handle = korvane.ReadCancellation()
    vm.set_cancellation(handle)
    handle.cancel()
    with pytest.raises(RuntimeError, match="^CANCELED: workbook recalculation was canceled"):
        vm.recalculate()
    # A run on the same object stops at its first step.
    with pytest.raises(RuntimeError, match="^CANCELED:"):
        vm.run(sub('Range("Z1").Value = 1'), "Main")
    assert vm.get_cell(1, 26) is None
    assert vm.last_termination_class == "canceled"


@pytest.mark.parametrize("store", [
    "Dim a(1 To 1000) As String\nFor i = 1 To 1000\na(i) = String(1000000, \"x\")\nNext",
    'Set d = CreateObject("Scripting.Dictionary")\nFor i = 1 To 1000\nd.Add i, String(1000000, "x")\nNext',
    "Dim c As New Collection\nFor i = 1 To 1000\nc.Add String(1000000, \"x\")\nNext",
    "Dim s As String\nFor i = 1 To 1000\ns = s & String(1000000, \"x\")\nNext",
])
def test_the_memory_budget_ends_a_storing_macro(store):
    vm = korvane.Vm()
    vm.set_budgets(max_memory_bytes=64 * 1024 * 1024, max_string_bytes=None)
    with pytest.raises(RuntimeError) as e:
        vm.run(sub(store + '\nRange("A1").Value = "done"'), "Main")
    assert str(e.value).startswith("BUDGET: VBA memory limit exceeded (")
    assert str(e.value).endswith("bytes; maximum is 67108864)")
    assert vm.get_cell(1, 1) is None
    # With the budget lifted the same macro keeps what it stores.
    vm.set_budgets(max_memory_bytes=None, max_string_bytes=None)
    vm.run(sub(store.replace("1000", "20") + '\nRange("A1").Value = "done"'), "Main")
    assert vm.get_cell(1, 1) == "done"


def test_a_cancellation_from_another_thread_stops_a_run():
    vm = unlimited_vm()
    handle = korvane.ReadCancellation()
    vm.set_cancellation(handle)
    timer = threading.Timer(DEADLINE_MS / 1000, handle.cancel)
    start = time.perf_counter()
    timer.start()
    # The run's own timeout only keeps a cancellation that went unseen from hanging the test.
    with pytest.raises(RuntimeError, match="^CANCELED: VBA execution was canceled"):
        vm.run(sub("Do\nLoop"), "Main", timeout_ms=int(2 * BOUND_S * 1000))
    timer.join()
    assert time.perf_counter() - start < BOUND_S
    assert vm.last_termination_class == "canceled"


def test_other_threads_run_while_a_macro_runs():
    vm = unlimited_vm()
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    with pytest.raises(TimeoutError):
        vm.run(sub("Do\nLoop"), "Main", timeout_ms=1000)
    done.set()
    thread.join()
    # A ticker that held the interpreter lock only between runs would have ticked once or twice.
    assert len(ticks) >= 20


CTRL_C_SCRIPT = """
import os, signal, sys, threading, time
import korvane
sys.path.insert(0, {here!r})
from test_run_limits import BOUND_S, DEADLINE_MS, heavy_formulas, sub, unlimited_vm

# A program started in the background of a shell without job control inherits SIGINT ignored,
# and Python then leaves it ignored (Ctrl-C is then rightly not watched). Give this process the
# handler a program started from a terminal has, whatever started the test run.
signal.signal(signal.SIGINT, signal.default_int_handler)

def interrupted(work):
    timer = threading.Timer(DEADLINE_MS / 1000, os.kill, (os.getpid(), signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    try:
        work()
    except KeyboardInterrupt:
        pass
    else:
        raise AssertionError("no KeyboardInterrupt")
    timer.join()
    assert time.perf_counter() - start < BOUND_S


vm = unlimited_vm()
endless = sub('Range("A1").Value = "before"\\nDo\\nLoop')
interrupted(lambda: vm.run(endless, "Main", timeout_ms=int(2 * BOUND_S * 1000)))
# The run kept what it wrote before, as a failed macro does.
assert vm.get_cell(1, 1) == "before"
assert vm.last_termination_class == "canceled", vm.last_termination_class
heavy_formulas(vm)
interrupted(vm.recalculate)
# The object stays usable.
vm.run(sub('Range("B1").Value = "after"'), "Main")
assert vm.get_cell(1, 2) == "after"
print("interrupted twice")
"""


def test_ctrl_c_during_a_run_or_a_recalculation_raises_keyboard_interrupt():
    # A script of its own, as Ctrl-C reaches a user's program: a process that only runs the
    # work, with Python's own SIGINT handler, rather than a test runner's worker.
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run([sys.executable, "-c", CTRL_C_SCRIPT.format(here=here)], capture_output=True,
                          text=True, timeout=20 * BOUND_S)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "interrupted twice"


MACRO = sub("""
Dim i As Long, s As Double, t As String
For i = 1 To 3000
    Cells(i, 1).Value = i * 7 Mod 1000
    Cells(i, 2).Value = "k" & (i Mod 50)
Next
For i = 1 To 300
    s = s + WorksheetFunction.Match(i * 7 Mod 1000, Columns(1), 0)
    s = s + WorksheetFunction.CountIf(Range("B:B"), "k" & (i Mod 50))
    t = t & Left(CStr(WorksheetFunction.Sum(Range("A1:A" & i))), 3)
Next
Range("A1:B3000").Sort Key1:=Range("A1")
Range("D1").Value = s
Range("D2").Value = Len(t)
""")


def test_two_objects_in_two_threads_give_what_they_give_one_after_the_other():
    alone = korvane.Vm()
    alone.run(MACRO, "Main")
    expected = alone.cells()
    vms = [korvane.Vm() for _ in range(2)]
    threads = [threading.Thread(target=v.run, args=(MACRO, "Main")) for v in vms]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for v in vms:
        assert v.cells() == expected
    # Forks share their cells until they write: two forks run at once stay apart.
    forks = [alone.fork() for _ in range(2)]
    threads = [threading.Thread(target=f.run, args=(sub(f'Range("E1").Value = {n}'), "Main"))
               for n, f in enumerate(forks)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [f.get_cell(1, 5) for f in forks] == [0, 1]
    assert alone.get_cell(1, 5) is None


def test_two_threads_on_one_object_take_turns():
    vm = korvane.Vm()
    counting = sub('Dim i As Long\nFor i = 1 To 2000\nRange("A1").Value = Range("A1").Value + 1\nNext')
    errors = []

    def work():
        try:
            for _ in range(5):
                vm.run(counting, "Main")
                vm.get_cell(1, 1)
        except Exception as e:  # noqa: BLE001 - any failure is the test's failure
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    # Each run took the object whole: no count was lost between two runs.
    assert vm.get_cell(1, 1) == 3 * 5 * 2000


def test_a_load_stops_at_its_deadline_and_at_a_cancellation(tmp_path):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Big")
    for i in range(60_000):
        ws.append([i, f"text {i % 500}", i * 0.5])
    path = tmp_path / "big.xlsx"
    wb.save(path)
    start = time.perf_counter()
    with pytest.raises(OSError, match="READER_TIMEOUT"):
        korvane.load_workbook(str(path), timeout_ms=5)
    assert time.perf_counter() - start < BOUND_S
    handle = korvane.ReadCancellation()
    handle.cancel()
    with pytest.raises(OSError, match="READER_CANCELED"):
        korvane.load_workbook(str(path), cancellation=handle)


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_a_stopped_save_leaves_the_target_as_it_was(tmp_path, ext):
    target = tmp_path / f"out.{ext}"
    target.write_bytes(b"old")
    old_bytes = target.read_bytes()

    vm = korvane.Vm(timeout_ms=1)
    vm.set_budgets(max_cells=None)
    vm.set_range("A1:C200000", [[i, f"t{i}", i / 3] for i in range(200_000)])
    start = time.perf_counter()
    with pytest.raises(OSError, match="^TIMEOUT: workbook save exceeded its deadline"):
        vm.save_workbook(str(target))
    assert time.perf_counter() - start < BOUND_S
    assert target.read_bytes() == old_bytes

    vm = korvane.Vm()
    vm.set_cell(1, 1, "new")
    handle = korvane.ReadCancellation()
    vm.set_cancellation(handle)
    handle.cancel()
    with pytest.raises(OSError, match="^CANCELED: workbook save was canceled"):
        vm.save_workbook(str(target))
    assert target.read_bytes() == old_bytes
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"out.{ext}"]
    vm.set_cancellation(None)
    vm.save_workbook(str(target))
    assert korvane.load_workbook(str(target)).get_cell(1, 1) == "new"


def test_functions_over_whole_columns_follow_the_cells_they_read(tmp_path):
    vm = korvane.load_workbook(str(column_book(tmp_path / "columns.xlsx", 5000)))
    vm.run(sub("""
first = WorksheetFunction.Match(300, Columns(1), 0)
Range("A2").Value = 300
Range("D2").Value = WorksheetFunction.Match(300, Columns(1), 0)
Range("D3").Value = WorksheetFunction.VLookup(40, Range("A:B"), 2, False)
Range("B40").Value = -1
Range("D4").Value = WorksheetFunction.VLookup(40, Range("A:B"), 2, False)
Range("D5").Value = WorksheetFunction.Sum(Range("A:A"))
Range("A5001").Value = 1000000
Range("D6").Value = WorksheetFunction.Sum(Range("A:A"))
Range("D7").Value = WorksheetFunction.Match(1000000, Columns(1), 0)
Rows(1).Delete
Range("E1").Value = WorksheetFunction.Match(1000000, Columns(1), 0)
Range("E2").Value = WorksheetFunction.CountIf(Range("A:A"), 300)
Range("E3").Value = first
"""), "Main")
    # Written before the first row was deleted, the answers sit one row up.
    total = 12502500 - 2 + 300
    assert [vm.get_cell(r, 4) for r in range(1, 7)] == [2, 80, -1, total, total + 1000000, 5001]
    assert [vm.get_cell(r, 5) for r in range(1, 4)] == [5000, 2, 300]


def test_stream_readers_and_writers_shared_by_threads_hand_out_each_row_once(tmp_path):
    out = tmp_path / "rows.xlsx"
    writer = korvane.create_stream(str(out))

    def append(start):
        for i in range(start, start + 2000):
            writer.append([i, f"r{i}"])

    threads = [threading.Thread(target=append, args=(k * 2000,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert writer.row_count == 6000
    writer.close()
    # The file the writer published, as openpyxl reads it.
    got = sorted(row[0] for row in openpyxl.load_workbook(out, read_only=True).active.iter_rows(values_only=True))
    assert got == list(range(6000))

    reader = korvane.open_stream(str(out))
    seen = [[] for _ in range(3)]

    def drain(k):
        for row in reader:
            seen[k].append(int(row[0]))

    threads = [threading.Thread(target=drain, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(sum(seen, [])) == list(range(6000))
