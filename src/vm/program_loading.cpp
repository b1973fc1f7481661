// Program loading: Option settings, module variables, constants, the procedure and class
// tables, user Types (a Type that contains itself is refused), the compile checks, and the
// Static declarations that keep procedure values between calls.
#include <algorithm>
#include <functional>

#include "parser/compile_checks.hpp"
#include "parser/entry_points.hpp"
#include "vm/builtins.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/program_loading.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Program;
using parser::ast::Stmt;
using types::Variant;
using types::VbaArray;
using namespace detail;

namespace {

std::optional<std::string> module_key_name(const Program& p) {
    if (!p.module_name) return std::nullopt;
    return ascii_lower(*p.module_name);
}

void store_types(Interpreter& vm, const Program& p, bool replace) {
    auto mod = module_key_name(p);
    for (const auto& t : p.types) {
        auto put = [&](const std::string& key) {
            if (replace) vm.program.type_table[key] = t.fields;
            else vm.program.type_table.try_emplace(key, t.fields);
        };
        put(t.name);
        if (mod) put(*mod + "." + t.name);
    }
}

// A Type whose fields reach the Type again, directly or through other Types.
Status check_type_cycles(const Interpreter& vm, const Program& p) {
    for (const auto& t : p.types) {
        std::vector<std::string> stack;
        std::function<bool(const std::vector<std::pair<std::string, std::string>>&, int)> reaches =
            [&](const std::vector<std::pair<std::string, std::string>>& fields, int depth) -> bool {
            if (depth > 256) return true;
            for (const auto& [_, field_type] : fields) {
                // A fixed array of a Type holds records of it as a plain field does; an array
                // field without bounds holds none until ReDim sizes it.
                std::string ft = field_type;
                if (!ft.empty() && ft.back() == ')') {
                    const size_t open = ft.find('(');
                    if (ft.find_first_not_of(' ', open + 1) == ft.size() - 1) continue;
                    ft.resize(open);
                }
                if (ft == t.name) return true;
                if (std::find(stack.begin(), stack.end(), ft) != stack.end()) continue;
                if (auto sub = vm.resolve_type_fields(ft)) {
                    stack.push_back(ft);
                    bool r = reaches(*sub, depth + 1);
                    stack.pop_back();
                    if (r) return true;
                }
            }
            return false;
        };
        if (reaches(t.fields, 0)) return fail("Type '" + t.name + "' contains itself");
    }
    return {};
}

ClassDefinition build_class(const Program& p) {
    ClassDefinition c;
    for (const auto& f : p.class_fields) c.fields[f.name] = std::make_shared<const parser::ast::ClassFieldDef>(f);
    for (const auto& s : p.subs) c.subs[s.name] = std::make_shared<const parser::ast::SubDef>(s);
    for (const auto& f : p.funcs) c.functions[f.name] = std::make_shared<const parser::ast::FuncDef>(f);
    for (const auto& pr : p.properties)
        c.properties[{pr.name, pr.kind}] = std::make_shared<const parser::ast::PropertyDef>(pr);
    c.implements = p.implements;
    c.module_name = module_key_name(p).value_or("class1");
    c.display_name = p.module_display_name.value_or(c.module_name);
    auto in_module = [&](const auto& defs) {
        return std::all_of(defs.begin(), defs.end(),
                           [&](const auto& d) { return d.module && ascii_iequal(*d.module, c.module_name); });
    };
    c.procedures_in_module = in_module(p.subs) && in_module(p.funcs) && in_module(p.properties);
    return c;
}

void add_external_procedures(Interpreter& vm, const Program& p) {
    vm.program.external_procedures.insert(p.external_procedures.begin(), p.external_procedures.end());
}

void add_procedures(Interpreter& vm, const Program& p) {
    for (const auto& f : p.funcs) vm.program.functions[f.name] = std::make_shared<const parser::ast::FuncDef>(f);
    for (const auto& s : p.subs) vm.program.subs[s.name] = std::make_shared<const parser::ast::SubDef>(s);
    add_external_procedures(vm, p);
}

void clear_procedures(Interpreter& vm) {
    vm.program.functions.clear();
    vm.program.subs.clear();
    vm.program.module_procedures.clear();
    vm.program.ambiguous_procedures.clear();
    vm.program.external_procedures.clear();
}

// The procedure tables of several modules. Each standard or document module gets its own
// table, which its code searches first. The shared tables hold what an unqualified name reaches
// from elsewhere: a Public procedure of a standard module whose name no other standard module
// declares Public. Names that two or more declare Public are ambiguous there; Private
// procedures and those of document modules are never in them.
void add_module_procedures(Interpreter& vm, const std::vector<std::pair<std::string, Program>>& modules) {
    std::unordered_map<std::string, size_t> public_count;
    for (const auto& [name, p] : modules) {
        add_external_procedures(vm, p);
        if (p.is_class) continue;
        ProcedureTable& own = vm.program.module_procedures[name];
        const bool shared = !is_document_module(vm, name);
        for (const auto& f : p.funcs) {
            auto def = std::make_shared<const parser::ast::FuncDef>(f);
            own.functions[f.name] = def;
            if (!shared || f.access == parser::ast::Visibility::Private) continue;
            if (++public_count[f.name] == 1) vm.program.functions[f.name] = std::move(def);
        }
        for (const auto& s : p.subs) {
            auto def = std::make_shared<const parser::ast::SubDef>(s);
            own.subs[s.name] = def;
            if (!shared || s.access == parser::ast::Visibility::Private) continue;
            if (++public_count[s.name] == 1) vm.program.subs[s.name] = std::move(def);
        }
    }
    for (const auto& [name, n] : public_count)
        if (n > 1) {
            vm.program.ambiguous_procedures.insert(name);
            vm.program.functions.erase(name);
            vm.program.subs.erase(name);
        }
}

// A module's DefType letters, kept when it has any: without Option Explicit its code creates
// a variable of that type by assigning an undeclared name.
void store_def_types(Interpreter& vm, const std::string& module, const Program& p) {
    if (p.option_explicit) return;
    for (const auto& t : p.def_types)
        if (!t.empty()) {
            vm.program.module_def_types[module] = p.def_types;
            return;
        }
}

// The names that two or more standard modules declare Public (a variable or a constant): code
// of a module that declares none of them cannot tell which one it means.
void note_ambiguous_publics(Interpreter& vm, const std::vector<std::pair<std::string, Program>>& modules) {
    vm.vars.ambiguous_publics.clear();
    std::unordered_map<std::string, const std::string*> first;
    for (const auto& [name, p] : modules) {
        if (p.is_class) continue;
        auto note = [&](const std::string& member) {
            auto [it, fresh] = first.try_emplace(member, &name);
            if (!fresh && *it->second != name) vm.vars.ambiguous_publics.insert(member);
        };
        for (const auto& d : p.module_vars)
            if (d.access == parser::ast::Visibility::Public) note(d.name);
        for (const auto& c : p.consts)
            if (c.access == parser::ast::Visibility::Public) note(c.name);
    }
}

Status compile_check(Interpreter& vm, const Program& p, const parser::check::NameSet& known,
                     const parser::check::NameSet& hidden) {
    install_builtin_probe();
    std::optional<parser::check::CompileError> e;
    if (vm.modes.diagnosis && p.option_explicit) e = parser::check::compile_check_errors_strict(p, known);
    else e = parser::check::compile_check_errors(p, known, hidden);
    if (!e) return {};
    vm.calls.current_span = e->span;
    return fail(e->message);
}

}  // namespace

