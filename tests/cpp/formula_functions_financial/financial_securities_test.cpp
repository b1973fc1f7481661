// Discounted and maturity-interest securities, Treasury bills and accrued interest; and the
// accounting depreciation pair AMORLINC and AMORDEGRC, which count days as the coupon
// calendar does.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

TEST(FinancialSecurities, CountMessages) {
    expect_shows({
        {"DISC(1, 2, 3)", "!DISC requires 4 or 5 arguments"},
        {"PRICEDISC(1, 2, 3)", "!PRICEDISC requires 4 or 5 arguments"},
        {"YIELDDISC(1, 2, 3)", "!YIELDDISC requires 4 or 5 arguments"},
        {"RECEIVED(1, 2, 3)", "!RECEIVED requires 4 or 5 arguments"},
        {"INTRATE(1, 2, 3)", "!INTRATE requires 4 or 5 arguments"},
        {"PRICEMAT(1, 2, 3, 4)", "!PRICEMAT requires 5 or 6 arguments"},
        {"YIELDMAT(1, 2, 3, 4, 5, 6, 7)", "!YIELDMAT requires 5 or 6 arguments"},
        {"TBILLEQ(1, 2)", "!TBILLEQ requires 3 arguments"},
        {"TBILLPRICE(1, 2)", "!TBILLPRICE requires 3 arguments"},
        {"TBILLYIELD(1, 2, 3, 4)", "!TBILLYIELD requires 3 arguments"},
        {"ACCRINT(1, 2, 3, 4, 5)", "!ACCRINT requires 6 to 8 arguments"},
        {"ACCRINTM(1, 2)", "!ACCRINTM requires 3 to 5 arguments"},
        {"AMORLINC(2400, 39679, 39813, 300, 1, 0.15)", "!AMORLINC requires 7 arguments"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 1, 0.15)", "!AMORDEGRC requires 7 arguments"},
    });
}

TEST(FinancialSecurities, DiscountedSecurities) {
    expect_floats({
        // The published examples (16 February to 1 March 2008, actual/360; 15 February to 15
        // May 2008), to the digits they show.
        {"PRICEDISC(39494, 39508, 0.0525, 100, 2)", 99.79583333, 1e-9},
        {"YIELDDISC(39494, 39508, 99.795, 100, 2)", 0.052822572, 1e-8},
        {"INTRATE(39493, 39583, 1000000, 1014420, 2)", 0.05768, 1e-9},
        {"RECEIVED(39493, 39583, 1000000, 0.0575, 2)", 1014584.654, 1e-9},
        {"DISC(39493, 39583, 97.975, 100, 0)", (100 - 97.975) / 100 / (90.0 / 360), 1e-14},
        // Actual/actual divides by the length of the year: the 366 days of 2008 are one year,
        // and so are the 366 days from 1 March 2007 to 1 March 2008, which hold 29 February
        // 2008; the 365 days to 29 February are 365 / 366 of a year.
        {"YIELDDISC(39448, 39814, 95, 100, 1)", 100 / 95.0 - 1, 1e-14},
        {"YIELDDISC(39142, 39508, 95, 100, 1)", 100 / 95.0 - 1, 1e-14},
        {"YIELDDISC(39142, 39507, 95, 100, 1)", (100 / 95.0 - 1) / (365.0 / 366), 1e-14},
        // Dates may carry a fraction of a day: actual days cut the difference, 30/360 the dates.
        {"DISC(39493.75, 39583.5, 97.975, 100, 2)", (100 - 97.975) / 100 / (89.0 / 360), 1e-14},
        {"DISC(39493.75, 39583.5, 97.975, 100, 0)", (100 - 97.975) / 100 / (90.0 / 360), 1e-14},
    });
    expect_shows({
        {"PRICEDISC(39494, 39508, 1, 100)", "Error:#NUM!"},
        {"PRICEDISC(39494, 39508, 0, 100)", "Float:100"},
        {"RECEIVED(39493, 39583, 1000, 4)", "Error:#NUM!"},   // discount x yf >= 1
        {"RECEIVED(39493, 42000, 1000, 0.5)", "Error:#NUM!"},
        {"DISC(39583, 39493, 97.975, 100)", "Error:#NUM!"},
        {"DISC(39493, 39583, 97.975, 100, 5)", "Error:#NUM!"},
        {"DISC(100.9, 101.2, 97.975, 100, 1)", "Error:#NUM!"},  // no whole day between
        {"YIELDDISC(0, 39583, 97.975, 100)", "Error:#NUM!"},    // off the calendar
    });
    for (const char* f : {"INTRATE(39493.5, 39583, 1000000, 1014420, 2)", "INTRATE(39493, 39583, 0, 1014420)",
                          "INTRATE(39583, 39493, 1000000, 1014420)", "INTRATE(39493, 39583, 1000000, 1014420, 2.5)"})
        expect_failure(f, "INTRATE: invalid security arguments", ExcelError::Num);
}

