// Vm methods over sheets and their structure: sheet selection, names, states and identity,
// copies, moves, removals and renames, row and column insertion and deletion, merges, hidden
// rows and columns, sizes, range moves and sorts.
#include "python/vm_binding.hpp"

#include <set>

#include "model/range_edits.hpp"
#include "model/structural_edits.hpp"
#include "python/args.hpp"
#include "python/vm_methods.hpp"
#include "types/a1.hpp"

namespace korvane::python {

using types::Variant;

namespace {

// ---- Sheets and structure ------------------------------------------------------------------

const Signature kGetSheet{"get_sheet", {"name"}, 1, 1};

// The name alone is required. The index matters just for a sheet that has to be created.
const Signature kSetSheet{"set_sheet", {"name", "index"}, 2, 1};

const Signature kSheetNames{"sheet_names", {}, 0, 0};

const Signature kActiveSheet{"active_sheet", {}, 0, 0};

const Signature kSheetState{"sheet_state", {"name"}, 1, 1};

const Signature kSheetId{"sheet_id", {"name"}, 1, 1};

const Signature kSheetNameForId{"sheet_name_for_id", {"sheet_id"}, 1, 1};

const Signature kCopySheet{"copy_sheet", {"source_name", "new_name"}, 2, 2};

const Signature kMoveSheet{"move_sheet", {"name", "new_index"}, 2, 2};

const Signature kDeleteSheet{"delete_sheet", {"name"}, 1, 1};

const Signature kRenameSheet{"rename_sheet", {"old_name", "new_name"}, 2, 2};

// Row and column insertion and deletion: argument checks, then the model (whose own refusal,
// a cell that an insertion would push off the sheet, is a ValueError).
const Signature kInsertRows{"insert_rows", {"idx", "amount", "sheet"}, 3, 1};
const Signature kDeleteRows{"delete_rows", {"idx", "amount", "sheet"}, 3, 1};
const Signature kInsertCols{"insert_cols", {"idx", "amount", "sheet"}, 3, 1};
const Signature kDeleteCols{"delete_cols", {"idx", "amount", "sheet"}, 3, 1};
using BandEdit = Status (*)(model::Workbook&, std::string_view, uint64_t, uint64_t);
// Shared body of the four insert and delete methods. `rows` picks the limit and the error text,
// `edit` the model function; nothing here checks that the two agree, so the callers must pair them
// correctly.
PyObject* band_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, bool rows, BandEdit edit) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        // The amount defaults to 1, so insert_rows(5) inserts a single row at row 5.
        uint32_t idx = 0, amount = 1;
        std::optional<std::string> sheet;
        if (!arg_u32(a[0], "idx", idx)) return nullptr;
        if (a[1] && !arg_u32(a[1], "amount", amount)) return nullptr;
        if (!opt_sheet_arg(a[2], sheet)) return nullptr;
        uint32_t limit = rows ? types::kMaxRows : types::kMaxCols;
        // idx and amount are checked one by one, not as a sum. For rows, idx=1048576 with amount=2
        // passes here, and the model function decides what becomes of it.
        if (idx == 0 || amount == 0 || idx > limit || amount > limit)
            return value_error(rows ? "idx and amount must be between 1 and 1_048_576"
                                    : "idx and amount must be between 1 and 16_384");
        std::string key;
        // The sheet is resolved after the number checks, so a bad idx is reported even when the
        // sheet does not exist either. On failure the Python error is already set.
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        if (auto st = edit(ST.vm->wb, key, idx, amount); !st) return value_error(st.error());
        Py_RETURN_NONE;
    });
}