Status Interpreter::load_module_variables(const Program& p) {
    store_types(*this, p, false);
    KV_TRY(check_type_cycles(*this, p));
    auto mod = module_key_name(p);
    for (const auto& decl : p.module_vars) {
        ModuleKey key{mod, decl.name};
        if (mod && !p.is_class && decl.access == parser::ast::Visibility::Public) {
            vars.public_variables.try_emplace(decl.name, key);
            vars.public_members.insert(key);
        }
        if (vars.module_values.contains(key)) continue;
        std::string type = decl.type_name ? ascii_lower(*decl.type_name) : std::string("variant");
        Variant value;
        if (decl.is_array && decl.type_name && declared_scalar(type)) vars.module_array_types.try_emplace(key, type);
        if (decl.is_array) {
            if (decl.dims.empty()) {
                value = Variant::vba_array(VbaArray{});
            } else {
                KV_ASSIGN(bounds, eval_array_bounds(decl.dims));
                KV_ASSIGN(a, VbaArray::new_zeroed(std::move(bounds)));
                VbaArray arr = std::move(a);
                if (decl.type_name)
                    if (auto fields = resolve_type_fields(*decl.type_name)) {
                        KV_ASSIGN(rec, make_record_default(*fields, *this));
                        if (budgets.max_array_elements && arr.elements.size() > *budgets.max_array_elements)
                            return fail(array_budget_message(arr.elements.size(), *budgets.max_array_elements));
                        for (auto& e : arr.elements) e = rec;
                    }
                // An array of a built-in type starts at that type's empty value (0 for Long).
                if (const Variant zero = default_for_declared_type(type); !zero.is_empty())
                    for (auto& e : arr.elements)
                        if (e.is_empty()) e = zero;
                value = Variant::vba_array(std::move(arr));
            }
        } else if (is_object_type_name(type)) {
            vars.module_object_types[key] = type;
            vars.module_objects.try_emplace(key, ObjectRef{});
            continue;
        } else if (auto fields = decl.type_name ? resolve_type_fields(*decl.type_name) : std::nullopt) {
            KV_ASSIGN(rec, make_record_default(*fields, *this));
            value = std::move(rec);
        } else {
            value = default_for_declared_type(type);
            if (auto t = declared_scalar(type)) vars.module_value_types[key] = *t;
        }
        KV_TRY(check_variant_budget(value));
        vars.module_values.emplace(std::move(key), std::move(value));
    }
    return {};
}

