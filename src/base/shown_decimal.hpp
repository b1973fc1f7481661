// Numbers as a cell shows them: the decimal value of a double at 15 significant digits, and
// rounding done exactly on that decimal.
//
// A double such as 4.35 is really 4.3499999999999996447...; scaling and rounding the binary
// value gives TRUNC(4.35, 2) = 4.34 and ROUND(1.005, 2) = 1, where every spreadsheet answers
// 4.35 and 1.01, because a spreadsheet rounds the number it shows (15 significant digits).
// The worksheet rounding functions, the number-format renderer (TEXT, FIXED, DOLLAR) and
// VBA's WorksheetFunction.Round all round through this one service.
#pragma once
#include <cstdint>
#include <string>

namespace korvane {

// A finite decimal: (-1)^negative x 0.d1d2d3... x 10^exponent. `digits` holds the
// significant digits without leading or trailing zeros; zero has no digits (exponent 0).
struct ShownDecimal {
    bool negative = false;
    std::string digits;
    int64_t exponent = 0;

    bool is_zero() const noexcept { return digits.empty(); }
    bool operator==(const ShownDecimal&) const = default;
};

// The decimal a cell shows for a finite x: x correctly rounded to 15 significant digits (ties
// of the exact binary value to even, as printf's "%.14e"), trailing zeros dropped. -0.0 is
// zero, not negative.
ShownDecimal shown_decimal(double x);

// How to round away the digits past a position.
enum class DecimalRounding : uint8_t {
    HalfAwayFromZero,  // ROUND: 0.5 goes away from zero
    AwayFromZero,      // ROUNDUP: any remainder goes away from zero
    TowardZero,        // ROUNDDOWN, TRUNC: remainders dropped
    Floor,             // toward minus infinity
    Ceiling,           // toward plus infinity
    HalfEven,          // 0.5 goes to the even neighbour
};

// d rounded to `places` digits after the decimal point (a negative count rounds to the left of
// the point: -2 to hundreds). Exact: only decimal digits are touched.
ShownDecimal round_decimal_places(const ShownDecimal& d, int64_t places, DecimalRounding mode);

// d rounded to a whole multiple of |step| by the mode (the quotient d / |step| is rounded, the
// sign of d decides the direction of Floor and Ceiling), exactly: 2.7 to a multiple of 0.5
// toward zero is 2.5, 1e300 to a multiple of 1e-10 is 1e300. A zero step gives zero.
ShownDecimal round_to_multiple(const ShownDecimal& d, const ShownDecimal& step, DecimalRounding mode);

// a + b, exactly.
ShownDecimal decimal_sum(const ShownDecimal& a, const ShownDecimal& b);

// The double nearest to d (correctly rounded); beyond the double range, +-infinity, and below
// it, zero (negative zero keeps no sign).
double shown_decimal_to_double(const ShownDecimal& d);

// x's shown decimal rounded to `places` digits, back as the nearest double. NaN and the
// infinities pass unchanged; a position past the 15 shown digits leaves the shown value
// (round_shown(1.5, 400, ...) is 1.5) and a position left of every digit gives 0 or, for the
// modes that go away from zero, one unit at that position.
double round_shown(double x, int64_t places, DecimalRounding mode);

// Positional text of d with exactly `places` digits after the point (places >= 0), padded with
// zeros; a leading "-" when d is negative and not zero. Digits past the significant ones are
// zeros: positional_text of 1e300 has 301 digits.
std::string positional_text(const ShownDecimal& d, int64_t places);

// Exponent text of d with every one of its digits: d.ddd, then "E+" or "E-" and an exponent of
// two digits at least ("1E-20", "-1.2345E+150", "1E+300"); a leading "-" when d is negative.
// d must not be zero.
std::string exponent_text(const ShownDecimal& d);

}  // namespace korvane
