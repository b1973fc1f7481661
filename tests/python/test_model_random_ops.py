"""Random edit sequences over about 300 cells (cell and range writes, grid writes, clears,
undo, redo, transactions, sheet renames, additions and removals) applied by kvtool model-dump
agree, result by result and in the final cells, with a small Python model that keeps full
copies of the cells for undo and the newest 128 of them."""
import copy
import json
import random

ROWS, COLS = 15, 20
MAX_UNDO = 128


def a1(r, c):
    s = ""
    while c:
        c, rem = divmod(c - 1, 26)
        s = chr(65 + rem) + s
    return f"{s}{r}"


class Model:
    def __init__(self):
        self.sheets = {"sheet1": {}}
        self.names = {"sheet1": "sheet1"}
        self.order = ["sheet1"]
        self.active = "sheet1"
        self.undo, self.redo, self.txn = [], [], None

    # -- snapshots: full copies of every sheet's cells and the active sheet --
    def capture(self):
        return {"cells": copy.deepcopy(self.sheets), "active": self.active}

    def restore(self, snap):
        for key, cells in snap["cells"].items():
            if key in self.sheets:
                self.sheets[key] = cells
        if snap["active"] in self.sheets:
            self.active = snap["active"]

    def record(self):
        if self.txn is not None:
            return
        self.undo.append(self.capture())
        del self.undo[:-MAX_UNDO]
        self.redo = []

    def snapshots(self):
        yield from self.undo
        yield from self.redo
        if self.txn is not None:
            yield self.txn[0]

    def key(self, name):
        if name is None:
            return self.active
        k = name.lower()
        if k not in self.sheets:
            raise ValueError(f"Sheet '{name}' not found")
        return k

    # -- ops --
    def apply(self, op):
        try:
            return getattr(self, "op_" + op["op"])(op)
        except ValueError as e:
            return {"error": str(e)}

    def op_set_cell(self, op):
        k = self.key(op.get("sheet"))
        self.record()
        self.sheets[k][op["pos"]] = op["value"]

    def op_set_range(self, op):
        k = self.key(op.get("sheet"))
        (r1, c1), (r2, c2) = op["rect"]
        v = op["value"]
        self.record()
        n = 0
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                self.sheets[k][(r, c)] = v[n] if isinstance(v, list) else v
                n += 1

    def op_write_rect(self, op):
        k = self.key(op.get("sheet"))
        r0, c0 = op["pos"]
        self.record()
        for i, row in enumerate(op["rows"]):
            for j, v in enumerate(row):
                self.sheets[k][(r0 + i, c0 + j)] = v

    def op_clear(self, op):
        k = self.key(op.get("sheet"))
        (r1, c1), (r2, c2) = op["rect"]
        self.record()
        for pos in [p for p in self.sheets[k] if r1 <= p[0] <= r2 and c1 <= p[1] <= c2]:
            del self.sheets[k][pos]

    def op_read_range(self, op):
        k = self.key(op.get("sheet"))
        (r1, c1), (r2, c2) = op["rect"]
        vals = [self.sheets[k].get((r, c)) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)]
        return vals[0] if len(vals) == 1 else vals

    def op_undo(self, op):
        if not self.undo:
            return False
        snap = self.undo.pop()
        self.redo.append(self.capture())
        self.restore(snap)
        return True

    def op_redo(self, op):
        if not self.redo:
            return False
        snap = self.redo.pop()
        self.undo.append(self.capture())
        self.restore(snap)
        return True

    def op_begin(self, op):
        if self.txn is not None:
            raise ValueError("an edit transaction is already active")
        self.txn = (self.capture(), len(self.undo))

    def op_commit(self, op):
        if self.txn is None:
            return False
        self.undo.append(self.txn[0])
        del self.undo[:-MAX_UNDO]
        self.txn = None
        self.redo = []
        return True

    def op_abort(self, op):
        if self.txn is None:
            return False
        snap, depth = self.txn
        self.txn = None
        self.restore(snap)
        del self.undo[depth:]
        return True

    def op_add_sheet(self, op):
        k = op["name"].lower()
        if k in self.sheets:
            raise ValueError(f"Sheet '{op['name']}' already exists")
        self.sheets[k] = {}
        self.names[k] = op["name"]
        self.order.append(k)

    def op_rename_sheet(self, op):
        old = self.key(op["from"])
        new = op["to"].lower()
        if new != old and new in self.sheets:
            raise ValueError(f"Sheet '{op['to']}' already exists")
        self.sheets[new] = self.sheets.pop(old)
        del self.names[old]
        self.names[new] = op["to"]
        self.order[self.order.index(old)] = new
        self.active = new if self.active == old else self.active
        for snap in self.snapshots():
            if old in snap["cells"]:
                snap["cells"][new] = snap["cells"].pop(old)
            if snap["active"] == old:
                snap["active"] = new

    def op_delete_sheet(self, op):
        k = self.key(op["name"])
        if len(self.sheets) == 1:
            raise ValueError("Workbook must contain at least one visible worksheet")
        if k == self.active:
            i = self.order.index(k)
            self.active = self.order[i + 1] if i + 1 < len(self.order) else self.order[i - 1]
        del self.sheets[k]
        del self.names[k]
        self.order.remove(k)
        for snap in self.snapshots():
            snap["cells"].pop(k, None)


