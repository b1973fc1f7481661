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
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

// What INDEX(array, row, [column], [area]) selects in an array of `rows` x `cols`: the
// 0-based first and last row and column (inclusive), whether one index was 0 (a whole row or
// column, which INDEX returns as an array), or the error it answers. An index argument that
// evaluates to an error value gives that error; one left empty (INDEX(A1:C3, , 2)) is 0. With
// one index, a one-row array takes it as its column (INDEX(A1:E1, 3) is C1) and an array of
// several rows and columns returns the whole row. Failures met while evaluating an index reach
// the caller.
struct IndexPick {
    uint64_t top = 0, bottom = 0, left = 0, right = 0;
    bool whole = false;
    std::optional<types::ExcelError> error;
    bool array_index = false;  // a row or column index evaluated to an array (error is #VALUE!)
};
Result<IndexPick> index_pick(std::span<const ast::FormulaExpr> args, uint64_t rows, uint64_t cols,
                             const CellSource& cells);

// The areas of a reference union (ast::kReferenceUnion) in the order written, a union inside
// it giving its own areas in its place.
std::vector<const ast::FormulaExpr*> union_areas(const ast::FormulaExpr& u);

// INDEX over a reference union, INDEX((A1:B2,D1:E2), row, [column], [area]): the arguments of
// the INDEX over the one area the area number picks (1 when left out), or the error it answers:
// #REF! for a number past the areas or below 1, #VALUE! for one that is no number, an error
// value the number evaluates to. Nothing when the first argument is no union.
struct UnionIndex {
    std::vector<ast::FormulaExpr> args;
    std::optional<types::ExcelError> error;
};
Result<std::optional<UnionIndex>> index_union_args(std::span<const ast::FormulaExpr> args, const CellSource& cells);

// The RangeRef (without a sheet prefix) of the smallest rectangle that covers the references
// both sides of `span` designate. A side may be a cell or range reference, INDEX (the cell,
// row or column it selects inside its range), OFFSET (its block), CHOOSE or IF (the reference
// of the chosen branch), or another RangeSpan. Where no rectangle results, a Value node holding
// the error: #VALUE! for a side that designates no reference or sides on two sheets, #REF! for a
// reference off the sheet, and an error that an index argument evaluates to. Failures met while
// evaluating a side's arguments reach the caller. A rectangle that spans all rows of its sheet
// is a whole-column range, one that spans all columns a whole-row range, as "A:A" would be.
Result<ast::FormulaExpr> resolve_range_span(const ast::FormulaExpr& span, const CellSource& cells);

// The reference an OFFSET, INDIRECT or INDEX call builds, as a plain cell or range reference
// (without a sheet prefix) into the cells being read, for readers that look at a reference's
// rows (SUBTOTAL leaving hidden rows out, ROW and COLUMN). Where the call's value is an error
// value that the building met (INDEX's index past its range, INDIRECT's unknown sheet), a
// Value node holding it, so that the call is not evaluated again. Nothing for any other
// expression, for other errors, and where the call names cells outside those being read
// (another sheet's own cells): the caller then reads the call's value. Failures of the call
// (INDIRECT of a text that names no cell) reach the caller, as evaluating the call would fail.
Result<std::optional<ast::FormulaExpr>> built_reference(const ast::FormulaExpr& call, const CellSource& cells);

// Whether an argument designates cells, whose texts, logical values and blanks the functions
// that skip them in references skip: a cell or range reference, the range operator, the areas
// of a run of sheets (ast::kSheetRunAreas), or an OFFSET, INDEX or INDIRECT call.
bool is_reference_argument(const ast::FormulaExpr& a);

// `args` with every RangeSpan among them resolved; nothing when none is one, so that the common
// call copies nothing.
Result<std::optional<std::vector<ast::FormulaExpr>>> resolve_range_span_args(std::span<const ast::FormulaExpr> args,
                                                                            const CellSource& cells);

}  // namespace korvane::formula::eval
