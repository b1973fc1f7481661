"""Sheet statements on a loaded workbook, read back through `kvtool vba-run --workbook W --dump`."""
import json

import openpyxl
import pytest

from conftest import run_kvtool


@pytest.fixture
def book(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "head"
    wb.create_sheet("Summary")
    wb.create_sheet("Archive")
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return path


def vba_run(tmp_path, book, body, *extra):
    src = tmp_path / "main.bas"
    src.write_text("Sub Main()\n" + body + "\nEnd Sub\n")
    proc = run_kvtool("vba-run", src, "Main", "--workbook", book, *extra)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def test_dump_prints_the_workbook_as_model_dump_does(tmp_path, book):
    out = vba_run(tmp_path, book, "", "--dump")
    model = json.loads(run_kvtool("model-dump", book).stdout)["workbook"]
    assert out["workbook"] == model
    assert "workbook" not in vba_run(tmp_path, book, "")


def test_sheet_statements_on_a_loaded_workbook(tmp_path, book):
    body = "\n".join([
        "Sheets.Add",                                    # three sheets: the new one is sheet4
        "Sheets(2).Range(\"B2\").Value = 7",             # the second tab: Summary
        "Sheets(\"Archive\").Protect",
        "Sheets(\"Summary\").Protect UserInterfaceOnly:=True",
        "On Error Resume Next",
        "Sheets(\"Archiv\").Delete",
        "Debug.Print Err.Description",
        "On Error GoTo 0",
        "With Sheets(\"Summary\")",
        "Range(\"C3\").Value = 8",
        "Range(\"A1:B2\").AutoFilter",
        "End With",
    ])
    out = vba_run(tmp_path, book, body, "--dump")
    (run,) = out["runs"]
    assert run["ok"], run["failure"]
    assert run["debug_print"] == ["Sheet 'Archiv' not found"]
    wb = out["workbook"]
    assert wb["order"] == ["data", "summary", "archive", "sheet4"]
    assert wb["active"] == "sheet4"  # Sheets.Add made the new sheet active
    assert wb["structural_edit_made"] is False
    sheets = {s["key"]: s for s in wb["sheets"]}
    assert sheets["archive"]["protected"] is True
    assert sheets["summary"]["protected"] is False
    assert sheets["summary"]["autofilter"]["ref"] == "A1:B2"
    assert {k: v["value"] for k, v in sheets["summary"]["cells"].items()} == {"B2": 7, "C3": 8}


def test_deleting_a_sheet_flags_the_structural_edit(tmp_path, book):
    out = vba_run(tmp_path, book, "Sheets(\"archive\").Delete", "--dump")
    assert out["runs"][0]["ok"]
    assert out["workbook"]["order"] == ["data", "summary"]
    assert out["workbook"]["structural_edit_made"] is True


def test_range_edits_on_a_loaded_workbook(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, v in enumerate([5, 9, 2, 7, 1], start=1):
        ws.cell(r, 1, v)
    ws["B1"] = "=SUM(A1:A5)"
    ws.merge_cells("C2:D3")
    wb.create_sheet("Other")["A1"] = "=Data!A5"
    path = tmp_path / "edits.xlsx"
    wb.save(path)
    body = "\n".join([
        "Rows(2).Delete",                                   # A: 5, 2, 7, 1
        "Range(\"A1:A2\").Copy Destination:=Range(\"F1\")",
        "Range(\"A1:A4\").Sort Key1:=Range(\"A1\"), Order1:=xlDescending",
        "Columns(1).Insert",
        "Application.CutCopyMode = False",
        "On Error Resume Next",
        "Range(\"H1\").Paste",
        "Debug.Print Err.Description",
    ])
    out = vba_run(tmp_path, path, body, "--dump")
    (run,) = out["runs"]
    assert run["ok"], run["failure"]
    assert run["debug_print"] == ["Paste error: Clipboard is empty"]
    sheets = {s["key"]: s for s in out["workbook"]["sheets"]}
    data = sheets["data"]
    values = {k: v["value"] for k, v in data["cells"].items()}
    assert [values[f"B{r}"] for r in range(1, 5)] == [7, 5, 2, 1]
    assert values["G1"] == 5 and values["G2"] == 2
    assert data["cells"]["C1"]["formula"] == "SUM(B1:B4)"
    assert data["merged_ranges"] == ["D2:E2"]  # C2:D3 loses row 2, then moves right
    assert sheets["other"]["cells"]["A1"]["formula"] == "Data!B4"


def test_a_statement_after_a_colon_runs_after_inserts_sorts_and_protection(tmp_path, book):
    """Insert, Sort and Protect read their arguments to the end of their own statement: what
    follows a colon on the same line runs (a protected sheet then refuses the write)."""
    body = "\n".join([
        "Range(\"A2\").Value = 3: Range(\"A3\").Value = 8",
        "Rows(1).Insert: Range(\"B1\").Value = \"after insert\"",
        "Range(\"A2:A4\").Sort Key1:=Range(\"A2\"), Order1:=xlDescending: Range(\"C1\").Value = \"after sort\"",
        "Range(\"A2\").EntireRow.Insert Shift:=xlDown: Range(\"D1\").Value = \"after row insert\"",
        "ActiveSheet.Protect Password:=\"pw\": Range(\"E1\").Value = \"refused\"",
    ])
    out = vba_run(tmp_path, book, body, "--dump")
    (run,) = out["runs"]
    assert not run["ok"] and "protected" in run["failure"]
    cells = {s["key"]: s for s in out["workbook"]["sheets"]}["data"]["cells"]
    values = {k: v["value"] for k, v in cells.items()}
    # head, 3, 8 sorted descending (a text sorts after the numbers), then moved down a row.
    assert values == {"B1": "after insert", "C1": "after sort", "D1": "after row insert",
                      "A3": "head", "A4": 8, "A5": 3}


def test_with_a_sheet_by_index_or_expression_and_added_sheets_places(tmp_path, book):
    # With Sheets(2) and With Worksheets(i) designate the sheet by its position (they failed to
    # parse, as only a quoted name was read); Worksheets.Add Before:= and After:= place the new
    # sheet there and make it the active sheet.
    body = "\n".join([
        "Dim i, log",
        "i = 3",
        "With Sheets(2)",
        "    .Range(\"B2\").Value = 7",
        "    log = .Name",
        "End With",
        "With Worksheets(i)",
        "    .Cells(1, 1).Value = \"x\"",
        "    log = log & \",\" & .Name & \",\" & .Index",
        "End With",
        "Worksheets.Add Before:=Sheets(1)",
        "log = log & \",\" & ActiveSheet.Name & ActiveSheet.Index",
        "Worksheets.Add After:=Sheets(Sheets.Count)",
        "log = log & \",\" & ActiveSheet.Name & ActiveSheet.Index",
        "Debug.Print log",
    ])
    out = vba_run(tmp_path, book, body, "--dump")
    (run,) = out["runs"]
    assert run["ok"], run["failure"]
    assert run["debug_print"] == ["Summary,Archive,3,Sheet41,Sheet55"]
    wb = out["workbook"]
    assert wb["order"] == ["sheet4", "data", "summary", "archive", "sheet5"]
    assert wb["active"] == "sheet5"
    sheets = {s["key"]: s for s in wb["sheets"]}
    assert {k: v["value"] for k, v in sheets["summary"]["cells"].items()} == {"B2": 7}
    assert {k: v["value"] for k, v in sheets["archive"]["cells"].items()} == {"A1": "x"}


def test_worksheets_add_count_names_and_places_the_sheets(tmp_path, book):
    # Count:=2 adds two sheets side by side, named as a spreadsheet program names new sheets
    # (Sheet4, Sheet5 after three sheets; a name in use in any case is skipped), and the last of
    # them becomes the active sheet, as LibreOffice's VBA gives.
    body = "\n".join([
        "Sheets(\"Archive\").Name = \"SHEET5\"",
        "Worksheets.Add After:=Sheets(1), Count:=2",
        "Debug.Print ActiveSheet.Name, ActiveSheet.Index, Worksheets.Count",
    ])
    out = vba_run(tmp_path, book, body, "--dump")
    (run,) = out["runs"]
    assert run["ok"], run["failure"]
    assert run["debug_print"] == ["Sheet6\t3\t5"]
    assert [s["name"] for s in out["sheets"]] == ["Data", "Sheet4", "Sheet6", "Summary", "SHEET5"]
    assert out["workbook"]["active"] == "sheet6"
