// Sub and Function calls: the call frame with its own variables, the call-depth budget, the
// trace events, Static values, the ByRef write-back, and the object path for parameters and
// results of object types.
#include "vm/argument_binding.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::FuncDef;
using parser::ast::SubDef;
using types::Variant;
using namespace detail;

namespace {

enum class Kind { Sub, Function, ObjectFunction };

struct ProcView {
    const std::string& name;
    const std::optional<std::string>& module;
    const std::vector<std::string>& params;
    const std::vector<std::optional<std::string>>& types;
    const std::vector<parser::ast::ParamMode>& modes;
    const parser::ast::Body& body;
};

ProcView view(const SubDef& d) { return {d.name, d.module, d.params, d.param_types, d.param_modes, d.body}; }
ProcView view(const FuncDef& d) { return {d.name, d.module, d.params, d.param_types, d.param_modes, d.body}; }

bool has_object_param(const Interpreter& vm, const ProcView& p) {
    for (const auto& t : p.types)
        if (t && vm.is_object_type_name(*t)) return true;
    return false;
}

// "Foo (r)" or "Foo (r), x": the first argument alone in parentheses is an expression, whose
// value is the object's default value (a range's Value), not the object; a parameter declared
// as an object (As Range, As Worksheet, ...) then has no object to receive, and the call fails
// as VBA fails it (424).
Status check_parenthesized_object_argument(const Interpreter& vm, const ProcView& p, const std::vector<Expr>& args) {
    if (args.empty() || p.types.empty() || args.front().is<Expr::NamedArg>()) return {};
    if (p.types.front() && vm.is_object_type_name(*p.types.front())) return fail(vba_failure(VbaError::ObjectRequired));
    return {};
}

// "Foo (x)" or "Foo (x), y": the first argument, alone in parentheses, is a copy of its value
// (it binds the first parameter: a named argument never stands in parentheses). A range given
// so to a Variant parameter is its value, not the range.
Status parenthesized_copies(Interpreter& vm, BoundArgs& bound) {
    if (bound.args.empty()) return {};
    BoundArg& b = bound.args.front();
    b.target.reset();
    if (!b.variant_object || !b.object) return {};
    if (auto* r = std::get_if<ObjectRef::Range>(&b.object->v)) {
        KV_ASSIGN(v, vm.read_range_ref_value(r->range));
        b.value = std::move(v);
        b.object.reset();
        b.object_target.reset();
        b.variant_object = false;
    }
    return {};
}

struct CallResult {
    Status body;
    Variant value;     // the return slot of a Function
    ObjectRef object;  // the object return slot
};

// The caller's current module and Option Compare, put back when a call ends.
class ModuleScope {
public:
    explicit ModuleScope(Interpreter& vm) : vm_(vm), compare_(vm.modes.compare) {}
    ModuleScope(const ModuleScope&) = delete;
    ModuleScope& operator=(const ModuleScope&) = delete;
    ~ModuleScope() {
        saved_.swap(vm_.vars.current_module);
        vm_.modes.compare = compare_;
    }
    // Makes `name` the current module until the scope ends.
    void enter(ModuleName name) {
        saved_ = std::move(name);
        saved_.swap(vm_.vars.current_module);
    }

private:
    Interpreter& vm_;
    ModuleName saved_;
    parser::ast::OptionCompare compare_;
};

// Runs a procedure with its bound arguments. The new frame's variables hold only the
// parameters (and the return slot's declared type); the caller's are untouched until it
// resumes. At return the Static values are saved, a pending Exit is cleared, and the ByRef
// parameters are written back in the caller's scope.
Result<CallResult> run_call(Interpreter& vm, const ProcView& p, Kind kind, BoundArgs bound,
                            const std::optional<std::string>& return_type) {
    KV_TRY(check_native_stack_if_deeper());
    for (const auto& b : bound.args) KV_TRY(vm.check_variant_budget(b.value));

    // The frame is built in place: nothing below reads the frame stack until the body runs.
    CallFrame& frame = vm.calls.call_frames.emplace_back();
    frame.name = p.name;
    enter_bound_arguments(frame, p.params, p.types, bound);
    // A Function's name is its result variable from the start, so the body may read it
    // (Total = Total + x); until assigned it holds its declared type's empty value (0 for a
    // Function ... As Long, Empty without a type), which is also what it returns unassigned.
    // A built-in return type (As Integer, g$) converts what the body assigns to the name, as
    // a variable of that type does (H% = 2.6 returns the Integer 3, 40000 fails with error 6).
    if (kind == Kind::Function) {
        frame.locals.values.insert_or_assign(
            p.name, return_type ? default_for_declared_type(ascii_lower(*return_type)) : Variant());
        if (return_type)
            if (auto t = detail::declared_scalar(ascii_lower(*return_type)))
                frame.locals.scalar_types.insert_or_assign(p.name, *t);
    } else if (kind != Kind::Sub) frame.locals.values.erase(p.name);
    if (kind == Kind::ObjectFunction) {
        frame.locals.objects.erase(p.name);
        frame.locals.object_types[p.name] = ascii_lower(*return_type);
    }

    const char* label = kind == Kind::Sub ? "Sub " : "Function ";
    CallResult out;
    CallFrame done;
    {
        // The procedure's module becomes current, with its Option Compare, until the call ends
        // (also when a failure of the interpreter itself unwinds it). A loaded module's name is
        // the key of its compare mode, which outlives the call: the current name points at it.
        ModuleScope scope(vm);
        if (p.module) {
            std::string lower = ascii_lower(*p.module);
            if (auto m = vm.program.module_compare_modes.find(lower); m != vm.program.module_compare_modes.end()) {
                scope.enter(ModuleName::view(m->first));
                vm.modes.compare = m->second;
            } else {
                scope.enter(ModuleName(std::move(lower)));
            }
        } else {
            scope.enter(ModuleName());
        }
        if (vm.tracing()) vm.record_trace("entry", std::nullopt, label + p.name);

        if (kind == Kind::Sub) out.body = vm.exec_body(p.body, {ExitKind::Sub});
        else out.body = vm.exec_body(p.body, {ExitKind::Sub, ExitKind::Function});

        if (vm.tracing()) vm.record_trace(out.body ? "exit" : "failure", vm.calls.current_span, label + p.name);
        done = std::move(vm.calls.call_frames.back());
        // A procedure whose own handler trapped an error and that returns leaves Err cleared.
        if (out.body && done.trapped_error) vm.err.clear();
        keep_static_variables(vm, done);
        vm.calls.call_frames.pop_back();
    }
    // Exit For or Exit Do left pending in a procedure ends that procedure only.
    vm.calls.pending_exit = ExitKind::None;

    if (kind != Kind::Sub) {
        if (auto it = done.locals.values.find(p.name); it != done.locals.values.end()) {
            out.value = std::move(it->second);
            done.locals.values.erase(it);
        }
    }
    if (kind == Kind::ObjectFunction) {
        if (auto it = done.locals.objects.find(p.name); it != done.locals.objects.end()) {
            out.object = std::move(it->second);
            done.locals.objects.erase(it);
        }
    }
    // The result and the final objects of the parameters are held outside every variable
    // during the write-back, whose object assignments may start a reclamation.
    RootGuard roots(vm);
    bool writes_back = false;
    for (const auto& b : bound.args) writes_back = writes_back || b.target || b.object_target;
    if (writes_back) {
        roots.pin(out.object);
        for (const auto& [_, o] : done.locals.objects) roots.pin(o);
    }
    // Write-back in the caller's scope (now the running one): scalars, then objects.
    for (size_t i = 0; i < p.params.size() && i < bound.args.size(); ++i) {
        const auto& target = bound.args[i].target;
        if (!target) continue;
        auto it = done.locals.values.find(p.params[i]);
        if (it == done.locals.values.end()) continue;
        std::optional<std::string> type = i < p.types.size() ? p.types[i] : std::nullopt;
        KV_ASSIGN(v, coerce_declared_argument(it->second, type));
        KV_TRY(assign_byref_target_in(vm, vm.locals(), *target, std::move(v)));
    }
    for (size_t i = 0; i < p.params.size() && i < bound.args.size(); ++i) {
        const auto& target = bound.args[i].object_target;
        if (!target) continue;
        auto it = done.locals.objects.find(p.params[i]);
        if (it == done.locals.objects.end()) continue;
        KV_TRY(vm.assign_object_variable(*target, it->second));
    }
    // The entry procedure's variables become the interpreter's variable table.
    if (kind == Kind::Sub && vm.calls.call_frames.empty()) vm.vars.top_level = std::move(done.locals);
    return out;
}

}  // namespace

