// Entry runs: the per-run resets, loading, the call of the entry Sub, the failure capture;
// the multi-module run; the event-enabled run with Workbook_Open; explicit event dispatch.
#include <pthread.h>

#include <exception>

#include "parser/entry_points.hpp"
#include "vm/interp_internal.hpp"
#include "vm/program_loading.hpp"

namespace korvane::vm {

using parser::ast::Program;
using namespace detail;

namespace {

void clear_append_cursors(Interpreter& vm) {
    for (const auto& key : vm.wb.order())
        if (auto* s = vm.wb.sheet_mut(key)) s->content.append_cursor.reset();
}

void reset_trace(Interpreter& vm) {
    vm.out.trace_events.clear();
    vm.out.trace_bytes = 0;
    vm.out.trace_limit_reached = false;
}

void reset_err(Interpreter& vm) {
    vm.err.clear();
    vm.err.pending_raise.reset();
    vm.heaps.termination_failure.reset();
}

// Resets shared by both entry runs after their own first steps; then the leftover variable
// table is checked against the budgets.
Status common_resets(Interpreter& vm) {
    vm.out.msgbox.clear();
    vm.out.msgbox_bytes = 0;
    vm.out.msgbox_truncated = false;
    vm.err.resolution_failure.reset();
    vm.err.failure_category = FailureCategory::None;
    vm.err.argument_failure.reset();
    vm.err.last_failure.reset();
    reset_trace(vm);
    reset_err(vm);
    vm.counters.instruction_count = 0;
    vm.arm_stop_signal();
    vm.wsf_caches.clear();
    for (const auto& [_, v] : vm.vars.top_level.values) KV_TRY(vm.check_variant_budget(v));
    vm.calls.call_frames.clear();
    vm.calls.pending_exit = ExitKind::None;
    vm.calls.pending_goto.reset();
    return {};
}

void clear_debug_output(Interpreter& vm) {
    vm.out.debug_output.clear();
    vm.out.debug_output_bytes = 0;
    vm.out.debug_output_truncated = false;
    vm.out.debug_line_open = false;
}

// Calls, blocks and expressions recurse on the native stack. How much one level takes differs
// widely between optimised and sanitizer builds, and the caller's thread may have a small
// stack, so the entry call runs on a thread of its own whose stack holds the call-depth
// budget's 256 frames with nested expressions in every build; the caller waits for it. Only
// touched pages are committed. Without a thread the call runs here, guarded by the stack test.
constexpr size_t kRunStackBytes = size_t{64} << 20;

struct EntryJob {
    Interpreter* vm;
    const parser::ast::SubDef* def;
    const std::vector<ObjectRef>* objects;  // object arguments, or none
    Status result;
    std::exception_ptr error;
};

Status call_with(Interpreter& vm, const parser::ast::SubDef& def, const std::vector<ObjectRef>* objects) {
    // Code that does not know the interpreter (cell walks of formulas, the model's long edits)
    // stops with the run through the thread's stop signal.
    StopScope scope(&vm.counters.stop);
    return objects ? vm.call_sub_def_objects(def, *objects) : vm.call_sub_def(def, {});
}

void* run_entry_job(void* arg) {
    auto* job = static_cast<EntryJob*>(arg);
    try {
        job->result = call_with(*job->vm, *job->def, job->objects);
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

Status call_on_large_stack(Interpreter& vm, const parser::ast::SubDef& def, const std::vector<ObjectRef>* objects) {
    EntryJob job{&vm, &def, objects, {}, nullptr};
    pthread_attr_t attr;
    bool started = false;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, kRunStackBytes) == 0)
            started = pthread_create(&thread, &attr, run_entry_job, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) return call_with(vm, def, objects);
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return std::move(job.result);
}

Status call_entry(Interpreter& vm, const parser::ast::SubDef& def, const std::vector<ObjectRef>* objects = nullptr) {
    // A nested run (an event handler inside a run) is already on the run's thread.
    Status r = vm.calls.call_frames.empty() ? call_on_large_stack(vm, def, objects) : call_with(vm, def, objects);
    vm.capture_runtime_failure(r);
    // Class_Terminate failures of the closing reclamation are not reported. What the run's
    // worksheet functions kept is let go.
    if (vm.calls.call_frames.empty()) {
        vm.wsf_caches.clear();
        vm.reclaim_unreachable_collections();
        vm.heaps.termination_failure.reset();
        // The outermost run brings the formulas up to date with what it wrote (a failed run
        // leaves them as last computed: its failure is what it reports).
        if (r) {
            StopScope scope(&vm.counters.stop);
            r = vm.settle_formulas_after_run();
            vm.capture_runtime_failure(r);
        }
    }
    return r;
}

// The Sub that an entry name denotes in a project of several modules, as the macro list shows
// them: "Module1.Main" names the Sub of that module; a plain "Main" the one Public Sub of that
// name in a standard module (a Private one when no module has a Public one). Two or more are
// the ambiguous-name failure. Document modules' Subs are reached through their module's name only.
Result<const parser::ast::SubDef*> multi_module_entry(const Interpreter& vm,
                                                      const std::vector<std::pair<std::string, Program>>& work,
                                                      std::string_view entry) {
    const std::string wanted = ascii_lower(entry);
    const parser::ast::SubDef* found = nullptr;
    if (wanted.find('.') != std::string::npos) {
        parser::Project project;
        for (const auto& [name, prog] : work) project.push_back({name, &prog});
        found = parser::resolve_entrypoint(project, wanted);
    } else {
        std::vector<const parser::ast::SubDef*> publics, privates;
        for (const auto& [name, p] : work) {
            if (p.is_class || is_document_module(vm, name)) continue;
            for (const auto& s : p.subs)
                if (s.name == wanted) (s.access == parser::ast::Visibility::Private ? privates : publics).push_back(&s);
        }
        const auto& pick = publics.empty() ? privates : publics;
        if (pick.size() > 1) return fail(ambiguous_name(entry));
        if (!pick.empty()) found = pick.front();
    }
    if (!found) return fail(FailureCode::UnknownProcedure, "Sub '" + std::string(entry) + "' not found");
    return found;
}

// Marks the workbook's edits as a run's for the scope's life, so that budget refusals name
// VBA; a nested run (an event handler) leaves the mark as it found it.
class RunEdits {
public:
    explicit RunEdits(Interpreter& vm) : limits_(vm.wb.limits()), saved_(limits_.in_run) { limits_.in_run = true; }
    ~RunEdits() { limits_.in_run = saved_; }
    RunEdits(const RunEdits&) = delete;
    RunEdits& operator=(const RunEdits&) = delete;

private:
    model::RectLimits& limits_;
    bool saved_;
};

}  // namespace

Status Interpreter::run_sub(const Program& program, std::string_view entry) { return run_sub_with_objects(program, entry, nullptr); }

Status Interpreter::run_sub_with_objects(const Program& program, std::string_view entry, const std::vector<ObjectRef>* objects) {
    RunEdits run(*this);
    clear_append_cursors(*this);
    clear_debug_output(*this);
    KV_TRY(common_resets(*this));
    KV_TRY(load_single_module(*this, program));
    KV_TRY(validate_and_bind_implements());
    auto it = this->program.subs.find(ascii_lower(entry));
    if (it == this->program.subs.end()) return fail(FailureCode::UnknownProcedure, "Sub '" + std::string(entry) + "' not found");
    auto def = it->second;
    return call_entry(*this, *def, objects);
}

Status Interpreter::run_sub_multi(const std::vector<std::pair<std::string, Program>>& modules, std::string_view entry) {
    RunEdits run(*this);
    clear_append_cursors(*this);
    err.failure_category = FailureCategory::None;
    KV_TRY(check_module_collisions(modules));
    // The Debug.Print output is emptied as run_sub does: a run describes only itself.
    clear_debug_output(*this);
    KV_TRY(common_resets(*this));
    std::vector<std::pair<std::string, Program>> work;
    work.reserve(modules.size());
    for (const auto& [name, prog] : modules) {
        std::string lower = ascii_lower(name);
        Program p = prog;
        p.module_display_name = name;
        p.module_name = lower;
        for (auto& s : p.subs) s.module = lower;
        for (auto& f : p.funcs) f.module = lower;
        // Property procedures run in their module too: a class's Property Get reads its own
        // constants, not those of the module whose code called it.
        for (auto& pr : p.properties) pr.module = lower;
        work.emplace_back(lower, std::move(p));
    }
    KV_TRY(load_several_modules(*this, work));
    KV_TRY(validate_and_bind_implements());
    KV_ASSIGN(found, multi_module_entry(*this, work, entry));
    // The definition that the module's Sub table holds is the one that runs (it outlives `work`).
    std::shared_ptr<const parser::ast::SubDef> def;
    if (auto m = this->program.module_procedures.find(found->module.value_or(std::string()));
        m != this->program.module_procedures.end())
        if (auto s = m->second.subs.find(found->name); s != m->second.subs.end() && s->second->module == found->module)
            def = s->second;
    if (!def) def = std::make_shared<const parser::ast::SubDef>(*found);
    return call_entry(*this, *def);
}

Status Interpreter::run_sub_multi_with_events(const std::vector<std::pair<std::string, Program>>& modules,
                                              std::string_view entry) {
    if (wb.source_path) KV_TRY(wb.load_sheet_code_names(*wb.source_path));
    const bool saved = events.module_handlers;
    events.module_handlers = true;
    events.module_change_queue.clear();
    Status r = run_sub_multi(modules, entry);
    events.module_handlers = saved;
    events.module_change_queue.clear();
    return r;
}

Status Interpreter::run_sub_with_events(const Program& program, std::string_view entry) {
    if (wb.source_path) KV_TRY(wb.load_sheet_code_names(*wb.source_path));
    auto saved = std::move(this->program.retained_program);
    this->program.retained_program = std::make_shared<const Program>(program);
    Status r;
    bool has_open = false;
    for (const auto& s : program.subs) has_open = has_open || ascii_iequal(s.name, "workbook_open");
    if (has_open) {
        auto ev = run_event(program, "Workbook_Open");
        if (!ev) r = fail(std::move(ev.error()));
    }
    if (r) r = run_sub(program, entry);
    this->program.retained_program = std::move(saved);
    return r;
}

Result<bool> Interpreter::run_event(const Program& program, std::string_view event) {
    if (!events.enabled || events.handler_running != 0) return false;
    std::string given(event);
    auto b = event.find_first_not_of(" \t\r\n\f\v");
    auto e = event.find_last_not_of(" \t\r\n\f\v");
    std::string_view trimmed = b == std::string_view::npos ? std::string_view() : event.substr(b, e - b + 1);
    if (trimmed.empty()) return fail("event name cannot be empty");
    std::string lower = ascii_lower(trimmed);
    static constexpr std::string_view kEvents[] = {"workbook_open", "workbook_beforeclose", "worksheet_change",
                                                   "worksheet_calculate", "worksheet_selectionchange"};
    if (std::find(std::begin(kEvents), std::end(kEvents), lower) == std::end(kEvents))
        return fail("unsupported event '" + given +
                    "': explicit event dispatch supports Workbook_Open, Workbook_BeforeClose, Worksheet_Change, "
                    "Worksheet_Calculate, and Worksheet_SelectionChange");
    const parser::ast::SubDef* handler = nullptr;
    int count = 0;
    for (const auto& s : program.subs)
        if (ascii_iequal(s.name, lower)) {
            ++count;
            handler = &s;
        }
    if (count >= 2) return fail("duplicate event '" + given + "' in one module — dispatch order is ambiguous");
    if (count == 0) return fail("event '" + given + "' not found");
    if (!handler->params.empty())
        return fail(FailureCode::NotImplemented, "event '" + given + "' requires arguments; Target binding is not implemented");
    events.handler_running = 1;
    Status r = run_sub(program, lower);
    events.handler_running = 0;
    if (!r) return fail(std::move(r.error()));
    return true;
}

}  // namespace korvane::vm
