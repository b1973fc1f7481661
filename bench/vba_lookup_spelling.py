"""A lookup from a macro whatever the spelling of its key: a fill macro writes 2,000 rows of a
Data sheet, each from a lookup of its column D key in a table of 1,000 rows on a Prices sheet,
given as whole columns (Range("A:B"), Range("A:A"), rows 1:2 for HLookup). The key is spelled
two ways: read straight from the cell in the call (ws.Cells(r, 4).Value) and first put into a
variable (k = ws.Cells(r, 4).Value, then the call with k). Each spelling runs 5 times, the two
alternating, and the fastest run of each counts; the report gives the direct spelling's time
over the variable's (goal: within 1.5x) and checks that both filled the same answers.

usage: PYTHONPATH=build/python python3 bench/vba_lookup_spelling.py (this checkout's build is used
when korvane is not importable otherwise)"""
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_common import ROOT, col_letters  # noqa: E402

try:
    import korvane
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "python"))
    import korvane

ROWS = 2_000
TABLE = 1_000
REPEAT = 5

random.seed(11)
KEYS = [f"K{random.randint(1, TABLE)}" for _ in range(ROWS)]

CALLS = {
    "Application.VLookup": 'Application.VLookup({key}, Worksheets("Prices").Range("A:B"), 2, False)',
    "WorksheetFunction.VLookup": 'WorksheetFunction.VLookup({key}, Worksheets("Prices").Range("A:B"), 2, False)',
    "WorksheetFunction.HLookup": 'WorksheetFunction.HLookup({key}, Worksheets("Across").Range("1:2"), 2, False)',
    "WorksheetFunction.Match": 'WorksheetFunction.Match({key}, Worksheets("Prices").Range("A:A"), 0)',
    "WorksheetFunction.XLookup": 'WorksheetFunction.XLookup({key}, Worksheets("Prices").Range("A:A"), '
                                 'Worksheets("Prices").Range("B:B"))',
}


def book():
    vm = korvane.Vm()
    vm.run('Sub M()\nActiveSheet.Name = "Data"\nWorksheets.Add.Name = "Across"\n'
           'Worksheets.Add.Name = "Prices"\nEnd Sub\n', "M")
    vm.set_range(f"A1:B{TABLE}", [[f"K{i}", i * 1.5] for i in range(1, TABLE + 1)], sheet="Prices")
    last = col_letters(TABLE)
    vm.set_range(f"A1:{last}2", [[f"K{i}" for i in range(1, TABLE + 1)], [i * 1.5 for i in range(1, TABLE + 1)]],
                 sheet="Across")
    vm.set_range(f"D1:D{ROWS}", [[k] for k in KEYS], sheet="Data")
    return vm


def macro(call, direct):
    key = "ws.Cells(r, 4).Value" if direct else "k"
    read = "" if direct else "k = ws.Cells(r, 4).Value\n"
    return (f"Sub Fill()\nDim ws As Worksheet, r As Long, k As Variant\nSet ws = Worksheets(\"Data\")\n"
            f"For r = 1 To {ROWS}\n{read}ws.Cells(r, 5).Value = {call.format(key=key)}\nNext\nws.Activate\nEnd Sub\n")


def timed(code):
    vm = book()
    start = time.perf_counter()
    vm.run(code, "Fill")
    elapsed = time.perf_counter() - start
    return elapsed, [vm.get_cell(r, 5) for r in range(1, ROWS + 1)]


def main():
    print(f"{ROWS} lookups in a table of {TABLE} rows on another sheet, best of {REPEAT}")
    print(f"{'call':<26} {'direct ms':>10} {'variable ms':>12} {'ratio':>7}  same answers")
    for name, call in CALLS.items():
        best = {True: None, False: None}
        answers = {}
        for _ in range(REPEAT):
            for direct in (True, False):
                elapsed, answers[direct] = timed(macro(call, direct))
                best[direct] = elapsed if best[direct] is None else min(best[direct], elapsed)
        print(f"{name:<26} {best[True] * 1000:>10.1f} {best[False] * 1000:>12.1f} "
              f"{best[True] / best[False]:>7.2f}  {answers[True] == answers[False]}")


if __name__ == "__main__":
    main()
