// The statement loop: the wrapper run around every statement (Exit skip, instruction count,
// position, trace, ByRef aliases, cell budget, deferred failures, On Error Resume Next), the
// statement switch, the block rule and the procedure body runner; and the output and policy
// statements.
#include <algorithm>
#include "base/utf8.hpp"
#include "vm/interp_internal.hpp"
#include "vm/objects.hpp"
#include "vm/range_statements.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

using parser::ast::Stmt;
using parser::ast::SpannedStmt;
using parser::ast::Body;
using types::Variant;
using namespace detail;

namespace {

// A deadline or a cancellation ends the run: no On Error handler takes it (a deadline the macro
// could catch would bound nothing).
bool ends_the_run(const Failure& f) { return f.is(FailureCode::Timeout) || f.is(FailureCode::Canceled); }
bool exempt_from_resume_next(const Failure& f) {
    return f.is(FailureCode::Budget) || f.is(FailureCode::Security) || ends_the_run(f);
}

// The first top-level Label of that name.
std::optional<size_t> find_label(const Body& body, const std::string& label) {
    for (size_t i = 0; i < body.size(); ++i)
        if (auto* l = body[i].stmt.get_if<Stmt::Label>(); l && l->label == label) return i;
    return std::nullopt;
}

// Spc(n), Tab(n) or Tab alone ('s', 't', 'z') in a Debug.Print line: n spaces; spaces up to
// column n (counting from 1, the text a line left open by the last Debug.Print included), or
// column n of a new line when the line is past it; the next print zone.
[[gnu::noinline]] Status lay_out_debug_line(Interpreter& vm, std::string& line, char kind, const Variant& v) {
    if (kind == 'z') {
        line += '\t';
        return {};
    }
    KV_ASSIGN(n, to_f64(v));
    // Text nobody reads wider than this: the bound keeps Spc(1E9) from filling memory.
    constexpr double kWidest = 32767;
    const size_t count = size_t(std::clamp(std::floor(n), 0.0, kWidest));
    if (kind == 's') {
        line.append(count, ' ');
        return {};
    }
    const size_t column = std::max<size_t>(count, 1);
    const bool open = vm.out.debug_line_open && !vm.out.debug_output.empty();
    const size_t at = (open ? utf8::count(vm.out.debug_output.back()) : 0) + utf8::count(line) + 1;
    if (at > column) {
        vm.record_debug_output(std::move(line));
        line.assign(column - 1, ' ');
    } else {
        line.append(column - at, ' ');
    }
    return {};
}

// The statement switch. The statement loop runs it inline; exec_stmt_inner is the same switch
// for callers that run a statement without the wrapper.
[[gnu::always_inline]] inline Status dispatch_stmt(Interpreter& vm, const Stmt& s) {
    using K = parser::ast::StmtKind;
    switch (s.kind()) {
        // Output and policy statements.
        case K::DebugPrint: {
            const auto& print = s.as<Stmt::DebugPrint>();
            std::string line;
            for (size_t i = 0; i < print.items.size(); ++i) {
                KV_ASSIGN(v, vm.eval_expr(print.items[i]));
                if (print.kinds[i] == 'v') append_vba_text(line, v);
                else KV_TRY(lay_out_debug_line(vm, line, print.kinds[i], v));
                if (print.separators[i] == ',') line += '\t';
            }
            const bool keep_open = !print.separators.empty() && print.separators.back() != '\0';
            vm.record_debug_output(std::move(line), keep_open);
            return {};
        }
        case K::DebugAssert: {
            KV_ASSIGN(v, vm.eval_expr(s.as<Stmt::DebugAssert>().condition));
            if (!is_truthy(v) && vm.modes.debug_assert_error) return fail("Debug.Assert failed");
            return {};
        }
        case K::MsgBox: {
            KV_ASSIGN(v, vm.eval_expr(s.as<Stmt::MsgBox>().prompt));
            return vm.show_msgbox(v);
        }
        case K::NamesAdd: return detail::exec_names_add(vm, s.as<Stmt::NamesAdd>().args);
        case K::BareMemberCall: return bare_member_call(vm, s.as<Stmt::BareMemberCall>());
        case K::Unsupported: {
            return vm.run_unsupported(s.as<Stmt::Unsupported>());
        }
        case K::NoOp: return {};
        case K::Label: {
            // A numbered line (10 x = 1) is what Erl reports once an error follows it.
            const std::string& label = s.as<Stmt::Label>().label;
            if (!label.empty() && label.size() <= 9 && std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; }))
                vm.calls.last_line_number = std::stoll(label);
            return {};
        }

