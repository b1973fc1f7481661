"""Calls that would reach outside the workbook (a process, the file system, the environment, the
registry, code named by a text, a procedure of an external library) are refused by the sandbox the
same way whether the macro writes them as a statement or as a function: the run fails with the
SECURITY text and the termination class policy_blocked, and On Error Resume Next does not hide the
refusal. A workbook written by openpyxl stays as it was."""
import openpyxl
import pytest

import korvane

SECURITY = "SECURITY: blocked external VBA effect: "

REFUSED = [
    # process
    'Shell "calc.exe"', 'x = Shell("calc.exe")', 'Call Shell("calc.exe", 1)', 'AppActivate "x"',
    # environment
    'x = Environ("PATH")', 'x = Environ$("HOME")', 'Debug.Print Environ("HOME")', 'x = Command()',
    # file system
    'x = Dir("C:\\*")', 'x = FileLen("a.txt")', 'x = GetAttr("a.txt")', 'x = FileDateTime("a.txt")',
    'x = CurDir()', 'x = FreeFile()', 'x = EOF(1)', 'x = LOF(1)', 'Kill "a.txt"', 'MkDir "d"',
    'Open "a.txt" For Input As #1',
    # registry
    'x = GetSetting("a", "b", "c")', 'SaveSetting "a", "b", "c", "d"',
    # code by name, macro sheets, external objects
    'x = CallByName(ActiveSheet, "Name", 2)', 'x = ExecuteExcel4Macro("GET.WORKSPACE(1)")',
    'x = Application.ExecuteExcel4Macro("GET.WORKSPACE(1)")', 'Set o = CreateObject("WScript.Shell")',
    'x = GetObject("winmgmts:")',
    # read without parentheses, and qualified by the VBA library
    "x = FreeFile", "x = CurDir", "x = Command$", "If Dir <> \"\" Then x = 1", 'x = VBA.Environ("PATH")',
    'x = VBA.Shell("calc.exe")', 'VBA.Shell "calc.exe"', 'Call VBA.Shell("calc.exe")', "x = VBA.FreeFile",
    "x = VBA.FileSystem.CurDir", 'x = VBA.Interaction.Environ("HOME")', 'Set o = VBA.CreateObject("WScript.Shell")',
    'VBA.Kill "a.txt"',
]


@pytest.mark.parametrize("statement", REFUSED)
def test_refused_calls_end_the_run_as_a_policy_block(statement):
    vm = korvane.Vm()
    # Resume Next does not hide a refusal: the cell after it is never written.
    code = f"Sub Main()\nOn Error Resume Next\n{statement}\nRange(\"A1\").Value = 1\nEnd Sub\n"
    with pytest.raises(RuntimeError) as e:
        vm.run(code, "Main")
    assert str(e.value).startswith(SECURITY)
    assert vm.last_termination_class == "policy_blocked"
    assert vm.get_cell(1, 1) is None


@pytest.mark.parametrize("declare,call", [
    ('Declare PtrSafe Function GetTickCount Lib "kernel32" () As Long', "x = GetTickCount()"),
    ('Private Declare PtrSafe Sub Sleep Lib "kernel32" (ByVal ms As Long)', "Sleep 10"),
    ('Public Declare Sub Sleep Lib "kernel32" (ByVal ms As Long)', "Call Sleep(10)"),
])
def test_procedures_of_external_libraries_are_refused_when_called(declare, call):
    vm = korvane.Vm()
    # Declaring one is harmless: a macro that never calls it runs.
    vm.run(f"{declare}\nSub Quiet()\nRange(\"A1\").Value = 2\nEnd Sub\nSub Main()\n{call}\nEnd Sub\n", "Quiet")
    assert vm.get_cell(1, 1) == 2
    with pytest.raises(RuntimeError) as e:
        vm.run(f"{declare}\nSub Quiet()\nRange(\"A1\").Value = 2\nEnd Sub\nSub Main()\n{call}\nEnd Sub\n", "Main")
    assert str(e.value).startswith(SECURITY)
    assert vm.last_termination_class == "policy_blocked"


def test_a_procedure_of_the_macro_with_a_refused_name_runs():
    vm = korvane.Vm()
    vm.run('Function Dir(p)\nDir = "listed " & p\nEnd Function\nSub Main()\nRange("A1").Value = Dir("x")\nEnd Sub\n',
           "Main")
    assert vm.get_cell(1, 1) == "listed x"


def test_a_refused_call_leaves_a_loaded_workbook_as_it_was(tmp_path):
    src = tmp_path / "in.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = "kept"
    wb.save(src)
    vm = korvane.load_workbook(str(src))
    with pytest.raises(RuntimeError, match="^SECURITY"):
        vm.run('Sub Main()\nRange("A1").Value = Environ("USER")\nEnd Sub\n', "Main")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).active["A1"].value == "kept"


