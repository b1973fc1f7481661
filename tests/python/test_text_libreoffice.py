"""TEXT over a table of number-format codes, FIXED, DOLLAR and BAHTTEXT, recalculated by
LibreOffice headless (en-US) and by `kvtool model-recalc`, compared cell for cell; VBA's Format
over the same codes and its named formats through `kvtool vba-run`, against LibreOffice's TEXT.

Left out because this engine answers differently on purpose: serials below 61 (the 1900
calendar of the serials), times whose part below the shown unit is half of it or more
(LibreOffice truncates the clock's seconds; this engine rounds to the unit shown, as a cell does), a negative number that rounds to zero (the minus sign stays, as in
Python's decimal), exact ties of the rounding digit (LibreOffice rounds FIXED's binary product),
codes where LibreOffice departs from the other spreadsheets ("0.#" on a whole number shows the
point, "0%%" scales twice, "y" and "yyy" are years, am/pm, a/p and e+ keep their case, General
uses the cell's shown decimal), BAHTTEXT of a zero baht part with satang (written out as zero baht) and
of a ones digit 1 after a zero tens digit (written เอ็ด).
"""
import json
import random
import shutil
import subprocess

import openpyxl
import pytest

# Codes with the kind of value they are shown with.
NUMBER_CODES = [
    "0", "0.0", "0.00", "0.000", "#,##0", "#,##0.00", "#,##0.000", "0000", "000.000", "00,000", "#,###,##0",
    "#,##0.0#", "#,##0.0##", "0.0#", "#.00", "?.??", "???.???", "0.??", "##,##", "0,000.0", "$#,##0",
    "$#,##0.00", "$0.00", "\\$0", "#,##0 \"USD\"", "\"Total: \"0.00", "0 \"m\"", "0.00 \\k\\g", "(0)", "+0.0",
    "0.0_);(0.0)", "#,##0.00_);(#,##0.00)", "$#,##0.00_);($#,##0.00)", "#,##0;-#,##0", "#,##0;[Red]-#,##0",
    "#,##0.00;[Red]-#,##0.00", "0.00;(0.00)", "0;-0;\"zero\"", "0.0;-0.0;\"-\"", "0;(0);0", "0.00;\"minus \"0.00",
    "[Blue]0.0", "[Color10]#,##0", "[$€-407]#,##0.00", "[$$-409]#,##0.00", "[$-409]0.000", "[$USD] 0.00",
    "#,##0,", "#,##0,,", "0.0,,", "#,##0.00,", "0.0,", "0%", "0.0%", "0.00%", "#,##0.0%", "%0", "0.0 %",
    "0\\%", "0.00E+00", "0.0E+0", "0E+0", "0.000E-00", "##0.0E+0", "00.00E+00", "#0.0E+00",
    "0.0E+000", "0.00E+00 \"x\"", "00-00", "000-00-0000", "(000) 000-0000", "0-0-0", "0 0 0", "#", "#,#",
    "0;0;0;@", "0.00;@", "[>=1000]#,##0;[>=100]0.0;0.00", "[<0]\"neg\";[=0]\"zero\";0.00", "[>100]0.0;0",
    "[<100]0.0;0", "[<=-10]0.0;[<0]0.00;0", "[>=500]\"big\";0", "0.00_)", "0_ ", "*-0.00", "0.00*x",
    "\"[\"0\"]\"", "0 \\a\\b", "#,##0.00 \"€\"", "0.000000", "0.0000000000",
]
FRACTION_CODES = ["# ?/?", "# ??/??", "# ???/???", "?/?", "??/??", "0/0", "# ?/2", "# ?/4", "# ?/8",
                  "# ??/16", "# ?/10", "# ??/100", "0 ?/?", "#,##0 ?/?", "?/8"]
