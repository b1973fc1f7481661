// The block an OFFSET call designates, read from the cells.
#pragma once
#include <span>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// The block's values, row by row (Empty for an absent cell), with its height and width.
struct OffsetBlock {
    types::VariantList values;
    uint64_t rows = 0;
    uint64_t cols = 0;
};
Result<OffsetBlock> offset_block(std::span<const ast::FormulaExpr> args, const CellSource& cells);

// The values of the block alone, or a failure text.
Result<types::VariantList> offset_values(std::span<const ast::FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
