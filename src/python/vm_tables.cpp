// Vm methods over worksheet tables and autofilters: listing tables and a sheet's autofilter as
// dictionaries, creating and editing tables, switching the sheet's autofilter on and off, and
// putting one criterion of five kinds on a filter column of the sheet's autofilter or of a
// table's. The checks of the operations themselves live in src/vm (workbook_features.hpp);
// their failure texts become ValueError. Texts stored for the file are checked here when the
// call is made, since a table name or a filter criterion that the file cannot carry would
// otherwise make every later save fail.
#include <cmath>
#include <limits>

#include "python/vm_binding.hpp"
#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "python/vm_styles.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::python {

namespace {

using reader::FilterCriteria;

// On false a ValueError is already set, so a caller has only to leave with its own failure value.
// The argument what names the text in the message.
bool check_stored_text(std::string_view text, std::string_view what) {
    if (auto s = reader::check_xml_text(text, what); !s) {
        value_error(s.error());
        return false;
    }
    return true;
}

// An absent text passes. A text that is present but empty still goes through the check.
bool check_opt_text(const std::optional<std::string>& text, std::string_view what) {
    return !text || check_stored_text(*text, what);
}

// Checks the address form first and the sheet bounds second, and writes out only when both pass,
// so a refused text leaves the caller's rectangle as it was. CellRect is filled by position: first
// row, first column, last row, last column.
bool parse_rect(const std::string& text, reader::CellRect& out) {
    Rect4 r{};
    if (auto e = validate_range_addr(text, r)) {
        value_error(*e);
        return false;
    }
    if (!check_sheet_bounds(r)) return false;
    out = reader::CellRect{r.r1, r.c1, r.r2, r.c2};
    return true;
}

// Takes over the reference in value, which may be null when the call that made it failed; the
// result is then false with that call's exception still set. PyDict_SetItemString adds a reference
// of its own, so the one held here must be dropped, and PyRef does that on both outcomes. This is
// what lets callers pass a freshly made object straight in.
bool set_item(PyObject* d, const char* key, PyObject* value) {
    PyRef v = PyRef::steal(value);
    return v && PyDict_SetItemString(d, key, v.get()) == 0;
}

// Py_RETURN_NONE is a statement, so it cannot stand in a conditional expression; this wrapper can.
// It yields a new reference, as set_item expects.
PyObject* none() { Py_RETURN_NONE; }

PyObject* opt_str(const std::optional<std::string>& s) { return s ? new_str(*s) : none(); }

// An empty optional becomes None, so a part that was never given differs from one given as 0. The
// branch on the sign is needed because a year may be negative, while month to second are unsigned.
template <class T>
PyObject* opt_int(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    if constexpr (std::is_signed_v<T>) return PyLong_FromLongLong(*v);
    else return PyLong_FromUnsignedLongLong(*v);
}

// Returns a new list, or nullptr with an exception set. PyList_Append takes its own reference, so
// each dictionary is released at the end of its turn, and a failure midway drops the partly filled
// list as well.
PyObject* filter_columns_to_list(const std::vector<reader::FilterColumn>& columns) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& c : columns) {
        PyRef d = PyRef::steal(filter_column_to_pydict(c));
        if (!d || PyList_Append(list.get(), d.get()) < 0) return nullptr;
    }
    return list.release();
}

