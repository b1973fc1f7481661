// The coupon calendar and the coupon functions.
#include "financial_test_support.hpp"

namespace korvane::formula::financial_test {
namespace {

// Serials: 1 January 2021, 28 February 2021, 10 March 2021, 28 August 2021, 31 August 2021.
constexpr const char* kJan1 = "44197";
constexpr const char* kMar10 = "44265";
constexpr const char* kAug28 = "44436";
constexpr const char* kAug31 = "44439";

std::string call(const char* fn, const std::string& args) { return std::string(fn) + "(" + args + ")"; }

TEST(FinancialCoupons, CountAndArgumentMessages) {
    for (const char* fn : {"COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPPCD", "COUPNUM"}) {
        EXPECT_EQ(show(call(fn, "1, 2")), "!" + std::string(fn) + " requires 3 or 4 arguments");
        EXPECT_EQ(show(call(fn, "1, 2, 3, 4, 5")), "!" + std::string(fn) + " requires 3 or 4 arguments");
        const std::string invalid = std::string(fn) + ": invalid settlement, maturity, frequency, or basis";
        for (const char* args : {"44197.5, 44439, 2", "44197, 44439.5, 2", "44197, 44439, 3", "44197, 44439, 2.5",
                                 "44197, 44439, 2, 5", "44197, 44439, 2, 1.5", "44439, 44439, 2",
                                 "44439, 44197, 2"})
            expect_failure(call(fn, args), invalid, ExcelError::Num);
        // A failing argument's own text comes first.
        EXPECT_EQ(show(call(fn, "44197, \"x\", 1/0")), "!Cannot convert 'x' to a number");
    }
    EXPECT_EQ(show("COUPNUM(44197, 44439, 4.0, 4.0)"), "Integer:3");
}

TEST(FinancialCoupons, KindsAndPeriodAroundSettlement) {
    expect_shows({
        // Maturity 31 August 2021: stepping back clamps to 28 February 2021, and the clamped day
        // stays: 28 August 2020.
        {call("COUPPCD", std::string(kJan1) + ", " + kAug31 + ", 2"), "Date:2020-08-28"},
        {call("COUPNCD", std::string(kJan1) + ", " + kAug31 + ", 2"), "Date:2021-02-28"},
        {call("COUPNUM", std::string(kJan1) + ", " + kAug31 + ", 2"), "Integer:2"},
        {call("COUPDAYBS", std::string(kJan1) + ", " + kAug31 + ", 2, 1"), "Float:126"},
        {call("COUPDAYSNC", std::string(kJan1) + ", " + kAug31 + ", 2, 1"), "Float:58"},
        // The period's actual days under actual/actual; a fixed 360 / frequency under actual/360
        // and 30/360, 365 / frequency under actual/365.
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 1"), "Float:184"},
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 2"), "Float:180"},
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 3"), "Float:182.5"},
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 0"), "Float:180"},
        {"COUPDAYS(DATE(2020,1,1), DATE(2021,1,1), 1, 2)", "Float:360"},
        {"COUPDAYS(DATE(2020,1,1), DATE(2021,1,1), 1, 3)", "Float:365"},
        // A settlement on a coupon date is its own previous coupon date.
        {"COUPPCD(44255, 44436, 2)", "Date:2021-02-28"},
        {"COUPDAYBS(44255, 44436, 2)", "Float:0"},
        // Also under US 30/360, which counts a start on the last day of February as the 30th:
        // a date to itself is no days, and the days to the next coupon are the whole period.
        {"COUPDAYBS(44255, 44436, 2, 0)", "Float:0"},
        {"COUPDAYSNC(44255, 44436, 2, 0)", "Float:180"},
        {"COUPNCD(44255, 44436, 2)", "Date:2021-08-28"},
        // From the last day of a common February: US 30/360 counts it as day 30, European
        // does not.
        {call("COUPDAYBS", std::string(kMar10) + ", " + kAug28 + ", 2, 0"), "Float:10"},
        {call("COUPDAYBS", std::string(kMar10) + ", " + kAug28 + ", 2, 4"), "Float:12"},
        {call("COUPDAYBS", std::string(kMar10) + ", " + kAug28 + ", 2, 1"), "Float:10"},
    });
}

// Every coupon function under every basis: the published example (25 January to 15 November
// 2011, half-yearly), a yearly coupon over the leap year 2020, and quarterly coupons from the
// last day of a common February. COUPDAYBS counts the basis's days from the previous coupon
// date; COUPDAYS is the period's actual days under actual/actual and 360 or 365 / frequency
// under the others; COUPDAYSNC counts actual days under bases 1 to 3 and, under 30/360, what
// the period leaves after COUPDAYBS. The dates and the count do not depend on the basis.
TEST(FinancialCoupons, EveryFunctionUnderEveryBasis) {
    struct Row {
        const char* args;
        double daybs, days, daysnc;
        const char* ncd;
        const char* pcd;
        int64_t num;
    };
    const Row rows[] = {
        {"40568, 40862, 2, 0", 70.0, 180.0, 110.0, "2011-05-15", "2010-11-15", 2},
        {"40568, 40862, 2, 1", 71.0, 181.0, 110.0, "2011-05-15", "2010-11-15", 2},
        {"40568, 40862, 2, 2", 71.0, 180.0, 110.0, "2011-05-15", "2010-11-15", 2},
        {"40568, 40862, 2, 3", 71.0, 182.5, 110.0, "2011-05-15", "2010-11-15", 2},
        {"40568, 40862, 2, 4", 70.0, 180.0, 110.0, "2011-05-15", "2010-11-15", 2},
        {"43905, 44197, 1, 0", 74.0, 360.0, 286.0, "2021-01-01", "2020-01-01", 1},
        {"43905, 44197, 1, 1", 74.0, 366.0, 292.0, "2021-01-01", "2020-01-01", 1},
        {"43905, 44197, 1, 2", 74.0, 360.0, 292.0, "2021-01-01", "2020-01-01", 1},
        {"43905, 44197, 1, 3", 74.0, 365.0, 292.0, "2021-01-01", "2020-01-01", 1},
        {"43905, 44197, 1, 4", 74.0, 360.0, 286.0, "2021-01-01", "2020-01-01", 1},
        {"44265, 45532, 4, 0", 10.0, 90.0, 80.0, "2021-05-28", "2021-02-28", 14},
        {"44265, 45532, 4, 1", 10.0, 89.0, 79.0, "2021-05-28", "2021-02-28", 14},
        {"44265, 45532, 4, 2", 10.0, 90.0, 79.0, "2021-05-28", "2021-02-28", 14},
        {"44265, 45532, 4, 3", 10.0, 91.25, 79.0, "2021-05-28", "2021-02-28", 14},
        {"44265, 45532, 4, 4", 12.0, 90.0, 78.0, "2021-05-28", "2021-02-28", 14},
    };
    for (const Row& r : rows) {
        const std::string args = r.args;
        EXPECT_EQ(float_of(call("COUPDAYBS", args)), r.daybs) << args;
        EXPECT_EQ(float_of(call("COUPDAYS", args)), r.days) << args;
        EXPECT_EQ(float_of(call("COUPDAYSNC", args)), r.daysnc) << args;
        EXPECT_EQ(show(call("COUPNCD", args)), std::string("Date:") + r.ncd) << args;
        EXPECT_EQ(show(call("COUPPCD", args)), std::string("Date:") + r.pcd) << args;
        EXPECT_EQ(show(call("COUPNUM", args)), "Integer:" + std::to_string(r.num)) << args;
    }
}

// Schedules stay on the calendar (1 January 1900 to 31 December 9999): a date outside it, or a
// step back out of it, is #NUM!, and no walk outlasts the calendar's span.
TEST(FinancialCoupons, SchedulesStayOnTheCalendar) {
    expect_shows({
        // 1 February 1900 to 15 June 1900: the period before the settlement starts in 1899.
        {"COUPNCD(32, 167, 2)", "Error:#NUM!"},
        {"COUPPCD(32, 167, 2)", "Error:#NUM!"},
        {"COUPNCD(0, 167, 2)", "Error:#NUM!"},
        {"COUPNUM(44197, 1E12, 2)", "Error:#NUM!"},
        {"COUPNCD(-5, 44197, 2)", "Error:#NUM!"},
        // The last period of 9999: the step past maturity leaves the calendar and ends the walk.
        {"COUPNUM(2958101, 2958465, 2)", "Integer:2"},
        {"COUPNCD(2958101, 2958465, 2)", "Date:9999-06-30"},
        // At most 10,000 coupon dates: quarterly over the whole calendar is too many, yearly is not.
        {"COUPNUM(367, 2958465, 4)", "Error:#NUM!"},
        {"COUPNUM(367, 2958465, 1)", "Integer:8099"},
    });
}

}  // namespace
}  // namespace korvane::formula::financial_test
