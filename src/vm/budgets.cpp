// Budgets, deadline and cancellation: the run's stop signal, the size checks of values about to
// be stored, and the call-depth, Collection and cell checks that the statement loop and the
// call services perform.
#include <algorithm>
#include <limits>
#include <vector>

#include "base/numtext.hpp"
#include "types/vba_array.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {
namespace {

std::string limit_message(std::string_view head, uint64_t value, std::string_view unit, uint64_t limit) {
    std::string m(head);
    m += " (";
    append_uint(m, value);
    m += unit;
    m += "; maximum is ";
    append_uint(m, limit);
    m += ")";
    return m;
}

}  // namespace

Failure string_budget_message(uint64_t bytes, uint64_t limit, bool in_run) {
    return model::budget_failure("string size", bytes, " bytes", limit, in_run);
}
Failure array_budget_message(uint64_t count, uint64_t limit, bool in_run) {
    return model::budget_failure("array element", count, "", limit, in_run);
}
Failure cell_budget_message(uint64_t count, uint64_t limit) {
    return model::budget_failure("cell count", count, "", limit, true);
}
Failure memory_budget_message(uint64_t bytes, uint64_t limit, bool in_run) {
    return model::budget_failure("memory", bytes, " bytes", limit, in_run);
}

namespace {

// A record field's node in its map, beside its name and value.
constexpr uint64_t kRecordFieldBytes = 64;

// The heap bytes a value holds beyond its own Variant: a text's characters, a list's elements
// (each a Variant, with what they hold), a record's fields. The walk uses an explicit list, as
// values may nest deeply.
uint64_t heap_bytes(const types::Variant& value) {
    uint64_t total = 0;
    std::vector<const types::Variant*> pending{&value};
    while (!pending.empty()) {
        const types::Variant& v = *pending.back();
        pending.pop_back();
        switch (v.tag()) {
            case types::Tag::Str: total += sizeof(std::string) + v.as_str().size(); break;
            case types::Tag::Array:
                total += sizeof(types::VariantList) + v.as_array().size() * sizeof(types::Variant);
                for (const auto& e : v.as_array())
                    if (e.is_str() || e.is_array() || e.is_vba_array() || e.is_record()) pending.push_back(&e);
                break;
            case types::Tag::VbaArray:
                total += sizeof(types::VbaArray) + v.as_vba_array().elements.size() * sizeof(types::Variant) +
                         v.as_vba_array().bounds.size() * sizeof(types::ArrayBound);
                for (const auto& e : v.as_vba_array().elements)
                    if (e.is_str() || e.is_array() || e.is_vba_array() || e.is_record()) pending.push_back(&e);
                break;
            case types::Tag::Record:
                for (const auto& [name, field] : v.as_record()) {
                    total += kRecordFieldBytes + name.size() + sizeof(types::Variant);
                    pending.push_back(&field);
                }
                break;
            default: break;
        }
    }
    return total;
}

// Bytes stored between two measurements of what the run holds: an eighth of the budget, at
// most 64 MiB, so that a measurement (a walk over every value) costs little against the
// stores that asked for it.
uint64_t measure_interval(uint64_t limit) { return std::clamp<uint64_t>(limit / 8, 1, uint64_t(64) << 20); }

}  // namespace

Status Interpreter::instruction_limit_failure() const {
    return fail(FailureCode::Budget, limit_message("BUDGET: VBA instruction limit exceeded", counters.instruction_count, "",
                              *budgets.max_instructions));
}

Status Interpreter::stop_failure() const { return fail(counters.stop.failure()); }

void Interpreter::arm_stop_signal() {
    counters.stop = StopSignal(counters.cancellation.get(), counters.deadline, counters.interrupt, kRunCanceled, kRunTimeout);
    counters.stop.on_poll = counters.poll_hook;
}

