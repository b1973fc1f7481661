"""The VBA text functions through `kvtool vba-run` against Python's str.

2,000 random Unicode texts (ASCII, Latin-1, Greek with final sigma, sharp s, dotted and dotless
i, ligatures, Cyrillic, CJK, emoji beyond the BMP, combining marks, every White_Space character
and look-alikes that are not white space) are built in VBA from Chr codes. Len, Mid, Left and
Right are checked against len and slicing; InStr against str.find over texts mapped character
by character to the first character of its upper-case form; Replace against str.replace; Split
and Join against str.split and str.join; UCase and LCase against str.upper and str.lower; the
trims against stripping the White_Space set.
"""
import json
import random
import subprocess
import unicodedata

from conftest import KVTOOL

WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B)) +
               "\u2028\u2029\u202f\u205f\u3000")
LOOK_ALIKES = "\u200b\u180e\ufeff\x1c\x1d\x1e\x1f"


def assigned(c):
    return unicodedata.category(c) != "Cn"


def block(lo, hi):
    return [chr(c) for c in range(lo, hi + 1) if assigned(chr(c))]


ALPHABETS = [
    [chr(c) for c in range(0x20, 0x7F)],
    block(0xA1, 0xFF),
    block(0x370, 0x3FF) + ["\u03a3", "\u03c3", "\u03c2"] * 8,
    ["\u00df", "\u0130", "\u0131", "\u0149", "\u0390", "\u1e9e"] * 3,
    block(0xFB00, 0xFB06),
    block(0x400, 0x45F),
    [chr(c) for c in range(0x4E00, 0x4E00 + 200)],
    block(0x1F600, 0x1F64F),
    block(0x300, 0x36F),
    list(WHITE_SPACE),
    list(LOOK_ALIKES),
]


def random_text(rng):
    n = rng.choice([0, 1, 2, 3, 5, 8, 12, 20])
    mix = rng.sample(ALPHABETS, rng.randint(1, 3))
    chars = []
    for _ in range(n):
        chars.append(rng.choice(rng.choice(mix)))
    # Words that end in a capital sigma after a letter exercise the final-sigma rule.
    if rng.random() < 0.1:
        chars += ["\u0391", "\u03a3"]
    return "".join(chars)


def vba_text(s):
    if not s:
        return '""'
    return " & ".join(f"Chr({ord(c)})" for c in s)


def run_lines(tmp_path, body, name):
    src = tmp_path / f"{name}.bas"
    src.write_text("Sub Main()\n" + body + "\nEnd Sub\n", encoding="utf-8")
    options = {"max_instructions": None, "max_string_bytes": None, "max_array_elements": None}
    proc = subprocess.run([KVTOOL, "vba-run", str(src), "Main", "--options", json.dumps(options)],
                          capture_output=True, text=True, encoding="utf-8")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    run = json.loads(proc.stdout)["runs"][0]
    assert run["failure"] is None, run["failure"]
    return run["debug_print"]


def upper_first(s):
    return "".join(c.upper()[0] for c in s)


def instr(start, s, t, text_compare=False):
    # Binary unless asked for vbTextCompare, which compares the first characters of the
    # upper-case forms.
    if t == "":
        return start
    if start > len(s):
        return 0
    if text_compare:
        return upper_first(s).find(upper_first(t), start - 1) + 1
    return s.find(t, start - 1) + 1


def right(s, n):
    return s if n >= len(s) else s[len(s) - n:]


def slice_of(rng, s):
    if not s:
        return ""
    a = rng.randrange(len(s))
    return s[a:a + rng.randint(1, 3)]


def case_changed(rng, t):
    return "".join(c.swapcase() if rng.random() < 0.5 else c for c in t)


def test_text_functions_against_python_str(tmp_path):
    rng = random.Random(20261214)
    texts = [random_text(rng) for _ in range(2000)]
    batch = 150
    for first in range(0, len(texts), batch):
        body, want = [], []
        for s in texts[first:first + batch]:
            a, n = rng.randint(0, len(s) + 2), rng.randint(0, len(s) + 2)
            start = rng.randint(-1, len(s) + 2)
            sought = rng.choice([case_changed(rng, slice_of(rng, s)), slice_of(rng, s), random_text(rng)[:2], ""])
            find = slice_of(rng, s) or "x"
            repl = rng.choice(["", "-", "\u00e9\u00e9", find + find])
            delim = rng.choice([find, ",", " ", ""])
            body += [f"s = {vba_text(s)}", f"t = {vba_text(sought)}", f"f = {vba_text(find)}",
                     f"r = {vba_text(repl)}", f"d = {vba_text(delim)}",
                     "Debug.Print Len(s)",
                     f"Debug.Print Mid(s, {a}, {n})", f"Debug.Print Mid(s, {a})",
                     f"Debug.Print Left(s, {n})", f"Debug.Print Right(s, {n})",
                     f"Debug.Print InStr({start}, s, t)", "Debug.Print InStr(s, t)",
                     f"Debug.Print InStr({start}, s, t, vbTextCompare)",
                     "Debug.Print Replace(s, f, r)",
                     "p = Split(s, d)", "Debug.Print UBound(p)", "Debug.Print Join(p, Chr(1))",
                     "Debug.Print Join(p, d)",
                     "Debug.Print UCase(s)", "Debug.Print LCase(s)",
                     "Debug.Print Trim(s)", "Debug.Print LTrim(s)", "Debug.Print RTrim(s)"]
            skip = max(a - 1, 0)
            if s == "":
                pieces = []
            elif delim == "":
                pieces = [s]
            else:
                pieces = s.split(delim)
            want += [str(len(s)), s[skip:skip + n], s[skip:], s[:n], right(s, n),
                     str(instr(max(start, 1), s, sought)), str(instr(1, s, sought)),
                     str(instr(max(start, 1), s, sought, True)),
                     s.replace(find, repl),
                     str(len(pieces) - 1), "\x01".join(pieces), delim.join(pieces),
                     s.upper(), s.lower(),
                     s.strip(WHITE_SPACE), s.lstrip(WHITE_SPACE), s.rstrip(WHITE_SPACE)]
        got = run_lines(tmp_path, "\n".join(body), f"batch{first}")
        assert len(got) == len(want)
        per_text = 17
        for i in range(0, len(want), per_text):
            s = texts[first + i // per_text]
            assert got[i:i + per_text] == want[i:i + per_text], ascii(s)
