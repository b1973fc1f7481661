// Small argument readers shared by the function families.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// A TRUE/FALSE argument (the cumulative flag of a distribution): evaluated, an error value
// passes as the failure to_float gives it; a text is a truth value only when it spells one
// (TRUE or FALSE, in any letter case), any other text fails (#VALUE!) with "Cannot convert
// '{}' to a truth value", as spreadsheets refuse NORM.DIST(42, 40, 1.5, "abc"); every other
// value is is_truthy's.
inline Result<bool> truth_of(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_error()) return fail(eval::to_float(*v).error());
    if (v->is_str()) {
        const std::string& s = v->as_str();
        if (eval::text_eq_ascii_ci(s, "TRUE")) return true;
        if (eval::text_eq_ascii_ci(s, "FALSE")) return false;
        return types::fail_error(types::ExcelError::Value, "Cannot convert '" + s + "' to a truth value");
    }
    return eval::is_truthy(*v);
}

// The Integer and Float values of a collected argument, as numbers.
inline Result<std::vector<double>> numbers_of(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto values = eval::collect_values(arg, cells);
    if (!values) return fail(std::move(values.error()));
    return eval::as_f64_list(std::move(*values));
}

// The error of a range argument written as an error: a reference that an edit deleted (#REF!
// in its place), also through a name whose cells were deleted. A function that reads the cells
// of such an argument gives this error, as spreadsheets do, where reading it as one value made
// a count or a position of it (COUNTBLANK(#REF!) was 0, CELL("row", #REF!) 1). Errors held in
// the cells of a real range are not this: each function treats those as it always has.
inline Result<std::optional<eval::Variant>> deleted_reference(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    if (arg.kind != ast::ExprKind::Error) return std::optional<eval::Variant>();
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (!v->is_error()) return std::optional<eval::Variant>();
    return std::optional<eval::Variant>(std::move(*v));
}

// deleted_reference over several arguments: the first such error, in the order written.
inline Result<std::optional<eval::Variant>> deleted_reference_among(std::span<const eval::FormulaExpr> args,
                                                                    const eval::CellSource& cells) {
    for (const eval::FormulaExpr& a : args) {
        auto found = deleted_reference(a, cells);
        if (!found || *found) return found;
    }
    return std::optional<eval::Variant>();
}

// The largest array a function builds; sizes are checked against it before allocating.
inline constexpr uint64_t kMaxArrayResultElements = 10'000'000;

// Whether rows x columns elements pass kMaxArrayResultElements (without overflow).
inline bool array_result_fits(uint64_t rows, uint64_t cols) noexcept {
    return cols == 0 || rows <= kMaxArrayResultElements / cols;
}

// The evaluator's text for a result above the limit (a flat list is 1 x n).
inline std::string array_too_large_message(uint64_t rows, uint64_t cols) {
    return "Array result too large (" + std::to_string(rows) + " x " + std::to_string(cols) +
           " elements); maximum is 10,000,000";
}

}  // namespace korvane::formula::functions
