// Class instances: creation with Class_Initialize, member lookup directly or through an
// interface view, the Private rule, field reads and writes, and Subs called with values.
#include <atomic>

#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using parser::ast::PropertyKind;
using parser::ast::Visibility;
using types::Variant;
using namespace detail;

namespace {

const ClassDefinition* find_class(const Interpreter& vm, std::string_view name) {
    const auto& table = vm.program.class_table;
    // A program has few classes: comparing the names is cheaper than hashing a key.
    if (table.size() <= 8) {
        for (const auto& [n, c] : table)
            if (n == name) return &c;
        return nullptr;
    }
    auto it = table.find(std::string(name));
    return it == table.end() ? nullptr : &it->second;
}

// Class names are short: a byte loop is cheaper than a call to compare them.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The interface a view names for an instance: none for no view, "object", the instance's own
// class, or a name its class does not Implement.
const std::string* view_of(const Interpreter&, const ClassInstance& inst, const ClassDefinition& cls,
                           const std::optional<std::string>& view) {
    if (!view || same_name(inst.class_name, *view) || (view->size() == 6 && *view == "object")) return nullptr;
    for (const auto& i : cls.implements)
        if (i == *view) return &*view;
    return nullptr;
}

const char* kind_word(PropertyKind k) {
    return k == PropertyKind::Get ? "Get" : k == PropertyKind::Let ? "Let" : "Set";
}

// The shared steps of the three lookups: instance, class, view; then the class's own map, or
// the interface's member and its implementation. The failure texts are built only on failure,
// and not at all for a probe (a caller that only asks whether the member exists): these
// lookups run for every member access.
template <class Def, class Find, class DirectMsg>
Result<FoundMember<Def>> lookup(const Interpreter& vm, uint64_t id, std::string_view name,
                                const std::optional<std::string>& view, Find find, DirectMsg direct_msg,
                                const char* iface_word, const char* impl_word, bool probe) {
    auto miss = [probe](auto make) -> Result<FoundMember<Def>> { return fail(probe ? Failure() : Failure(make())); };
    const ClassInstance* inst = live_instance(vm, id);
    if (!inst) return miss([] { return vba_failure(VbaError::ObjectNotSet); });
    const ClassDefinition* cls = definition_of(vm, *inst);
    if (!cls) return miss([&] { return "Class '" + inst->class_name + "' is not registered"; });
    const std::string* iface = view_of(vm, *inst, *cls, view);
    if (!iface) {
        if (const Def* d = find(*cls, name)) return FoundMember<Def>{d, false};
        return miss(direct_msg);
    }
    const ClassDefinition* icls = find_class(vm, *iface);
    if (!icls) return miss([&] { return "Interface '" + *iface + "' is not registered"; });
    if (!find(*icls, name))
        return miss([&] { return "Interface '" + *iface + "' has no " + iface_word + " '" + std::string(name) + "'"; });
    if (const Def* d = find(*cls, *iface + "_" + std::string(name))) return FoundMember<Def>{d, true};
    if (const Def* d = find(*cls, name)) return FoundMember<Def>{d, true};
    return miss([&] { return std::string(impl_word) + " '" + *iface + "." + std::string(name) + "' not found"; });
}

template <class Map>
auto find_def(const Map& m, std::string_view name) -> decltype(m.begin()->second.get()) {
    auto it = m.find(std::string(name));
    return it == m.end() ? nullptr : it->second.get();
}

// The member first asked for under `name`, added to the class's cache; none when the class has
// no member of that name. Kept out of line: the cache hit in class_member_info is the path
// that runs.
[[gnu::noinline]] const ClassMember* add_class_member(const Interpreter& vm, const ClassDefinition& cls, std::string_view name) {
    ClassMemberCache& cache = cls.members;
    ClassMember m;
    m.field = find_def(cls.fields, name);
    m.sub = find_def(cls.subs, name);
    m.func = find_def(cls.functions, name);
    auto prop = [&](PropertyKind k) -> const parser::ast::PropertyDef* {
        auto it = cls.properties.find(PropertyKey{name, k});
        return it == cls.properties.end() ? nullptr : it->second.get();
    };
    m.get = prop(PropertyKind::Get);
    m.let = prop(PropertyKind::Let);
    m.set = prop(PropertyKind::Set);
    // Names that are no member are not kept: a program can ask for any number of them.
    if (!m.field && !m.sub && !m.func && !m.get && !m.let && !m.set) return nullptr;
    m.name = std::string(name);
    m.field_is_object = m.field && names_object_type(vm, m.field->type_name);
    if (m.field && !m.field->is_array && m.field->type_name) m.field_scalar = detail::declared_scalar(ascii_lower(*m.field->type_name));
    m.get_returns_object = m.get && names_object_type(vm, m.get->prop_type);
    m.let_value_is_object = m.let && let_value_is_object(vm, *m.let);
    cache.entries.push_back(std::make_unique<ClassMember>(std::move(m)));
    const ClassMember* out = cache.entries.back().get();
    cache.probes.push_back({out->name, out});
    constexpr size_t kScanned = 16;
    if (cache.entries.size() > kScanned) {
        if (cache.index.empty())
            for (const auto& e : cache.entries) cache.index.emplace(e->name, e.get());
        else
            cache.index.emplace(out->name, out);
    }
    return out;
}

}  // namespace

