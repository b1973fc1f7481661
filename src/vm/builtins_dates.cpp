// Built-in date functions: DateSerial, TimeSerial, Year, Month, Day, Weekday, Hour, Minute,
// Second, DateAdd, DateDiff, DatePart, MonthName and WeekdayName, and the date conversions
// CDate, DateValue, TimeValue and IsDate. A date is a serial number of days, its fraction the
// time of day, counted as VBA counts them: day 1 is 1899-12-31 (which agrees with worksheet
// serials from 1900-03-01 on). The day is the serial's whole part toward zero and the time of a
// negative serial counts away from zero, as in VBA (-1.25 is 1899-12-29 06:00). Results are Date
// values, the time of day their fraction. A text's date and time parts are read as the
// worksheet's DATEVALUE and TIMEVALUE read them (formula/functions/datetime_text.hpp).
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/unicode.hpp"
#include "formula/functions/datetime_text.hpp"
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

// The day of a serial: its whole part, toward zero.
int64_t day_of(double serial) { return static_cast<int64_t>(std::trunc(serial)); }

// The time of day of a serial as a fraction of a day, from 0 to below 1.
double time_of(double serial) { return std::fabs(serial - std::trunc(serial)); }

// The serial of a day and a time of day.
double serial_at(int64_t day, double time) { return day < 0 ? double(day) - time : double(day) + time; }

Civil civil_of(double serial) {
    Civil c{};
    types::civil_from_days(day_of(serial) + epoch(), c.year, c.month, c.day);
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
Variant date_value(double serial) { return Variant::date(serial); }

// Whole seconds of the time of day, rounded to the nearest second (86400 carries to the next
// day, which the callers fold back).
int64_t seconds_of_day(double serial) {
    return static_cast<int64_t>(std::llround(time_of(serial) * kSecondsPerDay)) % 86'400;
}

// A serial as whole seconds from 1899-12-30 00:00 on one time line, and back: the form in
// which hours, minutes and seconds are added and counted.
double moment_of(double serial) {
    return double(day_of(serial)) * kSecondsPerDay + std::nearbyint(time_of(serial) * kSecondsPerDay);
}
double serial_of_moment(double seconds) {
    const double day = std::floor(seconds / kSecondsPerDay);
    return serial_at(static_cast<int64_t>(day), (seconds - day * kSecondsPerDay) / kSecondsPerDay);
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
    // TimeSerial(-1, 0, 0) is 11 PM of the day before day 0: the moment -3600 seconds.
    const double serial = serial_of_moment(total);
    if (!is_vba_date_serial(serial)) return fail(overflow_failure());
    return Variant::date(serial);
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
    const int64_t days = day_of(serial) + epoch();  // days since 1970-01-01, a Thursday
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
    const double time = time_of(d);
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
        result = serial_at(*first + std::min<int64_t>(from.day, length) - 1, time);
    } else {
        // Days, weeks, hours, minutes and seconds move the moment, in whole seconds so that
        // repeated additions do not drift.
        const double unit = interval == "h"    ? 3600.0
                            : interval == "n"  ? 60.0
                            : interval == "s"  ? 1.0
                            : interval == "ww" ? 7.0 * kSecondsPerDay
                                               : kSecondsPerDay;
        result = serial_of_moment(moment_of(d) + double(n) * unit);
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
    const int64_t da = day_of(a), db = day_of(b);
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
        const double unit = interval == "h" ? 3600.0 : interval == "n" ? 60.0 : 1.0;
        diff = static_cast<int64_t>(std::floor(moment_of(b) / unit) - std::floor(moment_of(a) / unit));
    }
    return Variant::integer(diff);
}

// ---- Conversions ------------------------------------------------------------------------

// A text split into its date and its time of day. The time begins at the hour digits before
// the first colon, after a blank or a "T" ("2024-01-15T10:30", "January 15, 2024 10:30"); the
// date is the trimmed text before it, empty for a time alone ("10:30"). A text without a colon,
// or whose colon follows no such hour, is all date.
struct DateTimeText {
    std::string_view date;
    std::string_view time;
};

