// MsgBox and InputBox used as functions. A run has no one to answer a dialog: MsgBox as a
// statement records its prompt and goes on, but an answer that a macro reads (If MsgBox(...) =
// vbYes Then, name = InputBox(...)) cannot be had, and guessing one would take a branch nobody
// chose. So the call records what it would have shown and stops the run, saying why.
#include "vm/builtins.hpp"
#include "vm/builtins_internal.hpp"

namespace korvane::vm::builtins {
namespace {

using types::Variant;

Result<Variant> fn_msgbox(Call& call) {
    KV_TRY(call.vm.show_msgbox(call.vals[0]));
    return fail(std::string(
        "MsgBox's answer cannot be read: no one answers a message box during a run. The prompt was recorded "
        "with the run's messages and the run stops here; MsgBox written as a statement records its prompt and "
        "the run goes on"));
}

Result<Variant> fn_inputbox(Call&) {
    return fail(std::string(
        "InputBox is not supported: no one types an answer during a run. Give the macro the value another way, "
        "for instance in a cell that it reads"));
}

constexpr Entry kEntries[] = {
    {"msgbox", 1, "MsgBox requires a prompt", fn_msgbox},
    {"inputbox", 1, "InputBox requires a prompt", fn_inputbox},
    {"app_inputbox", 1, "Application.InputBox requires a prompt", fn_inputbox},
};

}  // namespace

std::span<const Entry> dialog_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
