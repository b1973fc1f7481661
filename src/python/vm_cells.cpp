// Vm methods over cells and ranges: values, formulas, row and column iteration, used extents,
// appended rows and the DataFrame view.
#include "python/vm_binding.hpp"

#include <algorithm>

#include "python/args.hpp"
#include "python/cell_values.hpp"
#include "reader/reader.hpp"
#include "python/convert.hpp"
#include "python/vm_methods.hpp"
#include "types/a1.hpp"

namespace korvane::python {

using types::Variant;

namespace {

// ---- Cells and ranges ----------------------------------------------------------------------

const Signature kCells{"cells", {}, 0, 0};

// The two numbers in a signature are the parameter count and how many of them are required. With 2
// and 2 here, m_get_cell can read both slots without testing them for null.
const Signature kGetCell{"get_cell", {"row", "col"}, 2, 2};

// Three of the four parameters are required, so m_set_cell tests a[3] for null before reading it
// and uses a[0] to a[2] directly.
const Signature kSetCell{"set_cell", {"row", "col", "value", "trigger_events"}, 4, 3};

const Signature kGetRange{"get_range", {"addr", "sheet"}, 2, 1};

const Signature kSetRange{"set_range", {"addr", "values", "sheet"}, 3, 2};

const Signature kGetRangeFormulas{"get_range_formulas", {"addr", "sheet"}, 2, 1};

const Signature kSetFormula{"set_cell_formula", {"row", "col", "formula"}, 3, 3};

const Signature kSetFormulaBatch{"set_cell_formula_batch", {"formulas"}, 1, 1};

// iter_rows / iter_cols share their argument handling.
const Signature kIterRows{"iter_rows", {"min_row", "max_row", "min_col", "max_col", "sheet"}, 5, 0};
const Signature kIterCols{"iter_cols", {"min_row", "max_row", "min_col", "max_col", "sheet"}, 5, 0};
// Both corners default loosely: an omitted minimum is 1, while an omitted maximum stays empty and
// is settled by iteration_rect. Numbers that were given are checked against the sheet limits
// before the sheet name is resolved, so a bad number is reported ahead of an unknown sheet.
PyObject* iter_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      bool by_rows) {
    // The borrow is taken outside the callback, so it is still held while arguments are converted
    // and the result is built, and it is released when the method returns.
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 5);
        uint32_t min_row = 1, min_col = 1;
        std::optional<uint32_t> max_row, max_col;
        std::optional<std::string> sheet;
        if (a[0] && !arg_u32(a[0], "min_row", min_row)) return nullptr;
        if (a[1] && !arg_opt_u32(a[1], "max_row", max_row)) return nullptr;
        if (a[2] && !arg_u32(a[2], "min_col", min_col)) return nullptr;
        if (a[3] && !arg_opt_u32(a[3], "max_col", max_col)) return nullptr;
        if (!opt_sheet_arg(a[4], sheet)) return nullptr;
        if (min_row == 0 || min_col == 0 || (max_row && *max_row == 0) || (max_col && *max_col == 0))
            return value_error("row/column numbers must be >= 1");
        if (min_row > types::kMaxRows || min_col > types::kMaxCols || (max_row && *max_row > types::kMaxRows) ||
            (max_col && *max_col > types::kMaxCols))
            return value_error("row/column numbers must be within row 1..=1048576 and column 1..=16384");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        const model::Workbook& wb = ST.vm->wb;
        auto rect = wb.iteration_rect(key, min_row, max_row, min_col, max_col, by_rows);
        // No rectangle to walk is a normal outcome and gives an empty list, not an error.
        if (!rect) return PyList_New(0);
        // The cell count is tested before any Python object is built for the rectangle, so an
        // oversized request fails without that allocation.
        if (auto s = wb.check_rect_cells(rect->rows() * rect->cols()); !s) return value_error(s.error());
        // The final flag is the inverse of by_rows: false groups the values by row for iter_rows,
        // true groups them by column for iter_cols.
        return SheetValues(wb, key).rect(wb.get_sheet_cells(key), rect->first_row, rect->first_col, rect->last_row,
                                         rect->last_col, !by_rows);
    });
}

