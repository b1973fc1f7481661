// The macro diagnosis: one macro run against one workbook file in a private interpreter with
// strict sheet and workbook resolution and On Error handling switched off, and the record of
// what happened (outcome, failing statement, the classified root cause, the run's side
// channels). document.hpp renders the record as the diagnosis JSON document.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "parser/ast.hpp"
#include "vm/failures.hpp"
#include "vm/trace.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::diagnose {

// A classified cause: the interpreter's resolution-failure payload unchanged, its code
// ("WORKSHEET_NOT_FOUND", ...) and how sure the diagnosis is ("definite" for every code).
struct RootCause {
    std::string code;
    std::string certainty;
    vm::ResolutionFailureKind payload;
    bool operator==(const RootCause&) const = default;
};

struct Diagnosis {
    std::vector<std::string> messages;      // MsgBox texts, in order
    std::vector<std::string> debug_output;  // Debug.Print lines
    std::vector<vm::TraceEvent> trace;      // empty: the diagnosis runs without tracing
    std::optional<std::string> message;     // the run's failure text; none on success
    std::optional<vm::HiddenCellsObservation> observation;
    std::optional<vm::ArgumentFailure> argument_failure;
    std::optional<vm::RaisedError> error_evidence;  // the Err fields at the failure
    std::optional<RootCause> root_cause;
    std::optional<parser::ast::SourceSpan> error_span;  // the statement running at the failure
    std::optional<parser::ast::SourceSpan> copy_span;   // the Copy behind a failing paste
    bool ok = false;
};

using Modules = std::vector<std::pair<std::string, parser::ast::Program>>;

// The root cause of a recorded resolution failure, with its code and certainty "definite".
RootCause root_cause_of(vm::ResolutionFailureKind payload);

// The copy span a root cause carries: the copy position of the four paste causes that keep
// one, none for the others and for a copy made without a statement position ((0, 0)).
std::optional<parser::ast::SourceSpan> copy_span_of(const vm::ResolutionFailureKind& payload);

// Loads the workbook into a fresh interpreter in diagnosis mode and runs `macro_name`: run_sub
// for one module, run_sub_multi for several. A failing macro is data in the Diagnosis; only a
// workbook that cannot be loaded fails, with the loader's text. The file is never written.
Result<Diagnosis> run_diagnosis(const Modules& modules, std::string_view macro_name, const std::string& workbook_path);

}  // namespace korvane::diagnose
