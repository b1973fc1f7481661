"""Sheets added in the session receiving cut cells, against LibreOffice making the same edits
through UNO (lo_uno_edits.py: add_sheet, cut, insert_rows, rename_sheet, under the system Python
that python3-uno installs into).

Each sequence adds sheets, cuts cells that carry a note and links from a loaded sheet to an added
one (and on from there), inserts rows and renames sheets; korvane makes the same edits through a
macro and its Python API. Both save, and the two files must hold the same sheets, in the same
order, with the same values, notes and links on the same cells."""
import pytest

import korvane
from test_move_notes_links import added_sheet_book, sheet_contents
from uno_jobs import run_uno_jobs, skip_without_uno

# (label, edits). Edits: ("add_sheet", name, after), ("cut", sheet, [first_row, first_col,
# last_row, last_col], to, [row, col]), ("insert_rows", sheet, at, count), ("rename_sheet",
# sheet, new name). The source has S (values in A1:A4, a note on A2, links on A3 and A4, a
# note on E1) and T (a note on E1).
SEQUENCES = [
    ("cut_onto_added_then_rows", [
        ("add_sheet", "N", "S"),
        ("cut", "S", [1, 1, 4, 1], "N", [1, 3]),
        ("insert_rows", "N", 2, 1),
        ("insert_rows", "S", 1, 2),
    ]),
    ("rows_then_cut_onto_added", [
        ("add_sheet", "N", "T"),
        ("insert_rows", "N", 1, 3),
        ("cut", "S", [2, 1, 4, 1], "N", [2, 2]),
        ("insert_rows", "N", 3, 1),
    ]),
    ("added_on_to_loaded", [
        ("add_sheet", "N", "S"),
        ("cut", "S", [1, 1, 4, 1], "N", [1, 3]),
        ("insert_rows", "N", 1, 1),
        ("cut", "N", [2, 3, 5, 3], "T", [3, 2]),
        ("insert_rows", "T", 2, 1),
    ]),
    ("added_to_added_and_renamed", [
        ("add_sheet", "N", "S"),
        ("add_sheet", "M", "N"),
        ("cut", "S", [2, 1, 3, 1], "N", [4, 4]),
        ("rename_sheet", "N", "Renamed"),
        ("cut", "Renamed", [4, 4, 5, 4], "M", [1, 1]),
        ("insert_rows", "M", 1, 2),
        ("rename_sheet", "M", "Last"),
    ]),
]


def a1(row, col):
    letters = ""
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(ord("A") + rem) + letters
    return f"{letters}{row}"


def korvane_edits(v, edits):
    for edit in edits:
        kind = edit[0]
        if kind == "add_sheet":
            _, name, after = edit
            v.run(f'Sub A()\nWorksheets.Add(After:=Worksheets("{after}")).Name = "{name}"\nEnd Sub', "A")
        elif kind == "cut":
            _, sheet, (r1, c1, r2, c2), to, (row, col) = edit
            v.run(f'Sub C()\nSheets("{to}").Activate\nSheets("{sheet}").Range("{a1(r1, c1)}:{a1(r2, c2)}").Cut '
                  f'Sheets("{to}").Range("{a1(row, col)}")\nEnd Sub', "C")
        elif kind == "insert_rows":
            _, sheet, at, count = edit
            v.insert_rows(at, count, sheet=sheet)
        elif kind == "rename_sheet":
            _, sheet, new_name = edit
            v.rename_sheet(sheet, new_name)
        else:
            raise AssertionError(kind)


def uno_ops(edits):
    ops = []
    for edit in edits:
        kind = edit[0]
        if kind == "add_sheet":
            ops.append({"op": kind, "sheet": edit[1], "after": edit[2]})
        elif kind == "cut":
            ops.append({"op": kind, "sheet": edit[1], "block": edit[2], "to": edit[3], "at": edit[4]})
        elif kind == "insert_rows":
            ops.append({"op": kind, "sheet": edit[1], "at": edit[2], "count": edit[3]})
        elif kind == "rename_sheet":
            ops.append({"op": kind, "sheet": edit[1], "to": edit[2]})
        else:
            raise AssertionError(kind)
    return ops


@pytest.fixture(scope="module")
def libreoffice_results(tmp_path_factory):
    """{label: the file LibreOffice stored after the sequence}, all made in one office."""
    skip_without_uno()
    tmp = tmp_path_factory.mktemp("lo_sheet_edits")
    src = tmp / "src.xlsx"
    added_sheet_book(src)
    jobs = [{"input": str(src), "output": str(tmp / f"{label}.xlsx"), "ops": uno_ops(edits)}
            for label, edits in SEQUENCES]
    results = run_uno_jobs(tmp, jobs)
    assert [r["error"] for r in results] == [None] * len(jobs)
    return {label: tmp / f"{label}.xlsx" for label, _ in SEQUENCES}


@pytest.mark.parametrize("label,edits", SEQUENCES, ids=[label for label, _ in SEQUENCES])
def test_cut_cells_on_added_sheets_match_libreoffice(tmp_path, libreoffice_results, label, edits):
    src = tmp_path / "src.xlsx"
    added_sheet_book(src)
    v = korvane.load_workbook(str(src))
    korvane_edits(v, edits)
    out = tmp_path / "korvane.xlsx"
    v.save_workbook(str(out))
    theirs = sheet_contents(libreoffice_results[label])
    ours = sheet_contents(out)
    assert list(ours) == list(theirs)
    for sheet in theirs:
        assert ours[sheet] == theirs[sheet], sheet
    # Every note and link of the source is somewhere, once: a comparison of two files that
    # both lost them would pass.
    def count(contents):
        return sum(len(notes) + len(links) for _, notes, links in contents.values())

    assert count(ours) == count(sheet_contents(src))
