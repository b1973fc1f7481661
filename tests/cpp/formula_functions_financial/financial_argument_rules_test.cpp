// The argument and edge rules of the financial functions as spreadsheets apply them: logical
// values refused for numbers, error values passed on, the error kind of a division by zero,
// payment types, period bounds, the accrued interest of ACCRINT, dated flows cut to whole days
// and the coupon schedules of annual and odd-period bonds. Each table row is what a cell holding
// the formula shows.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

// A1 holds TRUE, A2 the error #N/A, A3 nothing, A4 a text.
const Cells kCells = {
    {"A1", Variant::boolean(true)},
    {"A2", Variant::error(ExcelError::NA)},
    {"A4", Variant::str("x")},
};

TEST(FinancialArgumentRules, LogicalValuesAreNoNumbers) {
    expect_cells_show(
        {
            {"CUMIPMT(0.1, 10, 1000, 1, 2, TRUE)", "Error:#VALUE!"},
            {"CUMIPMT(0.1, 10, 1000, A1, 2, 0)", "Error:#VALUE!"},
            {"CUMPRINC(0.1, 10, 1000, 1, 2, A1)", "Error:#VALUE!"},
            {"CUMPRINC(A1, 10, 1000, 1, 2, 0)", "Error:#VALUE!"},
            {"NOMINAL(0.1, TRUE)", "Error:#VALUE!"},
            {"NOMINAL(A1, 4)", "Error:#VALUE!"},
            {"EFFECT(0.1, A1)", "Error:#VALUE!"},
            {"EFFECT(FALSE, 4)", "Error:#VALUE!"},
            {"DOLLARDE(A1, 16)", "Error:#VALUE!"},
            {"DOLLARFR(1.125, TRUE)", "Error:#VALUE!"},
            {"INDEX(EFFECT({TRUE, 0.1}, 4), 1, 1)", "Error:#VALUE!"},
            {"INDEX(DOLLARDE(1.02, {16, TRUE}), 1, 2)", "Error:#VALUE!"},
            // A number given the same way is read.
            {"NOMINAL(0.1, 1)", "Float:0.10000000000000009"},
            {"INDEX(DOLLARDE(1.02, {16, TRUE}), 1, 1)", "Float:1.125"},
        },
        kCells);
}

TEST(FinancialArgumentRules, ErrorsAndTheirKinds) {
    expect_cells_show(
        {
            // The first error value among NPV's values is the result, from a cell, a range or an
            // array as from an argument that is one.
            {"NPV(0.1, A2)", "Error:#N/A"},
            {"NPV(0.1, A1:A4, 110)", "Error:#N/A"},
            {"NPV(0.1, {1, #DIV/0!}, 110)", "Error:#DIV/0!"},
            {"NPV(0.1, 110, 1/0, A2)", "Error:#DIV/0!"},
            // A division by zero is #DIV/0!.
            {"ISPMT(0.1, 1, 0, 1000)", "Error:#DIV/0!"},
            {"FV(-1, -2, 1)", "Error:#DIV/0!"},
        },
        kCells);
    // Texts and logical values among NPV's cells are still left out.
    expect_float("NPV(0.1, A1:A1, A3:A4, 110)", 100, 1e-15, kCells);
}

