/*
 * Turns numbers into text and text into numbers, and narrows or combines numbers with a defined
 * result at the edges of their range. The float writers first divert NaN and the infinities, then
 * take either shortest round-trip digits or the 15 digits of a ShownDecimal and lay them out. The
 * parsers check the whole text and return nullopt for a malformed one. Nothing here keeps state
 * between calls, and the append functions only add to the caller's string.
 */
#include "base/numtext.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/shown_decimal.hpp"
#include "base/unicode.hpp"

namespace korvane {
namespace {

// Shortest round-trip digits of a finite, non-zero |v| and the decimal exponent of the first
// digit: v = 0.d1d2d3... * 10^(exp10 + 1), i.e. d1 sits at 10^exp10.
struct Shortest {
    char digits[32];
    int ndigits = 0;
    int exp10 = 0;
};

// Lets to_chars choose the digits in scientific form and takes that text apart: 0.00015 is written
// 1.5e-04, which gives digits "15" and exp10 -4. The sign is dropped by fabs, so callers write it
// themselves.
Shortest shortest_digits(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    Shortest s;
    const char* p = buf;
    const char* end = res.ptr;
    while (p < end && *p != 'e') {
        if (*p != '.') s.digits[s.ndigits++] = *p;
        ++p;
    }
    if (p < end) {
        ++p;  // 'e'
        int sign = 1;
        if (*p == '+') ++p;
        else if (*p == '-') { sign = -1; ++p; }
        int e = 0;
        while (p < end) e = e * 10 + (*p++ - '0');
        s.exp10 = sign * e;
    }
    // Drop trailing zeros of the mantissa ("1.000e5" is never produced, but be safe).
    while (s.ndigits > 1 && s.digits[s.ndigits - 1] == '0') --s.ndigits;
    return s;
}

// Places the decimal point by exp10 alone. With the digits "15", exp10 -3 gives 0.0015, exp10 0
// gives 1.5 and exp10 3 gives 1500, or 1500.0 when force_fraction is set.
void append_positional(std::string& out, const Shortest& s, bool force_fraction) {
    const int point = s.exp10 + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out.append(s.digits, s.ndigits);
    } else if (point >= s.ndigits) {
        out.append(s.digits, s.ndigits);
        out.append(static_cast<size_t>(point - s.ndigits), '0');
        if (force_fraction) out += ".0";
    } else {
        out.append(s.digits, point);
        out += '.';
        out.append(s.digits + point, s.ndigits - point);
    }
}

// Returns true when v was written here and the caller must stop. It has to run before the sign and
// digit steps, which expect a finite number; a NaN is written without its sign.
bool append_special(std::string& out, double v) {
    if (std::isnan(v)) { out += "NaN"; return true; }
    if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return true; }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void append_float_display(std::string& out, double v) {
    if (append_special(out, v)) return;
    if (std::signbit(v)) out += '-';
    // Zero has no first significant digit to position, so it is written directly, after the sign
    // that -0.0 has already received.
    if (v == 0) { out += '0'; return; }
    append_positional(out, shortest_digits(v), false);
}

void append_general_number(std::string& out, double v) {
    if (append_special(out, v)) return;
    const ShownDecimal d = shown_decimal(v);
    // Tested before any sign is written, so -0.0 comes out as a plain 0.
    if (d.is_zero()) {
        out += '0';
        return;
    }
    // The decimal exponent of the first digit, after the rounding to 15 digits (9.9999999999999999E-10
    // rounds to 1E-9 and is written positionally).
    const int64_t e10 = d.exponent - 1;
    if (e10 >= -9 && e10 < 15) {
        // The number of decimals is the count of digits to the right of the point: 123.45 has 5
        // digits and exponent 3, so 2 places; 1200 has digits "12" and exponent 4, and the
        // negative difference becomes 0.
        out += positional_text(d, std::max<int64_t>(0, static_cast<int64_t>(d.digits.size()) - d.exponent));
        return;
    }
    out += exponent_text(d);
}

std::string general_number(double v) {
    std::string s;
    append_general_number(s, v);
    return s;
}

std::string float_display(double v) {
    std::string s;
    append_float_display(s, v);
    return s;
}

void append_float_debug(std::string& out, double v) {
    if (append_special(out, v)) return;
    if (std::signbit(v)) out += '-';
    if (v == 0) { out += "0.0"; return; }
    const double a = std::fabs(v);
    Shortest s = shortest_digits(v);
    // The bounds are compared with the value itself, not its digits; 1e16 is already outside and
    // takes the exponent form below.
    if (a >= 1e-4 && a < 1e16) {
        append_positional(out, s, true);
        return;
    }
    out += s.digits[0];
    if (s.ndigits > 1) {
        out += '.';
        out.append(s.digits + 1, s.ndigits - 1);
    }
    out += 'e';
    append_int(out, s.exp10);
}

std::string float_debug(double v) {
    std::string s;
    append_float_debug(s, v);
    return s;
}

void append_int(std::string& out, int64_t v) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars has room for every
    // input.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Checks the grammar by hand, then lets from_chars convert. The check is needed because from_chars
// would accept a matching prefix and also the words inf and nan.
std::optional<double> parse_f64_decimal(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) { neg = text[i] == '-'; ++i; }
    const size_t start = i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(text[i])) { ++i; ++int_digits; }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) { ++i; ++frac_digits; }
    }
    // Digits on one side of the point are enough, so "5." and ".5" pass while "." and a lone sign
    // fail.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < n && is_digit(text[i])) { ++i; ++exp_digits; }
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    double v = 0;
    // Starts after the sign, because from_chars does not accept a leading '+'; the sign is applied
    // at the end, which also turns "-0" into -0.0.
    auto r = std::from_chars(text.data() + start, text.data() + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude: the position of
        // the first non-zero digit relative to the point, plus the written exponent.
        int64_t lead = 0;  // power of ten of the first non-zero digit
        bool found = false;
        size_t j = start;
        // The power of ten of the first written digit. For "0.001e-400" it starts at 0 and falls
        // to -3 at the digit 1; with e = -400 the sum is -403, an underflow.
        int64_t pos = static_cast<int64_t>(int_digits) - 1;
        for (; j < n && text[j] != 'e' && text[j] != 'E'; ++j) {
            if (text[j] == '.') continue;
            if (text[j] != '0') { lead = pos; found = true; break; }
            --pos;
        }
        int64_t e = 0;
        size_t k = text.find_first_of("eE", start);
        if (k != std::string_view::npos) {
            size_t m = k + 1;
            bool eneg = false;
            if (m < n && (text[m] == '+' || text[m] == '-')) { eneg = text[m] == '-'; ++m; }
            for (; m < n; ++m) {
                // Stops accumulating once e has nine digits, so a very long exponent cannot
                // overflow; its size is beyond doubt by then.
                if (e < 100000000) e = e * 10 + (text[m] - '0');
            }
            if (eneg) e = -e;
        }
        // The sign of the sum is enough, since the conversion has already found the value out of
        // range: "1e400" gives 0 + 400 and becomes an infinity.
        v = (found && lead + e > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != text.data() + n) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

// Tries the words on the text without its sign, then hands over the full text, so that the decimal
// parser reads the sign itself and "+-1" fails.
std::optional<double> parse_f64(std::string_view text) {
    std::string_view body = text;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) { neg = body[0] == '-'; body.remove_prefix(1); }
    if (unicode::ascii_iequal(body, "inf") || unicode::ascii_iequal(body, "infinity")) {
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (unicode::ascii_iequal(body, "nan")) {
        double q = std::numeric_limits<double>::quiet_NaN();
        return neg ? -q : q;
    }
    return parse_f64_decimal(text);
}

std::optional<int64_t> parse_i64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    bool neg = false;
    if (text[0] == '+' || text[0] == '-') { neg = text[0] == '-'; i = 1; }
    if (i == text.size()) return std::nullopt;
    uint64_t acc = 0;
    // The negative side reaches one further, so that the magnitude 2^63 of the smallest int64 is
    // accepted.
    const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (!is_digit(c)) return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying: acc * 10 + d stays within limit exactly when acc is at most
        // (limit - d) / 10, rounded down.
        if (acc > (limit - d) / 10) return std::nullopt;
        acc = acc * 10 + d;
    }
    // Negated as unsigned, because 2^63 has no positive int64 counterpart.
    if (neg) return static_cast<int64_t>(0 - acc);
    return static_cast<int64_t>(acc);
}

