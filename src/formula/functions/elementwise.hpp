// Functions of single values applied element by element over arrays (see elementwise.cpp).
#pragma once
#include <array>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/functions/lifted.hpp"

namespace korvane::formula::eval {

// Whether one of the arguments the rule lifts, by its form, can give an array (a range, an
// array constant, a name bound to an array, an operator over one, a function call that can
// give one).
bool any_may_be_array(Lifted rule, std::span<const FormulaExpr> args);

// Whether a call of a function with the lift rule of its row goes through call_elementwise. The
// common call on single values costs a look at the lifted arguments' form.
inline bool lifts_over_arrays(Lifted rule, std::span<const FormulaExpr> args) {
    return rule != Lifted::None && any_may_be_array(rule, args);
}

// Evaluates each lifted argument once (a range as the array of its cells); when one is an
// array, the result is the array of impl's results for the elements at each position (single
// values and a single row or column stretched, as the operators stretch them; an element impl
// fails on is the error value a cell shows for that failure: an error element its own error, a
// refused element #VALUE!), the other arguments passed as written; otherwise impl's result for the
// values.
Result<Variant> call_elementwise(std::string_view name, FunctionImpl impl, Lifted rule,
                                 std::span<const FormulaExpr> args, const CellSource& cells);

}  // namespace korvane::formula::eval