TEST(FinancialArgumentRules, AnnuityTypesAndRates) {
    expect_cells_show({
        {"PMT(-3, 5, 100)", "Error:#NUM!"},
        {"PV(-3, 5, 100)", "Error:#NUM!"},
        {"FV(-3, 5, 100)", "Error:#NUM!"},
        {"NPER(-3, 5, 100)", "Error:#NUM!"},
        // A rate of -1 is no rate below -1.
        {"FV(-1, 20, 300)", "Float:-300"},
        // Period 1 of payments at the start holds no interest, whatever non-zero type says so.
        {"IPMT(0.1, 1, 10, 1000, 0, -2)", "Float:0"},
    });
    expect_float("PMT(0.2, 3, -200, 10, 5)", 76.83150183150182, 1e-13);
    // Any type other than 0 is type 1.
    for (const char* type : {"5", "-1", "0.5", "2"}) {
        const std::string t = type;
        EXPECT_EQ(show("PMT(0.1, 10, 1000, 0, " + t + ")"), show("PMT(0.1, 10, 1000, 0, 1)")) << t;
        EXPECT_EQ(show("PV(0.05, 10, -100, 500, " + t + ")"), show("PV(0.05, 10, -100, 500, 1)")) << t;
        EXPECT_EQ(show("FV(0.05, 10, -100, -1000, " + t + ")"), show("FV(0.05, 10, -100, -1000, 1)")) << t;
        EXPECT_EQ(show("NPER(0.1, -150, 1000, 0, " + t + ")"), show("NPER(0.1, -150, 1000, 0, 1)")) << t;
        EXPECT_EQ(show("RATE(10, -150, 1000, 0, " + t + ")"), show("RATE(10, -150, 1000, 0, 1)")) << t;
        EXPECT_EQ(show("IPMT(0.1, 3, 10, 1000, 0, " + t + ")"), show("IPMT(0.1, 3, 10, 1000, 0, 1)")) << t;
    }
    EXPECT_NE(show("PMT(0.1, 10, 1000, 0, 1)"), show("PMT(0.1, 10, 1000, 0, 0)"));
}

TEST(FinancialArgumentRules, PeriodBounds) {
    expect_cells_show({
        // CUMIPMT and CUMPRINC: the periods are cut to whole numbers; a type other than 0 or 1
        // and a start after the end are #NUM!.
        {"CUMIPMT(0.1, 10, 1000, 1, 2, 2)", "Error:#NUM!"},
        {"CUMIPMT(0.1, 10, 1000, 1, 2, 0.5)", "Error:#NUM!"},
        {"CUMPRINC(0.1, 10, 1000, 1, 2, -1)", "Error:#NUM!"},
        {"CUMIPMT(0.1, 10, 1000, 3, 2, 0)", "Error:#NUM!"},
        {"CUMPRINC(0.1, 10, 1000, 2.9, 2.2, 1)", show("CUMPRINC(0.1, 10, 1000, 2, 2, 1)")},
        // IPMT and PPMT take a period up to, not including, nper + 1.
        {"IPMT(0.1, 11, 10, 1000)", "Error:#NUM!"},
        {"PPMT(0.1, 11.5, 10, 1000)", "Error:#NUM!"},
        {"IPMT(0.1, 0.99, 10, 1000)", "Error:#NUM!"},
    });
    // Within the bound the period is computed as any other: the interest on the balance after
    // per - 1 periods.
    const double pmt = float_of("PMT(0.1, 10, 1000)");
    for (const double per : {10.5, 10.99}) {
        const double u = std::pow(1.1, per - 1), balance = 1000 * u + pmt * (u - 1) / 0.1;
        const std::string p = std::to_string(per);
        expect_float("IPMT(0.1, " + p + ", 10, 1000)", -balance * 0.1, 1e-12);
        expect_float("PPMT(0.1, " + p + ", 10, 1000)", pmt + balance * 0.1, 1e-12);
    }
}

TEST(FinancialArgumentRules, RatesAndGrowthEdges) {
    expect_cells_show({
        {"RRI(10, 100, 0)", "Float:-1"},
        {"RRI(10, 100, -1)", "Error:#NUM!"},
        {"MIRR({-100, -50}, 0.1, 0.12)", "Float:-1"},
        {"MIRR({100, 50}, 0.1, 0.12)", "Error:#DIV/0!"},
        {"FVSCHEDULE(100, {-2, 0.5})", "Float:-150"},
        {"FVSCHEDULE(100, -1)", "Float:0"},
        {"IRR({-100, 110}, -1)", "Error:#VALUE!"},
        {"IRR({-100, 110}, -1.5)", "Error:#VALUE!"},
        // No rate makes these flows worth nothing: inflows only, or outflows only (a present
        // value alone: Newton's steps on (1 + r)^n pv creep towards -1, which is no rate).
        {"RATE(2, 0, -1000)", "Error:#NUM!"},
        {"RATE(3, 0, 5000, 0, 1)", "Error:#NUM!"},
        {"RATE(1.5, 0, -3392.56)", "Error:#NUM!"},
        {"RATE(10, 100, 1000)", "Error:#NUM!"},
        {"RATE(10, -100, -1000)", "Error:#NUM!"},
        {"RATE(10, 100, 1000, 100)", "Error:#NUM!"},
    });
    expect_float("IRR({-100, 110}, -0.99)", 0.1, 1e-10);
}

