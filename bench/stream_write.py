"""Writes 100,000 and 1,000,000 rows of 10 columns (numbers, texts from a fixed pool,
Booleans and gaps) with korvane's stream writer in bounded mode, XlsxWriter in
constant_memory mode and openpyxl in write_only mode, each in its own process in the same
run; prints wall times as ratios to korvane's and the peak RSS of each, and checks every
output's row count by reading it back with python-calamine.

The rows cycle through 1,000 pre-built rows, so that neither building values nor holding
them weighs on time or memory. korvane is driven through `korvane.create_stream_bounded` when
the module has it, else through `kvtool stream-write --bounded` fed with the same rows as
JSON lines from a file (reading and parsing them is part of its time).

Usage: python3 bench/stream_write.py [--kvtool PATH] [--rows N ...] [--skip-openpyxl]
Needs: pip install python-calamine xlsxwriter openpyxl
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import time

from bench_common import default_kvtool

CYCLE = 1000

MAKE_ROWS = """
    import random
    rng = random.Random(29)
    pool = [f"pooled text {i}" for i in range(500)]
    def value():
        k = rng.random()
        if k < 0.2:
            return None
        if k < 0.5:
            return rng.randint(0, 10**6)
        if k < 0.7:
            return rng.random() * 1000
        if k < 0.9:
            return rng.choice(pool)
        return rng.random() < 0.5
    ROWS = [[value() for _ in range(10)] for _ in range(CYCLE)]
    ROWS[0][0] = ROWS[0][0] if ROWS[0][0] is not None else 1  # no row is all gaps at the start
"""

PEERS = {
    "korvane": """
        import korvane
        with korvane.create_stream_bounded(OUT) as w:
            for i in range(N):
                w.append(ROWS[i % CYCLE])
    """,
    "xlsxwriter": """
        import xlsxwriter
        wb = xlsxwriter.Workbook(OUT, {"constant_memory": True})
        ws = wb.add_worksheet()
        for i in range(N):
            ws.write_row(i, 0, ROWS[i % CYCLE])
        wb.close()
    """,
    "openpyxl": """
        import openpyxl
        wb = openpyxl.Workbook(write_only=True)
        ws = wb.create_sheet()
        for i in range(N):
            ws.append(ROWS[i % CYCLE])
        wb.save(OUT)
    """,
}


# The process's own peak resident size in KiB. The rusage figure would not do: a child
# inherits it from the process that forked it, so it shows at least this script's own peak.
PEAK_RSS = "next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('VmHWM:'))"


def run_python(name, out, rows):
    code = (f"import sys, time\nOUT = sys.argv[1]\nN = {rows}\nCYCLE = {CYCLE}\n"
            + textwrap.dedent(MAKE_ROWS) + "t0 = time.perf_counter()\n" + textwrap.dedent(PEERS[name])
            + "print(time.perf_counter() - t0, " + PEAK_RSS + ")\n")
    res = subprocess.run([sys.executable, "-c", code, str(out)], capture_output=True, text=True, check=True)
    secs, rss = res.stdout.split()
    return float(secs), int(rss)


def run_kvtool(kvtool, out, rows, tmp):
    code = f"import json\nCYCLE = {CYCLE}\n" + textwrap.dedent(MAKE_ROWS)
    scope = {}
    exec(code, scope)
    lines = [json.dumps(r) + "\n" for r in scope["ROWS"]]
    feed = pathlib.Path(tmp) / f"rows{rows}.jsonl"
    with open(feed, "w") as f:
        for i in range(rows):
            f.write(lines[i % CYCLE])
    env = dict(os.environ, KVTOOL_PEAK_RSS="1")
    with open(feed, "rb") as stdin:
        t0 = time.perf_counter()
        res = subprocess.run([kvtool, "stream-write", str(out), "--bounded"], stdin=stdin, capture_output=True,
                             env=env, check=True)
        secs = time.perf_counter() - t0
    feed.unlink()
    last = json.loads(res.stdout.splitlines()[-1])
    assert last.get("row_count") == rows, last
    rss = int(res.stderr.decode().split("peak_rss_kb=")[1].split()[0])
    return secs, rss


def count_rows(path):
    from python_calamine import CalamineWorkbook
    return sum(1 for _ in CalamineWorkbook.from_path(str(path)).get_sheet_by_index(0).iter_rows())


def has_create_stream_bounded():
    probe = subprocess.run([sys.executable, "-c", "import korvane; korvane.create_stream_bounded"], capture_output=True)
    return probe.returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--rows", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--skip-openpyxl", action="store_true")
    args = ap.parse_args()
    python_korvane = has_create_stream_bounded()
    label = "korvane.create_stream_bounded" if python_korvane else "kvtool stream-write"
    with tempfile.TemporaryDirectory() as tmp:
        for rows in args.rows:
            results = {}
            out = pathlib.Path(tmp) / "korvane.xlsx"
            results[label] = (run_python("korvane", out, rows) if python_korvane
                              else run_kvtool(args.kvtool, out, rows, tmp)), out
            for name in ("xlsxwriter", "openpyxl"):
                if name == "openpyxl" and args.skip_openpyxl:
                    continue
                out = pathlib.Path(tmp) / f"{name}.xlsx"
                results[name] = run_python(name, out, rows), out
            base = results[label][0][0]
            print(f"{rows:,} rows")
            for name, ((secs, rss), out) in results.items():
                n = count_rows(out)
                assert n == rows, (name, n)
                print(f"  {name:30s} {secs:8.2f} s  time ratio {secs / base:6.2f}  peak RSS {rss / 1024:8.1f} MiB"
                      f"  {out.stat().st_size / 2**20:7.1f} MiB file, {n:,} rows read back")
                out.unlink()


if __name__ == "__main__":
    main()
