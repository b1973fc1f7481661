"""Worksheets.Add with a place and Count:= against LibreOffice's VBA mode: the names the new sheets
get, their tab order and the sheet left active. Without Before:= or After:= LibreOffice (as Excel
documents) inserts before the active sheet, where korvane appends after the last sheet as its
design fixes; the cases here therefore give a place."""
import json
import subprocess

import openpyxl
import pytest

from conftest import run_kvtool
from uno_jobs import HERE, SYSTEM_PYTHON, skip_without_uno

SHEETS = ["Sheet1", "Sheet2", "Sheet3"]

# Each body leaves in s the active sheet's name and the tab order after the statements.
REPORT = 's = ActiveSheet.Name & "|"\nFor i = 1 To Worksheets.Count\ns = s & Worksheets(i).Name & ","\nNext'

CASES = [
    "Worksheets.Add After:=Worksheets(Worksheets.Count), Count:=2",
    "Worksheets.Add Before:=Worksheets(2), Count:=3",
    "Sheets.Add After:=Sheets(1)\nSheets.Add After:=Sheets(1), Count:=1",
    # A name in use in another case is skipped: SHEET5 blocks Sheet5.
    'Sheets("Sheet2").Name = "SHEET5"\nWorksheets.Add After:=Worksheets(1)\nWorksheets.Add After:=Worksheets(1)',
]


def korvane_result(tmp_path, body):
    book = tmp_path / "book.xlsx"
    if not book.exists():
        wb = openpyxl.Workbook()
        wb.active.title = SHEETS[0]
        for name in SHEETS[1:]:
            wb.create_sheet(name)
        wb.save(book)
    src = tmp_path / "main.bas"
    src.write_text(f"Sub Main()\nDim s, i\n{body}\n{REPORT}\nDebug.Print s\nEnd Sub\n")
    proc = run_kvtool("vba-run", src, "Main", "--workbook", book)
    assert proc.returncode == 0, proc.stderr
    (run,) = json.loads(proc.stdout)["runs"]
    assert run["ok"], run["failure"]
    return run["debug_print"][-1]


def test_sheets_add_places_names_and_activates_as_libreoffice(tmp_path):
    skip_without_uno()
    jobs = [{"sheets": SHEETS, "function": "Main",
             "code": f"Option VBASupport 1\nFunction Main() As String\nDim s, i\n{body}\n{REPORT}\nMain = s\nEnd Function\n"}
            for body in CASES]
    spec = tmp_path / "jobs.json"
    spec.write_text(json.dumps({"jobs": jobs}))
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_vba_run.py"), str(spec)], capture_output=True, text=True,
                          timeout=600, cwd=HERE)
    assert done.returncode == 0, done.stderr
    office = json.loads(done.stdout)["results"]
    for body, lo in zip(CASES, office):
        assert lo["error"] is None, (body, lo["error"])
        assert korvane_result(tmp_path, body) == lo["value"], body
