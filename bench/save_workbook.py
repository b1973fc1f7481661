"""Writing 1,000,000 cells on four sheets (numbers and strings from a pool) as .xlsx:
`kvtool write-workbook` (sync on; its own timing of the write alone) against XlsxWriter in
constant_memory mode and openpyxl in write_only mode (each timed from its first write to close,
with the data already in lists). Each writer runs in its own process; peak memory is that
process's peak resident size, and for kvtool the same measured after loading the view alone is
subtracted, so each figure counts the writer's own memory.

The model path: the same cells put into a new workbook model with write_grid and saved with
`kvtool save` (the save call alone), and a re-save of that file after one cell edit (the save
call alone) beside openpyxl loading and saving the same file.

Usage: python3 bench/save_workbook.py [--cells N] [--repeat R]"""
import argparse
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

from bench_common import default_kvtool

SHEETS = 4
COLS = 10


def make_rows(n_cells, seed=1):
    rng = random.Random(seed)
    pool = [f"item {i} " + "x" * (i % 17) for i in range(500)]
    per_sheet = n_cells // SHEETS
    sheets = []
    for s in range(SHEETS):
        rows = []
        for _ in range(per_sheet // COLS):
            row = []
            for c in range(COLS):
                row.append(rng.choice(pool) if c % 3 == 0 else rng.random() * 1000)
            rows.append(row)
        sheets.append(rows)
    return sheets


def peer_child(kind, out_path, n_cells):
    """Runs in a child process: builds the lists, then times the peer's write."""
    sheets = make_rows(n_cells)
    rss_lists = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t0 = time.perf_counter()
    if kind == "xlsxwriter":
        import xlsxwriter
        wb = xlsxwriter.Workbook(out_path, {"constant_memory": True})
        for s, rows in enumerate(sheets):
            ws = wb.add_worksheet(f"Sheet{s + 1}")
            for r, row in enumerate(rows):
                ws.write_row(r, 0, row)
        wb.close()
    else:
        import openpyxl
        wb = openpyxl.Workbook(write_only=True)
        for s, rows in enumerate(sheets):
            ws = wb.create_sheet(f"Sheet{s + 1}")
            for row in rows:
                ws.append(row)
        wb.save(out_path)
    seconds = time.perf_counter() - t0
    print(json.dumps({"seconds": seconds, "rss_lists": rss_lists}))


def openpyxl_resave(src, out):
    import openpyxl
    t0 = time.perf_counter()
    wb = openpyxl.load_workbook(src)
    wb.worksheets[0]["A1"] = 1
    wb.save(out)
    return time.perf_counter() - t0


def peak_rss_kib(proc_stderr):
    for line in proc_stderr.splitlines():
        if "peak" in line.lower():
            digits = "".join(ch for ch in line if ch.isdigit())
            if digits:
                return int(digits)
    return None


def measure_peer(kind, out_path, n_cells):
    # A fresh interpreter per run, so the peak resident size is this writer's alone.
    code = ("import sys; sys.path.insert(0, %r); import save_workbook as b; b.peer_child(%r, %r, %d)"
            % (os.path.dirname(os.path.abspath(__file__)), kind, out_path, n_cells))
    t = subprocess.run([sys.executable, "-c", code + "; import resource; print(resource.getrusage("
                        "resource.RUSAGE_SELF).ru_maxrss)"], capture_output=True, text=True, check=True)
    lines = t.stdout.strip().splitlines()
    first = json.loads(lines[0])
    return first["seconds"], int(lines[1]) - first["rss_lists"], int(lines[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kvtool", default=default_kvtool())
    a = ap.parse_args()

    sheets = make_rows(a.cells)
    with tempfile.TemporaryDirectory() as d:
        view_sheets = []
        for s, rows in enumerate(sheets):
            grid = os.path.join(d, f"s{s}.tsv")
            with open(grid, "w") as f:
                for row in rows:
                    f.write("\t".join(v if isinstance(v, str) else repr(v) for v in row) + "\n")
            view_sheets.append({"name": f"Sheet{s + 1}", "grid": grid})
        view = os.path.join(d, "view.json")
        with open(view, "w") as f:
            json.dump({"sheets": view_sheets}, f)
        empty_view = os.path.join(d, "load_only.json")
        with open(empty_view, "w") as f:
            json.dump({"sheets": view_sheets, "cancel": True}, f)  # loads the view, writes nothing

        model_ops = os.path.join(d, "model_ops.json")
        ops = [{"op": "add_sheet", "name": f"Sheet{s + 1}"} for s in range(1, SHEETS)]
        ops += [{"op": "write_grid", "sheet": f"Sheet{s + 1}", "cell": "A1", "file": g["grid"]}
                for s, g in enumerate(view_sheets)]
        with open(model_ops, "w") as f:
            json.dump(ops, f)
        edit_ops = os.path.join(d, "edit.json")
        with open(edit_ops, "w") as f:
            json.dump([{"op": "set_cell", "sheet": "Sheet1", "cell": "A1", "value": 1}], f)

        env = dict(os.environ, KVTOOL_PEAK_RSS="1")
        results = {"kvtool": [], "xlsxwriter": [], "openpyxl": [], "kvtool save": [], "kvtool resave": [],
                   "openpyxl resave": []}
        mem = {}
        for _ in range(a.repeat):
            out = os.path.join(d, "kv.xlsx")
            p = subprocess.run([a.kvtool, "write-workbook", view, out], capture_output=True, text=True, env=env,
                               check=True)
            results["kvtool"].append(json.loads(p.stdout)["seconds"])
            mem["kvtool_total"] = peak_rss_kib(p.stderr)
            p = subprocess.run([a.kvtool, "write-workbook", empty_view, out + ".none"], capture_output=True,
                               text=True, env=env)
            mem["kvtool_load"] = peak_rss_kib(p.stderr)
            model_out = os.path.join(d, "model.xlsx")
            p = subprocess.run([a.kvtool, "save", "-", model_out, "--ops", model_ops], capture_output=True,
                               text=True, check=True)
            results["kvtool save"].append(json.loads(p.stdout)["seconds"])
            p = subprocess.run([a.kvtool, "save", model_out, os.path.join(d, "resave.xlsx"), "--ops", edit_ops],
                               capture_output=True, text=True, check=True)
            results["kvtool resave"].append(json.loads(p.stdout)["seconds"])
            results["openpyxl resave"].append(openpyxl_resave(model_out, os.path.join(d, "op_resave.xlsx")))
            for kind in ("xlsxwriter", "openpyxl"):
                seconds, added, total = measure_peer(kind, os.path.join(d, f"{kind}.xlsx"), a.cells)
                results[kind].append(seconds)
                mem[kind] = (max(added, 1), total)
        size = {k: os.path.getsize(os.path.join(d, f)) for k, f in
                [("kvtool", "kv.xlsx"), ("xlsxwriter", "xlsxwriter.xlsx"), ("openpyxl", "openpyxl.xlsx")]}

    best = {k: min(v) for k, v in results.items()}
    kv_mem = None
    if mem.get("kvtool_total") and mem.get("kvtool_load"):
        kv_mem = max(mem["kvtool_total"] - mem["kvtool_load"], 1)
    print(f"cells: {a.cells} on {SHEETS} sheets, best of {a.repeat}")
    for k in ("kvtool", "xlsxwriter", "openpyxl"):
        print(f"  {k:10s} {best[k]:8.3f} s   file {size[k] / 1e6:6.1f} MB")
    print(f"time ratio  xlsxwriter/kvtool: {best['xlsxwriter'] / best['kvtool']:.2f}   "
          f"openpyxl/kvtool: {best['openpyxl'] / best['kvtool']:.2f}")
    print(f"model path: kvtool save {best['kvtool save']:.3f} s   "
          f"xlsxwriter/kvtool save: {best['xlsxwriter'] / best['kvtool save']:.2f}   "
          f"openpyxl/kvtool save: {best['openpyxl'] / best['kvtool save']:.2f}")
    print(f"re-save after one edit: kvtool {best['kvtool resave']:.3f} s   openpyxl load+save "
          f"{best['openpyxl resave']:.3f} s   ratio {best['openpyxl resave'] / best['kvtool resave']:.2f}")
    if kv_mem:
        print(f"peak memory added by the write (KiB): kvtool {kv_mem}, xlsxwriter {mem['xlsxwriter'][0]}, "
              f"openpyxl {mem['openpyxl'][0]}")
        print(f"  (process peaks: kvtool {mem['kvtool_total']} with the view {mem['kvtool_load']}; "
              f"xlsxwriter {mem['xlsxwriter'][1]}, openpyxl {mem['openpyxl'][1]}, each with its lists)")
        print(f"memory ratio  xlsxwriter/kvtool: {mem['xlsxwriter'][0] / kv_mem:.2f}   "
              f"openpyxl/kvtool: {mem['openpyxl'][0] / kv_mem:.2f}")


if __name__ == "__main__":
    main()
