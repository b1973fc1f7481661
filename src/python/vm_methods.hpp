// The methods of the Python class Vm defined outside vm_object.cpp, one file per family:
// execution, copies, budgets, trace and saving (vm_run.cpp); cells and ranges (vm_cells.cpp);
// sheets and structure (vm_sheets.cpp); the snapshot (vm_snapshot.cpp); history,
// transactions, events, names, variables and recalculation (vm_history.cpp). Their entries
// are in the Vm method table of vm_object.cpp.
#pragma once
#include "python/vm_features.hpp"

namespace korvane::python {

// vm_run.cpp
KORVANE_VM_FEATURE_METHOD(m_run);
KORVANE_VM_FEATURE_METHOD(m_run_with_events);
KORVANE_VM_FEATURE_METHOD(m_run_event);
KORVANE_VM_FEATURE_METHOD(m_run_worksheet_change);
KORVANE_VM_FEATURE_METHOD(m_run_and_save);
KORVANE_VM_FEATURE_METHOD(m_fork);
KORVANE_VM_FEATURE_METHOD(m_set_budgets);
KORVANE_VM_FEATURE_METHOD(m_enable_trace);
KORVANE_VM_FEATURE_METHOD(m_take_trace);
// A property getter gets the object and a closure pointer instead of an argument array, so it
// cannot use the method macro and is declared in full. Its entry belongs in the property table
// vm_getset, not among the methods.
PyObject* p_last_termination_class(PyObject* self, void*);
KORVANE_VM_FEATURE_METHOD(m_save_workbook);
KORVANE_VM_FEATURE_METHOD(m_save_workbook_fast);
KORVANE_VM_FEATURE_METHOD(m_set_cancellation);
KORVANE_VM_FEATURE_METHOD(m_set_debug_assert_policy);
// vm_cells.cpp
KORVANE_VM_FEATURE_METHOD(m_cells);
// get_cell, set_cell and set_cell_formula have no sheet parameter and act on the active sheet, so
// a caller makes the right sheet active with set_sheet first; get_range and set_range can name a
// sheet themselves.
KORVANE_VM_FEATURE_METHOD(m_get_cell);
KORVANE_VM_FEATURE_METHOD(m_set_cell);
KORVANE_VM_FEATURE_METHOD(m_get_range);
KORVANE_VM_FEATURE_METHOD(m_set_range);
KORVANE_VM_FEATURE_METHOD(m_get_range_formulas);
KORVANE_VM_FEATURE_METHOD(m_set_cell_formula);
KORVANE_VM_FEATURE_METHOD(m_set_cell_formula_batch);
KORVANE_VM_FEATURE_METHOD(m_iter_rows);
KORVANE_VM_FEATURE_METHOD(m_iter_cols);
KORVANE_VM_FEATURE_METHOD(m_max_row);
KORVANE_VM_FEATURE_METHOD(m_max_column);
KORVANE_VM_FEATURE_METHOD(m_calculate_dimension);
KORVANE_VM_FEATURE_METHOD(m_append_row);
KORVANE_VM_FEATURE_METHOD(m_cells_df);
// vm_sheets.cpp
KORVANE_VM_FEATURE_METHOD(m_get_sheet);
KORVANE_VM_FEATURE_METHOD(m_set_sheet);
KORVANE_VM_FEATURE_METHOD(m_sheet_names);
KORVANE_VM_FEATURE_METHOD(m_active_sheet);
KORVANE_VM_FEATURE_METHOD(m_sheet_state);
KORVANE_VM_FEATURE_METHOD(m_sheet_id);
KORVANE_VM_FEATURE_METHOD(m_sheet_name_for_id);
KORVANE_VM_FEATURE_METHOD(m_copy_sheet);
KORVANE_VM_FEATURE_METHOD(m_move_sheet);
KORVANE_VM_FEATURE_METHOD(m_delete_sheet);
KORVANE_VM_FEATURE_METHOD(m_rename_sheet);
KORVANE_VM_FEATURE_METHOD(m_insert_rows);
KORVANE_VM_FEATURE_METHOD(m_delete_rows);
KORVANE_VM_FEATURE_METHOD(m_insert_cols);
KORVANE_VM_FEATURE_METHOD(m_delete_cols);
KORVANE_VM_FEATURE_METHOD(m_merge_cells);
KORVANE_VM_FEATURE_METHOD(m_unmerge_cells);
KORVANE_VM_FEATURE_METHOD(m_merged_cells);
KORVANE_VM_FEATURE_METHOD(m_hidden_rows);
KORVANE_VM_FEATURE_METHOD(m_hidden_columns);
KORVANE_VM_FEATURE_METHOD(m_set_row_hidden);
KORVANE_VM_FEATURE_METHOD(m_set_column_hidden);
KORVANE_VM_FEATURE_METHOD(m_row_height);
KORVANE_VM_FEATURE_METHOD(m_column_width);
KORVANE_VM_FEATURE_METHOD(m_move_range);
KORVANE_VM_FEATURE_METHOD(m_sort_range);
// vm_snapshot.cpp
KORVANE_VM_FEATURE_METHOD(m_snapshot);
// vm_history.cpp
KORVANE_VM_FEATURE_METHOD(m_undo);
KORVANE_VM_FEATURE_METHOD(m_redo);
// Opens the group of writes that commit_transaction or abort_transaction ends. Beginning and
// aborting can raise RuntimeError, while committing reports a missing transaction by returning
// False, so a caller has to look at that answer.
KORVANE_VM_FEATURE_METHOD(m_begin_transaction);
KORVANE_VM_FEATURE_METHOD(m_commit_transaction);
KORVANE_VM_FEATURE_METHOD(m_abort_transaction);
// The four getters from here on borrow the object shared: from another thread they wait behind a
// long call, and from Python code run inside an exclusive call on the same thread they raise
// RuntimeError.
PyObject* p_can_undo(PyObject* self, void*);
PyObject* p_can_redo(PyObject* self, void*);
PyObject* p_enable_events(PyObject* self, void*);
PyObject* p_workbook_date1904(PyObject* self, void*);
// The setting is read through the property enable_events but written through this method, since
// the property table gives that entry no setter.
KORVANE_VM_FEATURE_METHOD(m_set_enable_events);
KORVANE_VM_FEATURE_METHOD(m_defined_names);
KORVANE_VM_FEATURE_METHOD(m_set_sheet_named_range);
KORVANE_VM_FEATURE_METHOD(m_variables);
KORVANE_VM_FEATURE_METHOD(m_recalculate);

}  // namespace korvane::python
