"""Workbooks of the kinds users keep, built and computed by LibreOffice (lo_recalc_workbooks_fixture.py:
a budget over three sheets, an invoice over a product table, a loan schedule, a sales dashboard with
named ranges, conditional formats, validations and array formulas, a timesheet, a gradebook, sheets
read through INDIRECT with failing formulas beside them, a chain over three sheets, a report built
from texts, rounding and lookups with patterns, an inventory with reorder logic, dated sales by
month, a schedule on working days, a financial model, lookups of many kinds, array formulas over
several cells and in one, errors that propagate, and twelve more built around one kind of work
each, listed at EXACT_BOOKS), loaded here, recalculated (Python's `recalculate()` and `kvtool
model-recalc`) and compared cell for cell with the values LibreOffice stored: every cell either
program holds, numbers to 1e-9 relative (1e-12 in EXACT_BOOKS), texts exactly. Fifteen of them are
also loaded from .ods files (the engine reads their values; it reads no formulas from .ods). Then inputs are changed here and in
LibreOffice and the recalculated workbooks are compared again, also with the edits written by a
macro (no recalculate() after it).

An array formula fills exactly its rectangle (a cell of ours outside LibreOffice's cells counts as
a difference), and a formula that fails (#DIV/0!, #VALUE!, a function no program has) leaves every
other cell its value."""
import datetime
import json
import math
import pathlib
import subprocess

import openpyxl
import pytest
from openpyxl.utils import get_column_letter
from openpyxl.utils.datetime import to_excel
from openpyxl.worksheet.formula import ArrayFormula

import korvane

SYSTEM_PYTHON = "/usr/bin/python3"
HERE = pathlib.Path(__file__).resolve().parent
BOOKS = ["budget", "invoice", "loan", "dashboard", "timesheet", "gradebook", "links", "chain", "report",
         "inventory", "sales", "schedule", "finance", "lookups", "arrays", "errors"]
# Books built around one kind of work each, stored as .xlsx and .ods, and compared to 1e-12
# relative: a household budget, a class grade book, an amortisation schedule, hours worked, texts
# cleaned up, a stock room, statistics, engineering, calendar arithmetic, names over three sheets
# with 3-D references, errors made on purpose, and a circular reference solved by iteration.
EXACT_BOOKS = ["household", "classbook", "amortisation", "hours", "cleaning", "stockroom", "statistics",
               "engineering", "calendar", "names3d", "onpurpose", "circular"]
BOOKS += EXACT_BOOKS


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """The workbooks LibreOffice wrote, and the edits each names: (folder, {name: manifest})."""
    out = tmp_path_factory.mktemp("lo_workbooks")
    manifest = {}
    # Four books to an office: LibreOffice 7.4 now and then drops its bridge on a loaded machine,
    # and a group that fails so is built again by a new office.
    for group in (BOOKS[i:i + 4] for i in range(0, len(BOOKS), 4)):
        for _ in range(3):
            res = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_recalc_workbooks_fixture.py"), str(out), *group],
                                 capture_output=True, text=True, timeout=600)
            if res.returncode == 0 or "DisposedException" not in res.stderr:
                break
        assert res.returncode == 0, res.stderr
        manifest.update(json.loads(res.stdout))
    return out, manifest


def plain(v):
    """A value as both sides are compared: dates and times as serial numbers, errors as their code."""
    if isinstance(v, korvane.ExcelError):
        return ("error", v.code)
    if isinstance(v, str) and v.startswith("#") and v in ERRORS:
        return ("error", v)
    if isinstance(v, datetime.timedelta):
        return v.total_seconds() / 86400
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return to_excel(v)
    if v == "":
        return None
    return v


ERRORS = {"#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"}