        // Control flow, error handling and calls.
        case K::For:
        case K::ForEach:
        case K::If:
        case K::DoLoop:
        case K::SelectCase:
        case K::ExitFor:
        case K::ExitDo:
        case K::ExitSub:
        case K::ExitFunction:
        case K::OnError:
        case K::OnErrorGoTo:
        case K::ErrClear:
        case K::ErrRaise:
        case K::GoTo:
        case K::Resume:
        case K::Call:
        case K::MethodCall:
        case K::Block:
        case K::With:
        case K::WithMemberAssign: return exec_control(vm, s);

        // Declarations and assignments.
        case K::Assign:
        case K::SetObject:
        case K::SetProperty:
        case K::LetProperty:
        case K::SetArrayElement:
        case K::Static:
        case K::Dim:
        case K::DimArray:
        case K::ReDim:
        case K::ArrayElementAssign:
        case K::Erase:
        case K::MemberAssign:
        case K::DimRecord:
        case K::DimObject:
        case K::DimObjectArray:
        case K::RecordFieldAssign:
        case K::RecordArrayFieldAssign:
        case K::ObjectAssign:
        case K::ObjectCall: return exec_declaration(vm, s);

        // Range and cell statements.
        case K::CellsWrite:
        case K::RangeWrite:
        case K::RangeOffsetWrite:
        case K::SheetCellsWrite:
        case K::SheetRangeWrite:
        case K::RangeClear:
        case K::RangeAutoFilter:
        case K::RangeName:
        case K::RangeCopy:
        case K::ObjectRangeCopy:
        case K::RangePaste:
        case K::SheetPaste:
        case K::RangeDelete:
        case K::RangeInsert:
        case K::RowsColumnsDelete:
        case K::RowsColumnsInsert:
        case K::RangeSort: return exec_range_statement(vm, s);

        // Sheet, application and collection statements.
        case K::SetCalculation:
        case K::SetApplicationProperty: return exec_application_statement(vm, s);
        case K::CollectionAdd: return exec_collection_add(vm, s.as<Stmt::CollectionAdd>());
        case K::CollectionRemove: return exec_collection_remove(vm, s.as<Stmt::CollectionRemove>());
        case K::SheetProtect:
        case K::SheetPropertySet:
        case K::SheetActivate:
        case K::WithSheet:
        case K::SheetsAdd:
        case K::SheetDelete:
        case K::SheetCopy: return exec_sheet_statement(vm, s);
    }
    throw InternalFailure("exec_stmt_inner: unknown statement kind");
}

}  // namespace

Status Interpreter::exec_stmt(const SpannedStmt& s) {
    // A pending Exit or GoTo skips every statement until its construct takes it.
    if (calls.pending_exit != ExitKind::None || calls.pending_goto) return {};
    for (;;) {
        Status r = exec_stmt_once(s);
        if (r) return r;
        // On Error GoTo: the handler runs here, while the failed statement (and the blocks
        // around it) wait, so that Resume Next continues after it and Resume runs it again.
        if (modes.diagnosis || calls.call_frames.empty()) return r;
        CallFrame& f = calls.call_frames.back();
        // An error in a running handler is not trapped here (it goes to the caller), until
        // On Error GoTo -1 or Resume ends the handler.
        if (!f.body || !f.error_mode.goto_label() || f.in_handler || ends_the_run(r.error())) return r;
        KV_ASSIGN(again, run_error_handler(r.error()));
        if (!again) return {};
    }
}

