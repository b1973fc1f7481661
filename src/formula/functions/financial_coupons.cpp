// The coupon calendar (financial_coupons.hpp) and the coupon functions COUPDAYBS, COUPDAYS,
// COUPDAYSNC, COUPNCD, COUPPCD and COUPNUM.
#include "formula/functions/financial_coupons.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "formula/functions/datetime_core.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace financial {

// The whole-number tests also reject NaN and infinities, and they run before the casts, so the
// casts lose nothing. Callers lean on the frequency check too: with 1, 2 or 4 the later division
// 12 / frequency gives exactly 12, 6 or 3 months and never divides by zero.
Result<CouponArguments> coupon_arguments(Args args, const CellSource& cells, std::string_view name) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double settlement = x[0], maturity = x[1], frequency = x[2], basis = x.or_default(3, 0);
    const bool valid = is_whole(frequency) && is_whole(maturity) && is_whole(settlement) &&
                       maturity > settlement && is_frequency(frequency) && is_basis(basis);
    if (!valid)
        return types::fail_error(ExcelError::Num,
                                 std::string(name) + ": invalid settlement, maturity, frequency, or basis");
    return CouponArguments{sat_i64(settlement), sat_i64(maturity), int32_t(frequency), int32_t(basis)};
}

std::optional<CouponDate> coupon_date(int64_t serial) {
    if (!in_calendar(serial)) return std::nullopt;
    return CouponDate{types::serial_to_ymd(serial), serial};
}

std::optional<CouponDate> shift_coupon_date(const CouponDate& date, int32_t months) {
    // Months counted from January of year 0; the calendar's years keep this positive.
    const int64_t index = int64_t(date.ymd.year) * 12 + int64_t(date.ymd.month) - 1 + months;
    // For 31 August 2023 and 6 months the index is 2023 * 12 + 7 + 6 = 24289, which gives year
    // 2024, remainder 1, so February, and the day is cut to 29. A negative shift borrows from the
    // year in the same way.
    const int64_t year = index / 12;
    if (year < 1900 || year > 9999) return std::nullopt;
    const auto month = uint32_t(index % 12 + 1);
    const uint32_t day = std::min(date.ymd.day, days_in_month(year, month));
    CouponDate out{types::Ymd{int32_t(year), month, day}, date_to_serial(int32_t(year), month, day)};
    if (!in_calendar(out.serial)) return std::nullopt;
    return out;
}

// The result carries only the clamped day, so steps do not undo each other: 31 August 2023 plus 6
// months is 29 February 2024, and minus 6 from there is 29 August.
std::optional<int64_t> coupon_month_shift(int64_t serial, int32_t months) {
    const auto date = coupon_date(serial);
    if (!date) return std::nullopt;
    const auto shifted = shift_coupon_date(*date, months);
    if (!shifted) return std::nullopt;
    return shifted->serial;
}

CouponCalendar::CouponCalendar(const CouponDate& a, int32_t m)
    : anchor(a), months(m), month_end(a.ymd.day == days_in_month(a.ymd.year, a.ymd.month)) {}

std::optional<int64_t> CouponCalendar::date(int64_t k) const {
    // Tested before the multiplication, so that k * months stays small enough for the cast to
    // int32_t.
    if (k < -kMaxCouponDates || k > kMaxCouponDates) return std::nullopt;
    auto d = shift_coupon_date(anchor, int32_t(k * months));
    if (!d) return std::nullopt;
    if (!month_end) return d->serial;
    const uint32_t last = days_in_month(d->ymd.year, d->ymd.month);
    // The shift can only clamp a day downwards, so a month-end anchor may land short of the end:
    // from 28 February 2023, 6 months on is 28 August, and 31 - 28 adds the 3 missing days.
    return d->serial + (int64_t(last) - int64_t(d->ymd.day));
}

// Needs settlement before maturity; otherwise the first step already satisfies the test and the
// period returned ends at maturity without holding settlement.
std::optional<CouponPeriod> coupon_boundaries(int64_t settlement, int64_t maturity, int32_t frequency) {
    if (!in_calendar(settlement)) return std::nullopt;
    auto next = coupon_date(maturity);
    if (!next) return std::nullopt;
    const int32_t months = 12 / frequency;
    // Each step goes back at least a month, so the walk ends within the calendar's span.
    while (true) {
        const auto previous = shift_coupon_date(*next, -months);
        if (!previous) return std::nullopt;
        if (settlement >= previous->serial) return CouponPeriod{*previous, *next};
        // Stepping on from the clamped date lets the day drift: from a maturity of 31 August 2025
        // with frequency 2 the walk meets 28 February 2025, then 28 August 2024. A settlement of
        // 15 November 2023 falls in 28 August 2023 to 28 February 2024.
        next = previous;
    }
}

