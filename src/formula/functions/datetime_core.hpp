// Calendar arithmetic shared by the date, coupon and bond functions: the leap rule and month
// lengths, year/month/day to a day serial of the 1900 date system (with its phantom 29 February
// 1900), the normalisation of out-of-range components that DATE and DATEVALUE share, and the
// 30/360 day count. The other direction, serial to year/month/day, is types::serial_to_ymd.
// Everything here is closed form: no cost grows with the year or the day count.
#pragma once
#include <array>
#include <cstdint>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::functions {

// The serial of 31 December 9999, the last day of the 1900 date system's calendar.
inline constexpr int64_t kLastDaySerial = 2'958'465;

// Gregorian: divisible by 4 and not by 100, or divisible by 400 (1900 is a common year).
constexpr bool is_leap_year(int64_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int64_t days_in_year(int64_t year) noexcept { return is_leap_year(year) ? 366 : 365; }

inline constexpr std::array<uint8_t, 12> kMonthLengthsCommon{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
inline constexpr std::array<uint8_t, 12> kMonthLengthsLeap{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month-length table of a year.
constexpr const std::array<uint8_t, 12>& month_lengths(int64_t year) noexcept {
    return is_leap_year(year) ? kMonthLengthsLeap : kMonthLengthsCommon;
}

// Days of month 1..12 of the year (February by the leap rule); 0 for any other month number.
constexpr uint32_t days_in_month(int64_t year, uint32_t month) noexcept {
    return month >= 1 && month <= 12 ? month_lengths(year)[month - 1] : 0;
}

// Days of a month on the serials' calendar: days_in_month, but February 1900 has the 29 days
// that the 1900 date system counts (its 29th is serial 60).
constexpr uint32_t serial_days_in_month(int64_t year, uint32_t month) noexcept {
    return year == 1900 && month == 2 ? 29 : days_in_month(year, month);
}

// The weekday of a serial, 0 Sunday .. 6 Saturday: (serial - 1) modulo 7 as the mathematical
// remainder, so serial 1 is a Sunday, serial 0 a Saturday, and from serial 61 on the real
// calendar's weekday.
constexpr int weekday_index(int64_t serial) noexcept {
    const int r = static_cast<int>(serial % 7);  // -6 .. 6, no overflow at the extremes
    return ((r + 6) % 7 + 7) % 7;
}

// The day serial of a year, month and day: serial 1 is 1 January 1900, 28 February 1900 is 59,
// the phantom 29 February 1900 is 60 and 1 March 1900 is 61 (every serial from 61 on is one
// more than the true day count), so that the date serial_to_ymd reads from a serial gives that
// serial back. The month adds the lengths of months 1 to month - 1 of the year (month 0
// adds nothing, a month above 12 the whole year); a day beyond the month's length runs on into
// the following months. Defined for the years from 1900 on; an earlier year gives the
// proleptic Gregorian day count on the same scale (31 December 1899 is 0). Never fails.
int64_t date_to_serial(int32_t year, uint32_t month, uint32_t day) noexcept;

// DATE's rules for three components: #VALUE! for a non-finite one; #NUM! for a year outside
// 0..9999, a normalised year outside 1900..9999 or a serial below 1; years below 1900 have 1900
// added; months outside 1..12 carry into the year and days outside the month roll into the
// neighbouring months. The result is a Date or an Error value; a day count that overflows 64
// bits fails with "DATE: serial overflow" (shown as #NUM!).
Result<types::Variant> normalize_date_components(double year, double month, double day);

// Today's day serial by the system clock (UTC), as TODAY gives it; also the year a date typed
// without one ("15-Mar") falls in.
int64_t today_serial();

// The 30/360 day count from start to end (negative when end is earlier; never swapped).
// European: a day 31 becomes 30 on both sides. US: a start on the 31st or on the last day of
// February becomes the 30th, and an end on the 31st becomes the 30th only when the start's
// adjusted day is 30 or more. Days are those of types::serial_to_ymd. Never fails.
int64_t days360_serial(int64_t start, int64_t end, bool european) noexcept;

// The year length by which actual/actual divides the days between two serials (YEARFRAC's basis
// 1, and the year fractions of the securities under that basis), whichever comes first: the
// length of their calendar year when both lie in it; for a span into the next year that ends
// by the start's anniversary, 366 when it holds a 29 February, else 365 (so a whole year is 1,
// as spreadsheets count it); for a longer span the average length of the calendar years it
// touches.
double actual_actual_year_length(int64_t start, int64_t end);

}  // namespace korvane::formula::functions
