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
