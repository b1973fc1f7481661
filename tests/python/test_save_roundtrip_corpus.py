"""Saving real workbooks without loss. A corpus made here: workbooks written by openpyxl with
conditional formats of every kind (data bars, icon sets, colour scales, formula rules, rules
naming another sheet), validations, merged cells, comments, hyperlinks, defined names,
tables, charts, sizes, multi-line texts and formulas with blanks; the same workbooks as
LibreOffice headless exports them (which puts data bars into the worksheet's extension list);
and a few written by hand where neither writes the form (shared formulas with blanks, raw
CR LF line ends, rows and cells without r).

Each is loaded, edited in one cell far from its data, saved, and then:
- every XML part of the saved package parses with namespace checking;
- openpyxl reads back the same values and formulas, merges, conditional-format and
  validation counts, column widths, names, tables, comments and hyperlinks;
- LibreOffice converts the saved file to csv with the source's grid plus the edit;
- the parts the save did not touch keep the source's bytes;
- the row stream yields what load_workbook reads, sheet by sheet."""
import posixpath
import re
import subprocess
import zipfile
from pathlib import Path
from xml.etree import ElementTree
from xml.parsers import expat

import openpyxl
import pytest
from openpyxl.chart import BarChart, LineChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, DataBarRule, FormulaRule, IconSetRule
from openpyxl.styles import Font, PatternFill
from openpyxl.utils.escape import unescape
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.table import Table, TableStyleInfo

import korvane
from test_write_workbook import csv_grid, soffice

# openpyxl warns that it drops the extension lists it reads; the saved files keep them.
pytestmark = pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")

EDIT = (1000, 50)  # row, column of the one edited cell: AX1000
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REGENERATED = re.compile(r"^(\[Content_Types\]\.xml|_rels/\.rels|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels|"
                         r"xl/styles\.xml|xl/sharedStrings\.xml|xl/worksheets/[^/]+\.xml)$")


# ---- the openpyxl workbooks ---------------------------------------------------------------------

def lo_convert(profile_root, outdir, paths, target="xlsx:Calc MS Excel 2007 XML", timeout=300):
    """LibreOffice headless converts the files into `outdir` (a csv or an .xlsx as it writes one),
    with its user profile under `profile_root`."""
    subprocess.run([soffice(), f"-env:UserInstallation=file://{profile_root / 'profile'}", "--headless", "--calc",
                    "--convert-to", target, "--outdir", str(outdir)] + [str(p) for p in paths],
                   check=True, capture_output=True, timeout=timeout)


def fill(ws, rows=12, cols=4):
    for r in range(1, rows + 1):
        ws.cell(r, 1, r)
        ws.cell(r, 2, r * 1.25)
        ws.cell(r, 3, f"item {r}")
        if cols > 3:
            ws.cell(r, 4, r % 3 == 0)


def book(*features, sheets=("Data", "Other")):
    wb = openpyxl.Workbook()
    wb.active.title = sheets[0]
    for name in sheets[1:]:
        wb.create_sheet(name)
    fill(wb[sheets[0]])
    if len(sheets) > 1:
        wb[sheets[1]]["A1"] = 5
        wb[sheets[1]]["A2"] = "other"
    for f in features:
        f(wb, wb[sheets[0]])
    return wb


def cf_data_bar(wb, ws):
    ws.conditional_formatting.add("A1:A12", DataBarRule(start_type="min", end_type="max", color="FF638EC6"))


def cf_icon_set(wb, ws):
    ws.conditional_formatting.add("B1:B12", IconSetRule("3Arrows", "percent", [0, 33, 67]))


def cf_color_scale(wb, ws):
    ws.conditional_formatting.add("A1:A12", ColorScaleRule(start_type="min", start_color="FFF8696B",
                                                           end_type="max", end_color="FF63BE7B"))


def cf_formula(wb, ws):
    ws.conditional_formatting.add("C1:C12", FormulaRule(formula=["MOD(ROW(),2)=0"], fill=PatternFill(bgColor="FFFFC7CE")))


def cf_other_sheet(wb, ws):
    ws.conditional_formatting.add("B1:B12", FormulaRule(formula=["Other!$A$1>0"], font=Font(bold=True)))


def cf_cell_is(wb, ws):
    ws.conditional_formatting.add("A1:B12", CellIsRule(operator="between", formula=["2", "8"],
                                                       fill=PatternFill(bgColor="FFC6EFCE")))


