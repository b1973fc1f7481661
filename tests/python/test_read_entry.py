"""The read entry points through kvtool read: format by extension, sheet order, the
external-link policy, the deadline, best-effort and required feature parts, and the summary."""
import json
import shutil
import zipfile

import openpyxl
import pytest

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def read(kvtool, path, *args):
    res = kvtool("read", path, *args)
    return res.returncode, json.loads(res.stdout)


def base_workbook(path, names=("First", "Second", "Third")):
    wb = openpyxl.Workbook()
    for i, name in enumerate(names):
        ws = wb.active if i == 0 else wb.create_sheet()
        ws.title = name
        ws["A1"] = i + 1
    wb.save(path)


def rewrite(src, dst, edit, order=None):
    """Copies a package, passing every part's text through edit(name, data) (None drops it,
    extra parts come from edit(None, None)) and writing the parts in the given order."""
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    out = {}
    for n, data in parts.items():
        new = edit(n, data)
        if new is not None:
            out[n] = new
    out.update(edit(None, None) or {})
    names = order(list(out)) if order else list(out)
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
        for n in names:
            z.writestr(n, out[n])


def test_extension_decides_the_format_in_any_case(tmp_path, kvtool):
    src = tmp_path / "book.xlsx"
    base_workbook(src)
    for name in ("upper.XLSX", "mixed.XlSm"):
        shutil.copy(src, tmp_path / name)
        code, out = read(kvtool, tmp_path / name)
        assert code == 0 and [s["name"] for s in out["sheets"]] == ["First", "Second", "Third"]
    for name in ("book.xls", "noextension", ".xlsx"):
        shutil.copy(src, tmp_path / name)
        code, out = read(kvtool, tmp_path / name)
        assert code == 1 and out == {"error": "unsupported input extension; use .xlsx, .xlsm, or .ods"}


def test_sheet_order_follows_the_workbook_part_not_the_archive(tmp_path, kvtool):
    src = tmp_path / "src.xlsx"
    base_workbook(src)
    dst = tmp_path / "reordered.xlsx"
    # Worksheet parts written last-first, and the workbook part after them.
    rewrite(src, dst, lambda n, d: d, order=lambda names: sorted(names, reverse=True))
    with zipfile.ZipFile(dst) as z:
        assert z.namelist().index("xl/worksheets/sheet3.xml") < z.namelist().index("xl/worksheets/sheet1.xml")
    code, out = read(kvtool, dst)
    assert code == 0
    assert [(s["name"], s["cells"]["A1"]["value"]) for s in out["sheets"]] == [("First", 1), ("Second", 2), ("Third", 3)]


def test_external_link_policy(tmp_path, kvtool):
    src = tmp_path / "src.xlsx"
    base_workbook(src)
    dst = tmp_path / "linked.xlsx"
    link = (f'<Relationship Id="rIdX" Type="{REL}/externalLink" Target="externalLinks/externalLink1.xml"/>'
            '</Relationships>').encode()

    def edit(name, data):
        if name == "xl/_rels/workbook.xml.rels":
            return data.replace(b"</Relationships>", link)
        if name is None:
            return {"xl/externalLinks/externalLink1.xml": "<externalLink/>"}
        return data

    rewrite(src, dst, edit)
    for policy in (None, "preserve", "drop"):
        code, out = read(kvtool, dst, *(["--external-links", policy] if policy else []))
        assert code == 0 and len(out["sheets"]) == 3
    code, out = read(kvtool, dst, "--external-links", "reject")
    assert code == 1
    assert out == {"error": "external workbook links are present and external_links policy is reject"}
    code, _ = read(kvtool, src, "--external-links", "reject")
    assert code == 0


def test_deadline_on_a_large_sheet(tmp_path, kvtool):
    rows = "".join(f'<row r="{r}">' + "".join(f'<c r="{c}{r}"><v>{r}.5</v></c>' for c in "ABCDEFGHIJ") + "</row>"
                   for r in range(1, 30001))
    src = tmp_path / "src.xlsx"
    base_workbook(src, names=("Big",))
    dst = tmp_path / "big.xlsx"
    rewrite(src, dst, lambda n, d: (f'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                                    f'<sheetData>{rows}</sheetData></worksheet>').encode()
            if n == "xl/worksheets/sheet1.xml" else d)
    code, out = read(kvtool, dst, "--timeout-ms", "1")
    assert code == 1 and out == {"error": "READER_TIMEOUT: workbook read exceeded its deadline"}
    code, out = read(kvtool, dst, "--summary")
    assert code == 0 and out["cells"] == 300000
    code, out = read(kvtool, dst, "--max-work-units", "1000")
    assert code == 1 and out["error"].startswith("READER_WORK_BUDGET: workbook read exceeded max_work_units at ")


def deep(root, depth):
    return f"<{root}>" + "<a>" * depth + "</a>" * depth + f"</{root}>"


@pytest.mark.parametrize("oversized", ["table", "comments"])
def test_oversized_table_is_skipped_oversized_comments_fail(tmp_path, kvtool, oversized):
    src = tmp_path / "src.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws.append(["h1", "h2"])
    ws.append([1, 2])
    from openpyxl.comments import Comment
    from openpyxl.worksheet.table import Table
    ws.add_table(Table(displayName="T1", ref="A1:B2"))
    ws["B2"].comment = Comment("a note", "me")
    wb.save(src)
    with zipfile.ZipFile(src) as z:
        names = z.namelist()
    table_part = next(n for n in names if n.startswith("xl/tables/"))
    comments_part = next(n for n in names if n.startswith("xl/comments"))
    target = table_part if oversized == "table" else comments_part
    dst = tmp_path / "over.xlsx"
    rewrite(src, dst, lambda n, d: deep("table" if oversized == "table" else "comments", 1100).encode()
            if n == target else d)
    code, out = read(kvtool, src)
    assert code == 0
    sheet = out["sheets"][0]
    assert [t["name"] for t in sheet["tables"]] == ["T1"] and sheet["comments"][0]["text"] == "a note"
    code, out = read(kvtool, dst)
    if oversized == "table":
        assert code == 0
        sheet = out["sheets"][0]
        assert sheet["tables"] == [] and sheet["comments"][0]["cell"] == "B2"
        assert sheet["cells"]["A2"]["value"] == 1
    else:
        assert code == 1 and out == {"error": f"XML document is nested too deeply: {target} (maximum is 1024)"}


def test_summary_and_sheet_selection(tmp_path, kvtool):
    src = tmp_path / "book.xlsx"
    base_workbook(src)
    code, out = read(kvtool, src, "--summary")
    assert code == 0
    assert out == {"sheets": [{"name": n, "cells": 1, "formulas": 0} for n in ("First", "Second", "Third")],
                   "cells": 3, "formulas": 0, "defined_names": 0}
    code, out = read(kvtool, src, "--sheet", "Second")
    assert code == 0 and [s["name"] for s in out["sheets"]] == ["Second"]
    code, out = read(kvtool, tmp_path / "missing.xlsx")
    assert code == 1 and out["error"] == "No such file or directory (os error 2)"