Status Vm::check_sized_value_budget(const types::Variant& value) const {
    using types::Tag;
    const auto& b = budgets;
    const bool in_run = wb.limits().in_run;
    // Checks one value's own size and adds the bytes it holds of its own (heap_bytes counts the
    // same); containers are walked below.
    uint64_t bytes = 0;
    auto check_one = [&](const types::Variant& v) -> Status {
        switch (v.tag()) {
            case Tag::Str:
                if (b.max_string_bytes && v.as_str().size() > *b.max_string_bytes)
                    return fail(string_budget_message(v.as_str().size(), *b.max_string_bytes, in_run));
                bytes += sizeof(std::string) + v.as_str().size();
                return {};
            case Tag::Array:
                if (b.max_array_elements && v.as_array().size() > *b.max_array_elements)
                    return fail(array_budget_message(v.as_array().size(), *b.max_array_elements, in_run));
                bytes += sizeof(types::VariantList) + v.as_array().size() * sizeof(types::Variant);
                return {};
            case Tag::VbaArray:
                if (b.max_array_elements && v.as_vba_array().elements.size() > *b.max_array_elements)
                    return fail(array_budget_message(v.as_vba_array().elements.size(), *b.max_array_elements, in_run));
                bytes += sizeof(types::VbaArray) + v.as_vba_array().elements.size() * sizeof(types::Variant) +
                         v.as_vba_array().bounds.size() * sizeof(types::ArrayBound);
                return {};
            default:
                return {};
        }
    };
    auto is_container = [](const types::Variant& v) {
        return v.is_array() || v.is_vba_array() || v.is_record();
    };
    if (auto r = check_one(value); !r) return r;
    if (!is_container(value)) return note_memory(bytes);

    // Depth-first, in element order, with an explicit work list: a value nested a million
    // levels deep is checked without native recursion. A frame walks one list or one record.
    // A long walk stops with the run.
    struct Frame {
        const types::VariantList* list = nullptr;
        size_t i = 0;
        const types::Record* rec = nullptr;
        types::Record::const_iterator it{};
    };
    auto frame_for = [](const types::Variant& v) {
        Frame f;
        if (v.is_array()) f.list = &v.as_array();
        else if (v.is_vba_array()) f.list = &v.as_vba_array().elements;
        else { f.rec = &v.as_record(); f.it = f.rec->begin(); }
        return f;
    };
    std::vector<Frame> stack;
    stack.push_back(frame_for(value));
    uint64_t seen = 0;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const types::Variant* next = nullptr;
        if (f.list) {
            if (f.i < f.list->size()) next = &(*f.list)[f.i++];
        } else if (f.it != f.rec->end()) {
            bytes += kRecordFieldBytes + f.it->first.size() + sizeof(types::Variant);
            next = &f.it->second;
            ++f.it;
        }
        if (!next) { stack.pop_back(); continue; }
        if (++seen % kCellsPerStopUnit == 0 && stop_requested()) return stop_status();
        if (auto r = check_one(*next); !r) return r;
        if (is_container(*next)) stack.push_back(frame_for(*next));  // f may dangle from here on
    }
    return note_memory(bytes);
}

Status Vm::check_memory_for(uint64_t bytes) const {
    if (budgets.max_memory_bytes && bytes > *budgets.max_memory_bytes)
        return fail(memory_budget_message(bytes, *budgets.max_memory_bytes, wb.limits().in_run));
    return {};
}

Status Vm::note_memory(uint64_t bytes) const {
    if (!budgets.max_memory_bytes) return {};
    const uint64_t limit = *budgets.max_memory_bytes;
    KV_TRY(check_memory_for(bytes));
    counters.memory_since_measure += bytes;
    if (counters.memory_since_measure < measure_interval(limit)) return {};
    counters.memory_since_measure = 0;
    const uint64_t held = held_memory() + bytes;
    if (held > limit) return fail(memory_budget_message(held, limit, wb.limits().in_run));
    return {};
}

uint64_t Vm::held_memory() const {
    const Interpreter& in = interpreter();
    uint64_t total = 0;
    auto value = [&](const types::Variant& v) { total += sizeof(types::Variant) + heap_bytes(v); };
    auto locals = [&](const Locals& l) {
        for (const auto& [name, v] : l.values) {
            total += name.size();
            value(v);
        }
    };
    locals(in.vars.top_level);
    for (const auto& [key, v] : in.vars.constants) value(v);
    for (const auto& [key, v] : in.vars.module_values) value(v);
    for (const auto& [key, v] : in.vars.static_values) value(v);
    for (const CallFrame& f : in.calls.call_frames) locals(f.locals);
    auto item = [&](const CollectionValue& c) {
        if (const auto* v = std::get_if<types::Variant>(&c.v)) value(*v);
        else total += sizeof(ObjectRef);
    };
    for (const auto& [id, c] : in.heaps.collections)
        for (const CollectionEntry& e : c.entries) {
            total += sizeof(CollectionEntry) + (e.key ? e.key->size() : 0);
            item(e.value);
        }
    for (const auto& [id, d] : in.heaps.dictionaries)
        for (const DictionaryEntry& e : d.entries) {
            total += sizeof(DictionaryEntry) + e.key.size();
            item(e.value);
            value(e.given_key);
        }
    for (const auto& [id, inst] : in.heaps.class_instances) {
        for (const auto& [name, v] : inst.values) value(v);
        for (const auto& [key, v] : inst.static_values) value(v);
    }
    return total;
}

Status Interpreter::check_collection_capacity(std::optional<size_t> limit, size_t count) {
    if (limit && count >= *limit)
        return fail(FailureCode::Budget, limit_message("BUDGET: VBA Collection element limit exceeded", uint64_t(count) + 1, "", *limit));
    return {};
}

Status Interpreter::check_call_depth() const {
    size_t depth = calls.call_frames.size();
    if (budgets.max_call_depth && depth >= *budgets.max_call_depth)
        return fail(FailureCode::Budget, limit_message("BUDGET: VBA call depth limit exceeded", uint64_t(depth) + 1, "",
                                  *budgets.max_call_depth));
    return {};
}

Status Interpreter::check_cell_budget() const {
    if (!budgets.max_cells) return {};
    uint64_t total = 0;
    if (!wb.stored_cells_within(*budgets.max_cells, total)) return fail(cell_budget_message(total, *budgets.max_cells));
    return {};
}

}  // namespace korvane::vm
