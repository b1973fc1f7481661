/*
 * Turns stored cell values into Python objects, reading a number as a date or time when the number
 * format of its cell says so. Single values, grids, rectangles and dictionaries share one cached
 * classification of format codes. A SheetValues object points into the sheet's format map, so the
 * sheet must outlive it with its formats unchanged. give_date_formats works the other way and puts
 * formats on cells marked as dates.
 */
#include "python/cell_values.hpp"

#include "model/cell_store.hpp"
#include "model/workbook.hpp"
#include "python/vm_binding.hpp"

namespace korvane::python {

using reader::NumberFormatKind;
using types::CellCoord;
using types::Variant;

namespace {

bool is_number(const Variant& v) { return v.is_integer() || v.is_float(); }

double number_of(const Variant& v) { return v.is_integer() ? double(v.as_integer()) : v.as_float(); }

// An explicit "General" counts as no format, the same as a missing entry.
bool has_own_format(const model::Sheet& s, CellCoord at) {
    auto it = s.number_formats.find(at);
    return it != s.number_formats.end() && it->second != "General";
}

}  // namespace

SheetValues::SheetValues(const model::Workbook& wb, std::string_view key, bool days_as_datetime)
    : SheetValues(wb.sheet(key), wb.date1904, days_as_datetime) {}

SheetValues::SheetValues(const model::Sheet* sheet, bool date1904, bool days_as_datetime)
    : date1904_(date1904), days_as_datetime_(days_as_datetime) {
    // A null sheet is accepted, and an empty map is treated like no map, so later calls can skip
    // the lookups.
    if (sheet && !sheet->number_formats.empty()) formats_ = &sheet->number_formats;
}

NumberFormatKind SheetValues::kind_of(const std::string& code) {
    // Neighbouring cells mostly share one code; the others are remembered by their text.
    if (last_code_ == &code || (last_code_ && *last_code_ == code)) return last_kind_;
    auto it = kinds_.find(code);
    if (it == kinds_.end()) it = kinds_.emplace(code, reader::classify_number_format(code).kind).first;
    // The address is kept, not a copy, which lets the first comparison above recognize the same
    // map entry without reading its text.
    last_code_ = &code;
    last_kind_ = it->second;
    return last_kind_;
}

NumberFormatKind SheetValues::kind_at(uint32_t row, uint32_t col) {
    if (!formats_) return NumberFormatKind::Number;
    auto it = formats_->find(CellCoord{row, col});
    return it == formats_->end() ? NumberFormatKind::Number : kind_of(it->second);
}

PyObject* SheetValues::convert(const Variant& v, NumberFormatKind kind) {
    if (kind != NumberFormatKind::Number && is_number(v)) {
        // Null without a pending exception means the number has no date form; it then falls
        // through to the plain conversion.
        if (PyObject* o = dated_number_to_py(number_of(v), kind, date1904_, days_as_datetime_)) return o;
        if (PyErr_Occurred()) return nullptr;
    }
    return variant_to_py(v);
}

PyObject* SheetValues::value(uint32_t row, uint32_t col, const Variant& v) {
    return convert(v, is_number(v) ? kind_at(row, col) : NumberFormatKind::Number);
}

// `row` and `col` are the sheet position of g[0][0]. By columns, g[i][k] is the cell at row + k,
// col + i: with row 10 and col 1, g[2][3] is row 13, column 3.
PyObject* SheetValues::grid(const std::vector<std::vector<Variant>>& g, uint32_t row, uint32_t col, bool by_columns) {
    if (!formats_) return grid_to_py(g);
    PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(g.size())));
    if (!outer) return nullptr;
    for (size_t i = 0; i < g.size(); ++i) {
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(g[i].size())));
        if (!list) return nullptr;
        // Along a row, the row's formats are walked in step with the values.
        auto it = by_columns ? formats_->end() : formats_->lower_bound(CellCoord{uint32_t(row + i), col});
        for (size_t k = 0; k < g[i].size(); ++k) {
            const Variant& v = g[i][k];
            NumberFormatKind kind = NumberFormatKind::Number;
            if (by_columns) {
                if (is_number(v)) kind = kind_at(uint32_t(row + k), uint32_t(col + i));
            } else {
                // `it` moves forward past formats left of this cell and never back, so the walk
                // needs a map ordered by row, then column.
                const CellCoord at{uint32_t(row + i), uint32_t(col + k)};
                while (it != formats_->end() && it->first < at) ++it;
                if (it != formats_->end() && it->first == at && is_number(v)) kind = kind_of(it->second);
            }
            PyObject* item = convert(v, kind);
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
        }
        PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), list.release());
    }
    return outer.release();
}

