// Failures as worksheet values: which error value a failing formula (or a failing argument of a
// function that inspects error values) shows, and which failures stop the work instead.
#pragma once
#include "base/result.hpp"
#include "formula/ast.hpp"
#include "types/excel_error.hpp"
#include "types/variant.hpp"

namespace korvane::formula::workbook {

// Whether a formula's failure ends a recalculation with that failure (a deadline, cancellation,
// a budget, a refused effect) rather than becoming the formula's error value.
bool ends_recalculation(const Failure& f) noexcept;
// The error value a spreadsheet shows for a formula whose evaluation failed, by the failure's
// code: a worksheet error its own value, a blocked spill #SPILL!, a sheet or cell that cannot be
// resolved #REF!, an unknown name #NAME?, a size limit #NUM!, anything else #VALUE!.
types::ExcelError error_value_of(const Failure& f) noexcept;
// An evaluated value as a function that looks at error values sees it (IFERROR, IFNA, the type
// tests, TYPE, ERROR.TYPE, N): a failure is the error value a cell would show for it, as it is
// when the failing expression sits in a cell of its own; a failure that ends a recalculation
// is passed on.
Result<types::Variant> as_error_value(Result<types::Variant> evaluated);
// A formula's result as a cell stores it: a Float NaN or infinity (an overflow, ASIN(2)) is
// #NUM!, as a spreadsheet shows it, in an array element by element. A formula that shows what
// a cell holds (`formula`, when given, is its tree: see shows_cell_content) and lands on a cell
// that holds nothing shows the number 0, as =A1 over an empty A1 does in every spreadsheet, in
// an array element by element; other formulas keep an Empty result, which is how an array
// function says it has no value to give.
types::Variant stored_result(types::Variant v, const ast::FormulaExpr* formula);
// Whether a formula's value is what a cell holds: a reference, a lookup or reference function
// (INDEX, OFFSET, INDIRECT, VLOOKUP, HLOOKUP, LOOKUP, XLOOKUP), or a choice among values (IF,
// IFS, IFERROR, IFNA, CHOOSE, SWITCH, the body of LET) of which one is.
bool shows_cell_content(const ast::FormulaExpr& formula);

}  // namespace korvane::formula::workbook
