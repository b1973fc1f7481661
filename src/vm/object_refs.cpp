// Object names and object targets: what a name denotes as an object, the target of an object
// statement (a name or the innermost With value), and the declared type that serves as the
// interface view.
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using namespace detail;

// Tries the running instance for "me", then an object variable, then an object field of the
// running instance, so a variable hides a field of the same name. The comparison with "me" is
// exact, so the name must arrive in lower case. An empty optional means the name denotes no object
// here, which differs from a found reference that holds Nothing.
std::optional<ObjectRef> detail::object_of_name(const Interpreter& vm, std::string_view name) {
    if (name == "me" && !vm.calls.instance_stack.empty())
        return ObjectRef(ObjectRef::ClassInstance{vm.calls.instance_stack.back()});
    // A variable set to Nothing is returned as it is and ends the search; object_target_ref
    // instead passes over such a variable.
    if (const ObjectRef* r = vm.object_variable_ref(name)) return *r;
    if (!vm.calls.instance_stack.empty()) {
        auto inst = vm.heaps.class_instances.find(vm.calls.instance_stack.back());
        if (inst != vm.heaps.class_instances.end())
            if (auto f = inst->second.objects.find(name); f != inst->second.objects.end()) return f->second;
    }
    return std::nullopt;
}

// Hands out a copy of the innermost With value, so the caller's value outlives a later pop of the
// stack. Outside any With block it fails with ObjectNotSet.
Result<WithValue> detail::current_with(const Interpreter& vm) {
    if (vm.calls.with_stack.empty()) return fail(vba_failure(VbaError::ObjectNotSet));
    return vm.calls.with_stack.back();
}

Result<std::optional<ObjectRef>> detail::object_target_ref(Interpreter& vm, const std::optional<std::string>& name) {
    if (!name) {
        KV_ASSIGN(w, current_with(vm));
        // An empty optional is a success here: the With value exists but has no ObjectRef form.
        // For example, an Other named "application" becomes Application, while an Other with a
        // different name yields the empty optional.
        return std::visit(
            [](auto& x) -> std::optional<ObjectRef> {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, WithValue::Range>)
                    return ObjectRef(ObjectRef::Range{RangeRef{x.sheet, x.areas}});
                else if constexpr (std::is_same_v<T, WithValue::Collection>)
                    return ObjectRef(ObjectRef::Collection{x.id});
                else if constexpr (std::is_same_v<T, WithValue::Dictionary>)
                    return ObjectRef(ObjectRef::Dictionary{x.id});
                else if constexpr (std::is_same_v<T, WithValue::ClassInstance>)
                    return ObjectRef(ObjectRef::ClassInstance{x.id});
                else if constexpr (std::is_same_v<T, WithValue::Worksheet>)
                    return ObjectRef(ObjectRef::Worksheet{x.sheet});
                else if constexpr (std::is_same_v<T, WithValue::ListObject>)
                    return ObjectRef(ObjectRef::ListObject{x.sheet, x.name, x.column, x.row});
                else if constexpr (std::is_same_v<T, WithValue::WorksheetFunction>)
                    return ObjectRef(ObjectRef::WorksheetFunction{});
                else if constexpr (std::is_same_v<T, WithValue::Other>)
                    return x.name == "application" ? std::optional<ObjectRef>(ObjectRef(ObjectRef::Application{})) : std::nullopt;
                else
                    return std::nullopt;
            },
            w.v);
    }
    // A set object variable is its own target.
    if (!names_special_object(*name))
        if (const ObjectRef* r = vm.object_variable_ref(*name); r && !r->is_nothing()) return std::optional<ObjectRef>(*r);
    // Reached for special object names, for names that are no object variable, and for variables
    // holding Nothing.
    KV_ASSIGN(r, vm.named_object_target(*name));
    return std::optional<ObjectRef>(std::move(r));
}

namespace {

// Whether an interface view can change a member lookup: only when some class Implements an
// interface (a view of any other type finds what no view finds). A program has few classes;
// with many, views are assumed to matter.
bool views_matter(const Interpreter& vm) {
    // With 9 or more classes the answer is true without a scan; up to 8 are checked one by one.
    const auto& table = vm.program.class_table;
    if (table.size() > 8) return true;
    for (const auto& [_, c] : table)
        if (!c.implements.empty()) return true;
    return false;
}

}  // namespace

// An empty result means that no interface view applies. For a With target, only a class instance
// carries a type, the one stored with it on the stack.
std::optional<std::string> detail::object_target_static_type(const Interpreter& vm, const std::optional<std::string>& name) {
    if (!views_matter(vm)) return std::nullopt;
    if (!name) {
        if (vm.calls.with_stack.empty()) return std::nullopt;
        if (auto* ci = std::get_if<WithValue::ClassInstance>(&vm.calls.with_stack.back().v)) return ci->type_name;
        return std::nullopt;
    }
    return static_type_of(vm, *name);
}

std::optional<std::string> detail::object_target_static_type(const Interpreter& vm, const std::string& name) {
    if (!views_matter(vm)) return std::nullopt;
    return static_type_of(vm, name);
}

// Searches locals, then module objects, then fields of the running instance, keeping variables
// ahead of fields as object_of_name does. It does not consult views_matter; the callers above do
// that first.
std::optional<std::string> detail::static_type_of(const Interpreter& vm, const std::string& name) {
    const Locals& l = vm.locals();
    if (auto it = l.object_types.find(name); it != l.object_types.end()) return it->second;
    const std::string* declared = nullptr;
    // A module object without a declared type does not end the search, which goes on to the
    // instance's fields.
    if (vm.module_object(name, &declared) && declared) return *declared;
    if (!vm.calls.instance_stack.empty())
        if (auto* f = class_field_def(vm, vm.calls.instance_stack.back(), name); f && f->type_name)
            return ascii_lower(*f->type_name);
    return std::nullopt;
}

}  // namespace korvane::vm
