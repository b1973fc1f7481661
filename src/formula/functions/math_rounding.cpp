// Rounding functions: ROUND, ROUNDUP, ROUNDDOWN, TRUNC, MROUND, FLOOR, CEILING and their .MATH,
// .PRECISE, ISO. and ECMA. forms, EVEN, ODD and QUOTIENT.
//
// Everything but QUOTIENT rounds the number as a cell shows it (its 15-digit decimal), exactly
// in decimal, and returns the double nearest to the result: scaling the binary value would
// give TRUNC(4.35, 2) = 4.34 and ROUND(1.005, 2) = 1 where every spreadsheet shows 4.35 and
// 1.01, and NaN or infinity at extreme scales.
#include <cmath>

#include "base/numtext.hpp"
#include "base/shown_decimal.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using eval::number_value;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Variant num_error() { return Variant::error(ExcelError::Num); }

// x rounded at `places` digits after the point (negative: left of it). Positions past the 15
// shown digits leave the shown value; positions left of 10^308 give 0.
Variant round_at(double x, double places_arg, DecimalRounding mode) {
    if (!std::isfinite(x)) return Variant::float_(x);
    const int32_t places = sat_i32(std::trunc(places_arg));
    if (places < -308) return Variant::integer(0);
    return number_value(round_shown(x, places, mode));
}

Result<Variant> rounding_with_digits(Args args, const CellSource& cells, DecimalRounding mode) {
    KV_ASSIGN(x, number_of(args[0], cells));
    double places = 0;
    if (args.size() > 1) {
        KV_ASSIGN(d, number_of(args[1], cells));
        places = d;
    }
    return round_at(x, places, mode);
}

Result<Variant> func_round(std::string_view, Args args, const CellSource& cells) {
    return rounding_with_digits(args, cells, DecimalRounding::HalfAwayFromZero);
}

Result<Variant> func_roundup(std::string_view, Args args, const CellSource& cells) {
    return rounding_with_digits(args, cells, DecimalRounding::AwayFromZero);
}

// ROUNDDOWN and TRUNC (whose digits default to 0).
Result<Variant> func_trunc(std::string_view, Args args, const CellSource& cells) {
    return rounding_with_digits(args, cells, DecimalRounding::TowardZero);
}

// x rounded to a multiple of |step| on the shown decimals of both.
Variant multiple_of(double x, double step, DecimalRounding mode) {
    const ShownDecimal r = round_to_multiple(shown_decimal(x), shown_decimal(step), mode);
    return number_value(shown_decimal_to_double(r));
}

// FLOOR and CEILING: x / s rounded down (up) to a whole number, times s. A positive number
// with a negative significance has no floor or ceiling in that direction: #NUM!, as the
// files a desktop application computed hold. A significance of 0 is #DIV/0! for FLOOR (but 0
// for a number of 0) and 0 for CEILING. FLOOR.MATH and CEILING.MATH round to a multiple of |s|
// whatever its sign (0 for a significance of 0): toward minus infinity for FLOOR, plus
// infinity for CEILING; a third argument (mode) other than 0 turns the direction for negative
// numbers, so that CEILING.MATH(-10, 3, 1) is -12 (away from zero) and FLOOR.MATH(-10, 3, 1)
// is -9. Every argument is read before any is judged (a mode that does not read is #VALUE!
// whatever the number); a result past the double range is #NUM!, and so is CEILING's quotient.
Result<Variant> floor_or_ceiling(std::string_view name, Args args, const CellSource& cells, bool ceiling) {
    const bool math_form = name.size() > 6 && name.substr(name.size() - 5) == ".MATH";
    KV_ASSIGN(x, number_of(args[0], cells));
    double s = 1.0;
    if (args.size() > 1) {
        KV_ASSIGN(sv, number_of(args[1], cells));
        s = sv;
    }
    double mode = 0;
    if (math_form && args.size() > 2) {
        KV_ASSIGN(m, number_of(args[2], cells));
        mode = m;
    }
    if (s == 0) {
        if (!math_form && !ceiling && x != 0) return Variant::error(ExcelError::DivZero);
        return Variant::integer(0);
    }
    if (!std::isfinite(x) || !std::isfinite(s)) return num_error();
    // CEILING's quotient x / s past the double range is #NUM! (CEILING(709, 1E-307)), though
    // the exact decimal rounding below would find x itself.
    if (ceiling && !std::isfinite(x / s)) return num_error();
    Variant r;
    if (math_form) {
        const bool up = mode != 0 && x < 0 ? !ceiling : ceiling;
        r = multiple_of(x, s, up ? DecimalRounding::Ceiling : DecimalRounding::Floor);
    } else {
        if (x > 0 && s < 0) return num_error();
        // floor(x / s) * s is x rounded toward minus infinity to a multiple of |s| when s > 0,
        // toward plus infinity when s < 0 (dividing by a negative step turns the direction).
        const bool up = ceiling == (s > 0);
        r = multiple_of(x, s, up ? DecimalRounding::Ceiling : DecimalRounding::Floor);
    }
    if (r.is_float() && !std::isfinite(r.as_float())) return num_error();
    return r;
}