TEST(FinancialSecurities, InterestAtMaturity) {
    // 1 December 2007 to 1 December 2008 and 1 June to 1 December 2008 under 30/360: the
    // interest accrued from issue to settlement (half a year) is taken off the price, and the
    // two functions are inverses of each other.
    expect_float("PRICEMAT(39600, 39783, 39417, 0.061, 0.061)",
                 (100 + 100 * 0.061 * 1.0) / (1 + 0.061 * 0.5) - 100 * 0.061 * 0.5, 1e-14);
    expect_float("YIELDMAT(39600, 39783, 39417, 0.061, PRICEMAT(39600, 39783, 39417, 0.061, 0.07))", 0.07, 1e-14);
    expect_floats({
        // Settlement 15 February 2008, maturity 13 April 2008, issue 11 November 2007: a bond
        // yielding its own coupon rate is priced just under par.
        {"PRICEMAT(39493, 39551, 39397, 0.061, 0.061, 0)", 99.984498875557, 1e-12},
        // Settlement 15 March 2008, maturity 3 November 2008, issue 8 November 2007.
        {"YIELDMAT(39522, 39755, 39394, 0.0625, 100.0123, 0)", 0.0609543336915386, 1e-12},
    });
    expect_shows({
        {"PRICEMAT(39417, 39783, 39417, 0.061, 0.061)", "Error:#NUM!"},  // issue = settlement
        {"PRICEMAT(39600, 39783, 39417, 0.061, -3)", "Error:#NUM!"},
        {"YIELDMAT(39600, 39783, 39417, 0.061, 0)", "Error:#NUM!"},
    });
}

// The bond-equivalent yield of a bill over more than half a year: the positive root of the
// textbook quadratic, (-2t + 2 sqrt(t^2 - (2t - 1)(1 - 100 / P))) / (2t - 1), with t = days /
// 365 and P the bill's price.
double long_bill_yield(double days, double discount) {
    const double price = 100 * (1 - discount * days / 360), t = days / 365;
    return (-2 * t + 2 * std::sqrt(t * t - (2 * t - 1) * (1 - 100 / price))) / (2 * t - 1);
}

