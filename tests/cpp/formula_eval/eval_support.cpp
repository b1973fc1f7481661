/*
 * Replaces AVERAGE, DEVSQ and COUNTIF with short implementations built on the evaluator's
 * collectors and criteria matcher. Each receives unevaluated argument trees and reads them through
 * the given cells, and the StandIns constructor pairs each function with the name it serves.
 */
#include "eval_support.hpp"

#include <cmath>

#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::eval::testing {

namespace {

Result<Variant> average(std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
    auto nums = collect_direct_numeric_args(args, cells);
    // A collection error becomes the formula's error value here, whereas devsq turns its own into
    // a failure.
    if (!nums) return Variant::error(nums.error());
    if (nums->empty()) return Variant::error(ExcelError::DivZero);
    double total = 0;
    for (double d : *nums) total += d;
    return number_value(total / static_cast<double>(nums->size()));
}

Result<Variant> devsq(std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
    auto nums = numeric_args(args, cells, "DEVSQ");
    if (!nums) return fail(nums.error());
    double mean = 0;
    for (double d : *nums) mean += d;
    // The division relies on numeric_args failing when it finds no number.
    mean /= static_cast<double>(nums->size());
    double s = 0;
    for (double d : *nums) s += (d - mean) * (d - mean);
    return number_value(s);
}

Result<Variant> countif(std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.size() != 2) return fail("COUNTIF stand-in takes 2 arguments");
    auto crit = evaluate(args[1], cells);
    if (!crit) return crit;
    const ParsedCriteria parsed = parse_criteria(*crit);
    int64_t count = 0;
    auto visited = visit_values(args[0], cells, [&](const Variant& v) {
        count += matches_parsed(v, parsed) ? 1 : 0;
        return true;
    });
    if (!visited) return fail(visited.error());
    // Absent cells arrive as a tally, so one test of an empty value decides for all: with "<>1"
    // each of them counts.
    if (visited->absent_cells > 0 && matches_parsed(Variant(), parsed)) count += static_cast<int64_t>(visited->absent_cells);
    return Variant::integer(count);
}

}  // namespace

StandIns::StandIns()
    : avg_("AVERAGE", average), devsq_("DEVSQ", devsq), countif_("COUNTIF", countif) {}

}  // namespace korvane::formula::eval::testing
