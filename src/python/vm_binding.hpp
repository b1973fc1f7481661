// The calling pattern shared by every file that defines methods of the Python class Vm: the
// borrow of the object for one call, the argument-binding macros, sheet resolution and the
// range-address check. The bodies live in vm_object.cpp.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_signal.hpp"
#include "python/args.hpp"
#include "python/gil.hpp"
#include "python/vm_object.hpp"

namespace korvane::python {

// The borrow of one call: refused with RuntimeError when it conflicts with one already held
// (only possible by re-entry from Python code run during the call).
class Borrow {
public:
    Borrow(PyObject* self, bool exclusive);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    explicit operator bool() const { return ok_; }

private:
    PyObject* o_;
    bool exclusive_;
    bool ok_ = false;
};

#define VM_METHOD(fn) PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
#define BIND(sig, n)                 \
    PyObject* a[n];                  \
    if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr
#define ST vm_state(self)

PyObject* value_error(std::string_view m);
PyObject* runtime_error(std::string_view m);
// An operation whose underlying entry point this build lacks fails plainly, never pretends.
PyObject* missing(const char* method, const char* what);

// Resolves `sheet` (None: the active sheet) to a key; false with ValueError.
bool resolve_sheet(VmState& st, const std::optional<std::string>& sheet, std::string& key);
// The optional `sheet` argument (null when omitted).
bool opt_sheet_arg(PyObject* o, std::optional<std::string>& out);

// A rectangle of 1-based corners as an address names it.
struct Rect4 {
    uint32_t r1, c1, r2, c2;
};
// One area, "$" ignored, corners at least 1 and not reversed; the failure text otherwise.
std::optional<std::string> validate_range_addr(std::string_view addr, Rect4& out);
// The `addr` argument: a str holding a valid range address; false with TypeError or ValueError.
bool addr_arg(PyObject* o, Rect4& out);
bool check_sheet_bounds(const Rect4& r);
std::string two_corner(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2);

// "timeout_ms must be greater than zero".
std::string timeout_zero();
// A run's deadline and the flag Ctrl-C raises (python/gil.hpp), set for the scope's life (none:
// no deadline, no interrupt).
struct DeadlineScope {
    vm::Vm& vm;
    DeadlineScope(vm::Vm& v, std::optional<uint64_t> ms, const std::atomic<bool>* interrupt = nullptr);
    ~DeadlineScope();
};
// now + ms on the monotonic clock, or none.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::optional<uint64_t> ms);
// The call's timeout, else the object's default.
std::optional<uint64_t> effective_timeout(const VmState& st, std::optional<uint64_t> call);
// The stop signal of a recalculation or a save made from Python: the interpreter's cancellation
// flag, the deadline of effective_timeout(st, call_timeout) from now, and Ctrl-C as the watch
// sees it; `canceled` and `timeout` are its failure texts.
StopSignal call_stop_signal(const VmState& st, const InterruptWatch& watch, std::optional<uint64_t> call_timeout,
                            std::string_view canceled, std::string_view timeout);
// Parses without the cache; null with SyntaxError and the class "parse_error".
std::shared_ptr<const parser::ast::Program> parse_fresh(VmState& st, const std::string& code);
// The (row, column) key of a cell dictionary.
PyObject* coord_key(uint32_t r, uint32_t c);
// d[k] = v, taking over v; false (with the Python error set) when v is null or the store fails.
bool set_item(PyObject* d, const char* k, PyRef v);
bool set_item(PyObject* d, const std::string& k, PyRef v);
// A list of str.
PyObject* str_list(const std::vector<std::string>& v);
// "visible", "hidden" or "veryHidden".
const char* state_text(model::SheetState s);

}  // namespace korvane::python
