// Dispersion, moments and means: the variance and standard-deviation family (VAR, VAR.S,
// VAR.P, VARP, STDEV, STDEV.S, STDEV.P, STDEVP, VARA, VARPA, STDEVA, STDEVPA), DEVSQ, AVEDEV,
// SKEW, SKEW.P, KURT, GEOMEAN, HARMEAN and the covariances COVARIANCE.P, COVARIANCE.S and
// COVAR. Moments are taken in two passes, the mean first; every sum runs in list order from -0.
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

// The numbers of every argument (dates as their serials), array values opened one level, and
// their sum in list order from -0; text, Booleans, empty cells and error values are skipped. A range's numbers
// are listed straight from its runs, with room for all of its cells taken at once: one reading
// of the cells (a second costs as much again where cells are kept apart, as in the workbook's
// store) and no list regrown. The sum is taken while the cells are read, its additions
// overlapping the reading, rather than in a pass of its own.
//
// A range's numbers are written through a pointer held in a register: appending with push_back
// reloads and stores the list's end at every number, a chain through memory slower than the
// running sum itself. The room for them is made without filling it first (NumberList).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    // resize(n) leaves the new elements as they are: each is written before it is read.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using NumberList = std::vector<double, UninitializedAllocator<double>>;

struct SummedNumbers {
    NumberList xs;
    double sum = -0.0;
    double mean() const { return sum / static_cast<double>(xs.size()); }
};

// Appends an array cell's numbers to xs and returns sum plus them, in order. Apart from the
// loop over a run's cells, so that the loop keeps its small body inlined.
[[gnu::noinline]] double append_array_numbers(const Variant& array, NumberList& xs, double sum) {
    for (const Variant& e : eval::detail::elements_of(array))
        if (e.is_number()) {
            xs.push_back(e.number_unchecked());
            sum += xs.back();
        }
    return sum;
}

Result<SummedNumbers> numbers_of_all(Args args, const CellSource& cells) {
    SummedNumbers out;
    NumberList& xs = out.xs;
    for (const FormulaExpr& a : args) {
        if (a.kind != ast::ExprKind::RangeRef) {
            auto outcome = eval::visit_statistic_values(a, cells, eval::CellArrays::Open, [&](const Variant& v) {
                if (v.is_number()) {
                    xs.push_back(v.number_unchecked());
                    out.sum += xs.back();
                }
                return true;
            });
            if (!outcome) return fail(std::move(outcome.error()));
            continue;
        }
        KV_ASSIGN(block, eval::range_block(a, cells));
        xs.reserve(xs.size() + block.area());
        cells.visit_runs(block, [&](const eval::CellRun& run) {
            double sum = out.sum;  // in a register through the run
            // Room for every cell of the run, `w` the next number's place; trimmed to what was
            // written at the run's end.
            xs.resize(xs.size() + run.count);
            double* w = xs.data() + (xs.size() - run.count);
            uint32_t left = run.count;  // cells of the run not met yet
            eval::for_each_in_run(run, [&] [[gnu::always_inline]] (const Variant& v) {
                --left;
                if (v.is_number()) [[likely]] {
                    const double d = v.number_unchecked();
                    *w++ = d;
                    sum += d;
                } else if (v.is_array() || v.is_vba_array()) [[unlikely]] {
                    xs.resize(static_cast<size_t>(w - xs.data()));
                    sum = append_array_numbers(v, xs, sum);
                    xs.resize(xs.size() + left);
                    w = xs.data() + (xs.size() - left);
                }
                return true;
            });
            xs.resize(static_cast<size_t>(w - xs.data()));
            out.sum = sum;
            return true;
        });
    }
    return out;
}

// The variance of a list, sample (n - 1) or population (n), around `mean` when the caller has
// taken it already; too few numbers fail with the name's count text, shown as #DIV/0!.
Result<double> variance(std::span<const double> xs, bool sample, std::string_view count_text,
                        std::optional<double> mean = std::nullopt) {
    if (xs.size() < (sample ? 2u : 1u)) return types::fail_error(ExcelError::DivZero, std::string(count_text));
    const double m = mean ? *mean : mean_of(xs);
    return squared_deviations_about(xs, m) / static_cast<double>(sample ? xs.size() - 1 : xs.size());
}

struct VarianceRow {
    std::string_view name;
    bool sample;
    bool root;
    std::string_view count_text;
};

