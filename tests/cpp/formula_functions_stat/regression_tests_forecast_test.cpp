// Paired statistics, least squares, hypothesis tests and seasonal forecasts.
#include <gtest/gtest.h>

#include "formula/eval/value_rules.hpp"
#include "formula/functions/statistics_regression.hpp"
#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

TEST(StatRegression, PairedStatistics) {
    const CellMap cells = make_cells({{"A1", I(2)}, {"A2", I(4)}, {"A3", I(6)}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)},
                                      {"C1", I(1)}, {"C2", S("2")}, {"C3", I(3)}});
    run_stat_cases(cells, {
        {"=SUMXMY2({1,2}, {3,5})", "I13"},
        {"=SUMX2MY2({1,2}, {3,5})", "I-29"},
        {"=SUMX2PY2({1,2}, {3,5})", "I39"},
        {"=CORREL({1,2,3}, {2,4,6}) - 0.9999999999999997 > 0", "B1"},
        {"=CORREL({1,2,3}, {5,5,5})", "E#DIV/0!"},
        // The text at the second position leaves two pairs, not lists of two and three.
        {"=CORREL(C1:C3, B1:B3) - 0.9999999999999997 > 0", "B1"},
        {"=SLOPE(A1:A3, B1:B3)", "F2"},
        {"=INTERCEPT(B1:B3, B1:B3)", "F0"},
        {"=RSQ({5,5,5}, B1:B3)", "E#DIV/0!"},
        {"=STEYX({1,2}, {1,2})", "E#DIV/0!"},
        {"=STEYX({1,2,4}, {1,2,3})", "F0.408248290463863"},
        {"=FORECAST(4, A1:A3, B1:B3)", "F8"},
        {"=FORECAST.LINEAR(4, A1:A3, B1:B3)", "F8"},
    });
    run_stat_cases(cells, {
        {"=SUMXMY2({1,2}, {3,5,7})", "!SUMXMY2: arrays must have equal length{#N/A}"},
        {"=SLOPE(B1:B3, {5,5,5})", "!regression: known_x values must vary{#DIV/0!}"},
        {"=INTERCEPT(1, 1)", "!regression requires two equal arrays with at least 2 values{#DIV/0!}"},
        {"=FORECAST(4, A1:A2, B1:B3)", "!FORECAST.LINEAR: arrays must have equal length{#N/A}"},
        {"=FORECAST(4, A1:A2)", "!FORECAST.LINEAR requires 3 arguments"},
    }, false);
}