PyObject* SheetValues::rect(const model::CellStore* cells, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                            uint32_t last_col, bool by_columns) {
    // Both ends are included: rows 2 to 4 give 4 - 2 + 1 = 3. The last row or column must not be
    // below the first, or the count wraps.
    const size_t rows = size_t(last_row) - first_row + 1, cols = size_t(last_col) - first_col + 1;
    const size_t outer_n = by_columns ? cols : rows, inner_n = by_columns ? rows : cols;
    PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(outer_n)));
    if (!outer) return nullptr;
    for (size_t i = 0; i < outer_n; ++i) {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(inner_n));
        if (!list) return nullptr;
        // Cells that are empty or not visited keep this None; a slot left null must not reach
        // Python code.
        for (size_t k = 0; k < inner_n; ++k) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), Py_NewRef(Py_None));
        PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), list);
    }
    if (!cells) return outer.release();
    bool ok = true;
    cells->visit_rect(first_row, first_col, last_row, last_col, [&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        if (cell.value.is_empty()) return true;
        PyObject* item = value(r, c, cell.value);
        // The failure is carried out of the callback in `ok`, since its own result just tells the
        // visit whether to go on.
        if (!item) {
            ok = false;
            return false;
        }
        const size_t i = r - first_row, k = c - first_col;
        PyObject* list = PyList_GET_ITEM(outer.get(), static_cast<Py_ssize_t>(by_columns ? k : i));
        const Py_ssize_t at = static_cast<Py_ssize_t>(by_columns ? i : k);
        // PyList_SET_ITEM does not release what it overwrites, so the old None is fetched first
        // and dropped by hand.
        PyObject* old = PyList_GET_ITEM(list, at);
        PyList_SET_ITEM(list, at, item);
        Py_DECREF(old);
        return true;
    });
    if (!ok) return nullptr;
    return outer.release();
}

PyObject* SheetValues::cell_dict(const model::CellStore* cells) {
    PyRef d = PyRef::steal(PyDict_New());
    // Without cells this is an empty dict; if PyDict_New failed it is null with the exception set.
    if (!d || !cells) return d.release();
    bool ok = true;
    cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        // The callback returns nothing and cannot end the walk, so after a failure the remaining
        // cells are passed over without further Python calls.
        if (!ok || cell.value.is_empty()) return;
        PyRef k = PyRef::steal(coord_key(r, c));
        // Numbers go in plain here; the pass over the formats replaces those that turn out to be
        // dates, under the same key.
        PyRef v = PyRef::steal(variant_to_py(cell.value));
        if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) < 0) ok = false;
    });
    if (!ok) return nullptr;
    // Then the numbers under date formats, found through the formats rather than per cell.
    if (formats_)
        for (const auto& [at, code] : *formats_) {
            const NumberFormatKind kind = kind_of(code);
            if (kind == NumberFormatKind::Number) continue;
            const types::CellContent* cell = cells->find(at.row, at.col);
            if (!cell || !is_number(cell->value)) continue;
            PyRef v = PyRef::steal(dated_number_to_py(number_of(cell->value), kind, date1904_, days_as_datetime_));
            // With no date form and no exception, the plain number from the first pass stays.
            if (!v) {
                if (PyErr_Occurred()) return nullptr;
                continue;
            }
            PyRef k = PyRef::steal(coord_key(at.row, at.col));
            if (!k || PyDict_SetItem(d.get(), k.get(), v.get()) < 0) return nullptr;
        }
    return d.release();
}

void give_date_formats(model::Workbook& wb, std::string_view key, const std::vector<DatedCell>& cells) {
    for (const DatedCell& c : cells) {
        if (c.shown == DateShown::None) continue;
        const model::Sheet* s = wb.sheet(key);
        // The sheet may be absent, and a format the cell already has wins over the date format.
        if (!s || has_own_format(*s, CellCoord{c.row, c.col})) continue;
        (void)wb.set_number_format_on_sheet(key, model::Rect{c.row, c.col, c.row, c.col},
                                            std::string(date_shown_format(c.shown)));
    }
}

}  // namespace korvane::python
