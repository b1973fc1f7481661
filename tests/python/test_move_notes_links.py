"""Notes and hyperlinks of a loaded file follow cut cells into the saved file, as in Excel: a
note or link on a moved cell goes with it, one on a cell that receives moved cells is replaced,
and one elsewhere stays. The source is written by openpyxl and, for a second case, by
LibreOffice; each saved file is read back by openpyxl and by LibreOffice, which writes it again."""
import re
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
    replaced), E1:E2 reading $A$1 (stays, its reference follows), A4:B5 (partly inside)."""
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
    # A4:B5, partly inside, is split: A4 goes to C4, B4 and A5:B5 stay, each rule reading its
    # own cell.
    expected = {"C1:C4": ["C1>2"], "E1:E2": ["$C$1>0"], "C4": ["C4>0"], "B4": ["B4>0"], "A5:B5": ["A5>0"]}
    assert formats_of(out) == expected
    assert formats_of(libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")) == expected


def split_formats_book(path):
    """Sheet S: 1..10 in A1:A10, 2..20 in B1:B10, 1 in C1; conditional formats over A1:A3
    reading $B$1, over A1:A10 (the cuts below take only part of it), and a data bar over B1:B3
    whose lower threshold reads $C$1. Sheet T is empty. LibreOffice writes the data bar's
    threshold in the sheet's extension list as well (an x14 rule with an xm:f formula)."""
    from openpyxl.formatting.rule import DataBarRule, FormulaRule
    from openpyxl.styles import PatternFill
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 11):
        s.cell(r, 1, r)
        s.cell(r, 2, 2 * r)
    s["C1"] = 1
    fill = PatternFill("solid", start_color="FFFF00", end_color="FFFF00")
    s.conditional_formatting.add("A1:A3", FormulaRule(formula=["A1>$B$1"], fill=fill))
    s.conditional_formatting.add("A1:A10", FormulaRule(formula=["A1>4"], fill=fill))
    s.conditional_formatting.add("B1:B3", DataBarRule(start_type="num", start_value="$C$1", end_type="max",
                                                      color="638EC6"))
    wb.create_sheet("T")
    wb.save(path)


def sheet_formats(path, sheet):
    """(areas, rule type, formulas, formula thresholds) of each rule of a sheet's conditional formats,
    read by openpyxl, sorted."""
    s = openpyxl.load_workbook(path)[sheet]
    out = []
    for cf in s.conditional_formatting:
        for rule in cf.rules:
            cfvo = [c.val for c in rule.dataBar.cfvo if c.type in ("num", "formula")] if rule.dataBar else []
            out.append((str(cf.sqref), rule.type, list(rule.formula), cfvo))
    return sorted(out)


def extension_formats(path, sheet_index):
    """(xm:sqref, [xm:f]) of each x14 conditional format of the sheet part."""
    import re
    import zipfile
    text = zipfile.ZipFile(path).read(f"xl/worksheets/sheet{sheet_index}.xml").decode()
    return sorted((re.search(r"<xm:sqref>(.*?)</xm:sqref>", el).group(1), re.findall(r"<xm:f>(.*?)</xm:f>", el))
                  for el in re.findall(r"<x14:conditionalFormatting[ >].*?</x14:conditionalFormatting>", text))


def lo_source(tmp_path, book):
    src = tmp_path / "src.xlsx"
    book(src)
    return libreoffice_roundtrip(src, tmp_path / "lo_src", tmp_path / "profile")


def test_conditional_formats_follow_cells_cut_to_another_sheet(tmp_path):
    # Excel moves the formats with the cut cells: what lay wholly in A1:B3 leaves S for T at
    # D1:E3, the part of A1:A10 inside the cut goes too and the rest stays; moved rules read
    # the cells they read (the moved $B$1 on T, the left-behind $C$1 on S).
    src = lo_source(tmp_path, split_formats_book)
    assert extension_formats(src, 1) == [("B1:B3", ["$C$1"])]
    v = korvane.load_workbook(str(src))
    v.run('Sub M()\nSheets("T").Activate\nSheets("S").Range("A1:B3").Cut Sheets("T").Range("D1")\nEnd Sub', "M")
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    assert sheet_formats(out, "S") == [("A4:A10", "expression", ["A4>4"], [])]
    assert sheet_formats(out, "T") == [("D1:D3", "expression", ["D1>$E$1"], []),
                                       ("D1:D3", "expression", ["D1>4"], []),
                                       ("E1:E3", "dataBar", [], ["S!$C$1"])]
    assert extension_formats(out, 1) == []
    assert extension_formats(out, 2) == [("E1:E3", ["S!$C$1"])]
    # LibreOffice opens the file and sees the formats where Excel puts them.
    lo = libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")
    assert sheet_formats(lo, "S") == [("A4:A10", "expression", ["A4>4"], [])]
    assert [(a, kind) for a, kind, *_ in sheet_formats(lo, "T")] == [
        ("D1:D3", "expression"), ("D1:D3", "expression"), ("E1:E3", "dataBar")]
    assert extension_formats(lo, 2) == [("E1:E3", ["S!$C$1"])]
    assert (formatted_cell_count(v, "S"), formatted_cell_count(v, "T")) == (7, 6)


