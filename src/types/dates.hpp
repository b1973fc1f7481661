// Whole-day serials of the 1900 date system. Serial 1 is 1900-01-01; the system counts a 29
// February 1900 that the calendar never had: serial 60 is that day (as DATE(1900,2,29) builds
// it and spreadsheets show it) and every serial from 61 (1900-03-01) on is one more than the
// true day count; serial 0 is "1900-01-00".
#pragma once
#include <cstdint>
#include <string>

namespace korvane::types {

struct Ymd {
    int32_t year = 1900;
    uint32_t month = 1;
    uint32_t day = 0;
    bool operator==(const Ymd&) const = default;
};

Ymd serial_to_ymd(int64_t serial);
std::string serial_to_display(int64_t serial);
void append_serial_display(std::string& out, int64_t serial);

// A date serial that may carry a time of day. The display: the day as above, then, when the
// time rounds to a whole second other than midnight, " HH:MM:SS" (a negative serial's
// fraction counts away from zero). The number: the serial as a whole number when it is one,
// else in its shortest round-trip digits ("45000.75").
void append_date_time_display(std::string& out, double serial);
void append_date_serial(std::string& out, double serial);
// The whole day and the seconds of the day (0 to 86399) of a serial, the time rounded to the
// nearest second; a time that rounds to 86400 seconds is the next day's midnight.
struct DaySeconds {
    int64_t day;
    int64_t seconds;
};
DaySeconds split_serial(double serial);

// Days from the civil date to the 1900 serial (inverse of serial_to_ymd for dates from
// 1900-03-01 on; earlier dates give the serials 1 to 59). A civil date has no 29 February
// 1900: that day, carried over, is 1900-03-01 (61).
int64_t ymd_to_serial(int32_t year, uint32_t month, uint32_t day);

// Days since 1970-01-01 of a proleptic Gregorian date, and back (closed form).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace korvane::types