TEST(FinancialArgumentRules, DecliningBalance) {
    expect_cells_show({
        // An asset that cost nothing depreciates nothing.
        {"DB(0, 0, 6, 2, 7)", "Float:0"},
        {"DB(0, 100, 6, 1)", "Float:0"},
        // Months and life are rounded to whole numbers.
        {"DB(1000000, 100000, 6, 1, 6.5)", show("DB(1000000, 100000, 6, 1, 7)")},
        {"DB(1000000, 100000, 6, 1, 7.4)", show("DB(1000000, 100000, 6, 1, 7)")},
        {"DB(1000000, 100000, 5.5, 3, 7)", show("DB(1000000, 100000, 6, 3, 7)")},
        {"DB(1000000, 100000, 6.4, 7, 7)", show("DB(1000000, 100000, 6, 7, 7)")},
        {"DB(1000000, 100000, 6, 1, 12.4)", show("DB(1000000, 100000, 6, 1, 12)")},
        {"DB(1000000, 100000, 6, 1, 12.5)", "Error:#NUM!"},
        {"DB(1000000, 100000, 6, 1, 0.4)", "Error:#NUM!"},
        {"DB(1000000, 100000, 0.4, 1)", "Error:#NUM!"},
    });
}

TEST(FinancialArgumentRules, TreasuryBillsAndDiscountBasis) {
    expect_cells_show({
        // The dates are cut to whole days: 62 days from 31 March to 1 June 2008.
        {"TBILLPRICE(39538.9, 39600.2, 0.09)", "Float:98.45"},
        {"TBILLEQ(39538.9, 39600.2, 0.0914)", show("TBILLEQ(39538, 39600, 0.0914)")},
        {"TBILLYIELD(39538.9, 39600.2, 98.45)", show("TBILLYIELD(39538, 39600, 98.45)")},
        // A discount of 100% or more is computed while the price stays above 0.
        {"TBILLPRICE(39538, 39568, 1.5)", "Float:87.5"},
        {"TBILLPRICE(39538, 39600, 13)", "Error:#NUM!"},
        {"TBILLEQ(39538, 39600, 6)", "Error:#NUM!"},
        {"TBILLPRICE(39538, 39538.9, 0.05)", "Error:#NUM!"},
        // The basis of the discounted securities is cut to a whole number.
        {"DISC(39493, 39583, 97.975, 100, 2.9)", show("DISC(39493, 39583, 97.975, 100, 2)")},
        {"DISC(39493, 39583, 97.975, 100, 0.5)", show("DISC(39493, 39583, 97.975, 100, 0)")},
        {"PRICEDISC(39494, 39508, 0.0525, 100, 2.5)", show("PRICEDISC(39494, 39508, 0.0525, 100, 2)")},
        {"DISC(39493, 39583, 97.975, 100, 5.5)", "Error:#NUM!"},
    });
    expect_float("TBILLEQ(39538, 39568, 1.5)", 365 * 1.5 / (360 - 30 * 1.5), 1e-14);
    expect_float("TBILLPRICE(39538.9, 39539.2, 0.09)", 100 * (1 - 0.09 / 360), 1e-14);
}

