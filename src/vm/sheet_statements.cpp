// Application statements: the calculation mode and the property assignments. EnableEvents
// switches Worksheet_Change dispatch; CutCopyMode = False drops the clipboard (there is none
// to drop until a copy is taken); every other property (ScreenUpdating, DisplayAlerts, ...) is
// accepted and ignored.
#include "vm/interp_internal.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"
#include "vm/vm.hpp"

namespace korvane::vm {

using parser::ast::Stmt;

Status exec_application_statement(Vm& vm, const Stmt& s) {
    if (auto* c = s.get_if<Stmt::SetCalculation>()) return vm.set_calc_mode(c->manual);
    const auto& a = s.as<Stmt::SetApplicationProperty>();
    KV_ASSIGN(value, vm.eval_expr(a.value));
    if (a.property == "enableevents") vm.events.enabled = is_truthy(value);
    return {};
}

}  // namespace korvane::vm
