// RAII ownership of Python references and the boundary guard of the binding layer.
// Only files under src/python include Python.h.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <utility>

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

// Runs fn, turning any C++ exception that escapes it into a Python exception, so that no
// defect below the boundary can end the process.
template <class Fn>
PyObject* guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "korvane internal failure: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "korvane internal failure");
    }
    return nullptr;
}

}  // namespace korvane::python
