// Rows and columns of flat array values, derived from the expression that produced them.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;

struct Shape {
    uint64_t rows = 1;
    uint64_t cols = 1;
    bool operator==(const Shape&) const = default;
};

// The shape of the value an expression gave, n being its element count. Never fails.
Shape array_shape_for_expr(const FormulaExpr& expr, const CellSource& cells, uint64_t n);

struct Dimensions {
    uint32_t rows = 1;
    uint32_t cols = 1;
    bool operator==(const Dimensions&) const = default;
};
// The exact dimensions ROWS and COLUMNS report without evaluating data: cell and range
// references, SEQUENCE, TRANSPOSE of those; nothing for anything else.
Result<std::optional<Dimensions>> formula_array_dimensions(const FormulaExpr& expr, const CellSource& cells);

// A range's shape, or (number of collected values, 1).
Result<Shape> expression_shape(const FormulaExpr& expr, const CellSource& cells);

}  // namespace korvane::formula::eval
