// The number-format renderer: a number shown under a spreadsheet number-format code, as a cell
// with that format shows it. TEXT, FIXED and DOLLAR and VBA's Format function render through it.
//
// A format code has up to four sections separated by ';' (positive, negative, zero, text), each
// optionally chosen by a condition such as [>=100]. A section holds digit placeholders (0 # ?)
// with a decimal point, grouping and scaling commas, '%', an exponent (E+ E-) or a fraction
// (# ?/?), or date and time tokens (y m d h s, month and day names in English, AM/PM and A/P,
// elapsed [h] [m] [s], fractions of seconds), or '@' for a text, or General; quoted text,
// backslash escapes, _x (a space) and *x (nothing) are literal, colour and locale brackets are
// skipped ([$€-407] shows its currency text).
//
// Numbers are rounded as a cell shows them: the value's 15-significant-digit decimal (scaled by
// 100 for each '%', by 1/1000 for each scaling comma) rounded half away from zero in decimal,
// with zeros past the 15 shown digits. Dates use the 1900 serials of types::serial_to_ymd.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::formula {

// How the letters of a format code are read: as a worksheet reads them, or as VBA's Format
// function does, which also knows n and nn (minutes), q (quarter), w (weekday 1 to 7), ww (week
// of the year), y alone (day of the year), ddddd (short date) and dddddd (long date).
enum class FormatDialect : uint8_t { Worksheet, Vba };

// A format code read once, to render many values.
class NumberFormat {
public:
    explicit NumberFormat(std::string_view code, FormatDialect dialect = FormatDialect::Worksheet);
    ~NumberFormat();
    NumberFormat(const NumberFormat&);
    NumberFormat& operator=(const NumberFormat&);
    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;

    // The number as the format shows it (NaN and the infinities as "NaN", "inf" and "-inf").
    std::string format_number(double x) const;
    // An integer with all its digits (a double would keep only 15 of them).
    std::string format_integer(int64_t n) const;
    // The number n / 10^decimals (decimals 0..18) with all its digits: a VBA Currency is its
    // count of ten-thousandths with 4 decimals.
    std::string format_decimal(int64_t n, int decimals) const;
    // Whether the section that would show x shows a calendar date or a clock time (no elapsed
    // [h] [m] [s]) and x lies outside the calendar: below 0 (before 0 January 1900) or from
    // 1 January 10000 on. A cell shows ##### there and TEXT gives #VALUE!; VBA's Format, whose
    // dates run before 1900, does not ask.
    bool date_outside_calendar(double x) const;
    // Whether a worksheet accepts the code: false for a time with more than three digits of
    // fractions of a second ("hh:mm:ss.0000") and for digit placeholders beside date or time
    // parts ("mm###"), where TEXT gives #VALUE!.
    bool valid() const;
    // Whether the code has a section for texts: a fourth section, or a last one holding '@'.
    bool has_text_section() const;
    // A text under the text section ('@' replaced by the text); the text itself without one.
    std::string format_text(std::string_view text) const;

    struct Sections;

private:
    std::unique_ptr<Sections> sections_;
};

// The serial of 1 January 10000, the first day past the calendar.
inline constexpr double kFirstSerialPastCalendar = 2'958'466;

// The code read, from the last codes read on this thread (the reference lasts until this
// thread reads eight other codes).
const NumberFormat& cached_number_format(std::string_view code);

// One number under one code; the last codes read are kept per thread, so a column formatted
// with one code reads it once.
std::string format_number(double x, std::string_view code);

// Digits with ',' between each group of three, counted from the right ("1234567" gives
// "1,234,567").
std::string group_thousands(std::string_view digits);

}  // namespace korvane::formula
