"""Dates and times of an .ods file that LibreOffice wrote load as the serial day numbers and
day fractions that the same values have in an .xlsx file."""
import datetime
import shutil
import subprocess

import openpyxl
import pytest

import korvane


def test_ods_dates_and_times_load_as_serials(tmp_path):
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
    vm = korvane.load_workbook(str(tmp_path / "dates.ods"))
    got = [vm.get_cell(i, 1) for i in range(1, len(values) + 1)]
    assert got[:2] == [45292, 61]
    assert got[2] == pytest.approx(48044.75, abs=1e-9)
    assert got[3] == pytest.approx(0.25, abs=1e-9)
    assert got[4] == pytest.approx((12 * 3600 + 30 * 60 + 15) / 86400, abs=1e-9)
    assert [vm.get_cell(i, 2) for i in range(1, len(values) + 1)] == [1, 2, 3, 4, 5]
