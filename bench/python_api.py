"""Benchmark of the Python API against python-calamine and openpyxl, ratios in one run.

1. load_workbook plus reading every value of a 1,000,000-cell workbook, against python-calamine and
   openpyxl (read-only), each in its own process; the time and the peak memory (the process's
   high-water mark of resident memory) are the medians of --repeat runs, with their ratios to
   python-calamine's. The cells lie on four sheets of 500 x 500 (bench/load_large_sheet.py loads
   one sheet of 1,000,000 and 5,000,000). Goal: peak memory within 1.5x of python-calamine's.
2. set_range of 1,000 x 1,000 values plus save_workbook, against openpyxl doing the same.
3. 100,000 set_cell calls on sheets that hold 10,000 and 1,000,000 cells, against openpyxl's
   cell assignment: the time per call should not grow with the sheet (the large sheet is timed
   both writing ten times as many distinct cells and writing the same cells as the small one).

Usage: PYTHONPATH=build/python python3 bench/python_api.py [--sheets N] [--read-side N] [--write-side N] [--calls N]
       [--repeat N]
Needs: pip install python-calamine openpyxl
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

READERS = {
    "korvane": """
        import korvane
        vm = korvane.load_workbook(PATH)
        n = sum(len(r) for name in vm.sheet_names() for r in vm.iter_rows(sheet=name))
    """,
    "python-calamine": """
        from python_calamine import CalamineWorkbook
        wb = CalamineWorkbook.from_path(PATH)
        n = sum(len(r) for name in wb.sheet_names for r in wb.get_sheet_by_name(name).iter_rows())
    """,
    "openpyxl": """
        import openpyxl
        wb = openpyxl.load_workbook(PATH, read_only=True)
        n = sum(len(r) for ws in wb.worksheets for r in ws.iter_rows(values_only=True))
    """,
}

# The peak is the process's own high-water mark of resident memory (VmHWM) in KiB: it starts
# anew at exec, where the rusage figure would carry the peak of the process that forked it.
RUNNER = """
import sys, time
PATH = sys.argv[1]
t = time.perf_counter()
{body}
secs = time.perf_counter() - t
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(n, secs, peak)
"""


def make_book(path, sheets, side):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    for k in range(sheets):
        ws = wb.create_sheet(f"Data{k + 1}")
        for r in range(side):
            ws.append([r * side + c if c % 3 else f"t{r}-{c}" for c in range(side)])
    wb.save(path)


def run_reader(name, path):
    code = RUNNER.format(body=textwrap.dedent(READERS[name]))
    out = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True)
    if out.returncode:
        sys.exit(f"{name} failed: {out.stderr.strip().splitlines()[-1]}")
    n, secs, rss = out.stdout.split()
    return int(n), float(secs), int(rss)


def bench_read(tmp, sheets, side, repeat):
    path = tmp / "read.xlsx"
    make_book(path, sheets, side)
    results = {}
    for name in READERS:
        runs = [run_reader(name, path) for _ in range(repeat)]
        counts = {n for n, _, _ in runs}
        if counts != {sheets * side * side}:
            sys.exit(f"{name} read {counts} values, not {sheets * side * side}")
        results[name] = (statistics.median(s for _, s, _ in runs), statistics.median(p for _, _, p in runs))
    base_secs, base_peak = results["python-calamine"]
    print(f"1. load and read {sheets * side * side:,} cells ({sheets} sheets of {side} x {side}), "
          f"median of {repeat} runs")
    for name, (secs, peak) in results.items():
        print(f"   {name:16s} {secs:8.3f} s  time/calamine {secs / base_secs:6.2f}  peak RSS {peak / 1024:7.1f} MiB"
              f"  mem/calamine {peak / base_peak:6.2f}")


def bench_write(tmp, side):
    import korvane
    import openpyxl
    grid = [[r * side + c for c in range(side)] for r in range(side)]
    t = time.perf_counter()
    vm = korvane.Vm()
    vm.set_range(f"A1:{openpyxl.utils.get_column_letter(side)}{side}", grid)
    try:
        vm.save_workbook(str(tmp / "k.xlsx"))
        saved = "saved"
    except NotImplementedError as e:
        saved = f"save not timed: {e}"
    k = time.perf_counter() - t
    t = time.perf_counter()
    wb = openpyxl.Workbook()
    ws = wb.active
    for row in grid:
        ws.append(row)
    wb.save(tmp / "o.xlsx")
    o = time.perf_counter() - t
    ratio = f"ratio {o / k:.2f}" if saved == "saved" else "no ratio"
    print(f"2. set_range {side} x {side} and save: korvane {k:.3f} s ({saved}), openpyxl {o:.3f} s, {ratio}")


def bench_set_cell(calls):
    import korvane
    import openpyxl
    print(f"3. {calls:,} single-cell writes")
    # The writes go down the columns of a region of `region` rows. On the 1,000,000-cell sheet they
    # are timed twice: over the sheet's first 1,000 rows, so they touch ten times as many distinct
    # cells as on the small sheet (and leave the processor's caches), and over the same 100 x 100
    # cells as on the small sheet, which isolates the size of the sheet itself.
    for side, region in ((100, 100), (1000, 1000), (1000, 100)):
        vm = korvane.Vm()
        vm.set_range(f"A1:{openpyxl.utils.get_column_letter(side)}{side}", [[1] * side for _ in range(side)])
        t = time.perf_counter()
        for i in range(calls):
            vm.set_cell(i % region + 1, i // region % region + 1, i)
        k = (time.perf_counter() - t) / calls
        ws = openpyxl.Workbook().active
        for r in range(side):
            ws.append([1] * side)
        t = time.perf_counter()
        for i in range(calls):
            ws.cell(i % region + 1, i // region % region + 1).value = i
        o = (time.perf_counter() - t) / calls
        touched = region * min(region, calls // region)
        print(f"   sheet of {side * side:>9,} cells, {touched:>7,} cells written: korvane {k * 1e6:7.2f} us/call, "
              f"openpyxl {o * 1e6:7.2f} us/call")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sheets", type=int, default=4)
    ap.add_argument("--read-side", type=int, default=500)
    ap.add_argument("--write-side", type=int, default=1000)
    ap.add_argument("--calls", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        bench_read(tmp, args.sheets, args.read_side, args.repeat)
        bench_write(tmp, args.write_side)
    bench_set_cell(args.calls)


if __name__ == "__main__":
    main()
