#include "base/shown_decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

ShownDecimal shown_decimal(double x) {
    ShownDecimal d;
    if (!std::isfinite(x) || x == 0.0) return d;
    // Scientific with 14 decimals is correctly rounded (as printf's "%.14e", several times
    // faster): d.dddddddddddddde[+-]xx.
    char buf[40];
    char* end = std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::scientific, 14).ptr;
    *end = '\0';  // the exponent is read with strtol
    const int n = static_cast<int>(end - buf);
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    const char* e = buf + n;
    while (e > p && e[-1] != 'e') --e;
    for (const char* q = p; q < e - 1; ++q)
        if (*q >= '0' && *q <= '9') d.digits.push_back(*q);
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    // buf is "d.ddd...e+XX": the value is d.ddd x 10^XX = 0.dddd x 10^(XX+1).
    d.exponent = std::strtol(e, nullptr, 10) + 1;
    if (d.digits.empty()) d = ShownDecimal{};
    return d;
}

namespace {

// Whether the digit string is all '0' from `from` on.
bool rest_is_zero(const std::string& s, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] != '0') return false;
    return true;
}

void normalize(ShownDecimal& d) {
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
    if (lead) {
        d.digits.erase(0, lead);
        d.exponent -= static_cast<int64_t>(lead);
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d = ShownDecimal{};
}

}  // namespace

ShownDecimal round_decimal_places(const ShownDecimal& d, int64_t places, DecimalRounding mode) {
    if (d.is_zero()) return d;
    // Digits kept: those before position `places` after the point, i.e. exponent + places of
    // them (counted from the first significant digit).
    const int64_t keep = d.exponent + places;
    if (keep >= static_cast<int64_t>(d.digits.size())) return d;  // nothing to round away
    // Does the dropped part round the kept part up by one unit in magnitude?
    bool up = false;
    const bool dropped_nonzero = true;  // digits are trimmed, so something non-zero is dropped
    const size_t cut = keep < 0 ? 0 : static_cast<size_t>(keep);
    // The first dropped digit, and whether anything follows it. When keep < 0 the dropped
    // part is below half a unit (its first digit sits below the rounding position).
    const int first = keep < 0 ? 0 : d.digits[cut] - '0';
    const bool more = keep < 0 ? true : !rest_is_zero(d.digits, cut + 1);
    switch (mode) {
        case DecimalRounding::HalfAwayFromZero: up = keep >= 0 && first >= 5; break;
        case DecimalRounding::HalfEven: {
            if (keep < 0) break;
            const int last_kept = cut == 0 ? 0 : d.digits[cut - 1] - '0';
            up = first > 5 || (first == 5 && (more || (last_kept % 2) == 1));
            break;
        }
        case DecimalRounding::AwayFromZero: up = dropped_nonzero; break;
        case DecimalRounding::TowardZero: up = false; break;
        case DecimalRounding::Floor: up = d.negative; break;
        case DecimalRounding::Ceiling: up = !d.negative; break;
    }
    ShownDecimal r;
    r.negative = d.negative;
    if (keep <= 0) {
        if (!up) return ShownDecimal{};
        // One unit at the rounding position: 10^-places = 0.1 x 10^(1 - places).
        r.digits = "1";
        r.exponent = 1 - places;
        return r;
    }
    r.digits = d.digits.substr(0, cut);
    r.exponent = d.exponent;
    if (up) {
        // Add one at the last kept digit, carrying to the left.
        size_t i = r.digits.size();
        while (i > 0) {
            --i;
            if (r.digits[i] == '9') {
                r.digits[i] = '0';
                if (i == 0) {
                    r.digits.insert(r.digits.begin(), '1');
                    ++r.exponent;
                }
            } else {
                ++r.digits[i];
                break;
            }
        }
    }
    normalize(r);
    return r;
}

