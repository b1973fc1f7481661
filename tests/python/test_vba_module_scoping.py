"""Whole projects of several modules that reuse procedure names, run with `kvtool vba-run
--module`: each module's code reaches its own procedures first, other modules' Private ones are
invisible, two Public ones are ambiguous unless qualified, and each sheet module's
Worksheet_Change fires for its own sheet."""
import json
import subprocess

import openpyxl
import pytest

from conftest import KVTOOL

FRONT = '''Attribute VB_Name = "Front"
Option Explicit
Sub Main()
    Dim i As Long
    For i = 1 To 3
        Cells(i, 1).Value = Clean("  item" & i & " ")
    Next
    Helper
    Lib.Helper2
    Report.Test
    Debug.Print Total(2), Total
End Sub
Private Sub Helper()
    Debug.Print "front helper"
End Sub
Private Function Total(Optional n = 1)
    Total = n * 100
End Function
'''
LIB = '''Attribute VB_Name = "Lib"
Option Explicit
Public Function Clean(ByVal s As String) As String
    Clean = Trim$(s)
    Helper
End Function
Private Sub Helper()
    Debug.Print "lib helper"
End Sub
Sub Helper2()
    Debug.Print Total
End Sub
Private Function Total()
    Total = WorksheetFunction.CountA(Range("A1:A10"))
End Function
Sub Test()
    Debug.Print "lib test"
End Sub
'''
REPORT = '''Attribute VB_Name = "Report"
Sub Test()
    Debug.Print "report test " & Total()
End Sub
Private Function Total()
    Total = -1
End Function
'''


def run(tmp_path, modules, entry, workbook=None, options=None):
    paths = []
    for name, text in modules.items():
        path = tmp_path / (name + ".bas")
        path.write_text(text)
        paths.append(path)
    args = [KVTOOL, "vba-run", str(paths[0]), entry]
    for p in paths[1:]:
        args += ["--module", str(p)]
    if workbook:
        args += ["--workbook", str(workbook)]
    if options:
        args += ["--options", json.dumps(options)]
    proc = subprocess.run(args, capture_output=True, text=True, cwd=tmp_path)
    return json.loads(proc.stdout)


def test_each_module_reaches_its_own_procedures(tmp_path):
    out = run(tmp_path, {"front": FRONT, "lib": LIB, "report": REPORT}, "Main")
    (result,) = out["runs"]
    assert result["failure"] is None
    assert result["debug_print"] == ["lib helper"] * 3 + ["front helper", "3", "report test -1", "200\t100"]
    assert {k: v["value"] for k, v in out["sheets"][0]["cells"].items()} == {"A1": "item1", "A2": "item2", "A3": "item3"}


@pytest.mark.parametrize("body,entry,failure,lines", [
    # Lib and Report both have a Public Sub Test: ambiguous from a third module, either one by name.
    ("Test", "Main", "Ambiguous name detected: test", []),
    ("Lib.Test\nReport.Test", "Main", None, ["lib test", "report test -1"]),
    # Report's Private Function is not Front's to call, qualified or not.
    ("Debug.Print Report.Total()", "Main", "Method or data member not found: 'report.total'", []),
    ("x = Total()", "Main", "Unknown VBA function: 'total'", []),
    # Entry names as the macro list gives them.
    ("", "Test", "Ambiguous name detected: Test", []),
    ("", "report.test", None, ["report test -1"]),
    ("", "Nothing", "Sub 'Nothing' not found", []),
    # A Private Sub runs by its plain name only while no module has a Public Sub of that name.
    ("", "Helper", None, ["lib helper"]),
])
def test_names_other_modules_share(tmp_path, body, entry, failure, lines):
    front = 'Attribute VB_Name = "Front"\nSub Main()\n' + body + "\nEnd Sub\n"
    (result,) = run(tmp_path, {"front": front, "lib": LIB, "report": REPORT}, entry)["runs"]
    assert result["failure"] == failure
    assert result["debug_print"] == lines


def sheet_module(name, body):
    return (f'Attribute VB_Name = "{name}"\n'
            "Private Sub Worksheet_Change(ByVal Target As Range)\n" + body + "\nEnd Sub\n"
            'Private Sub Helper()\nDebug.Print "helper of ' + name + '"\nEnd Sub\n')


