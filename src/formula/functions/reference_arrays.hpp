// Arguments that are many references at once, and arguments that are unions of references.
//
// OFFSET and INDIRECT given an array where they take a number or a text (OFFSET(A1, {0,1,2}, 0),
// INDIRECT({"A1","B2"})) designate one reference per element. A function that reads such an
// argument as a reference (SUBTOTAL, the COUNTIF and SUMIF family, N, T) is computed once per
// reference and gives the array of results, shaped as the array that built the references, so
// SUMPRODUCT(SUBTOTAL(3, OFFSET(A1, ROW(A1:A5)-1, 0))) counts the visible non-empty cells. The
// functions that read references as lists of cells (SUM, COUNT, AVERAGE, ...) read every one of
// those references, as they read the areas of a union.
//
// A union of references ((A1:A2, C1:C2)) is read only by the functions that take one; any other
// function given a union as an argument gives #VALUE!, as spreadsheets do.
#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "formula/eval/evaluator.hpp"
#include "types/variant.hpp"

namespace korvane::formula::functions {

// Whether the function reads a union of references given as an argument.
bool takes_reference_union(std::string_view name) noexcept;

// What call_over_reference_arrays leaves to its caller: the call's result when it made the call;
// else the arguments to make it with (empty: the call's own), where the number and text
// arguments of OFFSET and INDIRECT were read already and are handed on as values.
struct OverReferenceArrays {
    std::optional<types::Variant> result;
    std::vector<ast::FormulaExpr> args;
};

// When a reference argument of `name` is an OFFSET or INDIRECT call over an array, the array of
// the function's results, one per reference. Every function that reads lists of cells sees such
// an argument as the union of its references instead. When no argument is one, the call is made
// as usual.
Result<OverReferenceArrays> call_over_reference_arrays(std::string_view name, eval::FunctionImpl impl,
                                                       std::span<const ast::FormulaExpr> args,
                                                       const eval::CellSource& cells);

}  // namespace korvane::formula::functions
