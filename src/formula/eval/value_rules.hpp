// How formula values become numbers, texts and truth values, how they compare, and what each
// binary operator computes on two single values. Pure functions; no state.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using types::ExcelError;
using types::Variant;
using types::VariantList;

// Binary operator codes, as stored in the syntax tree.
enum class BinOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Eq = 4, Ne = 5, Lt = 6, Le = 7, Gt = 8, Ge = 9, Concat = 10, Pow = 11 };

// A number as a formula result: Integer when integral with |x| <= 2^63 (saturating, so 2^63
// itself is 9223372036854775807), else Float.
Variant number_value(double x);

// The result of an arithmetic operation as a worksheet value: number_value of a finite result,
// #NUM! for an overflow or an undefined result (1E308*10, an infinity minus itself), as
// spreadsheets never hold an infinity or a NaN.
Variant arithmetic_value(double x);

// The value with every infinite or NaN Float (itself, or an element of an array) made #NUM!:
// what a formula cell holds, and what a worksheet function gives (EXP(1000) is #NUM!, so
// IFERROR and ISERROR see the error rather than a number no cell can hold).
Variant finite_or_num(Variant v);

// base raised to exponent under the integral-result rule of number_value: 0 to a negative
// power is #DIV/0!, 0^0 and a result that overflows or is undefined (a negative base to a
// fractional power) are #NUM!. The "^" operator and the worksheet function POWER both compute this, so they
// always agree.
Variant power_value(double base, double exponent);

// A text as a number, the one reading formulas give a text that stands for a number: in the
// arithmetic operators (+ - * / ^, unary minus and %), in every number argument of a worksheet
// function, and in a text given directly to an aggregate (SUM(" 3 ", 1), GEOMEAN("47")). A
// plain decimal (optional sign; digits with at most one '.'; optional exponent), or else what
// VALUE reads: blanks around it, "$", thousands commas, a closing "%", parentheses for a
// negative, a mixed fraction, a date, a time, or a date with a time, as spreadsheets read a
// text typed for a number: ="2024-03-15"+1 is 45367, EXP("2024-01-10") the exponential of
// that day's serial, FLOOR(10, " 10 ") 10. A date or a time with blanks around it is no
// number (INT(" 2024-01-10 ") is #VALUE!, while INT(" 10 ") is 10). Nothing for any other
// text; the words inf, infinity and nan are texts, not numbers (="inf"+0 is #VALUE!), as no
// cell can hold an infinity.
std::optional<double> number_from_text(std::string_view text);

// Value to number (a text through number_from_text); fails with "Cannot convert '{}' to a
// number" (the text as stored), "Cannot convert array to number", "Cannot convert record to
// number", or an Error's own text.
Result<double> to_float(const Variant& v);
// to_float without the message: nothing where to_float fails.
std::optional<double> to_float_opt(const Variant& v);
// A single value given for a number whose reader tests the number's kind itself (a whole
// count, a positive dimension, an index, a sort order of 1 or -1): a text that reads as a
// number (number_from_text) becomes that number (number_value), so that TAKE(A1:A9, "2") and
// INDEX(A1:A9, " 3 ") read it as every number argument does; any other value is unchanged.
Variant number_if_text(Variant v);
// Converts every value; the first failure is the result.
Result<std::vector<double>> to_float_list(std::span<const Variant> values);

// A value as the & operator writes it: a date as its serial number and a Boolean as TRUE or
// FALSE, as spreadsheets join them (">="&DATE(2024, 2, 1) is the criterion ">=45323", which
// matches the dates from that day on), a number in the General style of
// append_general_number ("0.3" for 0.1+0.2, "1E-20" for 1E-20), anything else as it
// displays. The text functions read a number argument the same way (LEN(1/3) is 17).
void append_concat_text(std::string& out, const Variant& v);

