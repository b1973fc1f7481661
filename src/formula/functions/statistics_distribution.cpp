// Discrete distributions: NEGBINOM.DIST and NEGBINOMDIST.
#include <algorithm>
#include <cmath>
#include <optional>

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

}  // namespace

void install_statistics_distribution_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"NEGBINOM.DIST", 4, 4, func_negbinom_dist},
        {"NEGBINOMDIST", 4, 4, func_negbinom_dist, "NEGBINOM.DIST requires 4 arguments"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
