"""Atomic publish under SIGKILL: `kvtool write-workbook` writes a package of about 20 MB over an
existing target and is killed at a random moment; the target is always the old file or the new
one, and the next write leaves no temporary file beside it. Two writers racing on one target both
succeed and leave one of their two files.

KORVANE_KILL_TRIALS sets the number of kill trials (default 40; the full check runs a few
hundred)."""
import hashlib
import json
import os
import random
import signal
import subprocess
import time

import pytest

from conftest import KVTOOL

ROWS, COLS = 45000, 10  # about 20 MB of stored, purely numeric worksheet


def make_view(tmp_path, name, seed):
    rng = random.Random(seed)
    grid = tmp_path / f"{name}.tsv"
    with open(grid, "w") as f:
        for _ in range(ROWS):
            f.write("\t".join(repr(rng.random()) for _ in range(COLS)) + "\n")
    view = tmp_path / f"{name}.json"
    view.write_text(json.dumps({"sheets": [{"name": name, "grid": str(grid)}]}))
    return view


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def temps_beside(target):
    return [p.name for p in target.parent.iterdir() if ".korvane-tmp-" in p.name]


def write(view, target):
    return subprocess.run([KVTOOL, "write-workbook", str(view), str(target), "--no-sync"], capture_output=True,
                          text=True)


def test_killed_writers_never_leave_a_partial_target(tmp_path):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    target = out_dir / "book.xlsx"
    views = [make_view(tmp_path, "a", 1), make_view(tmp_path, "b", 2)]
    hashes = []
    for v in views:
        res = write(v, target)
        assert json.loads(res.stdout)["ok"] is True, res.stdout
        hashes.append(digest(target))
    assert hashes[0] != hashes[1]
    assert os.path.getsize(target) > 15_000_000

    # How long one write takes, so that kills land anywhere from start-up to the rename.
    t0 = time.monotonic()
    write(views[0], target)
    duration = time.monotonic() - t0

    rng = random.Random(99)
    trials = int(os.environ.get("KORVANE_KILL_TRIALS", "40"))
    killed = 0
    for i in range(trials):
        current = hashes.index(digest(target))
        view = views[1 - current]
        proc = subprocess.Popen([KVTOOL, "write-workbook", str(view), str(target), "--no-sync"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, duration * 1.1))
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            killed += 1
        proc.wait()
        assert digest(target) in hashes, f"trial {i}: target is neither the old nor the new file"
    assert killed > 0

    # The next write removes the leftovers of the killed writers.
    res = write(views[0], target)
    assert json.loads(res.stdout)["ok"] is True
    assert digest(target) == hashes[0]
    assert temps_beside(target) == []


def test_two_writers_racing_on_one_target(tmp_path):
    target = tmp_path / "race.xlsx"
    views = [make_view(tmp_path, "a", 3), make_view(tmp_path, "b", 4)]
    expected = set()
    for v in views:
        assert json.loads(write(v, target).stdout)["ok"] is True
        expected.add(digest(target))
    for _ in range(3):
        procs = [subprocess.Popen([KVTOOL, "write-workbook", str(v), str(target)], stdout=subprocess.PIPE, text=True)
                 for v in views]
        for p in procs:
            out, _ = p.communicate()
            assert json.loads(out)["ok"] is True, out
        assert digest(target) in expected
        assert temps_beside(target) == []
