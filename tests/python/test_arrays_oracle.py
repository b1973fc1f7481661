"""Dynamic-array and newer lookup functions (XLOOKUP, XMATCH, FILTER, SORT, SORTBY, UNIQUE,
SEQUENCE) in generated workbooks, recalculated by `kvtool model-recalc` and by a LibreOffice
that has them, compared cell for cell; and spill anchors with formulas reading their cells.

LibreOffice 7.4, the one `make deps` installs, lacks these functions, so these tests need the
newer one that `make oracle-arrays` unpacks beside it (KORVANE_ARRAYS_SOFFICE names its
soffice); they skip with the reason when no LibreOffice found here computes XLOOKUP.

The files are written as spreadsheet programs store them: `_xlfn.` before the newer functions
and `_xlfn._xlws.` before SORT and FILTER. LibreOffice spills nothing by itself, so its copy
holds each array formula over the rectangle that its own ROWS and COLUMNS of that formula give
(found in a first pass); kvtool's copy holds the plain formula at the anchor and spills it.
The scalar kinds of the lookup oracle (VLOOKUP, HLOOKUP, MATCH, INDEX, OFFSET, INDIRECT,
CHOOSE) are drawn too.

Left out, as in the lookup oracle, where the engine's rules differ by design: approximate
searches over text, unsorted or blank keys, wildcards (XLOOKUP and XMATCH mode 2), non-ASCII
case, Booleans or texts as indexes and modes, SORT on text keys, UNIQUE over blanks. Also left
out: results with no element (FILTER with nothing kept), which spreadsheet programs answer
with an error of their own. Arrays nested inside formulas (INDEX, ROWS or COLUMNS of an array
result) are compared in test_array_compositions.py; elements of sorted results are read here
through XLOOKUP over SEQUENCE."""
import json
import os
import random
import shutil
import subprocess

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

from test_lookup_oracle import N_ROWS, Gen as LookupGen
from test_recalc_libreoffice import same

N_ARRAYS = 10
ARRAY_COL_STEP = 4  # columns between two array anchors: the widest result has 3 columns


def col_letters(col):
    letters = ""
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return letters


def candidates():
    named = os.environ.get("KORVANE_ARRAYS_SOFFICE")
    if named:
        return [named]
    found = []
    for exe in (shutil.which("soffice"), shutil.which("libreoffice")):
        if exe and os.path.realpath(exe) not in map(os.path.realpath, found):
            found.append(exe)
    return found


def convert(exe, profile, out_dir, paths):
    res = subprocess.run([exe, f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                          "--convert-to", "xlsx", "--outdir", str(out_dir)] + [str(p) for p in paths],
                         capture_output=True, text=True, timeout=900)
    assert res.returncode == 0, res.stderr


@pytest.fixture(scope="module")
def soffice(tmp_path_factory):
    """The first LibreOffice found that computes XLOOKUP, FILTER and SEQUENCE, or a skip."""
    tried = []
    for exe in candidates():
        d = tmp_path_factory.mktemp("probe")
        wb = openpyxl.Workbook()
        ws = wb.active
        ws["A1"], ws["A2"], ws["B1"], ws["B2"] = 1, 2, "x", "y"
        ws["C1"] = "=_xlfn.XLOOKUP(2,A1:A2,B1:B2)"
        ws["C2"] = "=SUM(_xlfn._xlws.FILTER(A1:A2,A1:A2>1))+SUM(_xlfn.SEQUENCE(2))"
        wb.save(d / "probe.xlsx")
        (d / "out").mkdir()
        try:
            convert(exe, d / "profile", d / "out", [d / "probe.xlsx"])
            got = openpyxl.load_workbook(d / "out" / "probe.xlsx", data_only=True).active
            if (got["C1"].value, got["C2"].value) == ("y", 5):
                return exe
            tried.append(f"{exe} gives {got['C1'].value!r}, {got['C2'].value!r}")
        except (AssertionError, OSError, subprocess.SubprocessError, KeyError) as e:
            tried.append(f"{exe}: {type(e).__name__}")
    pytest.skip("no LibreOffice here computes XLOOKUP, FILTER and SEQUENCE (`make oracle-arrays` installs one)"
                + (f"; tried {'; '.join(tried)}" if tried else ""))


