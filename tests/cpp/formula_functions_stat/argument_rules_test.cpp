// The argument and edge rules by which spreadsheets compute the statistics functions: truth
// values, counts cut toward zero, the error kinds of refused arguments, and the edges of the
// distributions, modes, ranks, paired lists, tests and fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "formula/eval/value_rules.hpp"

#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

// The cumulative flag of every distribution: a text is a truth value only when it spells one,
// and an error value passes (a text counted as TRUE, an error as FALSE).
TEST(StatArgumentRules, FlagsTakeTruthValuesOnly) {
    const CellMap cells = make_cells({{"A1", S("abc")}, {"A2", S("true")}});
    run_stat_cases(cells, {
        {"=NORM.DIST(42, 40, 1.5, \"abc\")", "!Cannot convert 'abc' to a logical value{#VALUE!}"},
        {"=NORM.DIST(42, 40, 1.5, A1)", "!Cannot convert 'abc' to a logical value{#VALUE!}"},
        {"=NORM.DIST(42, 40, 1.5, \"\")", "!Cannot convert '' to a logical value{#VALUE!}"},
        {"=NORM.DIST(42, 40, 1.5, \"TRUE\") = NORM.DIST(42, 40, 1.5, TRUE)", "B1"},
        {"=NORM.DIST(42, 40, 1.5, A2) = NORM.DIST(42, 40, 1.5, TRUE)", "B1"},
        {"=NORM.DIST(42, 40, 1.5, \"False\") = NORM.DIST(42, 40, 1.5, FALSE)", "B1"},
        // A blank cell and a number are the truth values they always were.
        {"=NORM.DIST(42, 40, 1.5, B1) = NORM.DIST(42, 40, 1.5, FALSE)", "B1"},
        {"=NORM.DIST(42, 40, 1.5, 2) = NORM.DIST(42, 40, 1.5, TRUE)", "B1"},
    });
    // Every function with a flag, with a text and with an error value in its place.
    const std::vector<std::string> calls = {
        "NORM.DIST(1, 0, 1, ",     "NORMDIST(1, 0, 1, ",    "NORM.S.DIST(1, ",          "LOGNORM.DIST(1, 0, 1, ",
        "EXPON.DIST(1, 1, ",       "WEIBULL.DIST(1, 1, 1, ", "GAMMA.DIST(1, 1, 1, ",    "BETA.DIST(0.5, 1, 1, ",
        "T.DIST(1, 5, ",           "CHISQ.DIST(1, 2, ",     "CHIDIST(1, 2, ",           "F.DIST(1, 2, 2, ",
        "FDIST(1, 2, 2, ",         "BINOM.DIST(1, 2, 0.5, ", "POISSON.DIST(1, 2, ",     "HYPGEOM.DIST(2, 4, 3, 5, ",
        "HYPGEOMDIST(2, 4, 3, 5, ", "NEGBINOM.DIST(1, 2, 0.5, ", "NEGBINOMDIST(1, 2, 0.5, ",
    };
    for (const std::string& call : calls) {
        EXPECT_EQ(eval_stat("=" + call + "\"x\")", cells), "!Cannot convert 'x' to a logical value{#VALUE!}") << call;
        EXPECT_EQ(eval_stat("=" + call + "NA())", cells), "!#N/A{#N/A}") << call;
        EXPECT_EQ(eval_stat("=" + call + "1/0)", cells), "!#DIV/0!{#DIV/0!}") << call;
        EXPECT_EQ(eval_stat("=" + call + "\"TRUE\") = " + call + "TRUE)", cells), "B1") << call;
    }
}

