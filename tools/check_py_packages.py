"""Exit 0 when every named Python package imports; with --missing, print the missing ones."""
import importlib.util
import sys

IMPORT_NAMES = {"scikit-build-core": "scikit_build_core", "python-calamine": "python_calamine", "levenshtein": "Levenshtein", "pillow": "PIL"}

args = sys.argv[1:]
list_missing = bool(args) and args[0] == "--missing"
if list_missing:
    args = args[1:]
missing = [p for p in args if importlib.util.find_spec(IMPORT_NAMES.get(p, p)) is None]
if list_missing:
    print(" ".join(missing))
sys.exit(1 if missing and not list_missing else 0)