// merge_common compares the address of the signature it receives with this object, so both
// signatures must be passed by reference and not copied.
const Signature kMerge{"merge_cells", {"addr", "sheet"}, 2, 1};
const Signature kUnmerge{"unmerge_cells", {"addr", "sheet"}, 2, 1};
PyObject* merge_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 2);
        Rect4 rc{};
        std::optional<std::string> sheet;
        std::string key;
        // The chain stops at its first failure, and that failure's exception is the one raised.
        // addr_arg has to come first because it fills the rectangle that the bounds check reads.
        if (!addr_arg(a[0], rc) || !check_sheet_bounds(rc) || !opt_sheet_arg(a[1], sheet) ||
            !resolve_sheet(ST, sheet, key))
            return nullptr;
        // Corners go in as row, column, row, column. B2:C5 becomes {2, 2, 5, 3}.
        const model::Rect r{rc.r1, rc.c1, rc.r2, rc.c2};
        // Merging and unmerging differ in this one call; a refusal by either becomes a ValueError
        // with the model's text.
        Status st = &sig == &kMerge ? model::merge_cells(ST.vm->wb, key, r) : model::unmerge_cells(ST.vm->wb, key, r);
        if (!st) return value_error(st.error());
        Py_RETURN_NONE;
    });
}

const Signature kMergedCells{"merged_cells", {"sheet"}, 1, 0};

// Builds a Python list in ascending order without duplicates, both of which come from the
// std::set: {5, 2, 5} gives [2, 5]. An empty vector gives an empty list.
PyObject* u32_list(const std::vector<uint32_t>& v) {
    std::set<uint32_t> uniq(v.begin(), v.end());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (uint32_t n : uniq) {
        PyRef i = PyRef::steal(PyLong_FromUnsignedLong(n));
        // PyList_Append adds its own reference, so the one in i is released at each turn. On
        // failure the partly filled list is freed by its PyRef.
        if (!i || PyList_Append(list.get(), i.get()) < 0) return nullptr;
    }
    return list.release();
}

const Signature kHiddenRows{"hidden_rows", {"sheet"}, 1, 0};
const Signature kHiddenCols{"hidden_columns", {"sheet"}, 1, 0};
// Shared body of hidden_rows and hidden_columns. It reads the workbook without changing it, hence
// the false borrow flag, and u32_list puts the numbers in order.
PyObject* hidden_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, bool rows) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        return u32_list(rows ? ST.vm->wb.hidden_rows_on_sheet(key) : ST.vm->wb.hidden_columns_on_sheet(key));
    });
}

const Signature kSetRowHidden{"set_row_hidden", {"row", "hidden", "sheet"}, 3, 1};
const Signature kSetColHidden{"set_column_hidden", {"col", "hidden", "sheet"}, 3, 1};
PyObject* set_hidden_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, bool rows) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 3);
        // Must equal the first name in the signature that comes with `rows`, so that conversion
        // errors name the parameter the caller knows.
        const char* name = rows ? "row" : "col";
        uint32_t n = 0;
        // Hiding is the default: set_row_hidden(3) hides row 3, and showing it again needs an
        // explicit False.
        bool hidden = true;
        std::optional<std::string> sheet;
        if (!arg_u32(a[0], name, n)) return nullptr;
        if (a[1] && !arg_bool(a[1], "hidden", hidden)) return nullptr;
        if (!opt_sheet_arg(a[2], sheet)) return nullptr;
        // Rows and columns are numbered from 1, so 0 is refused along with numbers past the
        // sheet's edge. The setters below are reached with a number inside the sheet.
        if (rows && (n == 0 || n > types::kMaxRows)) return value_error("row must be between 1 and 1_048_576");
        if (!rows && (n == 0 || n > types::kMaxCols)) return value_error("col must be between 1 and 16_384");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        if (rows) ST.vm->wb.set_row_hidden_on_sheet(key, n, hidden);
        else ST.vm->wb.set_column_hidden_on_sheet(key, n, hidden);
        Py_RETURN_NONE;
    });
}

