"""Shared formulas as desktop applications write them (a master f with t="shared", ref and si;
followers with an empty f of the same si) read back through kvtool read with every
follower's formula translated from the master."""
import json
import zipfile

ROWS = 1000

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
</Types>"""
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>"""
WORKBOOK = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="Fill" sheetId="1" r:id="rId1"/></sheets></workbook>"""
WORKBOOK_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
</Relationships>"""


def expected(col, r):
    """The formula text of a cell of the filled block, written out independently."""
    if col == "B":
        return f"A{r}*2+$A$1+SUM(A$1:A{r})"
    if col == "C":
        return f"A{r}+$B{r}+B$1&\"C1\""
    return f"B{r}+$B{r}+C$1&\"C1\""


def build(path):
    rows = []
    for r in range(1, ROWS + 1):
        cells = [f'<c r="A{r}"><v>{r}</v></c>']
        if r == 1:
            cells.append(f'<c r="B1"><f t="shared" ref="B1:B{ROWS}" si="0">{expected("B", 1)}</f><v>3</v></c>')
            cells.append(f'<c r="C1" t="str"><f t="shared" ref="C1:D{ROWS}" si="1">'
                         f'{expected("C", 1).replace(chr(34), "&quot;")}</f><v>x</v></c>')
            cells.append('<c r="D1" t="str"><f t="shared" si="1"/><v>x</v></c>')
        else:
            cells.append(f'<c r="B{r}"><f t="shared" si="0"/><v>0</v></c>')
            cells.append(f'<c r="C{r}" t="str"><f t="shared" si="1"/><v>x</v></c>')
            cells.append(f'<c r="D{r}" t="str"><f t="shared" si="1"></f><v>x</v></c>')
        rows.append(f'<row r="{r}">{"".join(cells)}</row>')
    sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
             '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
             f'<dimension ref="A1:D{ROWS}"/><sheetData>{"".join(rows)}</sheetData></worksheet>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        z.writestr("xl/worksheets/sheet1.xml", sheet)


def test_followers_get_translated_master_formulas(tmp_path, kvtool):
    path = tmp_path / "shared.xlsx"
    build(path)
    res = kvtool("read", path)
    assert res.returncode == 0, res.stdout
    cells = json.loads(res.stdout)["sheets"][0]["cells"]
    got = {k: c["formula"] for k, c in cells.items() if c["formula"] is not None}
    want = {f"{col}{r}": expected(col, r) for col in "BCD" for r in range(1, ROWS + 1)}
    assert len(want) == 3 * ROWS
    assert got == want
    # The cached values stay as written.
    assert cells["B5"]["value"] == 0 and cells["D7"]["value"] == "x"
