// Binary operators over formula expressions (with array broadcasting) and the condition
// argument of FILTER-style functions.
#pragma once
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;

static_assert(static_cast<uint8_t>(ast::BinaryOp::Concat) == static_cast<uint8_t>(BinOp::Concat) &&
                  static_cast<uint8_t>(ast::BinaryOp::Ge) == static_cast<uint8_t>(BinOp::Ge) &&
                  static_cast<uint8_t>(ast::BinaryOp::Div) == static_cast<uint8_t>(BinOp::Div),
              "operator codes must match the tree's");

// A Binary node: left evaluated before right, Errors and failures propagate, arrays broadcast
// (a side of one row or one column spreads over the other); shapes that do not fit give
// #VALUE!.
Result<Variant> eval_binop(BinOp op, const FormulaExpr& left, const FormulaExpr& right, const CellSource& cells);

// The condition of FILTER, GROUPBY and PIVOTBY as one truth value per element.
Result<std::vector<bool>> eval_as_bool_array(const FormulaExpr& expr, const CellSource& cells);

// The same with the condition's rows and columns: a range's rectangle, an array value's own
// shape, for a combination of two lists that of the longer one (the left one when they have
// the same length); a single truth value is 1 x 1.
struct BoolArray {
    std::vector<bool> values;
    Shape shape;
};
Result<BoolArray> eval_as_bool_array_shaped(const FormulaExpr& expr, const CellSource& cells);

// The shape test of AVERAGEIFS's criteria ranges: "AVERAGEIFS: ranges must have the same
// shape" when the expression's shape differs from (rows, cols).
Status ensure_same_shape(uint64_t rows, uint64_t cols, const FormulaExpr& expr, const CellSource& cells);

}  // namespace korvane::formula::eval
