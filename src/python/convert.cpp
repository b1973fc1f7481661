/*
 * Moves values between Variant and Python objects in both directions and defines the two Python
 * classes that go with them. On the way in, py_to_variant tries bool, integer, float, str,
 * ExcelError and date types in that order and hands the last to date_to_variant. On the way out,
 * variant_to_py switches on the tag and recurses through arrays and records, while numbers under a
 * date format go through dated_number_to_py first, whose null without an exception means "keep the
 * number". init_value_types must have succeeded before the conversions run, because they use the
 * type pointers and the datetime C API without checking them.
 */
#include "python/convert.hpp"
#include "python/args.hpp"

#include <cmath>
#include <datetime.h>
#include <structmember.h>

#include "base/debug_text.hpp"
#include "types/dates.hpp"
#include "vm/values.hpp"
#include "types/excel_error.hpp"

namespace korvane::python {

using types::Tag;
using types::Variant;

namespace {

// Only ever grows. py_to_variant compares two readings of it to tell a refused re-entry from an
// ordinary failed attempt.
uint64_t g_borrow_refusals = 0;
// Both pointers hold the reference that PyType_FromSpec returned and nothing here gives it up, so
// the types stay alive once made.
PyTypeObject* g_excel_error = nullptr;
PyTypeObject* g_read_cancellation = nullptr;

// ---- ExcelError ----------------------------------------------------------------------------

struct PyExcelError {
    PyObject_HEAD
    PyObject* code;  // a str
};

// The constructor behind ExcelError(code). A code that is not a str raises TypeError, and a str
// that error_from_str does not know raises ValueError listing the accepted codes.
PyObject* excel_error_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kw[] = {"code", nullptr};
    PyObject* code = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:ExcelError", const_cast<char**>(kw), &code)) return nullptr;
    if (!PyUnicode_Check(code)) {
        PyErr_Format(PyExc_TypeError, "argument 'code' must be str, not %.200s", Py_TYPE(code)->tp_name);
        return nullptr;
    }
    // Only the error values a cell can hold: another code would be stored as #VALUE!.
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(code, &n);
    if (!s) return nullptr;
    if (!types::error_from_str(std::string_view(s, static_cast<size_t>(n)))) {
        std::string m = "code must be one of ";
        for (int i = 0; i < types::kExcelErrorCount; ++i) {
            if (i) m += ", ";
            m += types::error_text(static_cast<types::ExcelError>(i));
        }
        m += "; got " + debug_quoted(std::string_view(s, static_cast<size_t>(n)));
        return raise(PyExc_ValueError, m);
    }
    PyRef self = PyRef::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // The parsed argument is a borrowed reference, so the object takes one of its own, which
    // excel_error_dealloc gives back.
    Py_INCREF(code);
    reinterpret_cast<PyExcelError*>(self.get())->code = code;
    return self.release();
}

// An instance of a heap type holds a reference to its type. The type is read before tp_free, since
// self is gone afterwards, and released last, since tp_free is reached through it.
void excel_error_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    Py_CLEAR(reinterpret_cast<PyExcelError*>(self)->code);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* excel_error_str(PyObject* self) {
    PyObject* c = reinterpret_cast<PyExcelError*>(self)->code;
    Py_INCREF(c);
    return c;
}

PyObject* excel_error_repr(PyObject* self) {
    return PyUnicode_FromFormat("ExcelError('%U')", reinterpret_cast<PyExcelError*>(self)->code);
}

// The UTF-8 form of the code, as a view into the buffer cached inside the str: it is valid only
// while the object holds that str. A str that cannot be encoded gives an empty view and leaves no
// exception, so hashing and comparing cannot fail.
std::string_view code_bytes(PyObject* self) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(reinterpret_cast<PyExcelError*>(self)->code, &n);
    if (!s) {
        PyErr_Clear();
        return {};
    }
    return {s, static_cast<size_t>(n)};
}

// Equal codes have equal lengths, so objects that compare equal also hash equal, as dicts and sets
// need. Codes of one length share a hash and are told apart by ==: "#REF!" and "#NUM!" both give
// 5. Python reserves -1 as a hash for errors, hence the -2.
Py_hash_t excel_error_hash(PyObject* self) {
    Py_hash_t h = static_cast<Py_hash_t>(code_bytes(self).size());
    return h == -1 ? -2 : h;
}

