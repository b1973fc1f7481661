"""`kvtool vba-run`: the JSON of a run, the options, multi-module runs and parse failures."""
import json
import subprocess

import pytest

from conftest import KVTOOL


def vba_run(tmp_path, source, entry, *extra, options=None, files=None):
    path = tmp_path / "main.bas"
    path.write_text(source)
    for name, text in (files or {}).items():
        (tmp_path / name).write_text(text)
    args = [KVTOOL, "vba-run", str(path), entry, *extra]
    if options is not None:
        args += ["--options", json.dumps(options)]
    proc = subprocess.run(args, capture_output=True, text=True, cwd=tmp_path)
    return proc.returncode, json.loads(proc.stdout)


def sub(body):
    return "Sub Main()\n" + body + "\nEnd Sub\n"


RUN_KEYS = {"entry", "ok", "failure", "category", "err", "last_failure", "resolution_failure",
            "argument_failure", "position", "instructions", "debug_print", "msgbox", "trace",
            "variables"}


def test_a_successful_run_and_its_sheets(tmp_path):
    code, out = vba_run(tmp_path, sub("x = 1.5\ns = \"a\"\nDebug.Print x & s"), "main", "--time")
    assert code == 0
    (run,) = out["runs"]
    assert set(run) == RUN_KEYS | {"run_ms"}
    assert run["ok"] and run["failure"] is None and run["category"] is None
    assert run["debug_print"] == ["1.5a"]
    assert run["variables"] == {"s": {"type": "Str", "value": "a"}, "x": {"type": "Float", "value": 1.5}}
    assert run["instructions"] == 3
    assert out["sheets"] == [{"name": "sheet1", "cells": {}}]
    assert out["active_sheet"] == "sheet1"


@pytest.mark.parametrize("source,options,failure,category", [
    (sub("x = 1\ny = 2\nz = 3"), {"max_instructions": 2},
     "BUDGET: VBA instruction limit exceeded (3; maximum is 2)", 6),
    (sub("MsgBox \"hello\""), {"on_msgbox": "error"}, "MsgBox: hello", 3),
    (sub("Debug.Assert 1 = 2"), {"debug_assert": "error"}, "Debug.Assert failed", None),
    (sub("Do\nLoop"), {"cancel_after_polls": 0, "max_instructions": None},
     "CANCELED: VBA execution was canceled", None),
    (sub("Do\nLoop"), {"cancel_after_polls": 2, "max_instructions": None},
     "CANCELED: VBA execution was canceled", None),
])
def test_options_that_end_a_run(tmp_path, source, options, failure, category):
    code, out = vba_run(tmp_path, source, "Main", options=options)
    assert code == 0
    run = out["runs"][0]
    assert run["failure"] == failure
    if category is not None:
        assert run["category"] == category


def test_cancellation_counts_the_polls_it_is_given(tmp_path):
    # The clock is polled at the run's first step and every 256 steps after; the flag raised by
    # the second poll (step 257) is seen at the very next step.
    code, out = vba_run(tmp_path, sub("Do\nn = 1\nLoop"), "Main",
                        options={"cancel_after_polls": 2, "max_instructions": None})
    run = out["runs"][0]
    assert run["failure"] == "CANCELED: VBA execution was canceled"
    assert run["instructions"] == 256 + 2


def test_repeat_keeps_module_variables_and_trace_is_reported(tmp_path):
    source = "Dim n\nSub Main()\nn = n + 1\nDebug.Print n\nEnd Sub\n"
    code, out = vba_run(tmp_path, source, "Main",
                        options={"repeat": 2, "trace": {"execution_id": "e", "source_hash": "h"}})
    assert [r["debug_print"] for r in out["runs"]] == [["1"], ["2"]]
    trace = out["runs"][1]["trace"]
    assert [t["kind"] for t in trace] == ["entry", "statement", "statement", "exit"]
    assert trace[0] == {"sequence": 0, "execution_id": "e", "source_hash": "h", "kind": "entry",
                        "procedure": "main", "span": None, "detail": "Sub main"}


def test_failure_records(tmp_path):
    source = "Sub T(a, b As Date)\nEnd Sub\n" + sub("Dim v(1 To 2)\nOn Error Resume Next\nv(5) = 1\nOn Error GoTo 0\nT 1, \"x\"")
    _, out = vba_run(tmp_path, source, "Main")
    run = out["runs"][0]
    assert run["failure"] == "argument 2 of 't': Type mismatch"
    assert run["argument_failure"] == {"procedure": "t", "parameter": "b", "position": 2,
                                       "message": "argument 2 of 't': Type mismatch"}
    assert run["resolution_failure"] == {"code": "ARRAY_INDEX_OUT_OF_BOUNDS", "name": "v", "index": 5,
                                         "lower": 1, "upper": 2}
    # On Error GoTo 0 cleared Err, as every On Error statement does, so the last failure is the
    # one that ended the run, not the subscript error handled before it.
    assert run["err"]["number"] == 0
    assert run["last_failure"]["number"] == 1004
    assert run["last_failure"]["description"] == "argument 2 of 't': Type mismatch"
    assert source[run["position"]["start"]:run["position"]["end"]].startswith("T 1")


def test_multi_module_run_names_modules(tmp_path):
    main = 'Attribute VB_Name = "Front"\nSub Main()\nHelper 2\nEnd Sub\n'
    lib = "Sub Helper(n)\nDebug.Print n * 10\nEnd Sub\nSub Other()\nDebug.Print \"lib\"\nEnd Sub\n"
    files = {"lib.bas": lib}
    _, out = vba_run(tmp_path, main, "lib.other", "--module", "lib.bas", files=files)
    assert out["runs"][0]["debug_print"] == ["lib"]
    _, out = vba_run(tmp_path, main, "front.main", "--module", "lib.bas", files=files)
    assert out["runs"][0]["debug_print"] == ["20"]
    _, out = vba_run(tmp_path, main, "main.main", "--module", "lib.bas", files=files)
    assert out["runs"][0]["failure"] == "Sub 'main.main' not found"
    # A Public Sub Main in two standard modules: the plain name is ambiguous, the qualified one runs.
    files["lib.bas"] = lib + "Sub Main()\nEnd Sub\n"
    _, out = vba_run(tmp_path, main, "Main", "--module", "lib.bas", files=files)
    assert out["runs"][0]["failure"] == "Ambiguous name detected: Main"
    _, out = vba_run(tmp_path, main, "front.main", "--module", "lib.bas", files=files)
    assert out["runs"][0]["debug_print"] == ["20"]


@pytest.mark.parametrize("source,args", [
    ("Sub Main(\n", []),
    (sub(""), ["--options", "{\"bogus\": 1}"]),
    (sub(""), ["--options", "[1]"]),
])
def test_refused_inputs_print_an_error(tmp_path, source, args):
    code, out = vba_run(tmp_path, source, "Main", *args)
    assert code == 1
    # A source that does not parse also says where it stops parsing.
    assert set(out) == ({"error", "line", "column"} if not args else {"error"})
