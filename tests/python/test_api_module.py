"""Module functions, signatures, argument conversion, borrows, ExcelError, ReadCancellation."""
import inspect
import pathlib
import pydoc
import struct

import numpy
import openpyxl
import pytest

import korvane

SIGNATURES = {
    korvane.hello: "()",
    korvane.load_workbook: "(path, sheet=None, on_msgbox='skip', max_work_units=None, timeout_ms=None, "
                           "cancellation=None, external_links='preserve')",
    korvane.run_macro: "(vba_code, macro_name, on_msgbox='skip', timeout_ms=None)",
    korvane.Vm: "(on_msgbox='skip', timeout_ms=None)",
    korvane.ExcelError: "(code)",
    korvane.ReadCancellation: "()",
}

VM_METHODS = {
    "run": "(vba_code, macro_name, timeout_ms=None)",
    "run_with_events": "(vba_code, macro_name, timeout_ms=None)",
    "run_event": "(vba_code, event_name, timeout_ms=None)",
    "run_worksheet_change": "(vba_code, target_address, timeout_ms=None)",
    "run_and_save": "(vba_code, macro_name, output_path, timeout_ms=None)",
    "fork": "()",
    "set_budgets": "(max_instructions=10000000, max_call_depth=256, max_string_bytes=16777216, "
                   "max_array_elements=10000000, max_cells=5000000, max_memory_bytes=1073741824)",
    "enable_trace": "(execution_id, source_hash, max_events=4096, max_bytes=262144)",
    "take_trace": "()",
    "save_workbook": "(path)",
    "save_workbook_fast": "(path)",
    "set_cancellation": "(cancellation)",
    "set_debug_assert_policy": "(policy)",
    "cells": "()",
    "get_cell": "(row, col)",
    "set_cell": "(row, col, value, trigger_events=False)",
    "get_range": "(addr, sheet=None)",
    "set_range": "(addr, values, sheet=None)",
    "get_range_formulas": "(addr, sheet=None)",
    "set_cell_formula": "(row, col, formula)",
    "set_cell_formula_batch": "(formulas)",
    "iter_rows": "(min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)",
    "iter_cols": "(min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)",
    "max_row": "(sheet=None)",
    "max_column": "(sheet=None)",
    "calculate_dimension": "(sheet=None)",
    "append_row": "(values, sheet=None)",
    "cells_df": "()",
    "get_sheet": "(name)",
    "set_sheet": "(name, index=None)",
    "sheet_names": "()",
    "active_sheet": "()",
    "sheet_state": "(name)",
    "sheet_id": "(name)",
    "sheet_name_for_id": "(sheet_id)",
    "copy_sheet": "(source_name, new_name)",
    "move_sheet": "(name, new_index)",
    "delete_sheet": "(name)",
    "rename_sheet": "(old_name, new_name)",
    "insert_rows": "(idx, amount=1, sheet=None)",
    "delete_rows": "(idx, amount=1, sheet=None)",
    "insert_cols": "(idx, amount=1, sheet=None)",
    "delete_cols": "(idx, amount=1, sheet=None)",
    "merge_cells": "(addr, sheet=None)",
    "unmerge_cells": "(addr, sheet=None)",
    "merged_cells": "(sheet=None)",
    "hidden_rows": "(sheet=None)",
    "hidden_columns": "(sheet=None)",
    "set_row_hidden": "(row, hidden=True, sheet=None)",
    "set_column_hidden": "(col, hidden=True, sheet=None)",
    "row_height": "(row, sheet=None)",
    "column_width": "(col, sheet=None)",
    "set_style": "(addr, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None)",
    "set_row_style": "(row, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None)",
    "set_column_style": "(col, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None)",
    "copy_style": "(source, dest, sheet=None)",
    "set_number_format": "(addr, format_code, sheet=None)",
    "get_cell_number_format": "(row, col)",
    "tables": "(sheet=None)",
    "create_table": "(ref, sheet=None, name=None, display_name=None, style_name=None)",
    "edit_table": "(name, sheet=None, display_name=None, ref=None, style_name=None, totals_row_shown=None, "
                  "add_columns=None, remove_columns=None)",
    "autofilter": "(sheet=None)",
    "add_autofilter": "(ref, sheet=None)",
    "remove_autofilter": "(sheet=None)",
    "set_equality_filter": "(col_offset, values, sheet=None)",
    "set_custom_filter": "(col_offset, operator, value, and_=True, operator2=None, value2=None, sheet=None)",
    "set_blank_filter": "(col_offset, sheet=None)",
    "set_top10_filter": "(col_offset, val, top=True, percent=False, sheet=None)",
    "set_date_group_filter": "(col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping='day', sheet=None)",
    "clear_filter_column": "(col_offset, sheet=None)",
    "set_table_equality_filter": "(table_name, col_offset, values, sheet=None)",
    "set_table_custom_filter": "(table_name, col_offset, operator, value, and_=True, operator2=None, value2=None, "
                               "sheet=None)",
    "set_table_blank_filter": "(table_name, col_offset, sheet=None)",
    "set_table_top10_filter": "(table_name, col_offset, val, top=True, percent=False, sheet=None)",
    "set_table_date_group_filter": "(table_name, col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping='day', sheet=None)",
    "clear_table_filter_column": "(table_name, col_offset, sheet=None)",
    "move_range": "(addr, rows=0, cols=0, sheet=None)",
    "sort_range": "(addr, key_col, descending=False, header=False, sheet=None)",
    "snapshot": "(include_formulas=False, include_dependencies=False)",
    "undo": "()",
    "redo": "()",
    "begin_transaction": "()",
    "commit_transaction": "()",
    "abort_transaction": "()",
    "set_enable_events": "(enabled)",
    "defined_names": "()",
    "set_sheet_named_range": "(sheet, name, address)",
    "variables": "()",
    "recalculate": "()",
    "data_validations": "(sheet=None)",
    "add_data_validation": "(sqref, validation_type, operator=None, formula1=None, formula2=None, allow_blank=True, "
                           "prompt_title=None, prompt=None, error_style=None, error_title=None, error=None, "
                           "sheet=None)",
    "remove_data_validation": "(index, sheet=None)",
    "add_chart": "(drawing_part, chart_type, categories, values, title=None, from_row=1, from_col=1, to_row=15, "
                 "to_col=8)",
    "add_chart_series": "(chart_part, categories, values, title)",
    "set_chart_title": "(chart_part, text)",
    "set_chart_axis_title": "(chart_part, axis_index, text)",
    "set_chart_style": "(chart_part, style)",
    "set_chart_legend_position": "(chart_part, position)",
    "set_chart_legend_overlay": "(chart_part, overlay)",
    "set_chart_series_formulas": "(chart_part, series_index, categories, values)",
    "set_chart_series_name_formula": "(chart_part, series_index, name_formula)",
    "set_chart_series_marker_symbol": "(chart_part, series_index, symbol)",
    "set_chart_series_marker_size": "(chart_part, series_index, size)",
    "set_chart_series_smooth": "(chart_part, series_index, smooth)",
    "set_chart_series_invert_if_negative": "(chart_part, series_index, enabled)",
    "set_chart_series_deleted": "(chart_part, series_index, deleted)",
    "set_chart_series_cache": "(chart_part, series_index, categories, values)",
    "set_chart_series_fill_color": "(chart_part, series_index, color)",
    "set_chart_series_line_color": "(chart_part, series_index, color)",
    "set_chart_data_labels_position": "(chart_part, position)",
    "set_chart_data_labels_separator": "(chart_part, separator)",
    "set_chart_data_labels_number_format": "(chart_part, number_format)",
    **{f"set_chart_data_labels_{f}": f"(chart_part, {f})"
       for f in ("show_value", "show_category", "show_series_name", "show_percent", "show_leader_lines",
                 "show_bubble_size", "show_legend_key")},
    "set_drawing_anchor": "(drawing_part, anchor_index, from_row, from_col, to_row, to_col)",
    "set_drawing_shape_name": "(drawing_part, anchor_index, name)",
    "set_drawing_shape_description": "(drawing_part, anchor_index, description)",
    "set_drawing_shape_title": "(drawing_part, anchor_index, title)",
    "set_drawing_shape_text": "(drawing_part, anchor_index, text)",
    "set_drawing_shape_text_run": "(drawing_part, anchor_index, run_index, text)",
    "set_drawing_shape_hidden": "(drawing_part, anchor_index, hidden)",
    "set_drawing_shape_rotation": "(drawing_part, anchor_index, degrees)",
    "set_drawing_shape_flip": "(drawing_part, anchor_index, flip_horizontal, flip_vertical)",
    "set_drawing_shape_fill": "(drawing_part, anchor_index, color)",
    "set_drawing_shape_line_color": "(drawing_part, anchor_index, color)",
    "set_drawing_shape_line_width": "(drawing_part, anchor_index, width_points)",
    "set_drawing_shape_line_dash": "(drawing_part, anchor_index, dash)",
    "set_drawing_shape_geometry": "(drawing_part, anchor_index, preset)",
    "set_pivot_worksheet_source": "(cache_part, sheet, reference)",
    "set_pivot_cache_field_caption": "(cache_part, field_index, caption)",
    "set_pivot_cache_refresh_on_load": "(cache_part, enabled)",
}
VM_PROPERTIES = ["last_termination_class", "can_undo", "can_redo", "enable_events", "workbook_date1904"]