// Only == and != between two ExcelErrors are answered. Anything else returns NotImplemented, so
// comparing with the plain str "#N/A" is left to Python's fallback, which finds them unequal, and
// ordering raises TypeError.
PyObject* excel_error_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, g_excel_error)) Py_RETURN_NOTIMPLEMENTED;
    bool eq = code_bytes(self) == code_bytes(other);
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

// Read-only because hash and equality are computed from the code: changing it would lose an object
// already used as a dict key.
PyMemberDef excel_error_members[] = {
    {"code", T_OBJECT_EX, offsetof(PyExcelError, code), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot excel_error_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(excel_error_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(excel_error_dealloc)},
    {Py_tp_str, reinterpret_cast<void*>(excel_error_str)},
    {Py_tp_repr, reinterpret_cast<void*>(excel_error_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(excel_error_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(excel_error_richcompare)},
    {Py_tp_members, excel_error_members},
    {Py_tp_doc, const_cast<char*>(
        "ExcelError(code)\n--\n\n"
        "An Excel cell error value (#N/A, #VALUE!, #DIV/0!, etc.). Returned by get_cell and cells() "
        "for error cells; accepted by set_cell to store an error value.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python, and the immutable flag
// stops scripts from replacing its attributes.
PyType_Spec excel_error_spec = {"korvane.ExcelError", sizeof(PyExcelError), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, excel_error_slots};

// ---- ReadCancellation ----------------------------------------------------------------------

struct PyReadCancellation {
    PyObject_HEAD
    reader::CancelFlag* flag;  // owned; the block is shared with every holder
};

PyObject* cancellation_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "ReadCancellation() takes no arguments");
        return nullptr;
    }
    // tp_alloc zeroes the object, so flag is null until it is set below. If making the flag
    // throws, the PyRef drops the object and cancellation_dealloc deletes a null pointer, which
    // does nothing.
    PyRef self = PyRef::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    return guarded([&]() -> PyObject* {
        reinterpret_cast<PyReadCancellation*>(self.get())->flag = new reader::CancelFlag(reader::make_cancel_flag());
        return self.release();
    });
}

void cancellation_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    // Deletes this handle's own CancelFlag only. Copies given out by cancellation_flag keep the
    // shared block alive.
    delete reinterpret_cast<PyReadCancellation*>(self)->flag;
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Nothing here sets the flag back to false, so a handle stays cancelled and a second call changes
// nothing. Relaxed order is enough because the flag publishes no other data.
PyObject* cancellation_cancel(PyObject* self, PyObject*) {
    (*reinterpret_cast<PyReadCancellation*>(self)->flag)->store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyObject* cancellation_cancelled(PyObject* self, void*) {
    return PyBool_FromLong((*reinterpret_cast<PyReadCancellation*>(self)->flag)->load(std::memory_order_relaxed));
}

PyMethodDef cancellation_methods[] = {
    {"cancel", cancellation_cancel, METH_NOARGS,
     PyDoc_STR("cancel($self)\n--\n\nRequest cancellation of a workbook read using this handle.")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef cancellation_getset[] = {
    {"cancelled", cancellation_cancelled, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot cancellation_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(cancellation_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(cancellation_dealloc)},
    {Py_tp_methods, cancellation_methods},
    {Py_tp_getset, cancellation_getset},
    {Py_tp_doc, const_cast<char*>("ReadCancellation()\n--\n\nCooperative cancellation handle for a workbook read.")},
    {0, nullptr},
};

PyType_Spec cancellation_spec = {"korvane.ReadCancellation", sizeof(PyReadCancellation), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, cancellation_slots};

// ---- Dates ---------------------------------------------------------------------------------

// A whole day becomes a datetime.date; a date with a time of day a datetime.datetime (to the
// second), a time of day alone (on day 0, 1899-12-30) a datetime.time; outside Python's range
// of dates, the display text.
PyObject* date_to_py(double serial, DateCalendar calendar) {
    const types::DaySeconds ds = types::split_serial(serial);
    const bool vba = calendar == DateCalendar::Vba;
    // A serial on day 0 is a time of day (0 itself midnight); in VBA's calendar a negative one
    // too, its fraction counting away from zero.
    if ((serial >= 0 || vba) && ds.day == 0) {
        // Splits the seconds of the day: 45,296 gives 12, then 754 % 60 = 34, then 56, so
        // 12:34:56.
        PyObject* r = PyTime_FromTime(static_cast<int>(ds.seconds / 3600), static_cast<int>(ds.seconds / 60 % 60),
                                      static_cast<int>(ds.seconds % 60), 0);
        if (r) return r;
        PyErr_Clear();
    }
    // The calendar day: a cell's serial by the 1900 rules, VBA's counted from 1899-12-30.
    std::optional<types::Ymd> day;
    // VBA days are counted from 1899-12-30 with no gap, so the day is added to that date's day
    // number: day 1 becomes 1899-12-31. The range check keeps the year within what Python's date
    // can hold.
    if (vba) {
        int64_t y = 0;
        unsigned m = 1, d = 1;
        if (ds.day >= -693'593 && ds.day <= 2'958'465) {  // 0001-01-01 to 9999-12-31
            types::civil_from_days(ds.day + types::days_from_civil(1899, 12, 30), y, m, d);
            day = types::Ymd{static_cast<int32_t>(y), m, d};
        }
    } else if (ds.day >= 1 && ds.day <= 2958465 && serial >= 0) {
        day = types::serial_to_ymd(ds.day);
    }
    if (day) {
        const types::Ymd d = *day;
        // Both tests are needed: 2.000001 is less than a tenth of a second past midnight, so its
        // seconds can be 0 although it is no whole day, and it must still become a datetime.
        PyObject* r = ds.seconds == 0 && std::trunc(serial) == serial
                          ? PyDate_FromDate(d.year, static_cast<int>(d.month), static_cast<int>(d.day))
                          : PyDateTime_FromDateAndTime(d.year, static_cast<int>(d.month), static_cast<int>(d.day),
                                                       static_cast<int>(ds.seconds / 3600),
                                                       static_cast<int>(ds.seconds / 60 % 60),
                                                       static_cast<int>(ds.seconds % 60), 0);
        // A date that Python refuses, such as 29 February 1900, raises here. The error is cleared
        // and the display text is returned instead.
        if (r) return r;
        PyErr_Clear();
    }
    std::string text;
    if (vba) text = vm::vba_display_text(Variant::date(serial));
    else types::append_date_time_display(text, serial);
    return new_str(text);
}

// A cell holds at most 32,767 characters, counted as the file format counts them (in UTF-16
// units, so a character outside the Basic Multilingual Plane counts twice): a longer text would
// make a file that spreadsheet programs refuse or cut. ValueError otherwise.
constexpr Py_ssize_t kMaxCellText = 32'767;
bool check_cell_text_length(PyObject* s) {
    Py_ssize_t units = PyUnicode_GET_LENGTH(s);
    // Only a 4-byte string has characters above 0xFFFF, so for other kinds the length is already
    // the count of units. A text of up to 16,383 characters needs no scan either, since doubling
    // it gives at most 32,766. 20,000 emoji count as 40,000 units and are refused.
    if (units > kMaxCellText / 2 && PyUnicode_KIND(s) == PyUnicode_4BYTE_KIND) {
        const Py_UCS4* p = PyUnicode_4BYTE_DATA(s);
        for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i) units += p[i] > 0xFFFF;
    }
    if (units <= kMaxCellText) return true;
    PyErr_Format(PyExc_ValueError, "cell text is too long: %zd characters (a cell holds at most 32,767)", units);
    return false;
}

constexpr int64_t kMsPerDay = 86'400'000;
// The last day Python's date type holds (9999-12-31): a 1900 serial, and days after 1904-01-01.
constexpr int64_t kLastSerial1900 = 2'958'465;
// 1904-01-01 is serial 1,462 in the 1900 system and day 0 in the 1904 one, so the last day becomes
// 2,957,003.
constexpr int64_t kLastSerial1904 = kLastSerial1900 - 1'462;

int64_t days_1904_base() { return types::days_from_civil(1904, 1, 1); }

// The serial of a calendar day in the workbook's date system, or ValueError for a day before
// the system's first (1900-01-01, or 1904-01-01).
std::optional<int64_t> day_serial(int y, int m, int d, bool date1904) {
    // A year before 1900 becomes -1 without asking ymd_to_serial, so the check below refuses it.
    // The 1904 system accepts its day 0, while the 1900 system starts at 1.
    const int64_t serial = date1904 ? types::days_from_civil(y, unsigned(m), unsigned(d)) - days_1904_base()
                                    : (y < 1900 ? -1 : types::ymd_to_serial(y, unsigned(m), unsigned(d)));
    if (serial >= (date1904 ? 0 : 1)) return serial;
    PyErr_Format(PyExc_ValueError, "cannot store %04d-%02d-%02d in a cell: the workbook's dates begin on %s", y, m, d,
                 date1904 ? "1904-01-01" : "1900-01-01");
    return std::nullopt;
}

// True means refused, with ValueError set; false means the value is naive and may be stored.
bool refuse_time_zone(PyObject* tz) {
    if (tz == Py_None) return false;
    PyErr_SetString(PyExc_ValueError,
                    "cannot store a date or time with a time zone in a cell: convert it to a naive local time first");
    return true;
}

// The time as a part of a day: 18:30:00 is 66,600 / 86,400, about 0.7708. A timedelta passes its
// whole seconds as sec, up to 86,399, with h and m at 0.
double day_fraction(int h, int m, int sec, int us) { return (h * 3600.0 + m * 60.0 + sec + us / 1e6) / 86400.0; }

// py_to_variant's dates and times; false with ValueError as there.
bool date_to_variant(PyObject* o, Variant& out, DateShown& shown, bool date1904) {
    // datetime is a subclass of date, so it must be tested first; the date branch would drop its
    // time of day.
    if (PyDateTime_Check(o)) {
        if (refuse_time_zone(PyDateTime_DATE_GET_TZINFO(o))) return false;
        auto day = day_serial(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o), date1904);
        if (!day) return false;
        // 2024-01-01 12:00 becomes 45292.5, or 43830.5 in a 1904 workbook.
        out = Variant::float_(double(*day) + day_fraction(PyDateTime_DATE_GET_HOUR(o), PyDateTime_DATE_GET_MINUTE(o),
                                                          PyDateTime_DATE_GET_SECOND(o),
                                                          PyDateTime_DATE_GET_MICROSECOND(o)));
        shown = DateShown::DateTime;
        return true;
    }
    if (PyDate_Check(o)) {
        auto day = day_serial(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o), date1904);
        if (!day) return false;
        out = Variant::integer(*day);
        shown = DateShown::Date;
        return true;
    }
    if (PyTime_Check(o)) {
        if (refuse_time_zone(PyDateTime_TIME_GET_TZINFO(o))) return false;
        out = Variant::float_(day_fraction(PyDateTime_TIME_GET_HOUR(o), PyDateTime_TIME_GET_MINUTE(o),
                                           PyDateTime_TIME_GET_SECOND(o), PyDateTime_TIME_GET_MICROSECOND(o)));
        shown = DateShown::Time;
        return true;
    }
    // A timedelta: its days, seconds and microseconds (the last two never negative).
    out = Variant::float_(double(PyDateTime_DELTA_GET_DAYS(o)) +
                          day_fraction(0, 0, PyDateTime_DELTA_GET_SECONDS(o), PyDateTime_DELTA_GET_MICROSECONDS(o)));
    // Python holds minus one hour as -1 day and 82,800 seconds, so the sum above gives -1 + 0.9583
    // = -0.0417.
    shown = DateShown::Elapsed;
    return true;
}

}  // namespace

// The views point at string literals and so never dangle. None gives an empty view, meaning no
// format.
std::string_view date_shown_format(DateShown shown) {
    switch (shown) {
        case DateShown::Date: return "yyyy-mm-dd";
        case DateShown::DateTime: return "yyyy-mm-dd h:mm:ss";
        case DateShown::Time: return "h:mm:ss";
        case DateShown::Elapsed: return "[h]:mm:ss";
        case DateShown::None: break;
    }
    return {};
}

// Rounds to whole milliseconds first and splits into day and time afterwards, so a float error
// just below midnight carries into the next day. Null can also come from a failing Python
// constructor, so a caller must check PyErr_Occurred before falling back to the number.
PyObject* dated_number_to_py(double serial, reader::NumberFormatKind kind, bool date1904, bool days_as_datetime) {
    using reader::NumberFormatKind;
    if (kind == NumberFormatKind::Number || !std::isfinite(serial)) return nullptr;
    if (kind == NumberFormatKind::Elapsed) {
        // timedelta holds up to 999,999,999 days either way.
        if (std::fabs(serial) >= 999'999'999.0) return nullptr;
        const int64_t ms = std::llround(serial * double(kMsPerDay));
        // Division truncates toward zero, so a negative serial gives two parts that are zero or
        // negative, and PyDelta_FromDSU normalises them. -1.5 gives -1 day and -43,200 seconds,
        // which Python shows as -2 days plus 12 hours.
        const int64_t days = ms / kMsPerDay, rest = ms % kMsPerDay;
        return PyDelta_FromDSU(int(days), int(rest / 1000), int(rest % 1000) * 1000);
    }
    const int64_t last = date1904 ? kLastSerial1904 : kLastSerial1900;
    // The upper bound is checked on the double, before the multiplication, so the millisecond
    // count fits in int64_t.
    if (!(serial >= 0) || serial >= double(last + 1)) return nullptr;
    // 45292.999999999 is less than 0.1 ms short of midnight and rounds to day 45293 with of_day 0,
    // so it can read as a plain date.
    const int64_t ms = std::llround(serial * double(kMsPerDay));
    const int64_t day = ms / kMsPerDay, of_day = ms % kMsPerDay;
    // An of_day of 45,296,789 gives 12:34:56 and 789,000 microseconds.
    const int h = int(of_day / 3'600'000), mi = int(of_day / 60'000 % 60), sec = int(of_day / 1000 % 60),
              us = int(of_day % 1000) * 1000;
    if (day == 0) return PyTime_FromTime(h, mi, sec, us);
    // The limit is checked again because rounding can push a serial in the last half millisecond
    // of 9999-12-31 to the following day. Day 60 is the 29 February 1900 that only the 1900 system
    // has.
    if (day > last || (!date1904 && day == 60)) return nullptr;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    if (date1904) {
        types::civil_from_days(days_1904_base() + day, y, m, d);
    } else {
        const types::Ymd ymd = types::serial_to_ymd(day);
        y = ymd.year, m = ymd.month, d = ymd.day;
    }
    // Under a kind other than Date, midnight stays a datetime, so a whole-day value keeps the same
    // Python type as its neighbours with a time of day.
    if (of_day == 0 && kind == NumberFormatKind::Date && !days_as_datetime) return PyDate_FromDate(int(y), int(m), int(d));
    return PyDateTime_FromDateAndTime(int(y), int(m), int(d), h, mi, sec, us);
}

uint64_t borrow_refusals() noexcept { return g_borrow_refusals; }
// To be called when a borrow is refused; without the count, py_to_variant would clear the error
// and try the next conversion.
void note_borrow_refusal() noexcept { ++g_borrow_refusals; }

PyTypeObject* excel_error_type() { return g_excel_error; }
PyTypeObject* read_cancellation_type() { return g_read_cancellation; }

bool init_value_types() {
    // PyDateTimeAPI is a static pointer private to each source file, and the PyDate and PyTime
    // macros read through it, so this import serves only the code here.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return false;
    }
    // Each step is skipped once done, so repeated calls create nothing new and a call after a
    // failure resumes where it stopped.
    if (!g_excel_error) {
        g_excel_error = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&excel_error_spec));
        if (!g_excel_error) return false;
    }
    if (!g_read_cancellation) {
        g_read_cancellation = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&cancellation_spec));
        if (!g_read_cancellation) return false;
    }
    return true;
}