constexpr VarianceRow kVarianceRows[] = {
    {"VAR", true, false, "VAR requires at least 2 values"},
    {"VAR.S", true, false, "VAR requires at least 2 values"},
    {"VAR.P", false, false, "VARP requires at least 1 value"},
    {"VARP", false, false, "VARP requires at least 1 value"},
    {"STDEV", true, true, "STDEV requires at least 2 values"},
    {"STDEV.S", true, true, "STDEV requires at least 2 values"},
    {"STDEV.P", false, true, "STDEVP requires at least 1 value"},
    {"STDEVP", false, true, "STDEVP requires at least 1 value"},
    {"VARA", true, false, "VARA requires at least 2 values"},
    {"VARPA", false, false, "VARPA requires at least 1 value"},
    {"STDEVA", true, true, "VARA requires at least 2 values"},
    {"STDEVPA", false, true, "VARPA requires at least 1 value"},
};

const VarianceRow& variance_row(std::string_view name) {
    for (const VarianceRow& row : kVarianceRows)
        if (row.name == name) return row;
    throw InternalFailure("no variance row for " + std::string(name));
}

Result<Variant> func_variance(std::string_view name, Args args, const CellSource& cells) {
    // Error values in the cells of a range are skipped, but an argument written as an error is
    // the result: above all a reference an edit deleted (#REF! in its place), which left no
    // numbers (#DIV/0!), as LARGE and SMALL read it.
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    const VarianceRow& row = variance_row(name);
    KV_ASSIGN(numbers, numbers_of_all(args, cells));
    KV_ASSIGN(v, variance(numbers.xs, row.sample, row.count_text, numbers.mean()));
    return Variant::float_(row.root ? std::sqrt(v) : v);
}

// VARA, VARPA, STDEVA, STDEVPA: the A rule (Booleans and text count); an error value among the
// arguments is the variance, and the standard deviation fails with its text.
Result<Variant> func_variance_a(std::string_view name, Args args, const CellSource& cells) {
    const VarianceRow& row = variance_row(name);
    auto xs = eval::collect_a_values(args, cells);
    if (!xs) {
        if (!row.root) return Variant::error(xs.error());
        return types::fail_error(xs.error(), std::string(types::error_text(xs.error())));
    }
    KV_ASSIGN(v, variance(*xs, row.sample, row.count_text));
    return Variant::float_(row.root ? std::sqrt(v) : v);
}

Result<Variant> func_devsq(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xs, eval::numeric_args(args, cells, "DEVSQ"));
    return eval::number_value(squared_deviations(xs));
}

Result<Variant> func_avedev(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xs, eval::numeric_args(args, cells, "AVEDEV"));
    const double m = mean_of(xs);
    double sum = -0.0;
    for (double x : xs) sum += std::fabs(x - m);
    return Variant::float_(sum / static_cast<double>(xs.size()));
}

Result<Variant> func_skew_p(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xs, eval::numeric_args(args, cells, "SKEW.P", ExcelError::DivZero));
    if (xs.size() < 2) return types::fail_error(ExcelError::DivZero, "SKEW.P requires at least 2 values");
    const double n = static_cast<double>(xs.size());
    const double m = mean_of(xs);
    double s2 = -0.0, s3 = -0.0;
    for (double x : xs) {
        const double d = x - m;
        s2 += d * d;
    }
    for (double x : xs) {
        const double d = x - m;
        s3 += d * d * d;
    }
    const double m2 = s2 / n;
    if (m2 == 0.0) return types::fail_error(ExcelError::DivZero, "SKEW.P: standard deviation is zero");
    return Variant::float_((s3 / n) / std::pow(m2, 1.5));
}

// SKEW and KURT: the standardised deviations w = (x - mean) / s with the sample s.
Result<std::vector<double>> standardised(Args args, const CellSource& cells, const char* name, size_t minimum) {
    KV_ASSIGN(xs, eval::numeric_args(args, cells, name, ExcelError::DivZero));
    if (xs.size() < minimum)
        return types::fail_error(ExcelError::DivZero, std::string(name) + " requires at least " + std::to_string(minimum) + " values");
    const double n = static_cast<double>(xs.size());
    const double mean = mean_of(xs);
    const double m2 = squared_deviations(xs);
    if (m2 == 0.0) return types::fail_error(ExcelError::DivZero, std::string(name) + ": standard deviation is zero");
    const double s = std::sqrt(m2 / (n - 1.0));
    std::vector<double> w;
    w.reserve(xs.size());
    for (double x : xs) w.push_back((x - mean) / s);
    return w;
}

Result<Variant> func_skew(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(w, standardised(args, cells, "SKEW", 3));
    double v = -0.0;
    for (double x : w) v += x * (x * x);
    const int64_t n = static_cast<int64_t>(w.size());
    return Variant::float_(double(n) / double((n - 1) * (n - 2)) * v);
}

