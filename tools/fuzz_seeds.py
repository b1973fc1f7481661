"""Writes the seed corpus of every fuzz target of tests/fuzz from the project's own files.

Usage: python3 tools/fuzz_seeds.py OUT_DIR [TARGET ...]

The seeds come from the workbooks and VBA modules that the repository keeps (examples/, in/,
out/, tests/), so that each target starts from inputs of the shape it reads rather than from
nothing: the packages themselves for the ZIP reader, their XML parts for the scanner, the
feature readers, the rewriters and the row stream, their formulas and the formulas that the
modules write for the formula parser, and the modules for the VBA targets. Each target's
input layout (a few leading bytes that choose options, then the text) is kept: see the
target's own source. The committed inputs of tests/fuzz/seeds/<target>/ (earlier findings)
are added as they are. OUT_DIR/<target>/ is emptied and written anew, for the targets named
(every target when none is).
"""
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile
from xml.sax.saxutils import unescape

ROOT = pathlib.Path(__file__).resolve().parents[1]
PACKAGE_SUFFIXES = (".xlsx", ".xlsm", ".ods")
MODULE_SUFFIXES = (".bas", ".cls")
XML_ESCAPES = {"&quot;": '"', "&apos;": "'", "&#13;": "\r", "&#10;": "\n", "&#9;": "\t"}


def tracked_files():
    """The repository's files as git lists them (every file below ROOT without git)."""
    try:
        out = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
        return [ROOT / p for p in out.decode().split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        return [p for p in ROOT.rglob("*") if p.is_file() and ".git" not in p.parts]


def package_parts(path):
    """(name, bytes) of every XML part of a package; nothing when it is no readable ZIP."""
    try:
        with zipfile.ZipFile(path) as z:
            return [(i.filename, z.read(i)) for i in z.infolist()
                    if i.filename.endswith((".xml", ".rels")) and i.file_size <= 1 << 20]
    except (zipfile.BadZipFile, OSError):
        return []


def formulas_of(parts, modules):
    """Formula texts: the f elements of the worksheet parts and the "=..." texts of modules."""
    found = set()
    for name, data in parts:
        if "worksheets/" in name:
            for m in re.finditer(rb"<(?:\w+:)?f(?:\s[^>]*)?>(.*?)</(?:\w+:)?f>", data, re.S):
                found.add(unescape(m.group(1).decode("utf-8", "replace"), XML_ESCAPES))
    for text in modules:
        for m in re.finditer(r'"(=[^"\r\n]*(?:""[^"\r\n]*)*)"', text):
            found.add(m.group(1).replace('""', '"'))
    return sorted(f for f in found if f)


class Corpus:
    def __init__(self, out, targets):
        self.out = out
        self.targets = set(targets)

    def add(self, target, data):
        if target not in self.targets:
            return
        folder = self.out / target
        folder.mkdir(parents=True, exist_ok=True)
        (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    only = set(sys.argv[2:])
    files = tracked_files()
    packages = [p for p in files if p.suffix.lower() in PACKAGE_SUFFIXES]
    module_paths = [p for p in files if p.suffix.lower() in MODULE_SUFFIXES]
    modules = [p.read_text(encoding="utf-8", errors="replace") for p in module_paths]
    parts = [part for p in packages for part in package_parts(p)]

    targets = sorted(p.stem for p in (ROOT / "tests" / "fuzz").glob("*.cpp"))
    if only - set(targets):
        sys.exit(f"fuzz_seeds: no such target: {', '.join(sorted(only - set(targets)))}")
    if only:
        targets = sorted(only)
    for t in targets:
        shutil.rmtree(out / t, ignore_errors=True)
    c = Corpus(out, targets)

    for p in packages:
        data = p.read_bytes()
        c.add("zip_reader", b"\x00" + data)      # the package as it is
        c.add("zip_reader", b"\x01" + data[:4096])  # contents of a written, then damaged, archive
    for name, data in parts:
        c.add("xml_scanner", data)
        c.add("reader_features", data)
        c.add("rewrite_parts", bytes(range(64)) + data)
        if name.endswith((".rels", "styles.xml")) or "workbook.xml" in name:
            c.add("writer_styles_relationships", b"\x05" + data)
        if "worksheets/" in name and name.endswith(".xml"):
            c.add("stream_rows", b"\x40\x10\x07" + data)
            c.add("stream_rows", b"\xff\xff\x60" + data)
    for f in formulas_of(parts, modules):
        raw = f.encode()
        c.add("formula_parser", b"\x00" * 8 + raw)
        c.add("formula_parser", b"\x03\x01\x05\x02\x01\x02\x03\x04" + raw)
    for text in modules:
        raw = text.encode()
        c.add("vba_module", raw)
        c.add("vba_run", raw)
        for mode in range(5):
            c.add("vba_expr", bytes([mode]) + raw)

    committed = ROOT / "tests" / "fuzz" / "seeds"
    if committed.is_dir():
        for folder in committed.iterdir():
            for f in folder.iterdir():
                if f.is_file():
                    c.add(folder.name, f.read_bytes())

    for t in targets:
        n = len(list((out / t).glob("*"))) if (out / t).is_dir() else 0
        if n == 0:
            sys.exit(f"fuzz_seeds: no seed for {t}")
        print(f"{t}: {n} seeds")


if __name__ == "__main__":
    main()
