"""Type checkers find korvane's types once it is installed, and the stub is true to the module.

The build's own install rules (those `pip install .` runs through scikit-build-core) install the
package into a fresh virtual environment's site-packages: korvane/ with the extension as its
__init__, __init__.pyi and py.typed. mypy, run by that environment's interpreter, must then find the
types as it finds those of any installed package (PEP 561), check a typed script in strict mode, and
report a wrong use; stubtest compares the stub with the module it imports there. Installing the three
files takes a second, so `make test` runs this against every build. The test is skipped only when the
imported korvane comes from no build folder that can install it and carries no py.typed of its own.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import venv

import pytest

import korvane

TYPED = '''
import datetime
import pathlib

import korvane


def main(folder: pathlib.Path) -> list[str]:
    vm = korvane.Vm(on_msgbox="skip", timeout_ms=1000)
    vm.set_cell(1, 1, datetime.date(2024, 1, 2))
    vm.set_range("A2:B2", [[1, "x"]])
    vm.append_row([datetime.time(6, 30), korvane.ExcelError("#N/A"), None, 2.5, True])
    first = vm.get_cell(1, 1)
    day: datetime.date = first if isinstance(first, datetime.date) else datetime.date.min
    grid = vm.get_range("A1:B2", sheet=vm.sheet_names()[0])
    vm.run("Sub M()\\n Range(\\"C1\\").Value = 3\\nEnd Sub", "M", timeout_ms=1000)
    path = folder / "typed.xlsx"
    vm.save_workbook(path)
    back = korvane.load_workbook(path, sheet=vm.active_sheet(), max_work_units=None)
    cells = back.cells()
    rows = [row for row in korvane.open_stream(str(path), max_rows=10)]
    with korvane.create_stream(folder / "stream.xlsx") as writer:
        writer.append([day, 1, "t"])
    doc: str = korvane.diagnose_macro("Sub M()\\nEnd Sub", "M", path)
    result = korvane.run_macro("Sub M()\\n Range(\\"A1\\").Value = 1\\nEnd Sub", "M")
    try:
        korvane.load_workbook(folder / "missing.xlsx")
    except FileNotFoundError as e:
        missing = str(e.filename)
    return [str(day), str(len(grid)), str(len(cells)), str(len(rows)), doc[:1], str(result[(1, 1)]), missing]


print(main(pathlib.Path(__import__("sys").argv[1])))
'''

WRONG = '''
import korvane

names: int = korvane.Vm().sheet_names()
korvane.load_workbook(42)
'''


def source_build():
    """The build folder the imported module came from (build/python/korvane/__init__*.so)."""
    here = pathlib.Path(korvane.__file__).resolve()
    for up in here.parents[:4]:
        if (up / "CMakeCache.txt").exists():
            return up
    return None


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """An interpreter whose site-packages holds the installed package; also the system packages
    (mypy among them), which come after it on the path."""
    root = tmp_path_factory.mktemp("typed")
    env = root / "env"
    venv.EnvBuilder(system_site_packages=True, with_pip=False, symlinks=True).create(env)
    python = env / "bin" / "python"
    purelib = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                             check=True, capture_output=True, text=True).stdout.strip()
    build = source_build()
    if build is not None:
        cmake = shutil.which("cmake")
        assert cmake, "cmake builds korvane and installs it here"
        subprocess.run([cmake, "--install", str(build), "--component", "python", "--prefix", purelib],
                       check=True, capture_output=True, text=True)
    elif not (pathlib.Path(korvane.__file__).parent / "py.typed").exists():
        pytest.skip("korvane was imported from neither a build folder nor an installed package")
    installed = pathlib.Path(purelib) / "korvane"
    if build is not None:
        assert sorted(p.name for p in installed.iterdir() if not p.name.startswith("__init__.c")) == [
            "__init__.pyi", "py.typed"]
    return root, python


def run(python, *args, cwd):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}  # the installed package only
    return subprocess.run([str(python), *map(str, args)], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


def test_mypy_strict_finds_the_installed_types(site):
    root, python = site
    (root / "typed_use.py").write_text(textwrap.dedent(TYPED))
    found = run(python, "-c", "import korvane; print(korvane.__file__)", cwd=root)
    assert found.returncode == 0 and str(root) in found.stdout, found.stdout + found.stderr
    checked = run(python, "-m", "mypy", "--strict", "--no-incremental", "typed_use.py", cwd=root)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    ran = run(python, "typed_use.py", root, cwd=root)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == str(["2024-01-02", "2", "8", "3", "{", "1", str(root / "missing.xlsx")]) + "\n"
    # A wrong use is reported from the stub, so mypy reads korvane's types and not Any.
    (root / "wrong_use.py").write_text(textwrap.dedent(WRONG))
    wrong = run(python, "-m", "mypy", "--strict", "--no-incremental", "wrong_use.py", cwd=root)
    assert wrong.returncode == 1
    assert 'Incompatible types in assignment (expression has type "list[str]", variable has type "int")' in wrong.stdout
    assert 'Argument 1 to "load_workbook" has incompatible type "int"' in wrong.stdout


def test_stub_is_true_to_the_module(site):
    root, python = site
    checked = run(python, "-m", "mypy.stubtest", "korvane", cwd=root)
    assert checked.returncode == 0, checked.stdout + checked.stderr