// ACCRINT over quasi-coupon periods: 1 December 2020 to 1 December 2021 under actual/360 and
// 30/360, a coupon of 3.75 (7.5% on 100, twice a year).
TEST(FinancialArgumentRules, AccruedInterest) {
    expect_floats({
        // The period holding settlement (1 December 2020 to 1 June 2021) has accrued its 180
        // nominal days less the 92 actual days from 1 March to 1 June.
        {"ACCRINT(DATE(2020,12,1), DATE(2021,12,1), DATE(2021,3,1), 0.075, 100, 2, 2, TRUE)", 3.75 * 88 / 180},
        {"ACCRINT(DATE(2020,12,1), DATE(2021,12,1), DATE(2021,3,1), 0.075, 100, 2, 2, TRUE)", 1.8333, 1e-4},
        {"ACCRINT(DATE(2020,12,1), DATE(2021,12,1), DATE(2021,3,1), 0.075, 100, 2, 2)", 3.75 * 88 / 180},
        // Two whole periods, then 88 of the third's 180 days.
        {"ACCRINT(DATE(2020,12,1), DATE(2021,12,1), DATE(2022,3,1), 0.075, 100, 2, 2)", 3.75 * (2 + 88.0 / 180)},
        // Issue within the period: its days to the period's end less settlement's (146 - 120 of
        // 30/360 from 5 April and 1 May 2008 to 31 August).
        {"ACCRINT(DATE(2008,4,5), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 0, TRUE)", 50 * 26 / 180.0},
        // calc_method FALSE with settlement before the first interest date and issue on its
        // schedule: the same as TRUE.
        {"ACCRINT(DATE(2020,12,1), DATE(2021,12,1), DATE(2021,3,1), 0.075, 100, 2, 2, FALSE)", 3.75 * 88 / 180},
        // FALSE with settlement after the first interest date: the basis's days from issue.
        {"ACCRINT(DATE(2021,6,1), DATE(2021,12,1), DATE(2022,3,1), 0.025, 5000, 2, 0, FALSE)", 93.75},
        {"ACCRINT(DATE(2021,6,1), DATE(2021,12,1), DATE(2022,3,1), 0.025, 5000, 2, 2, FALSE)", 62.5 * 273 / 180},
        // FALSE with issue off the schedule (5 March 2008; the quasi-coupon date is 29
        // February): 56 days of 30/360 from issue.
        {"ACCRINT(DATE(2008,3,5), DATE(2008,8,31), DATE(2008,5,1), 0.1, 1000, 2, 0, FALSE)", 50 * 56 / 180.0},
    });
    expect_float("ACCRINT(DATE(2021,6,1), DATE(2021,12,1), DATE(2022,3,1), 0.025, 5000, 2, 0, TRUE)",
                 62.5 * (1 + (180 - 90) / 180.0));
}

TEST(FinancialArgumentRules, DatedFlows) {
    // -1000 on 1 January 2008, 300 thirty days on, 800 a year on.
    const Cells cells = {
        {"A1", Variant::integer(-1000)},  {"A2", Variant::integer(300)},     {"A3", Variant::integer(800)},
        {"B1", Variant::float_(39448.7)}, {"B2", Variant::float_(39478.2)},  {"B3", Variant::float_(39813.9)},
        {"C1", Variant::integer(39448)},  {"C2", Variant::integer(39478)},   {"C3", Variant::integer(39813)},
        {"D1", Variant::integer(-1000)},  {"D3", Variant::integer(800)},     {"E1", Variant::integer(-1000)},
        {"E2", Variant::boolean(true)},   {"E3", Variant::integer(800)},     {"F1", Variant::integer(-1000)},
        {"F2", Variant::str("300")},      {"F3", Variant::integer(800)},     {"G1", Variant::integer(-1000)},
        {"G2", Variant::error(ExcelError::DivZero)}, {"G3", Variant::integer(800)}, {"H1", Variant::integer(39448)},
        {"H2", Variant::integer(-5)},     {"H3", Variant::integer(39813)},
    };
    // Dates are cut to whole days.
    EXPECT_EQ(show("XNPV(0.09, A1:A3, B1:B3)", cells), show("XNPV(0.09, A1:A3, C1:C3)", cells));
    EXPECT_EQ(show("XIRR(A1:A3, B1:B3)", cells), show("XIRR(A1:A3, C1:C3)", cells));
    expect_float("XNPV(0.09, A1:A3, B1:B3)", -1000 + 300 / std::pow(1.09, 30 / 365.0) + 800 / std::pow(1.09, 365 / 365.0),
                 1e-14, cells);
    expect_cells_show(
        {
            // A blank, a logical value or a text among the values.
            {"XNPV(0.09, D1:D3, C1:C3)", "Error:#NUM!"},
            {"XNPV(0.09, E1:E3, C1:C3)", "Error:#NUM!"},
            {"XNPV(0.09, F1:F3, C1:C3)", "Error:#NUM!"},
            {"XIRR(D1:D3, C1:C3)", "Error:#VALUE!"},
            {"XIRR(E1:E3, C1:C3)", "Error:#VALUE!"},
            {"XIRR(F1:F3, C1:C3)", "Error:#VALUE!"},
            // An error value among the values or the dates is the result.
            {"XNPV(0.09, G1:G3, C1:C3)", "Error:#DIV/0!"},
            {"XIRR(G1:G3, C1:C3)", "Error:#DIV/0!"},
            {"XNPV(0.09, A1:A3, {39448, #N/A, 39813})", "Error:#N/A"},
            // A negative date or rate.
            {"XNPV(0.09, A1:A3, H1:H3)", "Error:#NUM!"},
            {"XIRR(A1:A3, H1:H3)", "Error:#NUM!"},
            {"XNPV(-0.01, A1:A3, C1:C3)", "Error:#NUM!"},
        },
        cells);
}

