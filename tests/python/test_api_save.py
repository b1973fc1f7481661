"""Saving from the Vm: save_workbook, save_workbook_fast and run_and_save, checked by reading the
saved files with korvane, openpyxl and LibreOffice."""
import random
import re
import subprocess

import openpyxl
import pytest

import korvane
from test_file_syntax_oracle import soffice

GOOD = "Sub M()\nDim x\nx = 1\nEnd Sub"
FAILING = "Sub M()\nCall Nope\nEnd Sub"


def state(vm):
    snap = vm.snapshot(include_formulas=True)
    return {k: snap[k] for k in ("sheet_order", "sheets", "formulas", "merged_ranges", "hidden_rows")}


def test_save_and_fast_save_round_trip(tmp_path):
    v = korvane.Vm()
    v.set_range("A1:B2", [[1, "x"], [True, 2.5]])
    v.set_cell_formula(3, 1, "=A1+1")
    v.set_sheet("Other")
    v.set_cell(1, 1, "o")
    for name, save in [("a.xlsx", v.save_workbook), ("b.xlsx", v.save_workbook_fast), ("c.xlsm", v.save_workbook)]:
        save(str(tmp_path / name))
        back = korvane.load_workbook(str(tmp_path / name))
        assert back.get_sheet("sheet1") == v.get_sheet("sheet1")
        assert back.get_sheet("other") == {(1, 1): "o"}
    with pytest.raises(OSError, match="^unsupported output extension; use .xlsx, .xlsm, or .ods$"):
        v.save_workbook(str(tmp_path / "d.csv"))
    with pytest.raises(OSError):
        v.save_workbook(str(tmp_path / "no such dir" / "e.xlsx"))
    assert v.last_termination_class is None  # saving never touches the class


def test_rich_text_and_dismissed_error_markers_survive_a_save_that_rewrites_the_strings(tmp_path):
    """Cells whose shared text keeps its runs (one word italic and blue) keep them when the
    string table is written anew; a text the source holds twice, plain and rich, is written
    plain; the sheet's dismissed error markers are carried."""
    import zipfile
    from openpyxl.cell.rich_text import CellRichText, TextBlock
    plain = tmp_path / "plain.xlsx"
    v = korvane.Vm()
    v.set_range("A1:A4", [["plain blue"], ["twice"], ["twice, bold"], ["123"]])
    v.save_workbook(str(plain))
    # Runs and markers as a spreadsheet program writes them, put into korvane's own package.
    src = tmp_path / "rich.xlsx"
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/sharedStrings.xml":
                data = data.replace(b"<si><t>plain blue</t></si>",
                                    b'<si><r><t xml:space="preserve">plain </t></r><r><rPr><i/>'
                                    b'<color rgb="FF3366FF"/></rPr><t>blue</t></r></si>')
                data = data.replace(b"<si><t>twice, bold</t></si>", b"<si><r><rPr><b/></rPr><t>twice</t></r></si>")
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</worksheet>", b'<ignoredErrors><ignoredError sqref="A4" numberStoredAsText="1"/>'
                                                     b"</ignoredErrors></worksheet>")
            zout.writestr(item, data)
    v = korvane.load_workbook(str(src))
    assert v.get_range("A1:A3") == [["plain blue"], ["twice"], ["twice"]]
    v.set_cell(5, 1, "new text")  # the string table no longer matches the source's
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    back = openpyxl.load_workbook(out, rich_text=True).active
    a1 = back["A1"].value
    assert isinstance(a1, CellRichText) and str(a1) == "plain blue"
    (blue,) = [b for b in a1 if isinstance(b, TextBlock)]
    assert (blue.text, blue.font.i, blue.font.color.rgb) == ("blue", True, "FF3366FF")
    assert (back["A2"].value, back["A3"].value, back["A5"].value) == ("twice", "twice", "new text")
    with zipfile.ZipFile(out) as z:
        assert b'<ignoredError sqref="A4" numberStoredAsText="1"/>' in z.read("xl/worksheets/sheet1.xml")


