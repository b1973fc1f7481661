// Failure mapping at the Python boundary: the exception class of a failure and the termination
// class that a Vm records for its last execution, both read from the failure's code.
#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "python/pyref.hpp"

namespace korvane::vm {
class Vm;
}

namespace korvane::python {

// Raises TimeoutError for a deadline that passed, RuntimeError otherwise, with the failure's
// text; returns null.
PyObject* exception_for_error(const Failure& failure);
// Raises the OSError of a failure concerning the file at `path`. A failure of the operating
// system (an Io failure with its error number) gives the subclass Python gives that number
// (FileNotFoundError, PermissionError, IsADirectoryError, NotADirectoryError, ...), with `errno`
// set, `strerror` the failure's text and `filename` the path, or the directory meant to hold the
// file when the failure concerns that directory; any other failure a plain OSError carrying the
// text. Returns null.
PyObject* raise_os_error(const Failure& failure, std::string_view path);
// Raises SyntaxError for VBA source that does not parse, with the failure's text; when the
// failure knows where the source stops parsing, `lineno` and `offset` (1-based, within
// `source`) and `text` (that line) are set as well. Returns null.
PyObject* raise_syntax_error(const Failure& failure, std::string_view source);
// Reads and resets the interpreter's failure category and classifies the failure: "timeout",
// "canceled", "policy_blocked" (a refused MsgBox or external effect), "parse_error" or
// "runtime_error".
std::string record_error_termination(vm::Vm& vm, const Failure& failure);

}  // namespace korvane::python