// Degrees of freedom, sample sizes, tails and types are counts: a fraction is cut toward zero.
TEST(StatArgumentRules, CountsAreCutTowardZero) {
    const CellMap cells = make_cells({{"A1", I(3)}, {"A2", I(5)}, {"A3", I(4)}, {"A4", I(8)},
                                      {"B1", I(6)}, {"B2", I(4)}, {"B3", I(9)}, {"B4", I(12)}});
    run_near_cases(cells, {
        {"=CHISQ.DIST(8, 3.34, TRUE)", 0.9539882943107686, 1e-9},
        {"=CHISQ.DIST.RT(8, 3.34)", 0.04601170568923136, 1e-9},
        {"=F.DIST(2, 3.9, 4.2, TRUE)", 0.7436128024718243, 1e-9},
        {"=CONFIDENCE.NORM(0.05, 1, 10.7)", 0.6197950323045616, 1e-9},
        {"=CONFIDENCE.T(0.05, 1, 10.7)", 0.7153569059706647, 1e-7},
    });
    run_stat_cases(cells, {
        {"=CHISQ.DIST(8, 3.34, FALSE) = CHISQ.DIST(8, 3, FALSE)", "B1"},
        {"=CHIDIST(8, 3.9) = CHIDIST(8, 3)", "B1"},
        {"=CHIDIST(8, 3.9, TRUE) = CHISQ.DIST(8, 3, TRUE)", "B1"},
        {"=CHISQ.INV(0.9, 3.9) = CHISQ.INV(0.9, 3)", "B1"},
        {"=CHISQ.INV.RT(0.1, 3.9) = CHISQ.INV.RT(0.1, 3)", "B1"},
        {"=CHIINV(0.1, 3.9) = CHIINV(0.1, 3)", "B1"},
        {"=F.DIST(2, 3.9, 4.2, FALSE) = F.DIST(2, 3, 4, FALSE)", "B1"},
        {"=F.DIST.RT(2, 3.9, 4.2) = F.DIST.RT(2, 3, 4)", "B1"},
        {"=FDIST(2, 3.9, 4.2) = FDIST(2, 3, 4)", "B1"},
        {"=F.INV(0.5, 3.9, 4.2) = F.INV(0.5, 3, 4)", "B1"},
        {"=F.INV.RT(0.5, 3.9, 4.2) = F.INV.RT(0.5, 3, 4)", "B1"},
        {"=FINV(0.5, 3.9, 4.2) = FINV(0.5, 3, 4)", "B1"},
        {"=CONFIDENCE(0.05, 1, 2.5) = CONFIDENCE(0.05, 1, 2)", "B1"},
        {"=CONFIDENCE.T(0.05, 1, 10.7) = CONFIDENCE.T(0.05, 1, 10)", "B1"},
        {"=T.TEST(A1:A4, B1:B4, 2.7, 2.9) = T.TEST(A1:A4, B1:B4, 2, 2)", "B1"},
        {"=T.TEST(A1:A4, B1:B4, 1.5, 1.2) = T.TEST(A1:A4, B1:B4, 1, 1)", "B1"},
        {"=TTEST(A1:A4, B1:B4, 1.5, 3.99) = TTEST(A1:A4, B1:B4, 1, 3)", "B1"},
        // Below one after the cut: outside the domain.
        {"=CHISQ.DIST(8, 0.9, TRUE)", "E#NUM!"},
        {"=CHISQ.INV(0.5, 0.9)", "E#NUM!"},
        {"=F.DIST(2, 0.9, 4, TRUE)", "E#NUM!"},
        {"=F.DIST.RT(2, 3, 0.5)", "E#NUM!"},
        {"=F.INV(0.5, 3, 0.5)", "E#NUM!"},
        {"=CONFIDENCE.NORM(0.05, 1, 0.9)", "E#NUM!"},
        {"=CONFIDENCE.T(0.05, 1, 0.9)", "E#NUM!"},
        {"=T.TEST(A1:A4, B1:B4, 0.9, 2)", "E#NUM!"},
        {"=T.TEST(A1:A4, B1:B4, 2, 0.9)", "E#NUM!"},
        {"=T.TEST(A1:A4, B1:B4, 3.1, 2)", "E#NUM!"},
        {"=T.TEST(A1:A4, B1:B4, 2, 4)", "E#NUM!"},
    });
}

