"""The glob matcher of the criteria functions against Python's re.fullmatch.

100,000 random Unicode texts and patterns ('*', '?', '~' escapes, letters outside ASCII,
characters beyond the Basic Multilingual Plane, line breaks) go through one kvtool process in
batch mode; each answer must equal re.fullmatch over the translated pattern.
"""
import json
import random
import re

# Characters the texts are made of: ASCII and accented letters, a sharp s, a CJK character,
# an emoji (four UTF-8 bytes), blanks and line breaks, and the three pattern characters
# themselves, which a text may hold literally.
TEXT_CHARS = ["a", "b", "c", "A", "\u00e9", "\u00c9", "\u00df", "\u4e2d", "\U0001F600", " ", "\n", "\t", "*", "?", "~", "."]
PATTERN_EXTRA = ["*", "?", "~", "**", "~*", "~?", "~~"]


def to_regex(pattern):
    """'*' any run, '?' one character, '~x' x literally, a trailing '~' a literal '~'."""
    out = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "~":
            if i + 1 < len(pattern):
                out.append(re.escape(pattern[i + 1]))
                i += 2
            else:
                out.append(re.escape("~"))
                i += 1
            continue
        if c == "*":
            out.append(".*")
        elif c == "?":
            out.append(".")
        else:
            out.append(re.escape(c))
        i += 1
    return "".join(out)


def random_text(rng):
    return "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(0, 10)))


def pattern_from_text(rng, text):
    """A pattern that often matches the text: some characters become '?', runs become '*',
    pattern characters are escaped or left to act, and now and then a character changes."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        roll = rng.random()
        if roll < 0.15:
            out.append("?")
            i += 1
        elif roll < 0.25:
            out.append("*")
            i += rng.randint(0, 3)
        elif roll < 0.28:
            out.append(rng.choice(TEXT_CHARS))
            i += 1
        else:
            out.append("~" + c if c in "*?~" and rng.random() < 0.8 else c)
            i += 1
    if rng.random() < 0.2:
        out.append(rng.choice(PATTERN_EXTRA))
    return "".join(out)


def random_pattern(rng):
    return "".join(rng.choice(TEXT_CHARS + PATTERN_EXTRA) for _ in range(rng.randint(0, 8)))


def test_wildcard_matches_regex_oracle(kvtool):
    rng = random.Random(20240611)
    cases = []
    for k in range(100_000):
        text = random_text(rng)
        pattern = pattern_from_text(rng, text) if k % 2 == 0 else random_pattern(rng)
        cases.append((text, pattern))
    payload = "".join(json.dumps([t, p]) + "\n" for t, p in cases)
    proc = kvtool("wildcard", "--batch", input_text=payload)
    assert proc.returncode == 0, proc.stderr
    answers = proc.stdout.split("\n")[:-1]
    assert len(answers) == len(cases)

    mismatches = []
    matched = 0
    for (text, pattern), answer in zip(cases, answers):
        expected = re.fullmatch(to_regex(pattern), text, re.DOTALL) is not None
        matched += expected
        if answer != ("1" if expected else "0"):
            mismatches.append((text, pattern, answer, expected))
    assert not mismatches[:20], f"{len(mismatches)} mismatches, first: {mismatches[:20]}"
    # Both outcomes must be well represented, or the comparison proves little.
    assert 20_000 < matched < 80_000, matched
