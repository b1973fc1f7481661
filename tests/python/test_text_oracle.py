"""The text functions against Python's own string methods, decimal, datetime, unicodedata, re,
urllib and ElementTree, on random texts, through one `kvtool eval --batch` process per test.

The texts mix ASCII, Latin-1, Greek with final sigma, sharp s, dotted capital I, ligatures,
Cyrillic, CJK, characters beyond the Basic Multilingual Plane, combining marks, every
White_Space character and look-alikes such as U+200B, U+180E and U+FEFF. Texts travel in cells,
so no formula quoting is involved.
"""
import datetime
import json
import math
import random
import re
import unicodedata
import urllib.parse
import xml.etree.ElementTree as ET
from decimal import ROUND_HALF_UP, Context, Decimal, MAX_EMAX, MIN_EMIN

WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
               "\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
POOL = (list("abcxyzABCXYZ0129 .,;-_'\"*?~/=:()")
        + list("éñÄÿÉ") + list("ΣσςΟΔΑΐ") + ["ß", "İ", "ı", "ŉ", "ǅ", "ﬁ", "ﬀ"] + list("ЖжЯя")
        + list("中日本語") + ["\U0001F600", "\U0001D518", "\u0301", "\u0307"] + list(WHITE_SPACE)
        + ["\u200b", "\u180e", "\ufeff", "\u00ad"])
WS_CLASS = "[" + re.escape(WHITE_SPACE) + "]+"


def rand_text(rng, pool=POOL, lo=0, hi=12):
    return "".join(rng.choice(pool) for _ in range(rng.randint(lo, hi)))


def run_batch(kvtool, cases):
    """cases: (formula, cells) pairs; returns the parsed answers in order."""
    lines = "".join(json.dumps({"formula": f, "cells": c}) + "\n" for f, c in cases)
    proc = kvtool("eval", "--batch", input_text=lines)
    assert proc.returncode == 0, proc.stderr
    # One answer a line; texts may hold other line breaks (U+0085, U+2028), so split at "\n" only.
    out = [json.loads(line) for line in proc.stdout.split("\n") if line]
    assert len(out) == len(cases)
    return out


def value(answer):
    """Str, Integer, Float and Boolean answers as Python values, errors as ('error', text),
    failures as ('fail', message), arrays as lists."""
    if "error" in answer:
        return ("fail", answer["error"])
    v = answer["value"]
    if v["type"] == "Error":
        return ("error", v["value"])
    if v["type"] == "Array":
        return [value({"value": e}) for e in v["value"]]
    if v["type"] == "Float" and not isinstance(v["value"], str):
        return float(v["value"])  # a whole Float may print without a point
    return v["value"]


def check(kvtool, cases):
    """cases: (formula, cells, expected); every answer must equal its expectation."""
    answers = run_batch(kvtool, [(f, c) for f, c, _ in cases])
    bad = [(f, c, want, value(a)) for (f, c, want), a in zip(cases, answers) if value(a) != want]
    assert not bad, bad[:8]


def upper_first(c):
    return c.upper()[0]


def lower_first(c):
    return c.lower()[0]


def is_alphabetic(c):
    cat = unicodedata.category(c)
    return cat[0] == "L" or cat == "Nl"


def proper(s):
    """A word starts after anything but a letter, a digit included ("3Rd")."""
    out, start = [], True
    for c in s:
        out.append(upper_first(c) if start else lower_first(c))
        start = not is_alphabetic(c)
    return "".join(out)


def glob_regex(pattern):
    """'*' any run, '?' one character; '~' makes the character after it literal (a '~' at the
    end is a '~')."""
    out, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if c == "~" and i + 1 < len(pattern):
            out.append(re.escape(pattern[i + 1]))
            i += 2
            continue
        out.append(".*" if c == "*" else "." if c == "?" else re.escape(c))
        i += 1
    return "".join(out)


