"""The references the formula parser reports, checked against openpyxl's formula tokenizer.

Random formulas inside the parser's grammar go through one `kvtool parse --batch` process; for
each, the reference texts (sheet prefix included) must equal the RANGE operands that
openpyxl.formula.Tokenizer finds, in order.
"""
import json
import random

import pytest

openpyxl_formula = pytest.importorskip("openpyxl.formula")
Tokenizer = openpyxl_formula.Tokenizer

COUNT = 10_000
FUNCTIONS = ["SUM", "AVERAGE", "IF", "LOG10", "DEC2HEX", "F.DIST.RT", "CONCAT", "MAX", "T.TEST", "sumx2my2"]
OPERATORS = ["+", "-", "*", "/", "&", "=", "<>", "<", "<=", ">", ">="]
UNQUOTED_FIRST = "abcXYZ_ÄéЖ"
UNQUOTED_REST = "abcXYZ09_ÄéЖ٣"
QUOTED_CHARS = "ab C-1.'éЖ"


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def blank(self):
        return self.r.choice(["", "", "", " ", "  "])

    def column(self):
        # A column of the grid (A to XFD), letters in either case: letters past XFD and
        # before digits are a name, not a reference.
        n = self.r.choice([self.r.randint(1, 26), self.r.randint(27, 702), self.r.randint(703, 16_384)])
        letters = ""
        while n:
            n, k = divmod(n - 1, 26)
            letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[k] + letters
        letters = "".join(c.lower() if self.r.random() < 0.3 else c for c in letters)
        return ("$" if self.r.random() < 0.3 else "") + letters

    def row(self):
        digits = str(self.r.choice([self.r.randint(1, 99), self.r.randint(1, 1_048_576)]))
        return ("$" if self.r.random() < 0.3 else "") + digits

    def corner(self):
        return self.column() + self.row()

    def sheet(self):
        roll = self.r.random()
        if roll < 0.6:
            return ""
        if roll < 0.8:
            n = self.r.randint(0, 6)
            name = self.r.choice(UNQUOTED_FIRST) + "".join(self.r.choice(UNQUOTED_REST) for _ in range(n))
            return name + "!"
        n = self.r.randint(1, 8)
        name = "".join(self.r.choice(QUOTED_CHARS) for _ in range(n))
        return "'" + name.replace("'", "''") + "'!"

    def reference(self):
        text = self.sheet() + self.corner()
        if self.r.random() < 0.4:
            text += ":" + self.corner()
        return text

    def string(self):
        n = self.r.randint(0, 6)
        body = "".join(self.r.choice('ab 1!,()+"\'é') for _ in range(n))
        return '"' + body.replace('"', '""') + '"'

    def number(self):
        roll = self.r.random()
        if roll < 0.6:
            return str(self.r.randint(0, 10_000))
        if roll < 0.9:
            return f"{self.r.randint(0, 999)}.{self.r.randint(0, 999)}"
        return f"{self.r.randint(0, 99)}."

    def primary(self, depth, signed=True):
        roll = self.r.random()
        if depth <= 0:
            roll *= 0.6
        if roll < 0.35:
            return self.reference()
        if roll < 0.45:
            return self.number()
        if roll < 0.52:
            return self.string()
        if roll < 0.56:
            return self.r.choice(["TRUE", "FALSE", "true"])
        if roll < 0.6:
            # One prefix sign at most.
            if not signed:
                return self.number()
            return self.r.choice(["-", "+"]) + self.primary(depth - 1, signed=False)
        if roll < 0.8:
            name = self.r.choice(FUNCTIONS)
            args = []
            for _ in range(self.r.randint(0, 4)):
                args.append("" if self.r.random() < 0.1 else self.expr(depth - 1))
            sep = "," + self.blank()
            return name + "(" + self.blank() + sep.join(args) + self.blank() + ")"
        return "(" + self.blank() + self.expr(depth - 1) + self.blank() + ")"

    def expr(self, depth):
        parts = [self.primary(depth)]
        for _ in range(self.r.randint(0, 3)):
            parts.append(self.blank() + self.r.choice(OPERATORS) + self.blank())
            parts.append(self.primary(depth))
        return "".join(parts)


def tokenizer_ranges(formula):
    items = Tokenizer("=" + formula).items
    # The tokenizer recognises the logical literals only in upper case; "true" is no reference.
    return [t.value for t in items
            if t.type == "OPERAND" and t.subtype == "RANGE" and t.value.upper() not in ("TRUE", "FALSE")]


def test_reported_references_match_openpyxl_tokenizer(kvtool):
    gen = Gen(20240611)
    formulas = [gen.expr(3) for _ in range(COUNT)]
    assert all("\n" not in f for f in formulas)
    proc = kvtool("parse", "--batch", input_text="\n".join(formulas) + "\n")
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert len(lines) == len(formulas)

    mismatches = []
    references = 0
    for formula, line in zip(formulas, lines):
        result = json.loads(line)
        assert "error" not in result, (formula, result)
        ours = [ref["text"] for ref in result["refs"]]
        references += len(ours)
        theirs = tokenizer_ranges(formula)
        if ours != theirs:
            mismatches.append((formula, ours, theirs))
    assert not mismatches, f"{len(mismatches)} mismatches, first: {mismatches[:3]}"
    # The generator really produced references, with and without sheet prefixes.
    assert references > COUNT


def test_batch_reports_errors_line_by_line(kvtool):
    proc = kvtool("parse", "--batch", input_text="1+\nA1\n2 3\n")
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert lines[0] == {"error": "Unexpected end of formula"}
    assert [r["text"] for r in lines[1]["refs"]] == ["A1"]
    assert lines[2] == {"error": "Unexpected input at position 2: '3'"}
