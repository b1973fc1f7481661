// The block an OFFSET call designates, read from the cells.
#pragma once
#include <span>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// The values of the block, row by row (Empty for an absent cell), or a failure text.
Result<types::VariantList> offset_values(std::span<const ast::FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
