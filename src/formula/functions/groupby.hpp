// The group aggregation shared by GROUPBY and PIVOTBY, and the pieces of their arguments that
// both read the same way (the function list, integer options).
#pragma once
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

// The aggregate of `values` by a function expression: a LAMBDA (given the values as one
// Array, and the totals as a second when it takes two or more parameters), or an aggregate
// name (SUM, AVERAGE, COUNT, COUNTA, MAX, MIN, PRODUCT) as a text or a bare name; any other
// expression is #VALUE!, any other name "GROUPBY: unsupported aggregate {}".
Result<types::Variant> groupby_reduce_with_total(const ast::FormulaExpr& function, const types::VariantList& values,
                                                 const types::VariantList& totals, const CellSource& cells);

}  // namespace korvane::formula::eval

namespace korvane::formula::functions::grouping {

// The function argument as a list: an HSTACK or VSTACK call's arguments, else the argument
// alone. Nothing when the list is empty or an element is not a text, a LAMBDA or a bare name.
struct FunctionList {
    std::vector<const ast::FormulaExpr*> items;
    bool vstack = false;
};
std::optional<FunctionList> read_function_list(const ast::FormulaExpr& arg);

// An integer option: the value when it is an Integer or a finite whole Float, else nothing
// (the callers answer #VALUE!); evaluation failures are returned.
Result<std::optional<int64_t>> read_int_option(const ast::FormulaExpr& arg, const eval::CellSource& cells);

}  // namespace korvane::formula::functions::grouping
