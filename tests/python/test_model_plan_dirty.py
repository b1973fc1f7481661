"""The per-sheet plan and the dirty sets that `kvtool model-dump` prints, against a small Python
model: formula cells in row-major order are the plan indices, a formula depends on the formula
cells it references (directly or inside a range), the order is a first-in-first-out Kahn sort
with the members of cycles appended in ascending order, and a value write makes dirty every
formula that reaches the written cell through references."""
import json
import random
from collections import deque

import pytest


def col_name(c):
    return "ABCDEFGH"[c - 1]


def a1(r, c):
    return f"{col_name(c)}{r}"


def random_sheet(rng):
    """Constants in A1:A8; formulas in B1:D8 referring to constants, other formulas (cycles
    allowed) and ranges. Returns {(r, c): (text, cells, rects)}."""
    formulas = {}
    for r in range(1, 9):
        for c in (2, 3, 4):
            if rng.random() < 0.3:
                continue
            cells, rects, parts = [], [], []
            for _ in range(rng.randint(1, 3)):
                if rng.random() < 0.7:
                    cell = (rng.randint(1, 8), rng.randint(1, 4))
                    cells.append(cell)
                    parts.append(a1(*cell))
                else:
                    r1, r2 = sorted((rng.randint(1, 8), rng.randint(1, 8)))
                    c1, c2 = sorted((rng.randint(1, 4), rng.randint(1, 4)))
                    rects.append((r1, c1, r2, c2))
                    parts.append(f"SUM({a1(r1, c1)}:{a1(r2, c2)})")
            formulas[(r, c)] = ("=" + "+".join(parts), cells, rects)
    return formulas


def inside(rect, cell):
    r1, c1, r2, c2 = rect
    return r1 <= cell[0] <= r2 and c1 <= cell[1] <= c2


def model_plan(formulas):
    cells = sorted(formulas)  # row-major plan indices
    index = {cell: k for k, cell in enumerate(cells)}
    n = len(cells)
    dependents = [[] for _ in range(n)]
    indegree = [0] * n
    for k, cell in enumerate(cells):
        _, refs, rects = formulas[cell]
        deps = {index[c] for c in refs if c in index}
        deps |= {index[f] for f in cells for rect in rects if inside(rect, f)}
        for d in sorted(deps):
            if d != k:
                dependents[d].append(k)
                indegree[k] += 1
    queue = deque(k for k in range(n) if indegree[k] == 0)
    order = []
    while queue:
        k = queue.popleft()
        order.append(k)
        for d in dependents[k]:
            indegree[d] -= 1
            if indegree[d] == 0:
                queue.append(d)
    placed = set(order)
    cyclic = [k for k in range(n) if k not in placed]
    return [a1(*cells[k]) for k in order + cyclic], bool(cyclic)


def model_dirty(formulas, written):
    """Formula cells reached from the written cells through references, transitively."""
    dirty = set()
    frontier = list(written)
    seen = set()
    while frontier:
        cell = frontier.pop()
        if cell in seen:
            continue
        seen.add(cell)
        for f, (_, refs, rects) in formulas.items():
            if cell in refs or any(inside(rect, cell) for rect in rects):
                if f not in dirty:
                    dirty.add(f)
                    frontier.append(f)
    return [a1(*c) for c in sorted(dirty)]


def test_plan_and_dirty_sets_match_the_model(kvtool, tmp_path):
    rng = random.Random(2212)
    cases_with_cycles = 0
    for case in range(40):
        formulas = random_sheet(rng)
        ops = [{"op": "write_rect", "cell": "A1", "rows": [[rng.randint(0, 9)] for _ in range(8)]}]
        cells = list(formulas)
        rng.shuffle(cells)  # setting order does not matter: indices are row-major
        ops += [{"op": "set_formula", "cell": a1(*c), "formula": formulas[c][0]} for c in cells]
        ops.append({"op": "recalc"})
        written = [(rng.randint(1, 8), 1) for _ in range(rng.randint(1, 3))]
        # A free cell of column B-D that no formula holds is a value write too.
        free = [(r, c) for r in range(1, 9) for c in (2, 3, 4) if (r, c) not in formulas]
        if free and rng.random() < 0.5:
            written.append(rng.choice(free))
        ops += [{"op": "write_rect", "cell": a1(*w), "rows": [[rng.randint(10, 20)]]} for w in written]
        path = tmp_path / f"ops{case}.json"
        path.write_text(json.dumps(ops))
        proc = kvtool("model-dump", "-", "--ops", path)
        out = json.loads(proc.stdout)
        assert out["ok"], out
        assert all(r is None for r in out["results"]), out["results"]
        sheet = out["workbook"]["sheets"][0]
        expected_plan, cyclic = model_plan(formulas)
        assert sheet["plan"] == expected_plan, (case, formulas)
        assert sheet["dirty_formulas"] == model_dirty(formulas, written), (case, formulas, written)
        cases_with_cycles += cyclic
    assert cases_with_cycles >= 5


def test_a_recalculation_consumes_the_dirty_set(kvtool, tmp_path):
    ops = [
        {"op": "write_rect", "cell": "A1", "rows": [[2]]},
        {"op": "set_formula", "cell": "B1", "formula": "=A1*2"},
        {"op": "set_formula", "cell": "C1", "formula": "=B1+1"},
        {"op": "set_formula", "cell": "D1", "formula": "=E1"},
        {"op": "recalc"},
        {"op": "write_rect", "cell": "A1", "rows": [[5]]},
    ]
    path = tmp_path / "ops.json"
    path.write_text(json.dumps(ops))
    sheet = json.loads(kvtool("model-dump", "-", "--ops", path).stdout)["workbook"]["sheets"][0]
    assert sheet["dirty_formulas"] == ["B1", "C1"]
    path.write_text(json.dumps(ops + [{"op": "recalc"}]))
    sheet = json.loads(kvtool("model-dump", "-", "--ops", path).stdout)["workbook"]["sheets"][0]
    assert sheet["dirty_formulas"] == []
    assert sheet["cells"]["C1"]["value"] == 11