TEST(StatRegression, TrendGrowthAndOneVariableFits) {
    const CellMap cells = make_cells({{"A1", I(2)}, {"A2", I(4)}, {"A3", I(6)}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)},
                                      {"C1", I(3)}, {"C2", I(5)}, {"C3", I(7)}, {"D1", I(1)}, {"E1", I(2)}, {"F1", I(3)},
                                      {"G1", I(4)}, {"G2", I(5)}, {"H1", I(2)}, {"H2", I(4)}, {"H3", I(8)},
                                      {"J1", I(0)}, {"J2", I(1)}, {"J3", I(2)}, {"K1", I(5)}, {"L1", I(4)}});
    run_stat_cases(cells, {
        {"=TREND(A1:A3, B1:B3, 4)", "[I8]{1x1}"},
        {"=TREND(A1:A3, B1:B3, G1:G2)", "[I8; I10]{2x1}"},
        {"=TREND(A1:A3, B1:B3, {4;5})", "[I8; I10]{2x1}"},
        {"=TREND(A1:A3, B1:B3)", "[I2; I4; I6]{3x1}"},
        {"=TREND(A1:A3, D1:F1)", "[I2 I4 I6]{1x3}"},  // x laid out in a row: the result is a row
        {"=TREND(A1:A3, B1:B3, , FALSE)", "[I2; I4; I6]{3x1}"},
        {"=TREND(A1:A3, B1:B3, 4, FALSE)", "[I8]{1x1}"},
        // known_x left out or empty: 1, 2, 3, ... in known_y's shape.
        {"=TREND(C1:C3)", "[I3; I5; I7]{3x1}"},
        {"=TREND(C1:C3, , 4)", "[I9]{1x1}"},
        {"=TREND(D1:F1)", "[I1 I2 I3]{1x3}"},
        {"=LINEST(C1:C3)", "[I2 I1]{1x2}"},
        {"=LINEST(C1:C3, B1:B3, FALSE)", "[F2.4285714285714284 I0]{1x2}"},
        {"=LINEST(C1:C3, , FALSE)", "[F2.4285714285714284 I0]{1x2}"},
        {"=LINEST(C1:C3, B1:B3, TRUE, TRUE)", "[I2 I1; I0 I0; I1 I0; E#NUM! I1; I8 I0]{5x2}"},
        // One x column keeps two columns without the constant, with or without statistics;
        // the b of 0 has no standard error.
        {"=LINEST(A1:A3, B1:B3, FALSE, TRUE)", "[I2 I0; I0 E#N/A; I1 I0; E#NUM! I2; I56 I0]{5x2}"},
    });
    run_stat_cases(cells, {
        {"=TREND()", "!TREND requires 1 to 4 arguments"},
        {"=GROWTH(A1:A3, J1:J3)", "!GROWTH: values must be positive{#NUM!}"},
        {"=TREND(A1:A3, D1:F1, K1:L1)", "!TREND: new_x must have the same column count as known_x{#REF!}"},
        {"=LINEST(B1:B2, D1:E1, TRUE, TRUE)", "!LINEST: insufficient degrees of freedom{#NUM!}"},
        {"=LOGEST(J1:J3)", "!LOGEST: known_y must contain at least 2 positive values{#NUM!}"},
        {"=LINEST(B1)", "!LINEST: known_y must contain at least 2 numeric values{#NUM!}"},
        {"=LINEST(C1:C3, G1:G2)", "!LINEST: known arrays must have equal length{#REF!}"},
        {"=LINEST(C1:C3, {1,1,1})", "!LINEST: known_x values must vary{#DIV/0!}"},
        {"=LINEST(C1:C3, {0,0,0}, FALSE)", "!LINEST: known_x values must not all be zero{#DIV/0!}"},
    }, false);
    auto logest = run("=LOGEST(H1:H3)", cells);
    ASSERT_TRUE(logest && logest->is_array());
    EXPECT_NEAR(logest->as_array()[0].as_float(), 2.0, 1e-14);
    EXPECT_NEAR(logest->as_array()[1].as_float(), 1.0, 1e-14);
    auto growth = run("=GROWTH(H1:H3, B1:B3, 4)", cells);
    ASSERT_TRUE(growth && growth->is_array());
    EXPECT_NEAR(eval::to_float(growth->as_array()[0]).value(), 16.0, 1e-12);
    // One variable with a blank among the y values: the pair at its row is dropped.
    const CellMap gap = make_cells({{"A1", I(3)}, {"A3", I(7)}, {"A4", I(9)}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}, {"B4", I(4)}});
    EXPECT_EQ(eval_stat("=LINEST(A1:A4, B1:B4)", gap), "[I2 I1]{1x2}");
    EXPECT_EQ(eval_stat("=TREND(A1:A4, B1:B4, 5)", gap), "[I11]{1x1}");
}

