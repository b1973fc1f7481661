// Dispersion, moments, covariance and order statistics.
#include <gtest/gtest.h>

#include "formula/functions/statistics_percentile.hpp"
#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

TEST(StatMoments, VarianceFamily) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", S("3")}, {"A4", E(ExcelError::NA)},
                                      {"B1", I(1)}, {"B2", B(true)}, {"B3", S("x")}});
    run_stat_cases(cells, {
        {"=VAR(1, 2, 3, 4)", "F1.6666666666666667"},
        {"=VAR.S(1, 2, 3, 4)", "F1.6666666666666667"},
        {"=VAR.P(1, 2, 3, 4)", "F1.25"},
        {"=VARP(7)", "F0"},
        {"=STDEV.P(2, 2)", "F0"},
        {"=STDEV(A1:A4)", "F0.7071067811865476"},
        {"=VAR(A1:A4)", "F0.5"},  // the text and the error value are skipped
        {"=VARA(B1:B3)", "F0.33333333333333337"},
        {"=VARA(A4)", "E#N/A"},
        {"=VARPA(B1:B3)", "F0.22222222222222224"},
        {"=STDEVPA(1, 3)", "F1"},
    });
    run_stat_cases(cells, {
        {"=STDEV(5)", "!STDEV requires at least 2 values{#DIV/0!}"},
        {"=STDEV.S(5)", "!STDEV requires at least 2 values{#DIV/0!}"},
        {"=VAR.S(A3)", "!VAR requires at least 2 values{#DIV/0!}"},
        {"=STDEV.P(\"x\")", "!Cannot convert 'x' to a number"},
        {"=VARA()", "!VARA requires at least 2 values{#DIV/0!}"},
        {"=STDEVA(A4)", "!#N/A{#N/A}"},
    }, false);
}

// A long range whose cells hold numbers, texts and arrays (whose numbers join the list where
// the cell stands): the variance is the two passes over that list, the sum and then the
// squared deviations each taken in list order from -0, to the last bit.
TEST(StatMoments, VarianceOverLongRangesWithArrayCells) {
    CellMap cells;
    std::vector<double> xs;
    for (uint32_t r = 1; r <= 1500; ++r) {
        Variant v;
        if (r % 250 == 3) {
            v = Variant::array({F(r + 0.25), S("t"), I(-int64_t(r)), F(r * 1e-3)});
            xs.insert(xs.end(), {r + 0.25, -double(r), r * 1e-3});
        } else if (r % 7 == 0) {
            v = S("x");
        } else if (r % 11 != 0) {  // every eleventh cell holds nothing
            v = F(r * 0.37 - 100);
            xs.push_back(r * 0.37 - 100);
        } else {
            continue;
        }
        cells[types::CellCoord{r, 1}] = types::CellContent(std::move(v));
    }
    double sum = -0.0;
    for (double x : xs) sum += x;
    const double mean = sum / double(xs.size());
    double ss = -0.0;
    for (double x : xs) ss += (x - mean) * (x - mean);
    EXPECT_EQ(number_of_formula("=VAR.S(A1:A1500)", cells), ss / double(xs.size() - 1));
    EXPECT_EQ(number_of_formula("=STDEV.P(A1:A1500)", cells), std::sqrt(ss / double(xs.size())));
}

TEST(StatMoments, ShapeAndMeans) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", E(ExcelError::NA)}, {"A3", S("t")}});
    run_stat_cases(cells, {
        {"=DEVSQ(1, 2, 3)", "I2"},
        {"=DEVSQ(1, 2)", "F0.5"},
        {"=AVEDEV(1, 2, 3, 4)", "F1"},
        {"=SKEW.P(1, 2, 3, 10)", "F1.0182337649086284"},
        {"=GEOMEAN(2, 8)", "F4"},
        {"=HARMEAN(1, 4)", "F1.6"},
        {"=SKEW(1, 2, 3, 10)", "F1.7636326148038877"},
        {"=KURT(1, 2, 3, 10)", "F3.227999999999998"},
    });
    run_stat_cases(cells, {
        // An error value among the numbers fails the statistic, shown as that error.
        {"=DEVSQ(A1:A2)", "!DEVSQ: error argument{#N/A}"},
        {"=KURT(1, 2, 3, A2)", "!KURT: error argument{#N/A}"},
        {"=DEVSQ(A3)", "!DEVSQ: no numeric values{#NUM!}"},
        // The moments of no number divide by a count of 0: #DIV/0!, as for too few numbers.
        {"=KURT(A3)", "!KURT: no numeric values{#DIV/0!}"},
        {"=SKEW(A3, \"x\" & \"\")", "!Cannot convert 'x' to a number"},
        {"=SKEW.P(A3)", "!SKEW.P: no numeric values{#DIV/0!}"},
        {"=SKEW.P(5, 5)", "!SKEW.P: standard deviation is zero{#DIV/0!}"},
        {"=SKEW.P(7)", "!SKEW.P requires at least 2 values{#DIV/0!}"},
        {"=SKEW(1, 2)", "!SKEW requires at least 3 values{#DIV/0!}"},
        {"=KURT(1, 2, 3)", "!KURT requires at least 4 values{#DIV/0!}"},
        {"=KURT(4, 4, 4, 4)", "!KURT: standard deviation is zero{#DIV/0!}"},
        {"=GEOMEAN(2, 0)", "!GEOMEAN: values must be positive{#NUM!}"},
        {"=HARMEAN(1, -1)", "!HARMEAN: values must be positive{#NUM!}"},
    }, false);
}

