// Worksheet_Change dispatch after a range write: the preconditions that decide whether a
// write dispatches at all. Running the handler needs the event run of the interpreter, which
// keeps the program for dispatch; until that exists no program is ever retained, so no write
// reaches a handler.
#include "vm/vm.hpp"

namespace korvane::vm {

Status Vm::dispatch_worksheet_change_after_range_write(std::string_view key, const Rect& rect) {
    (void)rect;
    if (events.sheet_switch_depth > 0 || !events.enabled || key != wb.active() || !program.retained_program)
        return {};
    // A retained program can only come from the event run, which is not part of the
    // interpreter yet; reaching this line is a defect, not a write that silently skips its
    // handler.
    throw InternalFailure("Worksheet_Change dispatch reached with a retained program before the event run exists");
}

}  // namespace korvane::vm
