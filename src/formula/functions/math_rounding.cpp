// Rounding functions: ROUNDDOWN.
#include <cmath>

#include "base/numtext.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_rounddown(std::string_view, Args args, const CellSource& cells) {
    auto x = number_of(args[0], cells);
    if (!x) return fail(std::move(x.error()));
    auto dv = number_of(args[1], cells);
    if (!dv) return fail(std::move(dv.error()));
    const int32_t d = sat_i32(std::trunc(*dv));
    const double m = d >= 0 ? powi(10.0, d) : 1.0 / powi(10.0, -int64_t(d));
    const double y = *x * m;
    const double r = *x < 0 ? std::ceil(y) : std::floor(y);
    return eval::number_value(r / m);
}

}  // namespace

void install_math_rounding_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"ROUNDDOWN", 2, 2, func_rounddown},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
