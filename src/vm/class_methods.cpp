// Calls of Subs, Functions and Property procedures of class instances. Arguments are bound as
// for module procedures (named arguments, omitted places, Optional defaults, ParamArray, the
// count checks); the call gets a frame of its own holding only its parameters and return slot,
// and the instance is pushed on the instance stack (Me) while the body runs.
#include "vm/argument_binding.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::ObjectExpr;
using parser::ast::ParamMode;
using parser::ast::PropertyKind;
using types::Variant;
using namespace detail;

namespace {

struct ProcRef {
    const std::string& name;
    const std::optional<std::string>& module;
    const std::vector<std::string>& params;
    const std::vector<std::optional<std::string>>& types;
    const std::vector<ParamMode>& modes;
    const parser::ast::Body& body;
};

template <class D>
ProcRef ref(const D& d) { return {d.name, d.module, d.params, d.param_types, d.param_modes, d.body}; }

enum class Kind { Sub, Function, ObjectFunction, PropertyGet, ObjectPropertyGet };

struct CallOut {
    Status body;
    Variant value;
    ObjectRef object;
};

bool any_object_param(const Interpreter& vm, const std::vector<std::optional<std::string>>& types) {
    for (const auto& t : types)
        if (names_object_type(vm, t)) return true;
    return false;
}

Result<BoundArgs> bind_args(Interpreter& vm, const ProcRef& p, const std::vector<Expr>& args) {
    if (p.params.empty() && args.empty()) return BoundArgs{};
    return bind_call_arguments(vm, p.name, p.params, p.types, p.modes, args, any_object_param(vm, p.types));
}

// What a class call changes of the caller's state while its body runs: Me (pushed on the
// instance stack, with its instance and class) and, when the class is another module, the
// current module. Put back when the call ends, also when a failure of the interpreter itself
// unwinds it, so that no later statement sees the callee's Me or module.
class ClassCallScope {
public:
    ClassCallScope(Interpreter& vm, uint64_t id, ClassInstance* inst, const ClassDefinition* cls)
        : vm_(vm), saved_me_(vm.calls.me.save()) {
        vm.calls.instance_stack.push_back(id);
        vm.calls.me.set(inst, cls);
    }
    ClassCallScope(const ClassCallScope&) = delete;
    ClassCallScope& operator=(const ClassCallScope&) = delete;
    ~ClassCallScope() {
        if (!vm_.calls.instance_stack.empty()) vm_.calls.instance_stack.pop_back();
        vm_.calls.me.restore(saved_me_);
        if (switched_) saved_module_.swap(vm_.vars.current_module);
    }
    void switch_module(ModuleName name) {
        saved_module_ = std::move(name);
        saved_module_.swap(vm_.vars.current_module);
        switched_ = true;
    }

private:
    Interpreter& vm_;
    MeCache::Saved saved_me_;
    ModuleName saved_module_;
    bool switched_ = false;
};

// Runs the body of a bound class procedure on instance `id`. The frame is built in place on
// the frame stack and only the values the call hands back (the return slot, the final values
// of parameters with a ByRef target) are taken out of it before it is dropped.
Status run_class_call(Interpreter& vm, uint64_t id, const ProcRef& p, Kind kind, BoundArgs& bound,
                      const std::optional<std::string>& return_type, CallOut& out,
                      ClassInstance* inst = nullptr) {
    KV_TRY(check_native_stack_if_deeper());
    KV_TRY(vm.check_call_depth());
    for (const auto& b : bound.args) KV_TRY(vm.check_variant_budget(b.value));

    bool writes_back = false;
    {
        CallFrame& frame = vm.calls.call_frames.emplace_back();
        frame.name = p.name;
        frame.instance = id;
        writes_back = enter_bound_arguments(frame, p.params, p.types, bound);
        if (kind == Kind::ObjectFunction || kind == Kind::ObjectPropertyGet)
            frame.locals.object_types.insert_or_assign(p.name, ascii_lower(*return_type));
    }

    // Class code runs with its class as the current module (its constants and module-level
    // names), whatever the kind of procedure. Its name is taken from the class definition, which
    // outlives the call, without a copy.
    if (!inst) inst = live_instance(vm, id);
    const ClassDefinition* cls = inst ? definition_of(vm, *inst) : nullptr;
    bool function_like = kind != Kind::Sub;
    std::vector<std::optional<Variant>> final_values;
    std::vector<std::optional<ObjectRef>> final_objects;
    {
        ClassCallScope scope(vm, id, inst, cls);
        if (p.module && !(cls && vm.vars.current_module.operator->() == &cls->module_name)) {
            // The procedure is one of the class's own (every lookup finds it in the instance's
            // class).
            if (cls && (cls->procedures_in_module || ascii_iequal(cls->module_name, *p.module)))
                scope.switch_module(ModuleName::view(cls->module_name));
            else if (!(vm.vars.current_module && ascii_iequal(*vm.vars.current_module, *p.module)))
                scope.switch_module(ModuleName(ascii_lower(*p.module)));
        }

        if (kind == Kind::PropertyGet || kind == Kind::ObjectPropertyGet)
            out.body = vm.exec_body(p.body, {ExitKind::Function});
        else if (function_like)
            out.body = vm.exec_body(p.body, {ExitKind::Sub, ExitKind::Function});
        else
            out.body = vm.exec_body(p.body, {ExitKind::Sub});

        // Take what the call hands back out of its frame, then drop the frame.
        CallFrame& done = vm.calls.call_frames.back();
        // A procedure whose own handler trapped an error and that returns leaves Err cleared.
        if (out.body && done.trapped_error) vm.err.clear();
        keep_static_variables(vm, done);
        if (function_like) {
            if (auto it = done.locals.values.find(p.name); it != done.locals.values.end())
                out.value = std::move(it->second);
            if (auto it = done.locals.objects.find(p.name); it != done.locals.objects.end()) {
                out.object = std::move(it->second);
                done.locals.objects.erase(it);
            }
        }
        if (writes_back) {
            final_values.resize(bound.args.size());
            final_objects.resize(bound.args.size());
            for (size_t i = 0; i < p.params.size() && i < bound.args.size(); ++i) {
                if (bound.args[i].target)
                    if (auto it = done.locals.values.find(p.params[i]); it != done.locals.values.end())
                        final_values[i] = it->second;
                if (bound.args[i].object_target)
                    if (auto it = done.locals.objects.find(p.params[i]); it != done.locals.objects.end())
                        final_objects[i] = it->second;
            }
        }
        vm.calls.call_frames.pop_back();
    }
    // An Exit Sub met in a Property Get stays pending for the caller; every other Exit ends
    // the procedure it was met in.
    if (!(vm.calls.pending_exit == ExitKind::Sub && (kind == Kind::PropertyGet || kind == Kind::ObjectPropertyGet)))
        vm.calls.pending_exit = ExitKind::None;
    if (!writes_back) return {};

    // The write-back's object assignments may start a reclamation: the result and the final
    // objects are held until it is done.
    RootGuard roots(vm);
    roots.pin(out.object);
    for (const auto& o : final_objects)
        if (o) roots.pin(*o);
    for (size_t i = 0; i < p.params.size() && i < bound.args.size(); ++i) {
        const auto& target = bound.args[i].target;
        if (!target || !final_values[i]) continue;
        std::optional<std::string> type = i < p.types.size() ? p.types[i] : std::nullopt;
        KV_ASSIGN(v, coerce_declared_argument(std::move(*final_values[i]), type));
        KV_TRY(assign_byref_target_in(vm, vm.locals(), *target, std::move(v)));
    }
    for (size_t i = 0; i < p.params.size() && i < bound.args.size(); ++i) {
        const auto& target = bound.args[i].object_target;
        if (!target || !final_objects[i]) continue;
        KV_TRY(vm.assign_object_variable(*target, *final_objects[i]));
    }
    return {};
}


// The Sub found for a call, with the Private rule applied.
Result<FoundMember<parser::ast::SubDef>> accessible_sub(const Interpreter& vm, uint64_t id, std::string_view name,
                                                         const std::optional<std::string>& view) {
    KV_ASSIGN(found, class_sub_for(vm, id, name, view));
    if (!found.via_interface && name != "class_initialize" && name != "class_terminate")
        KV_TRY(enforce_access(vm, id, name, found.def->access));
    return found;
}

Result<FoundMember<parser::ast::FuncDef>> accessible_func(const Interpreter& vm, uint64_t id, std::string_view name,
                                                           const std::optional<std::string>& view) {
    KV_ASSIGN(found, class_func_for(vm, id, name, view));
    if (!found.via_interface) KV_TRY(enforce_access(vm, id, name, found.def->access));
    return found;
}

Result<FoundMember<parser::ast::PropertyDef>> accessible_property(const Interpreter& vm, uint64_t id, std::string_view name,
                                                                   PropertyKind kind,
                                                                   const std::optional<std::string>& view) {
    KV_ASSIGN(found, class_property_for(vm, id, name, kind, view));
    if (!found.via_interface) KV_TRY(enforce_access(vm, id, name, found.def->access));
    return found;
}

}  // namespace

