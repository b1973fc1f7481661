// model-dump ops of copy and paste, SpecialCells, sorting, merging and moving ranges
// (model_dump_clipboard.cpp).
#pragma once
#include <optional>
#include <string>

#include "base/result.hpp"
#include "json_in.hpp"

namespace korvane::vm {
class Vm;
}

namespace korvane::kvtool {

// Applies the op when it is one of these and appends its result; none for another op name.
std::optional<Status> apply_clipboard_op(vm::Vm& vm, const std::string& name, const Json& op, std::string& out);

}  // namespace korvane::kvtool
