"""Random sequences of writes, undo, redo and transactions against a plain Python model (a list
of dict snapshots of which the newest 128 are kept), and the memory of repeated calls."""
import random
import tracemalloc

import pytest

import korvane

LIMIT = 128


class Model:
    def __init__(self):
        self.cells, self.undo, self.redo, self.txn = {}, [], [], None

    def push_undo(self, state):
        self.undo.append(state)
        del self.undo[:-LIMIT]

    def set_cell(self, key, value):
        if self.txn is None:
            self.push_undo(dict(self.cells))
            self.redo.clear()
        if value is None:
            self.cells.pop(key, None)
        else:
            self.cells[key] = value

    def do_undo(self):
        if not self.undo:
            return False
        self.redo.append(dict(self.cells))
        self.cells = self.undo.pop()
        return True

    def do_redo(self):
        if not self.redo:
            return False
        self.undo.append(dict(self.cells))
        self.cells = self.redo.pop()
        return True

    def begin(self):
        if self.txn is not None:
            return "active"
        self.txn = (dict(self.cells), len(self.undo))

    def commit(self):
        if self.txn is None:
            return False
        self.push_undo(self.txn[0])
        self.txn = None
        self.redo.clear()
        return True

    def abort(self):
        if self.txn is None:
            return False
        self.cells, depth = self.txn
        self.txn = None
        del self.undo[depth:]
        return True


@pytest.mark.parametrize("seed", range(6))
def test_history_agrees_with_model(seed):
    rng = random.Random(seed)
    v, m = korvane.Vm(), Model()
    for step in range(400):
        op = rng.choices(["set", "undo", "redo", "begin", "commit", "abort"], [12, 4, 3, 1, 1, 1])[0]
        if op == "set":
            key = (rng.randint(1, 4), rng.randint(1, 3))
            value = rng.choice([None, rng.randint(-5, 5), "s%d" % rng.randint(0, 3)])
            v.set_cell(*key, value)
            m.set_cell(key, value)
        elif op == "undo":
            assert v.undo() == m.do_undo()
        elif op == "redo":
            assert v.redo() == m.do_redo()
        elif op == "begin":
            if m.begin() == "active":
                with pytest.raises(RuntimeError):
                    v.begin_transaction()
            else:
                v.begin_transaction()
        elif op == "commit":
            assert v.commit_transaction() == m.commit()
        else:
            assert v.abort_transaction() == m.abort()
        assert v.cells() == m.cells, (seed, step, op)
        assert (v.can_undo, v.can_redo) == (bool(m.undo), bool(m.redo))


def test_undo_keeps_the_newest_128():
    v = korvane.Vm()
    for i in range(LIMIT + 20):
        v.set_cell(1, 1, i)
    n = 0
    while v.undo():
        n += 1
    assert n == LIMIT and v.get_cell(1, 1) == 19


FAMILIES = {
    "cells": lambda v: (v.set_cell(1, 1, "abc"), v.get_cell(1, 1), v.cells()),
    "ranges": lambda v: (v.set_range("A1:B2", [[1, "x"], [None, 2.5]]), v.get_range("A1:B2"),
                         v.iter_rows(), v.get_range_formulas("A1:B2")),
    "sheets": lambda v: (v.set_sheet("Other"), v.set_sheet("sheet1"), v.sheet_names(), v.get_sheet("other"),
                         v.merged_cells(), v.hidden_rows()),
    "snapshot": lambda v: v.snapshot(include_formulas=True),
    "history": lambda v: (v.undo(), v.redo(), v.begin_transaction(), v.abort_transaction()),
    "failures": lambda v: [_swallow(f) for f in (lambda: v.get_range("B2:A1"), lambda: v.set_cell(1, 1, object()),
                                                   lambda: v.get_cell(-1, 1), lambda: v.run("Sub M(", "M"))],
    "run": lambda v: v.run("Sub M()\nDim x\nx = \"abc\"\nEnd Sub", "M"),
}


def _swallow(f):
    try:
        f()
    except Exception:
        pass


@pytest.mark.parametrize("family", FAMILIES)
def test_repeated_calls_leave_memory_flat(family):
    v = korvane.Vm()
    call = FAMILIES[family]
    for _ in range(200):
        call(v)
    tracemalloc.start()
    try:
        marks = []
        for _ in range(3):
            for _ in range(3000):
                call(v)
            marks.append(tracemalloc.get_traced_memory()[0])
    finally:
        tracemalloc.stop()
    # A leak grows both windows; a one-off block (an arena, a resized cache) only one of them.
    growth = min(marks[1] - marks[0], marks[2] - marks[1])
    assert growth < 3000 * 8, marks
