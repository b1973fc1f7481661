"""SUBTOTAL, AGGREGATE and the database functions in generated workbooks, recalculated by
`kvtool recalc` and by LibreOffice headless, compared cell for cell.

A Data sheet holds numbers, ASCII texts, a column with error values, a column in which some
cells are SUBTOTAL and AGGREGATE formulas themselves (read from the file, their texts carry no
"=" sign), and a table of records with criteria blocks beside it. The formulas sit on a sheet
whose name sorts after Data and read it through Data! references, so that kvtool takes its
cross-sheet pass. LibreOffice's copy writes AGGREGATE with the _xlfn. prefix its import needs.

Left out on purpose, because the engine's rules differ there by design: SUBTOTAL of one cell
holding a subtotal; dates and Booleans in aggregates; D-function criteria with an operator
before text; AGGREGATE 13 (the mode's tie rule) and 20 and 21 (not AGGREGATE functions in
LibreOffice); arguments for which the engine fails the formula with a message where LibreOffice
answers an error value (an out-of-range k, an empty average)."""
import json
import random
import subprocess

import openpyxl

from test_recalc_libreoffice import same, soffice

N = 24  # rows of the Data columns
REGIONS = ["east", "west", "north", "south"]
HEADERS = ["Region", "Sales", "Units", "Kind"]
KINDS = ["alpha", "beta", "gamma"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.nums = [rng.choice([rng.randint(-40, 90), round(rng.uniform(-20, 60), 3)]) for _ in range(N)]
        self.words = [rng.choice(["fig", "kiwi", "lime", "plum"]) for _ in range(N)]
        # Column C mixes numbers and texts; at least half are numbers.
        self.mixed = [rng.randint(1, 50) if i % 2 == 0 or rng.random() < 0.5 else rng.choice(["x", "yy", "12"]) for i in range(N)]
        # Column D: numbers with two error formulas of one kind.
        self.err_rows = sorted(rng.sample(range(N), 2))
        self.err_formula = rng.choice(["=NA()", "=1/0"])
        self.errs = [rng.randint(-30, 30) for _ in range(N)]
        # Column E: numbers with nested subtotals at fixed rows.
        self.nest = [rng.randint(-10, 40) for _ in range(N)]
        # Records in G1:J{N+1}.
        self.records = [(rng.choice(REGIONS), rng.randint(0, 200), rng.choice([rng.randint(1, 20), round(rng.uniform(0, 9), 2)]),
                         rng.choice(KINDS)) for _ in range(N)]

    def nested_cells(self, lo):
        agg = "_xlfn.AGGREGATE" if lo else "AGGREGATE"
        return {6: "=SUBTOTAL(9,Data!E1:E5)", 12: "=subtotal( 1 , E7:E11 )", 18: f"={agg}(9,4,E13:E17)"}

    def subtotal(self):
        rng = self.rng
        fn = rng.choice(list(range(1, 12)) + list(range(101, 112)))
        src = rng.choice(["A", "C", "E"])
        a = rng.randint(1, N // 2)
        b = rng.randint(a + 3, N)
        return f"SUBTOTAL({fn}, Data!{src}{a}:{src}{b})"

    def aggregate(self):
        rng = self.rng
        fn = rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19])
        opt = rng.randint(0, 7)
        src = rng.choice(["A", "D", "E", "E"])
        # Counting over errors that are not ignored: the engine answers the first error, where
        # LibreOffice counts.
        if src == "D" and opt not in (2, 3, 6, 7) and (fn in (2, 3) or rng.random() < 0.7):
            opt = rng.choice([2, 3, 6, 7])
        a = rng.randint(1, 4)
        b = rng.randint(N - 6, N)
        ref = f"Data!{src}{a}:{src}{b}"
        n = b - a + 1 - (3 if src == "E" else 0)  # numbers there, at the least
        if fn <= 12:
            extra = f", Data!A{rng.randint(1, N)}" if rng.random() < 0.3 else ""
            return f"AGGREGATE({fn}, {opt}, {ref}{extra})"
        if fn in (14, 15):
            k = rng.randint(1, max(1, n - 3))
        elif fn == 16:
            k = round(rng.uniform(0, 1), 2)
        elif fn == 17:
            k = rng.randint(0, 4)
        elif fn == 18:
            k = round(rng.uniform(0.15, 0.85), 2)
        else:
            k = rng.randint(1, 3)
        return f"AGGREGATE({fn}, {opt}, {ref}, {k})"

    def database(self):
        rng = self.rng
        fn = rng.choice(["DSUM", "DCOUNT", "DCOUNTA", "DAVERAGE", "DMAX", "DMIN", "DPRODUCT", "DSTDEV", "DSTDEVP",
                         "DVAR", "DVARP", "DGET"])
        texts = rng.random() < (0.5 if fn in ("DCOUNT", "DCOUNTA", "DGET") else 0.1)
        field = rng.choice(['"REGION"', "1", "4"] if texts else ["2", "3", '"Sales"', '"units"'])
        crit = rng.choice(["L1:M2", "L1:M3", "L1:L1", "O1:O3", "Q1:R2", "T1:T2", "V1:V2"])
        if fn == "DGET" and rng.random() < 0.7:
            crit = "T1:T2"  # mostly one record
        return f"{fn}(Data!$G$1:$J${N + 1}, {field}, Data!{crit})"


    def criteria(self):
        """Criteria blocks: (cell, value) pairs on the Data sheet."""
        rng = self.rng
        region = rng.choice(REGIONS)
        other = rng.choice([r for r in REGIONS if r != region])
        cells = [("L1", "Region"), ("M1", "Sales"), ("L2", region.upper() if rng.random() < 0.5 else region),
                 ("M2", f">{rng.randint(20, 150)}"), ("L3", other),
                 ("O1", "Kind"), ("O2", rng.choice(KINDS)), ("O3", rng.choice(KINDS)),
                 ("Q1", "Units"), ("R1", "Sales"), ("Q2", f"<={rng.randint(2, 15)}"), ("R2", f">={rng.randint(0, 120)}"),
                 ("T1", "Sales"),
                 ("T2", self.records[rng.randrange(N)][1] if rng.random() < 0.7 else f"<{rng.randint(10, 190)}"),
                 ("V1", "Region"), ("V2", rng.choice(REGIONS))]
        return cells


