// The special functions and the continuous and discrete distributions.
#include <gtest/gtest.h>

#include <cmath>

#include "formula/functions/numeric_kernel.hpp"
#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

namespace fx = functions;

TEST(StatKernel, SpecialFunctionsCarryTheLibraryAccuracy) {
    EXPECT_EQ(fx::lgamma(1.0), 0.0);
    EXPECT_EQ(fx::lgamma(2.0), 0.0);
    EXPECT_EQ(fx::stat_erf(1.0), 0.8427007929497149);
    EXPECT_NEAR(fx::reg_inc_beta(0.3, 1, 1), 0.3, 3e-10);
    EXPECT_EQ(fx::reg_inc_beta(0.0, 2, 3), 0.0);
    EXPECT_EQ(fx::reg_inc_beta(-1.0, 2, 3), 0.0);
    EXPECT_EQ(fx::reg_inc_beta(1.5, 2, 3), 1.0);
    for (double x : {0.1, 1.0, 2.5, 7.0, 30.0}) EXPECT_NEAR(fx::reg_inc_gamma(1, x), -std::expm1(-x), 1e-14) << x;
    EXPECT_EQ(fx::reg_inc_gamma(0.0, 2.0), 0.0);
    EXPECT_TRUE(std::isnan(fx::norm_ppf(0.0)));
    EXPECT_TRUE(std::isnan(fx::norm_ppf(1.0)));
    EXPECT_NEAR(fx::norm_ppf(0.5), 0.0, 1e-15);
    // The far tails keep their relative digits: Φ(-30) is about 4.9e-198.
    EXPECT_NEAR(fx::norm_cdf(-30, 0, 1) / 4.906713927148187e-198, 1.0, 1e-12);
    EXPECT_NEAR(fx::norm_ppf(1e-300) / -37.0470962993612, 1.0, 1e-13);
    EXPECT_NEAR(fx::invert_t_probability(true, 0.05, 10), 2.2281388519649385, 1e-9);
    EXPECT_NEAR(fx::gamma_pdf(0, 1, 2), 0.5, 1e-15);
    EXPECT_TRUE(std::isinf(fx::gamma_pdf(0, 0.5, 1)));
    // A target F never reaches stops the doubling at 2^40.
    EXPECT_NEAR(fx::f_inverse(false, 2.0, 2, 3), std::ldexp(1.0, 40), 1.0);
    // Near the centre the t probabilities keep their digits: T.INV(0.5000001, 10) is about
    // 2.57e-7, not a multiple of the 3e-8 steps of 1 - x.
    EXPECT_NEAR(fx::invert_t_probability(false, 0.5000001, 10) / 2.569978033880817e-07, 1.0, 1e-8);
}

TEST(StatKernel, ProbabilityTermsAndFolds) {
    EXPECT_EQ(fx::binomial_coefficient(5, 2), 10);
    EXPECT_EQ(fx::binomial_coefficient(5, 0), 1);
    EXPECT_EQ(fx::binomial_coefficient(5, 5), 1);
    EXPECT_EQ(fx::binomial_coefficient(5, 6), 0);
    EXPECT_EQ(fx::binomial_coefficient(5, -1), 0);
    const fx::BinomialTerms b(4, 0.5);
    EXPECT_EQ(b.value(2), 0.375);
    EXPECT_EQ(*fx::discrete_range_sum(b, 0, 4), 1.0);
    const double empty = *fx::discrete_range_sum(b, 3, 2);
    EXPECT_TRUE(empty == 0.0 && std::signbit(empty));
    EXPECT_DOUBLE_EQ(fx::HypergeometricTerms(4, 5, 10).value(2), 100.0 / 210.0);
    EXPECT_EQ(*fx::discrete_range_sum(fx::PoissonTerms(2), 0, 0), std::exp(-2.0));
    const double xs[] = {1, 2, 3}, ps[] = {0.2, 0.3, 0.5};
    EXPECT_DOUBLE_EQ(fx::prob_sum(xs, ps, 2, 3), 0.8);
    const double steady[] = {1, 2, 3.0000000001}, gap[] = {1, 2, 4};
    EXPECT_FALSE(fx::deviates_from_step(steady, 1));
    EXPECT_TRUE(fx::deviates_from_step(gap, 1));
    const double v[] = {1, 4, 2}, r[] = {1, -1}, y[] = {2, 3, 4};
    EXPECT_DOUBLE_EQ(fx::absolute_difference_sum(v, 2), 5);
    EXPECT_DOUBLE_EQ(fx::symmetric_error_sum(r, y, 1), 2.0 / (3 + 2) + 2.0 / (4 + 5));
}