// Builds the plain entries first and the column dictionaries after them. A failure at any step
// returns nullptr, and the PyRef owners release what was made up to then.
PyObject* table_to_pydict(const reader::TableDef& t) {
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return nullptr;
    // The order of evaluation matters: && stops at the first failure, so no further Python object
    // is created while an exception is pending. When the table has no auto_filter_ref, the ref
    // entry is None and the column list is empty, whatever autofilter_columns holds.
    bool ok = set_item(d.get(), "name", new_str(t.name)) &&
              set_item(d.get(), "display_name", new_str(t.display_name)) &&
              set_item(d.get(), "ref", new_str(reader::merge_rect_to_a1(t.ref))) &&
              set_item(d.get(), "header_row_count", PyLong_FromUnsignedLong(t.header_row_count)) &&
              set_item(d.get(), "totals_row_count", PyLong_FromUnsignedLong(t.totals_row_count)) &&
              set_item(d.get(), "totals_row_shown", PyBool_FromLong(t.totals_row_shown)) &&
              set_item(d.get(), "style_name", opt_str(t.style_name)) &&
              set_item(d.get(), "auto_filter_ref",
                       t.auto_filter_ref ? new_str(reader::merge_rect_to_a1(*t.auto_filter_ref)) : none()) &&
              set_item(d.get(), "autofilter_columns",
                       t.auto_filter_ref ? filter_columns_to_list(t.autofilter_columns) : PyList_New(0));
    if (!ok) return nullptr;
    PyRef cols = PyRef::steal(PyList_New(0));
    if (!cols) return nullptr;
    // The append stands last in the chain, so a column dictionary joins the list only when all
    // five of its entries are in place.
    for (const auto& c : t.columns) {
        PyRef cd = PyRef::steal(PyDict_New());
        if (!cd || !set_item(cd.get(), "id", opt_str(c.id)) || !set_item(cd.get(), "name", new_str(c.name)) ||
            !set_item(cd.get(), "totals_row_function", opt_str(c.totals_row_function)) ||
            !set_item(cd.get(), "totals_row_label", opt_str(c.totals_row_label)) ||
            !set_item(cd.get(), "calculated_column_formula", opt_str(c.calculated_column_formula)) ||
            PyList_Append(cols.get(), cd.get()) < 0)
            return nullptr;
    }
    // This calls PyDict_SetItemString and not set_item, because cols still owns its reference.
    // Passing cols.get() to set_item would release the same reference twice.
    if (PyDict_SetItemString(d.get(), "columns", cols.get()) < 0) return nullptr;
    return d.release();
}

// The header texts a new table takes as its column names must be storable too.
bool check_header_texts(const model::Workbook& wb, std::string_view key, const reader::CellRect& ref) {
    const model::Sheet* s = wb.sheet(key);
    // With no sheet under this key there are no cells to look at, so the check passes and leaves
    // the outcome to the operation.
    if (!s) return true;
    // Only the first row of the area is read: for B2:D9 that is B2, C2 and D2. The counter is
    // wider than the uint32_t column given to find, so stepping past the largest such column could
    // not wrap to 0 and loop again.
    for (uint64_t c = ref.first_col; c <= ref.last_col; ++c) {
        const types::CellContent* cell = s->content.cells.find(ref.first_row, static_cast<uint32_t>(c));
        // The cell's value is tested in its text form, so numbers and other kinds of value are
        // covered too. A missing or empty cell is skipped.
        if (cell && !cell->value.is_empty() && !check_stored_text(cell->value.to_string(), "table column name"))
            return false;
    }
    return true;
}

// ---- Filter criteria from arguments --------------------------------------------------------

bool check_criteria_texts(const FilterCriteria& c) {
    // Blank and top10 criteria carry no text, so they match no branch and pass. In a custom
    // criterion the second operator and value are checked only when present.
    if (const auto* v = std::get_if<reader::FilterValues>(&c)) {
        for (const auto& s : v->values)
            if (!check_stored_text(s, "filter value")) return false;
    } else if (const auto* cu = std::get_if<reader::FilterCustom>(&c)) {
        return check_stored_text(cu->operator_, "custom filter operator") &&
               check_stored_text(cu->value, "custom filter value") &&
               check_opt_text(cu->operator2, "custom filter operator") &&
               check_opt_text(cu->value2, "custom filter value");
    } else if (const auto* dg = std::get_if<reader::FilterDateGroup>(&c)) {
        for (const auto& g : dg->groups)
            if (!check_stored_text(g.grouping, "date group grouping")) return false;
    }
    return true;
}