namespace {

// Whole numbers as decimal digit strings, most significant first; leading zeros allowed, the
// empty string is 0. The multiple arithmetic works on these: the aligned mantissas of 1e300
// and 1e-10 have 311 digits, far beyond any machine integer.
using u128 = unsigned __int128;

std::string_view strip_zeros(std::string_view s) {
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    return s;
}

int compare_digits(std::string_view a, std::string_view b) {
    a = strip_zeros(a);
    b = strip_zeros(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string add_digits(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    size_t i = a.size(), j = b.size();
    int carry = 0;
    while (i > 0 || j > 0 || carry) {
        int s = carry;
        if (i > 0) s += a[--i] - '0';
        if (j > 0) s += b[--j] - '0';
        out.push_back(static_cast<char>('0' + s % 10));
        carry = s / 10;
    }
    return {out.rbegin(), out.rend()};
}

// a - b for a >= b.
std::string sub_digits(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size());
    size_t i = a.size(), j = b.size();
    int borrow = 0;
    while (i > 0) {
        int s = (a[--i] - '0') - borrow - (j > 0 ? b[--j] - '0' : 0);
        borrow = s < 0;
        if (s < 0) s += 10;
        out.push_back(static_cast<char>('0' + s));
    }
    return {out.rbegin(), out.rend()};
}

u128 parse_u128(std::string_view s) {
    u128 v = 0;
    for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

std::string digits_of(u128 v) {
    std::string s;
    while (v) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return {s.rbegin(), s.rend()};
}

// The power of ten of d's last digit: d = digits x 10^unit_power.
int64_t unit_power(const ShownDecimal& d) { return d.exponent - static_cast<int64_t>(d.digits.size()); }

// digits x 10^power as a decimal.
ShownDecimal from_digits(bool negative, std::string digits, int64_t power) {
    ShownDecimal r;
    r.negative = negative;
    r.exponent = static_cast<int64_t>(digits.size()) + power;
    r.digits = std::move(digits);
    normalize(r);
    return r;
}

}  // namespace

ShownDecimal round_to_multiple(const ShownDecimal& d, const ShownDecimal& step, DecimalRounding mode) {
    if (d.is_zero() || step.is_zero()) return ShownDecimal{};
    // Both as whole numbers of the finer unit 10^p: |d| = X, |step| = S.
    const int64_t px = unit_power(d), ps = unit_power(step), p = std::min(px, ps);
    const std::string x = d.digits + std::string(static_cast<size_t>(px - p), '0');
    const std::string s = step.digits + std::string(static_cast<size_t>(ps - p), '0');
    // X = Q S + R with 0 <= R < S; the candidates are Q S (down) and (Q + 1) S (up).
    std::string rem;
    int half = 0;      // 2R compared with S
    bool q_odd = false;
    if (s.size() <= 30) {
        // S < 10^30: X mod 2S digit by digit in 128 bits (which also tells Q's parity).
        const u128 sv = parse_u128(s), m = 2 * sv;
        u128 r2 = 0;
        for (char c : x) r2 = (r2 * 10 + static_cast<unsigned>(c - '0')) % m;
        const u128 r = r2 % sv;
        q_odd = r2 >= sv;
        half = 2 * r < sv ? -1 : 2 * r == sv ? 0 : 1;
        rem = digits_of(r);
    } else {
        // A step of 31 digits or more exceeds every X that a shown decimal (or a sum of two)
        // aligns to here, so Q = 0 and R = X.
        if (compare_digits(x, s) >= 0) throw InternalFailure("round_to_multiple: step too fine for the number");
        rem = x;
        half = compare_digits(add_digits(x, x), s);
    }
    if (strip_zeros(rem).empty()) return d;
    bool away = false;
    switch (mode) {
        case DecimalRounding::HalfAwayFromZero: away = half >= 0; break;
        case DecimalRounding::HalfEven: away = half > 0 || (half == 0 && q_odd); break;
        case DecimalRounding::AwayFromZero: away = true; break;
        case DecimalRounding::TowardZero: away = false; break;
        case DecimalRounding::Floor: away = d.negative; break;
        case DecimalRounding::Ceiling: away = !d.negative; break;
    }
    std::string down = sub_digits(x, rem);
    return from_digits(d.negative, away ? add_digits(down, s) : std::move(down), p);
}

ShownDecimal decimal_sum(const ShownDecimal& a, const ShownDecimal& b) {
    if (a.is_zero()) return b;
    if (b.is_zero()) return a;
    const int64_t pa = unit_power(a), pb = unit_power(b), p = std::min(pa, pb);
    const std::string x = a.digits + std::string(static_cast<size_t>(pa - p), '0');
    const std::string y = b.digits + std::string(static_cast<size_t>(pb - p), '0');
    if (a.negative == b.negative) return from_digits(a.negative, add_digits(x, y), p);
    const int c = compare_digits(x, y);
    if (c == 0) return ShownDecimal{};
    return c > 0 ? from_digits(a.negative, sub_digits(x, y), p) : from_digits(b.negative, sub_digits(y, x), p);
}

double shown_decimal_to_double(const ShownDecimal& d) {
    if (d.is_zero()) return 0.0;
    // Far outside the double range the text would be huge; the answer is already known.
    if (d.exponent > 400) return d.negative ? -HUGE_VAL : HUGE_VAL;
    if (d.exponent < -400) return 0.0;
    std::string text;
    if (d.negative) text.push_back('-');
    text += "0.";
    text += d.digits;
    text.push_back('e');
    text += std::to_string(d.exponent);
    const double v = std::strtod(text.c_str(), nullptr);
    return v == 0.0 ? 0.0 : v;
}

double round_shown(double x, int64_t places, DecimalRounding mode) {
    if (!std::isfinite(x)) return x;
    const ShownDecimal d = shown_decimal(x);
    if (d.is_zero()) return 0.0;
    // Positions far past the number's digits change nothing; far to their left every mode
    // gives zero or one unit there, which lies beyond the double range when places < -308.
    if (places > 400) return shown_decimal_to_double(d);
    if (places < -400) places = -400;
    return shown_decimal_to_double(round_decimal_places(d, places, mode));
}

std::string positional_text(const ShownDecimal& d, int64_t places) {
    std::string out;
    if (places < 0) places = 0;
    if (d.negative && !d.is_zero()) out.push_back('-');
    const int64_t n = static_cast<int64_t>(d.digits.size());
    auto digit_at = [&](int64_t k) -> char {  // k-th digit after the leading "0." position
        return k >= 0 && k < n ? d.digits[static_cast<size_t>(k)] : '0';
    };
    // Integer part: digits at positions 0 .. exponent-1.
    if (d.exponent <= 0) {
        out.push_back('0');
    } else {
        for (int64_t k = 0; k < d.exponent; ++k) out.push_back(digit_at(k));
    }
    if (places > 0) {
        out.push_back('.');
        for (int64_t j = 0; j < places; ++j) out.push_back(digit_at(d.exponent + j));
    }
    return out;
}

std::string exponent_text(const ShownDecimal& d) {
    std::string out;
    if (d.negative) out += '-';
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    const int64_t e10 = d.exponent - 1;
    out += e10 < 0 ? "E-" : "E+";
    const int64_t magnitude = e10 < 0 ? -e10 : e10;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

}  // namespace korvane
