"""Two-sheet workbooks whose formulas depend on each other within each sheet, without sheet
prefixes (so each sheet is recalculated through its own plan), recalculated by `kvtool
model-recalc` and by LibreOffice headless and compared cell for cell; then an input of the
sheet that is not active is changed through `kvtool model-dump` (write_rect, then an
incremental recalc) and compared with LibreOffice on the file holding the changed input."""
import json
import math
import random
import shutil
import subprocess

import openpyxl
import pytest

ROWS = 10
CATS = ["a", "b", "c", "A"]


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


def formulas_for(rng, inputs):
    """Formulas of one sheet in E1:G8, each reading the inputs (A numbers, B texts, C numbers)
    and formulas written before it. AVERAGEIFS criteria always meet a row: the engine refuses
    an average of nothing."""
    made = []
    cells = [f"{col}{row}" for row in range(1, 9) for col in "EFG"]
    for cell in cells:
        earlier = [c for c, _ in made]
        ref = lambda: rng.choice(earlier) if earlier and rng.random() < 0.5 else f"A{rng.randint(1, ROWS)}"  # noqa: E731
        r1, r2 = sorted((rng.randint(1, ROWS), rng.randint(1, ROWS)))
        cat = rng.choice(CATS[:3])
        kind = rng.choice(["chain", "sum", "if", "counta", "averageifs", "subtotal", "vlookup", "index", "match"])
        if kind == "chain":
            text = f"{ref()}*2+{ref()}"
        elif kind == "sum":
            text = f"SUM(A{r1}:A{r2})+{ref()}"
        elif kind == "if":
            text = f"IF({ref()}>{rng.randint(-5, 40)},{ref()},C{rng.randint(1, ROWS)}-1)"
        elif kind == "counta":
            text = f"COUNTA(A{r1}:C{r2})"
        elif kind == "averageifs":
            a, b, _ = rng.choice(inputs)
            text = f'AVERAGEIFS(C1:C{ROWS},B1:B{ROWS},"{b}",A1:A{ROWS},">={a}")'
        elif kind == "subtotal":
            text = f"SUBTOTAL({rng.choice([1, 2, 4, 5, 9])},C{r1}:C{r2})"
        elif kind == "vlookup":
            text = f'VLOOKUP("{cat}",B1:C{ROWS},2,FALSE)'
        elif kind == "index":
            text = f"INDEX(A1:C{ROWS},{rng.randint(1, ROWS)},{rng.choice([1, 3])})+{ref()}"
        else:
            text = f"MATCH({rng.randint(-5, 20)},A1:A{ROWS},1)"
        made.append((cell, "=" + text))
    return made


def build(rng, path, changed_path):
    sheets = []
    for title in ("One", "Two"):
        inputs = [(rng.randint(-5, 30), rng.choice(CATS), rng.choice([rng.randint(0, 50), round(rng.uniform(0, 9), 2)]))
                  for _ in range(ROWS)]
        inputs.sort(key=lambda t: t[0])  # MATCH with type 1 reads a sorted column
        sheets.append((title, inputs, formulas_for(rng, inputs)))
    change_row = rng.randint(1, ROWS)
    change_value = rng.randint(-5, 30)
    for target, changed in ((path, False), (changed_path, True)):
        wb = openpyxl.Workbook()
        wb.remove(wb.active)
        for title, inputs, formulas in sheets:
            ws = wb.create_sheet(title)
            for i, (a, b, c) in enumerate(inputs, start=1):
                ws.cell(i, 1, a)
                ws.cell(i, 2, b)
                ws.cell(i, 3, c)
            if changed and title == "Two":
                ws.cell(change_row, 3, change_value)
            for cell, text in formulas:
                ws[cell] = text
        wb.save(target)
    return change_row, change_value


def same(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if kind == "Boolean":
        return theirs is value
    if kind in ("Integer", "Float"):
        if isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
            return False
        return math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-12)
    if kind in ("Str", "Error"):
        return theirs == value
    if kind == "Empty":
        return theirs is None
    return False


def compare(name, sheets, theirs_book, mismatches):
    compared = 0
    for sheet in sheets:
        theirs = theirs_book[sheet["name"]]
        for cell, ours in sheet["cells"].items():
            compared += 1
            if not same(ours, theirs[cell].value):
                mismatches.append((name, sheet["name"], cell, ours, theirs[cell].value))
    return compared


def convert(paths, out_dir, profile):
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)] + [str(p) for p in paths],
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr


def test_per_sheet_recalculation_matches_libreoffice(kvtool, tmp_path):
    rng = random.Random(22122026)
    base, changed, out_base, out_changed = (tmp_path / d for d in ("base", "changed", "out_base", "out_changed"))
    for d in (base, changed, out_base, out_changed):
        d.mkdir()
    books = []
    for i in range(8):
        name = f"book{i}.xlsx"
        books.append((name, build(rng, base / name, changed / name)))
    profile = tmp_path / "profile"
    convert([base / n for n, _ in books], out_base, profile)
    convert([changed / n for n, _ in books], out_changed, profile)

    mismatches = []
    compared = 0
    moved = 0  # formulas of the second sheet whose value the changed input moved
    for name, (row, value) in books:
        proc = kvtool("model-recalc", base / name)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        ours = json.loads(proc.stdout)
        assert [s["name"] for s in ours["sheets"]] == ["One", "Two"]
        compared += compare(name, ours["sheets"], openpyxl.load_workbook(out_base / name, data_only=True), mismatches)

        ops = tmp_path / f"{name}.ops.json"
        ops.write_text(json.dumps([
            {"op": "recalc"},
            {"op": "write_rect", "sheet": "Two", "cell": f"C{row}", "rows": [[value]]},
            {"op": "recalc"},
        ]))
        dump = json.loads(kvtool("model-dump", base / name, "--ops", ops).stdout)
        assert dump["ok"] and dump["results"] == [None, None, None], dump.get("results")
        assert dump["workbook"]["active"] == "one"
        two = dump["workbook"]["sheets"][1]
        assert two["plan"] is not None and two["dirty_formulas"] == []
        before = ours["sheets"][1]["cells"]
        moved += sum(1 for cell, c in two["cells"].items() if c["formula"] and c["value"] != before[cell]["value"])
        compared += compare(name + " (changed)", dump["workbook"]["sheets"],
                            openpyxl.load_workbook(out_changed / name, data_only=True), mismatches)
    assert not mismatches, mismatches[:10]
    assert moved > 0
    assert compared > 8 * 2 * (3 * ROWS + 20)