// a[0]: values.
bool bind_values(PyObject* const* a, FilterCriteria& out) {
    // Like the other binders, this fills a local object and moves it into out at the end, so a
    // failed conversion leaves out unchanged and the Python exception set.
    reader::FilterValues v;
    if (!arg_str_list(a[0], "values", v.values)) return false;
    out = std::move(v);
    return true;
}

// Shared by operator and operator2. The array behind a namespace-scope initializer_list lives as
// long as the list itself, so it can be read on each call.
const std::initializer_list<std::string_view> kFilterOperators = {
    "equal", "lessThan", "lessThanOrEqual", "notEqual", "greaterThanOrEqual", "greaterThan"};

// a[0..4]: operator, value, and_, operator2, value2.
bool bind_custom(PyObject* const* a, FilterCriteria& out) {
    reader::FilterCustom c;
    // The default for a call that leaves out and_: both conditions must hold.
    c.and_ = true;
    // These two slots are read without a null test because the custom filter signatures make
    // operator and value required. The slots after them may be null, which means the argument was
    // left out.
    if (!arg_str(a[0], "operator", c.operator_) || !arg_str(a[1], "value", c.value)) return false;
    if (a[2] && !arg_bool(a[2], "and_", c.and_)) return false;
    if (a[3] && !arg_opt_str(a[3], "operator2", c.operator2)) return false;
    if (a[4] && !arg_opt_str(a[4], "value2", c.value2)) return false;
    // The words are checked after all five arguments have been converted, so a value2 of the wrong
    // type is reported before a misspelt operator.
    if (!one_of_words(c.operator_, "operator", kFilterOperators)) return false;
    if (c.operator2 && !one_of_words(*c.operator2, "operator2", kFilterOperators)) return false;
    out = std::move(c);
    return true;
}

// a[0..2]: val, top, percent.
bool bind_top10(PyObject* const* a, FilterCriteria& out) {
    reader::FilterTop10 t;
    // NaN and infinity get through here; set_filter_common refuses them once the sheet is
    // resolved.
    if (!arg_float(a[0], "val", t.val)) return false;
    // An omitted top or percent keeps the value that FilterTop10 starts with.
    if (a[1] && !arg_bool(a[1], "top", t.top)) return false;
    if (a[2] && !arg_bool(a[2], "percent", t.percent)) return false;
    out = t;
    return true;
}

// a[0..6]: year, month, day, hour, minute, second, grouping.
bool bind_date_group(PyObject* const* a, FilterCriteria& out) {
    reader::DateGroupItem g;
    // The grouping used when the caller gives none.
    g.grouping = "day";
    // The year is bound apart from the other parts because it is signed, while they go through
    // arg_opt_u32.
    if (a[0] && a[0] != Py_None) {
        int64_t y = 0;
        // Tested before the conversion so that the error can say None is accepted too. Any object
        // with __index__ passes, not just int.
        if (!PyIndex_Check(a[0])) return type_error_for(a[0], "year", "int or None");
        if (!arg_isize(a[0], "year", y)) return false;
        // The range is tested before the value is narrowed. Without it 2147483648 would end up as
        // the year -2147483648; with it the call raises OverflowError.
        if (y < std::numeric_limits<int32_t>::min() || y > std::numeric_limits<int32_t>::max()) {
            PyErr_SetString(PyExc_OverflowError, "argument 'year' is out of range");
            return false;
        }
        g.year = static_cast<int32_t>(y);
    }
    // names, fields, lowest and highest run in parallel, and argument i sits in a[1 + i]. For i =
    // 2 that is the hour: a[3], g.hour, and the range 0 to 23. A new part has to be added at the
    // same place in all four.
    const char* names[] = {"month", "day", "hour", "minute", "second"};
    std::optional<uint32_t>* fields[] = {&g.month, &g.day, &g.hour, &g.minute, &g.second};
    for (int i = 0; i < 5; ++i)
        if (a[1 + i] && !arg_opt_u32(a[1 + i], names[i], *fields[i])) return false;
    if (a[6] && !arg_str(a[6], "grouping", g.grouping)) return false;
    if (!one_of_words(g.grouping, "grouping", {"year", "month", "day", "hour", "minute", "second"})) return false;
    // Each given part within its calendar range.
    const uint32_t highest[] = {12, 31, 23, 59, 59};
    const uint32_t lowest[] = {1, 1, 0, 0, 0};
    // Each part is tested by itself and not against the others: second 60 is refused, while day 31
    // passes with month 2. Parts that were not given are skipped.
    for (int i = 0; i < 5; ++i)
        if (*fields[i] && (**fields[i] < lowest[i] || **fields[i] > highest[i])) {
            value_error(std::string(names[i]) + " must be between " + std::to_string(lowest[i]) + " and " +
                        std::to_string(highest[i]));
            return false;
        }
    // The criterion is built with exactly one group, which date_group_empty relies on.
    out = reader::FilterDateGroup{{std::move(g)}};
    return true;
}

