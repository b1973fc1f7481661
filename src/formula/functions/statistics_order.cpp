// Order statistics: LARGE, SMALL, MEDIAN, QUARTILE (.INC, .EXC), TRIMMEAN, RANK (.EQ),
// RANK.AVG, MODE (.SNGL, .MULT) and FREQUENCY. Orders are the stable ascending (descending)
// ones of statistics_percentile.hpp; a single order statistic is selected, not sorted for.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/statistics_percentile.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// LARGE and SMALL of a list: the k-th of the numbers in descending (ascending) order.
Result<Variant> large_small_of(bool large, std::vector<double>& xs, double kf) {
    // Nothing to take is #NUM!, as every spreadsheet answers.
    if (xs.empty()) return Variant::error(ExcelError::Num);
    const uint64_t k = sat_u64(kf);
    if (k == 0 || k > xs.size())
        return types::fail_error(ExcelError::Num, std::string(large ? "LARGE" : "SMALL") + ": k out of range");
    const size_t n = xs.size();
    const bool nan = std::any_of(xs.begin(), xs.end(), [](double d) { return std::isnan(d); });
    if (large && nan) {
        // Descending and stable, a NaN equal to every number.
        const auto idx = arrays::stable_order(n, [&](size_t a, size_t b) { return xs[a] > xs[b]; });
        return eval::number_value(xs[idx[size_t(k - 1)]]);
    }
    const size_t index = large ? n - size_t(k) : size_t(k - 1);
    if (nan) return eval::number_value(eval::order_statistic(xs, index));
    return eval::number_value(eval::order_value(xs, index));
}

// LARGE and SMALL of a range with a small k, without the range's list: the range's numbers
// (collect_numbers' list, in its order) go through the heap order_value keeps for a position
// near an end, in the same steps, so the answer is the value order_value would give. The
// count is known only at the end; nothing when order_value would not have taken that heap
// (a k that is not small against the count, a NaN among the numbers, too few numbers), and
// the list path then answers.
std::optional<Variant> large_small_streamed(bool large, const eval::CellBlock& block, double kf, const CellSource& cells) {
    const uint64_t k = sat_u64(kf);
    // order_value keeps a heap for k - 1 < n / 16, and n is at most the block's area.
    if (k == 0 || k - 1 >= block.area() / 16) return std::nullopt;
    std::vector<double> heap;
    heap.reserve(size_t(k));
    uint64_t n = 0;
    bool nan = false;
    auto stream = [&](auto beyond) {
        // One number: into the heap while it fills, then in place of the front when beyond it.
        auto take = [&](double x, uint64_t& count) {
            if (++count <= k) {
                heap.push_back(x);
                if (count == k) std::make_heap(heap.begin(), heap.end(), beyond);
            } else if (beyond(x, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), beyond);
                heap.back() = x;
                std::push_heap(heap.begin(), heap.end(), beyond);
            }
        };
        cells.visit_runs(block, [&](const eval::CellRun& run) {
            // The count and the NaN mark in registers through the run; a full heap's front is
            // read afresh for each number (it changes only when a number enters).
            uint64_t count = n;
            bool saw_nan = false;
            eval::for_each_in_run(run, [&](const Variant& v) {
                if (v.is_number()) [[likely]] {
                    const double x = v.number_unchecked();
                    saw_nan |= x != x;
                    if (count >= k && !beyond(x, heap.front())) [[likely]] {
                        ++count;
                        return true;
                    }
                    take(x, count);
                } else if (v.is_array() || v.is_vba_array()) {
                    for (const Variant& e : eval::detail::elements_of(v)) {
                        if (!e.is_number()) continue;
                        saw_nan |= std::isnan(e.number_unchecked());
                        take(e.number_unchecked(), count);
                    }
                }
                return true;
            });
            n = count;
            nan |= saw_nan;
            return !nan;
        });
    };
    // The largest values in a min-heap, the smallest in a max-heap, as order_value keeps them.
    if (large) stream([](double a, double b) { return a > b; });
    else stream([](double a, double b) { return a < b; });
    if (nan || n < k || k - 1 >= n / 16) return std::nullopt;
    // The side order_value picks: the position n - k (LARGE) or k - 1 (SMALL) against its
    // distance from the top.
    const uint64_t index = large ? n - k : k - 1, from_top = n - 1 - index;
    if ((index < from_top) == large) return std::nullopt;
    return eval::number_value(heap.front());
}

