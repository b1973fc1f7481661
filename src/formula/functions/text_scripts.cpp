// Functions tied to particular scripts: BAHTTEXT (an amount in Thai words), ASC and JIS / DBCS
// (full-width and half-width forms of Japanese text) and PHONETIC (the text itself: the model
// keeps no phonetic guides).
#include <array>
#include <cmath>

#include "base/shown_decimal.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/text_support.hpp"

namespace korvane::formula::functions {

namespace {

using namespace text;

constexpr std::array<const char*, 10> kThaiDigits = {"ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};
constexpr const char* kTen = "สิบ";
constexpr const char* kTwenty = "ยี่สิบ";
constexpr const char* kOneAfterTens = "เอ็ด";
constexpr std::array<const char*, 4> kPlaces = {"แสน", "หมื่น", "พัน", "ร้อย"};  // 10^5 down to 10^2
constexpr const char* kMillion = "ล้าน";

// One group of up to six digits; 0 gives the empty text.
std::string thai_integer_group(uint64_t g) {
    std::string out;
    uint64_t unit = 100'000;
    for (const char* place : kPlaces) {
        const uint64_t digit = g / unit % 10;
        if (digit) {
            out += kThaiDigits[digit];
            out += place;
        }
        unit /= 10;
    }
    const uint64_t tens = g / 10 % 10, ones = g % 10;
    if (tens == 1) out += kTen;
    else if (tens == 2) out += kTwenty;
    else if (tens) out += std::string(kThaiDigits[tens]) + kTen;
    if (ones == 1) out += g > 9 ? kOneAfterTens : kThaiDigits[1];
    else if (ones) out += kThaiDigits[ones];
    return out;
}

// A whole number in groups of six digits, each followed by "ล้าน" once per group above it.
std::string thai_integer(uint64_t n) {
    if (n == 0) return kThaiDigits[0];
    std::vector<uint64_t> groups;
    for (; n > 0; n /= 1'000'000) groups.push_back(n % 1'000'000);
    std::string out;
    for (size_t k = groups.size(); k-- > 0;) {
        if (groups[k] == 0) continue;
        out += thai_integer_group(groups[k]);
        for (size_t m = 0; m < k; ++m) out += kMillion;
    }
    return out;
}

Result<Variant> func_bahttext(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, number_of(args[0], cells));
    if (!std::isfinite(x) || std::fabs(x) >= 1e15) return Variant::error(ExcelError::Num);
    // Satang: the amount rounded to two places as a cell shows it (1.005 is 1 baht 1 satang).
    const ShownDecimal r =
        round_decimal_places(shown_decimal(std::fabs(x)), 2, DecimalRounding::HalfAwayFromZero);
    std::string digits = positional_text(r, 2);
    digits.erase(digits.size() - 3, 1);  // the point
    const uint64_t t = parse_u64(digits).value_or(0);
    std::string out = x < 0 ? "ลบ" : "";
    out += thai_integer(t / 100);
    out += "บาท";
    if (t % 100) {
        out += thai_integer(t % 100);
        out += "สตางค์";
    } else {
        out += "ถ้วน";
    }
    return Variant::str(std::move(out));
}

// The 45 plain katakana that have a half-width form, in the order of U+FF71 to U+FF9D.
constexpr std::array<char16_t, 45> kKatakana = {
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7,
    0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD,
    0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,
};

char32_t half_width(char32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
    if (cp == 0x3000) return U' ';
    if (cp >= 0x30A2 && cp <= 0x30F3) {
        const auto it = std::lower_bound(kKatakana.begin(), kKatakana.end(), static_cast<char16_t>(cp));
        if (it != kKatakana.end() && *it == cp) return 0xFF71 + static_cast<char32_t>(it - kKatakana.begin());
    }
    return cp;
}

Result<Variant> func_asc(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    if (utf8::is_ascii(s)) return Variant::str(std::move(s));
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) utf8::append(out, half_width(utf8::next(s, i)));
    return Variant::str(std::move(out));
}

Result<Variant> func_jis(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(s, text_of(args[0], cells));
    // Each ASCII character from the space to '~' grows from one byte to three.
    uint64_t widened = 0;
    for (char c : s) widened += c >= 0x20 && c <= 0x7E;
    const uint64_t size = s.size() + 2 * widened;
    KV_TRY(check_text_size(size));
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = utf8::next(s, i);
        utf8::append(out, cp == U' ' ? 0x3000 : cp > 0x20 && cp <= 0x7E ? cp + 0xFEE0 : cp);
    }
    return Variant::str(std::move(out));
}

Result<Variant> func_phonetic(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    if (v->is_empty()) return Variant::str("");
    if (v->is_str()) return v;
    return Variant::error(ExcelError::Value);
}

}  // namespace

void install_text_script_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"BAHTTEXT", 1, 1, func_bahttext, kEach},
        {"ASC", 1, 1, func_asc, kEach},
        {"JIS", 1, 1, func_jis, kEach},
        {"DBCS", 1, 1, func_jis, kEach | alias_of("JIS")},
        {"PHONETIC", 1, 1, func_phonetic},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
