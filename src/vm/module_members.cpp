// Module-qualified names: Module1.gV reads (and Module1.gV = 5 writes) the module-level
// variable or constant of that standard module, Module1.Helper 3 and Module2.F(2) run its
// procedure, Module1.arr(2) reads an element of its array. A Public member is reached from every
// module, a Private one only from its own module's code. A member the module does not have
// fails with VBA's "Method or data member not found" instead of reading as Empty.
//
// A name is a module qualifier only when it names a standard module of the loaded program and
// no variable of the running code has that name. The document modules (ThisWorkbook, a sheet's
// code name) keep their object meaning: only the members their code declares are taken from
// them, everything else goes on to the workbook or sheet they stand for.
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::Visibility;
using types::Variant;
using types::VbaArray;
using namespace detail;

namespace {

bool runs_in(const Interpreter& vm, const std::string& module) {
    return vm.vars.current_module && *vm.vars.current_module == module;
}

// Whether the running code may use the module-level member `key`: its own module's, or Public.
bool member_visible(const Interpreter& vm, const ModuleKey& key) {
    return runs_in(vm, *key.module) || vm.vars.public_members.contains(key);
}

template <class Def>
bool procedure_visible(const Interpreter& vm, const Def& def, const std::string& module) {
    if (!def.module || !ascii_iequal(*def.module, module)) return false;
    return def.access != Visibility::Private || runs_in(vm, module);
}

// The procedure `name` of `module` in `table` when the running code may call it.
template <class Map>
const typename Map::mapped_type* visible_in(const Interpreter& vm, const Map& table, const std::string& module,
                                            const std::string& name) {
    auto it = table.find(name);
    return it != table.end() && procedure_visible(vm, *it->second, module) ? &it->second : nullptr;
}

// A module's own procedure table when several modules are loaded; null for one module, whose
// procedures are the program's tables.
const ProcedureTable* own_table(const Interpreter& vm, const std::string& module) {
    auto m = vm.program.module_procedures.find(module);
    return m == vm.program.module_procedures.end() ? nullptr : &m->second;
}

const std::shared_ptr<const parser::ast::FuncDef>* module_function(const Interpreter& vm, const std::string& module,
                                                                   const std::string& name) {
    const ProcedureTable* own = own_table(vm, module);
    return visible_in(vm, own ? own->functions : vm.program.functions, module, name);
}

const std::shared_ptr<const parser::ast::SubDef>* module_sub(const Interpreter& vm, const std::string& module,
                                                             const std::string& name) {
    const ProcedureTable* own = own_table(vm, module);
    return visible_in(vm, own ? own->subs : vm.program.subs, module, name);
}

Failure member_not_found(const std::string& module, const std::string& member) {
    return Failure("Method or data member not found: '" + module + "." + member + "'", FailureCode::General);
}

}  // namespace

bool detail::is_document_module(const Interpreter& vm, const std::string& module) {
    if (module == "thisworkbook") return true;
    for (const auto& key : vm.wb.order())
        if (const model::Sheet* s = vm.wb.sheet(key); s && s->code_name && ascii_iequal(*s->code_name, module))
            return true;
    return false;
}

Failure detail::ambiguous_name(std::string_view name) {
    return Failure("Ambiguous name detected: " + std::string(name));
}

ProcedureLookup detail::find_procedure(const Interpreter& vm, const std::string& name) {
    const ProgramTables& t = vm.program;
    if (!t.module_procedures.empty() && vm.vars.current_module) {
        if (auto m = t.module_procedures.find(*vm.vars.current_module); m != t.module_procedures.end()) {
            if (auto f = m->second.functions.find(name); f != m->second.functions.end()) return {&f->second, nullptr};
            if (auto s = m->second.subs.find(name); s != m->second.subs.end()) return {nullptr, &s->second};
        }
    }
    if (!t.ambiguous_procedures.empty() && t.ambiguous_procedures.contains(name)) return {nullptr, nullptr, true};
    if (auto f = t.functions.find(name); f != t.functions.end()) return {&f->second, nullptr};
    if (auto s = t.subs.find(name); s != t.subs.end()) return {nullptr, &s->second};
    return {};
}

const std::shared_ptr<const parser::ast::FuncDef>* detail::find_function(const Interpreter& vm, const std::string& name) {
    return find_procedure(vm, name).function;
}

ProcedureLookup detail::find_module_procedure(const Interpreter& vm, const std::string& module, const std::string& name) {
    if (!vm.program.module_compare_modes.contains(module) || vm.program.class_table.contains(module)) return {};
    if (const auto* f = module_function(vm, module, name)) return {f, nullptr};
    if (const auto* s = module_sub(vm, module, name)) return {nullptr, s};
    return {};
}

const std::string* detail::standard_module_named(const Interpreter& vm, const std::string& name) {
    auto it = vm.program.module_compare_modes.find(name);
    if (it == vm.program.module_compare_modes.end() || vm.program.class_table.contains(name)) return nullptr;
    const Locals& l = vm.locals();
    if (l.values.contains(name) || l.objects.contains(name) || vm.module_variable_key(name) || vm.module_object_key(name))
        return nullptr;
    return &it->first;
}