TEST(StatContinuous, DomainsAndConstants) {
    const CellMap cells;
    run_stat_cases(cells, {
        {"=NORM.DIST(1, 0, 1, )", "F0.24197072451914337"},
        {"=NORM.DIST(0, 0, 0, TRUE)", "E#NUM!"},
        {"=NORM.DIST(0, 0, -1, TRUE)", "E#NUM!"},
        {"=NORMSDIST(1, TRUE) = NORM.S.DIST(1, TRUE)", "B1"},
        {"=ERF(0)", "F0"},
        {"=ERFC(0)", "F1"},
        {"=ERF(1)", "F0.8427007929497149"},
        {"=ERF.PRECISE(1, 1)", "F0"},
        {"=ERF(2, 1) = -ERF(1, 2)", "B1"},
        {"=GAUSS(0)", "F0"},
        {"=GAUSS(2)", "F0.4772498680518208"},
        {"=NORM.S.INV(0)", "E#NUM!"},
        {"=NORM.S.INV(1)", "E#NUM!"},
        {"=LOGNORM.INV(0, 0, 1)", "E#NUM!"},
        {"=CONFIDENCE.NORM(0, 1, 10)", "E#NUM!"},
        {"=CONFIDENCE.NORM(0.05, 1, 0.5)", "E#NUM!"},
        {"=CONFIDENCE.T(0.05, 1, 1)", "E#DIV/0!"},
        {"=T.DIST(0, 5, TRUE)", "F0.5"},
        {"=T.DIST(0, 1, FALSE)", "F0.3183098861837907"},
        {"=T.DIST(1, 0.5, TRUE)", "E#NUM!"},
        // A negative x of the two-tailed probability is #NUM! (it gave the value of |x|).
        {"=T.DIST.2T(-2, 5)", "E#NUM!"},
        {"=T.DIST.2T(1, 0.5)", "E#NUM!"},
        // Degrees of freedom (and TDIST's tails) are cut toward zero: 8.9 is 8 (fractions were
        // used as they are, and a fractional tails was #NUM!).
        {"=T.DIST(2, 8.9, TRUE) = T.DIST(2, 8, TRUE)", "B1"},
        {"=T.DIST(2, 8.9, FALSE) = T.DIST(2, 8, FALSE)", "B1"},
        {"=T.DIST.2T(2, 8.9) = T.DIST.2T(2, 8)", "B1"},
        {"=T.DIST.RT(2, 8.9) = T.DIST.RT(2, 8)", "B1"},
        {"=TDIST(2, 8.9, 2.7) = TDIST(2, 8, 2)", "B1"},
        {"=T.INV(0.9, 8.9) = T.INV(0.9, 8)", "B1"},
        {"=T.INV.2T(0.1, 8.9) = T.INV.2T(0.1, 8)", "B1"},
        {"=TINV(0.1, 1.5) = TINV(0.1, 1)", "B1"},
        {"=T.DIST(2, 8.9, TRUE) = T.DIST(2, 9, TRUE)", "B0"},
        {"=TDIST(1, 5, 3)", "E#NUM!"},
        {"=TDIST(1, 5, 1.5) = TDIST(1, 5, 1)", "B1"},
        {"=TDIST(-1, 5, 1)", "E#NUM!"},
        {"=T.INV(0, 10)", "F-1000000"},
        {"=T.INV(1, 10)", "E#NUM!"},
        {"=T.INV.2T(1, 10) < 1E-15", "B1"},
        {"=F.DIST(1, 2, 2, TRUE)", "F0.5"},
        {"=F.DIST(-1, 2, 2, TRUE)", "E#NUM!"},
        {"=F.DIST.2T(0, 3, 4)", "F1"},
        {"=F.INV(0.5, 0, 3)", "E#NUM!"},
        {"=F.INV(0, 2, 3) < 2^-100", "B1"},
        {"=EXPON.DIST(0, 1, FALSE)", "F1"},
        {"=EXPON.DIST(0, 1, TRUE)", "F0"},
        {"=EXPON.DIST(1, 0, TRUE)", "E#NUM!"},
        {"=WEIBULL.DIST(0, 0.5, 1, FALSE)", "E#NUM!"},
        {"=WEIBULL.DIST(0, 1, 2, FALSE)", "F0.5"},
        {"=GAMMA.DIST(0, 0.5, 1, FALSE)", "E#NUM!"},
        {"=GAMMA.DIST(0, 1, 2, FALSE)", "F0.5"},
        {"=GAMMA.INV(0, 2, 1) < 1E-20", "B1"},
        {"=CHISQ.INV(0, 3) < 1E-20", "B1"},
        {"=BETA.DIST(0, 0.5, 2, FALSE)", "E#NUM!"},
        {"=BETA.DIST(2, 2, 3, TRUE, 1, 3) = BETA.DIST(0.5, 2, 3, TRUE)", "B1"},
        {"=BETA.DIST(0.5, 2, 3, TRUE, 1, 1)", "E#NUM!"},
        {"=BETA.INV(0.5, 1, 1)", "F0.5"},
        {"=BETA.INV(0.5, 1, 1, 2, 4)", "F3"},
        {"=BETA.INV(0.5, 1, 1, 4, 2)", "E#NUM!"},
        {"=NORM.INV(0, 10, 2)", "E#NUM!"},
        {"=NORM.INV(0.5, 10, 0)", "E#NUM!"},
        {"=FISHER(0.5)", "F0.5493061443340548"},
        {"=FISHER(1)", "E#NUM!"},
        {"=FISHER(-1)", "E#NUM!"},
        {"=FISHERINV(0)", "F0"},
        // The densities the cumulative branches integrate, also where the formula meets
        // 0 times -infinity.
        {"=CHISQ.DIST(0, 2, FALSE)", "F0.5"},
        {"=CHISQ.DIST(0, 1, FALSE)", "E#NUM!"},
        {"=CHISQ.DIST(0, 3, FALSE)", "F0"},
        {"=F.DIST(0, 2, 5, FALSE)", "F1"},
    });
    for (const auto& [formula, message] : std::vector<std::pair<const char*, const char*>>{
             {"=NORMSDIST()", "!NORMSDIST requires 1 or 2 arguments"},
             {"=CHIDIST(3)", "!CHIDIST requires 2 or 3 arguments"},
             {"=LOGNORMDIST(1, 0)", "!LOGNORMDIST requires 3 or 4 arguments"},
             {"=BETADIST(0.5, 1)", "!BETADIST requires 3 to 6 arguments"},
             {"=FDIST(1, 2)", "!FDIST requires 3 or 4 arguments"},
             {"=TINV(0.5)", "!T.INV.2T requires 2 arguments"},
             {"=FINV(0.5, 1)", "!F.INV.RT requires 3 arguments"},
             {"=ERF.PRECISE()", "!ERF requires 1 or 2 arguments"},
             {"=ERFC.PRECISE(1, 2)", "!ERFC requires 1 argument"},
             {"=CONFIDENCE(1, 2)", "!CONFIDENCE.NORM requires 3 arguments"},
             {"=NORM.DIST(\"x\", 0, 1, TRUE)", "!Cannot convert 'x' to a number"},
             {"=NORM.DIST(NA(), 0, 1, TRUE)", "!#N/A{#N/A}"},
         })
        EXPECT_EQ(eval_stat(formula, cells), message) << formula;
}