DATE_CODES = [
    "yyyy-mm-dd", "dd/mm/yyyy", "mm/dd/yy", "m/d/yyyy", "d-mmm-yy", "dd-mmm-yyyy", "mmm yyyy", "mmmm yyyy",
    "mmmm d, yyyy", "dddd, mmmm d, yyyy", "ddd dd mmm", "dddd", "ddd", "mmm", "mmmm", "mmmmm", "d", "dd", "m",
    "mm", "yy", "yyyy", "yyyymmdd", "YYYY-MM-DD", "DD.MM.YYYY", "[$-409]mmmm d, yyyy", "yyyy\"年\"m\"月\"d\"日\"",
    "d \"de\" mmmm", "yyyy-mm-dd hh:mm", "yyyy-mm-dd hh:mm:ss", "m/d/yyyy h:mm", "m/d/yy h:mm AM/PM",
    "dd/mm/yyyy hh:mm:ss", "mmm d, yyyy h:mm:ss AM/PM",
]
TIME_CODES = [
    "hh:mm", "h:mm", "hh:mm:ss", "h:mm:ss", "h:mm AM/PM", "hh:mm AM/PM", "h:mm:ss AM/PM", "h AM/PM",
    "AM/PM h", "HH:MM", "HH:MM:SS", "h:m", "m:s", "mm:ss", "h\"h\"mm", "hh\\hmm", "hh:mm:ss.0", "hh:mm:ss.00",
    "hh:mm:ss.000", "h:mm:ss.0 AM/PM", "ss", "s", "h", "hh", "hh:mm \"Uhr\"",
]
ELAPSED_CODES = ["[h]:mm", "[h]:mm:ss", "[hh]:mm", "[h]", "[mm]:ss", "[m]", "[ss]", "[s]", "[h]:mm:ss.00",
                 "[mm]:ss.0"]
GENERAL_CODES = ["General", "General \"kg\"", "@"]
# VBA's named formats and the en-US codes they stand for.
NAMED = {"Currency": "$#,##0.00;($#,##0.00)", "Fixed": "0.00", "Standard": "#,##0.00", "Percent": "0.00%",
         "Scientific": "0.00E+00", "Long Date": "dddd, mmmm d, yyyy", "Medium Date": "dd-mmm-yy",
         "Short Date": "m/d/yyyy", "Long Time": "h:mm:ss AM/PM", "Medium Time": "hh:mm AM/PM",
         "Short Time": "hh:mm", "General Date": "m/d/yyyy h:mm:ss AM/PM"}
N_VALUES = 4


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def number_value(rng):
    """A number far from any rounding tie, and never a negative one that rounds to zero."""
    magnitude = 10 ** rng.uniform(-1, 9)
    x = round(rng.uniform(0.5, 1) * magnitude, rng.randint(2, 9)) + rng.uniform(1e-7, 9e-7) * magnitude
    return -x if rng.random() < 0.3 and x >= 5e6 else x


def sub_second_digits(code):
    return len(code.split("ss.")[1].split(" ")[0]) if "ss." in code else 0


