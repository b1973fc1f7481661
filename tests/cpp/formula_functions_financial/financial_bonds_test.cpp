// PRICE, YIELD, DURATION, MDURATION and the odd-period pairs.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

TEST(FinancialBonds, CountAndArgumentMessages) {
    expect_shows({
        {"PRICE(1, 2, 3, 4, 5)", "!PRICE requires 6 or 7 arguments"},
        {"YIELD(1, 2, 3, 4, 5, 6, 7, 8)", "!YIELD requires 6 or 7 arguments"},
        {"DURATION(1, 2, 3, 4)", "!DURATION requires 5 or 6 arguments"},
        {"MDURATION(1, 2, 3, 4)", "!MDURATION requires 5 or 6 arguments"},
        {"ODDFPRICE(1, 2, 3, 4, 5, 6, 7)", "!ODDFPRICE requires 8 or 9 arguments"},
        {"ODDFYIELD(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", "!ODDFYIELD requires 8 or 9 arguments"},
        {"ODDLPRICE(1, 2, 3, 4, 5, 6)", "!ODDLPRICE requires 7 or 8 arguments"},
        {"ODDLYIELD(1, 2, 3, 4, 5, 6, 7, 8, 9)", "!ODDLYIELD requires 7 or 8 arguments"},
        // YIELD and DURATION answer #NUM! where PRICE fails with its message.
        {"YIELD(39493.5, 43054, 0.0575, 95, 100, 2)", "Error:#NUM!"},
        {"DURATION(39493.5, 43054, 0.0575, 0.065, 2)", "Error:#NUM!"},
        {"DURATION(39493, 43054, 0.0575, -2, 2)", "Error:#NUM!"},
    });
    for (const char* f : {"PRICE(39493.5, 43054, 0.0575, 0.065, 100, 2)", "PRICE(39493, 43054, 0.0575, 0.065, 100, 3)",
                          "PRICE(43054, 39493, 0.0575, 0.065, 100, 2)", "PRICE(39493, 43054, 0.0575, 0.065, 100, 2, 5)"})
        expect_failure(f, "PRICE: invalid bond arguments", ExcelError::Num);
    expect_failure("ODDFPRICE(44336, 44454, 44300, 44454, 0.08, 0.06, 100, 2, 2.5)",
                   "ODDFPRICE: invalid odd-first bond arguments", ExcelError::Num);
    expect_failure("ODDFYIELD(44336, 44454, 44300, 44454, 0.08, 0, 100, 2)", "ODDFYIELD: invalid odd-first bond arguments",
                   ExcelError::Num);
    expect_failure("ODDLPRICE(44336, 44454, 44270, 0.08, -2, 100, 2)", "ODDLPRICE: invalid odd-last bond arguments",
                   ExcelError::Num);
    expect_failure("ODDLYIELD(44336, 44454, 44270, 0.08, 95, 100, 3)", "ODDLYIELD: invalid odd-last bond arguments",
                   ExcelError::Num);
}