@pytest.mark.parametrize("move", [lambda v: v.move_range("A1:C3", 0, 4, sheet="S"),
                                  lambda v: v.run('Sub M()\nWorksheets("S").Activate\n'
                                                  'Range("A1:C3").Cut Destination:=Range("E1")\nEnd Sub', "M")],
                         ids=["move_range", "vba_cut"])
def test_conditional_format_partly_inside_cut_cells_is_split(tmp_path, move):
    # A1:A10 lies partly in the cut A1:C3: its part inside follows the cells to E1:E3 and the
    # rest stays at A4:A10, each with the rule reading its own cell (before, the area stayed
    # whole while its rule read E1). The data bar's threshold $C$1, in the rule and in the
    # extension list's copy, follows C1 to G1.
    src = lo_source(tmp_path, split_formats_book)
    v = korvane.load_workbook(str(src))
    move(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    expected = [("A4:A10", "expression", ["A4>4"], []),
                ("E1:E3", "expression", ["E1>$F$1"], []),
                ("E1:E3", "expression", ["E1>4"], []),
                ("F1:F3", "dataBar", [], ["$G$1"])]
    assert sheet_formats(out, "S") == expected
    assert extension_formats(out, 1) == [("F1:F3", ["$G$1"])]
    lo = libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")
    assert [(a, kind, f) for a, kind, f, _ in sheet_formats(lo, "S")] == [(a, kind, f) for a, kind, f, _ in expected]
    assert extension_formats(lo, 1) == [("F1:F3", ["$G$1"])]
    # The macro sees the formats where they now lie: A4:A10, E1:E3 and F1:F3.
    assert formatted_cell_count(v, "S") == 13


def formatted_cell_count(v, sheet):
    v.run(f'Sub N()\nWith Worksheets("{sheet}")\n.Range("Z1").Value = '
          '.Range("A1:H10").SpecialCells(xlCellTypeAllFormatConditions).Count\nEnd With\nEnd Sub', "N")
    return v.get_range("Z1", sheet=sheet)[0][0]


def test_split_formats_follow_rows_inserted_after_the_cut(tmp_path):
    src = lo_source(tmp_path, split_formats_book)
    v = korvane.load_workbook(str(src))
    v.move_range("A1:C3", 0, 4, sheet="S")
    v.insert_rows(1, 1, sheet="S")
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    assert sheet_formats(out, "S") == [("A5:A11", "expression", ["A5>4"], []),
                                       ("E2:E4", "expression", ["E2>$F$2"], []),
                                       ("E2:E4", "expression", ["E2>4"], []),
                                       ("F2:F4", "dataBar", [], ["$G$2"])]
    assert extension_formats(out, 1) == [("F2:F4", ["$G$2"])]


def data_bars_book(path):
    """Sheet S: 1..10 in A1:A10 and B1:B10, a data bar over A1:A10 and one over B1:B3.
    LibreOffice writes each with a copy in the extension list, linked to it by an id."""
    from openpyxl.formatting.rule import DataBarRule
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 11):
        s.cell(r, 1, r)
        s.cell(r, 2, r)
    s.conditional_formatting.add("A1:A10", DataBarRule(start_type="min", end_type="max", color="638EC6"))
    s.conditional_formatting.add("B1:B3", DataBarRule(start_type="min", end_type="max", color="FF0000"))
    wb.save(path)


