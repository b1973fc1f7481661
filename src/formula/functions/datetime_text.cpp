// Dates and times read from text: DATEVALUE and TIMEVALUE.
//
// DATEVALUE reads an English month name with a day and a year ("March 15, 2021", "15 Mar
// 2021"), or three numbers. Three numbers are year, month, day when the first has four digits
// ("2021-03-15", "2021/3/15"), and month, day, year otherwise, as an en-US user types them
// ("3/15/2021", "3-15-21"); that order must name a real day, so "15/03/2021" is #VALUE! rather
// than a day rolled over into some later year. A time after the date ("T10:30", " 10:30") is
// ignored. A day and a month name without a year ("15-Mar", "Mar 15") fall in the current
// year. TIMEVALUE reads hours, minutes and optional seconds with an optional AM or PM, or an
// hour alone with AM or PM ("3 PM").
#include "formula/functions/datetime_text.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "types/dates.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/datetime_core.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

// The month of an English month name or its abbreviation (trimmed, any ASCII case).
std::optional<uint32_t> english_month_number(std::string_view piece) {
    static constexpr struct {
        std::string_view name;
        uint32_t month;
    } kNames[] = {
        {"jan", 1},  {"january", 1},   {"feb", 2},      {"february", 2}, {"mar", 3},     {"march", 3},
        {"apr", 4},  {"april", 4},     {"may", 5},      {"jun", 6},      {"june", 6},    {"jul", 7},
        {"july", 7}, {"aug", 8},       {"august", 8},   {"sep", 9},      {"sept", 9},    {"september", 9},
        {"oct", 10}, {"october", 10},  {"nov", 11},     {"november", 11}, {"dec", 12},   {"december", 12},
    };
    const std::string lower = unicode::ascii_lower(unicode::trim(piece));
    for (const auto& n : kNames)
        if (n.name == lower) return n.month;
    return std::nullopt;
}

// The pieces of `s` between the separators; empty pieces are kept unless `drop_empty`.
template <typename IsSep>
std::vector<std::string_view> split(std::string_view s, IsSep is_sep, bool drop_empty) {
    std::vector<std::string_view> out;
    size_t begin = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && !is_sep(s[i])) continue;
        if (!drop_empty || i > begin) out.push_back(s.substr(begin, i - begin));
        begin = i + 1;
    }
    return out;
}

// The text before `mark` when a colon follows the mark's first occurrence (for "T", the first
// one after a digit); for a blank, the
// last blank before the first colon ("March 15, 2024 10:30").
std::optional<std::string_view> before_time(std::string_view s, char mark) {
    size_t at = s.find(mark);
    // An ISO "T" follows a digit ("2024-03-15T10:30"); the t of "October" is no mark.
    if (mark != ' ')
        while (at != std::string_view::npos && (at == 0 || s[at - 1] < '0' || s[at - 1] > '9')) at = s.find(mark, at + 1);
    if (mark == ' ' && at != std::string_view::npos) {
        const size_t colon = s.find(':', at + 1);
        if (colon != std::string_view::npos) at = s.rfind(' ', colon);
    }
    if (at == std::string_view::npos || s.find(':', at + 1) == std::string_view::npos) return std::nullopt;
    return s.substr(0, at);
}

bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Month, day, year: whole numbers naming a real day (29 February 1900 included, which the
// 1900 date system has); a year of one or two digits is 1930 to 2029.
Result<Variant> month_day_year(double month, double day, double year, std::string_view year_text) {
    const auto whole = [](double x) { return std::isfinite(x) && std::trunc(x) == x; };
    if (!whole(month) || !whole(day) || !whole(year)) return Variant::error(ExcelError::Value);
    if (all_ascii_digits(year_text) && year_text.size() <= 2) year += year < 30 ? 2000 : 1900;
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1) return Variant::error(ExcelError::Value);
    const int32_t y = static_cast<int32_t>(year);
    const uint32_t m = static_cast<uint32_t>(month);
    const bool phantom_leap_day = y == 1900 && m == 2 && day == 29;
    if (day > days_in_month(y, m) && !phantom_leap_day) return Variant::error(ExcelError::Value);
    return normalize_date_components(year, month, day);
}

Result<Variant> func_datevalue(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(value, eval::evaluate(args[0], cells));
    KV_TRY(eval::fail_on_error(value));
    return read_date_text(eval::to_str(value));
}