Status Interpreter::call_class_sub(uint64_t id, std::string_view name, std::vector<Variant> values) {
    // The Sub of the instance's own class, as accessible_sub finds it; the general lookup
    // decides (and words the failure) when the class has none of that name.
    ClassInstance* inst = live_instance(*this, id);
    const ClassDefinition* cls = inst ? definition_of(*this, *inst) : nullptr;
    const ClassMember* m = cls ? class_member_info(*this, *cls, name) : nullptr;
    const parser::ast::SubDef* def = m ? m->sub : nullptr;
    if (def && name != "class_initialize" && name != "class_terminate") KV_TRY(enforce_access(*this, id, name, def->access));
    if (!def) {
        KV_ASSIGN(found, accessible_sub(*this, id, name, std::nullopt));
        def = found.def;
        inst = nullptr;
    }
    if (values.size() != def->params.size())
        return fail("'" + std::string(name) + "' expects " + std::to_string(def->params.size()) + " argument(s), got " +
                    std::to_string(values.size()));
    BoundArgs bound;
    for (auto& v : values) bound.args.push_back(BoundArg{std::move(v), std::nullopt, std::nullopt, std::nullopt});
    CallOut out;
    KV_TRY(run_class_call(*this, id, ref(*def), Kind::Sub, bound, std::nullopt, out, inst));
    return std::move(out.body);
}

