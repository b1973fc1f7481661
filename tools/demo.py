"""The quick start: load the bundled order workbook, run the discount macro beside it with
run_and_save into build/demo/, load the saved file again and print every cell that changed,
the recalculated totals included, as `Orders!C3: 12.5 -> 11.25`.

    python3 tools/demo.py [OUTPUT_DIR]
"""
import pathlib
import sys
import xml.etree.ElementTree as ET
import zipfile

import korvane

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"


def col_letters(col):
    letters = ""
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return letters


def show(value):
    return repr(value) if isinstance(value, str) else str(value)


def sheet_names(path):
    """Sheet key -> the name as the file writes it (the Vm reports lower-cased keys)."""
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("xl/workbook.xml"))
    return {s.get("name").lower(): s.get("name") for s in root.iter(f"{ns}sheet")}


def sheet_cells(vm, names):
    """{(sheet name, row, column): value} over every sheet."""
    return {(names.get(key, key), r, c): value
            for key, cells in vm.snapshot()["sheets"].items() for (r, c), value in cells.items()}


def main():
    out_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "demo"
    out_dir.mkdir(parents=True, exist_ok=True)
    source = EXAMPLES / "orders.xlsx"
    output = out_dir / "orders-discounted.xlsx"
    macro = (EXAMPLES / "discount.bas").read_text()

    vm = korvane.load_workbook(str(source))
    vm.recalculate()  # the file holds formulas without computed values
    before = sheet_cells(vm, sheet_names(source))
    vm.run_and_save(macro, "Discount", str(output), timeout_ms=5000)
    after = sheet_cells(korvane.load_workbook(str(output)), sheet_names(output))

    print(f"ran Discount from {EXAMPLES.name}/discount.bas on {EXAMPLES.name}/{source.name}; saved {output}")
    changed = sorted(set(before) | set(after), key=lambda k: (k[0], k[1], k[2]))
    count = 0
    for sheet, r, c in changed:
        old, new = before.get((sheet, r, c)), after.get((sheet, r, c))
        if old != new or type(old) is not type(new):
            print(f"{sheet}!{col_letters(c)}{r}: {show(old)} -> {show(new)}")
            count += 1
    print(f"{count} cells changed")


if __name__ == "__main__":
    main()
