/*
 * Sorts the arguments of a Python fast call into one slot per parameter, then turns single Python
 * objects into C++ values. bind_args looks at names and counts, not at the values; the converters
 * check type and range. The optional forms settle None first, then hand over to the plain form.
 * The unsigned forms meet in arg_unsigned and differ in the maximum they pass. Errors travel as
 * the pending Python exception, which is cleared before another text replaces it.
 */
#include "python/args.hpp"

#include <cstring>
#include <limits>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"

namespace korvane::python {

// Returns false in every case, so a converter can raise and leave in one statement.
bool type_error_for(PyObject* o, const char* name, const char* what) {
    PyErr_Format(PyExc_TypeError, "argument '%s' must be %s, not %.200s", name, what, Py_TYPE(o)->tp_name);
    return false;
}

// With names a, b, c and positional 2, the call f(x, c=y) has nargs 1: x goes to out[0], c is
// found at index 2 and takes args[1 + 0], and out[1] stays null.
bool bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const size_t n = sig.names.size();
    const char* const* names = sig.names.begin();
    // Null marks a slot as unfilled; the checks for repeated and missing arguments below both rely
    // on it.
    for (size_t i = 0; i < n; ++i) out[i] = nullptr;
    // Has to come before the copy, which would otherwise write past the slots open to positional
    // arguments.
    if (static_cast<size_t>(nargs) > sig.positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)", sig.function,
                     sig.positional, sig.positional == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const char* kname = PyUnicode_AsUTF8(key);
            if (!kname) return false;
            size_t idx = n;
            for (size_t i = 0; i < n; ++i)
                if (std::strcmp(names[i], kname) == 0) idx = i;
            if (idx == n) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", sig.function, kname);
                return false;
            }
            if (out[idx]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function, kname);
                return false;
            }
            // In the fast-call layout the keyword values follow the positional ones in the same
            // array, in the order of kwnames.
            out[idx] = args[nargs + k];
        }
    }
    for (size_t i = 0; i < sig.required; ++i)
        if (!out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", sig.function, names[i]);
            return false;
        }
    return true;
}

bool arg_str(PyObject* o, const char* name, std::string& out) {
    if (!PyUnicode_Check(o)) return type_error_for(o, name, "str");
    Py_ssize_t len = 0;
    // The buffer belongs to the str object, hence the copy; the explicit length keeps embedded NUL
    // characters. A lone surrogate has no UTF-8 form and fails here.
    const char* s = PyUnicode_AsUTF8AndSize(o, &len);
    if (!s) return false;
    out.assign(s, static_cast<size_t>(len));
    return true;
}

bool arg_path(PyObject* o, const char* name, std::string& out) {
    PyRef fs = PyRef::steal(PyOS_FSPath(o));
    if (!fs) {
        // A TypeError is swapped for one that names the argument; other exceptions from the
        // object's __fspath__ pass through.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        return type_error_for(o, name, "str, bytes or os.PathLike");
    }
    PyRef bytes = PyUnicode_Check(fs.get()) ? PyRef::steal(PyUnicode_EncodeFSDefault(fs.get())) : fs;
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &len) < 0) return false;
    out.assign(data, static_cast<size_t>(len));
    // PyBytes_AsStringAndSize accepts embedded NULs when given a length pointer, so they are
    // looked for here.
    if (out.find('\0') != std::string::npos) {
        PyErr_Format(PyExc_ValueError, "argument '%s' must not contain a NUL character", name);
        return false;
    }
    return true;
}

// The first matching word wins: with the word "Left" in the list, "LEFT" becomes "Left". On
// failure `value` keeps its text, which the message quotes.
bool one_of_words(std::string& value, std::string_view label, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (unicode::ascii_iequal(value, w)) {
            value = std::string(w);
            return true;
        }
    std::string m(label);
    m += " must be one of ";
    for (auto it = words.begin(); it != words.end(); ++it) {
        if (it != words.begin()) m += ", ";
        m += *it;
    }
    m += "; got " + debug_quoted(value);
    raise(PyExc_ValueError, m);
    return false;
}

bool arg_on_msgbox(PyObject* o, bool& error_mode) {
    std::string mode;
    if (!arg_str(o, "on_msgbox", mode)) return false;
    // Byte arithmetic, 'A' (65) to 'a' (97), independent of the locale; the bytes of non-ASCII
    // characters lie outside the range and stay.
    for (char& c : mode)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (mode != "skip" && mode != "error") {
        PyErr_SetString(PyExc_ValueError, "on_msgbox must be 'skip' or 'error'");
        return false;
    }
    error_mode = mode == "error";
    return true;
}

bool arg_opt_str(PyObject* o, const char* name, std::optional<std::string>& out) {
    if (o == Py_None) {
        out.reset();
        return true;
    }
    if (!PyUnicode_Check(o)) return type_error_for(o, name, "str or None");
    std::string s;
    if (!arg_str(o, name, s)) return false;
    out = std::move(s);
    return true;
}