const Signature kRowHeight{"row_height", {"row", "sheet"}, 2, 1};
const Signature kColWidth{"column_width", {"col", "sheet"}, 2, 1};
// Shared body of row_height and column_width, with the same number limits as the hidden-state
// setters.
PyObject* size_common(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, bool rows) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(sig, 2);
        uint32_t n = 0;
        std::optional<std::string> sheet;
        std::string key;
        if (!arg_u32(a[0], rows ? "row" : "col", n) || !opt_sheet_arg(a[1], sheet)) return nullptr;
        if (rows && (n == 0 || n > types::kMaxRows)) return value_error("row must be between 1 and 1_048_576");
        if (!rows && (n == 0 || n > types::kMaxCols)) return value_error("col must be between 1 and 16_384");
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        auto v = rows ? ST.vm->wb.row_height_on_sheet(key, n) : ST.vm->wb.column_width_on_sheet(key, n);
        // No value for this row or column is reported as None, not as an error or a substituted
        // standard size, so callers must expect None as well as a float.
        if (!v) Py_RETURN_NONE;
        return PyFloat_FromDouble(*v);
    });
}

// rows and cols are offsets from the present position and may be negative. One that is left out
// counts as 0.
const Signature kMoveRange{"move_range", {"addr", "rows", "cols", "sheet"}, 4, 1};

const Signature kSortRange{"sort_range", {"addr", "key_col", "descending", "header", "sheet"}, 5, 2};

}  // namespace

VM_METHOD(m_get_sheet) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kGetSheet, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        // This check is what makes a missing sheet a ValueError. cell_dict alone would return {}
        // for it, which could not be told apart from a sheet without any filled cells.
        if (auto s = ST.vm->wb.resolve_sheet_key(name); !s) return value_error(s.error());
        return cell_dict(ST.vm->wb, name);
    });
}

VM_METHOD(m_set_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSetSheet, 2);
        std::string name;
        std::optional<size_t> index;
        if (!arg_str(a[0], "name", name)) return nullptr;
        if (a[1] && !arg_opt_usize(a[1], "index", index)) return nullptr;
        model::Workbook& wb = ST.vm->wb;
        // An existing sheet is just activated: its index is neither checked nor applied, so
        // set_sheet does not move a tab. The lookup needs the workbook's key form, hence
        // sheet_key.
        if (!wb.has_sheet(model::Workbook::sheet_key(name))) {
            // A new sheet goes before the sheet at index, or last at the index one past the end.
            if (index && *index > wb.order().size())
                return value_error("index must be between 0 and " + std::to_string(wb.order().size()));
            if (auto s = wb.add_sheet(name, index); !s) return value_error(s.error());
        }
        // Reached for both a new and an existing sheet, so a successful call leaves the named
        // sheet active.
        if (auto s = wb.set_active_sheet(name); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_sheet_names) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetNames, 1);
        (void)a;
        // Tab order, each name as the workbook spells it.
        const model::Workbook& wb = ST.vm->wb;
        std::vector<std::string> names;
        names.reserve(wb.order().size());
        // order() holds keys, not the names a user sees, so each key has to be turned into its
        // display name.
        for (const std::string& key : wb.order()) names.push_back(wb.sheet_display_name(key));
        return str_list(names);
    });
}

VM_METHOD(m_active_sheet) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kActiveSheet, 1);
        (void)a;
        // active() gives a key as well, so it takes the same conversion as in sheet_names.
        return new_str(ST.vm->wb.sheet_display_name(ST.vm->wb.active()));
    });
}

VM_METHOD(m_sheet_state) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetState, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        auto s = ST.vm->wb.sheet_state(name);
        if (!s) return value_error(s.error());
        return PyUnicode_FromString(state_text(*s));
    });
}

VM_METHOD(m_sheet_id) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetId, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        auto s = ST.vm->wb.sheet_id(name);
        if (!s) return value_error(s.error());
        // There are three outcomes: an error from the lookup raises ValueError, a sheet without an
        // id gives None, and otherwise the id is returned. The double dereference below unwraps
        // first the result and then the optional.
        if (!*s) Py_RETURN_NONE;
        return new_str(**s);
    });
}

