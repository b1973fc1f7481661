// Format(value, format): grouping and decimal places read from the format text.
#include "vm/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "vm/values.hpp"

namespace korvane::vm {
namespace {

constexpr size_t kMaxDecimals = 65'535;

// Digits with ',' before every character whose position from the right is a non-zero
// multiple of 3.
std::string group_digits(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        size_t from_right = digits.size() - 1 - i;
        out += digits[i];
        if (from_right != 0 && from_right % 3 == 0) out += ',';
    }
    return out;
}

// x with exactly n decimals: the exact binary value rounded, ties to even; positional, never an
// exponent; a negative value rounding to zero keeps its sign.
Result<std::string> fixed(double x, size_t n) {
    if (std::isnan(x)) return std::string("NaN");
    if (std::isinf(x)) return std::string(x < 0 ? "-inf" : "inf");
    if (n > kMaxDecimals) return fail("Formatting argument out of range");
    std::vector<char> buf(330 + n);
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, int(n));
    if (r.ec != std::errc()) return fail("Formatting argument out of range");
    return std::string(buf.data(), r.ptr);
}

bool negative(double x) { return x < 0 || (x == 0 && std::signbit(x)); }

}  // namespace

Result<std::string> format_vba(const types::Variant& value, std::string_view format) {
    std::string lower = unicode::to_lower(format);
    if (format.empty() || lower == "general" || lower == "general number") return vba_to_str(value);
    bool grouping = format.find(',') != std::string_view::npos;
    size_t decimals = 0;
    if (size_t dot = format.find('.'); dot != std::string_view::npos)
        for (size_t i = dot + 1; i < format.size(); ++i)
            if (format[i] == '0' || format[i] == '#') ++decimals;

    if (value.is_integer()) {
        int64_t n = value.as_integer();
        if (!grouping) {
            if (decimals == 0) {
                std::string s;
                append_int(s, n);
                return s;
            }
            return fixed(double(n), decimals);
        }
        uint64_t mag = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
        std::string digits;
        append_uint(digits, mag);
        std::string s = n < 0 ? "-" : "";
        s += group_digits(digits);
        if (decimals > 0) {
            s += '.';
            s.append(decimals, '0');
        }
        return s;
    }
    if (value.is_float()) {
        double x = value.as_float();
        if (!grouping) return fixed(x, decimals);
        if (decimals == 0) {
            int64_t whole = sat_i64(x);  // truncated toward zero
            uint64_t mag = whole < 0 ? uint64_t(0) - uint64_t(whole) : uint64_t(whole);
            std::string digits;
            append_uint(digits, mag);
            return (negative(x) ? "-" : "") + group_digits(digits);
        }
        auto text = fixed(std::fabs(x), decimals);
        if (!text) return text;
        size_t dot = text->find('.');
        std::string s = negative(x) ? "-" : "";
        s += group_digits(std::string_view(*text).substr(0, dot));
        if (dot != std::string::npos) s += std::string_view(*text).substr(dot);
        return s;
    }
    return vba_to_str(value);
}

}  // namespace korvane::vm
