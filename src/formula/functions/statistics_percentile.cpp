// Percentiles and percent ranks: PERCENTILE (.INC), PERCENTILE.EXC, PERCENTRANK (.INC) and
// PERCENTRANK.EXC, and percentile_value, the interpolating percentile that AGGREGATE and the
// statistics functions share, with the numeric orders beneath it.
#include "formula/functions/statistics_percentile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/numtext.hpp"
#include "base/shown_decimal.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

namespace {

bool holds_nan(const std::vector<double>& values) {
    return std::any_of(values.begin(), values.end(), [](double d) { return std::isnan(d); });
}

}  // namespace

void sort_ascending(std::vector<double>& values) {
    if (!holds_nan(values)) {
        // Without NaN, < is a strict weak order and the library's stable sort gives the same
        // order as the merge sort below.
        std::stable_sort(values.begin(), values.end());
        return;
    }
    const auto idx = functions::arrays::stable_order(values.size(), [&](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (size_t i : idx) sorted.push_back(values[i]);
    values = std::move(sorted);
}

double order_statistic(std::vector<double>& values, size_t index) {
    if (holds_nan(values)) {
        sort_ascending(values);
        return values[index];
    }
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

double order_value(std::span<const double> values, size_t index) {
    const size_t n = values.size(), from_top = n - 1 - index;
    if (std::min(index, from_top) >= n / 16) {
        std::vector<double> copy(values.begin(), values.end());
        std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(index), copy.end());
        return copy[index];
    }
    // The m values past the position from the nearer end, kept in a heap whose front is the
    // one at the position: a value enters only when it lies beyond the front, which is rare
    // once the heap has filled.
    auto select = [&](auto beyond) {
        const size_t m = std::min(index, from_top) + 1;
        std::vector<double> heap(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(m));
        size_t i = m;
        std::make_heap(heap.begin(), heap.end(), beyond);
        for (; i < n; ++i) {
            const double x = values[i];
            if (beyond(x, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), beyond);
                heap.back() = x;
                std::push_heap(heap.begin(), heap.end(), beyond);
            }
        }
        return heap.front();
    };
    // A max-heap of the smallest values, a min-heap of the largest.
    if (index < from_top) return select([](double a, double b) { return a < b; });
    return select([](double a, double b) { return a > b; });
}

Result<types::Variant> percentile_value(std::vector<double> values, bool exclusive, double k) {
    if (values.empty() || !std::isfinite(k)) return types::fail_error(types::ExcelError::Num, "PERCENTILE: no numeric values or invalid k");
    const double n = static_cast<double>(values.size());
    double pos = exclusive ? k * (n + 1.0) : k * (n - 1.0) + 1.0;
    if (pos < 1.0 || pos > n) return types::fail_error(types::ExcelError::Num, "PERCENTILE: k is out of range");
    pos -= 1.0;
    const double lo = std::floor(pos), hi = std::ceil(pos);
    const size_t l = static_cast<size_t>(lo), h = static_cast<size_t>(hi);
    const double a = order_statistic(values, l);
    if (l == h) return number_value(a);
    // After the selection every element past l is at least s[l]; the next order statistic is
    // their smallest (with a NaN present the list is sorted and it is simply s[h]).
    const double b = holds_nan(values) ? values[h] : *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(h), values.end());
    return number_value(a + (pos - lo) * (b - a));
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_percentile(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    auto nums = numbers_of(args[0], cells);
    if (!nums) return fail(std::move(nums.error()));
    auto k = number_of(args[1], cells);
    if (!k) return fail(std::move(k.error()));
    if (std::isnan(*k) || *k < 0.0 || *k > 1.0) return types::fail_error(ExcelError::Num, "PERCENTILE: k must be 0 to 1");
    if (nums->empty()) return types::fail_error(ExcelError::Num, "PERCENTILE: no numeric values");
    std::vector<double>& v = *nums;
    // NaN cannot come from a cell, but an array argument may hold one; keep the sort an
    // ordering by placing NaN last.
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const double pos = *k * double(v.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos)), hi = static_cast<size_t>(std::ceil(pos));
    const double value = lo == hi ? v[lo] : v[lo] + (pos - double(lo)) * (v[hi] - v[lo]);
    return eval::number_value(value);
}

