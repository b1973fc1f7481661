"""Runs VBA functions in LibreOffice's VBA mode, for the tests that compare korvane's interpreter
with it. Run with the system Python (python3-uno): lo_vba_run.py SPEC.json, where SPEC holds
{"jobs": [{"sheets": [name, ...], "code": module text, "function": name}, ...]}.
Each job gets a new spreadsheet with those sheets, the module (which should begin with
"Option VBASupport 1") in its Standard library, and the named Function's result as text.
Prints {"results": [{"value": text or None, "error": text or None}, ...]}."""
import json
import sys

from lo_calc_fixture import prop, run_office


def run_job(desktop, job):
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
    try:
        sheets = doc.Sheets
        names = job["sheets"]
        sheets.getByIndex(0).Name = names[0]
        for i, name in enumerate(names[1:], start=1):
            sheets.insertNewByName(name, i)
        while sheets.Count > len(names):
            sheets.removeByName(sheets.getByIndex(sheets.Count - 1).Name)
        doc.CurrentController.setActiveSheet(sheets.getByIndex(0))
        libs = doc.BasicLibraries
        lib = libs.getByName("Standard") if libs.hasByName("Standard") else libs.createLibrary("Standard")
        lib.insertByName("Module1", job["code"])
        script = doc.getScriptProvider().getScript(
            f"vnd.sun.star.script:Standard.Module1.{job['function']}?language=Basic&location=document")
        value = script.invoke((), (), ())[0]
        return {"value": str(value), "error": None}
    except Exception as e:  # a failing macro is a result of the comparison, not of this script
        return {"value": None, "error": str(e)}
    finally:
        try:
            doc.close(True)
        except Exception:
            pass


def main():
    spec = json.load(open(sys.argv[1]))
    results = run_office(lambda desktop, smgr, ctx: [run_job(desktop, j) for j in spec["jobs"]], "korvane_vba")
    print(json.dumps({"results": results}))


if __name__ == "__main__":
    main()