Status Interpreter::call_sub_def(const SubDef& def, std::vector<Variant> values) {
    KV_TRY(check_call_depth());
    BoundArgs bound;
    for (auto& v : values) bound.args.push_back(BoundArg{std::move(v), std::nullopt, std::nullopt, std::nullopt});
    // Values beyond the last parameter are checked against the budgets and otherwise ignored.
    for (size_t i = def.params.size(); i < bound.args.size(); ++i) KV_TRY(check_variant_budget(bound.args[i].value));
    if (bound.args.size() > def.params.size()) bound.args.resize(def.params.size());
    KV_ASSIGN(r, run_call(*this, view(def), Kind::Sub, std::move(bound), std::nullopt));
    return std::move(r.body);
}

Status Interpreter::call_sub_def_objects(const SubDef& def, const std::vector<ObjectRef>& objects) {
    KV_TRY(check_call_depth());
    BoundArgs bound;
    for (const auto& o : objects) bound.args.push_back(BoundArg{Variant{}, o, std::nullopt, std::nullopt});
    if (bound.args.size() > def.params.size()) bound.args.resize(def.params.size());
    KV_ASSIGN(r, run_call(*this, view(def), Kind::Sub, std::move(bound), std::nullopt));
    return std::move(r.body);
}

Status Interpreter::call_sub_def_exprs(const SubDef& def, const std::vector<Expr>& args, bool copies) {
    ProcView p = view(def);
    if (copies) KV_TRY(check_parenthesized_object_argument(*this, p, args));
    bool object_path = has_object_param(*this, p);
    if (object_path) KV_TRY(check_call_depth());
    KV_ASSIGN(bound, bind_call_arguments(*this, def.name, def.params, def.param_types, def.param_modes, args, object_path));
    if (copies) KV_TRY(parenthesized_copies(*this, bound));
    if (!object_path) KV_TRY(check_call_depth());
    KV_ASSIGN(r, run_call(*this, p, Kind::Sub, std::move(bound), std::nullopt));
    return std::move(r.body);
}