TEST(StatMoments, PairedListsStayAligned) {
    // A blank and a text at different rows: each position holding a non-number in either list
    // is dropped from both.
    const CellMap cells = make_cells({{"A1", I(1)}, {"A3", I(3)}, {"A4", I(4)}, {"A5", I(5)},
                                      {"B1", I(2)}, {"B2", I(4)}, {"B3", S("x")}, {"B4", I(8)}, {"B5", I(11)},
                                      {"C1", I(1)}, {"C2", S("2")}, {"C3", I(3)}, {"D1", I(1)}, {"D2", I(2)}, {"D3", I(3)},
                                      {"E1", I(4)}, {"E2", I(5)}, {"E3", I(6)}});
    run_stat_cases(cells, {
        {"=AND(CORREL(A1:A5, B1:B5) > 0.99585, CORREL(A1:A5, B1:B5) < 0.99595)", "B1"},
        // S_xy / (√S_xx √S_yy) of the pairs (1, 1) and (3, 3): 2 / (√2 √2).
        {"=CORREL(C1:C3, D1:D3)", "F0.9999999999999998"},
        {"=PEARSON(D1:D3, E1:E3) = CORREL(D1:D3, E1:E3)", "B1"},
        {"=COVARIANCE.P(D1:D3, E1:E3)", "F0.6666666666666666"},
        {"=COVARIANCE.S(D1:D3, E1:E3)", "F1"},
        {"=COVAR(D1:D3, E1:E3)", "F0.6666666666666666"},  // the population covariance
        {"=COVARIANCE.P(4, 5)", "F0"},
        {"=COVARIANCE.S(4, 5)", "E#DIV/0!"},
        {"=CORREL(D1:D3, {5;5;5})", "E#DIV/0!"},
    });
    run_stat_cases(cells, {
        {"=COVARIANCE.P({1,\"a\",3}, {4,5,6,7})", "!COVARIANCE.P: arrays must have equal length{#N/A}"},
        {"=CORREL(F1:F2, G1:G2)", "!CORREL: arrays must have equal length{#DIV/0!}"},
        {"=PEARSON(D1:D3)", "!CORREL requires 2 arguments"},
        {"=COVAR(D1:D3)", "!COVARIANCE.P requires 2 arguments"},
    }, false);
}

