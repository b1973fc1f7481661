"""An undo or an aborted transaction that reaches back past rows or columns inserted or deleted,
or cells cut and pasted, takes that edit back whole: the cells return to their places and so do
the links, conditional formats, validations and defined names over them, in the model and in the
saved file (which LibreOffice opens and writes back). Before, the cells went back while the save
still replayed the edit on everything else, so the file had cells in their old places under
shifted links, formats and names."""

import openpyxl
import pytest
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

import korvane
from test_move_notes_links import libreoffice_roundtrip


def source_book(path):
    """Sheet S: 1..5 in A1:A5, a link on B3, a conditional format over A2:A4, a whole-number
    validation on C4 and a workbook name Total for S!$A$1:$A$5; sheet T is empty."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 6):
        s.cell(r, 1, r)
    s["B3"] = "link"
    s["B3"].hyperlink = "https://example.com/b3"
    fill = PatternFill("solid", start_color="FFFF00", end_color="FFFF00")
    s.conditional_formatting.add("A2:A4", FormulaRule(formula=["A2>2"], fill=fill))
    dv = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
    dv.add("C4")
    s.add_data_validation(dv)
    wb.defined_names["Total"] = DefinedName("Total", attr_text="S!$A$1:$A$5")
    wb.create_sheet("T")
    wb.save(path)


def layout(path):
    wb = openpyxl.load_workbook(path)
    s = wb["S"]
    return {
        "values": [s.cell(r, 1).value for r in range(1, 8)],
        "links": {c.coordinate: c.hyperlink.target for row in s.iter_rows() for c in row if c.hyperlink},
        "formats": sorted(str(cf.sqref) for cf in s.conditional_formatting),
        "validations": sorted(str(d.sqref) for d in s.data_validations.dataValidation),
        "total": wb.defined_names["Total"].attr_text.replace("'", ""),
        "T formats": sorted(str(cf.sqref) for cf in wb["T"].conditional_formatting),
    }


def abort_after_row_insert(v):
    v.begin_transaction()
    v.insert_rows(1, 2, sheet="S")
    v.set_cell(1, 1, "inside")
    assert v.abort_transaction() is True


def undo_past_column_delete(v):
    v.set_cell(10, 5, "x")  # the snapshot the undo restores
    v.delete_cols(1, 1, sheet="S")
    assert v.undo() is True


def undo_past_move(v):
    v.set_cell(10, 5, "x")
    v.move_range("A1:C5", 2, 3, sheet="S")
    assert v.undo() is True


def undo_cut_to_another_sheet(v):
    v.run('Sub M()\nSheets("S").Range("A1:C5").Cut Sheets("T").Range("D1")\nEnd Sub', "M")
    assert v.undo() is True


@pytest.mark.parametrize("take_back", [abort_after_row_insert, undo_past_column_delete, undo_past_move,
                                       undo_cut_to_another_sheet],
                         ids=["abort_row_insert", "undo_column_delete", "undo_move", "undo_cut_to_sheet"])
def test_taken_back_edit_leaves_the_saved_file_as_before(tmp_path, take_back):
    src = tmp_path / "src.xlsx"
    source_book(src)
    before = layout(src)
    v = korvane.load_workbook(str(src))
    take_back(v)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    assert layout(out) == before
    assert layout(libreoffice_roundtrip(out, tmp_path / "lo", tmp_path / "profile")) == before


def test_redo_brings_the_edit_back_whole(tmp_path):
    src = tmp_path / "src.xlsx"
    source_book(src)
    v = korvane.load_workbook(str(src))
    v.set_cell(10, 5, "x")
    v.insert_rows(1, 2, sheet="S")
    assert v.undo() is True and v.redo() is True
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    shifted = {"values": [None, None, 1, 2, 3, 4, 5], "links": {"B5": "https://example.com/b3"},
               "formats": ["A4:A6"], "validations": ["C6"], "total": "S!$A$3:$A$7", "T formats": []}
    assert layout(out) == shifted


def test_undo_refused_once_sheets_changed_after_the_edit(tmp_path):
    # The snapshot cannot take back rows inserted before a sheet was added: undo and abort refuse
    # and change nothing, so the save still shows the insertion consistently.
    src = tmp_path / "src.xlsx"
    source_book(src)
    v = korvane.load_workbook(str(src))
    v.begin_transaction()
    v.insert_rows(1, 2, sheet="S")
    v.set_sheet("Later")
    with pytest.raises(RuntimeError, match="cannot take back the rows, columns or cells moved since that edit"):
        v.abort_transaction()
    assert v.commit_transaction() is True
    with pytest.raises(RuntimeError, match="sheets were added, removed, renamed or moved after them"):
        v.undo()
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    assert layout(out)["links"] == {"B5": "https://example.com/b3"}
    assert layout(out)["values"][:3] == [None, None, 1]