// Value to text: TRUE/FALSE upper-case, arrays joined by ", ", Record "[Record]".
std::string to_str(const Variant& v);
void append_str(std::string& out, const Variant& v);
// The failure an error value given where a text is wanted ends its formula with: that error,
// as to_float gives for a number (LEN(NA()) is #N/A, never the length of the error's name).
Status fail_on_error(const Variant& v);

bool is_truthy(const Variant& v);

// ASCII case-insensitive byte equality (A-Z folded; other bytes exact).
bool text_eq_ascii_ci(std::string_view a, std::string_view b) noexcept;
// Three-way order of texts ignoring ASCII case, as text_eq_ascii_ci matches them; other bytes
// by value, which orders UTF-8 by code point. Only text_order's tie-break: formulas order texts
// by text_order.
int text_cmp_ascii_ci(std::string_view a, std::string_view b) noexcept;
// The order of texts wherever formulas order them (the <, <=, > and >= operators, criteria,
// approximate and binary lookups, SORT and its kin): the en-US collation ignoring case
// (unicode::collate_ignoring_case), so "a-b" < "ab", "Émile" < "Zoe" and "A10" < "A2".
// Texts the collation finds equal but text_eq_ascii_ci does not ("É" and "é") are ordered by
// text_cmp_ascii_ci, so that 0 means exactly the equality of the = operator and the order
// stays a strict weak ordering for sorting.
int text_order(std::string_view a, std::string_view b);

// Equality of values as lookups, SWITCH and duplicate tests match them: numbers by value (an
// Integer and a Date of the same serial alike), texts ignoring ASCII case, Booleans, and a
// cell holding nothing only with another.
bool variant_eq(const Variant& a, const Variant& b);
// Two numbers that differ only in their last few bits (by less than 2^-48 of each, as a sum
// taken in another order does): what spreadsheets' comparison operators treat as equal, so that
// =0.1+0.2=0.3 is TRUE and a total checked against the sum of its parts agrees.
bool numbers_close(double a, double b) noexcept;
// Equality of the = and <> operators (and of their element tests in conditions): variant_eq,
// except that a cell holding nothing equals the empty text, 0 and FALSE, as in spreadsheets,
// where IF(A1="", ...) tests for a blank cell, and numbers compare with numbers_close.
bool operator_eq(const Variant& a, const Variant& b);

// The kinds of value spreadsheets order, lowest first: numbers (dates among them), texts,
// Booleans. Nothing for any other value.
enum class OrderClass { Number, Text, Boolean };
std::optional<OrderClass> order_class(const Variant& v);

// Three-way comparison (-1, 0 or 1) in the order spreadsheets compare values with <, > and
// the approximate lookups: numbers by value before every text, texts by text_order before
// every Boolean, FALSE before TRUE. A cell holding
// nothing compares as 0, the empty text or FALSE, whichever kind the other value is (two as
// equal). A numeric text is a text here ("10" > 9). Fails with "Cannot compare NaN values",
// or for an array or record with its conversion message.
Result<int> variant_cmp(const Variant& a, const Variant& b);

// The order of the <, <=, > and >= operators: variant_cmp, except that numbers_close numbers
// are equal (0.1+0.2 > 0.3 is FALSE). Lookups and sorts keep variant_cmp's exact order.
Result<int> operator_cmp(const Variant& a, const Variant& b);

// One operator on two single values.
Result<Variant> eval_scalar_binop(BinOp op, const Variant& left, const Variant& right);

// One element comparison of a FILTER-style condition; never fails (false where variant_cmp
// fails).
bool compare_element(BinOp op, const Variant& a, const Variant& b);

// No element: Empty; one: that element; more: an Array of one row.
Variant wrap_array(VariantList values);
// The same with the result's rows and columns: more than one element gives an Array of that
// shape (rows x cols must be the element count).
Variant wrap_array(VariantList values, uint64_t rows, uint64_t cols);

}  // namespace korvane::formula::eval
