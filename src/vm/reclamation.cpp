// Reclamation of unreachable heap objects: mark from the roots (every frame's variables, the
// module variables, object arrays, the With stack, running For Each loops, the instance stack
// and the objects held for a moment outside all variables), sweep Collections and
// Dictionaries, run Class_Terminate once per unreachable instance (by ascending id) and remove
// the instance in a later pass.
#include <algorithm>
#include <array>

#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"

namespace korvane::vm {

using namespace detail;

namespace {

// A set of heap ids with open addressing: a mark pass inserts every reachable id once and the
// sweep asks for every heap entry, so both stay cheap; a set that is never filled allocates
// nothing. Ids start at 1; 0, which no heap entry has, is kept apart.
class IdSet {
public:
    // Empties the set, keeping its slots for the next pass unless they are far more than the
    // last pass needed.
    void clear() {
        if (slots_.size() > 64 && size_ * 8 < slots_.size()) slots_ = {};
        else std::fill(slots_.begin(), slots_.end(), 0);
        size_ = 0;
        has_zero_ = false;
    }
    // True when the id was not in the set.
    bool insert(uint64_t id) {
        if (id == 0) {
            bool fresh = !has_zero_;
            has_zero_ = true;
            return fresh;
        }
        if ((size_ + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = spread(id) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == id) return false;
            if (slots_[i] == 0) {
                slots_[i] = id;
                ++size_;
                return true;
            }
        }
    }
    bool contains(uint64_t id) const {
        if (id == 0) return has_zero_;
        if (slots_.empty()) return false;
        size_t mask = slots_.size() - 1;
        for (size_t i = spread(id) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == id) return true;
            if (slots_[i] == 0) return false;
        }
    }

private:
    static size_t spread(uint64_t id) { return static_cast<size_t>(id * 0x9E3779B97F4A7C15ull >> 17); }
    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
        size_t mask = slots_.size() - 1;
        for (uint64_t id : old) {
            if (id == 0) continue;
            size_t i = spread(id) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = id;
        }
    }
    std::vector<uint64_t> slots_;
    size_t size_ = 0;
    bool has_zero_ = false;
};

struct Marks {
    IdSet collections, dictionaries, instances;
};

// A heap object waiting to be marked: only Collections, Dictionaries and class instances lead
// anywhere, so the work list holds their kind and id rather than copies of the references.
enum class HeapKind : uint8_t { Collection, Dictionary, Instance };
struct HeapItem {
    HeapKind kind;
    uint64_t id;
};

void push_ref(std::vector<HeapItem>& work, const ObjectRef& o) {
    if (auto* c = std::get_if<ObjectRef::Collection>(&o.v)) work.push_back({HeapKind::Collection, c->id});
    else if (auto* d = std::get_if<ObjectRef::Dictionary>(&o.v)) work.push_back({HeapKind::Dictionary, d->id});
    else if (auto* i = std::get_if<ObjectRef::ClassInstance>(&o.v)) work.push_back({HeapKind::Instance, i->id});
}

void push_with(std::vector<HeapItem>& work, const WithValue& w) {
    if (auto* c = std::get_if<WithValue::Collection>(&w.v)) work.push_back({HeapKind::Collection, c->id});
    else if (auto* d = std::get_if<WithValue::Dictionary>(&w.v)) work.push_back({HeapKind::Dictionary, d->id});
    else if (auto* i = std::get_if<WithValue::ClassInstance>(&w.v)) work.push_back({HeapKind::Instance, i->id});
}

void push_item(std::vector<HeapItem>& work, const CollectionValue& v) {
    if (auto* o = std::get_if<ObjectRef>(&v.v)) push_ref(work, *o);
}

// The marks and lists of a pass, kept from one pass to the next on this thread so that a pass
// allocates nothing once they have grown to the heaps' size. A pass takes them and gives them
// back when it ends.
struct PassScratch {
    Marks marks;
    std::vector<HeapItem> work;
    std::vector<uint64_t> pending;
};
thread_local PassScratch t_scratch;

struct ScratchLease {
    PassScratch s;
    ScratchLease() : s(std::move(t_scratch)) {
        s.marks.collections.clear();
        s.marks.dictionaries.clear();
        s.marks.instances.clear();
        s.work.clear();
        s.pending.clear();
    }
    ~ScratchLease() { t_scratch = std::move(s); }
};

void mark(const Interpreter& vm, Marks& m, std::vector<HeapItem>& work) {
    auto add_locals = [&](const Locals& l) {
        for (const auto& [_, o] : l.objects) push_ref(work, o);
    };
    add_locals(vm.vars.top_level);
    for (const auto& f : vm.calls.call_frames) add_locals(f.locals);
    for (const auto& [_, o] : vm.vars.module_objects) push_ref(work, o);
    for (const auto& [_, o] : vm.vars.static_objects) push_ref(work, o);
    for (const auto& [_, a] : vm.vars.object_arrays)
        for (const auto& o : a.items) push_ref(work, o);
    for (const auto& w : vm.calls.with_stack) push_with(work, w);
    for (uint64_t id : vm.heaps.for_each_collections) work.push_back({HeapKind::Collection, id});
    for (uint64_t id : vm.calls.instance_stack) work.push_back({HeapKind::Instance, id});
    for (const auto& o : vm.heaps.pinned) push_ref(work, o);

    while (!work.empty()) {
        HeapItem o = work.back();
        work.pop_back();
        switch (o.kind) {
            case HeapKind::Collection:
                if (!m.collections.insert(o.id)) continue;
                if (auto it = vm.heaps.collections.find(o.id); it != vm.heaps.collections.end())
                    for (const auto& e : it->second.entries) push_item(work, e.value);
                break;
            case HeapKind::Dictionary:
                if (!m.dictionaries.insert(o.id)) continue;
                if (auto it = vm.heaps.dictionaries.find(o.id); it != vm.heaps.dictionaries.end())
                    for (const auto& e : it->second.entries) push_item(work, e.value);
                break;
            case HeapKind::Instance:
                if (!m.instances.insert(o.id)) continue;
                if (auto it = vm.heaps.class_instances.find(o.id); it != vm.heaps.class_instances.end()) {
                    for (const auto& [_, f] : it->second.objects) push_ref(work, f);
                    for (const auto& [_, s] : it->second.static_objects) push_ref(work, s);
                }
                break;
        }
    }
}

