// Value conversions between Variant and Python objects, the two small classes ExcelError and
// ReadCancellation, and the grid shape check.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/pyref.hpp"
#include "reader/reader.hpp"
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

// The number format a cell needs to show a Python date, datetime, time or timedelta written
// into it, when it has none: yyyy-mm-dd, yyyy-mm-dd h:mm:ss, h:mm:ss and [h]:mm:ss.
enum class DateShown : uint8_t { None, Date, DateTime, Time, Elapsed };
std::string_view date_shown_format(DateShown shown);

// Python value to cell value; false with TypeError "Unsupported cell value type". A refused
// re-entry into a Vm during an attempt is not a conversion failure: its RuntimeError passes
// through. A date, datetime, time or timedelta becomes its serial in the workbook's date system
// (1904 when `date1904`): a date an Integer, the others a Float, `shown` saying which it was;
// a day before the date system's first day, or a datetime or time with a time zone, fails with
// ValueError. pandas' NaT is an empty cell. A text of more than 32,767 characters (UTF-16 units,
// as the file format counts them) fails with ValueError.
bool py_to_variant(PyObject* o, types::Variant& out, DateShown* shown = nullptr, bool date1904 = false);

// A number under a date, time or elapsed-time number format as Python reads it: under a date or
// date-time format datetime.time for a serial of day 0 (a time of day alone), datetime.date for a
// whole day under a format that shows no time of day (and `days_as_datetime` unset), else
// datetime.datetime; under an elapsed-time format datetime.timedelta; all to the millisecond.
// Null without an exception when Python's types cannot hold the value (a negative serial, the
// 29 February 1900 that never was, a day after 9999-12-31, a number that is not finite): the
// caller keeps the number.
PyObject* dated_number_to_py(double serial, reader::NumberFormatKind kind, bool date1904,
                             bool days_as_datetime = false);
// Which calendar a Date's serial counts in: a cell's (serial 1 is 1900-01-01, with the
// phantom 29 February 1900) or VBA's (serial 1 is 1899-12-31, no gap), for the values of VBA
// variables. The two agree from 1900-03-01 on.
enum class DateCalendar : uint8_t { Cells, Vba };
PyObject* variant_to_py(const types::Variant& v, DateCalendar calendar = DateCalendar::Cells);
PyObject* values_to_py(const std::vector<types::Variant>& values, DateCalendar calendar = DateCalendar::Cells);
PyObject* vba_array_to_py(const types::VbaArray& a, std::vector<int64_t>& prefix,
                          DateCalendar calendar = DateCalendar::Cells);
// A streamed row's values: a number whose kind (kinds[i], when kinds is not empty) is a date,
// time or elapsed-time format as dated_number_to_py gives it, everything else as values_to_py.
PyObject* row_values_to_py(const std::vector<types::Variant>& values,
                           const std::vector<reader::NumberFormatKind>& kinds, bool date1904);
PyObject* grid_to_py(const std::vector<std::vector<types::Variant>>& grid);
// None when the lengths form a rows x cols grid, else the failure text.
std::optional<std::string> check_grid_shape(uint32_t rows, uint32_t cols, const std::vector<size_t>& lengths);

// Counter of refused borrows (see py_to_variant).
uint64_t borrow_refusals() noexcept;
void note_borrow_refusal() noexcept;

}  // namespace korvane::python
