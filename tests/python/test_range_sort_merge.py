"""Range sort against Python's sorted, and merging through the Python API and kvtool model-dump."""
import json
import os
import random
import subprocess

import pytest

import korvane


def _sorted_rows(rows, key_index, descending):
    # Numbers sort by value: Python's sort is stable and `reverse=True` keeps equal keys in
    # their order too. Texts sort as formulas order them (the collation ignoring case), so
    # the range sort must give the rows that SORTBY, stable in both directions, gives.
    if all(not isinstance(r[key_index], str) for r in rows):
        return sorted(rows, key=lambda row: row[key_index], reverse=descending)
    n, width = len(rows), len(rows[0])
    v = korvane.Vm()
    v.set_range("A1:%s%d" % ("ABC"[width - 1], n), rows)
    key = "ABC"[key_index]
    v.set_cell_formula(1, 5, "=SORTBY(A1:%s%d,%s1:%s%d,%d)" % ("ABC"[width - 1], n, key, key, n, -1 if descending else 1))
    v.recalculate()
    return v.get_range("E1:%s%d" % ("EFG"[width - 1], n))


@pytest.mark.parametrize("kind", ["numbers", "texts"])
@pytest.mark.parametrize("descending", [False, True])
@pytest.mark.parametrize("header", [False, True])
def test_sort_agrees_with_sorted(kind, descending, header):
    rnd = random.Random(f"{kind}{descending}{header}")
    letters = "abcABCéÉzZ_ 1"
    rows = []
    for i in range(60):
        if kind == "numbers":
            k = rnd.choice([rnd.randint(-5, 5), rnd.randint(-5, 5) + 0.5])
        else:
            k = "".join(rnd.choice(letters) for _ in range(rnd.randint(1, 3)))
        rows.append([i, k, f"row{i}"])
    head = [["id", "key", "label"]] if header else []
    v = korvane.Vm()
    v.set_range("B3:D%d" % (2 + len(head) + len(rows)), head + rows)
    v.sort_range("B3:D%d" % (2 + len(head) + len(rows)), 3, descending=descending, header=header)
    got = v.get_range("B3:D%d" % (2 + len(head) + len(rows)))
    assert got == head + _sorted_rows(rows, 1, descending)


def test_sort_checks_and_leaves_other_columns():
    v = korvane.Vm()
    v.set_range("A1:C3", [[3, "x", 30], [1, "y", 10], [2, "z", 20]])
    with pytest.raises(ValueError) as e:
        v.sort_range("B1:C3", 1)
    assert str(e.value) == "key_col 1 is outside the range's column span 2..=3"
    v.sort_range("A1:B3", 1)
    assert v.get_range("A1:C3") == [[1, "y", 30], [2, "z", 10], [3, "x", 20]]


def test_merge_and_unmerge():
    v = korvane.Vm()
    v.set_cell(2, 2, 7)
    v.merge_cells("A1:B2")
    assert v.merged_cells() == ["A1:B2"] and v.get_cell(2, 2) == 7
    for call, text in [(lambda: v.merge_cells("B2"), "a merge must span at least 2 cells"),
                       (lambda: v.merge_cells("B2:C3"), "merge B2:C3 would overlap an existing merge A1:B2"),
                       (lambda: v.unmerge_cells("A1:C3"), "no merge found at A1:C3 on sheet 'sheet1'")]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text
    v.unmerge_cells("A1:B2")
    assert v.merged_cells() == []


