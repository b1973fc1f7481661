// The block an OFFSET call designates, read from the cells.
#pragma once
#include <span>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/sheet_context.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// The block's values, row by row (Empty for an absent cell), with its height and width.
struct OffsetBlock {
    types::VariantList values;
    uint64_t rows = 0;
    uint64_t cols = 0;
};

// Where an OFFSET call's block starts and how large it is, its arguments checked (a first
// argument that is no reference, a row or column offset or extent that is not a whole number,
// a height or width below 1 are failures; a start before the sheet's first row or column is
// #REF!), and the rows that a reference at its first argument may reach without leaving its
// sheet. The extents are not yet checked against any size limit.
struct OffsetPlace {
    int64_t top = 1;
    int64_t left = 1;
    int64_t height = 1;
    int64_t width = 1;
    RowBounds rows_allowed;
};
Result<OffsetPlace> offset_place(std::span<const ast::FormulaExpr> args, const CellSource& cells);

Result<OffsetBlock> offset_block(std::span<const ast::FormulaExpr> args, const CellSource& cells);

// The values of the block alone, or a failure text.
Result<types::VariantList> offset_values(std::span<const ast::FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
