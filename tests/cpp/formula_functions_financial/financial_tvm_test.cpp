// Time value of money, euro conversion and fractional dollars.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

TEST(FinancialTvm, CountMessages) {
    expect_shows({
        {"PMT(1, 2)", "!PMT requires 3 to 5 arguments"},
        {"PV(1, 2, 3, 4, 5, 6)", "!PV requires 3 to 5 arguments"},
        {"FV(1, 2)", "!FV requires 3 to 5 arguments"},
        {"NPER(1, 2)", "!NPER requires 3 to 5 arguments"},
        {"RATE(1, 2)", "!RATE requires 3 to 6 arguments"},
        {"IPMT(1, 2, 3)", "!IPMT requires 4 to 6 arguments"},
        {"PPMT(1, 2, 3)", "!PPMT requires 4 to 6 arguments"},
        {"CUMIPMT(1, 2, 3, 4, 5)", "!CUMIPMT requires 6 arguments"},
        {"CUMPRINC(1, 2, 3, 4, 5)", "!CUMPRINC requires 6 arguments"},
        {"ISPMT(1, 2, 3)", "!ISPMT requires 4 arguments"},
        {"PDURATION(1, 2)", "!PDURATION requires 3 arguments"},
        {"RRI(1, 2)", "!RRI requires 3 arguments"},
        {"EFFECT(1)", "!EFFECT requires 2 arguments"},
        {"NOMINAL(1)", "!NOMINAL requires 2 arguments"},
        {"FVSCHEDULE(1)", "!FVSCHEDULE requires 2 arguments"},
        {"EUROCONVERT(1, 2)", "!EUROCONVERT requires 3 to 5 arguments"},
        {"DOLLARDE(1)", "!DOLLARDE requires 2 arguments"},
        {"DOLLARFR(1, 2, 3)", "!DOLLARFR requires 2 arguments"},
    });
}

TEST(FinancialTvm, Annuities) {
    expect_shows({
        {"PMT(0, 10, 1000)", "Float:-100"},
        {"FV(0, 10, -100, -1000)", "Float:2000"},
        {"PV(0, 10, -100)", "Float:1000"},
        {"NPER(0, 0, 1000)", "Error:#DIV/0!"},
        {"NPER(0.1, -100, 1000)", "Error:#NUM!"},  // a + pv = 0
        {"NPER(0.1, -50, 1000)", "Error:#NUM!"},   // q < 0
        {"RATE(10, -100, 1000, 0, 0, 0)", "Error:#NUM!"},
        {"RATE(10, -100, 1000, , , )", "Error:#NUM!"},  // an omitted guess is 0
        // With type 1 and no future value, -1 solves the equation but is no rate (it was the
        // result).
        {"RATE(199, -999.87, 48532.24, 0, 1, -0.5)", "Error:#NUM!"},
        // The first failing argument ends the call; later ones are not read.
        {"PMT(0.1, \"x\", 1/0)", "!Cannot convert 'x' to a number"},
    });
    expect_failure("PMT(0.1, 0, 1000)", "PMT: nper cannot be 0", ExcelError::Num);
    expect_floats({
        {"PMT(0.1, 10, 1000, 0, 1)", -147.9503589841014, 1e-13},
        {"PMT(0.1, 10, 1000, 0, 2)", -147.9503589841014, 1e-13},  // any type but 0 is type 1
        {"FV(0.05, 10, -100, -1000)", 2886.683880332326, 1e-13},
        {"PV(0.05, 10, -100, 500, 1)", 503.8255407940262, 1e-13},
        {"NPER(0.1, -150, 1000)", 11.526704607247604, 1e-13},
        {"RATE(10, -100, PV(0.1, 10, -100))", 0.1, 1e-10},
        {"RATE(360, -599.55, 100000, 0, 0, 0.001)", 0.0049999, 1e-4},
        // Over many periods Newton's method on the future value walks away from the rate from
        // the default guess; the rate is found on the present value (these were #NUM!).
        {"RATE(360, -1669.93, 13174.49)", 0.12675481176121478, 1e-12},
        {"RATE(307, -817.28, 4076.93, -4397.74)", 0.20046456524885097, 1e-12},
    });
    // A rate of -100% leaves nothing to discount from: PV divides by (1 + r)^n = 0. FV has no
    // such division.
    expect_shows({
        {"PV(-1, 20, 300)", "Error:#DIV/0!"},
        {"PV(-1, 20, 300, 100, 1)", "Error:#DIV/0!"},
        {"PV(-1, -2, 300)", "Error:#DIV/0!"},
        {"FV(-1, 20, 300)", "Float:-300"},
    });
}