def lo_version(exe):
    return subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=120).stdout.strip()


class Gen(LookupGen):
    """The lookup oracle's Data sheet, plus Z1:Z30 (small integers with repeats) and AA1:AA30
    (lower-case words with repeats) for UNIQUE."""

    def __init__(self, rng):
        super().__init__(rng)
        self.small = [rng.randint(-4, 6) for _ in range(N_ROWS)]
        self.tags = [rng.choice(["red", "green", "blue", "grey", "teal"]) for _ in range(N_ROWS)]

    def xkey(self):
        rng = self.rng
        return str(rng.choice(self.keys)) if rng.random() < 0.6 else str(rng.randint(self.keys[0] - 5, self.keys[-1] + 5))

    def scalar(self):
        rng = self.rng
        kind = rng.choice(["lookup", "lookup", "xexact", "xtext", "xapprox", "xbinary", "xrow", "xmatch",
                           "xmatchdesc", "sumsort", "nthsort", "sumfilter", "countunique", "sumsequence",
                           "nthsortby"])
        a, b, c = f"Data!$A$1:$A${N_ROWS}", f"Data!$B$1:$B${N_ROWS}", f"Data!$C$1:$C${N_ROWS}"
        if kind == "lookup":
            return super().formula()
        if kind == "xexact":
            tail = rng.choice(["", ', "none"'])
            return f"_xlfn.XLOOKUP({self.xkey()}, {a}, {c}{tail})"
        if kind == "xtext":
            return f'_xlfn.XLOOKUP({self.word()}, {b}, {a}, "nf")'
        if kind == "xapprox":
            return f'_xlfn.XLOOKUP({self.key()}, {a}, {b}, "nf", {rng.choice([-1, 1])}, {rng.choice([1, -1])})'
        if kind == "xbinary":
            mode = rng.choice([0, -1, 1])
            if rng.random() < 0.5:
                return f'_xlfn.XLOOKUP({self.key()}, {a}, {c}, "nf", {mode}, 2)'
            return f'_xlfn.XLOOKUP({rng.randint(-110, 110)}, Data!D1:D{N_ROWS}, {a}, "nf", {mode}, -2)'
        if kind == "xrow":
            key = rng.choice([str(rng.choice(self.row_keys)), str(rng.randint(-5, 1005))])
            return f"_xlfn.XLOOKUP({key}, Data!E1:X1, Data!E2:X2, -1, {rng.choice([0, -1, 1])})"
        if kind == "xmatch":
            mode = rng.choice(["", ", 0", ", -1", ", 1", ", 1, 2", ", -1, 2", ", 0, -1"])
            return f"_xlfn.XMATCH({self.key()}, {a}{mode})"
        if kind == "xmatchdesc":
            return f"_xlfn.XMATCH({rng.randint(-110, 110)}, Data!D1:D{N_ROWS}, {rng.choice([0, -1, 1])}, -2)"
        if kind == "sumsort":
            return f"SUM(_xlfn._xlws.SORT({c}, 1, {rng.choice([1, -1])}))"
        nth = f"{rng.randint(1, N_ROWS)}, _xlfn.SEQUENCE({N_ROWS})"
        if kind == "nthsort":  # the k-th element of a sorted column
            return f"_xlfn.XLOOKUP({nth}, _xlfn._xlws.SORT({c}, 1, {rng.choice([1, -1])}))"
        if kind == "sumfilter":
            t = rng.choice(self.keys[:-1])
            return f"SUM(_xlfn._xlws.FILTER({c}, {a}>{t}))"
        if kind == "countunique":
            col = rng.choice(["Z", "AA"])
            return f"COUNTA(_xlfn.UNIQUE(Data!{col}1:{col}{N_ROWS}))"
        if kind == "sumsequence":
            return f"SUM(_xlfn.SEQUENCE({rng.randint(1, 9)}, {rng.randint(1, 4)}, {rng.randint(-5, 5)}, {rng.choice([1, 2, -3, 0.5])}))"
        return f"_xlfn.XLOOKUP({nth}, _xlfn.SORTBY({b}, {c}, {rng.choice([1, -1])}))"

    def array(self):
        rng = self.rng
        kind = rng.choice(["sort", "sortby", "filter", "unique", "sequence"])
        if kind == "sort":
            col = rng.choice([1, 3])
            return f"_xlfn._xlws.SORT(Data!A1:C{N_ROWS}, {col}, {rng.choice([1, -1])})"
        if kind == "sortby":
            return f"_xlfn.SORTBY(Data!A1:B{N_ROWS}, Data!C1:C{N_ROWS}, {rng.choice([1, -1])})"
        if kind == "filter":
            t = rng.choice(self.keys[:-1])
            return f"_xlfn._xlws.FILTER(Data!A1:C{N_ROWS}, Data!A1:A{N_ROWS}>{t})"
        if kind == "unique":  # one column, or rows of the two
            first, last = rng.choice([("Z", "Z"), ("AA", "AA"), ("Z", "AA")])
            return f"_xlfn.UNIQUE(Data!{first}1:{last}{N_ROWS})"
        if kind == "sequence":
            return (f"_xlfn.SEQUENCE({rng.randint(1, 12)}, {rng.randint(1, 3)}, {rng.choice([0, 1, -7, 2.5])}, "
                    f"{rng.choice([1, 3, -2, 0.25])})")


