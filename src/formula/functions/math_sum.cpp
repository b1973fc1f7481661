// SUM.
#include "formula/functions/math_sum.hpp"

#include <optional>

#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

Result<Variant> func_sum(std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.size() == 1 && args[0].kind == ast::ExprKind::RangeRef) {
        const FormulaExpr& r = args[0];
        const CellBlock block = CellBlock::spanning(r.start.row, r.start.col, r.end.row, r.end.col);
        double sum = 0.0;
        std::optional<ExcelError> first_error;
        cells.visit_runs(block, [&](const CellRun& run) {
            // The running sum stays in a register through the run.
            double s = sum;
            const bool go_on = for_each_in_run<ReadAhead::Yes>(run, [&](const Variant& v) {
                if (v.is_number()) [[likely]] {
                    s += v.number_unchecked();
                } else if (v.is_error()) {
                    first_error = v.as_error();
                    return false;
                }
                return true;
            });
            sum = s;
            return go_on;
        });
        if (first_error) return Variant::error(*first_error);
        return number_value(sum);
    }
    auto nums = collect_direct_numeric_args(args, cells);
    if (!nums) return Variant::error(nums.error());
    double sum = -0.0;
    for (double d : *nums) sum += d;
    return number_value(sum);
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

Result<types::Variant> sum_entry(std::string_view, std::span<const eval::FormulaExpr> args, const eval::CellSource& cells) {
    return eval::func_sum(args, cells);
}

}  // namespace

void install_math_sum_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SUM", 0, kAnyCount, sum_entry},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
