"""Runs every benchmark of bench/ in turn with this checkout's build and prints their tables.

Each benchmark measures korvane against the peer it names and prints its own table; a bench
that needs a peer this machine lacks says so and is skipped by its own code. A failing bench
is reported and the others still run; the exit status is 1 when any failed.
"""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def main():
    benches = sorted(p for p in (ROOT / "bench").glob("*.py") if p.name != "bench_common.py")
    only = set(sys.argv[1:])
    failed = []
    for bench in benches:
        if only and bench.stem not in only:
            continue
        print(f"== {bench.stem}", flush=True)
        start = time.monotonic()
        proc = subprocess.run([sys.executable, str(bench)], cwd=ROOT, env=os.environ.copy())
        print(f"-- {bench.stem}: exit {proc.returncode}, {time.monotonic() - start:.1f} s", flush=True)
        if proc.returncode != 0:
            failed.append(bench.stem)
    if failed:
        print("failed: " + ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