TEST(StatOrder, LargeSmallMedianQuartile) {
    const CellMap cells = make_cells({{"A1", I(3)}, {"A2", I(1)}, {"A3", I(2)}, {"B1", E(ExcelError::NA)}, {"B2", I(5)},
                                      {"C1", S("t")}, {"D1", I(1)}, {"D2", I(2)}, {"D3", I(3)}, {"D4", I(4)}});
    run_stat_cases(cells, {
        {"=LARGE(A1:A3, 1)", "I3"},
        {"=LARGE(A1:A3, 1.9)", "I3"},
        {"=LARGE(B1:B2, 1)", "I5"},
        {"=SMALL({3, 1.5, 2}, 2)", "I2"},
        {"=MEDIAN(1, 3, 2, 4)", "F2.5"},
        {"=MEDIAN(1, 2, 3)", "I2"},
        {"=MEDIAN(B1:B2)", "E#N/A"},
        {"=QUARTILE(D1:D4, 1)", "F1.75"},
        {"=QUARTILE.EXC(D1:D4, 1)", "F1.25"},
        {"=QUARTILE(D1:D4, 4)", "I4"},
        {"=QUARTILE.INC(D1:D4, 2)", "F2.5"},
        // A fractional quart is cut toward zero (it failed).
        {"=QUARTILE(D1:D4, 1.5)", "F1.75"},
        {"=QUARTILE.EXC(D1:D4, 1.9)", "F1.25"},
        {"=QUARTILE.INC(D1:D4, 4.9)", "I4"},
        {"=TRIMMEAN({1,2,3,4,5,6,7,8,9,10}, 0.2)", "F5.5"},
        {"=TRIMMEAN({1,2,3,4,5,6,7,8,9,10}, 0.15)", "F5.5"},
        {"=PERCENTILE.EXC(D1:D4, 0.5)", "F2.5"},
        {"=PERCENTILE.EXC(D1:D4, 0.2)", "I1"},
        // Nothing to take is #NUM!.
        {"=MEDIAN(C1)", "E#NUM!"},
        {"=LARGE(C1:C2, 1)", "E#NUM!"},
        {"=SMALL(E1:E3, 2)", "E#NUM!"},
        {"=PERCENTILE.EXC(C1, 0.5)", "E#NUM!"},
        {"=QUARTILE.EXC(C1, 1)", "E#NUM!"},
    });
    run_stat_cases(cells, {
        {"=LARGE(A1:A3, 0.5)", "!LARGE: k out of range{#NUM!}"},
        {"=SMALL(A1:A3, 4)", "!SMALL: k out of range{#NUM!}"},
        {"=QUARTILE.EXC(D1:D4, 0)", "!PERCENTILE: k is out of range{#NUM!}"},
        {"=QUARTILE(D1:D4, 5)", "!QUARTILE: quart must be an integer from 0 to 4{#NUM!}"},
        {"=QUARTILE(D1:D4, -0.5)", "!QUARTILE: quart must be an integer from 0 to 4{#NUM!}"},
        {"=QUARTILE(C1, 1)", "!PERCENTILE: no numeric values or invalid k{#NUM!}"},
        {"=QUARTILE.INC(D1:D4)", "!QUARTILE requires 2 arguments"},
        {"=TRIMMEAN({1,2,3}, 1)", "!TRIMMEAN: percent must be in [0, 1){#NUM!}"},
        {"=PERCENTILE.EXC(D1:D4, 0.1)", "!PERCENTILE: k is out of range{#NUM!}"},
        {"=MEDIAN()", "!MEDIAN requires at least 1 argument"},
    }, false);
}

TEST(StatOrder, RanksModesFrequency) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(2)}, {"A4", I(3)}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)},
                                      {"C1", S("t")}});
    run_stat_cases(cells, {
        {"=RANK.AVG(2, A1:A4)", "F2.5"},
        {"=RANK.AVG(2, A1:A4, 1)", "F2.5"},
        {"=RANK.AVG(3, B1:B3)", "I1"},
        {"=RANK(2, A1:A4)", "I2"},
        {"=RANK.EQ(2, A1:A4, 1)", "I2"},
        {"=RANK(2, A1:A4, -1)", "I2"},
        {"=RANK(5, B1:B3)", "E#N/A"},  // an absent number has no rank
        {"=RANK(5, B1:B3, 1)", "E#N/A"},
        // Decimals take part; the smallest of tied modes wins, and MODE.MULT lists them ascending.
        {"=MODE(1.5, 1.5, 2)", "F1.5"},
        {"=MODE(2, 1.5, 1.5, 2, 0.5)", "F1.5"},
        {"=MODE.SNGL(3, 3, 1, 1, 2)", "I1"},
        {"=MODE.MULT(3, 1, 2, 3, 1, 2.5, 2.5)", "[I1; F2.5; I3]{3x1}"},
        {"=MODE(A1:A4, C1)", "I2"},
        // Nothing repeats: no mode.
        {"=MODE(3, 1, 2)", "E#N/A"},
        {"=MODE.MULT(4)", "E#N/A"},
        {"=MODE(C1)", "E#N/A"},
        {"=MODE.MULT(C1)", "E#N/A"},
        {"=FREQUENCY({1;2;3;4}, {3;1})", "[I2; I1; I1]{3x1}"},
        {"=FREQUENCY({1;2}, C1)", "[I2]{1x1}"},
        {"=FREQUENCY(A1:A4, B1:B3)", "[I1; I2; I1; I0]{4x1}"},
    });
    run_stat_cases(cells, {
        {"=RANK.AVG(5, B1:B3)", "!RANK.AVG: number is not present in array{#N/A}"},
        {"=RANK.AVG(5, C1)", "!RANK.AVG: no numeric values{#N/A}"},
        {"=MODE()", "!MODE.MULT requires at least 1 argument"},
        {"=FREQUENCY(A1:A4)", "!FREQUENCY requires 2 arguments"},
    }, false);
}

