"""Vm.data_validations, add_data_validation and remove_data_validation: check order and texts,
sqref splitting, renumbering, and the rules read back from saved files by openpyxl and opened by
LibreOffice."""
import subprocess

import openpyxl
import pytest
from openpyxl.worksheet.datavalidation import DataValidation

import korvane
from test_file_syntax_oracle import soffice

BOUNDS = "sqref area exceeds sheet bounds (max row 1048576, max col 16384), got row {}, col {}"


def fresh():
    v = korvane.Vm()
    v.set_cell(1, 1, 1)
    return v


@pytest.mark.parametrize("sqref,sheet,message", [
    # A blank sqref is refused before the sheet is looked at.
    ("", "Nope", 'sqref must not be empty: ""'),
    (" \t\n ", "Nope", 'sqref must not be empty: " \\t\\n "'),
    # Area checks run in order before the bounds check and before the sheet.
    ("A1:A3,C1", "Nope", 'multi-area address not supported: "A1:A3,C1"'),
    ("A1 B0 C1:A1", None, 'invalid range address (row/column must be >= 1): "B0"'),
    ("A1 C3:B1 Q", None, 'reversed range address: "C3:B1"'),
    ("A1 ?? ", None, 'invalid range address: "??"'),
    ("A1:A1048577 XFE1", "Nope", BOUNDS.format(1048577, 1)),
    ("A1 B1:XFE2", None, BOUNDS.format(2, 16385)),
    ("A1", "Nope", "Sheet 'Nope' not found"),
])
def test_add_refusals_in_check_order(sqref, sheet, message):
    v = fresh()
    with pytest.raises(ValueError) as e:
        v.add_data_validation(sqref, "list", sheet=sheet)
    assert str(e.value) == message
    assert v.data_validations() == []


@pytest.mark.parametrize("call,exc,word", [
    (lambda v: v.add_data_validation(5, "list"), TypeError, "sqref"),
    (lambda v: v.add_data_validation("A1", None), TypeError, "validation_type"),
    (lambda v: v.add_data_validation("A1", "list", allow_blank=1), TypeError, "allow_blank"),
    (lambda v: v.add_data_validation("A1", "list", prompt=3), TypeError, "prompt"),
    (lambda v: v.remove_data_validation(-1), OverflowError, "index"),
    (lambda v: v.remove_data_validation(2**64), OverflowError, "index"),
    (lambda v: v.remove_data_validation("0"), TypeError, "index"),
])
def test_argument_types(call, exc, word):
    with pytest.raises(exc, match=word):
        call(fresh())


def test_areas_split_on_any_white_space_and_listed_one_by_one():
    v = fresh()
    assert v.add_data_validation("A1:A10  \t C1:C10\nD4\r\n$E$1:$F$2", "list", "between", '"a,b"') == 0
    assert v.add_data_validation("B2", "whole") == 1
    # The far corner of the sheet is inside the bounds.
    assert v.add_data_validation("XFD1048576", "custom", formula1="TRUE") == 2
    rules = v.data_validations()
    assert [r["sqref"] for r in rules] == [["A1:A10", "C1:C10", "D4", "E1:F2"], ["B2"], ["XFD1048576"]]
    assert list(rules[0]) == ["validation_type", "operator", "formula1", "formula2", "allow_blank", "prompt_title",
                              "prompt", "error_style", "error_title", "error", "sqref"]
    assert rules[0] == {"validation_type": "list", "operator": "between", "formula1": '"a,b"', "formula2": None,
                        "allow_blank": True, "prompt_title": None, "prompt": None, "error_style": None,
                        "error_title": None, "error": None, "sqref": ["A1:A10", "C1:C10", "D4", "E1:F2"]}


def test_texts_stored_as_given_on_the_named_sheet_only():
    v = fresh()
    v.set_sheet("Data")
    v.set_sheet("Sheet1")
    # The type, operator and error style are words of the file format, taken in any case and
    # stored as the format spells them; the other texts are stored as given.
    i = v.add_data_validation("A1", "TextLength", "NOTBETWEEN", "1", "2", allow_blank=False, prompt_title="T",
                              prompt="P", error_style="Information", error_title="ET", error="E", sheet="DATA")
    assert i == 0 and v.active_sheet() == "sheet1"
    assert v.data_validations() == []
    assert v.data_validations(sheet="data") == [{
        "validation_type": "textLength", "operator": "notBetween", "formula1": "1", "formula2": "2",
        "allow_blank": False, "prompt_title": "T", "prompt": "P", "error_style": "information", "error_title": "ET",
        "error": "E", "sqref": ["A1"]}]
    for kwargs, word in [({"validation_type": "lsit"}, "validation_type"),
                         ({"validation_type": "list", "operator": "sideways"}, "operator"),
                         ({"validation_type": "list", "error_style": "odd"}, "error_style")]:
        with pytest.raises(ValueError, match=f"^{word} must be one of "):
            v.add_data_validation("A1", **kwargs)
    assert len(v.data_validations(sheet="data")) == 1
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        v.data_validations(sheet="Nope")


