"""Workbooks LibreOffice wrote (lo_sweep_books.py: a project tracker over working days, a payroll
with tax brackets, a capital budget, a survey summarised by array formulas, a report of numbers
written as texts) taken through the engine as users take them:

- loaded and recalculated (Python's `recalculate()` and `kvtool model-recalc`), and read from
  the .ods copies, every cell compared with the values LibreOffice computed;
- inputs changed here and in LibreOffice, and recalculated;
- edited here (rows and columns inserted and deleted inside the data, a sheet renamed, inputs
  changed), saved, opened and recalculated by LibreOffice: every cell LibreOffice computes from
  the saved file is the value the engine holds, and the conditional formats, validations,
  names, tables and array formulas LibreOffice writes back are the ones the engine saved;
- columns and rows that formulas read deleted: the formulas give #REF! rather than a number.

Cells where the engine keeps what Excel gives and LibreOffice differs are listed in EXPECTED
with the reason and the engine's own value, which is checked too."""
import json
import pathlib
import subprocess

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import korvane
from test_recalc_workbooks_libreoffice import differences, of_kvtool, of_vm, plain, stored
from uno_jobs import run_uno_jobs, skip_without_uno

SYSTEM_PYTHON = "/usr/bin/python3"
HERE = pathlib.Path(__file__).resolve().parent
BOOKS = ["projects", "payroll", "capital", "survey", "formats"]

_LONG = "a whole number of 16 digits joins in exponent form with 15 digits (Excel); LibreOffice writes 16 digits"
_TINY = "Excel writes a two-digit exponent (1E-20); LibreOffice three (1E-020)"
_PAYBACK = ("SUBTOTAL over OFFSET with an array of heights gives one total per height (Excel); "
            "LibreOffice gives #VALUE!")
_MROUND = "MROUND of a negative number to a positive multiple is #NUM! (Excel); LibreOffice rounds"
# (book, sheet, cell): (reason, the engine's value). Keys of the edited books name the cell
# after the edit; "changed" and "edited" prefix the books whose inputs were changed or edited.
EXPECTED = {
    ("capital", "Project", "E9"): (_PAYBACK, 4),
    ("formats", "Report", "F7"): (_TINY, "1E-20"),
    ("formats", "Report", "G7"): (_TINY, 5),
    ("formats", "Report", "F8"): (_TINY, "3E-19"),
    ("formats", "Report", "G8"): (_TINY, 5),
    ("formats", "Report", "F11"): (_LONG, "1.23456789012346E+15"),
    ("formats", "Report", "G11"): (_LONG, 20),
    ("formats", "Report", "H3"): ("TEXT(-0.045, \"0\") keeps the minus sign (Excel: -0); LibreOffice drops it",
                                  "003--0"),
    ("changed capital", "Project", "E9"): (_PAYBACK, 4),
    ("changed formats", "Report", "F7"): (_TINY, "1E-20"),
    ("changed formats", "Report", "G7"): (_TINY, 5),
    ("changed formats", "Report", "F8"): (_TINY, "3E-19"),
    ("changed formats", "Report", "G8"): (_TINY, 5),
    ("changed formats", "Report", "F11"): (_TINY, "5E-21"),
    ("changed formats", "Report", "G11"): (_TINY, 5),
    ("changed formats", "Report", "H3"): ("TEXT(-0.045, \"0\") keeps the minus sign", "003--0"),
    ("edited capital", "Project", "E10"): (_PAYBACK, 5),
    ("edited payroll", "Staff", "K7"): (_MROUND, ("error", "#NUM!")),
    ("edited payroll", "Staff", "K9"): (_MROUND, ("error", "#NUM!")),
    ("edited formats", "Report", "G2"): (_TINY, "2.5E-18"),
    ("edited formats", "Report", "H2"): (_TINY, 7),
    ("edited formats", "Report", "D18"): (_TINY, "2.5E-18, -0.045, 0.000012345"),
    ("edited formats", "Report", "G6"): (_TINY, "1E-20"),
    ("edited formats", "Report", "H6"): (_TINY, 5),
    ("edited formats", "Report", "G7"): (_TINY, "3E-19"),
    ("edited formats", "Report", "H7"): (_TINY, 5),
    ("edited formats", "Report", "G10"): (_LONG, "1.23456789012346E+15"),
    ("edited formats", "Report", "H10"): (_LONG, 20),
    ("edited formats", "Report", "I3"): ("TEXT(-0.045, \"0\") keeps the minus sign", "003--0"),
}


