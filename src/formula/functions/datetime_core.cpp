// The date serial core and its worksheet functions: DATE, YEAR, MONTH, DAY, DAYS, EDATE,
// EOMONTH, TODAY, NOW, HOUR, MINUTE, SECOND and TIME.
#include "formula/functions/datetime_core.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numtext.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/datetime_args.hpp"
#include "formula/functions/registry.hpp"
#include "types/dates.hpp"

namespace korvane::formula::functions {

namespace {
// 1 January 1900 (serial 1) as a day count from 1970-01-01.
constexpr int64_t kEpoch1900 = -25567;

// Cumulative days before month m (0..12) of a common year; a leap year adds 1 from March on.
constexpr std::array<uint16_t, 13> kDaysBeforeMonth{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
}  // namespace

int64_t date_to_serial(int32_t year, uint32_t month, uint32_t day) noexcept {
    // Days of the whole years before `year`, counted from 1 January 1900.
    const int64_t years = types::days_from_civil(year, 1, 1) - kEpoch1900;
    // Months 1 .. month - 1 of the target year; month numbers above 12 add nothing more.
    const uint32_t before = std::min<uint32_t>(month == 0 ? 0 : month - 1, 12);
    int64_t months = kDaysBeforeMonth[before];
    if (before >= 2 && is_leap_year(year)) ++months;
    int64_t serial = 1 + years + months + day;
    // The phantom 29 February 1900: serials from 1 March 1900 on are one more than the day
    // count, the 29th of February 1900 is serial 60 between them, and the days before it in
    // 1900 (and every earlier year) keep the true count.
    if (year < 1900 || (year == 1900 && month <= 2)) --serial;
    return serial;
}

Result<types::Variant> normalize_date_components(double year, double month, double day) {
    using types::ExcelError;
    using types::Variant;
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(day)) return Variant::error(ExcelError::Value);
    const double y_whole = std::trunc(year);
    if (y_whole < 0 || y_whole >= 10000) return Variant::error(ExcelError::Num);
    int64_t y = static_cast<int64_t>(y_whole);
    // A month count this far out carries the year out of range whatever else happens; the
    // clamp only keeps the arithmetic in 64 bits.
    const int64_t m = std::clamp<int64_t>(sat_i64(month), -1'000'000'000, 1'000'000'000) - 1;
    const int64_t carry = m >= 0 ? m / 12 : -((-m + 11) / 12);
    const int64_t index = m - carry * 12;
    if (y < 1900) y += 1900;
    y += carry;
    if (y < 1900 || y > 9999) return Variant::error(ExcelError::Num);
    const int64_t first = date_to_serial(static_cast<int32_t>(y), static_cast<uint32_t>(index + 1), 1);
    const auto offset = checked_add(sat_i64(day), -1);
    const auto serial = offset ? checked_add(first, *offset) : std::nullopt;
    if (!serial) return types::fail_error(ExcelError::Num, "DATE: serial overflow");
    if (*serial < 1) return Variant::error(ExcelError::Num);
    return Variant::date(*serial);
}

int64_t days360_serial(int64_t start, int64_t end, bool european) noexcept {
    const types::Ymd a = types::serial_to_ymd(start), b = types::serial_to_ymd(end);
    int64_t d1 = a.day, d2 = b.day;
    if (european) {
        if (d1 == 31) d1 = 30;
        if (d2 == 31) d2 = 30;
    } else {
        if (d1 == 31)
            d1 = 30;
        else if (a.month == 2 && d1 == days_in_month(a.year, 2))
            d1 = 30;
        if (d2 == 31 && d1 >= 30) d2 = 30;
    }
    return 360 * (int64_t{b.year} - a.year) + 30 * (int64_t{b.month} - a.month) + (d2 - d1);
}

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_date(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(y, number_of(args[0], cells));
    KV_ASSIGN(m, number_of(args[1], cells));
    KV_ASSIGN(d, number_of(args[2], cells));
    return normalize_date_components(y, m, d);
}

// YEAR, MONTH and DAY of a serial; a negative serial, or one past 31 December 9999 (serial
// 2,958,465, the calendar's last day), is #NUM!.
template <class Part>
Result<Variant> date_part(Args args, const CellSource& cells, Part part) {
    KV_ASSIGN(s, day_arg(args[0], cells));
    if (!s || *s > kLastDaySerial) return Variant::error(ExcelError::Num);
    return Variant::integer(part(types::serial_to_ymd(*s)));
}

Result<Variant> func_year(std::string_view, Args args, const CellSource& cells) {
    return date_part(args, cells, [](const types::Ymd& d) { return int64_t{d.year}; });
}

Result<Variant> func_month(std::string_view, Args args, const CellSource& cells) {
    return date_part(args, cells, [](const types::Ymd& d) { return int64_t{d.month}; });
}

Result<Variant> func_day(std::string_view, Args args, const CellSource& cells) {
    return date_part(args, cells, [](const types::Ymd& d) { return int64_t{d.day}; });
}

// A negative serial on either side is #NUM!.
Result<Variant> func_days(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(end, day_arg(args[0], cells));
    KV_ASSIGN(start, day_arg(args[1], cells));
    if (!end || !start) return Variant::error(ExcelError::Num);
    return Variant::integer(wrap_sub(*end, *start));
}

// The year and month `months` after the start's, with the start's day; nothing when the new
// year lies outside 1900..9999 (which DATE refuses too). EOMONTH refuses a logical value for
// either number (Logicals::Refused); EDATE reads it as 1 or 0.
struct MonthShift {
    int32_t year;
    uint32_t month;
    uint32_t day;
};
Result<std::optional<MonthShift>> shift_months(Args args, const CellSource& cells, Logicals logicals) {
    KV_ASSIGN(start, day_arg(args[0], cells, logicals));
    KV_ASSIGN(months, number_of(args[1], cells, logicals));
    // A serial before 0 January 1900 names no day to count from.
    if (!start) return std::optional<MonthShift>{};
    const types::Ymd ymd = types::serial_to_ymd(*start);
    // Formed in 64 bits: no month count overflows.
    const int64_t k = int64_t{sat_i32(months)} + ymd.month - 1;
    const int64_t carry = k >= 0 ? k / 12 : -((-k + 11) / 12);
    const int64_t year = int64_t{ymd.year} + carry;
    if (year < 1900 || year > 9999) return std::optional<MonthShift>{};
    return std::optional<MonthShift>{MonthShift{static_cast<int32_t>(year), static_cast<uint32_t>(k - carry * 12 + 1), ymd.day}};
}

Result<Variant> func_edate(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(shift, shift_months(args, cells, Logicals::AsNumbers));
    if (!shift) return Variant::error(ExcelError::Num);
    // February 1900 has its phantom 29th: EDATE(60, 0) is 60 itself.
    const uint32_t day = std::min(shift->day, serial_days_in_month(shift->year, shift->month));
    return Variant::date(date_to_serial(shift->year, shift->month, day));
}

Result<Variant> func_eomonth(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(shift, shift_months(args, cells, Logicals::Refused));
    if (!shift) return Variant::error(ExcelError::Num);
    return Variant::date(date_to_serial(shift->year, shift->month, serial_days_in_month(shift->year, shift->month)));
}

// Whole seconds since 1970-01-01 00:00:00 UTC; a clock before 1970 counts as 0.
int64_t clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t s = std::chrono::floor<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : s;
}

