"""The XML scanner's events and decoding against Python's expat on generated documents."""
import json
import random
import xml.parsers.expat

NAMES = ["r", "c", "v", "is", "t", "x:row", "a-b", "_n", "s.1", "\u00e9l\u00e9ment"]
ATTR_NAMES = ["r", "s", "t", "x:id", "xml:space", "val", "\u00fcber", "a_b", "c-d", "e.f"]
TEXT_CHARS = ["a", "Z", "0", " ", "\n", "\t", ">", "]", "'", '"', "=", "/", "\u00e9", "\u20ac",
              "\U0001F600", "\u00a0", "\ufffd"]


def rand_char_ref(rng):
    """A character reference expat accepts and whose name fits in 11 bytes."""
    while True:
        cp = rng.choice([rng.randint(0x20, 0x7E), rng.randint(0xA0, 0xD7FF),
                         rng.randint(0xE000, 0xFFFD), rng.randint(0x10000, 0x10FFFF),
                         9, 10, 13, 0x26, 0x3C])
        form = rng.randrange(4)
        if form == 0:
            ref = f"&#{cp};"
        elif form == 1:
            ref = f"&#x{cp:x};"
        elif form == 2:
            ref = f"&#x{cp:X};"  # expat takes only a lower-case x
        else:
            ref = f"&#x{cp:06x};"
        if len(ref) - 2 <= 11:
            return ref


def rand_text(rng, in_attr=False, quote='"'):
    parts = []
    for _ in range(rng.randint(0, 8)):
        k = rng.randrange(10)
        if k < 5:
            ch = rng.choice(TEXT_CHARS)
            if in_attr and ch in ("\n", "\t", quote):
                ch = "q"  # expat normalises raw white space in attribute values
            parts.append(ch)
        elif k < 7:
            parts.append(rng.choice(["&lt;", "&gt;", "&amp;", "&quot;", "&apos;"]))
        elif k < 9:
            parts.append(rand_char_ref(rng))
        else:
            parts.append("&amp;lt;")  # decoded once only
    return "".join(parts)


def rand_attrs(rng):
    out = []
    for name in rng.sample(ATTR_NAMES, rng.randint(0, 4)):
        quote = rng.choice(['"', "'"])
        sep = rng.choice([" ", "\n", "  ", "\t"])
        eq = rng.choice(["=", " = "])
        out.append(f"{sep}{name}{eq}{quote}{rand_text(rng, True, quote)}{quote}")
    return "".join(out)


def rand_element(rng, depth):
    name = rng.choice(NAMES)
    attrs = rand_attrs(rng)
    if depth > 5 or rng.random() < 0.25:
        return f"<{name}{attrs}{rng.choice(['/', ' /'])}>"
    body = []
    for _ in range(rng.randint(0, 5)):
        k = rng.randrange(10)
        if k < 4:
            body.append(rand_text(rng))
        elif k < 7:
            body.append(rand_element(rng, depth + 1))
        elif k == 7:
            body.append("<![CDATA[" + rng.choice(["", "a&amp;b", "<x>", "]]", "&#65;"]) + "]]>")
        elif k == 8:
            body.append("<!--" + rng.choice(["", " c ", "x-y", "<a>"]) + "-->")
        else:
            body.append("<?pi " + rng.choice(["", "data", "x='1'"]) + "?>")
    return f"<{name}{attrs}>{''.join(body)}</{name}{rng.choice(['', ' '])}>"


def rand_document(rng):
    head = rng.choice(["", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'])
    return head + rand_element(rng, 0) + rng.choice(["", "\n", "  <!-- tail -->\n"])


def normalise(events):
    """Flattens events into ("S", name, attrs), ("E", name), ("T", text), merging adjacent texts."""
    out = []
    for ev in events:
        if ev[0] == "T" and out and out[-1][0] == "T":
            out[-1] = ("T", out[-1][1] + ev[1])
        else:
            out.append(ev)
    return [ev for ev in out if ev != ("T", "")]


def ours(record):
    flat = []
    for ev in record["events"]:
        kind = ev[0]
        if kind in ("S", "M"):
            flat.append(("S", ev[1], [tuple(a) for a in ev[2]]))
            if kind == "M":
                flat.append(("E", ev[1]))
        elif kind == "E":
            flat.append(("E", ev[1]))
        elif ev[2] > 0:  # expat reports no character data outside the root element
            flat.append(("T", ev[1]))
    return normalise(flat)


def expat_events(data):
    flat = []
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = lambda name, attrs: flat.append(
        ("S", name, list(zip(attrs[0::2], attrs[1::2]))))
    p.EndElementHandler = lambda name: flat.append(("E", name))
    p.CharacterDataHandler = lambda text: flat.append(("T", text))
    p.Parse(data, True)
    return normalise(flat)


def test_events_and_decoding_match_expat(kvtool, tmp_path):
    rng = random.Random(20240611)
    docs = [rand_document(rng) for _ in range(400)]
    paths = []
    for i, doc in enumerate(docs):
        path = tmp_path / f"doc{i}.xml"
        path.write_bytes(doc.encode("utf-8"))
        paths.append(path)
    proc = kvtool("xml-events", *paths)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    records = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(records) == len(docs)
    decoded_refs = 0
    for doc, record in zip(docs, records):
        assert record["failed"] is False, doc
        assert record["budget"] is None, doc
        want = expat_events(doc.encode("utf-8"))
        assert ours(record) == want, doc
        decoded_refs += doc.count("&")
    assert decoded_refs > 1000  # the documents exercise the decoder, not just plain text