def listed_differences(expected, label, book, ours, theirs, stage=""):
    """The differences not listed in `expected` under `stage` ("", "changed " or "edited "); a
    listed cell must hold the listed value."""
    bad = []
    for found in differences(label, book, ours, theirs):
        _, title, addr, mine, _ = found
        listed = expected.get((stage + book, title, addr))
        if listed is None or plain(listed[1]) != mine:
            bad.append(found)
    return bad


def unexpected(label, book, ours, theirs, stage=""):
    return listed_differences(EXPECTED, label, book, ours, theirs, stage)


def books_by_libreoffice(tmp_path_factory, builder, books, timeout):
    """Runs the book builder `builder` (a script beside this file) in LibreOffice's Python:
    (folder, manifest of the input edits each book names)."""
    skip_without_uno()
    out = tmp_path_factory.mktemp(builder.removesuffix(".py"))
    for _ in range(3):
        res = subprocess.run([SYSTEM_PYTHON, str(HERE / builder), str(out), *books],
                             capture_output=True, text=True, timeout=timeout)
        # LibreOffice 7.4 now and then drops its bridge on a loaded machine: a new office builds again.
        if res.returncode == 0 or "DisposedException" not in res.stderr:
            break
    assert res.returncode == 0, res.stderr
    return out, json.loads(res.stdout)


def recalculation_differences(out, books, unexpected, kvtool):
    """Each book and its .ods copy loaded and recalculated, and the book by `kvtool model-recalc`,
    against the values LibreOffice stored: the differences `unexpected` keeps."""
    bad = []
    for name in books:
        theirs = stored(out / f"{name}.xlsx")
        for src in (out / f"{name}.xlsx", out / f"{name}.ods"):
            vm = korvane.load_workbook(str(src))
            vm.recalculate()
            bad += unexpected(f"{src.name} recalculate()", name, of_vm(vm, theirs), theirs)
        res = kvtool("model-recalc", out / f"{name}.xlsx")
        assert res.returncode == 0, res.stdout + res.stderr
        bad += unexpected(f"{name}.xlsx model-recalc", name, of_kvtool(json.loads(res.stdout)), theirs)
    return bad


def changed_input_differences(out, manifest, books, unexpected):
    """Each book recalculated after the manifest's input edits, against LibreOffice's changed copy."""
    bad = []
    for name in books:
        theirs = stored(out / f"{name}-changed.xlsx")
        vm = korvane.load_workbook(str(out / f"{name}.xlsx"))
        vm.recalculate()
        set_inputs(vm, manifest[name]["edits"])
        vm.recalculate()
        bad += unexpected("changed", name, of_vm(vm, theirs), theirs, "changed ")
    return bad


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """The workbooks LibreOffice wrote and the input edits each names: (folder, manifest)."""
    return books_by_libreoffice(tmp_path_factory, "lo_sweep_books.py", BOOKS, 600)


def test_recalculated_books_and_their_ods_copies_match_libreoffice(made, kvtool):
    bad = recalculation_differences(made[0], BOOKS, unexpected, kvtool)
    assert not bad, "\n".join(map(repr, bad))


def set_inputs(vm, edits):
    for sheet, addr, value in edits:
        vm.set_sheet(sheet)
        col, row = openpyxl.utils.cell.coordinate_from_string(addr)
        vm.set_cell(row, openpyxl.utils.column_index_from_string(col), value)


def test_changed_inputs_recalculate_as_in_libreoffice(made):
    bad = changed_input_differences(*made, BOOKS, unexpected)
    assert not bad, "\n".join(map(repr, bad))


