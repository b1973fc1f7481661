"""diagnose_macro: strict runs against small openpyxl workbooks, the JSON document byte for
byte, the failures that are raised, and oracles for the escaping, the source locations and the
sheet-name suggestions."""
import inspect
import json
import pathlib
import random

import openpyxl
import pytest

import korvane


HIDDEN_NOTE = ("The range contains hidden rows or columns. Excel operations using visible cells only may "
               "produce a multi-area range.")


def json_string(text):
    """The document's escaping: quote, backslash, TAB, LF, CR; other controls as \\u00xx; the rest raw."""
    out = ['"']
    for ch in text:
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ord(ch) < 0x20:
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """Several sheets, merged ranges, a protected sheet (the interpreter protects a sheet only through the
    Protect statement), hidden rows and columns."""
    path = tmp_path_factory.mktemp("diagnose") / "book.xlsx"
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for r in range(1, 10):
        for c in range(1, 5):
            data.cell(r, c, r * 10 + c)
    data.merge_cells("F1:G2")
    data.row_dimensions[5].hidden = True
    data.column_dimensions["C"].hidden = True
    report = wb.create_sheet("Report")
    report["A1"] = "total"
    locked = wb.create_sheet("Locked")
    locked["A1"] = 1
    locked.protection.sheet = True
    wb.create_sheet("Summary")
    wb.save(path)
    return str(path)


def diagnose(code, book, macro="Main"):
    text = korvane.diagnose_macro(code, macro, book)
    assert isinstance(text, str)
    json.loads(text)  # every document is well-formed JSON
    return text


def evidence(number, description, source=""):
    return (f',"error_evidence":{{"number":{number},"description":{json_string(description)},'
            f'"source":{json_string(source)},"help_file":"","help_context":0}}')


ROOT_CAUSE_CASES = [
    pytest.param(
        'Sub Main()\n  MsgBox "before"\n  Worksheets("Reprot").Range("A1").Value = 2\nEnd Sub\n',
        '{"schema_version":1,"ok":false,"message":"Sheet \'Reprot\' not found","location":{"file":"<vba>",'
        '"line":3,"column":3},"root_causes":[{"code":"WORKSHEET_NOT_FOUND","certainty":"definite",'
        '"expression":"Worksheets(\\"Reprot\\")","requested":"Reprot","available":["data","locked","report",'
        '"summary"],"suggested":"report","suggestions":["did you mean \'report\'?"]}],"messages":["before"]'
        + evidence(9, "Sheet 'Reprot' not found") + "}",
        id="WORKSHEET_NOT_FOUND-suggested"),
    pytest.param(
        'Sub Main()\n  x = Workbooks("bok.xlsx").Worksheets("Data").Range("A1").Value\nEnd Sub\n',
        '{"schema_version":1,"ok":false,"message":"Workbook \'bok.xlsx\' not found","location":{"file":"<vba>",'
        '"line":2,"column":3},"root_causes":[{"code":"WORKBOOK_NOT_FOUND","certainty":"definite",'
        '"expression":"Workbooks(bok.xlsx)","requested":"bok.xlsx","available":["book.xlsx"],'
        '"suggested":"book.xlsx","suggestions":["did you mean \'book.xlsx\'?"]}],"messages":[]'
        + evidence(1004, "Workbook 'bok.xlsx' not found") + "}",
        id="WORKBOOK_NOT_FOUND"),
    pytest.param(
        'Sub Main()\n  x = Sheets(9).Range("A1").Value\nEnd Sub\n',
        '{"schema_version":1,"ok":false,"message":"Sheet index 9 not found","location":{"file":"<vba>",'
        '"line":2,"column":3},"root_causes":[{"code":"WORKSHEET_NOT_FOUND","certainty":"definite",'
        '"expression":"Worksheets(9)","requested":"9","available":["data","locked","report","summary"],'
        '"suggested":null,"suggestions":["check the available names: data, locked, report, summary"]}],'
        '"messages":[]' + evidence(9, "Sheet index 9 not found") + "}",
        id="WORKSHEET_NOT_FOUND-index"),
    pytest.param(
        'Sub Main()\r\n  Dim arr(0 To 2) As Long\r\n  For i = 0 To 3\r\n    arr(i) = i\r\n  Next i\r\nEnd Sub\r\n',
        '{"schema_version":1,"ok":false,"message":"Subscript out of range","location":{"file":"<vba>",'
        '"line":4,"column":5},"root_causes":[{"code":"ARRAY_INDEX_OUT_OF_BOUNDS","certainty":"definite",'
        '"name":"arr","index":3,"lower":0,"upper":2,"suggestions":["check that \'arr\' is large enough for '
        'index 3 (valid range is 0 To 2)"]}],"messages":[]' + evidence(9, "Subscript out of range") + "}",
        id="ARRAY_INDEX_OUT_OF_BOUNDS"),
]



