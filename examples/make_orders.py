"""Writes examples/orders.xlsx, the quick start's workbook: order lines with a quantity, a unit
price and a formula total per line, and a grand total. Run: python3 examples/make_orders.py"""
import pathlib

import openpyxl

LINES = [
    ("Widget", 12, 2.5),
    ("Gadget", 3, 19.9),
    ("Sprocket", 40, 0.75),
    ("Flange", 7, 4.0),
    ("Gizmo", 25, 6.2),
]


def main():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Orders"
    ws.append(["Item", "Quantity", "Price", "Total"])
    for i, (item, qty, price) in enumerate(LINES, start=2):
        ws.append([item, qty, price, f"=B{i}*C{i}"])
    last = len(LINES) + 1
    ws.append(["Grand total", None, None, f"=SUM(D2:D{last})"])
    out = pathlib.Path(__file__).with_name("orders.xlsx")
    wb.save(out)
    print(out)


if __name__ == "__main__":
    main()
