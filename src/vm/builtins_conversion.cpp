// Built-in conversion and math functions: Int, Fix, Sgn, Round, Abs, Sqr, Val, Str, CStr, CDbl,
// CSng, CDec, CCur, CInt, CLng, CLngLng, CByte, CBool, and the choices IIf, Choose and Switch.
// Arithmetic is in 64-bit floats; Int, Fix, Abs, Round and Val return an Integer for a finite
// whole result of magnitude at most 2^63 (narrow_number).
#include "base/unicode.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/currency.hpp"

namespace korvane::vm::builtins {
namespace {

using types::Variant;

Result<Variant> fn_int(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return narrow_number(std::floor(x));
}

Result<Variant> fn_fix(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return narrow_number(std::trunc(x));
}

Result<Variant> fn_sgn(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::integer(x > 0 ? 1 : x < 0 ? -1 : 0);
}

Result<Variant> fn_abs(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return narrow_number(std::fabs(x));
}

Result<Variant> fn_sqr(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::float_(std::sqrt(x));
}

// Banker's rounding at a non-negative number of decimals.
Result<Variant> fn_round(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    int32_t n = 0;
    if (c.vals.size() > 1) {
        KV_ASSIGN(d, number(c.vals[1]));
        n = sat_i32(d);
    }
    if (n < 0) return fail(vba_failure(VbaError::InvalidCall));
    // A Currency stays a Currency, rounded in its exact ten-thousandths.
    if (c.vals[0].is_currency()) return currency_round(c.vals[0].as_currency_units(), n);
    return narrow_number(round_scaled(x, n, [](double v) { return std::nearbyint(v); }));
}

Result<Variant> fn_val(Call& c) {
    const Variant& v = c.vals[0];
    double d = v.is_str() ? parse_vba_val_prefix(v.as_str()) : parse_vba_val_prefix(display_text(v));
    return narrow_number(d);
}

Result<Variant> fn_str(Call& c) {
    const Variant& v = c.vals[0];
    bool non_negative = (v.is_integer() && v.as_integer() >= 0) || (v.is_float() && v.as_float() >= 0.0);
    if (!non_negative) return Variant::str(display_text(v));
    std::string out = " ";
    append_vba_text(out, v);
    return Variant::str(std::move(out));
}

Result<Variant> fn_cstr(Call& c) {
    if (c.vals[0].is_str()) return std::move(c.vals[0]);
    return Variant::str(display_text(c.vals[0]));
}

Result<Variant> fn_cdbl(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::float_(x);
}

// CInt, CLng and CByte: ties-to-even rounding, then the target's range.
Result<Variant> ranged_integer(const Variant& v, uint32_t vba_type) {
    KV_ASSIGN(x, number(v));
    // Past 2^63 the rounded number saturates, which every range below refuses too.
    if (!(std::fabs(x) < 9.3e18)) return fail(overflow_failure());
    int64_t r = round_half_even_i64(x);
    // Out of range is VBA's error 6, Overflow, as a handler testing Err.Number expects.
    if (!fits_vba_integer(r, vba_type)) return fail(overflow_failure());
    return Variant::typed_integer(r, vba_type);
}

// CDec: this interpreter has no Decimal kind; the value is a Float.
Result<Variant> fn_cdec(Call& c) { return fn_cdbl(c); }

// CCur: four decimals, rounded as a declared Currency rounds them; a Currency, a whole number
// and a plain decimal text keep every digit.
Result<Variant> fn_ccur(Call& c) { return to_currency(c.vals[0]); }

// CLngLng: ties-to-even rounding; a whole number keeps every digit, and a value outside the
// 64-bit range is VBA's error 6, Overflow (never a saturated bound).
Result<Variant> fn_clnglng(Call& c) {
    if (c.vals[0].is_currency()) return Variant::integer(currency_whole(c.vals[0].as_currency_units()));
    if (c.vals[0].is_integer()) return Variant::integer(c.vals[0].as_integer());
    KV_ASSIGN(x, number(c.vals[0]));
    // -2^63 is the least value held; every double below 2^63 that is at least -2^63 rounds
    // into range (doubles that large are whole numbers).
    if (!(x >= -kTwoPow63 - 0.5 && x < kTwoPow63)) return fail(overflow_failure());
    return Variant::integer(round_half_even_i64(x));
}

Result<Variant> fn_cint(Call& c) { return ranged_integer(c.vals[0], kVbaInteger); }
Result<Variant> fn_clng(Call& c) { return ranged_integer(c.vals[0], kVbaLong); }
Result<Variant> fn_cbyte(Call& c) { return ranged_integer(c.vals[0], kVbaByte); }

// RGB(red, green, blue): red + green * 256 + blue * 65536, each component rounded and held to
// 255 at most; a negative component is an invalid argument.
Result<Variant> fn_rgb(Call& c) {
    int64_t out = 0;
    for (size_t i = 0; i < 3; ++i) {
        KV_ASSIGN(x, number(c.vals[i]));
        const int64_t k = round_half_even_i64(x);
        if (k < 0) return fail(vba_failure(VbaError::InvalidCall));
        out += std::min<int64_t>(k, 255) << (8 * i);
    }
    return Variant::integer(out);
}

Result<Variant> fn_cbool(Call& c) {
    const Variant& v = c.vals[0];
    if (v.is_boolean()) return v;
    if (v.is_str()) {
        std::string word = unicode::to_lower(unicode::trim(v.as_str()));
        if (word == "true") return Variant::boolean(true);
        if (word == "false") return Variant::boolean(false);
    }
    KV_ASSIGN(x, number(v));
    return Variant::boolean(x != 0.0);
}

Result<Variant> fn_iif(Call& c) { return std::move(c.vals[is_truthy(c.vals[0]) ? 1 : 2]); }

// Choose(index, v1, v2, ...): the value at the index truncated toward zero; Null outside 1..count.
Result<Variant> fn_choose(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    const double k = std::trunc(x);
    const auto choices = static_cast<double>(c.vals.size() - 1);
    if (!(k >= 1.0 && k <= choices)) return Variant::null();
    return std::move(c.vals[static_cast<size_t>(k)]);
}

// Switch(condition1, value1, ...): the value after the first true condition; Null when none is.
Result<Variant> fn_switch(Call& c) {
    if (c.vals.size() % 2 != 0) return fail(vba_failure(VbaError::InvalidCall));
    for (size_t i = 0; i < c.vals.size(); i += 2)
        if (is_truthy(c.vals[i])) return std::move(c.vals[i + 1]);
    return Variant::null();
}

constexpr Entry kEntries[] = {
    {"int", 1, "INT requires 1 argument", fn_int},
    {"rgb", 3, "RGB requires 3 arguments", fn_rgb},
    {"fix", 1, "Fix requires 1 argument", fn_fix},
    {"sgn", 1, "Sgn requires 1 argument", fn_sgn},
    {"round", 1, "Round requires 1 argument", fn_round},
    {"abs", 1, "Abs requires 1 argument", fn_abs},
    {"sqr", 1, "Sqr requires 1 argument", fn_sqr},
    {"val", 1, "Val requires 1 argument", fn_val},
    {"str", 1, "Str requires 1 argument", fn_str},
    {"cstr", 1, "CStr requires 1 argument", fn_cstr},
    {"cdbl", 1, "CDbl requires 1 argument", fn_cdbl},
    {"csng", 1, "CDbl requires 1 argument", fn_cdbl},
    {"cdec", 1, "CDec requires 1 argument", fn_cdec},
    {"ccur", 1, "CCur requires 1 argument", fn_ccur},
    {"clnglng", 1, "CLngLng requires 1 argument", fn_clnglng},
    {"cint", 1, "CByte/CInt/CLng requires 1 argument", fn_cint},
    {"clng", 1, "CByte/CInt/CLng requires 1 argument", fn_clng},
    {"cbyte", 1, "CByte/CInt/CLng requires 1 argument", fn_cbyte},
    {"cbool", 1, "CBool requires 1 argument", fn_cbool},
    {"iif", 3, "IIf requires 3 arguments", fn_iif},
    {"choose", 2, "Choose requires at least 2 arguments", fn_choose},
    {"switch", 2, "Switch requires at least 2 arguments", fn_switch},
};

}  // namespace

std::span<const Entry> conversion_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