Result<Variant> func_timevalue(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(value, eval::evaluate(args[0], cells));
    KV_TRY(eval::fail_on_error(value));
    const std::string text = eval::to_str(value);
    if (auto t = read_time_text(text)) return Variant::float_(*t);
    // A date and a time ("3/15/2024 6:00 AM"): the time; the date is read only to be sure it is one.
    if (text.find(':') != std::string::npos) {
        if (auto dt = read_value_text(text); dt && *dt >= 0) return Variant::float_(*dt - std::floor(*dt));
    }
    return fail("TIMEVALUE: cannot parse '" + text + "'");
}

}  // namespace

Result<Variant> read_date_text(std::string_view text) {
    const auto unreadable = [&] { return fail("DATEVALUE: cannot parse '" + std::string(text) + "'"); };
    const std::string_view s = unicode::trim(text);

    // A time after the date: after a "T" (or "t") followed somewhere by a colon, else after a
    // space followed somewhere by a colon.
    std::string_view date = s;
    if (auto d = before_time(s, 'T'))
        date = *d;
    else if (auto d2 = before_time(s, 't'))
        date = *d2;
    else if (auto d3 = before_time(s, ' '))
        date = *d3;

    // Month-name form: three words, the month name first or second.
    const auto word_sep = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',' || c == '-' || c == '/';
    };
    const auto words = split(date, word_sep, true);
    if (words.size() == 3) {
        std::optional<uint32_t> month;
        std::string_view day, year;
        if ((month = english_month_number(words[0]))) {
            day = words[1];
            year = words[2];
        } else if ((month = english_month_number(words[1]))) {
            day = words[0];
            year = words[2];
        }
        if (month) {
            const auto d = parse_f64_decimal(day), y = parse_f64_decimal(year);
            if (d && y) return month_day_year(static_cast<double>(*month), *d, *y, year);
        }
    }
    // A day and a month name without a year ("15-Mar", "15 March", "Mar 15"): that day of the
    // current year, as a typed entry reads. The day is one or two digits, so "Mar 2021" stays
    // unread rather than being taken for a day.
    if (words.size() == 2) {
        std::optional<uint32_t> month;
        std::string_view day;
        if ((month = english_month_number(words[0])))
            day = words[1];
        else if ((month = english_month_number(words[1])))
            day = words[0];
        if (month && all_ascii_digits(day) && day.size() <= 2) {
            const int64_t year = types::serial_to_ymd(today_serial()).year;
            const auto d = parse_f64_decimal(day);
            if (d) return month_day_year(static_cast<double>(*month), *d, static_cast<double>(year), {});
        }
    }

    // Numeric form: three numbers between "/", else "-", else ".".
    char sep;
    if (date.find('/') != std::string_view::npos)
        sep = '/';
    else if (date.find('-') != std::string_view::npos)
        sep = '-';
    else if (date.find('.') != std::string_view::npos)
        sep = '.';
    else
        return unreadable();
    const auto pieces = split(date, [sep](char c) { return c == sep; }, false);
    if (pieces.size() != 3) return unreadable();
    std::string_view trimmed[3];
    double n[3];
    for (int i = 0; i < 3; ++i) {
        trimmed[i] = unicode::trim(pieces[i]);
        const auto x = parse_f64_decimal(trimmed[i]);
        if (!x) return unreadable();
        n[i] = *x;
    }
    // Year first ("2024-03-15"): a month or day past its end names no day (2024-02-30 is
    // #VALUE!, as in spreadsheets), as in the month-first form.
    if (all_ascii_digits(trimmed[0]) && trimmed[0].size() >= 4) return month_day_year(n[1], n[2], n[0], trimmed[0]);
    return month_day_year(n[0], n[1], n[2], trimmed[2]);
}

std::optional<double> read_time_text(std::string_view text) { return read_clock_text(text, false); }

namespace {

// A time as VALUE and the operators read it: TIMEVALUE's form, and without AM or PM any
// number of hours ("25:00" is 1 day and 1 hour, "100:30:15" over 4 days), as spreadsheets
// read a duration typed into a cell.
std::optional<double> read_duration_text(std::string_view text) { return read_clock_text(text, true); }

}  // namespace