// Needs a criterion that holds a FilterDateGroup with at least one group, as bind_date_group makes
// it. The optionals are tested for presence and not for value, so hour=0 alone counts as a given
// part. The grouping is left out of the test because it has a default and so says nothing about
// what the caller passed.
bool date_group_empty(const FilterCriteria& c) {
    const auto& g = std::get<reader::FilterDateGroup>(c).groups.front();
    return !g.year && !g.month && !g.day && !g.hour && !g.minute && !g.second;
}

// Selects the binder in set_filter_common and, for Top10 and DateGroup, an additional check. A new
// kind needs its own case in the switch there, or its criteria would stay default-constructed.
enum class Kind { Values, Custom, Blank, Top10, DateGroup };

// One setter: [table_name,] col_offset, the kind's arguments, sheet. The kind's arguments are
// bound with their types first; then, in order: the date-group requirement, the sheet, the
// criterion's own checks, and the operation.
PyObject* set_filter_common(PyObject* self, const Signature& sig, size_t nparams, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames, Kind kind, bool table) {
    // The second argument is true in the methods that change the workbook and false in those that
    // only list. The object is declared outside the lambda, so it stays in force until the whole
    // call is done.
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // Must have room for the longest signature passed in, which is kSetTableDateGroupFilter
        // with 10 parameters.
        PyObject* a[12];
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        size_t i = 0;
        std::string table_name;
        // table_name shifts the slots after it by one, and i keeps track of that. For
        // set_table_top10_filter, a[0] is the table, a[1] the offset, and the binder starts at
        // a[2]; for set_top10_filter the offset is a[0] and the binder starts at a[1].
        if (table && !arg_str(a[i++], "table_name", table_name)) return nullptr;
        uint32_t offset = 0;
        if (!arg_u32(a[i++], "col_offset", offset)) return nullptr;
        FilterCriteria criteria;
        bool bound = true;
        switch (kind) {
            case Kind::Values: bound = bind_values(a + i, criteria); break;
            case Kind::Custom: bound = bind_custom(a + i, criteria); break;
            // Blank takes no arguments of its own, so there is nothing to bind and bound stays
            // true.
            case Kind::Blank: criteria = reader::FilterBlank{}; break;
            case Kind::Top10: bound = bind_top10(a + i, criteria); break;
            case Kind::DateGroup: bound = bind_date_group(a + i, criteria); break;
        }
        if (!bound) return nullptr;
        std::optional<std::string> sheet;
        // The sheet is the last parameter in every filter signature, which is why its slot can be
        // found from the count alone.
        if (!opt_sheet_arg(a[nparams - 1], sheet)) return nullptr;
        // The signatures can require only the offset, since any one of the six parts will do; this
        // makes up for that. It runs before the sheet is resolved, so a call with no date part and
        // an unknown sheet gets this message.
        if (kind == Kind::DateGroup && date_group_empty(criteria))
            return value_error(table ? "set_table_date_group_filter requires at least one of "
                                       "year/month/day/hour/minute/second"
                                     : "set_date_group_filter requires at least one of "
                                       "year/month/day/hour/minute/second");
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        // The top10 value is written into a numeric attribute, which cannot hold NaN or infinity.
        if (kind == Kind::Top10 && !std::isfinite(std::get<reader::FilterTop10>(criteria).val))
            return value_error("top10 val must be a finite number");
        // The last check before the operation. Up to here only local objects have been filled, so
        // a refused call leaves the workbook unchanged.
        if (!check_criteria_texts(criteria)) return nullptr;
        Status s = table ? vm::set_table_filter_column_on_sheet(ST.vm->wb, key, table_name, offset, criteria)
                         : vm::set_filter_column_on_sheet(ST.vm->wb, key, offset, criteria);
        if (!s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

}  // namespace

// ---- Filter columns ------------------------------------------------------------------------

PyObject* filter_column_to_pydict(const reader::FilterColumn& column) {
    // The entries col_offset and type are present for each kind, and the remaining keys depend on
    // the kind. A blank criterion matches no branch below and so has just these two, which is why
    // ok starts as true.
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return nullptr;
    const FilterCriteria& c = column.criteria;
    if (!set_item(d.get(), "col_offset", PyLong_FromUnsignedLong(column.col_offset)) ||
        !set_item(d.get(), "type", new_str(reader::filter_criteria_type(c))))
        return nullptr;
    bool ok = true;
    if (const auto* v = std::get_if<reader::FilterValues>(&c)) {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& s : v->values) {
            PyRef item = PyRef::steal(new_str(s));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        ok = PyDict_SetItemString(d.get(), "values", list.get()) == 0;
    } else if (const auto* cu = std::get_if<reader::FilterCustom>(&c)) {
        // The keys repeat the argument names of set_custom_filter, and a missing second condition
        // shows as None in operator2 and value2.
        ok = set_item(d.get(), "operator", new_str(cu->operator_)) && set_item(d.get(), "value", new_str(cu->value)) &&
             set_item(d.get(), "and_", PyBool_FromLong(cu->and_)) &&
             set_item(d.get(), "operator2", opt_str(cu->operator2)) && set_item(d.get(), "value2", opt_str(cu->value2));
    } else if (const auto* t = std::get_if<reader::FilterTop10>(&c)) {
        ok = set_item(d.get(), "top", PyBool_FromLong(t->top)) &&
             set_item(d.get(), "percent", PyBool_FromLong(t->percent)) &&
             set_item(d.get(), "val", PyFloat_FromDouble(t->val));
    } else if (const auto* dg = std::get_if<reader::FilterDateGroup>(&c)) {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const auto& g : dg->groups) {
            PyRef gd = PyRef::steal(PyDict_New());
            // Date parts that were not given are listed as None and not left out, so each group
            // dictionary has the same seven keys.
            if (!gd || !set_item(gd.get(), "year", opt_int(g.year)) || !set_item(gd.get(), "month", opt_int(g.month)) ||
                !set_item(gd.get(), "day", opt_int(g.day)) || !set_item(gd.get(), "hour", opt_int(g.hour)) ||
                !set_item(gd.get(), "minute", opt_int(g.minute)) || !set_item(gd.get(), "second", opt_int(g.second)) ||
                !set_item(gd.get(), "grouping", new_str(g.grouping)) || PyList_Append(list.get(), gd.get()) < 0)
                return nullptr;
        }
        ok = PyDict_SetItemString(d.get(), "groups", list.get()) == 0;
    }
    return ok ? d.release() : nullptr;
}