def test_rich_inline_texts_are_saved_as_rich_shared_texts(tmp_path):
    """openpyxl stores every text inline; a text with runs keeps them in the saved table, unless
    the same text also stands plain."""
    from openpyxl.cell.rich_text import CellRichText, TextBlock
    from openpyxl.cell.text import InlineFont
    src = tmp_path / "inline.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = CellRichText(["plain ", TextBlock(InlineFont(b=True), "bold")])
    ws["A2"] = "x"
    ws["A3"] = CellRichText([TextBlock(InlineFont(i=True), "x")])
    wb.save(src)
    v = korvane.load_workbook(str(src))
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    back = openpyxl.load_workbook(out, rich_text=True).active
    a1 = back["A1"].value
    assert isinstance(a1, CellRichText) and [(b.text, b.font.b) for b in a1 if isinstance(b, TextBlock)] == [("bold", True)]
    assert (back["A2"].value, back["A3"].value) == ("x", "x")


def test_workbook_structure_protection_and_write_reservation_are_kept(tmp_path):
    import re
    import zipfile
    from openpyxl.workbook.protection import WorkbookProtection
    made = tmp_path / "made.xlsx"
    wb = openpyxl.Workbook()
    wb.security = WorkbookProtection(workbookPassword="secret", lockStructure=True)
    wb.save(made)
    src = tmp_path / "locked.xlsx"  # with a write reservation, which openpyxl does not write
    with zipfile.ZipFile(made) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/workbook.xml":
                data = re.sub(rb"<workbookPr", b'<fileSharing readOnlyRecommended="1" userName="Ann"/><workbookPr', data)
            zout.writestr(item, data)
    v = korvane.load_workbook(str(src))
    v.set_cell(1, 1, 1)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    back = openpyxl.load_workbook(out)
    assert back.security.lockStructure and back.security.workbookPassword == wb.security.workbookPassword
    with zipfile.ZipFile(out) as z:
        assert b'<fileSharing readOnlyRecommended="1" userName="Ann"/>' in z.read("xl/workbook.xml")


def test_a_sheet_background_picture_is_kept(tmp_path):
    import zipfile
    plain = tmp_path / "plain.xlsx"
    v = korvane.Vm()
    v.set_cell(1, 1, 1)
    v.save_workbook(str(plain))
    src = tmp_path / "background.xlsx"  # the picture as spreadsheet programs store it
    png = b"\x89PNG\r\n\x1a\n" + b"\x00" * 16
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</worksheet>", b'<picture r:id="rIdBg"/></worksheet>')
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"<Default ", b'<Default Extension="png" ContentType="image/png"/><Default ', 1)
            zout.writestr(item, data)
        zout.writestr("xl/worksheets/_rels/sheet1.xml.rels",
                      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                      'package/2006/relationships"><Relationship Id="rIdBg" Type="http://schemas.openxmlformats.org/'
                      'officeDocument/2006/relationships/image" Target="../media/image1.png"/></Relationships>')
        zout.writestr("xl/media/image1.png", png)
    v = korvane.load_workbook(str(src))
    v.set_cell(2, 1, 2)
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode()
        assert z.read("xl/media/image1.png") == png
    (rid,) = re.findall(r'<picture r:id="([^"]+)"/>', sheet)
    assert re.search(f'Id="{rid}"[^>]*Target="../media/image1.png"', rels), rels
    assert openpyxl.load_workbook(out).active["A2"].value == 2


def test_ranges_a_protected_sheet_lets_users_edit_are_kept(tmp_path):
    import zipfile
    made = tmp_path / "made.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.active.protection.sheet = True
    wb.active.protection.password = "pw"
    wb.save(made)
    src = tmp_path / "ranges.xlsx"  # openpyxl writes no protectedRanges
    ranges = b'<protectedRanges><protectedRange sqref="B2:C3" name="Inputs"/></protectedRanges>'
    with zipfile.ZipFile(made) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb"(<sheetProtection[^>]*/>)", rb"\1" + ranges, data)
                assert ranges in data
            zout.writestr(item, data)
    v = korvane.load_workbook(str(src))
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml")
    assert re.search(rb"<sheetProtection[^>]*/>\s*" + re.escape(ranges), sheet), sheet
    assert openpyxl.load_workbook(out).active.protection.sheet


