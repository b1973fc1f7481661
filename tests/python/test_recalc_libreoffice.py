"""Workbooks of cross-sheet formulas recalculated by `kvtool recalc` and by LibreOffice headless,
compared cell for cell.

The formulas stay inside the grammar and the functions built so far. Left out on purpose,
because this engine answers differently by design: unary minus on an empty cell and "&" with
Boolean operands. Every formula is written twice: plainly for kvtool, and
with the "_xlfn." prefixes LibreOffice's file import requires for IFS, SWITCH and XOR."""
import json
import math
import pathlib
import random
import re
import shutil
import subprocess

import openpyxl
import pytest

N_ROWS = 20
WEEKENDS = ["1", "2", "7", "11", "17", '"0000011"', '"1010100"', '"0000000"']


def soffice():
    exe = shutil.which("soffice") or shutil.which("libreoffice")
    if not exe:
        pytest.fail("LibreOffice (soffice) is not installed; `make deps` installs it")
    return exe


class Gen:
    def __init__(self, rng, values, cats):
        self.rng = rng
        self.values = values      # Data!A1:A20, all non-zero numbers
        self.cats = cats          # Data!B1:B20, texts
        self.numeric_cells = []   # Calc cells holding numbers

    def a(self):
        return f"Data!A{self.rng.randint(1, N_ROWS)}"

    def num(self, depth=0):
        r = self.rng.random()
        if depth > 2 or r < 0.35:
            choice = self.rng.random()
            if self.numeric_cells and choice < 0.3:
                return self.rng.choice(self.numeric_cells)
            if choice < 0.85:
                return self.a()
            return str(self.rng.choice([1, 2, 3, 0.5, 10]))
        if r < 0.7:
            op = self.rng.choice(["+", "-", "*", "/"])
            right = self.a() if op == "/" else self.num(depth + 1)
            return f"({self.num(depth + 1)} {op} {right})"
        if r < 0.85:
            return f"IF({self.cond(depth + 1)}, {self.num(depth + 1)}, {self.num(depth + 1)})"
        return f"ROUNDDOWN({self.num(depth + 1)}, {self.rng.randint(-1, 3)})"

    def cond(self, depth=0):
        r = self.rng.random()
        if depth > 2 or r < 0.5:
            if self.rng.random() < 0.7:
                op = self.rng.choice(["<", "<=", ">", ">=", "=", "<>"])
                return f"{self.num(3)} {op} {self.num(3)}"
            return f'Data!B{self.rng.randint(1, N_ROWS)} = "{self.rng.choice("ABCabc")}"'
        if r < 0.8:
            fn = self.rng.choice(["AND", "OR", "XOR"])
            args = ", ".join(self.cond(depth + 1) for _ in range(self.rng.randint(1, 3)))
            return f"{fn}({args})"
        return f"NOT({self.cond(depth + 1)})"

    def formula(self):
        kind = self.rng.choice(["num", "num", "cond", "ifs", "switch", "percentile", "counta", "averageifs",
                                "networkdays"])
        rng = self.rng
        if kind == "num":
            return self.num(), True
        if kind == "cond":
            return self.cond(), False
        if kind == "ifs":
            return f"IFS({self.cond(1)}, {self.num(2)}, {self.cond(1)}, {self.num(2)}, TRUE, {self.num(2)})", True
        if kind == "switch":
            cases = ", ".join(f'"{c}", {self.num(2)}' for c in rng.sample("abcd", 2))
            return f"SWITCH(Data!B{rng.randint(1, N_ROWS)}, {cases}, {self.num(2)})", True
        if kind == "percentile":
            last = rng.randint(1, N_ROWS)
            return f"PERCENTILE(Data!A1:A{last}, {rng.choice([0, 0.1, 0.25, 0.5, 0.9, 1])})", True
        if kind == "counta":
            return f"COUNTA(Data!A1:D{rng.randint(1, N_ROWS)}, {self.num(2)})", True
        if kind == "averageifs":
            # Criteria that some row always meets, so that no formula fails.
            row = rng.randint(1, N_ROWS)
            cat, value = self.cats[row - 1], self.values[row - 1]
            more = rng.choice([f', Data!A1:A{N_ROWS}, ">={value}"', f', Data!A1:A{N_ROWS}, "<>{value + 0.25}"', ""])
            return f'AVERAGEIFS(Data!A1:A{N_ROWS}, Data!B1:B{N_ROWS}, "{cat}"{more})', True
        start, end = rng.randint(1, N_ROWS), rng.randint(1, N_ROWS)
        weekend = f", {rng.choice(WEEKENDS)}" if rng.random() < 0.8 else ""
        holidays = f", Data!C1:C{rng.randint(1, 6)}" if weekend and rng.random() < 0.5 else ""
        return f"NETWORKDAYS.INTL(Data!C{start}, Data!C{end}{weekend}{holidays})", True