# Cells where LibreOffice gives what Excel does not, so the engine keeps Excel's value:
# PERCENTRANK cuts its result to three decimals (Excel: PERCENTRANK({...}, x) of 2/11 is 0.181,
# LibreOffice rounds to three significant digits, 0.182 and 0.0909); IFERROR does not catch the
# #REF! of INDIRECT naming a missing sheet in LibreOffice; INDIRECT reads "Summary Sheet!B2", a
# sheet name with a space left unquoted, where LibreOffice gives #REF!; WEEKNUM of 2024-12-31 is
# 53 (weeks begin on Sunday, the first holds January 1), LibreOffice gives 1; LibreOffice writes
# FORMULATEXT as a function name it does not read back (#NAME?; Excel and the engine: "=1/0").
# LibreOffice stores its "invalid argument" error as #VALUE!, where Excel documents #NUM! for
# SQRT(-1) and #REF! for INDEX(A2:B5;9;1), a row past the range.
LEFT_OUT = {("gradebook", "Grades", "I"): "PERCENTRANK's three decimals",
            ("report", "Report", "AE4"): "WEEKNUM at the end of a year",
            ("links", "Summary Sheet", "D11"): "FORMULATEXT",
            ("links", "Summary Sheet", "C5"): "IFERROR over INDIRECT of a missing sheet",
            ("links", "Summary Sheet", "D7"): "an unquoted sheet name with a space in INDIRECT",
            ("lookups", "Grades", "C27"): "IFERROR over INDIRECT of a missing sheet",
            ("errors", "Errors", "B11"): "SQRT of a negative number",
            ("errors", "Errors", "D11"): "INDEX past its range",
            # Kept by earlier decisions: RANK of a number absent from the list ranks it (Excel
            # and LibreOffice: #N/A, which LibreOffice stores as -1 here); UPPER maps ß to SS
            # by full Unicode case mapping (LibreOffice: ẞ, Excel leaves ß).
            ("classbook", "Class", "G20"): "RANK of an absent number",
            ("cleaning", "Clean", "P10"): "UPPER of ß",
            # PERCENTRANK.INC with a significance cuts to that many decimals, as Excel does;
            # LibreOffice rounds, to significant digits.
            ("classbook", "Class", "I"): "PERCENTRANK.INC's digits",
            # LibreOffice's constants for pound mass (0.453592309748811 kg), horsepower
            # (745.7 W to seven digits) and atmosphere (101324.996583 Pa); Excel: 0.45359237,
            # 1.341022089595 and 101325. An unknown unit is #N/A in Excel, #VALUE! there.
            ("engineering", "Engineering", "D19"): "CONVERT of lbm",
            ("engineering", "Engineering", "G19"): "CONVERT of HP",
            ("engineering", "Engineering", "H19"): "CONVERT of atm",
            ("engineering", "Engineering", "L19"): "CONVERT of an unknown unit",
            # DATEDIF "MD" counts back in the end date's own month, YEARFRAC basis 0 moves no
            # end date for being the last day of February (both as decided for the engine);
            # LibreOffice counts back in the month before and treats two ends of February as
            # the 30th. WEEKNUM of 2025-12-31 is 53 (LibreOffice: 1), as at the end of 2024.
            ("calendar", "Dates", "F7"): "DATEDIF MD over the end of February",
            ("calendar", "Dates", "P11"): "DATEDIF MD from January 31",
            ("calendar", "Dates", "I3"): "YEARFRAC basis 0 between two ends of February",
            ("calendar", "Dates", "I7"): "YEARFRAC basis 0 between two ends of February",
            ("calendar", "Dates", "O8"): "WEEKNUM at the end of a year",
            ("calendar", "Dates", "Q8"): "WEEKNUM at the end of a year",
            # LibreOffice's "invalid argument" stored as #VALUE! (Excel: LN(0) is #NUM!, INDEX
            # past its range #REF!), and ERROR.TYPE of it #N/A (the engine: 6 for #NUM!).
            ("onpurpose", "Errors", "E11"): "LN of 0",
            ("onpurpose", "Errors", "F11"): "INDEX past its range",
            ("onpurpose", "Errors", "K11"): "ERROR.TYPE of LN(0)",
            # A cycle is evaluated once per recalculation, each member reading the values the
            # others hold; the workbook's iteration setting is not read. LibreOffice iterates
            # until a step changes less than 0.001. Cells outside the cycle are compared.
            **{("circular", "Circular", c): "a cycle solved by iteration" for c in ("B3", "B4", "B7", "B8", "B9", "B10")}}

