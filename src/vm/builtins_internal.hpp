// What the built-in function families share with their dispatcher: the argument bundle, the
// table entry each family contributes, and the argument conversions the functions name.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/numtext.hpp"
#include "base/result.hpp"
#include "parser/ast.hpp"
#include "types/variant.hpp"
#include "vm/values.hpp"
#include "vm/interpreter.hpp"

namespace korvane::vm::builtins {

// One call: the interpreter, the argument expressions as written and their values, evaluated
// left to right. Functions may move values out of `vals`.
struct Call {
    Interpreter& vm;
    std::span<const parser::ast::Expr> exprs;
    std::span<types::Variant> vals;
};

using Fn = Result<types::Variant> (*)(Call& call);
// A form that looks at the argument expressions before they are evaluated: a value ends the
// call there, nothing continues with the ordinary evaluation.
using PreFn = std::optional<Result<types::Variant>> (*)(Interpreter& vm, std::span<const parser::ast::Expr> exprs);

struct Entry {
    std::string_view name;      // lower case
    size_t min_args;            // fewer fail with `too_few`
    std::string_view too_few;
    Fn fn;
    PreFn pre = nullptr;
};

// The family tables.
std::span<const Entry> text_entries();
std::span<const Entry> conversion_entries();
std::span<const Entry> array_info_entries();
std::span<const Entry> clock_entries();
std::span<const Entry> date_entries();
std::span<const Entry> math_entries();
std::span<const Entry> formatting_entries();
std::span<const Entry> dialog_entries();

// The source of whole seconds since 1970 behind Now, Date and Time; nullptr restores the
// system clock. Tests set it to see what a call does with the readings it takes.
using UnixClock = uint64_t (*)();
void set_unix_clock(UnixClock clock);

// *number*: the value as a 64-bit float (to_f64), a text read as VBA reads it (vba_text_number).
inline Result<double> number(const types::Variant& v) {
    if (v.is_str())
        if (auto d = vba_text_number(v.as_str())) return *d;
    return to_f64(v);
}
// *count*: the number truncated to an unsigned 64-bit integer; negative and NaN give 0, huge
// values saturate.
inline Result<uint64_t> count(const types::Variant& v) {
    KV_ASSIGN(d, to_f64(v));
    return sat_u64(d);
}
// CDate: a Date value itself; a text read as a date, a time or both ("Type mismatch" when it
// is neither); a number as the serial of a date within VBA's range ("Overflow" beyond it). A
// Date value when the result is a whole day, else a Float.
Result<types::Variant> to_date(const types::Variant& v);

// *display text*: the text VBA gives a value (vba_display_text: a Double in 15 significant
// digits, a Date with its time); Null shows as "Null".
inline std::string display_text(const types::Variant& v) { return vba_display_text(v); }

// Rounding at 10^n: x * 10^n rounded to a whole number by `round_whole`, divided by 10^n.
// When 10^n or the product is not finite the value itself is the answer (the division would
// give NaN or infinity), and a scale that underflows to 0 (very negative n) gives 0.
template <class RoundFn>
double round_scaled(double x, int32_t n, RoundFn round_whole) {
    double p = std::pow(10.0, static_cast<double>(n));
    double scaled = x * p;
    if (!std::isfinite(p) || !std::isfinite(scaled)) return x;
    if (p == 0.0) return 0.0;
    return round_whole(scaled) / p;
}

}  // namespace korvane::vm::builtins
