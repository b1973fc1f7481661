// The date serial core: the calendar (date_to_serial against the reader's ymd_to_serial and
// serial_to_ymd), DATE's normalisation, the date parts, month shifts, the clock and the time
// of day.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "formula/functions/datetime_core.hpp"
#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using functions::date_to_serial;
using functions::days360_serial;
using types::ExcelError;

TEST(DateCalendar, OneCalendarForEveryRealDate) {
    // 1 January 1900 to 31 December 9999: the formula calendar, the reader's and the walk back
    // from serials agree on every day.
    int64_t expected = 1;
    for (int32_t y = 1900; y <= 9999; ++y) {
        for (uint32_t m = 1; m <= 12; ++m) {
            const uint32_t len = functions::days_in_month(y, m);
            for (uint32_t d = 1; d <= len; ++d) {
                const int64_t s = date_to_serial(y, m, d);
                ASSERT_EQ(s, expected) << y << "-" << m << "-" << d;
                ASSERT_EQ(s, types::ymd_to_serial(y, m, d)) << y << "-" << m << "-" << d;
                ASSERT_EQ(types::serial_to_ymd(s), (types::Ymd{y, m, d})) << s;
                expected += (y == 1900 && m == 2 && d == 28) ? 2 : 1;  // serial 60 is skipped
            }
        }
    }
    EXPECT_EQ(expected - 1, 2958465);
    // ... by the real calendar; the serials' own 29 February 1900 is serial 60 both ways.
    EXPECT_EQ(date_to_serial(1900, 2, 29), 60);
    EXPECT_EQ(types::serial_to_ymd(60), (types::Ymd{1900, 2, 29}));
}

TEST(DateCalendar, NineteenHundredRulesAndOverlongComponents) {
    struct Row {
        int32_t y;
        uint32_t m, d;
        int64_t serial;
    };
    for (const Row& r : std::initializer_list<Row>{
             {1900, 1, 1, 1},
             {1900, 2, 28, 59},
             {1900, 2, 29, 60},  // the phantom day
             {1900, 3, 1, 61},
             {1900, 1, 0, 0},
             {1900, 0, 5, 5},           // month 0 adds nothing
             {1900, 2, 30, 61},         // 30 February runs on past the phantom 29th
             {1901, 1, 1, 367},
             {1970, 1, 1, 25569},
             {2021, 1, 400, 44596},     // a day beyond the month runs on (4 February 2022)
             {2021, 14, 1, 44562},      // a month above 12 adds the whole year: 1 January 2022
             {2021, 13, 1, 44562},
             {1899, 12, 31, 0},         // earlier years: the same scale, proleptic
             {9999, 12, 31, 2958465},
             {10000, 1, 1, 2958466},    // later years follow without a loop
         })
        EXPECT_EQ(date_to_serial(r.y, r.m, r.d), r.serial) << r.y << "-" << r.m << "-" << r.d;
    // Extreme inputs stay defined.
    EXPECT_GT(date_to_serial(INT32_MAX, UINT32_MAX, UINT32_MAX), 0);
    EXPECT_LT(date_to_serial(INT32_MIN, 1, 1), 0);
}

TEST(DateCalendar, MonthLengthsAndLeapRule) {
    for (auto [y, leap] : std::initializer_list<std::pair<int, bool>>{{1900, false}, {2000, true}, {2020, true}, {2021, false}, {2100, false}, {2400, true}})
        EXPECT_EQ(functions::is_leap_year(y), leap) << y;
    EXPECT_EQ(functions::days_in_month(2020, 2), 29u);
    EXPECT_EQ(functions::days_in_month(1900, 2), 28u);
    EXPECT_EQ(functions::days_in_month(2021, 4), 30u);
    EXPECT_EQ(functions::days_in_month(2021, 13), 0u);
}

