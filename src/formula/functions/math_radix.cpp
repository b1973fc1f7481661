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

struct RomanRow {
    int value;
    const char* symbol;
};
constexpr RomanRow kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                               {40, "XL"},  {10, "X"},   {9, "IX"},   {5, "V"},    {4, "IV"},   {1, "I"}};

}  // namespace

std::string roman_value(int64_t n) {
    std::string out;
    for (const RomanRow& row : kRoman) {
        while (n >= row.value) {
            out += row.symbol;
            n -= row.value;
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

Result<Variant> func_roman(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(n, number_of(args[0], cells));
    if (!is_whole(n) || n < 1 || n > 3999) return error_value(ExcelError::Value);
    if (args.size() > 1) {
        KV_ASSIGN(form, number_of(args[1], cells));
        if (!is_whole(form) || form < 0 || form > 4) return error_value(ExcelError::Value);
    }
    return Variant::str(roman_value(static_cast<int64_t>(n)));
}

// ARABIC: only a canonical numeral of 1 to 3999 (in either case) reads.
Result<Variant> func_arabic(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    std::string text = eval::to_str(v);
    if (text.empty()) return error_value(ExcelError::Value);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int64_t total = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto d = roman_digit(text[i]);
        if (!d) return error_value(ExcelError::Value);
        const auto next = i + 1 < text.size() ? roman_digit(text[i + 1]) : std::nullopt;
        total += next && *d < *next ? -*d : *d;
    }
    if (total < 1 || total > 3999 || roman_value(total) != text) return error_value(ExcelError::Value);
    return Variant::integer(total);
}

// DECIMAL(text, radix): an unsigned 64-bit number in the radix, with an optional leading "+".
Result<Variant> func_decimal(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    const std::string text = eval::to_str(v);
    KV_ASSIGN(radix, number_of(args[1], cells));
    if (!is_whole(radix) || radix < 2 || radix > 36 || text.empty()) return error_value(ExcelError::Num);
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

// A text of at most ten digits, a leading "-" for a plain negative number, ten digits from half
// the radix up for two's complement; nothing where it does not read or lies out of range.
std::optional<int64_t> parse_radix_value(const Variant& value, unsigned radix) {
    const std::string text = eval::to_str(value);
    std::string_view t = unicode::trim(text);
    if (t.empty()) return std::nullopt;
    const bool negative = t.front() == '-';
    if (negative) t.remove_prefix(1);
    if (t.empty() || t.size() > 10) return std::nullopt;
    int64_t g = 0;
    for (char c : t) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(radix)) return std::nullopt;
        g = g * radix + d;
    }
    if (negative) return -g < smallest(radix) ? std::nullopt : std::optional<int64_t>(-g);
    if (t.size() == 10 && digit_value(t.front()) >= static_cast<int>(radix / 2))
        return g - (int64_t(1) << bits_of(radix));
    if (g > largest(radix)) return std::nullopt;
    return g;
}

// The places argument: absent, a whole number >= 0, or invalid (#NUM! for every caller).
struct Places {
    bool given = false;
    bool valid = true;
    double count = 0;
};
Result<Places> optional_places(Args args, const CellSource& cells) {
    if (args.size() < 2) return Places{};
    KV_ASSIGN(p, number_of(args[1], cells));
    return Places{true, is_whole(p) && p >= 0, p};
}

// n in ten-digit two's complement when negative (places must then be 10), else padded to places.
Variant format_radix_value(int64_t n, unsigned radix, const Places& places) {
    if (!places.valid || n < smallest(radix) || n > largest(radix)) return error_value(ExcelError::Num);
    const uint64_t u = n < 0 ? static_cast<uint64_t>(n + (int64_t(1) << bits_of(radix))) : static_cast<uint64_t>(n);
    std::string s = digits_in(u, radix);
    if (n < 0) {
        if (places.given && places.count != 10) return error_value(ExcelError::Num);
        return Variant::str(std::move(s));
    }
    if (places.given) {
        if (places.count < 1 || places.count > 10 || places.count < static_cast<double>(s.size()))
            return error_value(ExcelError::Num);
        s.insert(0, static_cast<size_t>(places.count) - s.size(), '0');
    }
    return Variant::str(std::move(s));
}

template <unsigned Radix>
Result<Variant> func_dec_to_radix(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    const double t = std::trunc(x);
    if (!std::isfinite(x) || t < static_cast<double>(smallest(Radix)) || t > static_cast<double>(largest(Radix)))
        return error_value(ExcelError::Num);
    KV_ASSIGN(places, optional_places(args, cells));
    return format_radix_value(static_cast<int64_t>(t), Radix, places);
}

template <unsigned Radix>
Result<Variant> func_radix_to_dec(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    const auto n = parse_radix_value(v, Radix);
    return n ? Variant::integer(*n) : error_value(ExcelError::Num);
}

template <unsigned From, unsigned To>
Result<Variant> func_radix_to_radix(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    const auto n = parse_radix_value(v, From);
    if (!n) return error_value(ExcelError::Num);
    KV_ASSIGN(places, optional_places(args, cells));
    return format_radix_value(*n, To, places);
}

// ---- Bits ----

constexpr uint64_t kBitLimit = 281474976710655;  // 2^48 - 1

// One bit operand: a number from 0 to 2^48 - 1, its fraction dropped. A value that does not
// convert is #VALUE!; a negative, non-finite or too large one #NUM!.
using BitOperand = std::expected<uint64_t, ExcelError>;
Result<BitOperand> bit_operand(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(arg, cells));
    const auto x = eval::to_float_opt(v);
    if (!x) return BitOperand(std::unexpected(ExcelError::Value));
    if (!(*x >= 0) || std::isinf(*x) || *x > static_cast<double>(kBitLimit))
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

template <bool Left>
Result<Variant> func_bitshift(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(number, bit_operand(args[0], cells));
    if (!number) return error_value(number.error());
    KV_ASSIGN(sv, eval::evaluate(args[1], cells));
    const auto shift = eval::to_float_opt(sv);
    if (!shift) return error_value(ExcelError::Value);
    if (!is_whole(*shift) || std::fabs(*shift) > 53) return error_value(ExcelError::Num);
    const unsigned m = static_cast<unsigned>(std::fabs(*shift));
    const bool right = Left ? *shift < 0 : *shift >= 0;
    if (right) return Variant::integer(static_cast<int64_t>(*number >> m));
    if (m > 47 || *number > (kBitLimit >> m)) return error_value(ExcelError::Num);
    return Variant::integer(static_cast<int64_t>(*number << m));
}

}  // namespace

