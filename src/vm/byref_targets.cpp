// ByRef parameters: writing a value through a target key, reading it back, and keeping a
// running procedure's parameters in step with the caller's variables around each statement.
// Plain and "l:" keys name the caller's variables (the frame below the running one).
#include "base/numtext.hpp"
#include "vm/argument_binding.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using types::Variant;
using types::VbaArray;
using namespace detail;

namespace {

// The variable that a target key starts from, as parse_owner reads it out of the key text. With
// module false, name is looked up in the locals handed to owner_variable and module_name stays
// empty.
struct Owner {
    bool module = false;
    std::string module_name;  // "m:" owners; empty for a global
    std::string name;
};

// Reads the owner part of a key. "l:x" gives the local x, "m:Mod:x" gives x of module Mod, and
// "m::x" gives the global x with an empty module name. Text with neither prefix, or an "m:" owner
// without its second colon, gives no owner.
std::optional<Owner> parse_owner(std::string_view t) {
    if (t.size() < 2) return std::nullopt;
    if (t.starts_with("l:")) return Owner{false, {}, std::string(t.substr(2))};
    if (t.starts_with("m:")) {
        auto rest = t.substr(2);
        // The first colon ends the module name, so a later colon would stay part of the variable
        // name.
        auto c = rest.find(':');
        if (c == std::string_view::npos) return std::nullopt;
        return Owner{true, std::string(rest.substr(0, c)), std::string(rest.substr(c + 1))};
    }
    return std::nullopt;
}

// Reads a comma-separated subscript list: "3,-1" gives {3, -1}. One bad piece rejects the whole
// list, so "", "1," and "1,,2" all give nothing, and a list that is returned holds at least one
// number.
std::optional<std::vector<int64_t>> parse_subs(std::string_view t) {
    std::vector<int64_t> out;
    size_t start = 0;
    for (;;) {
        size_t comma = t.find(',', start);
        auto piece = t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto v = parse_i64(piece);
        if (piece.empty() || !v) return std::nullopt;
        out.push_back(*v);
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// Finds the variable in place, or gives null when it does not exist; nothing is created here. The
// pointer leads into the map that holds the variable, so use it before that entry can be removed.
// owner_locals plays no part for a module owner.
Variant* owner_variable(Interpreter& vm, Locals& owner_locals, const Owner& o) {
    if (o.module) {
        // A global is stored under a key with no module at all, so the empty name has to become
        // nullopt for the lookup to match.
        ModuleKey k{o.module_name.empty() ? std::nullopt : std::optional<std::string>(o.module_name), o.name};
        auto it = vm.vars.module_values.find(k);
        return it == vm.vars.module_values.end() ? nullptr : &it->second;
    }
    auto it = owner_locals.values.find(o.name);
    return it == owner_locals.values.end() ? nullptr : &it->second;
}

// The element an array or record-array key addresses, or a failure text.
Result<Variant*> array_element(Variant& arr, const std::vector<int64_t>& subs) {
    // A plain array is indexed from 0 by the first subscript alone. The caller must already have
    // checked that the value is one of the two array kinds, because whatever is not a plain array
    // is treated as a VbaArray below.
    if (arr.is_array()) {
        auto& l = arr.as_array();
        if (subs.empty() || subs[0] < 0 || static_cast<uint64_t>(subs[0]) >= l.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
        return &l[static_cast<size_t>(subs[0])];
    }
    auto pos = arr.as_vba_array().linear_index(subs);
    // The offset is also held against the number of stored elements, so the reference taken next
    // stays inside the storage.
    if (!pos || *pos >= arr.as_vba_array().elements.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
    return &arr.as_vba_array().elements[*pos];
}

struct ArrayKey { Owner owner; std::vector<int64_t> subs; };

// Splits the array prefix, owner, "|" and subscripts, so "l:a|1,2" after the prefix is element (1,
// 2) of the local a. A key of another kind and a malformed array key both give nullopt, and the
// callers then treat the key as a plain variable name.
std::optional<ArrayKey> parse_array_key(std::string_view key) {
    if (!key.starts_with(kByrefArrayPrefix)) return std::nullopt;
    auto rest = key.substr(kByrefArrayPrefix.size());
    auto bar = rest.rfind('|');
    if (bar == std::string_view::npos) return std::nullopt;
    auto subs = parse_subs(rest.substr(bar + 1));
    auto owner = parse_owner(rest.substr(0, bar));
    if (!subs || !owner) return std::nullopt;
    return ArrayKey{std::move(*owner), std::move(*subs)};
}

// The current value a key names, read from `owner_locals` for local owners.
std::optional<Variant> read_target(Interpreter& vm, Locals& owner_locals, std::string_view key) {
    // Kinds of key are told apart by prefix, and the plain name comes last because it has no
    // prefix to test. Whatever cannot be resolved gives nullopt rather than a failure, which lets
    // the sync leave the parameter as it was.
    if (key.starts_with(kByrefPropertyPrefix)) return read_property_target(vm, key);
    if (key.starts_with(kByrefRecordArrayPrefix)) {
        auto rest = key.substr(kByrefRecordArrayPrefix.size());
        // After the prefix the key reads owner|subscripts|field. Cutting at the last bar and then
        // at the first gives, for "l:a|2|x", the owner "l:a", the subscripts "2" and the field
        // "x".
        auto last = rest.rfind('|');
        if (last == std::string_view::npos) return std::nullopt;
        auto field = rest.substr(last + 1);
        auto head = rest.substr(0, last);
        auto bar = head.find('|');
        if (bar == std::string_view::npos) return std::nullopt;
        auto owner = parse_owner(head.substr(0, bar));
        auto subs = parse_subs(head.substr(bar + 1));
        if (!owner || !subs) return std::nullopt;
        Variant* v = owner_variable(vm, owner_locals, *owner);
        if (!v || !(v->is_array() || v->is_vba_array())) return std::nullopt;
        auto e = array_element(*v, *subs);
        if (!e || !(*e)->is_record()) return std::nullopt;
        auto f = (*e)->as_record().find(field);
        if (f == (*e)->as_record().end()) return std::nullopt;
        return f->second;
    }
    if (key.starts_with(kByrefRecordPrefix)) {
        auto rest = key.substr(kByrefRecordPrefix.size());
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) return std::nullopt;
        auto owner = parse_owner(rest.substr(0, bar));
        if (!owner) return std::nullopt;
        const Variant* cur = owner_variable(vm, owner_locals, *owner);
        std::string_view path = rest.substr(bar + 1);
        // Walks the dotted path one record at a time. For "p.q" the variable must be a record with
        // a field p, and p must itself be a record with a field q; a missing field or a non-record
        // on the way ends the read without a value.
        for (;;) {
            if (!cur || !cur->is_record()) return std::nullopt;
            auto dot = path.find('.');
            auto name = path.substr(0, dot);
            auto it = cur->as_record().find(name);
            if (it == cur->as_record().end()) return std::nullopt;
            cur = &it->second;
            if (dot == std::string_view::npos) return *cur;
            path = path.substr(dot + 1);
        }
    }
    if (auto ak = parse_array_key(key)) {
        Variant* v = owner_variable(vm, owner_locals, ak->owner);
        if (!v || !(v->is_array() || v->is_vba_array())) return std::nullopt;
        auto e = array_element(*v, ak->subs);
        if (!e) return std::nullopt;
        return **e;
    }
    auto it = owner_locals.values.find(std::string(key));
    if (it == owner_locals.values.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// Writes through the same key forms that read_target reads, but reports a failure text where the
// read gives no value. Record and array targets must already exist with the right kind of value,
// as only their contents are replaced.
Status detail::assign_byref_target_in(Interpreter& vm, Locals& owner_locals, std::string_view key, Variant value) {
    if (key.starts_with(kByrefPropertyPrefix)) return assign_property_target(vm, key, std::move(value));
    if (key.starts_with(kByrefRecordArrayPrefix)) {
        auto rest = key.substr(kByrefRecordArrayPrefix.size());
        auto last = rest.rfind('|');
        if (last == std::string_view::npos) return fail("invalid record-array ByRef target");
        std::string field(rest.substr(last + 1));
        auto head = rest.substr(0, last);
        auto bar = head.find('|');
        if (bar == std::string_view::npos) return fail("invalid record-array ByRef target");
        auto otext = head.substr(0, bar);
        // A wrong prefix is reported here as unsupported. An owner with a good prefix that still
        // does not parse, such as "m:x" with no second colon, gets the "invalid" text below.
        if (otext.size() < 2 || !(otext.starts_with("l:") || otext.starts_with("m:")))
            return fail("unsupported record-array ByRef owner");
        auto owner = parse_owner(otext);
        if (!owner) return fail("invalid record-array ByRef owner");
        auto subs = parse_subs(head.substr(bar + 1));
        if (!subs) return fail("invalid record-array ByRef index");
        Variant* v = owner_variable(vm, owner_locals, *owner);
        if (!v || !(v->is_array() || v->is_vba_array())) return fail("'" + owner->name + "' is not a record array");
        if (v->is_array() && subs->empty()) return fail("missing index");
        KV_ASSIGN(e, array_element(*v, *subs));
        if (!e->is_record()) return fail("record-array element is not a record");
        // A field the record does not have yet is added by the write, whereas read_target finds
        // only fields that exist.
        e->as_record().insert_or_assign(field, std::move(value));
        return {};
    }
    if (key.starts_with(kByrefRecordPrefix)) {
        auto rest = key.substr(kByrefRecordPrefix.size());
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) return fail("invalid record ByRef target");
        auto otext = rest.substr(0, bar);
        if (!(otext.starts_with("l:") || otext.starts_with("m:"))) return fail("unsupported record ByRef owner");
        auto owner = parse_owner(otext);
        if (!owner) return fail("invalid record ByRef owner");
        Variant* v = owner_variable(vm, owner_locals, *owner);
        if (!v || !v->is_record()) return fail("'" + owner->name + "' is not a record");
        std::vector<std::string> path;
        std::string_view p = rest.substr(bar + 1);
        // Splits the path at its dots, so "p.q" becomes {"p", "q"}. A path without a dot is a
        // single name, since substr up to npos takes the rest.
        for (;;) {
            auto dot = p.find('.');
            path.emplace_back(p.substr(0, dot));
            if (dot == std::string_view::npos) break;
            p = p.substr(dot + 1);
        }
        nested_set(*v, path, 0, std::move(value));
        return {};
    }
    if (auto ak = parse_array_key(key)) {
        Variant* v = owner_variable(vm, owner_locals, ak->owner);
        if (!v || !(v->is_array() || v->is_vba_array())) return fail("'" + ak->owner.name + "' is not an array");
        if (v->is_vba_array()) {
            // The VbaArray case is not left to array_element, so that the error linear_index gives
            // reaches the caller instead of the general subscript failure.
            auto pos = v->as_vba_array().linear_index(ak->subs);
            if (!pos) return fail(pos.error());
            if (*pos >= v->as_vba_array().elements.size()) return fail(vba_failure(VbaError::SubscriptOutOfRange));
            v->as_vba_array().elements[*pos] = std::move(value);
            return {};
        }
        KV_ASSIGN(e, array_element(*v, ak->subs));
        *e = std::move(value);
        return {};
    }
    return assign_scalar_in(vm, owner_locals, key, std::move(value));
}

Status Interpreter::assign_byref_target(std::string_view key, Variant value) {
    return assign_byref_target_in(*this, caller_locals(*this), key, std::move(value));
}

// Copies each target's current value into the running procedure's parameter, replacing what the
// parameter held. Changes made to the parameter must therefore be written out first, as
// reconcile_byref does. A target that cannot be read leaves its parameter alone.
void Interpreter::sync_byref_aliases_from_targets() {
    if (calls.call_frames.empty()) return;
    Locals& owner = caller_locals(*this);
    CallFrame& f = calls.call_frames.back();
    for (const auto& [param, key] : f.byref_alias_map)
        if (auto v = read_target(*this, owner, key)) f.locals.values[param] = std::move(*v);
}

// The same refresh for object parameters. The caller's own objects are searched before the
// module's, so a local hides a module variable of the same name; a name found in neither leaves
// the parameter unchanged.
void Interpreter::sync_object_byref_aliases_from_targets() {
    if (calls.call_frames.size() < 1) return;
    CallFrame& f = calls.call_frames.back();
    if (f.object_byref_alias_map.empty()) return;
    Locals& owner = caller_locals(*this);
    for (const auto& [param, var] : f.object_byref_alias_map) {
        const ObjectRef* r = nullptr;
        if (auto it = owner.objects.find(var); it != owner.objects.end()) r = &it->second;
        else if (auto k = module_object_key(var)) r = &vars.module_objects.at(*k);
        if (r) f.locals.objects[param] = *r;
    }
}

// Records the parameters' values so that the reconcile functions can later tell which ones
// changed. Entries are appended without clearing snap, and a parameter that has no value yet is
// left out.
void detail::snapshot_byref(const CallFrame& f, ByrefSnapshot& snap) {
    for (const auto& [param, _] : f.byref_alias_map)
        if (auto it = f.locals.values.find(param); it != f.locals.values.end()) snap.values.emplace_back(param, it->second);
    for (const auto& [param, _] : f.object_byref_alias_map)
        if (auto it = f.locals.objects.find(param); it != f.locals.objects.end()) snap.objects.emplace_back(param, it->second);
}

// Writes changed parameters out to their targets, then reads all targets back. If x was 1 in the
// snapshot and is 5 now, 5 goes to its target, and another parameter with the same target then
// becomes 5 too. If only the target changed, nothing is written and the parameter takes the new
// value. When both changed, the parameter wins.
Status detail::reconcile_byref(Interpreter& vm, const ByrefSnapshot& snap) {
    if (vm.calls.call_frames.empty()) return {};
    // Writes are gathered first, so no assignment runs while the frame's alias map is being
    // walked.
    std::vector<std::pair<std::string, Variant>> writes;
    {
        const CallFrame& f = vm.calls.call_frames.back();
        for (const auto& [param, key] : f.byref_alias_map) {
            auto it = f.locals.values.find(param);
            if (it == f.locals.values.end()) continue;
            const Variant* before = nullptr;
            for (const auto& [n, v] : snap.values)
                if (n == param) before = &v;
            // A parameter missing from the snapshot counts as changed, since there is no earlier
            // value to compare it with.
            if (!before || !(*before == it->second)) writes.emplace_back(key, it->second);
        }
    }
    // The first write that fails ends the function: earlier writes stay in place, later ones are
    // dropped and the parameters are not refreshed.
    for (auto& [key, value] : writes) KV_TRY(vm.assign_byref_target(key, std::move(value)));
    vm.sync_byref_aliases_from_targets();
    return {};
}

Status detail::reconcile_object_byref(Interpreter& vm, const ByrefSnapshot& snap) {
    if (vm.calls.call_frames.empty()) return {};
    std::vector<std::pair<std::string, ObjectRef>> writes;
    {
        const CallFrame& f = vm.calls.call_frames.back();
        for (const auto& [param, var] : f.object_byref_alias_map) {
            auto it = f.locals.objects.find(param);
            if (it == f.locals.objects.end()) continue;
            const ObjectRef* before = nullptr;
            for (const auto& [n, o] : snap.objects)
                if (n == param) before = &o;
            if (!before || !(*before == it->second)) writes.emplace_back(var, it->second);
        }
    }
    // Without a changed object parameter the function stops here, so the refresh at the end does
    // not run either.
    if (writes.empty()) return {};
    // The caller's variable is written in the caller's scope: step out of the frame for the
    // store, then step back in.
    CallFrame frame = std::move(vm.calls.call_frames.back());
    // With the running frame off the stack, the caller's frame is the last one while the
    // assignments are made.
    vm.calls.call_frames.pop_back();
    Status r;
    for (auto& [var, obj] : writes) {
        r = vm.assign_object_variable(var, std::move(obj));
        // Leaves the loop instead of returning, because the frame taken off above must go back on
        // the stack after a failure too.
        if (!r) break;
    }
    vm.calls.call_frames.push_back(std::move(frame));
    // The refresh works on the last frame, so it has to come after the push. After a failed store
    // it is skipped and the failure is returned.
    if (r) vm.sync_object_byref_aliases_from_targets();
    return r;
}

}  // namespace korvane::vm
