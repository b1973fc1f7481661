"""Row and column insertions and deletions against LibreOffice: random openpyxl workbooks are
edited by `kvtool model-dump --ops` and by LibreOffice headless through UNO (lo_uno_edits.py,
under the system Python that python3-uno installs into), which stores its result as .xlsx.
Compared: constants at their new places, each formula's reference operands (a reference the
edit deleted only as holding #REF!), defined names, merged ranges, validation and
conditional-format cell sets, the autofilter range, hidden rows and columns, comment positions.

Left out on purpose: tables, edits that push cells or references off the grid, and the cases
the two define differently (see DIFFERENT below)."""
import json
import os
import random
import re
import shutil
import subprocess

import openpyxl
import pytest
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.formula.tokenizer import Tokenizer
from openpyxl.utils import get_column_letter, range_boundaries
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from uno_jobs import run_uno_jobs

SYSTEM_PYTHON = "/usr/bin/python3"
SHEETS = ["Data", "Q 1", "Ünï"]
ROWS, COLS = 14, 8
WORKBOOKS = int(os.environ.get("KV_ORACLE_BOOKS", "10"))


def uno_available():
    if not (shutil.which("soffice") or shutil.which("libreoffice")):
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True)
    if probe.returncode != 0:
        pytest.fail("python3-uno is not installed for the system Python; `make deps` installs it")


def qualifier(name):
    return "'" + name.replace("'", "''") + "'" if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) else name


def ref(rng, row, col):
    return ("$" if rng.random() < 0.3 else "") + get_column_letter(col) + ("$" if rng.random() < 0.3 else "") + str(row)


def random_formula(rng, own):
    parts = []
    for _ in range(rng.randint(1, 3)):
        prefix = ""
        if rng.random() < 0.35:
            prefix = qualifier(rng.choice([s for s in SHEETS if s != own])) + "!"
        r, c = rng.randint(1, ROWS + 2), rng.randint(1, COLS + 2)
        if rng.random() < 0.4:
            r2, c2 = r + rng.randint(0, 5), c + rng.randint(0, 2)
            parts.append(f"SUM({prefix}{ref(rng, r, c)}:{ref(rng, r2, c2)})")
        else:
            parts.append(prefix + ref(rng, r, c))
    return "=" + "+".join(parts)


def build(rng, path):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name in SHEETS:
        ws = wb.create_sheet(name)
        for r in range(1, ROWS + 1):
            for c in range(1, COLS + 1):
                x = rng.random()
                if x < 0.3:
                    ws.cell(r, c, rng.randint(-50, 50))
                elif x < 0.4:
                    ws.cell(r, c, f"t{r}_{c}")
                elif x < 0.48:
                    ws.cell(r, c, random_formula(rng, name))
        # Merges of two or more cells right of the values, never overlapping.
        top = rng.randint(1, 4)
        ws.merge_cells(start_row=top, start_column=10, end_row=top + rng.randint(1, 4), end_column=11)
        top2 = top + 6 + rng.randint(0, 3)
        ws.merge_cells(start_row=top2, start_column=10 + rng.randint(0, 1), end_row=top2 + rng.randint(0, 2), end_column=12)
        dv = DataValidation(type="whole", operator="between", formula1="0", formula2="9")
        r = rng.randint(1, 10)
        dv.add(f"M{r}:N{r + rng.randint(0, 5)}")
        ws.add_data_validation(dv)
        r = rng.randint(1, 10)
        ws.conditional_formatting.add(f"O{r}:O{r + rng.randint(0, 6)}",
                                      CellIsRule(operator="greaterThan", formula=["1"]))
        ws.row_dimensions[rng.randint(2, 16)].hidden = True
        ws.column_dimensions[get_column_letter(rng.randint(2, 12))].hidden = True
        for _ in range(2):
            ws.cell(rng.randint(1, 16), rng.randint(1, 9)).comment = Comment("note", "kv")
    wb["Data"].auto_filter.ref = f"A1:D{rng.randint(8, 12)}"
    wb.defined_names["wn"] = DefinedName("wn", attr_text=f"'Q 1'!$A$2:$B${rng.randint(5, 12)}")
    wb["Data"].defined_names["ln"] = DefinedName("ln", attr_text=f"Data!$C${rng.randint(2, 9)}")
    wb.save(path)


def random_ops(rng):
    ops = []
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(["insert_rows", "delete_rows", "insert_cols", "delete_cols"])
        limit = 16 if kind.endswith("rows") else 12
        ops.append({"op": kind, "sheet": rng.choice(SHEETS), "at": rng.randint(1, limit), "count": rng.randint(1, 3)})
    return ops


# ---- Normalised views ---------------------------------------------------------------------------

def norm_operand(text, own):
    if "#REF!" in text.upper():
        return "#REF!"
    sheet, _, cell = text.rpartition("!")
    if sheet.startswith("'") and sheet.endswith("'"):
        sheet = sheet[1:-1].replace("''", "'")
    sheet = sheet.lower()
    if sheet == own.lower():
        sheet = ""
    return (sheet + "!" if sheet else "") + cell.upper()


