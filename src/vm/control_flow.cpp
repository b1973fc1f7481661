// Control-flow and error-handling statements: If, Select Case, For, For Each over a range,
// Do, the Exits, Block, On Error, Err.Clear, Err.Raise, GoTo, Resume, and the call and
// method-call statements.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Stmt;
using parser::ast::BinOp;
using types::Variant;
using namespace detail;

namespace {

bool stop_loop(Interpreter& vm, ExitKind taken) {
    if (vm.calls.pending_exit == taken) {
        vm.calls.pending_exit = ExitKind::None;
        return true;
    }
    return vm.calls.pending_exit != ExitKind::None || vm.calls.pending_goto.has_value();
}

// The loop counter as stored: Integer when whole and within 2^63 (saturating), else Float.
Variant counter_value(double c) {
    if (std::isfinite(c) && std::floor(c) == c && std::fabs(c) <= kTwoPow63)
        return Variant::integer(trunc_i64(c));
    return Variant::float_(c);
}

void store_loop_variable(Interpreter& vm, const std::string& name, Variant v) {
    auto& vals = vm.locals().values;
    if (auto it = vals.find(name); it != vals.end()) it->second = std::move(v);
    else vals.emplace(name, std::move(v));
}

// The declared type of a local loop counter (Dim i As Integer), if it has one.
std::optional<DeclaredScalar> counter_type(Interpreter& vm, const std::string& name) {
    const auto& types = vm.locals().scalar_types;
    if (types.empty()) return std::nullopt;
    if (auto t = types.find(name); t != types.end()) return t->second;
    return std::nullopt;
}

// A bound of the loop (start, end or step) as a number, coerced first to the counter's
// declared type as VBA does: For i = 1 To 40000 with i As Integer overflows at once.
Result<double> loop_bound(const Variant& v, std::optional<DeclaredScalar> type) {
    if (!type) return to_f64(v);
    KV_ASSIGN(coerced, convert_assigned_value(v, *type));
    return to_f64(coerced);
}

Status run_for(Interpreter& vm, const Stmt::For& f) {
    // A counter that nothing declares is a local of the module's DefType for its name.
    std::optional<DeclaredScalar> type = counter_type(vm, f.var);
    if (!type) type = declare_implicit_counter(vm, f.var);
    KV_ASSIGN(sv, vm.eval_expr(f.start));
    KV_ASSIGN(start, loop_bound(sv, type));
    KV_ASSIGN(ev, vm.eval_expr(f.end));
    KV_ASSIGN(end, loop_bound(ev, type));
    double step = 1.0;
    Variant step_value = Variant::typed_integer(1, kVbaInteger);  // Step 1 when none is written
    if (f.step) {
        KV_ASSIGN(stv, vm.eval_expr(*f.step));
        KV_ASSIGN(st, loop_bound(stv, type));
        step = st;
        step_value = std::move(stv);
    }
    if (step == 0.0) return fail("For loop: step cannot be zero");
    // A Variant counter takes the widest type of its start, end and step when all are of VBA's
    // integer types (For v = 1 To 2 counts Integers), as a Variant holds them.
    uint32_t variant_type = 0;
    if (!type) {
        const auto integral = [](const Variant& v) { return vba_integer_type(v) && vba_integer_type(v) <= kVbaLong; };
        if (integral(sv) && integral(ev) && integral(step_value))
            variant_type = std::max({vba_integer_type(sv), vba_integer_type(ev), vba_integer_type(step_value)}) |
                           kVbaInVariant;
    }
    const auto counter = [&](double c) {
        Variant v = counter_value(c);
        if (variant_type && v.is_integer() && fits_vba_integer(v.as_integer(), variant_type & 0xF))
            v = Variant::typed_integer(v.as_integer(), variant_type);
        return v;
    };
    // The counter is stored as its declared type (TypeName(i) is "Integer" in the body, and
    // stepping an Integer past 32767 is VBA's Overflow); a counter that is no local of this
    // procedure (a module variable, a field of the running instance) is assigned as a
    // statement assigns it. An undeclared local takes the number as it is.
    bool local = vm.locals().values.contains(f.var);
    auto store = [&](double c) -> Status {
        if (type) {
            KV_ASSIGN(v, convert_assigned_value(counter_value(c), *type));
            store_loop_variable(vm, f.var, std::move(v));
            return {};
        }
        if (!local) {
            KV_TRY(assign_scalar_in(vm, vm.locals(), f.var, counter(c)));
            local = vm.locals().values.contains(f.var);  // a new local after the first store
            return {};
        }
        store_loop_variable(vm, f.var, counter(c));
        return {};
    };
    auto go_on = [&](double c) { return (step > 0 && c <= end) || (step < 0 && c >= end); };
    double c = start;
    for (; go_on(c); c += step) {
        KV_TRY(vm.check_deadline());
        KV_TRY(store(c));
        KV_TRY(vm.exec_block(f.body));
        // Left by Exit For, another Exit or a GoTo: the variable keeps the value the body saw.
        if (stop_loop(vm, ExitKind::For)) return {};
    }
    // Ended by its own test: the variable holds the counter that failed it, one step past
    // the last value the body saw (the start when the body never ran), as VBA leaves it.
    // Macros test it after the loop (`If i > n Then` for "not found").
    return store(c);
}

Status run_for_each(Interpreter& vm, const Stmt::ForEach& f) {
    using SK = parser::ast::ForEachSource::Kind;
    if (f.source.kind != SK::Range) return run_for_each_object(vm, f);
    KV_ASSIGN(address, detail::range_address(vm, f.source.text, f.source.address_expr));
    auto rc = vm.wb.resolve_range_addr(address);
    if (!rc) return fail("ForEach: invalid range '" + address + "'");
    Rect r{rc->first.row, rc->first.col, rc->second.row, rc->second.col};
    if (r.first_row > r.last_row || r.first_col > r.last_col) return {};
    for (uint32_t row = r.first_row;; ++row) {
        for (uint32_t col = r.first_col;; ++col) {
            KV_TRY(vm.check_deadline());
            KV_ASSIGN(v, vm.read_cell_for_macro(row, col));
            KV_TRY(vm.check_variant_budget(v));
            store_loop_variable(vm, f.var, std::move(v));
            KV_TRY(vm.assign_object_variable(
                f.var, ObjectRef(ObjectRef::Range{RangeRef::single(vm.wb.active(), Rect{row, col, row, col})})));
            KV_TRY(vm.exec_block(f.body));
            if (stop_loop(vm, ExitKind::For)) return {};
            if (col == r.last_col) break;
        }
        if (row == r.last_row) break;
    }
    return {};
}

Result<bool> do_condition(Interpreter& vm, const parser::ast::DoCondition& c) {
    KV_ASSIGN(v, vm.eval_expr(c.condition));
    bool t = is_truthy(v);
    return c.kind == parser::ast::DoCondition::Kind::While ? t : !t;
}

Status run_do(Interpreter& vm, const Stmt::DoLoop& d) {
    for (;;) {
        if (d.pre_condition) {
            KV_ASSIGN(go, do_condition(vm, *d.pre_condition));
            if (!go) return {};
        }
        KV_TRY(vm.check_deadline());
        KV_TRY(vm.exec_block(d.body));
        if (stop_loop(vm, ExitKind::Do)) return {};
        if (d.post_condition) {
            KV_ASSIGN(go, do_condition(vm, *d.post_condition));
            if (!go) return {};
        }
    }
}

Result<bool> case_matches(Interpreter& vm, const Variant& sel, const parser::ast::CaseMatch& m) {
    auto mode = vm.modes.compare;
    if (auto* v = std::get_if<parser::ast::CaseMatch::Value>(&m.match)) {
        KV_ASSIGN(x, vm.eval_expr(v->value));
        return vba_eq_with_compare(sel, x, mode);
    }
    if (auto* r = std::get_if<parser::ast::CaseMatch::Range>(&m.match)) {
        KV_ASSIGN(lo, vm.eval_expr(r->low));
        KV_ASSIGN(hi, vm.eval_expr(r->high));
        KV_ASSIGN(cl, vba_cmp_with_compare(sel, lo, mode));
        if (cl == std::strong_ordering::less) return false;
        KV_ASSIGN(ch, vba_cmp_with_compare(sel, hi, mode));
        return ch != std::strong_ordering::greater;
    }
    const auto& is = std::get<parser::ast::CaseMatch::Is>(m.match);
    KV_ASSIGN(x, vm.eval_expr(is.value));
    switch (is.op) {
        case BinOp::Eq: return vba_eq_with_compare(sel, x, mode);
        case BinOp::Ne: return !vba_eq_with_compare(sel, x, mode);
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge: {
            KV_ASSIGN(c, vba_cmp_with_compare(sel, x, mode));
            if (is.op == BinOp::Lt) return c == std::strong_ordering::less;
            if (is.op == BinOp::Le) return c != std::strong_ordering::greater;
            if (is.op == BinOp::Gt) return c == std::strong_ordering::greater;
            return c != std::strong_ordering::less;
        }
        default: return false;
    }
}

Status run_select(Interpreter& vm, const Stmt::SelectCase& s) {
    KV_ASSIGN(sel, vm.eval_expr(s.selector));
    for (const auto& arm : s.arms)
        for (const auto& m : arm.matches) {
            KV_ASSIGN(hit, case_matches(vm, sel, m));
            if (hit) return vm.exec_block(arm.body);
        }
    return vm.exec_block(s.else_body);
}

Status run_err_raise(Interpreter& vm, const Stmt::ErrRaise& e) {
    KV_ASSIGN(nv, vm.eval_expr(e.number));
    KV_ASSIGN(nf, to_f64(nv));
    std::string source;
    if (e.source) {
        KV_ASSIGN(v, vm.eval_expr(*e.source));
        source = v.to_string();
    }
    int64_t number = round_half_even_i64(nf);
    std::string description;
    if (e.description) {
        KV_ASSIGN(v, vm.eval_expr(*e.description));
        description = v.to_string();
    } else {
        description = std::string(default_description_for_vba_error_number(number));
    }
    std::string help_file;
    if (e.help_file) {
        KV_ASSIGN(v, vm.eval_expr(*e.help_file));
        help_file = v.to_string();
    }
    int64_t help_context = 0;
    if (e.help_context) {
        KV_ASSIGN(v, vm.eval_expr(*e.help_context));
        KV_ASSIGN(f, to_f64(v));
        help_context = round_half_even_i64(f);
    }
    vm.err.pending_raise = RaisedError{number, description, source, help_file, help_context};
    return fail(raised_failure(std::move(description)));
}

Status run_call(Interpreter& vm, const Stmt::Call& c) {
    if (!vm.calls.instance_stack.empty()) {
        auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
        if (inst != vm.heaps.class_instances.end()) {
            const ClassDefinition* cls = definition_of(vm, inst->second);
            if (cls && (cls->subs.contains(c.name) || cls->functions.contains(c.name)))
                return class_method_stmt(vm, vm.calls.instance_stack.back(), c.name, c.args, std::nullopt, false);
        }
    }
    const ProcedureLookup proc = find_procedure(vm, c.name);
    if (proc.function) {
        auto def = *proc.function;
        KV_TRY(vm.call_func_def_exprs(*def, c.args, c.parenthesized));
        return {};
    }
    if (proc.sub) {
        auto def = *proc.sub;
        return vm.call_sub_def_exprs(*def, c.args, c.parenthesized);
    }
    if (proc.ambiguous) return fail(ambiguous_name(c.name));
    // A bare statement naming no procedure is the unmodelled statement it was parsed from.
    if (c.bare_unsupported) return vm.run_unsupported(*c.bare_unsupported, c.name, false, false);
    if (vm.refuses_call(c.name)) return fail(vm.refuse_external_effect("Call " + c.name));
    return fail(FailureCode::UnknownProcedure, "Sub/Function '" + c.name + "' not found");
}

Status run_method_call(Interpreter& vm, const Stmt::MethodCall& m) {
    if (m.object)
        if (const std::string* module = standard_module_named(vm, *m.object))
            if (auto done = module_procedure_call(vm, *module, m.method, m.args)) return std::move(*done);
    if (auto r = object_method_stmt(vm, m)) return std::move(*r);
    // Names.Add Name:=..., RefersTo:=... written without a workbook.
    if (m.method == "add" && names_the_workbook_names(vm, m.object)) return exec_names_add(vm, m.args);
    KV_ASSIGN(target, vm.named_object_target(*m.object));
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&target.v)) {
        // ws.Paste [Destination:=range]: the clipboard pasted at the destination, else at the
        // active cell of the sheet, which must be the active sheet (as Excel requires).
        if (m.method == "paste") {
            const std::string sheet = ws->sheet;
            if (m.args.size() > 1) return fail("Worksheet.Paste takes one argument, the destination");
            if (!m.args.empty()) {
                KV_ASSIGN(to, range_of_expr(vm, m.args.front()));
                return paste_into(vm, to);
            }
            if (sheet != vm.wb.active()) return fail("Paste method of Worksheet class failed: the sheet is not the active sheet (Error 1004)");
            auto cell = selection_object(vm, "activecell");
            if (!cell) return fail("Paste method of Worksheet class failed (Error 1004)");
            return paste_into(vm, *cell);
        }
        if (!m.args.empty()) return fail("Worksheet." + m.method + " expects no arguments");
        if (m.method == "select" || m.method == "activate") return vm.activate_sheet(ws->sheet, ws->sheet);
        return fail(FailureCode::NotImplemented, "Worksheet method '" + m.method + "' is not implemented");
    }
    if (auto* rg = std::get_if<ObjectRef::Range>(&target.v)) {
        // Select and Activate of a range change only the selection, which Selection reads.
        if (m.method == "select" || m.method == "activate") {
            select_range(vm, rg->range, m.method == "activate");
            return {};
        }
        // r.Sort Key1:=..., Selection.PasteSpecial Paste:=..., r.Copy Destination:=..., r.Cut.
        if (auto done = range_method_with_args(vm, rg->range, m.method, m.args)) return *done;
        // Rows("2:3").Select then Selection.Delete Shift:=xlUp, as a recorder writes it.
        if (m.method == "delete" || m.method == "insert") return range_method(vm, rg->range, {m.method});
        if (!m.args.empty()) return fail("Range." + m.method + " expects no arguments");
        if (m.method == "clear" || m.method == "clearcontents") {
            if (rg->range.areas.size() != 1) return fail("Range." + m.method + ": multi-area range cannot be cleared");
            return vm.clear_range_on_sheet(rg->range.sheet, rg->range.areas[0], m.method == "clearcontents");
        }
        return fail(FailureCode::NotImplemented, "Range method '" + m.method + "' is not implemented");
    }
    // Activating the workbook only changes what a screen shows; any other method of an object
    // the interpreter does not model would do nothing.
    if (std::holds_alternative<ObjectRef::Workbook>(target.v) && m.method == "activate") return {};
    // wb.Close False, wb.SaveAs name: the workbook's file is the caller's to write.
    if (std::holds_alternative<ObjectRef::Workbook>(target.v) && parser::ast::is_workbook_file_member(m.method) &&
        vm.modes.block_external_effects)
        return fail(vm.refuse_external_effect(parser::ast::workbook_file_refusal(*m.object, m.method)));
    return fail(not_supported(m.method));
}

}  // namespace

