// model-dump ops and workbook fields of tables, autofilters, validations and the queued
// chart, drawing-shape and pivot-cache edits and created charts (model_dump_features.cpp).
#pragma once
#include <optional>
#include <string>

#include "base/result.hpp"
#include "json_in.hpp"
#include "model/workbook.hpp"
#include "vm/workbook_features.hpp"

namespace korvane::kvtool {

// Applies the op when it is one of these and appends its result; none for another op name.
std::optional<Status> apply_feature_op(model::Workbook& wb, const std::string& name, const Json& op, std::string& out);
// The hidden-cells observation as {"sheet", "address", "rows", "columns", "hidden_rows",
// "hidden_columns", "total_cells", "visible_cells"}, or null.
void hidden_cells_observation_json(std::string& out, const std::optional<vm::HiddenCellsObservation>& o);
// Appends ", "chart_edits": {...}, ..." to the workbook object being printed.
void feature_workbook_json(std::string& out, const model::Workbook& wb);

}  // namespace korvane::kvtool
