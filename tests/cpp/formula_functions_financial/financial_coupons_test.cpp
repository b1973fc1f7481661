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
        // Actual days under bases 1 to 3 alike; 30/360 under 0 and 4.
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 2"), "Float:184"},
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 3"), "Float:184"},
        {call("COUPDAYS", std::string(kJan1) + ", " + kAug31 + ", 2, 0"), "Float:180"},
        // A settlement on a coupon date is its own previous coupon date.
        {"COUPPCD(44255, 44436, 2)", "Date:2021-02-28"},
        {"COUPDAYBS(44255, 44436, 2)", "Float:0"},
        // Also under US 30/360, which counts a start on the last day of February as the 30th:
        // a date to itself is no days.
        {"COUPDAYBS(44255, 44436, 2, 0)", "Float:0"},
        {"COUPDAYSNC(44255, 44436, 2, 0)", "Float:178"},
        {"COUPNCD(44255, 44436, 2)", "Date:2021-08-28"},
        // From the last day of a common February: US 30/360 counts it as day 30, European
        // does not.
        {call("COUPDAYBS", std::string(kMar10) + ", " + kAug28 + ", 2, 0"), "Float:10"},
        {call("COUPDAYBS", std::string(kMar10) + ", " + kAug28 + ", 2, 4"), "Float:12"},
        {call("COUPDAYBS", std::string(kMar10) + ", " + kAug28 + ", 2, 1"), "Float:10"},
    });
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
