"""Saving workbooks that LibreOffice wrote, without loss. One workbook holds every feature that
users keep in one: conditional formats of each kind (cell value, formula, colour scale, data bar,
icon set, top 10, duplicates), validations (a list from a range, a literal list, whole, decimal,
custom), a table with a totals row and a calculated column, a legacy array formula, merged cells,
a note, an external and an internal hyperlink, workbook and sheet names, a print area and title
rows, frozen panes, hidden rows, columns and a hidden sheet, an outline, number formats (date,
currency, custom), fonts and fills, column widths and row heights, a chart, an image and a
protected sheet. It is made by openpyxl and converted by LibreOffice to .xlsx and .ods; the
openpyxl file itself and an .xlsm with a VBA project join it (LibreOffice 7.4 writes neither
frozen panes from a headless conversion nor a VBA project). A workbook that LibreOffice authors
itself through its UNO bridge adds its own forms (lo_native_book.py).

Each source is loaded and saved (as it is, and with one cell edited); the .ods is saved as .xlsx
and that again as .ods. Then:
- every saved package is well formed: each XML part parses, the content types cover every part,
  every internal relationship target exists, no relationship id repeats;
- LibreOffice reads from the saved file what it read from the source: cells (formulas, values,
  number formats, fonts, fills), merges, sizes, hidden rows, columns and sheets, conditional
  formats, validations, notes, links, names, print ranges, panes, charts, shapes, protection
  and tables (lo_describe_workbook.py);
- the edited file differs only in the edited cell and the cells computed from it;
- an .ods keeps its values through .xlsx and back."""
import datetime
import json
import posixpath
import subprocess
import zipfile
from pathlib import Path
from xml.etree import ElementTree

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, DataBarRule, FormulaRule, IconSetRule, Rule
from openpyxl.styles import Font, PatternFill
from openpyxl.styles.differential import DifferentialStyle
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.table import Table, TableFormula, TableStyleInfo
from PIL import Image as PilImage

import korvane
from test_save_roundtrip_corpus import lo_convert

# openpyxl warns that it drops the extension lists it reads; nothing here reads with it.
pytestmark = pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")

HERE = Path(__file__).parent
SYSTEM_PYTHON = "/usr/bin/python3"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"


