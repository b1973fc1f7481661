"""Spill runs through `kvtool model-dump` (recalc_spills): SEQUENCE, SORT, UNIQUE and FILTER
anchors, and formulas that read the spilled cells, against values computed in Python (numpy's
arange, sorted, first-seen unique under the functions' text equality, which ignores ASCII
case, and boolean masks). Every cell of the sheet and every spill record is checked."""
import json
import random

import numpy as np


def a1(row, col):
    letters = ""
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{row}"


def run(kvtool, tmp_path, ops):
    path = tmp_path / "ops.json"
    path.write_text(json.dumps(ops))
    out = json.loads(kvtool("model-dump", "-", "--ops", path).stdout)
    assert out["ok"], out
    return out


def first_seen_unique(texts):
    seen, out = set(), []
    for t in texts:
        if t.lower() not in seen:
            seen.add(t.lower())
            out.append(t)
    return out


def test_spills_and_their_readers(kvtool, tmp_path):
    rng = random.Random(103)
    for case in range(15):
        k = rng.randint(3, 9)
        numbers = [rng.randint(-20, 20) for _ in range(k)]
        texts = [rng.choice(["ab", "AB", "Ab", "c", "C", "d"]) for _ in range(k)]
        n, m = rng.randint(1, 6), rng.randint(1, 2)
        start, step = rng.randint(-3, 3), rng.randint(1, 3)
        threshold = rng.randint(min(numbers) - 1, max(numbers) - 1)  # at least one number passes

        seq = np.arange(start, start + n * m * step, step).reshape(n, m)
        srt = sorted(numbers)
        uni = first_seen_unique(texts)
        flt = [x for x in numbers if x > threshold]
        expected = {}  # cell -> value
        for i, x in enumerate(numbers):
            expected[a1(i + 1, 1)] = x
        for i, t in enumerate(texts):
            expected[a1(i + 1, 2)] = t
        for i in range(n):
            for j in range(m):
                expected[a1(i + 1, 4 + j)] = int(seq[i, j])
        for i, x in enumerate(srt):
            expected[a1(i + 1, 6)] = x
        for i, t in enumerate(uni):
            expected[a1(i + 1, 8)] = t
        for i, x in enumerate(flt):
            expected[a1(i + 1, 10)] = x
        last_seq = a1(n, 4 + m - 1)
        readers = {
            "N1": (f"=SUM(D1:{last_seq})", int(seq.sum())),
            "N2": (f"=SUM(D{n}:D{n})*10", int(seq[n - 1, 0]) * 10),
            "N3": (f"=SUM(F1:F{k})", sum(srt)),
            "N4": (f"=SUM(F{k}:F{k})-SUM(F1:F1)", srt[-1] - srt[0]),
            "N5": (f"=COUNTA(H1:H{k})", len(uni)),
            "N6": (f"=COUNTA(J1:J{k})", len(flt)),
            "N7": ("=N1+N3", int(seq.sum()) + sum(srt)),
            "N8": (f"=F{k}", srt[-1]) if k > 1 else ("=1", 1),
            # The anchor itself: its first element. Before the anchor spills, such a reader
            # gets the whole array and has a spill of its own for a while, which needs room (a
            # column for SORT's column).
            "P1": ("=F1*10", srt[0] * 10),
            "R1": (f"=D{n}*10", int(seq[n - 1, 0]) * 10),
        }
        for cell, (_, value) in readers.items():
            expected[cell] = value
        # A one-element result is a plain value: nothing spills.
        spills = {a: s for a, s in {"D1": [n, m], "F1": [k, 1], "H1": [len(uni), 1], "J1": [len(flt), 1]}.items()
                  if s[0] * s[1] > 1}

        ops = [
            {"op": "write_rect", "cell": "A1", "rows": [[x, t] for x, t in zip(numbers, texts)]},
            {"op": "set_formula", "cell": "D1", "formula": f"=SEQUENCE({n},{m},{start},{step})"},
            {"op": "set_formula", "cell": "F1", "formula": f"=SORT(A1:A{k})"},
            {"op": "set_formula", "cell": "H1", "formula": f"=UNIQUE(B1:B{k})"},
            {"op": "set_formula", "cell": "J1", "formula": f"=FILTER(A1:A{k},A1:A{k}>{threshold})"},
        ]
        ops += [{"op": "set_formula", "cell": cell, "formula": text} for cell, (text, _) in readers.items()]
        ops.append({"op": "recalc_spills"})
        out = run(kvtool, tmp_path, ops)
        assert all(r is None for r in out["results"]), out["results"]
        sheet = out["workbook"]["sheets"][0]
        got = {cell: c["value"] for cell, c in sheet["cells"].items()}
        assert got == expected, (case, ops)
        assert sheet["spills"] == spills
        # The anchors keep their formulas; the spilled cells hold none.
        formulas = {cell for cell, c in sheet["cells"].items() if c["formula"]}
        assert formulas == {"D1", "F1", "H1", "J1"} | set(readers)


