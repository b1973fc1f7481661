// SUM, shared with the functions that sum one argument at a time (PERCENTOF).
#pragma once
#include <span>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// One range argument is summed straight from the cells over its rectangle, whichever way its
// corners were written, visiting the stored cells row by row: Integer and Float cells add, the
// first Error cell is the result, every other cell is skipped, and no cell-count limit
// applies. Any other argument list sums the SUM-family collection (collect_direct_numeric_args)
// from -0.0; an error it yields is the result. Whole sums within 2^63 are Integers.
Result<types::Variant> func_sum(std::span<const ast::FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
