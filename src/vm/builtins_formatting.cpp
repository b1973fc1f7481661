// Built-in formatting functions: FormatNumber, FormatPercent, FormatCurrency and
// FormatDateTime, in their en-US form. Each builds a format for the Format engine (format_vba):
// the number ones from their digits, leading-zero, parentheses and grouping arguments, the date
// one from its named format.
#include <string>

#include "vm/builtins_internal.hpp"
#include "vm/failures.hpp"
#include "vm/format.hpp"

namespace korvane::vm::builtins {
namespace {

using types::Variant;

// More decimals than this are refused rather than turned into an ever longer format.
constexpr int64_t kMaxDigits = 255;

Failure invalid_call() { return vba_failure(VbaError::InvalidCall); }

bool given(const Call& c, size_t i) { return c.vals.size() > i && !c.vals[i].is_empty(); }

// A tristate argument: True (-1) or False (0), -2 (and an omitted one) the default.
Result<bool> tristate_arg(Call& c, size_t i, bool fallback) {
    if (!given(c, i)) return fallback;
    KV_ASSIGN(x, number(c.vals[i]));
    if (x == -2.0) return fallback;
    return x != 0.0;
}

// FormatNumber, FormatPercent and FormatCurrency: (value [, digits [, leading zero [,
// parentheses for negatives [, digit grouping]]]]); digits -1 (and omitted) is 2. The number
// stands between a prefix ("$") and a suffix ("%").
Result<Variant> format_with_style(Call& c, std::string_view prefix, std::string_view suffix) {
    KV_ASSIGN(x, number(c.vals[0]));
    int64_t digits = 2;
    if (given(c, 1)) {
        KV_ASSIGN(d, number(c.vals[1]));
        const int64_t k = round_half_even_i64(d);
        if (k < -1 || k > kMaxDigits) return fail(invalid_call());
        if (k != -1) digits = k;
    }
    KV_ASSIGN(leading, tristate_arg(c, 2, true));
    KV_ASSIGN(parens, tristate_arg(c, 3, false));
    KV_ASSIGN(group, tristate_arg(c, 4, true));

    std::string positive(prefix);
    positive += group ? (leading ? "#,##0" : "#,###") : (leading ? "0" : "#");
    if (digits > 0) positive += "." + std::string(static_cast<size_t>(digits), '0');
    positive += suffix;
    const std::string negative = parens ? "(" + positive + ")" : "-" + positive;
    // A whole number, and a Currency where no percent scales it, keep every digit they hold.
    const bool exact = c.vals[0].is_integer() || (c.vals[0].is_currency() && suffix.empty());
    const Variant value = exact ? c.vals[0] : Variant::float_(x);
    KV_ASSIGN(text, format_vba(value, positive + ";" + negative));
    return Variant::str(std::move(text));
}

Result<Variant> fn_formatnumber(Call& c) { return format_with_style(c, "", ""); }
Result<Variant> fn_formatpercent(Call& c) { return format_with_style(c, "", "%"); }
Result<Variant> fn_formatcurrency(Call& c) { return format_with_style(c, "$", ""); }

// FormatDateTime(date [, named format]): 0 general date, 1 long date, 2 short date, 3 long
// time, 4 short time. The date is read as CDate reads it.
Result<Variant> fn_formatdatetime(Call& c) {
    static constexpr std::string_view kNamed[] = {"General Date", "Long Date", "Short Date", "Long Time", "Short Time"};
    KV_ASSIGN(date, to_date(c.vals[0]));
    int64_t named = 0;
    if (given(c, 1)) {
        KV_ASSIGN(n, number(c.vals[1]));
        named = round_half_even_i64(n);
        if (named < 0 || named > 4) return fail(invalid_call());
    }
    KV_ASSIGN(text, format_vba(date, kNamed[named]));
    return Variant::str(std::move(text));
}

constexpr Entry kEntries[] = {
    {"formatnumber", 1, "FormatNumber requires at least 1 argument", fn_formatnumber},
    {"formatpercent", 1, "FormatPercent requires at least 1 argument", fn_formatpercent},
    {"formatcurrency", 1, "FormatCurrency requires at least 1 argument", fn_formatcurrency},
    {"formatdatetime", 1, "FormatDateTime requires at least 1 argument", fn_formatdatetime},
};

}  // namespace

std::span<const Entry> formatting_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