def feature_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Qty", "Price", "Total", "When"])
    for r in range(2, 12):
        ws.append([f"item {r}", r * 3 % 7 + 1, 1.25 * r, f"=B{r}*C{r}", datetime.date(2024, 1, r)])
        ws[f"C{r}"].number_format = '"$"#,##0.00'
        ws[f"D{r}"].number_format = "0.0;[Red]-0.0"
        ws[f"E{r}"].number_format = "yyyy-mm-dd"
    ws["A1"].font = Font(bold=True, italic=True, color="FF0000FF", size=14, name="Arial")
    ws["B1"].fill = PatternFill("solid", fgColor="FFFFFF00")
    ws.column_dimensions["A"].width = 22
    ws.column_dimensions["E"].width = 14
    ws.row_dimensions[1].height = 30

    red = DifferentialStyle(font=Font(color="FF9C0006"), fill=PatternFill(bgColor="FFFFC7CE"))
    cf = ws.conditional_formatting
    cf.add("B2:B11", CellIsRule(operator="greaterThan", formula=["4"], font=Font(bold=True)))
    cf.add("C2:C11", FormulaRule(formula=["MOD(ROW(),2)=0"], fill=PatternFill(bgColor="FFDDDDDD")))
    cf.add("D2:D11", ColorScaleRule(start_type="min", start_color="FFF8696B", end_type="max", end_color="FF63BE7B"))
    cf.add("B2:B11", DataBarRule(start_type="min", end_type="max", color="FF638EC6"))
    cf.add("C2:C11", IconSetRule("3TrafficLights1", "percent", [0, 33, 67]))
    cf.add("D2:D11", Rule(type="top10", rank=3, dxf=red))
    cf.add("A2:A11", Rule(type="duplicateValues", dxf=red))

    lists = wb.create_sheet("Lists")
    for i, v in enumerate(["red", "green", "blue"], 1):
        lists.cell(i, 1, v)
    for dv, ref in ((DataValidation(type="list", formula1="Lists!$A$1:$A$3"), "G2:G5"),
                    (DataValidation(type="list", formula1='"yes,no,maybe"'), "H2:H5"),
                    (DataValidation(type="whole", operator="between", formula1="1", formula2="10"), "B2:B11"),
                    (DataValidation(type="decimal", operator="greaterThan", formula1="0.5"), "C2:C11"),
                    (DataValidation(type="custom", formula1="LEN(A2)<20"), "A2:A11")):
        dv.add(ref)
        ws.add_data_validation(dv)

    ws.merge_cells("G8:H9")
    ws["G8"] = "merged"
    ws["A13"] = "note here"
    ws["A13"].comment = Comment("a note", "me")
    ws["B13"] = "external"
    ws["B13"].hyperlink = "https://example.com/page?a=1&b=2"
    ws["C13"] = "internal"
    ws["C13"].hyperlink = "#Lists!A1"
    ws["F2"] = ArrayFormula("F2:F4", "=B2:B4*2")
    ws["F6"] = "=SUM(B2:B11)"
    wb.defined_names["Prices"] = DefinedName("Prices", attr_text="Data!$C$2:$C$11")
    ws.defined_names["LocalQty"] = DefinedName("LocalQty", attr_text="Data!$B$2:$B$11")
    ws.print_area = "A1:E11"
    ws.print_title_rows = "1:1"
    ws.freeze_panes = "B2"
    ws.row_dimensions[12].hidden = True
    ws.column_dimensions["I"].hidden = True
    ws["I1"] = "hidden column"
    for r in range(15, 19):
        ws.cell(r, 1, r)
        ws.row_dimensions[r].outlineLevel = 1
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=11), titles_from_data=True)
    ws.add_chart(chart, "K2")
    png = path.with_suffix(".png")
    PilImage.new("RGB", (20, 10), (255, 0, 0)).save(png)
    ws.add_image(Image(str(png)), "K20")

    t = wb.create_sheet("Table")
    t.append(["Name", "A", "B", "Sum"])
    for r in range(2, 6):
        t.append([f"n{r}", r, r * 10, "=Sales[[#This Row],[A]]+Sales[[#This Row],[B]]"])
    t.append(["Total", "=SUBTOTAL(109,Sales[A])", "=SUBTOTAL(109,Sales[B])", "=SUBTOTAL(109,Sales[Sum])"])
    table = Table(displayName="Sales", ref="A1:D6", totalsRowCount=1)
    table._initialise_columns()
    table.tableColumns[0].totalsRowLabel = "Total"
    for column in table.tableColumns[1:]:
        column.totalsRowFunction = "sum"
    table.tableColumns[3].calculatedColumnFormula = TableFormula(
        attr_text="Sales[[#This Row],[A]]+Sales[[#This Row],[B]]")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    t.add_table(table)
    t.protection.sheet = True

    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "kept out of sight"
    hidden.sheet_state = "hidden"
    wb.save(path)


