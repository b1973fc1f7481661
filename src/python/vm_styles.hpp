// Methods of the Python class Vm that style cells, rows and columns and set number formats
// (vm_styles.cpp), and those that read and edit worksheet tables and autofilters
// (vm_tables.cpp). vm_object.cpp lists them in the class's method table.
#pragma once
#include "python/pyref.hpp"
#include "reader/reader.hpp"

namespace korvane::python {

#define KORVANE_VM_METHOD_DECL(fn) PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

KORVANE_VM_METHOD_DECL(m_set_style);
KORVANE_VM_METHOD_DECL(m_set_row_style);
KORVANE_VM_METHOD_DECL(m_set_column_style);
KORVANE_VM_METHOD_DECL(m_copy_style);
KORVANE_VM_METHOD_DECL(m_set_number_format);
KORVANE_VM_METHOD_DECL(m_get_cell_number_format);

KORVANE_VM_METHOD_DECL(m_tables);
KORVANE_VM_METHOD_DECL(m_create_table);
KORVANE_VM_METHOD_DECL(m_edit_table);

KORVANE_VM_METHOD_DECL(m_autofilter);
KORVANE_VM_METHOD_DECL(m_add_autofilter);
KORVANE_VM_METHOD_DECL(m_remove_autofilter);
KORVANE_VM_METHOD_DECL(m_set_equality_filter);
KORVANE_VM_METHOD_DECL(m_set_custom_filter);
KORVANE_VM_METHOD_DECL(m_set_blank_filter);
KORVANE_VM_METHOD_DECL(m_set_top10_filter);
KORVANE_VM_METHOD_DECL(m_set_date_group_filter);
KORVANE_VM_METHOD_DECL(m_clear_filter_column);
KORVANE_VM_METHOD_DECL(m_set_table_equality_filter);
KORVANE_VM_METHOD_DECL(m_set_table_custom_filter);
KORVANE_VM_METHOD_DECL(m_set_table_blank_filter);
KORVANE_VM_METHOD_DECL(m_set_table_top10_filter);
KORVANE_VM_METHOD_DECL(m_set_table_date_group_filter);
KORVANE_VM_METHOD_DECL(m_clear_table_filter_column);

#undef KORVANE_VM_METHOD_DECL

// The dictionary of one filter column: "col_offset", "type", then the fields of its kind.
PyObject* filter_column_to_pydict(const reader::FilterColumn& column);

}  // namespace korvane::python