def search(sought, within, start):
    pattern = re.compile(glob_regex(sought.upper()), re.DOTALL)
    text = "".join(upper_first(c) for c in within)
    if start - 1 > len(text):
        return ("fail", "SEARCH: value not found")
    for i in range(start - 1, len(text) + 1):
        if pattern.match(text, i):
            return i + 1
    return ("fail", "SEARCH: value not found")


def substitute_nth(s, old, new, k):
    """Instances counted without overlap, as replacing them all finds them."""
    at, seen = s.find(old), 0
    while at >= 0:
        seen += 1
        if seen == k:
            return s[:at] + new + s[at + len(old):]
        at = s.find(old, at + len(old))
    return s


def width(c):
    return 1 if ord(c) < 128 else 2


def leftb(s, n):
    out, w = [], 0
    for c in s:
        if w + width(c) > n:
            break
        out.append(c)
        w += width(c)
    return "".join(out)


def rightb(s, n):
    return leftb(s[::-1], n)[::-1]


def midb(s, start, n):
    o, i = 0, 0
    while i < len(s) and o < start - 1:
        o += width(s[i])
        i += 1
    return leftb(s[i:], n)


def windows_1252(code):
    """The character of a code in Windows code page 1252; an unassigned code stands for itself."""
    try:
        return bytes([code]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(code)


def test_char_is_windows_1252(kvtool):
    check(kvtool, [(f"=CHAR({n})", {}, windows_1252(n)) for n in range(1, 256)])


def test_core_functions_against_python(kvtool):
    rng = random.Random(4201)
    cases = []
    for _ in range(2500):
        s, t = rand_text(rng), rand_text(rng, lo=0, hi=3)
        if rng.random() < 0.4 and s:
            a = rng.randrange(len(s))
            t = s[a:a + rng.randint(0, 3)]  # often a part of s
        u = rand_text(rng, lo=0, hi=3)
        n, p = rng.randint(0, 14), rng.randint(1, 14)
        cells = {"A1": s, "B1": t, "C1": u}
        cases += [
            ("=LEN(A1)", cells, len(s)),
            (f"=LEFT(A1, {n})", cells, s[:n]),
            (f"=RIGHT(A1, {n})", cells, s[len(s) - n:] if n < len(s) else s),
            (f"=MID(A1, {p}, {n})", cells, s[p - 1:p - 1 + n]),
            (f"=REPLACE(A1, {p}, {n}, C1)", cells, s[:p - 1] + u + s[p - 1 + n:]),
            (f"=FIND(B1, A1, {p})", cells,
             s.find(t, p - 1) + 1 if p - 1 <= len(s) and s.find(t, p - 1) >= 0 else ("fail", "FIND: value not found")),
            (f"=SEARCH(B1, A1, {p})", cells, search(t, s, p)),
            ("=SUBSTITUTE(A1, B1, C1)", cells, s.replace(t, u) if t else s),
            (f"=SUBSTITUTE(A1, B1, C1, {p})", cells, substitute_nth(s, t, u, p) if t else s),
            ("=UPPER(A1)", cells, s.upper()),
            ("=LOWER(A1)", cells, s.lower()),
            ("=PROPER(A1)", cells, proper(s)),
            ("=TRIM(A1)", cells, " ".join(w for w in re.split(WS_CLASS, s) if w)),
            ("=CLEAN(A1)", cells, "".join(c for c in s if ord(c) >= 32)),
            ("=EXACT(A1, B1)", cells, s == t),
            ("=LENB(A1)", cells, sum(width(c) for c in s)),
            (f"=LEFTB(A1, {n})", cells, leftb(s, n)),
            (f"=RIGHTB(A1, {n})", cells, rightb(s, n)),
            (f"=MIDB(A1, {p}, {n})", cells, midb(s, p, n)),
        ]
        if s:
            cases += [("=CODE(A1)", cells, ord(s[0])), ("=UNICODE(A1)", cells, ord(s[0]))]
            c = rng.choice(s)
            # CHAR covers codes 1 to 255 only, as Windows code page 1252; UNICHAR reaches every character.
            cases.append((f"=CHAR({ord(c)})", cells, windows_1252(ord(c)) if 1 <= ord(c) <= 255 else ("error", "#VALUE!")))
            cases.append((f"=UNICHAR({ord(c)})", cells, c))
    check(kvtool, cases)


def shown(x, places, percent=False, group=False):
    """x's 15-digit decimal (x 100 for percent) rounded half away from zero to `places`."""
    d = Decimal(format(x, ".15g"))
    if percent:
        d = d.scaleb(2)
    ctx = Context(prec=5000, Emax=MAX_EMAX, Emin=MIN_EMIN)
    q = d.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP, context=ctx)
    return format(q, ",f" if group else "f")