double coupon_day_count(int64_t start, int64_t end, int basis) {
    // No days lie between a date and itself. (US 30/360 turns a start on the last day of
    // February into the 30th but never the end, which would count -2 from 28 February to
    // itself: a settlement on such a coupon date would have accrued -2 days.)
    if (start == end) return 0;
    if (basis == 0 || basis == 4) return double(days360_serial(start, end, basis == 4));
    return double(end - start);
}

double coupon_period_days(int64_t previous, int64_t next, int basis, int32_t frequency) {
    if (basis == 1) return double(next - previous);
    // The share need not be whole: a quarterly period under basis 3 is 365 / 4 = 91.25 days.
    return (basis == 3 ? 365.0 : 360.0) / double(frequency);
}

// Under bases 2 and 3 the days before and after settlement need not add up to the period's days:
// from 1 March to 1 September they make 184, while basis 2 with frequency 2 gives the period 180.
double days_to_next_coupon(int64_t settlement, int64_t previous, int64_t next, int basis, int32_t frequency) {
    if (basis == 0 || basis == 4)
        return coupon_period_days(previous, next, basis, frequency) - coupon_day_count(previous, settlement, basis);
    return double(next - settlement);
}

std::optional<double> bond_day_fraction(double start, double end, double basis) {
    if (!std::isfinite(start) || !std::isfinite(end) || !is_basis(basis) || !(end > start)) return std::nullopt;
    if (!in_calendar(start) || !in_calendar(end)) return std::nullopt;
    const int b = int(basis);
    const int64_t first = int64_t(std::trunc(start)), last = int64_t(std::trunc(end));
    // The order of cutting matters: from 100.75 to 102.5 the plain count is 1.75 cut to 1, while
    // the 30/360 count works on days 100 and 102.
    const double days = b == 0 || b == 4 ? double(days360_serial(first, last, b == 4)) : std::trunc(end - start);
    // A later end can still count no days, as with two times on one day, or the 30th and 31st of a
    // month under 30/360.
    if (days <= 0) return std::nullopt;
    switch (b) {
        case 1: return days / actual_actual_year_length(first, last);
        case 3: return days / 365.0;
        default: return days / 360.0;
    }
}

}  // namespace financial

namespace {

using namespace financial;

enum class CouponQuery { DaysBefore, Days, DaysToNext, Next, Previous, Count };

// The six coupon functions, one instance a query: the argument check, the coupon period around
// settlement, then the query's answer.
template <CouponQuery query>
Result<Variant> coupon_function(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(c, coupon_arguments(args, cells, name));
    // The argument check has already ensured the order of the dates and a usable frequency; the
    // calendar range is first tested here.
    const auto period = coupon_boundaries(c.settlement, c.maturity, c.frequency);
    if (!period) return num_error();
    const int64_t pcd = period->previous.serial, ncd = period->next.serial;
    if constexpr (query == CouponQuery::DaysBefore) {
        return float_result(coupon_day_count(pcd, c.settlement, c.basis));
    } else if constexpr (query == CouponQuery::Days) {
        return float_result(coupon_period_days(pcd, ncd, c.basis, c.frequency));
    } else if constexpr (query == CouponQuery::DaysToNext) {
        return float_result(days_to_next_coupon(c.settlement, pcd, ncd, c.basis, c.frequency));
    } else if constexpr (query == CouponQuery::Next) {
        return Variant::date(ncd);
    } else if constexpr (query == CouponQuery::Previous) {
        return Variant::date(pcd);
    } else {
        // Every stepped date up to maturity counts, also when the steps drift past it.
        const auto count = walk_coupon_dates(period->next, c.maturity, 12 / c.frequency, [](const CouponDate&) {});
        // The count is at least 1, since the walk starts at a date not later than maturity. Only
        // frequencies 2 and 4 can pass the limit, 10,000 quarterly dates being 2,500 years.
        if (!count) return num_error();
        return Variant::integer(*count);
    }
}

constexpr FunctionImpl func_coupdaybs = coupon_function<CouponQuery::DaysBefore>;
constexpr FunctionImpl func_coupdays = coupon_function<CouponQuery::Days>;
constexpr FunctionImpl func_coupdaysnc = coupon_function<CouponQuery::DaysToNext>;
constexpr FunctionImpl func_coupncd = coupon_function<CouponQuery::Next>;
constexpr FunctionImpl func_couppcd = coupon_function<CouponQuery::Previous>;
constexpr FunctionImpl func_coupnum = coupon_function<CouponQuery::Count>;

}  // namespace

void install_financial_coupon_functions(FunctionRegistry& registry) {
    // At least three arguments are required because the check reads the first three
    // unconditionally; only the fourth, the basis, has a default.
    static constexpr FunctionSpec kFamily[] = {
        {"COUPDAYBS", 3, 4, func_coupdaybs, kEach},
        {"COUPDAYS", 3, 4, func_coupdays, kEach},
        {"COUPDAYSNC", 3, 4, func_coupdaysnc, kEach},
        {"COUPNCD", 3, 4, func_coupncd, kEach},
        {"COUPPCD", 3, 4, func_couppcd, kEach},
        {"COUPNUM", 3, 4, func_coupnum, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
