"""Runs VBA macros in LibreOffice's VBA mode through its UNO bridge and reads back the cells.

Runs under the system Python (the one python3-uno installs into), started as a separate process
by the tests: `/usr/bin/python3 lo_vba_macros.py JOBS.json`. JOBS.json holds {"profile": dir,
"jobs": [{"input": xlsx path, "module": Basic text, "entry": sub name, "box": "A1:T60"}]}.
For each job one headless LibreOffice (shared by every job, see lo_uno_edits.serve) loads the
workbook, puts the module text, with "Option VBASupport 1" as its first line, into the document's
Standard library, runs the entry through the document's script provider and recalculates; then
it reads every sheet's cells in the box. Prints one JSON object: {"results": [{"sheets": {name:
rows}, "error": text or null}]}, where an error is the failure that the macro left unhandled, where a row is a list of cells and a cell is null (empty), a
number, a text, or {"error": "#DIV/0!"} for a formula that fails.
"""
import json
import os
import sys

import uno
from com.sun.star.table.CellContentType import EMPTY, FORMULA, TEXT, VALUE

from lo_uno_edits import prop, serve


WRAPPER = """
Function KvHarnessRun() As String
    On Error GoTo Failed
    {entry}
    KvHarnessRun = "ok"
    Exit Function
Failed:
    KvHarnessRun = "error " & Err.Number & ": " & Err.Description
End Function
"""


def cell_value(cell):
    kind = cell.getType()
    if kind == EMPTY:
        return None
    if kind == VALUE:
        return cell.getValue()
    if kind == TEXT:
        return cell.getString()
    if kind == FORMULA:
        if cell.getError():
            return {"error": cell.getString()}
        # FormulaResultType2 is com.sun.star.sheet.FormulaResult: 1 VALUE, 2 STRING, 4 ERROR.
        return cell.getString() if cell.FormulaResultType2 == 2 else cell.getValue()
    return None


def read_box(doc, box):
    sheets = {}
    for name in doc.Sheets.getElementNames():
        block = doc.Sheets.getByName(name).getCellRangeByName(box)
        rows, cols = block.Rows.getCount(), block.Columns.getCount()
        sheets[name] = [[cell_value(block.getCellByPosition(c, r)) for c in range(cols)] for r in range(rows)]
    return sheets


def run_job(desktop, job):
    # MacroExecutionMode 4 (always run, no warning): the module is put in by this script, and a
    # document loaded hidden can not answer a security prompt.
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(job["input"])), "_blank", 0,
                                       (prop("Hidden", True), prop("MacroExecutionMode", 4)))
    try:
        # A hidden document is not the active one: activating its frame lets unqualified
        # references (Cells, Rows, ActiveSheet) and WorksheetFunction find it.
        controller = doc.getCurrentController()
        if controller is not None:
            controller.getFrame().activate()
        libs = doc.BasicLibraries
        if not libs.hasByName("Standard"):
            libs.createLibrary("Standard")
        libs.VBACompatibilityMode = True
        lib = libs.getByName("Standard")
        # The entry runs under a Function whose handler reports a failure the macro did not handle
        # itself: LibreOffice would otherwise show it in a dialog that a hidden document never has.
        source = "Option VBASupport 1\n" + job["module"] + WRAPPER.format(entry=job["entry"])
        if lib.hasByName("Macros"):
            lib.replaceByName("Macros", source)
        else:
            lib.insertByName("Macros", source)
        script = doc.getScriptProvider().getScript(
            "vnd.sun.star.script:Standard.Macros.KvHarnessRun?language=Basic&location=document")
        # A module that does not compile runs nothing and returns no text.
        outcome = script.invoke((), (), ())[0]
        doc.calculateAll()
        return {"sheets": read_box(doc, job.get("box", "A1:T60")), "error": None if outcome == "ok" else outcome or "the module did not compile"}
    finally:
        doc.close(True)


def run_jobs(desktop, jobs):
    results = []
    for job in jobs:
        try:
            results.append(run_job(desktop, job))
        except Exception as e:  # reported per job; the caller decides
            results.append({"sheets": {}, "error": f"{type(e).__name__}: {e}"})
    return results


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    results = serve(spec["profile"], lambda desktop: run_jobs(desktop, spec["jobs"]))
    json.dump({"results": results}, sys.stdout)


if __name__ == "__main__":
    main()
