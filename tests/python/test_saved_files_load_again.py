"""What korvane saves, korvane loads again: a sheet of many distinct texts and a sheet at the cell
limit save and load, and an edit that would take a sheet past that limit is refused, so that no save
writes a file that a load refuses.

The workbooks here are large, so each test runs in a child process whose address space is capped:
a fault that makes it grow cannot take the machine."""
import os
import resource
import subprocess
import sys
import textwrap

import korvane

# Address space of a child: Python, the module and two workbooks of 5,000,000 cells take under
# 1 GiB; four times that leaves room for the threads a save and a load start.
ADDRESS_SPACE_CAP = 4 << 30


def run_capped(code, tmp_path):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_CAP, ADDRESS_SPACE_CAP))

    script = "import korvane\n" + textwrap.dedent(code)
    # The child imports the module this process imported, whatever its working directory.
    env = dict(os.environ)
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(korvane.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([package_dir] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                          preexec_fn=cap, env=env, timeout=1200)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.split("\n")[:-1]


def test_a_sheet_of_many_distinct_texts_saves_and_loads_again(tmp_path):
    # 500,001 texts make more than 1,000,000 elements in the shared-string part.
    out = run_capped("""
        n = 500_001
        vm = korvane.Vm()
        vm.set_range(f"A1:A{n}", [[f"text {i}"] for i in range(n)])
        vm.save_workbook("texts.xlsx")
        back = korvane.load_workbook("texts.xlsx")
        print(back.get_cell(1, 1), back.get_cell(n, 1), back.max_row())
        # A save of the loaded workbook reads its shared strings again.
        back.set_cell(1, 2, "more")
        back.save_workbook("again.xlsx")
        print(korvane.load_workbook("again.xlsx").get_cell(n, 1))
        rows = list(korvane.open_stream("again.xlsx"))
        print(len(rows), rows[-1])
    """, tmp_path)
    assert out == ["text 0 text 500000 500001", "text 500000", "500001 ['text 500000']"]


def test_an_edit_past_the_cells_of_a_sheet_is_refused_and_a_full_sheet_saves_and_loads(tmp_path):
    out = run_capped("""
        vm = korvane.Vm()
        vm.set_budgets(max_cells=None)
        vm.set_range("A1:E1000000", [[r, r, r, r, r] for r in range(1_000_000)])
        for name, edit in [
            ("set_cell", lambda: vm.set_cell(1, 6, 1)),
            ("set_range", lambda: vm.set_range("F1:F2", [[1], [2]])),
            ("set_cell_formula", lambda: vm.set_cell_formula(1, 6, "=1")),
            ("append_row", lambda: vm.append_row([1])),
        ]:
            try:
                edit()
                print(name, "stored")
            except ValueError as e:
                print(name, e)
        try:
            vm.run('Sub M()\\n Range("F1").Value = 1\\nEnd Sub', "M")
        except RuntimeError as e:
            print("macro", e)
        # Cells already stored take new values.
        vm.set_range("A1:B1", [["x", "y"]])
        vm.set_cell_formula(2, 1, "=E1000000+1")
        vm.save_workbook("full.xlsx")
        back = korvane.load_workbook("full.xlsx")
        print(back.get_cell(1, 1), back.get_cell(2, 1), back.get_cell(1_000_000, 5), back.get_cell(1, 6))
    """, tmp_path)
    refusal = "sheet has too many cells: sheet1 ({}; maximum is 5000000)"
    assert out == [
        "set_cell " + refusal.format(5000001),
        "set_range " + refusal.format(5000002),
        "set_cell_formula " + refusal.format(5000001),
        "append_row " + refusal.format(5000001),
        "macro " + refusal.format(5000001),
        "x 1000000 999999 None",
    ]
