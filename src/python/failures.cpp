#include "python/failures.hpp"

namespace korvane::python {

PyObject* exception_for_error(const Failure& failure) {
    return raise(failure.is(FailureCode::Timeout) ? PyExc_TimeoutError : PyExc_RuntimeError, failure.text());
}

std::string record_error_termination(vm::Vm& vm, const Failure& failure) {
    const vm::FailureCategory category = vm.err.failure_category;
    vm.err.failure_category = vm::FailureCategory::None;
    if (failure.is(FailureCode::Timeout)) return "timeout";
    if (failure.is(FailureCode::Canceled)) return "canceled";
    if (category == vm::FailureCategory::MsgBox || category == vm::FailureCategory::Security) return "policy_blocked";
    if (failure.is(FailureCode::Parse)) return "parse_error";
    return "runtime_error";
}

}  // namespace korvane::python