// Where korvane and spreadsheets both refuse, the error is the spreadsheets' kind; an error
// value given passes.
TEST(StatArgumentRules, ErrorKindsOfRefusedArguments) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", S("x")}, {"B1", S("p")}, {"B2", F(0.5)},
                                      {"B3", F(0.5)}, {"B4", F(0.2)}, {"C1", E(types::ExcelError::NA)}});
    run_stat_cases(cells, {
        {"=CONFIDENCE.T(0.05, 1, 1)", "E#DIV/0!"},
        {"=CONFIDENCE.T(0.05, 1, 1.9)", "E#DIV/0!"},
        {"=ERROR.TYPE(SMALL(\"Hello\", 1))", "I3"},
        {"=ERROR.TYPE(LARGE(\"Hello\", 1))", "I3"},
        {"=SMALL(\"7\", 1)", "I7"},
        {"=LARGE(\"7\", 1)", "I7"},
        // A text in a referenced cell is no number: nothing to take.
        {"=SMALL(A3, 1)", "E#NUM!"},
        {"=ERROR.TYPE(PROB({1,2,3}, {0.5,0.5}, 1))", "I3"},
        {"=ERROR.TYPE(PROB({\"a\",\"b\"}, {0.5,0.5}, 1))", "I3"},
        // Three values against four: a header text does not make the lists pair.
        {"=ERROR.TYPE(PROB(A1:A3, B1:B4, 1))", "I3"},
        {"=PROB(A1:A3, B2:B4, 1)", "F0.5"},
        {"=ERROR.TYPE(BETA.INV(C1, 1, 1))", "I7"},
        {"=ERROR.TYPE(BETA.INV(0.5, C1, 1))", "I7"},
        {"=ERROR.TYPE(BETA.INV(0.5, 1, NA()))", "I7"},
        {"=ERROR.TYPE(BETA.INV(0.5, 1, 1, 1/0))", "I2"},
        {"=ERROR.TYPE(BETA.INV(0.5, 1, 1, 0, C1))", "I7"},
    });
}

// The edges of the distributions and of GAMMA.
TEST(StatArgumentRules, DistributionEdges) {
    const CellMap cells;
    run_stat_cases(cells, {
        // A mean of 0, given or blank, puts every probability on 0 events.
        {"=POISSON.DIST(0, 0, TRUE)", "F1"},
        {"=POISSON.DIST(0, 0, FALSE)", "F1"},
        {"=POISSON.DIST(3, 0, FALSE)", "F0"},
        {"=POISSON.DIST(3, 0, TRUE)", "F1"},
        {"=POISSON(2, A9, TRUE)", "F1"},
        {"=POISSON.DIST(0, -0.5, TRUE)", "E#NUM!"},
        // NEGBINOM.DIST: p of 0 or 1 is refused.
        {"=NEGBINOM.DIST(1, 2, 0, FALSE)", "E#NUM!"},
        {"=NEGBINOM.DIST(1, 2, 1, FALSE)", "E#NUM!"},
        {"=NEGBINOM.DIST(1, 2, 1, TRUE)", "E#NUM!"},
        {"=NEGBINOMDIST(1, 2, 0)", "E#NUM!"},
        {"=NEGBINOM.DIST(0, 1, 0.5, FALSE)", "F0.5"},
        // Many successes or failures: 0 or 1 from the terms' logarithms, no overflow.
        {"=NEGBINOM.DIST(10, 2000, 0.5, FALSE)", "F0"},
        {"=NEGBINOM.DIST(10, 2000, 0.5, TRUE)", "F0"},
        {"=NEGBINOM.DIST(5000, 2000, 0.5, TRUE)", "F1"},
        // BINOM.INV: alpha strictly between 0 and 1, p below 1.
        {"=BINOM.INV(10, 0.5, 0)", "E#NUM!"},
        {"=BINOM.INV(10, 0.5, 1)", "E#NUM!"},
        {"=BINOM.INV(10, 1, 0.5)", "E#NUM!"},
        {"=CRITBINOM(10, 1, 0.5)", "E#NUM!"},
        {"=BINOM.INV(10, 0, 0.5)", "I0"},
        {"=BINOM.INV(10, 0.5, 0.5)", "I5"},
        // GAMMA has a value between its poles, negative on (-1, 0), (-3, -2), ...
        {"=GAMMA(0)", "E#NUM!"},
        {"=GAMMA(-1)", "E#NUM!"},
        {"=GAMMA(-2)", "E#NUM!"},
        {"=GAMMA(5)", "F24"},
        // BETA.INV: no quantile at 0 or 1.
        {"=BETA.INV(0, 2, 3)", "E#NUM!"},
        {"=BETA.INV(1, 2, 3)", "E#NUM!"},
        {"=BETAINV(1, 2, 3, 1, 2)", "E#NUM!"},
        {"=BETA.INV(0.5, 1, 1)", "F0.5"},
    });
    run_near_cases(cells, {
        {"=GAMMA(-0.5)", -3.544907701811032, 1e-13},
        {"=GAMMA(-1.5)", 2.3632718012073544, 1e-13},
        {"=GAMMA(-2.5)", -0.9453087204829417, 1e-13},
        {"=GAMMA(0.5)", 1.7724538509055159, 1e-13},
        {"=NEGBINOM.DIST(2000, 2000, 0.5, FALSE)", 0.006307437077917668, 1e-10},
        {"=NEGBINOM.DIST(1E7, 5, 0.5, TRUE)", 1, 1e-12},
    });
}

