/*
 * Turns a Failure into a pending Python exception, or into the termination word recorded for a Vm.
 * The raising functions return null with an exception set, so a caller can return their result
 * straight to Python. When a helper object cannot be built, the error Python set for that stands
 * instead of the intended one.
 */
#include "python/failures.hpp"

#include <filesystem>

#include "parser/module_parser.hpp"
#include "vm/vm.hpp"

namespace korvane::python {

PyObject* raise_syntax_error(const Failure& failure, std::string_view source) {
    auto at = parser::parse_failure_position(failure, source);
    if (!at) return raise(PyExc_SyntaxError, failure.text());
    // SyntaxError(msg, (filename, lineno, offset, text)): the message stays the parser's text.
    std::string_view line = parser::source_line_text(source, at->line);
    PyRef msg = PyRef::steal(new_str(failure.text()));
    PyRef text = PyRef::steal(new_str(line));
    if (!msg || !text) return nullptr;
    // The filename slot is None because the source is only a string here. The O codes take
    // references of their own, so text still releases its own.
    PyRef details = PyRef::steal(Py_BuildValue("(OIIO)", Py_None, at->line, at->column, text.get()));
    if (!details) return nullptr;
    PyRef args = PyRef::steal(PyTuple_Pack(2, msg.get(), details.get()));
    if (!args) return nullptr;
    PyErr_SetObject(PyExc_SyntaxError, args.get());
    return nullptr;
}

PyObject* raise_os_error(const Failure& failure, std::string_view path) {
    const int err = io_errno(failure);
    if (err == 0) return raise(PyExc_OSError, failure.text());
    std::string name(path);
    if (io_subject(failure) == IoSubject::Directory) {
        name = std::filesystem::path(name).parent_path().string();
        // For out/book.xlsx the name is now out; a bare book.xlsx has an empty parent, which means
        // the current directory.
        if (name.empty()) name = ".";
    }
    PyRef text = PyRef::steal(new_str(failure.text()));
    // File-system decoding keeps bytes that are not UTF-8 recoverable, where new_str would replace
    // them.
    PyRef file = PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!text || !file) return nullptr;
    // OSError(errno, strerror, filename) makes the subclass that matches the number.
    PyRef e = PyRef::steal(PyObject_CallFunction(PyExc_OSError, "iOO", err, text.get(), file.get()));
    if (!e) return nullptr;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
    return nullptr;
}

PyObject* exception_for_error(const Failure& failure) {
    return raise(failure.is(FailureCode::Timeout) ? PyExc_TimeoutError : PyExc_RuntimeError, failure.text());
}

std::string record_error_termination(vm::Vm& vm, const Failure& failure) {
    // Read and cleared before the first return, so that a later run cannot inherit it.
    const vm::FailureCategory category = vm.err.failure_category;
    vm.err.failure_category = vm::FailureCategory::None;
    if (failure.is(FailureCode::Timeout)) return "timeout";
    if (failure.is(FailureCode::Canceled)) return "canceled";
    if (category == vm::FailureCategory::MsgBox || category == vm::FailureCategory::Security) return "policy_blocked";
    if (failure.is(FailureCode::Parse)) return "parse_error";
    return "runtime_error";
}

}  // namespace korvane::python
