// Working days: NETWORKDAYS, NETWORKDAYS.INTL, WORKDAY and WORKDAY.INTL.
//
// Both directions are closed form over whole weeks: a span's count is its whole weeks times the
// working days of a week, plus the remaining days, less the holidays that fall on a working day
// inside it; a step of n working days jumps the whole weeks at once, then walks the sorted
// holidays it passes. So a count of 10^9 days or a span of 10^12 costs no more than one week
// and the holiday list.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/datetime_args.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/weekend_mask.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;
using Holidays = std::vector<int64_t>;  // sorted, no repeats

// Monday-first weekday index of a day that may lie beyond the 64-bit serials.
int monday_index(__int128 day) noexcept {
    const int r = static_cast<int>(day % 7);
    return ((r + 5) % 7 + 7) % 7;
}

int working_days_per_week(const WeekendMask& weekend) noexcept {
    int n = 0;
    for (bool w : weekend) n += w ? 0 : 1;
    return n;
}

// Working days in [lo, hi]: whole weeks, then the remaining days, then the holidays that fall
// on a working day inside the interval.
__int128 count_working_days(int64_t lo, int64_t hi, const WeekendMask& weekend, const Holidays& holidays) {
    const __int128 days = __int128(hi) - lo + 1;
    __int128 count = days / 7 * working_days_per_week(weekend);
    const int rest = static_cast<int>(days % 7);
    const int first = weekday_monday_first(lo);
    for (int j = 0; j < rest; ++j)
        if (!weekend[(first + j) % 7]) ++count;
    for (auto it = std::lower_bound(holidays.begin(), holidays.end(), lo); it != holidays.end() && *it <= hi; ++it)
        if (!weekend[weekday_monday_first(*it)]) --count;
    return count;
}

// The n-th working day (n >= 1) after `from` in direction dir (+1 or -1), holidays aside: any
// seven consecutive days hold `per_week` working days, so whole weeks are jumped at once and
// at most seven days walked.
__int128 nth_working_day(__int128 from, __int128 n, int dir, const WeekendMask& weekend, int per_week) {
    __int128 day = from + dir * 7 * ((n - 1) / per_week);
    int left = static_cast<int>((n - 1) % per_week) + 1;
    for (;;) {
        day += dir;
        if (!weekend[monday_index(day)] && --left == 0) return day;
    }
}

// The date `days` working days from start (positive forward, negative backward); a count of 0
// (or the most negative count, which has no magnitude) is the start itself. #VALUE! when the
// week has no working day; #NUM! when the date lies beyond the 64-bit serials.
Variant step_working_days(int64_t start, int64_t days, const WeekendMask& weekend, const Holidays& holidays) {
    if (days == 0 || days == INT64_MIN) return Variant::date(start);
    const int per_week = working_days_per_week(weekend);
    if (per_week == 0) return Variant::error(ExcelError::Value);
    const int dir = days > 0 ? 1 : -1;
    __int128 day = nth_working_day(start, days > 0 ? days : -__int128(days), dir, weekend, per_week);
    // Every holiday on a working day between the start (excluded) and the date reached pushes
    // the date one working day further; the holidays are met in the walking direction.
    if (dir > 0) {
        for (auto it = std::upper_bound(holidays.begin(), holidays.end(), start); it != holidays.end() && *it <= day; ++it)
            if (!weekend[weekday_monday_first(*it)]) day = nth_working_day(day, 1, dir, weekend, per_week);
    } else {
        for (auto it = std::lower_bound(holidays.begin(), holidays.end(), start); it != holidays.begin();) {
            --it;
            if (*it < day) break;
            if (!weekend[weekday_monday_first(*it)]) day = nth_working_day(day, 1, dir, weekend, per_week);
        }
    }
    if (day > INT64_MAX || day < INT64_MIN) return Variant::error(ExcelError::Num);
    return Variant::date(static_cast<int64_t>(day));
}

// The arguments shared by the four functions: two serials (start and end, or start and day
// count), the weekend (the .INTL forms only; Saturday and Sunday otherwise) and the holidays,
// read in that order.
struct WorkdayArgs {
    int64_t start = 0;
    int64_t second = 0;
    WeekendMask weekend = kDefaultWeekend;
    Holidays holidays;
};

Result<WorkdayArgs> workday_args(Args args, const CellSource& cells, bool intl) {
    WorkdayArgs out;
    KV_ASSIGN(start, serial_arg(args[0], cells));
    KV_ASSIGN(second, serial_arg(args[1], cells));
    out.start = start;
    out.second = second;
    if (intl && args.size() >= 3) {
        KV_ASSIGN(value, eval::evaluate(args[2], cells));
        KV_ASSIGN(mask, parse_weekend_mask(value));
        out.weekend = mask;
    }
    if (const size_t at = intl ? 3 : 2; args.size() > at) {
        KV_ASSIGN(holidays, holiday_serials(args[at], cells));
        out.holidays = std::move(holidays);
    }
    return out;
}

Result<Variant> networkdays(Args args, const CellSource& cells, bool intl) {
    KV_ASSIGN(a, workday_args(args, cells, intl));
    const int64_t lo = std::min(a.start, a.second), hi = std::max(a.start, a.second);
    const __int128 count = count_working_days(lo, hi, a.weekend, a.holidays);
    // At most 2^64 days: the count can pass the Integer range only in its last bit.
    const int64_t clipped = count > INT64_MAX ? INT64_MAX : static_cast<int64_t>(count);
    return Variant::integer(a.start > a.second ? -clipped : clipped);
}

Result<Variant> workday(Args args, const CellSource& cells, bool intl) {
    KV_ASSIGN(a, workday_args(args, cells, intl));
    return step_working_days(a.start, a.second, a.weekend, a.holidays);
}

Result<Variant> func_networkdays(std::string_view, Args args, const CellSource& cells) { return networkdays(args, cells, false); }
Result<Variant> func_networkdays_intl(std::string_view, Args args, const CellSource& cells) { return networkdays(args, cells, true); }
Result<Variant> func_workday(std::string_view, Args args, const CellSource& cells) { return workday(args, cells, false); }
Result<Variant> func_workday_intl(std::string_view, Args args, const CellSource& cells) { return workday(args, cells, true); }

}  // namespace

void install_datetime_workday_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"NETWORKDAYS", 2, 3, func_networkdays, lifts(Lifted::FirstTwo)},
        {"NETWORKDAYS.INTL", 2, 4, func_networkdays_intl, lifts(Lifted::FirstThree) | kXlfn},
        {"WORKDAY", 2, 3, func_workday, lifts(Lifted::FirstTwo)},
        {"WORKDAY.INTL", 2, 4, func_workday_intl, lifts(Lifted::FirstThree) | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
