// Reclamation of unreachable heap objects: mark from the roots (every frame's variables, the
// module variables, object arrays, the With stack, running For Each loops, the instance stack
// and the objects held for a moment outside all variables), sweep Collections and
// Dictionaries, run Class_Terminate once per unreachable instance (by ascending id) and remove
// the instance in a later pass.
#include <algorithm>
#include <unordered_set>

#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using namespace detail;

namespace {

struct Marks {
    std::unordered_set<uint64_t> collections, dictionaries, instances;
};

void push_with(std::vector<ObjectRef>& work, const WithValue& w) {
    if (auto* c = std::get_if<WithValue::Collection>(&w.v)) work.push_back(ObjectRef::Collection{c->id});
    else if (auto* d = std::get_if<WithValue::Dictionary>(&w.v)) work.push_back(ObjectRef::Dictionary{d->id});
    else if (auto* i = std::get_if<WithValue::ClassInstance>(&w.v)) work.push_back(ObjectRef::ClassInstance{i->id});
}

void push_item(std::vector<ObjectRef>& work, const CollectionValue& v) {
    if (auto* o = std::get_if<ObjectRef>(&v.v))
        if (!std::holds_alternative<ObjectRef::Range>(o->v) && !o->is_nothing()) work.push_back(*o);
}

Marks mark(const Vm& vm) {
    std::vector<ObjectRef> work;
    auto add_locals = [&](const Locals& l) {
        for (const auto& [_, o] : l.objects) work.push_back(o);
    };
    add_locals(vm.vars.top_level);
    for (const auto& f : vm.calls.call_frames) add_locals(f.locals);
    for (const auto& [_, o] : vm.vars.module_objects) work.push_back(o);
    for (const auto& [_, a] : vm.vars.object_arrays)
        for (const auto& o : a.items) work.push_back(o);
    for (const auto& w : vm.calls.with_stack) push_with(work, w);
    for (uint64_t id : vm.heaps.for_each_collections) work.push_back(ObjectRef::Collection{id});
    for (uint64_t id : vm.calls.instance_stack) work.push_back(ObjectRef::ClassInstance{id});
    for (const auto& o : vm.heaps.pinned) work.push_back(o);

    Marks m;
    while (!work.empty()) {
        ObjectRef o = std::move(work.back());
        work.pop_back();
        if (auto* c = std::get_if<ObjectRef::Collection>(&o.v)) {
            if (!m.collections.insert(c->id).second) continue;
            if (auto it = vm.heaps.collections.find(c->id); it != vm.heaps.collections.end())
                for (const auto& e : it->second.entries) push_item(work, e.value);
        } else if (auto* d = std::get_if<ObjectRef::Dictionary>(&o.v)) {
            if (!m.dictionaries.insert(d->id).second) continue;
            if (auto it = vm.heaps.dictionaries.find(d->id); it != vm.heaps.dictionaries.end())
                for (const auto& e : it->second.entries) push_item(work, e.value);
        } else if (auto* i = std::get_if<ObjectRef::ClassInstance>(&o.v)) {
            if (!m.instances.insert(i->id).second) continue;
            if (auto it = vm.heaps.class_instances.find(i->id); it != vm.heaps.class_instances.end())
                for (const auto& [_, f] : it->second.objects) work.push_back(f);
        }
    }
    return m;
}

// The classes that have a Class_Terminate, found once per pass: the sweep asks for every
// instance, and a program has few classes.
struct Terminable {
    std::vector<std::string_view> classes;
    explicit Terminable(const Vm& vm) {
        static const std::string kTerminate = "class_terminate";
        for (const auto& [name, c] : vm.program.class_table)
            if (c.subs.contains(kTerminate)) classes.push_back(name);
    }
    bool operator()(const ClassInstance& inst) const {
        for (std::string_view c : classes)
            if (c == inst.class_name) return true;
        return false;
    }
};

// A reclaimed instance's fields let go of their values before it waits for reuse.
void empty_fields(ClassInstance& inst) {
    for (auto& [_, v] : inst.values) v = types::Variant();
    for (auto& [_, o] : inst.objects) o = ObjectRef{};
}

size_t heap_total(const Vm& vm) {
    return vm.heaps.collections.size() + vm.heaps.dictionaries.size() + vm.heaps.class_instances.size();
}

}  // namespace

void Vm::reclaim_unreachable_collections() {
    if (heaps.reclaiming) return;
    heaps.object_assignments_since_reclaim = 0;
    // With no live instance of a class that has a Class_Terminate a pass is not observable:
    // wait until the heaps have doubled.
    if (heaps.terminable_instances == 0 && heap_total(*this) < std::max<size_t>(1024, 2 * heaps.live_after_reclaim))
        return;
    for (;;) {
        heaps.object_assignments_since_reclaim = 0;
        Marks m = mark(*this);
        std::erase_if(heaps.collections, [&](const auto& kv) { return !m.collections.contains(kv.first); });
        std::erase_if(heaps.dictionaries, [&](const auto& kv) { return !m.dictionaries.contains(kv.first); });
        // Only instances whose class has a Class_Terminate wait for a call; the others go in
        // the first pass that finds no termination to run.
        Terminable has_terminate(*this);
        std::vector<uint64_t> pending;
        for (const auto& [id, inst] : heaps.class_instances)
            if (!m.instances.contains(id) && !heaps.terminated_instances.contains(id) && has_terminate(inst))
                pending.push_back(id);
        if (pending.empty()) {
            auto& pool = heaps.spare_instances.nodes;
            for (auto it = heaps.class_instances.begin(); it != heaps.class_instances.end();) {
                if (m.instances.contains(it->first)) {
                    ++it;
                    continue;
                }
                if (has_terminate(it->second) && heaps.terminable_instances > 0) --heaps.terminable_instances;
                auto gone = it++;
                if (pool.size() < InstancePool::kMax) {
                    pool.push_back(heaps.class_instances.extract(gone));
                    empty_fields(pool.back().mapped());
                } else {
                    heaps.class_instances.erase(gone);
                }
            }
            std::erase_if(heaps.terminated_instances, [&](uint64_t id) { return !heaps.class_instances.contains(id); });
            heaps.live_after_reclaim = heap_total(*this);
            return;
        }
        std::sort(pending.begin(), pending.end());
        heaps.reclaiming = true;
        bool stopped = false;
        for (uint64_t id : pending) {
            // A Class_Terminate that keeps making new unreachable instances would keep the
            // passes going: each termination is tested against the deadline and budget.
            if (Status d = check_deadline(); !d) {
                if (!heaps.termination_failure) heaps.termination_failure = std::move(d.error());
                stopped = true;
                break;
            }
            heaps.terminated_instances.insert(id);
            if (!heaps.class_instances.contains(id)) continue;
            Status r = call_class_sub(id, "class_terminate", {});
            if (!r && !heaps.termination_failure) heaps.termination_failure = std::move(r.error());
        }
        heaps.reclaiming = false;
        if (stopped) return;
    }
}

}  // namespace korvane::vm
