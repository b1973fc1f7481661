// The diagnosis run: a private interpreter in diagnosis mode, the workbook loaded from its
// file, one entry run, and the record read out of the interpreter before it is dropped.
#include "diagnose/diagnosis.hpp"

#include <memory>
#include <type_traits>

#include "vm/vm.hpp"

namespace korvane::diagnose {

RootCause root_cause_of(vm::ResolutionFailureKind payload) {
    RootCause c;
    c.code = std::string(vm::resolution_failure_code(payload));
    c.certainty = "definite";
    c.payload = std::move(payload);
    return c;
}

std::optional<parser::ast::SourceSpan> copy_span_of(const vm::ResolutionFailureKind& payload) {
    return std::visit(
        [](const auto& v) -> std::optional<parser::ast::SourceSpan> {
            if constexpr (requires { v.copy_position; }) {
                const vm::CopyPosition& p = v.copy_position;
                if (p.first == 0 && p.second == 0) return std::nullopt;
                return parser::ast::SourceSpan{p.first, p.second};
            } else {
                return std::nullopt;
            }
        },
        payload.v);
}

Result<Diagnosis> run_diagnosis(const Modules& modules, std::string_view macro_name, const std::string& workbook_path) {
    // Diagnosis mode first: loading and the compile checks already run under it.
    auto vm = vm::Vm::create();
    vm->modes.diagnosis = true;
    // The load's warnings are not part of a diagnosis.
    if (auto loaded = vm->wb.load_workbook_file(workbook_path); !loaded) return fail(std::move(loaded.error()));

    // run_sub and run_sub_multi clear the resolution-failure record before the run.
    Status r = modules.size() == 1 ? vm->run_sub(modules.front().second, macro_name)
                                   : vm->run_sub_multi(modules, macro_name);

    Diagnosis d;
    d.ok = r.has_value();
    if (!d.ok) {
        d.message = r.error();
        d.error_span = vm->current_span();
        if (auto& kind = vm->err.resolution_failure) {
            d.copy_span = copy_span_of(*kind);
            d.root_cause = root_cause_of(std::move(*kind));
        }
    }
    // On success and on failure alike: what a one-area copy left out through hidden rows and
    // columns.
    d.observation = vm->hidden_cells_observation();
    d.messages = std::move(vm->out.msgbox);
    d.debug_output = std::move(vm->out.debug_output);
    d.trace = std::move(vm->out.trace_events);
    d.argument_failure = std::move(vm->err.argument_failure);
    d.error_evidence = std::move(vm->err.last_failure);
    return d;
}

}  // namespace korvane::diagnose