constexpr int64_t kUnixEpochSerial = 25569;

Result<Variant> func_today(std::string_view, Args, const CellSource&) { return Variant::date(today_serial()); }

Result<Variant> func_now(std::string_view, Args, const CellSource&) {
    const int64_t s = clock_seconds();
    return Variant::float_(static_cast<double>(s % 86400) / 86400.0 + static_cast<double>(s / 86400 + kUnixEpochSerial));
}

// The time of day of a date-time number in whole seconds, rounded to the nearest, as
// spreadsheets read a clock: 0:00:11 typed as 11/86400 reads back as 11 seconds, where a plain
// cut of f x 86400 would give 10, and 12:00:00.864 as 12:00:01. A time within half a second
// of the next midnight has not reached it: it stays the day's last second, 23:59:59 (the
// fraction of the serial is below a whole day). Nothing for a negative serial (#NUM!).
Result<std::optional<int64_t>> time_of_day_seconds(Args args, const CellSource& cells) {
    KV_ASSIGN(x, date_time_arg(args[0], cells));
    if (!x) return std::optional<int64_t>();
    const double f = *x - std::trunc(*x);
    const int64_t n = sat_i64(std::round(f * 86'400.0));
    return std::optional<int64_t>(std::min<int64_t>(n, 86'399));
}

template <class Part>
Result<Variant> time_part(Args args, const CellSource& cells, Part part) {
    KV_ASSIGN(n, time_of_day_seconds(args, cells));
    if (!n) return Variant::error(ExcelError::Num);
    return Variant::integer(part(*n));
}

Result<Variant> func_hour(std::string_view, Args args, const CellSource& cells) {
    return time_part(args, cells, [](int64_t n) { return n / 3'600; });
}

Result<Variant> func_minute(std::string_view, Args args, const CellSource& cells) {
    return time_part(args, cells, [](int64_t n) { return n / 60 % 60; });
}

Result<Variant> func_second(std::string_view, Args args, const CellSource& cells) {
    return time_part(args, cells, [](int64_t n) { return n % 60; });
}

// A time of day, as spreadsheets give it: each part is cut toward zero first (TIME(3.1, 20.7,
// 0.9) is 3:20:00); hours past 23 wrap into the day (TIME(25, 0, 0) is 1:00, TIME(23, 59, 60)
// is 0:00); a time before midnight (TIME(0, 0, -1)) or a part beyond 32,767 in size is #NUM!.
Result<Variant> func_time_fn(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(h, number_of(args[0], cells));
    KV_ASSIGN(m, number_of(args[1], cells));
    KV_ASSIGN(s, number_of(args[2], cells));
    for (double part : {h, m, s})
        if (!(std::fabs(part) < 32'768)) return Variant::error(ExcelError::Num);
    const double total = std::trunc(h) * 3600.0 + std::trunc(m) * 60.0 + std::trunc(s);
    if (total < 0) return Variant::error(ExcelError::Num);
    return Variant::float_(std::fmod(total, 86400.0) / 86400.0);
}

}  // namespace

void install_datetime_core_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"DATE", 3, 3, func_date, kEach},
        {"YEAR", 1, 1, func_year, kEach},
        {"MONTH", 1, 1, func_month, kEach},
        {"DAY", 1, 1, func_day, kEach},
        {"DAYS", 2, 2, func_days, kEach | kXlfn},
        {"EDATE", 2, 2, func_edate, kEach},
        {"EOMONTH", 2, 2, func_eomonth, kEach},
        {"TODAY", 0, 0, func_today},
        {"NOW", 0, 0, func_now},
        {"HOUR", 1, 1, func_hour, kEach},
        {"MINUTE", 1, 1, func_minute, kEach},
        {"SECOND", 1, 1, func_second, kEach},
        {"TIME", 3, 3, func_time_fn, kEach},
    };
    registry.install(kFamily);
}

int64_t today_serial() { return clock_seconds() / 86400 + kUnixEpochSerial; }

}  // namespace korvane::formula::functions
