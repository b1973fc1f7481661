// The everyday mathematical functions: the trigonometric family and its hyperbolic and
// reciprocal relatives, ATAN2, powers, logarithms and roots, ABS, SIGN, INT, MOD, PI,
// PRODUCT, SUMSQ, SUMPRODUCT and SERIESSUM.
//
// The elementary operations are the C library's in 64-bit floats; results follow its values
// and become Integers when whole (number_value) unless a function always answers a Float.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellRun;
using eval::CellSource;
using eval::FormulaExpr;
using eval::number_value;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

constexpr double kPi = 3.141592653589793;

Variant error_value(ExcelError e) { return Variant::error(e); }

// A finite result by the integral-result rule, #NUM! for NaN and the infinities.
Variant finite_or_num(double r) { return std::isfinite(r) ? number_value(r) : error_value(ExcelError::Num); }

// ---- One number in, the operation's value out -------------------------------------------------

// SIN ... RADIANS: no domain test (ASIN(2) is the Float NaN).
template <double (*Op)(double)>
Result<Variant> func_trig1(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    return number_value(Op(x));
}

double op_sin(double x) { return std::sin(x); }
double op_cos(double x) { return std::cos(x); }
double op_tan(double x) { return std::tan(x); }
double op_asin(double x) { return std::asin(x); }
double op_acos(double x) { return std::acos(x); }
double op_atan(double x) { return std::atan(x); }
double op_degrees(double x) { return x * 57.29577951308232; }
double op_radians(double x) { return x * 0.017453292519943295; }
double op_abs(double x) { return std::fabs(x); }
double op_int(double x) { return std::floor(x); }

// The hyperbolic and reciprocal functions: an argument that is not finite, or a result that
// is not, gives #NUM!.
template <Variant (*Op)(double)>
Result<Variant> func_extended_trig(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (!std::isfinite(x)) return error_value(ExcelError::Num);
    return Op(x);
}

Variant reciprocal(double t) { return t == 0 ? error_value(ExcelError::DivZero) : finite_or_num(1.0 / t); }

Variant ext_sinh(double x) { return finite_or_num(std::sinh(x)); }
Variant ext_cosh(double x) { return finite_or_num(std::cosh(x)); }
Variant ext_tanh(double x) { return finite_or_num(std::tanh(x)); }
Variant ext_sech(double x) { return finite_or_num(1.0 / std::cosh(x)); }
Variant ext_csch(double x) { return x == 0 ? error_value(ExcelError::DivZero) : finite_or_num(1.0 / std::sinh(x)); }
Variant ext_coth(double x) { return x == 0 ? error_value(ExcelError::DivZero) : finite_or_num(1.0 / std::tanh(x)); }
Variant ext_cot(double x) { return reciprocal(std::tan(x)); }
Variant ext_csc(double x) { return reciprocal(std::sin(x)); }
Variant ext_sec(double x) { return reciprocal(std::cos(x)); }
Variant ext_asinh(double x) { return finite_or_num(std::asinh(x)); }
Variant ext_acosh(double x) { return x >= 1 ? finite_or_num(std::acosh(x)) : error_value(ExcelError::Num); }
Variant ext_atanh(double x) {
    return std::fabs(x) < 1 ? finite_or_num(0.5 * std::log1p(2 * x / (1 - x))) : error_value(ExcelError::Num);
}
Variant ext_acoth(double x) {
    return std::fabs(x) > 1 ? finite_or_num(0.5 * std::log((x + 1) / (x - 1))) : error_value(ExcelError::Num);
}
// In (0, pi): pi/2 - atan x, reduced modulo pi.
Variant ext_acot(double x) {
    double r = std::fmod(kPi / 2 - std::atan(x), kPi);
    if (r < 0) r += kPi;
    return finite_or_num(r);
}

// ABS, INT: the value by the integral-result rule.
template <double (*Op)(double)>
Result<Variant> func_unary(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    return number_value(Op(x));
}

Result<Variant> func_sign(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    return Variant::integer(x > 0 ? 1 : x < 0 ? -1 : 0);
}

Result<Variant> func_sqrt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (x < 0) return error_value(ExcelError::Num);
    return number_value(std::sqrt(x));
}

Result<Variant> func_sqrtpi(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (!(x >= 0) || std::isinf(x)) return error_value(ExcelError::Num);
    return number_value(std::sqrt(x * kPi));
}

