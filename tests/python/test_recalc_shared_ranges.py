"""Many formulas over one range in one recalculation: every row's share of a column's total
(=B2/SUM($B$2:$B$201)), averages, and approximate MATCH and VLOOKUP over one sorted column, read
back against Python after the first recalculation and after edits of the range's constants (a
pass must never answer from what an earlier pass read), and with a formula inside the range."""
import random

import pytest

import korvane

N = 200


def build(rng):
    vm = korvane.Vm()
    amounts = [rng.randint(1, 500) for _ in range(N)]
    keys = sorted(rng.sample(range(1, 5000), N))
    vm.set_range(f"B2:B{N + 1}", [[a] for a in amounts])
    vm.set_range(f"E2:E{N + 1}", [[k] for k in keys])
    # F holds the keys in descending order for MATCH(..., -1).
    vm.set_range(f"F2:F{N + 1}", [[k] for k in reversed(keys)])
    for r in range(2, N + 2):
        vm.set_cell_formula(r, 3, f"=B{r}/SUM($B$2:$B${N + 1})")
        vm.set_cell_formula(r, 4, f"=AVERAGE($B$2:$B${N + 1})-B{r}")
        vm.set_cell_formula(r, 7, f"=MATCH({r * 23},$E$2:$E${N + 1},1)")
        vm.set_cell_formula(r, 8, f"=VLOOKUP({r * 23},$E$2:$E${N + 1},1,TRUE)")
        vm.set_cell_formula(r, 9, f"=MATCH({r * 23},$F$2:$F${N + 1},-1)")
    return vm, amounts, keys


def expected(amounts, keys):
    total = float(sum(amounts))
    mean = total / len(amounts)
    rows = []
    for i, r in enumerate(range(2, N + 2)):
        x = r * 23
        below = [j for j, k in enumerate(keys) if k <= x]
        above = [j for j, k in enumerate(reversed(keys)) if k >= x]
        rows.append((amounts[i] / total, mean - amounts[i],
                     below[-1] + 1 if below else korvane.ExcelError("#N/A"),
                     keys[below[-1]] if below else korvane.ExcelError("#N/A"),
                     above[-1] + 1 if above else korvane.ExcelError("#N/A")))
    return rows


def check(vm, amounts, keys):
    got = vm.get_range(f"C2:I{N + 1}")
    for row, want in zip(got, expected(amounts, keys)):
        share, diff, match_up, found, match_down = row[0], row[1], row[4], row[5], row[6]
        assert share == pytest.approx(want[0], rel=1e-15)
        assert diff == pytest.approx(want[1], rel=1e-12, abs=1e-12)
        assert (match_up, found, match_down) == want[2:]


def test_shared_ranges_across_passes_and_edits():
    rng = random.Random(41)
    vm, amounts, keys = build(rng)
    vm.recalculate()
    check(vm, amounts, keys)
    # Constants of the ranges change between passes: each pass reads them anew.
    for _ in range(3):
        r = rng.randrange(N)
        amounts[r] = rng.randint(1, 500)
        vm.set_cell(r + 2, 2, amounts[r])
        keys = sorted(set(keys) - {keys[-1]} | {rng.randint(5000, 6000)})
        vm.set_range(f"E2:E{N + 1}", [[k] for k in keys])
        vm.set_range(f"F2:F{N + 1}", [[k] for k in reversed(keys)])
        vm.recalculate()
        check(vm, amounts, keys)


def test_a_formula_inside_the_range_is_read_with_its_new_value():
    rng = random.Random(42)
    vm, amounts, keys = build(rng)
    # B2 becomes a formula over a cell outside the range; its result changes with that cell.
    vm.set_cell(1, 11, 7)
    vm.set_cell_formula(2, 2, "=K1*3")
    amounts[0] = 21
    vm.recalculate()
    check(vm, amounts, keys)
    vm.set_cell(1, 11, 100)
    amounts[0] = 300
    vm.recalculate()
    check(vm, amounts, keys)
