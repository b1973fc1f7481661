// Weekdays, week numbers and working days: the return-type tables, the ISO turns of the year,
// the weekend argument, holidays, and the closed-form working-day steps and counts against a
// day-by-day walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "support.hpp"

namespace korvane::formula::testing {
namespace {

using types::ExcelError;

// Serial 1 counts as a Sunday, and the other weekdays follow from the serial's remainder by 7. The
// phantom day 60 takes a weekday of its own, which keeps that rule unbroken across February 1900.
TEST(Weekday, ReturnTypes) {
    const std::string monday = N(2021, 3, 15);
    // Types 11 to 17 start the week on Monday to Sunday in turn, so a Monday is day 1 under 11,
    // day 7 under 12 and one less with each later type down to 2 under 17. Type 3 alone counts
    // from 0.
    for (auto [type, expected] : std::initializer_list<std::pair<int, int>>{
             {1, 2}, {17, 2}, {2, 1}, {11, 1}, {3, 0}, {12, 7}, {13, 6}, {14, 5}, {15, 4}, {16, 3}})
        EXPECT_EQ(show(run("=WEEKDAY(" + monday + ", " + std::to_string(type) + ")", {})), "I" + std::to_string(expected)) << type;
    // 9.3E18 lies beyond a 64-bit integer; the expected 7 is the weekday of the largest such
    // integer, which is a multiple of 7 like serial 0. The return type is checked in two stages:
    // 4294967296 fails as no usable integer, while 4294967295, the largest unsigned 32-bit value,
    // gets through to the list of supported types.
    expect_cases({
        {"=WEEKDAY(" + monday + ")", "I2"},
        {"=WEEKDAY(1)", "I1"},  // serial 1 is a Sunday
        {"=WEEKDAY(0)", "I7"},
        {"=WEEKDAY(-1)", "E#NUM!"},  // a negative serial names no day
        {"=WEEKDAY(-0.5)", "E#NUM!"},
        {"=WEEKDAY(60)", "I4"},  // the phantom 29 February 1900, a Wednesday
        {"=WEEKDAY(61)", "I5"},  // 1 March 1900, a Thursday
        {"=WEEKDAY(-9.3E18)", "E#NUM!"},
        {"=WEEKDAY(9.3E18)", "I7"},
        {"=WEEKDAY(" + monday + ", 4)", "!WEEKDAY: unsupported return_type 4"},
        {"=WEEKDAY(" + monday + ", 0)", "!WEEKDAY: unsupported return_type 0"},
        {"=WEEKDAY(" + monday + ", 1.5)", "!WEEKDAY: return_type must be an integer"},
        {"=WEEKDAY(" + monday + ", -1)", "!WEEKDAY: return_type must be an integer"},
        {"=WEEKDAY(" + monday + ", 4294967296)", "!WEEKDAY: return_type must be an integer"},
        {"=WEEKDAY(" + monday + ", 4294967295)", "!WEEKDAY: unsupported return_type 4294967295"},
        {"=WEEKDAY()", "!WEEKDAY requires 1 or 2 arguments"},
    });
    // An unusable return type shows as #NUM!.
    auto bad = run("=WEEKDAY(1, 4)", {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().detail, static_cast<int32_t>(ExcelError::Num));
}

// Outside the ISO form, week 1 is the one holding 1 January, and the type only says on which
// weekday the number goes up: 1 January 2021 is a Friday, so week 2 starts on the 2nd, 3rd or 4th
// for types 16, 1 and 2. An ISO week belongs to the year of its Thursday: 1 January 2021 falls in
// the week of Thursday 31 December 2020 and is week 53, while Monday 31 December 2018 is already
// week 1.
TEST(Weeknum, FirstDaysAndIsoWeeks) {
    expect_cases({
        {"=WEEKNUM(" + N(2021, 1, 1) + ")", "I1"},
        {"=WEEKNUM(" + N(2021, 1, 3) + ", 1)", "I2"},  // a Sunday starts week 2
        {"=WEEKNUM(" + N(2021, 1, 3) + ", 2)", "I1"},
        {"=WEEKNUM(" + N(2021, 1, 4) + ", 2)", "I2"},
        {"=WEEKNUM(" + N(2021, 1, 2) + ", 16)", "I2"},  // Saturday-first
        {"=WEEKNUM(" + N(2021, 1, 1) + ", 16)", "I1"},
        {"=WEEKNUM(" + N(2021, 12, 31) + ", 1)", "I53"},
        {"=WEEKNUM(" + N(2021, 12, 31) + ", 21)", "I52"},
        {"=WEEKNUM(0)", "I1"},
        {"=WEEKNUM(" + N(2021, 3, 15) + ", 4)", "E#NUM!"},
        {"=WEEKNUM(" + N(2021, 3, 15) + ", 1.5)", "!WEEKNUM: return_type must be an integer"},
        {"=WEEKNUM()", "!WEEKNUM requires 1 or 2 arguments"},
        {"=ISOWEEKNUM(" + N(2021, 1, 1) + ")", "I53"},
        {"=ISOWEEKNUM(" + N(2020, 12, 31) + ")", "I53"},
        {"=ISOWEEKNUM(" + N(2018, 12, 31) + ")", "I1"},
        {"=ISOWEEKNUM(" + N(2021, 1, 4) + ")", "I1"},
        {"=ISOWEEKNUM(" + N(2021, 1, 3) + ")", "I53"},
        {"=ISOWEEKNUM(" + N(2027, 1, 1) + ")", "I53"},
        {"=ISOWEEKNUM(" + N(2026, 12, 31) + ")", "I53"},
        {"=ISOWEEKNUM(" + N(2024, 12, 30) + ")", "I1"},
        {"=ISOWEEKNUM(1)", "I52"},  // the one serial whose week would begin in 1899
        {"=ISOWEEKNUM(0)", "I52"},
        {"=ISOWEEKNUM(-100)", "E#NUM!"},
        {"=WEEKNUM(-1, 2)", "E#NUM!"},
        {"=ISOWEEKNUM(2)", "I1"},
        {"=ISOWEEKNUM()", "!ISOWEEKNUM requires 1 argument"},
    });
    // Serials far beyond the calendar still give a number.
    for (const char* f : {"=WEEKNUM(9.2E18)", "=WEEKNUM(9.2E18, 21)", "=ISOWEEKNUM(9.2E18)", "=ISOWEEKNUM(1E12)"}) {
        auto r = run(f, {});
        // No particular week is expected for these serials, only an integer result, and the value
        // must be known to exist before it is looked into.
        ASSERT_TRUE(r.has_value()) << f;
        EXPECT_TRUE(r->is_integer()) << f;
    }
}

// The holiday list mixes what a range may hold: a Monday, a text, an error and a Wednesday at
// 18:00. Only the two dates count as holidays. J1 is a cell that is present but empty, for the row
// where a blank holiday stands for serial 0.
CellMap workday_cells() {
    return make_cells({{"H1", I(types::ymd_to_serial(2021, 3, 15))},
                       {"H2", S("x")},
                       {"H3", E(ExcelError::NA)},
                       {"H4", F(types::ymd_to_serial(2021, 3, 17) + 0.75)},
                       {"J1", Variant()}});
}

// The start is not counted; each step moves on to the next working day. Three days from Friday 12
// March over H1:H4 skip the weekend, the 15th and the 17th and land on the 16th, 18th and 19th.
// The count is cut to a whole number, so 5.9 is 5. With every weekday off a non-zero count has no
// answer and must give #VALUE!, while a count of 0 still returns the start.
TEST(Workday, StepsWeekendsAndHolidays) {
    const std::string fri = N(2021, 3, 12), sat = N(2021, 3, 13);
    // For the count of 10^9 from Sunday serial 1, 2 * 10^8 weeks lead to Sunday 1400000001, and
    // the last working day before it is the Friday two days earlier, 1399999999.
    expect_cases(
        {
            {"=WORKDAY(" + fri + ", 1)", D(2021, 3, 15)},
            {"=WORKDAY(" + fri + ", -1)", D(2021, 3, 11)},
            {"=WORKDAY(" + sat + ", 0)", D(2021, 3, 13)},  // a count of 0 keeps a weekend start
            {"=WORKDAY(" + sat + ", -1)", D(2021, 3, 12)},
            {"=WORKDAY(" + fri + ", 1, H1)", D(2021, 3, 16)},
            {"=WORKDAY(" + fri + ", 3, H1:H4)", D(2021, 3, 19)},  // text and errors skipped, the time cut
            {"=WORKDAY(" + N(2021, 3, 22) + ", -5, H1:H4)", D(2021, 3, 11)},
            {"=WORKDAY(" + fri + ", 5.9)", D(2021, 3, 19)},
            {"=WORKDAY.INTL(" + fri + ", 1, 7)", D(2021, 3, 14)},  // Friday and Saturday off
            {"=WORKDAY.INTL(" + fri + ", 1, \"0000000\")", D(2021, 3, 13)},
            {"=WORKDAY.INTL(" + fri + ", 2, 11, H1)", D(2021, 3, 16)},
            {"=WORKDAY.INTL(" + fri + ", 1, \"1111111\")", "E#VALUE!"},  // no working day: no endless walk
            {"=WORKDAY.INTL(" + fri + ", 0, \"1111111\")", D(2021, 3, 12)},
            {"=WORKDAY.INTL(-1, 1, \"0000000\", J1)", "Date(1)"},  // an empty holiday cell is serial 0
            {"=WORKDAY.INTL(-1, 1, \"0000000\")", "Date(0)"},
            {"=WORKDAY(1, 1000000000)", "Date(1399999999)"},  // 2 * 10^8 whole weeks from a Sunday
            {"=WORKDAY(1, -9.3E18)", "Date(1)"},  // the most negative count has no magnitude
            {"=WORKDAY(9.2E18, 1E18)", "E#NUM!"},
            {"=WORKDAY(-9.2E18, -1E18)", "E#NUM!"},
            {"=WORKDAY.INTL(" + fri + ", 1, , H1)", "!NETWORKDAYS.INTL: invalid weekend 0"},
            {"=WORKDAY.INTL(" + fri + ", 1, 18)", "!NETWORKDAYS.INTL: invalid weekend 18"},
            {"=WORKDAY.INTL(" + fri + ", 1, 1.5)", "!NETWORKDAYS.INTL: weekend code must be an integer"},
            {"=WORKDAY.INTL(" + fri + ", 1, \"0000012\")", "!NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters"},
            {"=WORKDAY(1, 1, A1:B1000000)", "!Range too large (2000000 cells); maximum is 1,000,000"},
            {"=WORKDAY(\"x\", 1)", "!Cannot convert 'x' to a number"},
            {"=WORKDAY(1)", "!WORKDAY requires 2 or 3 arguments"},
            {"=WORKDAY.INTL(1)", "!WORKDAY.INTL requires 2 to 4 arguments"},
        },
        workday_cells());
}

// Both ends are counted, and a reversed span gives the same count with a minus sign. March 2021 is
// four weeks plus Monday to Wednesday, 20 + 3 = 23; H1 and H4 take two away. With only Sundays off
// it is 31 - 4 = 27.
TEST(Networkdays, CountsWeekendsAndHolidays) {
    const std::string first = N(2021, 3, 1), last = N(2021, 3, 31), sat = N(2021, 3, 13);
    // The long span holds 10^12 + 1 days, which is 142857142857 weeks and two more days, a Sunday
    // and a Monday: 5 * 142857142857 + 1 = 714285714286.
    expect_cases(
        {
            {"=NETWORKDAYS(" + first + ", " + last + ")", "I23"},
            {"=NETWORKDAYS(" + last + ", " + first + ")", "I-23"},
            {"=NETWORKDAYS(" + sat + ", " + sat + ")", "I0"},
            {"=NETWORKDAYS(" + first + ", " + last + ", H1:H4)", "I21"},
            {"=NETWORKDAYS.INTL(" + first + ", " + last + ", 11)", "I27"},
            {"=NETWORKDAYS.INTL(" + first + ", " + last + ", \"0000011\")", "I23"},
            {"=NETWORKDAYS.INTL(" + first + ", " + last + ", \"1111111\")", "I0"},
            {"=NETWORKDAYS.INTL(" + first + ", " + last + ", 8)", "!NETWORKDAYS.INTL: invalid weekend 8"},
            {"=NETWORKDAYS.INTL(" + first + ", " + last + ", 0)", "!NETWORKDAYS.INTL: invalid weekend 0"},
            {"=NETWORKDAYS.INTL(" + first + ", " + last + ", \"000001\")", "!NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters"},
            {"=NETWORKDAYS(1, 1000000000001)", "I714285714286"},  // 10^12 days at once
            {"=NETWORKDAYS(1)", "!NETWORKDAYS requires 2 or 3 arguments"},
            {"=NETWORKDAYS(1, 2, 3, 4)", "!NETWORKDAYS requires 2 or 3 arguments"},
        },
        workday_cells());
}

// The day-by-day rules, walked.
bool is_weekend(int64_t serial, const std::array<bool, 7>& mask) {
    // The remainder of a negative number is negative or zero in C++, so 7 is added and the
    // remainder taken again to keep the index within 0 to 6.
    const int64_t r = ((serial % 7) + 7) % 7;
    // The mask runs from Monday 0 to Sunday 6: serial 2 gives (2 + 5) % 7 = 0, and serial 1, a
    // Sunday, gives 6.
    return mask[(r + 5) % 7];  // serial 2 is a Monday
}
// This slow version is the reference for the closed form. The mask must leave at least one working
// weekday, or a non-zero count never runs out.
int64_t walk_workday(int64_t start, int64_t days, const std::array<bool, 7>& mask, const std::vector<int64_t>& holidays) {
    // A holiday on a weekend or listed twice still makes just one day off, which the closed form
    // has to match.
    const auto off = [&](int64_t d) { return is_weekend(d, mask) || std::find(holidays.begin(), holidays.end(), d) != holidays.end(); };
    int64_t d = start, n = days < 0 ? -days : days;
    while (n > 0) {
        // Moving before testing leaves the start out of the count; with a count of 0 the loop is
        // not entered and the start comes back even if it is a day off.
        d += days > 0 ? 1 : -1;
        if (!off(d)) --n;
    }
    return d;
}
int64_t walk_networkdays(int64_t a, int64_t b, const std::array<bool, 7>& mask, const std::vector<int64_t>& holidays) {
    int64_t n = 0;
    // The walk goes upwards whichever date is earlier and includes both ends; the order of the
    // arguments matters only for the sign at the end.
    for (int64_t d = std::min(a, b); d <= std::max(a, b); ++d)
        if (!is_weekend(d, mask) && std::find(holidays.begin(), holidays.end(), d) == holidays.end()) ++n;
    return a > b ? -n : n;
}

TEST(Workday, ClosedFormAgreesWithTheWalkForEveryWeekend) {
    // Each formula is parsed once and evaluated again for every round, with only the cells
    // changing. Both read A1 to A3 and H1:H6, so the two calls can share one map.
    auto workday = parser::parse("=WORKDAY.INTL(A1, A2, A3, H1:H6)");
    auto networkdays = parser::parse("=NETWORKDAYS.INTL(A1, A2, A3, H1:H6)");
    ASSERT_TRUE(workday && networkdays);
    std::vector<std::pair<Variant, std::array<bool, 7>>> weekends;
    // The weekend codes with their days off, Monday 0 .. Sunday 6.
    for (auto [code, a, b] : std::initializer_list<std::tuple<int, int, int>>{
             {1, 5, 6}, {2, 6, 0}, {3, 0, 1}, {4, 1, 2}, {5, 2, 3}, {6, 3, 4}, {7, 4, 5},
             {11, 6, 6}, {12, 0, 0}, {13, 1, 1}, {14, 2, 2}, {15, 3, 3}, {16, 4, 4}, {17, 5, 5}}) {
        std::array<bool, 7> m{};
        // A code with a single day off lists that day twice, so the same two assignments serve
        // both kinds of code.
        m[a] = m[b] = true;
        weekends.push_back({I(code), m});
    }
    // The seed is fixed and the draws are reduced by plain remainders, so each run tests the same
    // cases; adding or reordering a draw changes the cases after it.
    std::mt19937_64 rng(20210315);
    // The steps of 9 give fifteen masks, from 0 to 126, where Monday is the only working day. 127
    // would set all seven days off and the walk would not end.
    for (int bits = 0; bits < 127; bits += 9) {  // mask texts from no day off to six
        std::array<bool, 7> m{};
        std::string text;
        for (int i = 0; i < 7; ++i) {
            // Bit 0 is Monday and becomes the first character, so 9 gives the text 1001000, Monday
            // and Thursday off.
            m[i] = (bits >> i) & 1;
            text += m[i] ? '1' : '0';
        }
        weekends.push_back({S(text.c_str()), m});
    }
    for (const auto& [weekend, mask] : weekends) {
        for (int round = 0; round < 40; ++round) {
            const int64_t start = 40000 + static_cast<int64_t>(rng() % 400);
            // The count runs from -40 to 40, and the end below lies up to 60 days either side of
            // the start, so both directions and zero can come up.
            const int64_t days = static_cast<int64_t>(rng() % 81) - 40;
            const int64_t end = start + static_cast<int64_t>(rng() % 121) - 60;
            std::vector<int64_t> holidays;
            CellMap cells;
            for (uint32_t i = 1; i <= 6; ++i) {
                // Holidays fall within 60 days of the start on either side, so they can lie
                // outside the span, on a weekend, on the start itself or on one another.
                holidays.push_back(start + static_cast<int64_t>(rng() % 121) - 60);
                cells[{i, 8}] = types::CellContent(I(holidays.back()));
            }
            cells[{1, 1}] = types::CellContent(I(start));
            cells[{2, 1}] = types::CellContent(I(days));
            cells[{3, 1}] = types::CellContent(weekend);
            const std::string where = weekend.to_string() + " start " + std::to_string(start);
            ASSERT_EQ(show(eval::evaluate(*workday, cells)), "Date(" + std::to_string(walk_workday(start, days, mask, holidays)) + ")")
                << where << " days " << days;
            // A2 is the count for one formula and the end date for the other, so it may be
            // overwritten only after the first comparison.
            cells[{2, 1}] = types::CellContent(I(end));
            ASSERT_EQ(show(eval::evaluate(*networkdays, cells)), "I" + std::to_string(walk_networkdays(start, end, mask, holidays)))
                << where << " end " << end;
        }
    }
}

// A walk over 10^12 days would take far too long, so the two functions are checked against each
// other instead.
TEST(Workday, FarCountsAgreeWithTheCount) {
    // A step of 10^12 days back over holidays lands on a working day from which the span up
    // to the day before the start holds exactly 10^12 working days.
    CellMap cells = make_cells({{"H1", I(99990)}, {"H2", I(99000)}, {"H3", I(99993)}, {"H4", I(-5)}, {"H5", I(100000)}});
    // The holiday on 100000 is the start itself and must not affect the step; the other four lie
    // on the way back and each fall on a working weekday, so missing one would shift the count.
    auto step = run("=WORKDAY.INTL(100000, -1E12, 11, H1:H5)", cells);
    ASSERT_TRUE(step.has_value() && step->is_date()) << show(step);
    const std::string t = std::to_string(step->as_date());
    // The second row shows that the day reached is a working day. Without it, a step that overshot
    // onto a day off would still pass the count.
    expect_cases({{"=NETWORKDAYS.INTL(" + t + ", 99999, 11, H1:H5)", "I1000000000000"},
                  {"=NETWORKDAYS.INTL(" + t + ", " + t + ", 11, H1:H5)", "I1"}},
                 cells);
    // Going forward, none of the holidays lies after the start, so they must leave the result
    // alone. The counted span begins at 100001 because the start is not part of the step.
    auto forward = run("=WORKDAY(100000, 1E12, H1:H5)", cells);
    ASSERT_TRUE(forward.has_value() && forward->is_date()) << show(forward);
    const std::string u = std::to_string(forward->as_date());
    expect_cases({{"=NETWORKDAYS(100001, " + u + ", H1:H5)", "I1000000000000"},
                  {"=NETWORKDAYS(" + u + ", " + u + ", H1:H5)", "I1"}},
                 cells);
}

}  // namespace
}  // namespace korvane::formula::testing