// ---- Tables --------------------------------------------------------------------------------

const Signature kTables{"tables", {"sheet"}, 1, 0};
// Builds new lists and dictionaries on each call, so a caller may change the result without
// touching the workbook.
VM_METHOD(m_tables) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        // BIND supplies the array a that the lines below index. Its number repeats the parameter
        // count of the signature and has to change with it.
        BIND(kTables, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        // No sheet under the key gives an empty list, not an error.
        if (const model::Sheet* s = ST.vm->wb.sheet(key))
            for (const auto& t : s->tables) {
                PyRef d = PyRef::steal(table_to_pydict(t));
                if (!d || PyList_Append(list.get(), d.get()) < 0) return nullptr;
            }
        return list.release();
    });
}

// The two numbers are the count of parameters and how many of them are required. Only ref is
// required here, so the name slots may be null and are tested before they are converted.
const Signature kCreateTable{"create_table", {"ref", "sheet", "name", "display_name", "style_name"}, 5, 1};
VM_METHOD(m_create_table) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kCreateTable, 5);
        std::string ref_text;
        std::optional<std::string> sheet, name, display_name, style_name;
        if (!arg_str(a[0], "ref", ref_text) || !opt_sheet_arg(a[1], sheet)) return nullptr;
        if ((a[2] && !arg_opt_str(a[2], "name", name)) ||
            (a[3] && !arg_opt_str(a[3], "display_name", display_name)) ||
            (a[4] && !arg_opt_str(a[4], "style_name", style_name)))
            return nullptr;
        reader::CellRect ref;
        // The area is checked before the sheet is looked up, so a bad ref is reported first when
        // both are wrong.
        if (!parse_rect(ref_text, ref)) return nullptr;
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        // The header check comes last because it needs the resolved key and the parsed area. All
        // four checks must precede the creation, after which an unstorable text would already be
        // in the workbook.
        if (!check_opt_text(name, "table name") || !check_opt_text(display_name, "table display name") ||
            !check_opt_text(style_name, "table style name") || !check_header_texts(ST.vm->wb, key, ref))
            return nullptr;
        if (auto s = vm::create_table_on_sheet(ST.vm->wb, key, ref, name, display_name, style_name); !s)
            return value_error(s.error());
        Py_RETURN_NONE;
    });
}