def rule_links(path, sheet_index):
    """The sheet part's links between rules and their extension copies: [(main sqref, id)] and
    [(x14 sqref, id)], each sorted."""
    import re
    import zipfile
    text = zipfile.ZipFile(path).read(f"xl/worksheets/sheet{sheet_index}.xml").decode()
    main = [(sqref, i) for sqref, body in re.findall(r'<conditionalFormatting [^>]*sqref="([^"]*)"[^>]*>(.*?)'
                                                     r'</conditionalFormatting>', text)
            for i in re.findall(r"<x14:id>(.*?)</x14:id>", body)]
    ext = [(re.search(r"<xm:sqref>(.*?)</xm:sqref>", el).group(1), i)
           for el in re.findall(r"<x14:conditionalFormatting[ >].*?</x14:conditionalFormatting>", text)
           for i in re.findall(r'<x14:cfRule [^>]*id="([^"]*)"', el)]
    return sorted(main), sorted(ext)


@pytest.mark.parametrize("move", [lambda v: v.move_range("A1:B3", 0, 3, sheet="S"),
                                  lambda v: v.run('Sub M()\nWorksheets("S").Activate\n'
                                                  'Range("A1:B3").Cut Destination:=Range("D1")\nEnd Sub', "M")],
                         ids=["move_range", "vba_cut"])