def with_vba_project(src, out):
    """The workbook as an .xlsm: a VBA project related from the workbook, the workbook's content
    type the macro-enabled one."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
        for name in zin.namelist():
            data = zin.read(name)
            if name == "[Content_Types].xml":
                data = data.replace(b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                                    b"application/vnd.ms-excel.sheet.macroEnabled.main+xml")
                data = data.replace(b"</Types>", b'<Default Extension="bin" '
                                    b'ContentType="application/vnd.ms-office.vbaProject"/></Types>')
            elif name == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rIdVba" Type="http://schemas.'
                                    b'microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/>'
                                    b"</Relationships>")
            zout.writestr(name, data)
        zout.writestr("xl/vbaProject.bin", bytes(range(256)) * 16)


def describe(paths, tmp, recalculated=False):
    """What LibreOffice reads from each file, by path (with every formula calculated again after
    the load when `recalculated`)."""
    flags = ["--recalculated"] if recalculated else []
    proc = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_describe_workbook.py"), *flags] + [str(p) for p in paths],
                          check=True, capture_output=True, text=True, timeout=900, cwd=tmp)
    return {Path(k): v for k, v in json.loads(proc.stdout).items()}


def package_faults(path):
    """What keeps a package from being well formed, as texts; empty when it is."""
    faults = []
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        parts = {n: z.read(n) for n in names}
    if len(names) != len(set(names)):
        faults.append("an entry name repeats")
    for name, data in parts.items():
        if name.endswith((".xml", ".rels", ".vml")):
            try:
                ElementTree.fromstring(data)
            except ElementTree.ParseError as e:
                faults.append(f"{name}: {e}")
    types = ElementTree.fromstring(parts["[Content_Types].xml"])
    defaults = {e.get("Extension").lower() for e in types.iter(CT + "Default")}
    overrides = {e.get("PartName").lstrip("/") for e in types.iter(CT + "Override")}
    for name in names:
        if name != "[Content_Types].xml" and name not in overrides and name.rsplit(".", 1)[-1].lower() not in defaults:
            faults.append(f"no content type for {name}")
    faults += [f"a content type for the absent part {o}" for o in sorted(overrides - set(names))]
    for name, data in parts.items():
        if not name.endswith(".rels"):
            continue
        folder = posixpath.dirname(posixpath.dirname(name))
        ids = []
        for rel in ElementTree.fromstring(data):
            ids.append(rel.get("Id"))
            if rel.get("TargetMode") == "External":
                continue
            target = rel.get("Target")
            part = target.lstrip("/") if target.startswith("/") else posixpath.normpath(posixpath.join(folder, target))
            if part not in parts:
                faults.append(f"{name}: {rel.get('Id')} names the absent part {target}")
        if len(ids) != len(set(ids)):
            faults.append(f"{name}: a relationship id repeats")
    return faults


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    root = tmp_path_factory.mktemp("lo_roundtrip")
    made = root / "openpyxl"
    made.mkdir()
    feature_book(made / "features.xlsx")
    with_vba_project(made / "features.xlsx", made / "macros.xlsm")
    lo = root / "libreoffice"
    lo_convert(root, lo, [made / "features.xlsx"])
    lo_convert(root, lo, [made / "features.xlsx"], target="ods")
    subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_native_book.py"), str(lo / "native.xlsx")], check=True, timeout=300)
    sources = [lo / "features.xlsx", made / "features.xlsx", made / "macros.xlsm"]

    # Each saved file keeps its source's name in a folder beside the source's, so that a link
    # relative to the file (LibreOffice writes an internal link so) names the same target.
    saved, edited = {}, {}
    for src in sources:
        saved[src] = root / f"saved-{src.parent.name}" / src.name
        edited[src] = root / f"edited-{src.parent.name}" / src.name
        for out in (saved[src], edited[src]):
            out.parent.mkdir(parents=True, exist_ok=True)
        vm = korvane.load_workbook(str(src))
        vm.save_workbook(str(saved[src]))
        vm.set_cell(3, 2, 99)  # Data!B3: the first sheet is the active one
        vm.recalculate()
        vm.save_workbook(str(edited[src]))
    native = lo / "native.xlsx"
    saved[native] = root / "saved-libreoffice" / native.name
    korvane.load_workbook(str(native)).save_workbook(str(saved[native]))
    ods = lo / "features.ods"
    as_xlsx, back = root / "ods" / "features.xlsx", root / "ods" / "back.ods"
    as_xlsx.parent.mkdir()
    korvane.load_workbook(str(ods)).save_workbook(str(as_xlsx))
    korvane.load_workbook(str(as_xlsx)).save_workbook(str(back))

    every = sources + [native] + list(saved.values()) + list(edited.values()) + [ods, as_xlsx, back]
    return {"sources": sources, "native": native, "saved": saved, "edited": edited, "ods": (ods, as_xlsx, back),
            "seen": describe(every, root)}


def test_saved_packages_are_well_formed(books):
    outputs = list(books["saved"].values()) + list(books["edited"].values()) + [books["ods"][1]]
    assert {str(p): package_faults(p) for p in outputs} == {str(p): [] for p in outputs}


def outline(path):
    """The outline levels of the first sheet's rows, and the sheet's summary of them."""
    main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read("xl/worksheets/sheet1.xml"))
    rows = {r.get("r"): r.get("outlineLevel") for r in root.iter(main + "row") if r.get("outlineLevel", "0") != "0"}
    return rows, root.find(main + "sheetFormatPr").get("outlineLevelRow")


def test_outlines_and_the_vba_project_are_kept(books):
    for src, out in list(books["saved"].items()) + list(books["edited"].items()):
        if src == books["native"]:
            continue
        assert outline(out) == outline(src), out
        assert outline(out)[0] == {"15": "1", "16": "1", "17": "1", "18": "1"}, out
    src = books["sources"][2]
    for out in (books["saved"][src], books["edited"][src]):
        with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
            assert b.read("xl/vbaProject.bin") == a.read("xl/vbaProject.bin")
            assert b"macroEnabled.main+xml" in b.read("[Content_Types].xml")


def test_the_sources_hold_every_feature(books):
    """The comparison below means something only when LibreOffice read the features from the
    sources in the first place."""
    for src in books["sources"]:
        data, lists, table, hidden = books["seen"][src]["sheets"]
        assert data["conditional"] and len(data["validations"]) == 38, src
        assert data["merges"] == ["$Data.$G$8:$H$9"] and data["notes"] == {"$A$13": "a note"}, src
        assert set(data["links"]) == {"B13", "C13"} and data["charts"] == 1 and data["shapes"] >= 2, src
        assert data["hidden_rows"] == [12] and data["hidden_cols"] == [9] and data["print_areas"], src
        assert "$" in data["cells"]["C2"]["fmt"] and data["cells"]["A1"]["bold"], src
        assert table["protected"] and not hidden["visible"], src
        assert books["seen"][src]["tables"] == [["Sales", "$Table.$A$1:$D$6", True, True]], src
    native = books["seen"][books["native"]]
    assert [len(c[1]) for c in native["sheets"][0]["conditional"]] == [0, 1, 1, 1, 1]
    assert native["tables"] == [["MyData", "$Native.$A$1:$C$12", True, False]] and native["sheets"][0]["protected"]
    assert native["sheets"][0]["local_names"] == [["LocalN", "$Native.$A$1:$A$3"]]
    assert native["sheets"][1]["cells"]["A2"]["v"] == "1x"
    # LibreOffice reads the panes that openpyxl wrote; it writes none from a headless conversion.
    assert [books["seen"][s]["sheets"][0]["frozen"] for s in books["sources"]] == [None, [1, 1], [1, 1]]


def test_libreoffice_reads_the_saved_file_as_the_source(books):
    for src, out in books["saved"].items():
        want, got = books["seen"][src], books["seen"][out]
        for a, b in zip(want["sheets"], got["sheets"]):
            assert b == a, f"{src.parent.name}/{src.name} sheet {a['name']}"
        assert got == want, f"{src.parent.name}/{src.name}"


def test_an_edited_cell_changes_only_what_is_computed_from_it(books):
    for src, out in books["edited"].items():
        want, got = books["seen"][src], books["seen"][out]
        cells = want["sheets"][0]["cells"]
        # B3 was 3; D3 is B3*C3, F3 the array formula's B3*2, F6 the sum of B2:B11.
        changed = {"B3": 99.0, "D3": 99 * 3.75, "F3": 198.0, "F6": cells["F6"]["v"] - 3 + 99}
        assert cells["B3"]["v"] == 3.0
        for name, value in changed.items():
            cells[name] = {**cells[name], "v": value}
        for a, b in zip(want["sheets"], got["sheets"]):
            for key in a:
                if key == "cells":
                    diff = {c: (a["cells"].get(c), b["cells"].get(c)) for c in set(a["cells"]) | set(b["cells"])
                            if a["cells"].get(c) != b["cells"].get(c)}
                    assert diff == {}, f"{src.parent.name}/{src.name} sheet {a['name']}"
                assert b[key] == a[key], f"{src.parent.name}/{src.name} sheet {a['name']} {key}"
        assert got == want, f"{src.parent.name}/{src.name}"


def values(description):
    """Cell values by lower-cased sheet name."""
    return {s["name"].lower(): {k: c["v"] for k, c in s["cells"].items() if "v" in c}
            for s in description["sheets"]}


def test_an_ods_keeps_its_values_through_xlsx_and_back(books):
    """An .ods is read for its values (its formulas' results); sheet names come in lower case
    and an .ods is written in the order of the sheet names, so the sheets are compared by name."""
    ods, as_xlsx, back = books["ods"]
    want = values(books["seen"][ods])
    assert want["data"]["D3"] == 11.25 and want["hidden"] == {"A1": "kept out of sight"}
    assert values(books["seen"][as_xlsx]) == want
    assert values(books["seen"][back]) == want