// FREQUENCY takes its bins in ascending order: every value goes to the smallest bin it does
// not exceed (of equal bins the first given), exactly as a walk over the bins would put it.
TEST(StatOrder, FrequencyMatchesTheWalk) {
    uint64_t seed = 7;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return int((seed >> 33) % 21) - 10;
    };
    for (int round = 0; round < 40; ++round) {
        std::vector<int> data(25), bins(1 + round % 7);
        for (int& d : data) d = next();
        for (int& b : bins) b = next();
        std::string formula = "=FREQUENCY({", want = "[";
        for (size_t i = 0; i < data.size(); ++i) formula += (i ? ";" : "") + std::to_string(data[i]);
        formula += "}, {";
        for (size_t i = 0; i < bins.size(); ++i) formula += (i ? ";" : "") + std::to_string(bins[i]);
        formula += "})";
        std::vector<int> counts(bins.size() + 1, 0);
        for (int x : data) {
            size_t slot = bins.size();
            for (size_t b = 0; b < bins.size(); ++b)
                if (x <= bins[b] && (slot == bins.size() || bins[b] < bins[slot])) slot = b;
            ++counts[slot];
        }
        for (size_t i = 0; i < counts.size(); ++i) want += (i ? "; I" : "I") + std::to_string(counts[i]);
        want += "]{" + std::to_string(counts.size()) + "x1}";
        EXPECT_EQ(eval_stat(formula, CellMap{}), want) << formula;
    }
}

TEST(StatOrder, PercentRanksAndOrderStatistics) {
    const CellMap cells = make_cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(2)}, {"A4", I(3)}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)}});
    run_stat_cases(cells, {
        {"=PERCENTRANK.EXC(A1:A4, 2)", "F0.6"},
        {"=PERCENTRANK.EXC(A1:A4, 1.5)", "F0.3"},
        {"=PERCENTRANK.EXC(B1:B3, 3)", "F0.75"},
        {"=PERCENTRANK.EXC(A1:A4, 2, 1.9)", "F0.6"},
        // r = 1.5 / 4 = 0.375, 4.5 / 8 = 0.5625 and 9 / 11 = 0.8181..., cut to the digits asked
        // for as PERCENTRANK.INC cuts them.
        {"=PERCENTRANK.EXC({1,2,3}, 1.5, 2)", "F0.37"},
        {"=PERCENTRANK.EXC({1,2,3,4,5,6,7}, 4.5, 2)", "F0.56"},
        {"=PERCENTRANK.EXC({1,2,3,4,5,6,7,8,9,10}, 9, 2)", "F0.81"},
        {"=PERCENTRANK.EXC({1,2,3,4,5,6,7,8,9,10}, 3)", "F0.272"},
        // The documented examples over 1, 2, 3, 6, 6, 6, 7, 8, 9: 5.43 ranks 3.81 / 10.
        {"=PERCENTRANK.EXC({1,2,3,6,6,6,7,8,9}, 7)", "F0.7"},
        {"=PERCENTRANK.EXC({1,2,3,6,6,6,7,8,9}, 5.43)", "F0.381"},
        {"=PERCENTRANK.EXC({1,2,3,6,6,6,7,8,9}, 5.43, 1)", "F0.3"},
        // ... and over 13, 12, 11, 8, 4, 3, 2, 1, 1, 1 for PERCENTRANK.INC (5 / 9 is 0.555).
        {"=PERCENTRANK.INC({13,12,11,8,4,3,2,1,1,1}, 2)", "F0.333"},
        {"=PERCENTRANK.INC({13,12,11,8,4,3,2,1,1,1}, 4)", "F0.555"},
        {"=PERCENTRANK.INC({13,12,11,8,4,3,2,1,1,1}, 8)", "F0.666"},
        {"=PERCENTRANK.INC({13,12,11,8,4,3,2,1,1,1}, 5)", "F0.583"},
    });
    run_stat_cases(cells, {
        {"=PERCENTRANK.EXC(A1:A4, 4)", "!PERCENTRANK.EXC: x is out of range{#N/A}"},
        {"=PERCENTRANK.EXC(A1:A4, 2, -1)", "!PERCENTRANK.EXC: invalid argument{#NUM!}"},
        // A significance below one digit is #NUM! for both.
        {"=PERCENTRANK.EXC(A1:A4, 2, 0.9)", "!PERCENTRANK.EXC: invalid argument{#NUM!}"},
        {"=PERCENTRANK.INC(A1:A4, 2, 0)", "!PERCENTRANK: significance must be at least 1{#NUM!}"},
    }, false);
    // A NaN compares equal to every number in the stable order; without one, selection gives
    // what sorting gives.
    const std::vector<double> with_nan = {3, std::nan(""), 1, 2, 0.5, std::nan(""), -4};
    std::vector<double> sorted = with_nan;
    eval::sort_ascending(sorted);
    for (size_t i = 0; i < with_nan.size(); ++i) {
        std::vector<double> v = with_nan;
        const double got = eval::order_statistic(v, i);
        EXPECT_TRUE(got == sorted[i] || (std::isnan(got) && std::isnan(sorted[i]))) << i;
    }
    std::vector<double> w = {5, -0.0, 9, 0, 1};
    EXPECT_EQ(eval::order_statistic(w, 3), 5);
}

}  // namespace
}  // namespace korvane::formula::testing