DateTimeText split_date_time(std::string_view text) {
    const std::string_view s = unicode::trim(text);
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos) return {s, {}};
    // Back over blanks, then over the hour's digits.
    size_t at = colon;
    while (at > 0 && (s[at - 1] == ' ' || s[at - 1] == '\t')) --at;
    const size_t digits_end = at;
    while (at > 0 && s[at - 1] >= '0' && s[at - 1] <= '9') --at;
    if (at == digits_end) return {s, {}};
    if (at == 0) return {{}, s};
    const char before = s[at - 1];
    if (before != ' ' && before != '\t' && before != 'T' && before != 't') return {s, {}};
    return {unicode::trim(s.substr(0, at - 1)), s.substr(at)};
}

// A date or time written as text: the day when it names one, the time of day when it has one.
struct TextDate {
    std::optional<int64_t> day;
    std::optional<double> time;
};

// The date part read as DATEVALUE reads it, the time part as TIMEVALUE does; nothing when a
// part cannot be read or the text has neither.
std::optional<TextDate> read_text_date(std::string_view text) {
    const DateTimeText parts = split_date_time(text);
    TextDate out;
    if (!parts.date.empty()) {
        auto d = formula::functions::read_date_text(parts.date);
        if (!d || !d->is_date()) return std::nullopt;
        // Worksheet serials count a 29 February 1900 that never was: the days before it are
        // one less than here, and that day itself is no date.
        int64_t serial = d->as_date();
        if (serial == 60) return std::nullopt;
        out.day = serial < 60 ? serial + 1 : serial;
    }
    if (!parts.time.empty()) {
        out.time = formula::functions::read_time_text(parts.time);
        if (!out.time) return std::nullopt;
    }
    if (!out.day && !out.time) return std::nullopt;
    return out;
}

Result<TextDate> text_date_arg(const std::string& text) {
    auto d = read_text_date(text);
    if (!d) return fail(vba_failure(VbaError::TypeMismatch));
    return *d;
}

// A number as a date serial: within VBA's range of dates, else an overflow.
Result<double> date_serial_of_number(const Variant& v) {
    KV_ASSIGN(d, number(v));
    if (!std::isfinite(d) || d < double(kFirstSerial) || d >= double(kLastSerial + 1)) return fail(overflow_failure());
    return d;
}

Result<Variant> fn_cdate(Call& c) { return to_date(c.vals[0]); }

Result<Variant> fn_datevalue(Call& c) {
    const Variant& v = c.vals[0];
    if (v.is_str()) {
        KV_ASSIGN(d, text_date_arg(v.as_str()));
        return Variant::date(double(d.day.value_or(0)));
    }
    KV_ASSIGN(d, date_serial_of_number(v));
    return Variant::date(double(day_of(d)));
}

Result<Variant> fn_timevalue(Call& c) {
    const Variant& v = c.vals[0];
    if (v.is_str()) {
        KV_ASSIGN(d, text_date_arg(v.as_str()));
        return Variant::date(d.time.value_or(0.0));
    }
    KV_ASSIGN(d, date_serial_of_number(v));
    return Variant::date(time_of(d));
}

Result<Variant> fn_isdate(Call& c) {
    const Variant& v = c.vals[0];
    return Variant::boolean(v.is_date() || (v.is_str() && read_text_date(v.as_str()).has_value()));
}

// ---- Parts and names ----------------------------------------------------------------------

// The first week of the year argument: 1 (the week of 1 January, the default), 2 (the first
// week with at least four days of the year) or 3 (the first whole week); 0, the system's
// setting, is 1 here.
Result<int64_t> first_week_arg(Call& c, size_t i) {
    if (c.vals.size() <= i || c.vals[i].is_empty()) return int64_t{1};
    KV_ASSIGN(f, whole(c.vals[i]));
    if (f < 0 || f > 3) return fail(invalid_call());
    return f == 0 ? int64_t{1} : f;
}

