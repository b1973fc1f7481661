"""Volatile dynamic arrays as calendar and timesheet templates hold them: the anchor's array
formula carries aca="1" and ca="1", every other cell of its spill an empty <f ca="1"/> marker
beside its cached value (an empty text where a day belongs to another month). Loading, one
edit and saving keeps the formula, the flags, the markers and every cached value; a
recalculation replaces the values and keeps the flags and markers over the new spill."""
import datetime
import html
import re
import zipfile

import openpyxl

import korvane
from dynamic_array_cells import CONTENT_TYPE, METADATA, RELATIONSHIP

COLUMNS = "BCDEFGH"
START = "DATE($C$2,3,1)-WEEKDAY(DATE($C$2,3,1))+1"
CALENDAR = f'IF(MONTH(_xlfn.SEQUENCE(6,7,{START}))=3,_xlfn.SEQUENCE(6,7,{START}),"")'


def month_grid(year):
    """The 6 x 7 grid of March of the year from its first Sunday: day serials, "" outside March."""
    first = datetime.date(year, 3, 1)
    start = first - datetime.timedelta(days=(first.weekday() + 1) % 7)
    days = [start + datetime.timedelta(days=k) for k in range(42)]
    serial = [(d - datetime.date(1899, 12, 30)).days if d.month == 3 else "" for d in days]
    return [serial[7 * i:7 * i + 7] for i in range(6)]


def calendar_book(path, year=2024, empty="<v></v>", extra_rows=""):
    """The calendar of March over B6:H11; `empty` is how a cell holds its empty text, `extra_rows`
    rows after row 13."""
    cells = []
    for i, row in enumerate(month_grid(year)):
        out = []
        for j, v in enumerate(row):
            ref = f"{COLUMNS[j]}{6 + i}"
            value = (empty, ' t="str"') if v == "" else (f"<v>{v}</v>", "")
            if (i, j) == (0, 0):
                out.append(f'<c r="{ref}" cm="1"{value[1]}><f t="array" aca="1" ref="B6:H11" ca="1">'
                           f'{CALENDAR.replace(chr(34), "&quot;")}</f>{value[0]}</c>')
            else:
                out.append(f'<c r="{ref}"{value[1]}><f ca="1"/>{value[0]}</c>')
        cells.append(f'<row r="{6 + i}">{"".join(out)}</row>')
    sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="http://schemas.openxmlformats'
             '.org/spreadsheetml/2006/main"><sheetData><row r="2"><c r="B2" t="inlineStr"><is><t>March</t></is></c>'
             f'<c r="C2"><v>{year}</v></c></row>{"".join(cells)}<row r="13"><c r="B13"><f ca="1">TODAY()</f>'
             f'<v>45000</v></c></row>{extra_rows}</sheetData></worksheet>')
    main = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.'
        'openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.'
        'openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
        'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override '
        f'PartName="/xl/metadata.xml" ContentType="{CONTENT_TYPE}"/></Types>',
        "_rels/.rels": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
        f'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{main}/officeDocument" '
        'Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="http://schemas.'
        f'openxmlformats.org/spreadsheetml/2006/main" xmlns:r="{main}"><sheets><sheet name="Calendar" sheetId="1" '
        'r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>',
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships '
        f'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{main}/'
        f'worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId3" Type="{RELATIONSHIP}" Target="metadata.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet,
        "xl/metadata.xml": METADATA,
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def grid_of(path):
    """The cached values of B6:H11 as a load reads them, checked against openpyxl's reading (which
    gives None for an empty text written inline)."""
    ws = openpyxl.load_workbook(path, data_only=True).active
    theirs = [["" if ws[f"{c}{r}"].value is None else ws[f"{c}{r}"].value for c in COLUMNS] for r in range(6, 12)]
    ours = korvane.load_workbook(str(path)).get_range("B6:H11")
    assert ours == theirs
    return ours


def check_flags(path):
    """The anchor's array formula with its flags over B6:H11, and the marker in every other cell."""
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    anchor = re.search(r'<c r="B6"[^>]*>(<f[^>]*>)', sheet)
    assert anchor and re.search(r' cm="\d+"', anchor.group(0)), sheet[:2000]
    attrs = dict(re.findall(r'(\w+)="([^"]*)"', anchor.group(1)))
    assert attrs == {"t": "array", "aca": "1", "ref": "B6:H11", "ca": "1"}
    for r in range(6, 12):
        for c in COLUMNS:
            if (c, r) != ("B", 6):
                assert re.search(rf'<c r="{c}{r}"[^>]*><f ca="1"/><v[>/]', sheet), f"{c}{r}"
    formula = openpyxl.load_workbook(path).active["B6"].value
    assert isinstance(formula, openpyxl.worksheet.formula.ArrayFormula)
    assert (formula.ref, formula.text) == ("B6:H11", "=" + CALENDAR)


