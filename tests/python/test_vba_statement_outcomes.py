"""Macros that add and name sheets, fill Dictionaries made by CreateObject and meet statements the
interpreter does not model, run through Vm.run, saved with save_workbook and read back with
openpyxl: a run that succeeds leaves the cells VBA would, and a statement that cannot act fails
the run naming what it could not do, with nothing of it in the saved file."""
import shutil
import subprocess
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest

import korvane


def run_and_read(tmp_path, body):
    vm = korvane.Vm()
    vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    return [(ws.title, {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None})
            for ws in wb.worksheets]


def test_new_sheets_are_filled_where_vba_fills_them(tmp_path):
    got = run_and_read(tmp_path, "\n".join([
        'Range("A1").Value = "start"',
        "Sheets.Add",
        'ActiveSheet.Name = "Summary"',
        'Range("A1").Value = "total"',
        "Cells(2, 1).Value = 42",
        'Worksheets.Add(After:=Worksheets(Worksheets.Count)).Name = "Notes"',
        'Range("B2").Value = "n"',
        'Sheets.Add.Name = "Log"',
        'Cells(1, 1).Value = ActiveSheet.Name',
    ]))
    first = got[0][0]
    assert first.lower() == "sheet1"
    assert got == [(first, {"A1": "start"}), ("Summary", {"A1": "total", "A2": 42}), ("Notes", {"B2": "n"}),
                   ("Log", {"A1": "Log"})]


def test_sheets_add_then_select_or_activate_adds_the_sheet(tmp_path):
    got = run_and_read(tmp_path, "\n".join([
        "Sheets.Add.Select",
        'ActiveSheet.Name = "Out"',
        'Range("A1").Value = 1',
        "Worksheets.Add(After:=Sheets(1)).Activate",
        'ActiveSheet.Name = "More"',
        'Range("A1").Value = 2',
    ]))
    # After:=Sheets(1) puts "More" second, before "Out".
    assert [title for title, _ in got][1:] == ["More", "Out"]
    assert [cells for _, cells in got] == [{}, {"A1": 2}, {"A1": 1}]


@pytest.mark.parametrize("statement,name", [
    ('Worksheets("Nope").Range("A2").Value = 5', "Nope"),
    ('Sheets("Nope").Cells(2, 1).Value = 5', "Nope"),
    ('Worksheets("Nope").Range("A2:B3").Formula = "=1"', "Nope"),
    ('With Worksheets("Nope")\n.Range("A2").Value = 5\nEnd With', "nope"),
    ('Range("A2").Value = Worksheets("Nope").Range("A1").Value + 1', "Nope"),
    ('Range("A2").Value = WorksheetFunction.Sum(Worksheets("Nope").Range("A1:A3"))', "Nope"),
])
def test_a_missing_sheet_is_error_9_and_never_created(tmp_path, statement, name):
    got = run_and_read(tmp_path, "\n".join([
        'Range("A1").Value = 1',
        "On Error Resume Next",
        statement,
        'Range("B1").Value = Err.Number',
        'Range("C1").Value = Err.Description',
    ]))
    assert len(got) == 1
    assert got[0][1] == {"A1": 1, "B1": 9, "C1": f"Sheet '{name}' not found"}


def test_a_dictionary_from_createobject_counts_like_python(tmp_path):
    words = ["pear", "fig", "pear", "kiwi", "fig", "pear", "Fig"]
    lines = ['Set d = CreateObject("Scripting.Dictionary")']
    for i, w in enumerate(words, start=1):
        lines.append(f'Cells({i}, 1).Value = "{w}"')
    lines += [f"For r = 1 To {len(words)}",
              "k = Cells(r, 1).Value",
              "If d.Exists(k) Then d(k) = d(k) + 1 Else d.Add k, 1",
              "Next",
              "i = 0",
              "For Each k In d.Keys",
              "i = i + 1",
              "Cells(i, 3).Value = k",
              "Cells(i, 4).Value = d(k)",
              "Next"]
    got = run_and_read(tmp_path, "\n".join(lines))[0][1]
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    assert [(got[f"C{i}"], got[f"D{i}"]) for i in range(1, len(counts) + 1)] == list(counts.items())


