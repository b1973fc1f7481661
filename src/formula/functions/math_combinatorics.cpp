// Counting and gamma functions: FACT, FACTDOUBLE, GCD, LCM, MULTINOMIAL, COMBIN, COMBINA,
// PERMUT, GAMMA, GAMMALN and GAMMALN.PRECISE.
//
// Binomial counts are exact while they fit 64 bits (128-bit intermediates) and go on in floats
// beyond; every loop stops as soon as its float is infinite, so COMBIN(1E18, 5E17) answers
// #NUM! at once instead of looping 10^18 times.
#include <algorithm>
#include <cmath>
#include <expected>
#include <numeric>
#include <optional>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using eval::number_value;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;
using u128 = unsigned __int128;

Variant num_error() { return Variant::error(ExcelError::Num); }

// n! as the float product 2 x 3 x ... x n (1 below 2).
double float_factorial(uint64_t n) {
    double r = 1;
    for (uint64_t i = 2; i <= n; ++i) r *= static_cast<double>(i);
    return r;
}

// C(n, k) for k <= n over min(k, n - k) steps of r = r (n - i + 1) / i: exact in integers while
// r fits 64 bits, then in floats. Nothing once the float is infinite.
std::optional<double> binomial(uint64_t n, uint64_t k) {
    const uint64_t j = std::min(k, n - k);
    u128 exact = 1;
    uint64_t i = 1;
    for (; i <= j && (exact >> 64) == 0; ++i) exact = exact * (n - i + 1) / i;
    double r = static_cast<double>(exact);
    for (; i <= j; ++i) {
        r = r * static_cast<double>(n - i + 1);
        r = r / static_cast<double>(i);
        if (std::isinf(r)) return std::nullopt;
    }
    return std::round(r);
}

// Whole-number arguments of COMBIN and PERMUT: truncated, saturating, NaN 0.
Result<std::pair<int64_t, int64_t>> n_and_k(Args args, const CellSource& cells) {
    KV_ASSIGN(n, number_of(args[0], cells));
    KV_ASSIGN(k, number_of(args[1], cells));
    return std::pair<int64_t, int64_t>{sat_i64(n), sat_i64(k)};
}

Result<Variant> func_combin(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(nk, n_and_k(args, cells));
    const auto [n, k] = nk;
    if (n < 0 || k < 0 || k > n) return num_error();
    const auto r = binomial(static_cast<uint64_t>(n), static_cast<uint64_t>(k));
    return r ? number_value(*r) : num_error();
}

// COMBINA(n, k): C(n + k - 1, k); its arguments must be finite and not negative, and a
// fraction is cut toward zero (COMBINA(4.9, 3.7) is COMBINA(4, 3)). Of no items (n = 0) only
// the empty choice can be made: COMBINA(0, 0) is 1, while a choice of k >= 1 from nothing is
// #NUM!, as spreadsheets answer (C(k - 1, k) has more chosen than there are).
Result<Variant> func_combina(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(n_read, number_of(args[0], cells));
    KV_ASSIGN(k_read, number_of(args[1], cells));
    if (!(std::isfinite(n_read) && n_read >= 0) || !(std::isfinite(k_read) && k_read >= 0)) return num_error();
    const double n = std::trunc(n_read), k = std::trunc(k_read);
    if (n == 0) return k == 0 ? Variant::integer(1) : num_error();
    const double m = n + k - 1;
    if (m >= kTwoPow63) return num_error();
    const auto r = binomial(static_cast<uint64_t>(m), static_cast<uint64_t>(k));
    return r ? number_value(*r) : num_error();
}

// PERMUT(n, k): (n - k + 1) x ... x n, exact while it fits 64 bits.
Result<Variant> func_permut(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(nk, n_and_k(args, cells));
    const auto [n, k] = nk;
    if (n < 0 || k < 0 || k > n) return num_error();
    u128 exact = 1;
    uint64_t f = static_cast<uint64_t>(n - k) + 1;
    uint64_t steps = static_cast<uint64_t>(k);
    for (; steps > 0 && (exact >> 64) == 0; --steps, ++f) exact *= f;
    double r = static_cast<double>(exact);
    for (; steps > 0; --steps, ++f) {
        r *= static_cast<double>(f);
        if (std::isinf(r)) return num_error();
    }
    return number_value(r);
}

Result<Variant> func_fact(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    const int64_t n = sat_i64(x);
    if (n < 0 || n > 170) return num_error();
    return number_value(float_factorial(static_cast<uint64_t>(n)));
}

// FACTDOUBLE: n (n - 2) (n - 4) ... down to 2 or 1; a fraction is cut toward zero
// (FACTDOUBLE(6.9) is 48), a negative number refused.
Result<Variant> func_factdouble(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x_read, number_of(args[0], cells));
    if (!std::isfinite(x_read) || x_read < 0) return num_error();
    const double x = std::trunc(x_read);
    if (x > 300) return num_error();
    double r = 1;
    for (int64_t i = static_cast<int64_t>(x); i >= 2; i -= 2) r *= static_cast<double>(i);
    return std::isfinite(r) ? number_value(r) : num_error();
}

// The values of MULTINOMIAL, in order (each then goes through to_float, whose failure fails
// the formula).
Result<types::VariantList> gathered(Args args, const CellSource& cells) { return eval::collect_all(args, cells); }

// The largest whole number a double holds with every smaller one: 2^53. GCD and LCM read
// their values below it and give no multiple above it.
constexpr double kTwoPow53 = 9007199254740992.0;

