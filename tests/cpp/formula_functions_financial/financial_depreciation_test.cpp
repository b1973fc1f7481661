// SLN, SYD, DB, DDB, VDB, AMORLINC and AMORDEGRC.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

TEST(FinancialDepreciation, CountMessages) {
    expect_shows({
        {"SLN(1, 2)", "!SLN requires 3 arguments"},
        {"SYD(1, 2, 3)", "!SYD requires 4 arguments"},
        {"DB(1, 2, 3)", "!DB requires 4 or 5 arguments"},
        {"DDB(1, 2, 3, 4, 5, 6)", "!DDB requires 4 or 5 arguments"},
        {"VDB(1, 2, 3, 4)", "!VDB requires 5 to 7 arguments"},
        {"VDB(1, 2, 3, 4, 5, 6, 7, 8)", "!VDB requires 5 to 7 arguments"},
    });
}

TEST(FinancialDepreciation, StraightLineAndSumOfYears) {
    expect_shows({
        {"SLN(10000, 1000, 5)", "Float:1800"},
        {"SLN(10000, 1000, 0)", "Error:#DIV/0!"},
        {"SLN(10000, 1000, -1)", "Error:#DIV/0!"},
        {"SYD(10000, 1000, 5, 1)", "Float:3000"},
        {"SYD(10000, 1000, 5, 6)", "Error:#NUM!"},
        {"SYD(10000, 1000, 0, 0)", "Error:#NUM!"},
        // Arguments are all read before any test: a failing one ends the call with its text.
        {"SLN(10000, \"x\", 0)", "!Cannot convert 'x' to a number"},
    });
    // Periods are not truncated.
    expect_float("SYD(10000, 1000, 5, 1.5)", 9000.0 * 4.5 * 2 / 30);
}

TEST(FinancialDepreciation, FixedDecliningBalance) {
    expect_floats({
        {"DB(1000000, 100000, 6, 1, 7)", 186083.33333333334},
        {"DB(1000000, 100000, 6, 2, 7)", 259639.41666666666},
        {"DB(1000000, 100000, 6, 1.2, 7)", 259639.41666666666},  // period 1.2 counts as 2
        {"DB(1000, 100, 5, 1)", 369.0},                          // rate 0.369, a full first year
    });
    expect_shows({
        {"DB(1000000, 100000, 6, 1, 13)", "Error:#NUM!"},
        {"DB(1000000, 100000, 6, 0)", "Error:#NUM!"},
        {"DB(-1, 0, 6, 1)", "Error:#NUM!"},
        // Past the year after the asset's life there is nothing to depreciate.
        {"DB(1000000, 100000, 6, 8, 7)", "Error:#NUM!"},
        {"DB(1000, 100, 5, 50)", "Error:#NUM!"},
        // With a full first year, the year after the life has no months left.
        {"DB(1000000, 100000, 6, 7)", "Float:0"},
    });
}

// Every year after the first takes rate x the book value left, without stopping at the
// salvage; a first year of 7 months leaves 5 months for the year after the asset's life.
TEST(FinancialDepreciation, FixedDecliningBalanceSchedule) {
    const double expected[] = {186083.33, 259639.42, 176814.44, 120410.64, 81999.64, 55841.76, 15845.10};
    double total = 0;
    for (int k = 1; k <= 7; ++k) {
        const double dep = float_of("DB(1000000, 100000, 6, " + std::to_string(k) + ", 7)");
        EXPECT_NEAR(dep, expected[k - 1], 0.005) << "period " << k;
        total += dep;
    }
    const double value6 = 1000000 - total + float_of("DB(1000000, 100000, 6, 7, 7)");
    expect_float("DB(1000000, 100000, 6, 7, 7)", value6 * 0.319 * 5 / 12, 1e-12);
    // The last whole year of a 12-month schedule: 0.319 x the book value, below the salvage.
    expect_float("DB(1000000, 100000, 6, 6)", 46722.518280620, 1e-9);
}

TEST(FinancialDepreciation, DoubleDecliningBalance) {
    expect_shows({
        {"DDB(2400, 300, 10, 1)", "Float:480"},
        {"DDB(2400, 300, 10, 2)", "Float:384"},
        {"DDB(2400, 300, 10, 11)", "Error:#NUM!"},
        {"DDB(2400, 300, 10, 1, 0)", "Error:#NUM!"},
        // A walk that never settles within 10,000,000 periods ends with #NUM! at once.
        {"DDB(1, 0, 1E15, 1E15)", "Error:#NUM!"},
        // One that reaches the salvage stops there, however long the life.
        {"DDB(1000, 999, 1E15, 1E15, 1E15)", "Float:0"},
    });
    expect_float("DDB(2400, 300, 10, 1.5, 3)", 2400 * 0.3 * 0.7);
}

TEST(FinancialDepreciation, VariableDecliningBalance) {
    expect_shows({
        {"VDB(2400, 300, 10, 0, 1)", "Float:480"},
        {"VDB(2400, 300, 10, 0, 0.5)", "Float:240"},
        {"VDB(2400, 300, 10, 0, 10)", "Float:2100"},
        {"VDB(2400, 300, 10, 1, 2, 2, 2)", "Error:#NUM!"},
        {"VDB(2400, 300, 10, 1, 2, 2, 0.5)", "Error:#NUM!"},
        {"VDB(2400, 300, 10, 2, 2)", "Error:#NUM!"},
        {"VDB(2400, 300, 10, 0, 11)", "Error:#NUM!"},
        {"VDB(300, 2400, 10, 0, 1)", "Error:#NUM!"},
        {"VDB(2400, 300, 10, 0, 1, 0)", "Error:#NUM!"},
        // 10^15 periods: #NUM! at once rather than a walk of hours.
        {"VDB(1, 0, 1E15, 0, 1E15)", "Error:#NUM!"},
    });
    // Without the switch the balance declines to the end; with it the last years are straight.
    expect_float("VDB(2400, 0, 10, 0, 10, 2, 1)", 2400 * (1 - std::pow(0.8, 10)), 1e-12);
    EXPECT_GT(float_of("VDB(2400, 0, 10, 9, 10)"), float_of("VDB(2400, 0, 10, 9, 10, 2, 1)"));
}

// The periods before the start are depreciated with the switch to straight line like the
// counted ones, so a table of yearly amounts adds up to cost - salvage and no more.
TEST(FinancialDepreciation, VariableDecliningBalanceYearlyTableAddsUp) {
    double total = 0;
    for (int y = 1; y <= 28; ++y)
        total += float_of("VDB(375608.72, 17643.9, 28, " + std::to_string(y - 1) + ", " + std::to_string(y) + ")");
    EXPECT_NEAR(total, 375608.72 - 17643.9, 1e-6);
    expect_float("VDB(375608.72, 17643.9, 28, 25, 27)", 16166.645587894083, 1e-12);
    // A span's amount is the sum of its years' amounts.
    EXPECT_NEAR(float_of("VDB(375608.72, 17643.9, 28, 3, 9)"),
                float_of("VDB(375608.72, 17643.9, 28, 3, 6)") + float_of("VDB(375608.72, 17643.9, 28, 6, 9)"), 1e-6);
}

}  // namespace
}  // namespace korvane::formula::financial_test
