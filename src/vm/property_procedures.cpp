// The property statements obj.Name(args) = value and Set obj.Name(args) = object: a Property
// Let or Set of a class instance (else its field), or the Item of a Dictionary.
#include "vm/argument_binding.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using parser::ast::Expr;
using parser::ast::Stmt;
using types::Variant;
using namespace detail;

namespace {

// Resolves the object a property statement works on. A target that resolves to nothing becomes an
// error naming the member, so callers can use the returned reference without a further check.
Result<ObjectRef> statement_object(Interpreter& vm, const std::optional<std::string>& object, const std::string& member) {
    KV_ASSIGN(obj, object_target_ref(vm, object));
    if (!obj) return fail("Object member '" + member + "' requires an object");
    return std::move(*obj);
}

}  // namespace

// Picks the meaning of a Let by its target, in order: record array field, class instance, then the
// Item or Key of a Dictionary. The class branch passes the value on as an unevaluated expression,
// while the others evaluate it here.
Status detail::property_statement(Interpreter& vm, const Stmt::LetProperty& s) {
    // r.Items(i) = v, or .Items(i) = v inside With r: an element of a record's array field.
    if (auto record = member_record(vm, s.object)) {
        KV_ASSIGN(value, vm.eval_expr(s.value));
        KV_TRY(vm.check_variant_budget(value));
        return record_field_element_assign(vm, *record, s.property, s.args, std::move(value));
    }
    KV_ASSIGN(obj, statement_object(vm, s.object, s.property));
    if (auto id = instance_id(obj))
        return class_member_assign(vm, *id, s.property, s.args, s.value, object_target_static_type(vm, s.object));
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&obj.v); d && s.property == "item") {
        uint64_t did = d->id;
        // The argument count is checked before anything is evaluated, so a wrong count fails
        // without running the side effects of the key or value expressions.
        if (s.args.size() != 1) return fail("Dictionary '" + s.object.value_or("") + "' Item requires exactly one key");
        KV_ASSIGN(key, vm.eval_expr(s.args[0]));
        KV_ASSIGN(value, vm.eval_expr(s.value));
        KV_TRY(vm.check_variant_budget(value));
        return dictionary_assign(vm, did, key, CollectionValue{std::move(value)});
    }
    // Key renames an entry: the argument is the existing key and the assigned value the new one,
    // so d.Key("a") = "b" turns "a" into "b".
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&obj.v); d && s.property == "key") {
        uint64_t did = d->id;
        if (s.args.size() != 1) return fail("Dictionary '" + s.object.value_or("") + "' Key requires exactly one key");
        KV_ASSIGN(old, vm.eval_expr(s.args[0]));
        KV_ASSIGN(renamed, vm.eval_expr(s.value));
        return dictionary_rename_key(vm, did, old, renamed);
    }
    // Also reached by a Dictionary when the member is neither item nor key.
    return fail("Object member '" + s.property + "' requires a class instance");
}

Status detail::property_statement(Interpreter& vm, const Stmt::SetProperty& s) {
    KV_ASSIGN(obj, statement_object(vm, s.object, s.property));
    if (auto id = instance_id(obj)) {
        KV_TRY(class_member_set(vm, *id, s.property, s.args, s.value, object_target_static_type(vm, s.object)));
        // The Set may have replaced the last reference to a collection, so unreachable ones are
        // reclaimed once it has succeeded; a failed Set returns before this.
        vm.reclaim_unreachable_collections();
        return {};
    }
    if (auto* d = std::get_if<ObjectRef::Dictionary>(&obj.v); d && s.property == "item") {
        uint64_t did = d->id;
        if (s.args.size() != 1) return fail("Dictionary '" + s.object.value_or("") + "' Item requires exactly one key");
        KV_ASSIGN(key, vm.eval_expr(s.args[0]));
        KV_ASSIGN(value, vm.eval_object_expr(s.value));
        // Until the Dictionary stores it, a newly made object may be held by this local alone. The
        // pin keeps it reachable, and the guard must live until the assignment returns.
        RootGuard roots(vm);
        roots.pin(value);
        return dictionary_assign(vm, did, key, CollectionValue{std::move(value)});
    }
    return fail("Object member '" + s.property + "' requires a class instance");
}

// Handles Set d(key) = object, which arrives as an array element statement. The caller must
// already have established that the name holds a Dictionary, since the reference is used without a
// check.
Status detail::set_dictionary_item(Interpreter& vm, const Stmt::SetArrayElement& s) {
    const ObjectRef* o = vm.object_variable_ref(s.name);
    // The id is copied out first because evaluating the key or value can run code that changes the
    // variable behind the pointer.
    uint64_t id = std::get<ObjectRef::Dictionary>(o->v).id;
    if (s.indices.size() != 1) return fail("Dictionary '" + s.name + "' Item requires exactly one key");
    KV_ASSIGN(key, vm.eval_expr(s.indices[0]));
    KV_ASSIGN(value, vm.eval_object_expr(s.value));
    RootGuard roots(vm);
    roots.pin(value);
    return dictionary_assign(vm, id, key, CollectionValue{std::move(value)});
}

namespace {

struct PropertyKey {
    uint64_t id;
    std::string name;
};

// "<prefix><id>|<name>": the id an unsigned decimal (a leading "+" allowed).
std::optional<PropertyKey> parse_property_key(std::string_view key) {
    // Precondition: the key starts with the prefix, which is removed without being compared.
    key.remove_prefix(kByrefPropertyPrefix.size());
    auto bar = key.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    std::string_view digits = key.substr(0, bar);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With id 1844674407370955161, a next digit of 5
        // gives exactly UINT64_MAX and passes; a 6 lowers the limit to 1844674407370955160 and the
        // key is refused.
        if (id > (UINT64_MAX - d) / 10) return std::nullopt;
        id = id * 10 + d;
    }
    // Only the first bar separates, so "12|total" after the prefix gives id 12 and name "total",
    // and later bars stay in the name.
    return PropertyKey{id, std::string(key.substr(bar + 1))};
}

}  // namespace

// Gives a key only for a variable holding a class instance with a matching Property Get. The key
// carries the instance id rather than the variable's name, so pointing the variable at another
// object later does not redirect it.
std::optional<std::string> detail::property_byref_key(Interpreter& vm, const std::string& object, const std::string& member) {
    const ObjectRef* o = vm.object_variable_ref(object);
    if (!o) return std::nullopt;
    auto id = instance_id(*o);
    if (!id || !class_property_for(vm, *id, member, parser::ast::PropertyKind::Get, std::nullopt, true)) return std::nullopt;
    return std::string(kByrefPropertyPrefix) + std::to_string(*id) + "|" + member;
}

// A malformed key and a Get that yields no value both come back as nullopt, so the caller cannot
// tell them apart.
std::optional<Variant> detail::read_property_target(Interpreter& vm, std::string_view key) {
    auto k = parse_property_key(key);
    if (!k) return std::nullopt;
    auto v = call_property_get_scalar(vm, k->id, k->name, {}, std::nullopt);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// Writes back through the Property Let with no index arguments. Unlike the read, a malformed key
// is an error here, so a lost write is reported.
Status detail::assign_property_target(Interpreter& vm, std::string_view key, Variant value) {
    auto k = parse_property_key(key);
    if (!k) return fail("invalid Property ByRef target");
    return call_property_let(vm, k->id, k->name, {}, std::move(value), std::nullopt, std::nullopt);
}

}  // namespace korvane::vm
