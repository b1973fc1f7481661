// Vm methods over the workbook's features: the data-validation rules of a sheet
// (vm_validations.cpp) and the queued edits of charts, drawing shapes and pivot caches, and the
// charts created for the next save (vm_charts.cpp). Their entries are in the Vm method table.
#pragma once
#include "python/pyref.hpp"

namespace korvane::python {

// Declares one method in CPython's fast call form with keywords: args holds the positional values
// followed by the keyword values, nargs counts the positional ones alone, and kwnames is a tuple
// of the keyword names or null. The method table must enter such a function with METH_FASTCALL |
// METH_KEYWORDS, as its FAST macro does, or it would be called with other parameters. For
// add_chart(p, t, c, v, title=x), nargs is 4 and args[4] is x.
#define KORVANE_VM_FEATURE_METHOD(fn) \
    PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

// Data validations.
KORVANE_VM_FEATURE_METHOD(m_data_validations);
KORVANE_VM_FEATURE_METHOD(m_add_data_validation);
// Indexes shift after a removal: with rules 0, 1 and 2, removing 1 makes the old rule 2 the new
// rule 1, so a caller that removes several works from the highest index down.
KORVANE_VM_FEATURE_METHOD(m_remove_data_validation);

// Charts.
KORVANE_VM_FEATURE_METHOD(m_add_chart);
// Takes the part path that add_chart returned, so add_chart has to come first; the chart setters
// below address a chart by its part path too.
KORVANE_VM_FEATURE_METHOD(m_add_chart_series);
KORVANE_VM_FEATURE_METHOD(m_set_chart_title);
KORVANE_VM_FEATURE_METHOD(m_set_chart_axis_title);
KORVANE_VM_FEATURE_METHOD(m_set_chart_style);
KORVANE_VM_FEATURE_METHOD(m_set_chart_legend_position);
KORVANE_VM_FEATURE_METHOD(m_set_chart_legend_overlay);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_formulas);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_name_formula);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_marker_symbol);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_marker_size);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_smooth);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_invert_if_negative);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_deleted);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_cache);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_fill_color);
KORVANE_VM_FEATURE_METHOD(m_set_chart_series_line_color);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_position);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_separator);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_number_format);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_value);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_category);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_series_name);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_percent);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_leader_lines);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_bubble_size);
KORVANE_VM_FEATURE_METHOD(m_set_chart_data_labels_show_legend_key);

// Drawing shapes.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_anchor);
// The shape setters reach a shape by its drawing part and anchor index, not by its name, so a
// queued rename does not change how later calls address it.
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_name);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_description);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_title);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_text);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_text_run);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_hidden);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_rotation);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_flip);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_fill);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_line_color);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_line_width);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_line_dash);
KORVANE_VM_FEATURE_METHOD(m_set_drawing_shape_geometry);

// Pivot caches.
KORVANE_VM_FEATURE_METHOD(m_set_pivot_worksheet_source);
KORVANE_VM_FEATURE_METHOD(m_set_pivot_cache_field_caption);
KORVANE_VM_FEATURE_METHOD(m_set_pivot_cache_refresh_on_load);

}  // namespace korvane::python
