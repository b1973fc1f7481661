// Worksheet_Change dispatch after a range write. A write to the active sheet during an
// event-running entry (the retained program holds a handler) runs the handler with the
// written rectangle as Target. Writes made while a handler runs are queued (at most 64) and
// replayed in order after it; one chain runs at most 64 handlers.
//
// Inside a running macro the handler is a nested call of the current run: a new frame on the
// call stack (counted against the call depth) holding only Target, instruction counting and
// the run's outputs continuing. The interrupted procedure keeps its frames, locals and error
// mode. Outside a running macro (a direct run) the handler is an entry run.
//
// In a run of several modules with events, each sheet has its own handler: the Worksheet_Change
// of the module named by the sheet's code name, run for writes to that sheet whichever is active.
#include "base/unicode.hpp"
#include "vm/interp_internal.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

namespace {

constexpr size_t kMaxQueuedChanges = 64;
constexpr uint32_t kMaxChainDispatches = 64;

bool is_handler_name(std::string_view name) { return unicode::ascii_iequal(name, "worksheet_change"); }

std::string target_text(const Rect& r) {
    return model::column_letters(r.first_col) + std::to_string(r.first_row) + ":" + model::column_letters(r.last_col) +
           std::to_string(r.last_row);
}

}  // namespace

Status Interpreter::dispatch_worksheet_change_after_range_write(std::string_view key, const Rect& rect) {
    if (events.sheet_switch_depth > 0 || !events.enabled) return {};
    if (events.module_handlers) return dispatch_module_worksheet_change(key, rect);
    if (key != wb.active() || !program.retained_program) return {};
    bool has_handler = false;
    for (const auto& s : program.retained_program->subs) has_handler = has_handler || is_handler_name(s.name);
    if (!has_handler) return {};
    if (events.handler_running != 0) {
        if (events.change_queue.size() >= kMaxQueuedChanges)
            return fail("Worksheet_Change event chain exceeded " + std::to_string(kMaxQueuedChanges) +
                        " queued changes");
        events.change_queue.push_back(rect);
        return {};
    }
    // The handler runs from the retained program itself: holding the shared pointer keeps it
    // alive for the dispatch without copying it.
    std::shared_ptr<const parser::ast::Program> prog = program.retained_program;
    bool opened = !events.dispatch_chain_open;
    if (opened) {
        events.dispatch_chain_open = true;
        events.dispatch_count = 1;
    }
    auto r = run_worksheet_change(*prog, target_text(rect));
    if (opened) {
        events.dispatch_chain_open = false;
        events.change_queue.clear();
    }
    if (!r) return fail(std::move(r.error()));
    return {};
}

namespace {

// The Worksheet_Change of the module that a sheet's code name names, or null.
const parser::ast::SubDef* sheet_module_handler(const Interpreter& vm, std::string_view key) {
    const model::Sheet* s = vm.wb.sheet(key);
    if (!s || !s->code_name || vm.program.module_procedures.empty()) return nullptr;
    auto m = vm.program.module_procedures.find(unicode::ascii_lower(*s->code_name));
    if (m == vm.program.module_procedures.end()) return nullptr;
    auto h = m->second.subs.find("worksheet_change");
    return h == m->second.subs.end() ? nullptr : h->second.get();
}

}  // namespace