Status Interpreter::load_module_constants(const Program& p) {
    auto mod = module_key_name(p);
    for (const auto& c : p.consts) {
        KV_ASSIGN(v, eval_expr(c.value));
        KV_ASSIGN(coerced, coerce_declared_argument(std::move(v), c.type_name));
        KV_TRY(check_variant_budget(coerced));
        ModuleKey key{mod, c.name};
        if (mod && !p.is_class && c.access == parser::ast::Visibility::Public) {
            vars.public_constants.try_emplace(c.name, key);
            vars.public_members.insert(key);
        }
        vars.constants[std::move(key)] = std::move(coerced);
    }
    return {};
}

Status load_single_module(Interpreter& vm, const Program& p) {
    vm.program.option_base = static_cast<size_t>(p.option_base);
    vm.modes.compare = p.option_compare;
    vm.program.module_compare_modes.clear();
    auto mod = module_key_name(p);
    if (mod) vm.program.module_compare_modes[*mod] = p.option_compare;
    vm.program.module_def_types.clear();
    store_def_types(vm, mod.value_or(std::string()), p);
    vm.vars.current_module = mod;
    vm.vars.constants.clear();
    vm.vars.public_constants.clear();
    vm.vars.ambiguous_publics.clear();
    // The lookup index is built again: which Public names every module reaches may differ
    // from the last program's.
    vm.vars.module_names.reset();
    KV_TRY(vm.load_module_variables(p));
    KV_TRY(vm.load_module_constants(p));
    vm.calls.instance_stack.clear();
    clear_procedures(vm);
    if (p.is_class) vm.program.class_table[mod.value_or("class1")] = build_class(p);
    else add_procedures(vm, p);
    if (auto dups = parser::find_type_collisions(p); !dups.empty())
        return fail("duplicate Type '" + dups.front() + "' in one module — UDT declarations must be unique");
    store_types(vm, p, true);
    return compile_check(vm, p, {}, {});
}

