// The Python class Vm: one interpreter with its workbook, its run settings, the program cache
// and the termination class of its last execution.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "python/pyref.hpp"
#include "vm/vm.hpp"

namespace korvane::parser::ast {
struct Program;
}

namespace korvane::python {

struct ProgramCache {
    std::string source;
    std::shared_ptr<const parser::ast::Program> program;
};

struct VmState {
    std::unique_ptr<vm::Vm> vm = vm::Vm::create();
    std::optional<uint64_t> default_timeout_ms;
    std::optional<ProgramCache> cache;
    std::optional<std::string> last_class;
};

PyTypeObject* vm_type();
bool init_vm_type();
// A new Vm object taking over `st`.
PyObject* new_vm_object(std::unique_ptr<VmState> st);
VmState& vm_state(PyObject* o);

// The run operation of Vm (shared with run_macro): timeout check done by the caller.
PyObject* run_on_state(VmState& st, const std::string& code, const std::string& macro,
                       std::optional<uint64_t> timeout_ms, bool with_events);
// The cell dictionary of a sheet (by name, any case): one entry per non-empty cell, numbers
// under date formats as dates (python/cell_values.hpp); {} for a missing sheet.
PyObject* cell_dict(const model::Workbook& wb, std::string_view name);

}  // namespace korvane::python
