// Built-in date functions: DateSerial, TimeSerial, Year, Month, Day, Weekday, Hour, Minute,
// Second, DateAdd and DateDiff. A date is a serial number of days, its fraction the time of
// day, counted as VBA counts them: day 1 is 1899-12-31 (which agrees with worksheet serials
// from 1900-03-01 on). A whole-day result is a Date value; one with a time of day, a Float
// (a Date value holds whole days only).
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "types/dates.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/failures.hpp"

namespace korvane::vm::builtins {
namespace {

using types::Variant;

constexpr double kSecondsPerDay = 86'400.0;
// The first and last days VBA accepts: 100-01-01 and 9999-12-31.
constexpr int64_t kFirstSerial = -657'434;
constexpr int64_t kLastSerial = 2'958'465;

int64_t epoch() {
    static const int64_t e = types::days_from_civil(1899, 12, 30);
    return e;
}

Failure invalid_call() { return vba_failure(VbaError::InvalidCall); }

// A whole-number argument, rounded half to even as VBA narrows to Integer.
Result<int64_t> whole(const Variant& v) {
    KV_ASSIGN(d, number(v));
    if (!std::isfinite(d) || std::fabs(d) > 1e15) return fail(invalid_call());
    return static_cast<int64_t>(std::nearbyint(d));
}

// A date argument: its serial with the time of day as the fraction.
Result<double> serial_of(const Variant& v) {
    KV_ASSIGN(d, number(v));
    if (!std::isfinite(d) || d < double(kFirstSerial) || d >= double(kLastSerial + 1)) return fail(invalid_call());
    return d;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};

Civil civil_of(double serial) {
    Civil c{};
    types::civil_from_days(static_cast<int64_t>(std::floor(serial)) + epoch(), c.year, c.month, c.day);
    return c;
}

// The serial of a day given as year, month and day, each may be past its range (month 13 is
// January of the next year, day 0 the last day of the month before); nothing outside VBA's
// range of dates.
std::optional<int64_t> serial_from(int64_t year, int64_t month, int64_t day) {
    const int64_t months = year * 12 + (month - 1);
    const int64_t y = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const unsigned m = static_cast<unsigned>(months - y * 12 + 1);
    if (y < 0 || y > 99'999) return std::nullopt;
    const int64_t serial = types::days_from_civil(y, m, 1) - epoch() + (day - 1);
    if (serial < kFirstSerial || serial > kLastSerial) return std::nullopt;
    return serial;
}

// A serial as the value a date function returns.
Variant date_value(double serial) {
    if (serial == std::floor(serial)) return Variant::date(static_cast<int64_t>(serial));
    return Variant::float_(serial);
}

// Whole seconds of the time of day, rounded to the nearest second (86400 carries to the next
// day, which the callers fold back).
int64_t seconds_of_day(double serial) {
    return static_cast<int64_t>(std::llround((serial - std::floor(serial)) * kSecondsPerDay)) % 86'400;
}

Result<Variant> fn_dateserial(Call& c) {
    KV_ASSIGN(year, whole(c.vals[0]));
    KV_ASSIGN(month, whole(c.vals[1]));
    KV_ASSIGN(day, whole(c.vals[2]));
    // Two-digit years: 0 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
    if (year >= 0 && year <= 99) year += year < 30 ? 2000 : 1900;
    auto serial = serial_from(year, month, day);
    if (!serial) return fail(invalid_call());
    return Variant::date(*serial);
}

Result<Variant> fn_timeserial(Call& c) {
    KV_ASSIGN(h, whole(c.vals[0]));
    KV_ASSIGN(m, whole(c.vals[1]));
    KV_ASSIGN(s, whole(c.vals[2]));
    const double total = double(h) * 3600.0 + double(m) * 60.0 + double(s);
    return Variant::float_(total / kSecondsPerDay);
}

Result<Variant> fn_year(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    return Variant::integer(civil_of(d).year);
}

Result<Variant> fn_month(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    return Variant::integer(civil_of(d).month);
}

Result<Variant> fn_day(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    return Variant::integer(civil_of(d).day);
}

// The day of the week, 0 for Sunday.
int64_t day_of_week(double serial) {
    const int64_t days = static_cast<int64_t>(std::floor(serial)) + epoch();  // days since 1970-01-01, a Thursday
    return ((days + 4) % 7 + 7) % 7;
}

// The first day of the week argument: 1 (Sunday, the default) to 7 (Saturday); 0, the
// system's setting, is Sunday here.
Result<int64_t> first_day_arg(Call& c, size_t i) {
    if (c.vals.size() <= i || c.vals[i].is_empty()) return int64_t{1};
    KV_ASSIGN(f, whole(c.vals[i]));
    if (f < 0 || f > 7) return fail(invalid_call());
    return f == 0 ? int64_t{1} : f;
}

Result<Variant> fn_weekday(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    KV_ASSIGN(first, first_day_arg(c, 1));
    return Variant::integer((day_of_week(d) - (first - 1) + 7) % 7 + 1);
}

Result<Variant> fn_hour(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    return Variant::integer(seconds_of_day(d) / 3600);
}

Result<Variant> fn_minute(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    return Variant::integer(seconds_of_day(d) / 60 % 60);
}

Result<Variant> fn_second(Call& c) {
    KV_ASSIGN(d, serial_of(c.vals[0]));
    return Variant::integer(seconds_of_day(d) % 60);
}

// An interval argument of DateAdd and DateDiff, lower-cased: yyyy, q, m, y, d, w, ww, h, n, s.
Result<std::string> interval_arg(const Variant& v) {
    if (!v.is_str()) return fail(invalid_call());
    std::string s = v.as_str();
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    for (const char* known : {"yyyy", "q", "m", "y", "d", "w", "ww", "h", "n", "s"})
        if (s == known) return s;
    return fail(invalid_call());
}

Result<Variant> fn_dateadd(Call& c) {
    KV_ASSIGN(interval, interval_arg(c.vals[0]));
    KV_ASSIGN(n, whole(c.vals[1]));
    KV_ASSIGN(d, serial_of(c.vals[2]));
    const double time = d - std::floor(d);
    double result;
    if (interval == "yyyy" || interval == "q" || interval == "m") {
        // Whole months; a day past the new month's end becomes its last day (31 January plus
        // one month is the last day of February).
        const int64_t months = n * (interval == "yyyy" ? 12 : interval == "q" ? 3 : 1);
        const Civil from = civil_of(d);
        auto first = serial_from(from.year, int64_t(from.month) + months, 1);
        auto next = serial_from(from.year, int64_t(from.month) + months + 1, 1);
        if (!first || !next) return fail(invalid_call());
        const int64_t length = *next - *first;
        result = double(*first + std::min<int64_t>(from.day, length) - 1) + time;
    } else if (interval == "y" || interval == "d" || interval == "w") {
        result = d + double(n);
    } else if (interval == "ww") {
        result = d + double(n) * 7.0;
    } else {
        const double unit = interval == "h" ? 3600.0 : interval == "n" ? 60.0 : 1.0;
        // In whole seconds, so that repeated additions do not drift.
        result = (std::nearbyint(d * kSecondsPerDay) + double(n) * unit) / kSecondsPerDay;
    }
    if (!std::isfinite(result) || result < double(kFirstSerial) || result >= double(kLastSerial + 1))
        return fail(invalid_call());
    return date_value(result);
}

Result<Variant> fn_datediff(Call& c) {
    KV_ASSIGN(interval, interval_arg(c.vals[0]));
    KV_ASSIGN(a, serial_of(c.vals[1]));
    KV_ASSIGN(b, serial_of(c.vals[2]));
    KV_ASSIGN(first, first_day_arg(c, 3));
    const Civil x = civil_of(a), y = civil_of(b);
    const int64_t da = static_cast<int64_t>(std::floor(a)), db = static_cast<int64_t>(std::floor(b));
    int64_t diff = 0;
    if (interval == "yyyy") {
        diff = y.year - x.year;
    } else if (interval == "q") {
        diff = (y.year * 4 + (y.month - 1) / 3) - (x.year * 4 + (x.month - 1) / 3);
    } else if (interval == "m") {
        diff = (y.year * 12 + y.month) - (x.year * 12 + x.month);
    } else if (interval == "y" || interval == "d") {
        diff = db - da;
    } else if (interval == "w") {
        diff = (db - da) / 7;  // whole weeks, toward zero
    } else if (interval == "ww") {
        // Weeks begun: the first days of the week between the two dates.
        const auto week = [&](int64_t day) {
            const int64_t shifted = day + epoch() + 4 - (first - 1);  // 0 on a week's first day
            return shifted >= 0 ? shifted / 7 : -((-shifted + 6) / 7);
        };
        diff = week(db) - week(da);
    } else {
        const auto total = [](double s) { return std::nearbyint(s * kSecondsPerDay); };
        const double unit = interval == "h" ? 3600.0 : interval == "n" ? 60.0 : 1.0;
        diff = static_cast<int64_t>(std::floor(total(b) / unit) - std::floor(total(a) / unit));
    }
    return Variant::integer(diff);
}

constexpr Entry kEntries[] = {
    {"dateserial", 3, "DateSerial requires 3 arguments", fn_dateserial},
    {"timeserial", 3, "TimeSerial requires 3 arguments", fn_timeserial},
    {"year", 1, "Year requires 1 argument", fn_year},
    {"month", 1, "Month requires 1 argument", fn_month},
    {"day", 1, "Day requires 1 argument", fn_day},
    {"weekday", 1, "Weekday requires at least 1 argument", fn_weekday},
    {"hour", 1, "Hour requires 1 argument", fn_hour},
    {"minute", 1, "Minute requires 1 argument", fn_minute},
    {"second", 1, "Second requires 1 argument", fn_second},
    {"dateadd", 3, "DateAdd requires 3 arguments", fn_dateadd},
    {"datediff", 3, "DateDiff requires at least 3 arguments", fn_datediff},
};

}  // namespace

std::span<const Entry> date_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
