"""Throughput of the XML scanner over a generated 100 MB worksheet part, beside Python's expat
parsing the same bytes in the same run.

Usage: python3 bench/xml_scan.py [--mb 100] [--repeat 3]   (kvtool from $KVTOOL or build/bin)
"""
import argparse
import json
import pathlib
import subprocess
import tempfile
import time
import xml.parsers.expat

from bench_common import col_letters, default_kvtool

KVTOOL = default_kvtool()


def worksheet(target_bytes):
    """A worksheet part with sheetData rows of <c r=".." t=".."><v>..</v></c> cells."""
    cols = [col_letters(i) for i in range(1, 21)]
    head = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            '<dimension ref="A1:T1"/><sheetData>')
    tail = "</sheetData></worksheet>"
    parts = [head]
    size = len(head) + len(tail)
    row = 0
    while size < target_bytes:
        row += 1
        cells = []
        for i, c in enumerate(cols):
            if i % 4 == 0:
                cells.append(f'<c r="{c}{row}" t="s"><v>{(row * 7 + i) % 5000}</v></c>')
            elif i % 4 == 1:
                cells.append(f'<c r="{c}{row}" t="str"><v>R&amp;D {row}</v></c>')
            else:
                cells.append(f'<c r="{c}{row}" s="3"><v>{row * 0.25 + i}</v></c>')
        line = f'<row r="{row}" spans="1:20">{"".join(cells)}</row>'
        parts.append(line)
        size += len(line)
    parts.append(tail)
    return "".join(parts).encode("utf-8")


def expat_seconds(data, with_handlers):
    counts = [0, 0]
    p = xml.parsers.expat.ParserCreate()
    if with_handlers:
        def start(name, attrs):
            counts[0] += 1
        def text(t):
            counts[1] += len(t)
        p.StartElementHandler = start
        p.CharacterDataHandler = text
    t0 = time.perf_counter()
    p.Parse(data, True)
    return time.perf_counter() - t0, counts[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    data = worksheet(int(args.mb * 1_000_000))
    mb = len(data) / 1_000_000
    ours = run_kvtool(data, args.repeat)
    assert ours["failed"] is False, ours
    bare = min(expat_seconds(data, False)[0] for _ in range(args.repeat))
    handled, elements = expat_seconds(data, True)
    assert elements == ours["elements"], (elements, ours["elements"])
    scan = mb / ours["scan_seconds"]
    print(f"part: {mb:.1f} MB, {ours['elements']} elements, {ours['attributes']} attributes")
    print(f"korvane scanner (events, names, decoded values and text): {scan:8.1f} MB/s")
    print(f"expat, no handlers (tokenise and check only):             {mb / bare:8.1f} MB/s")
    print(f"expat, Python start/text handlers:                        {mb / handled:8.1f} MB/s")
    print(f"ratio scanner / expat no handlers: {scan / (mb / bare):.2f}x; "
          f"scanner / expat with handlers: {scan / (mb / handled):.2f}x")
    if ours["budget"] == "ok":
        print(f"korvane scanner + XML limits: {mb / ours['validate_seconds']:8.1f} MB/s")
    else:
        # The limits stop a part at its 1,000,000th element; measure them on the largest
        # part of the same shape that passes.
        small = worksheet(19_000_000)
        limited = run_kvtool(small, args.repeat)
        assert limited["budget"] == "ok", limited
        print(f"korvane scanner + XML limits on a {len(small) / 1e6:.1f} MB part within the limits: "
              f"{len(small) / 1e6 / limited['validate_seconds']:8.1f} MB/s "
              f"(scanner alone on it: {len(small) / 1e6 / limited['scan_seconds']:.1f} MB/s)")


def run_kvtool(data, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "sheet1.xml"
        path.write_bytes(data)
        out = subprocess.run([KVTOOL, "xml-scan", str(path), str(repeat)], capture_output=True,
                             text=True, check=True).stdout
    return json.loads(out)

if __name__ == "__main__":
    main()