// The extent of the non-empty cells of a sheet, or none.
std::optional<Rect4> used_extent(const model::CellStore* cells) {
    // Stays unset until a non-empty cell is met, which lets callers tell an empty sheet from one
    // that uses just A1.
    std::optional<Rect4> e;
    if (!cells) return e;
    cells->for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
        // A cell can be stored with an empty value, and such a cell must not widen the extent.
        if (cell.value.is_empty()) return;
        // The first cell seeds all four corners; starting from zeros would pin the minimum at 0.
        // With values in B2 and D5 the result is r1=2, c1=2, r2=5, c2=4.
        if (!e) e = Rect4{r, c, r, c};
        e->r1 = std::min(e->r1, r);
        e->c1 = std::min(e->c1, c);
        e->r2 = std::max(e->r2, r);
        e->c2 = std::max(e->c2, c);
    });
    return e;
}

enum class Extent { MaxRow, MaxCol, Dimension };
const Signature kMaxRow{"max_row", {"sheet"}, 1, 0};
const Signature kMaxCol{"max_column", {"sheet"}, 1, 0};
const Signature kDimension{"calculate_dimension", {"sheet"}, 1, 0};
// Shared body of max_row, max_column and calculate_dimension: it scans the whole cell store on
// each call, and `what` picks which part of the extent is returned. A sheet without non-empty
// cells gives None for all three.
PyObject* extent_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, Extent what) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        auto e = used_extent(ST.vm->wb.get_sheet_cells(key));
        if (!e) Py_RETURN_NONE;
        switch (what) {
            case Extent::MaxRow: return PyLong_FromUnsignedLong(e->r2);
            case Extent::MaxCol: return PyLong_FromUnsignedLong(e->c2);
            // Both corners are passed even when the extent is a single cell, where they are equal.
            case Extent::Dimension: return new_str(two_corner(e->r1, e->c1, e->r2, e->c2));
        }
        Py_RETURN_NONE;
    });
}

const Signature kAppendRow{"append_row", {"values", "sheet"}, 2, 1};

const Signature kCellsDf{"cells_df", {}, 0, 0};

}  // namespace

VM_METHOD(m_cells) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // The signature has no parameters, but the macro declares an array of this size and
        // standard C++ does not allow a length of zero, hence 1 and the unused `a`.
        BIND(kCells, 1);
        (void)a;
        return cell_dict(ST.vm->wb, ST.vm->wb.active());
    });
}

VM_METHOD(m_get_cell) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetCell, 2);
        uint32_t r = 0, c = 0;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c)) return nullptr;
        // Bounds are checked before the store is consulted, so an address outside the sheet is a
        // ValueError and not an empty cell.
        if (auto s = model::check_cell_bounds(r, c); !s) return value_error(s.error());
        // One look-up of the active sheet, for the value and its format.
        const model::Workbook& wb = ST.vm->wb;
        const model::Sheet* s = wb.sheet(wb.active());
        if (!s) throw InternalFailure("active sheet must exist");
        const Variant* v = s->content.cells.value_at(r, c);
        // A cell that is not stored has no value pointer; an empty Variant stands in, so it goes
        // through the same conversion as a stored one.
        return SheetValues(s, wb.date1904).value(r, c, v ? *v : Variant());
    });
}