Result<bool> Interpreter::run_error_handler(const Failure& failure) {
    const size_t frame = calls.call_frames.size() - 1;
    const Body& body = *calls.call_frames[frame].body;
    std::string label = *calls.call_frames[frame].error_mode.goto_label();
    calls.call_frames[frame].error_mode = ErrorMode{};
    record_error(failure);
    auto at = find_label(body, label);
    if (!at) return fail("On Error GoTo: label '" + label + "' not found");

    calls.call_frames[frame].in_handler = true;
    calls.call_frames[frame].handler_label = label;
    Status r;
    for (size_t i = *at;;) {
        if (calls.pending_goto) {
            std::string target = std::move(*calls.pending_goto);
            calls.pending_goto.reset();
            auto to = find_label(body, target);
            if (!to) {
                r = fail("GoTo: label '" + target + "' not found");
                break;
            }
            i = *to;
        } else if (calls.pending_exit != ExitKind::None) {
            break;
        }
        if (i >= body.size()) {
            // The handler ran to the end of the procedure, which ends the procedure.
            calls.pending_exit = calls.call_frames[frame].body_exit;
            break;
        }
        r = exec_stmt(body[i++]);
        if (!r) break;
    }
    calls.call_frames[frame].in_handler = false;
    // A failure in the handler leaves the procedure: a handler that the handler enabled (On
    // Error GoTo without -1 first) does not take it.
    if (!r) calls.call_frames[frame].error_mode = ErrorMode{};
    KV_TRY(r);

    if (calls.pending_exit != ExitKind::Resume && calls.pending_exit != ExitKind::ResumeNext) return false;
    // Resume clears Err and arms the handler again for the statements that follow.
    const bool again = calls.pending_exit == ExitKind::Resume;
    calls.pending_exit = ExitKind::None;
    calls.call_frames[frame].error_mode = ErrorMode{ErrorMode::GoTo{std::move(label)}};
    err.number = 0;
    err.line = 0;
    err.help_context = 0;
    err.description.clear();
    err.source.clear();
    err.help_file.clear();
    // Resume label: the failed statement is left as Resume Next leaves it, then the procedure
    // goes on at the label, as a GoTo from there would.
    if (!calls.call_frames[frame].resume_label.empty()) {
        calls.pending_goto = std::move(calls.call_frames[frame].resume_label);
        calls.call_frames[frame].resume_label.clear();
    }
    return again;
}

Status Interpreter::exec_stmt_once(const SpannedStmt& s) {
    KV_TRY(count_step());
    KV_TRY(check_native_stack_if_deeper());
    calls.current_span = s.span;
    if (tracing()) record_trace("statement", s.span, "started");

    // ByRef aliases are refreshed before and written back after the statement; most frames
    // have none, and then no snapshot is made.
    std::optional<ByrefSnapshot> snap;
    if (!calls.call_frames.empty()) {
        const CallFrame& f = calls.call_frames.back();
        if (!f.byref_alias_map.empty() || !f.object_byref_alias_map.empty()) {
            sync_object_byref_aliases_from_targets();
            sync_byref_aliases_from_targets();
            snapshot_byref(calls.call_frames.back(), snap.emplace());
        }
    }

    Status r = dispatch_stmt(*this, s.stmt);
    // The stored-cell total is counted again only when some cell store may have grown since
    // the last count that passed.
    if (r && budgets.max_cells && !wb.stored_cells_known_within(*budgets.max_cells)) r = check_cell_budget();
    if (r && heaps.termination_failure) {
        r = fail(std::move(*heaps.termination_failure));
        heaps.termination_failure.reset();
    }
    if (snap) {
        Status w = reconcile_byref(*this, *snap);
        if (r && !w) r = std::move(w);
        Status wo = reconcile_object_byref(*this, *snap);
        if (r && !wo) r = std::move(wo);
    }
    if (r) return r;

    const Failure& failure = r.error();
    if (!modes.diagnosis && !exempt_from_resume_next(failure) && !calls.call_frames.empty() &&
        calls.call_frames.back().error_mode.is_resume_next()) {
        record_error(failure);
        return {};
    }
    if (tracing()) record_trace("failure", s.span, failure);
    return r;
}