def edit_projects(vm):
    vm.insert_rows(5, 2, sheet="Tasks")
    vm.set_range("A5:D6", [["Plan", "Dee", 45300, 2], ["Fix", "Ben", 45320, 7]], sheet="Tasks")
    vm.set_range("G5:G6", [[0], [1]], sheet="Tasks")
    vm.set_range("M1", [[45315]], sheet="Tasks")
    vm.delete_rows(3, 1, sheet="Tasks")
    vm.rename_sheet("Tasks", "Task List")


def edit_payroll(vm):
    vm.delete_rows(4, 1, sheet="Staff")
    vm.insert_cols(2, 1, sheet="Bands")
    vm.rename_sheet("Bands", "Tax Bands")
    vm.set_range("C2", [[47]], sheet="Staff")


def edit_capital(vm):
    vm.insert_rows(5, 1, sheet="Project")
    vm.set_range("A5:B5", [[45900, 5000]], sheet="Project")
    vm.rename_sheet("Asset", "Fixed Asset")
    vm.insert_cols(1, 1, sheet="Fixed Asset")


def edit_survey(vm):
    vm.insert_rows(10, 2, sheet="Answers")
    vm.set_range("A10:F11", [[19, "A", 5, 5, 1, 33], [20, "B", 2, 4, 4, 58]], sheet="Answers")
    vm.delete_cols(7, 1, sheet="Summary")
    vm.rename_sheet("Summary", "Results")


def edit_formats(vm):
    vm.delete_rows(5, 1, sheet="Report")
    vm.insert_cols(2, 1, sheet="Report")
    vm.set_range("A2", [[2.5e-18]], sheet="Report")


EDITS = {"projects": edit_projects, "payroll": edit_payroll, "capital": edit_capital, "survey": edit_survey,
         "formats": edit_formats}

# Where the edits put the features (openpyxl's reading of the engine's file).
MOVED = {
    "projects": {"names": [("AsOf", "Task List!M1"), ("Holidays", "Task List!L3:L7")],
                 "tables": {"Task List": [("TaskList", "A1:J11")]},
                 "dv": {"Task List": [("G2:G10", "list", "0,0.25,0.5,0.75,1")]}},
    "payroll": {"names": [("Brackets", "Tax Bands!A2:D5"), ("OvertimeFactor", "Tax Bands!H1")],
                "dv": {"Staff": [("B2:B7", "list", '"Ops,Sales,IT"')], "Tax Bands": [], "Depts": []}},
    "capital": {"names": [("Flows", "Project!B2:B9")]},
    "survey": {"names": [("Ages", "Answers!F2:F21"), ("Answers", "OFFSET(Answers!C2,0,0,COUNTA(Answers!A:A)-1,3)")]},
    "formats": {"names": []},
}


def features(path):
    """Names, conditional formats (ranges and rules), validations, tables and array formulas."""
    wb = openpyxl.load_workbook(path)

    def one(ref):
        first, _, last = ref.partition(":")
        return first if last in ("", first) else ref
    return {
        "names": sorted((n, str(d.attr_text).replace("$", "").replace("'", "")) for n, d in wb.defined_names.items()),
        "cf": {ws.title: sorted((str(c.sqref), [(r.type, r.operator, r.formula) for r in c.rules])
                                for c in ws.conditional_formatting) for ws in wb},
        "dv": {ws.title: sorted((str(d.sqref), d.type, d.formula1) for d in ws.data_validations.dataValidation)
               for ws in wb},
        "tables": {ws.title: [(t.displayName, t.ref) for t in ws.tables.values()] for ws in wb},
        "arrays": {ws.title: sorted((c.coordinate, one(c.value.ref), c.value.text) for row in ws.iter_rows()
                                    for c in row if isinstance(c.value, ArrayFormula)) for ws in wb},
    }


def reopened_by_libreoffice(work, saved):
    """Each saved file opened by LibreOffice, recalculated in full and stored again."""
    jobs = [{"input": str(path), "output": str(path.with_name(path.stem + "-lo.xlsx")),
             "ops": [{"op": "recalculate", "sheet": first}]} for path, first in saved]
    results = run_uno_jobs(work, jobs)
    assert [r["error"] for r in results] == [None] * len(jobs)
    return [path.with_name(path.stem + "-lo.xlsx") for path, _ in saved]


