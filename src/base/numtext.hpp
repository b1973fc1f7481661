// Number <-> text conversions shared by every subsystem: the positional float display, the
// diagnostic float form, strict parsing with the grammar checked before std::from_chars, and
// saturating / wrapping casts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Shortest round-trip digits laid out positionally, never an exponent: 1e23 gives
// "100000000000000000000000", 1.5e-7 gives "0.00000015", 1.0 gives "1", -0.0 gives "-0",
// NaN "NaN", infinities "inf" / "-inf".
std::string float_display(double v);
void append_float_display(std::string& out, double v);

// A number as a formula writes it into text in the General style (the & operator, the text
// functions given a number, COMPLEX and the IM functions), as spreadsheets write it: the 15
// significant digits a cell shows (shown_decimal), trailing zeros dropped, positionally when
// the first digit sits at 10^-9 to 10^14, otherwise in exponent form with a two-digit exponent
// at least: 1/3 is "0.333333333333333", -1E-8 "-0.00000001", 1E-9 "0.000000001", the residue
// of 0.1*3-0.3 "5.55111512312578E-17", 1E-20 "1E-20", 1.2E-45 "1.2E-45", 123456789012345
// "123456789012345", 2^53 "9.00719925474099E+15". Zero (either sign) is "0". NaN and the
// infinities are written as float_display writes them. VBA's CStr has rules of its own.
void append_general_number(std::string& out, double v);
std::string general_number(double v);

// Diagnostic form: shortest digits; positional with at least one fractional digit for zero and
// magnitudes in [1e-4, 1e16), else exponent form "1e16", "1.5e-7", "-2.5e300".
std::string float_debug(double v);
void append_float_debug(std::string& out, double v);

// Decimal digits of an integer.
void append_int(std::string& out, int64_t v);
void append_uint(std::string& out, uint64_t v);

// Floating-point literal: [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, or
// [+-]? (inf | infinity | nan) in any case. The whole text must match; no blanks. Overflow
// gives an infinity, underflow zero.
std::optional<double> parse_f64(std::string_view text);

// Only the decimal form above (no inf/nan words).
std::optional<double> parse_f64_decimal(std::string_view text);

// Integers: optional sign ("+" or "-"; "-" only for signed), ASCII digits, at least one; out of
// range fails.
std::optional<int64_t> parse_i64(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);

// A plain decimal text (an optional sign, digits with at most one '.', at least one digit;
// nothing else) times 10^scale (0..18), rounded to a whole number with ties to even, exactly:
// "922337203685477.5807" at scale 4 is 9223372036854775807, "0.00025" is 2, "0.00035" is 4.
// Nothing when the text has another form or the result passes the 64-bit range.
std::optional<int64_t> parse_scaled_decimal(std::string_view text, int scale);

// 2^63: the magnitude just past the 64-bit integers, exact as a double. A whole number x with
// |x| <= kTwoPow63 saturates to an int64 without leaving the range by more than one step.
inline constexpr double kTwoPow63 = 9223372036854775808.0;

// Float to integer: saturate at the target's range, NaN gives 0, fraction truncated.
int64_t sat_i64(double v);
int32_t sat_i32(double v);
uint32_t sat_u32(double v);
uint64_t sat_u64(double v);
int16_t sat_i16(double v);
uint8_t sat_u8(double v);

// Integer narrowing that wraps (two's complement).
inline int32_t wrap_i32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline uint32_t wrap_u32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
inline int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrap_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// x^n by square-and-multiply over the bits of |n| (a negative n inverts the result at the
// end), exactly as written so that the last bits are the same on every target.
double powi(double x, int64_t n);

// Checked integer arithmetic.
std::optional<int64_t> checked_add(int64_t a, int64_t b);
std::optional<int64_t> checked_mul(int64_t a, int64_t b);

}  // namespace korvane
