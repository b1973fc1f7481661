// Percentiles and percent ranks: PERCENTILE (.INC) and PERCENTRANK (.INC), and percentile_value,
// the interpolating percentile that AGGREGATE and the statistics functions share.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/statistics_percentile.hpp"
#include "formula/functions/array_support.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_percentile(std::string_view, Args args, const CellSource& cells) {
    auto nums = numbers_of(args[0], cells);
    if (!nums) return fail(std::move(nums.error()));
    auto k = number_of(args[1], cells);
    if (!k) return fail(std::move(k.error()));
    if (std::isnan(*k) || *k < 0.0 || *k > 1.0) return fail("PERCENTILE: k must be 0 to 1");
    if (nums->empty()) return fail("PERCENTILE: no numeric values");
    std::vector<double>& v = *nums;
    // NaN cannot come from a cell, but an array argument may hold one; keep the sort an
    // ordering by placing NaN last.
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const double pos = *k * double(v.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos)), hi = static_cast<size_t>(std::ceil(pos));
    const double value = lo == hi ? v[lo] : v[lo] + (pos - double(lo)) * (v[hi] - v[lo]);
    return eval::number_value(value);
}

Result<Variant> func_percentrank(std::string_view, Args args, const CellSource& cells) {
    auto nums = numbers_of(args[0], cells);
    if (!nums) return fail(std::move(nums.error()));
    auto x = number_of(args[1], cells);
    if (!x) return fail(std::move(x.error()));
    double m = 1000.0;
    if (args.size() == 3) {
        auto s = number_of(args[2], cells);
        if (!s) return fail(std::move(s.error()));
        m = powi(10.0, int64_t(sat_u32(std::trunc(*s))));
    }
    if (nums->empty()) return fail("PERCENTRANK: no values");
    uint64_t less = 0, equal = 0;
    for (double v : *nums) {
        if (v < *x) ++less;
        else if (v == *x) ++equal;
    }
    if (equal == 0) return fail("PERCENTRANK: value not in array");
    const double n1 = double(nums->size() - 1);
    return Variant::float_(std::floor(m * double(less) / n1) / m);
}

}  // namespace

void install_statistics_percentile_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"PERCENTILE", 2, 2, func_percentile},
        {"PERCENTILE.INC", 2, 2, func_percentile, "PERCENTILE requires 2 arguments"},
        {"PERCENTRANK", 2, 3, func_percentrank},
        {"PERCENTRANK.INC", 2, 3, func_percentrank, "PERCENTRANK requires 2 or 3 arguments"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions

namespace korvane::formula::eval {

Result<types::Variant> percentile_value(std::vector<double> values, bool exclusive, double k) {
    if (values.empty() || !std::isfinite(k)) return fail("PERCENTILE: no numeric values or invalid k");
    // Ascending and stable; a NaN is neither less nor greater than anything.
    const auto idx = functions::arrays::stable_order(values.size(), [&](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<double> s;
    s.reserve(values.size());
    for (size_t i : idx) s.push_back(values[i]);
    const double n = static_cast<double>(s.size());
    double pos = exclusive ? k * (n + 1.0) : k * (n - 1.0) + 1.0;
    if (pos < 1.0 || pos > n) return fail("PERCENTILE: k is out of range");
    pos -= 1.0;
    const double lo = std::floor(pos), hi = std::ceil(pos);
    const size_t l = static_cast<size_t>(lo), h = static_cast<size_t>(hi);
    const double v = l == h ? s[l] : s[l] + (pos - lo) * (s[h] - s[l]);
    return number_value(v);
}

}  // namespace korvane::formula::eval