// Writes to the active sheet. Everything that can be refused beforehand (argument types, the
// variant budget, a missing program for trigger_events) is tested before set_cell_value, so those
// failures leave the cell as it was.
VM_METHOD(m_set_cell) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetCell, 4);
        uint32_t r = 0, c = 0;
        bool trigger = false;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c)) return nullptr;
        VmState& st = ST;
        Variant v;
        DateShown shown = DateShown::None;
        if (!py_to_variant(a[2], v, &shown, st.vm->wb.date1904)) return nullptr;
        if (a[3] && !arg_bool(a[3], "trigger_events", trigger)) return nullptr;
        if (auto s = st.vm->check_variant_budget(v); !s) return value_error(s.error());
        // This has to come before the write: afterwards, the caller would get an error although
        // the cell had already changed.
        if (trigger && !st.cache) return runtime_error("trigger_events requires a previously parsed VBA program");
        if (auto s = st.vm->set_cell_value(r, c, std::move(v)); !s) return value_error(s.error());
        // py_to_variant reports through `shown` whether the Python value was a date; the value
        // itself does not carry that, so the display format is applied as a separate step once the
        // write has succeeded.
        if (shown != DateShown::None) give_date_formats(st.vm->wb, st.vm->wb.active(), {DatedCell{r, c, shown}});
        if (trigger) {
            // The handlers run from a copy of the cached program, under the constructor's timeout
            // only; the written cell stays written whatever the handler does.
            auto program = st.cache->program;
            // The target is a plain address without "$": row 7, column 3 gives "C7".
            const std::string target = reader::xlsx_col_letters(c) + std::to_string(r);
            Result<bool> ran;
            {
                // The inner block ends the deadline as soon as the handler returns, so it cannot
                // carry over to later work on the same Vm. `ran` is declared outside to survive
                // the block. No interrupt flag is passed, so the scope sets up the deadline alone.
                DeadlineScope d(*st.vm, st.default_timeout_ms);
                ran = st.vm->run_worksheet_change(*program, target);
            }
            if (!ran) return runtime_error(ran.error());
        }
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_get_range) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetRange, 2);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        // The checks run left to right and stop at the first failure. The helper that failed has
        // already set the Python exception, so returning null is enough.
        if (!addr_arg(a[0], rc) || !check_sheet_bounds(rc) || !opt_sheet_arg(a[1], sheet) ||
            !resolve_sheet(ST, sheet, key))
            return nullptr;
        auto g = ST.vm->wb.read_rect(key, rc.r1, rc.c1, rc.r2, rc.c2);
        if (!g) return value_error(g.error());
        return SheetValues(ST.vm->wb, key).grid(*g, rc.r1, rc.c1);
    });
}