def _model_dump(ops):
    out = subprocess.run([os.environ.get("KVTOOL", "kvtool"), "model-dump", "-", "--ops", "/dev/stdin",
                          "--summary"], input=json.dumps(ops), capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def test_model_dump_clipboard_ops():
    doc = _model_dump([
        {"op": "write_rect", "cell": "A1", "rows": [[3, "c"], [1, "a"], [2, "b"]]},
        {"op": "paste", "destination": "A1"},
        {"op": "copy", "range": "A1:B2"},
        {"op": "paste", "destination": "D1:F2"},
        {"op": "paste", "destination": "D5", "transpose": True},
        {"op": "read_rect", "range": "D5:E6"},
        {"op": "special_cells", "range": "A1:C3", "type": 4},
        {"op": "special_cells", "range": "A1:B3", "type": 2, "mask": 2},
        {"op": "sort", "range": "A1:B3", "key_col": 1, "descending": True},
        {"op": "read_rect", "range": "A1:A3"},
        {"op": "merge", "range": "H1:I2"},
        {"op": "merge", "range": "I2:J3"},
        {"op": "unmerge", "range": "H1:J3"},
    ])
    r = doc["results"]
    assert r[1] == {"error": "Paste error: Clipboard is empty", "kind": "PASTE_WITHOUT_COPY"}
    assert r[3] == {"error": "Paste error: shape mismatch (source 2x2, destination 2x3)",
                    "kind": "PASTE_SHAPE_MISMATCH"}
    assert r[4] is None
    assert r[5] == [[3, 1], ["c", "a"]]
    assert r[6] == ["C1:C3"]
    assert r[7] == ["B1:B3"]
    assert r[9] == [[3], [2], [1]]
    assert r[11] == {"error": "merge I2:J3 would overlap an existing merge H1:I2"}
    assert r[12] == {"error": "no merge found at H1:J3 on sheet 'sheet1'"}


def test_move_range():
    v = korvane.Vm()
    v.set_range("B2:C3", [[1, 2], [3, 4]])
    v.set_cell(4, 4, 99)
    v.set_cell_formula(1, 1, "=B2+SUM(B2:C3)")
    v.merge_cells("B2:C2")
    for kwargs, text in [({"rows": -2}, "move destination is out of bounds (row/col must stay >= 1)"),
                         ({"rows": 1048575}, "move destination exceeds sheet bounds (max row 1048576, max col 16384)"),
                         ({"cols": -5}, "move destination is out of bounds (row/col must stay >= 1)")]:
        with pytest.raises(ValueError) as e:
            v.move_range("B2:C3", **kwargs)
        assert str(e.value) == text
    v.move_range("B2:C3", 1, 1)
    assert v.get_range("B2:D4") == [[None, None, None], [None, 1, 2], [None, 3, 4]]
    assert v.merged_cells() == ["C3:D3"]
    assert v.get_range_formulas("A1") == [["=C3+SUM(C3:D4)"]]
    v.merge_cells("F3:G3")
    with pytest.raises(ValueError) as e:
        v.move_range("C3:D4", 0, 3)
    assert str(e.value) == "cannot move: relocating merge F3:G3 would overlap an existing merge"
    assert v.get_range("C3:D4") == [[1, 2], [3, 4]]


def test_model_dump_move_range():
    doc = _model_dump([
        {"op": "write_rect", "cell": "B2", "rows": [[1, 2], [3, 4]]},
        {"op": "merge", "range": "B2:C2"},
        {"op": "move_range", "range": "B2:C3", "to": "C3"},
        {"op": "move_range", "range": "C3:D4", "to": "XFD1"},
        {"op": "move_range", "range": "A3:C3", "to": "A5"},
        {"op": "read_rect", "range": "B2:D4"},
    ])
    r = doc["results"]
    assert r[2] is None
    assert r[3] == {"error": "cell coordinates must be within row 1..=1048576 and column 1..=16384; "
                             "got row 1, column 16385"}
    assert r[4]["error"].startswith("cannot move: merge C3:D3 partially overlaps the moved area")
    assert r[5] == [[None, None, None], [None, 1, 2], [None, 3, 4]]


def test_model_dump_hidden_cells_observation_of_the_copy():
    r = _model_dump([
        {"op": "hidden_cells_observation"},
        {"op": "set_row_hidden", "row": 5, "hidden": True},
        {"op": "copy", "range": "B2:D9"},
        {"op": "hidden_cells_observation"},
        {"op": "copy", "range": "B6:D9"},
        {"op": "hidden_cells_observation"},
    ])["results"]
    assert r[0] is None and r[5] is None
    assert r[3] == {"sheet": "sheet1", "address": "B2:D9", "rows": 8, "columns": 3, "hidden_rows": [[5, 5]],
                    "hidden_columns": [], "total_cells": 24, "visible_cells": 21}
