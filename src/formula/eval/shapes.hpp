// Rows and columns of array values.
//
// An Array value carries its own rows and columns, set once by whatever made it (a range read,
// an array constant, an operator, an array function); a VbaArray's shape is its bounds (two
// dimensions: rows by columns; any other count: one row); a range reference's shape is its
// rectangle. Consumers read the shape from the value they collected and never re-derive it from
// the expression that produced it. The only rules left answer before anything is evaluated:
// formula_array_dimensions, which ROWS and COLUMNS ask first, so that a reference is measured
// without reading its cells (ROWS(A:A) is 1,048,576) and SEQUENCE reports its own dimension
// failures and sizes beyond what evaluation would build.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;
using types::Variant;
using types::VariantList;

struct Shape {
    uint64_t rows = 1;
    uint64_t cols = 1;
    bool operator==(const Shape&) const = default;
    // Whether rows x cols is `n` (without overflow).
    bool holds(uint64_t n) const noexcept {
        if (rows == 0 || cols == 0) return n == 0;
        return rows <= UINT64_MAX / cols && rows * cols == n;
    }
};

// The shape of a value: an Array's own, a VbaArray's bounds, (1, 1) for anything else.
Shape value_shape(const Variant& v);

// Combining arrays element by element (an operator, IF's condition and branches): in each
// dimension an extent of 1 stretches over the other's, and two different extents give the
// larger one, positions past the shorter array being #N/A (as {1,2}*{1,2,3} is {2,4,#N/A}).
uint64_t broadcast_extent(uint64_t a, uint64_t b) noexcept;
// Element (i, j) of a value of shape `s` (`list` its elements, or nothing for a single value
// `scalar`) in a broadcast result; nothing where the value does not reach.
const Variant* broadcast_at(const Variant& scalar, const VariantList* list, const Shape& s, uint64_t i, uint64_t j) noexcept;

// An Array of `items` computed element for element from `model`, in the model's shape when it
// describes them (else one row): what element-wise functions over an array return.
Variant array_like(VariantList items, const Variant& model);

// An argument's values with their shape: collect_values (then, when `spread`, one level of
// nested arrays spread by flatten_array_vals) and the shape of what was collected: a range's
// rectangle as evaluation reads it, an OFFSET call's block, a value's own shape. When spreading
// nested arrays changes the count, the shape no longer describes the list: the values are then
// one row.
struct ShapedValues {
    VariantList values;
    uint64_t rows = 1;
    uint64_t cols = 1;
    Shape shape() const noexcept { return {rows, cols}; }
    // Whether the shape describes exactly the values held.
    bool exact() const noexcept { return shape().holds(values.size()); }
    // A single row, a single column or a single value.
    bool single_line() const noexcept { return rows < 2 || cols < 2; }
};
Result<ShapedValues> collect_shaped(const FormulaExpr& expr, const CellSource& cells, bool spread = true);

// The shape of the value an expression gives, n being its element count after spreading: a
// range's rectangle, else the value's own shape when it describes n elements, else one row of
// n. The expression is evaluated (a failure counts as one row of n). Never fails.
Shape array_shape_for_expr(const FormulaExpr& expr, const CellSource& cells, uint64_t n);

struct Dimensions {
    uint32_t rows = 1;
    uint32_t cols = 1;
    bool operator==(const Dimensions&) const = default;
};
// The dimensions ROWS and COLUMNS report without evaluating data: cell and range references,
// array constants, SEQUENCE, TRANSPOSE of those; nothing for anything else (the caller then
// measures the value).
Result<std::optional<Dimensions>> formula_array_dimensions(const FormulaExpr& expr, const CellSource& cells);

// A range's shape, or the shape of the collected values (one column of them when their own
// shape does not describe them).
Result<Shape> expression_shape(const FormulaExpr& expr, const CellSource& cells);

}  // namespace korvane::formula::eval
