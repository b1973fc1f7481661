// Roman numerals, radix texts and bit functions: ROMAN, ARABIC, DECIMAL, BASE, the engineering
// conversions between decimal, binary, octal and hexadecimal (ten digits, negative numbers in
// two's complement), and BITAND, BITOR, BITXOR, BITLSHIFT and BITRSHIFT on 48-bit operands.
#include <cmath>
#include <expected>
#include <optional>

#include "base/unicode.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

// ---- Services -------------------------------------------------------------------------------

namespace {

// The numerals of a form: every letter, and every pair of a smaller letter before a larger one
// that the form allows, largest value first; a numeral is written greedily from the table.
// With the letters I V X L C D M numbered 0 to 6, a pair (s, b) subtracts letter s from letter
// b. The classic form (0) has the pairs of a power of ten before the next two letters (IV, IX,
// XL, XC, CD, CM); each further form lets the smaller letter stand one step further back:
// form 1 adds a five before the letters two and three above it (VL, VC, LD, LM), form 2 a
// power of ten before the letters three and four above (IL, IC, XD, XM), form 3 a five four
// and five above (VD, VM), form 4 a one five and six above (ID, IM). So a pair first belongs to
// form b - s - 1 rounded down to the parity of s (never, for a five before the next letter).
struct RomanRow {
    int value = 0;
    char symbol[3] = {};
};
struct RomanTable {
    RomanRow rows[32];
    size_t size = 0;
};
constexpr RomanTable roman_table(int form) {
    constexpr int kValues[] = {1, 5, 10, 50, 100, 500, 1000};
    constexpr char kLetters[] = "IVXLCDM";
    RomanTable t;
    for (int b = 6; b >= 0; --b) {
        t.rows[t.size++] = RomanRow{kValues[b], {kLetters[b], 0, 0}};
        for (int s = b - 1; s >= 0; --s) {
            int first_form = b - s - 1;
            if ((first_form - s) % 2 != 0) --first_form;
            if (first_form >= 0 && first_form <= form)
                t.rows[t.size++] = RomanRow{kValues[b] - kValues[s], {kLetters[s], kLetters[b], 0}};
        }
    }
    // Largest value first (an insertion sort over a few rows, at compile time).
    for (size_t i = 1; i < t.size; ++i)
        for (size_t j = i; j > 0 && t.rows[j - 1].value < t.rows[j].value; --j) {
            const RomanRow r = t.rows[j];
            t.rows[j] = t.rows[j - 1];
            t.rows[j - 1] = r;
        }
    return t;
}
constexpr RomanTable kRomanForms[] = {roman_table(0), roman_table(1), roman_table(2), roman_table(3), roman_table(4)};

}  // namespace

std::string roman_value(int64_t n, int form) {
    std::string out;
    const RomanTable& t = kRomanForms[form < 0 || form > 4 ? 0 : form];
    for (size_t i = 0; i < t.size; ++i) {
        while (n >= t.rows[i].value) {
            out += t.rows[i].symbol;
            n -= t.rows[i].value;
        }
    }
    return out;
}

std::optional<int> roman_digit(char c) {
    switch (c) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return std::nullopt;
    }
}

// ---- Worksheet functions -------------------------------------------------------------------

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Variant error_value(ExcelError e) { return Variant::error(e); }

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The value of a digit character in radixes up to 36 (letters in either case), or 99.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

std::string digits_in(uint64_t v, unsigned radix) {
    if (v == 0) return "0";
    std::string s;
    while (v) {
        s.push_back(kDigits[v % radix]);
        v /= radix;
    }
    return {s.rbegin(), s.rend()};
}

bool is_whole(double x) { return std::isfinite(x) && std::trunc(x) == x; }

// ROMAN(number, [form]): the number's fraction is dropped; 0 gives the empty text. The form is
// 0 to 4 (its fraction dropped too), TRUE the classic form 0 and FALSE the simplified form 4.
Result<Variant> func_roman(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    const double n = std::trunc(x);
    if (!(x >= 0) || n > 3999) return error_value(ExcelError::Value);
    int form = 0;
    if (args.size() > 1) {
        KV_ASSIGN(fv, eval::evaluate(args[1], cells));
        if (fv.is_boolean()) {
            form = fv.as_boolean() ? 0 : 4;
        } else {
            KV_ASSIGN(f, eval::to_float(fv));
            const double whole = std::trunc(f);
            if (!(whole >= 0 && whole <= 4)) return error_value(ExcelError::Value);
            form = static_cast<int>(whole);
        }
    }
    return Variant::str(roman_value(static_cast<int64_t>(n), form));
}