Status detail::call_class_sub_expr(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                   const std::optional<std::string>& view) {
    KV_ASSIGN(found, accessible_sub(vm, id, name, view));
    auto def = found.def;
    KV_ASSIGN(bound, bind_args(vm, ref(*def), args));
    CallOut out;
    KV_TRY(run_class_call(vm, id, ref(*def), Kind::Sub, bound, std::nullopt, out));
    return std::move(out.body);
}

Result<Variant> detail::call_class_func_expr(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                             const std::optional<std::string>& view) {
    KV_ASSIGN(found, accessible_func(vm, id, name, view));
    auto def = found.def;
    if (names_object_type(vm, def->return_type)) return fail("Object Function '" + std::string(name) + "' requires Set");
    KV_ASSIGN(bound, bind_args(vm, ref(*def), args));
    CallOut out;
    KV_TRY(run_class_call(vm, id, ref(*def), Kind::Function, bound, std::nullopt, out));
    if (!out.body) return fail(std::move(out.body.error()));
    return std::move(out.value);
}

Result<ObjectRef> detail::call_class_object_func_expr(Interpreter& vm, uint64_t id, std::string_view name,
                                                      const std::vector<Expr>& args,
                                                      const std::optional<std::string>& view) {
    KV_ASSIGN(found, accessible_func(vm, id, name, view));
    auto def = found.def;
    if (!names_object_type(vm, def->return_type))
        return fail("Class function '" + std::string(name) + "' does not return an object");
    std::string rt = ascii_lower(*def->return_type);
    KV_ASSIGN(bound, bind_args(vm, ref(*def), args));
    CallOut out;
    KV_TRY(run_class_call(vm, id, ref(*def), Kind::ObjectFunction, bound, rt, out));
    if (!out.body) return fail(std::move(out.body.error()));
    if (!vm.object_ref_matches_type(out.object, rt))
        return fail("Class function '" + std::string(name) + "' must return '" + rt + "'");
    return std::move(out.object);
}

