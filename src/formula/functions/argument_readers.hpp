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
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

// The number of an argument: evaluated, then converted; either failure is the result.
inline Result<double> number_of(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    return eval::to_float(*v);
}

// How a function reads a logical value given for a number: as 1 or 0 (number_of), or refused,
// as the functions that take no logical value for a number do (EFFECT, EOMONTH, the cumulative
// payments, the fractional dollars, GCD, LCM, MROUND, QUOTIENT, ERF, DELTA, GESTEP, ISODD, the
// Bessel functions, GROWTH, ...): TRUE or FALSE, written, from a cell or as an element of an
// array constant, is #VALUE!.
enum class Logicals : bool { AsNumbers, Refused };

// The failure of a logical value given to a function that refuses it for a number: "Cannot
// convert 'TRUE' to a number", shown as #VALUE!.
inline std::unexpected<Failure> logical_refused(bool value) {
    return types::fail_error(types::ExcelError::Value,
                             std::string("Cannot convert '") + (value ? "TRUE" : "FALSE") + "' to a number");
}

// number_of under Logicals::Refused: TRUE or FALSE, written, from a cell or as an element of
// an array, is logical_refused; any other value converts as in number_of.
inline Result<double> number_not_logical(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_boolean()) return logical_refused(v->as_boolean());
    return eval::to_float(*v);
}

// The same refusal for a value already evaluated: a failure for TRUE or FALSE, else nothing.
inline Status refuse_logical(const types::Variant& v) {
    if (v.is_boolean()) return logical_refused(v.as_boolean());
    return {};
}

// number_not_logical of each argument, in order; the first failure is the result.
inline Result<std::vector<double>> numbers_not_logical(std::span<const eval::FormulaExpr> args,
                                                       const eval::CellSource& cells) {
    std::vector<double> out;
    out.reserve(args.size());
    for (const eval::FormulaExpr& a : args) {
        KV_ASSIGN(x, number_not_logical(a, cells));
        out.push_back(x);
    }
    return out;
}

// number_of or number_not_logical, by the rule.
inline Result<double> number_of(const eval::FormulaExpr& arg, const eval::CellSource& cells, Logicals logicals) {
    return logicals == Logicals::Refused ? number_not_logical(arg, cells) : number_of(arg, cells);
}

// A TRUE/FALSE argument (DAYS360's method, the cumulative flag of a distribution, as
// spreadsheets refuse NORM.DIST(42, 40, 1.5, "abc")): a logical value is itself, a number is TRUE unless
// it is 0, a blank is FALSE, and a text is a truth value only when it spells one ("true",
// "FALSE"); any other text fails with "Cannot convert '{text}' to a logical value", shown as
// #VALUE!. An error value is the failure to_float gives for it.
inline Result<bool> flag_of(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_boolean()) return v->as_boolean();
    if (v->is_str()) {
        if (eval::text_eq_ascii_ci(v->as_str(), "TRUE")) return true;
        if (eval::text_eq_ascii_ci(v->as_str(), "FALSE")) return false;
        return types::fail_error(types::ExcelError::Value,
                                 "Cannot convert '" + v->as_str() + "' to a logical value");
    }
    auto x = eval::to_float(*v);
    if (!x) return fail(std::move(x.error()));
    return *x != 0;  // NaN is TRUE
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
