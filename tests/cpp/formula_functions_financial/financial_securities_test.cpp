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
        // Actual/actual divides by a fixed 365, also over the 366 days of 2008.
        {"YIELDDISC(39448, 39814, 95, 100, 1)", (100 / 95.0 - 1) / (366.0 / 365), 1e-14},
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

TEST(FinancialSecurities, TreasuryBills) {
    expect_floats({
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
        {"TBILLPRICE(39538, 39600, 1)", "Error:#NUM!"},
        {"TBILLYIELD(39538, 39600, 0)", "Error:#NUM!"},
        {"TBILLPRICE(-100, 39600, 0.05)", "Error:#NUM!"},
    });
}

TEST(FinancialSecurities, AccruedInterest) {
    expect_floats({
        // Issue 1 March 2008, first interest 31 August 2008, settlement 1 May 2008: the period
        // before the first interest date starts on 29 February 2008 (clamped); interest accrues
        // from issue.
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0)", 1000 * 0.1 / 2 * 60 / 180, 1e-14},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0, 0)", 1000 * 0.1 / 2 * 60 / 180, 1e-14},
        // Settlement 1 November 2008, after the first interest date. By default the whole
        // interest since issue: 240 days of 30/360, or under actual/actual the parts of the
        // quasi-coupon periods 29 February to 31 August 2008 (183 of 184 days) and 31 August
        // 2008 to 28 February 2009 (62 of 181).
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 0)", 1000 * 0.1 * 240 / 360, 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 1)", 1000 * 0.1 / 2 * (183.0 / 184 + 62.0 / 181), 1e-14},
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 3, TRUE)", 1000 * 0.1 * 245 / 365, 1e-14},
        // With calc_method FALSE only the period holding settlement: stepping on from 31
        // August 2008 clamps to 28 February 2009, and the period is one step back from there,
        // 28 August 2008 to 28 February 2009 (actual days).
        {"ACCRINT(39508, 39691, 39753, 0.1, 1000, 2, 1, FALSE)", 1000 * 0.1 / 2 * 65 / 184, 1e-14},
        // Issue 14 November 2007, a first period longer than one: 49 days of 30/360 since issue.
        {"ACCRINT(39400, 39691, 39450, 0.1, 1000, 2)", 1000 * 0.1 * 49 / 360, 1e-14},
        {"ACCRINTM(39539, 39614, 0.1, 1000, 3)", 20.54794521, 1e-9},
        {"ACCRINTM(39539, 39614, 0.1)", 0.1 * 1000 * 74 / 360.0, 1e-14},
    });
    expect_shows({
        // With calc_method FALSE and a first period longer than one, the period before the
        // first interest date starts after settlement.
        {"ACCRINT(39400, 39691, 39450, 0.1, 1000, 2, 0, 0)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0, 2)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 2, 0, 0.5)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0.1, 1000, 3)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 2958465, 0.1, 1000, 2, 0, 0)", "Error:#NUM!"},  // next coupon after 9999
        {"ACCRINTM(39539, 39614, 0.1, 0)", "Error:#NUM!"},
        // A coupon rate of 0 is #NUM! (it accrued 0).
        {"ACCRINTM(39539, 39614, 0, 1000)", "Error:#NUM!"},
        {"ACCRINT(39508, 39691, 39569, 0, 1000, 2, 0)", "Error:#NUM!"},
    });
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
