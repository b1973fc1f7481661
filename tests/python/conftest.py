import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
KVTOOL = os.environ.get("KVTOOL", str(ROOT / "build" / "bin" / "kvtool"))


def run_kvtool(*args, input_text=None, check=False):
    """Runs kvtool with the given arguments; returns the CompletedProcess (text mode)."""
    return subprocess.run([KVTOOL, *map(str, args)], input=input_text, capture_output=True,
                          text=True, encoding="utf-8", check=check)


@pytest.fixture(scope="session")
def kvtool():
    if not os.path.exists(KVTOOL):
        pytest.fail(f"kvtool not built at {KVTOOL}")
    return run_kvtool


def vba_number_text(v):
    """The text VBA gives a number (CStr, &, Debug.Print): a Double in at most 15 significant
    digits, in E notation from 1E+15 and below 1E-04 (as C's %.15G lays it out), a whole number
    of 16 digits or more likewise, and -0 as 0."""
    if isinstance(v, int) and not isinstance(v, bool) and abs(v) < 10**15:
        return str(v)
    t = "%.15G" % float(v)
    return "0" if t.startswith("-") and set(t[1:]) <= set("0.") else t