Result<Variant> func_kurt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(w, standardised(args, cells, "KURT", 4));
    double v = -0.0;
    for (double x : w) v += x * x * (x * x);
    const double n = static_cast<double>(w.size());
    return Variant::float_((n + 1.0) * n / ((n - 3.0) * ((n - 1.0) * (n - 2.0))) * v +
                           (n - 1.0) * (n - 1.0) * (-3.0) / ((n - 2.0) * (n - 3.0)));
}

Result<Variant> func_geomean(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xs, eval::numeric_args(args, cells, "GEOMEAN"));
    for (double x : xs)
        if (x <= 0.0) return types::fail_error(ExcelError::Num, "GEOMEAN: values must be positive");
    // The n-th root of the product, as spreadsheets take it (GEOMEAN(47) is 47, GEOMEAN(2, 8)
    // 4, where the mean of the logarithms loses the last digit). The product is kept as a
    // fraction and a power of two, so that no partial product overflows or underflows; a
    // product beyond the double range takes the root of each part.
    double fraction = 1.0;
    int64_t exponent = 0;
    for (double x : xs) {
        int k = 0, j = 0;
        fraction *= std::frexp(x, &k);
        fraction = std::frexp(fraction, &j);
        exponent += int64_t(k) + j;
    }
    const double n = static_cast<double>(xs.size());
    if (exponent > -1000 && exponent < 1000) return Variant::float_(std::pow(std::ldexp(fraction, int(exponent)), 1.0 / n));
    // 2^(exponent / n) as a whole power of two and the root of the remainder (below 2).
    const int64_t count = static_cast<int64_t>(xs.size());
    int64_t whole = exponent / count, rest = exponent % count;
    if (rest < 0) {
        rest += count;
        whole -= 1;
    }
    const double root = std::pow(fraction, 1.0 / n) * std::exp2(static_cast<double>(rest) / n);
    return Variant::float_(std::ldexp(root, static_cast<int>(whole)));
}

Result<Variant> func_harmean(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xs, eval::numeric_args(args, cells, "HARMEAN"));
    for (double x : xs)
        if (x <= 0.0) return types::fail_error(ExcelError::Num, "HARMEAN: values must be positive");
    double sum = -0.0;
    for (double x : xs) sum += 1.0 / x;
    return Variant::float_(static_cast<double>(xs.size()) / sum);
}

// Σ(x - mx)(y - my) over the aligned pairs.
double co_deviations(const eval::PairedLists& p) {
    const double mx = mean_of(p.first), my = mean_of(p.second);
    double sum = -0.0;
    for (size_t i = 0; i < p.first.size(); ++i) sum += (p.first[i] - mx) * (p.second[i] - my);
    return sum;
}

Result<Variant> func_covariance_p(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "COVARIANCE.P"));
    return Variant::float_(co_deviations(p) / static_cast<double>(p.first.size()));
}

Result<Variant> func_covariance_s(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(deleted, deleted_reference_among(args, cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(p, eval::collect_paired(args, cells, "COVARIANCE.S"));
    if (p.first.size() <= 1) return Variant::error(ExcelError::DivZero);
    return Variant::float_(co_deviations(p) / static_cast<double>(p.first.size() - 1));
}

}  // namespace

void install_statistics_dispersion_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"VAR", 0, kAnyCount, func_variance},
        {"VAR.S", 0, kAnyCount, func_variance, kXlfn},
        {"VAR.P", 0, kAnyCount, func_variance, kXlfn},
        {"VARP", 0, kAnyCount, func_variance},
        {"STDEV", 0, kAnyCount, func_variance},
        {"STDEV.S", 0, kAnyCount, func_variance, kXlfn},
        {"STDEV.P", 0, kAnyCount, func_variance, kXlfn},
        {"STDEVP", 0, kAnyCount, func_variance},
        {"VARA", 0, kAnyCount, func_variance_a},
        {"VARPA", 0, kAnyCount, func_variance_a},
        {"STDEVA", 0, kAnyCount, func_variance_a},
        {"STDEVPA", 0, kAnyCount, func_variance_a},
        {"DEVSQ", 0, kAnyCount, func_devsq},
        {"AVEDEV", 0, kAnyCount, func_avedev},
        {"SKEW.P", 0, kAnyCount, func_skew_p, kXlfn},
        {"SKEW", 0, kAnyCount, func_skew},
        {"KURT", 0, kAnyCount, func_kurt},
        {"GEOMEAN", 0, kAnyCount, func_geomean},
        {"HARMEAN", 0, kAnyCount, func_harmean},
        {"COVARIANCE.P", 2, 2, func_covariance_p, kXlfn},
        {"COVARIANCE.S", 2, 2, func_covariance_s, kXlfn},
        // COVAR is the population covariance: the mean of the products of the deviations.
        {"COVAR", 2, 2, func_covariance_p, alias_of("COVARIANCE.P")},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
