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