def test_run_and_save_failures_leave_the_object_and_the_target(tmp_path):
    v = korvane.Vm()
    v.set_cell(1, 1, 1)
    before = state(v)
    out = tmp_path / "out.xlsx"
    with pytest.raises(RuntimeError):
        v.run_and_save(FAILING, "M", str(out))
    assert v.last_termination_class == "runtime_error" and state(v) == before and not out.exists()
    with pytest.raises(TimeoutError):
        v.run_and_save("Sub M()\nDo\nLoop\nEnd Sub", "M", str(out), timeout_ms=5)
    assert v.last_termination_class == "timeout" and not out.exists()
    with pytest.raises(OSError, match="unsupported output extension"):
        v.run_and_save(GOOD, "M", str(tmp_path / "out.csv"))
    assert v.last_termination_class == "io_error" and state(v) == before
    with pytest.raises(SyntaxError):
        v.run_and_save("Sub M(", "M", str(out))
    assert v.last_termination_class == "parse_error"


def test_run_and_save_success_holds_exactly_the_saved_state(tmp_path):
    v = korvane.Vm()
    v.set_cell(1, 1, 4)
    v.set_cell_formula(1, 2, "=A1*2")
    v.set_cell(1, 1, 5)  # the formula's value is stale until the save recalculates
    out = tmp_path / "out.xlsx"
    v.run_and_save(GOOD, "M", str(out))
    assert v.last_termination_class == "success"
    assert v.get_cell(1, 2) == 10
    back = korvane.load_workbook(str(out))
    assert back.cells() == v.cells()
    v.run_and_save(GOOD, "M", str(tmp_path / "out.ods"))
    assert korvane.load_workbook(str(tmp_path / "out.ods")).cells() == v.cells()


def random_workbook(rng):
    v = korvane.Vm()
    names = ["sheet1"]
    for step in range(60):
        op = rng.choice(["cell", "range", "formula", "sheet", "rename", "copy", "hide"])
        sheet = rng.choice(names)
        if op == "cell":
            v.set_sheet(sheet)
            v.set_cell(rng.randint(1, 12), rng.randint(1, 6),
                       rng.choice([rng.randint(-99, 99), rng.random() * 100, "t%d" % step, True, None]))
        elif op == "range":
            r, c = rng.randint(1, 10), rng.randint(1, 4)
            v.set_range(f"{chr(64 + c)}{r}:{chr(65 + c)}{r + 1}",
                        [[rng.randint(0, 9), "s"], [rng.random(), False]], sheet=sheet)
        elif op == "formula":
            v.set_sheet(sheet)
            v.set_cell_formula(rng.randint(13, 16), rng.randint(1, 3), f"=SUM(A1:B{rng.randint(1, 12)})+{step}")
        elif op == "sheet" and len(names) < 4:
            names.append(f"s{step}")
            v.set_sheet(f"S{step}")
        elif op == "rename" and sheet != "sheet1":
            new = f"r{step}"
            v.rename_sheet(sheet, new.upper())
            names[names.index(sheet)] = new
        elif op == "copy" and len(names) < 4:
            new = f"c{step}"
            v.copy_sheet(sheet, new)
            names.append(new)
        elif op == "hide":
            v.set_row_hidden(rng.randint(1, 20), hidden=rng.random() < 0.7, sheet=sheet)
    v.recalculate()
    return v


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return b is not None and a is not None and abs(a - b) <= 1e-9 * max(1, abs(a))
    return a == b


