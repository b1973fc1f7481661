"""Lookup and reference functions in generated workbooks, recalculated by `kvtool recalc` and by
LibreOffice headless, compared cell for cell.

A Data sheet holds numbers and ASCII texts; the formulas sit on a sheet whose name sorts after
Data and read it through Data! references, so that kvtool takes its cross-sheet pass (the random
INDIRECT texts name no sheet and read the formula's own). VLOOKUP, HLOOKUP, MATCH, INDEX, OFFSET, INDIRECT and
CHOOSE are drawn at random; array results are summed or counted into one value.

Left out on purpose, because the engine's rules differ there by design: approximate searches
over text, unsorted or blank keys; wildcards in an exact VLOOKUP; non-ASCII case; Booleans or
texts as indexes and modes. INDEX with one index on a one-row range and ROW() without argument
are compared in test_reference_forms_libreoffice.py. Also left out: an index past the table in VLOOKUP, HLOOKUP and INDEX, which is #REF! here and
#VALUE! in LibreOffice 7.4's saved results."""
import json
import random
import subprocess

import openpyxl

from dynamic_array_cells import mark_dynamic
from test_recalc_libreoffice import same, soffice

N_ROWS = 30
N_COLS = 20  # keys of the row-wise table in Data!E1:X1
WORDS = ["apple", "pear", "plum", "fig", "kiwi", "lime", "date", "sloe", "yuzu", "quince", "grape", "melon",
         "peach", "cherry", "berry", "mango", "olive", "guava", "lemon", "prune", "acorn", "bean", "corn", "leek",
         "kale", "okra", "pea", "yam", "taro", "chard"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        # Ascending distinct keys in A, words in B, numbers in C, descending keys in D.
        self.keys = sorted(rng.sample(range(-200, 400), N_ROWS))
        self.words = rng.sample(WORDS, N_ROWS)
        self.values = [rng.choice([rng.randint(-50, 90), round(rng.uniform(-20, 40), 3)]) for _ in range(N_ROWS)]
        self.desc = sorted(rng.sample(range(-100, 100), N_ROWS), reverse=True)
        self.row_keys = sorted(rng.sample(range(0, 1000), N_COLS))
        self.row_values = [rng.randint(-9, 99) for _ in range(N_COLS)]
        self.local = [[rng.randint(-30, 30) for _ in range(3)] for _ in range(20)]  # Zcalc!H1:J20

    def key(self):
        rng = self.rng
        r = rng.random()
        if r < 0.6:
            return str(rng.choice(self.keys))
        if r < 0.8:
            return str(rng.randint(self.keys[0] - 5, self.keys[-1] + 5))
        return str(round(rng.uniform(self.keys[0] - 5, self.keys[-1] + 5), 2))

    def word(self):
        w = self.rng.choice(self.words + ["nothing"])
        return '"' + "".join(c.upper() if self.rng.random() < 0.3 else c for c in w) + '"'

    def formula(self):
        rng = self.rng
        kind = rng.choice(["vexact", "vapprox", "vtext", "hlookup", "match", "index", "indexsum", "offset",
                           "offsetsum", "indirect", "choose", "choosesum"])
        table = f"Data!$A$1:$C${N_ROWS}"
        if kind == "vexact":
            return f"VLOOKUP({self.key()}, {table}, {rng.randint(1, 3)}, FALSE)"
        if kind == "vapprox":
            flag = rng.choice(["", ", TRUE", ", 1"])
            return f"VLOOKUP({self.key()}, {table}, {rng.randint(1, 3)}{flag})"
        if kind == "vtext":
            return f"VLOOKUP({self.word()}, Data!B1:C{N_ROWS}, {rng.randint(1, 2)}, FALSE)"
        if kind == "hlookup":
            key = rng.choice([str(rng.choice(self.row_keys)), str(rng.randint(-5, 1005))])
            exact = rng.choice([", FALSE", ", TRUE", ""])
            return f"HLOOKUP({key}, Data!E1:X2, {rng.randint(1, 2)}{exact})"
        if kind == "match":
            mode = rng.choice(["0", "1", "-1", ""])
            if mode == "-1":
                return f"MATCH({rng.randint(-110, 110)}, Data!D1:D{N_ROWS}, -1)"
            if rng.random() < 0.3 and mode == "0":
                return f"MATCH({self.word()}, Data!B1:B{N_ROWS}, 0)"
            sep = f", {mode}" if mode else ""
            return f"MATCH({self.key()}, Data!A1:A{N_ROWS}{sep})"
        if kind == "index":
            return f"INDEX({table}, {rng.randint(1, N_ROWS)}, {rng.randint(1, 3)})"
        if kind == "indexsum":
            if rng.random() < 0.5:
                return f"SUM(INDEX({table}, 0, {rng.choice([1, 3])}))"
            return f"SUM(INDEX({table}, {rng.randint(1, N_ROWS)}, 0))"
        if kind == "offset":
            return f"OFFSET(Data!C10, {rng.randint(-9, 15)}, {rng.randint(-2, 0)})"
        if kind == "offsetsum":
            h, w = rng.randint(1, 6), rng.randint(1, 3)
            fn = rng.choice(["SUM", "COUNTA"])
            return f"{fn}(OFFSET(Data!A1, {rng.randint(0, N_ROWS - 6)}, {rng.randint(0, 3 - w)}, {h}, {w}))"
        if kind == "indirect":
            r, c = rng.randint(1, 20), rng.randint(8, 10)
            letter = "HIJ"[c - 8]
            form = rng.choice([f'"{letter}{r}"', f'"${letter}${r}"', f'"{letter.lower()}{r}"', f'"R{r}C{c}", FALSE'])
            if rng.random() < 0.3:
                r2 = rng.randint(1, 20)
                return f'SUM(INDIRECT("H{r}:J{r2}"))'
            return f"INDIRECT({form})"
        if kind == "choose":
            k = rng.randint(0, 5)
            return f'CHOOSE({k}, Data!A{rng.randint(1, N_ROWS)}, Data!B{rng.randint(1, N_ROWS)}, 7, "txt")'
        k = rng.randint(1, 2)
        return f"SUM(CHOOSE({k}, Data!A1:A{rng.randint(1, N_ROWS)}, Data!C1:C{rng.randint(1, N_ROWS)}))"


def build(rng, paths):
    gen = Gen(rng)
    formulas = [(f"A{i + 1}", gen.formula()) for i in range(40)]
    for path in paths:
        wb = openpyxl.Workbook()
        data = wb.active
        data.title = "Data"
        for i in range(N_ROWS):
            data.cell(i + 1, 1, gen.keys[i])
            data.cell(i + 1, 2, gen.words[i])
            data.cell(i + 1, 3, gen.values[i])
            data.cell(i + 1, 4, gen.desc[i])
        for j in range(N_COLS):
            data.cell(1, 5 + j, gen.row_keys[j])
            data.cell(2, 5 + j, gen.row_values[j])
        calc = wb.create_sheet("Zcalc")
        for i, row in enumerate(gen.local):
            for j, v in enumerate(row):
                calc.cell(i + 1, 8 + j, v)
        for cell, text in formulas:
            calc[cell] = "=" + text
        wb.save(path)
    return formulas


def test_lookup_functions_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(21122026)
    plain_dir, out_dir = tmp_path / "plain", tmp_path / "out"
    plain_dir.mkdir()
    out_dir.mkdir()
    books = []
    for i in range(25):
        name = f"lookup{i:02d}.xlsx"
        books.append((name, build(rng, [plain_dir / name])))
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)]
                         + [str(plain_dir / name) for name, _ in books], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    proc = kvtool("recalc", *[str(plain_dir / name) for name, _ in books])
    assert proc.returncode == 0, proc.stderr
    ours_all = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(ours_all) == len(books)
    mismatches = []
    kinds = set()
    for (name, formulas), ours in zip(books, ours_all):
        assert "error" not in ours, (name, ours)
        assert ours["recalculated"] is True
        calc = next(s for s in ours["sheets"] if s["name"] == "Zcalc")["cells"]
        theirs = openpyxl.load_workbook(out_dir / name, data_only=True)["Zcalc"]
        for cell, text in formulas:
            kinds.add(calc[cell]["type"])
            if not same(calc[cell], theirs[cell].value):
                mismatches.append((name, cell, text, calc[cell], theirs[cell].value))
    assert not mismatches, mismatches[:10]
    # The draws reach found values, texts and errors alike.
    assert {"Integer", "Str", "Error"} <= kinds