def random_double(rng):
    kind = rng.random()
    if kind < 0.2:  # ties at the rounding digit
        return rng.choice([-1, 1]) * (rng.randint(0, 10 ** 6) + rng.choice([0.5, 0.25, 0.125, 0.005, 0.0005, 0.675]))
    if kind < 0.3:
        return rng.choice([0.1 * 3, 1.1 * 1.1, 2.675, 1.005, 0.285, 4.35, 1e-7, 123456.785])
    if kind < 0.45:
        return rng.uniform(-1, 1) * 10 ** rng.randint(100, 308)
    return rng.uniform(-1, 1) * 10 ** rng.randint(-6, 15)


def test_number_formats_against_decimal(kvtool):
    rng = random.Random(4202)
    cases = []
    formats = [("0", 0, False, False), ("0.00", 2, False, False), ("0.0000", 4, False, False),
               ("#,##0.00", 2, False, True), ("#,##0", 0, False, True), ("0.0%", 1, True, False),
               ("0%", 0, True, False), ("0.000000", 6, False, False)]
    for _ in range(1500):
        x = random_double(rng)
        cells = {"A1": x}
        for code, places, percent, group in formats:
            want = shown(x, places, percent, group)
            if Decimal(want.replace(",", "")) == 0:
                want = want.lstrip("-")  # a negative number that rounds to zero shows no sign
            want += "%" if percent else ""
            cases.append((f'=TEXT(A1, "{code}")', cells, want))
        d = rng.randint(-4, 6)
        fixed = shown(x, max(d, 0), group=True) if d >= 0 else format(
            Decimal(format(x, ".15g")).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP,
                                                context=Context(prec=5000, Emax=MAX_EMAX, Emin=MIN_EMIN)), ",f")
        # FIXED and DOLLAR show no sign on an amount that rounds to zero (decimal keeps "-0").
        if Decimal(fixed.replace(",", "")) == 0:
            fixed = fixed.lstrip("-")
        cases.append((f"=FIXED(A1, {d})", cells, fixed))
        cases.append((f"=FIXED(A1, {d}, TRUE)", cells, fixed.replace(",", "")))
        cases.append((f"=DOLLAR(A1, {d})", cells, ("-$" + fixed[1:]) if fixed.startswith("-") else "$" + fixed))
    check(kvtool, cases)


def general(x):
    """The worksheet's General display of x from its 15-digit decimal: at most 11 characters besides
    the sign, positionally from 1E-4 below 1E11, else d.dddddE+nn (four decimals with a
    three-digit exponent)."""
    d = Decimal(format(abs(x), ".15g"))
    sign = "-" if x < 0 else ""
    if d == 0:
        return "0"
    ctx = Context(prec=50)
    e = d.adjusted()
    if -4 <= e <= 10:
        q = d.quantize(Decimal(1).scaleb(-max(9 - e, 0) if e >= 0 else -9), rounding=ROUND_HALF_UP, context=ctx)
        if q.adjusted() <= 10:
            text = format(q, "f")
            if "." in text:
                text = text.rstrip("0").rstrip(".")
            return sign + text
    decimals = 4 if e <= -100 or e >= 99 else 5
    m = d.scaleb(-e).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP, context=ctx)
    if m >= 10:
        m, e = (m / 10).quantize(Decimal(1).scaleb(-decimals), context=ctx), e + 1
    mantissa = format(m, "f").rstrip("0").rstrip(".")
    return f"{sign}{mantissa}E{'-' if e < 0 else '+'}{abs(e):02d}"