TEST(FinancialTvm, InterestAndPrincipalParts) {
    expect_shows({
        // A period outside 1 to nper is #NUM!, also between whole numbers.
        {"IPMT(0.1, 0, 10, 1000)", "Error:#NUM!"},
        {"IPMT(0.1, 11, 10, 1000)", "Error:#NUM!"},
        {"IPMT(0.1, 0.5, 30, 8000)", "Error:#NUM!"},
        {"PPMT(0.1, 31, 30, 8000)", "Error:#NUM!"},
        {"IPMT(0.1, 1.5, \"x\", 1000)", "!Cannot convert 'x' to a number"},
        {"IPMT(0.1, 1, 10, 1000)", "Float:-100"},
        {"IPMT(0.1, 1, 10, 1000, 0, 1)", "Float:0"},
        {"IPMT(0, 3, 10, 1000)", "Float:-0"},
    });
    expect_floats({
        {"IPMT(0.1, 2, 2, 1000, 0, 1)", -47.61904761904761, 1e-13},
        {"PPMT(0.1, 3, 10, 1000)", -75.92192780783896, 1e-13},
        {"IPMT(0.1, 3, 10, 1000, 0, 1)", -78.9304246133387, 1e-13},
    });
    // Period 1 under type 1 is all principal.
    EXPECT_EQ(float_of("PPMT(0.1, 1, 10, 1000, 0, 1)"), float_of("PMT(0.1, 10, 1000, 0, 1)"));
    // A period between whole numbers is used as it is: the balance compounds over 2.3 periods
    // before the interest of "period 3.3" (LibreOffice computes the same values).
    expect_floats({
        {"IPMT(0.1, 3.3, 30, 8000)", -788.079957440734, 1e-12},
        {"IPMT(0.1, 3.3, 30, 8000)", -788.08, 1e-5},
        {"PPMT(0.1, 3.3, 30, 8000)", -60.5540285803378, 1e-12},
        {"IPMT(0.1, 3.3, 30, 8000, 0, 1)", -716.436324946121, 1e-12},
        {"IPMT(0.1, 30, 30, 8000)", -77.14854418373, 1e-12},
    });
    expect_float("IPMT(0.1, 3.3, 30, 8000) + PPMT(0.1, 3.3, 30, 8000)", float_of("PMT(0.1, 30, 8000)"), 1e-13);
}

TEST(FinancialTvm, CumulativeParts) {
    expect_floats({
        {"CUMIPMT(0.1, 2, 1000, 2, 2, 1)", -47.61904761904761, 1e-13},
        {"CUMPRINC(0.1, 2, 1000, 1, 2, 1)", -1000, 1e-13},
        {"CUMPRINC(0.1, 2, 1000, 1, 2, 0)", -1000, 1e-13},
        {"CUMIPMT(0.08/12, 360, 100000, 13, 24, 0)", -7900.476107156538, 1e-12},
        {"CUMPRINC(0.08/12, 360, 100000, 13, 24, 1)", -898.7073967509907, 1e-12},
    });
    for (const char* f : {"CUMIPMT(0.1, 2, 1000, 1, 2, 2)", "CUMIPMT(0.1, 2, 1000, 0, 2, 0)",
                          "CUMIPMT(0.1, 2, 1000, 2, 1, 0)", "CUMIPMT(0.1, 2, 1000, 1, 3, 0)",
                          "CUMIPMT(0.1, 2, 1000, 0.9, 2, 0)", "CUMIPMT(0.1, 2, 1000, 1, 2, -1.5)"})
        expect_failure(f, "CUMIPMT: invalid period or payment type", ExcelError::Num);
    expect_failure("CUMPRINC(0.1, 2.9, 1000, 1, 3, 0)", "CUMPRINC: invalid period or payment type", ExcelError::Num);
    // nper and the periods are cut toward zero: periods 1.5 to 3.7 are 1 to 3.
    expect_floats({
        {"CUMIPMT(0.1, 30, 8000, 1.5, 3.7, 0)", -2384.92346433347, 1e-12},
        {"CUMIPMT(0.1, 30.9, 8000, 1.5, 3.7, 0)", -2384.92346433347, 1e-12},
    });
    EXPECT_EQ(show("CUMPRINC(0.1, 2.5, 1000, 1.5, 2, 1)"), show("CUMPRINC(0.1, 2, 1000, 1, 2, 1)"));
    // 10^15 periods: #NUM! at once rather than a walk of hours.
    EXPECT_EQ(show("CUMIPMT(0.01, 1E15, 1000, 1, 1E15, 0)"), "Error:#NUM!");
    // A rate or an amount borrowed of 0 or less is #NUM! (it summed interest at a zero or
    // negative rate, and principal of a negative loan).
    expect_shows({
        {"CUMIPMT(0, 10, 1000, 1, 2, 0)", "Error:#NUM!"},
        {"CUMIPMT(-0.01, 10, 1000, 1, 2, 0)", "Error:#NUM!"},
        {"CUMIPMT(0.1, 10, 0, 1, 2, 0)", "Error:#NUM!"},
        {"CUMPRINC(0.1, 10, -100, 1, 2, 0)", "Error:#NUM!"},
    });
}

