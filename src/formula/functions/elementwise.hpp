// Functions of single values applied element by element over arrays (see elementwise.cpp).
#pragma once
#include <array>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"

namespace korvane::formula::eval {

// Which arguments of a function are taken element by element over arrays: none, all (the
// functions of single values), or the criteria or the k of functions that otherwise read ranges.
enum class Lifted : uint8_t {
    None,
    All,        // ABS, LEN, ISNUMBER, ...
    Second,     // COUNTIF, SUMIF, AVERAGEIF criteria; LARGE, SMALL, PERCENTILE, QUARTILE k
    First,      // RANK's number
    OddFrom1,   // COUNTIFS criteria (arguments 1, 3, 5, ...)
    EvenFrom2,  // SUMIFS, AVERAGEIFS, MAXIFS, MINIFS criteria (arguments 2, 4, 6, ...)
    FirstTwo,   // WORKDAY's and NETWORKDAYS's dates and counts (not the holidays)
    FirstThree, // WORKDAY.INTL's and NETWORKDAYS.INTL's, with the weekend
};
// Per function index (function_index).
extern const std::array<Lifted, kFunctionNameCount> kLiftedArguments;

// Whether argument i (from 0) is taken element by element under the rule.
constexpr bool is_lifted(Lifted rule, size_t i) noexcept {
    switch (rule) {
        case Lifted::None: return false;
        case Lifted::All: return true;
        case Lifted::Second: return i == 1;
        case Lifted::First: return i == 0;
        case Lifted::OddFrom1: return i % 2 == 1;
        case Lifted::EvenFrom2: return i >= 2 && i % 2 == 0;
        case Lifted::FirstTwo: return i < 2;
        case Lifted::FirstThree: return i < 3;
    }
    return false;
}

// Whether one of the arguments the rule lifts, by its form, can give an array (a range, an
// array constant, a name bound to an array, an operator over one, a function call that can
// give one).
bool any_may_be_array(Lifted rule, std::span<const FormulaExpr> args);

// Whether a call of the function at `function_idx` goes through call_elementwise. The common
// call on single values costs one table read and a look at the lifted arguments' form.
inline bool lifts_over_arrays(int function_idx, std::span<const FormulaExpr> args) {
    const Lifted rule = kLiftedArguments[size_t(function_idx)];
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