@pytest.mark.parametrize("statement,failure", [
    ('Range("E1").Resize(2, 2).Merge', "'resize' is not supported"),
    ('Range("D2").FormulaArray = "=A1:A2*2"', "'formulaarray' is not supported"),
    ("ActiveWindow.SplitRow = 1", "'activewindow' is not supported"),
    ('Range("A1").Font.Shadow = True', "'shadow' is not supported"),
    ("Selection.Font.Shadow = True", "'shadow' is not supported"),
    ("ActiveCell.Interior.Pattern = 17", "'pattern' is not supported"),
    ('Set r = Range("A2")\nr.Locked = False', "'locked' is not supported"),
    ("Set ws = ActiveSheet\nws.Tab.Color = 255", "'tab' is not supported"),
    ('MkDir "x"', "SECURITY: blocked external VBA effect: 'mkdir' as a bare statement (no Call keyword or "
                  "parentheses) is not supported and was skipped"),
    ('Set fso = CreateObject("Scripting.FileSystemObject")',
     "SECURITY: blocked external VBA effect: 'Set fso = createobject ...' targets an unmodeled object expression "
     "and was skipped"),
])
def test_a_statement_that_cannot_act_fails_the_run(tmp_path, statement, failure):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError) as info:
        vm.run(f'Sub Main()\nRange("A1").Value = 1\n{statement}\nRange("A3").Value = 3\nEnd Sub\n', "Main")
    assert str(info.value) == failure
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert [(c.coordinate, c.value) for row in ws.iter_rows() for c in row if c.value is not None] == [("A1", 1)]


def test_names_a_macro_defines_are_saved_and_computed_after_reloading(tmp_path):
    """A name made with Range().Name refers to its range on its own sheet and one made with Names.Add
    is a workbook-level name; formulas on another sheet use both; the saved workbook.xml defines them,
    korvane reloads and recalculates through them, and so does LibreOffice where it is installed."""
    vm = korvane.Vm()
    vm.run("""Sub Main()
    ActiveSheet.Name = "My Data"
    Range("A2").Value = 3
    Range("B2").Value = 4
    Range("A2:B2").Name = "Pair"
    ActiveWorkbook.Names.Add Name:="Rate", RefersTo:="=0.5"
    Names.Add "Base", "='My Data'!$A$2"
    Sheets.Add.Name = "Report"
    Range("A1").Formula = "=SUM(Pair)*Rate"
    Range("A2").Formula = "=Base+Rate"
End Sub""", "Main")
    vm.recalculate()
    assert vm.get_range("A1:A2", sheet="report") == [[3.5], [3.5]]
    out = tmp_path / "names.xlsx"
    vm.save_workbook(str(out))

    root = ElementTree.fromstring(zipfile.ZipFile(out).read("xl/workbook.xml"))
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    assert [child.tag.split("}")[1] for child in root][:2] == ["sheets", "definedNames"]
    assert {d.get("name"): d.text for d in root.findall("m:definedNames/m:definedName", ns)} == {
        "Pair": "'My Data'!$A$2:$B$2", "Rate": "0.5", "Base": "'My Data'!$A$2"}

    again = korvane.load_workbook(str(out))
    again.set_range("A2", [[10]], sheet="my data")
    again.recalculate()
    assert again.get_range("A1:A2", sheet="report") == [[7], [10.5]]

    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    res = subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(tmp_path / "lo"), str(out)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    # The saved formulas carry no computed values, so these are LibreOffice's own results.
    report = openpyxl.load_workbook(tmp_path / "lo" / "names.xlsx", data_only=True)["Report"]
    assert [report["A1"].value, report["A2"].value] == [3.5, 3.5]