// Unlike the Python constructor, this does not check the code against the known errors; that is up
// to the caller.
PyObject* new_excel_error(std::string_view code) {
    PyRef s = PyRef::steal(new_str(code));
    if (!s) return nullptr;
    PyRef self = PyRef::steal(g_excel_error->tp_alloc(g_excel_error, 0));
    if (!self) return nullptr;
    reinterpret_cast<PyExcelError*>(self.get())->code = s.release();
    return self.release();
}

bool is_read_cancellation(PyObject* o) { return PyObject_TypeCheck(o, g_read_cancellation); }

// Returns a copy that shares the block, so the holder can go on polling it after the Python handle
// has been freed.
reader::CancelFlag cancellation_flag(PyObject* o) { return *reinterpret_cast<PyReadCancellation*>(o)->flag; }

bool py_to_variant(PyObject* o, Variant& out, DateShown* shown, bool date1904) {
    DateShown ignored = DateShown::None;
    DateShown& kind = shown ? *shown : ignored;
    // Reset before anything else, so a caller reusing one variable for many cells does not see the
    // previous cell's kind.
    kind = DateShown::None;
    if (o == Py_None) {
        out = Variant::empty();
        return true;
    }
    // Must come before the integer attempt: Python's bool is an int, and True would be stored as
    // the number 1.
    if (PyBool_Check(o) || (Py_TYPE(o)->tp_name && is_bool_like(o))) {
        int t = PyObject_IsTrue(o);
        if (t >= 0) {
            out = Variant::boolean(t != 0);
            return true;
        }
        PyErr_Clear();
    }
    // Each attempt's own failure is discarded, except a refused re-entry into a Vm.
    uint64_t refusals = g_borrow_refusals;
    // True when the failure was ordinary and has been cleared. False when the count has moved
    // since the snapshot: the exception is left set and py_to_variant must return at once.
    auto discard = [&]() -> bool {
        if (g_borrow_refusals != refusals) return false;
        PyErr_Clear();
        return true;
    };
    // Tried before float so that integers of up to 64 bits stay exact; 2**53 + 1 would lose its
    // last digit as a double.
    if (PyIndex_Check(o)) {
        PyRef idx = PyRef::steal(PyNumber_Index(o));
        if (idx) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
            // -1 is both a valid value and the error mark, so PyErr_Occurred decides. An overflow
            // sets no exception: 2**63 goes on to the float attempt and is stored as a Float.
            if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
                out = Variant::integer(v);
                return true;
            }
        }
        if (!discard()) return false;
    }
    {
        // Also takes objects with __float__. An int too large for a double, such as 10**400, fails
        // here too and ends in the TypeError at the bottom.
        double d = PyFloat_AsDouble(o);
        if (!(d == -1.0 && PyErr_Occurred())) {
            out = Variant::float_(d);
            return true;
        }
        if (!discard()) return false;
    }
    if (PyUnicode_Check(o)) {
        // A text that is too long fails at once with its ValueError, whereas one that cannot be
        // encoded as UTF-8, such as a lone surrogate, is cleared below and ends in the TypeError.
        if (!check_cell_text_length(o)) return false;
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(o, &n);
        if (s) {
            out = Variant::str(std::string(s, static_cast<size_t>(n)));
            return true;
        }
        PyErr_Clear();
    }
    if (PyObject_TypeCheck(o, g_excel_error)) {
        std::string_view code = code_bytes(o);
        auto e = types::error_from_str(code);
        out = Variant::error(e ? *e : types::ExcelError::Value);
        return true;
    }
    if (PyDate_Check(o) || PyTime_Check(o) || PyDelta_Check(o)) {
        // pandas' missing timestamp is a datetime without a day: an empty cell, as None.
        if (std::string_view(Py_TYPE(o)->tp_name) == "NaTType") {
            out = Variant::empty();
            return true;
        }
        return date_to_variant(o, out, kind, date1904);
    }
    PyErr_SetString(PyExc_TypeError, "Unsupported cell value type");
    return false;
}