def failure(message, line, column, cause, messages="[]"):
    """A failure document whose Err copy is the message with number 1004."""
    return ('{"schema_version":1,"ok":false,"message":' + json_string(message) + ',"location":{"file":"<vba>",'
            f'"line":{line},"column":{column}}},"root_causes":[{cause}],"messages":{messages}'
            + evidence(1004, message) + "}")


COPY_AT_2_3 = '"copy_location":{"file":"<vba>","line":2,"column":3}'
SHAPE = "Paste error: shape mismatch (source {}, destination 3x3)"
NON_ANCHOR = "Paste error: destination cell is inside a merged range but isn't its top-left cell"
UNSUPPORTED = "Paste error: multi-area paste is not yet supported by korvane (diagnosed, not executed)"

PASTE_CASES = [
    pytest.param(
        'Sub Main()\n  Range("D6:F7").Copy\n  Range("B12:D14").PasteSpecial\nEnd Sub\n',
        failure(SHAPE.format("2x3"), 3, 3,
                '{"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"D6:F7","source_rows":2,'
                '"source_cols":3,"dest_addr":"B12:D14","dest_rows":3,"dest_cols":3,"transpose":false,'
                + COPY_AT_2_3 + ',"suggestions":["resize the destination to B12:D13","or specify only the top-left '
                'cell B12"]}'),
        id="PASTE_SHAPE_MISMATCH"),
    pytest.param(
        'Sub Main()\n  Range("D6:F7").Copy\n  Range("B12:D14").PasteSpecial Transpose:=True\nEnd Sub\n',
        failure(SHAPE.format("3x2"), 3, 3,
                '{"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"D6:F7","source_rows":2,'
                '"source_cols":3,"dest_addr":"B12:D14","dest_rows":3,"dest_cols":3,"transpose":true,'
                + COPY_AT_2_3 + ',"suggestions":["resize the destination to B12:C14","or specify only the top-left '
                'cell B12"]}'),
        id="PASTE_SHAPE_MISMATCH-transposed"),
    pytest.param(
        'Sub Main()\n  Range("A1").Copy\n  Application.CutCopyMode = False\n  Range("B1").PasteSpecial\nEnd Sub\n',
        failure("Paste error: Clipboard is empty", 4, 3,
                '{"code":"PASTE_WITHOUT_COPY","certainty":"definite","dest_addr":"B1","suggestions":["add a '
                'Range(...).Copy before this Paste, or check whether Application.CutCopyMode was cleared first"]}'),
        id="PASTE_WITHOUT_COPY"),
    pytest.param(
        'Sub Main()\n  Worksheets("Locked").Protect\n  Worksheets("Locked").Range("A1").Value = 2\nEnd Sub\n',
        failure("Cannot edit: sheet 'Locked' is protected", 3, 3,
                '{"code":"SHEET_PROTECTED","certainty":"definite","sheet":"Locked","suggestions":["unprotect the '
                'sheet first: Worksheets(\\"Locked\\").Unprotect"]}'),
        id="SHEET_PROTECTED"),
    pytest.param(
        'Sub Main()\n  MsgBox "m"\n\tRange("A1").Copy\n  Range("G2").PasteSpecial\nEnd Sub\n',
        failure(NON_ANCHOR, 4, 3,
                '{"code":"PASTE_INTO_NON_ANCHOR_MERGED_CELL","certainty":"definite","dest_addr":"G2",'
                '"dest_sheet":"data","merged_range":"F1:G2","copy_location":{"file":"<vba>","line":3,"column":2},'
                '"suggestions":["unmerge F1:G2 before pasting","or paste into its top-left cell F1 instead"]}',
                messages='["m"]'),
        id="PASTE_INTO_NON_ANCHOR_MERGED_CELL"),
    pytest.param(
        'Sub Main()\n  Range("A1:B1").Copy\n  Range("E1:F1").PasteSpecial\nEnd Sub\n',
        failure("Paste error: destination partially overlaps a merged range", 3, 3,
                '{"code":"PASTE_PARTIAL_MERGED_RANGE","certainty":"definite","dest_addr":"E1:F1","dest_sheet":"data",'
                '"conflicts":["F1:G2"],' + COPY_AT_2_3 + ',"suggestions":["unmerge F1:G2 before pasting, or resize '
                'the destination to fully contain it"]}'),
        id="PASTE_PARTIAL_MERGED_RANGE"),
    pytest.param(
        'Sub Main()\n  Range("A1:B2").Copy\n  Range("F1:G2").PasteSpecial\nEnd Sub\n',
        failure("Paste error: source and destination merge layouts differ", 3, 3,
                '{"code":"PASTE_MERGE_LAYOUT_MISMATCH","certainty":"definite","source_addr":"A1:B2",'
                '"source_sheet":"data","dest_addr":"F1:G2","dest_sheet":"data","conflicts":["F1:G2"],' + COPY_AT_2_3
                + ',"suggestions":["unmerge F1:G2 before pasting","or make the source and destination merge layouts '
                'identical"]}'),
        id="PASTE_MERGE_LAYOUT_MISMATCH"),
    pytest.param(
        'Sub Main()\n  Range("A1,A3").Copy\n  Range("E1").PasteSpecial\nEnd Sub\n',
        failure("Paste error: source has 2 disjoint areas but the destination is a single area", 3, 3,
                '{"code":"MULTI_AREA_TO_SINGLE_AREA_PASTE","certainty":"definite","source_areas":[{"address":"A1",'
                '"rows":1,"columns":1},{"address":"A3","rows":1,"columns":1}],"destination_areas":[{"address":"E1",'
                '"rows":1,"columns":1}],"suggestions":["paste each source area separately","copy a contiguous '
                'rectangular range","use destination areas with matching count and shapes"]}'),
        id="MULTI_AREA_TO_SINGLE_AREA_PASTE"),
    pytest.param(
        'Sub Main()\n  Range("A1,A3").Copy\n  Range("E1,E3,E5").PasteSpecial\nEnd Sub\n',
        failure("Paste error: source has 2 areas but destination has 3 areas", 3, 3,
                '{"code":"MULTI_AREA_COUNT_MISMATCH","certainty":"definite","source_areas":[{"address":"A1",'
                '"rows":1,"columns":1},{"address":"A3","rows":1,"columns":1}],"destination_areas":[{"address":"E1",'
                '"rows":1,"columns":1},{"address":"E3","rows":1,"columns":1},{"address":"E5","rows":1,"columns":1}],'
                '"suggestions":["match the destination area count to the source area count","paste each source area '
                'separately"]}'),
        id="MULTI_AREA_COUNT_MISMATCH"),
    pytest.param(
        'Sub Main()\n  Range("A1,A3:A4").Copy\n  Range("E1,E3").PasteSpecial\nEnd Sub\n',
        failure("Paste error: area 2 shape mismatch (source 2x1, destination 1x1)", 3, 3,
                '{"code":"MULTI_AREA_SHAPE_MISMATCH","certainty":"definite","area_index":2,"source_area":{"address":'
                '"A3:A4","rows":2,"columns":1},"destination_area":{"address":"E3","rows":1,"columns":1},'
                '"suggestions":["resize destination area 2 to match the source area\'s shape","paste each source area '
                'separately"]}'),
        id="MULTI_AREA_SHAPE_MISMATCH"),
    pytest.param(
        'Sub Main()\n  Range("A1").Copy\n  Range("E1,E3").PasteSpecial\nEnd Sub\n',
        failure(UNSUPPORTED, 3, 3,
                '{"code":"MULTI_AREA_PASTE_UNSUPPORTED","certainty":"definite","source_areas":[{"address":"A1",'
                '"rows":1,"columns":1}],"destination_areas":[{"address":"E1","rows":1,"columns":1},{"address":"E3",'
                '"rows":1,"columns":1}],"suggestions":["paste each source area separately"]}'),
        id="MULTI_AREA_PASTE_UNSUPPORTED"),
]