def write_data(wb, gen):
    data = wb.active
    data.title = "Data"
    for i in range(N_ROWS):
        data.cell(i + 1, 1, gen.keys[i])
        data.cell(i + 1, 2, gen.words[i])
        data.cell(i + 1, 3, gen.values[i])
        data.cell(i + 1, 4, gen.desc[i])
        data.cell(i + 1, 26, gen.small[i])
        data.cell(i + 1, 27, gen.tags[i])
    for j in range(len(gen.row_keys)):
        data.cell(1, 5 + j, gen.row_keys[j])
        data.cell(2, 5 + j, gen.row_values[j])


def anchor(k):
    return 3 + k * ARRAY_COL_STEP  # column of the k-th array anchor on row 1


def test_array_functions_match_libreoffice(kvtool, soffice, tmp_path):
    rng = random.Random(19052027)
    dirs = {name: tmp_path / name for name in ("plain", "shape", "shape_out", "lo", "lo_out")}
    for d in dirs.values():
        d.mkdir()
    books = []
    for i in range(12):
        gen = Gen(rng)
        local = [[rng.randint(-30, 30) for _ in range(3)] for _ in range(20)]
        books.append((f"arrays{i:02d}.xlsx", gen, [gen.scalar() for _ in range(30)],
                      [gen.array() for _ in range(N_ARRAYS)], local))

    def base(gen, local):
        # Scalars on Zcalc (with the cells its INDIRECT kinds read, as in the lookup oracle),
        # array anchors on row 1 of Zspill; both names sort after Data.
        wb = openpyxl.Workbook()
        write_data(wb, gen)
        calc = wb.create_sheet("Zcalc")
        for i, row in enumerate(local):
            for j, v in enumerate(row):
                calc.cell(i + 1, 8 + j, v)
        return wb, calc, wb.create_sheet("Zspill")

    # kvtool's copy and LibreOffice's first pass (the shapes of the array formulas).
    for name, gen, scalars, arrays, local in books:
        wb, calc, spill = base(gen, local)
        for r, text in enumerate(scalars, start=1):
            calc.cell(r, 1, "=" + text)
        for k, text in enumerate(arrays):
            spill.cell(1, anchor(k), "=" + text)
        wb.save(dirs["plain"] / name)
        wb, calc, spill = base(gen, local)
        shape = wb.create_sheet("Zshape")
        for k, text in enumerate(arrays):
            shape.cell(k + 1, 1, f"=ROWS({text})")
            shape.cell(k + 1, 2, f"=COLUMNS({text})")
        wb.save(dirs["shape"] / name)
    convert(soffice, tmp_path / "profile", dirs["shape_out"], [dirs["shape"] / n for n, *_ in books])

    shapes = {}
    for name, gen, scalars, arrays, local in books:
        got = openpyxl.load_workbook(dirs["shape_out"] / name, data_only=True)["Zshape"]
        shapes[name] = [(got.cell(k + 1, 1).value, got.cell(k + 1, 2).value) for k in range(len(arrays))]
        for k, (rows, cols) in enumerate(shapes[name]):
            assert isinstance(rows, int) and isinstance(cols, int) and 1 <= cols < ARRAY_COL_STEP, (name, arrays[k], rows, cols)
        wb, calc, spill = base(gen, local)
        for r, text in enumerate(scalars, start=1):
            calc.cell(r, 1, "=" + text)
        for k, text in enumerate(arrays):
            rows, cols = shapes[name][k]
            first = f"{col_letters(anchor(k))}1"
            rect = f"{first}:{col_letters(anchor(k) + cols - 1)}{rows}"
            spill[first] = ArrayFormula(rect, "=" + text)
        wb.save(dirs["lo"] / name)
    convert(soffice, tmp_path / "profile", dirs["lo_out"], [dirs["lo"] / n for n, *_ in books])

    mismatches, kinds, spilled = [], set(), 0
    for name, gen, scalars, arrays, local in books:
        proc = kvtool("model-recalc", dirs["plain"] / name)
        assert proc.returncode == 0, (name, proc.stdout, proc.stderr)
        sheets = {s["name"]: s["cells"] for s in json.loads(proc.stdout)["sheets"]}
        theirs_book = openpyxl.load_workbook(dirs["lo_out"] / name, data_only=True)
        ours, theirs = sheets["Zcalc"], theirs_book["Zcalc"]
        for r, text in enumerate(scalars, start=1):
            cell = f"A{r}"
            kinds.add(ours[cell]["type"])
            if not same(ours[cell], theirs[cell].value):
                mismatches.append((name, cell, text, ours[cell], theirs[cell].value))
        ours, theirs = sheets["Zspill"], theirs_book["Zspill"]
        for k, text in enumerate(arrays):
            rows, cols = shapes[name][k]
            # The spill covers exactly LibreOffice's rectangle: every element, nothing beside it.
            for i in range(rows + 1):
                for j in range(cols + 1):
                    cell = f"{col_letters(anchor(k) + j)}{i + 1}"
                    if i == rows or j == cols:
                        if cell in ours:
                            mismatches.append((name, cell, text, "spills past", (rows, cols)))
                        continue
                    if cell not in ours or not same(ours[cell], theirs[cell].value):
                        mismatches.append((name, cell, text, ours.get(cell), theirs[cell].value))
            spilled += rows * cols > 1
    assert not mismatches, (lo_version(soffice), mismatches[:10])
    assert {"Integer", "Float", "Str", "Error"} <= kinds
    assert spilled > len(books) * N_ARRAYS // 2


