// Discrete distributions and range probabilities: BINOM.DIST, BINOM.DIST.RANGE, BINOM.INV,
// POISSON.DIST, HYPGEOM.DIST, NEGBINOM.DIST (with their older names), PROB and PERMUTATIONA.
// Counts are whole numbers: every function here cuts a fractional count toward zero, as
// spreadsheets do (POISSON(8.9, 5, FALSE) is the probability of 8, PERMUTATIONA(3.5, 2) is 9);
// a negative count stays refused. Sums add their terms in increasing count from the
// probability terms of the numeric kernel.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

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
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

// Counts past 2^53 are not exact in the arithmetic of the terms; they are refused as counts
// whose sums cannot be computed.
constexpr double kMaxExactCount = 9007199254740992.0;

bool is_count(double x) { return std::isfinite(x) && std::trunc(x) == x && x >= 0.0; }

// A count that is cut toward zero: a finite number not below zero loses its fraction; anything
// else stays as it is, so `is_count` refuses it.
double cut_count(double x) { return std::isfinite(x) && x >= 0.0 ? std::trunc(x) : x; }

std::unexpected<Failure> too_large(std::string_view name) {
    return types::fail_error(ExcelError::Num, std::string(name) + ": counts are too large");
}

Result<Variant> sum_or_refuse(const DiscreteTerms& terms, int64_t lo, int64_t hi, std::string_view name) {
    const std::optional<double> sum = discrete_range_sum(terms, lo, hi);
    if (!sum) return too_large(name);
    return Variant::float_(*sum);
}

Result<Variant> func_binom_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(k_read, number_of(args[0], cells));
    KV_ASSIGN(n_read, number_of(args[1], cells));
    const double k = cut_count(k_read), n = cut_count(n_read);
    KV_ASSIGN(p, number_of(args[2], cells));
    KV_ASSIGN(cumulative, flag_of(args[3], cells));
    if (!is_count(n) || !is_count(k) || k > n || !(p >= 0.0 && p <= 1.0)) return Variant::error(ExcelError::Num);
    if (n > kMaxExactCount) return too_large("BINOM.DIST");
    const BinomialTerms terms(sat_i64(n), p);
    if (!cumulative) return Variant::float_(terms.value(sat_i64(k)));
    return sum_or_refuse(terms, 0, sat_i64(k), "BINOM.DIST");
}

Result<Variant> func_binom_dist_range(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(n_read, number_of(args[0], cells));
    KV_ASSIGN(p, number_of(args[1], cells));
    KV_ASSIGN(s_read, number_of(args[2], cells));
    const double n = cut_count(n_read), s = cut_count(s_read);
    double s2 = s;
    if (args.size() == 4) {
        KV_ASSIGN(v, number_of(args[3], cells));
        s2 = cut_count(v);
    }
    if (!std::isfinite(p) || !is_count(n) || !is_count(s) || !is_count(s2) || s2 > n || s2 < s || !(p >= 0.0 && p <= 1.0))
        return Variant::error(ExcelError::Num);
    if (n > kMaxExactCount) return too_large("BINOM.DIST.RANGE");
    return sum_or_refuse(BinomialTerms(sat_i64(n), p), sat_i64(s), sat_i64(s2), "BINOM.DIST.RANGE");
}

// The criterion alpha lies strictly between 0 and 1, and a success probability of 1 is refused
// (#NUM!), as spreadsheets answer: at those ends the smallest count is no quantile.
Result<Variant> func_binom_inv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(n_read, number_of(args[0], cells));
    const double n = cut_count(n_read);
    KV_ASSIGN(p, number_of(args[1], cells));
    KV_ASSIGN(alpha, number_of(args[2], cells));
    if (!is_count(n) || !(p >= 0.0 && p < 1.0) || !(alpha > 0.0 && alpha < 1.0)) return Variant::error(ExcelError::Num);
    if (n > kMaxExactCount) return too_large("BINOM.INV");
    const int64_t trials = sat_i64(n);
    const std::optional<int64_t> i = discrete_running_search(BinomialTerms(trials, p), 0, trials, alpha);
    if (!i) return too_large("BINOM.INV");
    return Variant::integer(*i);
}