# Cells compared to 1e-9 relative in the books compared to 1e-12: the Student t distribution's
# incomplete beta function stops its continued fraction once a step changes it by less than
# 3e-10, so its probabilities and quantiles keep about ten digits (LibreOffice: fifteen).
LOOSE = {("statistics", "Stats", c) for c in ("K19", "K20", "K21", "K22", "K23", "K24")}


def left_out(book, title, addr):
    column = addr.rstrip("0123456789")
    return (book, title, addr) in LEFT_OUT or (book, title, column) in LEFT_OUT


def agree(ours, theirs, exact=False):
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours is theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        if exact:
            return math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-12)
        # LibreOffice stores 15 significant digits; a balance paid down to zero keeps only the
        # rounding left over from the payments (-3.6e-11 here, -7.5e-12 or 0 there).
        return math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=1e-9)
    return ours == theirs


def stored(path):
    """{sheet title: {"B5": value}} of the values LibreOffice stored."""
    book = openpyxl.load_workbook(path, data_only=True)
    return {ws.title: {c.coordinate: plain(c.value) for row in ws.iter_rows() for c in row if c.value is not None}
            for ws in book}


def of_vm(vm, titles):
    """{sheet title: {"B5": value}} of what the Vm holds."""
    out = {}
    for title in titles:
        cells = vm.get_sheet(title)
        out[title] = {f"{get_column_letter(c)}{r}": plain(v) for (r, c), v in cells.items() if plain(v) is not None}
    return out


def of_kvtool(doc):
    out = {}
    for sheet in doc["sheets"]:
        cells = {}
        for addr, cell in sheet["cells"].items():
            kind, v = cell["type"], cell["value"]
            v = ("error", v) if kind == "Error" else None if kind == "Empty" else v
            if v is not None and v != "":
                cells[addr] = v
        out[sheet["name"]] = cells
    return out


def differences(label, book, ours, theirs):
    """Every cell whose values differ, or that one side holds and the other does not."""
    bad = []
    for title, cells in theirs.items():
        mine = ours.get(title, ours.get(title.lower(), {}))
        for addr in sorted(set(cells) | set(mine)):
            a, b = mine.get(addr), cells.get(addr)
            exact = book in EXACT_BOOKS and (book, title, addr) not in LOOSE
            if not agree(a, b, exact) and not left_out(book, title, addr):
                bad.append((label, title, addr, a, b))
    return bad


def test_recalculated_workbooks_match_libreoffice(made, kvtool):
    out, manifest = made
    bad = []
    for name in BOOKS:
        theirs = stored(out / f"{name}.xlsx")
        sources = [out / f"{name}.xlsx"] + ([out / f"{name}.ods"] if manifest[name]["ods"] else [])
        for src in sources:
            vm = korvane.load_workbook(str(src))
            vm.recalculate()
            bad += differences(f"{src.name} recalculate()", name, of_vm(vm, theirs), theirs)
        res = kvtool("model-recalc", out / f"{name}.xlsx")
        assert res.returncode == 0, res.stdout + res.stderr
        bad += differences(f"{name}.xlsx model-recalc", name, of_kvtool(json.loads(res.stdout)), theirs)
    assert not bad, "\n".join(map(repr, bad))


def edited_from_python(out, manifest, name):
    """The workbook `name` loaded and recalculated, its manifest's edits set from Python, and
    recalculated again."""
    vm = korvane.load_workbook(str(out / f"{name}.xlsx"))
    vm.recalculate()
    for sheet, addr, value in manifest[name]["edits"]:
        vm.set_sheet(sheet)
        cell = openpyxl.utils.cell.coordinate_from_string(addr)
        vm.set_cell(cell[1], openpyxl.utils.column_index_from_string(cell[0]), value)
    vm.recalculate()
    return vm


def test_changed_inputs_recalculate_as_in_libreoffice(made):
    out, manifest = made
    bad = []
    for name in BOOKS:
        theirs = stored(out / f"{name}-changed.xlsx")
        vm = edited_from_python(out, manifest, name)
        bad += differences(f"{name} changed", name, of_vm(vm, theirs), theirs)
    assert not bad, "\n".join(map(repr, bad))