std::optional<double> read_clock_text(std::string_view text, bool any_hours) {
    const std::string lowered = unicode::ascii_lower(unicode::trim(text));
    std::string_view t = lowered;
    enum { None, Am, Pm } suffix = None;
    if (t.size() > 1 && (t.ends_with("am") || t.ends_with("pm"))) {
        suffix = t.ends_with("am") ? Am : Pm;
        t = unicode::trim(t.substr(0, t.size() - 2));
    }
    const auto pieces = split(t, [](char c) { return c == ':'; }, false);
    // An hour alone is a time only before AM or PM ("3 PM", "11am"): "3" is a number.
    const bool hour_alone = pieces.size() == 1 && suffix != None && all_ascii_digits(t) && t.size() <= 2;
    if (pieces.size() != 2 && pieces.size() != 3 && !hour_alone) return std::nullopt;
    double n[3] = {0, 0, 0};
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto x = parse_f64_decimal(unicode::trim(pieces[i]));
        if (!x || !std::isfinite(*x)) return std::nullopt;
        n[i] = *x;
    }
    double hours = n[0];
    const double minutes = n[1], seconds = n[2];
    if (minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60) return std::nullopt;
    if (suffix == None) {
        if (hours < 0 || (hours >= 24 && !any_hours)) return std::nullopt;
    } else {
        if (hours < 1 || hours > 12) return std::nullopt;
        if (suffix == Pm && hours < 12) hours += 12;
        if (suffix == Am && hours == 12) hours = 0;
    }
    return (seconds + (minutes * 60.0 + hours * 3600.0)) / 86400.0;
}

namespace {

// A number as VALUE reads it: the decimal syntax of `to_float` with blanks around it, a
// currency sign before or after the sign, parentheses for a negative number, thousands commas
// and a percent sign at the end ("$1,234", "-$1.5", "(123)", "12%", " 12 ").
std::optional<double> read_number_form(std::string_view text) {
    std::string_view t = unicode::trim(text);
    bool negative = false;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        negative = true;
        t = unicode::trim(t.substr(1, t.size() - 2));
    }
    double scale = 1;
    if (!t.empty() && t.back() == '%') {
        scale = 0.01;
        t = unicode::trim(t.substr(0, t.size() - 1));
    }
    bool currency = false;
    const auto take_currency = [&] {
        if (!currency && !t.empty() && t.front() == '$') {
            currency = true;
            t = unicode::trim(t.substr(1));
        }
    };
    take_currency();
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        if (negative) return std::nullopt;
        negative = t.front() == '-';
        t = unicode::trim(t.substr(1));
        take_currency();
    }
    if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
    // Commas are thousands separators wherever they stand ("1,234.5", "1,2,3").
    std::string digits;
    digits.reserve(t.size());
    for (char c : t)
        if (c != ',') digits += c;
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    const auto d = parse_f64_decimal(digits);
    if (!d) return std::nullopt;
    const double x = negative ? -*d : *d;
    return scale == 1 ? x : x / 100;
}

// A whole number and a fraction after a blank, as a cell reads a typed mixed fraction:
// "1 1/2" is 1.5, "-1 1/2" -1.5, "0 3/4" 0.75. The parts are digits; a zero denominator is no
// number. A fraction alone ("1/2") is left to the date reading, as spreadsheets read it.
std::optional<double> read_mixed_fraction(std::string_view text) {
    std::string_view t = unicode::trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    const size_t blank = t.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view whole = t.substr(0, blank);
    const std::string_view fraction = unicode::trim(t.substr(blank + 1));
    const size_t slash = fraction.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view num = fraction.substr(0, slash), den = fraction.substr(slash + 1);
    if (!all_ascii_digits(whole) || !all_ascii_digits(num) || !all_ascii_digits(den)) return std::nullopt;
    const auto w = parse_f64_decimal(whole), n = parse_f64_decimal(num), d = parse_f64_decimal(den);
    if (!w || !n || !d || *d == 0) return std::nullopt;
    const double x = *w + *n / *d;
    return negative ? -x : x;
}

}  // namespace

std::optional<double> read_number_text(std::string_view text) {
    if (auto n = read_number_form(text)) return n;
    return read_mixed_fraction(text);
}

std::optional<double> read_value_text(std::string_view text) {
    if (auto n = read_number_text(text)) return n;
    if (auto t = read_duration_text(text)) return t;
    const std::string_view s = unicode::trim(text);
    // Only a text with a date separator or a month name is read as a date: "1.5" stays a
    // number above or nothing.
    auto date = read_date_text(s);
    if (!date || !date->is_date()) return std::nullopt;
    double serial = static_cast<double>(date->as_date());
    // A time after the date: after the last blank or "T" before the first colon.
    const size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
        const size_t cut = s.substr(0, colon).find_last_of(" Tt");
        if (cut == std::string_view::npos) return std::nullopt;
        const auto t = read_time_text(s.substr(cut + 1));
        if (!t) return std::nullopt;
        serial += *t;
    }
    return serial;
}

void install_datetime_text_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"DATEVALUE", 1, 1, func_datevalue, kEach},
        {"TIMEVALUE", 1, 1, func_timevalue, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