TEST(FinancialSecurities, TreasuryBills) {
    expect_floats({
        // Up to 182 days the simple yield 365 d / (360 - days d); beyond, the quadratic's root.
        {"TBILLEQ(2040, 2222, 0.05)", 365 * 0.05 / (360 - 182 * 0.05), 1e-14},
        {"TBILLEQ(2040, 2223, 0.05)", long_bill_yield(183, 0.05), 1e-10},
        {"TBILLEQ(2040, 2400, 0.8)", long_bill_yield(360, 0.8), 1e-13},
        {"TBILLEQ(2040, 2400, 0.8)", 2.5066, 1e-5},
        {"TBILLEQ(39538, 39903, 0.05)", long_bill_yield(365, 0.05), 1e-13},  // a year on
        // 31 March to 1 June 2008.
        {"TBILLPRICE(39538, 39600, 0.09)", 98.45, 1e-13},
        {"TBILLEQ(39538, 39600, 0.0914)", 0.094151494, 1e-8},
        {"TBILLYIELD(39538, 39600, 98.45)", 0.091417, 1e-5},
        // No half-year rule; up to a year on (31 March 2008 to 31 March 2009).
        {"TBILLPRICE(39538, 39903, 0.05)", 100 * (1 - 0.05 * 365 / 360.0), 1e-13},
        // 29 February 2008 to 28 February 2009.
        {"TBILLYIELD(39507, 39872, 95)", 5.0 / 95 / (365 / 360.0), 1e-13},
    });
    expect_shows({
        // Past a year on, and discounts of 0 or less, are #NUM! (they were computed).
        {"TBILLPRICE(39538, 39904, 0.05)", "Error:#NUM!"},
        {"TBILLEQ(39538, 39938, 0.05)", "Error:#NUM!"},
        {"TBILLYIELD(39507, 39873, 95)", "Error:#NUM!"},
        {"TBILLPRICE(39538, 39600, 0)", "Error:#NUM!"},
        {"TBILLEQ(39538, 39600, 0)", "Error:#NUM!"},
        {"TBILLEQ(39538, 39600, -0.01)", "Error:#NUM!"},
        {"TBILLEQ(39538, 39901, 0.995)", "Error:#NUM!"},  // days x discount >= 360
        {"TBILLEQ(39538, 39538.9, 0.05)", "Error:#NUM!"},
        {"TBILLPRICE(39538, 39538.9, 0.05)", "Error:#NUM!"},
        {"TBILLYIELD(39538, 39538.9, 98)", "Error:#NUM!"},
        {"TBILLYIELD(39538, 39600, 0)", "Error:#NUM!"},
        {"TBILLPRICE(-100, 39600, 0.05)", "Error:#NUM!"},
        // A logical value is no number to them, written or from a cell; nor is a text that
        // VALUE cannot read.
        {"TBILLEQ(TRUE, 39600, 0.05)", "Error:#VALUE!"},
        {"TBILLPRICE(39538, 39600, FALSE)", "Error:#VALUE!"},
        {"TBILLYIELD(39538, A1, 98)", "Error:#VALUE!"},
        {"TBILLPRICE(39538, 39600, \"x\")", "Error:#VALUE!"},
        {"ERROR.TYPE(TBILLYIELD(\"x\", 39600, 98))", "Integer:3"},
    },
                 {{"A1", Variant::boolean(true)}});
    // A discount of 100% whose price stays above 0 is computed.
    expect_float("TBILLPRICE(39538, 39600, 1)", 100 * (1 - 62 / 360.0), 1e-14);
    // A text VALUE reads is its number.
    EXPECT_EQ(show("TBILLPRICE(\"39538\", 39600, \"0.09\")"), show("TBILLPRICE(39538, 39600, 0.09)"));
}

