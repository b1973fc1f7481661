// NPV, XNPV, IRR, MIRR and XIRR.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

// The example flows of a dated investment: values in A1:A5, serials in B1:B5, the same dates
// as Date values in C1:C5, and one text date in D1:D5.
Cells dated_flows() {
    const double values[] = {-10000, 2750, 4250, 3250, 2750};
    const int64_t dates[] = {39448, 39508, 39751, 39859, 39904};
    Cells cells;
    static const char* a[] = {"A1", "A2", "A3", "A4", "A5"};
    static const char* b[] = {"B1", "B2", "B3", "B4", "B5"};
    static const char* c[] = {"C1", "C2", "C3", "C4", "C5"};
    static const char* d[] = {"D1", "D2", "D3", "D4", "D5"};
    for (int i = 0; i < 5; ++i) {
        cells.push_back({a[i], Variant::integer(int64_t(values[i]))});
        cells.push_back({b[i], Variant::integer(dates[i])});
        cells.push_back({c[i], Variant::date(dates[i])});
        cells.push_back({d[i], i == 2 ? Variant::str("2008-10-30") : Variant::integer(dates[i])});
    }
    return cells;
}

TEST(FinancialCashFlows, CountMessages) {
    expect_shows({
        {"NPV(0.1)", "!NPV requires at least 2 arguments"},
        {"XNPV(0.1, 1)", "!XNPV requires 3 arguments"},
        {"IRR()", "!IRR requires 1 to 2 arguments"},
        {"IRR(1, 2, 3)", "!IRR requires 1 to 2 arguments"},
        {"MIRR(1, 2)", "!MIRR requires 3 arguments"},
        {"XIRR(1)", "!XIRR requires 2 to 3 arguments"},
        {"XIRR(1, 2, 3, 4)", "!XIRR requires 2 to 3 arguments"},
    });
}

TEST(FinancialCashFlows, NetPresentValue) {
    expect_floats({
        {"NPV(0.1, 100, \"5\", TRUE)", 100 / 1.1, 1e-15},  // only the number counts
        {"NPV(0.1, 110)", 100, 1e-15},                    // the first flow is discounted once
        {"NPV(0.1, {-100, 50}, 60)", -100 / 1.1 + 50 / 1.21 + 60 / 1.331, 1e-14},
    });
    // No number at all: the sum's starting value, -0.
    EXPECT_EQ(show("NPV(0.1, \"x\")"), "Float:-0");
    // Only numbers count, but an error value among a range's or an array's cells is the result.
    EXPECT_EQ(show("NPV(0.1, A1:A2, 110)", {{"A1", Variant::error(ExcelError::NA)}}), "Error:#N/A");
    EXPECT_EQ(show("NPV(0.1, {1, #N/A}, 110)"), "Error:#N/A");
}

TEST(FinancialCashFlows, AnArgumentThatIsAnErrorIsTheResult) {
    // A reference deleted by an edit (#REF!), a failing call or a name whose cells were deleted
    // gives its error, where it was skipped (NPV of a deleted column of flows was -0).
    const Cells cells = dated_flows();
    expect_shows({
        {"NPV(0.1, #REF!)", "Error:#REF!"},
        {"NPV(0.1, #N/A, 110)", "Error:#N/A"},
        {"NPV(0.1, 110, 1/0)", "Error:#DIV/0!"},
        {"IRR(#REF!)", "Error:#REF!"},
        {"IRR(#REF!, 0.1)", "Error:#REF!"},
        {"MIRR(#REF!, 0.1, 0.12)", "Error:#REF!"},
        {"XNPV(0.09, #REF!, B1:B5)", "Error:#REF!"},
        {"XNPV(0.09, A1:A5, NA())", "Error:#N/A"},
        {"XIRR(#REF!, B1:B5)", "Error:#REF!"},
        {"XIRR(A1:A5, #REF!)", "Error:#REF!"},
        {"IFERROR(NPV(0.1, #REF!), \"gone\")", "Str:gone"},
    },
                 cells);
}

TEST(FinancialCashFlows, InternalRates) {
    expect_float("IRR({-100, 110})", 0.1, 1e-10);
    expect_float("IRR(A1:A5)", 0.1, 1e-10, {{"A1", Variant::integer(-100)}, {"A2", Variant::str("x")},
                                               {"A3", Variant::boolean(true)}, {"A5", Variant::integer(110)}});
    expect_float("MIRR({-100, 50, 60}, 0.1, 0.12)", 0.07703296142690075, 1e-13);
    expect_shows({
        {"IRR({100, 110})", "Error:#NUM!"},  // no sign change: no rate makes it 0
        {"IRR({0, 0})", "Error:#NUM!"},      // every rate does
        // No number in the list: #NUM! before the guess is read.
        {"IRR(A1:A2, 1/0)", "Error:#NUM!"},
        {"MIRR({100, 50}, 0.1, 0.12)", "Error:#DIV/0!"},
        {"MIRR({-100, -50}, 0.1, 0.12)", "Float:-1"},  // nothing comes back
        {"MIRR({-100}, 1/0, 0.12)", "Error:#NUM!"},
    });
}

