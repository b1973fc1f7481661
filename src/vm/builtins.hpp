// The VBA built-in functions and the WorksheetFunction bridge, as the rest of the system sees
// them. The dispatcher itself is `Interpreter::eval_vba_func` (interpreter.hpp); the functions live in the
// builtins_*.cpp files by family, the bridge in worksheet_function_bridge.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"
#include "vm/range_ref.hpp"

namespace korvane::vm {

class Interpreter;

// Whether a lower-case name is a built-in: a fresh interpreter calls it with no arguments,
// and only a failure saying that no such function exists (UnknownProcedure) or that it is
// not implemented (NotImplemented) says no.
bool is_known_builtin_function(const std::string& name);
// The failure text of that no-argument call, or nothing when it succeeds.
std::optional<std::string> builtin_call_error(const std::string& name);
// Installs the two answers above as the front end's compile-check probe (once per process).
void install_builtin_probe();

// Whole days since 1970-01-01 UTC and seconds since the last UTC midnight, by the system
// clock; 0 before 1970.
uint64_t unix_epoch_days();
uint64_t unix_seconds_of_day();

// A WorksheetFunction argument: a range of one area (read by the function as a reference, as a
// cell formula reads one), or a value.
struct WsfArgument {
    types::Variant value;           // Empty for a range
    std::optional<RangeRef> range;  // one area, not reversed
};
// The WorksheetFunction bridge (worksheet_function_bridge.cpp): the lower-cased member name and
// the arguments. Texts it builds (TextJoin) are measured against the string and memory budgets
// before they are built. A member that names no worksheet function fails "WorksheetFunction.{}
// is not implemented", or, reached as Application.{} (`through_application`), with a text that
// says it is neither a worksheet function nor a member of Application that a run models.
Result<types::Variant> eval_wsf(Interpreter& vm, std::string_view member, std::span<const WsfArgument> args,
                                bool through_application = false);
// A lower-cased member's name as the WorksheetFunction object spells it: "vlookup" is VLookup,
// "norm_s_dist" Norm_S_Dist.
std::string worksheet_function_member_name(std::string_view member);
// The arguments flattened one level: array items in order (row-major), other values themselves.
types::VariantList flat_all(std::span<const types::Variant> args);
// The flattened items that read as numbers (True 1, False 0, Empty 0); the rest dropped.
std::vector<double> flat_nums(std::span<const types::Variant> args);
// The CountIf / SumIf criterion test.
bool wsf_criteria_match(const types::Variant& value, const types::Variant& criterion);

}  // namespace korvane::vm