namespace {

// The Property Get found for (id, name), after the access check.
Result<Variant> property_get_scalar_found(Interpreter& vm, uint64_t id, std::string_view name,
                                          const parser::ast::PropertyDef* def, const std::vector<Expr>& args,
                                          bool returns_object, ClassInstance* inst = nullptr) {
    if (returns_object) return fail("Object Property Get '" + std::string(name) + "' requires Set");
    CallOut out;
    if (def->params.empty() && args.empty()) {
        BoundArgs none;
        KV_TRY(run_class_call(vm, id, ref(*def), Kind::PropertyGet, none, std::nullopt, out, inst));
    } else {
        KV_ASSIGN(bound, bind_args(vm, ref(*def), args));
        // Binding the arguments may have reclaimed the instance: it is looked up again.
        KV_TRY(run_class_call(vm, id, ref(*def), Kind::PropertyGet, bound, std::nullopt, out));
    }
    if (!out.body) return fail(std::move(out.body.error()));
    return std::move(out.value);
}

}  // namespace

Result<Variant> detail::call_property_get_scalar(Interpreter& vm, uint64_t id, std::string_view name,
                                                 const std::vector<Expr>& args,
                                                 const std::optional<std::string>& view) {
    KV_ASSIGN(found, accessible_property(vm, id, name, PropertyKind::Get, view));
    return property_get_scalar_found(vm, id, name, found.def, args, names_object_type(vm, found.def->prop_type));
}

Result<ObjectRef> detail::call_property_get_object(Interpreter& vm, uint64_t id, std::string_view name,
                                                   const std::vector<Expr>& args,
                                                   const std::optional<std::string>& view) {
    KV_ASSIGN(found, accessible_property(vm, id, name, PropertyKind::Get, view));
    auto def = found.def;
    if (!names_object_type(vm, def->prop_type))
        return fail("Property Get '" + std::string(name) + "' does not return an object");
    std::string rt = ascii_lower(*def->prop_type);
    KV_ASSIGN(bound, bind_args(vm, ref(*def), args));
    CallOut out;
    KV_TRY(run_class_call(vm, id, ref(*def), Kind::ObjectPropertyGet, bound, rt, out));
    if (!out.body) return fail(std::move(out.body.error()));
    if (!vm.object_ref_matches_type(out.object, rt))
        return fail("Property Get '" + std::string(name) + "' must return '" + rt + "'");
    return std::move(out.object);
}

namespace {

// The argument list a Property Let or Set call without index parameters binds its one value in:
// the calling frame keeps the list between its calls, so that a list reused from the last call
// costs no allocation. None outside any frame.
std::vector<BoundArg>* spare_arg_list(Interpreter& vm) {
    return vm.calls.call_frames.empty() ? nullptr : &vm.calls.call_frames.back().spare_args;
}

void give_back_args(std::vector<BoundArg>* spare, BoundArgs& bound) {
    if (!spare || bound.args.capacity() == 0) return;
    bound.args.clear();
    spare->swap(bound.args);
}

// The index parameters of a Property Let or Set (all but the value parameter), bound from the
// argument list.
Result<BoundArgs> bind_index_args(Interpreter& vm, const parser::ast::PropertyDef& def, const std::vector<Expr>& args,
                                  std::vector<BoundArg>* spare) {
    size_t n = def.params.size() - 1;
    if (n == 0 && args.empty()) {
        // Room for the value argument the caller appends.
        BoundArgs out;
        if (spare) out.args.swap(*spare);
        if (out.args.capacity() == 0) out.args.reserve(1);
        return out;
    }
    std::span<const std::string> params(def.params.data(), n);
    std::span<const std::optional<std::string>> types(def.param_types.data(), std::min(n, def.param_types.size()));
    std::span<const ParamMode> modes(def.param_modes.data(), std::min(n, def.param_modes.size()));
    return bind_call_arguments(vm, def.name, params, types, modes, args, any_object_param(vm, def.param_types));
}

}  // namespace

