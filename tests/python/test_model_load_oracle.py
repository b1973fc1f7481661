"""Workbooks written with openpyxl load into the model (kvtool model-dump) as openpyxl reads
them back: cells and formulas (shared formulas included), merges, heights, widths, hidden rows
and columns, sheet states, number formats, validations, conditional formats, autofilter,
tables, comments, defined names with and without a sheet scope, code names and the 1904 flag;
style indices as the `s` attributes of the sheet parts. Converted to .ods by LibreOffice, the
same workbook loads with equal cells and merges."""
import json
import re
import shutil
import subprocess
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Font, PatternFill
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}


def build(path, date1904):
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Daten Ä"
    ws.sheet_properties.codeName = "Blatt1"
    for r in range(1, 6):
        ws.cell(r, 1, r)
        ws.cell(r, 2, f"=A{r}*2")  # made a shared formula below
        ws.cell(r, 3, r / 4)
    ws["D1"] = "text ü"
    ws["D2"] = True
    ws["D3"] = "=SUM(A1:A5)"
    ws["E1"] = "#N/A"
    ws.merge_cells("F1:G2")
    ws.merge_cells("A8:C8")
    ws.row_dimensions[3].height = 30
    ws.row_dimensions[6].hidden = True
    ws.column_dimensions["C"].width = 21.5
    ws.column_dimensions["H"].hidden = True
    ws["C1"].number_format = "0.00%"
    ws["A2"].number_format = "#,##0"
    ws["A1"].font = Font(bold=True)
    ws["D1"].fill = PatternFill("solid", fgColor="FFFF00")
    dv = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
    dv.add("A1:A5")
    ws.add_data_validation(dv)
    ws.conditional_formatting.add("C1:C5", CellIsRule(operator="greaterThan", formula=["0.5"], fill=PatternFill("solid", fgColor="FF0000")))
    ws["D1"].comment = Comment("a note", "me")
    ws.auto_filter.ref = "A1:C5"

    t = wb.create_sheet("Tafel")
    t.append(["Name", "Wert"])
    for i in range(3):
        t.append([f"n{i}", i * 1.5])
    tab = Table(displayName="Werte", ref="A1:B4")
    t.add_table(tab)
    t.sheet_state = "hidden"
    wb.create_sheet("Geheim").sheet_state = "veryHidden"
    chart = BarChart()
    chart.add_data(Reference(t, min_col=2, min_row=1, max_row=4), titles_from_data=True)
    wb.create_chartsheet("Diagramm").add_chart(chart)
    wb["Geheim"]["A1"] = 1

    wb.defined_names["Total"] = DefinedName("Total", attr_text="'Daten Ä'!$A$1:$A$5")
    wb.defined_names["Calc"] = DefinedName("Calc", attr_text="SUM(1,2)")
    wb.defined_names["Elsewhere"] = DefinedName("Elsewhere", attr_text="[1]Daten!$A$1")
    t.defined_names["Local"] = DefinedName("Local", attr_text="Tafel!$B$2")
    wb.save(path)
    make_shared_formula(path)


def make_shared_formula(path):
    """Rewrites B1:B5 of the first sheet as one shared formula (master B1, followers by si)."""
    with zipfile.ZipFile(path) as z:
        entries = {n: z.read(n) for n in z.namelist()}
    name = "xl/worksheets/sheet1.xml"
    xml = entries[name].decode()
    xml = xml.replace("<f>A1*2</f>", '<f t="shared" ref="B1:B5" si="0">A1*2</f>')
    for r in range(2, 6):
        xml = xml.replace(f"<f>A{r}*2</f>", '<f t="shared" si="0"/>')
    entries[name] = xml.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in entries.items():
            z.writestr(n, data)


def a1_rect(text):
    return text if ":" in text else f"{text}:{text}"


def style_attrs(path, part):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read(part))
    return {c.get("r"): int(c.get("s")) for c in root.iter(f"{{{NS['m']}}}c") if c.get("s") is not None}


def dump(kvtool, path, *extra):
    proc = kvtool("model-dump", path, *extra)
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(proc.stdout)
    assert doc["ok"], doc
    return doc["workbook"]


def cell_texts(sheet):
    out = {}
    for name, c in sheet["cells"].items():
        if c["formula"] is not None:
            out[name] = "=" + c["formula"].lstrip("=")
        elif c["type"] != "Empty":
            out[name] = c["value"]
    return out


