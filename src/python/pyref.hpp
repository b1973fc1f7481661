// RAII ownership of Python references and the boundary guard of the binding layer.
// Only files under src/python include Python.h.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace korvane::python {

// Owns one strong reference.
class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over a new reference (may be null after a failed call).
    static PyRef steal(PyObject* o) noexcept { PyRef r; r.p_ = o; return r; }
    static PyRef borrow(PyObject* o) noexcept { Py_XINCREF(o); return steal(o); }
    PyRef(const PyRef& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    PyRef& operator=(PyRef o) noexcept { std::swap(p_, o.p_); return *this; }
    ~PyRef() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives the reference away (for returning to Python).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }

private:
    PyObject* p_ = nullptr;
};

// The text of an unexpected internal failure's payload.
inline std::string panic_payload_message(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* s) {
        return s;
    } catch (const std::string& s) {
        return s;
    } catch (...) {
    }
    return "unknown panic payload";
}

// The private exception type of unexpected internal failures: derived from BaseException so
// that ordinary `except Exception` handlers do not swallow a defect, and never placed in the
// module's namespace. Created on first use, lives for the process.
PyObject* internal_panic_type();
// korvane.InternalError (a RuntimeError), created on first use.
PyObject* internal_error_type();

// Runs fn, turning any C++ exception that escapes it into a Python exception, so that no
// defect below the boundary can end the process: std::bad_alloc becomes MemoryError, anything
// else the private internal-failure exception.
template <class Fn>
PyObject* guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        std::string msg = panic_payload_message(std::current_exception());
        if (PyObject* t = internal_panic_type()) PyErr_SetString(t, msg.c_str());
    }
    return nullptr;
}

// The guard of load_workbook: every escaping failure becomes korvane.InternalError with
// "korvane internal error while {context}: {text}".
template <class Fn>
PyObject* guarded_internal(const char* context, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        std::string msg;
        try {
            msg = std::string("korvane internal error while ") + context + ": " +
                  panic_payload_message(std::current_exception());
        } catch (...) {
            PyErr_NoMemory();
            return nullptr;
        }
        if (PyObject* t = internal_error_type()) PyErr_SetString(t, msg.c_str());
    }
    return nullptr;
}

// Raises exception type `type` with a UTF-8 message (bytes that are not UTF-8 are replaced).
inline PyObject* raise(PyObject* type, std::string_view msg) {
    PyRef s = PyRef::steal(PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace"));
    if (s) PyErr_SetObject(type, s.get());
    return nullptr;
}

// A new str from UTF-8 bytes (invalid bytes replaced).
inline PyObject* new_str(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

}  // namespace korvane::python