def test_eval_and_recalc_print_array_values_as_read_does(kvtool, tmp_path):
    proc = kvtool("eval", "=INDEX(A1:B2, 0, 0)", "--cells", json.dumps({"A1": 1, "A2": "x", "B1": 1.5}))
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    assert out["value"] == {"type": "Array", "value": [
        {"type": "Integer", "value": 1}, {"type": "Float", "value": 1.5},
        {"type": "Str", "value": "x"}, {"type": "Empty", "value": None}], "rows": 2, "columns": 2}
    assert json.loads(kvtool("eval", "=1/0").stdout)["value"] == {"type": "Error", "value": "#DIV/0!"}
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data["A1"], data["A2"] = 4, "t"
    calc = wb.create_sheet("Zcalc")
    calc["A1"] = "=INDEX(Data!A1:A2, 0, 1)"
    calc["A2"] = "=Data!A1 * 2"
    path = tmp_path / "arrays.xlsx"
    wb.save(path)
    mark_dynamic(path, cells={"A1"}, parts=("xl/worksheets/sheet2.xml",))
    proc = kvtool("recalc", path)
    assert proc.returncode == 0, proc.stderr
    cells = next(s for s in json.loads(proc.stdout)["sheets"] if s["name"] == "Zcalc")["cells"]
    assert cells["A1"]["type"] == "Array"
    assert cells["A1"]["value"] == [{"type": "Integer", "value": 4}, {"type": "Str", "value": "t"}]
    assert cells["A2"]["value"] == 8
    read = json.loads(kvtool("read", path).stdout)["sheets"][0]["cells"]["A1"]
    assert (read["type"], read["value"]) == ("Integer", 4)


