"""The read guard and the entry readers through `kvtool zip-guard`, on archives that the tests
build with struct: declared sizes stand in for large data."""
import json
import os
import struct
import subprocess
import zlib

import pytest

from conftest import KVTOOL

# ---- archive crafting ----------------------------------------------------------------------
import zlib


def deflate_raw(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def entry(name, data=b"", *, stored=None, method=0, crc=None, csize=None, usize=None, flags=0):
    """One entry: `data` is the plain content (the CRC defaults to it); `stored` the bytes that
    follow the local header (defaults to data, or its deflate stream for method 8)."""
    if isinstance(name, str):
        name = name.encode()
    if stored is None:
        stored = deflate_raw(data) if method == 8 else data
    return {
        "name": name,
        "stored": stored,
        "method": method,
        "flags": flags,
        "crc": zlib.crc32(data) if crc is None else crc,
        "csize": len(stored) if csize is None else csize,
        "usize": len(data) if usize is None else usize,
    }


def build(entries):
    out = bytearray()
    cd = bytearray()
    for e in entries:
        offset = len(out)
        big = e["csize"] >= 0xFFFFFFFF or e["usize"] >= 0xFFFFFFFF
        cs = 0xFFFFFFFF if big else e["csize"]
        us = 0xFFFFFFFF if big else e["usize"]
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e["flags"], e["method"], 0, 0x21, e["crc"], cs, us,
                           len(e["name"]), 0)
        out += e["name"] + e["stored"]
        extra = struct.pack("<HHQQ", 1, 16, e["usize"], e["csize"]) if big else b""
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, e["flags"], e["method"], 0, 0x21,
                          e["crc"], cs, us, len(e["name"]), len(extra), 0, 0, 0, 0o100644 << 16, offset)
        cd += e["name"] + extra
    cd_offset = len(out)
    out += cd
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(cd), cd_offset, 0)
    return bytes(out)


# ---- helpers -------------------------------------------------------------------------------

def guard(kvtool, path, *options):
    proc = kvtool("zip-guard", path, *options)
    assert proc.stdout, proc.stderr
    return json.loads(proc.stdout)


def write(tmp_path, name, entries):
    p = tmp_path / name
    p.write_bytes(build(entries))
    return p


def declared(name, usize, csize=0):
    """An entry that declares usize bytes and holds csize bytes of filler."""
    return entry(name, b"", stored=b"x" * csize, usize=usize, csize=csize)


MAX_ENTRY = 268435456
MAX_TOTAL = 1073741824

LIMIT_CASES = [
    ("entry at the size limit", [declared("big", MAX_ENTRY)], None),
    ("entry one byte over", [declared("big", MAX_ENTRY + 1)],
     "ZIP entry is too large: big (268435457 bytes; maximum is 268435456)"),
    ("total at the limit", [declared(f"p{i}", MAX_ENTRY) for i in range(4)], None),
    ("total one byte over", [declared(f"p{i}", MAX_ENTRY) for i in range(4)] + [declared("last", 1)],
     "ZIP archive expands beyond the maximum size (1073741825 bytes; maximum is 1073741824)"),
    ("ratio 1000", [declared("r", 1000, 1)], None),
    ("ratio 1000.9 rounds down", [declared("r", 10009, 10)], None),
    ("ratio 1001", [declared("r", 1001, 1)],
     "ZIP entry has an excessive compression ratio: r (1001:1; maximum is 1000:1)"),
    ("compressed size 0 skips the ratio", [declared("r", 100_000_000, 0)], None),
    ("largest declared size overflows the counter", [declared("a", 1), declared("huge", 2**64 - 1)],
     "READER_WORK_BUDGET: work counter overflowed"),
]


@pytest.mark.parametrize("what,entries,message", LIMIT_CASES, ids=[c[0] for c in LIMIT_CASES])
def test_size_and_ratio_limits(kvtool, tmp_path, what, entries, message):
    out = guard(kvtool, write(tmp_path, "a.zip", entries))
    if message is None:
        assert out["ok"] is True, out
    else:
        assert out == {"error": message}


@pytest.mark.parametrize("name,safe", [
    ("../x", False), ("/x", False), ("\\x", False), ("a\0b", False), ("a/..", False), ("a/../b", False),
    ("a/..b", True), ("a\\x", True), ("..a", True), ("a\\..b", True),
    # A backslash separates components as a slash does (as tools on Windows read it).
    ("a\\..\\b", False), ("..\\x", False), ("a/..\\b", False),
])
def test_entry_path_rule(kvtool, tmp_path, name, safe):
    out = guard(kvtool, write(tmp_path, "p.zip", [entry("ok.xml", b"<a/>"), entry(name, b"y")]))
    if safe:
        assert out["ok"] is True
    else:
        assert out == {"error": "ZIP entry has an unsafe path: " + name}


def test_entry_count_boundary(kvtool, tmp_path):
    entries = [entry(f"e{i}") for i in range(1, 10002)]
    assert guard(kvtool, write(tmp_path, "over.zip", entries)) == {
        "error": "ZIP archive has too many entries (10001; maximum is 10000)"}
    out = guard(kvtool, write(tmp_path, "limit.zip", entries[:10000]))
    assert out["ok"] is True and out["entries"] == 10000
    assert out["work_used"] == 10000 * 4096


