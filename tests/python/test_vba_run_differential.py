"""Differential check of the interpreter through `kvtool vba-run`: generated programs (nested
loops, If, Select Case, integer and float arithmetic, recursive Functions whose locals share
their callers' names, ByRef increments) run in the interpreter and as the Python program the
generator writes beside them with VBA's rules (ties-to-even Mod and \\, whole-number narrowing
of every arithmetic result, VBA's 15-digit text of numbers). Debug.Print lines must agree."""
import json
import math
import random
import subprocess
from decimal import Decimal

import pytest

from conftest import KVTOOL

# ---- VBA's arithmetic, written in Python ------------------------------------------------------

PRELUDE = r'''
import math
from decimal import Decimal
I64_MAX = 2**63 - 1
def narrow(r):
    if math.isfinite(r) and r == math.floor(r) and abs(r) <= 2.0**63:
        return min(int(r), I64_MAX)
    return r
def add(a, b): return narrow(float(a) + float(b))
def sub(a, b): return narrow(float(a) - float(b))
def mul(a, b): return narrow(float(a) * float(b))
def div(a, b): return narrow(float(a) / float(b))
def rint(a): return round(float(a))
def idiv(a, b):
    x, y = rint(a), rint(b)
    q = abs(x) // abs(y)
    return q if (x >= 0) == (y >= 0) else -q
def mod(a, b):
    x, y = rint(a), rint(b)
    return x - y * idiv(x, y)
def show(v):
    # VBA's text of a number: a Double in 15 significant digits (E notation from 1E+15 and below
    # 1E-04), a whole number of 16 digits or more likewise, -0 as 0.
    if isinstance(v, bool): return "True" if v else "False"
    if isinstance(v, int) and abs(v) < 10**15: return str(v)
    t = "%.15G" % float(v)
    return "0" if t.startswith("-") and set(t[1:]) <= set("0.") else t
OUT = []
def dprint(*items): OUT.append("\t".join(show(i) for i in items))
'''