// MODE without a repeated value and RANK of an absent number are #N/A; FREQUENCY takes its
// bins in ascending order, whatever order they are given in.
TEST(StatArgumentRules, ModesRanksAndFrequency) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", S("t")}, {"C1", I(30)}, {"C2", I(10)},
                                      {"C3", I(20)}});
    run_stat_cases(cells, {
        {"=MODE.MULT({1,2,3,4})", "E#N/A"},
        {"=MODE.SNGL({1,2,3,4})", "E#N/A"},
        {"=MODE(3, 1, 2)", "E#N/A"},
        {"=MODE(A1:A3, B1)", "E#N/A"},
        {"=MODE(B1)", "E#N/A"},
        {"=MODE.MULT(4)", "E#N/A"},
        {"=MODE.MULT({1,2,2,3,3})", "[I2; I3]{2x1}"},
        {"=MODE(A1:A3, 2)", "I2"},
        {"=RANK.EQ(5, A1:A3)", "E#N/A"},
        {"=RANK(5, A1:A3, 1)", "E#N/A"},
        {"=RANK(2.5, A1:A3)", "E#N/A"},
        {"=RANK(2, B1)", "E#N/A"},
        {"=RANK(2, A1:A3)", "I2"},
        {"=RANK(2, A1:A3, 1)", "I2"},
        {"=FREQUENCY({1;2;3;4}, {3;1})", "[I2; I1; I1]{3x1}"},
        {"=FREQUENCY({5;15;25;35;12}, C1:C3)", "[I1; I1; I2; I1]{4x1}"},
        // Of equal bins the first given takes the values.
        {"=FREQUENCY({1;2;3}, {2;2})", "[I2; I0; I1]{3x1}"},
    });
}