// What class_member_info does not answer inline: a cache emptied because the class table grew,
// a lookup through the index of a cache with many entries, and a name not asked for yet (the
// inline path has scanned the entries of a valid cache without an index).
const ClassMember* detail::class_member_info_slow(const Interpreter& vm, const ClassDefinition& cls, std::string_view name) {
    ClassMemberCache& cache = cls.members;
    if (cache.table_size != vm.program.class_table.size()) {
        cache.clear();
        cache.table_size = vm.program.class_table.size();
    } else if (!cache.index.empty()) {
        auto it = cache.index.find(name);
        if (it != cache.index.end()) return it->second;
    }
    return add_class_member(vm, cls, name);
}


const ClassDefinition* detail::definition_by_name(const Interpreter& vm, const ClassInstance& inst) {
    auto it = vm.program.class_table.find(inst.class_name);
    return it == vm.program.class_table.end() ? nullptr : &it->second;
}

bool detail::let_value_is_object(const Interpreter& vm, const parser::ast::PropertyDef& def) {
    return !def.params.empty() && def.param_types.size() == def.params.size() &&
           names_object_type(vm, def.param_types.back());
}

const ClassMember* detail::direct_member(const Interpreter& vm, const ClassInstance& inst, std::string_view name,
                                         const std::optional<std::string>& view) {
    const ClassDefinition* cls = definition_of(vm, inst);
    // Most lookups have no view: the call is made only for one.
    if (!cls || (view && view_of(vm, inst, *cls, view))) return nullptr;
    return class_member_info(vm, *cls, name);
}

