#include "eval_support.hpp"

#include <cmath>

#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::eval::testing {

namespace {

Result<Variant> sequence(std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.empty() || args.size() > 2) return fail("SEQUENCE stand-in takes 1 or 2 arguments");
    int64_t dims[2] = {1, 1};
    for (size_t i = 0; i < args.size(); ++i) {
        auto v = evaluate(args[i], cells);
        if (!v) return v;
        auto d = to_float(*v);
        if (!d) return fail(d.error());
        dims[i] = static_cast<int64_t>(*d);
    }
    VariantList out;
    for (int64_t k = 1; k <= dims[0] * dims[1]; ++k) out.push_back(Variant::integer(k));
    return Variant::array(std::move(out));
}

Result<Variant> average(std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
    auto nums = collect_direct_numeric_args(args, cells);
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
    if (visited->absent_cells > 0 && matches_parsed(Variant(), parsed)) count += static_cast<int64_t>(visited->absent_cells);
    return Variant::integer(count);
}

Result<Variant> map(std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.size() != 2) return fail("MAP stand-in takes 2 arguments");
    auto values = collect_values(args[0], cells);
    if (!values) return fail(values.error());
    VariantList out;
    for (Variant& v : *values) {
        BindingValue arg[1] = {BindingValue::of(std::move(v))};
        auto r = call_lambda_bindings(args[1], arg, cells);
        if (!r) return r;
        out.push_back(std::move(*r));
    }
    return Variant::array(std::move(out));
}

}  // namespace

StandIns::StandIns()
    : seq_("SEQUENCE", sequence), avg_("AVERAGE", average), devsq_("DEVSQ", devsq),
      countif_("COUNTIF", countif), map_("MAP", map) {}

}  // namespace korvane::formula::eval::testing