def random_value(rng):
    kind = rng.random()
    if kind < 0.4:
        return rng.randint(-50, 50)
    if kind < 0.6:
        return rng.randint(-400, 400) / 8 + 0.125
    if kind < 0.8:
        return rng.choice(["a", "b", "Zeta", "äö", ""])
    if kind < 0.9:
        return rng.random() < 0.5
    return None


def random_rect(rng, max_side=4):
    r1, c1 = rng.randint(1, ROWS), rng.randint(1, COLS)
    r2, c2 = min(ROWS, r1 + rng.randint(0, max_side - 1)), min(COLS, c1 + rng.randint(0, max_side - 1))
    return [(r1, c1), (r2, c2)]


def random_op(rng, model, few_undos=False):
    names = ["S2", "s2", "Data", "DATA", "Sheet1", "Z", "ÄRGER"]
    sheet = rng.choice([None, None, None] + [model.names.get(k, k) for k in model.order] + ["gone"])
    x = rng.random()
    if x < 0.22:
        op = {"op": "set_cell", "pos": (rng.randint(1, ROWS), rng.randint(1, COLS)), "value": random_value(rng)}
    elif x < 0.34:
        rect = random_rect(rng)
        n = (rect[1][0] - rect[0][0] + 1) * (rect[1][1] - rect[0][1] + 1)
        value = [random_value(rng) for _ in range(n)] if rng.random() < 0.5 and n > 1 else random_value(rng)
        op = {"op": "set_range", "rect": rect, "value": value}
    elif x < 0.44:
        r, c = rng.randint(1, ROWS), rng.randint(1, COLS)
        rows = [[random_value(rng) for _ in range(rng.randint(1, min(4, COLS - c + 1)))]
                for _ in range(rng.randint(1, min(3, ROWS - r + 1)))]
        op = {"op": "write_rect", "pos": (r, c), "rows": rows}
    elif x < 0.50:
        op = {"op": "clear", "rect": random_rect(rng, 6), "contents_only": rng.random() < 0.5}
    elif x < 0.58:
        op = {"op": "read_range", "rect": random_rect(rng, 3)}
    elif x < 0.72 and few_undos and rng.random() < 0.85:
        op = {"op": "set_cell", "pos": (rng.randint(1, ROWS), rng.randint(1, COLS)), "value": random_value(rng)}
    elif x < 0.72:
        op = {"op": "undo"}
    elif x < 0.80:
        op = {"op": "redo"}
    elif x < 0.88:
        op = {"op": rng.choice(["begin", "begin", "commit", "abort"])}
    elif x < 0.93:
        op = {"op": "rename_sheet", "from": rng.choice(list(model.names.values()) + ["gone"]), "to": rng.choice(names)}
    elif x < 0.97:
        op = {"op": "add_sheet", "name": rng.choice(names)}
    else:
        op = {"op": "delete_sheet", "name": rng.choice(list(model.names.values()) + ["gone"])}
    if op["op"] in ("set_cell", "set_range", "write_rect", "clear", "read_range") and sheet is not None:
        op["sheet"] = sheet
    return op


def to_kvtool(op):
    out = {k: v for k, v in op.items() if k not in ("pos", "rect")}
    if "pos" in op:
        out["cell"] = a1(*op["pos"])
    if "rect" in op:
        (r1, c1), (r2, c2) = op["rect"]
        out["range"] = f"{a1(r1, c1)}:{a1(r2, c2)}"
    return out


TYPE = {int: "Integer", float: "Float", str: "Str", bool: "Boolean", type(None): "Empty"}


def test_random_edit_sequences_match_a_full_copy_model(kvtool, tmp_path):
    for seed in range(6):
        rng = random.Random(seed)
        model = Model()
        ops, expected = [], []
        for _ in range(700):
            # The later seeds undo rarely, so the undo stack overflows its 128 entries.
            op = random_op(rng, model, few_undos=seed >= 3)
            ops.append(to_kvtool(op))
            expected.append(model.apply(op))
        path = tmp_path / f"ops{seed}.json"
        path.write_text(json.dumps(ops), encoding="utf-8")
        proc = kvtool("model-dump", "-", "--ops", path)
        assert proc.returncode == 0, proc.stderr
        doc = json.loads(proc.stdout)
        assert doc["ok"]
        got = doc["results"]
        assert len(got) == len(expected)
        for i, (g, e) in enumerate(zip(got, expected)):
            assert g == e and type(g) is type(e), (seed, i, ops[i], g, e)
        wb = doc["workbook"]
        assert wb["order"] == model.order
        assert wb["active"] == model.active
        assert wb["undo_depth"] == len(model.undo)
        assert wb["redo_depth"] == len(model.redo)
        for sheet in wb["sheets"]:
            want = {a1(*pos): (TYPE[type(v)], v) for pos, v in model.sheets[sheet["key"]].items()}
            have = {name: (c["type"], c["value"]) for name, c in sheet["cells"].items()}
            assert have == want, (seed, sheet["key"])
