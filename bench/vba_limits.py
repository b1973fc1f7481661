"""Worksheet functions over whole columns from a macro, and how soon long work stops.

1. 1,000 WorksheetFunction.VLookup(k, Range("A:B"), 2, False) calls and 1,000
   WorksheetFunction.Match(k, Columns(1), 0) calls from a macro on a sheet of 100,000 rows, against
   the same lookups as 1,000 cell formulas (=VLOOKUP(D1, A:B, 2, FALSE), =MATCH(D1, A:A, 0))
   recalculated with Vm.recalculate; likewise CountIf(Range("A:A"), k) against =COUNTIF(A:A, D1)
   and Sum(Range("B:B")) against =SUM(B:B). Both sum the same answers. The report gives the
   macro's time over the formulas' time, best of 3 each (goal: within 2x).
2. The time from a deadline (or a cancellation) to the end of the work, median and worst of 20
   runs of each kind of work: a tight loop, a loop of whole-column worksheet functions, a loop of
   large range writes, Calculate over heavy formulas, Vm.recalculate under the object's timeout,
   and a run canceled from another thread (goal: under 100 ms).

usage: PYTHONPATH=build/python python3 bench/vba_limits.py (this checkout's build is used when
korvane is not importable otherwise)"""
import random
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_common import ROOT  # noqa: E402

try:
    import korvane
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "python"))
    import korvane

ROWS = 100_000
CALLS = 1_000
RUNS = 20
DEADLINE_MS = 200

random.seed(7)
KEYS = [random.randint(1, ROWS) for _ in range(CALLS)]


def lookup_sheet():
    vm = korvane.Vm()
    vm.set_range(f"A1:B{ROWS}", [[i, i * 2] for i in range(1, ROWS + 1)])
    vm.set_range(f"D1:D{CALLS}", [[k] for k in KEYS])
    return vm


MACRO_CALLS = {
    "VLookup": 'WorksheetFunction.VLookup(Cells(i, 4).Value, Range("A:B"), 2, False)',
    "Match": "WorksheetFunction.Match(Cells(i, 4).Value, Columns(1), 0)",
    "CountIf": 'WorksheetFunction.CountIf(Range("A:A"), Cells(i, 4).Value)',
    "Sum": 'WorksheetFunction.Sum(Range("B:B"))',
}
CELL_FORMULAS = {"VLookup": "=VLOOKUP(D{r},A:B,2,FALSE)", "Match": "=MATCH(D{r},A:A,0)",
                 "CountIf": "=COUNTIF(A:A,D{r})", "Sum": "=SUM(B:B)"}


def macro_time(name):
    code = (f"Sub Main()\nDim i As Long, s As Double\nFor i = 1 To {CALLS}\ns = s + {MACRO_CALLS[name]}\nNext\n"
            'Range("F1").Value = s\nEnd Sub\n')
    best, total = None, None
    for _ in range(3):
        vm = lookup_sheet()
        start = time.perf_counter()
        vm.run(code, "Main")
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        total = vm.get_cell(1, 6)
    return best, total


def formula_time(name):
    best, total = None, None
    for _ in range(3):
        vm = lookup_sheet()
        for r in range(1, CALLS + 1):
            vm.set_cell_formula(r, 5, CELL_FORMULAS[name].format(r=r))
        start = time.perf_counter()
        vm.recalculate()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        total = sum(vm.get_cell(r, 5) for r in range(1, CALLS + 1))
    return best, total


def heavy_formulas(vm):
    vm.set_range("A1:A20000", [[i] for i in range(20000)])
    for r in range(1, 301):
        vm.set_cell_formula(r, 3, f"=SUMPRODUCT(A1:A20000*A1:A20000)+{r}")
    vm.set_cell(1, 1, 5)


def column_sheet(vm):
    vm.set_range(f"A1:A{ROWS}", [[i % 997] for i in range(ROWS)])


LOOP = "Sub Main()\n{}\nEnd Sub\n"
RUN_KINDS = {
    "tight loop": (LOOP.format("Do\nLoop"), None),
    "whole-column functions": (LOOP.format('Do\nx = WorksheetFunction.CountIf(Range("A:A"), 5)\nLoop'), column_sheet),
    "range writes": (LOOP.format('Do\nRange("B1:B1000000").Value = 5\nLoop'), None),
    "Calculate": (LOOP.format("Do\nCalculate\nLoop"), heavy_formulas),
}


def late_ms(start):
    return (time.perf_counter() - start) * 1000 - DEADLINE_MS


def stop_times(kind):
    code, setup = RUN_KINDS[kind]
    vm = korvane.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    if setup:
        setup(vm)
    out = []
    for _ in range(RUNS):
        start = time.perf_counter()
        try:
            vm.run(code, "Main", timeout_ms=DEADLINE_MS)
        except TimeoutError:
            pass
        out.append(late_ms(start))
    return out


def recalculate_stop_times():
    vm = korvane.Vm(timeout_ms=DEADLINE_MS)
    heavy_formulas(vm)
    out = []
    for i in range(RUNS):
        vm.set_cell(1, 1, i)
        start = time.perf_counter()
        try:
            vm.recalculate()
        except TimeoutError:
            pass
        out.append(late_ms(start))
    return out


def cancel_stop_times():
    out = []
    for _ in range(RUNS):
        vm = korvane.Vm()
        vm.set_budgets(max_instructions=None)
        handle = korvane.ReadCancellation()
        vm.set_cancellation(handle)
        timer = threading.Timer(DEADLINE_MS / 1000, handle.cancel)
        start = time.perf_counter()
        timer.start()
        try:
            vm.run(LOOP.format("Do\nLoop"), "Main")
        except RuntimeError:
            pass
        out.append(late_ms(start))
        timer.join()
    return out


def main():
    print(f"{'function':<10} {'macro ms':>10} {'formulas ms':>12} {'ratio':>7}  same answers")
    for name in MACRO_CALLS:
        m, m_total = macro_time(name)
        f, f_total = formula_time(name)
        print(f"{name:<10} {m * 1000:>10.1f} {f * 1000:>12.1f} {m / f:>7.2f}  {m_total == f_total}")
    print()
    print(f"deadline {DEADLINE_MS} ms; time from deadline (or cancellation) to stop over {RUNS} runs")
    print(f"{'work':<24} {'median ms':>10} {'worst ms':>9}")
    rows = {kind: stop_times(kind) for kind in RUN_KINDS}
    rows["recalculate()"] = recalculate_stop_times()
    rows["canceled run"] = cancel_stop_times()
    for kind, times in rows.items():
        print(f"{kind:<24} {statistics.median(times):>10.1f} {max(times):>9.1f}")


if __name__ == "__main__":
    main()