TEST(DateFunction, NormalisesComponents) {
    CellMap cells = make_cells({{"A1", E(ExcelError::NA)}});
    expect_cases(
        {
            {"=DATE(1900, 2, 29)", "Date(60)"},
            {"=DATE(1900, 3, 1)", "Date(61)"},
            {"=DATE(1900, 2, 28)", "Date(59)"},
            {"=DATE(1900, 1, 1)", "Date(1)"},
            {"=DATE(1900, 1, 0)", "E#NUM!"},
            {"=DATE(2021, 14, 1)", D(2022, 2, 1)},
            {"=DATE(2021, 0, 1)", D(2020, 12, 1)},
            {"=DATE(2021, -1, 1)", D(2020, 11, 1)},
            {"=DATE(2021, 1.9, 15.7)", D(2021, 1, 15)},
            {"=DATE(2021, 3, 0)", D(2021, 2, 28)},
            {"=DATE(2021, 3, -30)", D(2021, 1, 29)},
            {"=DATE(121, 1, 1)", D(2021, 1, 1)},
            {"=DATE(0, 1, 1)", "Date(1)"},
            {"=DATE(1899, 12, 31)", D(3799, 12, 31)},
            {"=DATE(9999, 12, 31)", "Date(2958465)"},
            {"=DATE(9999, 13, 1)", "E#NUM!"},
            {"=DATE(10000, 1, 1)", "E#NUM!"},
            {"=DATE(-1, 1, 1)", "E#NUM!"},
            {"=DATE(1900, -1E300, 1)", "E#NUM!"},
            {"=DATE(2021, 1, 1E19)", "!DATE: serial overflow"},
            {"=DATE(2021, 1, -1E19)", "!DATE: serial overflow"},
            {"=DATE(\"x\", 1, 1)", "!Cannot convert 'x' to a number"},
            {"=DATE(A1, \"x\", 1)", "!#N/A"},  // arguments are read left to right
            {"=DATE(2021, 1)", "!DATE requires 3 arguments"},
        },
        cells);
    // The overflow shows as #NUM! in a recalculated cell.
    auto overflow = run("=DATE(2021, 1, 1E19)", {});
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().code, FailureCode::Worksheet);
    EXPECT_EQ(overflow.error().detail, static_cast<int32_t>(ExcelError::Num));
    // Non-finite components are #VALUE!.
    auto inf = functions::normalize_date_components(INFINITY, 1, 1);
    ASSERT_TRUE(inf.has_value());
    EXPECT_EQ(show(inf), "E#VALUE!");
    EXPECT_EQ(show(functions::normalize_date_components(2021, std::nan(""), 1)), "E#VALUE!");
}

TEST(DateParts, YearMonthDayDays) {
    expect_cases({
        {"=YEAR(0)", "I1900"},
        {"=MONTH(0)", "I1"},
        {"=DAY(0)", "I0"},
        {"=YEAR(60)", "I1900"},
        {"=MONTH(60)", "I2"},  // serial 60 is the phantom 29 February 1900
        {"=DAY(60)", "I29"},
        {"=DAY(DATE(1900, 2, 29))", "I29"},
        {"=DAY(61)", "I1"},
        {"=DAY(59)", "I28"},
        {"=YEAR(45000.9)", "I2023"},
        {"=MONTH(45000)", "I3"},
        {"=DAY(45000)", "I15"},
        {"=YEAR(2958465)", "I9999"},
        // A negative serial names no day, also one that a cut toward zero would take to 0.
        {"=DAY(-5)", "E#NUM!"},
        {"=MONTH(-5)", "E#NUM!"},
        {"=YEAR(-5)", "E#NUM!"},
        {"=YEAR(-0.5)", "E#NUM!"},
        {"=DAYS(-1, 10)", "E#NUM!"},
        {"=DAYS(10, -1)", "E#NUM!"},
        {"=DAYS(1, 10)", "I-9"},
        {"=DAYS(" + N(2021, 3, 15) + ", " + N(2021, 1, 1) + ")", "I73"},
        {"=DAYS(9.2E18, 0)", "I9200000000000000000"},
        {"=YEAR(\"2021-01-01\")", "I2021"},
        {"=YEAR()", "!YEAR requires 1 argument"},
        {"=MONTH(1, 2)", "!MONTH requires 1 argument"},
        {"=DAY(1, 2)", "!DAY requires 1 argument"},
        {"=DAYS(1)", "!DAYS requires 2 arguments"},
    });
}

// The rules spreadsheets apply to the date parts' and EOMONTH's arguments: a serial past 31
// December 9999 names no day, and EOMONTH takes no logical value for a number, written, from
// a cell or in an array.
TEST(DateParts, ArgumentRules) {
    const CellMap cells = make_cells({{"A1", B(true)}, {"A2", I(45000)}});
    expect_cases(
        {
            {"=DAY(2958465.9)", "I31"},
            {"=MONTH(2958465)", "I12"},
            {"=DAY(2958466)", "E#NUM!"},
            {"=MONTH(2958466)", "E#NUM!"},
            {"=YEAR(2958466)", "E#NUM!"},
            {"=YEAR(1E15)", "E#NUM!"},
            {"=EOMONTH(TRUE, 1)", "!Cannot convert 'TRUE' to a number"},
            {"=EOMONTH(A2, A1)", "!Cannot convert 'TRUE' to a number"},
            {"=EOMONTH(A2, FALSE)", "!Cannot convert 'FALSE' to a number"},
            {"=ISERROR(EOMONTH(A1, 0))", "B1"},
            {"=ERROR.TYPE(EOMONTH(A1, 0))", "I3"},
            {"=ERROR.TYPE(INDEX(EOMONTH(A2, {0, TRUE}), 1, 2))", "I3"},
            {"=INDEX(EOMONTH(A2, {0, TRUE}), 1, 1)", D(2023, 3, 31)},
        },
        cells);
}