TEST(FinancialSecurities, AccruedInterest) {
    expect_floats({
        // Issue 1 March 2008, first interest 31 August 2008, settlement 1 May 2008: the period
        // before the first interest date starts on 29 February 2008 (clamped); interest accrues
        // from issue.
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0)", 1000 * 0.1 / 2 * 60 / 180, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0, 0)", 1000 * 0.1 / 2 * 60 / 180, 1e-14},
        // Settlement 1 November 2008, after the first interest date. By default the whole
        // interest since issue, over the quasi-coupon periods 29 February to 31 August 2008
        // (from issue: 180 days of 30/360, or 183 of 184 actual days) and 31 August 2008 to 28
        // February 2009 (its 180 nominal days less the 117 of 30/360 from settlement, or 181
        // less 119 actual days; 182.5 less 119 under actual/365).
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 0)", 1000 * 0.1 / 2 * (180.0 + 63) / 180, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 1)", 1000 * 0.1 / 2 * (183.0 / 184 + 62.0 / 181), 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 3, TRUE)", 1000 * 0.1 / 2 * (183 + 63.5) / 182.5, 1e-14},
        // With calc_method FALSE and settlement after the first interest date, the actual days
        // from issue (245) over the days of the period that ends at the first interest date.
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 1, FALSE)", 1000 * 0.1 / 2 * 245 / 184, 1e-14},
        // Issue 14 November 2007, a first period longer than one: 49 days of 30/360 since issue.
        {"ACCRINT(39400, 39691, 39450, 0.1, 1000, 2)", 1000 * 0.1 * 49 / 360, 1e-14},
        // With calc_method FALSE and issue off the first interest date's schedule (a first
        // period longer than one), the 49 days of 30/360 from issue.
        {"ACCRINT(39400, 39691, 39450, 0.1, 1000, 2, 0, FALSE)", 1000 * 0.1 / 2 * 49 / 180, 1e-14},
        {"ACCRINTM(39539, 39614, 0.1, 1000, 3)", 20.54794521, 1e-9},
        {"ACCRINTM(39539, 39614, 0.1)", 0.1 * 1000 * 74 / 360.0, 1e-14},
        // Actual/actual counts the actual year: 60 days of the 366 of 2024.
        {"ACCRINTM(DATE(2024,1,15), DATE(2024,3,15), 0.1, 1000, 1)", 100 * 60 / 366.0, 1e-14},
        {"ACCRINTM(DATE(2024,1,15), DATE(2024,3,15), 0.1, 1000, 1)", 16.3934, 1e-5},
    });
    expect_shows({
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0, 2)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0, 0.5)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 3)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 2958465, 0.1, 1000, 2, 0, 1)", "Error:#NUM!"},  // next coupon after 9999
        {"ACCRINTM(39539, 39614, 0.1, 0)", "Error:#NUM!"},
        // A coupon rate of 0 is #NUM! (it accrued 0).
        {"ACCRINTM(39539, 39614, 0, 1000)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0, 1000, 2, 0)", "Error:#NUM!"},
    });
}

// ACCRINT under every basis and both calc_methods: issue 1 March 2008, first interest 31
// August 2008 (the period before it from 29 February), a coupon of 50 a half year. The basis
// counts the days accrued (30/360 or actual) and divides by the period's days: 180 under
// 30/360 and actual/360, 182.5 under actual/365, the period's actual 184 or 181 under
// actual/actual.
TEST(FinancialSecurities, AccruedInterestUnderEveryBasis) {
    expect_floats({
        // Settlement 1 May 2008, in the first period: both methods accrue from issue.
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0)", 50 * 60 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 1)", 50 * 61 / 184.0, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 2)", 50 * 61 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 3)", 50 * 61 / 182.5, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 4)", 50 * 60 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 2, FALSE)", 50 * 61 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 3, FALSE)", 50 * 61 / 182.5, 1e-14},
        // Settlement 1 November 2008, after the first interest date: TRUE sums the quasi-coupon
        // periods (183 actual days, then the nominal days less the 119 actual ones to 28
        // February 2009), FALSE counts the basis's days from issue (240 of 30/360, 245 actual).
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 2)", 50 * (183 + 61) / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 3)", 50 * (183 + 63.5) / 182.5, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 0, FALSE)", 50 * 240 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 1, FALSE)", 50 * 245 / 184.0, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 2, FALSE)", 50 * 245 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 3, FALSE)", 50 * 245 / 182.5, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 4, FALSE)", 50 * 240 / 180.0, 1e-14},
        // The first interest date on the settlement date: both methods accrue the whole first
        // coupon, paid that day; FALSE on a later coupon date (28 February 2009) counts the 364
        // actual days from issue.
        {"ACCRINT(39508, 39691, 39691, 0.1, 1000, 2, 0)", 50 * 180 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39691, 0.1, 1000, 2, 1)", 50 * 183 / 184.0, 1e-14},
        {"ACCRINT(39508, 39691, 39691, 0.1, 1000, 2, 2)", 50 * 183 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39691, 0.1, 1000, 2, 0, FALSE)", 50 * 180 / 180.0, 1e-14},
        {"ACCRINT(39508, 39691, 39691, 0.1, 1000, 2, 1, FALSE)", 50 * 183 / 184.0, 1e-14},
        {"ACCRINT(39508, 39691, 39872, 0.1, 1000, 2, 1, FALSE)", 50 * 364 / 184.0, 1e-14},
        // The published examples: issue 5 March with FALSE, issue 5 April with TRUE.
        {"ACCRINT(DATE(2008,3,5), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 0, FALSE)", 15.55555556, 1e-9},
        {"ACCRINT(DATE(2008,4,5), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 0, TRUE)", 7.2222222, 1e-8},
    });
    // One day after the first interest date FALSE counts from issue: 180 days of 30/360.
    expect_float("ACCRINT(39508, 39691, 39692, 0.1, 1000, 2, 0, FALSE)", 50 * 180 / 180.0, 1e-14);
}