@pytest.mark.parametrize("seed", range(3))
def test_random_edits_saved_read_by_openpyxl_and_libreoffice(tmp_path, seed):
    v = random_workbook(random.Random(seed))
    path = tmp_path / "book.xlsx"
    v.save_workbook(str(path))
    snap = v.snapshot(include_formulas=True)
    ref = openpyxl.load_workbook(path)
    assert [ws.title.lower() for ws in ref.worksheets] == snap["sheet_order"]
    for ws in ref.worksheets:
        key = ws.title.lower()
        values = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row
                  if c.value is not None and c.data_type != "f"}
        formulas = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.data_type == "f"}
        plain = {k: x for k, x in snap["sheets"][key].items() if k not in snap["formulas"][key]}
        assert values.keys() == plain.keys() and all(same(plain[k], values[k]) for k in plain)
        assert formulas == snap["formulas"][key]
        assert [str(r) for r in ws.merged_cells.ranges] == snap["merged_ranges"][key]
        assert sorted(i for i, d in ws.row_dimensions.items() if d.hidden) == v.hidden_rows(sheet=key)
    out = tmp_path / "lo"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
                          "--calc", "--convert-to", "xlsx", "--outdir", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    calc = openpyxl.load_workbook(out / "book.xlsx", data_only=True)
    # LibreOffice may rename a sheet on import (it turns sheet1 into "sheet1 -1"): match by tab order.
    for ws, key in zip(calc.worksheets, snap["sheet_order"], strict=True):
        theirs = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
        ours = snap["sheets"][key]
        assert theirs.keys() == ours.keys(), key
        assert all(same(ours[k], theirs[k]) for k in ours), key


def test_a_copied_sheet_keeps_its_array_formulas_and_spills(tmp_path):
    from openpyxl.worksheet.formula import ArrayFormula
    src = tmp_path / "arrays.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 4):
        ws.cell(r, 2, r)
    ws["D1"] = ArrayFormula("D1:D3", "=B1:B3*2")
    wb.save(src)
    v = korvane.load_workbook(str(src))
    v.set_cell_formula(1, 6, "=SEQUENCE(3)")
    v.recalculate()
    v.copy_sheet("data", "Copy")
    v.set_sheet("copy")
    v.set_cell(1, 2, 10)
    v.set_cell_formula(1, 6, "=SEQUENCE(4)")  # the copied spill F1:F3 belongs to the formula
    v.recalculate()
    assert v.get_range("D1:D3") == [[20], [4], [6]]
    assert v.get_range("F1:F4") == [[1], [2], [3], [4]]
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    copy = openpyxl.load_workbook(out)["Copy"]
    assert copy["D1"].value.ref == "D1:D3" and copy["D1"].value.text == "=B1:B3*2"
    back = korvane.load_workbook(str(out))
    back.set_sheet("copy")
    back.recalculate()
    assert back.get_range("D1:D3") == [[20], [4], [6]]


def test_names_built_from_formulas_compute_and_follow_edits_into_the_saved_file(tmp_path):
    from openpyxl.workbook.defined_name import DefinedName
    src = tmp_path / "names.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.cell(r, 1, r)
    names = {
        "Tax_Rate": "Data!$B$1",
        "Last_Row": "COUNTA(Data!$A:$A)",
        "Dyn": "OFFSET(Data!$A$1,0,0,Last_Row,1)",
        "Dead": "Data!#REF!",
        "Company": '"Acme"',
        "Far": "[1]Data!$A$1",
    }
    for name, text in names.items():
        wb.defined_names[name] = DefinedName(name, attr_text=text)
    ws["B1"] = 0.5
    cells = {"C1": "=SUM(Dyn)", "C2": "=ROWS(Dyn)*Tax_Rate", "C3": "=Dead", "C4": "=Company&\"!\"",
             "C5": "=LET(my_var, Tax_Rate*4, my_var+1)", "C6": "=Far"}
    for at, text in cells.items():
        ws[at] = text
    wb.save(src)
    want = [15, 2.5, korvane.ExcelError("#REF!"), "Acme!", 3, korvane.ExcelError("#NAME?")]

    v = korvane.load_workbook(str(src))
    v.recalculate()
    assert [v.get_cell(r, 3) for r in range(1, 7)] == want
    v.insert_cols(1, 1)  # the data moves to column B, the names with it
    v.set_cell(6, 2, 10)
    v.recalculate()
    assert [v.get_cell(r, 4) for r in range(1, 7)] == [25, 3.0] + want[2:]
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    saved = openpyxl.load_workbook(out).defined_names
    assert saved["Dyn"].attr_text == "OFFSET(Data!$B$1,0,0,Last_Row,1)"
    assert saved["Last_Row"].attr_text == "COUNTA(Data!$B:$B)"
    back = korvane.load_workbook(str(out))
    back.recalculate()
    assert [back.get_cell(r, 4) for r in range(1, 7)] == [25, 3.0] + want[2:]