Result<Variant> func_floor(std::string_view name, Args args, const CellSource& cells) {
    return floor_or_ceiling(name, args, cells, false);
}

Result<Variant> func_ceiling(std::string_view name, Args args, const CellSource& cells) {
    return floor_or_ceiling(name, args, cells, true);
}

// CEILING.PRECISE, ISO.CEILING, ECMA.CEILING and FLOOR.PRECISE, ISO.FLOOR: the sign of the
// significance never matters; negative numbers round toward plus (minus) infinity.
Result<Variant> precise_round(Args args, const CellSource& cells, bool ceiling) {
    KV_ASSIGN(x, number_of(args[0], cells));
    double s = 1.0;
    if (args.size() > 1) {
        KV_ASSIGN(sv, number_of(args[1], cells));
        s = std::fabs(sv);
    }
    if (!std::isfinite(x) || !std::isfinite(s)) return num_error();
    if (x == 0 || s == 0) return Variant::integer(0);
    return multiple_of(x, s, ceiling ? DecimalRounding::Ceiling : DecimalRounding::Floor);
}

Result<Variant> func_ceiling_precise(std::string_view, Args args, const CellSource& cells) {
    return precise_round(args, cells, true);
}

Result<Variant> func_floor_precise(std::string_view, Args args, const CellSource& cells) {
    return precise_round(args, cells, false);
}

// MROUND: x / m rounded to the nearest whole number, halves away from zero, times m; #NUM!
// when exactly one of them is negative (so MROUND(0, -5) too). A logical value is no number.
Result<Variant> func_mround(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(xm, numbers_not_logical(args, cells));
    const double x = xm[0], m = xm[1];
    if (m == 0) return Variant::integer(0);
    if ((x < 0) != (m < 0)) return num_error();
    if (!std::isfinite(x) || !std::isfinite(m)) return Variant::float_(std::round(x / m) * m);
    return multiple_of(x, m, DecimalRounding::HalfAwayFromZero);
}

// EVEN and ODD: |x| up to the next even (odd) whole number, with the sign of x.
Result<Variant> func_even_odd(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (!std::isfinite(x)) return num_error();
    ShownDecimal mag = shown_decimal(x);
    const bool negative = mag.negative;
    mag.negative = false;
    const ShownDecimal two{false, "2", 1};
    ShownDecimal r;
    if (name == "EVEN") {
        r = round_to_multiple(mag, two, DecimalRounding::Ceiling);
    } else {
        // The smallest odd number >= |x| is the smallest even number >= |x| + 1, less 1.
        const ShownDecimal one{false, "1", 1};
        const ShownDecimal minus_one{true, "1", 1};
        r = decimal_sum(round_to_multiple(decimal_sum(mag, one), two, DecimalRounding::Ceiling), minus_one);
    }
    r.negative = negative && !r.is_zero();
    return number_value(shown_decimal_to_double(r));
}

// QUOTIENT: the binary quotient truncated into a 64-bit integer (saturating, NaN 0). A logical
// value is no number.
Result<Variant> func_quotient(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(nd, numbers_not_logical(args, cells));
    const double n = nd[0], d = nd[1];
    if (d == 0) return Variant::error(ExcelError::DivZero);
    return Variant::integer(sat_i64(n / d));
}

}  // namespace

void install_math_rounding_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"ROUND", 2, 2, func_round, kEach | vba(VbaForm::Round)},
        {"ROUNDUP", 2, 2, func_roundup, kEach},
        {"ROUNDDOWN", 2, 2, func_trunc, kEach},
        {"TRUNC", 1, 2, func_trunc, kEach},
        {"MROUND", 2, 2, func_mround, kEach},
        {"FLOOR", 1, kAnyCount, func_floor, kEach},
        {"FLOOR.MATH", 1, kAnyCount, func_floor, kEach | kXlfn | alias_of("FLOOR")},
        {"CEILING", 1, kAnyCount, func_ceiling, kEach},
        {"CEILING.MATH", 1, kAnyCount, func_ceiling, kEach | kXlfn | alias_of("CEILING")},
        {"CEILING.PRECISE", 1, 2, func_ceiling_precise, kEach | kXlfn},
        {"ISO.CEILING", 1, 2, func_ceiling_precise, kEach | alias_of("CEILING.PRECISE")},
        {"ECMA.CEILING", 1, 2, func_ceiling_precise, kEach | alias_of("CEILING.PRECISE")},
        {"FLOOR.PRECISE", 1, 2, func_floor_precise, kEach | kXlfn},
        {"ISO.FLOOR", 1, 2, func_floor_precise, kEach | alias_of("FLOOR.PRECISE")},
        {"EVEN", 1, 1, func_even_odd, kEach},
        {"ODD", 1, 1, func_even_odd, kEach},
        {"QUOTIENT", 2, 2, func_quotient, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