// All values are converted into `grid` before anything is written, so a bad item or a wrong shape
// leaves the sheet unchanged. Iterating may run arbitrary Python code, and the exclusive borrow
// makes a call from there back into this Vm fail instead of altering the workbook midway.
VM_METHOD(m_set_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetRange, 3);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        if (!addr_arg(a[0], rc) || !opt_sheet_arg(a[2], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        std::vector<std::vector<Variant>> grid;
        std::vector<size_t> lengths;
        std::vector<DatedCell> dated;
        const bool date1904 = ST.vm->wb.date1904;
        PyRef rows = PyRef::steal(PyObject_GetIter(a[1]));
        if (!rows) return nullptr;
        while (PyRef row = PyRef::steal(PyIter_Next(rows.get()))) {
            // Any iterable serves as a row, including a str, which yields one value per character.
            PyRef items = PyRef::steal(PyObject_GetIter(row.get()));
            if (!items) return nullptr;
            std::vector<Variant> values;
            while (PyRef item = PyRef::steal(PyIter_Next(items.get()))) {
                Variant v;
                DateShown shown = DateShown::None;
                if (!py_to_variant(item.get(), v, &shown, date1904)) return nullptr;
                // The sizes before the push are the zero-based offsets of the current item. For
                // the range B2:C3, the first item of the second row has grid.size() 1 and
                // values.size() 0, giving row 3, column 2, that is B3.
                if (shown != DateShown::None)
                    dated.push_back({uint32_t(rc.r1 + grid.size()), uint32_t(rc.c1 + values.size()), shown});
                values.push_back(std::move(v));
            }
            // PyIter_Next returns null both at the end and on an exception; without this test a
            // row whose iterator raised would be taken as a shorter row.
            if (PyErr_Occurred()) return nullptr;
            lengths.push_back(values.size());
            grid.push_back(std::move(values));
        }
        if (PyErr_Occurred()) return nullptr;
        // Both corners are inclusive, hence the + 1: B2:D3 expects 2 rows of 3 values. The length
        // of each row is passed so that uneven rows can be detected.
        if (auto e = check_grid_shape(rc.r2 - rc.r1 + 1, rc.c2 - rc.c1 + 1, lengths)) return value_error(*e);
        if (auto s = ST.vm->wb.write_rect(key, rc.r1, rc.c1, grid); !s) return value_error(s.error());
        give_date_formats(ST.vm->wb, key, dated);
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_get_range_formulas) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetRangeFormulas, 2);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        if (!addr_arg(a[0], rc) || !check_sheet_bounds(rc) || !opt_sheet_arg(a[1], sheet) ||
            !resolve_sheet(ST, sheet, key))
            return nullptr;
        // Widened to 64 bits before multiplying: a full sheet is 1048576 * 16384 = 17179869184
        // cells, which does not fit in 32 bits and would wrap to a small number that passes the
        // limit.
        uint64_t rows = uint64_t(rc.r2) - rc.r1 + 1, cols = uint64_t(rc.c2) - rc.c1 + 1;
        if (auto s = ST.vm->wb.check_rect_cells(rows * cols); !s) return value_error(s.error());
        auto grid = ST.vm->read_formula_rect(key, rc.r1, rc.c1, rc.r2, rc.c2);
        PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(grid.size())));
        if (!outer) return nullptr;
        for (size_t i = 0; i < grid.size(); ++i) {
            PyObject* row = PyList_New(static_cast<Py_ssize_t>(grid[i].size()));
            if (!row) return nullptr;
            // PyList_SET_ITEM takes over the reference, so `outer` owns the row before it is
            // filled. If a later item fails, releasing `outer` frees the partly filled row too;
            // list slots that are still null are allowed at that point.
            PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), row);
            for (size_t j = 0; j < grid[i].size(); ++j) {
                // A cell without a formula becomes None. The reference is added by hand because
                // the list slot takes one over.
                PyObject* item = grid[i][j] ? new_str(*grid[i][j]) : (Py_INCREF(Py_None), Py_None);
                if (!item) return nullptr;
                PyList_SET_ITEM(row, static_cast<Py_ssize_t>(j), item);
            }
        }
        return outer.release();
    });
}