const Signature kEditTable{"edit_table",
                           {"name", "sheet", "display_name", "ref", "style_name", "totals_row_shown", "add_columns",
                            "remove_columns"},
                           8,
                           1};
VM_METHOD(m_edit_table) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kEditTable, 8);
        std::string name;
        std::optional<std::string> sheet, ref_text;
        // Collects only what the caller gave, and is passed on in one call after all arguments
        // have been checked, so an argument refused here never leaves a table half edited.
        vm::TableEdit edit;
        if (!arg_str(a[0], "name", name) || !opt_sheet_arg(a[1], sheet)) return nullptr;
        if ((a[2] && !arg_opt_str(a[2], "display_name", edit.display_name)) ||
            (a[3] && !arg_opt_str(a[3], "ref", ref_text)) ||
            (a[4] && !arg_opt_str(a[4], "style_name", edit.style_name)))
            return nullptr;
        // None counts as left out, and the field is then not touched, whereas False is written.
        // The local bool is needed to keep the two apart.
        if (a[5] && a[5] != Py_None) {
            bool shown = false;
            if (!arg_bool(a[5], "totals_row_shown", shown)) return nullptr;
            edit.totals_row_shown = shown;
        }
        // For both lists None means the same as leaving the argument out: nothing is added or
        // removed.
        if (a[6] && a[6] != Py_None && !arg_str_list(a[6], "add_columns", edit.add_columns)) return nullptr;
        if (a[7] && a[7] != Py_None && !arg_str_list(a[7], "remove_columns", edit.remove_columns)) return nullptr;
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        // Here the area is parsed after the sheet is resolved, the other way round from
        // create_table, so an unknown sheet is reported before a bad ref.
        if (ref_text) {
            reader::CellRect r;
            if (!parse_rect(*ref_text, r)) return nullptr;
            edit.ref = r;
        }
        if (!check_opt_text(edit.display_name, "table display name") ||
            !check_opt_text(edit.style_name, "table style name"))
            return nullptr;
        for (const auto& c : edit.add_columns)
            if (!check_stored_text(c, "table column name")) return nullptr;
        if (auto s = vm::edit_table_on_sheet(ST.vm->wb, key, name, edit); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

// ---- Sheet autofilter ----------------------------------------------------------------------

const Signature kAutofilter{"autofilter", {"sheet"}, 1, 0};
VM_METHOD(m_autofilter) {
    Borrow b(self, false);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kAutofilter, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        const model::Sheet* s = ST.vm->wb.sheet(key);
        // A sheet without an autofilter gives None, so callers can tell it from an autofilter that
        // has no column criteria, which gives a dictionary with an empty columns list.
        if (!s || !s->autofilter) Py_RETURN_NONE;
        PyRef d = PyRef::steal(PyDict_New());
        if (!d || !set_item(d.get(), "ref", new_str(reader::merge_rect_to_a1(s->autofilter->ref))) ||
            !set_item(d.get(), "columns", filter_columns_to_list(s->autofilter->columns)))
            return nullptr;
        return d.release();
    });
}