PyObject* values_to_py(const std::vector<Variant>& values, DateCalendar calendar) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = variant_to_py(values[i], calendar);
        if (!item) return nullptr;
        // PyList_SET_ITEM takes over the reference to item. If a later item fails, the half-filled
        // list is freed with its remaining slots null, which Python allows.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Builds nested lists with the first dimension outermost; prefix holds the indices chosen so far
// and is popped again after each step. Bounds 0..1 and 1..2 give [[a(0,1), a(0,2)], [a(1,1),
// a(1,2)]]. Once every dimension has an index the element is read, and one that get cannot supply
// becomes None. An upper bound below the lower gives an empty list.
PyObject* vba_array_to_py(const types::VbaArray& a, std::vector<int64_t>& prefix, DateCalendar calendar) {
    if (prefix.size() >= a.bounds.size()) {
        auto e = a.get(prefix);
        if (!e) return variant_to_py(Variant::empty());
        return variant_to_py(**e, calendar);
    }
    const types::ArrayBound& b = a.bounds[prefix.size()];
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (int64_t i = b.lower; i <= b.upper; ++i) {
        prefix.push_back(i);
        PyRef item = PyRef::steal(vba_array_to_py(a, prefix, calendar));
        prefix.pop_back();
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        // Leaves before ++i could overflow when the upper bound is INT64_MAX.
        if (i == INT64_MAX) break;
    }
    return list.release();
}