def test_inputs_changed_by_a_macro_recalculate_as_in_libreoffice(made, kvtool, tmp_path):
    """The same edits written by a macro on the loaded workbook, with no recalculate() after it:
    the formulas that read them show LibreOffice's values when the macro returns (Python's reads
    and the cells kvtool vba-run prints)."""
    out, manifest = made
    bad = []
    for name in BOOKS:
        theirs = stored(out / f"{name}-changed.xlsx")
        writes = []
        for sheet, addr, value in manifest[name]["edits"]:
            v = '"' + value + '"' if isinstance(value, str) else repr(value)
            writes.append(f'Worksheets("{sheet}").Range("{addr}").Value = {v}')
        code = "Sub Change()\n" + "\n".join(writes) + "\nEnd Sub\n"
        vm = korvane.load_workbook(str(out / f"{name}.xlsx"))
        vm.run(code, "Change")
        bad += differences(f"{name} macro", name, of_vm(vm, theirs), theirs)
        source = tmp_path / f"{name}.bas"
        source.write_text(code)
        res = kvtool("vba-run", source, "Change", "--workbook", out / f"{name}.xlsx")
        assert res.returncode == 0, res.stdout + res.stderr
        bad += differences(f"{name} vba-run", name, of_kvtool(json.loads(res.stdout)), theirs)
    assert not bad, "\n".join(map(repr, bad))


def array_rects(path):
    """{(sheet, anchor): rectangle} of the array formulas a file holds ("F15:F15" read as "F15")."""
    book = openpyxl.load_workbook(path)

    def one(ref):
        first, _, last = ref.partition(":")
        return first if last in ("", first) else ref
    return {(ws.title, c.coordinate): one(c.value.ref) for ws in book for row in ws.iter_rows() for c in row
            if isinstance(c.value, ArrayFormula)}


def test_array_formulas_keep_their_rectangles_through_edits_and_saves(made, tmp_path):
    """After the edits and a recalculation the workbook saved by the engine holds every array
    formula over the rectangle LibreOffice gave it, and its cells hold LibreOffice's values."""
    out, manifest = made
    for name in ("arrays", "dashboard"):
        vm = edited_from_python(out, manifest, name)
        saved = tmp_path / f"{name}.xlsx"
        vm.save_workbook(str(saved))
        theirs = array_rects(out / f"{name}-changed.xlsx")
        assert len(theirs) >= 10
        assert array_rects(saved) == theirs
        again = korvane.load_workbook(str(saved))
        changed = stored(out / f"{name}-changed.xlsx")
        assert differences(f"{name} saved", name, of_vm(again, changed), changed) == []


def test_a_macro_reads_array_cells_that_follow_what_it_wrote(made):
    """A macro writes the inputs of array formulas and reads the rectangles back at once: each
    cell reads as its element of the new result (the anchor as a number, not the whole array),
    and a formula over a rectangle reads the new elements, as LibreOffice computes them."""
    out, manifest = made
    theirs = stored(out / "arrays-changed.xlsx")["Arrays"]
    read = ["D3", "D1", "D5", "A23", "I8", "J5", "G2", "D21", "A15", "B15"]
    writes = [f'Range("{addr}").Value = {value if not isinstance(value, str) else chr(34) + value + chr(34)}'
              for _, addr, value in manifest["arrays"]["edits"]]
    copies = [f'Range("Z{i}").Value = Range("{addr}").Value' for i, addr in enumerate(read, 1)]
    code = "Sub M()\n" + "\n".join(writes + copies) + '\nRange("Y1").Value = TypeName(Range("D1").Value)\nEnd Sub\n'
    vm = korvane.load_workbook(str(out / "arrays.xlsx"))
    vm.set_sheet("Arrays")
    vm.run(code, "M")
    got = {addr: plain(vm.get_cell(i, 26)) for i, addr in enumerate(read, 1)}
    assert got == {addr: theirs[addr] for addr in read}
    assert vm.get_cell(1, 25) == "Double"