def operands(formula, own):
    out = []
    for t in Tokenizer(formula).items:
        if t.type == "OPERAND" and (t.subtype == "RANGE" or (t.subtype == "ERROR" and "#REF!" in t.value)):
            out.append(norm_operand(t.value, own))
    return out


def cells_of(ranges):
    out = set()
    for text in ranges:
        c1, r1, c2, r2 = range_boundaries(text)
        out |= {(r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)}
    return out


def ours(kvtool, path, ops, tmp):
    ops_path = tmp / "ops.json"
    ops_path.write_text(json.dumps(ops))
    doc = json.loads(kvtool("model-dump", path, "--ops", ops_path, check=True).stdout)
    assert all(r is None for r in doc["results"]), doc["results"]
    wbj = doc["workbook"]
    view = {"names": {}}
    for n, t in wbj["workbook_names"].items():
        view["names"][("", n)] = operands("=" + t, "")
    for key, names in wbj["sheet_scope_names"].items():
        for n, t in names.items():
            if not n.startswith("_xlnm"):
                view["names"][(key, n)] = operands("=" + t, key)
    for s in wbj["sheets"]:
        key = s["key"]
        consts, formulas = {}, {}
        for a1, cell in s["cells"].items():
            if cell["formula"] is not None:
                formulas[a1] = operands("=" + cell["formula"].lstrip("="), key)
            elif cell["type"] != "Empty":
                consts[a1] = cell["value"]
        view[key] = {
            "constants": consts, "formulas": formulas, "merged": set(s["merged_ranges"]),
            "validation": cells_of(r for d in s["data_validations"] for r in d["sqref"]),
            "cf": cells_of(r for a in s["conditional_format_areas"] for r in a),
            "autofilter": s["autofilter"]["ref"] if s["autofilter"] else None,
            "hidden_rows": {r for r in s["hidden_rows"] if r <= 40},
            "hidden_cols": {c for c in s["hidden_columns"] if c <= 30},
            "comments": set(s["comment_cells"]),
        }
    return view


