"""Every Python example of the README runs as written, from the repository root, and prints what the
README shows below it."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# A python block, optionally followed by the text block of what it prints.
EXAMPLE = re.compile(r"```python\n(.*?)```(?:\s*```text\n(.*?)```)?", re.S)
EXAMPLES = EXAMPLE.findall((ROOT / "README.md").read_text())


def run(code):
    (ROOT / "build").mkdir(exist_ok=True)
    res = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True,
                         env=dict(os.environ), timeout=300)
    assert res.returncode == 0, res.stderr
    return res.stdout


def test_quick_start_runs():
    code, shown = EXAMPLES[0]
    assert not shown
    lines = run(code).splitlines()
    assert lines[0] == "['Orders'] Orders"
    assert lines[2] == "55"
    # B2 became 20: the line totals are recalculated before the sum is scaled
    expected = sum(q * p for q, p in [(20, 2.5), (3, 19.9), (40, 0.75), (7, 4.0), (25, 6.2)]) * 0.9
    assert abs(float(lines[3]) - expected) < 1e-9
    assert (ROOT / "build" / "orders-copy.xlsx").exists()


@pytest.mark.parametrize("code,shown", [e for e in EXAMPLES[1:]], ids=[f"example{i}" for i in range(1, len(EXAMPLES))])
def test_example_prints_what_the_readme_shows(code, shown):
    assert shown, "every example after the quick start shows its output"
    assert run(code) == shown
