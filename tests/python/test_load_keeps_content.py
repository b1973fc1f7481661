"""A load keeps what a file holds: a plain sheet of half a million cells, cached formula texts
with blanks at their ends (a lone no-break space included), and .ods tables that have no name,
in files that XlsxWriter and LibreOffice wrote."""
import re
import shutil
import subprocess
import zipfile

import openpyxl
import pytest
import xlsxwriter

import korvane


def soffice_convert(src, fmt, outdir):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    subprocess.run([soffice, f"-env:UserInstallation=file://{outdir / 'profile'}", "--headless", "--convert-to", fmt,
                    "--outdir", str(outdir), str(src)], check=True, capture_output=True, timeout=180)
    return outdir / f"{src.stem}.{fmt}"


def test_a_sheet_of_half_a_million_cells_loads_and_streams(tmp_path):
    # 100,000 rows of 5 numbers: 1,100,000 elements in the worksheet part.
    path = tmp_path / "plain.xlsx"
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(100_000):
        ws.write_row(r, 0, [r, r * 2, r * 3, r + 0.5, -r])
    wb.close()
    vm = korvane.load_workbook(str(path))
    assert vm.sheet_names() == ["Data"]
    for r in (1, 50_000, 100_000):
        assert [vm.get_cell(r, c) for c in range(1, 6)] == [r - 1, (r - 1) * 2, (r - 1) * 3, r - 0.5, 1 - r]
    vm.set_cell_formula(100_001, 1, "=SUM(A1:A100000)")
    vm.recalculate()
    assert vm.get_cell(100_001, 1) == sum(range(100_000))
    rows = sum(1 for _ in korvane.open_stream(str(path)))
    assert rows == 100_000


TEXTS = ["\u00a0", "  x  ", "\u3000y", " ", "a\u00a0"]


@pytest.fixture(scope="module")
def cached_texts(tmp_path_factory):
    """XlsxWriter's file (formulas with the cached texts given) and LibreOffice's .xlsx of it
    (the texts it computes and caches)."""
    d = tmp_path_factory.mktemp("texts")
    src = d / "texts.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet()
    formulas = ['=UNICHAR(160)', '="  x  "', '=UNICHAR(12288)&"y"', '=" "', '="a"&UNICHAR(160)']
    for i, (f, t) in enumerate(zip(formulas, TEXTS)):
        ws.write_formula(i, 0, f, None, t)
    wb.close()
    lo_dir = d / "lo"
    lo_dir.mkdir()
    return {"xlsxwriter": src, "libreoffice": soffice_convert(src, "xlsx", lo_dir)}


def cached_values(path):
    ws = openpyxl.load_workbook(path, data_only=True).active
    return [ws.cell(i, 1).value for i in range(1, 6)]


@pytest.mark.parametrize("writer", ["xlsxwriter", "libreoffice"])
def test_cached_formula_texts_keep_every_character(cached_texts, writer, tmp_path):
    # What openpyxl reads is what the file holds (LibreOffice itself stores "  x  " as "x").
    path = cached_texts[writer]
    held = cached_values(path)
    assert held[0] == "\u00a0" and held[2] == "\u3000y"
    if writer == "xlsxwriter":
        assert held == TEXTS
    vm = korvane.load_workbook(str(path))
    assert [vm.get_cell(i, 1) for i in range(1, 6)] == held
    assert [row[0] for row in korvane.open_stream(str(path))] == held
    # Saved and read again, by korvane and by openpyxl.
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    assert [korvane.load_workbook(str(out)).get_cell(i, 1) for i in range(1, 6)] == held
    assert cached_values(out) == held


def test_ods_tables_without_names_load_as_sheet1_and_sheet2(tmp_path):
    # LibreOffice names every table it writes; other writers may not. The file is LibreOffice's
    # with the table names taken out.
    src = tmp_path / "two.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "First"
    wb.active.append(["a", 1])
    second = wb.create_sheet("Second")
    second.append(["b", 2])
    second.append(["c", 3])
    wb.save(src)
    ods = soffice_convert(src, "ods", tmp_path)
    unnamed = tmp_path / "unnamed.ods"
    with zipfile.ZipFile(ods) as zin, zipfile.ZipFile(unnamed, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item)
            if item.filename == "content.xml":
                data, n = re.subn(rb'(<table:table) table:name="[^"]*"', rb"\1", data)
                assert n == 2
            zout.writestr(item, data)
    vm = korvane.load_workbook(str(unnamed))
    assert vm.sheet_names() == ["sheet1", "sheet2"]
    assert vm.get_range("A1:B1", sheet="sheet1") == [["a", 1]]
    assert vm.get_range("A1:B2", sheet="sheet2") == [["b", 2], ["c", 3]]
    assert list(korvane.open_stream(str(unnamed), sheet="sheet2")) == [["b", 2], ["c", 3]]
    assert list(korvane.open_stream(str(unnamed))) == [["a", 1]]