Result<Variant> func_poisson_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(k_read, number_of(args[0], cells));
    const double k = cut_count(k_read);
    KV_ASSIGN(mean, number_of(args[1], cells));
    KV_ASSIGN(cumulative, flag_of(args[2], cells));
    // A mean of 0 (a blank cell among them) puts every probability on 0 events:
    // POISSON.DIST(0, 0, TRUE) is 1, as spreadsheets give it.
    if (!is_count(k) || !std::isfinite(mean) || mean < 0.0) return Variant::error(ExcelError::Num);
    if (k > kMaxExactCount) return too_large("POISSON.DIST");
    const PoissonTerms terms(mean);
    if (!cumulative) return Variant::float_(terms.value(sat_i64(k)));
    return sum_or_refuse(terms, 0, sat_i64(k), "POISSON.DIST");
}

Result<Variant> func_hypgeom_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(k_read, number_of(args[0], cells));
    KV_ASSIGN(n_read, number_of(args[1], cells));
    KV_ASSIGN(big_k_read, number_of(args[2], cells));
    KV_ASSIGN(big_n_read, number_of(args[3], cells));
    const double k = cut_count(k_read), n = cut_count(n_read), big_k = cut_count(big_k_read), big_n = cut_count(big_n_read);
    // HYPGEOMDIST, the older name, takes no flag: the probability of exactly k.
    bool cumulative = false;
    if (args.size() > 4) {
        KV_ASSIGN(c, flag_of(args[4], cells));
        cumulative = c;
    }
    if (!is_count(k) || !is_count(n) || !is_count(big_k) || !is_count(big_n) || n > big_n || big_k > big_n ||
        k > std::min(n, big_k) || k < std::max(0.0, n + big_k - big_n))
        return Variant::error(ExcelError::Num);
    if (big_n > kMaxExactCount) return too_large("HYPGEOM.DIST");
    const int64_t sample = sat_i64(n), successes = sat_i64(big_k), population = sat_i64(big_n);
    const HypergeometricTerms terms(sample, successes, population);
    if (!cumulative) return Variant::float_(terms.value(sat_i64(k)));
    return sum_or_refuse(terms, std::max<int64_t>(0, sample + successes - population), sat_i64(k), "HYPGEOM.DIST");
}

// NEGBINOM.DIST: f failures before the s-th success. A success probability of 0 or 1 is
// refused (#NUM!), as spreadsheets answer. Many successes or failures give the probability the
// terms' logarithms keep (0, or a sum that reaches 1) rather than the overflow of the literal
// product.
Result<Variant> func_negbinom_dist(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(f_read, number_of(args[0], cells));
    KV_ASSIGN(s_read, number_of(args[1], cells));
    const double f = cut_count(f_read), s = cut_count(s_read);
    KV_ASSIGN(p, number_of(args[2], cells));
    // NEGBINOMDIST, the older name, takes no flag: the probability of exactly f failures.
    bool cumulative = false;
    if (args.size() > 3) {
        KV_ASSIGN(c, flag_of(args[3], cells));
        cumulative = c;
    }
    if (!is_count(f) || !is_count(s) || s < 1.0 || !(p > 0.0 && p < 1.0)) return Variant::error(ExcelError::Num);
    if (f > kMaxExactCount || s > kMaxExactCount) return too_large("NEGBINOM.DIST");
    const NegativeBinomialTerms terms(sat_i64(s), p);
    if (!cumulative) return Variant::float_(terms.value(sat_i64(f)));
    // The terms from logarithms carry their last digits' rounding: a sum that reaches 1 may
    // pass it by that much, and a probability is never above 1.
    const std::optional<double> sum = discrete_range_sum(terms, 0, sat_i64(f));
    if (sum) return Variant::float_(std::min(*sum, 1.0));
    // Too many terms to add: when f lies past the mode where a term is already below the
    // smallest double, the terms beyond it leave no digit of 1, and every term up to f sums to 1
    // (NEGBINOM.DIST(1E11, 1, 1E-6, TRUE)).
    constexpr double kBelowEveryDouble = -745.2;  // ln of the smallest subnormal double, rounded down
    if (sat_i64(f) > terms.mode && terms.log_value(sat_i64(f)) < kBelowEveryDouble) return Variant::float_(1.0);
    return too_large("NEGBINOM.DIST");
}

