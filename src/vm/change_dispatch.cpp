// Worksheet_Change dispatch after a range write: the preconditions that decide whether a
// write dispatches at all (a write outside an event-running entry, to another sheet, with
// events off or without a handler in the retained program dispatches nothing). Running the
// handler with its Target, the change queue and the chain limits are not built yet.
#include "base/unicode.hpp"
#include "vm/vm.hpp"

namespace korvane::vm {

Status Vm::dispatch_worksheet_change_after_range_write(std::string_view key, const Rect& rect) {
    (void)rect;
    if (events.sheet_switch_depth > 0 || !events.enabled || key != wb.active() || !program.retained_program)
        return {};
    bool has_handler = false;
    for (const auto& s : program.retained_program->subs)
        has_handler = has_handler || unicode::ascii_iequal(s.name, "worksheet_change");
    if (!has_handler) return {};
    // A write that should run a handler must not silently skip it.
    throw InternalFailure("Worksheet_Change handlers do not run on writes yet");
}

}  // namespace korvane::vm