std::optional<Result<Variant>> detail::module_member_read(Interpreter& vm, const std::string& module,
                                                          const std::string& member) {
    const ModuleKey key{module, member};
    if (member_visible(vm, key)) {
        if (auto v = vm.vars.module_values.find(key); v != vm.vars.module_values.end()) return v->second;
        if (auto c = vm.vars.constants.find(key); c != vm.vars.constants.end()) return c->second;
        if (auto o = vm.vars.module_objects.find(key); o != vm.vars.module_objects.end()) {
            if (o->second.is_nothing()) return Result<Variant>(fail(vba_failure(VbaError::ObjectNotSet)));
            if (const auto* r = std::get_if<ObjectRef::Range>(&o->second.v)) {
                const RangeRef range = r->range;
                return vm.read_range_ref_value(range);
            }
            return Result<Variant>(fail("Object doesn't support this property or method"));
        }
    }
    if (const auto* f = module_function(vm, module, member)) {
        auto keep = *f;  // the definition outlives the call
        return vm.call_func_def_exprs(*keep, {});
    }
    if (is_document_module(vm, module)) return std::nullopt;
    if (module_sub(vm, module, member)) return Result<Variant>(fail("Expected Function or variable: '" + module + "." + member + "'"));
    return Result<Variant>(fail(member_not_found(module, member)));
}

std::optional<Result<Variant>> detail::module_member_call(Interpreter& vm, const std::string& module,
                                                          const std::string& member, const std::vector<Expr>& args) {
    if (const auto* f = module_function(vm, module, member)) {
        auto keep = *f;
        return vm.call_func_def_exprs(*keep, args);
    }
    const ModuleKey key{module, member};
    if (member_visible(vm, key))
        if (auto v = vm.vars.module_values.find(key); v != vm.vars.module_values.end() && v->second.is_vba_array()) {
            auto subs = vm.eval_array_indices(args);
            if (!subs) return Result<Variant>(std::unexpected(std::move(subs.error())));
            // The indices may have run code: look the array up again.
            auto cur = vm.vars.module_values.find(key);
            if (cur == vm.vars.module_values.end() || !cur->second.is_vba_array())
                return Result<Variant>(fail("'" + member + "' is not an array"));
            const VbaArray& a = cur->second.as_vba_array();
            auto pos = VbaArray::linear_index_for(a.bounds, *subs);
            if (!pos || *pos >= a.elements.size()) return Result<Variant>(fail(vm.vba_array_oob_error_for(member, *subs, a.bounds)));
            return a.elements[*pos];
        }
    if (is_document_module(vm, module)) return std::nullopt;
    return Result<Variant>(fail(member_not_found(module, member)));
}

std::optional<Status> detail::module_member_assign(Interpreter& vm, const std::string& module, const std::string& member,
                                                   const Expr& value_expr) {
    const ModuleKey key{module, member};
    if (member_visible(vm, key)) {
        if (vm.vars.constants.contains(key))
            return Status(fail("Cannot assign to constant '" + member + "': constant is read-only"));
        if (vm.vars.module_values.contains(key)) {
            auto value = vm.eval_expr(value_expr);
            if (!value) return Status(std::unexpected(std::move(value.error())));
            if (auto s = vm.check_variant_budget(*value); !s) return s;
            Variant v = std::move(*value);
            if (auto t = vm.vars.module_value_types.find(key); t != vm.vars.module_value_types.end()) {
                auto converted = convert_assigned_value(std::move(v), t->second);
                if (!converted) return Status(std::unexpected(std::move(converted.error())));
                v = std::move(*converted);
            } else {
                hold_in_variant(v);
            }
            // Looked up again: evaluating the value may have run code.
            auto slot = vm.vars.module_values.find(key);
            if (slot == vm.vars.module_values.end()) return Status(fail(member_not_found(module, member)));
            slot->second = std::move(v);
            return Status();
        }
        if (vm.vars.module_objects.contains(key)) return Status(fail(vba_failure(VbaError::ObjectRequired)));
    }
    if (is_document_module(vm, module)) return std::nullopt;
    return Status(fail(member_not_found(module, member)));
}

std::optional<Status> detail::module_procedure_call(Interpreter& vm, const std::string& module, const std::string& member,
                                                    const std::vector<Expr>& args) {
    if (const auto* s = module_sub(vm, module, member)) {
        auto keep = *s;
        return vm.call_sub_def_exprs(*keep, args);
    }
    if (const auto* f = module_function(vm, module, member)) {
        auto keep = *f;
        auto r = vm.call_func_def_exprs(*keep, args);
        if (!r) return Status(std::unexpected(std::move(r.error())));
        return Status();
    }
    if (is_document_module(vm, module)) return std::nullopt;
    return Status(fail(member_not_found(module, member)));
}

}  // namespace korvane::vm