// PROB: the probabilities of the values in [lower, upper], the two lists paired position by
// position.
Result<Variant> func_prob(std::string_view, Args args, const CellSource& cells) {
    // A list that an edit deleted (#REF! in its place) is #REF!, where it read as an empty list.
    KV_ASSIGN(deleted, deleted_reference_among(args.first(2), cells));
    if (deleted) return std::move(*deleted);
    KV_ASSIGN(values, eval::collect_values(args[0], cells));
    KV_ASSIGN(probabilities, eval::collect_values(args[1], cells));
    // Lists of different lengths, or without a pair of numbers, are #VALUE!, as spreadsheets
    // show them.
    const types::VariantList xs = eval::flatten_variant_values(values), ps = eval::flatten_variant_values(probabilities);
    const eval::PairedLists p = xs.size() == ps.size() ? eval::pair_numbers(xs, ps) : eval::PairedLists{};
    if (p.first.empty())
        return types::fail_error(ExcelError::Value, "PROB: value and probability arrays must have equal non-zero length");
    double total = -0.0;
    for (double pr : p.second) {
        if (!std::isfinite(pr) || pr < 0.0)
            return types::fail_error(ExcelError::Num, "PROB: probabilities must be non-negative and sum to at most 1");
        total += pr;
    }
    if (total > 1.000000000001)
        return types::fail_error(ExcelError::Num, "PROB: probabilities must be non-negative and sum to at most 1");
    KV_ASSIGN(lower, number_of(args[2], cells));
    double upper = lower;
    if (args.size() == 4) {
        KV_ASSIGN(u, number_of(args[3], cells));
        upper = u;
    }
    if (!std::isfinite(lower) || lower > upper || !std::isfinite(upper))
        return types::fail_error(ExcelError::Num, "PROB: invalid lower or upper limit");
    return eval::number_value(prob_sum(p.first, p.second, lower, upper));
}

Result<Variant> func_permutationa(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(number_read, number_of(args[0], cells));
    KV_ASSIGN(chosen_read, number_of(args[1], cells));
    const double number = cut_count(number_read), chosen = cut_count(chosen_read);
    if (!is_count(number) || !is_count(chosen) || number > 1'000'000.0 || chosen > 1024.0)
        return Variant::error(ExcelError::Num);
    const double r = std::pow(number, chosen);
    if (!std::isfinite(r)) return Variant::error(ExcelError::Num);
    return eval::number_value(r);
}

}  // namespace

void install_statistics_distribution_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"BINOM.DIST", 4, 4, func_binom_dist, kEach | kXlfn},
        {"BINOMDIST", 4, 4, func_binom_dist, kEach | alias_of("BINOM.DIST")},
        {"BINOM.DIST.RANGE", 3, 4, func_binom_dist_range, kEach | kXlfn},
        {"BINOM.INV", 3, 3, func_binom_inv, kEach | kXlfn},
        {"CRITBINOM", 3, 3, func_binom_inv, kEach | alias_of("BINOM.INV")},
        {"POISSON.DIST", 3, 3, func_poisson_dist, kEach | kXlfn},
        {"POISSON", 3, 3, func_poisson_dist, kEach | alias_of("POISSON.DIST")},
        {"HYPGEOM.DIST", 5, 5, func_hypgeom_dist, kEach | kXlfn},
        {"HYPGEOMDIST", 4, 5, func_hypgeom_dist, kEach},
        {"NEGBINOM.DIST", 4, 4, func_negbinom_dist, kEach | kXlfn},
        {"NEGBINOMDIST", 3, 4, func_negbinom_dist, kEach},
        {"PROB", 3, 4, func_prob},
        {"PERMUTATIONA", 2, 2, func_permutationa, kEach | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