Status check_module_collisions(const std::vector<std::pair<std::string, Program>>& modules) {
    parser::Project project;
    for (const auto& [name, prog] : modules) project.push_back({name, &prog});
    // The same name in several modules is VBA's scoping (each module's code reaches its own
    // first); the same name twice in one module has no meaning and is refused. A collision lists
    // a module once for each definition.
    auto twice_in = [](const std::vector<parser::NameCollision>& found) -> std::optional<std::pair<std::string, std::string>> {
        for (const auto& c : found)
            for (size_t i = 1; i < c.modules.size(); ++i)
                for (size_t j = 0; j < i; ++j)
                    if (c.modules[j] == c.modules[i]) return std::pair{c.name, c.modules[i]};
        return std::nullopt;
    };
    auto msg = [](const char* what, const std::pair<std::string, std::string>& c) {
        return std::string("duplicate ") + what + " '" + c.first + "' in module '" + c.second +
               "' — a module declares each procedure name once — rename one of them";
    };
    if (auto s = twice_in(parser::find_cross_module_sub_collisions(project))) return fail(msg("Sub", *s));
    if (auto f = twice_in(parser::find_cross_module_func_collisions(project))) return fail(msg("Function", *f));
    for (const auto& [_, prog] : modules)
        if (auto dups = parser::find_type_collisions(prog); !dups.empty())
            return fail("duplicate Type '" + dups.front() + "' in one module — UDT declarations must be unique");
    return {};
}

Status load_several_modules(Interpreter& vm, const std::vector<std::pair<std::string, Program>>& modules) {
    vm.program.option_base = 0;
    for (const auto& [_, p] : modules)
        if (p.option_base != 0) {
            vm.program.option_base = static_cast<size_t>(p.option_base);
            break;
        }
    vm.program.module_compare_modes.clear();
    for (const auto& [name, p] : modules) vm.program.module_compare_modes[name] = p.option_compare;
    vm.program.module_def_types.clear();
    for (const auto& [name, p] : modules) store_def_types(vm, name, p);
    vm.modes.compare = modules.empty() ? parser::ast::OptionCompare::Unspecified : modules.front().second.option_compare;
    clear_procedures(vm);
    vm.vars.constants.clear();
    vm.vars.public_constants.clear();
    note_ambiguous_publics(vm, modules);
    vm.vars.module_names.reset();
    vm.calls.instance_stack.clear();
    // Every class is registered before any module's variables are loaded, so that a variable
    // declared As a class of a later module is an object variable.
    for (const auto& [name, p] : modules)
        if (p.is_class) vm.program.class_table[name] = build_class(p);
    for (const auto& [name, p] : modules) {
        vm.vars.current_module = name;
        KV_TRY(vm.load_module_variables(p));
        KV_TRY(vm.load_module_constants(p));
        if (p.is_class) vm.program.class_table[name] = build_class(p);
        store_types(vm, p, true);
    }
    vm.vars.current_module.reset();
    add_module_procedures(vm, modules);
    // Another module's Private Sub or Function is not this module's to call, by its plain name
    // or as Module.Name: VBA refuses such a call before the macro starts.
    for (const auto& [name, p] : modules) {
        parser::check::NameSet known, hidden;
        for (const auto& [other, q] : modules) {
            if (other == name || q.is_class) continue;
            auto add = [&](const auto& def) {
                if (def.access != parser::ast::Visibility::Private) {
                    known.insert(def.name);
                    return;
                }
                hidden.insert(def.name);
                hidden.insert(other + "." + def.name);
            };
            for (const auto& s : q.subs) add(s);
            for (const auto& f : q.funcs) add(f);
        }
        KV_TRY(compile_check(vm, p, known, hidden));
    }
    return {};
}

// ---- Static declarations ------------------------------------------------------------------