// The numbers of LARGE's and SMALL's array: collect_numbers' list, except that a text or a
// logical value given directly as the whole argument is read as its number
// (visit_statistic_values): SMALL("7", 1) is 7, and SMALL("Hello", 1) is #VALUE!, as
// spreadsheets answer, where it found no number (#NUM!).
Result<std::vector<double>> array_numbers(const FormulaExpr& arg, const CellSource& cells) {
    std::vector<double> out;
    auto outcome = eval::visit_statistic_values(arg, cells, eval::CellArrays::Open, [&](const Variant& v) {
        if (v.is_number()) out.push_back(v.number_unchecked());
        return true;
    });
    if (!outcome) return fail(std::move(outcome.error()));
    return out;
}

Result<Variant> func_large_small(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    const bool large = name == "LARGE";
    if (args[0].kind == ast::ExprKind::RangeRef) {
        // A range's reading fails only for its size, which collect_numbers reports first.
        if (auto block = eval::range_block(args[0], cells)) {
            KV_ASSIGN(kf, number_of(args[1], cells));
            if (auto streamed = large_small_streamed(large, *block, kf, cells)) return std::move(*streamed);
            KV_ASSIGN(xs, eval::collect_numbers(args[0], cells));
            return large_small_of(large, xs, kf);
        }
    }
    KV_ASSIGN(xs, array_numbers(args[0], cells));
    KV_ASSIGN(kf, number_of(args[1], cells));
    return large_small_of(large, xs, kf);
}

Result<Variant> func_median(std::string_view, Args args, const CellSource& cells) {
    // Numbers taken, the first error value is the result, everything else skipped; an array
    // value contributes its elements under the same rules. Every argument is read first: a
    // reading failure comes before an error value.
    std::vector<double> xs;
    std::optional<Variant> error;
    for (const FormulaExpr& a : args) {
        auto outcome = eval::visit_statistic_values(a, cells, eval::CellArrays::Open, [&](const Variant& v) {
            if (error) return false;
            if (v.is_number()) {
                xs.push_back(v.number_unchecked());
            } else if (v.is_error()) {
                error = v;
                return false;
            }
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
    }
    if (error) return *error;
    if (xs.empty()) return Variant::error(ExcelError::Num);
    const size_t n = xs.size();
    if (n % 2 == 1) return eval::number_value(eval::order_statistic(xs, n / 2));
    const double upper = eval::order_statistic(xs, n / 2);
    // Every element before position n / 2 is at most the upper middle: the lower middle is
    // their largest (with a NaN present the list is sorted and it is s[n / 2 - 1]).
    const bool sorted = std::any_of(xs.begin(), xs.end(), [](double d) { return std::isnan(d); });
    const double lower = sorted ? xs[n / 2 - 1] : *std::max_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return eval::number_value((lower + upper) * 0.5);
}

Result<Variant> func_quartile(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[0], cells));
    if (deleted) return std::move(*deleted);
    const bool exclusive = name == "QUARTILE.EXC";
    KV_ASSIGN(xs, eval::collect_numbers(args[0], cells));
    KV_ASSIGN(quart_read, number_of(args[1], cells));
    // A fractional quart is cut toward zero (QUARTILE(A1:A9, 1.5) is the first quartile), as
    // other spreadsheet programs do; past 0 to 4 it fails.
    const double quart = std::trunc(quart_read);
    if (!std::isfinite(quart) || quart_read < 0.0 || quart > 4.0)
        return types::fail_error(ExcelError::Num, "QUARTILE: quart must be an integer from 0 to 4");
    if (exclusive && xs.empty()) return Variant::error(ExcelError::Num);
    return eval::percentile_value(std::move(xs), exclusive, quart * 0.25);
}

