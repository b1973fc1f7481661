/*
 * Turns formula arguments into the numbers that the date functions compute with. The evaluated
 * argument becomes a double, a negative one can become an empty optional, and the rest is cut to a
 * 64-bit serial. Failures travel in the Result, apart from that empty optional, so callers can
 * choose their own error for a negative date.
 */
#include "formula/functions/datetime_args.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/datetime_text.hpp"

namespace korvane::formula::functions {

Result<double> date_number_of(const eval::FormulaExpr& arg, const eval::CellSource& cells, Logicals logicals) {
    KV_ASSIGN(v, eval::evaluate(arg, cells));
    if (v.is_boolean() && logicals == Logicals::Refused) return logical_refused(v.as_boolean());
    // Text that read_value_text cannot read falls through to to_float, which settles the outcome.
    if (v.is_str()) {
        if (auto d = read_value_text(v.as_str())) return *d;
    }
    return eval::to_float(v);
}

Result<int64_t> serial_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    KV_ASSIGN(x, date_number_of(arg, cells));
    return sat_i64(x);
}

Result<std::optional<double>> date_time_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells,
                                            Logicals logicals) {
    KV_ASSIGN(x, date_number_of(arg, cells, logicals));
    // The sign is tested before any truncation, so -0.5 is refused instead of becoming serial 0.
    if (x < 0) return std::optional<double>();
    return std::optional<double>(x);
}

Result<std::optional<int64_t>> day_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells,
                                       Logicals logicals) {
    KV_ASSIGN(x, date_time_arg(arg, cells, logicals));
    if (!x) return std::optional<int64_t>();
    return std::optional<int64_t>(sat_i64(*x));
}

Result<std::vector<int64_t>> holiday_serials(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    KV_ASSIGN(values, eval::collect_values(arg, cells));
    std::vector<int64_t> out;
    out.reserve(values.size());
    for (const types::Variant& v : values)
        if (auto d = eval::to_float_opt(v)) out.push_back(sat_i64(*d));
    // Truncation has already made 45000.25 and 45000.75 equal; unique drops only adjacent repeats,
    // hence the sort.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace korvane::formula::functions