// The calendar is passed down through arrays and records, so nested dates are read by the same
// rules as the outer value.
PyObject* variant_to_py(const Variant& v, DateCalendar calendar) {
    switch (v.tag()) {
        case Tag::Integer: return PyLong_FromLongLong(v.as_integer());
        case Tag::Float: return PyFloat_FromDouble(v.as_float());
        case Tag::Str: return new_str(v.as_str());
        case Tag::Boolean: return PyBool_FromLong(v.as_boolean());
        case Tag::Date: return date_to_py(v.as_date_serial(), calendar);
        case Tag::Error: return new_excel_error(types::error_text(v.as_error()));
        case Tag::Empty:
        case Tag::Null: Py_RETURN_NONE;
        case Tag::Array: return values_to_py(v.as_array(), calendar);
        case Tag::VbaArray: {
            std::vector<int64_t> prefix;
            return vba_array_to_py(v.as_vba_array(), prefix, calendar);
        }
        case Tag::Record: {
            PyRef d = PyRef::steal(PyDict_New());
            if (!d) return nullptr;
            for (const auto& [name, value] : v.as_record()) {
                PyRef k = PyRef::steal(new_str(name));
                PyRef val = PyRef::steal(variant_to_py(value, calendar));
                // PyDict_SetItem takes its own references, unlike PyList_SET_ITEM, so k and val
                // stay in PyRefs that drop theirs. A repeated name would keep its last value.
                if (!k || !val || PyDict_SetItem(d.get(), k.get(), val.get()) < 0) return nullptr;
            }
            return d.release();
        }
    }
    Py_RETURN_NONE;
}