VM_METHOD(m_sheet_name_for_id) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSheetNameForId, 1);
        std::string id;
        if (!arg_str(a[0], "sheet_id", id)) return nullptr;
        auto s = ST.vm->wb.sheet_name_for_id(id);
        if (!s) return value_error(s.error());
        // The lookup yields a sheet key, so it is converted before it goes back to Python.
        return new_str(ST.vm->wb.sheet_display_name(*s));
    });
}

VM_METHOD(m_copy_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCopySheet, 2);
        std::string src, dst;
        if (!arg_str(a[0], "source_name", src) || !arg_str(a[1], "new_name", dst)) return nullptr;
        if (auto s = ST.vm->wb.copy_sheet(src, dst); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_move_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kMoveSheet, 2);
        std::string name;
        size_t idx = 0;
        if (!arg_str(a[0], "name", name) || !arg_usize(a[1], "new_index", idx)) return nullptr;
        model::Workbook& wb = ST.vm->wb;
        // The sheet must land on an existing position, so the size itself is refused: with three
        // sheets, 0 to 2 are valid, one fewer than set_sheet accepts for a new sheet.
        if (idx >= wb.order().size())
            return value_error("new_index must be between 0 and " + std::to_string(wb.order().size() - 1));
        if (auto s = wb.move_sheet(name, idx); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_delete_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kDeleteSheet, 1);
        std::string name;
        if (!arg_str(a[0], "name", name)) return nullptr;
        // No condition is tested here; whatever the workbook refuses comes back as a ValueError
        // with its own text.
        if (auto s = ST.vm->wb.delete_sheet(name); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_rename_sheet) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kRenameSheet, 2);
        std::string from, to;
        if (!arg_str(a[0], "old_name", from) || !arg_str(a[1], "new_name", to)) return nullptr;
        // Renaming goes through the Vm, whereas copying, moving and deleting call the workbook
        // directly. Keep it on the Vm, whose own rename_sheet may not be bypassed from here.
        if (auto s = ST.vm->rename_sheet(from, to); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

// The true flag must go with a row function and false with a column function, as it selects
// between the limits 1048576 and 16384.
VM_METHOD(m_insert_rows) { return band_common(self, kInsertRows, args, nargs, kwnames, true, &model::insert_rows_on_sheet); }

VM_METHOD(m_delete_rows) { return band_common(self, kDeleteRows, args, nargs, kwnames, true, &model::delete_rows_on_sheet); }

VM_METHOD(m_insert_cols) { return band_common(self, kInsertCols, args, nargs, kwnames, false, &model::insert_cols_on_sheet); }

VM_METHOD(m_delete_cols) { return band_common(self, kDeleteCols, args, nargs, kwnames, false, &model::delete_cols_on_sheet); }

VM_METHOD(m_merge_cells) { return merge_common(self, kMerge, args, nargs, kwnames); }

VM_METHOD(m_unmerge_cells) { return merge_common(self, kUnmerge, args, nargs, kwnames); }

VM_METHOD(m_merged_cells) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kMergedCells, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        std::vector<std::string> out;
        // If the key leads to no sheet, the list stays empty. Otherwise each merged rectangle
        // becomes a text made from its first and last corner.
        if (const model::Sheet* s = ST.vm->wb.sheet(key))
            for (const auto& m : s->merged) out.push_back(two_corner(m.first_row, m.first_col, m.last_row, m.last_col));
        return str_list(out);
    });
}

VM_METHOD(m_hidden_rows) { return hidden_common(self, kHiddenRows, args, nargs, kwnames, true); }

VM_METHOD(m_hidden_columns) { return hidden_common(self, kHiddenCols, args, nargs, kwnames, false); }

VM_METHOD(m_set_row_hidden) { return set_hidden_common(self, kSetRowHidden, args, nargs, kwnames, true); }

VM_METHOD(m_set_column_hidden) { return set_hidden_common(self, kSetColHidden, args, nargs, kwnames, false); }

VM_METHOD(m_row_height) { return size_common(self, kRowHeight, args, nargs, kwnames, true); }