namespace {

// The Property Let found for (id, name), after the access check.
Status property_let_found(Interpreter& vm, uint64_t id, std::string_view name, const parser::ast::PropertyDef* def,
                          const std::vector<Expr>& args, Variant value, const std::optional<std::string>& value_target,
                          bool value_is_object, ClassInstance* inst = nullptr) {
    if (def->params.empty()) return fail("Property Let '" + std::string(name) + "' has no value parameter");
    if (value_is_object) return fail("Object property '" + std::string(name) + "' requires Property Set");
    std::vector<BoundArg>* spare = spare_arg_list(vm);
    KV_ASSIGN(bound, bind_index_args(vm, *def, args, spare));
    // Binding index arguments may have reclaimed the instance: it is looked up again then.
    if (!args.empty()) inst = nullptr;
    bound.args.push_back(BoundArg{std::move(value), std::nullopt, value_target, std::nullopt});
    CallOut out;
    Status r = run_class_call(vm, id, ref(*def), Kind::Sub, bound, std::nullopt, out, inst);
    give_back_args(spare, bound);
    KV_TRY(r);
    return std::move(out.body);
}

}  // namespace

Status detail::call_property_let(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                 Variant value, const std::optional<std::string>& value_target,
                                 const std::optional<std::string>& view) {
    KV_ASSIGN(found, accessible_property(vm, id, name, PropertyKind::Let, view));
    return property_let_found(vm, id, name, found.def, args, std::move(value), value_target,
                              let_value_is_object(vm, *found.def));
}

Status detail::call_property_set(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                 ObjectRef value, const std::optional<std::string>& value_target,
                                 const std::optional<std::string>& view) {
    RootGuard roots(vm);
    roots.pin(value);
    KV_ASSIGN(found, accessible_property(vm, id, name, PropertyKind::Set, view));
    auto def = found.def;
    if (def->params.empty()) return fail("Property Set '" + std::string(name) + "' has no value parameter");
    const auto& vt = def->param_types.size() == def->params.size() ? def->param_types.back() : std::nullopt;
    if (!vt || !vm.is_object_type_name(*vt))
        return fail("Property Set '" + std::string(name) + "' requires an object parameter");
    std::string t = ascii_lower(*vt);
    if (!vm.object_ref_matches_type(value, t))
        return fail("Property Set '" + std::string(name) + "' requires '" + t + "'");
    std::vector<BoundArg>* spare = spare_arg_list(vm);
    KV_ASSIGN(bound, bind_index_args(vm, *def, args, spare));
    bound.args.push_back(BoundArg{Variant(), std::move(value), std::nullopt, value_target});
    CallOut out;
    Status r = run_class_call(vm, id, ref(*def), Kind::Sub, bound, std::nullopt, out);
    give_back_args(spare, bound);
    KV_TRY(r);
    return std::move(out.body);
}

// ---- Members as the statements and expressions use them ---------------------------------

namespace {

bool instance_exists(const Interpreter& vm, uint64_t id) { return vm.heaps.class_instances.contains(id); }

template <class Def>
bool found(const Result<FoundMember<Def>>& r) { return r.has_value(); }

}  // namespace