// Paired lists, the hypothesis tests and the regression layouts.
TEST(StatArgumentRules, PairedListsTestsAndFits) {
    // A header text in A1 and B1; the numbers below it.
    const CellMap cells = make_cells({{"A1", S("x")}, {"A2", I(1)}, {"A3", I(2)}, {"A4", I(4)},
                                      {"B1", S("y")}, {"B2", I(2)}, {"B3", I(3)}, {"B4", I(7)},
                                      {"C1", I(10)}, {"C2", I(30)}, {"D1", I(15)}, {"D2", I(35)},
                                      {"E1", I(10)}, {"E2", I(20)}, {"E3", I(30)}, {"F1", I(20)}, {"F2", I(20)}, {"F3", I(20)},
                                      {"G1", I(2)}, {"G2", I(4)}, {"G3", I(8)}, {"H1", I(1)}, {"H2", I(2)}, {"H3", I(3)},
                                      {"J1", I(2)}, {"J2", S("t")}, {"J3", I(5)}, {"J4", I(9)},
                                      {"K1", I(1)}, {"K2", I(8)}, {"K3", I(2)}, {"K4", I(5)}});
    run_near_cases(cells, {
        {"=COVARIANCE.S(A1:A4, B1:B4)", 4, 1e-14},
        // Z.TEST is one-tailed: a mean below x gives more than one half.
        {"=Z.TEST({1,2,3,4,5}, 2)", 0.07864960352514261, 1e-13},
        {"=Z.TEST({1,2,3,4,5}, 4)", 0.9213503964748574, 1e-13},
        {"=ZTEST({1,2,3,4,5}, 4, 1)", 0.9873263406612659, 1e-13},
        // One row or one column: a goodness-of-fit test, one degree fewer than its cells.
        {"=CHISQ.TEST(E1:E3, F1:F3)", 0.006737946999085468, 1e-9},
        {"=CHITEST({10,30}, {15,35})", 0.12282264810139186, 1e-9},
        {"=CHISQ.TEST(C1:C2, D1:D2)", 0.12282264810139186, 1e-9},
    });
    run_stat_cases(cells, {
        // A1:A4 against B2:B4 holds three numbers in each, but four cells against three.
        {"=COVARIANCE.S(A1:A4, B2:B4)", "!COVARIANCE.S: arrays must have equal length{#N/A}"},
        {"=COVARIANCE.P(A2:A4, B1:B4)", "!COVARIANCE.P: arrays must have equal length{#N/A}"},
        {"=COVAR({1,\"a\",3}, {4,5,6,7})", "!COVARIANCE.P: arrays must have equal length{#N/A}"},
        {"=CORREL(A1:A4, B2:B4)", "!CORREL: arrays must have equal length{#N/A}"},
        {"=SLOPE(A1:A4, {2;3;7})", "!SLOPE: arrays must have equal length{#N/A}"},
    }, false);
    run_stat_cases(cells, {
        {"=COVARIANCE.P({1,\"a\",3}, {4,5,6})", "F1"},
        {"=CHISQ.TEST(C1, D1)", "E#N/A"},
        {"=CHISQ.TEST(E1:E3, {20;0;20})", "E#DIV/0!"},
        {"=CHISQ.TEST(E1:E3, {20;-5;20})", "E#NUM!"},
        // The paired test leaves out the position holding a text: the pairs (2, 1), (5, 2),
        // (9, 5) against the samples' own numbers.
        {"=T.TEST(J1:J4, K1:K4, 2, 1) = T.TEST({2,5,9}, {1,2,5}, 2, 1)", "B1"},
        {"=T.TEST(J1:J4, K1:K4, 2, 2) = T.TEST({2,5,9}, {1,8,2,5}, 2, 2)", "B1"},
        {"=T.TEST(J1:J4, K1:K3, 2, 1)", "E#N/A"},
        {"=T.TEST({1,2,3}, {4,5,6}, 2, 1)", "E#DIV/0!"},
        // Without the constant b is 0 (1 for LOGEST) and has no standard error; a fit of
        // several x columns keeps its k + 1 columns.
        {"=INDEX(LOGEST(G1:G3, H1:H3, FALSE), 1, 2)", "F1"},
        {"=ABS(INDEX(LOGEST(G1:G3, H1:H3, FALSE), 1, 1) - 2) < 1E-12", "B1"},
        {"=COLUMNS(LINEST(G1:G3, E1:F3, FALSE))", "I3"},
        {"=INDEX(LINEST(G1:G3, E1:F3, FALSE), 1, 3)", "I0"},
        {"=INDEX(LOGEST(G1:G3, E1:F3, FALSE), 1, 3)", "F1"},
        // A logical value is no number to GROWTH.
        {"=ERROR.TYPE(GROWTH({1,2,4}, {1,2,3}, TRUE))", "I3"},
        {"=ERROR.TYPE(GROWTH({1,TRUE,4}, {1,2,3}))", "I3"},
        {"=ERROR.TYPE(GROWTH(G1:G3, {1;FALSE;3}))", "I3"},
        {"=ABS(INDEX(GROWTH(G1:G3, H1:H3, 4), 1) - 16) < 1E-9", "B1"},
    });
    // y = 2x through the origin, fitted with statistics: the standard error of b is #N/A.
    auto one = run("=LINEST(G1:G3, H1:H3, FALSE, TRUE)", cells);
    ASSERT_TRUE(one && one->is_array());
    ASSERT_EQ(one->array_rows(), 5u);
    ASSERT_EQ(one->array_cols(), 2u);
    const types::VariantList& v = one->as_array();
    EXPECT_EQ(show_stat(v[1]), "I0");
    EXPECT_EQ(show_stat(v[3]), "E#N/A");
    EXPECT_EQ(show_stat(v[7]), "I2");
    const std::pair<size_t, double> want[] = {{0, 2.4285714285714284}, {2, 0.22587697572631285}, {4, 0.9829931972789115},
                                              {5, 0.8451542547285168}, {6, 115.6}, {8, 82.57142857142857},
                                              {9, 1.4285714285714293}};
    for (const auto& [i, x] : want) EXPECT_NEAR(eval::to_float(v[i]).value(), x, 1e-12 * std::max(1.0, x)) << i;
    // Two x columns through the origin: three columns, b0 = 0 with the #N/A of its standard
    // error, and the statistics rows padded with #N/A.
    auto two = run("=LINEST(G1:G6, E1:F6, FALSE, TRUE)", make_cells({
        {"G1", I(3)}, {"G2", I(5)}, {"G3", I(4)}, {"G4", I(9)}, {"G5", I(8)}, {"G6", I(12)},
        {"E1", I(1)}, {"E2", I(2)}, {"E3", I(3)}, {"E4", I(4)}, {"E5", I(5)}, {"E6", I(6)},
        {"F1", I(2)}, {"F2", I(1)}, {"F3", I(2)}, {"F4", I(1)}, {"F5", I(3)}, {"F6", I(2)}}));
    ASSERT_TRUE(two && two->is_array());
    ASSERT_EQ(two->array_rows(), 5u);
    ASSERT_EQ(two->array_cols(), 3u);
    const types::VariantList& w = two->as_array();
    EXPECT_EQ(show_stat(w[2]), "I0");
    for (size_t i : {5, 8, 11, 14}) EXPECT_EQ(show_stat(w[i]), "E#N/A") << i;
    for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}) EXPECT_FALSE(w[i].is_error()) << i;
}

