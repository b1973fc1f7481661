"""Notes of cells cut to another sheet (Range.Cut with a destination there) go with them into the
saved file, as in Excel: the note of a cut cell, with its VML shape and its comment thread, lands
on the receiving sheet (which gets a comments part, a VML drawing and relationships where it had
none), a note on a cell the cut lands on goes, other notes stay, and a sheet left with no note
loses those parts. The hyperlink relationship of a link that left a sheet leaves its
relationships. Undo and abort take all of it back. Before, the notes stayed on the source over
empty cells and the receiving sheet kept its own on the landing cells. Sources are written by
openpyxl and by LibreOffice; LibreOffice reads the notes of each saved file."""
import posixpath
import re
import zipfile

import openpyxl
import pytest
from openpyxl.comments import Comment

import korvane
from test_move_notes_links import CROSS_CUT, libreoffice_roundtrip
from test_move_rename_copy import FIRST, REPLY, thread_workbook
from test_save_libreoffice_roundtrip import describe, package_faults


def notes_book(path, target):
    """Sheet S: 1..4 in A1:A4, notes on A2 (by Ann) and A3 (by Bob, with an outside link), which
    the cut takes to T!C2:C3, and unless `target` is "source_emptied" a note on E1 that stays.
    Sheet T: with `target` "with_notes" (or "source_emptied") a note by Cy on C2, where the cut
    lands, and one by Bob on E1 that stays; with "without_notes" no note and no relationship part."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    t = wb.create_sheet("T")
    for r in range(1, 5):
        s.cell(r, 1, r)
    s["A2"].comment = Comment("moving", "Ann")
    s["A3"].comment = Comment("moving too", "Bob")
    s["A3"].hyperlink = "https://example.com/moving"
    if target != "source_emptied":
        s["E1"].comment = Comment("stays on S", "Ann")
    if target != "without_notes":
        t["C2"] = 9
        t["C2"].comment = Comment("replaced", "Cy")
        t["E1"].comment = Comment("stays on T", "Bob")
    wb.save(path)


def notes_by_sheet(path):
    """{sheet: {cell: (text, author)}} as openpyxl reads them."""
    wb = openpyxl.load_workbook(path)
    return {ws.title: {c.coordinate: (c.comment.text.strip(), c.comment.author.strip())
                       for row in ws.iter_rows() for c in row if c.comment} for ws in wb.worksheets}


def sheet_relationships(path):
    """{sheet: (relationship types and targets of its part, the r:ids its part names that its
    relationships lack)}."""
    out = {}
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        book = re.findall(r'<sheet name="([^"]*)"[^>]*r:id="([^"]*)"', z.read("xl/workbook.xml").decode())
        targets = dict(re.findall(r'Id="([^"]*)"[^>]*Target="([^"]*)"', z.read("xl/_rels/workbook.xml.rels").decode()))
        for sheet, rid in book:
            part = posixpath.normpath(posixpath.join("xl", targets[rid].lstrip("/")))
            rels_name = posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels")
            rels = z.read(rels_name).decode() if rels_name in names else ""
            records = re.findall(r"<Relationship [^>]*>", rels)
            ids = {re.search(r'Id="([^"]*)"', r).group(1) for r in records}
            kinds = sorted((re.search(r'Type="[^"]*/([^"/]*)"', r).group(1), re.search(r'Target="([^"]*)"', r).group(1))
                           for r in records)
            named = set(re.findall(r'r:id="([^"]*)"', z.read(part).decode()))
            out[sheet] = (kinds, sorted(named - ids))
    return out


@pytest.mark.parametrize("target", ["with_notes", "without_notes", "source_emptied"])
@pytest.mark.parametrize("writer", ["openpyxl", "libreoffice"])
def test_notes_follow_cells_cut_to_another_sheet(tmp_path, writer, target):
    src = tmp_path / "src.xlsx"
    notes_book(src, target)
    if writer == "libreoffice":
        src = libreoffice_roundtrip(src, tmp_path / "lo_src", tmp_path / "profile")
    before = notes_by_sheet(src)
    # LibreOffice writes the notes without their authors.
    ann, bob = ("Ann", "Bob") if writer == "openpyxl" else ("", "")
    v = korvane.load_workbook(str(src))
    v.run(CROSS_CUT, "M")
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    expected = {"S": {} if target == "source_emptied" else {"E1": ("stays on S", ann)},
                "T": {"C2": ("moving", ann), "C3": ("moving too", bob),
                      **({} if target == "without_notes" else {"E1": ("stays on T", bob)})}}
    assert notes_by_sheet(out) == expected
    assert package_faults(out) == []
    rels = sheet_relationships(out)
    assert rels["S"][1] == rels["T"][1] == []
    kinds = {sheet: [kind for kind, _ in rels[sheet][0]] for sheet in rels}
    # The link left S with its cell: its relationship left too, and T has one of its own.
    assert [t for k, t in rels["S"][0] if k == "hyperlink"] == []
    assert [t for k, t in rels["T"][0] if k == "hyperlink"] == ["https://example.com/moving"]
    assert kinds["T"] == ["comments", "hyperlink", "vmlDrawing"]
    assert kinds["S"] == ([] if target == "source_emptied" else ["comments", "vmlDrawing"])
    # Undo takes the cut back, notes and links and all.
    assert v.undo()
    back = tmp_path / "undone.xlsx"
    v.save_workbook(str(back))
    assert notes_by_sheet(back) == before
    assert package_faults(back) == []
    # LibreOffice reads each note on its cell, on both sheets.
    seen = describe([out, back], tmp_path)

    def lo_notes(path):
        return {s["name"]: {cell.replace("$", ""): text for cell, text in s["notes"].items()}
                for s in seen[path]["sheets"]}

    assert lo_notes(out) == {sheet: {cell: text for cell, (text, _) in cells.items()} for sheet, cells in expected.items()}
    assert lo_notes(back) == {sheet: {cell: text for cell, (text, _) in cells.items()} for sheet, cells in before.items()}


def test_comment_thread_follows_its_cell_to_another_sheet_and_abort_takes_it_back(tmp_path):
    """The thread on Src!A1, with its reply, goes to T!C1 under the same ids (the person list
    stays the workbook's), its note naming the first comment; Src keeps no notes part."""
    src = tmp_path / "src.xlsx"
    thread_workbook(src, other_sheet="T")
    v = korvane.load_workbook(str(src))
    v.begin_transaction()
    v.run('Sub M()\nSheets("T").Activate\nSheets("Src").Range("A1:A2").Cut Sheets("T").Range("C1")\nEnd Sub', "M")
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    rels = sheet_relationships(out)
    assert rels["Src"] == ([], [])
    assert [kind for kind, _ in rels["T"][0]] == ["comments", "threadedComment", "vmlDrawing"] and rels["T"][1] == []
    with zipfile.ZipFile(out) as z:
        (thread_part,) = [t for k, t in rels["T"][0] if k == "threadedComment"]
        thread = z.read(posixpath.normpath(posixpath.join("xl/worksheets", thread_part))).decode()
        assert "xl/persons/person.xml" in z.namelist()
    assert re.findall(r'<threadedComment ref="([^"]*)"[^>]*\bid="([^"]*)"', thread) == [("C1", FIRST), ("C1", REPLY)]
    assert re.findall(r'parentId="([^"]*)"', thread) == [FIRST]
    assert {s: {c: a for c, (_, a) in cells.items()} for s, cells in notes_by_sheet(out).items()} == \
        {"Src": {}, "T": {"C1": f"tc={FIRST}"}}
    assert v.abort_transaction() is True
    back = tmp_path / "aborted.xlsx"
    v.save_workbook(str(back))
    assert package_faults(back) == []
    assert [kind for kind, _ in sheet_relationships(back)["Src"][0]] == ["comments", "threadedComment", "vmlDrawing"]
    assert notes_by_sheet(back)["Src"].keys() == {"A1"} and notes_by_sheet(back)["T"] == {}
    seen = describe([out], tmp_path)[out]
    assert {s["name"]: list(s["notes"]) for s in seen["sheets"]} == {"Src": [], "T": ["$C$1"]}
