"""Undo history cost of the workbook model: a sheet of N x N integers, then 20,000 recorded
single-cell writes, 128 undos and 128 redos through `kvtool model-dump --ops`, for N = 32
(about 1,000 cells) and N = 1,000 (1,000,000 cells), the sheet loaded from a generated .ods. Beside it, a naive reference in Python
that keeps undo history as a full copy of the cell map per recorded write (dict.copy, run on a
prefix of the writes, since each copy costs the whole sheet).

Prints the time per recorded write of both, their ratio, and kvtool's peak memory with and
without the history.
Usage: python3 bench/model_undo.py [--kvtool PATH] [--writes N] [--naive-writes N]
Goal: a write costs about the same at 1,000 and 1,000,000 cells and 100x less than the full
copy at 1,000,000; peak memory under 2x the sheet's.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile
import time
import zipfile

from bench_common import col_letters, default_kvtool


def write_sheet(path, n):
    """An .ods with one sheet of n x n numbers at A1 (row r holds r in every column). An
    OpenDocument cell can repeat across columns, so a million cells stay within the XML
    element budget that a package sheet of that size would exceed."""
    row = ('<table:table-row><table:table-cell office:value-type="float" office:value="{r}" '
           f'table:number-columns-repeated="{n}"/></table:table-row>')
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>'
               '<table:table table:name="S">' + "".join(row.format(r=r) for r in range(1, n + 1))
               + "</table:table></office:spreadsheet></office:body></office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content)


def run_kvtool(kvtool, book, ops, tmp):
    path = os.path.join(tmp, "ops.json")
    with open(path, "w") as f:
        json.dump(ops, f)
    env = dict(os.environ, KVTOOL_PEAK_RSS="1")
    r = subprocess.run([kvtool, "model-dump", book, "--ops", path, "--summary", "--time"],
                       capture_output=True, text=True, check=True, env=env)
    doc = json.loads(r.stdout)
    assert doc.get("ok"), doc
    assert all(not isinstance(x, dict) for x in doc["results"]), doc["results"][:3]
    peak = None
    for line in r.stderr.splitlines():
        digits = "".join(ch for ch in line if ch.isdigit())
        if "peak" in line.lower() and digits:
            peak = int(digits)
    return doc["us"], peak, doc


def scenario(n, writes, rng):
    edits = [{"op": "set_cell", "cell": f"{col_letters(rng.randint(1, n))}{rng.randint(1, n)}", "value": i}
             for i in range(writes)]
    history = [{"op": "undo"}] * 128 + [{"op": "redo"}] * 128
    return edits, history


def naive_per_write(n, writes, rng):
    cells = {(r, c): r * n + c for r in range(1, n + 1) for c in range(1, n + 1)}
    undo = []
    t = time.perf_counter()
    for i in range(writes):
        undo.append(cells.copy())
        del undo[:-128]
        cells[(rng.randint(1, n), rng.randint(1, n))] = i
    return (time.perf_counter() - t) / writes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--writes", type=int, default=20_000)
    ap.add_argument("--naive-writes", type=int, default=200)
    args = ap.parse_args()
    print(f"{'cells':>10}{'us/write':>10}{'naive us/write':>16}{'naive/model':>13}{'peak MiB':>10}{'no-history MiB':>16}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in (32, 1000):
            rng = random.Random(n)
            book = os.path.join(tmp, f"sheet{n}.ods")
            write_sheet(book, n)
            edits, history = scenario(n, args.writes, rng)
            # "us" counts the ops alone (after the load); the best of three runs each.
            _, base_peak, _ = run_kvtool(args.kvtool, book, [], tmp)
            edit_us = min(run_kvtool(args.kvtool, book, edits, tmp)[0] for _ in range(3))
            runs = [run_kvtool(args.kvtool, book, edits + history, tmp) for _ in range(3)]
            all_us = min(r[0] for r in runs)
            peak = max(r[1] or 0 for r in runs)
            doc = runs[0][2]
            assert doc["results"][-256:] == [True] * 256
            per_write = edit_us / args.writes
            naive = naive_per_write(n, min(args.naive_writes, args.writes), random.Random(n)) * 1e6
            print(f"{n * n:>10}{per_write:>10.2f}{naive:>16.1f}{naive / per_write:>13.1f}"
                  f"{(peak or 0) / 1024:>10.1f}{(base_peak or 0) / 1024:>16.1f}")
            print(f"{'':>10}128 undos + 128 redos: {max(all_us - edit_us, 0) / 1000:.1f} ms "
                  "(difference of two runs; below the runs' noise when it shows 0)")


if __name__ == "__main__":
    main()