TEST(FinancialCashFlows, DatedFlows) {
    const Cells cells = dated_flows();
    expect_float("XNPV(0.09, A1:A5, B1:B5)", 2086.647602031535, 1e-12, cells);
    expect_float("XIRR(A1:A5, B1:B5)", 0.37336253351883136, 1e-9, cells);
    expect_shows({
        // Lists of different lengths are #NUM!; a date that is no number #VALUE!.
        {"XNPV(0.09, A1:A5, B1:B4)", "Error:#NUM!"},
        {"XNPV(0.09, A1:A5, D1:D5)", "Error:#VALUE!"},  // a text date
        {"XIRR(A1:A4, B1:B5)", "Error:#NUM!"},
        {"XIRR({-100, 110}, {\"a\", 365})", "Error:#VALUE!"},  // the first date is not a number
        {"XIRR({\"x\", TRUE}, {0, 365})", "Error:#VALUE!"},  // no pair of numbers left
    },
                 cells);
    // Dates made by DATE, EDATE or EOMONTH are Date values: they count as their serials.
    EXPECT_EQ(show("XNPV(0.09, A1:A5, C1:C5)", cells), show("XNPV(0.09, A1:A5, B1:B5)", cells));
    EXPECT_EQ(show("XIRR(A1:A5, C1:C5)", cells), show("XIRR(A1:A5, B1:B5)", cells));
    // A text date is no date to XIRR either.
    EXPECT_EQ(show("XIRR(A1:A5, D1:D5)", cells), "Error:#VALUE!");
    // The guess defaults to 0.1.
    EXPECT_EQ(show("XIRR(A1:A5, B1:B5)", cells), show("XIRR(A1:A5, B1:B5, 0.1)", cells));
    // Series that lose money: the first Newton step from the guess overshoots below -1, where
    // fractional powers are NaN; the step is shortened and the rate found (they gave #NUM!).
    expect_float("XIRR({-2159.95, 257.67, 349.26, 254.02}, {47107, 47237, 47471, 48850})", -0.2974605142073911, 1e-12);
    expect_float("XIRR({-1345.4, 131.73, 620.38}, {41518, 41607, 43110}, 0.5)", -0.14179327570660488, 1e-12);
    // Series whose rate would be -100% (no double above -1 makes them 0): the shortened steps
    // creep towards -1, which is no root: #NUM! (they gave -0.99999999994).
    expect_shows({
        {"XIRR({4.157151, -0.000576}, {39448, 39524})", "Error:#NUM!"},
        {"XIRR({206.011148, -0.001345}, {39448, 39492})", "Error:#NUM!"},
        {"XIRR({-59.6144, 0.002032}, {39448, 39526})", "Error:#NUM!"},
        {"XIRR({100, 200}, {39448, 39508})", "Error:#NUM!"},
    });
}

// A guess far from the rate: Newton's steps from it run away, and the rate is found by halving
// the bracket nearest the guess. The published examples: -2.1% and 8.7% for the first five and
// six flows, -44.4% for the first three; 37.34% for the dated series.
TEST(FinancialCashFlows, RatesFromAFarGuess) {
    const Cells cells = dated_flows();
    const double irr6 = float_of("IRR({-70000, 12000, 15000, 18000, 21000, 26000})");
    const double irr5 = float_of("IRR({-70000, 12000, 15000, 18000, 21000})");
    const double irr3 = float_of("IRR({-70000, 12000, 15000}, -0.1)");
    EXPECT_NEAR(irr6, 0.0866309480365316, 1e-12);
    EXPECT_NEAR(irr5, -0.021244848273410943, 1e-12);
    EXPECT_NEAR(irr3, -0.44350694133474056, 1e-12);
    const double xirr = float_of("XIRR(A1:A5, B1:B5)", cells);
    EXPECT_NEAR(xirr, 0.37336253351883136, 1e-9);
    for (const char* guess : {"17", "-0.99", "1000", "5"}) {
        const std::string g = guess;
        EXPECT_NEAR(float_of("IRR({-70000, 12000, 15000, 18000, 21000, 26000}, " + g + ")"), irr6, 1e-10) << g;
        EXPECT_NEAR(float_of("IRR({-70000, 12000, 15000, 18000, 21000}, " + g + ")"), irr5, 1e-10) << g;
        EXPECT_NEAR(float_of("IRR({-70000, 12000, 15000}, " + g + ")"), irr3, 1e-10) << g;
        EXPECT_NEAR(float_of("XIRR(A1:A5, B1:B5, " + g + ")", cells), xirr, 1e-10) << g;
    }
}

}  // namespace
}  // namespace korvane::formula::financial_test