def test_general_format_against_decimal(kvtool):
    rng = random.Random(4203)
    values = [random_double(rng) for _ in range(3000)]
    values += [rng.uniform(-1, 1) * 10 ** rng.randint(-12, 14) for _ in range(3000)]
    values += [99999999999.5, 9999999999.95, 0.99999999996, 0.000099999999996, 1e-5, 1e11, 12345678901]
    check(kvtool, [('=TEXT(A1, "General")', {"A1": x}, general(x)) for x in values])


MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]


def moment(serial, digits=0):
    """The date and time a serial (61 and above) shows, rounded to 10^-digits seconds half up."""
    day = math.floor(serial)
    scale = 10 ** digits
    v = (serial - day) * (86400 * scale)
    units = math.floor(v) + (1 if v - math.floor(v) >= 0.5 else 0)  # half away from zero
    if units >= 86400 * scale:
        day, units = day + 1, units - 86400 * scale
    base = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=day)
    return base + datetime.timedelta(seconds=units // scale), units % scale


def test_dates_and_times_against_datetime(kvtool):
    rng = random.Random(4203)
    cases = []
    for _ in range(1500):
        serial = rng.uniform(61, 2958465)
        cells = {"A1": serial}
        t, _ = moment(serial)
        h12 = t.hour % 12 or 12
        elapsed = (t - datetime.datetime(1899, 12, 30)).days * 24 + t.hour
        t3, ms = moment(serial, 3)
        cases += [
            ('=TEXT(A1, "yyyy-mm-dd")', cells, t.strftime("%Y-%m-%d")),
            ('=TEXT(A1, "dd/mm/yy")', cells, t.strftime("%d/%m/%y")),
            ('=TEXT(A1, "mmm d, yyyy")', cells, f"{t.strftime('%b')} {t.day}, {t.year}"),
            ('=TEXT(A1, "mmmm dddd ddd")', cells, f"{MONTHS[t.month - 1]} {t.strftime('%A %a')}"),
            ('=TEXT(A1, "hh:mm:ss")', cells, t.strftime("%H:%M:%S")),
            ('=TEXT(A1, "h:mm AM/PM")', cells, f"{h12}:{t.minute:02d} {'AM' if t.hour < 12 else 'PM'}"),
            ('=TEXT(A1, "[h]:mm")', cells, f"{elapsed}:{t.minute:02d}"),
            ('=TEXT(A1, "m/d/yyyy h:mm")', cells, f"{t.month}/{t.day}/{t.year} {t.hour}:{t.minute:02d}"),
            ('=TEXT(A1, "yyyy-mm-dd hh:mm:ss.000")', cells, t3.strftime("%Y-%m-%d %H:%M:%S") + f".{ms:03d}"),
        ]
    check(kvtool, cases)


def number_text(rng):
    """A text of the number grammar: sign, digits, point, exponent; or an infinity or nan word."""
    if rng.random() < 0.05:
        return rng.choice(["inf", "-Infinity", "NaN", "+inf"])
    sign = rng.choice(["", "", "-", "+"])
    whole = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 20)))
    frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 8)))
    if not whole and not frac:
        whole = "7"
    body = whole + ("." + frac if frac or rng.random() < 0.2 else "")
    if rng.random() < 0.3:
        body += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 320))
    return sign + body


def as_number(x):
    """An Integer for a whole number of at most 2^63 in magnitude; #NUM! for a value no cell
    can hold (an infinity, a NaN)."""
    if math.isnan(x) or math.isinf(x):
        return ("error", "#NUM!")
    if x == int(x) and abs(x) <= 2 ** 63:
        return min(int(x), 2 ** 63 - 1)
    return x


def same_number(ours, want):
    return type(ours) is type(want) and ours == want