@pytest.mark.parametrize("field", ["validation_type", "operator", "formula1", "formula2", "prompt_title", "prompt",
                                   "error_style", "error_title", "error"])
def test_text_a_file_cannot_carry_is_refused(field):
    v = fresh()
    kwargs = {"validation_type": "list", field: "a\x01b"}
    with pytest.raises(ValueError) as e:
        v.add_data_validation("A1", **kwargs)
    if field in ("validation_type", "operator", "error_style"):  # words of the file format
        assert str(e.value).startswith(f"{field} must be one of ")
        return
    assert str(e.value) == f"{field} contains a character that cannot be stored in a workbook file: U+0001"
    assert v.data_validations() == []
    # Tabs and line breaks are characters a file can hold.
    kwargs[field] = "a\tb\nc"
    assert v.add_data_validation("A1", **kwargs) == 0


def test_removal_renumbers_and_reports_counts():
    v = fresh()
    v.set_sheet("Data")
    with pytest.raises(ValueError, match="^sheet 'data' has no data validation rules$"):
        v.remove_data_validation(0)
    for t in ("list", "whole", "date"):
        v.add_data_validation("A1", t)
    v.remove_data_validation(0)
    assert [r["validation_type"] for r in v.data_validations()] == ["whole", "date"]
    with pytest.raises(ValueError) as e:
        v.remove_data_validation(3)
    assert str(e.value) == "data validation index 3 out of range (sheet 'data' has 2 rule(s))"
    v.remove_data_validation(1)
    v.remove_data_validation(0)
    assert v.data_validations() == []
    # A sheet whose rules were all removed still has its (empty) list.
    with pytest.raises(ValueError) as e:
        v.remove_data_validation(0)
    assert str(e.value) == "data validation index 0 out of range (sheet 'data' has 0 rule(s))"
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        v.remove_data_validation(0, sheet="Nope")


def lo_ods_values(path, tmp_path):
    """Converts a saved workbook to .ods with LibreOffice and returns the cell values of its sheets
    by tab position, read back with korvane's .ods reader."""
    out = tmp_path / "lo"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "ods", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    ods = korvane.load_workbook(str(out / (path.stem + ".ods")))
    return [ods.get_sheet(name) for name in ods.sheet_names()]


def test_rules_of_a_loaded_file_and_save_round_trip(tmp_path):
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.cell(r, 1, r * 10)
        ws.cell(r, 2, f"t{r}")
    ws.add_data_validation(DataValidation(sqref="D1:D3"))  # no type attribute
    ws.add_data_validation(DataValidation(type="whole", operator="greaterThan", formula1="5", sqref="A1:A5"))
    wb.create_sheet("Other")["A1"] = "x"
    wb.save(src)

    v = korvane.load_workbook(str(src))
    assert [(r["validation_type"], r["operator"], r["sqref"]) for r in v.data_validations()] == [
        ("none", None, ["D1:D3"]), ("whole", "greaterThan", ["A1:A5"])]
    v.remove_data_validation(0)
    v.add_data_validation("B1:B5 C2", "list", formula1='"t1,t2"', prompt="Pick\none", error_style="warning",
                          error_title="Bad", error="Not & <allowed>")
    v.add_data_validation("C1", "decimal", "between", "0", "1.5", allow_blank=False, prompt_title="Range")
    v.add_data_validation("A1", "date", "lessThan", "45000", sheet="Other")
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))

    back = openpyxl.load_workbook(out)
    got = [(d.type, d.operator, d.formula1, d.formula2, str(d.sqref), d.allow_blank, d.showInputMessage,
            d.showErrorMessage, d.promptTitle, d.prompt, d.errorStyle, d.errorTitle, d.error)
           for d in back["Data"].data_validations.dataValidation]
    assert got == [
        ("whole", "greaterThan", "5", None, "A1:A5", False, False, False, None, None, None, None, None),
        ("list", None, '"t1,t2"', None, "B1:B5 C2", True, True, True, None, "Pick\none", "warning", "Bad",
         "Not & <allowed>"),
        ("decimal", "between", "0", "1.5", "C1", False, True, True, "Range", None, None, None, None),
    ]
    other = [(d.type, d.operator, d.formula1, str(d.sqref)) for d in back["Other"].data_validations.dataValidation]
    assert other == [("date", "lessThan", "45000", "A1")]
    # Reloading gives the same rules as the interpreter had before the save.
    assert korvane.load_workbook(str(out)).data_validations(sheet="Data") == v.data_validations(sheet="Data")

    ods = lo_ods_values(out, tmp_path)
    assert ods == [v.get_sheet("data"), v.get_sheet("other")]
