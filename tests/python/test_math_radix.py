"""The radix, Roman-numeral and bit functions through `kvtool eval --batch`: the whole binary range
and random octal and hexadecimal values, with places, against int(s, base) and two's-complement
format(); BASE against numpy.base_repr; DECIMAL against int(); ROMAN and ARABIC for 1 to 3999
(every concise form read back by ARABIC); the bit functions against Python integers."""
import random

import numpy as np

from test_math_elementary import NUM, VALUE, evaluate, outcome

BITS = {2: 10, 8: 30, 16: 40}
LETTER = {2: "BIN", 8: "OCT", 16: "HEX"}
FMT = {2: "b", 8: "o", 16: "X"}


def written(n, radix, places=None):
    """The engineering text of n: two's complement in ten digits when negative (places from 1 to
    10 ignored; outside them #NUM! whatever the number)."""
    bits = BITS[radix]
    if not -(2 ** (bits - 1)) <= n < 2 ** (bits - 1):
        return NUM
    if places is not None and not 1 <= places <= 10:
        return NUM
    if n < 0:
        return ("Str", format(n + 2**bits, FMT[radix]))
    s = format(n, FMT[radix])
    if places is None:
        return ("Str", s)
    if places < 1 or places > 10 or places < len(s):
        return NUM
    return ("Str", s.rjust(places, "0"))


def read(text, radix):
    """The value of an engineering text (digits only, no sign), or None."""
    digits = text.strip()
    if not 1 <= len(digits) <= 10 or not all(c in "0123456789ABCDEF"[:radix] for c in digits.upper()):
        return None
    g = int(digits, radix)
    bits = BITS[radix]
    if len(digits) == 10 and int(digits[0], radix) >= radix // 2:
        return g - 2**bits
    return g if g < 2 ** (bits - 1) else None


def test_engineering_conversions(kvtool):
    rng = random.Random(12226)
    jobs, want = [], []
    for n in range(-512, 512):  # the whole binary range, both ways
        jobs.append((f"=DEC2BIN({n})", {}))
        want.append(written(n, 2))
        text = written(n, 2)[1]
        jobs.append(("=BIN2DEC(A1)", {"A1": text}))
        want.append(("Integer", n))
    for _ in range(1500):
        src, dst = rng.choice([8, 16, 2]), rng.choice([2, 8, 16])
        bits = BITS[src]
        n = rng.randint(-(2 ** (bits - 1)) - 3, 2 ** (bits - 1) + 3)
        places = rng.choice([None, None, rng.randint(0, 12)])
        arg = f", {places}" if places is not None else ""
        jobs.append((f"=DEC2{LETTER[src]}(A1{arg})", {"A1": n + rng.choice([0, 0.25, 0.75]) * (1 if n >= 0 else -1)}))
        want.append(written(n, src, places))
        text = written(n, src)
        if text == NUM:
            continue
        text = text[1].lower() if rng.random() < 0.3 else text[1]
        jobs.append((f"={LETTER[src]}2DEC(A1)", {"A1": text}))
        want.append(("Integer", read(text, src)))
        if src != dst:
            jobs.append((f"={LETTER[src]}2{LETTER[dst]}(A1{arg})", {"A1": text}))
            want.append(written(read(text, src), dst, places))
    for _ in range(200):  # texts that do not read
        radix = rng.choice([2, 8, 16])
        text = rng.choice(["", "12", "G", "-", "1.5", "-" + "1" * 11, "7" * 11, "--1", "+1", "-1", "-101"])
        jobs.append((f"={LETTER[radix]}2DEC(A1)", {"A1": text}))
        value = read(text, radix)
        want.append(("Integer", value) if value is not None else NUM)
    bad = [(f, c, outcome(r), w) for (f, c), r, w in zip(jobs, evaluate(kvtool, jobs), want) if outcome(r) != w]
    assert not bad, bad[:10]


def roman(n):
    table = [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"), (50, "L"), (40, "XL"),
             (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]
    out = ""
    for v, s in table:
        while n >= v:
            out += s
            n -= v
    return out


def test_base_decimal_roman_and_bits(kvtool):
    rng = random.Random(12105)
    jobs, want = [], []
    for n in range(1, 4000):
        jobs.append((f"=ROMAN({n})", {}))
        want.append(("Str", roman(n)))
        jobs.append(("=ARABIC(A1)", {"A1": roman(n).lower() if n % 3 == 0 else roman(n)}))
        want.append(("Integer", n))
        # Every concise form reads back as the number and is never longer than the form before.
        for form in range(1, 5):
            jobs.append((f"=ARABIC(ROMAN({n}, {form}))", {}))
            want.append(("Integer", n))
            jobs.append((f"=LEN(ROMAN({n}, {form})) <= LEN(ROMAN({n}, {form - 1}))", {}))
            want.append(("Boolean", True))
    for _ in range(800):
        n = rng.randint(0, 2**rng.randint(1, 53))
        radix = rng.randint(2, 36)
        pad = rng.choice([0, rng.randint(0, 70)])
        jobs.append((f"=BASE({n}, {radix}, {pad})", {}))
        want.append(("Str", np.base_repr(n, radix, padding=0).rjust(pad, "0")))
        digits = np.base_repr(n, radix)
        text = digits.lower() if rng.random() < 0.5 else digits
        jobs.append(("=DECIMAL(A1, B1)", {"A1": text, "B1": radix}))
        want.append(("Integer", int(text, radix)))
    for _ in range(800):
        a, b = rng.randint(0, 2**48 - 1), rng.randint(0, 2**48 - 1)
        name = rng.choice(["BITAND", "BITOR", "BITXOR"])
        jobs.append((f"={name}({a}, {b})", {}))
        want.append(("Integer", {"BITAND": a & b, "BITOR": a | b, "BITXOR": a ^ b}[name]))
        shift = rng.randint(-55, 55)
        x = rng.randint(0, 2**rng.randint(0, 48) - 1)
        name = rng.choice(["BITLSHIFT", "BITRSHIFT"])
        jobs.append((f"={name}({x}, {shift})", {}))
        left = (name == "BITLSHIFT") == (shift >= 0)
        m = abs(shift)
        if m > 53 or (left and m > 47):
            want.append(NUM)
        elif not left:
            want.append(("Integer", x >> m))
        else:
            want.append(("Integer", x << m) if (x << m) < 2**48 else NUM)
    jobs.append(("=BITAND(A1, 1)", {"A1": "text"}))
    want.append(VALUE)
    bad = [(f, c, outcome(r), w) for (f, c), r, w in zip(jobs, evaluate(kvtool, jobs), want) if outcome(r) != w]
    assert not bad, bad[:10]