TEST(FinancialBonds, PriceYieldAndDuration) {
    expect_floats({
        // The published examples of the usual definitions, to the digits they show.
        {"PRICE(39493, 43054, 0.0575, 0.065, 100, 2, 0)", 94.63436162, 1e-10},
        {"YIELD(39493, 42689, 0.0575, 95.04287, 100, 2, 0)", 0.065, 1e-6},
        {"DURATION(43282, 54058, 0.08, 0.09, 2, 1)", 10.9191453, 1e-8},
        {"MDURATION(43282, 54058, 0.08, 0.09, 2, 1)", 10.9191453 / 1.045, 1e-8},
    });
    // The coupon is a share of the redemption: with 105 every cash flow is 5% larger.
    expect_float("PRICE(39493, 43054, 0.0575, 0.065, 105, 2)", 1.05 * float_of("PRICE(39493, 43054, 0.0575, 0.065, 100, 2)"),
                 1e-13);
    expect_shows({
        {"PRICE(39493, 43054, 0.0575, -2, 100, 2)", "Error:#NUM!"},
        {"PRICE(39493, 43054, 0.0575, 0.065, 0, 2)", "Error:#NUM!"},
        // A price above the price at the bracket's low end (one coupon left, so it is finite),
        // or below the price at a yield of 10.
        {"YIELD(39448, 39493, 0.0575, 1E6, 100, 2)", "Error:#NUM!"},
        {"YIELD(39401, 43054, 0.0575, 0.01, 100, 2)", "Error:#NUM!"},
    });
    // A negative coupon rate or yield is #NUM! (they were priced and measured).
    expect_shows({
        {"PRICE(39493, 43054, 0.0575, -0.01, 100, 2)", "Error:#NUM!"},
        {"PRICE(39493, 43054, -0.01, 0.065, 100, 2)", "Error:#NUM!"},
        {"YIELD(39493, 43054, -0.01, 95, 100, 2)", "Error:#NUM!"},
        {"DURATION(39493, 43054, -0.01, 0.065, 2)", "Error:#NUM!"},
        {"MDURATION(39493, 43054, 0.0575, -0.01, 2)", "Error:#NUM!"},
    });
    expect_float("PRICE(39493, 43054, 0, 0, 100, 2)", 100, 1e-12);
}

// Maturity on the 31st: the stepped dates drift to the 28th and never meet maturity; the walk
// pays the redemption with the last coupon date it reaches, so a bond whose coupon equals its
// yield is still worth about par.
TEST(FinancialBonds, RedemptionIsPaidWhenTheScheduleDrifts) {
    const double price = float_of("PRICE(44197, 48091, 0.05, 0.05, 100, 2)");
    EXPECT_NEAR(price, 100.0, 0.1);
    expect_float("YIELD(44197, 48091, 0.05, PRICE(44197, 48091, 0.05, 0.07, 100, 2), 100, 2)", 0.07, 1e-10);
    const double duration = float_of("DURATION(44197, 48091, 0.05, 0.05, 2)");
    EXPECT_GT(duration, 7.5);
    EXPECT_LT(duration, 10.6);
    // Odd first period with a first coupon on 31 August 2021 and maturity ten years on.
    const double odd = float_of("ODDFPRICE(44197, 48091, 44150, 44439, 0.05, 0.05, 100, 2, 1)");
    EXPECT_GT(odd, 99.0);
    EXPECT_LT(odd, 101.0);
}

// At the bisection's low end the price overflows; it counts as above every price, so long
// bonds get their yield rather than #NUM!.
TEST(FinancialBonds, YieldOfLongBonds) {
    for (const char* freq : {"1", "2", "4"}) {
        const std::string maturity = "47849";  // twenty years after 40544
        const std::string price = "PRICE(40544, " + maturity + ", 0.05, 0.06, 100, " + freq + ")";
        expect_float("YIELD(40544, " + maturity + ", 0.05, " + price + ", 100, " + freq + ")", 0.06, 1e-10);
        expect_float(std::string("ODDLYIELD(44336, 44454, 44270, 0.05, ODDLPRICE(44336, 44454, 44270, 0.05, 0.06, 100, ") + freq +
                         "), 100, " + freq + ")",
                     0.06, 1e-10);
    }
    expect_float("ODDFYIELD(40544, 47849, 40500, 40725, 0.05, ODDFPRICE(40544, 47849, 40500, 40725, 0.05, 0.06, 100, 2), "
                 "100, 2)",
                 0.06, 1e-10);
}

