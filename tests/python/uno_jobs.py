"""Runs edit jobs in LibreOffice through lo_uno_edits.py, under the system Python that python3-uno
installs into, for the tests that compare korvane's edits with LibreOffice's."""
import json
import shutil
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SYSTEM_PYTHON = "/usr/bin/python3"


def run_uno_jobs(tmp, jobs, timeout=600):
    """Runs `jobs` (see lo_uno_edits.py) in one office whose profile lives in `tmp`; returns one
    result per job, each a dict whose "error" is None when the job ran. The jobs file gets a name
    of its own, so one directory can serve several calls."""
    tmp = Path(tmp)
    spec = tmp / f"jobs{len(list(tmp.glob('jobs*.json')))}.json"
    spec.write_text(json.dumps({"profile": str(tmp / "profile"), "jobs": jobs}))
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / "lo_uno_edits.py"), str(spec)], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)["results"]


def skip_without_uno():
    """Skips the calling test or fixture when LibreOffice or its UNO bridge for the system Python
    is missing (`make deps` installs both)."""
    if not (shutil.which("soffice") or shutil.which("libreoffice")):
        pytest.skip("LibreOffice (soffice) is not installed")
    if subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True).returncode != 0:
        pytest.skip("python3-uno is not installed for the system Python")