Result<Variant> func_exp(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    return Variant::float_(std::exp(x));
}

Result<Variant> func_ln(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (x <= 0) return error_value(ExcelError::Num);
    return Variant::float_(std::log(x));
}

Result<Variant> func_log10(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (x <= 0) return error_value(ExcelError::Num);
    return Variant::float_(std::log10(x));
}

// LOG(number, [base = 10]); the number is tested before the base is read. A base of 1 divides
// by ln 1 = 0 (#DIV/0!), a base not above 0 is #NUM!. Bases 10 and 2 use the library's own
// logarithms: ln 1000 / ln 10 is 2.9999999999999996, and INT(LOG(1000)) must not be 2.
Result<Variant> func_log(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (x <= 0) return error_value(ExcelError::Num);
    double base = 10;
    if (args.size() > 1) {
        KV_ASSIGN(b, number_of(args[1], cells));
        base = b;
    }
    if (base <= 0) return error_value(ExcelError::Num);
    if (base == 1) return error_value(ExcelError::DivZero);
    if (base == 10) return Variant::float_(std::log10(x));
    if (base == 2) return Variant::float_(std::log2(x));
    return Variant::float_(std::log(x) / std::log(base));
}

Result<Variant> func_pi(std::string_view, Args, const CellSource&) { return Variant::float_(kPi); }

// ---- Two numbers ------------------------------------------------------------------------------

// ATAN2(x, y): the angle of the point (x, y); always a Float.
Result<Variant> func_atan2(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    KV_ASSIGN(y, number_of(args[1], cells));
    if (x == 0 && y == 0) return error_value(ExcelError::DivZero);
    return Variant::float_(std::atan2(y, x));
}

// POWER is the "^" operator's power.
Result<Variant> func_power(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(base, number_of(args[0], cells));
    KV_ASSIGN(exponent, number_of(args[1], cells));
    return eval::power_value(base, exponent);
}

// MOD: n - d floor(n / d), taking the divisor's sign. A zero divisor fails the formula; a
// recalculation shows #DIV/0!.
Result<Variant> func_mod(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(n, number_of(args[0], cells));
    KV_ASSIGN(d, number_of(args[1], cells));
    if (d == 0) return types::fail_error(ExcelError::DivZero, "MOD: division by zero");
    return number_value(n - d * std::floor(n / d));
}

// ---- Lists ------------------------------------------------------------------------------------

// PRODUCT of no number at all (a range of blanks or texts) is 0, as spreadsheets give it, not
// the empty product 1.
Result<Variant> func_product(std::string_view, Args args, const CellSource& cells) {
    auto nums = eval::collect_direct_numeric_args(args, cells);
    if (!nums) return error_value(nums.error());
    if (nums->empty()) return Variant::integer(0);
    double p = 1;
    for (double d : *nums) p *= d;
    return number_value(p);
}