// The A rule (AVERAGEA, MAXA, MINA, VARA, ...): a text typed as an argument counts its number;
// one that reads as no number is #VALUE!, while a text in a referenced cell counts 0.
TEST(StatArgumentRules, TypedTextInTheARule) {
    const CellMap cells = make_cells({{"A1", S("abc")}, {"A2", I(4)}});
    run_stat_cases(cells, {
        {"=AVERAGEA(1, \"abc\")", "E#VALUE!"},
        {"=AVERAGEA(1, \"\")", "E#VALUE!"},
        {"=MINA(1, \"abc\")", "E#VALUE!"},
        {"=MAXA(1, \"abc\")", "E#VALUE!"},
        {"=VARA(1, 2, \"abc\")", "E#VALUE!"},
        {"=ERROR.TYPE(STDEVA(1, 2, \"abc\"))", "I3"},
        {"=AVERAGEA(1, \"2\")", "F1.5"},
        {"=MINA(3, \"2\")", "I2"},
        {"=AVERAGEA(A1, A2)", "F2"},
        {"=AVERAGEA(A1:A2, 6)", "F3.3333333333333335"},
        {"=MINA(A1, A2)", "I0"},
        {"=AVERAGEA({1,\"abc\"}, 5)", "F2"},
    });
}

}  // namespace
}  // namespace korvane::formula::testing
