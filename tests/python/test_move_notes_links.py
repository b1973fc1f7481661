"""Notes and hyperlinks of a loaded file follow cut cells into the saved file, as in Excel: a
note or link on a moved cell goes with it, one on a cell that receives moved cells is replaced,
and one elsewhere stays. The source is written by openpyxl and, for a second case, by
LibreOffice; each saved file is read back by openpyxl and by LibreOffice, which writes it again."""
import subprocess

import openpyxl
import pytest
from openpyxl.comments import Comment

import korvane
from test_write_workbook import soffice


def libreoffice_roundtrip(path, out_dir, profile):
    """The file as LibreOffice writes it back after opening it."""
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    return out_dir / path.name


def source_book(path):
    """Sheet S: 1..4 in A1:A4, a note on A2 and a link on A3 (they move), a note on C3 and a
    link on C4 (cells the move lands on), a note on E1 and a link on E2 (they stay)."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 5):
        s.cell(r, 1, r)
    for cell, text in (("A2", "moving"), ("C3", "replaced"), ("E1", "stays")):
        s[cell].comment = Comment(text, "k")
    for cell, target in (("A3", "https://example.com/moving"), ("C4", "https://example.com/replaced"),
                         ("E2", "https://example.com/stays")):
        s[cell].value = s[cell].value if s[cell].value is not None else "link"
        s[cell].hyperlink = target
    wb.save(path)


def notes_and_links(path):
    s = openpyxl.load_workbook(path)["S"]
    notes = {c.coordinate: c.comment.text.strip() for row in s.iter_rows() for c in row if c.comment}
    links = {c.coordinate: c.hyperlink.target for row in s.iter_rows() for c in row if c.hyperlink}
    return notes, links


def cut_in_macro(v):
    v.run('Sub M()\nWorksheets("S").Activate\nRange("A1:A4").Cut Destination:=Range("C1")\nEnd Sub', "M")


@pytest.mark.parametrize("writer", ["openpyxl", "libreoffice"])
@pytest.mark.parametrize("move", [lambda v: v.move_range("A1:A4", 0, 2, sheet="S"), cut_in_macro],
                         ids=["move_range", "vba_cut"])
def test_notes_and_links_follow_cut_cells_into_the_file(tmp_path, writer, move):
    src = tmp_path / "src.xlsx"
    source_book(src)
    if writer == "libreoffice":
        src = libreoffice_roundtrip(src, tmp_path / "lo_src", tmp_path / "profile")
    notes, links = notes_and_links(src)
    assert set(notes) == {"A2", "C3", "E1"} and set(links) == {"A3", "C4", "E2"}
    v = korvane.load_workbook(str(src))
    move(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    expected_notes = {"C2": "moving", "E1": "stays"}
    expected_links = {"C3": "https://example.com/moving", "E2": "https://example.com/stays"}
    for path in (out, libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")):
        notes, links = notes_and_links(path)
        assert {k: t.split("\n")[-1].strip() for k, t in notes.items()} == expected_notes, path
        assert links == expected_links, path


def formats_book(path):
    """Sheet S: 1..4 in A1:A4; conditional formats over A1:A4 (moves), C3:C4 (the destination's,
    replaced), E1:E2 reading $A$1 (stays, its reference follows), A4:B5 (partly inside: its area
    kept as written, its reference into the moved cells following them)."""
    from openpyxl.formatting.rule import FormulaRule
    from openpyxl.styles import PatternFill
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 5):
        s.cell(r, 1, r)
    fill = PatternFill("solid", start_color="FFFF00", end_color="FFFF00")
    for area, formula in (("A1:A4", "A1>2"), ("C3:C4", "C3>0"), ("E1:E2", "$A$1>0"), ("A4:B5", "A4>0")):
        s.conditional_formatting.add(area, FormulaRule(formula=[formula], fill=fill))
    wb.save(path)


def formats_of(path):
    s = openpyxl.load_workbook(path)["S"]
    return {str(cf.sqref): [f for rule in cf.rules for f in rule.formula] for cf in s.conditional_formatting}


@pytest.mark.parametrize("writer", ["openpyxl", "libreoffice"])
def test_conditional_formats_follow_cut_cells_into_the_file(tmp_path, writer):
    src = tmp_path / "src.xlsx"
    formats_book(src)
    if writer == "libreoffice":
        src = libreoffice_roundtrip(src, tmp_path / "lo_src", tmp_path / "profile")
    assert set(formats_of(src)) == {"A1:A4", "C3:C4", "E1:E2", "A4:B5"}
    v = korvane.load_workbook(str(src))
    cut_in_macro(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    assert formats_of(out) == {"C1:C4": ["C1>2"], "E1:E2": ["$C$1>0"], "A4:B5": ["C4>0"]}
    assert set(formats_of(libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile"))) == {
        "C1:C4", "E1:E2", "A4:B5"}