@pytest.mark.parametrize("code, want", ROOT_CAUSE_CASES + PASTE_CASES)
def test_root_cause_documents(book, code, want):
    assert diagnose(code, book) == want


def test_copy_over_hidden_cells_is_observed_in_a_successful_run(book):
    code = 'Sub Main()\n  Range("B2:D9").Copy\n  Range("J1").PasteSpecial\n  MsgBox "done"\nEnd Sub\n'
    assert diagnose(code, book) == (
        '{"schema_version":1,"ok":true,"messages":["done"],"observations":[{"code":"RANGE_CONTAINS_HIDDEN_CELLS",'
        '"certainty":"observed","range":{"sheet":"data","address":"B2:D9","rows":8,"columns":3},"visibility":'
        '{"hidden_rows":["5:5"],"hidden_columns":["C:C"],"total_cells":24,"visible_cells":14},"message":'
        + json_string(HIDDEN_NOTE) + "}]}")


def test_successful_run_reports_messages_and_debug_output(book):
    code = ('Sub Main()\n  MsgBox "first"\n  Debug.Print "value: " & Worksheets("Data").Range("B2").Value\n'
            '  MsgBox "tab" & Chr(9) & "quote""" & Chr(1)\nEnd Sub\n')
    assert diagnose(code, book) == (
        '{"schema_version":1,"ok":true,"messages":["first","tab\\tquote\\"\\u0001"],'
        '"debug_output":["value: 22"]}')