def test_each_sheet_module_handles_its_own_sheet(tmp_path):
    book = tmp_path / "book.xlsx"
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.sheet_properties.codeName = "shData"
    summary = wb.create_sheet("Summary")
    summary.sheet_properties.codeName = "shSummary"
    wb.create_sheet("Plain")
    wb.save(book)
    main = ('Attribute VB_Name = "Module1"\nSub Main()\n'
            'Worksheets("Data").Range("B2").Value = 5\n'
            'Worksheets("Summary").Range("C3").Value = 1\n'
            'Worksheets("Plain").Range("A1").Value = 1\n'
            "Helper\nEnd Sub\n"
            'Sub Helper()\nDebug.Print "module helper"\nEnd Sub\n')
    modules = {
        "module1": main,
        "shdata": sheet_module("shData", 'Helper\nWorksheets("Summary").Range("A1").Value = "data " & Target.Address'),
        "shsummary": sheet_module("shSummary", 'Helper\nDebug.Print "summary " & Target.Address & " " & Target.Parent.Name'),
    }
    out = run(tmp_path, modules, "Main", workbook=book, options={"events": True})
    (result,) = out["runs"]
    assert result["failure"] is None
    # The Data handler's write to Summary runs Summary's handler after it; Plain has none.
    assert result["debug_print"] == ["helper of shData", "helper of shSummary", "summary $A$1 Summary",
                                     "helper of shSummary", "summary $C$3 Summary", "module helper"]
    cells = {s["name"]: s["cells"] for s in out["sheets"]}
    assert cells["Summary"]["A1"]["value"] == "data $B$2"
    # Without events the same project runs and no handler fires.
    (quiet,) = run(tmp_path, modules, "Main", workbook=book)["runs"]
    assert quiet["failure"] is None and quiet["debug_print"] == ["module helper"]


UTIL = '''Attribute VB_Name = "Util"
Private Sub Tidy(Optional n = 0)
    Debug.Print "tidy " & n
End Sub
Private Function Twice(x)
    Twice = 2 * x
End Function
Sub UseOwn()
    Tidy
    Util.Tidy 1
    Call Tidy(2)
    Debug.Print Twice(3), Util.Twice(4)
End Sub
'''


@pytest.mark.parametrize("call,failure", [
    ("Tidy", "Sub/Function 'tidy' not found"),
    ("Tidy 1", "Sub/Function 'tidy' not found"),
    ("Call Tidy", "Sub/Function 'tidy' not found"),
    ("Call Tidy(1)", "Sub/Function 'tidy' not found"),
    ("Twice 1", "Sub/Function 'twice' not found"),
    ("Util.Tidy", "Method or data member not found: 'util.tidy'"),
    ("Util.Tidy 1", "Method or data member not found: 'util.tidy'"),
    ("Call Util.Tidy(1)", "Method or data member not found: 'util.tidy'"),
    ("Debug.Print Twice(1)", "Unknown VBA function: 'twice'"),
    ("If Util.Twice(1) > 0 Then Debug.Print 1", "Method or data member not found: 'util.twice'"),
    ("x = Util.Twice", "Method or data member not found: 'util.twice'"),
])
def test_a_private_procedure_of_another_module_is_refused_before_the_macro_runs(tmp_path, call, failure):
    front = 'Attribute VB_Name = "Front"\nSub Main()\nDebug.Print "started"\n' + call + "\nEnd Sub\n"
    (result,) = run(tmp_path, {"front": front, "util": UTIL}, "Main")["runs"]
    assert result["failure"] == failure
    assert result["debug_print"] == []


def test_a_private_procedure_runs_for_its_own_modules_code(tmp_path):
    front = 'Attribute VB_Name = "Front"\nSub Main()\nDebug.Print "started"\nEnd Sub\n'
    (own,) = run(tmp_path, {"front": front, "util": UTIL}, "UseOwn")["runs"]
    assert own["failure"] is None
    assert own["debug_print"] == ["tidy 0", "tidy 1", "tidy 2", "6\t8"]


def test_a_variable_named_like_another_modules_private_procedure_is_the_variable(tmp_path):
    front = ('Attribute VB_Name = "Front"\nSub Main()\nDim util As New Collection, twice\n'
             'util.Add 5\ntwice = util.Count\nDebug.Print twice\nEnd Sub\n')
    (result,) = run(tmp_path, {"front": front, "util": UTIL}, "Main")["runs"]
    assert result["failure"] is None
    assert result["debug_print"] == ["1"]