def test_value_and_numbervalue_against_float(kvtool):
    rng = random.Random(4204)
    cases = []
    for _ in range(3000):
        s = number_text(rng)
        with_commas = "".join(c + ("," if c.isdigit() and rng.random() < 0.2 else "") for c in s)
        grouped = s.replace(".", ",").replace("e", "e").replace("E", "E")
        # The words inf, infinity and nan are texts, not numbers: VALUE and NUMBERVALUE fail on them.
        word = not any(c.isdigit() for c in s)
        cases.append(("=VALUE(A1)", {"A1": with_commas},
                      ("fail", f"VALUE: cannot convert '{s}' to number") if word else as_number(float(s))))
        # A decimal comma and a group separator of one or more characters.
        group = rng.choice([".", " ", "'", "ab"])
        noisy = "".join(c + (group if c.isdigit() and rng.random() < 0.2 else "") for c in grouped)
        cases.append(('=NUMBERVALUE(A1, ",", B1)', {"A1": noisy, "B1": group},
                      ("error", "#VALUE!") if word else as_number(float(s))))
    answers = run_batch(kvtool, [(f, c) for f, c, _ in cases])
    bad = [(f, c, w, value(a)) for (f, c, w), a in zip(cases, answers) if not same_number(value(a), w)]
    assert not bad, bad[:8]
    check(kvtool, [("=VALUE(A1)", {"A1": " 1"}, 1),
                   ("=VALUE(A1)", {"A1": "1 2"}, ("fail", "VALUE: cannot convert '1 2' to number")),
                   ("=NUMBERVALUE(A1)", {"A1": "1_000"}, ("error", "#VALUE!"))])


def split_multi(s, delims):
    """Pieces of s between the occurrences of any delimiter: the first start wins, the longer
    delimiter on a tie."""
    out, pos = [], 0
    while True:
        best = None
        for d in delims:
            at = s.find(d, pos)
            if at >= 0 and (best is None or at < best[0] or (at == best[0] and len(d) > best[1])):
                best = (at, len(d))
        if best is None:
            out.append(s[pos:])
            return out
        out.append(s[pos:best[0]])
        pos = best[0] + best[1]


def occurrences(s, d):
    out, at = [], s.find(d)
    while at >= 0:
        out.append(at)
        at = s.find(d, at + len(d))
    return out


def test_splitting_against_str_methods(kvtool):
    rng = random.Random(4205)
    pool = list("ab,;-é中 ") + ["\U0001F600"]
    cases = []
    for _ in range(2000):
        s = rand_text(rng, pool, 0, 14)
        col, row = rng.choice([",", "-", ",-", "é"]), rng.choice([";", " ", ";;"])
        ignore = rng.random() < 0.5
        rows = split_multi(s, [row])
        if ignore:
            rows = [r for r in rows if r]
        grid = [[c for c in split_multi(r, [col]) if c or not ignore] for r in rows]
        width = max((len(r) for r in grid), default=0)
        flat = [c for r in grid for c in r + ["#N/A"] * (width - len(r))]
        want = None if width == 0 else flat[0] if len(flat) == 1 else flat
        cells = {"A1": s, "B1": col, "C1": row}
        formula = f"=TEXTSPLIT(A1, B1, C1, {str(ignore).upper()})"
        if want is not None:
            cases.append((formula, cells, want))
            if isinstance(want, list):
                shape = f"=ROWS({formula[1:]})&\"x\"&COLUMNS({formula[1:]})"
                cases.append((shape, cells, f"{len(grid)}x{width}"))
        # Two column delimiters that share a start: the longer one wins.
        cases.append(("=TEXTSPLIT(A1, {\"a\",\"ab\",\"é\"})", cells,
                      (lambda p: p[0] if len(p) == 1 else p)(split_multi(s, ["a", "ab", "é"]))))
        d = rng.choice(["a", "ab", "-", "é", "中"])
        n = rng.choice([1, 2, 3, -1, -2])
        occ = occurrences(s, d)
        k = n - 1 if n > 0 else len(occ) + n
        before = s[:occ[k]] if 0 <= k < len(occ) else ("error", "#N/A")
        after = s[occ[k] + len(d):] if 0 <= k < len(occ) else ("error", "#N/A")
        # An instance past the text's length, or a delimiter longer than the text, is #VALUE!.
        if abs(n) > len(s) or len(d) > len(s):
            before = after = ("error", "#VALUE!")
        cells = {"A1": s, "B1": d}
        cases += [(f"=TEXTBEFORE(A1, B1, {n})", cells, before), (f"=TEXTAFTER(A1, B1, {n})", cells, after)]
    check(kvtool, cases)