Status Interpreter::exec_block(const Body& body) {
    for (size_t i = 0; i < body.size();) {
        KV_TRY(exec_stmt(body[i++]));
        if (calls.pending_goto) {
            // A GoTo to a label of this block (GoTo NextRow to a label just before Next, inside
            // the loop's body) goes on from there; any other label is looked for by the blocks
            // around this one, up to the procedure's body.
            auto at = find_label(body, *calls.pending_goto);
            if (!at) break;
            calls.pending_goto.reset();
            i = *at;
            continue;
        }
        if (calls.pending_exit != ExitKind::None) break;
    }
    return {};
}

Status Interpreter::exec_body(const Body& body, std::initializer_list<ExitKind> consumes) {
    if (!calls.call_frames.empty() && !calls.call_frames.back().body) {
        calls.call_frames.back().body = &body;
        calls.call_frames.back().body_exit = *consumes.begin();
    }
    size_t i = 0;
    for (;;) {
        if (calls.pending_goto) {
            std::string label = std::move(*calls.pending_goto);
            calls.pending_goto.reset();
            auto at = find_label(body, label);
            if (!at) return fail("GoTo: label '" + label + "' not found");
            i = *at;
        } else if (calls.pending_exit != ExitKind::None) {
            for (ExitKind k : consumes)
                if (k == calls.pending_exit) calls.pending_exit = ExitKind::None;
            return {};
        }
        if (i >= body.size()) return {};
        Status r = exec_stmt(body[i]);
        if (r) {
            ++i;
            continue;
        }
        if (!modes.diagnosis && !calls.call_frames.empty() && !ends_the_run(r.error())) {
            CallFrame& f = calls.call_frames.back();
            if (const std::string* l = f.error_mode.goto_label()) {
                std::string label = *l;
                f.error_mode = ErrorMode{};
                record_error(r.error());
                auto at = find_label(body, label);
                if (!at) return fail("On Error GoTo: label '" + label + "' not found");
                i = *at;
                continue;
            }
        }
        return r;
    }
}

Status Interpreter::exec_stmt_inner(const Stmt& s) { return dispatch_stmt(*this, s); }

bool Interpreter::refuses_call(std::string_view name) const {
    return modes.block_external_effects &&
           (is_refused_builtin(name) ||
            (!program.external_procedures.empty() && program.external_procedures.contains(std::string(name))));
}

Failure Interpreter::refuse_external_effect(std::string_view description) {
    err.failure_category = FailureCategory::Security;
    return Failure("SECURITY: blocked external VBA effect: " + std::string(description), FailureCode::Security);
}

Status Interpreter::run_unsupported(std::string_view description, std::string_view member, bool screen_only,
                                    bool of_object) {
    // What the statement acts through decides, never a word inside a longer name (ClosePrice,
    // SaveData): a statement word or a function that reaches outside the workbook (Kill,
    // Close #1, Shell, CreateObject), or one of the workbook's file methods on an object
    // (wb.Save, ActiveWorkbook.Close).
    const bool external = of_object ? parser::ast::is_workbook_file_member(member)
                                    : is_external_statement(member) || refuses_call(member);
    if (modes.block_external_effects && external) return fail(refuse_external_effect(description));
    // Calculate, ActiveSheet.Calculate, ws.Calculate, Range(...).Calculate: what a macro in
    // manual calculation asks for before it reads results. The whole workbook is recalculated
    // (a sheet's or range's formulas may read others).
    if (member == "calculate") return recalculate_all();
    if (screen_only || leaves_nothing_to_keep(member)) return {};
    return fail(not_supported(member));
}

}  // namespace korvane::vm