// The classes that have a Class_Terminate, found once per pass: the sweep asks for every
// instance, and a program has few classes (kept inline up to eight). An instance that knows its
// class's entry in this very table is answered by that entry; the others by their class name.
struct Terminable {
    struct Class {
        std::string_view name;
        const ClassDefinition* definition;
    };
    std::array<Class, 8> first{};
    size_t count = 0;
    std::vector<Class> more;
    uint64_t table;
    explicit Terminable(const Interpreter& vm) : table(vm.program.class_table_identity.value()) {
        static const std::string kTerminate = "class_terminate";
        for (const auto& [name, c] : vm.program.class_table)
            if (c.subs.contains(kTerminate)) {
                if (count < first.size()) first[count++] = {name, &c};
                else more.push_back({name, &c});
            }
    }
    [[gnu::always_inline]] bool operator()(const ClassInstance& inst) const {
        if (inst.definition && inst.definition_table == table) {
            for (size_t i = 0; i < count; ++i)
                if (first[i].definition == inst.definition) return true;
            return !more.empty() && by_definition(inst);
        }
        return by_name(inst);
    }
    [[gnu::noinline]] bool by_definition(const ClassInstance& inst) const {
        for (const Class& c : more)
            if (c.definition == inst.definition) return true;
        return false;
    }
    [[gnu::noinline]] bool by_name(const ClassInstance& inst) const {
        for (size_t i = 0; i < count; ++i)
            if (first[i].name == inst.class_name) return true;
        for (const Class& c : more)
            if (c.name == inst.class_name) return true;
        return false;
    }
};

// A reclaimed instance's fields and Static variables let go of their values before it waits
// for reuse.
void empty_fields(ClassInstance& inst) {
    for (auto& [_, v] : inst.values) v = types::Variant();
    for (auto& [_, o] : inst.objects) o = ObjectRef{};
    inst.static_values.clear();
    inst.static_objects.clear();
}

size_t heap_total(const Interpreter& vm) {
    return vm.heaps.collections.size() + vm.heaps.dictionaries.size() + vm.heaps.class_instances.size();
}

}  // namespace

void Interpreter::reclaim_unreachable_collections() {
    if (heaps.reclaiming) return;
    heaps.object_assignments_since_reclaim = 0;
    // With no live instance of a class that has a Class_Terminate a pass is not observable:
    // wait until the heaps have doubled.
    if (heaps.terminable_instances == 0 && heap_total(*this) < std::max<size_t>(1024, 2 * heaps.live_after_reclaim))
        return;
    for (;;) {
        heaps.object_assignments_since_reclaim = 0;
        ScratchLease lease;
        Marks& m = lease.s.marks;
        mark(*this, m, lease.s.work);
        std::erase_if(heaps.collections, [&](const auto& kv) { return !m.collections.contains(kv.first); });
        std::erase_if(heaps.dictionaries, [&](const auto& kv) { return !m.dictionaries.contains(kv.first); });
        // Only instances whose class has a Class_Terminate wait for a call; the others go in
        // the first pass that finds no termination to run.
        Terminable has_terminate(*this);
        std::vector<uint64_t>& pending = lease.s.pending;
        const auto& terminated = heaps.terminated_instances;
        for (const auto& [id, inst] : heaps.class_instances)
            if (!m.instances.contains(id) && !std::binary_search(terminated.begin(), terminated.end(), id) && has_terminate(inst))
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
        // The heap's iteration order is usually newest first: reversing is the sort then.
        if (std::is_sorted(pending.rbegin(), pending.rend())) std::reverse(pending.begin(), pending.end());
        else std::sort(pending.begin(), pending.end());
        heaps.reclaiming = true;
        // Pending ids are not yet in the terminated list and come in ascending order: each is
        // appended before its call, and the run of them is merged into place when the calls
        // are over (no pass reads the list while `reclaiming` is set), even if one throws.
        struct MergeTerminated {
            std::vector<uint64_t>& list;
            std::ptrdiff_t sorted;
            ~MergeTerminated() { std::inplace_merge(list.begin(), list.begin() + sorted, list.end()); }
        } merge_terminated{heaps.terminated_instances,
                           static_cast<std::ptrdiff_t>(heaps.terminated_instances.size())};
        bool stopped = false;
        for (uint64_t id : pending) {
            // A Class_Terminate that keeps making new unreachable instances would keep the
            // passes going: each termination is tested against the deadline and budget.
            if (Status d = check_deadline(); !d) {
                if (!heaps.termination_failure) heaps.termination_failure = std::move(d.error());
                stopped = true;
                break;
            }
            heaps.terminated_instances.push_back(id);
            if (!heaps.class_instances.contains(id)) continue;
            Status r = call_class_sub(id, "class_terminate", {});
            if (!r && !heaps.termination_failure) heaps.termination_failure = std::move(r.error());
        }
        heaps.reclaiming = false;
        if (stopped) return;
    }
}

}  // namespace korvane::vm