// SUMSQ: the squares of the numbers among the arguments (ranges and direct arguments alike, a
// number typed as text read as its number);
// an error value among them is the result, and no number at all sums to 0.
Result<Variant> func_sumsq(std::string_view, Args args, const CellSource& cells) {
    double s = -0.0;
    bool any = false;
    std::optional<ExcelError> error;
    for (const FormulaExpr& a : args) {
        auto outcome = eval::visit_statistic_values(a, cells, eval::CellArrays::Whole, [&](const Variant& v) {
            if (v.is_number()) {
                const double d = v.number_unchecked();
                s += d * d;
                any = true;
            } else if (v.is_error()) {
                error = v.as_error();
                return false;
            }
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
        if (error) return types::fail_error(*error, "SUMSQ: error argument");
    }
    if (std::isnan(s)) return types::fail_error(ExcelError::Num, "SUMSQ: error argument");
    if (!any) return Variant::integer(0);
    return number_value(s);
}

// A value's number for SUMPRODUCT: numbers (and dates) as they are, every other entry 0, as
// spreadsheets treat non-numeric entries: a text "7" or a TRUE in a range is not a number
// (SUMPRODUCT((A1:A9="x")*B1:B9) multiplies first, so its Booleans become numbers there). An
// error value is NaN, which carries through every product and the sum without a test in the
// loops, so that a NaN sum sends the function to look for the error that is its result
// (sumproduct_result).
inline double sumproduct_number(const Variant& v) {
    if (v.is_number()) [[likely]] return v.number_unchecked();  // a date as its serial
    if (v.is_error()) return std::numeric_limits<double>::quiet_NaN();
    return 0.0;
}

// SUMPRODUCT's result for its sum: an error value among the arguments is the result, the
// first one in argument order and, within an argument, in its order, as spreadsheets give it
// (the sum is NaN when one was met). A NaN from no error value (the text nan) stays a number.
Variant sumproduct_result(double sum, Args args, const CellSource& cells) {
    if (std::isnan(sum)) {
        for (const FormulaExpr& a : args) {
            std::optional<Variant> first;
            auto read = eval::visit_values(a, cells, [&](const Variant& v) {
                if (!v.is_error()) return true;
                first = v;
                return false;
            });
            if (read && first) return *first;
        }
    }
    return number_value(sum);
}

// The position of a run's first cell in its block's row-major order.
uint64_t run_position(const CellRun& run, const CellBlock& block) {
    return (uint64_t(run.row) - block.top) * block.cols() + (run.col - block.left);
}

// Writes a run's cells as SUMPRODUCT's numbers from `to` on.
void copy_run_numbers(const CellRun& run, double* to) {
    eval::for_each_in_run(run, [&](const Variant& v) {
        *to++ = sumproduct_number(v);
        return true;
    });
}

// One SUMPRODUCT argument as numbers: every element through to_float, 0 where it does not
// convert. A range is read straight from the cells (absent cells are 0), without a value list.
Result<std::vector<double>> sumproduct_column(const FormulaExpr& arg, const CellSource& cells) {
    if (arg.kind == ast::ExprKind::RangeRef) {
        KV_ASSIGN(block, eval::range_block(arg, cells));
        std::vector<double> out(block.area(), 0.0);
        cells.visit_runs(block, [&](const CellRun& run) {
            copy_run_numbers(run, out.data() + run_position(run, block));
            return true;
        });
        return out;
    }
    KV_ASSIGN(values, eval::collect_values(arg, cells));
    std::vector<double> out;
    out.reserve(values.size());
    for (const Variant& v : values) out.push_back(sumproduct_number(v));
    return out;
}

// The factors a band's position holds before the last range's cell: either buffered numbers
// (`factors` buffers, `stride` values apart, their product taken left to right) or, for two
// ranges whose first is stored evenly spaced over the whole band, that range's cells read in
// place, so that both ranges are read in one pass.
struct BufferedFactors {
    const double* first;
    size_t factors;
    uint64_t stride;
    double operator()(uint64_t i) const {
        double p = first[i];
        for (size_t k = 1; k < factors; ++k) p *= first[k * stride + i];
        return p;
    }
};
struct StoredFactor {
    const char* first;
    size_t stride;
    double operator()(uint64_t i) const {
        return sumproduct_number(*reinterpret_cast<const Variant*>(first + i * stride));
    }
};

// sum plus, in position order, the products at positions [from, to) of the band whose last
// factor is 0 there (a cell the last range does not hold): the other factors times 0.0, as a
// filled buffer would give them (a NaN factor keeps its NaN, a negative one gives -0).
template <class Factors>
double add_gap_products(double sum, const Factors& factors, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) sum += factors(i) * 0.0;
    return sum;
}

// sum plus, in position order, the products of a run of the last range's cells with the other
// factors at the run's positions (starting at `at`). Its own function, so that the running sum
// stays in a register through the run while the cells are converted: the conversions then
// overlap the additions, whose latency bounds the whole fold.
template <class Factors>
[[gnu::noinline]] double add_run_products(double sum, const Factors& factors, uint64_t at, const CellRun& run) {
    eval::for_each_in_run(run, [&](const Variant& v) {
        sum += factors(at++) * sumproduct_number(v);
        return true;
    });
    return sum;
}

// sum plus the products of one band: the last range's runs with the factors, gaps between them
// counting 0.
template <class Factors>
double add_band_products(double sum, const Factors& factors, const CellSource& cells, const CellBlock& band, uint64_t n) {
    uint64_t next = 0;  // the first position whose product is not added yet
    cells.visit_runs(band, [&](const CellRun& run) {
        const uint64_t at = run_position(run, band);
        sum = add_gap_products(sum, factors, next, at);
        sum = add_run_products(sum, factors, at, run);
        next = at + run.count;
        return true;
    });
    return add_gap_products(sum, factors, next, n);
}

// SUMPRODUCT over ranges of one shape (A1:A1000000, B1:B1000000): a band of rows at a time,
// every range but the last is read into a small buffer by position (absent cells 0), unless
// two ranges are compared and the first is stored evenly spaced through the band, and the
// last range's cells are multiplied in as they are read, the products added in position
// order; so no range is copied whole and no row keeps state of its own. Nothing when the
// arguments are not ranges of one shape.
std::optional<Variant> banded_range_sumproduct(Args args, const CellSource& cells) {
    if (args.size() < 2) return std::nullopt;
    std::vector<CellBlock> blocks;
    for (const FormulaExpr& a : args) {
        if (a.kind != ast::ExprKind::RangeRef) return std::nullopt;
        auto b = eval::range_block(a, cells);
        if (!b) return std::nullopt;
        if (!blocks.empty() && (b->rows() != blocks[0].rows() || b->cols() != blocks[0].cols())) return std::nullopt;
        blocks.push_back(*b);
    }
    const uint64_t cols = blocks[0].cols(), rows = blocks[0].rows();
    const uint64_t band_rows = std::max<uint64_t>(1, 4096 / cols), stride = band_rows * cols;
    const size_t buffered = blocks.size() - 1;
    std::vector<double> buffer(buffered * stride);
    auto band_of = [&](const CellBlock& b, uint64_t r0, uint64_t height) {
        return CellBlock{static_cast<uint32_t>(b.top + r0), b.left, static_cast<uint32_t>(b.top + r0 + height - 1), b.right};
    };
    double sum = -0.0;
    for (uint64_t r0 = 0; r0 < rows; r0 += band_rows) {
        const uint64_t height = std::min(band_rows, rows - r0), n = height * cols;
        std::optional<StoredFactor> stored;
        for (size_t k = 0; k < buffered; ++k) {
            double* const to = buffer.data() + k * stride;
            const CellBlock band = band_of(blocks[k], r0, height);
            bool filled = false;
            cells.visit_runs(band, [&](const CellRun& run) {
                const uint64_t at = run_position(run, band);
                if (buffered == 1 && at == 0 && run.count == n && !run.table) {
                    // The whole band evenly spaced in the store: read in place, no copy.
                    stored = StoredFactor{reinterpret_cast<const char*>(run.first), run.stride};
                    return true;
                }
                if (!filled) std::fill(to, to + n, 0.0);
                filled = true;
                copy_run_numbers(run, to + at);
                return true;
            });
            if (!filled && !stored) std::fill(to, to + n, 0.0);
        }
        const CellBlock band = band_of(blocks.back(), r0, height);
        sum = stored ? add_band_products(sum, *stored, cells, band, n)
                     : add_band_products(sum, BufferedFactors{buffer.data(), buffered, stride}, cells, band, n);
    }
    return sumproduct_result(sum, args, cells);
}

// SUMPRODUCT: as many rows as the first argument has elements; a shorter argument gives 0
// past its end and a longer one's extra elements are ignored. No shape check.
Result<Variant> func_sumproduct(std::string_view, Args args, const CellSource& cells) {
    if (auto banded = banded_range_sumproduct(args, cells)) return std::move(*banded);
    std::vector<std::vector<double>> cols;
    cols.reserve(args.size());
    for (const FormulaExpr& a : args) {
        KV_ASSIGN(col, sumproduct_column(a, cells));
        cols.push_back(std::move(col));
    }
    const size_t n = cols[0].size();
    double sum = -0.0;
    if (cols.size() == 2 && cols[1].size() >= n) {
        const double* a = cols[0].data();
        const double* b = cols[1].data();
        for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
        return sumproduct_result(sum, args, cells);
    }
    for (size_t i = 0; i < n; ++i) {
        double p = cols[0][i];
        for (size_t j = 1; j < cols.size(); ++j) p *= i < cols[j].size() ? cols[j][i] : 0.0;
        sum += p;
    }
    return sumproduct_result(sum, args, cells);
}

// SERIESSUM(x, n, m, coefficients): sum of a_i x^(n + i m) over the numbers among the
// coefficients (other elements are dropped and the later ones move up). A logical value, among
// the coefficients too, is no number (#VALUE!); a term 0^0 is #NUM!, as POWER(0, 0) is.
Result<Variant> func_seriessum(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xnm, numbers_not_logical(args.first(3), cells));
    const double x = xnm[0], n = xnm[1], m = xnm[2];
    // Coefficients that an edit deleted (#REF! in their place) are #REF!, where they read as
    // none (#NUM!).
    KV_ASSIGN(deleted, deleted_reference(args[3], cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(values, eval::collect_values(args[3], cells));
    for (const Variant& v : values) KV_TRY(refuse_logical(v));
    const std::vector<double> coefficients = eval::as_f64_list(std::move(values));
    if (!std::isfinite(x) || !std::isfinite(n) || !std::isfinite(m) || coefficients.empty())
        return error_value(ExcelError::Num);
    double sum = 0;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        const double a = coefficients[i];
        const double power = n + static_cast<double>(i) * m;
        if (!std::isfinite(a) || (x == 0 && power == 0)) return error_value(ExcelError::Num);
        sum += a * std::pow(x, power);
    }
    return finite_or_num(sum);
}

}  // namespace

