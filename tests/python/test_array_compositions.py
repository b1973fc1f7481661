"""Nested array formulas against a numpy model of the same functions.

Random compositions of two or three array functions (SORT, SORTBY, UNIQUE, FILTER, TAKE, DROP,
TRANSPOSE, TOCOL, TOROW, VSTACK, HSTACK, CHOOSEROWS, CHOOSECOLS, EXPAND, WRAPROWS, WRAPCOLS,
INDEX, ROWS, COLUMNS, SUM, SEQUENCE) over random ranges of numbers, texts and blanks, in
columns, rows and blocks. The model keeps every intermediate result as a 2-D numpy array of
objects, so each function sees the rows and columns of what it is given; the engine must give
the same shape and the same values:

- through `kvtool eval --batch`, each formula against the cells given as JSON;
- through `kvtool model-recalc`, each formula written as a dynamic-array formula at an anchor
  of a workbook whose data sits on another sheet, its array spilled: the spill covers the
  model's rectangle and nothing beside it;
- 100 compositions over numbers in a file that the LibreOffice of `make oracle-arrays`
  recalculates, compared cell for cell (skipped with the reason when no LibreOffice here
  computes the functions drawn).

The model follows the engine's documented rules where they are its own (UNIQUE without
blanks and ignoring case, CHOOSEROWS over a vector picking elements, HSTACK padding with
#N/A); the LibreOffice draw leaves those out.
"""
import functools
import json
import math
import random
import re
import subprocess

import numpy as np
import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

from dynamic_array_cells import mark_dynamic
from test_arrays_oracle import candidates, col_letters, convert

N_COMPOSITIONS = 300
N_LIBREOFFICE = 100
DATA_ROWS, DATA_COLS = 8, 6  # the data block A1:F8
MAX_ROWS, MAX_COLS = 24, 24  # room each spilled result gets


class Fail(Exception):
    """A failure text: the whole formula fails with it."""


class Err(str):
    """A worksheet error value, by its text."""


NA, VALUE, REF, NUM, CALC = Err("#N/A"), Err("#VALUE!"), Err("#REF!"), Err("#NUM!"), Err("#CALC!")


# ---- value rules -----------------------------------------------------------------------------

def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


NUMBER_TEXT = re.compile(r"[+-]?(inf|infinity|nan|(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)", re.IGNORECASE)


def to_float(v):
    """The number of a value, or None where the engine's conversion fails."""
    if v is None:
        return 0.0
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    if is_num(v):
        return float(v)
    if isinstance(v, Err):
        return None
    return float(v) if NUMBER_TEXT.fullmatch(v) else None


def to_str(v):
    """The text of a value as the engine's comparisons write it."""
    if v is None:
        return ""
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return str(int(v)) if v.is_integer() else repr(v)
    return str(v)


def fold(t):
    """ASCII letters lower-cased, nothing else."""
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in t)


def variant_eq(a, b):
    """Formula equality: numbers by value, texts ignoring ASCII case, errors equal nothing."""
    if is_num(a) and is_num(b):
        return float(a) == float(b)
    if isinstance(a, Err) or isinstance(b, Err):
        return False
    if isinstance(a, str) and isinstance(b, str):
        return fold(a) == fold(b)
    if isinstance(a, bool) and isinstance(b, bool):
        return a == b
    return a is None and b is None


def number_value(x):
    return int(x) if float(x).is_integer() and abs(x) <= 2 ** 63 else float(x)


# ---- model values: a 2-D numpy array of objects, or a single value ----------------------------

