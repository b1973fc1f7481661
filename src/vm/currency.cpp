// VBA's Currency in exact 64-bit ten-thousandths: conversions, + - *, comparisons and text.
// Intermediate results are 128-bit integers; a double operand enters as the exact value it
// holds (its mantissa and power of two), so only the final rounding to 4 decimals rounds.
#include "vm/currency.hpp"

#include <cmath>
#include <limits>

#include "base/numtext.hpp"
#include "parser/ast.hpp"
#include "vm/failures.hpp"

namespace korvane::vm {
namespace {

using types::Tag;
using types::Variant;
using BinOp = parser::ast::BinOp;
using i128 = __int128;

constexpr int64_t kScale = 10000;

bool fits_units(i128 x) noexcept {
    return x >= std::numeric_limits<int64_t>::min() && x <= std::numeric_limits<int64_t>::max();
}

Result<Variant> units_value(std::optional<i128> x) {
    if (!x || !fits_units(*x)) return fail(overflow_failure());
    return Variant::currency_units(static_cast<int64_t>(*x));
}

// A finite double as m * 2^e with a whole m of at most 53 bits.
void decompose(double d, int64_t& m, int& e) noexcept {
    int exp = 0;
    const double f = std::frexp(d, &exp);  // d = f * 2^exp, 0.5 <= |f| < 1
    m = static_cast<int64_t>(std::ldexp(f, 53));
    e = exp - 53;
}

// a + p * 2^e rounded to a whole number, ties to even; nothing when it is far past the 64-bit
// range (|a| < 2^100, |p| < 2^120).
std::optional<i128> add_scaled(i128 a, i128 p, int e) noexcept {
    if (p == 0) return a;
    if (e >= 0) {
        const i128 bound = e >= 100 ? 0 : (i128{1} << (100 - e));
        if ((p < 0 ? -p : p) > bound) return std::nullopt;
        return a + (p << e);
    }
    const int s = -e;
    // Below 2^-3 in magnitude: a stays the nearest whole number.
    if (s > 123) return a;
    const i128 q = p >> s;  // floor
    const i128 r = p - (q << s);
    const i128 half = i128{1} << (s - 1);
    i128 base = a + q;
    if (r > half || (r == half && (base & 1) != 0)) base += 1;
    return base;
}

// p / d rounded to a whole number, ties to even (d > 0).
i128 div_round(i128 p, i128 d) noexcept {
    i128 q = p / d;
    const i128 r = p % d;
    const i128 twice = (r < 0 ? -r : r) * 2;
    if (twice > d || (twice == d && (q & 1) != 0)) q += p < 0 ? -1 : 1;
    return q;
}

// Where a text that reads as a decimal number stands in ten-thousandths.
enum class TextUnits : uint8_t { Exact, Overflow, NotDecimal };

// A text read as VBA reads a number, as an exact count of ten-thousandths rounded with ties to
// even: thousands separators, a "$", parentheses and an exponent ("9.223372036854775807E14")
// keep every digit. NotDecimal for &H and &O numbers and the words inf and nan.
TextUnits text_units(std::string_view text, int64_t& units) {
    const auto plain = vba_text_decimal(text);
    if (!plain) return TextUnits::NotDecimal;
    std::string_view m = *plain;
    int64_t exponent = 0;
    if (const size_t e = m.find('e'); e != std::string_view::npos) {
        // More exponent digits than fit say only "far too large" or "far too small".
        std::string_view digits = m.substr(e + 1);
        const bool negative_exp = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 100000);
        if (negative_exp) exponent = -exponent;
        m = m.substr(0, e);
    }
    std::string sign;
    if (!m.empty() && m.front() == '-') {
        sign = "-";
        m.remove_prefix(1);
    }
    std::string digits;
    int64_t point = 0;  // digits before the decimal point
    bool seen_point = false;
    for (char c : m) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        if (digits.empty() && c == '0' && !seen_point) continue;  // leading zeros
        digits += c;
        if (!seen_point) ++point;
    }
    if (digits.find_first_not_of('0') == std::string::npos) {
        units = 0;
        return TextUnits::Exact;
    }
    point += exponent;
    // Past 10^20 the amount is past the range; below 10^-6 it rounds to no ten-thousandths.
    if (point > 20) return TextUnits::Overflow;
    std::string shifted = sign;
    if (point <= 0) {
        if (point < -6) {
            units = 0;
            return TextUnits::Exact;
        }
        shifted += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        shifted += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        shifted += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    const auto scaled = parse_scaled_decimal(shifted, 4);
    if (!scaled) return TextUnits::Overflow;
    units = *scaled;
    return TextUnits::Exact;
}

// An operand of Currency arithmetic: an exact count of ten-thousandths, a whole number, or a
// double taken at its exact value.
struct Operand {
    enum Kind : uint8_t { Units, Whole, Real } kind = Whole;
    i128 n = 0;
    double d = 0;
};

std::optional<Operand> operand_of(const Variant& v) {
    switch (v.tag()) {
        case Tag::Float:
            if (v.is_currency()) return Operand{Operand::Units, v.as_currency_units(), 0};
            return Operand{Operand::Real, 0, v.as_float()};
        case Tag::Integer: return Operand{Operand::Whole, v.as_integer(), 0};
        case Tag::Boolean: return Operand{Operand::Whole, v.as_boolean() ? -1 : 0, 0};
        case Tag::Empty: return Operand{Operand::Whole, 0, 0};
        case Tag::Str: {
            const auto d = vba_text_number(v.as_str());
            if (!d) return std::nullopt;
            int64_t units = 0;
            if (text_units(v.as_str(), units) == TextUnits::Exact) return Operand{Operand::Units, units, 0};
            return Operand{Operand::Real, 0, *d};
        }
        default: return std::nullopt;
    }
}

}  // namespace

