// The selection family's functions, for callers besides the dispatcher.
#pragma once
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

Result<types::Variant> func_choose(std::span<const ast::FormulaExpr> args, const CellSource& cells);
// CHOOSEROWS, or CHOOSECOLS when `name` is "CHOOSECOLS".
Result<types::Variant> choose_elements(std::span<const ast::FormulaExpr> args, const CellSource& cells, std::string_view name);
Result<types::Variant> func_transpose(std::span<const ast::FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
