"""The quick start (tools/demo.py): the changes it prints agree with openpyxl's reading of the
file it saved and of the bundled workbook it started from."""
import pathlib
import re
import subprocess
import sys

import openpyxl

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINE = re.compile(r"^(?P<sheet>[^!]+)!(?P<cell>[A-Z]+[0-9]+): (?P<old>.+) -> (?P<new>.+)$")


def parse(text):
    if text == "None":
        return None
    if text.startswith("'"):
        return text[1:-1]
    return float(text) if "." in text else int(text)


def test_demo_prints_the_discount_and_the_recalculated_totals(tmp_path):
    proc = subprocess.run([sys.executable, str(ROOT / "tools" / "demo.py"), str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    changes = {}
    for line in lines:
        m = LINE.match(line)
        if m:
            changes[(m["sheet"], m["cell"])] = (parse(m["old"]), parse(m["new"]))
    assert lines[-1] == f"{len(changes)} cells changed"

    source = openpyxl.load_workbook(ROOT / "examples" / "orders.xlsx")["Orders"]
    saved_book = openpyxl.load_workbook(tmp_path / "orders-discounted.xlsx", data_only=True)
    assert saved_book.sheetnames == ["Orders"]
    saved = saved_book["Orders"]
    # Lines of 20 or more pieces get 10% off their price; their totals and the grand total follow.
    last = source.max_row
    big = [r for r in range(2, last) if source.cell(r, 2).value >= 20]
    assert big, "the example has no large order"
    expected = {("Orders", f"C{r}") for r in big} | {("Orders", f"D{r}") for r in big} | {("Orders", f"D{last}")}
    assert set(changes) == expected
    for (sheet, cell), (old, new) in changes.items():
        assert saved[cell].value == new, cell
    for r in big:
        price = source.cell(r, 3).value
        assert changes[("Orders", f"C{r}")] == (price, saved[f"C{r}"].value)
        assert abs(saved[f"C{r}"].value - price * 0.9) < 1e-12
        assert abs(changes[("Orders", f"D{r}")][0] - source.cell(r, 2).value * price) < 1e-9
    # Every total in the saved file is the product of its line, the grand total their sum, and
    # every other cell is as the bundled workbook holds it.
    for r in range(2, last):
        assert abs(saved.cell(r, 4).value - saved.cell(r, 2).value * saved.cell(r, 3).value) < 1e-9
    assert abs(saved.cell(last, 4).value - sum(saved.cell(r, 4).value for r in range(2, last))) < 1e-9
    for row in source.iter_rows(min_col=1, max_col=3):
        for c in row:
            if ("Orders", c.coordinate) not in changes:
                assert saved[c.coordinate].value == c.value, c.coordinate
