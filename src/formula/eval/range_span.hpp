// The range operator between computed references (A1:INDEX(A:A, n), OFFSET(A1,1,0):A9): a
// RangeSpan node is resolved, when a function receives it or an operator reads it, into the
// plain range reference of the rectangle it denotes, so that every consumer treats it as the
// RangeRef it stands for.
#pragma once
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"

namespace korvane::formula::eval {

// The RangeRef (without a sheet prefix) of the smallest rectangle that covers the references
// both sides of `span` designate. A side may be a cell or range reference, INDEX (the cell,
// row or column it selects inside its range), OFFSET (its block), CHOOSE or IF (the reference
// of the chosen branch), or another RangeSpan. Where no rectangle results, a Value node holding
// the error: #VALUE! for a side that designates no reference or sides on two sheets, #REF! for a
// reference off the sheet, and an error that an index argument evaluates to. Failures met while
// evaluating a side's arguments reach the caller. A rectangle that spans all rows of its sheet
// is a whole-column range, one that spans all columns a whole-row range, as "A:A" would be.
Result<ast::FormulaExpr> resolve_range_span(const ast::FormulaExpr& span, const CellSource& cells);

// `args` with every RangeSpan among them resolved; nothing when none is one, so that the common
// call copies nothing.
Result<std::optional<std::vector<ast::FormulaExpr>>> resolve_range_span_args(std::span<const ast::FormulaExpr> args,
                                                                            const CellSource& cells);

}  // namespace korvane::formula::eval