def test_work_units_and_options(kvtool, tmp_path):
    path = write(tmp_path, "w.zip", [entry(f"e{i}") for i in range(1, 26)])
    assert guard(kvtool, path, "--max-work-units", "100000") == {
        "error": "READER_WORK_BUDGET: workbook read exceeded max_work_units at e25 (102400 > 100000)"}
    assert guard(kvtool, path, "--max-work-units", "102400")["work_used"] == 102400
    assert guard(kvtool, path, "--max-work-units", "0") == {"error": "max_work_units must be greater than zero"}
    assert guard(kvtool, path, "--timeout-ms", "0") == {"error": "read timeout_ms must be greater than zero"}
    assert guard(kvtool, path, "--max-work-units", "0", "--timeout-ms", "0") == {
        "error": "max_work_units must be greater than zero"}
    # A time limit too large for the clock means no deadline rather than an overflow.
    out = guard(kvtool, path, "--timeout-ms", str(2**64 - 1), "--read", "e1")
    assert out["ok"] is True and out["reads"][0]["length"] == 0


def test_cancellation_before_the_read(kvtool, tmp_path):
    path = write(tmp_path, "c.zip", [entry("a.xml", b"<a/>")])
    assert guard(kvtool, path, "--cancel") == {"error": "READER_CANCELED: workbook read was canceled"}
    assert guard(kvtool, tmp_path / "missing.zip", "--cancel") == {
        "error": "READER_CANCELED: workbook read was canceled"}


def test_entry_reads(kvtool, tmp_path):
    text = "<a>café</a>".encode()
    path = write(tmp_path, "r.zip", [
        entry("ok.xml", text, method=8),
        entry("latin1.xml", "<a>café</a>".encode("latin-1")),
        entry("crc.xml", b"<a>x</a>", crc=12345),
        entry("short.bin", b"12345", usize=10),
        entry("bad.xml", b"<a><b></a>"),
    ])
    out = guard(kvtool, path, "--read", "ok.xml", "--read-xml", "ok.xml", "--read-stream", "ok.xml",
                "--read", "xl/workbook.xml", "--read", "latin1.xml", "--read", "crc.xml",
                "--read-raw", "ok.xml", "--read-raw", "absent", "--read-raw", "short.bin",
                "--copy-raw", "ok.xml", "--copy-raw", "absent", "--copy-raw", "short.bin",
                "--read", "bad.xml", "--read-xml", "bad.xml")
    reads = out["reads"]
    good = {"length": len(text), "crc32": zlib.crc32(text)}
    for r in (reads[0], reads[1], reads[2], reads[6], reads[9]):
        assert {k: r.get(k) for k in good} == good, r
    assert reads[3]["error"] == "xl/workbook.xml: specified file not found in archive"
    assert reads[4]["error"] == "stream did not contain valid UTF-8"
    assert reads[5]["error"] == "ZIP entry failed its CRC-32 check: crc.xml"
    assert reads[7]["error"] == "(absent)"
    assert reads[8]["error"] == "ZIP entry was truncated: short.bin (5 of 10 bytes)"
    assert reads[10]["error"] == "specified file not found in archive"
    assert reads[11]["error"] == "ZIP passthrough entry was truncated: short.bin (5 of 10 bytes)"
    assert "error" not in reads[12]  # the XML limits apply only to the validating readers
    assert "error" in reads[13]


def run_measured(args):
    """Runs kvtool and returns (stdout, peak resident kilobytes of that process).

    kvtool reports its own high-water mark: the rusage figure of a child includes the resident size
    of the (large) test process it was forked from."""
    proc = subprocess.run([KVTOOL, *map(str, args)], capture_output=True, env={**os.environ, "KVTOOL_PEAK_RSS": "1"})
    peaks = [int(line.split("=", 1)[1]) for line in proc.stderr.decode().splitlines() if line.startswith("peak_rss_kb=")]
    assert len(peaks) == 1, proc.stderr
    return proc.stdout.decode(), peaks[0]


def test_entry_inflating_past_its_declared_size(tmp_path):
    # 256 MiB of zeros deflate to about 256 KB; the directory claims 1000 bytes.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    stream = b"".join(c.compress(chunk) for _ in range(256)) + c.flush()
    plain_crc = 0
    for _ in range(256):
        plain_crc = zlib.crc32(chunk, plain_crc)
    path = tmp_path / "bomb.zip"
    path.write_bytes(build([entry("xl/worksheets/sheet1.xml", b"", stored=stream, method=8, crc=plain_crc,
                                  usize=1000)]))
    out, peak_kb = run_measured(["zip-guard", path, "--read", "xl/worksheets/sheet1.xml",
                                 "--read-raw", "xl/worksheets/sheet1.xml"])
    reads = json.loads(out)["reads"]
    message = "ZIP entry inflates beyond its declared size: xl/worksheets/sheet1.xml (1000 bytes declared)"
    assert [r["error"] for r in reads] == [message, message]
    # The reader stops on the first byte past the declared size; it never holds the 256 MiB.
    assert peak_kb < 64 * 1024, peak_kb
