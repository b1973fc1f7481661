// Value conversions between Variant and Python objects, the two small classes ExcelError and
// ReadCancellation, and the grid shape check.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/pyref.hpp"
#include "reader/read_options.hpp"
#include "types/variant.hpp"
#include "types/vba_array.hpp"

namespace korvane::python {

// The class objects, created by the module's exec slot (null before).
PyTypeObject* excel_error_type();
PyTypeObject* read_cancellation_type();
// Creates both types (once per process) and imports the datetime C API; false with an
// exception set on failure.
bool init_value_types();

// A new ExcelError holding `code`.
PyObject* new_excel_error(std::string_view code);
// The flag of a ReadCancellation (the object must be one).
reader::CancelFlag cancellation_flag(PyObject* o);
bool is_read_cancellation(PyObject* o);

// Python value to cell value; false with TypeError "Unsupported cell value type". A refused
// re-entry into a Vm during an attempt is not a conversion failure: its RuntimeError passes
// through.
bool py_to_variant(PyObject* o, types::Variant& out);
// Which calendar a Date's serial counts in: a cell's (serial 1 is 1900-01-01, with the
// phantom 29 February 1900) or VBA's (serial 1 is 1899-12-31, no gap), for the values of VBA
// variables. The two agree from 1900-03-01 on.
enum class DateCalendar : uint8_t { Cells, Vba };
PyObject* variant_to_py(const types::Variant& v, DateCalendar calendar = DateCalendar::Cells);
PyObject* values_to_py(const std::vector<types::Variant>& values, DateCalendar calendar = DateCalendar::Cells);
PyObject* vba_array_to_py(const types::VbaArray& a, std::vector<int64_t>& prefix,
                          DateCalendar calendar = DateCalendar::Cells);
PyObject* grid_to_py(const std::vector<std::vector<types::Variant>>& grid);
// None when the lengths form a rows x cols grid, else the failure text.
std::optional<std::string> check_grid_shape(uint32_t rows, uint32_t cols, const std::vector<size_t>& lengths);

// Counter of refused borrows (see py_to_variant).
uint64_t borrow_refusals() noexcept;
void note_borrow_refusal() noexcept;

}  // namespace korvane::python