std::optional<int64_t> parse_scaled_decimal(std::string_view text, int scale) {
    if (scale < 0 || scale > 18) return std::nullopt;
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) { neg = text[i] == '-'; ++i; }
    // The digits kept (all whole digits and `scale` decimals), then the first dropped digit
    // and whether any later one is not zero, which decide the rounding.
    unsigned __int128 acc = 0;
    bool dot = false, any_digit = false, sticky = false;
    int decimals = 0, dropped = -1;
    // With acc held below 2^64, the next times ten plus a digit fits easily in 128 bits. The exact
    // int64 limit is checked only after rounding, which may still add one.
    constexpr unsigned __int128 kCap = static_cast<unsigned __int128>(1) << 64;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (dot) return std::nullopt;
            dot = true;
            continue;
        }
        if (!is_digit(c)) return std::nullopt;
        any_digit = true;
        const unsigned d = static_cast<unsigned>(c - '0');
        // From here on digits no longer enter acc. At scale 4, "0.000251" leaves acc 2, dropped 5
        // and sticky true because of the final 1, so it rounds up to 3.
        if (dot && decimals == scale) {
            if (dropped < 0) dropped = static_cast<int>(d);
            else sticky |= d != 0;
            continue;
        }
        if (dot) ++decimals;
        acc = acc * 10 + d;
        if (acc >= kCap) return std::nullopt;
    }
    if (!any_digit) return std::nullopt;
    for (; decimals < scale; ++decimals) {
        acc *= 10;
        if (acc >= kCap) return std::nullopt;
    }
    // A dropped 5 with only zeros after it is a tie and goes to the even neighbour; with anything
    // non-zero after it, it is above half.
    if (dropped > 5 || (dropped == 5 && (sticky || (acc & 1) != 0))) ++acc;
    const unsigned __int128 limit = neg ? (static_cast<unsigned __int128>(1) << 63) : (static_cast<unsigned __int128>(1) << 63) - 1;
    if (acc > limit) return std::nullopt;
    const uint64_t magnitude = static_cast<uint64_t>(acc);
    return neg ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    if (text[0] == '+') i = 1;
    if (i == text.size()) return std::nullopt;
    uint64_t acc = 0;
    for (; i < text.size(); ++i) {
        // A '-' is not a digit, so negative texts fail here, "-0" included.
        char c = text[i];
        if (!is_digit(c)) return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (acc > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        acc = acc * 10 + d;
    }
    return acc;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
    auto v = parse_u64(text);
    if (!v || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

namespace {
template <class I>
I saturate(double v) {
    // NaN must leave first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    // 2^bits as a double is exact; anything at or above it saturates.
    constexpr double hi_excl = static_cast<double>(std::numeric_limits<I>::max()) + 1.0;
    if (v <= lo) return std::numeric_limits<I>::min();
    // The upper bound is exclusive so that fractions still truncate: for uint8_t, 255.9 is below
    // 256 and gives 255 by the cast, while 256 saturates.
    if (v >= hi_excl) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}
}  // namespace

int64_t sat_i64(double v) { return saturate<int64_t>(v); }
int32_t sat_i32(double v) { return saturate<int32_t>(v); }
uint32_t sat_u32(double v) { return saturate<uint32_t>(v); }
uint64_t sat_u64(double v) { return saturate<uint64_t>(v); }
int16_t sat_i16(double v) { return saturate<int16_t>(v); }
uint8_t sat_u8(double v) { return saturate<uint8_t>(v); }

double powi(double x, int64_t n) {
    // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64.
    uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    double result = 1.0;
    double base = x;
    while (m != 0) {
        // For n = 5, binary 101, result takes x, skips x^2 and takes x^4. With n = 0 the loop does
        // not run and the result is 1 for every x.
        if (m & 1) result *= base;
        m >>= 1;
        if (m != 0) base *= base;
    }
    return n < 0 ? 1.0 / result : result;
}

std::optional<int64_t> checked_add(int64_t a, int64_t b) {
    int64_t r;
    // The builtin reports whether the exact sum fits; r is used only when it does.
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<int64_t> checked_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace korvane
