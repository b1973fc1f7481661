"""Every path argument takes a str or an os.PathLike, a path holding a NUL character is refused before
the file system sees it, and a failure of the file system raises the OSError subclass Python raises for
it, with errno and filename set."""
import errno
import os
import pathlib

import openpyxl
import pytest

import korvane


class Fs(os.PathLike):
    """A PathLike that is not a pathlib path."""

    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


@pytest.fixture
def book(tmp_path):
    path = tmp_path / "in.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 7
    wb.save(path)
    return path


VBA = 'Sub M()\n Range("A1").Value = 1\nEnd Sub'

# Each call takes the path at the place marked by its argument p.
READS = {
    "load_workbook": lambda p: korvane.load_workbook(p).get_cell(1, 1),
    "open_stream": lambda p: next(iter(korvane.open_stream(p)))[0],
    "StreamReader": lambda p: next(iter(korvane.StreamReader(p)))[0],
    "diagnose_macro": lambda p: '"ok":true' in korvane.diagnose_macro(VBA, "M", p) and 7,
}
WRITES = {
    "save_workbook": lambda vm, p: vm.save_workbook(p),
    "save_workbook_fast": lambda vm, p: vm.save_workbook_fast(p),
    "run_and_save": lambda vm, p: vm.run_and_save(VBA, "M", p),
    "create_stream": lambda vm, p: korvane.create_stream(p).close(),
    "StreamWriter": lambda vm, p: korvane.StreamWriter(p).close(),
    "create_stream_bounded": lambda vm, p: korvane.create_stream_bounded(p).close(),
}
KINDS = [str, pathlib.Path, Fs, os.fsencode]


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("name", READS)
def test_reads_take_path_like(book, name, kind):
    assert READS[name](kind(book)) == 7


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("name", WRITES)
def test_writes_take_path_like(tmp_path, name, kind):
    out = tmp_path / "out.xlsx"
    WRITES[name](korvane.Vm(), kind(out))
    openpyxl.load_workbook(out)


@pytest.mark.parametrize("name", list(READS) + list(WRITES))
def test_nul_in_a_path_is_refused(tmp_path, name):
    # Without the check the extension test would pass and the file system would take the text
    # up to the NUL: out/evil.sh, or a.xlsx.
    target = tmp_path / "evil.sh"
    for bad in (str(target) + "\0.xlsx", pathlib.Path(str(target) + "\0.xlsx"), os.fsencode(target) + b"\0.xlsx"):
        with pytest.raises(ValueError, match="NUL"):
            READS[name](bad) if name in READS else WRITES[name](korvane.Vm(), bad)
    assert not target.exists()


@pytest.mark.parametrize("name", list(READS) + list(WRITES))
def test_other_types_are_type_errors(name):
    with pytest.raises(TypeError, match="must be str, bytes or os.PathLike"):
        READS[name](42) if name in READS else WRITES[name](korvane.Vm(), 42)


def unreadable(tmp_path):
    path = tmp_path / "locked.xlsx"
    openpyxl.Workbook().save(path)
    path.chmod(0)
    return path


@pytest.mark.parametrize("name", READS)
@pytest.mark.parametrize("make,exc,code", [
    (lambda d: d / "missing.xlsx", FileNotFoundError, errno.ENOENT),
    (lambda d: (d / "dir.xlsx").mkdir() or d / "dir.xlsx", IsADirectoryError, errno.EISDIR),
    (unreadable, PermissionError, errno.EACCES),
], ids=["missing", "directory", "no permission"])
def test_read_failures_are_oserror_subclasses(tmp_path, name, make, exc, code):
    path = make(tmp_path)
    if exc is PermissionError and os.geteuid() == 0:
        pytest.skip("root reads every file")
    with pytest.raises(exc) as info:
        READS[name](path)
    assert (info.value.errno, info.value.filename) == (code, str(path))
    assert "os error" in info.value.strerror


@pytest.mark.parametrize("name", WRITES)
def test_write_failures_name_the_file_or_its_directory(tmp_path, name):
    missing = tmp_path / "no such folder" / "out.xlsx"
    with pytest.raises(FileNotFoundError) as info:
        WRITES[name](korvane.Vm(), missing)
    assert (info.value.errno, info.value.filename) == (errno.ENOENT, str(missing.parent))
    assert "cannot create temporary output" in info.value.strerror
    folder = tmp_path / "a folder.xlsx"
    folder.mkdir()
    with pytest.raises(IsADirectoryError) as info:
        WRITES[name](korvane.Vm(), folder)
    assert (info.value.errno, info.value.filename) == (errno.EISDIR, str(folder))
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o500)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError) as info:
            WRITES[name](korvane.Vm(), locked / "out.xlsx")
        assert (info.value.errno, info.value.filename) == (errno.EACCES, str(locked))
    readonly = tmp_path / "readonly.xlsx"
    openpyxl.Workbook().save(readonly)
    readonly.chmod(0o444)
    with pytest.raises(PermissionError) as info:
        WRITES[name](korvane.Vm(), readonly)
    assert (info.value.errno, info.value.filename) == (errno.EACCES, str(readonly))


def test_other_read_failures_stay_plain_oserror(tmp_path):
    text = tmp_path / "data.xlsx"
    text.write_text("a,b\n1,2\n")
    with pytest.raises(OSError) as info:
        korvane.load_workbook(text)
    assert type(info.value) is OSError and info.value.errno is None
    with pytest.raises(OSError, match="unsupported input extension") as info:
        korvane.load_workbook(tmp_path / "data.csv")
    assert type(info.value) is OSError


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
@pytest.mark.parametrize("name", WRITES)
def test_a_new_file_takes_the_umask_mode_and_a_replaced_file_keeps_its_own(tmp_path, name, ext):
    if ext == "ods" and "stream" in name.lower():
        pytest.skip("the stream writer writes .xlsx only")
    old_mask = os.umask(0o022)
    try:
        fresh = tmp_path / f"fresh.{ext}"
        WRITES[name](korvane.Vm(), fresh)
        assert fresh.stat().st_mode & 0o7777 == 0o644
        os.umask(0o077)
        private = tmp_path / f"private.{ext}"
        WRITES[name](korvane.Vm(), private)
        assert private.stat().st_mode & 0o7777 == 0o600
        # A file the caller made keeps the mode they gave it, whatever the umask.
        kept = tmp_path / f"kept.{ext}"
        kept.write_bytes(b"old")
        kept.chmod(0o640)
        WRITES[name](korvane.Vm(), kept)
        assert kept.stat().st_mode & 0o7777 == 0o640
        assert kept.read_bytes() != b"old"
    finally:
        os.umask(old_mask)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(f"{n}.{ext}" for n in ("fresh", "private", "kept"))