def validations(wb, ws):
    dv = DataValidation(type="list", formula1='"yes,no,maybe"', allow_blank=True)
    dv.prompt, dv.promptTitle = "pick one\nof three", "Choice"
    ws.add_data_validation(dv)
    dv.add("E1:E12")
    whole = DataValidation(type="whole", operator="between", formula1="1", formula2="10")
    ws.add_data_validation(whole)
    whole.add("F1:F5")
    whole.add("F7")
    other = DataValidation(type="list", formula1="Other!$A$1:$A$2")
    ws.add_data_validation(other)
    other.add("G1")


def merges(wb, ws):
    ws["H1"] = "merged"
    ws.merge_cells("H1:J2")
    ws.merge_cells("H4:H6")


def comments(wb, ws):
    ws["A1"].comment = Comment("first note", "tester")
    ws["C3"].comment = Comment("two\nlines", "tester")


def hyperlinks(wb, ws):
    ws["K1"] = "site"
    ws["K1"].hyperlink = "https://example.com/page?a=1&b=2"
    ws["K2"] = "jump"
    ws["K2"].hyperlink = "#Other!A1"


def names(wb, ws):
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$A$1:$A$12")
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="0.25")
    ws.defined_names["Local"] = DefinedName("Local", attr_text="Data!$B$1")


def table(wb, ws):
    ws["M1"], ws["N1"] = "name", "amount"
    for r in range(2, 6):
        ws.cell(r, 13, f"n{r}")
        ws.cell(r, 14, r * 10)
    t = Table(displayName="Amounts", ref="M1:N5")
    t.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    ws.add_table(t)


def chart(wb, ws):
    c = BarChart()
    c.add_data(Reference(ws, min_col=1, min_row=1, max_row=12), titles_from_data=False)
    ws.add_chart(c, "P2")
    line = LineChart()
    line.add_data(Reference(ws, min_col=2, min_row=1, max_row=12))
    ws.add_chart(line, "P20")


def sizes(wb, ws):
    ws.column_dimensions["A"].width = 14.5
    ws.column_dimensions["C"].width = 30
    ws.row_dimensions[3].height = 28
    ws.column_dimensions["D"].hidden = True
    ws.row_dimensions[7].hidden = True


def multiline(wb, ws):
    ws["C2"] = "first line\nsecond line"
    ws["C4"] = "a\n\nb"
    ws["C5"] = "  padded  "


def formulas(wb, ws):
    ws["E1"] = "=SUM(A1:A12)"
    ws["E2"] = "=SUM(A1:A3) +  B1"
    ws["E3"] = "=IF(D3, \"yes\",  \"no\")"
    ws["E4"] = "=Other!A1*2"
    ws["E5"] = "=VLOOKUP(3, A1:C12, 3, FALSE)"


def array_formulas(wb, ws):
    ws["F1"] = ArrayFormula("F1:F3", "=A1:A3*2")
    ws["G1"] = ArrayFormula("G1:H2", "=A1:B2+1")
    ws["F5"] = ArrayFormula("F5", "=SUM(A1:A12*B1:B12)")


def styles(wb, ws):
    ws["A1"].font = Font(bold=True, color="FF0000FF")
    ws["B2"].number_format = "0.00%"
    ws["C3"].fill = PatternFill("solid", fgColor="FFFFFF00")


def freeze_and_print(wb, ws):
    ws.freeze_panes = "B2"
    ws.print_options.gridLines = True
    ws.page_setup.orientation = "landscape"
    ws.oddHeader.center.text = "Report"
    ws.auto_filter.ref = "A1:D12"


OPENPYXL_BOOKS = {
    "values": (),
    "cf_data_bar": (cf_data_bar,),
    "cf_icon_set": (cf_icon_set,),
    "cf_color_scale": (cf_color_scale,),
    "cf_formula": (cf_formula,),
    "cf_other_sheet": (cf_other_sheet,),
    "cf_all": (cf_data_bar, cf_icon_set, cf_color_scale, cf_formula, cf_other_sheet, cf_cell_is),
    "validations": (validations,),
    "merges": (merges,),
    "comments": (comments,),
    "hyperlinks": (hyperlinks,),
    "names": (names,),
    "table": (table,),
    "chart": (chart,),
    "sizes": (sizes,),
    "multiline": (multiline,),
    "formulas": (formulas,),
    "array_formulas": (array_formulas,),
    "styles": (styles,),
    "freeze_print_filter": (freeze_and_print,),
    "everything": (cf_data_bar, cf_icon_set, cf_other_sheet, validations, merges, comments, hyperlinks, names,
                   table, chart, sizes, multiline, formulas, array_formulas, styles, freeze_and_print),
}


# ---- books written by hand ----------------------------------------------------------------------

def replace_parts(path, change):
    """Rewrites the package with change(parts), a dict of part name -> bytes, applied."""
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    change(parts)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)