const Signature kAddAutofilter{"add_autofilter", {"ref", "sheet"}, 2, 1};
VM_METHOD(m_add_autofilter) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kAddAutofilter, 2);
        std::string ref_text;
        std::optional<std::string> sheet;
        if (!arg_str(a[0], "ref", ref_text) || !opt_sheet_arg(a[1], sheet)) return nullptr;
        reader::CellRect ref;
        if (!parse_rect(ref_text, ref)) return nullptr;
        std::string key;
        if (!resolve_sheet(ST, sheet, key)) return nullptr;
        // Errors in the arguments have been raised by now: a bad ref first, then an unknown sheet.
        vm::add_autofilter_on_sheet(ST.vm->wb, key, ref);
        Py_RETURN_NONE;
    });
}

const Signature kRemoveAutofilter{"remove_autofilter", {"sheet"}, 1, 0};
VM_METHOD(m_remove_autofilter) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kRemoveAutofilter, 1);
        std::optional<std::string> sheet;
        std::string key;
        if (!opt_sheet_arg(a[0], sheet) || !resolve_sheet(ST, sheet, key)) return nullptr;
        vm::remove_autofilter_on_sheet(ST.vm->wb, key);
        Py_RETURN_NONE;
    });
}

const Signature kSetEqualityFilter{"set_equality_filter", {"col_offset", "values", "sheet"}, 3, 2};
// The name and_ ends in an underscore because "and" is a reserved word in Python and could not be
// used as a keyword argument.
const Signature kSetCustomFilter{
    "set_custom_filter", {"col_offset", "operator", "value", "and_", "operator2", "value2", "sheet"}, 7, 3};
const Signature kSetBlankFilter{"set_blank_filter", {"col_offset", "sheet"}, 2, 1};
const Signature kSetTop10Filter{"set_top10_filter", {"col_offset", "val", "top", "percent", "sheet"}, 5, 2};
// Only col_offset is required by the signature; that at least one date part is given is enforced
// in set_filter_common.
const Signature kSetDateGroupFilter{
    "set_date_group_filter",
    {"col_offset", "year", "month", "day", "hour", "minute", "second", "grouping", "sheet"}, 9, 1};

// The number must equal the parameter count of the signature, since the sheet is read from the
// slot before it: 3 means a[2]. The final false selects the sheet's autofilter and says that no
// table_name comes first.
VM_METHOD(m_set_equality_filter) {
    return set_filter_common(self, kSetEqualityFilter, 3, args, nargs, kwnames, Kind::Values, false);
}
VM_METHOD(m_set_custom_filter) {
    return set_filter_common(self, kSetCustomFilter, 7, args, nargs, kwnames, Kind::Custom, false);
}
VM_METHOD(m_set_blank_filter) {
    return set_filter_common(self, kSetBlankFilter, 2, args, nargs, kwnames, Kind::Blank, false);
}
VM_METHOD(m_set_top10_filter) {
    return set_filter_common(self, kSetTop10Filter, 5, args, nargs, kwnames, Kind::Top10, false);
}
VM_METHOD(m_set_date_group_filter) {
    return set_filter_common(self, kSetDateGroupFilter, 9, args, nargs, kwnames, Kind::DateGroup, false);
}