// ARABIC(text): any numeral of the letters I V X L C D M in either case, a letter counting
// negative before a larger one (so IXIX is 18 and MMMM 4000), blanks around it ignored, a
// leading "-" for a negative number, the empty text 0; at most 255 characters.
Result<Variant> func_arabic(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    KV_TRY(eval::fail_on_error(v));
    if (!v.is_str() && !v.is_empty()) return error_value(ExcelError::Value);
    const std::string text = eval::to_str(v);
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.size() > 255) return error_value(ExcelError::Value);
    const bool negative = !t.empty() && t.front() == '-';
    if (negative) {
        t.remove_prefix(1);
        if (t.empty()) return error_value(ExcelError::Value);
    }
    const auto digit = [](char c) {
        return roman_digit(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    };
    int64_t total = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto d = digit(t[i]);
        if (!d) return error_value(ExcelError::Value);
        const auto next = i + 1 < t.size() ? digit(t[i + 1]) : std::nullopt;
        total += next && *d < *next ? -*d : *d;
    }
    return Variant::integer(negative ? -total : total);
}

// DECIMAL(text, radix): an unsigned 64-bit number in the radix, with an optional leading "+".
// The radix's fraction is cut toward zero (DECIMAL("11", 2.5) reads in radix 2).
Result<Variant> func_decimal(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    const std::string text = eval::to_str(v);
    KV_ASSIGN(radix_read, number_of(args[1], cells));
    const double radix = std::trunc(radix_read);
    if (!(radix >= 2 && radix <= 36) || text.empty()) return error_value(ExcelError::Num);
    const unsigned r = static_cast<unsigned>(radix);
    std::string_view t = text;
    if (t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return error_value(ExcelError::Num);
    uint64_t value = 0;
    for (char c : t) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(r)) return error_value(ExcelError::Num);
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / r) return error_value(ExcelError::Num);
        value = value * r + static_cast<uint64_t>(d);
    }
    return eval::number_value(static_cast<double>(value));
}

// BASE(number, radix, [min_length]): a number below 2^64 written in radix 2 to 36, left-padded
// with zeros to at most 255 characters. Fractions of each argument are cut toward zero
// (BASE(7.9, 2.9) is "111"); a negative number is refused.
Result<Variant> func_base(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(n_read, number_of(args[0], cells));
    KV_ASSIGN(radix, number_of(args[1], cells));
    double min_length = 0;
    if (args.size() > 2) {
        KV_ASSIGN(m, number_of(args[2], cells));
        min_length = std::trunc(m);
    }
    const double n = std::trunc(n_read), r = std::trunc(radix);
    if (!std::isfinite(n) || n_read < 0 || n >= 18446744073709551616.0 || !(r >= 2 && r <= 36) ||
        !std::isfinite(min_length) || min_length < 0 || min_length > 255)
        return error_value(ExcelError::Num);
    std::string s = digits_in(static_cast<uint64_t>(n), static_cast<unsigned>(r));
    const size_t width = static_cast<size_t>(min_length);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return Variant::str(std::move(s));
}

// ---- Engineering radix conversions ----

// Ten digits in every radix: 10 bits in binary, 30 in octal, 40 in hexadecimal.
constexpr unsigned bits_of(unsigned radix) { return radix == 2 ? 10 : radix == 8 ? 30 : 40; }
constexpr int64_t smallest(unsigned radix) { return -(int64_t(1) << (bits_of(radix) - 1)); }
constexpr int64_t largest(unsigned radix) { return (int64_t(1) << (bits_of(radix) - 1)) - 1; }

// A text of at most ten digits of the radix (blanks around it ignored): ten digits from half the
// radix up are a negative number in two's complement; nothing where it does not read or lies
// out of range. There is no minus sign: BIN2HEX(-1) is #NUM!.
std::optional<int64_t> parse_radix_value(const Variant& value, unsigned radix) {
    const std::string text = eval::to_str(value);
    const std::string_view t = unicode::trim(text);
    if (t.empty() || t.size() > 10) return std::nullopt;
    int64_t g = 0;
    for (char c : t) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(radix)) return std::nullopt;
        g = g * radix + d;
    }
    if (t.size() == 10 && digit_value(t.front()) >= static_cast<int>(radix / 2))
        return g - (int64_t(1) << bits_of(radix));
    if (g > largest(radix)) return std::nullopt;
    return g;
}

