/*
 * Converts formula values to numbers, texts and truth values, and computes the binary operators on
 * top of those conversions. eval_scalar_binop hands back an error operand first, then sends = and
 * <> to operator_eq, the ordering operators to operator_cmp and & to append_concat_text;
 * arithmetic converts both sides with to_float and ends in arithmetic_value or power_value.
 * Comparison has two layers: variant_eq and variant_cmp apply no tolerance, and operator_eq and
 * operator_cmp add the one of numbers_close. Trouble is reported in two ways, as an Error value
 * inside a successful result (division by zero) or as a failed Result (a text that is no number).
 */
#include "formula/eval/value_rules.hpp"

#include <algorithm>
#include <cmath>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/functions/datetime_text.hpp"
#include "types/dates.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

Variant number_value(double x) {
    // 3.0 becomes Integer 3 and 2.5 stays a Float. Infinities and NaN stay Floats too, so a caller
    // that must not pass them on goes through arithmetic_value.
    if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) <= kTwoPow63) return Variant::integer(sat_i64(x));
    return Variant::float_(x);
}

Variant arithmetic_value(double x) {
    if (!std::isfinite(x)) return Variant::error(ExcelError::Num);
    return number_value(x);
}

Variant finite_or_num(Variant v) {
    // Only v itself and the direct elements of an Array are tested; an array nested inside another
    // is left as it is.
    const auto non_finite = [](const Variant& e) { return e.is_float() && !std::isfinite(e.as_float()); };
    if (non_finite(v)) return Variant::error(ExcelError::Num);
    if (v.is_array())
        for (Variant& e : v.as_array())
            if (non_finite(e)) e = Variant::error(ExcelError::Num);
    return v;
}

std::optional<double> number_from_text(std::string_view text) {
    // A plain decimal is settled here, before the test for surrounding blanks chooses between the
    // two wider readers.
    if (auto d = parse_f64_decimal(text)) return d;
    // With blanks around it only a number reads: " 10 " is 10, " 2024-01-10 " and " 10:30 "
    // are texts, as spreadsheets read them where a number is wanted.
    if (unicode::trim(text).size() != text.size()) return functions::read_number_text(text);
    return functions::read_value_text(text);
}

Status fail_on_error(const Variant& v) {
    // The failure carries the error value, so the cell shows it (ABS of a #DIV/0! cell is
    // #DIV/0!, not #VALUE!); the message is the error's text.
    if (v.is_error()) return types::fail_error(v.as_error(), std::string(types::error_text(v.as_error())));
    return {};
}

Result<double> to_float(const Variant& v) {
    switch (v.tag()) {
        // The cast rounds beyond 2^53: 9007199254740993 becomes 9007199254740992, so code that
        // needs exact large integers must compare them before converting.
        case types::Tag::Integer: return static_cast<double>(v.as_integer());
        case types::Tag::Date: return v.as_date_serial();
        case types::Tag::Float: return v.as_float();
        case types::Tag::Str: {
            if (auto d = number_from_text(v.as_str())) return *d;
            return fail("Cannot convert '" + v.as_str() + "' to a number");
        }
        case types::Tag::Boolean: return v.as_boolean() ? 1.0 : 0.0;
        case types::Tag::Error: return types::fail_error(v.as_error(), std::string(types::error_text(v.as_error())));
        case types::Tag::Empty:
        case types::Tag::Null: return 0.0;
        case types::Tag::Array:
        case types::Tag::VbaArray: return fail("Cannot convert array to number");
        case types::Tag::Record: return fail("Cannot convert record to number");
    }
    // Each listed tag returns above, and there is no default case, so only a tag without a case of
    // its own gets here.
    throw InternalFailure("to_float: unknown tag");
}

std::optional<double> to_float_opt(const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: return static_cast<double>(v.as_integer());
        case types::Tag::Date: return v.as_date_serial();
        case types::Tag::Float: return v.as_float();
        case types::Tag::Str: return number_from_text(v.as_str());
        case types::Tag::Boolean: return v.as_boolean() ? 1.0 : 0.0;
        case types::Tag::Empty:
        case types::Tag::Null: return 0.0;
        // Errors, both kinds of array and records, the tags to_float always fails on. The two
        // switches must stay in step when a tag is added.
        default: return std::nullopt;
    }
}

Variant number_if_text(Variant v) {
    // Going through number_value makes "2" an Integer and "2.5" a Float, as if the number itself
    // had been given; a text that does not read as a number falls through unchanged.
    if (v.is_str())
        if (const auto d = number_from_text(v.as_str())) return number_value(*d);
    return v;
}

Result<std::vector<double>> to_float_list(std::span<const Variant> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const Variant& v : values) {
        auto d = to_float(v);
        // The numbers converted so far are dropped: the caller gets either the full list, in input
        // order, or the first error.
        if (!d) return fail(std::move(d.error()));
        out.push_back(*d);
    }
    return out;
}