def test_widths_and_url_against_unicodedata_and_urllib(kvtool):
    rng = random.Random(4206)
    full = [chr(c) for c in range(0xFF01, 0xFF5F)] + ["\u3000"]
    ascii_printable = [chr(c) for c in range(0x20, 0x7F)]
    kana = list("アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン")
    cases = []
    for _ in range(500):
        f = rand_text(rng, full, 1, 10)
        a = rand_text(rng, ascii_printable, 1, 10)
        k = rand_text(rng, kana, 1, 6)
        s = rand_text(rng)
        cases += [
            ("=ASC(A1)", {"A1": f}, unicodedata.normalize("NFKC", f)),
            ("=UNICODE(JIS(A1))>65280", {"A1": a[0]}, a[0] != " "),
            ("=ASC(JIS(A1))", {"A1": a}, a),
            ("=JIS(A1)=A2", {"A1": a, "A2": "".join("\u3000" if c == " " else chr(ord(c) + 0xFEE0) for c in a)}, True),
            ("=ENCODEURL(A1)", {"A1": s}, urllib.parse.quote(s, safe="")),
        ]
        # Half-width katakana are the NFKC decomposition's source: NFKC brings them back.
        cases.append(("=ASC(A1)", {"A1": k}, "".join(unicodedata.lookup("HALFWIDTH " + unicodedata.name(c)) for c in k)))
    check(kvtool, cases)


def random_xml(rng):
    """An entity-free document whose <t> elements are leaves (so no match nests in another)."""
    names = ["a", "b", "c"]
    texts = ["", "x", "1", "hello", "  pad  ", "z9"]

    def element(depth):
        if depth > 3 or rng.random() < 0.3:
            attrs = "".join(f' {k}="{rng.choice(texts).strip() or "v"}"' for k in rng.sample(["k", "m"], rng.randint(0, 2)))
            return f"<t{attrs}>{rng.choice(texts)}</t>"
        name = rng.choice(names)
        attrs = f' k="{rng.choice(["p", "q"])}"' if rng.random() < 0.3 else ""
        kids = "".join(rng.choice(texts) + element(depth + 1) for _ in range(rng.randint(0, 3)))
        return f"<{name}{attrs}>{kids}{rng.choice(texts)}</{name}>"

    return "<root>" + element(0) + element(0) + "</root>"


def direct_text(e):
    return ("".join([e.text or ""] + [c.tail or "" for c in e])).strip(" ")


def test_filterxml_against_elementtree(kvtool):
    rng = random.Random(4207)
    cases = []
    for _ in range(600):
        doc = random_xml(rng)
        root = ET.fromstring(doc)
        for path, picks in [("//t", [direct_text(e) for e in root.iter("t")]),
                            ("//t/@k", [e.get("k", direct_text(e)) for e in root.iter("t")]),
                            ("//a", [direct_text(e) for e in root.iter("a")]),
                            ("/root/*", [direct_text(e) for e in root])]:
            if path == "//a" and any(True for e in root.iter("a") for f in e.iter("a") if f is not e):
                continue  # a nested match: the closing order differs from document order
            want = ("error", "#N/A") if not picks else picks[0] if len(picks) == 1 else picks
            cases.append((f'=FILTERXML(A1, "{path}")', {"A1": doc}, want))
    check(kvtool, cases)


# ---- regular expressions -----------------------------------------------------------------

