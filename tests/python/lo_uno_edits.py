"""Row and column insertions and deletions applied by LibreOffice through its UNO bridge.

Runs under the system Python (the one python3-uno installs into), started as a separate process
by the tests and the benchmark: `/usr/bin/python3 lo_uno_edits.py JOBS.json`. JOBS.json holds
{"profile": dir, "jobs": [{"input": path, "output": path or null, "reload_between_ops": bool,
"ops": [{"op": "insert_rows", "sheet": name, "at": n, "count": n}, ...]}]} (also insert_cells and
delete_cells, which shift the cells beside a block, add_sheet, rename_sheet, cut and recalculate: see apply). One headless LibreOffice serves every job through
a named pipe (no network). For each job it loads the input, applies the ops in order, stores the
result as .xlsx when an output is given, and reports the seconds each op took. Prints one JSON
object: {"results": [{"op_seconds": [...], "error": text or null}]}.
"""
import json
import os
import subprocess
import sys
import time
import uuid

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(profile):
    pipe = "kvlo" + uuid.uuid4().hex[:12]
    exe = "soffice"
    proc = subprocess.Popen([exe, f"-env:UserInstallation=file://{profile}", "--headless", "--invisible",
                             "--norestore", "--nologo", "--nodefault", f"--accept=pipe,name={pipe};urp;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + 90
    while True:
        try:
            ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            break
        except Exception:
            if time.monotonic() > deadline or proc.poll() is not None:
                proc.kill()
                raise RuntimeError("LibreOffice did not accept the UNO connection")
            time.sleep(0.2)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    return proc, desktop


def cell_range_address(doc, sheet_name, first_row, first_col, last_row, last_col):
    """The 0-based address UNO takes for a block given by 1-based rows and columns."""
    a = uno.createUnoStruct("com.sun.star.table.CellRangeAddress")
    a.Sheet = list(doc.Sheets.getElementNames()).index(sheet_name)
    a.StartRow, a.StartColumn, a.EndRow, a.EndColumn = first_row - 1, first_col - 1, last_row - 1, last_col - 1
    return a


def apply(doc, op):
    kind = op["op"]
    if kind == "add_sheet":
        # {"op": "add_sheet", "sheet": new name, "after": name of the sheet it follows}
        doc.Sheets.insertNewByName(op["sheet"], list(doc.Sheets.getElementNames()).index(op["after"]) + 1)
        return
    if kind == "rename_sheet":
        # {"op": "rename_sheet", "sheet": name, "to": new name}
        doc.Sheets.getByName(op["sheet"]).setName(op["to"])
        return
    if kind == "cut":
        # {"op": "cut", "sheet": name, "block": [first_row, first_col, last_row, last_col],
        #  "to": name, "at": [row, col]}: the block's cells, with their notes and links, move to
        # the cell at `at` on the sheet `to` (a cut and paste); the formulas that read them follow.
        destination = uno.createUnoStruct("com.sun.star.table.CellAddress")
        destination.Sheet = list(doc.Sheets.getElementNames()).index(op["to"])
        destination.Row, destination.Column = op["at"][0] - 1, op["at"][1] - 1
        doc.Sheets.getByName(op["sheet"]).moveRange(destination, cell_range_address(doc, op["sheet"], *op["block"]))
        return
    sheet = doc.Sheets.getByName(op["sheet"])
    if kind == "recalculate":
        # Every formula computed anew: the stored values are then LibreOffice's own, not the
        # ones the file or an edit left (a sum below cells shifted beside it keeps its old value).
        doc.calculateAll()
        return
    if kind in ("insert_cells", "delete_cells"):
        # {"op": "insert_cells", "sheet": name, "block": [first_row, first_col, last_row, last_col],
        #  "shift": "down" | "right"} (delete_cells: "up" | "left"): the cells beside the block
        # shift, the rest of the sheet stays.
        address = cell_range_address(doc, op["sheet"], *op["block"])
        if kind == "insert_cells":
            mode = uno.Enum("com.sun.star.sheet.CellInsertMode", {"down": "DOWN", "right": "RIGHT"}[op["shift"]])
            sheet.insertCells(address, mode)
        else:
            mode = uno.Enum("com.sun.star.sheet.CellDeleteMode", {"up": "UP", "left": "LEFT"}[op["shift"]])
            sheet.removeRange(address, mode)
        return
    at, count = op["at"] - 1, op["count"]
    band = sheet.getRows() if kind.endswith("rows") else sheet.getColumns()
    if kind.startswith("insert"):
        band.insertByIndex(at, count)
    else:
        band.removeByIndex(at, count)


XLSX = (prop("FilterName", "Calc MS Excel 2007 XML"),)


def load(desktop, path):
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                        (prop("Hidden", True),))


def run_job(desktop, job):
    # With "reload_between_ops" the document is stored as .xlsx and loaded again after every op
    # but the last: LibreOffice keeps a deleted reference as flagged coordinates that a later
    # edit in the same session may write back out as an ordinary reference, while a stored
    # "#REF!" stays one.
    doc = load(desktop, job["input"])
    try:
        times = []
        for i, op in enumerate(job["ops"]):
            start = time.perf_counter()
            apply(doc, op)
            times.append(time.perf_counter() - start)
            if job.get("reload_between_ops") and i + 1 < len(job["ops"]):
                step = job["output"] + f".step{i}.xlsx"
                doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(step)), XLSX)
                doc.close(True)
                doc = load(desktop, step)
        if job.get("output"):
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(job["output"])), XLSX)
        return {"op_seconds": times, "error": None}
    finally:
        doc.close(True)


def serve(profile, work):
    """Starts one headless LibreOffice, gives its desktop to `work` and ends LibreOffice however
    `work` ends; returns what `work` returns."""
    proc, desktop = connect(profile)
    try:
        return work(desktop)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()


def run_jobs(desktop, jobs):
    results = []
    for job in jobs:
        try:
            results.append(run_job(desktop, job))
        except Exception as e:  # reported per job; the caller decides
            results.append({"op_seconds": [], "error": f"{type(e).__name__}: {e}"})
    return results


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    results = serve(spec["profile"], lambda desktop: run_jobs(desktop, spec["jobs"]))
    print(json.dumps({"results": results}))


if __name__ == "__main__":
    main()
