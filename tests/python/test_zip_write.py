"""Archives written by the ZIP writer (`kvtool zip-write`) read back with Python's zipfile byte
for byte and pass `unzip -t`; a raw copy keeps the stored form of the source entry."""
import json
import random
import shutil
import struct
import subprocess
import zipfile

import pytest


def raw_bytes(path, info):
    """The compressed bytes of an entry, found through its local header."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


@pytest.fixture
def payloads(tmp_path):
    rng = random.Random(7)
    files = {
        "xml": "".join(f'<row r="{i}"><c><v>{rng.random()}</v></c></row>' for i in range(20000)).encode(),
        "binary": rng.randbytes(150000),
        "empty": b"",
        "small": "héllo wörld".encode(),
    }
    paths = {}
    for key, data in files.items():
        p = tmp_path / f"{key}.bin"
        p.write_bytes(data)
        paths[key] = (p, data)
    return paths


def test_written_archive_reads_back(kvtool, tmp_path, payloads):
    out = tmp_path / "out.zip"
    entries = [  # (option, entry name, payload key, expected method)
        ("--stored", "mimetype", "small", zipfile.ZIP_STORED),
        ("--deflate", "xl/workbook.xml", "xml", zipfile.ZIP_DEFLATED),
        ("--stream", "xl/worksheets/sheet1.xml", "xml", zipfile.ZIP_DEFLATED),
        ("--stream-stored", "xl/worksheets/sheet2.xml", "binary", zipfile.ZIP_STORED),
        ("--deflate", "xl/media/image1.png", "binary", zipfile.ZIP_DEFLATED),
        ("--deflate", "empty.xml", "empty", zipfile.ZIP_DEFLATED),
        ("--stored", "docs/naïve ünïcode.txt", "small", zipfile.ZIP_STORED),
    ]
    args = []
    for option, name, key, _ in entries:
        args += [option, f"{name}={payloads[key][0]}"]
    result = kvtool("zip-write", out, *args)
    assert json.loads(result.stdout) == {"ok": True, "bytes": out.stat().st_size}, result.stdout

    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None
        infos = z.infolist()
        assert [i.filename for i in infos] == [e[1] for e in entries]
        for info, (_, name, key, method) in zip(infos, entries):
            assert z.read(info) == payloads[key][1], name
            assert info.compress_type == method, name
            assert info.date_time == (1980, 1, 1, 0, 0, 0)
            assert info.external_attr >> 16 == 0o100644
            assert info.flag_bits & 0x08 == 0  # sizes are in the local header, no descriptor
    if shutil.which("unzip") is None:
        pytest.fail("unzip is not installed (make deps installs it)")
    check = subprocess.run(["unzip", "-t", str(out)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "No errors detected" in check.stdout


def test_raw_copy_keeps_method_crc_and_bytes(kvtool, tmp_path, payloads):
    src = tmp_path / "src.zip"
    with zipfile.ZipFile(src, "w") as z:
        z.writestr(zipfile.ZipInfo("xl/media/blob.bin", (2001, 2, 3, 4, 5, 6)), payloads["binary"][1],
                   compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
        z.writestr(zipfile.ZipInfo("xl/charts/chart1.xml", (2020, 12, 31, 23, 59, 58)), payloads["xml"][1],
                   compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
        z.writestr(zipfile.ZipInfo("keep.txt"), payloads["small"][1], compress_type=zipfile.ZIP_STORED)
    out = tmp_path / "out.zip"
    result = kvtool("zip-write", out, "--deflate", f"first.xml={payloads['xml'][0]}",
                    "--copy-from", src, "xl/charts/chart1.xml", "--copy-from", src, "xl/media/blob.bin",
                    "--copy-from", src, "keep.txt")
    assert json.loads(result.stdout)["ok"] is True, result.stdout
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        assert b.testzip() is None
        for name in ("xl/charts/chart1.xml", "xl/media/blob.bin", "keep.txt"):
            s, d = a.getinfo(name), b.getinfo(name)
            fields = ("compress_type", "CRC", "compress_size", "file_size", "date_time")
            assert [getattr(d, f) for f in fields] == [getattr(s, f) for f in fields], name
            assert raw_bytes(out, d) == raw_bytes(src, s), name
            assert b.read(name) == a.read(name)
    check = subprocess.run(["unzip", "-t", str(out)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout

    missing = kvtool("zip-write", tmp_path / "m.zip", "--copy-from", src, "absent.xml")
    assert json.loads(missing.stdout) == {"error": "specified file not found in archive"}


def test_writer_refuses_duplicate_names(kvtool, tmp_path, payloads):
    result = kvtool("zip-write", tmp_path / "d.zip", "--stored", f"a.xml={payloads['small'][0]}",
                    "--deflate", f"a.xml={payloads['small'][0]}")
    assert json.loads(result.stdout) == {"error": "ZIP archive already has an entry named a.xml"}
