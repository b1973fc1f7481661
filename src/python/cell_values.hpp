// The cells of one sheet as Python values, and the number formats that Python dates give the
// cells they are written into.
//
// Reading: a number whose cell carries a date, time or elapsed-time number format reads as a
// datetime object (dated_number_to_py says which); every other value, and a number Python's
// types cannot hold, converts as variant_to_py converts it. Only number cells look their format
// up, a rectangle's formats are walked row by row in the sheet's format map, and the kind of a
// format code is worked out once per distinct code of the read, so a sheet without number
// formats costs nothing more and a formatted one one map step per number cell.
//
// Writing: a cell that takes a date, datetime, time or timedelta and has no number format of its
// own (none, or General) gets the format that shows the value (date_shown_format), so the saved
// file shows a date and reads back as the same Python object.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "python/convert.hpp"

namespace korvane::model {
class Workbook;
class CellStore;
struct Sheet;
}  // namespace korvane::model

namespace korvane::python {

class SheetValues {
public:
    // The sheet `key` of the workbook (a missing sheet has no formats). With
    // `days_as_datetime` a whole day under a date format reads as a datetime at midnight (for
    // DataFrame columns of datetime64).
    SheetValues(const model::Workbook& wb, std::string_view key, bool days_as_datetime = false);
    // The same for a sheet already found (none: no formats).
    SheetValues(const model::Sheet* sheet, bool date1904, bool days_as_datetime = false);

    // One cell's value.
    PyObject* value(uint32_t row, uint32_t col, const types::Variant& v);
    // The lists of a rectangle read from (row, col): one per row, or one per column when
    // `by_columns` (grid[k][i] is then the cell (row + i, col + k)).
    PyObject* grid(const std::vector<std::vector<types::Variant>>& g, uint32_t row, uint32_t col,
                   bool by_columns = false);
    // The lists of the rectangle rows first_row..last_row by first_col..last_col of a store
    // (null store: every value None), one per row, or one per column when `by_columns`. The
    // values go straight from the store into the lists, so a read of a whole sheet holds no
    // copy of its cells beside the Python values.
    PyObject* rect(const model::CellStore* cells, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                   uint32_t last_col, bool by_columns = false);
    // {(row, col): value} of the non-empty cells of a store (null store: {}).
    PyObject* cell_dict(const model::CellStore* cells);

private:
    reader::NumberFormatKind kind_of(const std::string& code);
    reader::NumberFormatKind kind_at(uint32_t row, uint32_t col);
    PyObject* convert(const types::Variant& v, reader::NumberFormatKind kind);

    const std::map<types::CellCoord, std::string>* formats_ = nullptr;
    bool date1904_ = false;
    bool days_as_datetime_ = false;
    const std::string* last_code_ = nullptr;
    reader::NumberFormatKind last_kind_ = reader::NumberFormatKind::Number;
    std::unordered_map<std::string, reader::NumberFormatKind> kinds_;
};

// A cell given a date-like value, and the format that shows it.
struct DatedCell {
    uint32_t row;
    uint32_t col;
    DateShown shown;
};
// Gives each cell that has no number format of its own (none, or General) the format of its
// value.
void give_date_formats(model::Workbook& wb, std::string_view key, const std::vector<DatedCell>& cells);

}  // namespace korvane::python