def theirs(path):
    wb = openpyxl.load_workbook(path)
    view = {"names": {}}
    for n, d in wb.defined_names.items():
        view["names"][("", n.lower())] = operands("=" + d.attr_text, "")
    for ws in wb.worksheets:
        key = ws.title.lower()
        for n, d in ws.defined_names.items():
            if not n.startswith("_xlnm"):
                view["names"][(key, n.lower())] = operands("=" + d.attr_text, key)
        consts, formulas = {}, {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                if isinstance(c.value, str) and c.value.startswith("="):
                    formulas[c.coordinate] = operands(c.value, key)
                else:
                    consts[c.coordinate] = c.value
        hidden_cols = set()
        for dim in ws.column_dimensions.values():
            if dim.hidden and dim.min:
                hidden_cols |= set(range(dim.min, min(dim.max, 30) + 1))
        view[key] = {
            "constants": consts, "formulas": formulas,
            "merged": {str(r) for r in ws.merged_cells.ranges},
            "validation": cells_of(str(r) for dv in ws.data_validations.dataValidation for r in dv.sqref.ranges),
            "cf": cells_of(str(r) for cf in ws.conditional_formatting for r in cf.sqref.ranges),
            "autofilter": ws.auto_filter.ref,
            "hidden_rows": {r for r, d in ws.row_dimensions.items() if d.hidden and r <= 40},
            "hidden_cols": hidden_cols,
            "comments": {c.coordinate for row in ws.iter_rows() for c in row if c.comment is not None},
        }
    return view


# ---- What LibreOffice defines differently --------------------------------------------------------
# DIFFERENT, left out of the comparison:
# - A deletion that removes the row or column holding a merged range's top-left cell: LibreOffice
#   drops the merge (the merge lives on that cell), we keep what remains of it.
# - Rows or columns inserted directly after a validation or conditional-format range: LibreOffice
#   gives the new ones the validation and format of the row or column before them; by the span
#   rule they join neither.
# - Rows or columns inserted at the first row or column of a hidden run or right after one:
#   LibreOffice hides the new ones; by the span rule they are hidden only inside the run.
# The tracker below follows these families through the ops with the span rule, independently of
# the code under test, only to know which comparisons those cases touch.

def span(near, far, op):
    at, count = op["at"], op["count"]
    if op["op"].startswith("insert"):
        return (near + count if near >= at else near, far + count if far >= at else far)
    end = at + count
    n = near if near < at else (at if near < end else near - count)
    f = far if far < at else (at - 1 if far < end else far - count)
    return (n, f) if f >= n else None


class Tracker:
    def __init__(self, path):
        wb = openpyxl.load_workbook(path)
        self.sheets, self.tainted, self.lost_merges = {}, set(), {}
        for ws in wb.worksheets:
            key = ws.title.lower()
            rects = lambda texts: [range_boundaries(t) for t in texts]
            hidden_cols = [(d.min, d.max) for d in ws.column_dimensions.values() if d.hidden and d.min]
            self.sheets[key] = {
                "merged": [[b, False] for b in rects(str(r) for r in ws.merged_cells.ranges)],
                "validation": rects(str(r) for dv in ws.data_validations.dataValidation for r in dv.sqref.ranges),
                "cf": rects(str(r) for cf in ws.conditional_formatting for r in cf.sqref.ranges),
                "hidden_rows": [(r, r) for r, d in ws.row_dimensions.items() if d.hidden],
                "hidden_cols": hidden_cols,
            }

    def apply(self, op):
        key = op["sheet"].lower()
        fam = self.sheets[key]
        rows = op["op"].endswith("rows")
        inserting = op["op"].startswith("insert")
        lo_i, hi_i = (1, 3) if rows else (0, 2)  # positions in (min_col, min_row, max_col, max_row)

        def move_rect(b):
            s = span(b[lo_i], b[hi_i], op)
            if s is None:
                return None
            b = list(b)
            b[lo_i], b[hi_i] = s
            return tuple(b)

        for name in ("validation", "cf"):
            if inserting and any(b[hi_i] == op["at"] - 1 for b in fam[name]):
                self.tainted.add((key, name))
            fam[name] = [m for m in (move_rect(b) for b in fam[name]) if m]
        hidden = "hidden_rows" if rows else "hidden_cols"
        if inserting and any(first <= op["at"] and op["at"] - 1 <= last for first, last in fam[hidden]):
            self.tainted.add((key, hidden))
        fam[hidden] = [s for s in (span(a, b, op) for a, b in fam[hidden]) if s]
        merged = []
        for b, lost in fam["merged"]:
            anchor = b[lo_i]
            if not inserting and op["at"] <= anchor < op["at"] + op["count"]:
                lost = True
            m = move_rect(b)
            if m and not (m[0] == m[2] and m[1] == m[3]):
                merged.append([m, lost])
        fam["merged"] = merged

    def lost_merge_texts(self, key):
        return {f"{get_column_letter(b[0])}{b[1]}:{get_column_letter(b[2])}{b[3]}"
                for b, lost in self.sheets[key]["merged"] if lost}


def same_operands(a, b):
    return len(a) == len(b) and all(x == y or (x == "#REF!" and "#REF!" in y) or (y == "#REF!" and "#REF!" in x)
                                    for x, y in zip(a, b))


def test_insertions_and_deletions_match_libreoffice(kvtool, tmp_path):
    uno_available()
    rng = random.Random(20)
    jobs, cases = [], []
    for i in range(WORKBOOKS):
        src = tmp_path / f"book{i}.xlsx"
        build(rng, src)
        ops = random_ops(rng)
        cases.append((src, ops))
        jobs.append({"input": str(src), "output": str(tmp_path / f"lo{i}.xlsx"), "ops": ops, "reload_between_ops": True})
    results = run_uno_jobs(tmp_path, jobs, timeout=300)

    mismatches = []
    for i, ((src, ops), res) in enumerate(zip(cases, results)):
        assert res["error"] is None, res["error"]
        a, b = ours(kvtool, src, ops, tmp_path), theirs(tmp_path / f"lo{i}.xlsx")
        where = f"book{i} {ops}"
        tracker = Tracker(src)
        for op in ops:
            tracker.apply(op)
        for key in (s.lower() for s in SHEETS):
            a[key]["merged"] -= tracker.lost_merge_texts(key)
            for field in ("validation", "cf", "hidden_rows", "hidden_cols"):
                if (key, field) in tracker.tainted:
                    a[key][field] = b[key][field] = None
        if a["names"].keys() != b["names"].keys():
            mismatches.append((where, "names", a["names"], b["names"]))
        for k in a["names"].keys() & b["names"].keys():
            if not same_operands(a["names"][k], b["names"][k]):
                mismatches.append((where, "name", k, a["names"][k], b["names"][k]))
        for key in (s.lower() for s in SHEETS):
            x, y = a[key], b[key]
            for field in ("constants", "merged", "validation", "cf", "autofilter", "hidden_rows", "hidden_cols",
                          "comments"):
                if x[field] != y[field]:
                    mismatches.append((where, key, field, x[field], y[field]))
            if x["formulas"].keys() != y["formulas"].keys():
                mismatches.append((where, key, "formula cells", sorted(x["formulas"]), sorted(y["formulas"])))
            for cell in x["formulas"].keys() & y["formulas"].keys():
                if not same_operands(x["formulas"][cell], y["formulas"][cell]):
                    mismatches.append((where, key, cell, x["formulas"][cell], y["formulas"][cell]))
    assert not mismatches, "\n".join(map(str, mismatches[:20]))