@pytest.mark.parametrize("date1904", [False, True])
def test_model_loads_what_openpyxl_reads(kvtool, tmp_path, date1904):
    path = tmp_path / "book.xlsx"
    build(path, date1904)
    wb = dump(kvtool, path)
    ref = openpyxl.load_workbook(path)

    assert wb["file_name"] == "book.xlsx"
    assert wb["date1904"] is date1904
    assert wb["order"] == [ws.title.lower() for ws in ref.worksheets]
    assert wb["active"] == "daten ä"
    assert wb["code_names"] == {"daten ä": "Blatt1"}
    # A name a formula can read is taken (a formula text too); one into another workbook is not.
    assert wb["workbook_names"] == {"total": "'Daten Ä'!$A$1:$A$5", "calc": "SUM(1,2)"}
    assert wb["sheet_scope_names"]["tafel"] == {"local": "Tafel!$B$2"}
    sheets = {s["key"]: s for s in wb["sheets"]}
    for ws in ref.worksheets:
        s = sheets[ws.title.lower()]
        part = s["origin"]["part_path"]
        assert s["name"] == ws.title
        assert s["state"] == ws.sheet_state
        assert s["origin"]["sheet_id"] is not None and part.startswith("xl/worksheets/")
        want = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                want[c.coordinate] = c.value if not isinstance(c.value, bool) else c.value
        got = cell_texts(s)
        assert got == want, ws.title
        assert sorted(s["merged_ranges"]) == sorted(a1_rect(str(m)) for m in ws.merged_cells.ranges)
        assert {int(k): v for k, v in s["row_heights"].items()} == {
            r: d.height for r, d in ws.row_dimensions.items() if d.height is not None}
        assert s["hidden_rows"] == sorted(r for r, d in ws.row_dimensions.items() if d.hidden)
        hidden_cols = []
        for d in ws.column_dimensions.values():
            if d.hidden:
                hidden_cols.extend(range(d.min, d.max + 1))
        assert s["hidden_columns"] == sorted(hidden_cols)
        widths = {(d.min, d.max): d.width for d in ws.column_dimensions.values() if d.customWidth}
        assert {(w[0], w[1]): w[2] for w in s["column_widths"] if (w[0], w[1]) in widths} == widths
        assert s["number_formats"] == {c.coordinate: c.number_format for row in ws.iter_rows() for c in row
                                       if c.number_format != "General"}
        assert s["source_style_indices"] == style_attrs(path, part)
        assert [sorted(v["sqref"]) for v in s["data_validations"]] == [
            sorted(a1_rect(str(r)) for r in dv.sqref.ranges) for dv in ws.data_validations.dataValidation]
        assert sorted(a for areas in s["conditional_format_areas"] for a in areas) == sorted(
            a1_rect(str(r)) for cf in ws.conditional_formatting for r in cf.sqref.ranges)
        assert (s["autofilter"]["ref"] if s["autofilter"] else None) == (
            a1_rect(ws.auto_filter.ref) if ws.auto_filter.ref else None)
        assert [(t["name"], t["ref"]) for t in s["tables"]] == [(t.displayName, t.ref) for t in ws.tables.values()]
        assert s["comment_cells"] == [c.coordinate for row in ws.iter_rows() for c in row if c.comment]


def test_chart_sheet_names_are_taken(kvtool, tmp_path):
    path = tmp_path / "book.xlsx"
    build(path, False)
    ops = tmp_path / "ops.json"
    ops.write_text(json.dumps([{"op": "add_sheet", "name": "DIAGRAMM"}, {"op": "rename_sheet", "from": "Tafel", "to": "diagramm"},
                               {"op": "copy_sheet", "from": "Tafel", "to": "Diagramm"}, {"op": "add_sheet", "name": "Diagramm2"}]))
    proc = kvtool("model-dump", path, "--ops", ops)
    doc = json.loads(proc.stdout)
    assert doc["results"] == [{"error": "Sheet 'DIAGRAMM' already exists"}, {"error": "Sheet 'diagramm' already exists"},
                              {"error": "Sheet 'Diagramm' already exists"}, None]
    assert "diagramm" not in doc["workbook"]["order"]


def test_ods_conversion_loads_equal_cells_and_merges(kvtool, tmp_path):
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    path = tmp_path / "book.xlsx"
    build(path, False)
    out = tmp_path / "out"
    out.mkdir()
    res = subprocess.run([exe, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "ods", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    xlsx = {s["key"]: s for s in dump(kvtool, path)["sheets"]}
    ods = {s["key"]: s for s in dump(kvtool, out / "book.ods")["sheets"]}
    # LibreOffice turns the chart sheet into a worksheet holding the chart.
    assert [k for k in ods if k != "diagramm"] == list(xlsx)
    for key, s in xlsx.items():
        o = ods[key]
        assert sorted(o["merged_ranges"]) == sorted(s["merged_ranges"])
        values = {n: c["value"] for n, c in s["cells"].items() if c["type"] != "Empty"}
        ods_values = {n: c["value"] for n, c in o["cells"].items() if c["type"] != "Empty"}
        # LibreOffice writes the cached results of formulas; openpyxl wrote none, so the
        # formula cells of the package carry no value and are compared by presence.
        for name, v in ods_values.items():
            if name in values:
                assert v == values[name], (key, name)
        assert set(values) <= set(ods_values), key


def test_code_names_from_attribute_or_child_element(kvtool, tmp_path):
    ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pns = "http://schemas.openxmlformats.org/package/2006/relationships"
    # The code name is the attribute's value, its entities and character references decoded.
    prs = ['<sheetPr codeName="Attr"/>', '<sheetPr filterMode="1"><codeName val="Child"/></sheetPr>',
           '<sheetPr codeName=""/>', "", '<sheetPr codeName="A&amp;B&#95;1"/>']
    big = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 20001))
    path = tmp_path / "codes.xlsx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   + "".join(f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                             for i in range(1, len(prs) + 1)) + "</Types>")
        z.writestr("_rels/.rels", f'<Relationships xmlns="{pns}"><Relationship Id="rId1" Type="{rns}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{ns}" xmlns:r="{rns}"><sheets>'
                   + "".join(f'<sheet name="S{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, len(prs) + 1))
                   + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{pns}">'
                   + "".join(f'<Relationship Id="rId{i}" Type="{rns}/worksheet" Target="worksheets/sheet{i}.xml"/>'
                             for i in range(1, len(prs) + 1))
                   + "</Relationships>")
        for i, pr in enumerate(prs, start=1):
            z.writestr(f"xl/worksheets/sheet{i}.xml", f'<worksheet xmlns="{ns}">{pr}<sheetData>{big}</sheetData></worksheet>')
    wb = dump(kvtool, path)
    assert wb["code_names"] == {"s1": "Attr", "s2": "Child", "s5": "A&B_1"}
    assert sum(len(s["cells"]) for s in wb["sheets"]) == len(prs) * 20000