Result<Variant> Interpreter::call_func_def_exprs(const FuncDef& def, const std::vector<Expr>& args, bool copies) {
    ProcView p = view(def);
    if (copies) KV_TRY(check_parenthesized_object_argument(*this, p, args));
    bool object_path = has_object_param(*this, p);
    if (object_path) KV_TRY(check_call_depth());
    KV_ASSIGN(bound, bind_call_arguments(*this, def.name, def.params, def.param_types, def.param_modes, args, object_path));
    if (copies) KV_TRY(parenthesized_copies(*this, bound));
    if (!object_path) KV_TRY(check_call_depth());
    KV_ASSIGN(r, run_call(*this, p, Kind::Function, std::move(bound), def.return_type));
    if (!r.body) return fail(std::move(r.body.error()));
    return std::move(r.value);
}

Result<ObjectRef> Interpreter::call_func_object_expr(const FuncDef& def, const std::vector<Expr>& args) {
    KV_TRY(check_call_depth());
    if (!def.return_type || !is_object_type_name(*def.return_type))
        return fail("Function '" + def.name + "' does not return an object");
    KV_ASSIGN(bound, bind_call_arguments(*this, def.name, def.params, def.param_types, def.param_modes, args, true));
    KV_ASSIGN(r, run_call(*this, view(def), Kind::ObjectFunction, std::move(bound), def.return_type));
    if (!r.body) return fail(std::move(r.body.error()));
    return std::move(r.object);
}

}  // namespace korvane::vm
