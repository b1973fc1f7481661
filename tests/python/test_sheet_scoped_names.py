"""Sheet-scoped defined names in a workbook whose tabs include a chart sheet. A name's
localSheetId is a tab position that counts every sheet of the workbook, chart sheets included:
a name belongs to the sheet at that tab, for formulas, macros, sheet edits and the save alike."""
import html
import json
import re
import zipfile

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.workbook.defined_name import DefinedName

import korvane

NAME_ERROR = korvane.ExcelError("#NAME?")


def names_book(path):
    """Tabs Sheet1, Chart1 (a chart sheet), Second, Sheet4, shared, Table; local_thing is Second's
    name for its B1:B9 (1..9), answer is shared's name for its A1 (42). The same formula stands on
    the sheet that owns the name and on one that does not."""
    wb = openpyxl.Workbook()
    first = wb.active
    first.title = "Sheet1"
    for i in range(1, 10):
        first.cell(i, 1, i * 100)
    chart = BarChart()
    chart.add_data(Reference(first, min_col=1, min_row=1, max_row=9))
    wb.create_chartsheet("Chart1").add_chart(chart)
    second = wb.create_sheet("Second")
    for i in range(1, 10):
        second.cell(i, 2, i)
    second["C1"] = "=SUM(local_thing)"
    wb.create_sheet("Sheet4")["C1"] = "=SUM(local_thing)"
    shared = wb.create_sheet("shared")
    shared["A1"], shared["B1"] = 42, "=answer"
    wb.create_sheet("Table")["B1"] = "=answer"
    second.defined_names.add(DefinedName("local_thing", attr_text="Second!$B$1:$B$9"))
    shared.defined_names.add(DefinedName("answer", attr_text="shared!$A$1"))
    wb.save(path)
    # openpyxl numbers the names among the worksheets only; the file format counts every tab.
    with zipfile.ZipFile(path) as z:
        parts = {i.filename: z.read(i.filename) for i in z.infolist()}
    text = parts["xl/workbook.xml"].decode()
    text = text.replace('name="local_thing" localSheetId="1"', 'name="local_thing" localSheetId="2"')
    text = text.replace('name="answer" localSheetId="3"', 'name="answer" localSheetId="4"')
    assert 'localSheetId="2"' in text and 'localSheetId="4"' in text
    parts["xl/workbook.xml"] = text.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def scoped_names(path):
    """(name, tab name, text) of each sheet-scoped name of a saved workbook, by its tab order."""
    with zipfile.ZipFile(path) as z:
        text = z.read("xl/workbook.xml").decode()
    tabs = re.findall(r'<sheet [^>]*?name="([^"]*)"', text)
    names = re.findall(r'<definedName name="([^"]*)" localSheetId="(\d+)"[^>]*>([^<]*)</definedName>', text)
    return sorted((name, tabs[int(local)], html.unescape(body)) for name, local, body in names)


def results(vm, cells):
    """The values of {sheet: cell} after a recalculation."""
    vm.recalculate()
    return {sheet: vm.get_range(cell, sheet=sheet)[0][0] for sheet, cell in cells.items()}


def recalc_values(doc, cells):
    """The values of {sheet: cell} in a document of kvtool recalc."""
    sheets = {sheet["name"]: sheet["cells"] for sheet in doc["sheets"]}
    return {sheet: sheets[sheet][cell]["value"] for sheet, cell in cells.items()}


LOADED = {"Second": "C1", "Sheet4": "C1", "shared": "B1", "Table": "B1"}


def test_a_scoped_name_belongs_to_the_tab_its_id_counts(tmp_path, kvtool):
    path = tmp_path / "names.xlsx"
    names_book(path)
    expected = {"Second": 45, "Sheet4": NAME_ERROR, "shared": 42, "Table": NAME_ERROR}
    assert results(korvane.load_workbook(str(path)), LOADED) == expected
    # The command line's recalculation reads the names the same way.
    doc = json.loads(kvtool("recalc", path, check=True).stdout)
    assert recalc_values(doc, LOADED) == {s: getattr(v, "code", v) for s, v in expected.items()}


@pytest.mark.parametrize("active, expected", [("Second", 45), ("Sheet4", None)])
def test_a_macro_reaches_the_name_from_its_own_sheet(tmp_path, active, expected):
    path = tmp_path / "names.xlsx"
    names_book(path)
    vm = korvane.load_workbook(str(path))
    vm.set_sheet(active)
    code = """Sub M()
    On Error Resume Next
    Worksheets("Table").Range("D1").Value = Application.WorksheetFunction.Sum(Range("local_thing"))
End Sub"""
    vm.run(code, "M")
    assert vm.get_range("D1", sheet="Table") == [[expected]]


def test_sheet_edits_and_the_save_keep_each_name_on_its_sheet(tmp_path):
    path, out = tmp_path / "names.xlsx", tmp_path / "edited.xlsx"
    names_book(path)
    vm = korvane.load_workbook(str(path))
    vm.set_sheet("Front", 0)
    vm.move_sheet("Second", 5)
    vm.rename_sheet("shared", "Common")
    vm.copy_sheet("Second", "Second copy")
    vm.delete_sheet("Sheet1")
    edited = {"Second": "C1", "Common": "B1", "Table": "B1", "Sheet4": "C1"}
    expected = {"Second": 45, "Common": 42, "Table": NAME_ERROR, "Sheet4": NAME_ERROR}
    assert results(vm, edited) == expected
    vm.save_workbook(str(out))

    assert scoped_names(out) == [("answer", "Common", "Common!$A$1"), ("local_thing", "Second", "Second!$B$1:$B$9"),
                                 ("local_thing", "Second copy", "'Second copy'!$B$1:$B$9")]
    assert "Chart1" in openpyxl.load_workbook(out).sheetnames
    back = korvane.load_workbook(str(out))
    assert results(back, {**edited, "Second copy": "C1"}) == {**expected, "Second copy": 45}
