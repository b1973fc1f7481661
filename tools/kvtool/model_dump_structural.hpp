// model-dump ops of row and column insertion and deletion (model_dump_structural.cpp).
#pragma once
#include <optional>
#include <string>

#include "base/result.hpp"
#include "json_in.hpp"
#include "model/workbook.hpp"

namespace korvane::kvtool {

// insert_rows, delete_rows, insert_cols, delete_cols {sheet, at, count}: applies the op when it
// is one of these and appends its result (null); none for another op name.
std::optional<Status> apply_structural_op(model::Workbook& wb, const std::string& name, const Json& op,
                                          std::string& out);

}  // namespace korvane::kvtool
