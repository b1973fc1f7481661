"""Reads every row of a generated sheet (10 columns: numbers, shared strings from a fixed pool,
Booleans and gaps) with korvane's stream reader, python-calamine and openpyxl (read-only),
each in its own process in the same run, at 100,000 and 1,000,000 rows; prints wall times as
ratios to korvane's and the peak RSS of each.

korvane is driven through `korvane.open_stream` when the module has it, else through
`kvtool stream-read` (the same worker and channel; its JSON lines go to /dev/null and are
part of its time).

Usage: python3 bench/stream_read.py [--kvtool PATH] [--rows N ...] [--skip-openpyxl]
Needs: pip install python-calamine openpyxl
"""
import argparse
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import textwrap
import time
import zipfile

from bench_common import col_letters, default_kvtool

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PNS = "http://schemas.openxmlformats.org/package/2006/relationships"
POOL = 500


def generate(path, rows):
    """Small numbers and 30% gaps keep a 1,000,000-row part under the reader's 256 MiB entry
    limit."""
    rng = random.Random(29)
    pool = [f"pooled text {i}" for i in range(POOL)]
    letters = [col_letters(c) for c in range(1, 11)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PNS}">'
                   f'<Relationship Id="rId1" Type="{RNS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{NS}" xmlns:r="{RNS}"><sheets>'
                   '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="{PNS}">'
                   f'<Relationship Id="rId1" Type="{RNS}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{RNS}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/sharedStrings.xml", f'<?xml version="1.0"?><sst xmlns="{NS}">'
                   + "".join(f"<si><t>{s}</t></si>" for s in pool) + "</sst>")
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0"?><worksheet xmlns="{NS}"><sheetData>'.encode())
            batch = []
            for r in range(1, rows + 1):
                cells = []
                for letter in letters:
                    k = rng.random()
                    if k < 0.3:
                        continue
                    if k < 0.6:
                        cells.append(f'<c r="{letter}{r}"><v>{rng.randint(0, 999)}</v></c>')
                    elif k < 0.75:
                        cells.append(f'<c r="{letter}{r}"><v>{rng.randint(0, 9999) / 10}</v></c>')
                    elif k < 0.9:
                        cells.append(f'<c r="{letter}{r}" t="s"><v>{rng.randrange(POOL)}</v></c>')
                    else:
                        cells.append(f'<c r="{letter}{r}" t="b"><v>{rng.randint(0, 1)}</v></c>')
                batch.append(f'<row r="{r}">' + "".join(cells) + "</row>")
                if len(batch) == 10_000:
                    f.write("".join(batch).encode())
                    batch.clear()
            f.write(("".join(batch) + "</sheetData></worksheet>").encode())


PEERS = {
    "korvane": """
        import korvane
        n = 0
        for row in korvane.open_stream(PATH):
            n += 1
    """,
    "python-calamine": """
        from python_calamine import CalamineWorkbook
        n = 0
        for row in CalamineWorkbook.from_path(PATH).get_sheet_by_index(0).iter_rows():
            n += 1
    """,
    "openpyxl": """
        import openpyxl
        wb = openpyxl.load_workbook(PATH, read_only=True)
        n = 0
        for row in wb.active.iter_rows(values_only=True):
            n += 1
    """,
}


# The process's own peak resident size in KiB. The rusage figure would not do: a child
# inherits it from the process that forked it, so it shows at least this script's own peak.
PEAK_RSS = "next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('VmHWM:'))"


def run_python(name, path):
    code = "import sys, time\nPATH = sys.argv[1]\nt0 = time.perf_counter()\n" + textwrap.dedent(PEERS[name]) + \
        "print(n, time.perf_counter() - t0, " + PEAK_RSS + ")\n"
    out = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True)
    n, secs, rss = out.stdout.split()
    return int(n), float(secs), int(rss)


def run_kvtool(kvtool, path):
    env = dict(os.environ, KVTOOL_PEAK_RSS="1")
    t0 = time.perf_counter()
    out = subprocess.run([kvtool, "stream-read", str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, check=True)
    secs = time.perf_counter() - t0
    n = out.stdout.count(b"\n") - 1
    assert out.stdout.rstrip().endswith(b'{"end": "eof"}'), out.stdout[-200:]
    rss = int(out.stderr.decode().split("peak_rss_kb=")[1].split()[0])
    return n, secs, rss


def has_open_stream():
    probe = subprocess.run([sys.executable, "-c", "import korvane; korvane.open_stream"], capture_output=True)
    return probe.returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--rows", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--skip-openpyxl", action="store_true")
    args = ap.parse_args()
    python_korvane = has_open_stream()
    label = "korvane.open_stream" if python_korvane else "kvtool stream-read"
    with tempfile.TemporaryDirectory() as tmp:
        for rows in args.rows:
            path = pathlib.Path(tmp) / f"rows{rows}.xlsx"
            generate(path, rows)
            results = {label: run_python("korvane", path) if python_korvane else run_kvtool(args.kvtool, path)}
            results["python-calamine"] = run_python("python-calamine", path)
            if not args.skip_openpyxl:
                results["openpyxl"] = run_python("openpyxl", path)
            base = results[label][1]
            print(f"{rows:,} rows ({path.stat().st_size / 2**20:.1f} MiB package)")
            for name, (n, secs, rss) in results.items():
                assert n == rows, (name, n)
                print(f"  {name:22s} {secs:8.2f} s  time ratio {secs / base:6.2f}  peak RSS {rss / 1024:8.1f} MiB")


if __name__ == "__main__":
    main()
