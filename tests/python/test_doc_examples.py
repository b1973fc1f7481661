"""The users' guide holds what it says: every Python example of README.md and docs/*.md runs and prints
what the page shows under it, every link between the pages lands on a heading, and every make target
the pages name exists.

An example is a ```python block; a ```text block right after it is what it prints, byte for byte. An
example runs in a fresh folder of its own that holds `examples/` (the repository's example files) and an
empty `build/`, as the repository root does after a build, so `examples/orders.xlsx` and `build/x.xlsx`
work as written. A line `<!-- fixture: NAME -->` right before a block makes the named file first (see
FIXTURES). A line `<!-- not run: REASON -->` right before a block marks an example that is deliberately
not run; it must still compile, and the reason is shown in the page beside it.
"""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
BLOCK = re.compile(r"(?:<!-- (fixture|not run): ([^>]*?) -->\n)?```python\n(.*?)```(?:\n+```text\n(.*?)```)?", re.S)


def make_workbook_with_legacy_formulas(folder):
    """A workbook as openpyxl writes it: plain formulas without array flags and without stored results."""
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, (q, p) in enumerate([(3, 2.5), (4, 1.5), (5, 2.0)], start=1):
        ws.cell(r, 1, q)
        ws.cell(r, 2, p)
    ws["D2"] = "=A1:A3*10"
    ws["E1"] = "=SUM(A1:A3*B1:B3)"
    wb.save(folder / "legacy.xlsx")


FIXTURES = {"legacy.xlsx": make_workbook_with_legacy_formulas}


def examples():
    found = []
    for page in PAGES:
        text = page.read_text()
        for n, m in enumerate(BLOCK.finditer(text), start=1):
            kind, arg, code, shown = m.groups()
            line = text.count("\n", 0, m.start()) + 1
            found.append(pytest.param(kind, arg, code, shown, id=f"{page.relative_to(ROOT)}:{line}"))
    return found


EXAMPLES = examples()


def environment():
    """The test's environment, with the module's search path made absolute: examples run elsewhere."""
    env = dict(os.environ)
    paths = [os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def test_the_pages_hold_examples():
    pages = {p.id.split(":")[0] for p in EXAMPLES}
    assert {"README.md", "docs/formulas.md", "docs/macros.md", "docs/files.md", "docs/python.md"} <= pages


@pytest.mark.parametrize("kind,arg,code,shown", EXAMPLES)
def test_example_runs_and_prints_what_the_page_shows(kind, arg, code, shown, tmp_path):
    if kind == "not run":
        assert arg.strip(), "a block that is not run says why"
        compile(code, "<example>", "exec")
        return
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    (tmp_path / "build").mkdir()
    if kind == "fixture":
        FIXTURES[arg.strip()](tmp_path)
    res = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         env=environment(), timeout=300)
    assert res.returncode == 0, res.stderr
    if shown is not None:
        assert res.stdout == shown
    else:
        assert res.stdout == "", "an example that prints shows what it prints"


def headings(page):
    """The anchors of a page's headings, as the usual Markdown renderers make them."""
    anchors = set()
    for line in page.read_text().splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return anchors


def test_links_between_the_pages_land_on_headings():
    broken = []
    for page in PAGES:
        for target, anchor in re.findall(r"\]\(((?:docs/)?[\w.]+\.md)?(?:#([\w-]+))?\)", page.read_text()):
            if not target and not anchor:
                continue
            dest = (page.parent / target) if target else page
            if not dest.exists() or (anchor and anchor not in headings(dest)):
                broken.append(f"{page.name}: {target}#{anchor}")
    assert not broken


def test_make_targets_the_pages_name_exist():
    makefile = (ROOT / "Makefile").read_text()
    targets = set(re.findall(r"^([\w-]+):", makefile, re.M))
    named = set()
    for page in PAGES:
        named |= set(re.findall(r"`make ([\w-]+)", page.read_text()))
        named |= set(re.findall(r"^\s+make ([\w-]+)", page.read_text(), re.M))
    assert named and not named - targets, named - targets