Status Interpreter::dispatch_module_worksheet_change(std::string_view key, const Rect& rect) {
    const parser::ast::SubDef* handler = sheet_module_handler(*this, key);
    if (!handler || calls.call_frames.empty()) return {};
    if (events.handler_running != 0) {
        if (events.module_change_queue.size() >= kMaxQueuedChanges)
            return fail("Worksheet_Change event chain exceeded " + std::to_string(kMaxQueuedChanges) +
                        " queued changes");
        events.module_change_queue.emplace_back(std::string(key), rect);
        return {};
    }
    std::deque<std::pair<std::string, Rect>> pending{{std::string(key), rect}};
    uint32_t dispatched = 0;
    Status r;
    while (r && !pending.empty()) {
        auto [sheet, target] = std::move(pending.front());
        pending.pop_front();
        const parser::ast::SubDef* def = sheet_module_handler(*this, sheet);
        if (!def) continue;
        if (++dispatched > kMaxChainDispatches) {
            r = fail("Worksheet_Change event chain exceeded " + std::to_string(kMaxChainDispatches) + " dispatches");
            break;
        }
        if (def->params.size() != 1 || def->param_types.size() != 1 || !def->param_types[0] ||
            !unicode::ascii_iequal(*def->param_types[0], "range")) {
            r = fail("event 'Worksheet_Change' requires exactly one parameter declared As Range");
            break;
        }
        std::vector<ObjectRef> args{ObjectRef{ObjectRef::Range{RangeRef::single(sheet, target)}}};
        auto saved_span = calls.current_span;
        events.handler_running = 1;
        try {
            r = call_sub_def_objects(*def, args);
        } catch (...) {
            events.handler_running = 0;
            events.module_change_queue.clear();
            throw;
        }
        events.handler_running = 0;
        calls.current_span = saved_span;
        for (auto& q : events.module_change_queue) pending.push_back(std::move(q));
        events.module_change_queue.clear();
    }
    return r;
}

Result<bool> Interpreter::run_worksheet_change(const parser::ast::Program& prog, std::string_view target) {
    if (!events.enabled || events.handler_running != 0) return false;
    const parser::ast::SubDef* handler = nullptr;
    int count = 0;
    for (const auto& s : prog.subs)
        if (is_handler_name(s.name)) {
            ++count;
            handler = &s;
        }
    if (count == 0) return fail("event 'Worksheet_Change' not found");
    if (count > 1) return fail("duplicate event 'Worksheet_Change' in one module — dispatch order is ambiguous");
    if (handler->params.size() != 1 || handler->param_types.size() != 1 || !handler->param_types[0] ||
        !unicode::ascii_iequal(*handler->param_types[0], "range"))
        return fail("event 'Worksheet_Change' requires exactly one parameter declared As Range");
    auto addr = wb.resolve_range_addr(target);
    if (!addr || addr->first.row < 1 || addr->first.row > model::kMaxRows || addr->first.col < 1 ||
        addr->first.col > model::kMaxCols)
        return fail("Worksheet_Change: invalid target range '" + std::string(target) + "'");
    Rect rect{addr->first.row, addr->first.col, addr->second.row, addr->second.col};
    std::vector<ObjectRef> args{ObjectRef{ObjectRef::Range{RangeRef::single(std::string(wb.active()), rect)}}};

    Status r;
    events.handler_running = 1;
    if (!calls.call_frames.empty()) {
        // Nested call: the loaded Sub table's definition when it is this handler, else the
        // program's own.
        const parser::ast::SubDef* def = handler;
        if (auto it = program.subs.find("worksheet_change"); it != program.subs.end()) def = it->second.get();
        auto saved_span = calls.current_span;
        try {
            r = call_sub_def_objects(*def, args);
        } catch (...) {
            events.handler_running = 0;
            throw;
        }
        calls.current_span = saved_span;
    } else {
        try {
            r = run_sub_with_objects(prog, handler->name, &args);
        } catch (...) {
            events.handler_running = 0;
            throw;
        }
    }
    events.handler_running = 0;
    if (!r) {
        events.change_queue.clear();
        return fail(std::move(r.error()));
    }
    while (!events.change_queue.empty()) {
        Rect next = events.change_queue.front();
        events.change_queue.pop_front();
        if (events.dispatch_count >= kMaxChainDispatches) {
            events.change_queue.clear();
            return fail("Worksheet_Change event chain exceeded " + std::to_string(kMaxChainDispatches) +
                        " dispatches");
        }
        ++events.dispatch_count;
        auto inner = run_worksheet_change(prog, target_text(next));
        if (!inner) {
            events.change_queue.clear();
            return fail(std::move(inner.error()));
        }
    }
    return true;
}

}  // namespace korvane::vm