# Texts that name other sheets: INDIRECT over A1 and R1C1 texts with plain and quoted sheet
# names (built from cells too), ADDRESS with its style and sheet arguments, and the two
# together. Left out: names that read as cells and an empty sheet_text, which LibreOffice 7.4
# writes without quotes and without "!" where spreadsheets that save xlsx write them.
SHEET_FORMULAS = [
    'INDIRECT("Data!C3")', 'INDIRECT("data!b4")', 'INDIRECT("\'My Data\'!B2")', 'INDIRECT("\'It\'\'s\'!A1")',
    'INDIRECT("\'" & G1 & "\'!B" & ROW(A3))', 'INDIRECT(G2 & "!C" & 7)', 'SUM(INDIRECT("Data!A1:C6"))',
    'COUNTA(INDIRECT("\'My Data\'!A1:C9"))', 'INDIRECT("Data!R5C3", FALSE)', 'SUM(INDIRECT("\'My Data\'!R1C1:R3C2", 0))',
    'INDIRECT("Zcalc!G2")', 'INDIRECT("Nope!A1")', 'ADDRESS(5, 3, 1, TRUE, "Data")', 'ADDRESS(5, 3, 1, TRUE, "My Data")',
    'ADDRESS(5, 3, 2, TRUE, "It\'s")', 'ADDRESS(7, 28, 1, FALSE)', 'ADDRESS(7, 28, 2, FALSE)', 'ADDRESS(7, 28, 3, FALSE)',
    'ADDRESS(7, 28, 4, FALSE)', 'ADDRESS(2, 2, 4, FALSE, "Data")', 'ADDRESS(5, 3, 1, TRUE, "a-b")',
    'INDIRECT(ADDRESS(4, 2, 1, TRUE, G1))', 'INDIRECT(ADDRESS(6, 3, 1, FALSE, "Data"), FALSE)',
    'SUM(INDIRECT(ADDRESS(1, 1, 1, TRUE, "Data") & ":C3"))',
]


def test_references_built_to_other_sheets_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(16122026)
    plain, out = tmp_path / "sheets.xlsx", tmp_path / "out"
    out.mkdir()
    wb = openpyxl.Workbook()
    calc = wb.active
    calc.title = "Zcalc"
    for title in ("Data", "My Data", "It's"):
        ws = wb.create_sheet(title)
        for r in range(1, 10):
            for c in range(1, 4):
                ws.cell(r, c, rng.choice([rng.randint(-50, 90), rng.choice(WORDS)]))
    calc["G1"], calc["G2"] = "My Data", "Data"
    for i, text in enumerate(SHEET_FORMULAS, 1):
        calc.cell(i, 1, "=" + text)
    wb.save(plain)
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out), str(plain)],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    proc = kvtool("recalc", str(plain))
    assert proc.returncode == 0, proc.stderr
    ours = json.loads(proc.stdout.splitlines()[0])
    cells = next(s for s in ours["sheets"] if s["name"] == "Zcalc")["cells"]
    theirs = openpyxl.load_workbook(out / "sheets.xlsx", data_only=True)["Zcalc"]
    mismatches = [(text, cells[f"A{i}"], theirs[f"A{i}"].value) for i, text in enumerate(SHEET_FORMULAS, 1)
                  if not same(cells[f"A{i}"], theirs[f"A{i}"].value)]
    assert not mismatches, mismatches