def first_seen_unique(values):
    seen, out = set(), []
    for v in values:
        key = v.lower() if isinstance(v, str) else v
        if key not in seen:
            seen.add(key)
            out.append(v)
    return out


def test_spill_anchors_and_their_readers_match_libreoffice(kvtool, soffice, tmp_path):
    """The spill workbooks of the model's spill test (SEQUENCE, SORT, UNIQUE over texts that
    differ only in case and over rows, FILTER, and formulas reading the spilled cells, on one
    sheet) from
    files, against LibreOffice holding each anchor as an array formula over the rectangle
    that Python computes and LibreOffice's own ROWS and COLUMNS confirm."""
    rng = random.Random(103)
    plain, lo, out = tmp_path / "plain", tmp_path / "lo", tmp_path / "out"
    for d in (plain, lo, out):
        d.mkdir()
    cases = []
    for case in range(10):
        k = rng.randint(3, 9)
        numbers = [rng.randint(-20, 20) for _ in range(k)]
        texts = [rng.choice(["ab", "AB", "Ab", "c", "C", "d"]) for _ in range(k)]
        n, m = rng.randint(1, 6), rng.randint(1, 2)
        start, step = rng.randint(-3, 3), rng.randint(1, 3)
        threshold = rng.randint(min(numbers) - 1, max(numbers) - 1)
        uni = first_seen_unique(texts)
        pairs = {(x, t.lower()) for x, t in zip(numbers, texts)}
        flt = [x for x in numbers if x > threshold]
        anchors = {  # cell: (formula, rows, cols)
            "D1": (f"_xlfn.SEQUENCE({n},{m},{start},{step})", n, m),
            "F1": (f"_xlfn._xlws.SORT(A1:A{k})", k, 1),
            "H1": (f"_xlfn.UNIQUE(B1:B{k})", len(uni), 1),
            "J1": (f"_xlfn._xlws.FILTER(A1:A{k},A1:A{k}>{threshold})", len(flt), 1),
            "L1": (f"_xlfn.UNIQUE(A1:B{k})", len(pairs), 2),
        }
        last_seq = f"{col_letters(4 + m - 1)}{n}"
        readers = {
            "N1": f"SUM(D1:{last_seq})", "N2": f"SUM(D{n}:D{n})*10", "N3": f"SUM(F1:F{k})",
            "N4": f"SUM(F{k}:F{k})-SUM(F1:F1)", "N5": f"COUNTA(H1:H{k})", "N6": f"COUNTA(J1:J{k})",
            "N7": "N1+N3", "N8": f"F{k}",
            # Readers of an anchor itself: before the anchor spills they get its whole array,
            # which spills for a while and needs room (a column for SORT's column).
            "P1": "F1*10", "P12": f"D{n}*10",
        }

        name = f"spill{case:02d}.xlsx"
        cases.append((name, k, anchors, readers))
        for path, as_arrays in ((plain / name, False), (lo / name, True)):
            wb = openpyxl.Workbook()
            ws = wb.active
            for i, (x, t) in enumerate(zip(numbers, texts), start=1):
                ws.cell(i, 1, x)
                ws.cell(i, 2, t)
            for cell, (text, rows, cols) in anchors.items():
                if as_arrays:
                    col = openpyxl.utils.column_index_from_string(cell[0])
                    ws[cell] = ArrayFormula(f"{cell}:{col_letters(col + cols - 1)}{rows}", "=" + text)
                else:
                    ws[cell] = "=" + text
            for cell, text in readers.items():
                ws[cell] = "=" + text
            if as_arrays:  # LibreOffice's own shape of each anchor's formula
                for i, (text, _, _) in enumerate(anchors.values(), start=1):
                    ws[f"R{i}"] = f"=ROWS({text})"
                    ws[f"S{i}"] = f"=COLUMNS({text})"
            wb.save(path)
    convert(soffice, tmp_path / "profile", out, [lo / name for name, *_ in cases])

    mismatches = []
    for name, k, anchors, readers in cases:
        proc = kvtool("model-recalc", plain / name)
        assert proc.returncode == 0, (name, proc.stdout, proc.stderr)
        ours = json.loads(proc.stdout)["sheets"][0]["cells"]
        theirs = openpyxl.load_workbook(out / name, data_only=True).active
        # LibreOffice's own ROWS and COLUMNS agree with the rectangles its copy was given.
        for i, (_, rows, cols) in enumerate(anchors.values(), start=1):
            assert (theirs[f"R{i}"].value, theirs[f"S{i}"].value) == (rows, cols), (name, i)
        cells = set()
        for cell, (text, rows, cols) in anchors.items():
            col = openpyxl.utils.column_index_from_string(cell[0])
            cells |= {f"{col_letters(col + j)}{i + 1}" for i in range(rows) for j in range(cols)}
        cells |= set(readers)
        for cell in sorted(cells):
            if cell not in ours or not same(ours[cell], theirs[cell].value):
                mismatches.append((name, cell, ours.get(cell), theirs[cell].value))
        # Nothing spills beyond the rectangles: kvtool's sheet holds the inputs, the spills
        # and the readers only.
        inputs = {f"{c}{i}" for c in "AB" for i in range(1, k + 1)}
        extra = set(ours) - cells - inputs
        assert not extra, (name, sorted(extra))
    assert not mismatches, (lo_version(soffice), mismatches[:10])