def test_success_without_side_channels_is_the_bare_template(book):
    assert diagnose("Sub Main()\n  x = 1\nEnd Sub\n", book) == '{"schema_version":1,"ok":true,"messages":[]}'


def test_option_explicit_accepts_the_names_a_run_reads_without_declaration(book):
    # Constants, a function read bare and the objects a macro reaches by name: the run succeeds,
    # and so does the diagnosis of the same macro; an undeclared name still fails both ways.
    code = ('Option Explicit\nSub Main()\n  Debug.Print xlValues, vbYes, Len(vbCrLf), Timer > 0\n'
            '  Debug.Print ActiveCell.Address, Application.Name, Selection.Address\nEnd Sub\n')
    vm = korvane.load_workbook(book)
    vm.run(code, "Main")
    document = json.loads(diagnose(code, book))
    assert document["ok"] is True
    assert document["debug_output"] == ["-4163\t6\t2\tTrue", "$A$1\tMicrosoft Excel\t$A$1"]
    undeclared = code.replace("xlValues", "xlValuez")
    assert json.loads(diagnose(undeclared, book))["message"] == (
        "Variable 'xlvaluez' used without declaration under Option Explicit")


def test_resume_next_does_not_hide_a_division_by_zero(book):
    code = 'Sub Main()\n  On Error Resume Next\n  x = 1 / 0\n  Range("A1").Value = 5\nEnd Sub\n'
    assert diagnose(code, book) == (
        '{"schema_version":1,"ok":false,"message":"Division by zero","location":{"file":"<vba>","line":3,'
        '"column":3},"root_causes":[],"messages":[]' + evidence(11, "Division by zero") + "}")
    # The ordinary run absorbs the same failure and goes on.
    assert korvane.run_macro(code, "Main") == {(1, 1): 5}