std::vector<std::string> Interpreter::static_decl_names(const Stmt& decl) const {
    std::vector<std::string> out;
    auto one = [&](const Stmt& s) {
        if (auto* d = s.get_if<Stmt::Dim>()) out.push_back(d->name);
        else if (auto* a = s.get_if<Stmt::DimArray>()) out.push_back(a->name);
        else if (auto* r = s.get_if<Stmt::DimRecord>()) out.push_back(r->name);
        else if (auto* o = s.get_if<Stmt::DimObject>()) out.push_back(o->name);
        else if (auto* oa = s.get_if<Stmt::DimObjectArray>()) out.push_back(oa->name);
    };
    if (auto* b = decl.get_if<Stmt::Block>())
        for (const auto& s : b->stmts) one(s);
    else
        one(decl);
    return out;
}

namespace {

// Where the running procedure's Static variables are kept: the instance's own for a class
// procedure, the interpreter's for a standard module's. Null maps for an instance that is gone.
std::pair<StaticValues*, StaticObjects*> static_store(Interpreter& vm, uint64_t instance) {
    if (instance == 0) return {&vm.vars.static_values, &vm.vars.static_objects};
    ClassInstance* inst = detail::live_instance(vm, instance);
    if (!inst) return {nullptr, nullptr};
    return {&inst->static_values, &inst->static_objects};
}

}  // namespace

void detail::keep_static_variables(Interpreter& vm, const CallFrame& done) {
    if (done.static_names.empty()) return;
    auto [values, objects] = static_store(vm, done.instance);
    if (!values) return;
    for (const auto& n : done.static_names) {
        if (auto it = done.locals.values.find(n); it != done.locals.values.end()) (*values)[{done.name, n}] = it->second;
        if (auto it = done.locals.objects.find(n); it != done.locals.objects.end()) (*objects)[{done.name, n}] = it->second;
    }
}

Status Interpreter::register_static_declaration(const Stmt& decl) {
    std::string proc = calls.call_frames.empty() ? std::string() : calls.call_frames.back().name;
    const uint64_t instance = calls.call_frames.empty() ? 0 : calls.call_frames.back().instance;
    auto [kept_values, kept_objects] = static_store(*this, instance);
    auto names = static_decl_names(decl);
    bool run = false;
    for (const auto& n : names) {
        bool kept = false;
        if (kept_values) {
            if (auto it = kept_values->find({proc, n}); it != kept_values->end()) {
                locals().values[n] = it->second;
                kept = true;
            }
            if (auto it = kept_objects->find({proc, n}); it != kept_objects->end()) {
                locals().objects[n] = it->second;
                kept = true;
            }
        }
        if (!kept) {
            locals().values.erase(n);
            run = true;
        }
    }
    // A Static variable of a numeric or String type converts its assignments on every call, also
    // those whose declaration restores the kept value instead of running; one of an object type
    // takes only objects of that type.
    auto note_type = [&](const Stmt& s) {
        if (const auto* d = s.get_if<Stmt::Dim>()) {
            if (auto t = detail::declared_scalar(d->type_name)) locals().scalar_types.insert_or_assign(d->name, *t);
        } else if (const auto* r = s.get_if<Stmt::DimRecord>()) {
            if (std::string t = ascii_lower(r->type_name); is_object_type_name(t))
                locals().object_types.insert_or_assign(r->name, std::move(t));
        } else if (const auto* o = s.get_if<Stmt::DimObject>()) {
            locals().object_types.insert_or_assign(o->name, ascii_lower(o->type_name));
        }
    };
    if (const auto* b = decl.get_if<Stmt::Block>())
        for (const auto& s : b->stmts) note_type(s);
    else
        note_type(decl);
    if (run) {
        KV_TRY(exec_stmt_inner(decl));
        // The declaration may have run code (a New, a Class_Initialize): the store is looked up
        // again.
        auto [values, objects] = static_store(*this, instance);
        for (const auto& n : names) {
            if (!values) break;
            if (auto o = locals().objects.find(n); o != locals().objects.end()) {
                objects->try_emplace({proc, n}, o->second);
                continue;
            }
            auto it = locals().values.find(n);
            values->try_emplace({proc, n}, it == locals().values.end() ? Variant() : it->second);
        }
    }
    if (!calls.call_frames.empty()) {
        auto& list = calls.call_frames.back().static_names;
        for (const auto& n : names)
            if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
    }
    return {};
}

}  // namespace korvane::vm