// The week of the year of a day: weeks begin on the first day of the week, and a day before
// the year's first week belongs to the last week of the year before.
Result<int64_t> week_of_year(int64_t day, int64_t year, int64_t first_day, int64_t first_week) {
    const auto offset = [&](int64_t d) { return (day_of_week(double(d)) - (first_day - 1) + 7) % 7; };
    const auto first_week_start = [&](int64_t y) -> std::optional<int64_t> {
        auto jan1 = serial_from(y, 1, 1);
        if (!jan1) return std::nullopt;
        const int64_t start = *jan1 - offset(*jan1);
        if (first_week == 2) return offset(*jan1) <= 3 ? start : start + 7;
        if (first_week == 3) return offset(*jan1) == 0 ? start : start + 7;
        return start;
    };
    auto week1 = first_week_start(year);
    if (week1 && day < *week1) week1 = first_week_start(year - 1);
    if (!week1) return fail(invalid_call());
    return (day - offset(day) - *week1) / 7 + 1;
}

// DatePart(interval, date [, first day of week [, first week of year]]).
Result<Variant> fn_datepart(Call& c) {
    KV_ASSIGN(interval, interval_arg(c.vals[0]));
    KV_ASSIGN(d, serial_of(c.vals[1]));
    KV_ASSIGN(first, first_day_arg(c, 2));
    KV_ASSIGN(first_week, first_week_arg(c, 3));
    const Civil x = civil_of(d);
    const int64_t day = day_of(d);
    if (interval == "yyyy") return Variant::integer(x.year);
    if (interval == "q") return Variant::integer((x.month - 1) / 3 + 1);
    if (interval == "m") return Variant::integer(x.month);
    if (interval == "d") return Variant::integer(x.day);
    if (interval == "y") {
        auto jan1 = serial_from(x.year, 1, 1);
        if (!jan1) return fail(invalid_call());
        return Variant::integer(day - *jan1 + 1);
    }
    if (interval == "w") return Variant::integer((day_of_week(d) - (first - 1) + 7) % 7 + 1);
    if (interval == "ww") {
        KV_ASSIGN(week, week_of_year(day, x.year, first, first_week));
        return Variant::integer(week);
    }
    const int64_t seconds = seconds_of_day(d);
    if (interval == "h") return Variant::integer(seconds / 3600);
    if (interval == "n") return Variant::integer(seconds / 60 % 60);
    return Variant::integer(seconds % 60);
}

constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// A name, or its first three letters when the abbreviate argument at index i is true.
Variant name_text(std::string_view name, Call& c, size_t i) {
    const bool abbreviate = c.vals.size() > i && is_truthy(c.vals[i]);
    return Variant::str(abbreviate ? name.substr(0, 3) : name);
}

Result<Variant> fn_monthname(Call& c) {
    KV_ASSIGN(m, whole(c.vals[0]));
    if (m < 1 || m > 12) return fail(invalid_call());
    return name_text(kMonthNames[m - 1], c, 1);
}

// WeekdayName(day [, abbreviate [, first day of week]]): day 1 is the first day of the week.
Result<Variant> fn_weekdayname(Call& c) {
    KV_ASSIGN(d, whole(c.vals[0]));
    if (d < 1 || d > 7) return fail(invalid_call());
    KV_ASSIGN(first, first_day_arg(c, 2));
    return name_text(kWeekdayNames[(d - 1 + first - 1) % 7], c, 1);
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
    {"datepart", 2, "DatePart requires at least 2 arguments", fn_datepart},
    {"monthname", 1, "MonthName requires at least 1 argument", fn_monthname},
    {"weekdayname", 1, "WeekdayName requires at least 1 argument", fn_weekdayname},
    {"cdate", 1, "CDate requires 1 argument", fn_cdate},
    {"datevalue", 1, "DateValue requires 1 argument", fn_datevalue},
    {"timevalue", 1, "TimeValue requires 1 argument", fn_timevalue},
    {"isdate", 1, "IsDate requires 1 argument", fn_isdate},
};

}  // namespace

Result<Variant> to_date(const Variant& v) {
    if (v.is_date()) return v;
    if (v.is_str()) {
        KV_ASSIGN(d, text_date_arg(v.as_str()));
        return date_value(serial_at(d.day.value_or(0), d.time.value_or(0.0)));
    }
    KV_ASSIGN(d, date_serial_of_number(v));
    return date_value(d);
}

std::span<const Entry> date_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