namespace {
// Arrays inside arrays are written without native recursion: an explicit stack of
// (list, next index) frames.
void append_list_str(std::string& out, const VariantList& top) {
    struct Frame {
        const VariantList* list;
        size_t next;
    };
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
        // This reference dies when push_back below grows the stack, so f.next is advanced before
        // the push and f is not used after it. The element reference e stays good because it
        // points into the list, not the stack.
        Frame& f = stack.back();
        if (f.next == f.list->size()) {
            stack.pop_back();
            continue;
        }
        // The separator depends on the position in the current list only. For {1, {2, 3}, 4} the
        // outer list writes the comma before the inner one starts, giving "1, 2, 3, 4"; an empty
        // inner list still leaves its place, so {1, {}, 2} gives "1, , 2".
        if (f.next > 0) out += ", ";
        const Variant& e = (*f.list)[f.next++];
        if (e.is_array()) {
            stack.push_back({&e.as_array(), 0});
        } else if (e.is_vba_array()) {
            stack.push_back({&e.as_vba_array().elements, 0});
        } else {
            // No array reaches this call, so append_str cannot come back into this function and
            // the native stack stays flat at any nesting depth.
            append_str(out, e);
        }
    }
}
}  // namespace

void append_str(std::string& out, const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: append_int(out, v.as_integer()); return;
        case types::Tag::Float: append_float_display(out, v.as_float()); return;
        case types::Tag::Str: out += v.as_str(); return;
        case types::Tag::Boolean: out += v.as_boolean() ? "TRUE" : "FALSE"; return;
        // Dates are written in display form here, while append_concat_text writes the serial
        // number; the two functions are not interchangeable for dates.
        case types::Tag::Date: types::append_date_time_display(out, v.as_date_serial()); return;
        case types::Tag::Error: out += types::error_text(v.as_error()); return;
        case types::Tag::Array: append_list_str(out, v.as_array()); return;
        case types::Tag::VbaArray: append_list_str(out, v.as_vba_array().elements); return;
        case types::Tag::Record: out += "[Record]"; return;
        case types::Tag::Empty:
        case types::Tag::Null: return;
    }
}

// Integers of 16 digits or more join the Floats in the General style, while 999999999999999, with
// 15, still goes to append_display along with texts, errors, arrays and non-finite Floats.
void append_concat_text(std::string& out, const Variant& v) {
    if (v.is_date()) types::append_date_serial(out, v.as_date_serial());
    else if (v.is_boolean()) out += v.as_boolean() ? "TRUE" : "FALSE";
    // A number in the General style (append_general_number): 0.1+0.2 joins as "0.3", 1/3 as
    // "0.333333333333333", 1E-20 as "1E-20" and 2^53 as "9.00719925474099E+15", never the 17
    // digits that round-trip the double nor twenty places of zeros.
    else if (v.is_float() && std::isfinite(v.as_float())) append_general_number(out, v.as_float());
    else if (v.is_integer() && (v.as_integer() >= 1'000'000'000'000'000 || v.as_integer() <= -1'000'000'000'000'000))
        append_general_number(out, static_cast<double>(v.as_integer()));
    else v.append_display(out);
}

std::string to_str(const Variant& v) {
    std::string out;
    append_str(out, v);
    return out;
}

bool is_truthy(const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: return v.as_integer() != 0;
        case types::Tag::Float: return v.as_float() != 0.0;  // NaN is true
        // Only the length counts, so the texts "0" and "FALSE" are both true.
        case types::Tag::Str: return !v.as_str().empty();
        case types::Tag::Array: return !v.as_array().empty();
        case types::Tag::VbaArray: return !v.as_vba_array().elements.empty();
        case types::Tag::Boolean: return v.as_boolean();
        // A date is true whatever its serial, 0 included, unlike an Integer or Float of the same
        // value.
        case types::Tag::Date:
        case types::Tag::Record: return true;
        case types::Tag::Error:
        case types::Tag::Empty:
        case types::Tag::Null: return false;
    }
    return false;
}