def test_raised_error_and_missing_entry(book):
    raised = diagnose('Sub Main()\n  Err.Raise 513, "Mod", "custom failure"\nEnd Sub\n', book)
    assert raised == (
        '{"schema_version":1,"ok":false,"message":"custom failure","location":{"file":"<vba>","line":2,'
        '"column":3},"root_causes":[],"messages":[]' + evidence(513, "custom failure", "Mod") + "}")
    assert diagnose("Sub Other()\nEnd Sub\n", book) == (
        '{"schema_version":1,"ok":false,"message":"Sub \'Main\' not found","location":null,"root_causes":[],'
        '"messages":[]}')


def test_missing_workbook_raises_oserror():
    with pytest.raises(OSError) as e:
        korvane.diagnose_macro("Sub Main()\nEnd Sub\n", "Main", "/nonexistent/dir/book.xlsx")
    assert type(e.value) is FileNotFoundError and e.value.filename == "/nonexistent/dir/book.xlsx"
    assert e.value.strerror == "cannot read '/nonexistent/dir/book.xlsx': No such file or directory (os error 2)"


def test_unparsable_code_raises_syntaxerror_before_the_path_is_looked_at():
    with pytest.raises(SyntaxError):
        korvane.diagnose_macro("Sub Main(\n", "Main", "/nonexistent/dir/book.xlsx")


def test_syntaxerror_says_where_the_source_stops_parsing_as_run_does():
    code = 'Sub Main()\n n = 3\n Range("A1:A" & n).AutoFilter\nEnd Sub\n'
    with pytest.raises(SyntaxError) as diagnosed:
        korvane.diagnose_macro(code, "Main", "/nonexistent/dir/book.xlsx")
    with pytest.raises(SyntaxError) as ran:
        korvane.Vm().run(code, "Main")
    got = diagnosed.value
    assert (got.msg, got.lineno) == (
        "Range(...).autofilter takes its address as a string literal, not a computed one", 3)
    assert got.text == ' Range("A1:A" & n).AutoFilter' and got.offset > 0
    assert (got.lineno, got.offset, got.text) == (ran.value.lineno, ran.value.offset, ran.value.text)


def test_signature_docstring_and_argument_types(book):
    assert str(inspect.signature(korvane.diagnose_macro)) == "(vba_code, macro_name, workbook_path)"
    assert "strict" in korvane.diagnose_macro.__doc__
    with pytest.raises(TypeError):
        korvane.diagnose_macro("Sub Main()\nEnd Sub\n", "Main", 42)
    with pytest.raises(TypeError):
        korvane.diagnose_macro("Sub Main()\nEnd Sub\n", "Main")
    assert korvane.diagnose_macro(workbook_path=book, macro_name="Main",
                                  vba_code="Sub Main()\nEnd Sub\n") == '{"schema_version":1,"ok":true,"messages":[]}'


def test_kvtool_prints_the_same_document_and_tags_failures(book, kvtool, tmp_path):
    code = ROOT_CAUSE_CASES[0].values[0]
    src = tmp_path / "m.bas"
    src.write_text(code)
    r = kvtool("diagnose", src, "Main", book)
    assert r.returncode == 0
    assert r.stdout == korvane.diagnose_macro(code, "Main", book) + "\n"
    r = kvtool("diagnose", src, "Main", tmp_path / "missing.xlsx")
    assert r.returncode == 1
    assert json.loads(r.stdout) == {
        "error": f"cannot read '{tmp_path / 'missing.xlsx'}': No such file or directory (os error 2)", "kind": "load"}
    src.write_text("Sub Main(\n")
    r = kvtool("diagnose", src, "Main", book)
    assert r.returncode == 1
    assert json.loads(r.stdout)["kind"] == "syntax"


# ---- oracles ---------------------------------------------------------------------------------

ALPHABET = ([chr(c) for c in range(0x20)] + ['"', "\\", "/", "\x7f", "\u2028", "\u2029", "\u00e9", "\u00df",
            "\u4e2d", "\U0001F600", "a", "b", "Z", " ", "'", "&"])