TEST(FinancialTvm, RatesAndGrowth) {
    expect_shows({
        {"ISPMT(0.1, 1, 0, 1000)", "Error:#DIV/0!"},
        {"PDURATION(0, 100, 200)", "Error:#NUM!"},
        {"PDURATION(0.1, 100, 0)", "Error:#NUM!"},
        {"PDURATION(-1, 100, 200)", "Error:#NUM!"},
        // A negative rate is #NUM! (it gave a count of periods for shrinking).
        {"PDURATION(-0.5, 100, 25)", "Error:#NUM!"},
        {"RRI(0, 100, 200)", "Error:#NUM!"},
        {"EFFECT(0.1, 0.5)", "Error:#NUM!"},
        {"EFFECT(0.1, 0)", "Error:#NUM!"},
        // Rates of 0 or less are #NUM! (they gave 0 and negative rates).
        {"EFFECT(0, 4)", "Error:#NUM!"},
        {"EFFECT(-0.1, 4)", "Error:#NUM!"},
        {"NOMINAL(0, 4)", "Error:#NUM!"},
        {"NOMINAL(-0.1, 4)", "Error:#NUM!"},
        {"NOMINAL(-1, 4)", "Error:#NUM!"},
        {"NOMINAL(0.1, 0.9)", "Error:#NUM!"},
        {"FVSCHEDULE(100, -1)", "Float:0"},
    });
    expect_floats({
        {"ISPMT(0.1, 1, 3, 8000000)", -533333.3333333334, 1e-13},
        // Periods count from 0 and are taken as numbers (0 and fractions gave #NUM!).
        {"ISPMT(0.1, 0, 4, 1000)", -100, 1e-13},
        {"ISPMT(0.1, 1.5, 4, 1000)", -62.5, 1e-13},
        {"ISPMT(0.1, 5, 4, 1000)", 25, 1e-13},
        {"PDURATION(0.025, 2000, 2200)", std::log(1.1) / std::log(1.025), 1e-13},
        {"RRI(96, 10000, 11000)", std::pow(1.1, 1.0 / 96) - 1, 1e-13},
        {"EFFECT(0.0525, 4)", std::pow(1 + 0.0525 / 4, 4) - 1, 1e-13},
        {"NOMINAL(0.053543, 4)", 4 * (std::pow(1.053543, 0.25) - 1), 1e-13},
        // npery is cut toward zero (a fraction was #NUM!).
        {"EFFECT(0.1715, 2.7)", std::pow(1 + 0.1715 / 2, 2) - 1, 1e-13},
        {"NOMINAL(0.053543, 4.5)", 4 * (std::pow(1.053543, 0.25) - 1), 1e-13},
        {"FVSCHEDULE(1, {0.09, 0.11, 0.1})", 1.09 * 1.11 * 1.1, 1e-13},
        // A rate below -100% is applied as it is; the text is skipped.
        {"FVSCHEDULE(100, {0.1, \"x\", -1.5})", 100 * 1.1 * -0.5, 1e-13},
    });
    // Text and Booleans in the schedule are skipped.
    expect_float("FVSCHEDULE(100, A1:A3)", 110, 1e-13, {{"A1", Variant::float_(0.1)}, {"A2", Variant::str("5")},
                                                         {"A3", Variant::boolean(true)}});
    // No rate at all: the principal.
    EXPECT_EQ(show("FVSCHEDULE(100, B1:B3)"), "Float:100");
    // A schedule that an edit deleted is #REF!, not the principal.
    EXPECT_EQ(show("FVSCHEDULE(100, #REF!)"), "Error:#REF!");
    EXPECT_EQ(show("IFERROR(FVSCHEDULE(100, #REF!), -1)"), "Integer:-1");
}