RX_TEXT_POOL = list("abcAB01 _-.é9Σσ中\n\t") + ["\u00a0", "\u3000", "\u0663", "\U0001F600"]
ATOMS = ["a", "b", "c", "\\d", "\\w", "\\s", "\\D", "\\W", "\\S", ".", "[ab]", "[^a]", "[\\d_]", "[\\s-]",
         "é", "Σ", "9", "\\.", "[a-c]"]


def rand_pattern(rng, depth=0):
    """A pattern and whether it can match the empty text. A quantifier goes on a group only when
    the group cannot match empty: engines record the captures of an empty last repetition
    differently (re keeps it, RE2 does not)."""
    parts = []
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.2 and depth < 2:
            inner, nullable = rand_pattern(rng, depth + 1)
            atom = "(" + inner + ")"
        elif r < 0.3 and depth < 2:
            # Alternatives that cannot match the empty text first.
            inner, nullable = rand_pattern(rng, depth + 1)
            atom = "(" + rng.choice(ATOMS) + "+|" + inner + ")"
        else:
            atom, nullable = rng.choice(ATOMS), False
        quantifier = "" if nullable else rng.choice(["", "", "*", "+", "?", "{1,2}", "{2}"])
        parts.append((atom + quantifier, nullable or quantifier in ("*", "?")))
    pattern = "".join(p for p, _ in parts)
    nullable = all(n for _, n in parts)
    if depth == 0 and rng.random() < 0.15:
        pattern = "^" + pattern
    return pattern, nullable


def successive(rx, s):
    """Matches one after another: after an empty match the search moves on one character."""
    out, pos = [], 0
    while pos <= len(s):
        m = rx.search(s, pos)
        if not m:
            break
        out.append(m)
        pos = m.end() if m.end() > m.start() else m.end() + 1
    return out


def expand(template, m):
    """The replacement rules: $n, ${name}, $$; a missing or idle group inserts nothing."""
    def ref(name):
        if name.isdigit():
            n = int(name)
            return (m.group(n) or "") if n <= m.re.groups else ""
        return (m.group(name) or "") if name in m.re.groupindex else ""
    return re.sub(r"\$(\$|\{([^}]+)\}|([A-Za-z0-9_]+))",
                  lambda t: "$" if t.group(1) == "$" else ref(t.group(2) or t.group(3)), template)


def test_regex_functions_against_re(kvtool):
    rng = random.Random(4208)
    cases = []
    for _ in range(2500):
        pattern, _ = rand_pattern(rng)
        s = rand_text(rng, RX_TEXT_POOL, 0, 12)
        rx = re.compile(pattern)
        cells = {"A1": s, "B1": pattern}
        first = rx.search(s)
        matches = successive(rx, s)
        groups = [g or "" for g in first.groups()] if first else None
        cases += [
            ("=REGEXTEST(A1, B1)", cells, first is not None),
            ("=REGEXEXTRACT(A1, B1)", cells, first.group(0) if first else ("error", "#N/A")),
            ("=REGEXEXTRACT(A1, B1, 1)", cells, [m.group(0) for m in matches]),
            ("=REGEXEXTRACT(A1, B1, 2)", cells, groups if first and rx.groups else ("error", "#N/A")),
        ]
        template = rng.choice(["<$0>", "[$1]", "${1}${2}", "$$", "x", "", "$9|$1a"])
        out, pos = [], 0
        for m in matches:
            out.append(s[pos:m.start()] + expand(template, m))
            pos = m.end()
        cases.append(("=REGEXREPLACE(A1, B1, C1)", {**cells, "C1": template}, "".join(out) + s[pos:]))
        # The case flag, on texts whose case folds simply.
        t = rand_text(rng, list("abcABC é É σΣ"), 0, 10)
        p = rand_pattern(rng)[0].replace("\\", "").replace("9", "a")
        try:
            rxi = re.compile(p, re.IGNORECASE)
        except re.error:
            continue
        cases.append(("=REGEXTEST(A1, B1, 1)", {"A1": t, "B1": p}, rxi.search(t) is not None))
    check(kvtool, cases)