def for_libreoffice(formula):
    return re.sub(r"\b(IFS|SWITCH|XOR)\(", r"_xlfn.\1(", formula)


def build(rng, path_plain, path_lo):
    values = [rng.choice([rng.randint(-50, 90), round(rng.uniform(-20, 40), 3)]) or 7 for _ in range(N_ROWS)]
    cats = [rng.choice(["a", "b", "c", "A"]) for _ in range(N_ROWS)]
    gen = Gen(rng, values, cats)
    books = [openpyxl.Workbook(), openpyxl.Workbook()]
    formulas = []
    for _ in range(25):
        text, numeric = gen.formula()
        cell = f"A{len(formulas) + 1}"
        formulas.append((cell, text))
        if numeric:
            gen.numeric_cells.append(f"Calc!{cell}")
    for wb, transform in zip(books, [lambda f: f, for_libreoffice]):
        data = wb.active
        data.title = "Data"
        for i in range(N_ROWS):
            data.cell(i + 1, 1, values[i])
            data.cell(i + 1, 2, cats[i])
            data.cell(i + 1, 3, 45000 + (i * 37) % 61)
            if i % 3 == 0:
                data.cell(i + 1, 4, "x")
        calc = wb.create_sheet("Calc")
        for cell, text in formulas:
            calc[cell] = "=" + transform(text)
    books[0].save(path_plain)
    books[1].save(path_lo)
    return formulas


def same(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if kind == "Boolean":
        return theirs is value
    if kind in ("Integer", "Float"):
        if isinstance(theirs, bool) or not isinstance(theirs, (int, float)):
            return False
        return math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-12)
    if kind == "Str":
        return theirs == value
    if kind == "Error":
        return theirs == value
    return False


def test_recalc_matches_libreoffice(kvtool, tmp_path):
    rng = random.Random(14122026)
    plain_dir, lo_dir, out_dir = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain_dir, lo_dir, out_dir):
        d.mkdir()
    books = []
    for i in range(40):
        name = f"book{i:02d}.xlsx"
        books.append((name, build(rng, plain_dir / name, lo_dir / name)))
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)]
                         + [str(lo_dir / name) for name, _ in books], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr
    proc = kvtool("recalc", *[str(plain_dir / name) for name, _ in books])
    assert proc.returncode == 0, proc.stderr
    ours_all = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(ours_all) == len(books)
    compared = 0
    mismatches = []
    for (name, formulas), ours in zip(books, ours_all):
        assert "error" not in ours, (name, ours)
        assert ours["recalculated"] is True
        calc = next(s for s in ours["sheets"] if s["name"] == "Calc")["cells"]
        theirs = openpyxl.load_workbook(out_dir / name, data_only=True)["Calc"]
        for cell, text in formulas:
            compared += 1
            if not same(calc[cell], theirs[cell].value):
                mismatches.append((name, cell, text, calc[cell], theirs[cell].value))
    assert not mismatches, mismatches[:10]
    assert compared == 40 * 25
