"""Helpers the benchmarks share: where kvtool is by default, and worksheet column letters."""
import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[1]


def default_kvtool():
    """kvtool from $KVTOOL, else the one in build/bin of this checkout."""
    return os.environ.get("KVTOOL", str(ROOT / "build" / "bin" / "kvtool"))


def col_letters(n):
    """Letters of the 1-based column n: 1 is A, 26 is Z, 27 is AA."""
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s