def of_list(values, r, c):
    a = np.empty((r, c), dtype=object)
    for k, v in enumerate(values):
        a[k // c, k % c] = v
    return a


def as_array(v):
    return v if isinstance(v, np.ndarray) else of_list([v], 1, 1)


def wrap(values, r, c):
    """No value: Empty; one: itself; more: an array of r x c."""
    if not values:
        return None
    if len(values) == 1:
        return values[0]
    return of_list(values, r, c)


def flat(a):
    return list(a.reshape(-1))


def line_shape(a, n):
    """A list drawn from single-line data keeps a column's layout."""
    return (n, 1) if a.shape[1] == 1 and a.shape[0] > 1 else (1, n)


# ---- the functions ------------------------------------------------------------------------------

def order_key(v):
    """The order values sort in: numbers (a blank as 0) by value, then texts ignoring ASCII
    case, then Booleans, then errors by their text. A numeric text is a text."""
    if isinstance(v, bool):
        return (2, float(v), "")
    if isinstance(v, Err):
        return (3, 0.0, str(v))
    if isinstance(v, str):
        return (1, 0.0, v.translate(ASCII_LOWER))
    return (0, to_float(v), "")


ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def order_cmp(a, b):
    ka, kb = order_key(a), order_key(b)
    return (ka > kb) - (ka < kb)


def blanks_as_zero(values):
    """A sorted result shows a blank cell as the 0 it sorted as."""
    return [0 if v is None else v for v in values]


def m_sort(x, index=None, order=None, by_col=False):
    a = as_array(x)
    R, C = a.shape
    o = 1 if order is None else order
    if R < 2 or C < 2:
        vals = flat(a)
        idx = sorted(range(len(vals)), key=functools.cmp_to_key(lambda i, j: order_cmp(vals[i], vals[j]) * o))
        return wrap(blanks_as_zero([vals[i] for i in idx]), *line_shape(a, len(vals)))
    k = 1 if index is None else index
    if k < 1 or k > (R if by_col else C):
        return VALUE
    if by_col:
        idx = sorted(range(C), key=functools.cmp_to_key(lambda i, j: order_cmp(a[k - 1, i], a[k - 1, j]) * o))
        return wrap(blanks_as_zero(flat(a[:, idx])), R, C)
    idx = sorted(range(R), key=functools.cmp_to_key(lambda i, j: order_cmp(a[i, k - 1], a[j, k - 1]) * o))
    return wrap(blanks_as_zero(flat(a[idx, :])), R, C)


def m_unique(x, once=False, by_col=False):
    """UNIQUE(x, by_col, exactly_once): a single column's values (a single row's, by columns)
    without blanks; otherwise whole rows (columns)."""
    a = as_array(x)
    R, C = a.shape
    if (R < 2 and C < 2) or (C < 2 and not by_col) or (R < 2 and by_col):
        kept, counts = [], []
        for v in flat(a):
            if v is None:
                continue
            for d, k in enumerate(kept):
                if variant_eq(v, k):
                    counts[d] += 1
                    break
            else:
                kept.append(v)
                counts.append(1)
        kept = [v for v, n in zip(kept, counts) if not once or n == 1]
        if not kept:
            return None
        return wrap(kept, *line_shape(a, len(kept)))
    items = [list(a[:, j]) for j in range(C)] if by_col else [list(a[i, :]) for i in range(R)]
    distinct, counts = [], []
    for it in items:
        for d, other in enumerate(distinct):
            if all(variant_eq(p, q) for p, q in zip(it, other)):
                counts[d] += 1
                break
        else:
            distinct.append(it)
            counts.append(1)
    kept = [d for d, n in zip(distinct, counts) if not once or n == 1]
    if not kept:
        return None
    if by_col:
        return wrap(flat(np.array(kept, dtype=object).T), R, len(kept))
    return wrap([v for row in kept for v in row], len(kept), C)


def gt(v, t):
    """v > t for a number t: texts and Booleans order after every number, a blank is 0."""
    if isinstance(v, (bool, str)):
        return True
    d = to_float(v)
    return d is not None and d > t


def m_filter_range(data, cond, t, if_empty=None):
    """FILTER over a range: the include list is cond > t, one per data row. A condition of one
    cell is an ordinary comparison, where a range is refused as an operand."""
    if cond.size == 1:
        raise Fail("Range cannot be used as a scalar value")
    inc = [gt(v, t) for v in flat(cond)]
    R, C = data.shape
    if len(inc) != R:
        raise Fail(f"FILTER: data has {R} rows but include has {len(inc)} elements")
    rows = [data[i, :] for i in range(R) if inc[i]]
    if not rows:
        return CALC if if_empty is None else if_empty
    return wrap([v for r in rows for v in r], len(rows), C)


def m_filter_value(x, inc, ishape, if_empty=None):
    a = as_array(x)
    R, C = a.shape
    n = len(inc)
    if ishape == (R, 1) and n == R:
        rows = [a[i, :] for i in range(R) if inc[i]]
        out, shape = [v for r in rows for v in r], (len(rows), C)
    elif ishape == (1, C) and n == C:
        cols = [j for j in range(C) if inc[j]]
        out, shape = [a[i, j] for i in range(R) for j in cols], (R, len(cols))
    else:
        raise Fail(f"FILTER: 2D data requires a {R}-row or {C}-column include vector")
    if not out:
        return CALC if if_empty is None else if_empty
    return wrap(out, *shape)


def count_range(n, t, take):
    k = min(abs(n), t)
    if take:
        return (0, k) if n > 0 else (t - k, t)
    return (k, t) if n > 0 else (0, t - k)


def m_slice(x, r, c, take):
    a = as_array(x)
    R, C = a.shape
    r0, r1 = count_range(r, R, take)
    c0, c1 = count_range(c, C, take) if c is not None else (0, C)
    if r1 <= r0 or c1 <= c0:
        return CALC
    return wrap(flat(a[r0:r1, c0:c1]), r1 - r0, c1 - c0)


def m_transpose(x):
    if not isinstance(x, np.ndarray):
        return x
    return wrap(flat(x.T), x.shape[1], x.shape[0])


def m_line(x, column, ignore=0, by_col=False):
    a = as_array(x)
    R, C = a.shape
    vals = flat(a.T) if by_col and R > 1 and C > 1 else flat(a)
    if ignore & 1:
        vals = [v for v in vals if v is not None]
    return wrap(vals, len(vals), 1) if column else wrap(vals, 1, len(vals))


def m_vstack(*parts):
    ps = [as_array(p) for p in parts]
    W = max(p.shape[1] for p in ps)
    out = []
    for p in ps:
        for i in range(p.shape[0]):
            out += [p[i, j] if j < p.shape[1] else NA for j in range(W)]
    return wrap(out, len(out) // W, W)


def m_hstack(*parts):
    ps = [as_array(p) for p in parts]
    H = max(p.shape[0] for p in ps)
    if H <= 1:
        vals = [v for p in ps for v in flat(p)]
        return wrap(vals, 1, len(vals))
    out = []
    for i in range(H):
        for p in ps:
            out += list(p[i, :]) if i < p.shape[0] else [NA] * p.shape[1]
    W = sum(p.shape[1] for p in ps)
    return wrap(out, H, W)


def position_of(k, limit):
    if k > 0:
        return k - 1 if k <= limit else None
    back = -k
    return None if back == 0 or back > limit else limit - back


def m_choose(x, columns, picks):
    a = as_array(x)
    R, C = a.shape
    if R > 1 and C > 1:
        limit = C if columns else R
        pos = [position_of(k, limit) for k in picks]
        if any(p is None for p in pos):
            return VALUE
        sub = a[:, pos] if columns else a[pos, :]
        return wrap(flat(sub), *sub.shape)
    vals = flat(a)
    out = [vals[p] if (p := position_of(k, len(vals))) is not None else VALUE for k in picks]
    return wrap(out, *line_shape(a, len(out)))


def m_expand(x, r, c, pad):
    a = as_array(x)
    R, C = a.shape
    if r < R or c < C:
        return NUM
    out = [a[i, j] if i < R and j < C else pad for i in range(r) for j in range(c)]
    return wrap(out, r, c)


def m_wrap(x, k, rows, pad=None):
    vals = flat(as_array(x))
    n = len(vals)
    m = -(-n // k)
    if m == 0:
        return None
    if rows:
        out = [vals[i] if i < n else pad for i in range(m * k)]
        return wrap(out, m, k)
    out = [vals[c * k + r] if c * k + r < n else pad for r in range(k) for c in range(m)]
    return wrap(out, k, m)


def m_index(x, r, c):
    a = as_array(x)
    R, C = a.shape
    if r > R or c > C:
        return REF
    if r >= 1 and c >= 1:
        return a[r - 1, c - 1]
    rs = range(R) if r == 0 else [r - 1]
    cs = range(C) if c == 0 else [c - 1]
    # A slice is an array, even of one element.
    return a[np.ix_(list(rs), list(cs))]


def m_sum(x):
    if not isinstance(x, np.ndarray):
        if isinstance(x, Err):
            return x
        d = to_float(x)
        return VALUE if d is None else number_value(d)
    s = 0
    for v in flat(x):
        if isinstance(v, Err):
            return v
        if is_num(v):
            s += v
    return number_value(s)


# ---- drawing compositions ------------------------------------------------------------------------

class Node:
    """A formula text with its model value (an array, a single value, or a Fail); `origin` for
    a range reference: (sheet prefix, first row, first column), 0-based."""

    def __init__(self, text, value, origin=None):
        self.text, self.value, self.origin = text, value, origin

    def shape(self):
        return self.value.shape if isinstance(self.value, np.ndarray) else (1, 1)

    def array(self):
        return as_array(self.value)


def evaluated(text, compute):
    """A node whose value is compute()'s, or the failure it raises."""
    try:
        return Node(text, compute())
    except Fail as f:
        return Node(text, f)


class Gen:
    FUNCS = ["SORT", "SORTIDX", "SORTBY", "UNIQUE", "UNIQUEONCE", "UNIQUECOLS", "FILTER", "TAKE", "DROP",
             "TRANSPOSE", "TOCOL", "TOROW", "VSTACK", "HSTACK", "CHOOSEROWS", "CHOOSECOLS", "EXPAND",
             "WRAPROWS", "WRAPCOLS", "INDEX"]
    FINAL = ["ROWS", "COLUMNS", "SUM"]

    def __init__(self, rng, numbers_only=False):
        # numbers_only draws for LibreOffice: numbers, and only the uses whose rules spreadsheet
        # programs share.
        self.rng, self.numbers_only = rng, numbers_only
        self.data = np.empty((DATA_ROWS, DATA_COLS), dtype=object)
        for i in range(DATA_ROWS):
            for j in range(DATA_COLS):
                self.data[i, j] = self.cell_value()

    def cell_value(self):
        """Numbers (a few with a fraction), texts differing in case, blanks."""
        rng = self.rng
        p = rng.random()
        if self.numbers_only:
            return rng.randint(-3, 9) if p < 0.85 else rng.randint(-3, 9) + 0.5
        if p < 0.55:
            return rng.randint(0, 9)
        if p < 0.62:
            return rng.randint(0, 9) + 0.5
        if p < 0.85:
            return rng.choice(["a", "b", "B", "c"])
        return None

    def ref(self, sheet):
        """A random range of the data: a column, a row or a block."""
        rng = self.rng
        kind = rng.choice(["col", "row", "block", "block"])
        r0, c0 = rng.randint(0, DATA_ROWS - 2), rng.randint(0, DATA_COLS - 2)
        rows = 1 if kind == "row" else rng.randint(2, DATA_ROWS - r0)
        cols = 1 if kind == "col" else rng.randint(2, DATA_COLS - c0)
        text = f"{sheet}{col_letters(c0 + 1)}{r0 + 1}:{col_letters(c0 + cols)}{r0 + rows}"
        return Node(text, self.data[r0:r0 + rows, c0:c0 + cols].copy(), (sheet, r0, c0))

    def leaf(self, sheet):
        rng = self.rng
        if rng.random() < 0.12:
            r, c, start = rng.randint(1, 4), rng.randint(1, 3), rng.randint(-2, 3)
            return Node(f"SEQUENCE({r}, {c}, {start})", wrap([start + k for k in range(r * c)], r, c))
        return self.ref(sheet)

    def apply(self, name, x, sheet):
        """The function `name` applied to the node x."""
        rng = self.rng
        t, v = x.text, x.value
        r, c = x.shape()
        if name == "SORT":
            o = rng.choice([1, -1])
            return evaluated(f"SORT({t}, 1, {o})", lambda: m_sort(v, 1, o))
        if name == "SORTIDX":
            by_col = r > 1 and c > 1 and rng.random() < 0.4
            k = rng.randint(1, r if by_col else c)
            o = rng.choice([1, -1])
            return evaluated(f"SORT({t}, {k}, {o}{', TRUE' if by_col else ''})", lambda: m_sort(v, k, o, by_col))
        if name == "SORTBY":
            # A descending sequence as long as the items reverses them.
            a = x.array()
            if r > 1 and c > 1:
                return Node(f"SORTBY({t}, SEQUENCE({r}), -1)", wrap(blanks_as_zero(flat(a[::-1, :])), r, c))
            return Node(f"SORTBY({t}, SEQUENCE({r * c}), -1)",
                        wrap(blanks_as_zero(flat(a)[::-1]), *line_shape(a, r * c)))
        if name == "UNIQUE":
            return evaluated(f"UNIQUE({t})", lambda: m_unique(v))
        if name == "UNIQUEONCE":
            return evaluated(f"UNIQUE({t}, , TRUE)", lambda: m_unique(v, True))
        if name == "UNIQUECOLS":
            return evaluated(f"UNIQUE({t}, TRUE)", lambda: m_unique(v, False, True))
        if name == "FILTER":
            t0 = rng.randint(-1, 6)
            # Programs answer INDEX and FILTER over a single text each their own way.
            if_empty = None if self.numbers_only else rng.choice([None, "none"])
            tail = f', "{if_empty}"' if if_empty else ""
            if x.origin:
                # A range is filtered by rows: its first column compared with a number.
                prefix, r0, c0 = x.origin
                col = col_letters(c0 + 1)
                cond = f"{prefix}{col}{r0 + 1}:{col}{r0 + r}>{t0}"
                return evaluated(f"FILTER({t}, {cond}{tail})", lambda: m_filter_range(x.array(), x.array()[:, :1], t0, if_empty))
            if c == 1 or rng.random() < 0.6:
                inc = [k + 1 > t0 for k in range(r)]
                return evaluated(f"FILTER({t}, SEQUENCE(ROWS({t}))>{t0}{tail})",
                                 lambda: m_filter_value(v, inc, (r, 1), if_empty))
            inc = [k + 1 > t0 for k in range(c)]
            return evaluated(f"FILTER({t}, SEQUENCE(1, COLUMNS({t}))>{t0}{tail})",
                             lambda: m_filter_value(v, inc, (1, c), if_empty))
        if name in ("TAKE", "DROP"):
            rows = rng.choice([1, 2, 3, -1, -2, 5])
            cols = rng.choice([None, None, 1, -1, 2])
            ctext = f", {cols}" if cols is not None else ""
            return evaluated(f"{name}({t}, {rows}{ctext})", lambda: m_slice(v, rows, cols, name == "TAKE"))
        if name == "TRANSPOSE":
            return evaluated(f"TRANSPOSE({t})", lambda: m_transpose(v))
        if name == "TOCOL":
            ignore, by_col = rng.choice([0, 1]), rng.random() < 0.4
            return evaluated(f"TOCOL({t}, {ignore}, {'TRUE' if by_col else 'FALSE'})", lambda: m_line(v, True, ignore, by_col))
        if name == "TOROW":
            by_col = rng.random() < 0.4
            return evaluated(f"TOROW({t}, 0, {'TRUE' if by_col else 'FALSE'})", lambda: m_line(v, False, 0, by_col))
        if name in ("VSTACK", "HSTACK"):
            other = self.leaf(sheet)
            first, second = (x, other) if rng.random() < 0.5 else (other, x)
            fn = m_vstack if name == "VSTACK" else m_hstack
            return evaluated(f"{name}({first.text}, {second.text})", lambda: fn(first.value, second.value))
        if name in ("CHOOSEROWS", "CHOOSECOLS"):
            picks = [rng.choice([1, 2, -1, 3]) for _ in range(rng.randint(1, 2))]
            return evaluated(f"{name}({t}, {', '.join(map(str, picks))})", lambda: m_choose(v, name == "CHOOSECOLS", picks))
        if name == "EXPAND":
            nr, nc = r + rng.randint(0, 2), c + rng.randint(0, 2)
            return evaluated(f"EXPAND({t}, {nr}, {nc}, 0)", lambda: m_expand(v, nr, nc, 0))
        if name in ("WRAPROWS", "WRAPCOLS"):
            k = rng.randint(2, 4)
            return evaluated(f"{name}({t}, {k}, 0)", lambda: m_wrap(v, k, name == "WRAPROWS", 0))
        if name == "INDEX":
            ri, ci = rng.randint(0, r), rng.randint(0, c)
            return evaluated(f"INDEX({t}, {ri}, {ci})", lambda: m_index(v, ri, ci))
        if name == "ROWS":
            return Node(f"ROWS({t})", r)
        if name == "COLUMNS":
            return Node(f"COLUMNS({t})", c)
        if name == "SUM":
            return evaluated(f"SUM({t})", lambda: m_sum(v))
        raise AssertionError(name)

    @staticmethod
    def shared_rule(name, x):
        """Whether spreadsheet programs apply `name` to x by the engine's rule: they sort and
        compare the rows of a single row in SORT, SORTBY and UNIQUE (the engine its elements),
        wrap only vectors, and filter, index or measure a single value by rules of their own."""
        r, c = x.shape()
        if name in ("SORT", "SORTIDX", "SORTBY"):
            return r > 1
        if name == "UNIQUE":
            return c == 1 and r > 1 or r > 1 and c > 1
        if name in ("WRAPROWS", "WRAPCOLS"):
            return r == 1 or c == 1
        if name in ("FILTER", "INDEX", "ROWS", "COLUMNS"):
            return r * c > 1
        return True

    def composition(self, sheet="", funcs=None):
        """Two or three functions nested over a leaf (the last may be ROWS, COLUMNS or SUM), or
        None when an inner step fails, gives an error or nothing, or the result is too large."""
        rng = self.rng
        funcs = funcs or self.FUNCS
        depth = rng.choice([2, 3])
        node = self.leaf(sheet)
        for step in range(depth):
            last = step == depth - 1
            pool = funcs + (self.FINAL if last and rng.random() < 0.3 else [])
            name = rng.choice(pool)
            if self.numbers_only and not self.shared_rule(name, node):
                return None
            node = self.apply(name, node, sheet)
            if not last and (isinstance(node.value, (Fail, Err)) or node.value is None):
                return None
        v = node.value
        if isinstance(v, np.ndarray) and (v.shape[0] > MAX_ROWS or v.shape[1] > MAX_COLS):
            return None
        return node


# ---- reading the engine's answers ---------------------------------------------------------------

def expected_json(value):
    """The model's value as kvtool prints it: (type, value, rows, columns) and elements."""
    if isinstance(value, np.ndarray):
        return {"type": "Array", "rows": value.shape[0], "columns": value.shape[1],
                "value": [expected_json(v) for v in flat(value)]}
    if value is None:
        return {"type": "Empty", "value": None}
    if isinstance(value, Err):
        return {"type": "Error", "value": str(value)}
    if isinstance(value, bool):
        return {"type": "Boolean", "value": value}
    if isinstance(value, int):
        return {"type": "Integer", "value": value}
    if isinstance(value, float):
        return {"type": "Float", "value": value}
    return {"type": "Str", "value": value}


def cells_json(data):
    """The data block as `kvtool eval` takes cells: blanks left out."""
    return {f"{col_letters(j + 1)}{i + 1}": data[i, j]
            for i in range(DATA_ROWS) for j in range(DATA_COLS) if data[i, j] is not None}


def draw(rng, n, sheet="", numbers_only=False, funcs=None, failures=True):
    """n compositions over one data block."""
    gen = Gen(rng, numbers_only)
    out = []
    while len(out) < n:
        node = gen.composition(sheet, funcs)
        if node is not None and (failures or not isinstance(node.value, Fail)):
            out.append(node)
    return gen, out


def anchor_of(k):
    """Where the k-th formula of a workbook stands: room for the largest result around it."""
    return 1 + (MAX_ROWS + 2) * (k // 10), 1 + (MAX_COLS + 2) * (k % 10)


def test_compositions_through_eval_batch(kvtool):
    rng = random.Random(3906)
    lines, expected = [], []
    for block in range(10):
        gen, nodes = draw(rng, N_COMPOSITIONS // 10)
        cells = cells_json(gen.data)
        for node in nodes:
            lines.append(json.dumps({"formula": "=" + node.text, "cells": cells}))
            want = {"error": str(node.value)} if isinstance(node.value, Fail) else expected_json(node.value)
            expected.append((node.text, want))
    proc = kvtool("eval", "--batch", input_text="\n".join(lines) + "\n")
    assert proc.returncode == 0, proc.stderr
    answers = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(answers) == len(expected)
    mismatches = [(text, want, got) for (text, want), got in zip(expected, answers)
                  if got.get("value", got) != want]
    assert not mismatches, mismatches[:5]
    # The draw covers every layout and the kinds of results.
    kinds = {w.get("type", "failure") for _, w in expected}
    assert {"Array", "Integer", "Str", "Error", "Empty"} <= kinds, kinds
    shapes = {(w["rows"], w["columns"]) for _, w in expected if w.get("type") == "Array"}
    assert any(r > 1 and c == 1 for r, c in shapes) and any(r == 1 and c > 1 for r, c in shapes)
    assert any(r > 1 and c > 1 for r, c in shapes)


def spilled_cells(anchor_row, anchor_col, value):
    """The cells a value fills from its anchor: address to the element's expected JSON."""
    if not isinstance(value, np.ndarray):
        return {f"{col_letters(anchor_col)}{anchor_row}": expected_json(value)}
    return {f"{col_letters(anchor_col + j)}{anchor_row + i}": expected_json(value[i, j])
            for i in range(value.shape[0]) for j in range(value.shape[1])}


def same_cell(got, want):
    if got is None:
        return want["type"] == "Empty"
    return {"type": got["type"], "value": got["value"]} == want


def test_compositions_spilled_through_model_recalc(kvtool, tmp_path):
    """The formulas on a sheet of their own, reading the data on another (a failure would stop
    the whole recalculation, so the draw has none)."""
    rng = random.Random(3907)
    mismatches, spilled = [], 0
    for book in range(3):
        gen, nodes = draw(rng, N_COMPOSITIONS // 3, sheet="Data!", failures=False)
        wb = openpyxl.Workbook()
        data = wb.active
        data.title = "Data"
        for (i, j), v in np.ndenumerate(gen.data):
            if v is not None:
                data.cell(i + 1, j + 1, v)
        calc = wb.create_sheet("Calc")
        for k, node in enumerate(nodes):
            row, col = anchor_of(k)
            calc.cell(row, col, "=" + node.text)
        path = tmp_path / f"compositions{book}.xlsx"
        wb.save(path)
        mark_dynamic(path, parts=("xl/worksheets/sheet2.xml",))
        proc = kvtool("model-recalc", path)
        assert proc.returncode == 0, (proc.stdout, proc.stderr)
        ours = {s["name"]: s["cells"] for s in json.loads(proc.stdout)["sheets"]}["Calc"]
        covered = set()
        for k, node in enumerate(nodes):
            want = spilled_cells(*anchor_of(k), node.value)
            covered |= set(want)
            mismatches += [(node.text, cell, w, ours.get(cell)) for cell, w in want.items()
                           if not same_cell(ours.get(cell), w)]
            spilled += len(want) > 1
        # Nothing beside the rectangles.
        extra = set(ours) - covered
        assert not extra, sorted(extra)[:10]
    assert not mismatches, mismatches[:5]
    assert spilled > N_COMPOSITIONS // 3


# ---- LibreOffice ----------------------------------------------------------------------------------

# How files store the newer functions.
PREFIXED = {"SORT": "_xlfn._xlws.SORT", "FILTER": "_xlfn._xlws.FILTER"}
for _name in ("SORTBY", "UNIQUE", "SEQUENCE", "TAKE", "DROP", "TOCOL", "TOROW", "VSTACK", "HSTACK",
              "CHOOSEROWS", "CHOOSECOLS", "EXPAND", "WRAPROWS", "WRAPCOLS"):
    PREFIXED[_name] = "_xlfn." + _name

# Probes: each function over a small block; the answer LibreOffice must give for the function to
# be drawn.
PROBES = {
    "SORT": ("SUM(INDEX(SORT(A1:A3, 1, -1), 1, 1))", 3),
    "SORTBY": ("INDEX(SORTBY(A1:A3, A1:A3, -1), 1, 1)", 3),
    "UNIQUE": ("ROWS(UNIQUE(A1:A3))", 3),
    "FILTER": ("SUM(FILTER(A1:A3, A1:A3>1))", 5),
    "TAKE": ("SUM(TAKE(A1:A3, 2))", 3),
    "DROP": ("SUM(DROP(A1:A3, 2))", 3),
    "TOCOL": ("ROWS(TOCOL(A1:B2))", 4),
    "TOROW": ("COLUMNS(TOROW(A1:B2))", 4),
    "VSTACK": ("ROWS(VSTACK(A1:A3, A1:A3))", 6),
    "HSTACK": ("COLUMNS(HSTACK(A1:A3, A1:A3))", 2),
    "CHOOSEROWS": ("INDEX(CHOOSEROWS(A1:B3, 3), 1, 1)", 3),
    "CHOOSECOLS": ("INDEX(CHOOSECOLS(A1:B3, 2), 1, 1)", 4),
    "EXPAND": ("ROWS(EXPAND(A1:A3, 5, 1, 0))", 5),
    "WRAPROWS": ("ROWS(WRAPROWS(A1:A3, 2, 0))", 2),
    "WRAPCOLS": ("COLUMNS(WRAPCOLS(A1:A3, 2, 0))", 2),
    "TRANSPOSE": ("COLUMNS(TRANSPOSE(A1:A3))", 3),
    "INDEX": ("INDEX(A1:B3, 2, 2)", 4),
}


def lo_text(text):
    """The formula as a file stores it: the newer functions with their prefixes."""
    out, i = [], 0
    while i < len(text):
        j = i
        while j < len(text) and (text[j].isalpha() or text[j] == "."):
            j += 1
        word = text[i:j]
        if word and j < len(text) and text[j] == "(" and word in PREFIXED:
            out.append(PREFIXED[word])
            i = j
        elif word:
            out.append(word)
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


@pytest.fixture(scope="module")
def lo_functions(tmp_path_factory):
    """The first LibreOffice found that computes the dynamic arrays, with the functions of the
    draw it computes; or a skip."""
    tried = []
    for exe in candidates():
        d = tmp_path_factory.mktemp("probe")
        wb = openpyxl.Workbook()
        ws = wb.active
        for r, (a, b) in enumerate([(1, 2), (2, 4), (3, 6)], start=1):
            ws.cell(r, 1, a)
            ws.cell(r, 2, b)
        names = list(PROBES)
        for k, name in enumerate(names, start=1):
            ws.cell(k, 4, "=" + lo_text(PROBES[name][0]))
        wb.save(d / "probe.xlsx")
        (d / "out").mkdir()
        try:
            convert(exe, d / "profile", d / "out", [d / "probe.xlsx"])
            got = openpyxl.load_workbook(d / "out" / "probe.xlsx", data_only=True).active
        except (AssertionError, OSError, subprocess.SubprocessError) as e:
            tried.append(f"{exe}: {type(e).__name__}")
            continue
        known = [n for k, n in enumerate(names, start=1) if got.cell(k, 4).value == PROBES[n][1]]
        if {"SORT", "UNIQUE", "FILTER"} <= set(known):
            return exe, known
        tried.append(f"{exe} computes only {known}")
    pytest.skip("no LibreOffice here computes the dynamic-array functions (`make oracle-arrays` installs one)"
                + (f"; tried {'; '.join(tried)}" if tried else ""))


def lo_same(ours, theirs):
    kind, value = ours["type"], ours["value"]
    if kind in ("Integer", "Float"):
        return not isinstance(theirs, bool) and isinstance(theirs, (int, float)) and \
            math.isclose(value, theirs, rel_tol=1e-12, abs_tol=1e-12)
    if kind == "Empty":
        return theirs in (None, "")
    return theirs == value


def test_compositions_match_libreoffice(kvtool, lo_functions, tmp_path):
    """Compositions over numbers, of the functions this LibreOffice computes and of their uses
    whose rules spreadsheet programs share, in a file that LibreOffice recalculates with each
    formula as an array formula over the model's rectangle: cell for cell equal to the engine's
    spills of the same file."""
    exe, known = lo_functions
    funcs = [f for f in ("SORT", "SORTIDX", "SORTBY", "UNIQUE", "FILTER", "TAKE", "DROP", "TRANSPOSE", "TOCOL",
                         "TOROW", "VSTACK", "HSTACK", "EXPAND", "WRAPROWS", "WRAPCOLS", "INDEX")
             if (f if f != "SORTIDX" else "SORT") in known]
    rng = random.Random(3908)
    gen = Gen(rng, numbers_only=True)
    nodes = []
    while len(nodes) < N_LIBREOFFICE:
        node = gen.composition("Data!", funcs)
        # Programs answer a failure or an empty result each in their own way.
        if node is not None and node.value is not None and not isinstance(node.value, (Fail, Err)):
            nodes.append(node)
    plain, lo, out = tmp_path / "plain.xlsx", tmp_path / "lo", tmp_path / "out"
    lo.mkdir()
    out.mkdir()
    for path, as_arrays in ((plain, False), (lo / "lo.xlsx", True)):
        wb = openpyxl.Workbook()
        data = wb.active
        data.title = "Data"
        for (i, j), v in np.ndenumerate(gen.data):
            data.cell(i + 1, j + 1, v)
        calc = wb.create_sheet("Calc")
        for k, node in enumerate(nodes):
            row, col = anchor_of(k)
            text = "=" + lo_text(node.text)
            v = node.value
            if as_arrays and isinstance(v, np.ndarray):
                first = f"{col_letters(col)}{row}"
                calc[first] = ArrayFormula(f"{first}:{col_letters(col + v.shape[1] - 1)}{row + v.shape[0] - 1}", text)
            else:
                calc.cell(row, col, text)
        wb.save(path)
    convert(exe, tmp_path / "profile", out, [lo / "lo.xlsx"])
    theirs = openpyxl.load_workbook(out / "lo.xlsx", data_only=True)["Calc"]
    proc = kvtool("model-recalc", plain)
    assert proc.returncode == 0, (proc.stdout, proc.stderr)
    ours = {s["name"]: s["cells"] for s in json.loads(proc.stdout)["sheets"]}["Calc"]
    mismatches = []
    for k, node in enumerate(nodes):
        for cell, want in spilled_cells(*anchor_of(k), node.value).items():
            got = ours.get(cell, {"type": "Empty", "value": None})
            if not lo_same(got, theirs[cell].value):
                mismatches.append((node.text, cell, got["type"], got["value"], theirs[cell].value))
    assert not mismatches, (len(mismatches), mismatches[:8])
    shapes = [node.value.shape for node in nodes if isinstance(node.value, np.ndarray)]
    assert len(shapes) > N_LIBREOFFICE // 2
    assert any(r > 1 and c == 1 for r, c in shapes) and any(r == 1 and c > 1 for r, c in shapes)
    assert any(r > 1 and c > 1 for r, c in shapes)
