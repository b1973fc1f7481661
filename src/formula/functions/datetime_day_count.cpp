// Day counts between two serials: DAYS360 (30/360, US or European), YEARFRAC (bases 0 to 4)
// and DATEDIF's calendar differences. A negative serial names no day: #NUM!.
#include <cmath>
#include <string>
#include <utility>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/datetime_args.hpp"
#include "formula/functions/datetime_core.hpp"
#include "formula/functions/registry.hpp"
#include "types/dates.hpp"

namespace korvane::formula::functions {

namespace {

// end - start as a float, exact in 128 bits before the one rounding.
double day_span(int64_t start, int64_t end) { return static_cast<double>(__int128(end) - start); }

}  // namespace

double actual_actual_year_length(int64_t start, int64_t end) {
    if (end < start) std::swap(start, end);
    const types::Ymd a = types::serial_to_ymd(start), b = types::serial_to_ymd(end);
    const int64_t y1 = a.year, y2 = b.year;
    if (y1 == y2) return static_cast<double>(days_in_year(y1));
    // The end lies in the next calendar year, on or before the start's month and day, so the span
    // is at most one year.
    if (y2 == y1 + 1 && (b.month < a.month || (b.month == a.month && b.day <= a.day))) {
        // A leap year counts only if its 29 February falls inside the span: 1 March 2023 to 29
        // February 2024 gives 366, but ending on 28 February 2024 gives 365.
        const bool leap_day = (days_in_year(y1) == 366 && (a.month < 2 || (a.month == 2 && a.day <= 29))) ||
                              (days_in_year(y2) == 366 && (b.month > 2 || (b.month == 2 && b.day == 29)));
        return leap_day ? 366.0 : 365.0;
    }
    // Runs from 1 January of the first year to 1 January after the last, so whole years are
    // averaged: 15 January 2023 to 1 June 2024 gives (365 + 366) / 2 = 365.5.
    const int64_t total = types::days_from_civil(y2 + 1, 1, 1) - types::days_from_civil(y1, 1, 1);
    return static_cast<double>(total) / static_cast<double>(y2 - y1 + 1);
}

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_days360(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(start, day_arg(args[0], cells));
    KV_ASSIGN(end, day_arg(args[1], cells));
    bool european = false;
    if (args.size() == 3) {
        // A TRUE/FALSE argument: a text that spells neither is #VALUE!.
        KV_ASSIGN(method, flag_of(args[2], cells));
        european = method;
    }
    // Tested after all arguments are read, so a failure in the method argument takes precedence
    // over #NUM! for a negative date.
    if (!start || !end) return Variant::error(ExcelError::Num);
    return Variant::integer(days360_serial(*start, *end, european));
}

Result<Variant> func_yearfrac(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(first, day_arg(args[0], cells));
    KV_ASSIGN(second, day_arg(args[1], cells));
    int32_t basis = 0;
    if (args.size() == 3) {
        KV_ASSIGN(b, number_of(args[2], cells));
        basis = sat_i32(b);
    }
    if (!first || !second) return Variant::error(ExcelError::Num);
    int64_t start = *first, end = *second;
    // The fraction of the years between the two dates, whichever comes first.
    if (end < start) std::swap(start, end);
    // From 1 January to 1 July 2024 is 182 actual days but 180 on the 30/360 count: bases 0 and 4
    // give 0.5, basis 1 gives 182/366, basis 2 gives 182/360 and basis 3 gives 182/365.
    switch (basis) {
        case 0: return Variant::float_(static_cast<double>(days360_serial(start, end, false)) / 360.0);
        case 1: return Variant::float_(day_span(start, end) / actual_actual_year_length(start, end));
        case 2: return Variant::float_(day_span(start, end) / 360.0);
        case 3: return Variant::float_(day_span(start, end) / 365.0);
        case 4: return Variant::float_(static_cast<double>(days360_serial(start, end, true)) / 360.0);
        default: return Variant::error(ExcelError::Num);
    }
}

// Both dates and the unit are evaluated before any range check, so a failure in the unit wins over
// #NUM! for a negative date. The branches below rely on end not being before start.
Result<Variant> func_datedif(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(first, day_arg(args[0], cells));
    KV_ASSIGN(second, day_arg(args[1], cells));
    KV_ASSIGN(unit_value, eval::evaluate(args[2], cells));
    KV_TRY(eval::fail_on_error(unit_value));
    // Upper-casing makes the unit match in either case; blanks are not trimmed here.
    const std::string unit = unicode::to_upper(eval::to_str(unit_value));
    if (!first || !second) return Variant::error(ExcelError::Num);
    const int64_t start = *first, end = *second;
    if (end < start) return types::fail_error(ExcelError::Num, "DATEDIF: start_date > end_date");
    const types::Ymd a = types::serial_to_ymd(start), b = types::serial_to_ymd(end);
    const int64_t y1 = a.year, y2 = b.year, m1 = a.month, m2 = b.month, d1 = a.day, d2 = b.day;
    int64_t result;
    if (unit == "D") {
        const __int128 d = __int128(end) - start;
        result = d > INT64_MAX ? INT64_MAX : static_cast<int64_t>(d);
    } else if (unit == "M") {
        // A month counts only once the start's day is reached: 31 January to 1 March 2024 is 2 - 1
        // = 1.
        result = 12 * (y2 - y1) + (m2 - m1) - (d2 < d1 ? 1 : 0);
    } else if (unit == "Y") {
        // The last year is taken off while the end's month and day are before the start's: 15 June
        // 2020 to 14 June 2024 is 4 - 1 = 3.
        result = y2 - y1 - ((m2 == m1 && d2 < d1) || (m2 != m1 && m2 < m1) ? 1 : 0);
    } else if (unit == "MD") {
        // Borrows the length of the end date's own month.
        result = d2 >= d1 ? d2 - d1 : d2 + days_in_month(y2, b.month) - d1;
    } else if (unit == "YM") {
        // Months beyond the last whole year, first wrapped into 0..11. From 20 November 2023 to 10
        // February 2024, -9 becomes 3, and the unreached day makes it 2.
        int64_t u = m2 - m1;
        if (u < 0) u += 12;
        // Taking a month from 0 must give 11, not -1: 15 March 2023 to 10 March 2024 is 11 months.
        result = d2 < d1 ? (u == 0 ? 11 : u - 1) : u;
    } else if (unit == "YD") {
        // The start's month and day placed in the end's year. A 29 February start runs on to 1
        // March when that year is a common one other than 1900.
        const int64_t anniversary = date_to_serial(b.year, a.month, a.day);
        // If that day is still ahead, counting starts a year earlier: for 1 October 2022 to 1
        // March 2024 it starts at 1 October 2023 and gives 152 days.
        const int64_t from = end < anniversary ? date_to_serial(wrap_i32(y2 - 1), a.month, a.day) : anniversary;
        result = wrap_sub(end, from);
    } else {
        // Reached only after the date checks, so a bad unit with reversed dates reports the dates;
        // the message shows the unit in upper case.
        return types::fail_error(ExcelError::Num, "DATEDIF: unknown unit '" + unit + "'");
    }
    return Variant::integer(result);
}

}  // namespace

void install_datetime_day_count_functions(FunctionRegistry& registry) {
    // The third argument is optional for DAYS360 and YEARFRAC, so they test args.size() before
    // reading it; DATEDIF requires its unit and reads args[2] directly.
    static constexpr FunctionSpec kFamily[] = {
        {"DAYS360", 2, 3, func_days360, kEach},
        {"YEARFRAC", 2, 3, func_yearfrac, kEach},
        {"DATEDIF", 3, 3, func_datedif, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