Result<Variant> detail::class_member_value(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>* args,
                                           const std::optional<std::string>& view) {
    ClassInstance* inst = live_instance(vm, id);
    if (!inst) return fail(vba_failure(VbaError::ObjectNotSet));
    static const std::vector<Expr> kNone;
    const std::vector<Expr>& a = args ? *args : kNone;
    // A member of the class itself: the decisions below from one lookup.
    if (const ClassMember* m = direct_member(vm, *inst, name, view)) {
        if (m->func && (args || !m->get)) return call_class_func_expr(vm, id, name, a, view);
        if (const auto* get = m->get) {
            if (get->access == parser::ast::Visibility::Private) KV_TRY(enforce_access(vm, id, name, get->access));
            return property_get_scalar_found(vm, id, name, get, a, m->get_returns_object, inst);
        }
        if (!m->field) {
            if (args) return fail("Class function '" + std::string(name) + "' not found");
            return fail("Class member '" + std::string(name) + "' not found");
        }
        if (m->field->access == parser::ast::Visibility::Private) KV_TRY(enforce_access(vm, id, name, m->field->access));
        auto it = inst->values.find(m->name);
        if (it == inst->values.end()) return fail("Class member '" + std::string(name) + "' not found");
        return it->second;
    }
    if (args && found(class_func_for(vm, id, name, view, true))) return call_class_func_expr(vm, id, name, a, view);
    if (auto pg = class_property_for(vm, id, name, PropertyKind::Get, view, true)) {
        if (!pg->via_interface) KV_TRY(enforce_access(vm, id, name, pg->def->access));
        return property_get_scalar_found(vm, id, name, pg->def, a, names_object_type(vm, pg->def->prop_type));
    }
    if (!args && found(class_func_for(vm, id, name, view, true))) return call_class_func_expr(vm, id, name, a, view);
    const auto* f = class_field_def(vm, id, name);
    if (!f) {
        if (args) return fail("Class function '" + std::string(name) + "' not found");
        return fail("Class member '" + std::string(name) + "' not found");
    }
    KV_TRY(enforce_access(vm, id, name, f->access));
    const ClassInstance& live = vm.heaps.class_instances.at(id);
    auto it = live.values.find(name);
    if (it == live.values.end()) return fail("Class member '" + std::string(name) + "' not found");
    return it->second;
}

Result<ObjectRef> detail::class_member_object(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>* args,
                                              const std::optional<std::string>& view) {
    if (!instance_exists(vm, id)) return fail(vba_failure(VbaError::ObjectNotSet));
    static const std::vector<Expr> kNone;
    const std::vector<Expr>& a = args ? *args : kNone;
    if (args) {
        if (found(class_func_for(vm, id, name, view, true))) return call_class_object_func_expr(vm, id, name, a, view);
        return call_property_get_object(vm, id, name, a, view);
    }
    if (found(class_property_for(vm, id, name, PropertyKind::Get, view, true)))
        return call_property_get_object(vm, id, name, a, view);
    if (found(class_func_for(vm, id, name, view, true))) return call_class_object_func_expr(vm, id, name, a, view);
    const auto* f = class_field_def(vm, id, name);
    if (!f) return fail("Class member '" + std::string(name) + "' not found");
    KV_TRY(enforce_access(vm, id, name, f->access));
    const ClassInstance& inst = vm.heaps.class_instances.at(id);
    auto it = inst.objects.find(name);
    if (it == inst.objects.end()) return fail("Class member '" + std::string(name) + "' is not object-valued");
    return it->second;
}

namespace {

// obj.Name(args) = value through the Property Let found: the ByRef target of the value is taken,
// the value evaluated, and the call made (looked up again if the instance went meanwhile).
Status assign_through_let(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args, const Expr& value,
                          const std::optional<std::string>& view, const parser::ast::PropertyDef& def,
                          bool via_interface, bool value_is_object) {
    std::optional<std::string> target;
    if (!def.params.empty()) {
        const ParamMode& mode = def.param_modes.size() == def.params.size() ? def.param_modes.back() : ParamMode{};
        KV_ASSIGN(t, scalar_byref_target(vm, value, mode, def.params.size(), name));
        target = std::move(t);
    }
    KV_ASSIGN(v, vm.eval_expr(value));
    KV_TRY(vm.check_variant_budget(v));
    // The lookup is repeated only when evaluating the value could have changed the answer
    // (the instance reclaimed meanwhile).
    ClassInstance* inst = live_instance(vm, id);
    if (!inst) return call_property_let(vm, id, name, args, std::move(v), target, view);
    if (!via_interface && def.access == parser::ast::Visibility::Private) KV_TRY(enforce_access(vm, id, name, def.access));
    return property_let_found(vm, id, name, &def, args, std::move(v), target, value_is_object, inst);
}

}  // namespace

