// VBA's Currency: a whole number of ten-thousandths in 64 bits (Variant::currency_units), from
// -922,337,203,685,477.5808 to 922,337,203,685,477.5807. Conversions into it, its + - and *,
// its rounding to whole numbers and to fewer decimals, its exact comparisons and its text, none
// of which passes the amount through a double: sums of amounts never pick up binary rounding,
// and amounts past 2^53 ten-thousandths keep every digit. Past the range is VBA's error 6, Overflow.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "types/variant.hpp"
#include "vm/values.hpp"

namespace korvane::vm {

// A double as a Currency: times 10000 and rounded to a whole count with ties to even, as VBA
// rounds a Double into a Currency (0.00025 gives 0.0002, 2.00025 gives 2.0002).
Result<types::Variant> currency_from_double(double x);
// Any value as a Currency (CCur, a Currency variable or parameter, a @ literal): a Currency
// itself; a whole number or a Boolean exactly; a text that reads as a number (as VBA reads
// one), exactly when it is a plain decimal ("922337203685477.5807"); anything else through
// its number. A value that is no number fails as the number conversion does.
Result<types::Variant> to_currency(const types::Variant& v);
// + - and * with a Currency operand and a number (a Currency, a whole number, a Boolean, Empty,
// a Double or Single, or a text that reads as a number): a Currency. A Currency with a
// whole number or another Currency is exact; with a Double or Single the exact result is
// rounded once to 4 decimals, ties to even (CCur(0.1) * 3 is 0.3, ten times c + 0.1 is 1).
// Nothing when the operator or the operands take other rules (a Date, a text that is no
// number, an array).
std::optional<Result<types::Variant>> currency_arith(VbaBinaryOp op, const types::Variant& left,
                                                     const types::Variant& right);
// The exact order of a Currency and another Currency or a whole number; nothing for
// other operands (a Double compares as the double it is).
std::optional<std::strong_ordering> compare_currency(const types::Variant& a, const types::Variant& b);
// The amount rounded to a whole number, ties to even, exactly: what Mod, \ and CLngLng take of
// a Currency (2.5 gives 2, 922337203685476.5001 gives 922337203685477).
int64_t currency_whole(int64_t units) noexcept;
// Round(c, digits) of a Currency: a Currency rounded to `digits` decimals (0 to 4; more keep
// it), ties to even, exactly; past the range (Round of the largest amount) Overflow.
Result<types::Variant> currency_round(int64_t units, int64_t digits);
// The amount with up to 4 decimals, trailing zeros dropped, never an exponent: "1.5",
// "-0.0001", "922337203685477.5807".
void append_currency_text(std::string& out, int64_t units);

}  // namespace korvane::vm