bool text_eq_ascii_ci(std::string_view a, std::string_view b) noexcept {
    // Folding A-Z never changes a text's length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool variant_eq(const Variant& a, const Variant& b) {
    using types::Tag;
    const Tag ta = a.tag(), tb = b.tag();
    // Two Integers are compared before any cast to double, which keeps 9007199254740993 and
    // 9007199254740992 distinct.
    if (ta == Tag::Integer && tb == Tag::Integer) return a.as_integer() == b.as_integer();
    auto day_of = [](const Variant& v) { return v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_date_serial(); };
    if ((ta == Tag::Integer || ta == Tag::Date) && (tb == Tag::Integer || tb == Tag::Date)) return day_of(a) == day_of(b);
    if (ta == Tag::Integer && tb == Tag::Float) return static_cast<double>(a.as_integer()) == b.as_float();
    if (ta == Tag::Float && tb == Tag::Integer) return a.as_float() == static_cast<double>(b.as_integer());
    if (ta == Tag::Float && tb == Tag::Float) return a.as_float() == b.as_float();
    if (ta == Tag::Str && tb == Tag::Str) return text_eq_ascii_ci(a.as_str(), b.as_str());
    if (ta == Tag::Boolean && tb == Tag::Boolean) return a.as_boolean() == b.as_boolean();
    if (ta == Tag::Empty && tb == Tag::Empty) return true;
    // Every pair not listed is unequal, so an error, an array or a record does not even equal
    // itself.
    return false;
}

bool numbers_close(double a, double b) noexcept {
    // Catches two equal infinities as well, whose difference would be NaN.
    if (a == b) return true;
    // A tolerance relative to zero is zero, so no nonzero number, however tiny, counts as close to
    // it.
    if (a == 0.0 || b == 0.0) return false;
    const double d = std::fabs(a - b);
    if (!std::isfinite(d)) return false;
    constexpr double tolerance = 1.0 / 281474976710656.0;  // 2^-48 of either operand
    // The smaller operand sets the limit. 0.1+0.2 misses 0.3 by about 5.6E-17, well under 0.3 *
    // 2^-48, about 1.07E-15, so the two are equal.
    return d < std::fabs(a) * tolerance && d < std::fabs(b) * tolerance;
}

namespace {

// The number of an Integer or a Float, for the operators' tolerance; nothing for other kinds
// (a Date against a Float stays unequal, as variant_eq has it).
std::optional<double> operand_number(const Variant& v) {
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    if (v.is_float()) return v.as_float();
    return std::nullopt;
}

}  // namespace

bool operator_eq(const Variant& a, const Variant& b) {
    // Tolerance needs a Float on at least one side; two Integers go on to variant_eq and are
    // compared exactly.
    if (a.is_float() || b.is_float()) {
        const auto x = operand_number(a), y = operand_number(b);
        if (x && y) return numbers_close(*x, *y);
    }
    // Exactly one side is Empty here. It equals "" but not the text "0", since a text is tested
    // for length and not read as a number.
    if (a.is_empty() != b.is_empty()) {
        const Variant& other = a.is_empty() ? b : a;
        if (other.is_str()) return other.as_str().empty();
        if (other.is_integer()) return other.as_integer() == 0;
        if (other.is_float()) return other.as_float() == 0.0;
        if (other.is_boolean()) return !other.as_boolean();
        return false;
    }
    return variant_eq(a, b);
}

std::optional<OrderClass> order_class(const Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer:
        case types::Tag::Float:
        case types::Tag::Date: return OrderClass::Number;
        case types::Tag::Str: return OrderClass::Text;
        case types::Tag::Boolean: return OrderClass::Boolean;
        default: return std::nullopt;
    }
}

int text_cmp_ascii_ci(std::string_view a, std::string_view b) noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The bytes are compared as unsigned: with a signed char, bytes from 0x80 up would be
        // negative and sort before ASCII.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is the start of the other, the shorter comes first: "ab" before "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int text_order(std::string_view a, std::string_view b) {
    const int c = unicode::collate_ignoring_case(a, b);
    // A nonzero collation result is final, and 0 is returned only if the = operator agrees; what
    // remains are texts the collation ties but = tells apart.
    if (c != 0 || text_eq_ascii_ci(a, b)) return c;
    return text_cmp_ascii_ci(a, b);
}

namespace {

bool holds_nothing(const Variant& v) { return v.is_empty() || v.tag() == types::Tag::Null; }

}  // namespace