def test_volatile_array_keeps_flags_markers_and_cached_values(tmp_path):
    src, out = tmp_path / "calendar.xlsx", tmp_path / "edited.xlsx"
    calendar_book(src)
    assert grid_of(src) == month_grid(2024)
    vm = korvane.load_workbook(str(src))
    vm.set_cell(3, 2, "edited")
    vm.save_workbook(str(out))
    check_flags(out)
    assert grid_of(out) == month_grid(2024)
    assert openpyxl.load_workbook(out, data_only=True).active["B13"].value == 45000
    assert openpyxl.load_workbook(out).active["B3"].value == "edited"


def test_recalculation_replaces_values_and_keeps_flags(tmp_path):
    src, out = tmp_path / "calendar.xlsx", tmp_path / "next.xlsx"
    calendar_book(src)
    vm = korvane.load_workbook(str(src))
    vm.set_cell(2, 3, 2025)
    vm.recalculate()
    vm.save_workbook(str(out))
    check_flags(out)
    assert grid_of(out) == month_grid(2025)
    # Read back, the file spills and recalculates as it did.
    back = korvane.load_workbook(str(out))
    back.set_cell(2, 3, 2026)
    back.recalculate()
    assert back.get_range("B6:H11") == month_grid(2026)


def saved_parts(path):
    """The worksheet and shared-strings parts of a saved calendar, their escapes resolved."""
    with zipfile.ZipFile(path) as z:
        return [html.unescape(z.read(f"xl/{name}.xml").decode()) for name in ("worksheets/sheet1", "sharedStrings")]


def test_cached_texts_and_calculate_marks_are_saved_as_read(tmp_path):
    # Empty texts written <v/> as the spreadsheet program writes them, a plain volatile formula, and
    # formulas whose text results the file keeps in their cells (t="str").
    extra = ('<row r="14"><c r="B14" t="str"><f>B2&amp;"!"</f><v>March!</v></c>'
             '<c r="C14" t="str"><f ca="1">IF(TODAY()&gt;0,"","x")</f><v/></c></row>')
    src, out = tmp_path / "calendar.xlsx", tmp_path / "edited.xlsx"
    calendar_book(src, empty="<v/>", extra_rows=extra)
    vm = korvane.load_workbook(str(src))
    vm.set_cell(3, 2, "edited")
    vm.save_workbook(str(out))
    sheet, strings = saved_parts(out)
    blanks = [f"{COLUMNS[j]}{6 + i}" for i, row in enumerate(month_grid(2024)) for j, v in enumerate(row) if v == ""]
    assert blanks[0] == "B6" and re.search(r'<c r="B6" cm="\d+" t="str"><f t="array"[^>]*>[^<]*</f><v/></c>', sheet)
    assert [ref for ref in blanks[1:] if f'<c r="{ref}" t="str"><f ca="1"/><v/></c>' not in sheet] == []
    assert '<c r="B13"><f ca="1">TODAY()</f><v>45000</v></c>' in sheet
    assert '<c r="B14" t="str"><f>B2&"!"</f><v>March!</v></c>' in sheet
    assert '<c r="C14" t="str"><f ca="1">IF(TODAY()>0,"","x")</f><v/></c>' in sheet
    assert "March!" not in strings
    check_flags(out)
    assert grid_of(out) == month_grid(2024)

    # A recalculation keeps them; an edit of a cell makes it a new formula without them.
    vm.set_cell_formula(14, 2, '=B2&"?"')
    vm.recalculate()
    vm.save_workbook(str(out))
    sheet, strings = saved_parts(out)
    assert '<c r="C14" t="str"><f ca="1">IF(TODAY()>0,"","x")</f><v/></c>' in sheet
    assert re.search(r'<c r="B13"><f ca="1">TODAY\(\)</f><v>\d+</v></c>', sheet)
    assert re.search(r'<c r="B14" t="s"><f>B2&"\?"</f><v>\d+</v></c>', sheet)
    assert openpyxl.load_workbook(out, data_only=True).active["B14"].value == "March?"