def edit_sheet(path, edit):
    """Replaces the first worksheet's text by edit(text)."""
    def change(parts):
        parts["xl/worksheets/sheet1.xml"] = edit(parts["xl/worksheets/sheet1.xml"].decode()).encode()
    replace_parts(path, change)


def patch_sheet(path, sheet_data):
    """Replaces the first worksheet's sheetData of an openpyxl book."""
    edit_sheet(path, lambda text: re.sub(r"<sheetData\s*/>|<sheetData>.*</sheetData>",
                                         "<sheetData>" + sheet_data + "</sheetData>", text, flags=re.S))


def shared_formulas(path):
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}">' +
                   ('<f t="shared" ref="B2:B6" si="0">MATCH(A2,$A$1:$A$9,  0) + 1</f>' if r == 2 else
                    '<f t="shared" si="0"/>' if 2 < r <= 6 else '') + "</c></row>" for r in range(1, 10))
    patch_sheet(path, rows)


def add_workbook_part(parts, name, data, content_type, relationship):
    """Puts a workbook-level part into the package with its content type and its workbook
    relationship, unless the package already has them."""
    parts[name] = data.encode()
    ct = parts["[Content_Types].xml"].decode()
    if f'PartName="/{name}"' not in ct:
        parts["[Content_Types].xml"] = ct.replace(
            "</Types>", f'<Override PartName="/{name}" ContentType="application/vnd.openxmlformats-officedocument.'
                        f'spreadsheetml.{content_type}"/></Types>').encode()
    rels = parts["xl/_rels/workbook.xml.rels"].decode()
    target = name.removeprefix("xl/")
    if f'Target="{target}"' not in rels:
        parts["xl/_rels/workbook.xml.rels"] = rels.replace(
            "</Relationships>", f'<Relationship Id="rId99" Type="{relationship}" Target="{target}"/>'
                                "</Relationships>").encode()


