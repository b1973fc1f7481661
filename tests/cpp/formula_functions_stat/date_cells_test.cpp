// Dates held in cells (a macro's Date, a DATE formula's result) are their serial numbers in
// every function that collects numbers from ranges: the sums, averages, extremes, order
// statistics, dispersion, the criteria functions, SUMPRODUCT, the paired lists and the
// database functions, beside the numbers and texts of the same range.
#include <gtest/gtest.h>

#include "formula/eval/collect.hpp"
#include "stat_support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// A1:A3 hold dates (one with noon as its time), A4 a number, A5 a text, A6 a Boolean; B1:B6
// the numbers 1 to 6; D1:E4 a small database whose When field holds dates.
CellMap date_cells() {
    return make_cells({{"A1", Variant::date(45306)},    // 2024-01-15
                       {"A2", Variant::date(45352.5)},  // 2024-03-01 12:00
                       {"A3", Variant::date(45291)},    // 2023-12-31
                       {"A4", I(10)},
                       {"A5", S("x")},
                       {"A6", B(true)},
                       {"B1", I(1)},
                       {"B2", I(2)},
                       {"B3", I(3)},
                       {"B4", I(4)},
                       {"B5", I(5)},
                       {"B6", I(6)},
                       {"D1", S("Item")},
                       {"E1", S("When")},
                       {"D2", S("a")},
                       {"E2", Variant::date(45306)},
                       {"D3", S("b")},
                       {"E3", Variant::date(45352.5)},
                       {"D4", S("a")},
                       {"E4", Variant::date(45291)},
                       {"G1", S("Item")},
                       {"G2", S("a")}});
}

