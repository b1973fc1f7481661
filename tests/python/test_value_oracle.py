"""Display texts of floats and day serials against Python's decimal and datetime."""
import datetime
import json
import random
import struct
from decimal import Decimal


def python_display(x: float) -> str:
    if x == 0:
        return "-0" if str(x).startswith("-") else "0"
    text = format(Decimal(repr(x)), "f")
    return text[:-2] if text.endswith(".0") else text


def random_doubles(n, seed=20261214):
    rng = random.Random(seed)
    out = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e23, 1e21, 1.5e-7,
           0.1 + 0.2, 9007199254740993.0, 123456789012345678.0]
    while len(out) < n:
        kind = rng.random()
        if kind < 0.5:  # every bit pattern: subnormals and the whole exponent range
            x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
            if x != x or x in (float("inf"), float("-inf")):
                continue
        elif kind < 0.8:  # human-sized values
            x = round(rng.uniform(-1e6, 1e6), rng.randint(0, 12))
        else:  # magnitudes spread evenly in decimal exponent
            x = rng.choice((1, -1)) * rng.random() * 10.0 ** rng.randint(-320, 308)
        out.append(x)
    return out


def test_float_display_matches_decimal_positional_form(kvtool):
    values = random_doubles(100_000)
    proc = kvtool("value", "--plain", input_text="".join(repr(x) + "\n" for x in values))
    assert proc.returncode == 0, proc.stderr
    got = proc.stdout.split("\n")[:-1]
    assert len(got) == len(values)
    mismatches = [(repr(x), g, python_display(x)) for x, g in zip(values, got) if g != python_display(x)]
    assert not mismatches[:5]


def test_every_serial_of_the_date_range_matches_datetime(kvtool):
    last = 2_958_465
    proc = kvtool("value", "--date", "--plain", input_text="".join(f"{s}\n" for s in range(1, last + 1)))
    assert proc.returncode == 0, proc.stderr
    got = proc.stdout.split("\n")[:-1]
    assert len(got) == last
    base_early = datetime.date(1899, 12, 31)  # serials 1..59 count from here
    base_late = datetime.date(1899, 12, 30)   # from 61 on, one phantom day (29 Feb 1900) is skipped
    for serial, text in zip(range(1, last + 1), got):
        if serial < 60:
            want = base_early + datetime.timedelta(days=serial)
        elif serial == 60:
            want = None  # the 1900 system's phantom day, which no datetime.date holds
        else:
            want = base_late + datetime.timedelta(days=serial)
        want = "1900-02-29" if want is None else want.isoformat()
        if text != want:
            raise AssertionError(f"serial {serial}: {text} != {want}")


def test_json_lines_carry_display_and_debug(kvtool):
    proc = kvtool("value", input_text="1e16\n#N/A\n #N/A\n#n/a\n-0.0\n42\nabc\n")
    rows = [json.loads(line) for line in proc.stdout.splitlines()]
    assert rows[0] == {"input": "1e16", "display": "10000000000000000", "debug": "Float(1e16)"}
    assert rows[1] == {"input": "#N/A", "display": "#N/A", "debug": "Error(NA)"}
    assert "error" in rows[2] and "error" in rows[3]
    assert rows[4]["display"] == "-0" and rows[4]["debug"] == "Float(-0.0)"
    assert rows[5]["debug"] == "Integer(42)"
    assert "error" in rows[6]