Status detail::class_member_assign(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                   const Expr& value, const std::optional<std::string>& view) {
    const ClassInstance* inst = live_instance(vm, id);
    if (!inst) return fail(vba_failure(VbaError::ObjectNotSet));
    // A member found stays valid while the value is evaluated: the class table does not change
    // while a program runs.
    if (const ClassMember* m = direct_member(vm, *inst, name, view)) {
        if (m->let) return assign_through_let(vm, id, name, args, value, view, *m->let, false, m->let_value_is_object);
        KV_ASSIGN(v, vm.eval_expr(value));
        if (m->field) return set_class_field(vm, id, *m, std::move(v));
        return set_class_field(vm, id, name, std::move(v));
    }
    if (auto let = class_property_for(vm, id, name, PropertyKind::Let, view, true))
        return assign_through_let(vm, id, name, args, value, view, *let->def, let->via_interface,
                                  let_value_is_object(vm, *let->def));
    KV_ASSIGN(v, vm.eval_expr(value));
    return set_class_field(vm, id, name, std::move(v));
}

Status detail::class_member_set(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                const ObjectExpr& value, const std::optional<std::string>& view) {
    if (!instance_exists(vm, id)) return fail(vba_failure(VbaError::ObjectNotSet));
    auto set = class_property_for(vm, id, name, PropertyKind::Set, view, true);
    if (set) {
        const auto& def = *set->def;
        std::optional<std::string> target;
        if (!def.params.empty()) {
            const ParamMode& mode = def.param_modes.size() == def.params.size() ? def.param_modes.back() : ParamMode{};
            bool takes = std::holds_alternative<ParamMode::Implicit>(mode.mode) ||
                         std::holds_alternative<ParamMode::ByRef>(mode.mode) ||
                         std::holds_alternative<ParamMode::Optional>(mode.mode);
            if (auto* v = value.get_if<ObjectExpr::Var>(); v && takes && vm.object_variable_ref(v->name))
                target = v->name;
            else if (std::holds_alternative<ParamMode::ByRef>(mode.mode) && !value.is<ObjectExpr::Var>())
                return fail("ByRef argument " + std::to_string(def.params.size()) + " of '" + std::string(name) +
                            "' must be an object variable");
        }
        KV_ASSIGN(obj, vm.eval_object_expr(value));
        return call_property_set(vm, id, name, args, std::move(obj), target, view);
    }
    KV_ASSIGN(obj, vm.eval_object_expr(value));
    return set_class_object_field(vm, id, name, std::move(obj));
}

Status detail::class_method_stmt(Interpreter& vm, uint64_t id, std::string_view name, const std::vector<Expr>& args,
                                 const std::optional<std::string>& view, bool qualified) {
    if (class_sub_for(vm, id, name, view, true)) return call_class_sub_expr(vm, id, name, args, view);
    if (auto fn = class_func_for(vm, id, name, view, true)) {
        if (qualified && names_object_type(vm, fn->def->return_type)) {
            KV_TRY(call_class_object_func_expr(vm, id, name, args, view));
            return {};
        }
        KV_TRY(call_class_func_expr(vm, id, name, args, view));
        return {};
    }
    if (auto pg = class_property_for(vm, id, name, PropertyKind::Get, view, true)) {
        if (names_object_type(vm, pg->def->prop_type)) {
            KV_TRY(call_property_get_object(vm, id, name, args, view));
        } else {
            KV_TRY(call_property_get_scalar(vm, id, name, args, view));
        }
        return {};
    }
    return fail(std::move(class_sub_for(vm, id, name, view).error()));
}

}  // namespace korvane::vm
