// Failure mapping at the Python boundary: the exception class of a failure text and the
// termination class that a Vm records for its last execution.
#pragma once
#include <string>
#include <string_view>

#include "python/pyref.hpp"
#include "vm/vm.hpp"

namespace korvane::python {

// Raises TimeoutError for texts beginning "TIMEOUT:", RuntimeError otherwise; returns null.
PyObject* exception_for_error(std::string_view text);
// Reads and resets the interpreter's failure category and classifies the text.
std::string record_error_termination(vm::Vm& vm, std::string_view text);

}  // namespace korvane::python
