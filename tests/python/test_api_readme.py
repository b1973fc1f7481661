"""The README's Python example runs as written, from the repository root."""
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_readme_example_runs(tmp_path):
    text = (ROOT / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) == 1
    (ROOT / "build").mkdir(exist_ok=True)
    res = subprocess.run([sys.executable, "-c", blocks[0]], cwd=ROOT, capture_output=True, text=True,
                         env=dict(os.environ), timeout=120)
    assert res.returncode == 0, res.stderr
    lines = res.stdout.splitlines()
    assert lines[0] == "['orders'] orders"
    assert lines[2] == "55"
    # B2 became 20: the line totals are recalculated before the sum is scaled
    expected = sum(q * p for q, p in [(20, 2.5), (3, 19.9), (40, 0.75), (7, 4.0), (25, 6.2)]) * 0.9
    assert abs(float(lines[3]) - expected) < 1e-9
    assert (ROOT / "build" / "orders-copy.xlsx").exists()