// The whole numbers of GCD and LCM, their fractions dropped: every value of every argument but
// the empty cells, which are skipped; an omitted argument (GCD(, A1)) is 0. Every value is
// read before any is judged: one that does not convert, or a logical value (TRUE is no number
// here), fails the formula (#VALUE!), as does finding no value at all, even where another
// value is out of range; a negative value, or one of 2^53 or more (past the whole numbers a
// double holds exactly), is #NUM!.
using WholeNumbers = std::expected<std::vector<uint64_t>, ExcelError>;
Result<WholeNumbers> gcd_lcm_arguments(std::string_view name, Args args, const CellSource& cells) {
    std::vector<double> read;
    for (const FormulaExpr& arg : args) {
        if (arg.kind == ast::ExprKind::EmptyArg) {
            read.push_back(0);
            continue;
        }
        KV_ASSIGN(values, eval::collect_values(arg, cells));
        for (const Variant& v : values) {
            if (v.is_empty()) continue;
            KV_TRY(refuse_logical(v));
            KV_ASSIGN(d, eval::to_float(v));
            read.push_back(d);
        }
    }
    if (read.empty()) return fail(std::string(name) + ": no values");
    std::vector<uint64_t> out;
    out.reserve(read.size());
    for (double d : read) {
        if (!(d >= 0) || d >= kTwoPow53) return WholeNumbers(std::unexpected(ExcelError::Num));
        out.push_back(static_cast<uint64_t>(d));
    }
    return WholeNumbers(std::move(out));
}

Result<Variant> func_gcd(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(numbers, gcd_lcm_arguments(name, args, cells));
    if (!numbers) return num_error();
    uint64_t g = 0;
    for (uint64_t n : *numbers) g = std::gcd(g, n);
    return Variant::integer(static_cast<int64_t>(g));
}

// LCM: a 0 makes the result 0; a multiple past 2^53 is #NUM!, as no double above it is sure
// to be the exact multiple.
Result<Variant> func_lcm(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(numbers, gcd_lcm_arguments(name, args, cells));
    if (!numbers) return num_error();
    uint64_t running = 1;
    for (uint64_t n : *numbers) {
        if (n == 0) return Variant::integer(0);
        const uint64_t q = running / std::gcd(running, n);
        const u128 product = static_cast<u128>(q) * n;
        if (product > static_cast<u128>(kTwoPow53)) return num_error();
        running = static_cast<uint64_t>(product);
    }
    return Variant::integer(static_cast<int64_t>(running));
}

// MULTINOMIAL: (sum n_i)! / prod n_i!, the total at most 170, as the product of the binomial
// counts C(n_1 + ... + n_i, n_i): exact below 2^53 and within a few roundings beyond, where the
// quotient of two float factorials of up to 170 factors each would drift further. A fraction
// is cut toward zero (MULTINOMIAL(2.7, 1) is MULTINOMIAL(2, 1)); a negative number is #NUM!
// and a logical value no number (#VALUE!).
Result<Variant> func_multinomial(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(values, gathered(args, cells));
    for (const Variant& v : values) KV_TRY(refuse_logical(v));
    KV_ASSIGN(read, eval::to_float_list(values));
    std::vector<uint64_t> counts;
    counts.reserve(read.size());
    uint64_t total = 0;
    for (double x : read) {
        if (!std::isfinite(x) || x < 0 || x >= 171) return num_error();
        const uint64_t n = static_cast<uint64_t>(x);
        total += n;
        if (total > 170) return num_error();
        counts.push_back(n);
    }
    double r = 1;
    uint64_t sum = 0;
    for (uint64_t n : counts) {
        sum += n;
        const auto c = binomial(sum, n);
        if (!c) return num_error();
        r *= *c;
    }
    return std::isfinite(r) ? number_value(r) : num_error();
}

// GAMMA: exp(ln |Gamma(x)|) with the sign of Gamma(x) (the factorial itself at small whole
// numbers), always a Float: negative on the intervals (-1, 0), (-3, -2), ..., as spreadsheets
// give it (GAMMA(-0.5) is -3.5449); #NUM! at 0 and the negative whole numbers, where Gamma has
// its poles, and where the value overflows.
Result<Variant> func_gamma(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (x <= 0 && x == std::floor(x)) return num_error();
    // A whole number up to 23 gives (x - 1)! exactly: every such factorial is a double, while
    // exp of the nearest double to ln (x - 1)! can land on a neighbour (GAMMA(5) would be
    // 24.000000000000004, and GAMMA(5) = 24 false).
    if (x >= 1 && x <= 23 && x == std::floor(x)) {
        double f = 1;
        for (double k = 2; k < x; ++k) f *= k;
        return Variant::float_(f);
    }
    int sign = 1;
    const double magnitude = std::exp(::lgamma_r(x, &sign));
    const double r = sign < 0 ? -magnitude : magnitude;
    if (!std::isfinite(r)) return num_error();
    return Variant::float_(r);
}

Result<Variant> func_gammaln(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (!(x > 0) || std::isinf(x)) return num_error();
    return Variant::float_(lgamma(x));
}

}  // namespace

void install_math_combinatorics_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"FACT", 1, 1, func_fact, kEach},
        {"FACTDOUBLE", 1, 1, func_factdouble, kEach},
        {"GCD", 1, kAnyCount, func_gcd},
        {"LCM", 1, kAnyCount, func_lcm},
        {"MULTINOMIAL", 1, kAnyCount, func_multinomial},
        {"COMBIN", 2, 2, func_combin, kEach},
        {"COMBINA", 2, 2, func_combina, kEach | kXlfn},
        {"PERMUT", 2, 2, func_permut, kEach},
        {"GAMMA", 1, 1, func_gamma, kEach | kXlfn},
        {"GAMMALN", 1, 1, func_gammaln, kEach},
        {"GAMMALN.PRECISE", 1, 1, func_gammaln, kEach | kXlfn | alias_of("GAMMALN")},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