TEST(FinancialBonds, OddFirstPeriod) {
    // One cash flow (first coupon at maturity, 15 September 2021); the quasi-coupon period
    // starts on 15 March 2021 (184 days, actual/actual). The first coupon is the regular 4
    // scaled by the days from issue: shorter when issue falls after 15 March, longer before.
    const double base = 1.03, t = 118.0 / 184;
    expect_float("ODDFPRICE(44336, 44454, 44300, 44454, 0.08, 0.06, 100, 2, 1)",
                 (4 * 154.0 / 184 + 100) / std::pow(base, t) - 4 * 36.0 / 184, 1e-13);
    expect_float("ODDFPRICE(44336, 44454, 44240, 44454, 0.08, 0.06, 100, 2, 1)",
                 (4 * 214.0 / 184 + 100) / std::pow(base, t) - 4 * 96.0 / 184, 1e-13);
    // Issue on the quasi-coupon date: a regular bond, as PRICE values it under 30/360.
    for (const char* basis : {"0", "4"})
        expect_float(std::string("ODDFPRICE(44336, 48106, 44270, 44454, 0.08, 0.06, 100, 2, ") + basis + ")",
                     float_of(std::string("PRICE(44336, 48106, 0.08, 0.06, 100, 2, ") + basis + ")"), 1e-12);
    expect_shows({
        {"ODDFPRICE(44300, 44454, 44300, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = issue
        {"ODDFPRICE(44454, 44454, 44300, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = first coupon
        {"ODDFPRICE(44336, 44400, 44300, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // first coupon after maturity
        {"ODDFPRICE(0, 44454, -30, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},
        {"ODDFYIELD(44336, 44454, 44300, 44454, 0.08, 1E12, 100, 2)", "Error:#NUM!"},
        {"ODDFYIELD(44336, 48106, 44300, 44454, 0.08, 0.01, 100, 2)", "Error:#NUM!"},
    });
}

TEST(FinancialBonds, OddLastPeriod) {
    // Settlement 7 February 2008, maturity 15 June 2008, last interest 15 October 2007, 30/360:
    // the redemption and the last coupon discounted at simple interest, less the interest
    // accrued before settlement.
    expect_float("ODDLPRICE(39485, 39614, 39370, 0.0375, 0.0405, 100, 2, 0)", 99.8782860147213, 1e-12);
    expect_float("ODDLYIELD(39485, 39614, 39370, 0.0375, 99.8782860147213, 100, 2, 0)", 0.0405, 1e-9);
    // 15 March to 15 September 2021 with settlement on 20 May (30/360: 65 days before it, 115
    // after, of 180): the coupon of 4 is on a par of 100 whatever the redemption.
    expect_float("ODDLPRICE(44336, 44454, 44270, 0.08, 0.06, 105, 2, 0)",
                 (105 + 4.0) / (1 + 115.0 / 180 * 0.03) - 4 * 65.0 / 180, 1e-13);
    // A yield so low that the discount over an odd period of several quasi-coupon periods is
    // not positive has no price; the yield of a price is still found.
    expect_shows({{"ODDLPRICE(44336, 45000, 44270, 0.08, -3.9, 100, 4)", "Error:#NUM!"}});
    expect_float("ODDLYIELD(44336, 45000, 44270, 0.08, ODDLPRICE(44336, 45000, 44270, 0.08, -0.5, 100, 4), 100, 4)", -0.5,
                 1e-9);
    // A fractional basis is cut toward zero.
    EXPECT_EQ(show("ODDLPRICE(44336, 44454, 44270, 0.08, 0.06, 100, 2, 2.5)"),
              show("ODDLPRICE(44336, 44454, 44270, 0.08, 0.06, 100, 2, 2)"));
    // A long odd period spanning several quasi-coupon periods: the price falls as the yield rises.
    const double low = float_of("ODDLPRICE(44336, 45000, 44270, 0.08, 0.02, 100, 4)");
    const double high = float_of("ODDLPRICE(44336, 45000, 44270, 0.08, 0.12, 100, 4)");
    EXPECT_GT(low, high);
    expect_shows({
        {"ODDLPRICE(44270, 44454, 44270, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = last interest
        {"ODDLPRICE(44454, 44454, 44270, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = maturity
        {"ODDLYIELD(44336, 44454, 44270, 0.08, 1E12, 100, 2)", "Error:#NUM!"},
        {"ODDLYIELD(44336, 44454, 44270, 0.08, 0.01, 100, 2)", "Error:#NUM!"},
    });
}

}  // namespace
}  // namespace korvane::formula::financial_test