def test_split_data_bar_pieces_get_ids_of_their_own(tmp_path, move):
    # The cut splits the data bar over A1:A10 into A4:A10 and D1:D3 and carries the one over
    # B1:B3 whole to E1:E3. Each piece's rule and its extension copy share one id that no
    # other rule has (before, both pieces of the split kept the source's id, so two rules and
    # two extension rules shared it); the split's remainder and the bar moved whole keep theirs.
    src = lo_source(tmp_path, data_bars_book)
    (source_main, source_ext) = rule_links(src, 1)
    assert [a for a, _ in source_main] == ["A1:A10", "B1:B3"] and source_main == source_ext
    v = korvane.load_workbook(str(src))
    move(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    main, ext = rule_links(out, 1)
    assert main == ext
    assert [a for a, _ in main] == ["A4:A10", "D1:D3", "E1:E3"]
    ids = [i for _, i in main]
    assert len(set(ids)) == 3
    by_area = dict(main)
    assert by_area["A4:A10"] == dict(source_main)["A1:A10"] and by_area["E1:E3"] == dict(source_main)["B1:B3"]
    assert re.fullmatch(r"\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}", by_area["D1:D3"])
    # LibreOffice opens the file and still sees a data bar on each piece, with its extension copy.
    lo = libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")
    assert [(a, kind) for a, kind, *_ in sheet_formats(lo, "S")] == [
        ("A4:A10", "dataBar"), ("D1:D3", "dataBar"), ("E1:E3", "dataBar")]
    lo_main, lo_ext = rule_links(lo, 1)
    assert [a for a, _ in lo_main] == [a for a, _ in lo_ext] == ["A4:A10", "D1:D3", "E1:E3"]


def two_sheet_links_book(path, target_links):
    """Sheet S: 1..4 in A1:A4, an outside link on A3 and a link into the workbook on A4 (they
    move), an outside link on E2 (stays). Sheet T: 9 in C2, with `target_links` a link on it
    (the cut lands on it) and an outside link on E1 (stays); without, T has no links and no
    relationship part."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    t = wb.create_sheet("T")
    for r in range(1, 5):
        s.cell(r, 1, r)
    s["A3"].hyperlink = "https://example.com/moving"
    from openpyxl.worksheet.hyperlink import Hyperlink
    s["A4"].hyperlink = Hyperlink(ref="A4", location="T!A1")
    s["E2"] = "link"
    s["E2"].hyperlink = "https://example.com/stays-on-s"
    t["C2"] = 9
    if target_links:
        t["C2"].hyperlink = "https://example.com/replaced"
        t["E1"] = "link"
        t["E1"].hyperlink = "https://example.com/stays-on-t"
    wb.save(path)


def links_by_sheet(path):
    """{sheet: {cell: outside target or #location}} as openpyxl reads them."""
    wb = openpyxl.load_workbook(path)
    return {ws.title: {c.coordinate: c.hyperlink.target or "#" + c.hyperlink.location
                       for row in ws.iter_rows() for c in row if c.hyperlink} for ws in wb.worksheets}


CROSS_CUT = 'Sub M()\nSheets("T").Activate\nSheets("S").Range("A1:A4").Cut Sheets("T").Range("C1")\nEnd Sub'


@pytest.mark.parametrize("target_links", [True, False], ids=["target_with_links", "target_without"])
@pytest.mark.parametrize("writer", ["openpyxl", "libreoffice"])
def test_links_follow_cells_cut_to_another_sheet(tmp_path, writer, target_links):
    # Excel takes a cut cell's link with it to the other sheet; a link on a cell the cut
    # lands on goes, others stay. Before, the links stayed on S and T kept its C2 link.
    src = tmp_path / "src.xlsx"
    two_sheet_links_book(src, target_links)
    if writer == "libreoffice":
        src = libreoffice_roundtrip(src, tmp_path / "lo_src", tmp_path / "profile")
    before = links_by_sheet(src)
    t_links = {"E1": "https://example.com/stays-on-t"} if target_links else {}
    assert before == {"S": {"A3": "https://example.com/moving", "A4": "#T!A1", "E2": "https://example.com/stays-on-s"},
                      "T": {"C2": "https://example.com/replaced", **t_links} if target_links else {}}
    v = korvane.load_workbook(str(src))
    v.run(CROSS_CUT, "M")
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    expected = {"S": {"E2": "https://example.com/stays-on-s"},
                "T": {"C3": "https://example.com/moving", "C4": "#T!A1", **t_links}}
    assert links_by_sheet(out) == expected
    # LibreOffice opens the file and sees the links where Excel puts them.
    assert links_by_sheet(libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")) == expected
    # Undo takes the cut back, links and all.
    assert v.undo()
    back = tmp_path / "undone.xlsx"
    v.save_workbook(str(back))
    assert links_by_sheet(back) == before


def added_sheet_book(path):
    """Sheet S: 1..4 in A1:A4, a note on A2, an outside link on A3 and a link into the workbook
    on A4 (the cuts below take them), a note on E1 that stays. Sheet T: a note on E1."""
    from openpyxl.worksheet.hyperlink import Hyperlink
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    t = wb.create_sheet("T")
    for r in range(1, 5):
        s.cell(r, 1, r)
    s["A2"].comment = Comment("moving", "Ann")
    s["A3"].hyperlink = "https://example.com/moving"
    s["A4"].hyperlink = Hyperlink(ref="A4", location="T!A1")
    s["E1"].comment = Comment("stays on S", "Ann")
    t["E1"].comment = Comment("stays on T", "Bob")
    wb.save(path)


def sheet_contents(path):
    """{sheet: ({cell: value}, {cell: note text}, {cell: outside target or #location})}."""
    wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        cells = [c for row in ws.iter_rows() for c in row]
        out[ws.title] = ({c.coordinate: c.value for c in cells if c.value is not None},
                         {c.coordinate: c.comment.text.split("\n")[-1].strip() for c in cells if c.comment},
                         {c.coordinate: c.hyperlink.target or "#" + c.hyperlink.location for c in cells if c.hyperlink})
    return out


def add_sheet(name, after):
    return f'Worksheets.Add(After:=Worksheets("{after}")).Name = "{name}"\n'


def cut(from_sheet, block, to_sheet, at):
    return f'Sheets("{to_sheet}").Activate\nSheets("{from_sheet}").Range("{block}").Cut Sheets("{to_sheet}").Range("{at}")\n'


ARRIVED = ({"1": 1, "2": 2, "3": 3, "4": 4}, {"2": "moving"}, {"3": "https://example.com/moving", "4": "#T!A1"})


def arrived_at(column, first_row):
    """The cut cells' values, note and links with their top cell at column/first_row."""
    return tuple({f"{column}{int(r) + first_row - 1}": v for r, v in part.items()} for part in ARRIVED)


S_LEFT = ({}, {"E1": "stays on S"}, {})
T_OWN = ({}, {"E1": "stays on T"}, {})
EMPTY = ({}, {}, {})

# (label, macro body, sheet contents expected in the saved file). The sheets named "N" and
# "M" are added by the macro; S and T come from the file.
ADDED_SHEET_CUTS = [
    ("loaded_to_added", add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1"),
     {"S": S_LEFT, "N": arrived_at("C", 1), "T": T_OWN}),
    ("added_to_loaded", add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1") + cut("N", "C1:C4", "T", "B2"),
     {"S": S_LEFT, "N": EMPTY, "T": tuple({**a, **b} for a, b in zip(arrived_at("B", 2), T_OWN))}),
    ("added_to_added", add_sheet("N", "S") + add_sheet("M", "N") + cut("S", "A1:A4", "N", "C1") +
     cut("N", "C1:C4", "M", "D2"),
     {"S": S_LEFT, "N": EMPTY, "M": arrived_at("D", 2), "T": T_OWN}),
    ("added_then_renamed", add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1") + 'Sheets("N").Name = "Renamed"\n',
     {"S": S_LEFT, "Renamed": arrived_at("C", 1), "T": T_OWN}),
    ("renamed_then_cut_onto", add_sheet("N", "S") + 'Sheets("N").Name = "T2"\n' + cut("S", "A1:A4", "T2", "C1"),
     {"S": S_LEFT, "T2": arrived_at("C", 1), "T": T_OWN}),
]


@pytest.mark.parametrize("body,expected", [c[1:] for c in ADDED_SHEET_CUTS], ids=[c[0] for c in ADDED_SHEET_CUTS])
def test_notes_and_links_follow_cells_cut_to_and_from_added_sheets(tmp_path, body, expected):
    # The cut cells' note and links go with them onto a sheet the macro added, and from it
    # on to another; none stays on a sheet they left. Before, they stayed on S over its
    # emptied cells: the save followed the cuts only between sheets of the loaded file.
    from test_save_libreoffice_roundtrip import package_faults
    src = tmp_path / "src.xlsx"
    added_sheet_book(src)
    v = korvane.load_workbook(str(src))
    v.run("Sub M()\n" + body + "End Sub", "M")
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    assert sheet_contents(out) == expected
    # Rows inserted on the receiving sheet afterwards move what arrived there with its cells.
    receiving = next(name for name, (values, _, _) in expected.items() if values)
    v.insert_rows(1, 2, sheet=receiving)
    shifted = tmp_path / "shifted.xlsx"
    v.save_workbook(str(shifted))
    assert package_faults(shifted) == []
    moved_down = tuple({re.sub(r"\d+", lambda m: str(int(m.group()) + 2), c): x for c, x in part.items()}
                       for part in expected[receiving])
    assert sheet_contents(shifted) == {**expected, receiving: moved_down}


def added_sheet_formats_book(path):
    """Sheet S: 1..4 in A1:A4, a conditional format over A1:A4 (the cuts below take it whole)
    and one over A4:B5 (partly inside, split). Sheet T is empty."""
    from openpyxl.formatting.rule import FormulaRule
    from openpyxl.styles import PatternFill
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for r in range(1, 5):
        s.cell(r, 1, r)
    fill = PatternFill("solid", start_color="FFFF00", end_color="FFFF00")
    for area, formula in (("A1:A4", "A1>2"), ("A4:B5", "A4>0")):
        s.conditional_formatting.add(area, FormulaRule(formula=[formula], fill=fill))
    wb.create_sheet("T")
    wb.save(path)


def formats_by_sheet(path):
    """{sheet: {sqref: [rule formulas]}} as openpyxl reads them."""
    wb = openpyxl.load_workbook(path)
    return {ws.title: {str(cf.sqref): [f for rule in cf.rules for f in rule.formula] for cf in ws.conditional_formatting}
            for ws in wb.worksheets}


def formats_arrived_at(column, first_row):
    """The formats the cut A1:A4 takes along, with its top cell at column/first_row: the whole
    one and the part of A4:B5 over A4, each rule reading its own cell."""
    last = first_row + 3
    return {f"{column}{first_row}:{column}{last}": [f"{column}{first_row}>2"], f"{column}{last}": [f"{column}{last}>0"]}


FORMATS_LEFT_ON_S = {"B4": ["B4>0"], "A5:B5": ["A5>0"]}


def copy_sheet(source, name):
    return lambda v: v.copy_sheet(source, name)


def in_macro(body):
    return lambda v: v.run("Sub M()\n" + body + "End Sub", "M")


# (label, edits in order, conditional formats expected in the saved file). N and M are added
# in the session, C is a copy of N made in the session; S and T come from the file.
ADDED_SHEET_FORMAT_CUTS = [
    ("loaded_to_added", [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1"))],
     {"S": FORMATS_LEFT_ON_S, "N": formats_arrived_at("C", 1), "T": {}}),
    ("loaded_to_copy_of_added", [in_macro(add_sheet("N", "S")), copy_sheet("N", "C"),
                                 in_macro(cut("S", "A1:A4", "C", "B2"))],
     {"S": FORMATS_LEFT_ON_S, "N": {}, "T": {}, "C": formats_arrived_at("B", 2)}),
    ("added_to_loaded", [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1") + cut("N", "C1:C4", "T", "B2"))],
     {"S": FORMATS_LEFT_ON_S, "N": {}, "T": formats_arrived_at("B", 2)}),
    ("added_to_added", [in_macro(add_sheet("N", "S") + add_sheet("M", "N") + cut("S", "A1:A4", "N", "C1") +
                                 cut("N", "C1:C4", "M", "D2"))],
     {"S": FORMATS_LEFT_ON_S, "N": {}, "M": formats_arrived_at("D", 2), "T": {}}),
    ("added_then_renamed", [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1") + 'Sheets("N").Name = "R"\n')],
     {"S": FORMATS_LEFT_ON_S, "R": formats_arrived_at("C", 1), "T": {}}),
]


@pytest.mark.parametrize("edits,expected", [c[1:] for c in ADDED_SHEET_FORMAT_CUTS],
                         ids=[c[0] for c in ADDED_SHEET_FORMAT_CUTS])
def test_conditional_formats_follow_cells_cut_to_and_from_added_sheets(tmp_path, edits, expected):
    # The cut cells' conditional formats go with them onto a sheet added in the session (or a
    # copy of one), and from it on to another; the part of a format outside the cut stays.
    # Before, they stayed on S over its emptied cells, their rules reading the other sheet.
    from test_save_libreoffice_roundtrip import package_faults
    src = tmp_path / "src.xlsx"
    added_sheet_formats_book(src)
    v = korvane.load_workbook(str(src))
    for edit in edits:
        edit(v)
    out = tmp_path / "moved.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    assert formats_by_sheet(out) == expected
    assert formats_by_sheet(libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")) == expected
    # The file reads back, and the macro sees the formats on the cells they arrived with.
    receiving = next(name for name, formats in expected.items() if name != "S" and formats)
    assert korvane.load_workbook(str(out)).get_range("A1:E6", sheet=receiving) == v.get_range("A1:E6", sheet=receiving)
    assert formatted_cell_count(v, receiving) == 4
    # Rows inserted on the receiving sheet afterwards move what arrived there with its cells.
    v.insert_rows(1, 2, sheet=receiving)
    shifted = tmp_path / "shifted.xlsx"
    v.save_workbook(str(shifted))
    assert package_faults(shifted) == []
    def down(text):
        return re.sub(r"([A-Z]+)(\d+)", lambda m: m.group(1) + str(int(m.group(2)) + 2), text)

    moved_down = {down(area): [down(f) for f in formulas] for area, formulas in expected[receiving].items()}
    assert formats_by_sheet(shifted) == {**expected, receiving: moved_down}


def merged(*parts):
    """Sheet contents put together, part by part."""
    return tuple({k: x for part in parts for k, x in part[i].items()} for i in range(3))


def note_cell_count(v, sheet):
    """The cells of the sheet that the macro sees holding a note."""
    v.run(f'Sub N()\nDim n\nn = 0\nOn Error Resume Next\nn = Worksheets("{sheet}").Range("A1:H10")'
          f'.SpecialCells(xlCellTypeComments).Count\nWorksheets("{sheet}").Range("Z1").Value = n\nEnd Sub', "N")
    count = v.get_range("Z1", sheet=sheet)[0][0]
    v.run(f'Sub N()\nWorksheets("{sheet}").Range("Z1").ClearContents\nEnd Sub', "N")
    return count


# (label, edits in order, sheet contents expected in the saved file). N is added in the
# session; C and D are copies made in the session; S and T come from the file.
COPIED_SHEET_CUTS = [
    ("added_then_copied", [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1")), copy_sheet("N", "C")],
     {"S": S_LEFT, "N": arrived_at("C", 1), "T": T_OWN, "C": arrived_at("C", 1)}),
    ("copy_cut_on_to_loaded", [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1")), copy_sheet("N", "C"),
                               in_macro(cut("C", "C1:C4", "T", "B2"))],
     {"S": S_LEFT, "N": arrived_at("C", 1), "T": merged(arrived_at("B", 2), T_OWN), "C": EMPTY}),
    ("source_takes_more_after_copy", [in_macro(add_sheet("N", "S") + cut("S", "A1:A2", "N", "C1")), copy_sheet("N", "C"),
                                      in_macro(cut("S", "A3:A4", "N", "C3"))],
     {"S": S_LEFT, "N": arrived_at("C", 1), "T": T_OWN, "C": ({"C1": 1, "C2": 2}, {"C2": "moving"}, {})}),
    ("copy_of_copy", [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1")), copy_sheet("N", "C"),
                      copy_sheet("C", "D")],
     {"S": S_LEFT, "N": arrived_at("C", 1), "T": T_OWN, "C": arrived_at("C", 1), "D": arrived_at("C", 1)}),
    ("loaded_moved_then_copied", [lambda v: v.move_range("A1:A4", 0, 2, sheet="S"), copy_sheet("S", "C")],
     {"S": merged(arrived_at("C", 1), S_LEFT), "T": T_OWN, "C": merged(arrived_at("C", 1), S_LEFT)}),
]


@pytest.mark.parametrize("edits,expected", [c[1:] for c in COPIED_SHEET_CUTS], ids=[c[0] for c in COPIED_SHEET_CUTS])
def test_copy_of_a_sheet_carries_the_notes_and_links_cut_onto_it(tmp_path, edits, expected):
    # A copy of a sheet that cut cells brought notes and links to (a sheet added in the session,
    # or a loaded one whose cells moved) has them too, on the same cells, and later cuts follow
    # each sheet on its own. Before, the copy was saved without them.
    from test_save_libreoffice_roundtrip import package_faults
    src = tmp_path / "src.xlsx"
    added_sheet_book(src)
    v = korvane.load_workbook(str(src))
    for edit in edits:
        edit(v)
    # The model holds the notes on the copy's cells.
    copy = list(expected)[-1]
    assert note_cell_count(v, copy) == len(expected[copy][1])
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    assert sheet_contents(out) == expected
    assert sheet_contents(libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")) == expected
    assert korvane.load_workbook(str(out)).get_range("A1:E6", sheet=copy) == v.get_range("A1:E6", sheet=copy)
    # Rows inserted on the copy afterwards move its notes and links, and only its.
    v.insert_rows(1, 2, sheet=copy)
    shifted = tmp_path / "shifted.xlsx"
    v.save_workbook(str(shifted))
    assert package_faults(shifted) == []
    moved_down = tuple({re.sub(r"\d+", lambda m: str(int(m.group()) + 2), c): x for c, x in part.items()}
                       for part in expected[copy])
    assert sheet_contents(shifted) == {**expected, copy: moved_down}


ARRIVED_ON_N = [in_macro(add_sheet("N", "S") + cut("S", "A1:A4", "N", "C1"))]
N_COPIED = ARRIVED_ON_N + [copy_sheet("N", "C")]

# S's own formats as loaded.
S_OWN = {"A1:A4": ["A1>2"], "A4:B5": ["A4>0"]}


def formats_down(formats, rows):
    """Formats as they stand once `rows` rows are inserted above them."""
    def down(text):
        return re.sub(r"([A-Z]+)(\d+)", lambda m: m.group(1) + str(int(m.group(2)) + rows), text)
    return {down(area): [down(f) for f in formulas] for area, formulas in formats.items()}


# S after A1:A2 was cut off it: the rest of A1:A4, and A4:B5 untouched.
S_AFTER_HALF_CUT = {"A3:A4": ["A3>2"], "A4:B5": ["A4>0"]}
# A loaded sheet whose cells were cut is copied from the model, not from its part.
S_CUT_WITHIN = in_macro(cut("S", "D1", "S", "F1"))

# (label, edits in order, conditional formats expected on every sheet in the saved file). N is
# added in the session and C is a copy made in the session (of N, or of the loaded S).
COPIED_FORMAT_EDITS = [
    ("copied", N_COPIED,
     {"S": FORMATS_LEFT_ON_S, "N": formats_arrived_at("C", 1), "T": {}, "C": formats_arrived_at("C", 1)}),
    ("source_cut_on", N_COPIED + [in_macro(cut("N", "C1:C4", "T", "B2"))],
     {"S": FORMATS_LEFT_ON_S, "N": {}, "T": formats_arrived_at("B", 2), "C": formats_arrived_at("C", 1)}),
    ("copy_cut_on", N_COPIED + [in_macro(cut("C", "C1:C4", "T", "B2"))],
     {"S": FORMATS_LEFT_ON_S, "N": formats_arrived_at("C", 1), "T": formats_arrived_at("B", 2), "C": {}}),
    ("source_rows", N_COPIED + [lambda v: v.insert_rows(1, 2, sheet="N")],
     {"S": FORMATS_LEFT_ON_S, "N": formats_arrived_at("C", 3), "T": {}, "C": formats_arrived_at("C", 1)}),
    ("copy_rows", N_COPIED + [lambda v: v.insert_rows(1, 2, sheet="C")],
     {"S": FORMATS_LEFT_ON_S, "N": formats_arrived_at("C", 1), "T": {}, "C": formats_arrived_at("C", 3)}),
    ("loaded_cut_then_copied", [S_CUT_WITHIN, copy_sheet("S", "C")], {"S": S_OWN, "T": {}, "C": S_OWN}),
    ("loaded_copy_rows", [S_CUT_WITHIN, copy_sheet("S", "C"), lambda v: v.insert_rows(1, 2, sheet="C")],
     {"S": S_OWN, "T": {}, "C": formats_down(S_OWN, 2)}),
    ("loaded_source_rows_after_copy", [S_CUT_WITHIN, copy_sheet("S", "C"), lambda v: v.insert_rows(1, 2, sheet="S")],
     {"S": formats_down(S_OWN, 2), "T": {}, "C": S_OWN}),
    ("loaded_rows_before_copy", [lambda v: v.insert_rows(1, 2, sheet="S"), S_CUT_WITHIN, copy_sheet("S", "C")],
     {"S": formats_down(S_OWN, 2), "T": {}, "C": formats_down(S_OWN, 2)}),
    ("loaded_copy_of_copy", [S_CUT_WITHIN, copy_sheet("S", "C"), lambda v: v.insert_rows(1, 1, sheet="C"),
                             copy_sheet("C", "D"), lambda v: v.insert_rows(1, 1, sheet="D")],
     {"S": S_OWN, "T": {}, "C": formats_down(S_OWN, 1), "D": formats_down(S_OWN, 2)}),
    ("loaded_copy_cut_on", [S_CUT_WITHIN, copy_sheet("S", "C"), in_macro(cut("C", "A1:A2", "T", "B2"))],
     {"S": S_OWN, "T": {"B2:B3": ["B2>2"]}, "C": S_AFTER_HALF_CUT}),
    ("loaded_copy_cut_within", [S_CUT_WITHIN, copy_sheet("S", "C"), in_macro(cut("C", "A1:B5", "C", "D2"))],
     {"S": S_OWN, "T": {}, "C": {"D2:D5": ["D2>2"], "D5:E6": ["D5>0"]}}),
    ("loaded_cut_off_then_copied", [in_macro(cut("S", "A1:A2", "T", "B2")), copy_sheet("S", "C")],
     {"S": S_AFTER_HALF_CUT, "T": {"B2:B3": ["B2>2"]}, "C": S_AFTER_HALF_CUT}),
    ("loaded_cut_onto_then_copied", [in_macro(add_sheet("N", "S") + cut("S", "A1:A2", "N", "C1") +
                                              cut("N", "C1:C2", "S", "E1")), copy_sheet("S", "C")],
     {"S": {**S_AFTER_HALF_CUT, "E1:E2": ["E1>2"]}, "N": {}, "T": {},
      "C": {**S_AFTER_HALF_CUT, "E1:E2": ["E1>2"]}}),
]


@pytest.mark.parametrize("edits,expected", [c[1:] for c in COPIED_FORMAT_EDITS], ids=[c[0] for c in COPIED_FORMAT_EDITS])
def test_copy_of_a_sheet_carries_its_formats(tmp_path, edits, expected):
    # The copy has the conditional formats of its source as they stood at the copy (its own
    # and those that cut cells brought it), and from then on each sheet's own cuts and rows
    # move its formats and only its. Before, the copy of a loaded sheet whose cells had been
    # cut was saved without the sheet's own formats.
    from test_save_libreoffice_roundtrip import package_faults
    src = tmp_path / "src.xlsx"
    added_sheet_formats_book(src)
    v = korvane.load_workbook(str(src))
    for edit in edits:
        edit(v)
    out = tmp_path / "copied.xlsx"
    v.save_workbook(str(out))
    assert package_faults(out) == []
    assert formats_by_sheet(out) == expected
    assert formats_by_sheet(libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")) == expected
    back = korvane.load_workbook(str(out))
    for sheet in expected:
        assert back.get_range("A1:E6", sheet=sheet) == v.get_range("A1:E6", sheet=sheet), sheet
    # Read back, each sheet with formats has the formatted cells the model had.
    for sheet in (name for name, formats in expected.items() if formats):
        assert formatted_cell_count(back, sheet) == formatted_cell_count(v, sheet), sheet
