"""Dates and times of an .ods file that LibreOffice wrote load as the same dates and times that
python-calamine reads from it (the serial day numbers and day fractions of an .xlsx file, under date
and time formats), through the workbook and the row stream alike."""
import datetime
import shutil
import subprocess

import openpyxl
import pytest
from python_calamine import CalamineWorkbook

import korvane


def test_ods_dates_and_times_load_as_dates(tmp_path):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    src = tmp_path / "dates.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    values = [datetime.datetime(2024, 1, 1), datetime.datetime(1900, 3, 1), datetime.datetime(2031, 7, 15, 18, 0),
              datetime.time(6, 0), datetime.time(12, 30, 15)]
    for i, v in enumerate(values, start=1):
        ws.cell(row=i, column=1, value=v)
        ws.cell(row=i, column=2, value=i)
    wb.save(src)
    subprocess.run([soffice, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--convert-to",
                    "ods", "--outdir", str(tmp_path), str(src)], check=True, capture_output=True, timeout=180)
    ods = str(tmp_path / "dates.ods")
    expected = [datetime.date(2024, 1, 1), datetime.date(1900, 3, 1), datetime.datetime(2031, 7, 15, 18, 0),
                datetime.time(6, 0), datetime.time(12, 30, 15)]
    assert [row[0] for row in CalamineWorkbook.from_path(ods).get_sheet_by_index(0).to_python()] == expected
    vm = korvane.load_workbook(ods)
    assert [vm.get_cell(i, 1) for i in range(1, len(values) + 1)] == expected
    assert [vm.get_cell(i, 2) for i in range(1, len(values) + 1)] == [1, 2, 3, 4, 5]
    assert [row[0] for row in korvane.open_stream(ods)] == expected
    # Saved as .xlsx, the cells keep their formats and read back the same.
    vm.save_workbook(str(tmp_path / "back.xlsx"))
    assert [row[0] for row in korvane.load_workbook(str(tmp_path / "back.xlsx")).iter_rows()] == expected
