#include "types/dates.hpp"

#include <cmath>

#include "base/numtext.hpp"

namespace korvane::types {

// Howard Hinnant's civil-date algorithms (proleptic Gregorian, closed form).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yy + (m <= 2);
}

namespace {
// Days from 1970-01-01 to 1900-01-01.
constexpr int64_t kDay1 = -25567;
// Beyond this day count the year no longer fits 32 bits; such serials are outside the date
// system and are clamped so that the arithmetic stays defined.
constexpr int64_t kMaxDays = int64_t{1} << 40;
}  // namespace

Ymd serial_to_ymd(int64_t serial) {
    // The 1900 system's phantom 29 February is serial 60; every serial above it counts one day
    // less on the real calendar.
    if (serial == 60) return Ymd{1900, 2, 29};
    int64_t n = serial > 60 ? serial - 1 : serial;
    if (n <= 0) {
        // Outside the date system: January 1900 with the remainder as the day, which the
        // display shows reinterpreted as an unsigned 32-bit number.
        return Ymd{1900, 1, static_cast<uint32_t>(static_cast<uint64_t>(n))};
    }
    if (n > kMaxDays) n = kMaxDays;
    int64_t y;
    unsigned m, d;
    civil_from_days(kDay1 + (n - 1), y, m, d);
    return Ymd{static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(y))), m, d};
}

void append_serial_display(std::string& out, int64_t serial) {
    Ymd ymd = serial_to_ymd(serial);
    std::string year;
    if (ymd.year < 0) {
        out += '-';
        append_uint(year, static_cast<uint64_t>(-static_cast<int64_t>(ymd.year)));
        if (year.size() < 3) out.append(3 - year.size(), '0');
    } else {
        append_int(year, ymd.year);
        if (year.size() < 4) out.append(4 - year.size(), '0');
    }
    out += year;
    out += '-';
    if (ymd.month < 10) out += '0';
    append_uint(out, ymd.month);
    out += '-';
    if (ymd.day < 10) out += '0';
    append_uint(out, ymd.day);
}

DaySeconds split_serial(double serial) {
    if (!std::isfinite(serial)) return {0, 0};
    const double whole = std::trunc(serial);
    int64_t day = sat_i64(whole);
    int64_t seconds = static_cast<int64_t>(std::llround(std::fabs(serial - whole) * 86'400.0));
    if (seconds >= 86'400) {
        seconds -= 86'400;
        day += serial < 0 ? -1 : 1;
    }
    return {day, seconds};
}

void append_date_time_display(std::string& out, double serial) {
    const DaySeconds ds = split_serial(serial);
    append_serial_display(out, ds.day);
    if (ds.seconds == 0) return;
    const int64_t parts[3] = {ds.seconds / 3600, ds.seconds / 60 % 60, ds.seconds % 60};
    for (int i = 0; i < 3; ++i) {
        out += i ? ':' : ' ';
        if (parts[i] < 10) out += '0';
        append_int(out, parts[i]);
    }
}

void append_date_serial(std::string& out, double serial) {
    if (std::isfinite(serial) && std::trunc(serial) == serial && std::fabs(serial) < 9e15) append_int(out, static_cast<int64_t>(serial));
    else append_float_display(out, serial);
}

std::string serial_to_display(int64_t serial) {
    std::string s;
    append_serial_display(s, serial);
    return s;
}

int64_t ymd_to_serial(int32_t year, uint32_t month, uint32_t day) {
    int64_t days = days_from_civil(year, month, day) - (kDay1 - 1);
    return days >= 60 ? days + 1 : days;
}

}  // namespace korvane::types