TEST(StatRegression, SeveralVariables) {
    // y = 1 + 2 x1 - x2 + noise over six rows.
    const CellMap cells = make_cells({{"A1", I(1)}, {"B1", I(4)}, {"C1", F(-0.9)}, {"A2", I(2)}, {"B2", I(1)}, {"C2", F(4.1)},
                                      {"A3", I(3)}, {"B3", I(5)}, {"C3", F(2.2)}, {"A4", I(4)}, {"B4", I(2)}, {"C4", F(6.9)},
                                      {"A5", I(5)}, {"B5", I(7)}, {"C5", F(4.0)}, {"A6", I(6)}, {"B6", I(3)}, {"C6", F(10.1)},
                                      {"D1", I(1)}, {"D2", I(2)}, {"D3", I(3)}, {"E1", I(2)}, {"E2", I(4)}, {"E3", I(6)},
                                      {"F1", I(1)}, {"F2", I(2)}, {"F3", I(4)}, {"G1", I(7)}, {"H1", I(4)}, {"G2", I(8)},
                                      {"H2", I(1)}});
    // The layouts: k + 1 columns (b0 = 0 without the constant), five rows with statistics, the
    // rows of r^2, F and the sums of squares padded with #N/A.
    const auto shape_of = [&](const char* formula) {
        const std::string shown = eval_stat(formula, cells);
        return shown.substr(shown.find('{'));
    };
    EXPECT_EQ(shape_of("=LINEST(C1:C6, A1:B6, FALSE)"), "{1x3}");
    EXPECT_EQ(shape_of("=LINEST(C1:C6, A1:B6)"), "{1x3}");
    EXPECT_EQ(shape_of("=LINEST(C1:C6, A1:B6, TRUE, TRUE)"), "{5x3}");
    EXPECT_EQ(shape_of("=LINEST(C1:C6, A1:B6, FALSE, TRUE)"), "{5x3}");
    EXPECT_EQ(shape_of("=LINEST(C1:C3, A1:B3)"), "{1x3}");  // without statistics n = p fits
    EXPECT_EQ(shape_of("=TREND(C1:C6, A1:B6, G1:H2)"), "{2x1}");
    // Consumers read the layout from the value: INDEX reaches the second coefficient of a fit
    // through the origin, ROWS and COLUMNS measure the statistics block.
    run_stat_cases(cells, {
        {"=ISNUMBER(INDEX(LINEST(C1:C6, A1:B6, FALSE), 1, 2))", "B1"},
        {"=INDEX(LINEST(C1:C6, A1:B6, FALSE), 1, 2) = INDEX(LINEST(C1:C6, A1:B6, FALSE, TRUE), 1, 2)", "B1"},
        {"=COLUMNS(LINEST(C1:C6, A1:B6, FALSE))", "I3"},
        {"=INDEX(LINEST(C1:C6, A1:B6, FALSE), 1, 3)", "I0"},
        {"=ROWS(LINEST(C1:C6, A1:B6, TRUE, TRUE))", "I5"},
        {"=ROWS(LINEST(D1:D3, E1:E3, FALSE, TRUE))", "I5"},
        {"=COLUMNS(LINEST(D1:D3, E1:E3, FALSE, TRUE))", "I2"},
        {"=ISNA(INDEX(LINEST(C1:C6, A1:B6, TRUE, TRUE), 3, 3))", "B1"},
        {"=ROWS(TREND(C1:C6, A1:B6, {7,4;8,1}))", "I2"},
        {"=INDEX(FREQUENCY({1;2;3;4}, {3;1}), 3)", "I1"},
    });
    auto stats = run("=LINEST(C1:C6, A1:B6, TRUE, TRUE)", cells);
    ASSERT_TRUE(stats && stats->is_array());
    const types::VariantList& v = stats->as_array();
    EXPECT_NEAR(v[1].as_float(), 2.0, 0.1);   // b1
    EXPECT_NEAR(v[0].as_float(), -1.0, 0.1);  // b2
    EXPECT_EQ(show_stat(v[8]), "E#N/A");
    EXPECT_EQ(show_stat(v[10]), "I3");  // the residual degrees of freedom, an Integer
    EXPECT_EQ(show_stat(v[14]), "E#N/A");
    auto through_origin = run("=LINEST(C1:C6, A1:B6, FALSE, TRUE)", cells);
    ASSERT_TRUE(through_origin);
    // Only b0's standard error and the padding of the statistics rows are #N/A.
    const types::VariantList& o = through_origin->as_array();
    for (size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].is_error(), i == 5 || (i > 5 && i % 3 == 2)) << i;
    run_stat_cases(cells, {
        {"=LINEST(F1:F3, D1:E3)", "!LINEST: singular design matrix{#NUM!}"},
        {"=LINEST(C1:C3, A1:B3, TRUE, TRUE)", "!LINEST: insufficient degrees of freedom{#NUM!}"},
    }, false);
    EXPECT_EQ(show_stat(eval::multivariate_regression({1, -2, 3, 4}, {1, 2, 3, 4, 5, 6, 7, 9}, 4, 2, true, false, true, "LOGEST")),
              "!LOGEST: known_y must contain positive finite values{#NUM!}");
    // The pivot threshold is absolute.
    EXPECT_FALSE(eval::solve_regression_system({1e-13, 0, 0, 1}, {1, 1}, 2, "X"));
    EXPECT_TRUE(eval::solve_regression_system({1e-11, 0, 0, 1}, {1, 1}, 2, "X"));
    EXPECT_EQ(eval::solve_regression_system({1e-13, 0, 0, 1}, {1, 1}, 2, "X").error(), "X: singular design matrix");
}