TEST(DateParts, EdateAndEomonth) {
    expect_cases({
        {"=EDATE(" + N(2021, 1, 31) + ", 1)", D(2021, 2, 28)},
        {"=EDATE(" + N(2020, 2, 29) + ", 12)", D(2021, 2, 28)},
        {"=EDATE(" + N(2021, 3, 15) + ", -15)", D(2019, 12, 15)},
        {"=EDATE(" + N(2021, 3, 15) + ", 1.9)", D(2021, 4, 15)},
        {"=EDATE(" + N(2021, 3, 15) + ", -1.9)", D(2021, 2, 15)},
        // February 1900 has the serials' phantom 29th.
        {"=EDATE(60, 0)", "Date(60)"},
        {"=EDATE(60, 1)", D(1900, 3, 29)},
        {"=EDATE(31, 1)", "Date(60)"},
        {"=EDATE(-1, 1)", "E#NUM!"},
        {"=EDATE(1, -1)", "E#NUM!"},  // before 1900, as DATE refuses
        {"=EDATE(" + N(9999, 12, 1) + ", 1)", "E#NUM!"},
        {"=EDATE(1, 1E12)", "E#NUM!"},  // the month count saturates; the sum is formed in 64 bits
        {"=EDATE(2958465, -1E12)", "E#NUM!"},
        {"=EDATE(" + N(2021, 3, 15) + ", 95745)", D(9999, 12, 15)},
        {"=EOMONTH(" + N(2021, 1, 15) + ", 1)", D(2021, 2, 28)},
        {"=EOMONTH(15, 1)", "Date(60)"},
        {"=EOMONTH(15, 0)", "Date(31)"},
        {"=EOMONTH(" + N(2024, 1, 31) + ", 1)", D(2024, 2, 29)},
        {"=EOMONTH(" + N(2021, 3, 15) + ", -3)", D(2020, 12, 31)},
        {"=EOMONTH(1, -1)", "E#NUM!"},
        {"=EDATE(1)", "!EDATE requires 2 arguments"},
        {"=EOMONTH(1, 2, 3)", "!EOMONTH requires 2 arguments"},
    });
}

TEST(DateClock, TodayAndNowReadUtc) {
    const int64_t before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto today = run("=TODAY()", {});
    auto now = run("=NOW()", {});
    const int64_t after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(today.has_value() && today->is_date());
    ASSERT_TRUE(now.has_value() && now->is_float());
    EXPECT_GE(today->as_date(), before / 86400 + 25569);
    EXPECT_LE(today->as_date(), after / 86400 + 25569);
    EXPECT_GE(now->as_float(), static_cast<double>(before) / 86400 + 25569 - 1e-9);
    EXPECT_LE(now->as_float(), static_cast<double>(after) / 86400 + 25569 + 1e-9);
    expect_cases({{"=TODAY(1)", "!TODAY takes no arguments"}, {"=NOW(1)", "!NOW takes no arguments"}});
}