def test_edited_and_saved_books_reopen_in_libreoffice_with_the_same_values_and_features(made, tmp_path):
    out, _ = made
    vms, saved = {}, []
    for name, edit in EDITS.items():
        vm = korvane.load_workbook(str(out / f"{name}.xlsx"))
        vm.recalculate()
        edit(vm)
        vm.recalculate()
        path = tmp_path / f"{name}.xlsx"
        vm.save_workbook(str(path))
        vms[name] = vm
        saved.append((path, vm.sheet_names()[0]))
    reopened = reopened_by_libreoffice(tmp_path, saved)
    bad = []
    for (name, vm), (path, _), lo in zip(vms.items(), saved, reopened):
        theirs = stored(lo)
        bad += unexpected("edited", name, of_vm(vm, theirs), theirs, "edited ")
        # The values written with the file are the engine's.
        cached = stored(path)
        bad += [d for d in differences("written", name, of_vm(vm, cached), cached)]
        ours, kept = features(path), features(lo)
        for key, want in MOVED[name].items():
            if ours[key] != want:
                bad.append(("moved", name, key, ours[key], want))
        for key in ours:
            if ours[key] != kept[key]:
                bad.append(("kept by LibreOffice", name, key, ours[key], kept[key]))
    assert not bad, "\n".join(map(repr, bad))


def test_deleting_what_formulas_read_gives_ref_errors(made, tmp_path):
    """The column of cash flows and the column of departments deleted: NPV, IRR, MIRR, XNPV,
    XIRR, the conditional sums and counts over them and a MATCH of their result give #REF!
    (they gave -0, #NUM!, #VALUE!, 0 and #N/A), here and once saved and reloaded; the formulas that read other cells keep
    their values, as LibreOffice computes them from the saved file."""
    out, _ = made
    capital = korvane.load_workbook(str(out / "capital.xlsx"))
    capital.recalculate()
    payment = capital.get_range("E10", sheet="Project")[0][0]
    capital.delete_cols(2, 1, sheet="Project")  # the flows; E becomes D
    capital.recalculate()
    payroll = korvane.load_workbook(str(out / "payroll.xlsx"))
    payroll.delete_cols(2, 1, sheet="Staff")  # the departments
    payroll.recalculate()
    ref = korvane.ExcelError("#REF!")
    flows = ["D4", "D5", "D6", "D7", "D8", "F1"]  # NPV, XNPV, IRR, XIRR, MIRR; IRR over the name Flows
    depts = [f"{c}{r}" for c in "BCDEF" for r in (2, 3, 4)]  # COUNTIF, SUMIF, SUMIFS, AVERAGEIF, MATCH of MAXIFS
    capital.save_workbook(str(tmp_path / "capital.xlsx"))
    payroll.save_workbook(str(tmp_path / "payroll.xlsx"))
    for vm in (capital, korvane.load_workbook(str(tmp_path / "capital.xlsx"))):
        assert {a: vm.get_range(a, sheet="Project")[0][0] for a in flows} == {a: ref for a in flows}
        assert vm.get_range("D10", sheet="Project")[0][0] == payment  # the loan payment reads no flow
    for vm in (payroll, korvane.load_workbook(str(tmp_path / "payroll.xlsx"))):
        assert {a: vm.get_range(a, sheet="Depts")[0][0] for a in depts} == {a: ref for a in depts}
    # LibreOffice computes the same numbers from the saved payroll where no formula reads the
    # deleted column. The file writes the deleted range with its sheet, Staff!#REF!, as Excel
    # writes it; LibreOffice 7.4 does not read that form and shows #NAME? where the engine
    # shows #REF!.
    lo = reopened_by_libreoffice(tmp_path, [(tmp_path / "payroll.xlsx", "Staff")])[0]
    theirs = stored(lo)
    found = differences("deleted", "payroll", of_vm(payroll, theirs), theirs)
    assert {(title, addr) for title, addr in ((d[1], d[2]) for d in found)} >= {("Depts", a) for a in depts}
    assert [d for d in found if d[3:] != (plain(ref), ("error", "#NAME?"))] == []
    assert len(theirs["Staff"]) > 60 and not any(d[1] == "Staff" for d in found)