def test_hidden_and_very_hidden_sheets_stay_hidden(tmp_path):
    src = tmp_path / "hidden.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.create_sheet("Lookup").sheet_state = "hidden"
    wb.create_sheet("Secret").sheet_state = "veryHidden"
    wb.save(src)
    v = korvane.load_workbook(str(src))
    v.set_cell(2, 1, 2)
    v.copy_sheet("lookup", "Lookup copy")  # a copy keeps its source's state
    for name in ("out.xlsx", "out.xlsm"):
        v.save_workbook(str(tmp_path / name))
        states = {s.title: s.sheet_state for s in openpyxl.load_workbook(tmp_path / name).worksheets}
        assert states == {"Sheet": "visible", "Lookup": "hidden", "Secret": "veryHidden", "Lookup copy": "hidden"}


def test_a_renamed_sheet_is_named_anew_by_validations_formats_and_links(tmp_path):
    import zipfile
    from openpyxl.formatting.rule import FormulaRule
    from openpyxl.styles import PatternFill
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.hyperlink import Hyperlink
    made = tmp_path / "made.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main"
    lists = wb.create_sheet("Lists")
    for i, x in enumerate("abc", 1):
        lists.cell(i, 1, x)
    dv = DataValidation(type="list", formula1="Lists!$A$1:$A$3")
    ws.add_data_validation(dv)
    dv.add("B2:B9")
    ws.conditional_formatting.add("C2:C9", FormulaRule(formula=["C2>Lists!$B$1"], fill=PatternFill("solid", fgColor="FF0000")))
    ws["A1"] = "go"
    ws["A1"].hyperlink = Hyperlink(ref="A1", location="Lists!A1")
    wb.save(made)
    # A list source in the extension list, as files from spreadsheet programs hold one.
    ext = ('<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" '
           'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
           '<x14:dataValidations count="1" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">'
           '<x14:dataValidation type="list"><x14:formula1><xm:f>Lists!$A$1:$A$2</xm:f></x14:formula1>'
           '<xm:sqref>D2:D9</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst></worksheet>')
    src = tmp_path / "src.xlsx"
    with zipfile.ZipFile(made) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</worksheet>", ext.encode())
            zout.writestr(item, data)
    v = korvane.load_workbook(str(src))
    v.rename_sheet("lists", "My Lists")
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    with pytest.warns(UserWarning, match="Data Validation extension"):
        main = openpyxl.load_workbook(out)["Main"]
    assert [d.formula1 for d in main.data_validations.dataValidation] == ["'My Lists'!$A$1:$A$3"]
    assert [r.formula for cf in main.conditional_formatting for r in cf.rules] == [["C2>'My Lists'!$B$1"]]
    with zipfile.ZipFile(out) as z:
        part = z.read("xl/worksheets/sheet1.xml").decode()
    assert "<xm:f>&apos;My Lists&apos;!$A$1:$A$2</xm:f>" in part
    assert 'location="&apos;My Lists&apos;!A1"' in part


