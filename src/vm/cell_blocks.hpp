// How blocks of cells and VBA arrays meet. Reading a range of several cells gives what VBA
// gives: a two-dimensional array with the bounds (1 To rows, 1 To columns). Writing an array
// into a range distributes it over the cells, so that no cell ever holds an array value.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "types/variant.hpp"
#include "types/vba_array.hpp"

namespace korvane::vm {

// A worksheet array of cell values (Tag::Array with its rows and columns) as a VbaArray with
// the bounds (1 To rows, 1 To columns) and the same row-major elements. An empty array and
// every other value are returned unchanged.
types::Variant vba_block(types::Variant value);
// A cell's value as a macro reads it: every number of a sheet is a Double (a whole number
// read as Long would overflow at Range("A1").Value * 100000), and a date is VBA's Date of the
// same calendar day (cell_date_to_vba); an array's elements likewise.
types::Variant vba_cell_number(types::Variant value);

// What a cell's number format makes of its number when a macro reads Range.Value: a date or
// time format a Date, a currency format (a "$" or a [$sym-locale] symbol) a Currency, anything
// else the Double. Range.Value2 never types the number.
enum class CellFormatKind : uint8_t { Number, Date, Currency };
CellFormatKind cell_format_kind(std::string_view code);
// A cell's number (as vba_cell_number gives it) typed by the kind of its format: the Date of
// the same serial, the Currency of the number; any other value unchanged.
types::Variant typed_cell_number(types::Variant value, CellFormatKind kind);
// A value read through Range.Value2: a Date as the Double of the cell's serial, a Currency as
// its Double; an array's elements likewise; anything else unchanged.
types::Variant value2_of(types::Variant value);

// Cells and VBA count days differently before 1 March 1900: a cell's serial 1 is 1900-01-01
// and its serial 60 the 29 February 1900 that never was; VBA's serial 1 is 1899-12-31, 2 is
// 1900-01-01, and its days run on without a gap. From 1 March 1900 on, and for a time of day
// alone (day 0), the two serials agree.
//
// A VBA Date as the cell value that holds the same calendar day and time: the cell's serial,
// or, for a day before 1900-01-01 that no cell serial names, the date's text (as VBA shows it),
// since a serial would show another day.
types::Variant vba_date_to_cell(double vba_serial);
// A cell's date serial as VBA's serial of the same day (60, the day that never was, as
// 1900-03-01).
double cell_date_to_vba(double cell_serial);

// The values a VBA array stores in a rectangle of rows x cols cells, row by row, as VBA
// distributes it: a two-dimensional array by position, a one-dimensional one (or one without
// dimensions) along each row from its first element; a position beyond the array's extent
// gets #N/A. An array of more than two dimensions, and an element that is itself an array,
// fail with "Type mismatch". The caller has checked that rows x cols cells may be written.
// (A worksheet array keeps the rule of the range write: one value per cell, row by row.)
Result<types::VariantList> spread_vba_array(const types::VbaArray& array, uint64_t rows, uint64_t cols);

// What a one-cell write of `value` stores: the value itself, or the first element of an array
// (#N/A for an array without elements).
Result<types::Variant> single_cell_value(types::Variant value);

}  // namespace korvane::vm