bool is_bool_like(PyObject* o) {
    if (PyBool_Check(o)) return true;
    // Matching by type name recognizes numpy's scalar under either name without needing numpy's
    // headers.
    const char* tn = Py_TYPE(o)->tp_name;
    return std::strcmp(tn, "numpy.bool_") == 0 || std::strcmp(tn, "numpy.bool") == 0;
}

bool arg_bool(PyObject* o, const char* name, bool& out) {
    if (!is_bool_like(o)) return type_error_for(o, name, "bool");
    int t = PyObject_IsTrue(o);
    if (t < 0) return false;
    out = t != 0;
    return true;
}

// Objects with __index__ are taken, so True gives 1 while the float 2.0 is refused. Through
// arg_u32, 4294967295 passes and 4294967296 exceeds max.
bool arg_unsigned(PyObject* o, const char* name, uint64_t max, uint64_t& out) {
    if (!PyIndex_Check(o)) return type_error_for(o, name, "int");
    PyRef idx = PyRef::steal(PyNumber_Index(o));
    if (!idx) return false;  // the object's own __index__ failure passes through
    // The sign is tested first because PyLong_AsUnsignedLongLong also raises OverflowError for
    // negatives, which would then be reported as too large.
    int sign = _PyLong_Sign(idx.get());
    if (sign < 0) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' must not be negative", name);
        return false;
    }
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    // The error value equals 2^64 - 1, a legal argument, so the pending exception tells the two
    // apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "argument '%s' is too large", name);
        return false;
    }
    if (v > max) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' is too large", name);
        return false;
    }
    out = v;
    return true;
}

bool arg_u32(PyObject* o, const char* name, uint32_t& out) {
    uint64_t v = 0;
    if (!arg_unsigned(o, name, std::numeric_limits<uint32_t>::max(), v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool arg_u64(PyObject* o, const char* name, uint64_t& out) {
    return arg_unsigned(o, name, std::numeric_limits<uint64_t>::max(), out);
}

bool arg_usize(PyObject* o, const char* name, size_t& out) {
    uint64_t v = 0;
    if (!arg_unsigned(o, name, std::numeric_limits<size_t>::max(), v)) return false;
    out = static_cast<size_t>(v);
    return true;
}

bool arg_isize(PyObject* o, const char* name, int64_t& out) {
    if (!PyIndex_Check(o)) return type_error_for(o, name, "int");
    PyRef idx = PyRef::steal(PyNumber_Index(o));
    if (!idx) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    // An out-of-range value is reported through `overflow` with no exception set, so one is raised
    // here. Below, -1 may be a real value.
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' is out of range", name);
        return false;
    }
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool arg_opt_u32(PyObject* o, const char* name, std::optional<uint32_t>& out) {
    if (o == Py_None) return out.reset(), true;
    // Checked ahead of arg_u32, whose own message would offer int without None.
    if (!PyIndex_Check(o)) return type_error_for(o, name, "int or None");
    uint32_t v = 0;
    if (!arg_u32(o, name, v)) return false;
    out = v;
    return true;
}

bool arg_opt_u64(PyObject* o, const char* name, std::optional<uint64_t>& out) {
    if (o == Py_None) return out.reset(), true;
    if (!PyIndex_Check(o)) return type_error_for(o, name, "int or None");
    uint64_t v = 0;
    if (!arg_u64(o, name, v)) return false;
    out = v;
    return true;
}

bool arg_opt_usize(PyObject* o, const char* name, std::optional<size_t>& out) {
    if (o == Py_None) return out.reset(), true;
    if (!PyIndex_Check(o)) return type_error_for(o, name, "int or None");
    size_t v = 0;
    if (!arg_usize(o, name, v)) return false;
    out = v;
    return true;
}

bool arg_opt_usize_index(PyObject* o, const char* name, std::optional<size_t>& out) {
    return arg_opt_usize(o, name, out);
}

// PyFloat_AsDouble also takes ints and objects with __float__, and NaN and infinities pass. The
// OverflowError of a huge int goes through unchanged.
bool arg_float(PyObject* o, const char* name, double& out) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        return type_error_for(o, name, "float");
    }
    out = v;
    return true;
}

bool arg_dict(PyObject* o, const char* name) {
    if (!PyDict_Check(o)) return type_error_for(o, name, "dict");
    return true;
}

bool arg_str_list(PyObject* o, const char* name, std::vector<std::string>& out) {
    // A str is itself a sequence and would split into characters, so it is refused first.
    if (PyUnicode_Check(o) || !PySequence_Check(o)) return type_error_for(o, name, "a sequence of str");
    PyRef seq = PyRef::steal(PySequence_Fast(o, "not a sequence"));
    if (!seq) return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    out.clear();
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        // The item is passed, not the list, so ["a", 3] is reported as int. `out` then still holds
        // the items before it.
        if (!PyUnicode_Check(item)) return type_error_for(item, name, "a sequence of str");
        std::string s;
        if (!arg_str(item, name, s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

}  // namespace korvane::python
