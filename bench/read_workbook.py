"""Reads a generated workbook of 1,000,000 cells (four sheets of 250,000 numbers and shared
strings) with `kvtool read --summary`, python-calamine and openpyxl (read-only mode), each
in its own process, and prints wall time and peak memory of each beside kvtool's as ratios.

Usage: python3 bench/read_workbook.py [--kvtool PATH] [--repeat N] [--skip-openpyxl]
Needs: pip install python-calamine openpyxl
"""
import argparse
import json
import pathlib
import random
import subprocess
import sys
import tempfile
import textwrap
import zipfile

from bench_common import col_letters, default_kvtool

SHEETS = 4
ROWS = 25_000
COLS = 10  # 250,000 cells per sheet
POOL = 20_000

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PNS = "http://schemas.openxmlformats.org/package/2006/relationships"


def generate(path, sheets=SHEETS, rows=ROWS, cols=COLS):
    """Sheets S1..S{sheets} of rows x cols cells: random numbers in odd columns, shared strings
    drawn from a pool of 20,000 in even ones."""
    rng = random.Random(7)
    pool = [f"text {i} " + "".join(rng.choice("abcdefghij") for _ in range(rng.randint(3, 12))) for i in range(POOL)]
    letters = [col_letters(c) for c in range(1, cols + 1)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   + "".join(f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                             for i in range(1, sheets + 1))
                   + '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PNS}">'
                   f'<Relationship Id="rId1" Type="{RNS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{NS}" xmlns:r="{RNS}"><sheets>'
                   + "".join(f'<sheet name="S{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, sheets + 1))
                   + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PNS}">'
                   + "".join(f'<Relationship Id="rId{i}" Type="{RNS}/worksheet" Target="worksheets/sheet{i}.xml"/>'
                             for i in range(1, sheets + 1))
                   + f'<Relationship Id="rIdS" Type="{RNS}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/sharedStrings.xml", f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{NS}" count="{POOL}" uniqueCount="{POOL}">'
                   + "".join(f"<si><t>{s}</t></si>" for s in pool) + "</sst>")
        for i in range(1, sheets + 1):
            parts = [f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{NS}"><dimension ref="A1:{letters[-1]}{rows}"/><sheetData>']
            for r in range(1, rows + 1):
                cells = []
                for c, letter in enumerate(letters):
                    if c % 2 == 0:
                        cells.append(f'<c r="{letter}{r}"><v>{rng.uniform(-1e6, 1e6)!r}</v></c>')
                    else:
                        cells.append(f'<c r="{letter}{r}" t="s"><v>{rng.randrange(POOL)}</v></c>')
                parts.append(f'<row r="{r}">{"".join(cells)}</row>')
            parts.append("</sheetData></worksheet>")
            z.writestr(f"xl/worksheets/sheet{i}.xml", "".join(parts))


# Each reader runs in a fresh interpreter and prints {"seconds", "peak_kib", "cells"}.
CHILD = {
    "kvtool": """
        import json, resource, subprocess, sys, time
        t = time.perf_counter()
        r = subprocess.run([sys.argv[1], "read", sys.argv[2], "--summary"], capture_output=True, text=True)
        dt = time.perf_counter() - t
        out = json.loads(r.stdout)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print(json.dumps({"seconds": dt, "peak_kib": peak, "cells": out["cells"]}))
    """,
    "python-calamine": """
        import json, resource, sys, time
        from python_calamine import CalamineWorkbook
        t = time.perf_counter()
        wb = CalamineWorkbook.from_path(sys.argv[2])
        cells = 0
        for name in wb.sheet_names:
            for row in wb.get_sheet_by_name(name).to_python():
                cells += sum(1 for v in row if v != "")
        dt = time.perf_counter() - t
        print(json.dumps({"seconds": dt, "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "cells": cells}))
    """,
    "openpyxl (read-only)": """
        import json, resource, sys, time
        import openpyxl
        t = time.perf_counter()
        wb = openpyxl.load_workbook(sys.argv[2], read_only=True)
        cells = 0
        for ws in wb.worksheets:
            for row in ws.iter_rows(values_only=True):
                cells += sum(1 for v in row if v is not None)
        wb.close()
        dt = time.perf_counter() - t
        print(json.dumps({"seconds": dt, "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "cells": cells}))
    """,
}


def run(name, kvtool, path):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD[name]), kvtool, str(path)],
                       capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--skip-openpyxl", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "million.xlsx"
        generate(path)
        print(f"workbook: {SHEETS} sheets x {ROWS * COLS} cells, {path.stat().st_size / 1e6:.1f} MB")
        names = ["kvtool", "python-calamine"] + ([] if args.skip_openpyxl else ["openpyxl (read-only)"])
        results = {}
        for name in names:
            runs = [run(name, args.kvtool, path) for _ in range(1 if name.startswith("openpyxl") else args.repeat)]
            best = min(runs, key=lambda x: x["seconds"])
            best["peak_kib"] = max(x["peak_kib"] for x in runs)
            if best["cells"] != SHEETS * ROWS * COLS:
                sys.exit(f"{name} read {best['cells']} cells")
            results[name] = best
        base = results["kvtool"]
        print(f"{'reader':<22}{'seconds':>10}{'peak MiB':>10}{'time/kvtool':>13}{'mem/kvtool':>12}")
        for name, r in results.items():
            print(f"{name:<22}{r['seconds']:>10.3f}{r['peak_kib'] / 1024:>10.1f}"
                  f"{r['seconds'] / base['seconds']:>13.2f}{r['peak_kib'] / base['peak_kib']:>12.2f}")


if __name__ == "__main__":
    main()
