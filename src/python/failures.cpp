#include "python/failures.hpp"

namespace korvane::python {

namespace {
// Failure categories the interpreter records for a refused MsgBox and a refused external effect.
constexpr uint8_t kCategoryMsgBox = 3;
constexpr uint8_t kCategorySecurity = 5;
constexpr uint8_t kCategoryNone = 255;
}  // namespace

PyObject* exception_for_error(std::string_view text) {
    return raise(text.starts_with("TIMEOUT:") ? PyExc_TimeoutError : PyExc_RuntimeError, text);
}

std::string record_error_termination(vm::Vm& vm, std::string_view text) {
    uint8_t category = vm.err.failure_category;
    vm.err.failure_category = kCategoryNone;
    if (text.starts_with("TIMEOUT:")) return "timeout";
    if (text.starts_with("CANCELED:")) return "canceled";
    if (category == kCategoryMsgBox || category == kCategorySecurity) return "policy_blocked";
    if (text.starts_with("Parse error") || text.starts_with("parse error")) return "parse_error";
    return "runtime_error";
}

}  // namespace korvane::python
