// Where variables live and how a name finds its storage: module-level keys, scalar and object
// assignment, array bounds and subscripts, object arrays, records and their defaults.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vm/builtins_internal.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using types::Variant;
using types::VbaArray;
using types::ArrayBound;
using namespace detail;

namespace {

// Whether a registered (lower-case) name equals the name once lower-cased, without making the
// lower-case copy: the length decides most mismatches.
bool equals_lowered(std::string_view registered, std::string_view name) {
    if (registered.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char r = registered[i], c = name[i];
        if (r == c) continue;  // the name is usually lower case already
        if (c < 'A' || c > 'Z' || r != static_cast<char>(c - 'A' + 'a')) return false;
    }
    return true;
}

// Bit (length * 31 + lower-case first letter) mod 64 of a name, for the index's filter.
inline uint64_t name_bit(std::string_view name) {
    unsigned char c = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    return uint64_t{1} << ((name.size() * 31 + c) & 63);
}

bool has_capital(std::string_view name) {
    for (char c : name)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// The index of the module-level variables, built again when one of its maps has grown.
[[gnu::noinline]] void build_module_names(const Variables& vars) {
    ModuleNameIndex& ix = vars.module_names;
    ix.reset();
    for (const auto& [k, v] : vars.module_values) {
        auto t = vars.module_value_types.find(k);
        ix.names[k.name].values.push_back({&k, &v, t == vars.module_value_types.end() ? nullptr : &t->second});
        ix.filter |= name_bit(k.name);
    }
    for (const auto& [k, o] : vars.module_objects) {
        auto t = vars.module_object_types.find(k);
        ix.names[k.name].objects.push_back({&k, &o, t == vars.module_object_types.end() ? nullptr : &t->second});
        ix.filter |= name_bit(k.name);
    }
    // A Public variable is registered under its own name, with the key of its declaration;
    // the variable may hold a value or an object.
    for (const auto& [name, key] : vars.public_variables) {
        if (vars.ambiguous_publics.contains(name)) continue;  // reached only through its module's name
        auto n = ix.names.find(key.name);
        if (n == ix.names.end()) continue;
        for (const auto& s : n->second.values)
            if (*s.key == key) n->second.public_value = s;
        for (const auto& s : n->second.objects)
            if (*s.key == key) n->second.public_object = s;
    }
    ix.values_size = vars.module_values.size();
    ix.objects_size = vars.module_objects.size();
    ix.types_size = vars.module_object_types.size() + vars.module_value_types.size();
    ix.publics_size = vars.public_variables.size();
    ix.built = true;
}

[[gnu::noinline]] const ModuleNameIndex::Names* module_names_lowered(const ModuleNameIndex& ix, std::string_view name) {
    auto it = ix.names.find(ascii_lower(name));
    return it == ix.names.end() ? nullptr : &it->second;
}

bool index_in_step(const Variables& vars) {
    const ModuleNameIndex& ix = vars.module_names;
    return ix.built && ix.values_size == vars.module_values.size() && ix.objects_size == vars.module_objects.size() &&
           ix.types_size == vars.module_object_types.size() + vars.module_value_types.size() && ix.publics_size == vars.public_variables.size();
}

// True when no module-level variable has the name, known without a search: the index is in
// step with the maps and its filter rejects the name. Most names that class code tries are
// rejected here, in a few instructions.
[[gnu::always_inline]] inline bool surely_absent(const Variables& vars, std::string_view name) {
    return index_in_step(vars) && !(vars.module_names.filter & name_bit(name));
}

// Every module-level variable of a name, or null when there is none. Inlined into the two
// lookups below, which callers reach only when the quick reject above did not answer.
[[gnu::always_inline]] inline const ModuleNameIndex::Names* module_names_of(const Variables& vars, std::string_view name) {
    const ModuleNameIndex& ix = vars.module_names;
    if (!index_in_step(vars)) {
        build_module_names(vars);
        if (!(ix.filter & name_bit(name))) return nullptr;
    }
    if (auto it = ix.names.find(name); it != ix.names.end()) return &it->second;
    // The registered names are lower case; a name written with capitals is looked up lowered.
    return has_capital(name) ? module_names_lowered(ix, name) : nullptr;
}

// The variable a module-level name finds among the slots of its name: (current module, name),
// then (none, name), then the Public variable of a standard module.
template <class Slot>
[[gnu::always_inline]] inline const Slot* pick_module_slot(const std::vector<Slot>& slots, const Slot& public_slot,
                                                           const ModuleName& current) {
    if (current)
        for (const auto& s : slots)
            if (s.key->module && *s.key->module == *current) return &s;
    for (const auto& s : slots)
        if (!s.key->module) return &s;
    return public_slot.value ? &public_slot : nullptr;
}

// The lookups, for names the quick reject let through.
[[gnu::noinline]] const ModuleNameIndex::Slot* module_value_slot(const Variables& vars, std::string_view name) {
    const ModuleNameIndex::Names* n = module_names_of(vars, name);
    return n ? pick_module_slot(n->values, n->public_value, vars.current_module) : nullptr;
}

[[gnu::noinline]] const ModuleNameIndex::ObjectSlot* module_object_slot(const Variables& vars, std::string_view name) {
    const ModuleNameIndex::Names* n = module_names_of(vars, name);
    return n ? pick_module_slot(n->objects, n->public_object, vars.current_module) : nullptr;
}

}  // namespace

std::optional<ModuleKey> Interpreter::module_variable_key(std::string_view name) const {
    if (surely_absent(vars, name)) return std::nullopt;
    const auto* s = module_value_slot(vars, name);
    return s ? std::optional<ModuleKey>(*s->key) : std::nullopt;
}

std::optional<ModuleKey> Interpreter::module_object_key(std::string_view name) const {
    if (surely_absent(vars, name)) return std::nullopt;
    const auto* s = module_object_slot(vars, name);
    return s ? std::optional<ModuleKey>(*s->key) : std::nullopt;
}

types::Variant* Interpreter::module_variable(std::string_view name, const DeclaredScalar** declared_type) {
    if (declared_type) *declared_type = nullptr;
    if (surely_absent(vars, name)) return nullptr;
    const auto* s = module_value_slot(vars, name);
    if (s && declared_type) *declared_type = s->type;
    // The index holds const pointers so that const lookups can use it; this interpreter is not
    // const, and neither is the variable.
    return s ? const_cast<types::Variant*>(s->value) : nullptr;
}

const types::Variant* Interpreter::module_variable(std::string_view name) const {
    if (surely_absent(vars, name)) return nullptr;
    const auto* s = module_value_slot(vars, name);
    return s ? s->value : nullptr;
}

const types::Variant* Interpreter::public_constant(std::string_view name) const {
    if (vars.public_constants.empty()) return nullptr;
    auto p = vars.public_constants.find(ascii_lower(name));
    if (p == vars.public_constants.end() || vars.ambiguous_publics.contains(p->first)) return nullptr;
    auto c = vars.constants.find(p->second);
    return c == vars.constants.end() ? nullptr : &c->second;
}

const types::Variant* Interpreter::visible_constant(const std::string& name) const {
    if (vars.constants.empty()) return nullptr;
    if (vars.current_module)
        if (auto it = vars.constants.find(ModuleKey{vars.current_module, name}); it != vars.constants.end()) return &it->second;
    if (auto it = vars.constants.find(ModuleKey{std::nullopt, name}); it != vars.constants.end()) return &it->second;
    return public_constant(name);
}

ObjectRef* Interpreter::module_object(std::string_view name, const std::string** declared_type) {
    if (surely_absent(vars, name)) {
        if (declared_type) *declared_type = nullptr;
        return nullptr;
    }
    const auto* s = module_object_slot(vars, name);
    if (declared_type) *declared_type = s ? s->type : nullptr;
    return s ? const_cast<ObjectRef*>(s->value) : nullptr;
}

const ObjectRef* Interpreter::module_object(std::string_view name, const std::string** declared_type) const {
    if (surely_absent(vars, name)) {
        if (declared_type) *declared_type = nullptr;
        return nullptr;
    }
    const auto* s = module_object_slot(vars, name);
    if (declared_type) *declared_type = s ? s->type : nullptr;
    return s ? s->value : nullptr;
}

bool Interpreter::is_array_variable(std::string_view name) const {
    const auto& vals = locals().values;
    if (auto it = vals.find(name); it != vals.end() && (it->second.is_array() || it->second.is_vba_array()))
        return true;
    if (const Variant* v = module_variable(name)) return v->is_array() || v->is_vba_array();
    return false;
}

std::optional<Failure> detail::ambiguous_name_failure(const Interpreter& vm, std::string_view name) {
    if (vm.vars.ambiguous_publics.empty() || !vm.vars.ambiguous_publics.contains(ascii_lower(name))) return std::nullopt;
    return Failure("Ambiguous name detected: " + std::string(name));
}

const std::string* detail::declared_array_type(const Interpreter& vm, std::string_view name) {
    const Locals& l = vm.locals();
    if (l.values.find(name) != l.values.end()) {
        auto t = l.array_types.find(name);
        return t == l.array_types.end() ? nullptr : &t->second;
    }
    if (vm.vars.module_array_types.empty()) return nullptr;
    auto k = vm.module_variable_key(name);
    if (!k) return nullptr;
    auto t = vm.vars.module_array_types.find(*k);
    return t == vm.vars.module_array_types.end() ? nullptr : &t->second;
}

const std::string* detail::implicit_variable_type(const Interpreter& vm, std::string_view name) {
    const auto& tables = vm.program.module_def_types;
    if (tables.empty() || name.empty()) return nullptr;
    char c = name[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return nullptr;
    static const std::string no_module;
    auto it = tables.find(vm.vars.current_module ? *vm.vars.current_module : no_module);
    if (it == tables.end()) return nullptr;
    const std::string& type = it->second[static_cast<size_t>(c - 'a')];
    return type.empty() ? nullptr : &type;
}

namespace {

// Whether a constant that the running code sees has the name: assigning it fails. The
// constants of its own module come first; another module's Public constant is seen only where
// no module-level variable has the name.
bool is_visible_constant(const Interpreter& vm, std::string_view name) {
    if (vm.vars.constants.empty()) return false;
    std::string lower = ascii_lower(name);
    for (const auto& [k, _] : vm.vars.constants) {
        if (k.name != lower) continue;
        if (!k.module || (vm.vars.current_module && *k.module == *vm.vars.current_module)) return true;
    }
    return vm.public_constant(lower) && !vm.module_variable(lower);
}

bool is_me_field(Interpreter& vm, std::string_view name) {
    const ClassDefinition* cls = nullptr;
    if (!me_instance(vm, cls) || !cls) return false;
    const ClassMember* m = class_member_info(vm, *cls, name);
    return m && m->field;
}

}  // namespace

std::optional<DeclaredScalar> detail::declare_implicit_counter(Interpreter& vm, const std::string& name) {
    const std::string* type = implicit_variable_type(vm, name);
    if (!type) return std::nullopt;
    auto scalar = declared_scalar(*type);
    if (!scalar) return std::nullopt;
    Locals& l = vm.locals();
    if (l.values.contains(name) || vm.module_variable(name) || is_visible_constant(vm, name) || is_me_field(vm, name))
        return std::nullopt;
    l.values.emplace(name, default_for_declared_type(*type));
    l.scalar_types.insert_or_assign(name, *scalar);
    return scalar;
}

namespace {

// A scalar assignment to a name: the value's budget, a constant of that name, then the
// running procedure's variable, the module-level one, a field of Me, else a new local, of
// the type that the module's DefType gives its name (DefLng A-Z: a Long).
[[gnu::always_inline]] inline Status assign_scalar_impl(Interpreter& vm, Locals& locals, std::string_view name, Variant& value) {
    KV_TRY(vm.check_variant_budget(value));
    // The common case allocates nothing: the name is usually a local already. A local (a Dim or
    // a procedure's own Const) hides a module-level constant of its name.
    auto it = locals.values.find(name);
    if (it == locals.values.end() && !vm.vars.constants.empty() && is_visible_constant(vm, name))
        return fail("Cannot assign to constant '" + std::string(name) + "': constant is read-only");
    if (it != locals.values.end()) {
        if (!locals.scalar_types.empty())
            if (auto t = locals.scalar_types.find(name); t != locals.scalar_types.end()) {
                KV_ASSIGN(converted, convert_assigned_value(std::move(value), t->second));
                it->second = std::move(converted);
                return {};
            }
        // A Variant keeps a Byte, Integer or Long's type (TypeName(v) is "Integer" after v = 5),
        // and its arithmetic widens instead of overflowing, as VBA's Variant arithmetic does.
        hold_in_variant(value);
        it->second = std::move(value);
        return {};
    }
    const DeclaredScalar* declared = nullptr;
    if (Variant* m = vm.module_variable(name, &declared)) {
        if (declared) {
            KV_ASSIGN(converted, convert_assigned_value(std::move(value), *declared));
            *m = std::move(converted);
            return {};
        }
        hold_in_variant(value);
        *m = std::move(value);
        return {};
    }
    if (auto done = assign_me_field(vm, name, value)) return std::move(*done);
    if (auto ambiguous = ambiguous_name_failure(vm, name)) return fail(std::move(*ambiguous));
    if (const std::string* type = implicit_variable_type(vm, name))
        if (auto scalar = declared_scalar(*type)) {
            KV_ASSIGN(converted, convert_assigned_value(std::move(value), *scalar));
            locals.scalar_types.insert_or_assign(std::string(name), *scalar);
            locals.values.emplace(std::string(name), std::move(converted));
            return {};
        }
    hold_in_variant(value);
    locals.values.emplace(std::string(name), std::move(value));
    return {};
}

}  // namespace

Status detail::assign_scalar_in(Interpreter& vm, Locals& locals, std::string_view name, Variant value) {
    return assign_scalar_impl(vm, locals, name, value);
}

Status detail::assign_scalar_named(Interpreter& vm, Locals& locals, const std::string& name, Variant&& value) {
    return assign_scalar_impl(vm, locals, name, value);
}

Status Interpreter::assign_scalar_variable(std::string_view name, Variant value) {
    return assign_scalar_in(*this, locals(), name, std::move(value));
}

Status Interpreter::assign_object_variable(std::string_view name, ObjectRef value) {
    Locals& l = locals();
    // The module-level variable is looked up once, and only when a local does not answer.
    ObjectRef* module_slot = nullptr;
    const std::string* declared = nullptr;
    auto local = l.objects.find(name);
    if (auto it = l.object_types.find(name); it != l.object_types.end()) declared = &it->second;
    else module_slot = module_object(name, &declared);
    if (declared && !object_ref_matches_type(value, *declared))
        return fail("Object variable '" + std::string(name) + "' requires '" + *declared + "'");
    if (local != l.objects.end()) local->second = std::move(value);
    else if (module_slot || (module_slot = module_object(name))) *module_slot = std::move(value);
    else l.objects.emplace(std::string(name), std::move(value));
    if (heaps.object_assignments_since_reclaim < 65535) ++heaps.object_assignments_since_reclaim;
    if (heaps.object_assignments_since_reclaim >= 32 && !heaps.reclaiming) reclaim_unreachable_collections();
    return {};
}

Result<ObjectArray> Interpreter::new_object_array(std::optional<size_t> limit, std::vector<ArrayBound> bounds, std::string type) {
    ObjectArray a;
    a.type = std::move(type);
    if (bounds.empty()) {
        a.bounds = std::move(bounds);
        return a;
    }
    uint64_t cap = limit ? *limit : 10'000'000;
    uint64_t count = 1;
    for (const auto& b : bounds) {
        int64_t len = b.len();
        uint64_t n = len > 0 ? static_cast<uint64_t>(len) : 0;
        if (n != 0 && count > UINT64_MAX / n) return fail("Out of memory");
        count *= n;
        if (count > cap) return fail("Out of memory");
    }
    a.bounds = std::move(bounds);
    a.items.assign(count, ObjectRef{});
    return a;
}

Result<ObjectRef> Interpreter::object_array_item(std::string_view name, const std::vector<parser::ast::Expr>& subscripts) {
    KV_ASSIGN(subs, eval_array_indices(subscripts));
    auto it = vars.object_arrays.find(std::string(name));
    if (it == vars.object_arrays.end()) return fail("'" + std::string(name) + "' is not an object array");
    KV_ASSIGN(pos, VbaArray::linear_index_for(it->second.bounds, subs));
    if (pos >= it->second.items.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    return it->second.items[pos];
}

Result<std::vector<ArrayBound>> Interpreter::eval_array_bounds(const std::vector<parser::ast::ArrayDim>& dims) {
    std::vector<ArrayBound> out;
    out.reserve(dims.size());
    for (const auto& d : dims) {
        int64_t lower = static_cast<int64_t>(program.option_base);
        if (d.lower) {
            KV_ASSIGN(v, eval_expr(*d.lower));
            KV_ASSIGN(f, to_f64(v));
            lower = trunc_i64(f);
        }
        KV_ASSIGN(u, eval_expr(d.upper));
        KV_ASSIGN(uf, to_f64(u));
        out.push_back(ArrayBound{lower, trunc_i64(uf)});
    }
    return out;
}

Result<std::vector<int64_t>> Interpreter::eval_array_indices(const std::vector<parser::ast::Expr>& subscripts) {
    std::vector<int64_t> out;
    out.reserve(subscripts.size());
    for (const auto& e : subscripts) {
        KV_ASSIGN(v, eval_expr(e));
        KV_ASSIGN(f, to_f64(v));
        out.push_back(trunc_i64(f));
    }
    return out;
}

Result<size_t> Interpreter::array_func_dimension(const parser::ast::Expr* dimension) {
    if (!dimension) return size_t{1};
    KV_ASSIGN(v, eval_expr(*dimension));
    KV_ASSIGN(f, to_f64(v));
    int64_t d = trunc_i64(f);
    return static_cast<size_t>(std::max<int64_t>(d, 0));
}

namespace {

// The built-in object type names, letter case ignored.
bool is_builtin_object_type(std::string_view t) {
    switch (t.size()) {
        case 5: return ascii_iequal(t, "range");
        case 7: return ascii_iequal(t, "listrow");
        case 6: return ascii_iequal(t, "object");
        case 8: return ascii_iequal(t, "workbook");
        case 9: return ascii_iequal(t, "worksheet");
        case 10:
            return ascii_iequal(t, "collection") || ascii_iequal(t, "dictionary") || ascii_iequal(t, "listobject") ||
                   ascii_iequal(t, "listcolumn");
        case 11: return ascii_iequal(t, "application");
        case 17: return ascii_iequal(t, "worksheetfunction");
        case 20: return ascii_iequal(t, "scripting.dictionary");
        default: return false;
    }
}

// A filter over the class names of one class table: bit (length * 31 + lower-case first letter)
// mod 64 is set for each name. A type name whose bit is clear names no class. The class table
// only grows (a class loaded again is replaced in place), so the filter of a table stays right
// while its identity and size stay the same; it is kept per thread, for the last table asked.
struct ClassNameFilter {
    uint64_t table = 0;
    size_t size = 0;
    uint64_t bits = 0;
};
thread_local ClassNameFilter t_class_name_filter;

}  // namespace

bool Interpreter::is_object_type_name(std::string_view type) const {
    if (type.empty()) return false;
    if (is_builtin_object_type(type)) return true;
    if (program.class_table.empty()) return false;
    ClassNameFilter& f = t_class_name_filter;
    if (f.table != program.class_table_identity.value() || f.size != program.class_table.size()) {
        f.bits = 0;
        for (const auto& [name, _] : program.class_table)
            if (!name.empty()) f.bits |= name_bit(name);
        f.table = program.class_table_identity.value();
        f.size = program.class_table.size();
    }
    if (!(f.bits & name_bit(type))) return false;
    // A program has few classes: comparing the names (registered lower case) is cheaper than
    // hashing a key, and needs no lower-case copy.
    if (program.class_table.size() <= 8) {
        for (const auto& [name, _] : program.class_table)
            if (ascii_iequal(name, type)) return true;
        return false;
    }
    return program.class_table.contains(ascii_lower(type));
}

const ObjectRef* Interpreter::object_variable_ref(std::string_view name) const {
    const Locals& l = locals();
    if (!l.objects.empty())
        if (auto it = l.objects.find(name); it != l.objects.end()) return &it->second;
    return module_object(name);
}

bool Interpreter::object_ref_matches_type(const ObjectRef& obj, std::string_view type) const {
    if (obj.is_nothing()) return true;
    // The registered names are lower case: each is compared with the type name as if
    // lower-cased, without making the copy.
    if (equals_lowered("object", type)) return true;
    if (auto* ci = std::get_if<ObjectRef::ClassInstance>(&obj.v)) {
        auto inst = heaps.class_instances.find(ci->id);
        if (inst == heaps.class_instances.end()) return false;
        if (equals_lowered(inst->second.class_name, type)) return true;
        const ClassDefinition* cls = detail::definition_of(*this, inst->second);
        if (!cls) return false;
        for (const auto& name : cls->implements)
            if (equals_lowered(name, type)) return true;
        return false;
    }
    if (std::holds_alternative<ObjectRef::Range>(obj.v)) return equals_lowered("range", type);
    if (std::holds_alternative<ObjectRef::Workbook>(obj.v)) return equals_lowered("workbook", type);
    if (std::holds_alternative<ObjectRef::WorksheetFunction>(obj.v)) return equals_lowered("worksheetfunction", type);
    if (std::holds_alternative<ObjectRef::Application>(obj.v)) return equals_lowered("application", type);
    if (auto* lo = std::get_if<ObjectRef::ListObject>(&obj.v))
        return equals_lowered(ascii_lower(detail::list_object_type_name(*lo)), type);
    if (std::holds_alternative<ObjectRef::Worksheet>(obj.v)) return equals_lowered("worksheet", type);
    if (std::holds_alternative<ObjectRef::Collection>(obj.v)) return equals_lowered("collection", type);
    if (std::holds_alternative<ObjectRef::Dictionary>(obj.v))
        return equals_lowered("dictionary", type) || equals_lowered("scripting.dictionary", type);
    return false;
}

Result<ObjectRef> Interpreter::resolve_object_name(std::string_view name) const {
    if (name == "me" && !calls.instance_stack.empty()) return ObjectRef(ObjectRef::ClassInstance{calls.instance_stack.back()});
    if (const ObjectRef* r = object_variable_ref(name)) return *r;
    if (!calls.instance_stack.empty()) {
        auto inst = heaps.class_instances.find(calls.instance_stack.back());
        if (inst != heaps.class_instances.end())
            if (auto f = inst->second.objects.find(name); f != inst->second.objects.end()) return f->second;
    }
    return fail("Object variable '" + std::string(name) + "' is not set");
}

// ---- Records --------------------------------------------------------------------------

Variant detail::default_for_declared_type(std::string_view t) {
    if (t == "integer") return Variant::typed_integer(0, kVbaInteger);
    if (t == "long") return Variant::typed_integer(0, kVbaLong);
    if (t == "byte") return Variant::typed_integer(0, kVbaByte);
    if (t == "longlong") return Variant::integer(0);
    if (t == "single") return Variant::single(0.0);
    if (t == "currency") return Variant::currency_units(0);
    if (t == "double" || t == "decimal") return Variant::float_(0.0);
    if (t == "boolean") return Variant::boolean(false);
    if (t == "date") return Variant::date(0);
    if (t == "string") return Variant::str(std::string());
    return Variant();
}

namespace {

constexpr std::pair<std::string_view, DeclaredScalar> kDeclaredScalars[] = {
    {"byte", DeclaredScalar::Byte},       {"integer", DeclaredScalar::Integer}, {"long", DeclaredScalar::Long},
    {"longlong", DeclaredScalar::LongLong}, {"single", DeclaredScalar::Single}, {"double", DeclaredScalar::Double},
    {"decimal", DeclaredScalar::Decimal}, {"currency", DeclaredScalar::Currency}, {"string", DeclaredScalar::String},
    {"date", DeclaredScalar::Date},
};

bool in_range(int64_t n, int64_t lo, int64_t hi) { return n >= lo && n <= hi; }

}  // namespace

std::optional<DeclaredScalar> detail::declared_scalar(std::string_view t) {
    for (const auto& [name, type] : kDeclaredScalars)
        if (name == t) return type;
    return std::nullopt;
}

Result<Variant> detail::convert_assigned_value(Variant value, DeclaredScalar t) {
    using D = DeclaredScalar;
    // The numbers loops assign are converted here without a detour; anything else, and a
    // number outside its type's range (for the failure's text), goes the declared-argument way.
    const bool number = value.is_integer() || (value.is_float() && std::isfinite(value.as_float()));
    switch (t) {
        case D::Byte:
        case D::Integer:
        case D::Long:
        case D::LongLong:
            if (number) {
                const int64_t n = value.is_integer() ? value.as_integer() : round_half_even_i64(value.as_float());
                const bool fits = t == D::LongLong || (t == D::Long && in_range(n, -2147483648LL, 2147483647LL)) ||
                                  (t == D::Integer && in_range(n, -32768, 32767)) || (t == D::Byte && in_range(n, 0, 255));
                if (fits)
                    return t == D::LongLong ? Variant::integer(n)
                                            : Variant::typed_integer(n, t == D::Byte      ? kVbaByte
                                                                        : t == D::Integer ? kVbaInteger
                                                                                          : kVbaLong);
            }
            break;
        case D::Single:
            if (value.is_float() && std::fabs(value.as_float()) <= double(std::numeric_limits<float>::max()))
                return Variant::single(value.as_float());
            if (value.is_integer() && std::fabs(double(value.as_integer())) <= double(std::numeric_limits<float>::max()))
                return Variant::single(double(value.as_integer()));
            break;
        case D::Double:
        case D::Decimal:
            if (value.is_float()) return value.is_single() || value.is_currency() ? Variant::float_(value.as_float()) : value;
            if (value.is_integer()) return Variant::float_(static_cast<double>(value.as_integer()));
            break;
        case D::String:
            if (value.is_str()) return value;
            break;
        case D::Date:
            if (value.is_date()) return value;
            break;
        case D::Currency: break;
    }
    // What VBA cannot read as a number stored into a numeric variable is a type mismatch
    // (error 13): a text that is no number, an array, a record, an error value. A Date takes a
    // text that reads as a date.
    if (t != D::String && !(t == D::Date && value.is_str()) && !value.is_null() && !builtins::number(value))
        return fail(vba_failure(VbaError::TypeMismatch));
    std::string name;
    for (const auto& [n, type] : kDeclaredScalars)
        if (type == t) name = n;
    return coerce_declared_argument(std::move(value), name);
}

void detail::nested_set(Variant& target, const std::vector<std::string>& path, size_t from, Variant value) {
    Variant* cur = &target;
    for (size_t i = from; i < path.size(); ++i) {
        if (!cur->is_record()) *cur = Variant::record(types::Record{});
        auto& rec = cur->as_record();
        cur = &rec[path[i]];
    }
    *cur = std::move(value);
}

namespace {

// A bound of an array field as the Type writes it: a whole number, perhaps negative, or the
// name of a constant holding one.
std::optional<int64_t> field_bound(const Interpreter& vm, std::string_view text) {
    bool negative = false;
    while (!text.empty() && (text.front() == ' ' || text.front() == '-')) {
        if (text.front() == '-') negative = !negative;
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::optional<int64_t> n;
    if (text.front() >= '0' && text.front() <= '9') {
        n = parse_i64(text);
    } else if (const Variant* c = vm.visible_constant(std::string(text))) {
        if (c->is_integer()) n = c->as_integer();
        else if (c->is_float() && std::isfinite(c->as_float())) n = round_half_even_i64(c->as_float());
    }
    if (!n) return std::nullopt;
    return negative ? -*n : *n;
}

// The bounds of "1 to 12, 3" (each lower bound 0 where none is written); none when a bound
// is no whole number or constant.
std::optional<std::vector<ArrayBound>> field_bounds(const Interpreter& vm, std::string_view dims) {
    std::vector<ArrayBound> bounds;
    while (!dims.empty()) {
        const size_t comma = dims.find(',');
        std::string_view one = dims.substr(0, comma);
        dims = comma == std::string_view::npos ? std::string_view() : dims.substr(comma + 1);
        ArrayBound b;
        if (const size_t to = one.find(" to "); to != std::string_view::npos) {
            auto lo = field_bound(vm, one.substr(0, to));
            auto hi = field_bound(vm, one.substr(to + 4));
            if (!lo || !hi) return std::nullopt;
            b = ArrayBound{*lo, *hi};
        } else {
            auto hi = field_bound(vm, one);
            if (!hi) return std::nullopt;
            b = ArrayBound{0, *hi};
        }
        bounds.push_back(b);
    }
    return bounds;
}

Result<Variant> record_default(const std::vector<std::pair<std::string, std::string>>& fields, const Interpreter& vm,
                               int depth, uint64_t& elements);

// The initial value of a field or an element of an array field: its built-in type's value, a
// nested record, or Empty.
Result<Variant> field_default(const std::string& type, const Interpreter& vm, int depth, uint64_t& elements) {
    if (type == "date") return Variant();
    // A built-in type's value needs no look-up in the program's Types.
    if (Variant v = detail::default_for_declared_type(type); !v.is_empty()) return v;
    if (auto sub = vm.resolve_type_fields(type)) return record_default(*sub, vm, depth + 1, elements);
    return Variant();
}

// An array field (type text "long()" or "double(1 to 12)"): with no bounds an array of no
// elements that ReDim sizes, else the array of those bounds at its element type's value. The
// elements of all the array fields of one record count against the array element bound, so
// nested fixed arrays cannot multiply past it.
Result<Variant> array_field_default(const std::string& type, const Interpreter& vm, int depth, uint64_t& elements) {
    const size_t open = type.find('(');
    const std::string elem = type.substr(0, open);
    std::string_view dims(type);
    dims = dims.substr(open + 1, dims.size() - open - 2);
    if (dims.find_first_not_of(' ') == std::string_view::npos) return Variant::vba_array(VbaArray{});
    auto bounds = field_bounds(vm, dims);
    if (!bounds) return Variant();  // bounds it cannot work out: the field starts Empty, as a Variant does
    KV_ASSIGN(arr, VbaArray::new_zeroed(std::move(*bounds)));
    elements += uint64_t(arr.elements.size());  // each array holds at most kMaxArrayElements
    if (elements > uint64_t(types::kMaxArrayElements)) return fail("Out of memory");
    if (arr.elements.empty()) return Variant::vba_array(std::move(arr));
    // One element's value, copied into the others; the arrays nested in a record element count
    // once for every element.
    const uint64_t before = elements;
    KV_ASSIGN(first, field_default(elem, vm, depth, elements));
    elements += (elements - before) * uint64_t(arr.elements.size() - 1);
    if (elements > uint64_t(types::kMaxArrayElements)) return fail("Out of memory");
    if (!first.is_empty()) std::fill(arr.elements.begin(), arr.elements.end(), first);
    return Variant::vba_array(std::move(arr));
}

Result<Variant> record_default(const std::vector<std::pair<std::string, std::string>>& fields, const Interpreter& vm,
                               int depth, uint64_t& elements) {
    // A Type that contains itself is refused when the program is loaded; the depth bound
    // keeps a defect from recursing without end.
    if (depth > 64) return fail("Type nesting is too deep");
    types::Record rec;
    for (const auto& [name, type] : fields) {
        Variant v;
        if (!type.empty() && type.back() == ')') {
            KV_ASSIGN(a, array_field_default(type, vm, depth, elements));
            v = std::move(a);
        } else {
            KV_ASSIGN(d, field_default(type, vm, depth, elements));
            v = std::move(d);
        }
        rec.insert_or_assign(name, std::move(v));
    }
    return Variant::record(std::move(rec));
}

}  // namespace

Result<Variant> detail::make_record_default(const std::vector<std::pair<std::string, std::string>>& fields,
                                            const Interpreter& vm, int depth) {
    uint64_t elements = 0;
    return record_default(fields, vm, depth, elements);
}

std::optional<std::string> detail::array_field_element_type(const Interpreter& vm, const types::Record& rec,
                                                            const std::string& field) {
    // A record does not carry its Type's name: the Types whose fields are exactly the record's
    // tell the field's element type when they agree on it.
    std::optional<std::string> found;
    for (const auto& [_, fields] : vm.program.type_table) {
        if (fields.size() != rec.size()) continue;
        const std::string* type = nullptr;
        bool same = true;
        for (const auto& [name, t] : fields) {
            if (!rec.contains(name)) same = false;
            if (name == field) type = &t;
        }
        if (!same || !type || type->empty() || type->back() != ')') continue;
        std::string elem = type->substr(0, type->find('('));
        if (found && *found != elem) return std::nullopt;
        found = std::move(elem);
    }
    return found;
}

std::optional<std::vector<std::pair<std::string, std::string>>> Interpreter::resolve_type_fields(std::string_view name) const {
    const auto& tt = program.type_table;
    if (name.find('.') != std::string_view::npos) {
        auto it = tt.find(std::string(name));
        if (it == tt.end()) return std::nullopt;
        return it->second;
    }
    if (vars.current_module) {
        auto it = tt.find(*vars.current_module + "." + std::string(name));
        if (it != tt.end()) return it->second;
    }
    auto it = tt.find(std::string(name));
    if (it == tt.end()) return std::nullopt;
    return it->second;
}

Result<VbaArray> detail::redim_preserve(const VbaArray& old, std::vector<ArrayBound> bounds) {
    if (bounds.empty()) return VbaArray::new_zeroed(std::move(bounds));
    if (bounds.size() != old.bounds.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (bounds[i] != old.bounds[i]) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    if (bounds.back().lower != old.bounds.back().lower) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    KV_ASSIGN(fresh, VbaArray::new_zeroed(bounds));
    VbaArray out = std::move(fresh);
    // Walk the old array's subscript tuples in row-major order.
    size_t dims = old.bounds.size();
    std::vector<int64_t> sub(dims);
    for (size_t i = 0; i < dims; ++i) sub[i] = old.bounds[i].lower;
    for (size_t n = 0; n < old.elements.size(); ++n) {
        if (auto pos = out.linear_index(sub); pos && *pos < out.elements.size())
            out.elements[*pos] = old.elements[n];
        for (size_t d = dims; d-- > 0;) {
            if (++sub[d] <= old.bounds[d].upper) break;
            sub[d] = old.bounds[d].lower;
        }
    }
    return out;
}

}  // namespace korvane::vm
