"""Atomic publish of `kvtool save` under SIGKILL: a loaded workbook gets one cell edit and is
saved over the previous output, killed at a random moment; the target is always the old file
or the new one, and the next save leaves no temporary file beside it.

KORVANE_KILL_TRIALS sets the number of kill trials (default 20)."""
import hashlib
import json
import os
import random
import signal
import subprocess
import time

from conftest import KVTOOL

ROWS, COLS = 20000, 10


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def temps_beside(target):
    return [p.name for p in target.parent.iterdir() if ".korvane-tmp-" in p.name]


def save_cmd(src, target, ops):
    return [KVTOOL, "save", str(src), str(target), "--ops", str(ops), "--fast"]


def test_killed_saves_never_leave_a_partial_target(tmp_path):
    rng = random.Random(5)
    grid = tmp_path / "grid.tsv"
    with open(grid, "w") as f:
        for _ in range(ROWS):
            f.write("\t".join(repr(rng.random()) for _ in range(COLS)) + "\n")
    ops_grid = tmp_path / "grid.json"
    ops_grid.write_text(json.dumps([{"op": "write_grid", "cell": "A1", "file": str(grid)}]))
    src = tmp_path / "src.xlsx"
    res = subprocess.run([KVTOOL, "save", "-", str(src), "--ops", str(ops_grid)], capture_output=True, text=True)
    assert json.loads(res.stdout)["ok"] is True, res.stdout

    edits = []
    for value in (1, 2):
        ops = tmp_path / f"edit{value}.json"
        ops.write_text(json.dumps([{"op": "set_cell", "cell": "A1", "value": value}]))
        edits.append(ops)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    target = out_dir / "book.xlsx"
    hashes = []
    for ops in edits:
        res = subprocess.run(save_cmd(src, target, ops), capture_output=True, text=True)
        assert json.loads(res.stdout)["ok"] is True, res.stdout
        hashes.append(digest(target))
    assert hashes[0] != hashes[1]

    t0 = time.monotonic()
    subprocess.run(save_cmd(src, target, edits[1]), capture_output=True)
    duration = time.monotonic() - t0

    trials = int(os.environ.get("KORVANE_KILL_TRIALS", "20"))
    killed = 0
    for i in range(trials):
        current = hashes.index(digest(target))
        proc = subprocess.Popen(save_cmd(src, target, edits[1 - current]), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, duration * 1.1))
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            killed += 1
        proc.wait()
        assert digest(target) in hashes, f"trial {i}: target is neither the old nor the new file"
    assert killed > 0

    # The next save clears what killed saves left behind.
    res = subprocess.run(save_cmd(src, target, edits[0]), capture_output=True, text=True)
    assert json.loads(res.stdout)["ok"] is True, res.stdout
    assert digest(target) == hashes[0]
    assert temps_beside(target) == []
