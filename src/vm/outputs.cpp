// The bounded output lists of a run: the trace, the Debug.Print lines and the MsgBox prompts.
// Running over a limit is silent apart from one marker entry.
#include <limits>

#include "vm/interpreter.hpp"
#include "vm/values.hpp"

namespace korvane::vm {
namespace {

// Appends trace events, debug lines and message prompts to lists in the shared `out` state, each
// with a running byte total and a flag that, once set, makes its recorder return at once. A
// recorder works out the new total before storing an entry, so an entry that does not fit is
// dropped whole. Totals are added with saturation: a sum past the uint64_t maximum stays at the
// maximum instead of wrapping to a small number that would pass the limit check.
uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

void Vm::enable_trace_with_limits(std::string execution_id, std::string source_hash, size_t event_limit,
                                  size_t byte_limit) {
    out.trace_events.clear();
    out.execution_id = std::move(execution_id);
    out.source_hash = std::move(source_hash);
    // A limit of 0 becomes 1, so a trace holds at least one event slot.
    out.trace_event_limit = event_limit == 0 ? 1 : event_limit;
    out.trace_byte_limit = byte_limit == 0 ? 1 : byte_limit;
    out.trace_bytes = 0;
    out.trace_limit_reached = false;
}

void Interpreter::record_trace(std::string_view kind, std::optional<parser::ast::SourceSpan> span, std::string detail) {
    if (!tracing() || out.trace_limit_reached) return;
    std::optional<std::string> procedure;
    if (!calls.call_frames.empty()) procedure = calls.call_frames.back().name;
    const std::string& id = *out.execution_id;
    const std::string& hash = *out.source_hash;
    uint64_t proc_len = procedure ? procedure->size() : 0;
    if (out.trace_events.size() < out.trace_event_limit) {
        // An "entry" event with detail "Sub Main", procedure "Main", a 36-character id and a
        // 64-character hash costs 144+36+64+5+8+4 = 261.
        uint64_t cost = sat_add(sat_add(sat_add(sat_add(sat_add(144, id.size()), hash.size()), kind.size()),
                                        detail.size()),
                                proc_len);
        uint64_t total = sat_add(out.trace_bytes, cost);
        if (total > out.trace_byte_limit) {
            // The byte limit ends the trace without a marker, even if a later, shorter event would
            // fit.
            out.trace_limit_reached = true;
            return;
        }
        out.trace_bytes = total;
        out.trace_events.push_back(TraceEvent{out.trace_events.size(), id, hash, std::string(kind),
                                              std::move(procedure), span, std::move(detail)});
        return;
    }
    // 178 is the 144 above plus 9 for "truncated" and 25 for its detail. The marker skips the byte
    // check and is one entry beyond the event limit.
    uint64_t cost = sat_add(sat_add(sat_add(178, id.size()), hash.size()), proc_len);
    out.trace_events.push_back(TraceEvent{out.trace_event_limit, id, hash, "truncated", std::move(procedure), span,
                                          "trace event limit reached"});
    out.trace_bytes = sat_add(out.trace_bytes, cost);
    out.trace_limit_reached = true;
}

void Interpreter::record_debug_output(std::string line, bool keep_open) {
    if (out.debug_output_truncated) return;
    uint64_t total = sat_add(out.debug_output_bytes, line.size());
    const bool append = out.debug_line_open && !out.debug_output.empty();
    // Appending to an open line adds no entry, so it is still accepted when the list is full.
    if ((append || out.debug_output.size() < kDebugOutputMaxLines) && total <= kDebugOutputMaxBytes) {
        out.debug_output_bytes = total;
        if (append) out.debug_output.back() += line;
        else out.debug_output.push_back(std::move(line));
        out.debug_line_open = keep_open;
        return;
    }
    out.debug_output.emplace_back("[Debug.Print output truncated]");
    out.debug_output_truncated = true;
}

// The MsgBox list is bounded like the Debug.Print list, so that a loop of large prompts cannot
// exhaust memory.
void Interpreter::record_msgbox(std::string prompt) {
    if (out.msgbox_truncated) return;
    uint64_t total = sat_add(out.msgbox_bytes, prompt.size());
    if (out.msgbox.size() < kMsgBoxMaxPrompts && total <= kMsgBoxMaxBytes) {
        out.msgbox_bytes = total;
        out.msgbox.push_back(std::move(prompt));
        return;
    }
    out.msgbox.emplace_back("[MsgBox output truncated]");
    out.msgbox_truncated = true;
}

Status Interpreter::show_msgbox(const types::Variant& prompt) {
    std::string text = vba_display_text(prompt);
    // Recorded before the mode check, so the prompt is kept even when the call then fails.
    record_msgbox(text);
    if (!modes.msgbox_error) return {};
    err.failure_category = FailureCategory::MsgBox;
    return fail(FailureCode::MsgBox, "MsgBox: " + text);
}

}  // namespace korvane::vm
