"""Exit 0 when every package pinned in a requirements file is installed at its pinned version.

    python3 tools/check_py_packages.py requirements-dev.txt            # exit status only
    python3 tools/check_py_packages.py --missing requirements-dev.txt  # print what differs
"""
import re
import sys
from importlib import metadata


def canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


args = sys.argv[1:]
list_missing = bool(args) and args[0] == "--missing"
if list_missing:
    args = args[1:]
wrong = []
for path in args:
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, version = line.partition("==")
        try:
            have = metadata.version(canonical(name.strip()))
        except metadata.PackageNotFoundError:
            have = None
        if have != version.strip():
            wrong.append(f"{name.strip()}=={version.strip()}")
if list_missing:
    print(" ".join(wrong))
sys.exit(1 if wrong and not list_missing else 0)