def test_a_second_run_after_an_input_changes_moves_the_spills(kvtool, tmp_path):
    ops = [
        {"op": "write_rect", "cell": "A1", "rows": [[3], [1], [2]]},
        {"op": "set_formula", "cell": "C1", "formula": "=SORT(A1:A3)"},
        {"op": "set_formula", "cell": "E1", "formula": "=SEQUENCE(A1)"},
        {"op": "set_formula", "cell": "F1", "formula": "=SUM(E1:E5)"},
        {"op": "recalc_spills"},
        {"op": "write_rect", "cell": "A1", "rows": [[5]]},
        {"op": "recalc_spills"},
    ]
    sheet = run(kvtool, tmp_path, ops)["workbook"]["sheets"][0]
    values = {cell: c["value"] for cell, c in sheet["cells"].items()}
    assert [values[f"C{r}"] for r in (1, 2, 3)] == [1, 2, 5]
    assert [values[f"E{r}"] for r in range(1, 6)] == [1, 2, 3, 4, 5]
    assert values["F1"] == 15
    assert sheet["spills"] == {"C1": [3, 1], "E1": [5, 1]}
    # A text in E4 blocks the grown spill: E1 shows #SPILL! (and so does the SUM that reads it)
    # while C1 spills; emptying E4 lets the next run spill E1 again.
    blocked = ops[:5] + [{"op": "write_rect", "cell": "E4", "rows": [["x"]]}, ops[5], ops[6]]
    out = run(kvtool, tmp_path, blocked)
    assert all(r is None for r in out["results"]), out["results"]
    sheet = out["workbook"]["sheets"][0]
    assert sheet["cells"]["E4"]["value"] == "x"
    assert sheet["cells"]["E1"]["value"] == "#SPILL!" and sheet["cells"]["E1"]["formula"] == "=SEQUENCE(A1)"
    assert "E2" not in sheet["cells"] and "E3" not in sheet["cells"]
    assert sheet["cells"]["F1"]["value"] == "#SPILL!"
    assert sheet["spills"] == {"C1": [3, 1]}
    assert [sheet["cells"][f"C{r}"]["value"] for r in (1, 2, 3)] == [1, 2, 5]
    released = blocked + [{"op": "clear", "range": "E4", "contents_only": True}, ops[6]]
    sheet = run(kvtool, tmp_path, released)["workbook"]["sheets"][0]
    assert [sheet["cells"][f"E{r}"]["value"] for r in range(1, 6)] == [1, 2, 3, 4, 5]
    assert sheet["cells"]["F1"]["value"] == 15
    assert sheet["spills"] == {"C1": [3, 1], "E1": [5, 1]}


def sequence_sheet(n):
    """The cells D1:D9 of the anchor D1 = SEQUENCE(A1) once it spills n rows (n == 1: its one
    value, no spill)."""
    return {f"D{r}": (r if r <= n else None) for r in range(1, 10)}


