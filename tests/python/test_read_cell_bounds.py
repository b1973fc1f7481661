"""A cell whose reference lies past the sheet's last row or column makes the file unreadable, with a
text that names the part and the reference, instead of loading as a cell no sheet can hold."""
import re
import zipfile

import openpyxl
import pytest

import korvane

PART = "xl/worksheets/sheet1.xml"


def with_cell_ref(src, dst, ref):
    """The workbook src with its one cell's reference replaced by ref."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == PART:
                data = re.sub(rb'<c r="B2"', b'<c r="' + ref.encode() + b'"', data)
            zout.writestr(item, data)


@pytest.mark.parametrize("ref,loads", [
    ("XFD1048576", True),
    ("XFE99999999", False),
    ("XFE1", False),
    ("A1048577", False),
    ("ZZZZ5", False),
])
def test_cells_past_the_sheet_are_refused(tmp_path, ref, loads):
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    wb.active["B2"] = 5
    wb.save(src)
    path = tmp_path / "bad.xlsx"
    with_cell_ref(src, path, ref)
    if loads:
        assert korvane.load_workbook(str(path)).cells() == {(1048576, 16384): 5}
        return
    with pytest.raises(OSError) as info:
        korvane.load_workbook(str(path))
    assert f"cell reference is outside the sheet: {PART} ({ref}; the last cell is XFD1048576)" in str(info.value)