TEST(StatTests, HypothesisTests) {
    const CellMap cells = make_cells({{"A1", I(10)}, {"B1", I(20)}, {"A2", I(30)}, {"B2", I(40)},
                                      {"C1", I(15)}, {"D1", I(15)}, {"C2", I(35)}, {"D2", I(35)},
                                      {"E1", I(15)}, {"F1", I(15)}, {"G1", I(35)}, {"H1", I(35)}});
    run_near_cases(cells, {
        {"=T.TEST({1,2,3}, {4,5,6}, 2, 2)", 0.021311641128756727, 1e-12},
        {"=TTEST({1,2,3}, {4,5,6}, 1, 2)", 0.010655820564378364, 1e-12},
        {"=F.TEST({1,2,3,4}, {2,4,6,8})", 0.2847569798652943, 1e-9},
        // The larger ratio takes its own degrees of freedom: the order of the samples does not
        // matter.
        {"=F.TEST({1,2,3,4}, {2,4,6,8,10,12})", 0.10995946218629671, 1e-9},
        {"=F.TEST({2,4,6,8,10,12}, {1,2,3,4})", 0.10995946218629671, 1e-9},
        // With few degrees of freedom under it, the larger ratio can lie below the median: the
        // probability is twice the smaller tail, not 1.
        {"=F.TEST({1,2,3,4,5,6}, {1,3.5})", 0.7761834388960055, 1e-9},
        {"=Z.TEST({1,2,3,4,5}, 2)", 0.07864960352514261, 1e-13},
        {"=Z.TEST({1,2,3,4,5}, 4)", 0.9213503964748574, 1e-13},
        {"=Z.TEST({1,2,3,4,5}, 3)", 0.5, 1e-15},
        {"=CHISQ.TEST(A1:B2, C1:D2)", 0.029096331741252, 1e-9},
        {"=CHISQ.TEST(A1:A2, C1:C2)", 0.12282264810139186, 1e-9},
    });
    run_stat_cases(cells, {
        {"=T.TEST({1,2,3}, {4,5,6}, 3, 2)", "E#NUM!"},
        {"=T.TEST({1,2,3}, {4,5,6}, 2, 0)", "E#NUM!"},
        {"=T.TEST({1,2,3}, {4,5,6}, 2, 0.5)", "E#NUM!"},
        {"=T.TEST({1}, {4,5,6}, 2, 2)", "E#DIV/0!"},
        {"=T.TEST({1,2,3}, {2,3,4}, 2, 1)", "E#DIV/0!"},
        {"=T.TEST({1,2,3}, {2,3,4,5}, 2, 1)", "E#N/A"},
        {"=F.TEST({5,5,5}, {1,2,3})", "E#DIV/0!"},
        {"=Z.TEST({4}, 2)", "E#DIV/0!"},
        {"=Z.TEST({4}, 2, 0)", "E#NUM!"},
        {"=CHISQ.TEST(A1, C1)", "E#N/A"},
        {"=CHISQ.TEST(A1:B2, E1:H1)", "E#N/A"},
    });
    EXPECT_EQ(eval_stat("=T.TEST({1}, {2}, 1)", cells), "!TTEST requires 4 arguments");
    EXPECT_EQ(eval_stat("=F.TEST({1})", cells), "!FTEST requires 2 arguments");
    EXPECT_EQ(eval_stat("=CHISQ.TEST({1})", cells), "!CHITEST requires 2 arguments");
    EXPECT_EQ(eval_stat("=ZTEST({1})", cells), "!Z.TEST requires 2 or 3 arguments");
}