const Signature kClearFilterColumn{"clear_filter_column", {"col_offset", "sheet"}, 2, 1};
VM_METHOD(m_clear_filter_column) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kClearFilterColumn, 2);
        uint32_t offset = 0;
        std::optional<std::string> sheet;
        std::string key;
        // The chain stops at the first failure, so types are checked from left to right and the
        // sheet is looked up only once both arguments are good.
        if (!arg_u32(a[0], "col_offset", offset) || !opt_sheet_arg(a[1], sheet) || !resolve_sheet(ST, sheet, key))
            return nullptr;
        if (auto s = vm::clear_filter_column_on_sheet(ST.vm->wb, key, offset); !s) return value_error(s.error());
        Py_RETURN_NONE;
    });
}

// ---- Table autofilters ---------------------------------------------------------------------

const Signature kSetTableEqualityFilter{"set_table_equality_filter", {"table_name", "col_offset", "values", "sheet"}, 4, 3};
// The table signatures are those of the sheet filters with table_name put in front, so both counts
// are higher by one: 8 and 4 here against 7 and 3.
const Signature kSetTableCustomFilter{
    "set_table_custom_filter",
    {"table_name", "col_offset", "operator", "value", "and_", "operator2", "value2", "sheet"}, 8, 4};
const Signature kSetTableBlankFilter{"set_table_blank_filter", {"table_name", "col_offset", "sheet"}, 3, 2};
const Signature kSetTableTop10Filter{
    "set_table_top10_filter", {"table_name", "col_offset", "val", "top", "percent", "sheet"}, 6, 3};
const Signature kSetTableDateGroupFilter{
    "set_table_date_group_filter",
    {"table_name", "col_offset", "year", "month", "day", "hour", "minute", "second", "grouping", "sheet"}, 10, 2};

// The final true makes set_filter_common read table_name from a[0] and call the table operation.
// It has to agree with the signature, or each slot would be read as its neighbour.
VM_METHOD(m_set_table_equality_filter) {
    return set_filter_common(self, kSetTableEqualityFilter, 4, args, nargs, kwnames, Kind::Values, true);
}
VM_METHOD(m_set_table_custom_filter) {
    return set_filter_common(self, kSetTableCustomFilter, 8, args, nargs, kwnames, Kind::Custom, true);
}
VM_METHOD(m_set_table_blank_filter) {
    return set_filter_common(self, kSetTableBlankFilter, 3, args, nargs, kwnames, Kind::Blank, true);
}
VM_METHOD(m_set_table_top10_filter) {
    return set_filter_common(self, kSetTableTop10Filter, 6, args, nargs, kwnames, Kind::Top10, true);
}
VM_METHOD(m_set_table_date_group_filter) {
    return set_filter_common(self, kSetTableDateGroupFilter, 10, args, nargs, kwnames, Kind::DateGroup, true);
}

const Signature kClearTableFilterColumn{"clear_table_filter_column", {"table_name", "col_offset", "sheet"}, 3, 2};
VM_METHOD(m_clear_table_filter_column) {
    Borrow b(self, true);
    if (!b) return nullptr;
    return guarded([&]() -> PyObject* {
        BIND(kClearTableFilterColumn, 3);
        std::string table_name;
        uint32_t offset = 0;
        std::optional<std::string> sheet;
        std::string key;
        if (!arg_str(a[0], "table_name", table_name) || !arg_u32(a[1], "col_offset", offset) ||
            !opt_sheet_arg(a[2], sheet) || !resolve_sheet(ST, sheet, key))
            return nullptr;
        // The table name is passed on with the sheet's key, and a failure reported by the
        // operation is raised as ValueError.
        if (auto s = vm::clear_table_filter_column_on_sheet(ST.vm->wb, key, table_name, offset); !s)
            return value_error(s.error());
        Py_RETURN_NONE;
    });
}

}  // namespace korvane::python
