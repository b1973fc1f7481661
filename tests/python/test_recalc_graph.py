"""Random formula graphs across sheets: the cycle check against networkx, the evaluation order
against the graph's edges, and incremental recalculation against full recalculation."""
import json
import random

import networkx as nx

SHEETS = ["Sheet1", "Data", "Ärger"]
ROWS, COLS = 8, 5


def col_letter(c):
    return "ABCDE"[c - 1]


def qualifier(sheet):
    return f"'{sheet}'!" if not sheet.isascii() else f"{sheet}!"


def random_workbook(rng):
    sheets = SHEETS[: rng.randint(1, 3)]
    cells = {s: {} for s in sheets}
    for s in sheets:
        for _ in range(rng.randint(3, 14)):
            r, c = rng.randint(1, ROWS), rng.randint(1, COLS)
            cells[s][(r, c)] = None
    formulas = {}
    for s in sheets:
        for (r, c) in list(cells[s]):
            if rng.random() < 0.45:
                cells[s][(r, c)] = rng.randint(-5, 9)
                continue
            terms, reads = [], []
            for _ in range(rng.randint(1, 3)):
                target = rng.choice(sheets)
                # Unqualified references mean the formula's own sheet.
                qualified = target != s or rng.random() < 0.5
                prefix = qualifier(target) if qualified else ""
                tr, tc = rng.randint(1, ROWS), rng.randint(1, COLS)
                if rng.random() < 0.25:
                    br, bc = rng.randint(1, ROWS), rng.randint(1, COLS)
                    terms.append(f"COUNTA({prefix}{col_letter(tc)}{tr}:{col_letter(bc)}{br})")
                    reads.append(("range", target, min(tr, br), min(tc, bc), max(tr, br), max(tc, bc)))
                else:
                    ref = f"{prefix}{col_letter(tc)}{tr}"
                    terms.append(ref if rng.random() < 0.7 else f"IF({ref} > 3, {ref}, 1)")
                    reads.append(("cell", target, tr, tc))
            cells[s][(r, c)] = "=" + " + ".join(terms) + (" * 2" if rng.random() < 0.3 else "")
            formulas[(s, r, c)] = reads
    # One qualified reference makes sure the workbook path runs.
    anchor = sheets[0]
    cells[anchor][(ROWS + 1, 1)] = f"={qualifier(anchor)}A1 + 0"
    formulas[(anchor, ROWS + 1, 1)] = [("cell", anchor, 1, 1)]
    for s in sheets:
        for key in [k for k, v in cells[s].items() if v is None]:
            cells[s][key] = rng.randint(0, 4)
    return sheets, cells, formulas


def key(sheet, r, c):
    return f"{sheet.lower()}!{col_letter(c)}{r}" if c <= COLS else None


def graph_of(cells, formulas):
    g = nx.DiGraph()
    for (s, r, c) in formulas:
        g.add_node((s, r, c))
    for (s, r, c), reads in formulas.items():
        for read in reads:
            if read[0] == "cell":
                _, t, tr, tc = read
                if (t, tr, tc) in formulas:
                    g.add_edge((t, tr, tc), (s, r, c))
            else:
                _, t, r1, c1, r2, c2 = read
                for (fs, fr, fc) in formulas:
                    if fs == t and r1 <= fr <= r2 and c1 <= fc <= c2:
                        g.add_edge((fs, fr, fc), (s, r, c))
    return g


def name(node):
    s, r, c = node
    return f"{s.lower()}!{col_letter(c)}{r}"


def test_random_formula_graphs(kvtool):
    rng = random.Random(20261214)
    cases, lines = [], []
    for _ in range(1000):
        sheets, cells, formulas = random_workbook(rng)
        constants = [(s, r, c) for s in sheets for (r, c), v in cells[s].items() if not isinstance(v, str)]
        changes = [(s, f"{col_letter(c)}{r}", rng.randint(-9, 9)) for (s, r, c) in rng.sample(constants, min(3, len(constants)))]
        doc = {
            "sheets": [[s, {f"{col_letter(c)}{r}": v for (r, c), v in cells[s].items()}] for s in sheets],
            "changes": [list(ch) for ch in changes],
        }
        lines.append(json.dumps(doc))
        cases.append((cells, formulas))
    proc = kvtool("recalc-graph", "--batch", input_text="\n".join(lines) + "\n")
    assert proc.returncode == 0, proc.stderr
    results = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(results) == len(cases)
    acyclic_count = 0
    for (cells, formulas), res in zip(cases, results):
        g = graph_of(cells, formulas)
        acyclic = nx.is_directed_acyclic_graph(g)
        assert res["cycle"] == (not acyclic), res
        assert res["recalculated"] is True and res["error"] is None, res
        order = res["order"]
        assert sorted(order) == sorted(name(n) for n in g.nodes), res
        if not acyclic:
            continue
        acyclic_count += 1
        position = {n: i for i, n in enumerate(order)}
        for u, v in g.edges:
            assert position[name(u)] < position[name(v)], (u, v, order)
        # Only constants changed: the incremental pass gives exactly what a full pass gives,
        # and evaluates formulas in an order that respects the edges as well.
        assert res["incremental_error"] is None and res["full_after_error"] is None
        assert res["incremental"] == res["full_after"]
        inc_position = {n: i for i, n in enumerate(res["incremental_order"])}
        for u, v in g.edges:
            if name(u) in inc_position and name(v) in inc_position:
                assert inc_position[name(u)] < inc_position[name(v)]
    # Both kinds of graph were exercised.
    assert 100 < acyclic_count < 950, acyclic_count