TEST(TimeOfDay, TimeAndItsParts) {
    CellMap cells = make_cells({{"A1", S("x")}});
    expect_cases(
        {
            {"=TIME(12, 0, 0)", "F0.5"},
            // Hours past a day wrap; a time before midnight or a part past 32,767 is #NUM!.
            {"=TIME(25, 0, 0)", "F0.041666666666666664"},
            {"=TIME(23, 59, 60)", "F0"},
            {"=TIME(0, 1500, 0)", "F0.041666666666666664"},
            {"=TIME(1, -30, 0)", "F0.020833333333333332"},
            {"=TIME(-6, 0, 0)", "E#NUM!"},
            {"=TIME(0, 0, -1)", "E#NUM!"},
            {"=TIME(32768, 0, 0)", "E#NUM!"},
            {"=TIME(32767, 0, 0)", "F0.2916666666666667"},
            // Each part is cut toward zero first.
            {"=TIME(0, 0, 1.5)", "F0.000011574074074074073"},
            {"=TIME(3.1, 20.7, 0.9)", "F0.1388888888888889"},  // 3:20:00
            {"=TIME(3.1, 20.7, 0.9) = TIME(3, 20, 0)", "B1"},
            {"=TIME(0, -0.5, 1)", "F0.000011574074074074073"},
            {"=HOUR(-0.25)", "E#NUM!"},  // a negative serial is no time
            {"=MINUTE(-1E-9)", "E#NUM!"},
            {"=SECOND(-1)", "E#NUM!"},
            {"=HOUR(1.75)", "I18"},
            {"=SECOND(TIME(0, 0, 11))", "I11"},  // a plain cut of 11/86400 x 86400 reads 10
            {"=MINUTE(TIME(0, 13, 0))", "I13"},
            {"=SECOND(0.50001)", "I1"},           // 12:00:00.864 reads as 12:00:01
            {"=MINUTE(0.5 + 59.6 / 86400)", "I1"},
            // Within half a second of midnight the day's last second stays: a time before
            // midnight never reads as the next day's 0:00.
            {"=HOUR(0.999999999988426)", "I23"},
            {"=MINUTE(0.999999999988426)", "I59"},
            {"=SECOND(0.999999999988426)", "I59"},
            {"=SECOND(0.9999999)", "I59"},
            {"=HOUR(45000.999999999)", "I23"},
            {"=HOUR(1)", "I0"},
            {"=HOUR(A1)", "!Cannot convert 'x' to a number"},
            {"=TIME(1, 2)", "!TIME requires 3 arguments"},
            {"=HOUR()", "!HOUR requires 1 argument"},
            {"=MINUTE(1, 2)", "!MINUTE requires 1 argument"},
            {"=SECOND(1, 2)", "!SECOND requires 1 argument"},
        },
        cells);
}

TEST(TimeOfDay, EveryWholeSecondReadsBack) {
    auto time = parser::parse("=TIME(A1, A2, A3)");
    auto hour = parser::parse("=HOUR(B1)");
    auto minute = parser::parse("=MINUTE(B1)");
    auto second = parser::parse("=SECOND(B1)");
    ASSERT_TRUE(time && hour && minute && second);
    CellMap cells;
    for (int64_t s = 0; s < 86400; ++s) {
        const int64_t h = s / 3600, m = s / 60 % 60, x = s % 60;
        cells[{1, 1}] = types::CellContent(I(h));
        cells[{2, 1}] = types::CellContent(I(m));
        cells[{3, 1}] = types::CellContent(I(x));
        auto t = eval::evaluate(*time, cells);
        ASSERT_TRUE(t.has_value());
        cells[{1, 2}] = types::CellContent(*t);
        ASSERT_EQ(show(eval::evaluate(*hour, cells)), "I" + std::to_string(h)) << s;
        ASSERT_EQ(show(eval::evaluate(*minute, cells)), "I" + std::to_string(m)) << s;
        ASSERT_EQ(show(eval::evaluate(*second, cells)), "I" + std::to_string(x)) << s;
    }
}

TEST(DayCount360, UsAndEuropeanForms) {
    struct Row {
        int64_t start, end;
        int64_t us, eu;
    };
    const auto s = [](int32_t y, uint32_t m, uint32_t d) { return types::ymd_to_serial(y, m, d); };
    for (const Row& r : std::initializer_list<Row>{
             {s(2021, 1, 31), s(2021, 3, 31), 60, 60},
             {s(2021, 1, 15), s(2021, 3, 31), 76, 75},
             {s(2021, 2, 28), s(2021, 3, 31), 30, 32},  // the last day of February counts as the 30th (US)
             {s(2021, 2, 28), s(2021, 2, 28), -2, 0},   // only the start moves
             {s(2020, 2, 29), s(2020, 3, 31), 30, 31},
             {s(2020, 2, 28), s(2020, 3, 31), 33, 32},  // not the last day in a leap year
             {s(2021, 3, 31), s(2021, 1, 31), -60, -60},  // never swapped
             {s(2020, 12, 31), s(2021, 12, 31), 360, 360},
             {0, 31, 31, 30},
         }) {
        EXPECT_EQ(days360_serial(r.start, r.end, false), r.us) << r.start << " " << r.end;
        EXPECT_EQ(days360_serial(r.start, r.end, true), r.eu) << r.start << " " << r.end;
    }
}

}  // namespace
}  // namespace korvane::formula::testing