OPS = {"+": "add", "-": "sub", "*": "mul", "/": "div", "\\": "idiv", "Mod": "mod"}


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.vars = ["x", "y", "z"]
        self.vb = []
        self.py = []
        self.loop_depth = 0
        self.loop_vars = []

    def leaf(self):
        r = self.r
        k = r.random()
        pool = self.vars + self.loop_vars
        if k < 0.55:
            v = r.choice(pool)
            return v, v
        if k < 0.85:
            n = r.randint(0, 20)
            return str(n), str(n)
        f = r.choice(["0.5", "2.25", "1.5", "3.75", "0.125", "2.5"])
        return f, f

    def expr(self, depth=0):
        r = self.r
        if depth >= 2 or r.random() < 0.35:
            return self.leaf()
        op = r.choice(list(OPS))
        lv, lp = self.expr(depth + 1)
        if op in ("/", "\\", "Mod"):
            d = r.choice(["3", "7", "2.5", "4", "9"])
            rv, rp = d, d
        else:
            rv, rp = self.expr(depth + 1)
        return f"({lv} {op} {rv})", f"{OPS[op]}({lp}, {rp})"

    def emit(self, vb, py, indent):
        self.vb.append("    " * indent + vb)
        self.py.append("    " * indent + py)

    def cond(self):
        a_v, a_p = self.expr(1)
        b_v, b_p = self.expr(1)
        op = self.r.choice(["<", ">", "=", "<>", "<=", ">="])
        pyop = {"=": "==", "<>": "!="}.get(op, op)
        return f"{a_v} {op} {b_v}", f"({a_p}) {pyop} ({b_p})"

    def block(self, indent, n):
        for _ in range(n):
            self.stmt(indent)

    def stmt(self, indent):
        r = self.r
        k = r.random()
        if k < 0.3:
            v = r.choice(self.vars)
            ev, ep = self.expr()
            self.emit(f"{v} = ({ev}) Mod 10007", f"{v} = mod({ep}, 10007)", indent)
        elif k < 0.45 and self.loop_depth < 2:
            lv = f"i{len(self.loop_vars)}"
            a, b = r.randint(-2, 3), r.randint(-2, 6)
            step = r.choice([1, 1, 2, -1])
            stop = b + 1 if step > 0 else b - 1
            self.emit(f"For {lv} = {a} To {b} Step {step}", f"for {lv} in range({a}, {stop}, {step}):", indent)
            self.py.append("    " * (indent + 1) + "pass")
            self.loop_depth += 1
            self.loop_vars.append(lv)
            self.block(indent + 1, r.randint(1, 3))
            self.loop_vars.pop()
            self.loop_depth -= 1
            self.emit("Next", "", indent)
            self.py.pop()
        elif k < 0.6 and indent < 4:
            cv, cp = self.cond()
            self.emit(f"If {cv} Then", f"if {cp}:", indent)
            self.py.append("    " * (indent + 1) + "pass")
            self.block(indent + 1, r.randint(1, 2))
            self.emit("Else", "else:", indent)
            self.py.append("    " * (indent + 1) + "pass")
            self.block(indent + 1, r.randint(0, 2))
            self.emit("End If", "", indent)
            self.py.pop()
        elif k < 0.7 and indent < 4:
            sv, sp = self.expr(1)
            self.emit(f"Select Case {sv}", f"_s = {sp}", indent)
            a, b, c = r.randint(0, 5), r.randint(5, 50), r.randint(0, 100)
            arms = [(f"Case {a}", f"_s == {a}"), (f"Case {a} To {b}", f"{a} <= _s <= {b}"),
                    (f"Case Is >= {c}", f"_s >= {c}")]
            r.shuffle(arms)
            first = True
            for vb_case, py_case in arms:
                self.emit(vb_case, ("if " if first else "elif ") + py_case + ":", indent)
                first = False
                self.py.append("    " * (indent + 1) + "pass")
                self.block(indent + 1, 1)
            self.emit("Case Else", "else:", indent)
            self.py.append("    " * (indent + 1) + "pass")
            self.block(indent + 1, 1)
            self.emit("End Select", "", indent)
            self.py.pop()
        elif 0.6 <= k < 0.8:
            v = r.choice(self.vars)
            ev, ep = self.expr(1)
            self.emit(f"Bump {v}, {ev}", f"{v} = bump({v}, {ep})", indent)
        elif 0.8 <= k < 0.86:
            v = r.choice(self.vars)
            n = r.randint(0, 6)
            self.emit(f"{v} = Walk({n}) Mod 10007", f"{v} = mod(walk({n}), 10007)", indent)
        else:
            items = [self.expr() for _ in range(r.randint(1, 3))]
            self.emit("Debug.Print " + ", ".join(v for v, _ in items),
                      "dprint(" + ", ".join(p for _, p in items) + ")", indent)

    def program(self):
        self.emit("x = 1", "x = 1", 1)
        self.emit("y = 2", "y = 2", 1)
        self.emit("z = 3", "z = 3", 1)
        self.block(1, self.r.randint(10, 20))
        self.emit("Debug.Print x, y, z", "dprint(x, y, z)", 1)
        vba = ("Sub Bump(v, by)\n    v = (v + by) Mod 10007\nEnd Sub\n\n"
               "Function Walk(n)\n    Dim x, t\n    x = n * 3\n    t = x + 1\n"
               "    If n > 0 Then t = t + Walk(n - 1) + x\n    Walk = t\nEnd Function\n\n"
               "Sub Main()\n" + "\n".join(self.vb) + "\nEnd Sub\n")
        py = (PRELUDE + "def bump(v, by):\n    return mod(add(v, by), 10007)\n"
              "def walk(n):\n    x = mul(n, 3)\n    t = add(x, 1)\n"
              "    if n > 0:\n        t = add(add(t, walk(sub(n, 1))), x)\n    return t\n"
              "def main():\n" + "\n".join(line for line in self.py if line.strip()) + "\nmain()\n")
        return vba, py


def run_python(py):
    env = {}
    exec(compile(py, "<generated>", "exec"), env)
    return env["OUT"]


@pytest.mark.parametrize("seed", range(60))
def test_generated_programs_agree_with_python(tmp_path, seed):
    vba, py = Gen(random.Random(seed)).program()
    expected = run_python(py)
    src = tmp_path / "gen.bas"
    src.write_text(vba)
    proc = subprocess.run([KVTOOL, "vba-run", str(src), "Main"], capture_output=True, text=True, check=True)
    run = json.loads(proc.stdout)["runs"][0]
    assert run["ok"], (run["failure"], vba)
    assert run["debug_print"] == expected, vba
