// SUM, shared with the functions that sum one argument at a time (PERCENTOF).
#pragma once
#include <cstdint>
#include <optional>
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

// The running sum and count of the numbers of a block, as SUM and AVERAGE fold one range.
struct NumberFold {
    double sum;
    uint64_t count = 0;
};

// Adds the Integer, Float and Date cells of the block to `fold` left to right, in row-major
// order, counting them; returns the first Error cell's error, which ends the fold, and skips
// every other cell. One loop serves SUM and AVERAGE alike, so that both run the same code.
std::optional<types::ExcelError> fold_block_numbers(const CellSource& cells, const CellBlock& block, NumberFold& fold);

}  // namespace korvane::formula::eval