# Database functions whose answer on too few values differs from LibreOffice's by design (the
# engine: DSTDEV and DVAR #DIV/0! below two numbers, DSTDEVP and DVARP #DIV/0! without numbers,
# DGET #NUM! for two or more records): the comparison is skipped below these counts, which come
# from DCOUNT (DCOUNTA for DGET) over the same arguments, compared as well.
MIN_COUNT = {"DSTDEV": ("DCOUNT", 2), "DVAR": ("DCOUNT", 2), "DSTDEVP": ("DCOUNT", 1), "DVARP": ("DCOUNT", 1)}


def companion(text):
    """The counting formula guarding a database function, with its threshold, or None."""
    name = text.split("(", 1)[0]
    if name == "DGET":
        return "DCOUNTA(" + text.split("(", 1)[1], None
    if name in MIN_COUNT:
        fn, least = MIN_COUNT[name]
        return fn + "(" + text.split("(", 1)[1], least
    return None


def build(gen, formulas, path, lo):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    nested = gen.nested_cells(lo)
    for i in range(N):
        r = i + 1
        data.cell(r, 1, gen.nums[i])
        data.cell(r, 2, gen.words[i])
        data.cell(r, 3, gen.mixed[i])
        data.cell(r, 4, gen.err_formula if i in gen.err_rows else gen.errs[i])
        data.cell(r, 5, nested.get(r, gen.nest[i]))
    for j, h in enumerate(HEADERS):
        data.cell(1, 7 + j, h)
    for i, rec in enumerate(gen.records):
        for j, v in enumerate(rec):
            data.cell(i + 2, 7 + j, v)
    for addr, v in gen.crit:
        data[addr] = v
    calc = wb.create_sheet("Zcalc")
    for cell, text in formulas:
        if lo:
            text = text.replace("AGGREGATE(", "_xlfn.AGGREGATE(")
        calc[cell] = "=" + text
    wb.save(path)


def test_aggregates_match_libreoffice(kvtool, tmp_path):
    rng = random.Random(21222026)
    plain_dir, lo_dir, out_dir = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain_dir, lo_dir, out_dir):
        d.mkdir()
    books = []
    for i in range(12):
        gen = Gen(rng)
        gen.crit = gen.criteria()
        formulas = []
        for j in range(45):
            kind = j % 3
            text = gen.subtotal() if kind == 0 else gen.aggregate() if kind == 1 else gen.database()
            formulas.append((f"A{j + 1}", text))
            guard = companion(text)
            if guard:
                formulas.append((f"B{j + 1}", guard[0]))
        name = f"agg{i:02d}.xlsx"
        build(gen, formulas, plain_dir / name, lo=False)
        build(gen, formulas, lo_dir / name, lo=True)
        books.append((name, formulas))
    profile = tmp_path / "profile"
    res = subprocess.run([soffice(), f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)]
                         + [str(lo_dir / name) for name, _ in books], capture_output=True, text=True, timeout=600)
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
        counts = {cell: calc[cell]["value"] for cell, _ in formulas if cell.startswith("B")}
        for cell, text in formulas:
            guard = companion(text) if cell.startswith("A") else None
            if guard:
                n = counts["B" + cell[1:]]
                if (guard[1] is None and n >= 2) or (guard[1] is not None and n < guard[1]):
                    continue
            kinds.add(calc[cell]["type"])
            if not same(calc[cell], theirs[cell].value):
                mismatches.append((name, cell, text, calc[cell], theirs[cell].value))
    assert not mismatches, mismatches[:10]
    # The draws reach numbers of both kinds, texts (DGET) and errors alike.
    assert {"Integer", "Float", "Error"} <= kinds
