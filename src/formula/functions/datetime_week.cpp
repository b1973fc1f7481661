// Placing a day in its week: WEEKDAY, WEEKNUM and ISOWEEKNUM. A negative serial names no day:
// #NUM!.
#include <cmath>
#include <string>

#include "base/numtext.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/datetime_args.hpp"
#include "formula/functions/datetime_core.hpp"
#include "formula/functions/registry.hpp"
#include "types/dates.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

// The return-type argument: a finite whole number within 0..4294967295, else
// "{name}: return_type must be an integer" (shown as #NUM!, as an unusable return type is).
Result<uint32_t> integer_mode_arg(double value, std::string_view name) {
    if (!std::isfinite(value) || std::trunc(value) != value || value < 0 || value > 4294967295.0)
        return types::fail_error(ExcelError::Num, std::string(name) + ": return_type must be an integer");
    return static_cast<uint32_t>(value);
}

// The optional return type (default 1), read after the serial.
Result<uint32_t> return_type_arg(Args args, const CellSource& cells, std::string_view name) {
    if (args.size() < 2) return 1u;
    KV_ASSIGN(x, number_of(args[1], cells));
    return integer_mode_arg(x, name);
}

// ISO 8601 week number, 1..53. Serials below 2 give 52: serial 1 is a Sunday in this calendar
// and would otherwise belong to the last week of 1899.
int64_t iso_weeknum_impl(int64_t serial) {
    if (serial < 2) return 52;
    for (;;) {
        const int32_t year = types::serial_to_ymd(serial).year;
        const int iso_day = (weekday_index(serial) + 6) % 7 + 1;  // Monday 1 .. Sunday 7
        const int64_t jan1 = date_to_serial(year, 1, 1);
        // The ordinal day of the year minus the ISO weekday plus 10.
        const __int128 t = __int128(serial) - jan1 - iso_day + 11;
        if (t < 7) {
            // The last week of the previous year (its 31 December never steps back again).
            serial = date_to_serial(wrap_i32(int64_t{year} - 1), 12, 31);
            continue;
        }
        if (t <= 370) return static_cast<int64_t>(t / 7);
        // Week 53 unless 31 December falls on a Monday, Tuesday or Wednesday: then the week
        // belongs to the next year.
        const int dec31 = weekday_index(date_to_serial(year, 12, 31));
        return dec31 >= 1 && dec31 <= 3 ? 1 : 53;
    }
}

Result<Variant> func_weekday(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(day, day_arg(args[0], cells));
    KV_ASSIGN(mode, return_type_arg(args, cells, "WEEKDAY"));
    if (!day) return Variant::error(ExcelError::Num);
    const int64_t serial = *day;
    const int w = weekday_index(serial);
    // The day numbered 1 (0 for type 3), as a shift of the Sunday-first index.
    int shift;
    switch (mode) {
        case 1: case 17: shift = 0; break;
        case 2: case 11: shift = 6; break;
        case 3: return Variant::integer((w + 6) % 7);
        case 12: shift = 5; break;
        case 13: shift = 4; break;
        case 14: shift = 3; break;
        case 15: shift = 2; break;
        case 16: shift = 1; break;
        default: {
            std::string msg = "WEEKDAY: unsupported return_type ";
            append_uint(msg, mode);
            return types::fail_error(ExcelError::Num, std::move(msg));
        }
    }
    return Variant::integer((w + shift) % 7 + 1);
}

Result<Variant> func_weeknum(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(day, day_arg(args[0], cells));
    KV_ASSIGN(mode, return_type_arg(args, cells, "WEEKNUM"));
    if (!day) return Variant::error(ExcelError::Num);
    const int64_t serial = *day;
    if (mode == 21) return Variant::integer(iso_weeknum_impl(serial));
    int first;  // the first day of the week, 0 Sunday .. 6 Saturday
    switch (mode) {
        case 1: case 17: first = 0; break;
        case 2: case 11: first = 1; break;
        case 12: first = 2; break;
        case 13: first = 3; break;
        case 14: first = 4; break;
        case 15: first = 5; break;
        case 16: first = 6; break;
        default: return Variant::error(ExcelError::Num);
    }
    const int64_t jan1 = date_to_serial(types::serial_to_ymd(serial).year, 1, 1);
    // Days from the first day of the week holding 1 January to 1 January.
    const int offset = ((weekday_index(jan1) - first) % 7 + 7) % 7;
    const __int128 week = (__int128(serial) - jan1 + offset) / 7 + 1;
    return Variant::integer(week > INT64_MAX ? INT64_MAX : week < INT64_MIN ? INT64_MIN : static_cast<int64_t>(week));
}

Result<Variant> func_isoweeknum(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(day, day_arg(args[0], cells));
    if (!day) return Variant::error(ExcelError::Num);
    return Variant::integer(iso_weeknum_impl(*day));
}

}  // namespace

void install_datetime_week_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"WEEKDAY", 1, 2, func_weekday, kEach},
        {"WEEKNUM", 1, 2, func_weeknum, kEach},
        {"ISOWEEKNUM", 1, 1, func_isoweeknum, kEach | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