void install_math_radix_functions(FunctionRegistry& registry) {
    static constexpr std::string_view kPair = "base conversion requires 1 or 2 arguments";
    static constexpr FunctionSpec kFamily[] = {
        {"ROMAN", 1, 2, func_roman},
        {"ARABIC", 1, 1, func_arabic},
        {"DECIMAL", 2, 2, func_decimal},
        {"BASE", 2, 3, func_base},
        {"DEC2BIN", 1, 2, func_dec_to_radix<2>, "DEC22 requires 1 or 2 arguments"},
        {"DEC2OCT", 1, 2, func_dec_to_radix<8>, "DEC28 requires 1 or 2 arguments"},
        {"DEC2HEX", 1, 2, func_dec_to_radix<16>, "DEC216 requires 1 or 2 arguments"},
        {"BIN2DEC", 1, 1, func_radix_to_dec<2>, "22DEC requires 1 argument"},
        {"OCT2DEC", 1, 1, func_radix_to_dec<8>, "82DEC requires 1 argument"},
        {"HEX2DEC", 1, 1, func_radix_to_dec<16>, "162DEC requires 1 argument"},
        {"BIN2OCT", 1, 2, func_radix_to_radix<2, 8>, kPair},
        {"BIN2HEX", 1, 2, func_radix_to_radix<2, 16>, kPair},
        {"OCT2BIN", 1, 2, func_radix_to_radix<8, 2>, kPair},
        {"OCT2HEX", 1, 2, func_radix_to_radix<8, 16>, kPair},
        {"HEX2BIN", 1, 2, func_radix_to_radix<16, 2>, kPair},
        {"HEX2OCT", 1, 2, func_radix_to_radix<16, 8>, kPair},
        {"BITAND", 2, 2, func_bitwise<0>},
        {"BITOR", 2, 2, func_bitwise<1>},
        {"BITXOR", 2, 2, func_bitwise<2>},
        {"BITLSHIFT", 2, 2, func_bitshift<true>},
        {"BITRSHIFT", 2, 2, func_bitshift<false>},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