TEST(FinancialTvm, EuroConversion) {
    expect_shows({
        {"EUROCONVERT(1, \"EUR\", \"DEM\")", "Float:1.96"},
        {"EUROCONVERT(1, \"EUR\", \"DEM\", TRUE)", "Float:1.95583"},
        {"EUROCONVERT(1, \"EUR\", \"BEF\")", "Integer:40"},
        {"EUROCONVERT(1, \"eur\", \"bef\")", "Integer:40"},
        {"EUROCONVERT(100, \"FRF\", \"DEM\")", "Float:29.82"},
        {"EUROCONVERT(100, \"FRF\", \"DEM\", FALSE, 3)", "Float:29.73"},
        {"EUROCONVERT(5, \"DEM\", \"dem\")", "Integer:5"},
        {"EUROCONVERT(1, \"USD\", \"EUR\")", "Error:#VALUE!"},
        {"EUROCONVERT(1, \"EUR\", \"DEM\", FALSE, 2)", "Error:#VALUE!"},
        {"EUROCONVERT(1, \"EUR\", \"DEM\", FALSE, 3.5)", "Error:#VALUE!"},
        {"EUROCONVERT(1E308, \"EUR\", \"ITL\")", "Error:#NUM!"},
        // A precision beyond what a double holds leaves the euro amount unrounded.
        {"EUROCONVERT(100, \"FRF\", \"DEM\", TRUE, 400)", "Float:" + show("EUROCONVERT(100, \"FRF\", \"DEM\", TRUE)").substr(6)},
    });
}

TEST(FinancialTvm, FractionalDollars) {
    expect_shows({
        {"DOLLARDE(1.02, 16)", "Float:1.125"},
        {"DOLLARDE(-1.02, 16)", "Float:-1.125"},
        {"DOLLARFR(1.125, 16)", "Float:1.02"},
        // The digits after the point count in tenths up to a fraction of 10, hundredths up to
        // 100, thousandths up to 1000: one and one eighth is 1.1 in eighths.
        {"DOLLARDE(1.1, 8)", "Float:1.125"},
        {"DOLLARFR(1.125, 8)", "Float:1.1"},
        {"DOLLARDE(1.5, 1)", "Float:1.5"},
        {"DOLLARDE(1.5, 10)", "Float:1.5"},
        // A fractional fraction is cut toward zero (it was #NUM!); one that is 0 after the cut
        // is #DIV/0!, a negative one #NUM!.
        {"DOLLARFR(1.5, 2.5)", "Float:1.1"},
        {"DOLLARDE(1.02, 0)", "Error:#DIV/0!"},
        {"DOLLARDE(1.02, 0.5)", "Error:#DIV/0!"},
        {"DOLLARFR(1.125, 0)", "Error:#DIV/0!"},
        {"DOLLARDE(1.02, -2)", "Error:#NUM!"},
        {"DOLLARFR(1.125, -0.5)", "Error:#NUM!"},
    });
    expect_float("DOLLARDE(1.1, 2.5)", 1.5, 1e-15);
    expect_float("DOLLARDE(1.031, 320)", 1 + 31.0 / 320, 1e-15);
    expect_float("DOLLARFR(1 + 31 / 320, 320)", 1.031, 1e-15);
}

}  // namespace
}  // namespace korvane::formula::financial_test
