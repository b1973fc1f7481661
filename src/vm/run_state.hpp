// The interpreter's state that its callers read and set: the budgets, the run counters with the
// deadline and cancellation flag, the recorded outputs, the Err object and failure records, the
// Worksheet_Change switches and the run modes. Each group is a plain struct that vm::Vm holds
// as a public field; the interpreter's own state (variables, program tables, call state, object
// heaps) is in vm/interpreter_state.hpp.
//
// The header stays off the syntax tree: the trace events are declared here and defined in
// vm/trace.hpp, which a file that reads or copies them includes (Outputs is copied and
// destroyed only by the interpreter itself), and the Option Compare mode is the syntax tree's
// enumeration, declared with its underlying type.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_signal.hpp"
#include "types/variant.hpp"
#include "vm/failures.hpp"
#include "vm/range_ref.hpp"

namespace korvane::parser::ast {
enum class OptionCompare : uint8_t;
}

namespace korvane::vm {

struct TraceEvent;

// Budgets; absent means unlimited.
struct Budgets {
    std::optional<size_t> max_instructions = 10'000'000;
    std::optional<size_t> max_call_depth = 256;
    std::optional<size_t> max_string_bytes = 16'777'216;
    std::optional<size_t> max_array_elements = 10'000'000;
    std::optional<size_t> max_cells = 5'000'000;
    // Bytes the run's values may hold together: the texts, arrays and records of its variables,
    // constants, Static variables, Collections, Dictionaries and class instances.
    std::optional<size_t> max_memory_bytes = size_t{1} << 30;
};

using CancellationFlag = std::shared_ptr<std::atomic<bool>>;

// Run counters, deadline and cancellation.
struct RunCounters {
    uint64_t instruction_count = 0;    // per run, saturating
    std::optional<std::chrono::steady_clock::time_point> deadline;
    CancellationFlag cancellation;  // shared with copies; only ever read here
    // The host's interrupt request (Ctrl-C), set by the caller for one call; only ever read here.
    const std::atomic<bool>* interrupt = nullptr;
    // Called at each read of the clock that found nothing to stop for; set only by tools and
    // tests.
    std::function<void()> poll_hook;
    // The run's stop signal, made from the three above when a run starts (arm_stop_signal) and
    // charged by every statement, loop iteration and long operation of the run.
    StopSignal stop;
    // Bytes of the values stored since the run's values were last measured against
    // max_memory_bytes (see Vm::note_memory). Bookkeeping of the size checks, which read the
    // interpreter's state only: it may change under a const check.
    mutable uint64_t memory_since_measure = 0;
};

inline constexpr std::string_view kRunCanceled = "CANCELED: VBA execution was canceled";
inline constexpr std::string_view kRunTimeout = "TIMEOUT: loop execution exceeded the configured deadline";

// Recorded outputs.
struct Outputs {
    std::vector<std::string> msgbox;
    uint64_t msgbox_bytes = 0;
    bool msgbox_truncated = false;
    std::vector<std::string> debug_output;
    uint64_t debug_output_bytes = 0;
    bool debug_output_truncated = false;
    bool debug_line_open = false;  // the last Debug.Print ended with a separator
    std::vector<TraceEvent> trace_events;     // vm/trace.hpp
    std::optional<std::string> execution_id;  // tracing is on while both ids are present
    std::optional<std::string> source_hash;
    size_t trace_event_limit = 4096;
    size_t trace_byte_limit = 262'144;
    uint64_t trace_bytes = 0;
    bool trace_limit_reached = false;
};

inline constexpr size_t kDebugOutputMaxLines = 4096;
inline constexpr uint64_t kDebugOutputMaxBytes = 1'048'576;
inline constexpr size_t kMsgBoxMaxPrompts = 4096;
inline constexpr uint64_t kMsgBoxMaxBytes = 1'048'576;

// The Err object and the failure records.
struct ErrState {
    int64_t number = 0;
    std::string description;
    std::string source;
    std::string help_file;
    int64_t help_context = 0;
    int64_t line = 0;  // Erl: the number of the last numbered line run before the error
    std::optional<RaisedError> pending_raise;  // left by Err.Raise, consumed by record_error
    std::optional<RaisedError> last_failure;   // the Err state captured when a run failed
    FailureCategory failure_category = FailureCategory::None;
    std::optional<ResolutionFailureKind> resolution_failure;
    std::optional<ArgumentFailure> argument_failure;

    // Err.Clear: the number, description, source, help and line go back to their empty values.
    void clear() {
        number = 0;
        line = 0;
        help_context = 0;
        description.clear();
        source.clear();
        help_file.clear();
    }
};

// Worksheet_Change dispatch state.
struct Events {
    bool enabled = true;
    uint32_t handler_running = 0;
    uint32_t sheet_switch_depth = 0;
    uint32_t dispatch_count = 0;
    bool dispatch_chain_open = false;
    std::deque<Rect> change_queue;  // at most 64
    // A run of several modules with events: each sheet's writes go to the Worksheet_Change of
    // the module named by the sheet's code name. Writes made while a handler runs wait here
    // with their sheet's key (at most 64).
    bool module_handlers = false;
    std::deque<std::pair<std::string, Rect>> module_change_queue;
};

// Run modes.
struct Modes {
    bool msgbox_error = false;
    bool debug_assert_error = false;
    bool block_external_effects = true;  // set by construction, never cleared
    bool diagnosis = false;
    bool manual_calculation = false;
    // Option Compare of the module whose code runs: only Binary compares texts by bytes.
    parser::ast::OptionCompare compare{};  // Unspecified
    // The Application properties that only change what a screen shows, as the macro last set
    // them (Application.ScreenUpdating = False reads back False), by lower-case name.
    std::vector<std::pair<std::string, types::Variant>> application_settings;
};

}  // namespace korvane::vm
