// The calendar of coupon-bearing securities, shared by the coupon, bond, security, odd-period
// and accounting-depreciation functions, so that their schedules and day counts agree: the
// coupon functions' argument check, stepping a date by whole months, the coupon period around
// a settlement date, walking the coupon dates up to maturity, day counts under a basis and
// year fractions.
//
// Dates are day serials of the 1900 date system. Every routine here works only on the
// calendar's dates (serial 1, 1 January 1900, to serial 2,958,465, 31 December 9999); a date
// outside it, or a backward step that would leave it, is refused (the callers answer #NUM!), so
// every walk is bounded by the calendar's span.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "formula/functions/financial_common.hpp"
#include "types/dates.hpp"

namespace korvane::formula::functions::financial {

// Bases: 0 US 30/360, 1 actual/actual, 2 actual/360, 3 actual/365, 4 European 30/360.
// The year length of a basis for the accounting depreciation's first period: 360, 365, 360,
// 365, 360 (actual/actual divides by a fixed 365).
inline double year_length(int basis) noexcept { return basis == 1 || basis == 3 ? 365.0 : 360.0; }

// The arguments of the coupon functions.
struct CouponArguments {
    int64_t settlement = 0, maturity = 0;
    int32_t frequency = 0, basis = 0;
};

// Reads settlement, maturity, frequency and the optional basis (0 when omitted), converting
// each at once. Failures: an argument's own, or "{name}: invalid settlement, maturity,
// frequency, or basis" (shown as #NUM!) unless the dates and the frequency are whole, all four
// are finite, maturity is later than settlement, frequency is 1, 2 or 4 and the basis a whole
// number from 0 to 4. The dates' calendar range is not tested here.
Result<CouponArguments> coupon_arguments(Args args, const CellSource& cells, std::string_view name);

// A coupon date as it is stepped: its calendar date and its serial.
struct CouponDate {
    types::Ymd ymd;
    int64_t serial = 0;
};

// The calendar date of a serial on the calendar, else nothing.
std::optional<CouponDate> coupon_date(int64_t serial);

// `months` months later (earlier when negative), keeping the day of month but clamping it to
// the length of the month reached; a clamped day stays clamped on later steps (there is no
// end-of-month rule). Nothing when the date reached is off the calendar.
std::optional<CouponDate> shift_coupon_date(const CouponDate& date, int32_t months);

// The same step on a serial; nothing when the serial or the result is off the calendar.
std::optional<int64_t> coupon_month_shift(int64_t serial, int32_t months);

// The most coupon dates a schedule walks; one more gives #NUM!.
inline constexpr int64_t kMaxCouponDates = 10'000;

// The quasi-coupon dates of a schedule anchored at one coupon date (the first or the last
// interest date of a bond with an odd period, the first interest date of ACCRINT): the dates
// whole periods before and after the anchor, each shifted from the anchor itself, so that a day
// clamped in a short month is not carried on (31 August, 28 February, 31 August); and when the
// anchor is the last day of its month, the last day of every month reached (30 June, 31
// December, 30 June), the end-of-month rule of spreadsheets' coupon schedules.
struct CouponCalendar {
    CouponDate anchor;
    int32_t months = 0;      // 12 / frequency
    bool month_end = false;  // the anchor is the last day of its month

    CouponCalendar(const CouponDate& anchor, int32_t months);
    // The date k periods from the anchor (k < 0 before it); nothing off the calendar or beyond
    // kMaxCouponDates periods.
    std::optional<int64_t> date(int64_t k) const;
};

// The coupon period that holds settlement (earlier than maturity): stepping back from maturity
// one period at a time, each step from the date just found, until a date at or before
// settlement. A settlement on a coupon date is its own previous coupon date.
struct CouponPeriod {
    CouponDate previous, next;
};
// Nothing when either date is off the calendar or a step leaves it.
std::optional<CouponPeriod> coupon_boundaries(int64_t settlement, int64_t maturity, int32_t frequency);

// Calls visit(date) for the coupon dates from `first` (included) on, each one period after the
// one before, while they are not later than maturity; returns how many it visited, or nothing
// when there would be more than kMaxCouponDates. A step beyond the calendar's last date is
// beyond maturity too and ends the walk.
template <class Visit>
std::optional<int64_t> walk_coupon_dates(const CouponDate& first, int64_t maturity, int32_t months, Visit&& visit) {
    int64_t count = 0;
    std::optional<CouponDate> date = first;
    while (date && date->serial <= maturity) {
        if (++count > kMaxCouponDates) return std::nullopt;
        visit(*date);
        date = shift_coupon_date(*date, months);
    }
    return count;
}

// Days from start to end under the basis: the 30/360 count (US for basis 0, European for 4), or
// the plain difference of the serials (bases 1, 2 and 3); 0 from a date to itself.
double coupon_day_count(int64_t start, int64_t end, int basis);

// The days of the coupon period from `previous` to `next` under the basis, as COUPDAYS gives
// them: its actual days under actual/actual (basis 1), else a fixed share of the basis's year,
// 365 / frequency under actual/365 (basis 3) and 360 / frequency under the others. Coupon
// shares and the odd-period and accrued-interest sums divide by it.
double coupon_period_days(int64_t previous, int64_t next, int basis, int32_t frequency);

// The days from settlement to the next coupon date, as COUPDAYSNC gives them: the actual days
// under bases 1 to 3; under 30/360 (bases 0 and 4) what the period's days leave after those
// from the previous coupon date to settlement, so that the two parts make the period.
double days_to_next_coupon(int64_t settlement, int64_t previous, int64_t next, int basis, int32_t frequency);

// The year fraction from start to end, dates that may carry a fraction of a day. Nothing
// (#NUM!) unless both dates are on the calendar, the basis is a whole number from 0 to 4, end
// is later than start and the day count is above 0. Bases 1 to 3 count end - start cut toward
// zero; bases 0 and 4 cut each date first and count 30/360. The days are over a year of 360
// days (bases 0, 2 and 4), 365 (basis 3), or under actual/actual the length YEARFRAC divides
// by: the calendar year's, 366 for a span into the next year that holds a 29 February, or the
// average over several years.
std::optional<double> bond_day_fraction(double start, double end, double basis);

}  // namespace korvane::formula::functions::financial