TEST(StatDiscrete, DomainsSumsAndSearches) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", F(0.2)}, {"B2", F(0.3)}, {"B3", F(0.5)}});
    run_stat_cases(cells, {
        // Counts are cut toward zero (fractions were #NUM!); a negative count is #NUM!.
        {"=BINOM.DIST(2.5, 10, 0.5, FALSE) = BINOM.DIST(2, 10, 0.5, FALSE)", "B1"},
        {"=BINOM.DIST(2, 10.5, 0.5, TRUE) = BINOM.DIST(2, 10, 0.5, TRUE)", "B1"},
        {"=BINOMDIST(12.1, 50, 0, TRUE)", "F1"},
        {"=BINOM.DIST(10.7, 10.2, 0.5, FALSE) = 0.5^10", "B1"},
        {"=BINOM.DIST(-0.5, 10, 0.5, FALSE)", "E#NUM!"},
        {"=BINOM.INV(10.9, 0.5, 0.5)", "I5"},
        {"=CRITBINOM(9.1, 0.5, 0.99)", "I8"},
        {"=POISSON.DIST(8.9, 5, FALSE) = POISSON.DIST(8, 5, FALSE)", "B1"},
        {"=POISSON(8.9, 5, TRUE) = POISSON(8, 5, TRUE)", "B1"},
        {"=POISSON(-0.5, 5, TRUE)", "E#NUM!"},
        {"=BINOM.DIST(11, 10, 0.5, FALSE)", "E#NUM!"},
        {"=BINOM.DIST(0, 0, 0.3, FALSE)", "F1"},
        {"=BINOM.DIST(3, 3, 1, FALSE)", "F1"},
        {"=BINOM.DIST(2, 3, 1, FALSE)", "F0"},
        {"=BINOM.DIST.RANGE(10, 0.5, 3) = BINOM.DIST(3, 10, 0.5, FALSE)", "B1"},
        {"=BINOM.DIST.RANGE(10, 0.5, 5, 4)", "E#NUM!"},
        {"=BINOM.INV(0, 0.5, 0.9)", "I0"},
        // An alpha of 0 or 1 has no smallest count: #NUM!.
        {"=BINOM.INV(10, 0.5, 0)", "E#NUM!"},
        {"=BINOM.INV(10, 0.5, 1)", "E#NUM!"},
        {"=BINOM.INV(21, 0.126, 1)", "E#NUM!"},
        {"=BINOM.INV(10, 0.5, 0.5)", "I5"},
        {"=CRITBINOM(10, 0.5, 0.5)", "I5"},
        {"=POISSON.DIST(0, 0, FALSE)", "F1"},
        {"=POISSON.DIST(2, 1.5, TRUE) = POISSON(0, 1.5, 0) + POISSON(1, 1.5, 0) + POISSON(2, 1.5, 0)", "B1"},
        {"=HYPGEOM.DIST(1, 4, 3, 5, FALSE)", "E#NUM!"},
        {"=HYPGEOM.DIST(2, 4, 3, 5, TRUE) = HYPGEOM.DIST(2, 4, 3, 5, FALSE)", "B1"},
        {"=NEGBINOM.DIST(0, 1, 0.5, FALSE)", "F0.5"},
        {"=PROB(A1:A3, B1:B3, 2)", "F0.3"},
        {"=PROB(A1:A3, B1:B3, 2, 3)", "F0.8"},
        {"=PROB({1,2}, {0.5,0.5}, 1, 2)", "I1"},
        {"=PERMUTATIONA(3, 2)", "I9"},
        // Fractional counts are cut toward zero; a negative count stays refused.
        {"=PERMUTATIONA(3.5, 2.9)", "I9"},
        {"=PERMUTATIONA(-0.5, 2)", "E#NUM!"},
        {"=NEGBINOM.DIST(10.5, 5.7, 0.25, FALSE) = NEGBINOM.DIST(10, 5, 0.25, FALSE)", "B1"},
        {"=NEGBINOMDIST(10.5, 5.7, 0.25) = NEGBINOM.DIST(10, 5, 0.25, FALSE)", "B1"},
        {"=NEGBINOM.DIST(3, 0.5, 0.25, FALSE)", "E#NUM!"},  // no success left after the cut
        {"=BINOM.DIST.RANGE(60.7, 0.75, 48.9) = BINOM.DIST.RANGE(60, 0.75, 48)", "B1"},
        {"=BINOM.DIST.RANGE(60.5, 0.75, 45.2, 50.9) = BINOM.DIST.RANGE(60, 0.75, 45, 50)", "B1"},
        {"=BINOM.DIST.RANGE(10, 0.5, 5.9, 5.1)", "F0.24609375"},
        {"=HYPGEOM.DIST(1.9, 4.2, 8.7, 20.1, TRUE) = HYPGEOM.DIST(1, 4, 8, 20, TRUE)", "B1"},
        {"=HYPGEOMDIST(1.9, 4.2, 8.7, 20.1) = HYPGEOM.DIST(1, 4, 8, 20, FALSE)", "B1"},
        {"=HYPGEOM.DIST(-0.5, 4, 8, 20, FALSE)", "E#NUM!"},
        {"=PERMUTATIONA(1000001, 1)", "E#NUM!"},
        {"=PERMUTATIONA(2, 1025)", "E#NUM!"},
        {"=PERMUTATIONA(0, 0)", "I1"},
    });
    run_stat_cases(cells, {
        {"=BINOM.INV(1E12, 0.5, 0.5)", "!BINOM.INV: counts are too large{#NUM!}"},
        {"=BINOM.DIST(4E12, 1E13, 0.4, TRUE)", "!BINOM.DIST: counts are too large{#NUM!}"},
        // The bulk of the terms lies within f: too many to add.
        {"=NEGBINOM.DIST(1E9, 1E9, 0.5, TRUE)", "!NEGBINOM.DIST: counts are too large{#NUM!}"},
        {"=PROB({1,2}, {0.6,0.5}, 1)", "!PROB: probabilities must be non-negative and sum to at most 1{#NUM!}"},
        {"=PROB({1,2}, {0.5,0.5}, 3, 2)", "!PROB: invalid lower or upper limit{#NUM!}"},
        {"=PROB({1,2,3}, {0.5,0.5}, 1)", "!PROB: value and probability arrays must have equal non-zero length{#VALUE!}"},
        {"=HYPGEOMDIST(1, 4, 3)", "!HYPGEOMDIST requires 4 or 5 arguments"},
        {"=NEGBINOMDIST(1, 4)", "!NEGBINOMDIST requires 3 or 4 arguments"},
        {"=BINOMDIST(1, 4, 0.5)", "!BINOM.DIST requires 4 arguments"},
        {"=POISSON(1, 2)", "!POISSON.DIST requires 3 arguments"},
        {"=CRITBINOM(1, 0.5)", "!BINOM.INV requires 3 arguments"},
    }, false);
}

