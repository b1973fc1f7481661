// Indexes that the lookup family keeps for one recalculation pass, in the cell source's
// function cache: the exact-match index and the order verdict of a searched table line, and
// the collected values of a range with the results of its order tests. A line down one column
// of a store that keeps columns (CellSource::kept_column) is kept there instead, from one pass
// to the next, until a cell of the column changes.
//
// A line's first exact searches walk it with an early stop; its index is built once the walks
// have read a few times its length. Only cells that hold no formula are indexed: formula cells
// receive their results during the pass, so a line or range holding one is never indexed and
// is searched as written. Every answer is the one the plain walk would give. A budget bounds
// the cells indexed per pass.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// A table line: the cells from `first` to `last` (in order) along rows (vertical) or columns,
// at position `fixed` of the other axis.
struct LineRef {
    bool vertical = true;
    int64_t fixed = 0;
    int64_t first = 0;
    int64_t last = 0;
    bool operator==(const LineRef&) const = default;
};

// The first position of the line whose cell equals the value (formula equality), or nothing;
// std::nullopt as the outer result when no index can be used (the caller walks the line).
std::optional<std::optional<int64_t>> indexed_exact_search(const CellSource& cells, const LineRef& line,
                                                           const Variant& value);

// The approximate search's order test of the line (nothing when the keys are in order, else
// the error value), remembered for the pass; std::nullopt as the outer result when it cannot
// be remembered.
std::optional<std::optional<types::ExcelError>> remembered_line_order(
    const CellSource& cells, const LineRef& line, std::optional<types::ExcelError> (*test)(const CellSource&, const LineRef&));

// A range reference's collected values, kept for the pass with the results of its order tests;
// nullptr when the range cannot be kept (no pass memory, a formula inside, too large, budget).
struct KeptRange {
    types::VariantList values;
    std::optional<Result<bool>> sorted[2];  // validate_lookup_sorted: [descending, ascending]
};
KeptRange* kept_range(const CellSource& cells, const ast::FormulaExpr& range);

}  // namespace korvane::formula::eval