std::optional<std::string> detail::interface_view(const Interpreter& vm, uint64_t id, const std::optional<std::string>& view) {
    const ClassInstance* inst = live_instance(vm, id);
    if (!inst) return std::nullopt;
    const ClassDefinition* cls = definition_of(vm, *inst);
    if (!cls) return std::nullopt;
    const std::string* v = view_of(vm, *inst, *cls, view);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

Result<FoundMember<parser::ast::SubDef>> detail::class_sub_for(const Interpreter& vm, uint64_t id, std::string_view name,
                                                                const std::optional<std::string>& view, bool probe) {
    return lookup<parser::ast::SubDef>(
        vm, id, name, view,
        [&vm](const ClassDefinition& c, std::string_view n) -> const parser::ast::SubDef* {
            const ClassMember* m = class_member_info(vm, c, n);
            return m ? m->sub : nullptr;
        },
        [&] { return "Class method '" + std::string(name) + "' not found"; }, "Sub", "Class method", probe);
}

Result<FoundMember<parser::ast::FuncDef>> detail::class_func_for(const Interpreter& vm, uint64_t id, std::string_view name,
                                                                  const std::optional<std::string>& view, bool probe) {
    return lookup<parser::ast::FuncDef>(
        vm, id, name, view,
        [&vm](const ClassDefinition& c, std::string_view n) -> const parser::ast::FuncDef* {
            const ClassMember* m = class_member_info(vm, c, n);
            return m ? m->func : nullptr;
        },
        [&] { return "Class function '" + std::string(name) + "' not found"; }, "Function", "Class function",
        probe);
}

Result<FoundMember<parser::ast::PropertyDef>> detail::class_property_for(const Interpreter& vm, uint64_t id,
                                                                          std::string_view name, PropertyKind kind,
                                                                          const std::optional<std::string>& view,
                                                                          bool probe) {
    return lookup<parser::ast::PropertyDef>(
        vm, id, name, view,
        [&vm, kind](const ClassDefinition& c, std::string_view n) -> const parser::ast::PropertyDef* {
            const ClassMember* m = class_member_info(vm, c, n);
            if (!m) return nullptr;
            return kind == PropertyKind::Get ? m->get : kind == PropertyKind::Let ? m->let : m->set;
        },
        [&] { return std::string("Property '") + kind_word(kind) + " " + std::string(name) + "' not found"; },
        "Property", "Class property", probe);
}

Status detail::enforce_access(const Interpreter& vm, uint64_t target, std::string_view member, Visibility access) {
    if (access != Visibility::Private) return {};
    if (!vm.calls.instance_stack.empty()) {
        // Me itself: the same instance is of the same class.
        if (vm.calls.instance_stack.back() == target && vm.heaps.class_instances.contains(target)) return {};
        const ClassInstance* me = live_instance(vm, vm.calls.instance_stack.back());
        const ClassInstance* t = live_instance(vm, target);
        if (me && t && me->class_name == t->class_name) return {};
    }
    return fail("Class member '" + std::string(member) + "' is Private");
}

const parser::ast::ClassFieldDef* detail::class_field_def(const Interpreter& vm, uint64_t id, std::string_view name) {
    const ClassInstance* inst = live_instance(vm, id);
    if (!inst) return nullptr;
    const ClassDefinition* cls = definition_of(vm, *inst);
    if (!cls) return nullptr;
    const ClassMember* m = class_member_info(vm, *cls, name);
    return m ? m->field : nullptr;
}

namespace {

bool field_is_object(const Interpreter& vm, const parser::ast::ClassFieldDef& f) { return names_object_type(vm, f.type_name); }

}  // namespace

namespace {

// A scalar field's new value, after the Private rule (not for Me's own code) and the
// object-field check.
Status store_field(Interpreter& vm, ClassInstance& inst, uint64_t id, const ClassMember& m, std::string_view name,
                   Variant& value, bool by_me = false) {
    if (!by_me && m.field->access == Visibility::Private) KV_TRY(enforce_access(vm, id, name, m.field->access));
    if (m.field_is_object) return fail("Object field '" + std::string(name) + "' requires Set");
    if (m.field_scalar) {
        KV_ASSIGN(converted, detail::convert_assigned_value(std::move(value), *m.field_scalar));
        value = std::move(converted);
    }
    if (auto v = inst.values.find(name); v != inst.values.end()) v->second = std::move(value);
    else inst.values.emplace(std::string(name), std::move(value));
    return {};
}

}  // namespace

Status detail::set_class_field(Interpreter& vm, uint64_t id, const ClassMember& m, Variant value) {
    KV_TRY(vm.check_variant_budget(value));
    auto it = vm.heaps.class_instances.find(id);
    if (it == vm.heaps.class_instances.end()) return fail(vba_failure(VbaError::ObjectNotSet));
    return store_field(vm, it->second, id, m, m.name, value);
}

Status detail::set_class_field(Interpreter& vm, uint64_t id, std::string_view name, Variant value) {
    KV_TRY(vm.check_variant_budget(value));
    // One lookup of the instance, its class and the field serves every step below.
    auto it = vm.heaps.class_instances.find(id);
    if (it == vm.heaps.class_instances.end()) return fail(vba_failure(VbaError::ObjectNotSet));
    ClassInstance& inst = it->second;
    const ClassDefinition* cls = definition_of(vm, inst);
    const ClassMember* m = cls ? class_member_info(vm, *cls, name) : nullptr;
    if (!m || !m->field) return fail("Class member '" + std::string(name) + "' not found");
    return store_field(vm, inst, id, *m, name, value);
}

std::optional<Status> detail::assign_me_field(Interpreter& vm, std::string_view name, Variant& value) {
    const ClassDefinition* cls = nullptr;
    ClassInstance* inst = me_instance(vm, cls);
    if (!inst || !cls) return std::nullopt;
    const ClassMember* m = class_member_info(vm, *cls, name);
    if (!m || !m->field) return std::nullopt;
    // The steps of set_class_field once the field is found.
    if (Status b = vm.check_variant_budget(value); !b) return b;
    return store_field(vm, *inst, vm.calls.instance_stack.back(), *m, name, value, true);
}

Status detail::set_class_object_field(Interpreter& vm, uint64_t id, std::string_view name, ObjectRef value) {
    const auto* f = class_field_def(vm, id, name);
    if (!f) {
        if (!live_instance(vm, id)) return fail(vba_failure(VbaError::ObjectNotSet));
        return fail("Class member '" + std::string(name) + "' not found");
    }
    KV_TRY(enforce_access(vm, id, name, f->access));
    if (!field_is_object(vm, *f)) return fail("Scalar field '" + std::string(name) + "' cannot be assigned with Set");
    std::string type = ascii_lower(*f->type_name);
    if (!vm.object_ref_matches_type(value, type))
        return fail("Object field '" + std::string(name) + "' requires '" + type + "'");
    auto it = vm.heaps.class_instances.find(id);
    if (it == vm.heaps.class_instances.end()) return fail(vba_failure(VbaError::ObjectNotSet));
    it->second.objects.insert_or_assign(std::string(name), std::move(value));
    return {};
}

namespace {

// Each layout made for a class gets a serial of its own (0: none), copied into every instance
// made from it.
std::atomic<uint64_t> g_layout_serial{0};

// The field maps of `inst` hold exactly the fields of `layout`, each in the same map and in the
// same order (an instance made from the layout keeps its order).
template <class Map>
bool same_names(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    auto it = a.begin();
    for (const auto& [k, _] : b)
        if ((it++)->first != k) return false;
    return true;
}

bool same_fields(const ClassInstance& inst, const ClassInstance& layout) {
    // Field maps only gain names, never lose them: an instance made from this very layout
    // whose maps are still as long as the layout's has the layout's names in its order.
    if (inst.layout_serial != 0 && inst.layout_serial == layout.layout_serial)
        return inst.values.size() == layout.values.size() && inst.objects.size() == layout.objects.size();
    return inst.class_name == layout.class_name && same_names(inst.values, layout.values) &&
           same_names(inst.objects, layout.objects);
}

// Sets each field of `to` (the same names in the same order) to the layout's value. A reclaimed
// instance's fields are emptied already, and a layout's are empty: most need nothing.
void copy_values(NameMap<Variant>& to, const NameMap<Variant>& layout) {
    auto it = to.begin();
    for (const auto& [_, v] : layout) {
        if (!(v.is_empty() && it->second.is_empty())) it->second = v;
        ++it;
    }
}
void copy_values(NameMap<ObjectRef>& to, const NameMap<ObjectRef>& layout) {
    auto it = to.begin();
    for (const auto& [_, o] : layout) {
        if (!(o.is_nothing() && it->second.is_nothing())) it->second = o;
        ++it;
    }
}

// Enters a reclaimed instance of the same class and fields under `id`, its fields set as the
// layout's; null when none is waiting.
ClassInstance* reuse_instance(Interpreter& vm, uint64_t id, const ClassInstance& layout) {
    auto& pool = vm.heaps.spare_instances.nodes;
    // The last few reclaimed are tried: a program making instances of one class in a loop
    // finds one at once.
    for (size_t tries = 0; tries < 4 && tries < pool.size(); ++tries) {
        size_t i = pool.size() - 1 - tries;
        if (!same_fields(pool[i].mapped(), layout)) continue;
        auto node = std::move(pool[i]);
        if (i != pool.size() - 1) pool[i] = std::move(pool.back());
        pool.pop_back();
        ClassInstance& inst = node.mapped();
        copy_values(inst.values, layout.values);
        copy_values(inst.objects, layout.objects);
        inst.layout_serial = layout.layout_serial;
        node.key() = id;
        return &vm.heaps.class_instances.insert(std::move(node)).position->second;
    }
    return nullptr;
}

// Whether a registered (lower-case) name equals the name once lower-cased, without making the
// lower-case copy: the length decides most mismatches.
bool equals_lowered(std::string_view registered, std::string_view name) {
    if (registered.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char r = registered[i], c = name[i];
        if (r == c) continue;
        if (c < 'A' || c > 'Z' || r != static_cast<char>(c - 'A' + 'a')) return false;
    }
    return true;
}

// The registered class of a name, letter case ignored (registered names are lower case), and
// its registered name; none when no class has the name.
std::pair<const std::string*, const ClassDefinition*> registered_class(const Interpreter& vm, std::string_view name) {
    const auto& table = vm.program.class_table;
    // A program has few classes: comparing the names needs no lower-case copy and no hash.
    if (table.size() <= 8) {
        for (const auto& [n, c] : table)
            if (equals_lowered(n, name)) return {&n, &c};
        return {nullptr, nullptr};
    }
    auto it = table.find(ascii_lower(name));
    if (it == table.end()) return {nullptr, nullptr};
    return {&it->first, &it->second};
}

// New of a registered class: the fields at their type's initial value (0, "", False, Empty
// for a Variant) or Nothing, then Class_Initialize.
Result<ObjectRef> make_instance(Interpreter& vm, const std::string& name, const ClassDefinition* cls) {
    if (vm.heaps.next_instance_id == UINT64_MAX) return fail("Class instance identity space exhausted");
    uint64_t id = vm.heaps.next_instance_id++;
    if (!cls->new_instance || cls->new_instance_table_size != vm.program.class_table.size()) {
        auto layout = std::make_shared<ClassInstance>();
        layout->class_name = name;
        for (const auto& [fname, f] : cls->fields) {
            if (field_is_object(vm, *f)) layout->objects.emplace(fname, ObjectRef{});
            else if (f->is_array || !f->type_name) layout->values.emplace(fname, Variant());
            else layout->values.emplace(fname, detail::default_for_declared_type(ascii_lower(*f->type_name)));
        }
        layout->layout_serial = g_layout_serial.fetch_add(1, std::memory_order_relaxed) + 1;
        cls->new_instance = std::move(layout);
        cls->new_instance_table_size = vm.program.class_table.size();
        cls->has_initialize = cls->subs.contains("class_initialize");
        cls->has_terminate = cls->subs.contains("class_terminate");
    }
    bool has_init = cls->has_initialize;
    bool terminable = cls->has_terminate;
    ClassInstance* inst = reuse_instance(vm, id, *cls->new_instance);
    if (!inst) inst = &vm.heaps.class_instances.emplace(id, *cls->new_instance).first->second;
    inst->definition = cls;
    inst->definition_table = vm.program.class_table_identity.value();
    if (terminable) ++vm.heaps.terminable_instances;
    if (has_init) {
        RootGuard roots(vm);
        roots.pin(ObjectRef::ClassInstance{id});
        Status r = vm.call_class_sub(id, "class_initialize", {});
        if (!r) {
            vm.heaps.class_instances.erase(id);
            if (terminable) --vm.heaps.terminable_instances;
            return fail(std::move(r.error()));
        }
    }
    return ObjectRef(ObjectRef::ClassInstance{id});
}

}  // namespace

Result<ObjectRef> detail::new_class_instance(Interpreter& vm, std::string_view class_name) {
    auto [name, cls] = registered_class(vm, class_name);
    if (!cls) return fail("Class '" + ascii_lower(class_name) + "' is not registered");
    return make_instance(vm, *name, cls);
}

RegisteredClass detail::find_registered_class(const Interpreter& vm, std::string_view class_name) {
    auto [name, cls] = registered_class(vm, class_name);
    return {name, cls};
}

Result<ObjectRef> detail::new_instance_of(Interpreter& vm, const RegisteredClass& c) {
    return make_instance(vm, *c.name, c.definition);
}

}  // namespace korvane::vm