TEST(FinancialSecurities, AccountingDepreciation) {
    // 19 August 2008 to 31 December 2008: 134 actual days.
    expect_floats({
        {"AMORLINC(2400, 39679, 39813, 300, 1, 0.15, 1)", 360, 1e-15},
        {"AMORLINC(2400, 39679, 39813, 300, 0, 0.15, 1)", 2400 * 0.15 * 134 / 365, 1e-15},
        {"AMORLINC(2400, 39679, 39813, 300, 6, 0.15, 1)", 2100 - 5 * 360 - 2400 * 0.15 * 134 / 365, 1e-12},
    });
    // AMORDEGRC: a life of 6.67 years takes the coefficient 2.5 (rate 0.375), every amount is
    // rounded to a whole number, and the two periods before the book value would fall below
    // the salvage take half of what is left, the later ones nothing.
    expect_shows({
        {"AMORDEGRC(2400, 39679, 39813, 300, 0, 0.15, 1)", "Float:330"},  // 2400 x 0.375 x 134 / 365
        {"AMORDEGRC(2400, 39679, 39813, 300, 1, 0.15, 1)", "Float:776"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 2, 0.15, 1)", "Float:485"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 4, 0.15, 1)", "Float:190"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 5, 0.15, 1)", "Float:158"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 6, 0.15, 1)", "Float:0"},
        // Lives of 4 and 3.33 years: coefficient 1.5, under 30/360 (132 days in the first period).
        {"AMORDEGRC(2400, 39679, 39813, 300, 1, 0.25, 0)", "Float:776"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 2, 0.3, 0)", "Float:496"},
    });
    expect_shows({
        {"AMORLINC(2400, 39679, 39813, 300, 7, 0.15, 1)", "Float:0"},
        {"AMORLINC(2400, 39679, 39813, 300, 1, 0, 1)", "Float:0"},
        {"AMORDEGRC(2400, 39679, 39813, 300, 1, 0, 1)", "Error:#NUM!"},
        {"AMORLINC(2400, 39813, 39679, 300, 1, 0.15, 1)", "Error:#NUM!"},
        {"AMORLINC(2400, 39679, 39813, 300, 1.5, 0.15, 1)", "Error:#NUM!"},
        {"AMORLINC(2400, 39679, 39813, 300, 1, 0.15, 5)", "Error:#NUM!"},
        {"AMORLINC(300, 39679, 39813, 2400, 1, 0.15, 1)", "Error:#NUM!"},
        {"AMORLINC(2400, 0, 39813, 300, 1, 0.15, 1)", "Error:#NUM!"},  // off the calendar
        // 10^12 periods end once the book value reaches the salvage.
        {"AMORDEGRC(2400, 39679, 39813, 300, 1E12, 0.15, 1)", "Float:0"},
    });
}

}  // namespace
}  // namespace korvane::formula::financial_test
