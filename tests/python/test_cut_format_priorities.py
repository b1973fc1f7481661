"""Cut cells that split a conditional format leave a piece of it behind and take a piece along:
each piece is a copy of the source's rule, and the saved sheet gives every rule a priority of
its own, each piece right after its source, so that the order in which the rules apply is the
source's. The file is read back by openpyxl, and by LibreOffice, which writes it again."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.formatting.rule import CellIsRule, DataBarRule, FormulaRule
from openpyxl.styles import PatternFill

import korvane
from test_move_notes_links import libreoffice_roundtrip, lo_source, sheet_formats


def ranked_book(path):
    """Sheet S: 1..10 in A1:A10 and B1:B10 under three rules in this order of priority: A1:A10
    above 5 (red), A1:B10 even (green), a data bar over B1:B10; sheet T: 1..5 in C1:C5 under a
    rule and a data bar. LibreOffice writes the data bars with copies in the extension list."""
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    wb.create_sheet("T")
    for r in range(1, 11):
        s.cell(r, 1, r)
        s.cell(r, 2, r)
    red, green = PatternFill("solid", start_color="FF0000"), PatternFill("solid", start_color="00FF00")
    s.conditional_formatting.add("A1:A10", CellIsRule(operator="greaterThan", formula=["5"], fill=red))
    s.conditional_formatting.add("A1:B10", FormulaRule(formula=["MOD(A1,2)=0"], fill=green))
    s.conditional_formatting.add("B1:B10", DataBarRule(start_type="min", end_type="max", color="638EC6"))
    t = wb["T"]
    for r in range(1, 6):
        t.cell(r, 3, r)
    t.conditional_formatting.add("C1:C5", FormulaRule(formula=["C1>2"], fill=red))
    t.conditional_formatting.add("C1:C5", DataBarRule(start_type="min", end_type="max", color="FF0000"))
    wb.save(path)


def rules_by_priority(path, sheet_index):
    """(priority, sqref, rule type) of every rule of the sheet part's own list and (priority,
    None, type) of every extension-list rule that has a priority, sorted by priority."""
    text = zipfile.ZipFile(path).read(f"xl/worksheets/sheet{sheet_index}.xml").decode()
    out = []
    for sqref, body in re.findall(r'<conditionalFormatting [^>]*sqref="([^"]*)"[^>]*>(.*?)</conditionalFormatting>',
                                  text):
        for tag in re.findall(r"<cfRule [^>]*>", body):
            out.append((int(re.search(r'priority="(\d+)"', tag).group(1)), sqref, re.search(r'type="(\w+)"', tag).group(1)))
    for tag in re.findall(r"<x14:cfRule [^>]*>", text):
        if m := re.search(r'priority="(\d+)"', tag):
            out.append((int(m.group(1)), None, re.search(r'type="(\w+)"', tag).group(1)))
    return sorted(out, key=lambda r: r[0])


def cut_within(v):
    v.move_range("A1:B3", 0, 3, sheet="S")


def cut_in_macro(v):
    v.run('Sub M()\nWorksheets("S").Activate\nRange("A1:B3").Cut Destination:=Range("D1")\nEnd Sub', "M")


def cut_to_other_sheet(v):
    v.run('Sub M()\nWorksheets("S").Range("A1:B3").Cut Destination:=Worksheets("T").Range("A1")\nEnd Sub', "M")


@pytest.mark.parametrize("cut, sheet_index, order", [
    # A1:B3 to D1:E3 on S: the first rule splits into A4:A10 and D1:D3, the second into A4:B10
    # and D1:E3, the data bar into B4:B10 and E1:E3.
    (cut_within, 1, [("A4:A10", "cellIs"), ("D1:D3", "cellIs"), ("A4:B10", "expression"), ("D1:E3", "expression"),
                     ("B4:B10", "dataBar"), ("E1:E3", "dataBar")]),
    (cut_in_macro, 1, [("A4:A10", "cellIs"), ("D1:D3", "cellIs"), ("A4:B10", "expression"), ("D1:E3", "expression"),
                       ("B4:B10", "dataBar"), ("E1:E3", "dataBar")]),
    # To T!A1:B3: the pieces that arrive there keep their order among themselves, and their
    # priorities, which T's own rules had, are made unique.
    (cut_to_other_sheet, 2, [("A1:A3", "cellIs"), ("A1:B3", "expression"), ("B1:B3", "dataBar")]),
], ids=["move_range", "vba_cut", "to_other_sheet"])
def test_split_format_pieces_get_priorities_of_their_own_in_the_source_order(tmp_path, cut, sheet_index, order):
    src = lo_source(tmp_path, ranked_book)
    assert [(a, kind) for _, a, kind in rules_by_priority(src, 1) if a] == [
        ("A1:A10", "cellIs"), ("A1:B10", "expression"), ("B1:B10", "dataBar")]
    v = korvane.load_workbook(str(src))
    cut(v)
    out = tmp_path / "cut.xlsx"
    v.save_workbook(str(out))
    for index in (1, 2):
        priorities = [p for p, _, _ in rules_by_priority(out, index)]
        # An extension rule with a priority is the copy of a rule of the sheet's list and shares it.
        own = [p for p, a, _ in rules_by_priority(out, index) if a]
        assert len(own) == len(set(own)) and set(priorities) == set(own), (index, priorities)
    # T's own rules over C1:C5 keep their places among the arrivals.
    assert [(a, kind) for _, a, kind in rules_by_priority(out, sheet_index) if a and a != "C1:C5"] == order
    # LibreOffice opens the file and sees every piece with its rule; the rules over the same
    # cells (those left behind, those moved) apply in the source's order. (It writes the
    # priorities again one range after another, so rules over other cells may change places.)
    lo = libreoffice_roundtrip(out, tmp_path / "lo_out", tmp_path / "profile")
    name = "S" if sheet_index == 1 else "T"
    assert [(a, kind) for a, kind, *_ in sheet_formats(lo, name) if a != "C1:C5"] == sorted(order)
    lo_order = [(a, kind) for _, a, kind in rules_by_priority(lo, sheet_index) if a]
    for together in ({"A4:A10", "A4:B10", "B4:B10"}, {"D1:D3", "D1:E3", "E1:E3"}, {"A1:A3", "A1:B3", "B1:B3"}):
        assert [r for r in lo_order if r[0] in together] == [r for r in order if r[0] in together]
