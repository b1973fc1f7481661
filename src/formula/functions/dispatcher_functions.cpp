// Worksheet functions whose rules are the dispatcher's own: T, COUNTA, ROUNDDOWN, PERCENTILE,
// PERCENTRANK, NEGBINOM.DIST, AVERAGEIFS and NETWORKDAYS.INTL. Their argument counts, what
// they count and how they round differ in places from the functions of the same families.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/criteria.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/weekend_mask.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// The number of an argument: evaluated, then converted; either failure is the result.
Result<double> number_of(const FormulaExpr& arg, const CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    return eval::to_float(*v);
}

// The Integer and Float values of a collected argument, as numbers.
Result<std::vector<double>> numbers_of(const FormulaExpr& arg, const CellSource& cells) {
    auto values = eval::collect_values(arg, cells);
    if (!values) return fail(std::move(values.error()));
    return eval::as_f64_list(std::move(*values));
}

Result<Variant> func_t(std::string_view, Args args, const CellSource& cells) {
    if (args.size() != 1) return fail("T requires 1 argument");
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    if (v->is_str()) return v;
    return Variant::str("");
}

// Counts without building the argument's list: a range's absent cells are Empty and not
// counted, everything else as COUNTA counts collected values.
Result<Variant> func_counta(std::string_view, Args args, const CellSource& cells) {
    int64_t count = 0;
    for (const FormulaExpr& a : args) {
        auto outcome = eval::visit_values(a, cells, [&](const Variant& v) {
            if (v.is_array() || v.is_vba_array()) {
                for (const Variant& e : eval::variant_values(v)) count += e.is_empty() ? 0 : 1;
            } else if (!v.is_empty()) {
                ++count;
            }
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
    }
    return Variant::integer(count);
}

Result<Variant> func_rounddown(std::string_view, Args args, const CellSource& cells) {
    if (args.size() != 2) return fail("ROUNDDOWN requires 2 arguments");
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

Result<Variant> func_percentile(std::string_view, Args args, const CellSource& cells) {
    if (args.size() != 2) return fail("PERCENTILE requires 2 arguments");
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
    if (args.size() < 2 || args.size() > 3) return fail("PERCENTRANK requires 2 or 3 arguments");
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

// The running product C(n, r), r factors; once it overflows it stays infinite.
double binomial_running(int64_t n, int64_t r) {
    double c = 1.0;
    for (int64_t i = 1; i <= r; ++i) {
        c = c * double(n - r + i);
        c = c / double(i);
        if (std::isinf(c)) break;
    }
    return c;
}

// Sums beyond this many failures are refused rather than walked.
constexpr int64_t kMaxNegbinomTerms = 1'000'000;

Result<Variant> func_negbinom_dist(std::string_view, Args args, const CellSource& cells) {
    if (args.size() != 4) return fail("NEGBINOM.DIST requires 4 arguments");
    auto f = number_of(args[0], cells);
    if (!f) return fail(std::move(f.error()));
    auto s = number_of(args[1], cells);
    if (!s) return fail(std::move(s.error()));
    auto p = number_of(args[2], cells);
    if (!p) return fail(std::move(p.error()));
    auto cum = eval::evaluate(args[3], cells);
    if (!cum) return cum;
    const bool cumulative = eval::is_truthy(*cum);
    if (!std::isfinite(*f) || !std::isfinite(*s) || !std::isfinite(*p) || std::trunc(*f) != *f || std::trunc(*s) != *s ||
        *f < 0 || *s < 1 || *p < 0 || *p > 1)
        return Variant::error(ExcelError::Num);
    const int64_t F = sat_i64(*f), S = sat_i64(*s);
    const double ps = powi(*p, S);
    auto term = [&](int64_t k) {
        const int64_t n = k > INT64_MAX - S ? INT64_MAX : k + S - 1;
        return binomial_running(n, std::min(k, S - 1)) * ps * powi(1.0 - *p, k);
    };
    if (!cumulative) return Variant::float_(term(F));
    // Past the mode the terms only shrink; once one is exactly 0 and the coefficient stays
    // finite up to F, every later term is 0 as well and the sum is final.
    const double q = 1.0 - *p;
    const double mode = S > 1 && *p > 0 ? std::floor(double(S - 1) * q / *p) : 0.0;
    std::optional<bool> coefficient_finite;
    double sum = 0.0;
    for (int64_t k = 0; k <= F; ++k) {
        const double t = term(k);
        sum += t;
        if (std::isnan(sum)) break;  // stays NaN
        if (t == 0.0 && double(k) > mode) {
            if (!coefficient_finite) {
                const int64_t n = F > INT64_MAX - S ? INT64_MAX : F + S - 1;
                coefficient_finite = std::isfinite(binomial_running(n, std::min(F, S - 1)));
            }
            if (*coefficient_finite) break;
        }
        if (k == kMaxNegbinomTerms && k < F) return fail("NEGBINOM.DIST: number_f is too large");
    }
    return Variant::float_(sum);
}

// AVERAGEIFS over plain ranges of one shape, read cell by cell without lists: positions are
// the block's row-major offsets, an absent cell is Empty. Nothing when some stored cell holds
// an array (whose elements would shift the positions) or an argument is not a plain range;
// the general path then answers.
std::optional<Result<Variant>> averageifs_over_ranges(Args args, const CellSource& cells) {
    // The averaged range, then every criteria range (the criteria between them are values).
    for (size_t p = 0; p < args.size(); p += p == 0 ? 1 : 2)
        if (args[p].kind != ast::ExprKind::RangeRef) return std::nullopt;
    auto avg_block = eval::range_block(args[0]);
    if (!avg_block) return std::nullopt;
    const uint64_t n = avg_block->area();
    if (args.size() == 3) {
        // One criterion on the averaged range itself: a single pass.
        auto block = eval::range_block(args[1]);
        if (block && block->top == avg_block->top && block->left == avg_block->left && block->bottom == avg_block->bottom &&
            block->right == avg_block->right) {
            auto criterion = eval::evaluate(args[2], cells);
            if (!criterion) return Result<Variant>(fail(std::move(criterion.error())));
            const eval::ParsedCriteria parsed = eval::parse_criteria(*criterion);
            double sum = 0.0;
            uint64_t count = 0, stored = 0;
            bool nested = false;
            std::optional<Variant> first_error;
            cells.visit_block(*avg_block, [&](uint32_t, uint32_t, const Variant& v) {
                if (v.is_array() || v.is_vba_array()) {
                    nested = true;
                    return false;
                }
                ++stored;
                if (!eval::matches_parsed(v, parsed)) return true;
                if (v.is_error()) {
                    first_error = v;
                    return false;
                }
                if (auto d = eval::to_float_opt(v)) {
                    sum += *d;
                    ++count;
                }
                return true;
            });
            if (nested) return std::nullopt;
            if (first_error) return Result<Variant>(*first_error);
            // Absent cells are Empty: selected when Empty meets the criterion, each adding 0.
            if (eval::matches_parsed(Variant(), parsed)) count += n - stored;
            if (count == 0) return Result<Variant>(fail("AVERAGEIFS: no matching values"));
            return Result<Variant>(Variant::float_(sum / double(count)));
        }
    }
    std::vector<uint8_t> selected(n, 1), matched;
    bool nested_array = false;
    for (size_t p = 1; p + 1 < args.size(); p += 2) {
        auto block = eval::range_block(args[p]);
        if (!block) return std::nullopt;
        if (block->rows() != avg_block->rows() || block->cols() != avg_block->cols())
            return Result<Variant>(Variant::error(ExcelError::Value));
        auto criterion = eval::evaluate(args[p + 1], cells);
        if (!criterion) return Result<Variant>(fail(std::move(criterion.error())));
        const eval::ParsedCriteria parsed = eval::parse_criteria(*criterion);
        matched.assign(n, eval::matches_parsed(Variant(), parsed) ? 1 : 0);
        const CellBlock b = *block;
        cells.visit_block(b, [&](uint32_t r, uint32_t c, const Variant& v) {
            if (v.is_array() || v.is_vba_array()) {
                nested_array = true;
                return false;
            }
            matched[(uint64_t(r) - b.top) * b.cols() + (c - b.left)] = eval::matches_parsed(v, parsed) ? 1 : 0;
            return true;
        });
        if (nested_array) return std::nullopt;
        for (uint64_t j = 0; j < n; ++j) selected[j] &= matched[j];
    }
    // Absent cells read as Empty, which converts to 0: every selected position counts unless
    // its stored value does not convert.
    uint64_t count = 0;
    for (uint8_t s : selected) count += s;
    double sum = 0.0;
    std::optional<Variant> first_error;
    const CellBlock b = *avg_block;
    cells.visit_block(b, [&](uint32_t r, uint32_t c, const Variant& v) {
        if (v.is_array() || v.is_vba_array()) {
            nested_array = true;
            return false;
        }
        if (!selected[(uint64_t(r) - b.top) * b.cols() + (c - b.left)]) return true;
        if (v.is_error()) {
            first_error = v;
            return false;
        }
        if (auto d = eval::to_float_opt(v)) sum += *d;
        else --count;
        return true;
    });
    if (nested_array) return std::nullopt;
    if (first_error) return Result<Variant>(*first_error);
    if (count == 0) return Result<Variant>(fail("AVERAGEIFS: no matching values"));
    return Result<Variant>(Variant::float_(sum / double(count)));
}

Result<Variant> func_averageifs(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0) return fail("AVERAGEIFS requires avg_range then pairs");
    if (auto fast = averageifs_over_ranges(args, cells)) return std::move(*fast);
    auto collected = eval::collect_values(args[0], cells);
    if (!collected) return fail(std::move(collected.error()));
    const VariantList values = eval::flatten_variant_values(*collected);
    const size_t n = values.size();
    auto shape = eval::expression_shape(args[0], cells);
    if (!shape) return fail(std::move(shape.error()));
    std::vector<bool> selected(n, true);
    for (size_t p = 1; p + 1 < args.size(); p += 2) {
        if (!eval::ensure_same_shape(shape->rows, shape->cols, args[p], cells)) return Variant::error(ExcelError::Value);
        auto crit_values = eval::collect_values(args[p], cells);
        if (!crit_values) return fail(std::move(crit_values.error()));
        const VariantList v = eval::flatten_variant_values(*crit_values);
        auto criterion = eval::evaluate(args[p + 1], cells);
        if (!criterion) return criterion;
        const eval::ParsedCriteria parsed = eval::parse_criteria(*criterion);
        const size_t m = std::min(n, v.size());
        for (size_t j = 0; j < m; ++j)
            if (selected[j] && !eval::matches_parsed(v[j], parsed)) selected[j] = false;
    }
    double sum = 0.0;
    uint64_t count = 0;
    for (size_t j = 0; j < n; ++j) {
        if (!selected[j]) continue;
        if (values[j].is_error()) return values[j];
        if (auto d = eval::to_float_opt(values[j])) {
            sum += *d;
            ++count;
        }
    }
    if (count == 0) return fail("AVERAGEIFS: no matching values");
    return Variant::float_(sum / double(count));
}

// Working days in [lo, hi] counted in closed form: whole weeks, then the remaining days, then
// the holidays that fall on a working day inside the interval.
__int128 count_working_days(int64_t lo, int64_t hi, const WeekendMask& weekend, const std::set<int64_t>& holidays) {
    const __int128 days = __int128(hi) - lo + 1;
    int per_week = 0;
    for (bool w : weekend) per_week += w ? 0 : 1;
    __int128 count = days / 7 * per_week;
    const int rest = static_cast<int>(days % 7);
    const int first = weekday_monday_first(lo);
    for (int j = 0; j < rest; ++j)
        if (!weekend[(first + j) % 7]) ++count;
    for (auto it = holidays.lower_bound(lo); it != holidays.end() && *it <= hi; ++it)
        if (!weekend[weekday_monday_first(*it)]) --count;
    return count;
}

Result<Variant> func_networkdays_intl(std::string_view, Args args, const CellSource& cells) {
    if (args.size() < 2 || args.size() > 4) return fail("NETWORKDAYS.INTL requires 2 to 4 arguments");
    auto start = number_of(args[0], cells);
    if (!start) return fail(std::move(start.error()));
    auto end = number_of(args[1], cells);
    if (!end) return fail(std::move(end.error()));
    WeekendMask weekend = kDefaultWeekend;
    if (args.size() >= 3) {
        auto w = eval::evaluate(args[2], cells);
        if (!w) return w;
        auto mask = parse_weekend_mask(*w);
        if (!mask) return fail(std::move(mask.error()));
        weekend = *mask;
    }
    std::set<int64_t> holidays;
    if (args.size() == 4) {
        auto values = eval::collect_values(args[3], cells);
        if (!values) return fail(std::move(values.error()));
        for (const Variant& v : *values)
            if (auto d = eval::to_float_opt(v)) holidays.insert(sat_i64(std::trunc(*d)));
    }
    const int64_t s = sat_i64(std::trunc(*start)), e = sat_i64(std::trunc(*end));
    const __int128 count = count_working_days(std::min(s, e), std::max(s, e), weekend, holidays);
    // At most 2^64 days: the count can pass the Integer range only in its last bit.
    const int64_t clipped = count > INT64_MAX ? INT64_MAX : static_cast<int64_t>(count);
    return Variant::integer(s > e ? -clipped : clipped);
}

}  // namespace

void install_dispatcher_functions(eval::FunctionRegistry& registry) {
    registry.add("T", func_t);
    registry.add("COUNTA", func_counta);
    registry.add("ROUNDDOWN", func_rounddown);
    registry.add("PERCENTILE", func_percentile);
    registry.add("PERCENTILE.INC", func_percentile);
    registry.add("PERCENTRANK", func_percentrank);
    registry.add("PERCENTRANK.INC", func_percentrank);
    registry.add("NEGBINOM.DIST", func_negbinom_dist);
    registry.add("NEGBINOMDIST", func_negbinom_dist);
    registry.add("AVERAGEIFS", func_averageifs);
    registry.add("NETWORKDAYS.INTL", func_networkdays_intl);
}

}  // namespace korvane::formula::functions
