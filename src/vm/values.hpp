// Value semantics of the VBA interpreter: the binary and unary operators, equality and
// ordering under the module's Option Compare setting, the total order used by sorting, and the
// conversions to a number, an integer, a truth value and a display text. Free functions, pure
// apart from allocation: they read their operands and return a value or a failure text.
// Numeric and Boolean operands allocate nothing.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::parser::ast {
enum class BinOp : uint8_t;
enum class OptionCompare : uint8_t;
}  // namespace korvane::parser::ast

namespace korvane::vm {

// The operator code of a binary expression, in the parser's order (+ - * / Mod \ ^ = <> < <= >
// >= & And Or Xor).
using VbaBinaryOp = parser::ast::BinOp;
using parser::ast::OptionCompare;

// Applies a binary operator. Texts built by & are checked against max_string_bytes (when
// present) before they are built.
Result<types::Variant> eval_binop_with_compare(VbaBinaryOp op, types::Variant left, types::Variant right,
                                               OptionCompare mode,
                                               std::optional<size_t> max_string_bytes = std::nullopt);
// Unary minus and Not.
Result<types::Variant> vba_negate(types::Variant v);
Result<types::Variant> vba_not(const types::Variant& v);

bool vba_eq_with_compare(const types::Variant& a, const types::Variant& b, OptionCompare mode);
Result<std::strong_ordering> vba_cmp_with_compare(const types::Variant& a, const types::Variant& b,
                                                  OptionCompare mode);
// A total order for sorting ranges; never fails.
std::strong_ordering cmp_variants(const types::Variant& a, const types::Variant& b);

Result<double> to_f64(const types::Variant& v);
Result<int64_t> to_i64_bitwise(const types::Variant& v);
bool is_truthy(const types::Variant& v);
std::string vba_to_str(const types::Variant& v);
// The text VBA gives a single value where a String is wanted (CStr, &, Print, MsgBox, a String
// variable): a Double in at most 15 significant digits, in E notation when its exponent is 15
// or more or below -4 ("0.3" for 0.1 + 0.2, "1E+15", "1.5E-07"), a whole number of 16 digits
// or more likewise; a Date with a time of day as
// en-US VBA writes it ("1/2/2026 1:45:00 PM", a time alone "1:45:00 PM"), a whole day as
// YYYY-MM-DD; every other value as its display text. Arrays show as the Variant display does.
void append_vba_text(std::string& out, const types::Variant& v);
std::string vba_display_text(const types::Variant& v);
// A number in at most `digits` significant digits as VBA turns numbers into text (15 for a
// Double, 7 for a Single).
void append_vba_number(std::string& out, double x, int digits = 15);
// A date serial that is a VBA Date value: within 100-01-01 and 9999-12-31 23:59:59.
bool is_vba_date_serial(double serial) noexcept;
// A text read as VBA reads a String where it wants a number (arithmetic, CDbl, CInt,
// IsNumeric, a numeric variable): white space around it, a sign before or after the digits or
// parentheses around them, a "$", "," between digits, an exponent with E or D, and &H and &O
// numbers (&HFFFF is -1); nothing when the text is no number.
std::optional<double> vba_text_number(std::string_view text);
// The decimal number such a text writes, in plain form: an optional "-", digits with at most one
// ".", and an optional exponent ("e", an optional sign, digits); "($1,234.5)" is "-1234.5".
// Nothing for a text that is no number, and for &H and &O numbers.
std::optional<std::string> vba_text_decimal(std::string_view text);
// The numeric prefix that Val reads (blanks, tabs and line feeds dropped; &H and &O numbers; an
// exponent); 0 when there is none.
double parse_vba_val_prefix(std::string_view text);

// VBA's integer types as a typed Integer remembers them (Variant::typed_integer), in the order
// of their width: arithmetic between two of them gives the wider type, and overflows past it.
inline constexpr uint32_t kVbaByte = 1, kVbaInteger = 2, kVbaLong = 3;
// Added to the type code of a whole number that a Variant holds (Dim v: v = 5): it keeps its
// type for TypeName and VarType (Integer, 2), while arithmetic with it widens past the type's
// range (to Long, then Double) instead of overflowing, as VBA's Variant arithmetic does.
inline constexpr uint32_t kVbaInVariant = 0x10;
// The type code of a whole number that arithmetic gave as VBA's Double (1.5 * 2, a cell's
// number + 1, 1 / 1): TypeName says "Double"; it takes part in no integer-type rule.
inline constexpr uint32_t kVbaWholeDouble = 4;
// The VBA integer type of a typed Integer (kVbaByte, kVbaInteger, kVbaLong), whether a Variant
// holds it or not; 0 for any other value.
inline uint32_t vba_integer_type(const types::Variant& v) noexcept { return v.integer_type() & 0xF; }
// Whether the number is one a Variant holds (widens instead of overflowing).
inline bool held_in_variant(const types::Variant& v) noexcept { return (v.integer_type() & kVbaInVariant) != 0; }
// The value as a Variant variable holds it: a typed whole number keeps its type and widens.
inline void hold_in_variant(types::Variant& v) noexcept {
    if (const uint32_t t = v.integer_type()) v = types::Variant::typed_integer(v.as_integer(), t | kVbaInVariant);
}
// Whether n lies in the range of the VBA integer type (Byte 0..255, Integer -32768..32767, Long
// -2^31..2^31-1; any other code has no range).
bool fits_vba_integer(int64_t n, uint32_t vba_type) noexcept;

// The value of a number literal with its type character (% & ! # @, 0 for none): a whole
// number without one is an Integer within -32768..32767, else a Long within Long's range, else
// a whole number of no VBA type (VBA's Double); % and & give that type, past its range
// Overflow; ! a Single, @ a Currency, # and a fraction a Double.
Result<types::Variant> int_literal_value(int64_t v, char suffix);
Result<types::Variant> float_literal_value(double v, char suffix);
// A @ literal whose digits give the exact count of ten-thousandths (922337203685477.5807@).
inline types::Variant currency_literal_value(int64_t units) { return types::Variant::currency_units(units); }

// Whole-number narrowing of an arithmetic result: an Integer when it is finite, has no
// fractional part and its magnitude is at most 2^63 (saturating), otherwise a Float.
types::Variant narrow_number(double r) noexcept;
// The same for the result of VBA's Double arithmetic: a whole result remembers that it is a
// Double (kVbaWholeDouble).
types::Variant narrow_double(double r) noexcept;
// Rounds to the nearest integer, ties to even, and saturates (NaN gives 0).
int64_t round_half_even_i64(double x) noexcept;
// A Currency value of x: rounded to 4 decimals, ties to even; past Currency's range
// (922,337,203,685,477.5807) VBA's Overflow (currency_from_double).
Result<types::Variant> currency_value(double x);

// Text comparison: Binary compares bytes; Unspecified and Text compare the full Unicode
// upper-case mappings.
std::strong_ordering compare_text(std::string_view a, std::string_view b, OptionCompare mode);

}  // namespace korvane::vm
