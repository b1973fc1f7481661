// Functions of single values applied element by element over arrays (see elementwise.cpp).
#pragma once
#include <array>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"

namespace korvane::formula::eval {

// One flag per function index (function_index): the function takes single values and gives
// one result per element over arrays.
extern const std::array<bool, kFunctionNameCount> kElementwiseFlags;

// Whether one of the arguments, by its form, can give an array (a range, an array constant,
// a name bound to an array, an operator over one, a function call that can give one).
bool any_may_be_array(std::span<const FormulaExpr> args);

// Whether a call of the function at `function_idx` goes through call_elementwise: the
// function takes single values and an argument can give an array. The common call of such
// a function on single values costs one flag test and a look at its argument's form.
inline bool lifts_over_arrays(int function_idx, std::span<const FormulaExpr> args) {
    return kElementwiseFlags[size_t(function_idx)] && any_may_be_array(args);
}

// Evaluates each argument once (a range as the array of its cells); when one is an array, the
// result is the array of impl's results for the elements at each position (single values and
// a single row or column stretched, as the operators stretch them; an element impl refuses is
// #VALUE!); otherwise impl's result for the values.
Result<Variant> call_elementwise(std::string_view name, FunctionImpl impl, std::span<const FormulaExpr> args,
                                 const CellSource& cells);

}  // namespace korvane::formula::eval
