#include "base/shown_decimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvane {

ShownDecimal shown_decimal(double x) {
    ShownDecimal d;
    if (!std::isfinite(x) || x == 0.0) return d;
    // "%.14e" is correctly rounded by the C library: d.dddddddddddddde[+-]xxx.
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.14e", x);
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

}  // namespace korvane