// The number argument of a radix conversion, evaluated: an error value is passed on, a Boolean
// (written or from a cell) is #VALUE!.
using RadixArgument = std::expected<Variant, ExcelError>;
Result<RadixArgument> radix_argument(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(arg, cells));
    KV_TRY(eval::fail_on_error(v));
    if (v.is_boolean()) return RadixArgument(std::unexpected(ExcelError::Value));
    return RadixArgument(std::move(v));
}

// The places argument: absent, a count (its fraction dropped), or invalid (below 1: #NUM! for
// every caller that uses it). A Boolean is #VALUE!.
struct Places {
    bool given = false;
    bool valid = true;
    double count = 0;
};
using PlacesArgument = std::expected<Places, ExcelError>;
Result<PlacesArgument> optional_places(Args args, const CellSource& cells) {
    if (args.size() < 2) return PlacesArgument(Places{});
    KV_ASSIGN(v, radix_argument(args[1], cells));
    if (!v) return PlacesArgument(std::unexpected(v.error()));
    KV_ASSIGN(p, eval::to_float(*v));
    const double count = std::trunc(p);
    return PlacesArgument(Places{true, count >= 1, count});
}

// n in ten-digit two's complement when negative, else padded with zeros to places (not fewer
// than the digits). Places given must lie in 1 to 10 whatever the number, a negative one too
// (BIN2HEX("1111111111", 0) is #NUM!), which then ignores them.
Variant format_radix_value(int64_t n, unsigned radix, const Places& places) {
    if (n < smallest(radix) || n > largest(radix)) return error_value(ExcelError::Num);
    if (places.given && (!places.valid || places.count > 10)) return error_value(ExcelError::Num);
    const uint64_t u = n < 0 ? static_cast<uint64_t>(n + (int64_t(1) << bits_of(radix))) : static_cast<uint64_t>(n);
    std::string s = digits_in(u, radix);
    if (n < 0) return Variant::str(std::move(s));
    if (places.given) {
        if (places.count < static_cast<double>(s.size())) return error_value(ExcelError::Num);
        s.insert(0, static_cast<size_t>(places.count) - s.size(), '0');
    }
    return Variant::str(std::move(s));
}

template <unsigned Radix>
Result<Variant> func_dec_to_radix(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, radix_argument(args[0], cells));
    if (!v) return error_value(v.error());
    KV_ASSIGN(x, eval::to_float(*v));
    const double t = std::trunc(x);
    if (!std::isfinite(x) || t < static_cast<double>(smallest(Radix)) || t > static_cast<double>(largest(Radix)))
        return error_value(ExcelError::Num);
    KV_ASSIGN(places, optional_places(args, cells));
    if (!places) return error_value(places.error());
    return format_radix_value(static_cast<int64_t>(t), Radix, *places);
}

template <unsigned Radix>
Result<Variant> func_radix_to_dec(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, radix_argument(args[0], cells));
    if (!v) return error_value(v.error());
    const auto n = parse_radix_value(*v, Radix);
    return n ? Variant::integer(*n) : error_value(ExcelError::Num);
}

template <unsigned From, unsigned To>
Result<Variant> func_radix_to_radix(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, radix_argument(args[0], cells));
    if (!v) return error_value(v.error());
    const auto n = parse_radix_value(*v, From);
    if (!n) return error_value(ExcelError::Num);
    KV_ASSIGN(places, optional_places(args, cells));
    if (!places) return error_value(places.error());
    return format_radix_value(*n, To, *places);
}

// ---- Bits ----

constexpr uint64_t kBitLimit = 281474976710655;  // 2^48 - 1

// The value of a bit argument: an error value is passed on (BITAND(1/0, 1) is #DIV/0!), a
// value that does not convert is #VALUE!.
using BitNumber = std::expected<double, ExcelError>;
Result<BitNumber> bit_number(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(arg, cells));
    if (v.is_error()) return BitNumber(std::unexpected(v.as_error()));
    const auto x = eval::to_float_opt(v);
    if (!x) return BitNumber(std::unexpected(ExcelError::Value));
    return BitNumber(*x);
}