TEST(StatForecast, SeriesSeasonsAndStatistics) {
    const CellMap cells = make_cells({{"A1", I(30)}, {"A2", I(10)}, {"A3", I(20)}, {"B1", I(3)}, {"B2", I(1)}, {"B3", I(2)},
                                      {"C1", I(1)}, {"C2", I(2)}, {"C3", I(2)}, {"D1", I(1)}, {"D2", I(2)}, {"D3", I(4)},
                                      {"E1", I(1)}, {"E2", F(2.0000000001)}, {"E3", F(3.0000000002)},
                                      {"F1", I(5)}, {"F3", I(7)}, {"G1", I(1)}, {"G2", I(2)}, {"G3", I(3)}});
    run_stat_cases(cells, {
        {"=FORECAST.ETS.STAT(A1:A3, B1:B3, 8)", "F1"},
        {"=FORECAST.ETS.STAT(A1:A3, E1:E3, 8)", "F1.0000000001"},
        {"=FORECAST.ETS.SEASONALITY({1,2,3,1,2,3,1,2,3}, {1,2,3,4,5,6,7,8,9})", "I3"},
        {"=FORECAST.ETS.SEASONALITY({1,2,3,4,5,6,7,8,9}, {1,2,3,4,5,6,7,8,9})", "I1"},
        {"=FORECAST.ETS.SEASONALITY({1,5,2}, {1,2,3})", "I1"},
        {"=FORECAST.ETS(8, {1,2,3,1,2,3}, {1,2,3,4,5,6}, 3)", "F2"},
        {"=FORECAST.ETS(7.5, {1,2,3,1,2,3}, {1,2,3,4,5,6}, 3)", "E#NUM!"},
        {"=FORECAST.ETS(6, {1,2,3,1,2,3}, {1,2,3,4,5,6}, 3)", "E#NUM!"},
        {"=FORECAST.ETS(3, {5,7}, {1,2}, 0)", "F9"},
        {"=FORECAST.ETS(3, {5,7}, {1,2}, 2)", "F5"},
        {"=FORECAST.ETS(3, {5,7}, {1,2}, )", "F9"},  // an empty seasonality is 0: no season
        {"=FORECAST.ETS(3, {5,7}, {1,2})", "F7"},     // absent: detected, none found
        {"=FORECAST.ETS(9, {1,2,3,4,5,6,7,8}, {1,2,3,4,5,6,7,8}, 9)", "E#NUM!"},
        {"=FORECAST.ETS.STAT({1,2,3}, {1,2,3}, 9)", "E#NUM!"},
        {"=FORECAST.ETS.STAT({1,2,3}, {1,2,3}, 2.5)", "E#NUM!"},
        {"=FORECAST.ETS.STAT({4,4,4}, {1,2,3}, 4)", "E#DIV/0!"},
        {"=FORECAST.ETS.STAT({4,4,4}, {1,2,3}, 1)", "F1"},
        {"=FORECAST.ETS.CONFINT(4, {1,2,4}, {1,2,3}, 1)", "E#NUM!"},
        {"=FORECAST.ETS.CONFINT(4, {1,2,4}, {1,2,3}, -0.1)", "E#NUM!"},
        {"=FORECAST.ETS.CONFINT(4, {1,2,4}, {1,2,3}, 0) < 1E-15", "B1"},
        {"=FORECAST.ETS.CONFINT(4, {1,2,4}, {1,2,3}, 0.95) = FORECAST.ETS.CONFINT(4, {1,2,4}, {1,2,3})", "B1"},
    });
    run_stat_cases(cells, {
        {"=FORECAST.ETS.STAT(A1:A3, C1:C3, 8)", "!FORECAST.ETS.STAT: timeline cannot contain duplicates{#NUM!}"},
        {"=FORECAST.ETS.STAT(A1:A3, D1:D3, 8)", "!FORECAST.ETS.STAT: timeline must have a constant positive step{#NUM!}"},
        {"=FORECAST.ETS.STAT(F1:F3, G1:G3, 8)", "!FORECAST.ETS.STAT: values and timeline must have equal length >= 2{#N/A}"},
        {"=FORECAST.ETS.STAT({1,2,3,4,5,6,7,8}, {1,2,3,4,5,6,7,8}, 1, 9)",
         "!FORECAST.ETS.STAT: seasonality exceeds the values length{#NUM!}"},
        {"=FORECAST.ETS.SEASONALITY({1,2,3}, {1,2,3}, 2)", "!FORECAST.ETS.SEASONALITY: data_completion must be 0 or 1{#NUM!}"},
        {"=FORECAST.ETS.SEASONALITY({1,2,3}, {1,2,3}, 1, 7)",
         "!FORECAST.ETS.SEASONALITY: aggregation must be an integer from 0 to 6{#NUM!}"},
        {"=FORECAST.ETS(4, {1,2,3}, {1,2,3}, 1.5)", "!FORECAST.ETS: seasonality must be 0 or a positive integer <= 8760{#NUM!}"},
        {"=FORECAST.ETS.CONFINT(3.5, {1,2,4}, {1,2,3})",
         "!FORECAST.ETS.CONFINT: target must be a future integral timeline step{#NUM!}"},
        {"=FORECAST.ETS.CONFINT(1, 2)", "!FORECAST.ETS.CONFINT requires 3 to 7 arguments"},
        {"=FORECAST.ETS.STAT(1, 2)", "!FORECAST.ETS.STAT requires 3 to 6 arguments"},
        {"=FORECAST.ETS.SEASONALITY(1)", "!FORECAST.ETS.SEASONALITY requires 2 to 4 arguments"},
    }, false);
}

}  // namespace
}  // namespace korvane::formula::testing