VM_METHOD(m_column_width) { return size_common(self, kColWidth, args, nargs, kwnames, false); }

VM_METHOD(m_move_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kMoveRange, 4);
        Rect4 rc{};
        // Both offsets start at 0, so a call that gives just rows moves the range vertically and
        // keeps its columns.
        int64_t dr = 0, dc = 0;
        std::optional<std::string> sheet;
        if (!addr_arg(a[0], rc)) return nullptr;
        if (a[1] && !arg_isize(a[1], "rows", dr)) return nullptr;
        if (a[2] && !arg_isize(a[2], "cols", dc)) return nullptr;
        // The source rectangle is checked before the destination is computed, so an address
        // outside the sheet is reported as such and not as a bad move.
        if (!opt_sheet_arg(a[3], sheet) || !check_sheet_bounds(rc)) return nullptr;
        // Sums in 128 bits: the offsets may be anywhere in the signed 64-bit range.
        __int128 nr1 = __int128(rc.r1) + dr, nc1 = __int128(rc.c1) + dc;
        __int128 nr2 = __int128(rc.r2) + dr, nc2 = __int128(rc.c2) + dc;
        // Testing the first corner is enough for the lower edge, as the last corner lies at or
        // beyond it. For B2:C3, rows=-1 gives row 1 and passes, while rows=-2 gives row 0 and is
        // refused.
        if (nr1 <= 0 || nc1 <= 0) return value_error("move destination is out of bounds (row/col must stay >= 1)");
        // The upper edge is tested on the last corner for the same reason. For A1:A3, rows=1048573
        // ends exactly on row 1048576 and passes; one more is refused.
        if (nr2 > types::kMaxRows || nc2 > types::kMaxCols)
            return value_error("move destination exceeds sheet bounds (max row 1048576, max col 16384)");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        const model::Rect r{rc.r1, rc.c1, rc.r2, rc.c2};
        // The two checks above keep nr1 and nc1 between 1 and the sheet limits, so narrowing them
        // to 32 bits loses nothing. Moving the casts ahead of the checks would let large offsets
        // wrap into valid positions.
        if (auto st = model::move_range_with_references(ST.vm->wb, key, r, uint32_t(nr1), uint32_t(nc1)); !st)
            return value_error(st.error());
        Py_RETURN_NONE;
    });
}

VM_METHOD(m_sort_range) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kSortRange, 5);
        Rect4 rc{};
        uint32_t key_col = 0;
        // Left out, these mean an ascending sort in which the first row is not set apart as a
        // header.
        bool desc = false, header = false;
        std::optional<std::string> sheet;
        if (!addr_arg(a[0], rc) || !arg_u32(a[1], "key_col", key_col)) return nullptr;
        if (a[2] && !arg_bool(a[2], "descending", desc)) return nullptr;
        if (a[3] && !arg_bool(a[3], "header", header)) return nullptr;
        if (!opt_sheet_arg(a[4], sheet) || !check_sheet_bounds(rc)) return nullptr;
        // key_col is a column number of the sheet, not a position inside the range. For C1:E9 the
        // valid values are 3 to 5, and 1 is refused. The bounds are inclusive, as the error text
        // shows.
        if (key_col < rc.c1 || key_col > rc.c2)
            return value_error("key_col " + std::to_string(key_col) + " is outside the range's column span " +
                               std::to_string(rc.c1) + "..=" + std::to_string(rc.c2));
        std::string key;
        // The sheet is resolved last, after the range and the key column have passed, so nothing
        // in the workbook has been touched when any argument is refused.
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        // The sort itself has no refusal of its own; only the rectangle's read and write can
        // refuse (the cell budget).
        if (auto st = ST.vm->sort_range_on_sheet(key, rc.r1, rc.c1, rc.r2, rc.c2, key_col, desc, header); !st)
            return value_error(st.error());
        Py_RETURN_NONE;
    });
}

}  // namespace korvane::python