Result<int> variant_cmp(const Variant& a, const Variant& b) {
    const bool a_none = holds_nothing(a), b_none = holds_nothing(b);
    if (a_none && b_none) return 0;
    std::optional<OrderClass> ka = order_class(a), kb = order_class(b);
    // A cell holding nothing takes the kind of the other value, as its zero of that kind.
    if (a_none) ka = kb;
    if (b_none) kb = ka;
    // This compares the enumerators, so the declaration order of OrderClass is the sort order
    // between kinds. The text "10" against 9 is Text against Number and gives 1 without reading
    // the text.
    if (ka && kb && *ka != *kb) return *ka < *kb ? -1 : 1;
    // The side holding nothing is replaced by an empty view, because its value has no text to
    // read.
    if (ka == OrderClass::Text && kb == OrderClass::Text)
        return text_order(a_none ? std::string_view() : std::string_view(a.as_str()),
                          b_none ? std::string_view() : std::string_view(b.as_str()));
    if (ka == OrderClass::Boolean && kb == OrderClass::Boolean) {
        const int x = !a_none && a.as_boolean(), y = !b_none && b.as_boolean();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Numbers arrive here, and so do errors, arrays and records: they have no order class, and
    // to_float supplies the failure message for them.
    auto x = to_float(a);
    if (!x) return fail(std::move(x.error()));
    auto y = to_float(b);
    if (!y) return fail(std::move(y.error()));
    // NaN is neither less nor greater than anything, so without this test the last line would
    // report it as equal to every number.
    if (std::isnan(*x) || std::isnan(*y)) return fail("Cannot compare NaN values");
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
}

Result<int> operator_cmp(const Variant& a, const Variant& b) {
    KV_ASSIGN(c, variant_cmp(a, b));
    // The tolerance can only turn an order into equality, never reverse it, so a result of 0 needs
    // no second look.
    if (c != 0 && (a.is_float() || b.is_float())) {
        const auto x = operand_number(a), y = operand_number(b);
        if (x && y && numbers_close(*x, *y)) return 0;
    }
    return c;
}

Variant power_value(double base, double exponent) {
    // Both zero cases are settled before std::pow, which gives 1 for 0^0 and an infinity for 0^-1;
    // arithmetic_value would make that infinity #NUM! instead of #DIV/0!.
    if (base == 0.0 && exponent < 0.0) return Variant::error(ExcelError::DivZero);
    if (base == 0.0 && exponent == 0.0) return Variant::error(ExcelError::Num);
    return arithmetic_value(std::pow(base, exponent));
}

Result<Variant> eval_scalar_binop(BinOp op, const Variant& left, const Variant& right) {
    // The left error wins when both sides hold one: #N/A + #DIV/0! is #N/A. It is returned as a
    // value, not as a failure.
    if (left.is_error()) return left;
    if (right.is_error()) return right;
    switch (op) {
        case BinOp::Eq: return Variant::boolean(operator_eq(left, right));
        case BinOp::Ne: return Variant::boolean(!operator_eq(left, right));
        case BinOp::Concat: {
            std::string s;
            append_concat_text(s, left);
            append_concat_text(s, right);
            return Variant::str(std::move(s));
        }
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge: {
            KV_ASSIGN(c, operator_cmp(left, right));
            return Variant::boolean(op == BinOp::Lt ? c < 0 : op == BinOp::Le ? c <= 0 : op == BinOp::Gt ? c > 0 : c >= 0);
        }
        default: break;
    }
    // Only the arithmetic operators get this far, so comparisons and & never force a text into a
    // number. The left side is converted first, and its failure is the one reported when both are
    // bad.
    auto x = to_float(left);
    if (!x) return fail(std::move(x.error()));
    auto y = to_float(right);
    if (!y) return fail(std::move(y.error()));
    const double a = *x, b = *y;
    switch (op) {
        case BinOp::Add: return arithmetic_value(a + b);
        case BinOp::Sub: return arithmetic_value(a - b);
        case BinOp::Mul: return arithmetic_value(a * b);
        case BinOp::Div:
            // Tested before dividing, since the infinity of 1/0 or the NaN of 0/0 would otherwise
            // come out of arithmetic_value as #NUM!.
            if (b == 0.0) return Variant::error(ExcelError::DivZero);
            return arithmetic_value(a / b);
        case BinOp::Pow: return power_value(a, b);
        default: break;
    }
    throw InternalFailure("eval_scalar_binop: unknown operator");
}

bool compare_element(BinOp op, const Variant& a, const Variant& b) {
    switch (op) {
        case BinOp::Eq: return operator_eq(a, b);
        case BinOp::Ne: return !operator_eq(a, b);
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge: {
            auto c = operator_cmp(a, b);
            // A failed comparison is false for all four operators, so a < b and a >= b can both be
            // false for the same pair.
            if (!c) return false;
            return op == BinOp::Lt ? *c < 0 : op == BinOp::Le ? *c <= 0 : op == BinOp::Gt ? *c > 0 : *c >= 0;
        }
        // For any other operator b is ignored and the element counts by its own truth value.
        default: return is_truthy(a);
    }
}

Variant wrap_array(VariantList values) {
    if (values.empty()) return Variant();
    // A single element loses its array wrapper, so callers must not expect an Array back whenever
    // they pass a list.
    if (values.size() == 1) return std::move(values.front());
    return Variant::array(std::move(values));
}

Variant wrap_array(VariantList values, uint64_t rows, uint64_t cols) {
    if (values.empty()) return Variant();
    if (values.size() == 1) return std::move(values.front());
    // The shape is used only here, for two or more elements; for none or one, rows and cols are
    // ignored.
    return Variant::array(std::move(values), rows, cols);
}

}  // namespace korvane::formula::eval