def test_builtins_qualified_by_the_vba_library_are_the_builtins():
    # The qualifier names the built-in itself: what is not refused runs as written without it.
    code = ('Sub Main()\nDim c As New VBA.Collection\nc.Add VBA.Left("abc", 2) & VBA.Strings.UCase("x")\n'
            'Range("A1").Value = c(1)\nRange("A2").Value = VBA.Len("four") + c.Count\nEnd Sub\n')
    assert korvane.run_macro(code, "Main") == {(1, 1): "abX", (2, 1): 5}


SAVE_REFUSAL = ("': a macro may not save or close the workbook file; the workbook stays open as the run left "
                "it, and the caller saves it (save_workbook, run_and_save)")


@pytest.mark.parametrize("statement,failure,termination", [
    # A word inside a member's name is no effect: these are members the interpreter does not model.
    ("Dim x As Object\nx.ClosePrice", "'closeprice' is not supported", "runtime_error"),
    ("Dim x As Object\nx.LastPrice", "'lastprice' is not supported", "runtime_error"),
    ("Dim x As Object\nx.SaveData", "'savedata' is not supported", "runtime_error"),
    ("Dim x As Object\nx.Print", "'print' is not supported", "runtime_error"),
    ('Range("A1").SaveState', "'savestate' is not supported", "runtime_error"),
    # The workbook's own file methods are, however the workbook is named.
    ("ActiveWorkbook.Save", SECURITY + "'activeworkbook.save" + SAVE_REFUSAL, "policy_blocked"),
    ("ThisWorkbook.Close", SECURITY + "'thisworkbook.close" + SAVE_REFUSAL, "policy_blocked"),
    ('ActiveWorkbook.SaveAs "x.xlsx"', SECURITY + "'activeworkbook.saveas" + SAVE_REFUSAL, "policy_blocked"),
    ("Dim wb As Workbook\nSet wb = ActiveWorkbook\nwb.Save", SECURITY + "'wb.save" + SAVE_REFUSAL, "policy_blocked"),
    ('Workbooks("a.xlsx").Close', SECURITY + "'workbooks(...).close" + SAVE_REFUSAL, "policy_blocked"),
    ("With ActiveWorkbook\n.Save\nEnd With", SECURITY + "'.save" + SAVE_REFUSAL, "policy_blocked"),
    # File statements by their keyword.
    ("Close #1", SECURITY + "'close' as a bare statement (no Call keyword or parentheses) is not supported and was "
     "skipped", "policy_blocked"),
])
def test_a_refusal_goes_by_what_the_statement_acts_through(statement, failure, termination):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError) as e:
        vm.run(f"Sub Main()\n{statement}\nEnd Sub\n", "Main")
    assert str(e.value) == failure
    assert vm.last_termination_class == termination


def test_a_message_box_whose_answer_is_read_says_so(tmp_path):
    code = 'Sub Main()\nIf MsgBox("Go?", vbYesNo) = vbYes Then Range("A1").Value = 1\nEnd Sub\n'
    vm = korvane.Vm()
    with pytest.raises(RuntimeError) as e:
        vm.run(code, "Main")
    assert str(e.value).startswith("MsgBox's answer cannot be read: no one answers a message box during a run.")
    assert vm.last_termination_class == "runtime_error" and vm.get_cell(1, 1) is None
    # The prompt is among the run's messages, as a MsgBox statement's is.
    book = tmp_path / "b.xlsx"
    openpyxl.Workbook().save(book)
    assert '"messages":["Go?"]' in korvane.diagnose_macro(code, "Main", str(book))
    # Where every message box fails the run, this one fails as the statement does.
    strict = korvane.Vm(on_msgbox="error")
    with pytest.raises(RuntimeError, match="^MsgBox: Go\\?$"):
        strict.run(code, "Main")
    assert strict.last_termination_class == "policy_blocked"


@pytest.mark.parametrize("read,failure", [
    ('x = InputBox("Name?")', "InputBox is not supported: no one types an answer during a run."),
    ('x = Application.InputBox("Name?")', "InputBox is not supported: no one types an answer during a run."),
    ('Range("A1").Value = Names("Rate").RefersTo',
     "Names(...).refersto is not supported: a macro does not read a defined name's properties"),
    ("x = Application.GetOpenFilename()",
     "Application.Getopenfilename is not supported: it is no worksheet function, and no member of Application"),
])
def test_refusals_of_the_object_model_name_what_is_not_done(read, failure):
    vm = korvane.Vm()
    with pytest.raises(RuntimeError) as e:
        vm.run(f'Sub Main()\nActiveWorkbook.Names.Add "Rate", "=0.5"\n{read}\nEnd Sub\n', "Main")
    assert str(e.value).startswith(failure)