TEST(StatDateCells, DatesInRangesAreTheirSerials) {
    const CellMap cells = date_cells();
    const double a1 = 45306, a2 = 45352.5, a3 = 45291, a4 = 10;
    const double sum = a1 + a2 + a3 + a4;
    const double mean = sum / 4;
    const double ss = (a1 - mean) * (a1 - mean) + (a2 - mean) * (a2 - mean) + (a3 - mean) * (a3 - mean) + (a4 - mean) * (a4 - mean);
    // SLOPE of 1, 2, 3 over the three dates.
    const double mx = (a1 + a2 + a3) / 3;
    const double slope = ((a1 - mx) * -1 + (a3 - mx) * 1) / ((a1 - mx) * (a1 - mx) + (a2 - mx) * (a2 - mx) + (a3 - mx) * (a3 - mx));
    run_near_cases(cells, {
        {"=SUM(A1:A6)", sum, 0},
        {"=SUM(A1:A3, 1)", a1 + a2 + a3 + 1, 0},
        {"=SUM(OFFSET(A1, 0, 0, 3, 1))", a1 + a2 + a3, 0},
        {"=SUM(INDIRECT(\"A1:A3\"))", a1 + a2 + a3, 0},
        {"=SUM(A1:INDEX(A1:A6, 2))", a1 + a2, 0},
        {"=PRODUCT(A3:A4)", a3 * a4, 0},
        {"=SUMSQ(A3:A5)", a3 * a3 + a4 * a4, 0},
        {"=AVERAGE(A1:A6)", mean, 1e-15},
        {"=MAX(A1:A6)", a2, 0},
        {"=MIN(A1:A3)", a3, 0},
        {"=MAXA(A1:A3)", a2, 0},
        {"=LARGE(A1:A6, 2)", a1, 0},
        {"=SMALL(A1:A6, 2)", a3, 0},
        {"=MEDIAN(A1:A6)", (a3 + a1) / 2, 0},
        {"=MODE(A1:A3, A1)", a1, 0},
        {"=PERCENTILE(A1:A3, 0.5)", a1, 0},
        {"=QUARTILE(A1:A3, 4)", a2, 0},
        {"=RANK(A1, A1:A6)", 2, 0},
        {"=VAR.P(A1:A6)", ss / 4, 1e-12},
        {"=STDEV.S(A1:A6)", std::sqrt(ss / 3), 1e-12},
        {"=DEVSQ(A1:A6)", ss, 1e-12},
        {"=SUMPRODUCT(A1:A3, B1:B3)", a1 * 1 + a2 * 2 + a3 * 3, 0},
        {"=SUMIF(A1:A6, \">=2024-01-01\")", a1 + a2, 0},
        {"=SUMIFS(B1:B6, A1:A6, \"<\" & DATE(2024, 2, 1))", 1 + 3 + 4, 0},
        {"=AVERAGEIF(A1:A6, \">100\")", (a1 + a2 + a3) / 3, 1e-15},
        {"=MAXIFS(A1:A6, B1:B6, \"<=3\")", a2, 0},
        {"=MINIFS(A1:A6, B1:B6, \"<=3\")", a3, 0},
        {"=COUNTIF(A1:A6, \">\" & DATE(2024, 1, 15))", 1, 0},
        {"=COUNTIFS(A1:A6, \">=2024-01-15\", A1:A6, \"<=2024-03-01 12:00\")", 2, 0},
        {"=SLOPE(B1:B3, A1:A3)", slope, 1e-12},
        {"=CORREL(A1:A3, A1:A3)", 1, 1e-12},
        {"=SUBTOTAL(9, A1:A3)", a1 + a2 + a3, 0},
        {"=AGGREGATE(4, 6, A1:A6)", a2, 0},
        {"=DSUM(D1:E4, \"When\", G1:G2)", a1 + a3, 0},
        {"=DMAX(D1:E4, 2, G1:G2)", a1, 0},
        {"=DCOUNT(D1:E4, \"When\", G1:G2)", 2, 0},
        {"=DAVERAGE(D1:E4, \"When\", D1:D2)", (a1 + a3) / 2, 0},
        {"=NPV(0, A1:A3)", a1 + a2 + a3, 0},
    });
    // What COUNT, COUNTA and COUNTBLANK gave before stays: a date counts, and is not blank.
    run_stat_cases(cells, {
        {"=COUNT(A1:A6)", "I4"},
        {"=COUNTA(A1:A7)", "I6"},
        {"=COUNTBLANK(A1:A7)", "I1"},
        {"=COUNT(A1)", "I1"},
        // A date given directly keeps converting, a cell's date is a number (its serial).
        {"=SUM(A1)", "I45306"},
        {"=SUM(DATE(2024, 1, 15), A3)", "I90597"},
        {"=MAX(DATE(2024, 1, 15), A3)", "I45306"},
        // Texts and Booleans in the range stay out.
        {"=MIN(A4:A6)", "I10"},
        {"=AVERAGE(A5:A6)", "E#DIV/0!"},
    });
}

TEST(StatDateCells, DatesInArraysAndCollectors) {
    const CellMap cells = make_cells({{"A1", Variant::array({Variant::date(2.5), I(1), S("3")})}});
    run_stat_cases(cells, {
        {"=SUM(A1)", "F3.5"},  // a cell holding an array: its date element counts as a number
        {"=MAX(A1)", "F2.5"},
    });
    EXPECT_EQ(eval::as_f64(Variant::date(45352.5)), 45352.5);
    const types::VariantList mixed = {Variant::date(3), S("4"), I(5), B(true)};
    EXPECT_EQ(eval::as_f64_list(mixed), (std::vector<double>{3.0, 5.0}));
    EXPECT_TRUE(Variant::date(1).is_number());
    EXPECT_EQ(Variant::date(-1.25).number_unchecked(), -1.25);
    for (const Variant& v : {S("1"), B(true), Variant(), E(ExcelError::NA), Variant::null()}) EXPECT_FALSE(v.is_number()) << v.to_string();
}

}  // namespace
}  // namespace korvane::formula::testing
