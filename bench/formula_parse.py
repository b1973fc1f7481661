#!/usr/bin/env python3
"""Formula parsing speed through `kvtool parse --batch --time`, per formula set (with reference
lists as rewriters parse, and without as loading and recalculation parse), and a differential
check of two kvtool builds over the same texts.

The sets: the formulas of bench/structural_edit.py and bench/lookup.py, and a seeded mix of
generated formulas (every kind of node, sheet prefixes quoted and not, whole columns and rows,
prefixed function names, arrays, error literals) with mutated copies that the parser refuses.

    python3 bench/formula_parse.py [--repeat 5] [--count 20000]
    python3 bench/formula_parse.py --compare OTHER_KVTOOL [--count 200000]

--compare prints nothing but a summary when both builds print the same trees, references and
messages for every text, else the first differences.
"""
import argparse
import random
import subprocess
import sys

from bench_common import col_letters, default_kvtool
from structural_edit import edit_formula, other_formula


def structural_edit_set(n):
    rows = max(1, n // 40)
    out = [edit_formula(r, c) for r in range(1, rows + 1) for c in range(10)]
    for _ in range(3):
        out += [other_formula(r, c) for r in range(1, rows + 1) for c in range(10)]
    return out[:n]


def lookup_set(n):
    out = []
    for i in range(1, n // 2 + 1):
        out.append(f"VLOOKUP(A{i}, Data!$A$1:$B$100000, 2, FALSE)")
        out.append(f"_xlfn.XLOOKUP(A{i}, Data!$A$1:$A$100000, Data!$B$1:$B$100000, -1, -1, 2)")
    return out


SHEETS = ["Sheet1", "Data", "'My Sheet'", "'It''s'", "'Ünïcødé €'", "Résumé", "_x", "'1abc'", "'a!b'"]
NAMES = ["SUM", "if", "VLOOKUP", "_xlfn.XLOOKUP", "_xlfn._xlws.SORT", "LOG10", "DEC2HEX", "SUMX2MY2", "A1",
         "Average", "NOW", "F.DIST", "T.TEST", "IFERROR", "_xlpm.x", "LET", "MyName", "TRUE1", "x1", "R2C3"]
ERRORS = ["#NULL!", "#DIV/0!", "#value!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA", "#SPILL!", "#CALC!"]
OPS = ["+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">="]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def blank(self):
        return self.r.choice(["", "", "", " ", "\t", "  "])

    def corner(self):
        r = self.r
        col = col_letters(r.choice([1, 2, 26, 27, 702, 703, 16384, 16385, r.randint(1, 20000)]))
        if r.random() < 0.3:
            col = col.lower()
        row = r.choice([0, 1, 2, 99, 1048576, 1048577, 4294967295, r.randint(1, 2000000)])
        return ("$" if r.random() < 0.3 else "") + col + ("$" if r.random() < 0.3 else "") + str(row)

    def ref(self):
        r = self.r
        prefix = r.choice(SHEETS) + "!" if r.random() < 0.35 else ""
        k = r.random()
        if k < 0.45:
            return prefix + self.corner()
        if k < 0.8:
            return prefix + self.corner() + self.blank() + ":" + self.blank() + self.corner()
        if k < 0.9:
            a, b = col_letters(r.randint(1, 800)), col_letters(r.randint(1, 800))
            return prefix + ("$" if r.random() < 0.3 else "") + a + ":" + ("$" if r.random() < 0.3 else "") + b
        if k < 0.97:
            return prefix + ("$" if r.random() < 0.3 else "") + str(r.randint(0, 1100000)) + ":" + str(r.randint(1, 99))
        return prefix + "#REF!" if prefix else "#REF!"

    def number(self):
        r = self.r
        return r.choice([str(r.randint(0, 1000)), f"{r.random() * 1000:.3f}", "1E+30", "2.5e-3", "1e5", "0.5",
                         "123456789012345678901234567890", "1e400", "7", "3.", "12%"])

    def text(self):
        return '"' + self.r.choice(["", "abc", 'say ""hi""', "ü€", "a,b", "(", "#N/A"]) + '"'

    def array(self):
        r = self.r
        rows, cols = r.randint(1, 3), r.randint(1, 3)
        lit = lambda: r.choice([self.number(), "-" + self.number(), self.text(), "TRUE", "false", r.choice(ERRORS)])
        return "{" + ";".join(",".join(lit() for _ in range(cols)) for _ in range(rows)) + "}"

    def expr(self, depth=0):
        r = self.r
        k = r.random()
        if depth > 4 or k < 0.3:
            return r.choice([self.ref, self.ref, self.number, self.text, lambda: r.choice(ERRORS),
                             lambda: r.choice(["TRUE", "false", "NOW", "pi"]), self.array])()
        if k < 0.55:
            return self.expr(depth + 1) + self.blank() + r.choice(OPS) + self.blank() + self.expr(depth + 1)
        if k < 0.8:
            name = r.choice(NAMES)
            args = [self.expr(depth + 1) if r.random() < 0.9 else "" for _ in range(r.randint(0, 4))]
            call = name + self.blank() + "(" + ",".join(self.blank() + a + self.blank() for a in args) + ")"
            if r.random() < 0.05:
                call = "LAMBDA(_xlpm.x, _xlpm.x+1)(" + self.expr(depth + 1) + ")"
            return call
        if k < 0.88:
            return "(" + self.expr(depth + 1) + ")"
        if k < 0.94:
            return r.choice(["-", "+"]) + self.expr(depth + 1)
        return self.expr(depth + 1) + "%"

    def mutate(self, s):
        r = self.r
        if not s:
            return s
        i = r.randrange(len(s))
        k = r.random()
        if k < 0.4:
            return s[:i] + s[i + 1:]
        if k < 0.8:
            return s[:i] + r.choice("()!:$,;{}\"'#._%-+ A1é") + s[i:]
        return s[:i]

    def formula(self):
        f = self.expr()
        if self.r.random() < 0.3:
            f = self.mutate(f)
        return self.r.choice(["", "", "=", " =", "==", "\u3000"]) + f + self.r.choice(["", "", " ", "\u00a0"])


def generated_set(n, seed=20260):
    g = Gen(seed)
    return [g.formula() for _ in range(n)]


def kvtool_time(kvtool, formulas, repeat, tree_only=False):
    import json
    out = subprocess.run([kvtool, "parse", "--batch", "--time", "--repeat", str(repeat)]
                         + (["--tree-only"] if tree_only else []),
                         input="\n".join(formulas) + "\n", capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def kvtool_dump(kvtool, formulas):
    out = subprocess.run([kvtool, "parse", "--batch"], input="\n".join(formulas) + "\n",
                         capture_output=True, text=True, check=True)
    return out.stdout.split("\n")[:-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--compare", metavar="OTHER_KVTOOL")
    args = ap.parse_args()
    sets = {
        "structural_edit": structural_edit_set(args.count),
        "lookup": lookup_set(args.count),
        "generated": generated_set(args.count),
    }
    if args.compare:
        texts = [f for s in sets.values() for f in s]
        a, b = kvtool_dump(args.kvtool, texts), kvtool_dump(args.compare, texts)
        assert len(a) == len(b) == len(texts)
        diffs = [(t, x, y) for t, x, y in zip(texts, a, b) if x != y]
        refused = sum(1 for x in a if x.startswith('{"error"'))
        print(f"{len(texts)} formulas ({refused} refused): {len(diffs)} differ")
        for t, x, y in diffs[:10]:
            print(f"  {t!r}\n    {args.kvtool}: {x}\n    {args.compare}: {y}")
        sys.exit(1 if diffs else 0)
    print(f"nanoseconds per formula, best of {args.repeat}")
    print(f"{'set':16s} {'formulas':>9s} {'refused':>8s} {'with refs':>10s} {'tree only':>10s}")
    for name, formulas in sets.items():
        r = kvtool_time(args.kvtool, formulas, args.repeat)
        t = kvtool_time(args.kvtool, formulas, args.repeat, tree_only=True)
        print(f"{name:16s} {r['formulas']:>9,} {r['refused']:>8,} {r['ns_per_formula']:10.1f} {t['ns_per_formula']:10.1f}")


if __name__ == "__main__":
    main()