Result<Variant> func_percentile_exc(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(nums, eval::collect_numbers(args[0], cells));
    KV_ASSIGN(k, number_of(args[1], cells));
    // Nothing to take a percentile of is #NUM!, as every spreadsheet answers.
    if (nums.empty()) return Variant::error(ExcelError::Num);
    return eval::percentile_value(std::move(nums), true, k);
}

Result<Variant> func_percentrank(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    auto nums = numbers_of(args[0], cells);
    if (!nums) return fail(std::move(nums.error()));
    auto x = number_of(args[1], cells);
    if (!x) return fail(std::move(x.error()));
    double m = 1000.0;
    if (args.size() == 3) {
        auto s = number_of(args[2], cells);
        if (!s) return fail(std::move(s.error()));
        // The significance counts digits after the point: fewer than one is #NUM!.
        const double digits = std::trunc(*s);
        if (!(digits >= 1.0)) return types::fail_error(ExcelError::Num, "PERCENTRANK: significance must be at least 1");
        m = powi(10.0, int64_t(sat_u32(digits)));
    }
    if (nums->empty()) return types::fail_error(ExcelError::Num, "PERCENTRANK: no values");
    uint64_t less = 0, equal = 0;
    double below = -std::numeric_limits<double>::infinity(), above = std::numeric_limits<double>::infinity();
    for (double v : *nums) {
        if (v < *x) {
            ++less;
            below = std::max(below, v);
        } else if (v == *x) {
            ++equal;
        } else {
            above = std::min(above, v);
        }
    }
    // A value outside the numbers has no rank; one between two of them takes the fraction of
    // the way from the lower to the upper one, as spreadsheets interpolate it.
    if (equal == 0 && (less == 0 || less == nums->size()))
        return types::fail_error(ExcelError::NA, "PERCENTRANK: value not in array");
    if (nums->size() == 1) return Variant::float_(1.0);
    const double n1 = double(nums->size() - 1);
    if (equal > 0) return Variant::float_(std::floor(m * double(less) / n1) / m);
    const double position = double(less - 1) + (*x - below) / (above - below);
    return Variant::float_(std::floor(m * position / n1) / m);
}

Result<Variant> func_percentrank_exc(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(nums, eval::collect_numbers(args[0], cells));
    KV_ASSIGN(x, number_of(args[1], cells));
    int32_t significance = 3;
    if (args.size() == 3) {
        KV_ASSIGN(s, number_of(args[2], cells));
        significance = sat_i32(s);
    }
    // The significance counts digits after the point: fewer than one is #NUM!.
    if (significance < 1 || !std::isfinite(x) || nums.empty())
        return types::fail_error(ExcelError::Num, "PERCENTRANK.EXC: invalid argument");
    eval::sort_ascending(nums);
    if (x < nums.front() || x > nums.back()) return types::fail_error(ExcelError::NA, "PERCENTRANK.EXC: x is out of range");
    // l values are <= x (at least one here); ties take the highest position.
    const size_t l = static_cast<size_t>(std::upper_bound(nums.begin(), nums.end(), x) - nums.begin());
    const size_t n = nums.size();
    double o = double(n);
    if (l < n) {
        const double a = nums[l - 1], b = nums[l];
        o = double(l) + (x - a) / (b - a);
    }
    const double r = o / double(n + 1);
    // Cut to the significance's digits, as PERCENTRANK.INC cuts them (9 of 1..10 ranks 9/11:
    // 0.81 with two digits), on r's shown digits so that a rank of 0.29 stays 0.29.
    return Variant::float_(round_shown(r, significance, DecimalRounding::TowardZero));
}

}  // namespace

void install_statistics_percentile_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"PERCENTILE", 2, 2, func_percentile, lifts(Lifted::Second)},
        {"PERCENTILE.INC", 2, 2, func_percentile, lifts(Lifted::Second) | kXlfn | alias_of("PERCENTILE")},
        {"PERCENTILE.EXC", 2, 2, func_percentile_exc, lifts(Lifted::Second) | kXlfn},
        {"PERCENTRANK", 2, 3, func_percentrank, lifts(Lifted::Second)},
        {"PERCENTRANK.INC", 2, 3, func_percentrank, lifts(Lifted::Second) | kXlfn | alias_of("PERCENTRANK")},
        {"PERCENTRANK.EXC", 2, 3, func_percentrank_exc, lifts(Lifted::Second) | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