def vba_text_expr(text):
    """A VBA expression that evaluates to text: printable runs as literals, the rest through Chr."""
    parts, run = [], []
    for ch in text:
        if ord(ch) < 0x20 or ch == "\x7f" or ord(ch) > 0xFFFF:
            if run:
                parts.append('"' + "".join(run).replace('"', '""') + '"')
                run = []
            parts.append(f"Chr({ord(ch)})")
        else:
            run.append(ch)
    if run or not parts:
        parts.append('"' + "".join(run).replace('"', '""') + '"')
    return " & ".join(parts)


def test_oracle_random_texts_round_trip_through_the_document(book):
    rng = random.Random(20261214)
    texts = ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))) for _ in range(10_000)]
    for start in range(0, len(texts), 2000):
        chunk = texts[start:start + 2000]
        code = "Sub Main()\n" + "".join(f"  MsgBox {vba_text_expr(t)}\n" for t in chunk) + "End Sub\n"
        doc = diagnose(code, book)
        assert json.loads(doc)["messages"] == chunk
        assert doc == '{"schema_version":1,"ok":true,"messages":[' + ",".join(map(json_string, chunk)) + "]}"


def test_oracle_error_locations_count_lines_and_characters(book):
    rng = random.Random(7)
    fillers = ["x = 1", "' comment \u00e9\u4e2d\U0001F600", "y = \"\u2028 text\"", "", "\t", "z = 2 ' \r tail"]
    for _ in range(150):
        newline = rng.choice(["\n", "\r\n"])
        lines = ["Sub Main()"]
        for _ in range(rng.randint(0, 8)):
            lines.append(rng.choice([" ", "\t", ""]) * rng.randint(0, 3) + rng.choice(fillers).replace("\r", ""))
        indent = rng.choice([" ", "\t"]) * rng.randint(0, 4)
        lines.append(indent + "w = 1 / 0")
        lines.append("End Sub")
        code = newline.join(lines) + newline
        offset = code.index(indent + "w = 1 / 0" + newline, len(lines[0])) + len(indent)
        want_line = code[:offset].count("\n") + 1
        want_col = offset - (code.rfind("\n", 0, offset) + 1) + 1
        loc = json.loads(diagnose(code, book))["location"]
        assert loc == {"file": "<vba>", "line": want_line, "column": want_col}, repr(code)


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def expected_suggestion(requested, candidates):
    name = requested.lower()
    threshold = len(name) // 2 if len(name) > 5 else 2
    best = None
    for c in candidates:
        d = edit_distance(name, c.lower())
        if d <= threshold and (best is None or d < best[0]):
            best = (d, c)
    return best[1] if best else None


def test_oracle_sheet_name_suggestions(tmp_path):
    names = ["Sales", "Sales2024", "Summary", "Costs", "Übersicht", "Q1", "Report Final", "Données"]
    wb = openpyxl.Workbook()
    wb.active.title = names[0]
    for n in names[1:]:
        wb.create_sheet(n)
    path = str(tmp_path / "names.xlsx")
    wb.save(path)
    keys = sorted(n.lower() for n in names)  # the interpreter lists sheet keys in byte order
    rng = random.Random(99)
    letters = "abcdefghijklmnopqrstuvwxyzÄéü0123 "
    checked = 0
    while checked < 200:
        word = list(rng.choice(names))
        for _ in range(rng.randint(1, 4)):
            op = rng.randrange(4)
            pos = rng.randrange(len(word) + 1)
            if op == 0:
                word.insert(pos, rng.choice(letters))
            elif op == 1 and len(word) > 1:
                del word[min(pos, len(word) - 1)]
            elif op == 2 and word:
                word[min(pos, len(word) - 1)] = rng.choice(letters)
            else:
                word = [ch.swapcase() for ch in word]
        requested = "".join(word).strip()
        if not requested or requested.lower() in keys:
            continue
        doc = json.loads(diagnose(f'Sub Main()\n  Worksheets("{requested}").Range("A1").Value = 1\nEnd Sub\n', path))
        (cause,) = doc["root_causes"]
        assert cause["requested"] == requested
        assert cause["available"] == keys
        assert cause["suggested"] == expected_suggestion(requested, keys), requested
        checked += 1