TEST(FinancialArgumentRules, CouponSchedules) {
    // An annual bond settled on a coupon date under actual/360 is a whole period (360 days)
    // from its next coupon: ten coupons of 4 and a redemption of 155 at 5%.
    double annual = 155 / std::pow(1.05, 10);
    for (int k = 1; k <= 10; ++k) annual += 4 / std::pow(1.05, k);
    expect_float("PRICE(DATE(2020,3,1), DATE(2030,3,1), 0.04, 0.05, 155, 1, 2)", annual, 1e-13);
    expect_float("PRICE(DATE(2020,3,1), DATE(2030,3,1), 0.04, 0.05, 155, 1, 2)", 126.0435, 1e-6);
    expect_float("YIELD(DATE(2020,3,1), DATE(2030,3,1), 0.04, " + std::to_string(annual) + ", 155, 1, 2)", 0.05, 1e-6);
    // Mid-period the next coupon is 360 days after the previous one, less the 92 accrued.
    const double x = (360 - 92) / 360.0;
    double mid = 155 / std::pow(1.05, 9 + x);
    for (int k = 1; k <= 10; ++k) mid += 4 / std::pow(1.05, k - 1 + x);
    expect_float("PRICE(DATE(2020,6,1), DATE(2030,3,1), 0.04, 0.05, 155, 1, 2)", mid - 4 * 92 / 360.0, 1e-13);

    // An odd last period after 30 June 2021, the last day of its month: its quasi-coupon dates
    // are month ends, 31 December 2021 (184 days on) and 30 June 2022 (181 more). Settlement 15
    // September 2021, maturity 15 March 2022, actual/actual.
    const double dc = 1 + 74 / 181.0, a = 77 / 184.0, dsc = 107 / 184.0 + 74 / 181.0;
    expect_float("ODDLPRICE(44454, 44635, 44377, 0.08, 0.06, 100, 2, 1)", (100 + 4 * dc) / (1 + dsc * 0.03) - 4 * a,
                 1e-13);
    // An odd first period up to 30 June 2021: the quasi-coupon period before it starts on 31
    // December 2020 (181 days); issue 15 February, settlement 1 March 2021, ten coupons after
    // the first up to maturity on 30 June 2026.
    const double nl = 181, first_share = 135 / nl, accrued = 14 / nl, to_first = 121 / nl;
    double odd = 4 * first_share / std::pow(1.03, to_first) + 100 / std::pow(1.03, to_first + 10);
    for (int k = 1; k <= 10; ++k) odd += 4 / std::pow(1.03, to_first + k);
    expect_float("ODDFPRICE(44256, 46203, 44242, 44377, 0.08, 0.06, 100, 2, 1)", odd - 4 * accrued, 1e-13);
}

}  // namespace
}  // namespace korvane::formula::financial_test
