"""A macro that does not parse: SyntaxError keeps the parser's message and says where the source
stops parsing (lineno and offset, 1-based, within the code given, and the line's text); kvtool
vba-parse and vba-run print the same line and column beside the message."""
import json
import subprocess

import pytest

import korvane
from conftest import KVTOOL

CASES = [
    # (source, message, line, column)
    ("Sub Main()\nx = (1 + 2\nEnd Sub\n", "expected RParen, got Newline", 2, 11),
    ("Sub Main()\r\n  s = \"\u00e9\u00e9\" & (1\r\nEnd Sub", "expected RParen, got Newline", 2, 16),
    ("Sub Main()\n    y = #2/30/2024#\nEnd Sub\n", "invalid date literal: #2/30/2024#", 2, 9),
    ("Sub Main\nEnd Sub\n", "expected LParen, got Newline", 1, 9),
    ("Sub Main()\nx = 1\n", "expected 'end', got Eof", 3, 1),
]


@pytest.mark.parametrize("source,message,line,column", CASES)
def test_syntax_error_carries_line_and_offset(source, message, line, column):
    for run in (lambda: korvane.Vm().run(source, "Main"), lambda: korvane.run_macro(source, "Main")):
        with pytest.raises(SyntaxError) as info:
            run()
        e = info.value
        assert e.msg == message
        assert (e.lineno, e.offset) == (line, column)
        lines = source.replace("\r\n", "\n").split("\n")
        assert e.text == lines[line - 1]


@pytest.mark.parametrize("source,message,line,column", CASES)
def test_kvtool_prints_line_and_column(tmp_path, source, message, line, column):
    path = tmp_path / "m.bas"
    path.write_bytes(source.encode())
    parsed = subprocess.run([KVTOOL, "vba-parse", str(path)], capture_output=True, text=True)
    assert parsed.returncode == 1
    assert json.loads(parsed.stdout) == {"ok": False, "error": message, "line": line, "column": column}
    ran = subprocess.run([KVTOOL, "vba-run", str(path), "Main"], capture_output=True, text=True)
    assert ran.returncode == 1
    assert json.loads(ran.stdout) == {"error": message, "line": line, "column": column}


def test_a_failure_without_a_position_keeps_the_plain_form(tmp_path):
    source = "Sub Main()\nx = 1\nEnd Sub\n" + "x" * 1025 + "\n"
    with pytest.raises(SyntaxError) as info:
        korvane.Vm().run(source, "Main")
    assert info.value.msg.startswith("VBA identifier is too long (1025 characters")
    assert info.value.lineno == 4 and info.value.offset == 1
    big = "Sub Main()\n" + "x = 1\n" * 800_000 + "End Sub\n"
    with pytest.raises(SyntaxError) as info:
        korvane.Vm().run(big, "Main")
    assert info.value.lineno is None
    assert str(info.value).startswith("VBA source is too long")
