// Budgets, deadline and cancellation: the run's stop signal, the size checks of values about to
// be stored, and the call-depth, Collection and cell checks that the statement loop and the
// call services perform.
#include <limits>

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

Failure string_budget_message(uint64_t bytes, uint64_t limit) {
    return Failure(limit_message("BUDGET: VBA string size limit exceeded", bytes, " bytes", limit), FailureCode::Budget);
}
Failure array_budget_message(uint64_t count, uint64_t limit) {
    return Failure(limit_message("BUDGET: VBA array element limit exceeded", count, "", limit), FailureCode::Budget);
}
Failure cell_budget_message(uint64_t count, uint64_t limit) {
    return Failure(limit_message("BUDGET: VBA cell count limit exceeded", count, "", limit), FailureCode::Budget);
}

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
    // Checks one value's own size; containers are walked below.
    auto check_one = [&](const types::Variant& v) -> Status {
        switch (v.tag()) {
            case Tag::Str:
                if (b.max_string_bytes && v.as_str().size() > *b.max_string_bytes)
                    return fail(string_budget_message(v.as_str().size(), *b.max_string_bytes));
                return {};
            case Tag::Array:
                if (b.max_array_elements && v.as_array().size() > *b.max_array_elements)
                    return fail(array_budget_message(v.as_array().size(), *b.max_array_elements));
                return {};
            case Tag::VbaArray:
                if (b.max_array_elements && v.as_vba_array().elements.size() > *b.max_array_elements)
                    return fail(array_budget_message(v.as_vba_array().elements.size(), *b.max_array_elements));
                return {};
            default:
                return {};
        }
    };
    auto is_container = [](const types::Variant& v) {
        return v.is_array() || v.is_vba_array() || v.is_record();
    };
    if (auto r = check_one(value); !r) return r;
    if (!is_container(value)) return {};

    // Depth-first, in element order, with an explicit work list: a value nested a million
    // levels deep is checked without native recursion. A frame walks one list or one record.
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
    while (!stack.empty()) {
        Frame& f = stack.back();
        const types::Variant* next = nullptr;
        if (f.list) {
            if (f.i < f.list->size()) next = &(*f.list)[f.i++];
        } else if (f.it != f.rec->end()) {
            next = &f.it->second;
            ++f.it;
        }
        if (!next) { stack.pop_back(); continue; }
        if (auto r = check_one(*next); !r) return r;
        if (is_container(*next)) stack.push_back(frame_for(*next));  // f may dangle from here on
    }
    return {};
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