Status detail::exec_control(Interpreter& vm, const Stmt& s) {
    using K = parser::ast::StmtKind;
    switch (s.kind()) {
        case K::If: {
            const auto& i = s.as<Stmt::If>();
            KV_ASSIGN(c, vm.eval_expr(i.condition));
            return vm.exec_block(is_truthy(c) ? i.then_body : i.else_body);
        }
        case K::SelectCase: return run_select(vm, s.as<Stmt::SelectCase>());
        case K::For: return run_for(vm, s.as<Stmt::For>());
        case K::ForEach: return run_for_each(vm, s.as<Stmt::ForEach>());
        case K::DoLoop: return run_do(vm, s.as<Stmt::DoLoop>());
        case K::ExitFor: vm.calls.pending_exit = ExitKind::For; return {};
        case K::ExitDo: vm.calls.pending_exit = ExitKind::Do; return {};
        case K::ExitSub: vm.calls.pending_exit = ExitKind::Sub; return {};
        case K::ExitFunction: vm.calls.pending_exit = ExitKind::Function; return {};
        case K::Block:
            for (const auto& inner : s.as<Stmt::Block>().stmts) KV_TRY(vm.exec_stmt_inner(inner));
            return {};
        case K::With: return exec_with(vm, s.as<Stmt::With>());
        case K::WithMemberAssign: return exec_with_member_assign(vm, s.as<Stmt::WithMemberAssign>());
        case K::OnError:
            if (s.as<Stmt::OnError>().clear_active) {
                // On Error GoTo -1: Err is cleared and the running handler is no longer the
                // active one, so the procedure's enabled handler (the one that ran, or one that
                // On Error GoTo names next) traps the errors that follow.
                vm.err.clear();
                if (!vm.calls.call_frames.empty()) {
                    CallFrame& f = vm.calls.call_frames.back();
                    if (f.in_handler) {
                        f.in_handler = false;
                        f.error_mode = ErrorMode{ErrorMode::GoTo{f.handler_label}};
                    }
                }
                return {};
            }
            // Every On Error statement clears Err, as VBA's does: a loop that checks Err.Number
            // after On Error Resume Next sees only the failure of its own pass.
            vm.err.clear();
            vm.set_current_error_mode(s.as<Stmt::OnError>().resume_next ? ErrorMode{ErrorMode::ResumeNext{}}
                                                                          : ErrorMode{});
            return {};
        case K::OnErrorGoTo:
            vm.err.clear();
            vm.set_current_error_mode(ErrorMode{ErrorMode::GoTo{s.as<Stmt::OnErrorGoTo>().label}});
            return {};
        case K::Resume:
            // Inside a running handler, Resume goes back to the failed statement; elsewhere
            // it switches error handling off.
            if (!vm.calls.call_frames.empty() && vm.calls.call_frames.back().in_handler) {
                const auto& resume = s.as<Stmt::Resume>();
                vm.calls.pending_exit = resume.next || !resume.label.empty() ? ExitKind::ResumeNext : ExitKind::Resume;
                vm.calls.call_frames.back().resume_label = resume.label;
                return {};
            }
            vm.set_current_error_mode(ErrorMode{});
            return {};
        case K::ErrClear: vm.err.clear(); return {};
        case K::ErrRaise: return run_err_raise(vm, s.as<Stmt::ErrRaise>());
        case K::GoTo: vm.calls.pending_goto = s.as<Stmt::GoTo>().label; return {};
        case K::Call: return run_call(vm, s.as<Stmt::Call>());
        case K::MethodCall: return run_method_call(vm, s.as<Stmt::MethodCall>());
        default: throw InternalFailure("exec_control: not a control-flow statement");
    }
}

}  // namespace korvane::vm