SPILL_EDITS = [  # (case, edits after the first run, A1's value, how the anchor ends)
    # "spills": the spill of A1 rows; "scalar": one value, no spill; "blocked": #SPILL!.
    ("shrinks", [{"op": "set_cell", "cell": "A1", "value": 2}], 2, "spills"),
    ("grows", [{"op": "set_cell", "cell": "A1", "value": 7}], 7, "spills"),
    ("becomes one value", [{"op": "set_cell", "cell": "A1", "value": 1}], 1, "scalar"),
    ("becomes one value, then spills again",
     [{"op": "set_cell", "cell": "A1", "value": 1}, {"op": "recalc_spills"}, {"op": "set_cell", "cell": "A1", "value": 3}],
     3, "spills"),
    ("is replaced by a constant", [{"op": "set_formula", "cell": "D1", "formula": "=42"}], 5, "constant"),
    ("is blocked by a typed value", [{"op": "set_cell", "cell": "D4", "value": "x"}], 5, "blocked"),
    ("is blocked by a written rectangle", [{"op": "write_rect", "cell": "D4", "rows": [["x"]]}], 5, "blocked"),
    ("is unblocked again",
     [{"op": "set_cell", "cell": "D4", "value": "x"}, {"op": "recalc_spills"},
      {"op": "clear", "range": "D4", "contents_only": True}], 5, "spills"),
]


def test_readers_of_a_spill_follow_its_rectangle(kvtool, tmp_path):
    """D1 = SEQUENCE(A1) spills five rows, read through D1# (ROWS, SUM) on its own sheet and on
    another, and through its cells. After each edit and a second run the readers see the new
    rectangle: the new size when it shrinks or grows, #REF! when D1 no longer spills (one value,
    a constant, or #SPILL! because a value blocks it), and the rectangle's old cells are empty.
    Each case runs with the readers on one sheet and, the path that evaluates the workbook as
    a whole, with readers on a second sheet as well."""
    readers = {"F1": "=ROWS(D1#)", "G1": "=SUM(D1#)", "H1": "=SUM(D1:D9)", "I1": "=D3"}
    other = {"A1": "=ROWS(Sheet1!D1#)", "A2": "=SUM(Sheet1!D1#)"}
    for two_sheets in (False, True):
        ops = [{"op": "set_cell", "cell": "A1", "value": 5},
               {"op": "set_formula", "cell": "D1", "formula": "=SEQUENCE(A1)"}]
        ops += [{"op": "set_formula", "cell": c, "formula": f} for c, f in readers.items()]
        if two_sheets:
            ops.append({"op": "add_sheet", "name": "S2"})
            ops.append({"op": "activate", "name": "S2"})
            ops += [{"op": "set_formula", "cell": c, "formula": f} for c, f in other.items()]
            ops.append({"op": "activate", "name": "Sheet1"})
        ops.append({"op": "recalc_spills"})
        for case, edits, n, ending in SPILL_EDITS:
            out = run(kvtool, tmp_path, ops + edits + [{"op": "recalc_spills"}])
            assert all(r is None for r in out["results"]), (case, out["results"])
            sheets = out["workbook"]["sheets"]
            got = {cell: c["value"] for cell, c in sheets[0]["cells"].items()}
            if ending == "spills":
                area = sequence_sheet(n)
                rows, total = n, n * (n + 1) // 2
            elif ending == "scalar":
                area = sequence_sheet(1)
                rows = total = "#REF!"
            elif ending == "constant":
                area = {**sequence_sheet(1), "D1": 42}
                rows = total = "#REF!"
            else:
                area = {**sequence_sheet(0), "D1": "#SPILL!", "D4": "x"}
                rows = total = "#REF!"
            plain_sum = "#SPILL!" if ending == "blocked" else sum(v for v in area.values() if isinstance(v, int))
            expected = {**area, "F1": rows, "G1": total, "H1": plain_sum, "I1": area["D3"] if area["D3"] is not None else 0}
            assert {c: got.get(c) for c in expected} == expected, (case, two_sheets)
            assert sheets[0]["spills"] == ({"D1": [n, 1]} if ending == "spills" and n > 1 else {}), (case, two_sheets)
            if two_sheets:
                assert {c: v["value"] for c, v in sheets[1]["cells"].items()} == {"A1": rows, "A2": total}, case