PyObject* row_values_to_py(const std::vector<Variant>& values, const std::vector<reader::NumberFormatKind>& kinds,
                           bool date1904) {
    if (kinds.empty()) return values_to_py(values);
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        const Variant& v = values[i];
        PyObject* item = nullptr;
        // kinds may be shorter than values; the cells past its end convert without a format.
        if (i < kinds.size() && (v.is_integer() || v.is_float())) {
            item = dated_number_to_py(v.is_integer() ? double(v.as_integer()) : v.as_float(), kinds[i], date1904);
            // Null with an exception is a real failure and ends the row. Null without one falls
            // through to variant_to_py, so -1 under a date format stays -1.
            if (!item && PyErr_Occurred()) return nullptr;
        }
        if (!item) item = variant_to_py(v);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* grid_to_py(const std::vector<std::vector<Variant>>& grid) {
    PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(grid.size())));
    if (!outer) return nullptr;
    for (size_t i = 0; i < grid.size(); ++i) {
        PyObject* row = values_to_py(grid[i]);
        if (!row) return nullptr;
        PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), row);
    }
    return outer.release();
}

// Unequal lengths are reported before the size is compared, because a ragged input has no column
// count: lengths 3 and 2 give "got [3, 2]".
std::optional<std::string> check_grid_shape(uint32_t rows, uint32_t cols, const std::vector<size_t>& lengths) {
    for (size_t len : lengths)
        if (len != lengths.front()) {
            std::string list = "[";
            for (size_t i = 0; i < lengths.size(); ++i) {
                if (i) list += ", ";
                list += std::to_string(lengths[i]);
            }
            return "ragged input: row lengths must all be equal, got " + list + "]";
        }
    size_t given_rows = lengths.size();
    // No rows at all count as 0x0, which matches only a 0x0 range; front() must not be called on
    // the empty vector.
    size_t given_cols = lengths.empty() ? 0 : lengths.front();
    if (given_rows == rows && given_cols == cols) return std::nullopt;
    return "shape mismatch: range expects " + std::to_string(rows) + "x" + std::to_string(cols) + ", got " +
           std::to_string(given_rows) + "x" + std::to_string(given_cols);
}

}  // namespace korvane::python