@pytest.mark.parametrize("fn,text", SIGNATURES.items(), ids=lambda x: getattr(x, "__name__", x))
def test_function_and_class_signatures(fn, text):
    assert str(inspect.signature(fn)) == text


@pytest.mark.parametrize("name,text", VM_METHODS.items())
def test_vm_method_signatures_bound_and_unbound(name, text):
    unbound = str(inspect.signature(getattr(korvane.Vm, name)))
    assert unbound == ("(self, /)" if text == "()" else "(self, /, " + text[1:])
    assert str(inspect.signature(getattr(korvane.Vm(), name))) == text


def test_vm_properties_and_help_text():
    v = korvane.Vm()
    for p in VM_PROPERTIES:
        assert isinstance(inspect.getattr_static(korvane.Vm, p), type(korvane.Vm.can_undo))
        with pytest.raises(AttributeError):
            setattr(v, p, 1)
    doc = pydoc.render_doc(korvane.Vm, renderer=pydoc.plaintext)
    assert "run(self, /, vba_code, macro_name, timeout_ms=None)" in doc
    assert "set_cell(self, /, row, col, value, trigger_events=False)" in doc


def test_stub_agrees_with_runtime():
    import ast
    stub = pathlib.Path(korvane.__file__).with_name("__init__.pyi")
    if not stub.exists():
        stub = pathlib.Path(__file__).resolve().parents[2] / "src" / "python" / "korvane.pyi"
    tree = ast.parse(stub.read_text())
    top = {n.name: n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    assert set(top) == {n for n in vars(korvane) if not n.startswith("_")}
    vm_stub = {n.name for n in top["Vm"].body if isinstance(n, ast.FunctionDef)} - {"__new__"}
    assert vm_stub == set(VM_METHODS) | set(VM_PROPERTIES)
    for fn in top["Vm"].body:
        if isinstance(fn, ast.FunctionDef) and fn.name in VM_METHODS:
            params = [a.arg for a in fn.args.args[1:]]
            runtime = list(inspect.signature(getattr(korvane.Vm(), fn.name)).parameters)
            assert params == runtime, fn.name


def test_hello_and_internal_error():
    assert korvane.hello().startswith("Hello from korvane")
    assert issubclass(korvane.InternalError, RuntimeError)
    assert korvane.InternalError.__qualname__ == "InternalError"
    assert korvane.InternalError.__module__ == "korvane"


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


@pytest.mark.parametrize("call,exc,word", [
    (lambda v: v.get_cell(-1, 1), OverflowError, "row"),
    (lambda v: v.get_cell(2**32, 1), OverflowError, "row"),
    (lambda v: v.run("", "M", timeout_ms=2**64), OverflowError, "timeout_ms"),
    (lambda v: v.run("", "M", timeout_ms=-1), OverflowError, "timeout_ms"),
    (lambda v: v.get_cell(1.0, 1), TypeError, "row"),
    (lambda v: v.set_cell(1, 1, 5, trigger_events=1), TypeError, "trigger_events"),
    (lambda v: v.get_range(5), TypeError, "addr"),
    (lambda v: v.set_budgets(max_cells="x"), TypeError, "max_cells"),
    (lambda v: v.enable_trace("a", "b", max_events=None), TypeError, "max_events"),
    (lambda v: v.iter_rows(min_row=None), TypeError, "min_row"),
    (lambda v: v.get_cell(1, 1, 1), TypeError, "positional"),
    (lambda v: v.get_cell(1, col=1, colour=2), TypeError, "colour"),
    (lambda v: v.get_cell(1), TypeError, "col"),
    (lambda v: v.set_sheet_named_range("sheet1", None, "A1"), TypeError, "name"),
    (lambda v: v.set_cancellation(object()), TypeError, "cancellation"),
    (lambda v: v.set_cancellation(), TypeError, "cancellation"),
    (lambda v: korvane.load_workbook(3), TypeError, "path"),
    (lambda v: korvane.run_macro("", "M", on_msgbox=None), TypeError, "on_msgbox"),
])
def test_argument_conversion_failures(call, exc, word):
    with pytest.raises(exc, match=word):
        call(korvane.Vm())


def test_argument_conversion_accepts_index_bool_and_numpy_bool():
    v = korvane.Vm()
    v.set_cell(True, Index(2), 7)  # True is 1 for an int parameter
    assert v.get_cell(1, 2) == 7
    assert v.get_cell(numpy.int64(1), numpy.uint8(2)) == 7
    v.set_row_hidden(3, hidden=numpy.bool_(True))
    assert v.hidden_rows() == [3]
    v.set_row_hidden(3, numpy.bool_(False))
    assert v.hidden_rows() == []


def test_reentry_during_conversion_is_refused_and_changes_nothing():
    v = korvane.Vm()

    class Sneaky:
        def __index__(self):
            v.get_cell(1, 1)
            return 1

        def __float__(self):
            v.get_cell(1, 1)
            return 1.0

    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        v.set_cell(Sneaky(), 1, 5)
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        v.set_cell(1, 1, Sneaky())
    assert v.cells() == {}

    class Writer:
        def __iter__(self):
            v.set_cell(1, 1, 9)
            return iter([1])

    v.set_cell(1, 1, 3)
    # an exclusive borrow held while Python code asks for another
    with pytest.raises(RuntimeError, match="Already borrowed"):
        v.set_range("A1", [Writer()])
    assert v.get_cell(1, 1) == 3


# ---- ExcelError and ReadCancellation ---------------------------------------------------------

def test_excel_error_value_semantics():
    e = korvane.ExcelError("#N/A")
    assert e.code == "#N/A" and str(e) == "#N/A"
    assert repr(korvane.ExcelError("#DIV/0!")) == "ExcelError('#DIV/0!')"
    assert e == korvane.ExcelError("#N/A") and e != korvane.ExcelError("#REF!")
    assert (e == "#N/A") is False and (e != "#N/A") is True
    assert len({e, korvane.ExcelError("#N/A")}) == 1
    assert hash(korvane.ExcelError("#NULL!")) == 6
    with pytest.raises(TypeError):
        e < korvane.ExcelError("#REF!")
    with pytest.raises(TypeError, match="code"):
        korvane.ExcelError(5)
    with pytest.raises(AttributeError):
        e.code = "#REF!"


def test_read_cancellation_fails_every_load(tmp_path):
    path = tmp_path / "a.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.save(path)
    c = korvane.ReadCancellation()
    alias = c
    assert c.cancelled is False
    assert c.cancel() is None
    assert alias.cancelled is True
    for _ in range(2):
        with pytest.raises(OSError, match="READER_CANCELED:"):
            korvane.load_workbook(str(path), cancellation=c)
    with pytest.raises(TypeError):
        korvane.ReadCancellation(1)


# ---- load_workbook and run_macro --------------------------------------------------------------

@pytest.fixture
def book(tmp_path):
    path = tmp_path / "book.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1
    ws["B2"] = "x"
    wb.create_sheet("Other")["C3"] = 2.5
    wb.save(path)
    return str(path)


@pytest.mark.parametrize("kwargs,exc,text", [
    ({"external_links": "none"}, ValueError, "external_links must be 'preserve', 'reject', or 'drop'"),
    ({"max_work_units": 0, "timeout_ms": 0}, ValueError, "max_work_units must be greater than zero"),
    ({"timeout_ms": 0}, ValueError, "read timeout_ms must be greater than zero"),
    ({"sheet": "Missing"}, ValueError, "Sheet 'missing' not found"),
])
def test_load_workbook_argument_failures(book, kwargs, exc, text):
    with pytest.raises(exc) as e:
        korvane.load_workbook(book, **kwargs)
    assert str(e.value) == text


def test_load_workbook_checks_links_before_the_file_and_reports_reader_failures(tmp_path):
    with pytest.raises(ValueError, match="external_links"):
        korvane.load_workbook(str(tmp_path / "nope.xlsx"), external_links="none")
    with pytest.raises(OSError):
        korvane.load_workbook(str(tmp_path / "nope.xlsx"))
    with pytest.raises(OSError, match="unsupported input extension"):
        korvane.load_workbook(str(tmp_path / "a.csv"))


def compound_document(*names):
    """An OLE compound document, as Office writes a password-protected workbook or a .xls: the header,
    one directory sector holding the stream names and one allocation-table sector."""
    head = bytearray(512)
    head[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<H", head, 30, 9)  # 512-byte sectors
    struct.pack_into("<I", head, 48, 0)  # the directory starts in sector 0
    struct.pack_into("<109I", head, 76, 1, *[0xFFFFFFFF] * 108)  # the allocation table is sector 1
    directory = bytearray(512)
    for i, name in enumerate(names):
        raw = name.encode("utf-16-le")
        directory[128 * i:128 * i + len(raw)] = raw
        struct.pack_into("<H", directory, 128 * i + 64, len(raw) + 2)
    fat = struct.pack("<2I", 0xFFFFFFFE, 0xFFFFFFFD) + b"\xff" * 504
    return bytes(head + directory + fat)


NOT_A_WORKBOOK = [
    ("empty.xlsx", b"", "invalid ZIP archive: the file is empty"),
    ("data.xlsx", b"Name,Amount\nWidget,12\n", "invalid ZIP archive: end of central directory record not found; "
     "the file holds plain text (such as CSV), not a workbook package"),
    ("locked.xlsx", compound_document("Root Entry", "EncryptionInfo", "EncryptedPackage"),
     "not a ZIP archive: the file is a password-protected (encrypted) workbook; save it without a password to read it"),
    ("old.xlsx", compound_document("Root Entry", "Workbook"),
     "not a ZIP archive: the file is a workbook in the old binary .xls format; save it as .xlsx to read it"),
    ("old.ods", compound_document("Root Entry", "Workbook"),
     "not a ZIP archive: the file is a workbook in the old binary .xls format; save it as .xlsx to read it"),
]


@pytest.mark.parametrize("name,data,text", NOT_A_WORKBOOK, ids=[c[0] for c in NOT_A_WORKBOOK])
def test_a_file_that_is_no_workbook_says_what_it_is(tmp_path, name, data, text):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(OSError) as e:
        korvane.load_workbook(str(path))
    assert str(e.value) == f"cannot read '{path}': {text}"
    with pytest.raises(OSError) as e:
        korvane.diagnose_macro("Sub M()\nEnd Sub", "M", str(path))
    assert text in str(e.value)
    if name.endswith(".xlsx"):
        with pytest.raises(OSError) as e:
            korvane.open_stream(str(path))
        assert str(e.value) == text


def test_load_workbook_options(book):
    v = korvane.load_workbook(book, external_links="Reject", on_msgbox="ERROR", sheet="OTHER")
    assert v.active_sheet() == "Other" and v.cells() == {(3, 3): 2.5}
    assert v.last_termination_class is None
    with pytest.raises(RuntimeError, match="MsgBox"):  # the policy takes any letter case
        v.run('Sub M()\nMsgBox "hi"\nEnd Sub', "M")
    assert v.last_termination_class == "policy_blocked"
    v = korvane.load_workbook(book)
    assert v.active_sheet() == "Data" and v.cells() == {(1, 1): 1, (2, 2): "x"}


def test_run_macro():
    assert korvane.run_macro("Sub M()\nDim x\nx = 1\nEnd Sub", "M") == {}
    with pytest.raises(ValueError, match="timeout_ms must be greater than zero"):
        korvane.run_macro("Sub M(", "M", timeout_ms=0)
    with pytest.raises(SyntaxError):
        korvane.run_macro("Sub M(", "M")
    with pytest.raises(TimeoutError, match="^TIMEOUT:"):
        korvane.run_macro("Sub M()\nDo\nLoop\nEnd Sub", "M", timeout_ms=5)
    with pytest.raises(RuntimeError, match="^MsgBox: x"):
        korvane.run_macro('Sub M()\nMsgBox "x"\nEnd Sub', "M", on_msgbox="error")
