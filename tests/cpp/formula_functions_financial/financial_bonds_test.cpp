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
    // The coupon is 100 x rate / frequency whatever the redemption: ten yearly coupons of 6 and
    // a redemption of 130 at 7% (settlement on a coupon date, so nothing has accrued).
    double annuity = 0;
    for (int k = 1; k <= 10; ++k) annuity += 6 / std::pow(1.07, k);
    expect_float("PRICE(DATE(2020,3,1), DATE(2030,3,1), 0.06, 0.07, 130, 1, 0)", 130 / std::pow(1.07, 10) + annuity,
                 1e-13);
    expect_float("PRICE(DATE(2020,3,1), DATE(2030,3,1), 0.06, 0.07, 130, 1, 0)", 108.2269, 1e-6);
    // In its last coupon period a bond is priced at simple interest: 20 May to 15 September
    // 2021 under 30/360 is 115 of the period's 180 days, 65 of them accrued.
    expect_float("PRICE(44336, 44454, 0.08, 0.06, 105, 2, 0)", (105 + 4.0) / (1 + 115.0 / 180 * 0.03) - 4 * 65.0 / 180,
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

// PRICE under every basis, from the published formula with the coupon functions' day counts
// (COUPDAYS, COUPDAYBS, COUPDAYSNC): ten years left; the last period alone (simple interest,
// redemption 105); quarterly coupons; a yearly coupon with a redemption of 98. YIELD finds
// each yield back from its price.
TEST(FinancialBonds, PriceUnderEveryBasis) {
    const std::vector<FloatCase> cases = {
        {"PRICE(44336, 48106, 0.08, 0.06, 100, 2, 0)", 115.20911936965781},
        {"PRICE(44336, 48106, 0.08, 0.06, 100, 2, 1)", 115.21045266306069},
        {"PRICE(44336, 48106, 0.08, 0.06, 100, 2, 2)", 115.12944230734055},
        {"PRICE(44336, 48106, 0.08, 0.06, 100, 2, 3)", 115.18048751714726},
        {"PRICE(44336, 48106, 0.08, 0.06, 100, 2, 4)", 115.20911936965781},
        {"PRICE(44336, 44454, 0.08, 0.06, 105, 2, 0)", 105.50567820477879},
        {"PRICE(44336, 44454, 0.08, 0.06, 105, 2, 1)", 105.50773632059943},
        {"PRICE(44336, 44454, 0.08, 0.06, 105, 2, 2)", 105.43101231339217},
        {"PRICE(44336, 44454, 0.08, 0.06, 105, 2, 3)", 105.47935456508101},
        {"PRICE(44336, 44454, 0.08, 0.06, 105, 2, 4)", 105.50567820477879},
        {"PRICE(43871, 45519, 0.05, 0.045, 100, 4, 0)", 102.03182866650394},
        {"PRICE(43871, 45519, 0.05, 0.045, 100, 4, 1)", 102.03171352675773},
        {"PRICE(43871, 45519, 0.05, 0.045, 100, 4, 2)", 102.00405088872617},
        {"PRICE(43871, 45519, 0.05, 0.045, 100, 4, 3)", 102.02148213789289},
        {"PRICE(43871, 45519, 0.05, 0.045, 100, 4, 4)", 102.03182866650394},
        {"PRICE(43677, 44592, 0.07, 0.09, 98, 1, 0)", 94.00520021105716},
        {"PRICE(43677, 44592, 0.07, 0.09, 98, 1, 1)", 93.99944150245618},
        // Annual coupons under actual/360: the next coupon is 360 - 181 days away, not the
        // actual 184.
        {"PRICE(43677, 44592, 0.07, 0.09, 98, 1, 2)", 94.00909959812492},
        {"PRICE(43677, 44592, 0.07, 0.09, 98, 1, 3)", 93.99944150245618},
        {"PRICE(43677, 44592, 0.07, 0.09, 98, 1, 4)", 94.00520021105716},
    };
    expect_floats(cases);
    for (const FloatCase& c : cases) {
        // PRICE(s, m, rate, yld, red, freq, basis) -> YIELD(s, m, rate, price, red, freq, basis)
        const std::string args = c.formula.substr(6, c.formula.size() - 7);
        std::vector<std::string> parts;
        for (size_t start = 0, comma; start <= args.size(); start = comma + 2) {
            comma = args.find(", ", start);
            if (comma == std::string::npos) comma = args.size();
            parts.push_back(args.substr(start, comma - start));
        }
        ASSERT_EQ(parts.size(), 7u) << c.formula;
        const std::string yield = "YIELD(" + parts[0] + ", " + parts[1] + ", " + parts[2] + ", " + c.formula + ", " +
                                  parts[4] + ", " + parts[5] + ", " + parts[6] + ")";
        expect_float(yield, std::stod(parts[3]), 1e-9);
    }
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
    // scaled by the days from issue (14 April): 154 of the period's 184.
    const double base = 1.03, t = 118.0 / 184;
    expect_float("ODDFPRICE(44336, 44454, 44300, 44454, 0.08, 0.06, 100, 2, 1)",
                 (4 * 154.0 / 184 + 100) / std::pow(base, t) - 4 * 36.0 / 184, 1e-13);
    // Issue on 13 February 2021, before the quasi-coupon date: a long first period over two
    // quasi periods, 30 of the 181 days from 15 September 2020 and all of the next 184; the
    // interest accrued to settlement spans both.
    expect_float("ODDFPRICE(44336, 44454, 44240, 44454, 0.08, 0.06, 100, 2, 1)",
                 (4 * (30.0 / 181 + 1) + 100) / std::pow(base, t) - 4 * (30.0 / 181 + 66.0 / 184), 1e-13);
    // The published example (actual/actual), to the cent it shows, and its yield counterpart.
    expect_float("ODDFPRICE(DATE(2008,11,11), DATE(2021,3,1), DATE(2008,10,15), DATE(2009,3,1), 0.0785, 0.0625, 100, 2, 1)",
                 113.60, 1e-4);
    expect_float("ODDFYIELD(DATE(2008,11,11), DATE(2021,3,1), DATE(2008,10,15), DATE(2009,3,1), 0.0575, 84.5, 100, 2, 0)",
                 0.077245542, 1e-8);
    // Issue on the quasi-coupon date: a regular bond, as PRICE values it, where a whole coupon
    // period counts as one (30/360 and actual/actual). Under actual/360 and actual/365 the
    // first coupon is its actual days over the fixed 180 or 182.5: 184 / 180 of a coupon.
    for (const char* basis : {"0", "1", "4"})
        expect_float(std::string("ODDFPRICE(44336, 48106, 44270, 44454, 0.08, 0.06, 100, 2, ") + basis + ")",
                     float_of(std::string("PRICE(44336, 48106, 0.08, 0.06, 100, 2, ") + basis + ")"), 1e-12);
    expect_float("ODDFPRICE(44336, 48106, 44270, 44454, 0.08, 0.06, 100, 2, 2) - PRICE(44336, 48106, 0.08, 0.06, 100, 2, 2)",
                 4 * (184.0 / 180 - 1) / std::pow(base, 118.0 / 180), 1e-9);
    expect_shows({
        {"ODDFPRICE(44300, 44454, 44300, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = issue
        {"ODDFPRICE(44454, 44454, 44300, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = first coupon
        {"ODDFPRICE(44336, 44400, 44300, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // first coupon after maturity
        {"ODDFPRICE(0, 44454, -30, 44454, 0.08, 0.06, 100, 2)", "Error:#NUM!"},
        {"ODDFYIELD(44336, 44454, 44300, 44454, 0.08, 1E12, 100, 2)", "Error:#NUM!"},
        {"ODDFYIELD(44336, 48106, 44300, 44454, 0.08, 0.01, 100, 2)", "Error:#NUM!"},
    });
}

// ODDFPRICE under every basis, from the published formulas for a short and a long first period
// (the first coupon's share and the accrued interest summed over the quasi-coupon periods of
// the odd period): a short first period; a long one with settlement in its earlier quasi
// period; the same with settlement in the later one and a redemption of 105; the published
// example's dates. ODDFYIELD finds each yield back.
TEST(FinancialBonds, OddFirstPriceUnderEveryBasis) {
    const std::vector<FloatCase> cases = {
        {"ODDFPRICE(44336, 46280, 44296, 44454, 0.08, 0.06, 100, 2, 0)", 108.99098261338315},
        {"ODDFPRICE(44336, 46280, 44296, 44454, 0.08, 0.06, 100, 2, 1)", 108.99298094466765},
        {"ODDFPRICE(44336, 46280, 44296, 44454, 0.08, 0.06, 100, 2, 2)", 109.00225126187128},
        {"ODDFPRICE(44336, 46280, 44296, 44454, 0.08, 0.06, 100, 2, 3)", 108.99641477169689},
        {"ODDFPRICE(44336, 46280, 44296, 44454, 0.08, 0.06, 100, 2, 4)", 108.99098261338315},
        {"ODDFPRICE(44185, 46280, 44114, 44454, 0.08, 0.06, 100, 2, 0)", 109.480445634908},
        {"ODDFPRICE(44185, 46280, 44114, 44454, 0.08, 0.06, 100, 2, 1)", 109.47844248907822},
        {"ODDFPRICE(44185, 46280, 44114, 44454, 0.08, 0.06, 100, 2, 2)", 109.56460298576341},
        {"ODDFPRICE(44185, 46280, 44114, 44454, 0.08, 0.06, 100, 2, 3)", 109.50835768587416},
        {"ODDFPRICE(44185, 46280, 44114, 44454, 0.08, 0.06, 100, 2, 4)", 109.480445634908},
        {"ODDFPRICE(44336, 46280, 44114, 44454, 0.08, 0.06, 105, 2, 0)", 112.56702080934124},
        {"ODDFPRICE(44336, 46280, 44114, 44454, 0.08, 0.06, 105, 2, 1)", 112.56823918332718},
        {"ODDFPRICE(44336, 46280, 44114, 44454, 0.08, 0.06, 105, 2, 2)", 112.57370513784026},
        {"ODDFPRICE(44336, 46280, 44114, 44454, 0.08, 0.06, 105, 2, 3)", 112.57093932712961},
        {"ODDFPRICE(44336, 46280, 44114, 44454, 0.08, 0.06, 105, 2, 4)", 112.56702080934124},
        {"ODDFPRICE(39763, 44256, 39736, 39873, 0.0785, 0.0625, 100, 2, 0)", 113.59920582823823},
        {"ODDFPRICE(39763, 44256, 39736, 39873, 0.0785, 0.0625, 100, 2, 1)", 113.59771747407882},
        {"ODDFPRICE(39763, 44256, 39736, 39873, 0.0785, 0.0625, 100, 2, 2)", 113.59879960832528},
        {"ODDFPRICE(39763, 44256, 39736, 39873, 0.0785, 0.0625, 100, 2, 3)", 113.59611259520489},
        {"ODDFPRICE(39763, 44256, 39736, 39873, 0.0785, 0.0625, 100, 2, 4)", 113.59920582823823},
    };
    expect_floats(cases);
    for (const FloatCase& c : cases) {
        // The yield is the sixth argument; ODDFYIELD takes the price in its place.
        std::string args = c.formula.substr(10, c.formula.size() - 11);
        size_t at = 0;
        for (int i = 0; i < 5; ++i) at = args.find(", ", at) + 2;
        const size_t end = args.find(", ", at);
        const double yield = std::stod(args.substr(at, end - at));
        args.replace(at, end - at, c.formula);
        expect_float("ODDFYIELD(" + args + ")", yield, 1e-9);
    }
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
    // Under every basis, from the published formula (each quasi-coupon period of the odd last
    // period over its coupon_period_days): an odd period shorter than a regular one; one over
    // three quarterly quasi periods with a redemption of 105; settlement in its last one.
    expect_floats({
        {"ODDLPRICE(44336, 44440, 44270, 0.08, 0.06, 100, 2, 0)", 100.52790981442023},
        {"ODDLPRICE(44336, 44440, 44270, 0.08, 0.06, 100, 2, 1)", 100.53186980686654},
        {"ODDLPRICE(44336, 44440, 44270, 0.08, 0.06, 100, 2, 2)", 100.54294451725643},
        {"ODDLPRICE(44336, 44440, 44270, 0.08, 0.06, 100, 2, 3)", 100.53596964191094},
        {"ODDLPRICE(44336, 44440, 44270, 0.08, 0.06, 100, 2, 4)", 100.52790981442023},
        {"ODDLPRICE(44336, 44571, 44270, 0.08, 0.06, 105, 4, 0)", 105.99268771178883},
        {"ODDLPRICE(44336, 44571, 44270, 0.08, 0.06, 105, 4, 1)", 105.99900912977851},
        {"ODDLPRICE(44336, 44571, 44270, 0.08, 0.06, 105, 4, 2)", 106.01261694734029},
        {"ODDLPRICE(44336, 44571, 44270, 0.08, 0.06, 105, 4, 3)", 106.00000867230608},
        {"ODDLPRICE(44336, 44571, 44270, 0.08, 0.06, 105, 4, 4)", 105.99268771178883},
        {"ODDLPRICE(44550, 44571, 44270, 0.08, 0.06, 100, 4, 0)", 100.09043927648578},
        {"ODDLPRICE(44550, 44571, 44270, 0.08, 0.06, 100, 4, 1)", 100.09494546863755},
        {"ODDLPRICE(44550, 44571, 44270, 0.08, 0.06, 100, 4, 2)", 100.0945579361125},
        {"ODDLPRICE(44550, 44571, 44270, 0.08, 0.06, 100, 4, 3)", 100.09356030486616},
        {"ODDLPRICE(44550, 44571, 44270, 0.08, 0.06, 100, 4, 4)", 100.09043927648578},
        // The published yield example: settlement 20 April 2008, maturity 15 June 2008, last
        // interest 24 December 2007.
        {"ODDLYIELD(39558, 39614, 39440, 0.0375, 99.875, 100, 2, 0)", 0.045192, 1e-5},
    });
    // Quasi-coupon dates are whole periods after the last interest date, each shifted from it:
    // from 31 August 2021, 28 February and 31 August 2022 (not the 28th again), so actual/
    // actual divides by 181 and 184 days (settlement 31 October 2021, maturity 31 May 2022).
    expect_float("ODDLPRICE(44500, 44712, 44439, 0.08, 0.06, 100, 2, 1)",
                 (100 + 4 * (181.0 / 181 + 92.0 / 184)) / (1 + (120.0 / 181 + 92.0 / 184) * 0.03) - 4 * 61.0 / 181, 1e-13);
    expect_shows({
        {"ODDLPRICE(44270, 44454, 44270, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = last interest
        {"ODDLPRICE(44454, 44454, 44270, 0.08, 0.06, 100, 2)", "Error:#NUM!"},  // settlement = maturity
        {"ODDLYIELD(44336, 44454, 44270, 0.08, 1E12, 100, 2)", "Error:#NUM!"},
        {"ODDLYIELD(44336, 44454, 44270, 0.08, 0.01, 100, 2)", "Error:#NUM!"},
    });
}

}  // namespace
}  // namespace korvane::formula::financial_test