// Values checked to a tolerance (the oracle tests compare every function at scale).
TEST(StatDistributions, ValuesNearTheTrueOnes) {
    run_near_cases(CellMap{}, {
        {"=NORM.INV(0.5, 10, 2)", 10, 1e-14},
        {"=F.DIST(1, 4, 6, FALSE)", 0.41472, 1e-12},  // the true density exp(E)
        {"=CHIDIST(3, 2, TRUE)", 0.7768698398515702, 1e-12},
        // The older names with the argument lists workbooks carry: no flag, each the form
        // its name always gave (CHIDIST and FDIST the right tail, NORMSDIST, LOGNORMDIST and
        // BETADIST cumulative, HYPGEOMDIST and NEGBINOMDIST the probability of the count).
        {"=NORMSDIST(1.96)", 0.9750021048517795, 1e-14},
        {"=CHIDIST(3, 2)", 0.22313016014842982, 1e-12},
        {"=CHIDIST(18.307, 10)", 0.05000058909, 1e-9},
        {"=FDIST(15.2069, 6, 4)", 0.009999956997237313, 1e-9},
        {"=LOGNORMDIST(4, 3.5, 1.2)", 0.0390835557068005, 1e-12},
        {"=BETADIST(2, 8, 10, 1, 3)", 0.6854705810546875, 1e-12},
        {"=BETADIST(0.5, 2, 3)", 0.6875, 1e-12},
        {"=HYPGEOMDIST(1, 4, 8, 20)", 0.36326109391124867, 1e-12},
        {"=NEGBINOMDIST(10, 5, 0.25)", 0.05504866037517786, 1e-12},
        // Terms whose powers, factorials or coefficients overflow come from logarithms.
        {"=POISSON.DIST(160, 100, TRUE)", 0.9999999873833619, 1e-12},
        {"=BINOM.DIST(1000, 2000, 0.5, FALSE)", 0.017839011145854313, 1e-12},
        {"=HYPGEOM.DIST(500, 1000, 1000, 2000, FALSE)", 0.035669103903581766, 1e-12},
        // The full 64-bit count in the integer powers: (1 - 1e-10)^(3e9) is below 1.
        {"=BINOM.DIST(0, 3E9, 1E-10, FALSE)", 0.7408182206706059, 1e-7},
        // Past the mode a cumulative sum ends at the first zero term: a count far past it is
        // summed at once.
        {"=POISSON.DIST(1E15, 5, TRUE)", 1, 1e-15},
        {"=BINOM.DIST(600, 1000, 0.5, TRUE)", 0.9999999999099158, 1e-14},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