def test_charts_and_pictures_follow_rows_inserted_and_deleted(tmp_path):
    import io
    import re
    import zipfile
    from openpyxl.chart import BarChart, Reference
    from openpyxl.drawing.image import Image
    from PIL import Image as PilImage
    src = tmp_path / "charts.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 6):
        ws.append([f"a{i}", i])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
    ws.add_chart(chart, "D2")
    png = io.BytesIO()
    PilImage.new("RGB", (4, 4), "red").save(png, format="PNG")
    ws.add_image(Image(png), "D20")
    wb.save(src)
    # The same workbook as LibreOffice writes it (prefixed drawing and chart elements).
    subprocess.run([soffice(), "--headless", "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
                    str(tmp_path / "lo"), str(src)], check=True, capture_output=True)
    for source in (src, tmp_path / "lo" / "charts.xlsx"):
        v = korvane.load_workbook(str(source))
        v.insert_rows(1, 2, sheet="data")  # everything moves down two rows
        v.delete_rows(5, 1, sheet="data")  # a5 goes: the series lose a row
        out = tmp_path / "out.xlsx"
        v.save_workbook(str(out))
        with zipfile.ZipFile(out) as z:
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
            charts = [z.read(n).decode() for n in z.namelist() if re.fullmatch(r"xl/charts/chart\d+\.xml", n)]
            drawing = z.read([n for n in z.namelist() if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n)][0]).decode()
        assert re.search(r"<drawing [^>]*r:id=", sheet), source
        refs = re.findall(r"<(?:c:)?f>([^<]*)</(?:c:)?f>", charts[0])
        assert [r.replace("&apos;", "").replace("'", "") for r in refs][-2:] == ["Data!$A$4:$A$6", "Data!$B$4:$B$6"], (source, refs)
        # Rows of the two anchors (from 0): the chart at D2 goes to D4, the picture at D20 to D21.
        rows = [int(r) for r in re.findall(r"<(?:xdr:)?from><(?:xdr:)?col>\d+</(?:xdr:)?col>.*?<(?:xdr:)?row>(\d+)<", drawing)]
        assert sorted(rows) == [3, 20], (source, rows)
        subprocess.run([soffice(), "--headless", "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
                        str(tmp_path / "back"), str(out)], check=True, capture_output=True)
        with zipfile.ZipFile(tmp_path / "back" / "out.xlsx") as z:
            assert any(re.fullmatch(r"xl/charts/chart\d+\.xml", n) for n in z.namelist()), source
            assert any(n.startswith("xl/media/") for n in z.namelist()), source


def test_calc_error_values_are_read_and_saved(tmp_path):
    """#CALC!, the value of an array function whose result is empty, is an error value: a file
    holding it in a value cell or as a formula's cached value reads it as one, a recalculation
    gives it for an empty FILTER, and a save writes it back as an error cell."""
    import zipfile
    plain = tmp_path / "plain.xlsx"
    v = korvane.Vm()
    v.set_range("A1:A2", [[1], [2]])
    v.set_cell(1, 2, "calc")  # B1, replaced below by the error as a program writes it
    v.save_workbook(str(plain))
    src = tmp_path / "calc.xlsx"
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data, n = re.subn(rb'<c r="B1"[^>]*>.*?</c>', b'<c r="B1" t="e"><v>#CALC!</v></c>'
                                  b'<c r="C1" t="e"><f>_xlfn._xlws.FILTER(A1:A2,A1:A2&gt;5)</f><v>#CALC!</v></c>', data)
                assert n == 1
            zout.writestr(item, data)
    v = korvane.load_workbook(str(src))
    calc = korvane.ExcelError("#CALC!")
    assert v.get_cell(1, 2) == calc and v.get_cell(1, 3) == calc
    v.set_cell_formula(2, 3, "=FILTER(A1:A2,A1:A2>1)")
    v.set_cell_formula(3, 3, "=DROP(A1:A2,2)")
    v.set_cell_formula(4, 3, "=ERROR.TYPE(C3)")
    assert [v.get_cell(r, 3) for r in (1, 2, 3, 4)] == [calc, 2, calc, 14]
    out = tmp_path / "out.xlsx"
    v.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    for cell in ("B1", "C1", "C3"):
        assert re.search(rf'<c r="{cell}"[^>]*t="e"[^>]*>(<f>[^<]*</f>)?<v>#CALC!</v>', sheet), cell
    back = korvane.load_workbook(str(out))
    assert [back.get_cell(1, 2), back.get_cell(1, 3), back.get_cell(3, 3)] == [calc, calc, calc]