VM_METHOD(m_set_cell_formula) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetFormula, 3);
        uint32_t r = 0, c = 0;
        std::string f;
        if (!arg_u32(a[0], "row", r) || !arg_u32(a[1], "col", c) || !arg_str(a[2], "formula", f)) return nullptr;
        if (auto s = ST.vm->set_cell_formula(r, c, std::move(f)); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

// Works through a list of the dict's items instead of the dict itself, so Python code run by a
// key's conversion cannot disturb the loop by changing the dict.
VM_METHOD(m_set_cell_formula_batch) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetFormulaBatch, 1);
        if (!arg_dict(a[0], "formulas")) return nullptr;
        // Entries in the dict's own order; the first failure stops, earlier entries stay set.
        PyRef items = PyRef::steal(PyDict_Items(a[0]));
        if (!items) return nullptr;
        Py_ssize_t n = PyList_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            // The item, key and formula are borrowed references, kept alive by `items` for the
            // whole loop.
            PyObject* item = PyList_GET_ITEM(items.get(), i);
            PyObject* k = PyTuple_GET_ITEM(item, 0);
            PyObject* f = PyTuple_GET_ITEM(item, 1);
            uint32_t r = 0, c = 0;
            // PyIndex_Check admits any object with __index__, not just int. Since bool is a
            // subclass of int, it is excluded explicitly; otherwise (True, 2) would be read as row
            // 1, column 2.
            bool key_ok = PyTuple_Check(k) && PyTuple_GET_SIZE(k) == 2 && PyIndex_Check(PyTuple_GET_ITEM(k, 0)) &&
                          PyIndex_Check(PyTuple_GET_ITEM(k, 1)) && !PyBool_Check(PyTuple_GET_ITEM(k, 0)) &&
                          !PyBool_Check(PyTuple_GET_ITEM(k, 1));
            if (key_ok && (!arg_u32(PyTuple_GET_ITEM(k, 0), "row", r) || !arg_u32(PyTuple_GET_ITEM(k, 1), "col", c))) {
                // An OverflowError or TypeError from the conversion is folded into the one message
                // about keys below. Any other exception, such as one raised by a key's own
                // __index__, is passed on unchanged.
                if (!PyErr_ExceptionMatches(PyExc_OverflowError) && !PyErr_ExceptionMatches(PyExc_TypeError))
                    return nullptr;
                PyErr_Clear();
                key_ok = false;
            }
            if (!key_ok) {
                PyErr_SetString(PyExc_TypeError, "keys must be (row, col) tuples of integers");
                return nullptr;
            }
            std::string text;
            // Tested here so that the message speaks of the dict's values.
            if (!PyUnicode_Check(f)) {
                PyErr_SetString(PyExc_TypeError, "values must be formula strings");
                return nullptr;
            }
            if (!arg_str(f, "formulas", text)) return nullptr;
            if (auto s = ST.vm->set_cell_formula(r, c, std::move(text)); !s) return value_error(s.error());
        }
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_iter_rows) { return iter_common(self, kIterRows, args, nargs, kwnames, true); }

VM_METHOD(m_iter_cols) { return iter_common(self, kIterCols, args, nargs, kwnames, false); }

VM_METHOD(m_max_row) { return extent_common(self, kMaxRow, args, nargs, kwnames, Extent::MaxRow); }

VM_METHOD(m_max_column) { return extent_common(self, kMaxCol, args, nargs, kwnames, Extent::MaxCol); }

VM_METHOD(m_calculate_dimension) { return extent_common(self, kDimension, args, nargs, kwnames, Extent::Dimension); }

// Returns the number of the row written. The sheet is resolved after the values are read, so the
// iterable is consumed even when the sheet name turns out to be unknown.
VM_METHOD(m_append_row) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kAppendRow, 2);
        std::optional<std::string> sheet;
        if (!opt_sheet_arg(a[1], sheet)) return nullptr;
        PyRef it = PyRef::steal(PyObject_GetIter(a[0]));
        if (!it) return nullptr;
        std::vector<Variant> values;
        std::vector<DateShown> shown;
        const bool date1904 = ST.vm->wb.date1904;
        while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
            Variant v;
            DateShown kind = DateShown::None;
            if (!py_to_variant(item.get(), v, &kind, date1904)) return nullptr;
            values.push_back(std::move(v));
            // Kept parallel to `values`, one entry per item, because the row number needed for a
            // DatedCell is not known until append_row_values has chosen it.
            shown.push_back(kind);
        }
        if (PyErr_Occurred()) return nullptr;
        // Checked after iterating because an iterator does not tell its length beforehand.
        if (values.empty()) return value_error("append_row: values must not be empty");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        auto r = ST.vm->wb.append_row_values(key, values);
        if (!r) return value_error(r.error());
        std::vector<DatedCell> dated;
        // The values start in column A, so index i lies in column i + 1: a date as the third value
        // has i = 2 and gets its format in column 3.
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != DateShown::None) dated.push_back({*r, uint32_t(i + 1), shown[i]});
        give_date_formats(ST.vm->wb, key, dated);
        return PyLong_FromUnsignedLong(*r);
    });
}