def time_of_day(rng, digits):
    """Seconds of a day whose part below the shown unit stays under half of it: LibreOffice
    truncates the clock's seconds, this engine rounds them as a cell shows them; below half a
    unit both agree."""
    shown = rng.randint(0, 10 ** digits // 2 - 1) if digits else 0
    return rng.randint(0, 86_399) + shown / 10 ** digits + 0.0002


def date_value(rng, with_time=True, digits=0):
    day = rng.randint(61, 2958465)
    if not with_time:
        return day
    return day + time_of_day(rng, digits) / 86_400


def values_for(code, rng):
    if code in FRACTION_CODES:
        return [round(rng.uniform(-50, 50), rng.randint(1, 4)) or 0.5 for _ in range(N_VALUES)]
    digits = sub_second_digits(code)
    if code in DATE_CODES:
        return [date_value(rng, rng.random() < 0.7) for _ in range(N_VALUES)]
    if code in TIME_CODES:
        return [date_value(rng, True, digits) for _ in range(N_VALUES)]
    if code in ELAPSED_CODES:
        return [rng.randint(0, 100) + time_of_day(rng, digits) / 86_400 for _ in range(N_VALUES)]
    if code in GENERAL_CODES:
        return [rng.choice([5, -12, 1234.5, 0.25, 1e6, -0.5]) for _ in range(N_VALUES)]
    if code.startswith("[") and code[1] in "<>=":
        return [rng.choice([-1500, -50, -5, 0, 5, 50, 150, 600, 1500, 0.5]) for _ in range(N_VALUES)]
    return [number_value(rng) for _ in range(N_VALUES)] + [0]


def bahttext_value(rng):
    """An amount whose every group of digits avoids the written-out differences: no zero baht
    with satang, no ones digit 1 after a zero tens digit."""
    while True:
        x = round(rng.uniform(1, 10 ** rng.randint(1, 12)), rng.choice([0, 2]))
        digits = f"{abs(x):.2f}"
        whole = digits.split(".")[0]
        groups = [whole[max(0, i - 6):i] for i in range(len(whole), 0, -6)]
        if all(not (len(g) >= 2 and g[-2] == "0" and g[-1] == "1") for g in groups) and int(whole) > 0:
            return -x if rng.random() < 0.3 else x


def build(rng, path_plain, path_lo):
    rows = []  # (value, worksheet code, VBA format)
    for code in NUMBER_CODES + FRACTION_CODES + DATE_CODES + TIME_CODES + ELAPSED_CODES + GENERAL_CODES:
        rows += [(v, code, code) for v in values_for(code, rng)]
    for name, code in NAMED.items():
        kind = "0.00" if name in ("Currency", "Fixed", "Standard", "Percent", "Scientific") else "hh:mm"
        rows += [(v, code, name) for v in values_for(kind, rng)]
    assert len(set(c for _, c, _ in rows)) >= 150
    extra = [(number_value(rng), rng.randint(-2, 4), bahttext_value(rng)) for _ in range(150)]
    books = [openpyxl.Workbook(), openpyxl.Workbook()]
    for wb, baht in zip(books, ["BAHTTEXT", "_xlfn.BAHTTEXT"]):
        data = wb.active
        data.title = "Data"
        for i, (v, code, vba) in enumerate(rows, start=1):
            data.cell(i, 1, v)
            data.cell(i, 2, code).data_type = "s"
            data.cell(i, 3, f"=TEXT(A{i},B{i})")
            data.cell(i, 9, vba).data_type = "s"
        for i, (x, d, b) in enumerate(extra, start=1):
            data.cell(i, 4, x)
            data.cell(i, 5, f"=FIXED(D{i},{d})")
            data.cell(i, 6, f"=DOLLAR(D{i},{d})")
            data.cell(i, 7, b)
            data.cell(i, 8, f"={baht}(G{i})")
        wb.save(path_plain if baht == "BAHTTEXT" else path_lo)
    return rows, extra


VBA_FORMAT = """Sub Main()
    Dim i As Long
    For i = 1 To {n}
        Cells(i, 10).Value = "'" & Format(Cells(i, 1).Value, Cells(i, 9).Value)
    Next i
End Sub
"""


def test_text_fixed_dollar_bahttext_and_format_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(4299)
    plain, lo, out = tmp_path / "plain.xlsx", tmp_path / "lo.xlsx", tmp_path / "out"
    rows, extra = build(rng, plain, lo)
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out), str(lo)],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    theirs = openpyxl.load_workbook(out / "lo.xlsx", data_only=True)["Data"]

    # LibreOffice answered every case: only a zero under '#' placeholders shows nothing.
    assert sum(theirs.cell(i, 3).value in (None, "") for i in range(1, len(rows) + 1)) < len(rows) // 50
    proc = kvtool("model-recalc", plain)
    assert proc.returncode == 0, proc.stderr
    ours = json.loads(proc.stdout)["sheets"][0]["cells"]
    mismatches = []
    for i, (v, code, _) in enumerate(rows, start=1):
        got, want = ours[f"C{i}"]["value"], theirs.cell(i, 3).value or ""
        if got != want:
            mismatches.append(("TEXT", v, code, got, want))
    for i, (x, d, b) in enumerate(extra, start=1):
        for col in "EFH":
            got, want = ours[f"{col}{i}"]["value"], theirs[f"{col}{i}"].value
            if got != want:
                mismatches.append((col, x, d, b, got, want))
    assert not mismatches, mismatches[:10]

    macro = tmp_path / "format.bas"
    macro.write_text(VBA_FORMAT.format(n=len(rows)))
    proc = kvtool("vba-run", macro, "Main", "--workbook", plain)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    result = json.loads(proc.stdout)
    cells = next(s for s in result["sheets"] if s["name"] == "Data")["cells"]
    vba_mismatches = []
    for i, (v, code, vba) in enumerate(rows, start=1):
        got, want = cells[f"J{i}"]["value"], theirs.cell(i, 3).value or ""
        if got != want:
            vba_mismatches.append((v, vba, got, want))
    assert not vba_mismatches, vba_mismatches[:10]