Result<Variant> func_trimmean(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xs, eval::numeric_args(args.subspan(0, 1), cells, "TRIMMEAN"));
    KV_ASSIGN(percent, number_of(args[1], cells));
    if (!std::isfinite(percent) || percent < 0.0 || percent >= 1.0)
        return types::fail_error(ExcelError::Num, "TRIMMEAN: percent must be in [0, 1)");
    const size_t n = xs.size();
    const size_t t = static_cast<size_t>(std::floor(percent * double(n) * 0.5));
    if (2 * t >= n) return types::fail_error(ExcelError::Num, "TRIMMEAN: trimming removes all values");
    eval::sort_ascending(xs);
    double sum = -0.0;
    for (size_t i = t; i < n - t; ++i) sum += xs[i];
    return Variant::float_(sum / double(n - 2 * t));
}

// How many numbers lie before `number` in the order (smaller ascending, greater descending)
// and how many equal it.
struct RankCounts {
    uint64_t before = 0, ties = 0;
};

RankCounts rank_counts(const std::vector<double>& xs, double number, bool ascending) {
    RankCounts c;
    for (double x : xs) {
        if (ascending ? x < number : x > number) ++c.before;
        else if (x == number) ++c.ties;
    }
    return c;
}

Result<Variant> func_rank_avg(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[1], cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(number, number_of(args[0], cells));
    KV_ASSIGN(xs, eval::collect_numbers(args[1], cells));
    if (xs.empty()) return types::fail_error(ExcelError::NA, "RANK.AVG: no numeric values");
    double order = 0.0;
    if (args.size() == 3) {
        KV_ASSIGN(o, number_of(args[2], cells));
        order = o;
    }
    const RankCounts c = rank_counts(xs, number, order != 0.0);
    if (c.ties == 0) return types::fail_error(ExcelError::NA, "RANK.AVG: number is not present in array");
    return eval::number_value(double(c.before) + double(c.ties + 1) * 0.5);
}

// RANK and RANK.EQ: ties share the best rank; a number absent from the list is #N/A, as
// spreadsheets answer.
Result<Variant> func_rank(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference(args[1], cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(number, number_of(args[0], cells));
    KV_ASSIGN(xs, eval::collect_numbers(args[1], cells));
    bool ascending = false;
    if (args.size() == 3) {
        KV_ASSIGN(o, number_of(args[2], cells));
        ascending = !(o == 0.0);  // NaN ranks ascending
    }
    const RankCounts c = rank_counts(xs, number, ascending);
    if (c.ties == 0) return Variant::error(ExcelError::NA);
    return Variant::integer(static_cast<int64_t>(c.before) + 1);
}

// MODE, MODE.SNGL and MODE.MULT: the finite numbers (dates as their serials) that occur most
// often. MODE and MODE.SNGL give the smallest of them, MODE.MULT all of them ascending; when
// no number repeats (none given among them) there is no mode: #N/A, as spreadsheets answer.
Result<Variant> func_mode(std::string_view name, Args args, const CellSource& cells) {
    for (const FormulaExpr& a : args) {
        KV_ASSIGN(deleted, deleted_reference(a, cells));
        if (deleted) return std::move(*deleted);
    }
    std::vector<Variant> numbers;
    // A date enters as its serial: the mode is a number, as MAX's is.
    for (const FormulaExpr& a : args) {
        auto outcome = eval::visit_statistic_values(a, cells, eval::CellArrays::Open, [&](const Variant& v) {
            if (v.is_number() && std::isfinite(v.number_unchecked()))
                numbers.push_back(v.is_date() ? eval::number_value(v.as_date_serial()) : v);
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
    }
    const bool multiple = name == "MODE.MULT";
    const auto value_of = [&](size_t i) { return numbers[i].number_unchecked(); };
    // Positions sorted by value (ties by position), so that each run of equal values starts at
    // its first occurrence.
    std::vector<size_t> order(numbers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return value_of(a) < value_of(b); });
    struct Run {
        size_t first, count;
    };
    std::vector<Run> runs;
    size_t best = 0;
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && value_of(order[j]) == value_of(order[i])) ++j;
        runs.push_back({order[i], j - i});
        best = std::max(best, j - i);
        i = j;
    }
    if (best < 2) return Variant::error(ExcelError::NA);
    std::vector<size_t> firsts;  // ascending by value, as the runs are
    for (const Run& r : runs)
        if (r.count == best) firsts.push_back(r.first);
    if (!multiple) return numbers[firsts.front()];
    VariantList modes;
    for (size_t i : firsts) modes.push_back(numbers[i]);
    const uint64_t rows = modes.size();
    return Variant::array(std::move(modes), rows, 1);
}