void install_math_core_functions(FunctionRegistry& registry) {
    static constexpr std::string_view kTrig = "Trig function requires 1 argument";
    static constexpr FunctionSpec kFamily[] = {
        {"SIN", 1, 1, func_trig1<op_sin>, kEach, kTrig},
        {"COS", 1, 1, func_trig1<op_cos>, kEach, kTrig},
        {"TAN", 1, 1, func_trig1<op_tan>, kEach, kTrig},
        {"ASIN", 1, 1, func_trig1<op_asin>, kEach, kTrig},
        {"ACOS", 1, 1, func_trig1<op_acos>, kEach, kTrig},
        {"ATAN", 1, 1, func_trig1<op_atan>, kEach, kTrig},
        {"DEGREES", 1, 1, func_trig1<op_degrees>, kEach, kTrig},
        {"RADIANS", 1, 1, func_trig1<op_radians>, kEach, kTrig},
        {"SINH", 1, 1, func_extended_trig<ext_sinh>, kEach},
        {"COSH", 1, 1, func_extended_trig<ext_cosh>, kEach},
        {"TANH", 1, 1, func_extended_trig<ext_tanh>, kEach},
        {"ASINH", 1, 1, func_extended_trig<ext_asinh>, kEach},
        {"ACOSH", 1, 1, func_extended_trig<ext_acosh>, kEach},
        {"ATANH", 1, 1, func_extended_trig<ext_atanh>, kEach},
        {"COT", 1, 1, func_extended_trig<ext_cot>, kEach | kXlfn},
        {"COTH", 1, 1, func_extended_trig<ext_coth>, kEach | kXlfn},
        {"CSC", 1, 1, func_extended_trig<ext_csc>, kEach | kXlfn},
        {"CSCH", 1, 1, func_extended_trig<ext_csch>, kEach | kXlfn},
        {"SEC", 1, 1, func_extended_trig<ext_sec>, kEach | kXlfn},
        {"SECH", 1, 1, func_extended_trig<ext_sech>, kEach | kXlfn},
        {"ACOT", 1, 1, func_extended_trig<ext_acot>, kEach | kXlfn},
        {"ACOTH", 1, 1, func_extended_trig<ext_acoth>, kEach | kXlfn},
        {"ATAN2", 2, 2, func_atan2, kEach},
        {"ABS", 1, 1, func_unary<op_abs>, kEach | vba(VbaForm::Abs)},
        {"INT", 1, 1, func_unary<op_int>, kEach},
        {"SIGN", 1, 1, func_sign, kEach},
        {"SQRT", 1, 1, func_sqrt, kEach | vba(VbaForm::Sqrt)},
        {"SQRTPI", 1, 1, func_sqrtpi, kEach},
        {"EXP", 1, 1, func_exp, kEach},
        {"LN", 1, 1, func_ln, kEach},
        {"LOG10", 1, 1, func_log10, kEach},
        {"LOG", 1, kAnyCount, func_log, kEach | vba(VbaForm::Log)},
        {"PI", 0, 0, func_pi},
        {"POWER", 2, 2, func_power, kEach | vba(VbaForm::Power)},
        {"MOD", 2, 2, func_mod, kEach},
        {"PRODUCT", 1, kAnyCount, func_product},
        {"SUMSQ", 0, kAnyCount, func_sumsq},
        {"SUMPRODUCT", 1, kAnyCount, func_sumproduct},
        {"SERIESSUM", 4, 4, func_seriessum},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
