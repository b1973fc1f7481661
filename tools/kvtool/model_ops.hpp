// The operations of kvtool model-dump, for the commands that edit a loaded model before
// doing something else with it, and its JSON form of a workbook, for the commands that print one.
#pragma once
#include <string>

#include "base/result.hpp"
#include "json_in.hpp"

namespace korvane::model {
class Workbook;
}
namespace korvane::vm {
class Vm;
}

namespace korvane::kvtool {

// Applies one {"op": NAME, ...} to the interpreter's workbook and appends its JSON result.
Status apply_model_op(vm::Vm& vm, const Json& op, std::string& out);
// Appends the "workbook" object that model-dump prints (the whole model, or its summary).
void append_workbook_json(std::string& out, const model::Workbook& wb, bool summary, bool manual_calculation);

}  // namespace korvane::kvtool