// FREQUENCY: one counter per bin, in the bins' given order, and one past them. The bins are
// taken in ascending order, whatever order they are given in, as spreadsheets take them: a
// value goes to the smallest bin it does not exceed (of equal bins the first given), so bins
// 3, 1 count the values up to 1 in the second counter and those above 1 up to 3 in the first.
Result<Variant> func_frequency(std::string_view, Args args, const CellSource& cells) {
    // A deleted data or bins reference is #REF!, where it counted as no values (or no bins).
    for (const FormulaExpr& a : args) {
        KV_ASSIGN(deleted, deleted_reference(a, cells));
        if (deleted) return std::move(*deleted);
    }
    KV_ASSIGN(data, eval::collect_numbers(args[0], cells));
    KV_ASSIGN(bins, eval::collect_numbers(args[1], cells));
    if (bins.empty()) return Variant::array(VariantList{Variant::integer(static_cast<int64_t>(data.size()))}, 1, 1);
    struct Bin {
        double value;
        size_t position;
    };
    std::vector<Bin> sorted;
    for (size_t i = 0; i < bins.size(); ++i)
        if (!std::isnan(bins[i])) sorted.push_back({bins[i], i});  // a NaN bin takes no value
    std::sort(sorted.begin(), sorted.end(),
              [](const Bin& a, const Bin& b) { return a.value < b.value || (a.value == b.value && a.position < b.position); });
    std::vector<int64_t> counts(bins.size() + 1, 0);
    for (double x : data) {
        if (std::isnan(x)) {
            ++counts[bins.size()];  // a NaN value is at most no bin: the last counter
            continue;
        }
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), x, [](const Bin& b, double v) { return b.value < v; });
        ++counts[it == sorted.end() ? bins.size() : it->position];
    }
    VariantList out;
    out.reserve(counts.size());
    for (int64_t c : counts) out.push_back(Variant::integer(c));
    const uint64_t rows = out.size();
    return Variant::array(std::move(out), rows, 1);
}

}  // namespace

void install_statistics_order_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"LARGE", 2, 2, func_large_small, lifts(Lifted::Second)},
        {"SMALL", 2, 2, func_large_small, lifts(Lifted::Second)},
        {"MEDIAN", 1, kAnyCount, func_median},
        {"QUARTILE", 2, 2, func_quartile, lifts(Lifted::Second)},
        {"QUARTILE.INC", 2, 2, func_quartile, lifts(Lifted::Second) | kXlfn | alias_of("QUARTILE")},
        {"QUARTILE.EXC", 2, 2, func_quartile, lifts(Lifted::Second) | kXlfn | alias_of("QUARTILE")},
        {"TRIMMEAN", 2, 2, func_trimmean},
        {"RANK.AVG", 2, 3, func_rank_avg, lifts(Lifted::First) | kXlfn},
        {"RANK", 2, 3, func_rank, lifts(Lifted::First)},
        {"RANK.EQ", 2, 3, func_rank, lifts(Lifted::First) | kXlfn | alias_of("RANK")},
        {"MODE", 1, kAnyCount, func_mode, alias_of("MODE.MULT")},
        {"MODE.SNGL", 1, kAnyCount, func_mode, kXlfn | alias_of("MODE.MULT")},
        {"MODE.MULT", 1, kAnyCount, func_mode, kXlfn},
        {"FREQUENCY", 2, 2, func_frequency},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