// One bit operand: a whole number from 0 to 2^48 - 1. A negative, fractional (BITAND(12.5, 3)),
// non-finite or too large one is #NUM!.
using BitOperand = std::expected<uint64_t, ExcelError>;
Result<BitOperand> bit_operand(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(x, bit_number(arg, cells));
    if (!x) return BitOperand(std::unexpected(x.error()));
    if (!(*x >= 0) || !is_whole(*x) || *x > static_cast<double>(kBitLimit))
        return BitOperand(std::unexpected(ExcelError::Num));
    return BitOperand(static_cast<uint64_t>(*x));
}

template <int Op>  // 0 and, 1 or, 2 xor
Result<Variant> func_bitwise(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(a, bit_operand(args[0], cells));
    if (!a) return error_value(a.error());
    KV_ASSIGN(b, bit_operand(args[1], cells));
    if (!b) return error_value(b.error());
    const uint64_t r = Op == 0 ? (*a & *b) : Op == 1 ? (*a | *b) : (*a ^ *b);
    return Variant::integer(static_cast<int64_t>(r));
}

// BITLSHIFT and BITRSHIFT: the shift's fraction is cut toward zero (BITLSHIFT(1, 2.9) shifts
// by 2); beyond 53 places either way it is #NUM!.
template <bool Left>
Result<Variant> func_bitshift(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(number, bit_operand(args[0], cells));
    if (!number) return error_value(number.error());
    KV_ASSIGN(shift_read, bit_number(args[1], cells));
    if (!shift_read) return error_value(shift_read.error());
    const double shift = std::trunc(*shift_read);
    if (!(std::fabs(shift) <= 53)) return error_value(ExcelError::Num);
    const unsigned m = static_cast<unsigned>(std::fabs(shift));
    const bool right = Left ? shift < 0 : shift >= 0;
    if (right) return Variant::integer(static_cast<int64_t>(*number >> m));
    if (m > 47 || *number > (kBitLimit >> m)) return error_value(ExcelError::Num);
    return Variant::integer(static_cast<int64_t>(*number << m));
}

}  // namespace

void install_math_radix_functions(FunctionRegistry& registry) {
    static constexpr std::string_view kPair = "base conversion requires 1 or 2 arguments";
    static constexpr FunctionSpec kFamily[] = {
        {"ROMAN", 1, 2, func_roman, kEach},
        {"ARABIC", 1, 1, func_arabic, kEach | kXlfn},
        {"DECIMAL", 2, 2, func_decimal, kEach | kXlfn},
        {"BASE", 2, 3, func_base, kEach | kXlfn},
        {"DEC2BIN", 1, 2, func_dec_to_radix<2>, kEach},
        {"DEC2OCT", 1, 2, func_dec_to_radix<8>, kEach},
        {"DEC2HEX", 1, 2, func_dec_to_radix<16>, kEach},
        {"BIN2DEC", 1, 1, func_radix_to_dec<2>, kEach},
        {"OCT2DEC", 1, 1, func_radix_to_dec<8>, kEach},
        {"HEX2DEC", 1, 1, func_radix_to_dec<16>, kEach},
        {"BIN2OCT", 1, 2, func_radix_to_radix<2, 8>, kEach, kPair},
        {"BIN2HEX", 1, 2, func_radix_to_radix<2, 16>, kEach, kPair},
        {"OCT2BIN", 1, 2, func_radix_to_radix<8, 2>, kEach, kPair},
        {"OCT2HEX", 1, 2, func_radix_to_radix<8, 16>, kEach, kPair},
        {"HEX2BIN", 1, 2, func_radix_to_radix<16, 2>, kEach, kPair},
        {"HEX2OCT", 1, 2, func_radix_to_radix<16, 8>, kEach, kPair},
        {"BITAND", 2, 2, func_bitwise<0>, kEach | kXlfn},
        {"BITOR", 2, 2, func_bitwise<1>, kEach | kXlfn},
        {"BITXOR", 2, 2, func_bitwise<2>, kEach | kXlfn},
        {"BITLSHIFT", 2, 2, func_bitshift<true>, kEach | kXlfn},
        {"BITRSHIFT", 2, 2, func_bitshift<false>, kEach | kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