// Builds a dense frame of the active sheet from A1 to the last stored row and column. Cells
// without a value are None.
VM_METHOD(m_cells_df) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCellsDf, 1);
        (void)a;
        PyRef pandas = PyRef::steal(PyImport_ImportModule("pandas"));
        if (!pandas) {
            // Whatever the import raised is dropped in favour of the ImportError with the install
            // hint.
            PyErr_Clear();
            PyErr_SetString(PyExc_ImportError,
                            "pandas is required for cells_df(); install it with: pip install pandas");
            return nullptr;
        }
        PyRef frame = PyRef::steal(PyObject_GetAttrString(pandas.get(), "DataFrame"));
        if (!frame) return nullptr;
        const model::CellStore& cells = ST.vm->wb.cells();
        if (cells.size() == 0) return PyObject_CallNoArgs(frame.get());
        // The largest row and column over all stored cells, including those with an empty value,
        // which used_extent would skip. If C5 is the only stored cell, R is 5 and C is 3, so the
        // frame has 15 cells and C5 lands in rows[4][2].
        uint32_t R = 0, C = 0;
        cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent&) {
            R = std::max(R, r);
            C = std::max(C, c);
        });
        // The dense size can be far larger than the number of stored cells, since two distant
        // cells span everything between them, so it is checked before the lists are allocated.
        if (auto s = ST.vm->wb.check_rect_cells(uint64_t(R) * C); !s) return value_error(s.error());
        PyRef rows = PyRef::steal(PyList_New(R));
        if (!rows) return nullptr;
        for (uint32_t i = 0; i < R; ++i) {
            PyObject* row = PyList_New(C);
            if (!row) return nullptr;
            for (uint32_t j = 0; j < C; ++j) {
                // Every slot needs a valid object because the later pass visits stored cells only;
                // each slot takes over its own reference to None.
                Py_INCREF(Py_None);
                PyList_SET_ITEM(row, j, Py_None);
            }
            PyList_SET_ITEM(rows.get(), i, row);
        }
        // The callback's return does not end the walk. After a failed conversion this flag makes
        // the remaining calls do nothing, so no further conversion runs while the Python exception
        // is set.
        bool ok = true;
        // Whole days under date formats as datetimes, so that pandas makes datetime64 columns.
        SheetValues values(ST.vm->wb, ST.vm->wb.active(), true);
        cells.for_each([&](uint32_t r, uint32_t c, const types::CellContent& cell) {
            if (!ok || cell.value.is_empty()) return;
            PyObject* v = values.value(r, c, cell.value);
            if (!v) {
                ok = false;
                return;
            }
            // The function form is needed here: it releases the None already in the slot, which
            // the PyList_SET_ITEM macro would leak. It also takes over `v`. Sheet numbers start at
            // 1 and list indexes at 0.
            PyList_SetItem(PyList_GET_ITEM(rows.get(), r - 1), c - 1, v);
        });
        if (!ok) return nullptr;
        // The labels are the sheet's own 1-based numbers, not the pandas default from 0, so
        // df.loc[5, 3] is cell C5.
        PyRef colnums = PyRef::steal(PyList_New(C));
        PyRef rownums = PyRef::steal(PyList_New(R));
        if (!colnums || !rownums) return nullptr;
        for (uint32_t j = 0; j < C; ++j) PyList_SET_ITEM(colnums.get(), j, PyLong_FromUnsignedLong(j + 1));
        for (uint32_t i = 0; i < R; ++i) PyList_SET_ITEM(rownums.get(), i, PyLong_FromUnsignedLong(i + 1));
        PyRef kw = PyRef::steal(PyDict_New());
        // The dict takes its own references to the label lists, so the PyRef holders still release
        // theirs as usual.
        if (!kw || PyDict_SetItemString(kw.get(), "columns", colnums.get()) < 0 ||
            PyDict_SetItemString(kw.get(), "index", rownums.get()) < 0)
            return nullptr;
        PyRef posargs = PyRef::steal(PyTuple_Pack(1, rows.get()));
        if (!posargs) return nullptr;
        return PyObject_Call(frame.get(), posargs.get(), kw.get());
    });
}

}  // namespace korvane::python
