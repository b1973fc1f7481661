// Operators, comparison and conversion of VBA values.
#include "vm/values.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/eval/value_rules.hpp"
#include "parser/ast.hpp"
#include "types/dates.hpp"
#include "types/vba_array.hpp"
#include "vm/currency.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm {

using parser::ast::BinOp;
using types::Tag;
using types::Variant;

namespace {

char ascii_up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::strong_ordering byte_order(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string cannot_convert(std::string_view text) {
    std::string m = "Cannot convert '";
    m += text;
    m += "' to number";
    return m;
}

// Appends the display text of a value as vba_to_str defines it: arrays are their items joined
// by ", " without brackets (nested arrays likewise), records "[Record]". Walks nested arrays
// with an explicit work list.
void append_vba_str(std::string& out, const Variant& root) {
    auto scalar = [&out](const Variant& v) {
        switch (v.tag()) {
            case Tag::Empty:
            case Tag::Null: break;
            case Tag::Record: out += "[Record]"; break;
            default: append_vba_text(out, v); break;
        }
    };
    auto list_of = [](const Variant& v) -> const types::VariantList* {
        if (v.is_array()) return &v.as_array();
        if (v.is_vba_array()) return &v.as_vba_array().elements;
        return nullptr;
    };
    const types::VariantList* top = list_of(root);
    if (!top) { scalar(root); return; }
    struct Frame { const types::VariantList* list; size_t i; };
    std::vector<Frame> stack{{top, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.i == f.list->size()) { stack.pop_back(); continue; }
        if (f.i) out += ", ";
        const Variant& v = (*f.list)[f.i++];
        if (const auto* inner = list_of(v)) stack.push_back({inner, 0});  // f may dangle from here on
        else scalar(v);
    }
}

// A Str operand of + - * / ^ must read as a number, else "Type mismatch".
Result<double> arith_operand(const Variant& v) {
    if (v.is_str()) {
        if (auto d = vba_text_number(v.as_str())) return *d;
        return fail(vba_failure(VbaError::TypeMismatch));
    }
    return to_f64(v);
}

// The digits of a &H or &O number (after the prefix) as VBA reads them: up to 16 bits an
// Integer, up to 32 bits a Long, each with its sign bit (&HFFFF is -1, &H8000 -32768);
// nothing when a digit is not of the radix, there is none, or the value passes 32 bits.
std::optional<double> radix_number(std::string_view digits, unsigned radix) {
    if (digits.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        const char lower = char(c | 0x20);
        const unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : lower >= 'a' && lower <= 'f' ? unsigned(lower - 'a' + 10) : 99;
        if (d >= radix) return std::nullopt;
        n = n * radix + d;
        if (n > 0xFFFF'FFFFu) return std::nullopt;
    }
    if (n <= 0xFFFF) return double(int16_t(uint16_t(n)));
    return double(int32_t(uint32_t(n)));
}

// A &H or &O prefix at the start of text: its radix, else 0.
unsigned radix_prefix(std::string_view text) {
    if (text.size() < 2 || text[0] != '&') return 0;
    const char p = char(text[1] | 0x20);
    return p == 'h' ? 16 : p == 'o' ? 8 : 0;
}

Result<int64_t> bitwise_operand(const Variant& v) {
    if (v.is_boolean()) return v.as_boolean() ? -1 : 0;
    auto d = to_f64(v);
    if (!d) return fail(std::move(d.error()));
    return round_half_even_i64(*d);
}

Result<Variant> concat(Variant left, Variant right, std::optional<size_t> max_bytes) {
    if (left.is_null()) left = Variant();
    if (right.is_null()) right = Variant();
    std::string rtext;
    std::string_view r;
    if (right.is_str()) {
        r = right.as_str();
    } else {
        append_vba_text(rtext, right);
        r = rtext;
    }
    std::string text;
    if (left.is_str()) text = std::move(left.as_str());
    else append_vba_text(text, left);
    uint64_t total = uint64_t(text.size()) + r.size();
    if (max_bytes && total > *max_bytes) return fail(string_budget_message(total, *max_bytes));
    text += r;
    return Variant::str(std::move(text));
}

}  // namespace

namespace {

// The first and last serials of VBA's dates: 100-01-01 and the end of 9999-12-31.
constexpr double kFirstDateSerial = -657'434.0;
constexpr double kPastLastDateSerial = 2'958'466.0;

void append_two_digits(std::string& out, int64_t n) {
    out += char('0' + n / 10 % 10);
    out += char('0' + n % 10);
}

// A Date's text, in the YYYY-MM-DD form every whole day of this interpreter displays: the day
// alone when the time is midnight, the day and a 24-hour HH:MM:SS time otherwise, the time alone
// when the day is 0 (1899-12-30), as VBA shows a time without a date. The day is VBA's own:
// day 1 is 1899-12-31 and there is no 29 February 1900 (a cell's serial 1 is 1900-01-01).
void append_vba_date(std::string& out, double serial) {
    const types::DaySeconds ds = types::split_serial(serial);
    if (ds.day != 0) {
        int64_t y;
        unsigned m, d;
        // Serials far past any calendar are held where the arithmetic stays defined.
        const int64_t day = std::clamp<int64_t>(ds.day, -(int64_t{1} << 40), int64_t{1} << 40);
        types::civil_from_days(day + types::days_from_civil(1899, 12, 30), y, m, d);
        if (y < 0) {
            out += '-';
            y = -y;
        }
        if (y < 1000) out.append(y < 10 ? 3 : y < 100 ? 2 : 1, '0');
        append_int(out, y);
        out += '-';
        append_two_digits(out, m);
        out += '-';
        append_two_digits(out, d);
        if (ds.seconds == 0) return;
        out += ' ';
    }
    append_two_digits(out, ds.seconds / 3600);
    out += ':';
    append_two_digits(out, ds.seconds / 60 % 60);
    out += ':';
    append_two_digits(out, ds.seconds % 60);
}

}  // namespace

bool is_vba_date_serial(double serial) noexcept {
    return std::isfinite(serial) && serial >= kFirstDateSerial && serial < kPastLastDateSerial;
}

void append_vba_number(std::string& out, double x, int digits) {
    if (!std::isfinite(x)) {
        append_float_display(out, x);
        return;
    }
    // The C library's %G is VBA's layout: the digits rounded to the precision, trailing zeros
    // dropped, E notation with a sign and at least two exponent digits when the exponent is
    // below -4 or at least the precision.
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%.*G", digits, x);
    std::string_view text(buf, n > 0 ? size_t(n) : 0);
    // A negative number that rounds to zero shows as 0.
    if (text.size() > 1 && text.front() == '-' && text.find_first_not_of("0.", 1) == std::string_view::npos) text = "0";
    out += text;
}

void append_vba_text(std::string& out, const Variant& v) {
    switch (v.tag()) {
        case Tag::Float:
            // Every digit of the amount, up to 4 decimals, never an exponent (CCur(1234.5)
            // shows 1234.5).
            if (v.is_currency()) {
                append_currency_text(out, v.as_currency_units());
                return;
            }
            append_vba_number(out, v.as_float(), v.is_single() ? 7 : 15);
            return;
        case Tag::Integer:
            // A whole number past 15 digits is a Double in VBA (a Long stops at 2^31, and
            // arithmetic here keeps whole Doubles as integers): its text is a Double's.
            if (v.as_integer() >= 1'000'000'000'000'000 || v.as_integer() <= -1'000'000'000'000'000) {
                append_vba_number(out, double(v.as_integer()));
                return;
            }
            v.append_display(out);
            return;
        case Tag::Date: append_vba_date(out, v.as_date_serial()); return;
        default: v.append_display(out); return;
    }
}

std::string vba_display_text(const Variant& v) {
    std::string out;
    append_vba_text(out, v);
    return out;
}

int64_t round_half_even_i64(double x) noexcept { return sat_i64(std::nearbyint(x)); }

Result<Variant> currency_value(double x) { return currency_from_double(x); }

Result<Variant> int_literal_value(int64_t v, char suffix) {
    switch (suffix) {
        case 0:
            if (fits_vba_integer(v, kVbaInteger)) return Variant::typed_integer(v, kVbaInteger);
            if (fits_vba_integer(v, kVbaLong)) return Variant::typed_integer(v, kVbaLong);
            return Variant::integer(v);
        case '%':
        case '&': {
            const uint32_t t = suffix == '%' ? kVbaInteger : kVbaLong;
            if (!fits_vba_integer(v, t)) return fail(overflow_failure());
            return Variant::typed_integer(v, t);
        }
        default: return float_literal_value(static_cast<double>(v), suffix);
    }
}

Result<Variant> float_literal_value(double v, char suffix) {
    if (suffix == '!') {
        if (std::isfinite(v) && std::fabs(v) > double(std::numeric_limits<float>::max())) return fail(overflow_failure());
        return Variant::single(v);
    }
    if (suffix == '@') return currency_value(v);  // an exact @ literal is currency_literal_value
    return Variant::float_(v);
}

bool fits_vba_integer(int64_t n, uint32_t vba_type) noexcept {
    switch (vba_type) {
        case kVbaByte: return n >= 0 && n <= 255;
        case kVbaInteger: return n >= -32768 && n <= 32767;
        case kVbaLong: return n >= -2147483648LL && n <= 2147483647LL;
        default: return true;
    }
}

Variant narrow_number(double r) noexcept {
    if (std::isfinite(r) && std::trunc(r) == r && std::fabs(r) <= kTwoPow63) return Variant::integer(sat_i64(r));
    return Variant::float_(r);
}

Variant narrow_double(double r) noexcept {
    Variant v = narrow_number(r);
    if (v.is_integer()) v = Variant::typed_integer(v.as_integer(), kVbaWholeDouble);
    return v;
}

// VBA compares texts byte by byte unless the module says Option Compare Text: a module without an
// Option Compare line compares as Binary does ("Veg" < "veg", "A" <> "a").
std::strong_ordering compare_text(std::string_view a, std::string_view b, OptionCompare mode) {
    if (mode != OptionCompare::Text) return byte_order(a, b);
    if (utf8::is_ascii(a) && utf8::is_ascii(b)) {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            unsigned char x = ascii_up(a[i]), y = ascii_up(b[i]);
            if (x != y) return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        return a.size() <=> b.size();
    }
    return byte_order(unicode::to_upper(a), unicode::to_upper(b));
}

Result<double> to_f64(const Variant& v) {
    switch (v.tag()) {
        case Tag::Integer: return double(v.as_integer());
        case Tag::Float: return v.as_float();
        case Tag::Str:
            if (auto d = parse_f64(v.as_str())) return *d;
            // VBA's error 13, as CDbl("abc") or "abc" + 1 raise it; the text names the value.
            return fail(FailureCode::Vba, cannot_convert(v.as_str()), static_cast<int32_t>(VbaError::TypeMismatch));
        case Tag::Boolean: return v.as_boolean() ? -1.0 : 0.0;
        case Tag::Date: return v.as_date_serial();
        case Tag::Error: return fail(std::string(types::error_text(v.as_error())));
        case Tag::Empty: return 0.0;
        case Tag::Null: return fail(vba_failure(VbaError::InvalidUseOfNull));
        case Tag::Array:
        case Tag::VbaArray: return fail("Cannot convert array to number");
        case Tag::Record: return fail("Cannot convert record to number");
    }
    return fail("Cannot convert record to number");
}

Result<int64_t> to_i64_bitwise(const Variant& v) { return bitwise_operand(v); }

bool is_truthy(const Variant& v) {
    switch (v.tag()) {
        case Tag::Integer: return v.as_integer() != 0;
        case Tag::Float: return v.as_float() != 0.0;
        case Tag::Str: return !v.as_str().empty();
        case Tag::Boolean: return v.as_boolean();
        case Tag::Date: return true;
        case Tag::Error:
        case Tag::Empty:
        case Tag::Null: return false;
        case Tag::Array: return !v.as_array().empty();
        case Tag::VbaArray: return !v.as_vba_array().elements.empty();
        case Tag::Record: return true;
    }
    return false;
}

std::string vba_to_str(const Variant& v) {
    std::string out;
    append_vba_str(out, v);
    return out;
}

bool vba_eq_with_compare(const Variant& a, const Variant& b, OptionCompare mode) {
    // A Currency against a Currency or a whole number compares exact amounts.
    if (const auto c = compare_currency(a, b)) return *c == 0;
    auto is_zero = [](const Variant& v) {
        auto d = to_f64(v);
        return d && *d == 0.0;
    };
    switch (a.tag()) {
        case Tag::Integer:
            if (b.is_integer()) return a.as_integer() == b.as_integer();
            if (b.is_date()) return double(a.as_integer()) == b.as_date_serial();
            if (b.is_float()) return double(a.as_integer()) == b.as_float();
            if (b.is_empty()) return a.as_integer() == 0;
            return false;
        case Tag::Float:
            if (b.is_integer()) return a.as_float() == double(b.as_integer());
            if (b.is_float()) return a.as_float() == b.as_float();
            if (b.is_date()) return a.as_float() == b.as_date_serial();
            if (b.is_empty()) return a.as_float() == 0.0;
            return false;
        case Tag::Str:
            if (b.is_str()) return compare_text(a.as_str(), b.as_str(), mode) == 0;
            if (b.is_empty()) return a.as_str().empty();
            return false;
        case Tag::Boolean:
            if (b.is_boolean()) return a.as_boolean() == b.as_boolean();
            if (b.is_empty()) return !a.as_boolean();
            return false;
        case Tag::Date:
            if (b.is_integer()) return a.as_date_serial() == double(b.as_integer());
            if (b.is_float()) return a.as_date_serial() == b.as_float();
            if (b.is_date()) return a.as_date_serial() == b.as_date_serial();
            if (b.is_empty()) return a.as_date_serial() == 0.0;
            return false;
        case Tag::Empty:
            if (b.is_empty()) return true;
            if (b.is_str()) return b.as_str().empty();
            return is_zero(b);
        default:
            return false;
    }
}

Result<std::strong_ordering> vba_cmp_with_compare(const Variant& a, const Variant& b, OptionCompare mode) {
    if (a.is_str() && b.is_str()) return compare_text(a.as_str(), b.as_str(), mode);
    if (const auto c = compare_currency(a, b)) return *c;
    auto x = to_f64(a);
    auto y = to_f64(b);
    if (x && y) {
        if (std::isnan(*x) || std::isnan(*y)) return fail("Cannot compare NaN values");
        return *x < *y ? std::strong_ordering::less : *x > *y ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    // A number against a text that is no number: the number is the lesser, as VBA orders a
    // numeric value before a Variant's text under either Option Compare ("abc" > 9 is True,
    // also for "ABC").
    // Empty against a text is the empty text.
    if (a.is_empty() && b.is_str()) return compare_text({}, b.as_str(), mode);
    if (b.is_empty() && a.is_str()) return compare_text(a.as_str(), {}, mode);
    if (x && b.is_str()) return std::strong_ordering::less;
    if (y && a.is_str()) return std::strong_ordering::greater;
    // Other mixed operands compare as texts: a text by itself, anything else by its diagnostic form.
    std::string sa = a.is_str() ? a.as_str() : a.debug();
    std::string sb = b.is_str() ? b.as_str() : b.debug();
    return compare_text(sa, sb, mode);
}

std::strong_ordering cmp_variants(const Variant& a, const Variant& b) {
    if (a.is_integer() && b.is_integer()) return a.as_integer() <=> b.as_integer();
    if (const auto c = compare_currency(a, b)) return *c;
    // Dates order as the numbers they are (their texts do not sort by time).
    bool an = a.is_integer() || a.is_float() || a.is_date(), bn = b.is_integer() || b.is_float() || b.is_date();
    if (an && bn) {
        const auto number = [](const Variant& v) {
            return v.is_integer() ? double(v.as_integer()) : v.is_date() ? v.as_date_serial() : v.as_float();
        };
        double x = number(a), y = number(b);
        if (x < y) return std::strong_ordering::less;
        if (x > y) return std::strong_ordering::greater;
        return std::strong_ordering::equal;  // equal, or either is NaN
    }
    // Texts, and mixed kinds by their display texts, in the order formulas give texts (the
    // en-US collation ignoring case), so that a sorted range agrees with SORT and the lookups.
    if (a.is_str() && b.is_str()) return formula::eval::text_order(a.as_str(), b.as_str()) <=> 0;
    if (a.is_empty() || b.is_empty()) {
        if (a.is_empty() && b.is_empty()) return std::strong_ordering::equal;
        return a.is_empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return formula::eval::text_order(vba_to_str(a), vba_to_str(b)) <=> 0;
}

std::optional<double> vba_text_number(std::string_view text) {
    std::string_view t = unicode::trim(text);
    if (auto d = parse_f64(t)) return d;
    if (const unsigned radix = radix_prefix(t)) return radix_number(t.substr(2), radix);
    const auto plain = vba_text_decimal(t);
    if (!plain) return std::nullopt;
    return parse_f64(*plain);
}

std::optional<std::string> vba_text_decimal(std::string_view text) {
    std::string_view t = unicode::trim(text);
    size_t i = 0;
    const auto at = [&](char c) { return i < t.size() && t[i] == c; };
    const auto digit = [&] { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
    // Leading: a sign or an opening parenthesis, with the currency sign before or after it.
    bool negative = false, parens = false, sign = false, dollar = false;
    for (int k = 0; k < 2; ++k) {
        if (!dollar && at('$')) {
            dollar = true;
            ++i;
        } else if (!sign && (at('+') || at('-') || at('('))) {
            sign = true;
            negative = t[i] != '+';
            parens = t[i] == '(';
            ++i;
        }
    }
    std::string plain = negative ? "-" : "";
    size_t digits = 0;
    while (digit() || (at(',') && digits > 0 && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9')) {
        if (t[i] != ',') {
            plain += t[i];
            ++digits;
        }
        ++i;
    }
    if (at('.')) {
        plain += '.';
        ++i;
        while (digit()) {
            plain += t[i++];
            ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        size_t k = i + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (!(k < t.size() && t[k] >= '0' && t[k] <= '9')) return std::nullopt;
        plain += 'e';
        plain.append(t.substr(i + 1, k - i - 1));
        i = k;
        while (digit()) plain += t[i++];
    }
    // Trailing: the closing parenthesis, or a sign when none led.
    if (parens) {
        if (!at(')')) return std::nullopt;
        ++i;
    } else if (!sign && (at('-') || at('+'))) {
        if (t[i] == '-') plain.insert(plain.begin(), '-');
        ++i;
    }
    if (i != t.size()) return std::nullopt;
    return plain;
}

double parse_vba_val_prefix(std::string_view text) {
    // Blanks, tabs and line feeds are dropped wherever they stand (Val(" 1615 198th") is
    // 1615198), as is leading white space of any kind.
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        char32_t cp = utf8::next(text, j);
        if (!unicode::is_white_space(cp)) break;
        i = j;
    }
    std::string t;
    for (char c : text.substr(i))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t += c;
    i = 0;
    // &H and &O read the digits of their radix that follow.
    if (const unsigned radix = radix_prefix(t)) {
        size_t end = 2;
        while (end < t.size() && (radix == 16 ? std::isxdigit(static_cast<unsigned char>(t[end])) : t[end] >= '0' && t[end] <= '7')) ++end;
        return radix_number(std::string_view(t).substr(2, end - 2), radix).value_or(0.0);
    }
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    auto digits = [&] {
        size_t k = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - k;
    };
    if (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        digits();
        if (i < t.size() && t[i] == '.') {
            ++i;
            digits();
        }
    } else if (i < t.size() && t[i] == '.') {
        ++i;
        if (digits() == 0) return 0.0;
    } else {
        return 0.0;
    }
    std::string number = t.substr(0, i);
    // An exponent (E or D) when digits follow it: Val("1.5E3") is 1500.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        size_t k = i + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        const size_t from = k;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
        if (k > from) number += 'e' + t.substr(i + 1, k - i - 1);
    }
    auto d = parse_f64(number);
    return d ? *d : 0.0;
}

Result<Variant> vba_negate(Variant v) {
    switch (v.tag()) {
        case Tag::Integer:
            // -x of an Integer -32768 (or a Long -2^31) leaves its type: VBA's Overflow.
            if (const uint32_t t = v.integer_type()) {
                // A Variant's number widens instead (-v of an Integer -32768 is a Long).
                uint32_t base = t & 0xF;
                if (held_in_variant(v))
                    while (base < kVbaLong && !fits_vba_integer(-v.as_integer(), base)) ++base;
                if (!fits_vba_integer(-v.as_integer(), base)) return fail(overflow_failure());
                return Variant::typed_integer(-v.as_integer(), base | (t & kVbaInVariant));
            }
            if (v.as_integer() == std::numeric_limits<int64_t>::min()) return Variant::float_(kTwoPow63);
            return Variant::integer(-v.as_integer());
        case Tag::Float:
            if (v.is_single()) return Variant::single(-v.as_float());
            if (v.is_currency()) {
                // -(-922,337,203,685,477.5808) is past the range.
                const int64_t units = v.as_currency_units();
                if (units == std::numeric_limits<int64_t>::min()) return fail(overflow_failure());
                return Variant::currency_units(-units);
            }
            return Variant::float_(-v.as_float());
        case Tag::Date: {
            // -TimeSerial(1, 0, 0) is a Date, as in VBA (a number past the range of dates).
            const double s = -v.as_date_serial();
            return is_vba_date_serial(s) ? Variant::date(s) : Variant::float_(s);
        }
        case Tag::Null: return v;
        default: {
            std::string m = "Unary minus on non-numeric: ";
            v.append_display(m);
            return fail(std::move(m));
        }
    }
}

Result<Variant> vba_not(const Variant& v) {
    if (v.is_boolean()) return Variant::boolean(!v.as_boolean());
    if (v.is_null()) return Variant::null();
    auto n = to_i64_bitwise(v);
    if (!n) return fail(std::move(n.error()));
    return Variant::integer(~*n);
}

Result<Variant> eval_binop_with_compare(VbaBinaryOp op, Variant left, Variant right, OptionCompare mode,
                                        std::optional<size_t> max_string_bytes) {
    if (left.is_null() || right.is_null()) {
        auto is_bool = [](const Variant& v, bool b) { return v.is_boolean() && v.as_boolean() == b; };
        switch (op) {
            case BinOp::Concat:
                if (left.is_null() && right.is_null()) return Variant::null();
                return concat(std::move(left), std::move(right), max_string_bytes);
            case BinOp::And:
                if (is_bool(left, false) || is_bool(right, false)) return Variant::boolean(false);
                return Variant::null();
            case BinOp::Or:
                if (is_bool(left, true) || is_bool(right, true)) return Variant::boolean(true);
                return Variant::null();
            default: return Variant::null();
        }
    }
    // Two values of VBA's integer types (variables declared Byte, Integer or Long, literals, CInt,
    // CLng and CByte): the result has the wider type, and past its range is VBA's Overflow
    // (error 6), as i * j is for two Integers of 200. When a Variant holds either, the result
    // is a Variant's and widens instead: Integer to Long, Long to Double.
    if (const uint32_t lt = vba_integer_type(left), rt = vba_integer_type(right);
        lt && rt && lt <= kVbaLong && rt <= kVbaLong) {
        const int64_t a = left.as_integer(), b = right.as_integer();  // within 32 bits
        const bool widens = held_in_variant(left) || held_in_variant(right);
        uint32_t t = std::max(lt, rt);
        int64_t r = 0;
        bool whole = true;
        switch (op) {
            case BinOp::Add: r = a + b; break;
            case BinOp::Sub: r = a - b; break;
            case BinOp::Mul: r = a * b; break;
            case BinOp::IntDiv:
            case BinOp::Mod:
                if (b == 0) return fail(vba_failure(VbaError::DivisionByZero));
                r = op == BinOp::Mod ? a % b : a / b;
                break;
            default: whole = false; break;
        }
        if (whole) {
            if (widens) {
                while (t < kVbaLong && !fits_vba_integer(r, t)) ++t;
                if (!fits_vba_integer(r, t)) return Variant::typed_integer(r, kVbaWholeDouble | kVbaInVariant);
                return Variant::typed_integer(r, t | kVbaInVariant);
            }
            if (!fits_vba_integer(r, t)) return fail(overflow_failure());
            return Variant::typed_integer(r, t);
        }
    }
    // Two whole numbers that doubles hold exactly: integer arithmetic gives what the double
    // arithmetic below gives whenever the result is exact too, without the conversions.
    if (left.is_integer() && right.is_integer()) {
        constexpr int64_t kExact = int64_t{1} << 53;
        int64_t a = left.as_integer(), b = right.as_integer();
        if (a >= -kExact && a <= kExact && b >= -kExact && b <= kExact) {
            int64_t r = 0;
            bool exact = false;
            switch (op) {
                case BinOp::Add: r = a + b; exact = true; break;
                case BinOp::Sub: r = a - b; exact = true; break;
                case BinOp::Mul: exact = !__builtin_mul_overflow(a, b, &r); break;
                case BinOp::Mod:
                case BinOp::IntDiv:
                    if (b == 0) return fail(vba_failure(VbaError::DivisionByZero));
                    return Variant::integer(op == BinOp::Mod ? a % b : a / b);
                default: break;
            }
            if (exact && r >= -kExact && r <= kExact) {
                // A Double's whole number stays a Double (a cell's 7 + 1 is the Double 8).
                if (vba_integer_type(left) == kVbaWholeDouble || vba_integer_type(right) == kVbaWholeDouble)
                    return Variant::typed_integer(r, kVbaWholeDouble);
                return Variant::integer(r);
            }
        }
    }
    // + between two texts joins them, as VBA does for String and Variant operands, and a text
    // plus an uninitialised (Empty) value is that text: "2" + "3" is "23", s + "x" with s never
    // assigned is "x". Adding as numbers would write 5 where the macro built "23".
    if (op == BinOp::Add && (left.is_str() || right.is_str()) &&
        (left.is_str() || left.is_empty()) && (right.is_str() || right.is_empty()))
        return concat(std::move(left), std::move(right), max_string_bytes);
    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div:
        case BinOp::Pow: {
            // A Currency with a number: exact in 64-bit ten-thousandths.
            if (auto c = currency_arith(op, left, right)) return std::move(*c);
            auto x = arith_operand(left);
            if (!x) return fail(std::move(x.error()));
            auto y = arith_operand(right);
            if (!y) return fail(std::move(y.error()));
            double r;
            switch (op) {
                case BinOp::Add: r = *x + *y; break;
                case BinOp::Sub: r = *x - *y; break;
                case BinOp::Mul: r = *x * *y; break;
                case BinOp::Div:
                    // 0 / 0 is VBA's error 6 (Overflow), any other number over 0 its error 11.
                    if (*y == 0.0) return fail(*x == 0.0 ? overflow_failure() : vba_failure(VbaError::DivisionByZero));
                    r = *x / *y;
                    break;
                default: r = std::pow(*x, *y); break;
            }
            // A Date plus or minus a number of days is a Date (DateValue("2024-03-15") + 30 is
            // 2024-04-14, Now + 0.5 twelve hours later, written to a cell as a date), and so is a
            // Date plus a Date (Date + Time is now); a Date minus a Date is a number of days.
            // Past VBA's range of dates the result is a number.
            const bool date_shift = (op == BinOp::Add && (left.is_date() || right.is_date())) ||
                                    (op == BinOp::Sub && left.is_date() && !right.is_date());
            if (date_shift && is_vba_date_serial(r)) return Variant::date(r);
            // A Single with a Single or an Integer-sized whole number gives a Single, rounded to
            // single precision (s * 3 with s = 0.1 shows 0.3); with a Double, and for ^, a
            // Double.
            // A Long (declared, or CLng's) with a Single gives a Double.
            const auto single_operand = [](const Variant& v) {
                return v.is_single() || v.is_boolean() ||
                       (v.is_integer() && vba_integer_type(v) != kVbaLong &&
                        vba_integer_type(v) != kVbaWholeDouble && v.as_integer() >= -32768 &&
                        v.as_integer() <= 32767);
            };
            // A Currency that the exact rules above leave to doubles (with a Date: c - d, c * d)
            // still gives a Currency for + - and *, held to 4 decimals; / and ^ give a Double.
            if ((op == BinOp::Add || op == BinOp::Sub || op == BinOp::Mul) && (left.is_currency() || right.is_currency()))
                return currency_value(r);
            if (op != BinOp::Pow && (left.is_single() || right.is_single()) && single_operand(left) &&
                single_operand(right) && std::fabs(r) <= double(std::numeric_limits<float>::max())) {
                const Variant single = Variant::single(r);
                return std::trunc(single.as_float()) == single.as_float() ? narrow_number(single.as_float()) : single;
            }
            return narrow_double(r);
        }
        case BinOp::Mod:
        case BinOp::IntDiv: {
            // A Currency rounds to its whole number exactly; other operands through their double.
            const auto whole = [](const Variant& v) -> Result<int64_t> {
                if (v.is_currency()) return currency_whole(v.as_currency_units());
                KV_ASSIGN(x, to_f64(v));
                return round_half_even_i64(x);
            };
            KV_ASSIGN(a, whole(left));
            KV_ASSIGN(b, whole(right));
            if (b == 0) return fail(vba_failure(VbaError::DivisionByZero));
            if (a == std::numeric_limits<int64_t>::min() && b == -1) return fail(vba_failure(VbaError::Overflow));
            return Variant::integer(op == BinOp::Mod ? a % b : a / b);
        }
        case BinOp::Eq: return Variant::boolean(vba_eq_with_compare(left, right, mode));
        case BinOp::Ne: return Variant::boolean(!vba_eq_with_compare(left, right, mode));
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge: {
            auto c = vba_cmp_with_compare(left, right, mode);
            if (!c) return fail(std::move(c.error()));
            switch (op) {
                case BinOp::Lt: return Variant::boolean(*c < 0);
                case BinOp::Le: return Variant::boolean(*c <= 0);
                case BinOp::Gt: return Variant::boolean(*c > 0);
                default: return Variant::boolean(*c >= 0);
            }
        }
        case BinOp::Concat: return concat(std::move(left), std::move(right), max_string_bytes);
        case BinOp::And:
        case BinOp::Or:
        case BinOp::Xor: {
            if (left.is_boolean() && right.is_boolean()) {
                bool a = left.as_boolean(), b = right.as_boolean();
                return Variant::boolean(op == BinOp::And ? (a && b) : op == BinOp::Or ? (a || b) : (a != b));
            }
            auto x = bitwise_operand(left);
            if (!x) return fail(std::move(x.error()));
            auto y = bitwise_operand(right);
            if (!y) return fail(std::move(y.error()));
            return Variant::integer(op == BinOp::And ? (*x & *y) : op == BinOp::Or ? (*x | *y) : (*x ^ *y));
        }
    }
    throw InternalFailure("unknown binary operator");
}

}  // namespace korvane::vm
