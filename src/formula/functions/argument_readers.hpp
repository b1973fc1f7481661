// Small argument readers shared by the function families.
#pragma once
#include <vector>

#include "base/result.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::functions {

// The number of an argument: evaluated, then converted; either failure is the result.
inline Result<double> number_of(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    return eval::to_float(*v);
}

// The Integer and Float values of a collected argument, as numbers.
inline Result<std::vector<double>> numbers_of(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto values = eval::collect_values(arg, cells);
    if (!values) return fail(std::move(values.error()));
    return eval::as_f64_list(std::move(*values));
}

}  // namespace korvane::formula::functions
