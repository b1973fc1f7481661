// The operations of kvtool model-dump, for the commands that edit a loaded model before
// doing something else with it.
#pragma once
#include <string>

#include "base/result.hpp"
#include "json_in.hpp"
#include "model/workbook.hpp"

namespace korvane::kvtool {

// Applies one {"op": NAME, ...} to the workbook and appends its JSON result to `out`.
Status apply_model_op(model::Workbook& wb, const Json& op, std::string& out);

}  // namespace korvane::kvtool