Result<Variant> currency_from_double(double x) {
    if (!std::isfinite(x)) return fail(overflow_failure());
    const double p = x * 10000.0;
    // Below 2^53 the product in doubles is what VBA rounds (0.00025 * 10000 is 2.5, which
    // goes to 2); above it the double's exact value times 10000 keeps every digit it has.
    if (std::fabs(p) < 9007199254740992.0) return Variant::currency_units(static_cast<int64_t>(std::nearbyint(p)));
    int64_t m = 0;
    int e = 0;
    decompose(x, m, e);
    return units_value(add_scaled(0, i128{m} * kScale, e));
}

Result<Variant> to_currency(const Variant& v) {
    switch (v.tag()) {
        case Tag::Float:
            if (v.is_currency()) return v;
            return currency_from_double(v.as_float());
        case Tag::Integer: return units_value(i128{v.as_integer()} * kScale);
        case Tag::Boolean: return Variant::currency_units(v.as_boolean() ? -kScale : 0);
        case Tag::Empty: return Variant::currency_units(0);
        case Tag::Str: {
            const auto d = vba_text_number(v.as_str());
            if (!d) break;
            int64_t units = 0;
            switch (text_units(v.as_str(), units)) {
                case TextUnits::Exact: return Variant::currency_units(units);
                case TextUnits::Overflow: return fail(overflow_failure());
                case TextUnits::NotDecimal: break;
            }
            return currency_from_double(*d);
        }
        default: break;
    }
    KV_ASSIGN(x, to_f64(v));
    return currency_from_double(x);
}

std::optional<Result<Variant>> currency_arith(VbaBinaryOp op, const Variant& left, const Variant& right) {
    if (op != BinOp::Add && op != BinOp::Sub && op != BinOp::Mul) return std::nullopt;
    if (!left.is_currency() && !right.is_currency()) return std::nullopt;
    auto a = operand_of(left);
    auto b = operand_of(right);
    if (!a || !b) return std::nullopt;
    // One operand is a Currency: put it first (+ and * commute; - negates the second).
    if (op == BinOp::Sub) {
        if (b->kind == Operand::Real) b->d = -b->d;
        else b->n = -b->n;
    }
    if (a->kind != Operand::Units) std::swap(a, b);
    const i128 x = a->n;
    if (op == BinOp::Mul) {
        switch (b->kind) {
            case Operand::Units: return units_value(div_round(x * b->n, kScale));
            case Operand::Whole: return units_value(x * b->n);
            case Operand::Real: {
                if (!std::isfinite(b->d)) return Result<Variant>(fail(overflow_failure()));
                int64_t m = 0;
                int e = 0;
                decompose(b->d, m, e);
                return units_value(add_scaled(0, x * m, e));
            }
        }
    }
    switch (b->kind) {
        case Operand::Units: return units_value(x + b->n);
        case Operand::Whole: return units_value(x + b->n * kScale);
        case Operand::Real: {
            if (!std::isfinite(b->d)) return Result<Variant>(fail(overflow_failure()));
            int64_t m = 0;
            int e = 0;
            decompose(b->d, m, e);
            return units_value(add_scaled(x, i128{m} * kScale, e));
        }
    }
    return std::nullopt;
}

std::optional<std::strong_ordering> compare_currency(const Variant& a, const Variant& b) {
    if (!a.is_currency() && !b.is_currency()) return std::nullopt;
    const auto scaled = [](const Variant& v) -> std::optional<i128> {
        if (v.is_currency()) return v.as_currency_units();
        if (v.is_integer()) return i128{v.as_integer()} * kScale;
        return std::nullopt;
    };
    const auto x = scaled(a);
    const auto y = scaled(b);
    if (!x || !y) return std::nullopt;
    return *x < *y ? std::strong_ordering::less : *x > *y ? std::strong_ordering::greater : std::strong_ordering::equal;
}

int64_t currency_whole(int64_t units) noexcept { return static_cast<int64_t>(div_round(units, kScale)); }

Result<Variant> currency_round(int64_t units, int64_t digits) {
    if (digits >= 4) return Variant::currency_units(units);
    i128 step = 1;
    for (int64_t k = digits; k < 4; ++k) step *= 10;
    return units_value(div_round(units, step) * step);
}

void append_currency_text(std::string& out, int64_t units) {
    const uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    if (units < 0) out += '-';
    append_uint(out, magnitude / kScale);
    uint64_t frac = magnitude % kScale;
    if (frac == 0) return;
    char digits[4];
    for (int k = 3; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    int len = 4;
    while (digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<size_t>(len));
}

}  // namespace korvane::vm