def line_ends(path):
    replace_parts(path, lambda parts: add_workbook_part(
        parts, "xl/sharedStrings.xml",
        '<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        "<si><t>one\r\ntwo</t></si><si><t>c\rd</t></si><si><t>e&#13;f</t></si><si><t>g_x000D_h</t></si></sst>",
        "sharedStrings+xml", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"))
    patch_sheet(path, "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>{r - 1}</v></c></row>' for r in range(1, 5)))


def dynamic_arrays(path):
    """Dynamic-array formulas as a desktop spreadsheet application writes them: array formulas
    over their spills whose cells carry the cell metadata of the metadata part, beside a
    legacy array formula."""
    replace_parts(path, lambda parts: add_workbook_part(
        parts, "xl/metadata.xml",
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<metadata xmlns="http://schemas.openxmlformats.'
        'org/spreadsheetml/2006/main" xmlns:xda="http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray">'
        '<metadataTypes count="1"><metadataType name="XLDAPR" minSupportedVersion="120000" copy="1" pasteAll="1" '
        'pasteValues="1" merge="1" splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" assign="1" '
        'coerce="1" cellMeta="1"/></metadataTypes><futureMetadata name="XLDAPR" count="1"><bk><extLst><ext '
        'uri="{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}"><xda:dynamicArrayProperties fDynamic="1" fCollapsed="0"/>'
        '</ext></extLst></bk></futureMetadata><cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata>'
        "</metadata>",
        "sheetMetadata+xml", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata"))
    rows = {1: '<c r="A1"><v>1</v></c><c r="B1"><v>10</v></c><c r="C1" cm="1"><f t="array" ref="C1:C4">A1:A4*2</f>'
               '<v>2</v></c><c r="D1" cm="1"><f t="array" ref="D1:E2">A1:B2+A1:B2</f><v>2</v></c><c r="E1"><v>20</v>'
               '</c><c r="F1"><f t="array" ref="F1:F2">B1:B2-1</f><v>9</v></c>',
            2: '<c r="A2"><v>2</v></c><c r="B2"><v>11</v></c><c r="C2"><v>4</v></c><c r="D2"><v>4</v></c>'
               '<c r="E2"><v>22</v></c><c r="F2"><v>10</v></c>',
            3: '<c r="A3"><v>3</v></c><c r="C3"><v>6</v></c>',
            4: '<c r="A4"><v>4</v></c><c r="C4"><v>8</v></c>'}
    patch_sheet(path, "".join(f'<row r="{r}">{cells}</row>' for r, cells in rows.items()))


def rows_without_r(path):
    patch_sheet(path, '<row><c><v>1</v></c><c t="inlineStr"><is><t>x</t></is></c></row>'
                      '<row><c r="C2"><v>3</v></c><c><v>4</v></c></row><row r="5"><c r="A5"><v>5</v></c></row>'
                      '<row><c><v>6</v></c></row>')


X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM = "http://schemas.microsoft.com/office/excel/2006/main"


def excel_extension_list(path):
    """The form a desktop spreadsheet application writes: a data bar whose x14 half lives in
    the worksheet's extension list, a rule naming another sheet there too, and a list
    validation from another sheet; the x14 prefix declared on each ext, not on the root."""
    patch_sheet(path, "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{r * 2}</v></c></row>'
                              for r in range(1, 11)))
    top = ('<conditionalFormatting sqref="A1:A10"><cfRule type="dataBar" priority="1"><dataBar><cfvo type="min"/>'
           '<cfvo type="max"/><color rgb="FF638EC6"/></dataBar><extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" '
           f'xmlns:x14="{X14}"><x14:id>{{00000000-0000-0000-0000-000000000001}}</x14:id></ext></extLst></cfRule>'
           "</conditionalFormatting>")
    ext = (f'<extLst><ext uri="{{78C0D931-6437-407d-A8EE-F0AAD7539E65}}" xmlns:x14="{X14}"><x14:conditionalFormattings>'
           f'<x14:conditionalFormatting xmlns:xm="{XM}"><x14:cfRule type="dataBar" '
           'id="{00000000-0000-0000-0000-000000000001}"><x14:dataBar minLength="0" maxLength="100"><x14:cfvo type="autoMin"/>'
           '<x14:cfvo type="autoMax"/></x14:dataBar></x14:cfRule><xm:sqref>A1:A10</xm:sqref></x14:conditionalFormatting>'
           f'<x14:conditionalFormatting xmlns:xm="{XM}"><x14:cfRule type="expression" priority="2" '
           'id="{00000000-0000-0000-0000-000000000002}"><xm:f>Other!$A$1&gt;0</xm:f><x14:dxf><font><b/></font></x14:dxf>'
           '</x14:cfRule><xm:sqref>B1:B10</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext>'
           f'<ext uri="{{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}}" xmlns:x14="{X14}"><x14:dataValidations count="1" '
           f'xmlns:xm="{XM}"><x14:dataValidation type="list" allowBlank="1"><x14:formula1><xm:f>Other!$A$1:$A$2</xm:f>'
           "</x14:formula1><xm:sqref>C1:C10</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst>")
    edit_sheet(path, lambda text: text.replace("</sheetData>", "</sheetData>" + top, 1)
               .replace("</worksheet>", ext + "</worksheet>"))


HAND_BOOKS = {"shared_formulas": shared_formulas, "line_ends": line_ends, "rows_without_r": rows_without_r,
              "excel_extension_list": excel_extension_list, "dynamic_arrays": dynamic_arrays}


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    root = tmp_path_factory.mktemp("corpus")
    written = root / "openpyxl"
    written.mkdir()
    paths = []
    for name, features in OPENPYXL_BOOKS.items():
        path = written / f"{name}.xlsx"
        book(*features).save(path)
        paths.append(path)
    for name, patch in HAND_BOOKS.items():
        path = written / f"{name}.xlsx"
        wb = openpyxl.Workbook()
        wb.active.title = "Data"
        if name == "excel_extension_list":
            wb.create_sheet("Other")["A1"] = 5
        wb.save(path)
        patch(path)
        paths.append(path)
    # The same workbooks as LibreOffice writes them.
    lo = root / "libreoffice"
    lo_convert(root, lo, [written / f"{n}.xlsx" for n in OPENPYXL_BOOKS], timeout=600)
    paths += [lo / f"{n}.xlsx" for n in OPENPYXL_BOOKS]
    assert len(paths) >= 40
    saved = {}
    for src in paths:
        vm = korvane.load_workbook(str(src))
        vm.set_cell(*EDIT, "edit")
        out = root / "saved" / src.parent.name / src.name
        out.parent.mkdir(parents=True, exist_ok=True)
        vm.save_workbook(str(out))
        saved[src] = out
    return root, saved


def ids(corpus):
    return [f"{s.parent.name}/{s.stem}" for s in corpus[1]]


# ---- what openpyxl sees -------------------------------------------------------------------------

def cell_value(c):
    v = c.value
    if isinstance(v, openpyxl.worksheet.formula.ArrayFormula):
        # One cell is one rectangle however it is written: LibreOffice writes "F5:F5", the
        # save "F5".
        first, _, last = v.ref.partition(":")
        return ("array", first if last in ("", first) else v.ref, v.text)
    # openpyxl keeps the spreadsheet format's "_xHHHH_" escapes of texts as written; decoded,
    # they are what a spreadsheet program shows.
    return unescape(v) if isinstance(v, str) else v


def view(path, value=lambda v: v):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames,
           "names": sorted((n, d.attr_text) for n, d in wb.defined_names.items())}
    for ws in wb.worksheets:
        out[ws.title] = {
            "cells": {c.coordinate: value(cell_value(c)) for row in ws.iter_rows() for c in row if c.value is not None},
            "merges": sorted(str(m) for m in ws.merged_cells.ranges),
            "cf": sorted((str(cf.sqref), len(cf.rules)) for cf in ws.conditional_formatting),
            "dv": sorted(str(dv.sqref) for dv in ws.data_validations.dataValidation),
            "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
            "local_names": sorted((n, d.attr_text) for n, d in ws.defined_names.items()),
            "tables": sorted((t.displayName, t.ref) for t in ws.tables.values()),
            "comments": {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment},
            "links": {c.coordinate: c.hyperlink.target or c.hyperlink.location
                      for row in ws.iter_rows() for c in row if c.hyperlink},
            "charts": len(ws._charts),
        }
    return out


def test_every_saved_part_parses_with_namespaces(corpus):
    for src, out in corpus[1].items():
        with zipfile.ZipFile(out) as z:
            for name in z.namelist():
                if not name.endswith((".xml", ".rels")):
                    continue
                parser = expat.ParserCreate(namespace_separator=" ")
                try:
                    parser.Parse(z.read(name), True)
                except expat.ExpatError as e:
                    pytest.fail(f"{src.parent.name}/{src.name}: {name}: {e}")
                # A worksheet's children are SpreadsheetML elements: extension content stays
                # inside the extLst it came in.
                if re.match(r"xl/worksheets/[^/]+\.xml$", name):
                    root = ElementTree.fromstring(z.read(name))
                    assert all(child.tag.startswith(MAIN) for child in root), (src, name)


def test_openpyxl_reads_back_the_same_workbook(corpus):
    for src, out in corpus[1].items():
        # openpyxl translates a shared formula for its followers itself and re-spaces them
        # (two blanks become one); the saved followers keep the master's blanks, which the
        # hand-written test below checks. Here the blanks of formulas are compared collapsed.
        spacing = (lambda v: re.sub(" +", " ", v) if isinstance(v, str) else v) if src.stem == "shared_formulas" \
            else (lambda v: v)
        want, got = view(src, spacing), view(out, spacing)
        first = want["sheets"][0]
        edited = got[first]["cells"].pop("AX1000")
        assert edited == "edit", src
        assert got == want, f"{src.parent.name}/{src.name}"


def test_libreoffice_sees_the_same_grid(corpus):
    root, saved = corpus
    grids = root / "csv"
    # One conversion run per folder, so that the csv files of sources and saved files, and of
    # the two groups of the corpus, do not collide.
    for group in ("openpyxl", "libreoffice"):
        for kind, chosen in (("src", [s for s in saved if s.parent.name == group]),
                             ("out", [o for s, o in saved.items() if s.parent.name == group])):
            lo_convert(root, grids / group / kind, chosen, target="csv", timeout=600)

    for src in saved:
        want = csv_grid(grids / src.parent.name / "src" / (src.stem + ".csv"))
        got = csv_grid(grids / src.parent.name / "out" / (src.stem + ".csv"))
        assert len(got) == EDIT[0] and got[-1][EDIT[1] - 1] == "edit", src
        got[-1] = []
        while got and not got[-1]:
            got.pop()
        assert got == want, f"{src.parent.name}/{src.name}"


def test_parts_the_save_did_not_touch_keep_their_bytes(corpus):
    for src, out in corpus[1].items():
        with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
            kept = [n for n in a.namelist() if not REGENERATED.match(n) and n in b.namelist()]
            assert kept, src  # document properties and the theme at least
            for n in kept:
                assert a.read(n) == b.read(n), f"{src.parent.name}/{src.name}: {n}"


def test_the_row_stream_reads_what_load_workbook_reads(corpus):
    for src in corpus[1]:
        vm = korvane.load_workbook(str(src))
        for key in vm.sheet_names():
            loaded = vm.get_sheet(key)
            streamed = {}
            for number, values in korvane.open_stream(str(src), sheet=key, include_row_numbers=True):
                for col, v in enumerate(values, start=1):
                    if v is not None:
                        streamed[(number, col)] = v
            assert streamed == loaded, f"{src.parent.name}/{src.name} {key}"


def test_hand_written_forms_come_back_as_read(corpus):
    saved = corpus[1]
    by_name = {s.stem: (s, o) for s, o in saved.items() if s.parent.name == "openpyxl"}
    # Shared formulas: each follower keeps the master's blanks.
    _, out = by_name["shared_formulas"]
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    formulas = re.findall(r"<f>([^<]*)</f>", sheet)
    assert formulas == [f"MATCH(A{r},$A$1:$A$9,  0) + 1" for r in range(2, 7)]
    # Line ends: CR LF and a lone CR read as LF; a written CR stays a CR, through the save.
    src, out = by_name["line_ends"]
    want = {(1, 1): "one\ntwo", (2, 1): "c\nd", (3, 1): "e\rf", (4, 1): "g\rh"}
    assert korvane.load_workbook(str(src)).get_sheet("data") == want
    assert korvane.load_workbook(str(out)).get_sheet("data") == {**want, EDIT: "edit"}
    # The extension list: inside its ext elements, both conditional formats and the
    # validation, as the source had them.
    src, out = by_name["excel_extension_list"]
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        source, saved = (z.read("xl/worksheets/sheet1.xml").decode() for z in (a, b))
    ext_list = source[source.index("<extLst><ext uri=\"{78C0"):source.index("</worksheet>")]
    assert saved.endswith(ext_list + "\n</worksheet>\n")
    assert saved.count("x14:conditionalFormatting ") == 2
    # Rows and cells without r take the next position.
    src, out = by_name["rows_without_r"]
    want = {(1, 1): 1, (1, 2): "x", (2, 3): 3, (2, 4): 4, (5, 1): 5, (6, 1): 6}
    assert korvane.load_workbook(str(src)).get_sheet("data") == want
    assert korvane.load_workbook(str(out)).get_sheet("data") == {**want, EDIT: "edit"}
    # Dynamic-array formulas keep the source's cell metadata; the legacy one stays without.
    src, out = by_name["dynamic_arrays"]
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert re.findall(r'<c r="([A-Z]+1)"( cm="1")?><f t="array" ref="([A-Z0-9:]+)">', sheet) == [
        ("C1", ' cm="1"', "C1:C4"), ("D1", ' cm="1"', "D1:E2"), ("F1", "", "F1:F2")]


def test_row_and_column_edits_move_the_extension_list(tmp_path):
    """Row and column edits move the extension list with the cells: its validation's areas
    and the list it draws from on the other sheet, its conditional formats' areas; openpyxl
    reads the saved workbook with the cells and the worksheet's own format moved alike."""
    src, out = tmp_path / "source.xlsx", tmp_path / "out.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.create_sheet("Other")["A1"] = 5
    wb.save(src)
    excel_extension_list(src)
    vm = korvane.load_workbook(str(src))
    vm.insert_rows(1, 1)
    vm.insert_cols(1, 1)
    vm.insert_rows(1, 2, sheet="Other")
    vm.save_workbook(str(out))

    with zipfile.ZipFile(out) as z:
        root = ElementTree.fromstring(z.read("xl/worksheets/sheet1.xml"))
    ext_list = root.find(f"{MAIN}extLst")
    validations = [(v.find(f"{{{X14}}}formula1/{{{XM}}}f").text, v.find(f"{{{XM}}}sqref").text)
                   for v in ext_list.iter(f"{{{X14}}}dataValidation")]
    assert validations == [("Other!$A$3:$A$4", "D2:D11")]
    formats = [f.find(f"{{{XM}}}sqref").text for f in ext_list.iter(f"{{{X14}}}conditionalFormatting")]
    assert formats == ["B2:B11", "C2:C11"]

    back = openpyxl.load_workbook(out)
    data = back["Data"]
    assert [(data.cell(r, 2).value, data.cell(r, 3).value) for r in range(2, 12)] == [(r, 2 * r) for r in range(1, 11)]
    assert [str(cf.sqref) for cf in data.conditional_formatting] == ["B2:B11"]
    assert back["Other"]["A3"].value == 5


def test_row_and_column_edits_move_hyperlinks(tmp_path):
    """Links follow their cells through inserted rows and columns, and a link whose row is
    deleted goes with it; the other sheet's links stay where they were."""
    src, out = tmp_path / "source.xlsx", tmp_path / "out.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for cell, target in (("B1", "https://example.com/a?x=1&y=2"), ("B2", "#Other!A1"), ("C4", "https://example.com/c")):
        ws[cell] = "link"
        ws[cell].hyperlink = target
    other = wb.create_sheet("Other")
    other["A1"] = "there"
    other["A1"].hyperlink = "https://example.com/other"
    wb.save(src)

    vm = korvane.load_workbook(str(src))
    vm.insert_rows(1, 1)   # B1 -> B2, B2 -> B3, C4 -> C5
    vm.insert_cols(1, 2)   # B -> D, C -> E
    vm.delete_rows(3, 1)   # the link now at D3 goes; E5 -> E4
    vm.save_workbook(str(out))

    back = openpyxl.load_workbook(out)
    links = {name: {c.coordinate: (c.hyperlink.target or c.hyperlink.location, c.value)
                    for row in back[name].iter_rows() for c in row if c.hyperlink} for name in ("Data", "Other")}
    assert links == {"Data": {"D2": ("https://example.com/a?x=1&y=2", "link"), "E4": ("https://example.com/c", "link")},
                     "Other": {"A1": ("https://example.com/other", "there")}}


VML_NS = {"v": "urn:schemas-microsoft-com:vml", "x": "urn:schemas-microsoft-com:office:excel"}


def vml_notes(path, sheet_part="xl/worksheets/sheet1.xml"):
    """(0-based row, column) -> the anchor's eight numbers of each note shape in the VML drawing
    that the sheet names by its legacyDrawing (none when the sheet names none)."""
    with zipfile.ZipFile(path) as z:
        sheet = ElementTree.fromstring(z.read(sheet_part))
        legacy = sheet.find(f"{MAIN}legacyDrawing")
        if legacy is None:
            return None
        rid = legacy.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
        folder, name = sheet_part.rsplit("/", 1)
        rels = ElementTree.fromstring(z.read(f"{folder}/_rels/{name}.rels"))
        target = next(r.get("Target") for r in rels if r.get("Id") == rid)
        part = target.lstrip("/") if target.startswith("/") else posixpath.normpath(f"{folder}/{target}")
        text = z.read(part).decode("utf-8", "replace")
    notes = {}
    # Any namespace prefix: LibreOffice writes v: and x:, openpyxl ns0: and ns2:.
    for match in re.finditer(r"<(\w+:|)shape\b.*?</\1shape>", text, re.S):
        shape = match.group(0)
        if 'ObjectType="Note"' not in shape:
            continue
        row = int(re.search(r"<(?:\w+:)?Row>\s*(\d+)\s*</", shape).group(1))
        col = int(re.search(r"<(?:\w+:)?Column>\s*(\d+)\s*</", shape).group(1))
        anchor = re.search(r"<(?:\w+:)?Anchor>(.*?)</", shape, re.S)
        notes[(row, col)] = [int(n) for n in re.findall(r"\d+", anchor.group(1))] if anchor else None
    return notes


def comment_book(src):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    fill(ws, rows=8)
    for cell, text in (("B3", "first"), ("D6", "second"), ("C2", "goes")):
        ws[cell].comment = Comment(text, "me")
    other = wb.create_sheet("Other")
    other["A1"] = "there"
    other["A1"].comment = Comment("stays", "me")
    wb.save(src)


@pytest.mark.parametrize("writer", ["openpyxl", "libreoffice"])
def test_row_and_column_edits_move_comments(tmp_path, writer):
    """Notes follow their cells through inserted and deleted rows and columns, in the comments
    part and in the VML drawing that shows them (its box moving along); a note whose row is
    deleted leaves both; the other sheet's notes stay. The saved file reads the same in
    openpyxl, in korvane and in LibreOffice."""
    src, out = tmp_path / "source.xlsx", tmp_path / "out.xlsx"
    comment_book(src)
    if writer == "libreoffice":
        lo_convert(tmp_path, tmp_path / "lo", [src])
        src = tmp_path / "lo" / "source.xlsx"
    before = vml_notes(src)
    assert set(before) == {(2, 1), (5, 3), (1, 2)}

    vm = korvane.load_workbook(str(src))
    vm.insert_rows(1, 2)   # B3 -> B5, D6 -> D8, C2 -> C4
    vm.insert_cols(2, 1)   # B -> C, D -> E, C -> D
    vm.delete_rows(4, 1)   # the note now at D4 goes; C5 -> C4, E8 -> E7
    vm.save_workbook(str(out))

    back = openpyxl.load_workbook(out)
    notes = {name: {c.coordinate: c.comment.text.strip() for row in back[name].iter_rows() for c in row if c.comment}
             for name in ("Data", "Other")}
    assert notes == {"Data": {"C4": "first", "E7": "second"}, "Other": {"A1": "stays"}}
    assert back["Data"]["C4"].value == 3.75 and back["Data"]["D7"].value == "item 6"

    def moved(anchor, d_row, d_col):
        if anchor is None:
            return None
        return [v + (d_col if i in (0, 4) else d_row if i in (2, 6) else 0) for i, v in enumerate(anchor)]
    assert vml_notes(out) == {(3, 2): moved(before[(2, 1)], 1, 1), (6, 4): moved(before[(5, 3)], 1, 1)}

    again = korvane.load_workbook(str(out))
    assert again.get_sheet("data")[(4, 3)] == 3.75
    (tmp_path / "rt").mkdir()
    lo_convert(tmp_path, tmp_path / "rt", [out])
    lo = openpyxl.load_workbook(tmp_path / "rt" / "out.xlsx")
    assert {c.coordinate: c.comment.text.strip() for row in lo["Data"].iter_rows() for c in row if c.comment} == \
        {"C4": "first", "E7": "second"}


@pytest.mark.parametrize("writer", ["openpyxl", "libreoffice"])
@pytest.mark.parametrize("edit, expected", [
    # A clear alone, on both sheets: the other sheet's only note goes and its list stays, empty.
    ("clear", {"Data": {"D6": "second", "C2": "goes"}, "Other": {}}),
    # Rows inserted first: the cleared note is found where its cell went.
    ("rows", {"Data": {"D8": "second", "C4": "goes"}, "Other": {}}),
    # A renamed sheet: its notes are still its own.
    ("rename", {"Data": {"D6": "second", "C2": "goes"}, "Other": {}}),
])
def test_cleared_notes_leave_the_saved_file(tmp_path, writer, edit, expected):
    """A cell cleared with Range.Clear loses its note in the saved file: the comment leaves the
    comments part and its shape leaves the VML drawing; ClearContents keeps the note."""
    src, out = tmp_path / "source.xlsx", tmp_path / "out.xlsx"
    comment_book(src)
    if writer == "libreoffice":
        lo_convert(tmp_path, tmp_path / "lo", [src])
        src = tmp_path / "lo" / "source.xlsx"
    before = vml_notes(src)

    vm = korvane.load_workbook(str(src))
    cleared, kept = "B3", "C2"
    if edit == "rows":
        vm.insert_rows(1, 2)
        cleared, kept = "B5", "C4"
    sheet = "Data"
    if edit == "rename":
        vm.rename_sheet("Data", "Figures")
        sheet = "Figures"
    vm.run(f'Sub M()\n Sheets("{sheet}").Range("{cleared}").Clear\n Sheets("{sheet}").Range("{kept}").ClearContents\n'
           ' Sheets("Other").Range("A1:B2").Clear\nEnd Sub', "M")
    vm.save_workbook(str(out))

    back = openpyxl.load_workbook(out)
    notes = {name: {c.coordinate: c.comment.text.strip() for row in back[name].iter_rows() for c in row if c.comment}
             for name in (sheet, "Other")}
    assert notes == {sheet: expected["Data"], "Other": expected["Other"]}
    d_row = 2 if edit == "rows" else 0
    shapes = vml_notes(out)
    assert set(shapes) == {(5 + d_row, 3), (1 + d_row, 2)}
    if edit != "rows":
        assert shapes == {k: v for k, v in before.items() if k != (2, 1)}
    with zipfile.ZipFile(out) as z:
        parts = [n for n in z.namelist() if re.search(r"/comments?\d*\.xml$", n)]
        lists = [ElementTree.fromstring(z.read(n)).find(f"{MAIN}commentList") for n in parts]
    assert len(parts) == 2 and all(lst is not None for lst in lists)
    assert sorted(len(lst) for lst in lists) == [0, 2]


@pytest.mark.parametrize("macro, expected", [
    # A block: B3's note goes, D6's and C2's stay; B3 keeps its value.
    ('Sheets("Data").Range("A1:B4").ClearComments', {"Data": {"D6": "second", "C2": "goes"}, "Other": {"A1": "stays"}}),
    # Every cell of one sheet, through a range variable and ClearNotes; the other sheet keeps its note.
    ('Dim r As Range: Set r = Sheets("Data").Cells: r.ClearNotes', {"Data": {}, "Other": {"A1": "stays"}}),
    ('Sheets("Other").Activate: Cells.ClearComments', {"Data": {"B3": "first", "D6": "second", "C2": "goes"},
                                                         "Other": {}}),
])
def test_clear_comments_takes_the_notes_and_keeps_the_values(tmp_path, macro, expected):
    src, out = tmp_path / "source.xlsx", tmp_path / "out.xlsx"
    comment_book(src)
    vm = korvane.load_workbook(str(src))
    vm.run(f"Sub M()\n{macro}\nEnd Sub", "M")
    vm.save_workbook(str(out))
    back = openpyxl.load_workbook(out)
    notes = {name: {c.coordinate: c.comment.text.strip() for row in back[name].iter_rows() for c in row if c.comment}
             for name in ("Data", "Other")}
    assert notes == expected
    assert back["Data"]["B3"].value == openpyxl.load_workbook(src)["Data"]["B3"].value is not None
