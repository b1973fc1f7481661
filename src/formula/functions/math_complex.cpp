// Complex numbers: COMPLEX and the IM functions. A complex number is a text such as 3+4i or
// -2.5j (there is no complex value kind); every function reads its arguments' texts, computes
// on pairs of 64-bit floats with the C library's functions, and writes a text with the first
// argument's suffix. Also the reading and writing services of numeric_kernel.hpp.
#include <cmath>
#include <complex>
#include <expected>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

// ---- Services -------------------------------------------------------------------------------

namespace {

Result<ComplexValue> complex_failure(std::string_view name, std::string_view message) {
    std::string text(name);
    text += ": ";
    text += message;
    return types::fail_error(types::ExcelError::Num, std::move(text));
}

}  // namespace

Result<ComplexValue> complex_from_value(const types::Variant& value, std::string_view name) {
    // An error value is passed on (IMABS(1/0) is #DIV/0!); an empty cell is 0.
    KV_TRY(eval::fail_on_error(value));
    if (value.is_empty()) return ComplexValue{0, 0};
    const std::string text = eval::to_str(value);
    std::string t;
    for (char c : unicode::trim(text))
        if (c != ' ') t.push_back(c);
    if (t.empty()) return complex_failure(name, "complex value is empty");
    const char last = t.back();
    if (last != 'i' && last != 'j') {
        if (auto x = parse_f64(t)) return ComplexValue{*x, 0};
        return complex_failure(name, "invalid complex real part");
    }
    const std::string_view body = std::string_view(t).substr(0, t.size() - 1);
    if (body.empty() || body == "+") return ComplexValue{0, 1};
    if (body == "-") return ComplexValue{0, -1};
    // The sign between the parts: the first after the start that does not open an exponent
    // ("1.2E-45-3i", as COMPLEX writes a small part, splits before "-3").
    size_t sign = body.find_first_of("+-", 1);
    while (sign != std::string_view::npos && (body[sign - 1] == 'e' || body[sign - 1] == 'E'))
        sign = body.find_first_of("+-", sign + 1);
    if (sign == std::string_view::npos) {
        if (auto y = parse_f64(body)) return ComplexValue{0, *y};
        return complex_failure(name, "invalid complex imaginary part");
    }
    const auto re = parse_f64(body.substr(0, sign));
    if (!re) return complex_failure(name, "invalid complex real part");
    const std::string_view imag = body.substr(sign);
    if (imag == "+") return ComplexValue{*re, 1};
    if (imag == "-") return ComplexValue{*re, -1};
    if (auto y = parse_f64(imag)) return ComplexValue{*re, *y};
    return complex_failure(name, "invalid complex imaginary part");
}

Result<ComplexValue> complex_argument(const ast::FormulaExpr& arg, const eval::CellSource& cells, std::string_view name) {
    KV_ASSIGN(v, eval::evaluate(arg, cells));
    return complex_from_value(v, name);
}

char complex_suffix_of(const types::Variant& value) {
    const std::string text = eval::to_str(value);
    return !text.empty() && (text.back() == 'j' || text.back() == 'J') ? 'j' : 'i';
}

Result<char> complex_suffix(const ast::FormulaExpr& arg, const eval::CellSource& cells) {
    KV_ASSIGN(v, eval::evaluate(arg, cells));
    return complex_suffix_of(v);
}

std::string complex_number(double x) { return general_number(x); }

std::string complex_text(double re, double im, char suffix) {
    if (im == 0) return complex_number(re);
    std::string imag = std::fabs(im) == 1 ? std::string() : complex_number(std::fabs(im));
    imag.push_back(suffix);
    if (re == 0) return im < 0 ? "-" + imag : imag;
    std::string out = complex_number(re);
    out.push_back(im < 0 ? '-' : '+');
    out += imag;
    return out;
}

// ---- Worksheet functions -------------------------------------------------------------------

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using eval::number_value;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;
using Cx = ComplexValue;

constexpr double kHalfPi = 1.5707963267948966;

// What an operation gives besides a number: an error value, or a failure "{name}: {case}"
// whose case is the error's name (IMCOT of 0 fails with "IMCOT: DivZero").
struct Special {
    ExcelError error;
    bool failure;
};
using Outcome = std::expected<Cx, Special>;

std::unexpected<Special> error_value(ExcelError e) { return std::unexpected(Special{e, false}); }
std::unexpected<Special> failure(ExcelError e) { return std::unexpected(Special{e, true}); }

Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
Cx mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
double norm2(Cx w) { return w.re * w.re + w.im * w.im; }
// w1 / w2 for a w2 whose norm2 is not zero.
Cx quotient(Cx a, Cx b) {
    const double n = norm2(b);
    return {(a.re * b.re + a.im * b.im) / n, (a.im * b.re - a.re * b.im) / n};
}
double modulus(Cx w) { return std::hypot(w.re, w.im); }
double arg(Cx w) { return std::atan2(w.im, w.re); }
bool is_zero(Cx w) { return w.re == 0 && w.im == 0; }
Cx ln(Cx w) { return {std::log(modulus(w)), arg(w)}; }
// The principal square root; the imaginary part carries the sign bit of Im w.
Cx csqrt(Cx w) {
    const double m = modulus(w);
    return {std::sqrt((m + w.re) / 2), std::copysign(std::sqrt((m - w.re) / 2), w.im)};
}

Cx sin_of(Cx z) { return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)}; }
Cx cos_of(Cx z) { return {std::cos(z.re) * std::cosh(z.im), -std::sin(z.re) * std::sinh(z.im)}; }
Cx sinh_of(Cx z) { return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)}; }
Cx cosh_of(Cx z) { return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)}; }

// num / den, failing "{name}: DivZero" (or with the error given) when |den|^2 is 0.
Outcome ratio(Cx num, Cx den, ExcelError at_zero = ExcelError::DivZero) {
    if (norm2(den) == 0) return failure(at_zero);
    return quotient(num, den);
}

constexpr Cx kOne{1, 0};

Outcome op_exp(Cx z) {
    const double e = std::exp(z.re);
    return Cx{e * std::cos(z.im), e * std::sin(z.im)};
}
Outcome op_sqrt(Cx z) { return csqrt(z); }
Outcome op_ln(Cx z) { return is_zero(z) ? error_value(ExcelError::Num) : Outcome(ln(z)); }
Outcome op_log10(Cx z) {
    if (is_zero(z)) return error_value(ExcelError::Num);
    return Cx{std::log(modulus(z)) / 2.302585092994046, arg(z) / 2.302585092994046};
}
Outcome op_log2(Cx z) {
    if (is_zero(z)) return failure(ExcelError::Num);
    return Cx{std::log(modulus(z)) / 0.6931471805599453, arg(z) / 0.6931471805599453};
}
Outcome op_conjugate(Cx z) { return Cx{z.re, -z.im}; }
Outcome op_sin(Cx z) { return sin_of(z); }
Outcome op_cos(Cx z) { return cos_of(z); }
Outcome op_tan(Cx z) { return ratio(sin_of(z), cos_of(z)); }
// IMCOT, IMCSC and IMCSCH of 0 are #NUM!, as spreadsheets answer, not #DIV/0!.
Outcome op_cot(Cx z) { return ratio(cos_of(z), sin_of(z), ExcelError::Num); }
Outcome op_sec(Cx z) { return ratio(kOne, cos_of(z)); }
Outcome op_csc(Cx z) { return ratio(kOne, sin_of(z), ExcelError::Num); }
Outcome op_sinh(Cx z) { return sinh_of(z); }
Outcome op_cosh(Cx z) { return cosh_of(z); }
Outcome op_tanh(Cx z) { return ratio(sinh_of(z), cosh_of(z)); }
Outcome op_coth(Cx z) { return ratio(cosh_of(z), sinh_of(z)); }
Outcome op_sech(Cx z) { return ratio(kOne, cosh_of(z)); }
Outcome op_csch(Cx z) { return ratio(kOne, sinh_of(z), ExcelError::Num); }

// The inverse functions are the C library's (casin, cacos, catan, casinh, cacosh, catanh):
// written as logarithms, as asin z = -i ln(iz + sqrt(1 - z^2)), they take the wrong side of the
// branch cut for a real argument beyond +-1 (IMASIN(2) would be pi/2 - 1.317i; every other
// implementation answers pi/2 + 1.317i) and lose everything to cancellation far from the origin
// (z + sqrt(z^2 + 1) is 0 for z = -1E10). The poles of the arc tangents stay failures.
using StdComplex = std::complex<double>;
Cx from_std(StdComplex w) { return {w.real(), w.imag()}; }
StdComplex to_std(Cx z) { return {z.re, z.im}; }

Outcome op_asin(Cx z) { return from_std(std::asin(to_std(z))); }
Outcome op_acos(Cx z) { return from_std(std::acos(to_std(z))); }
// IMATAN and IMACOT at z = +-i, IMATANH at z = +-1: the logarithm's argument is 0.
bool at_pole(Cx z, bool imaginary_unit) {
    return imaginary_unit ? z.re == 0 && std::fabs(z.im) == 1 : z.im == 0 && std::fabs(z.re) == 1;
}
Outcome op_atan(Cx z) {
    if (at_pole(z, true)) return failure(ExcelError::Num);
    return from_std(std::atan(to_std(z)));
}
// acot z = pi/2 - atan z.
Outcome op_acot(Cx z) {
    if (at_pole(z, true)) return failure(ExcelError::Num);
    const StdComplex a = std::atan(to_std(z));
    return Cx{kHalfPi - a.real(), -a.imag()};
}
Outcome op_asinh(Cx z) { return from_std(std::asinh(to_std(z))); }
Outcome op_acosh(Cx z) { return from_std(std::acosh(to_std(z))); }
Outcome op_atanh(Cx z) {
    if (at_pole(z, false)) return failure(ExcelError::Num);
    return from_std(std::atanh(to_std(z)));
}

Result<Variant> finish(std::string_view name, const Outcome& r, char suffix) {
    if (r) return Variant::str(complex_text(r->re, r->im, suffix));
    if (!r.error().failure) return Variant::error(r.error().error);
    std::string text(name);
    text += ": ";
    text += types::error_debug(r.error().error);
    return types::fail_error(r.error().error, std::move(text));
}

// The first argument, evaluated once for its suffix and its value.
struct First {
    Cx z;
    char suffix;
};
Result<First> first_argument(Args args, const CellSource& cells, std::string_view name) {
    KV_ASSIGN(v, eval::evaluate(args[0], cells));
    const char suffix = complex_suffix_of(v);
    KV_ASSIGN(z, complex_from_value(v, name));
    return First{z, suffix};
}

template <Outcome (*Op)(Cx)>
Result<Variant> func_im_unary(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(first, first_argument(args, cells, name));
    return finish(name, Op(first.z), first.suffix);
}

Result<Variant> func_imabs(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(z, complex_argument(args[0], cells, name));
    return number_value(modulus(z));
}

Result<Variant> func_imreal(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(z, complex_argument(args[0], cells, name));
    return number_value(z.re);
}

Result<Variant> func_imaginary(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(z, complex_argument(args[0], cells, name));
    return number_value(z.im);
}

Result<Variant> func_imargument(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(z, complex_argument(args[0], cells, name));
    if (is_zero(z)) return Variant::error(ExcelError::DivZero);  // the angle of 0 is atan(0 / 0)
    return Variant::float_(arg(z));
}

// IMSUM and IMPRODUCT fold every argument in order, from 0 (1).
template <bool Product>
Result<Variant> func_im_fold(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(first, first_argument(args, cells, name));
    Cx acc = Product ? mul(kOne, first.z) : add(Cx{0, 0}, first.z);
    for (size_t i = 1; i < args.size(); ++i) {
        KV_ASSIGN(z, complex_argument(args[i], cells, name));
        acc = Product ? mul(acc, z) : add(acc, z);
    }
    return finish(name, acc, first.suffix);
}

Result<Variant> func_imsub(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(first, first_argument(args, cells, name));
    KV_ASSIGN(w, complex_argument(args[1], cells, name));
    return finish(name, sub(first.z, w), first.suffix);
}

Result<Variant> func_imdiv(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(first, first_argument(args, cells, name));
    KV_ASSIGN(w, complex_argument(args[1], cells, name));
    if (norm2(w) == 0) return Variant::error(ExcelError::DivZero);
    return finish(name, quotient(first.z, w), first.suffix);
}

// IMPOWER(z, w) = exp(w ln z); a zero base takes only a positive real power (giving 0).
Result<Variant> func_impower(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(first, first_argument(args, cells, name));
    KV_ASSIGN(w, complex_argument(args[1], cells, name));
    const Cx z = first.z;
    if (is_zero(z)) {
        if (w.re > 0 && w.im == 0) return Variant::str("0");
        return Variant::error(ExcelError::Num);
    }
    const double lr = std::log(modulus(z)), th = arg(z);
    const double x = w.re * lr - w.im * th, y = w.re * th + w.im * lr;
    const double e = std::exp(x);
    return finish(name, Cx{e * std::cos(y), e * std::sin(y)}, first.suffix);
}

// COMPLEX(real, imaginary, [suffix]): the suffix text must be i or j (never I or J, which no
// complex function reads); an empty one (an empty cell, "") means i.
Result<Variant> func_complex(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(re, number_of(args[0], cells));
    KV_ASSIGN(im, number_of(args[1], cells));
    char suffix = 'i';
    if (args.size() > 2) {
        KV_ASSIGN(s, eval::evaluate(args[2], cells));
        KV_TRY(eval::fail_on_error(s));
        const std::string text = eval::to_str(s);
        if (!text.empty() && text != "i" && text != "j") return fail("COMPLEX: suffix must be i or j");
        if (!text.empty()) suffix = text[0];
    }
    if (!std::isfinite(re) || !std::isfinite(im)) return Variant::error(ExcelError::Num);
    return Variant::str(complex_text(re, im, suffix));
}

}  // namespace

void install_math_complex_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"COMPLEX", 2, 3, func_complex, kEach},
        {"IMABS", 1, 1, func_imabs, kEach},
        {"IMREAL", 1, 1, func_imreal, kEach},
        {"IMAGINARY", 1, 1, func_imaginary, kEach},
        {"IMARGUMENT", 1, 1, func_imargument, kEach},
        {"IMCONJUGATE", 1, 1, func_im_unary<op_conjugate>, kEach},
        {"IMSUM", 1, kAnyCount, func_im_fold<false>},
        {"IMPRODUCT", 1, kAnyCount, func_im_fold<true>},
        {"IMSUB", 2, 2, func_imsub, kEach},
        {"IMDIV", 2, 2, func_imdiv, kEach},
        {"IMPOWER", 2, 2, func_impower, kEach},
        {"IMEXP", 1, 1, func_im_unary<op_exp>, kEach},
        {"IMSQRT", 1, 1, func_im_unary<op_sqrt>, kEach},
        {"IMLN", 1, 1, func_im_unary<op_ln>, kEach},
        {"IMLOG10", 1, 1, func_im_unary<op_log10>, kEach},
        {"IMLOG2", 1, 1, func_im_unary<op_log2>, kEach},
        {"IMSIN", 1, 1, func_im_unary<op_sin>, kEach},
        {"IMCOS", 1, 1, func_im_unary<op_cos>, kEach},
        {"IMTAN", 1, 1, func_im_unary<op_tan>, kEach | kXlfn},
        {"IMCOT", 1, 1, func_im_unary<op_cot>, kEach | kXlfn},
        {"IMSEC", 1, 1, func_im_unary<op_sec>, kEach | kXlfn},
        {"IMCSC", 1, 1, func_im_unary<op_csc>, kEach | kXlfn},
        {"IMSINH", 1, 1, func_im_unary<op_sinh>, kEach | kXlfn},
        {"IMCOSH", 1, 1, func_im_unary<op_cosh>, kEach | kXlfn},
        {"IMTANH", 1, 1, func_im_unary<op_tanh>, kEach},
        {"IMCOTH", 1, 1, func_im_unary<op_coth>, kEach},
        {"IMSECH", 1, 1, func_im_unary<op_sech>, kEach | kXlfn},
        {"IMCSCH", 1, 1, func_im_unary<op_csch>, kEach | kXlfn},
        {"IMASIN", 1, 1, func_im_unary<op_asin>, kEach},
        {"IMACOS", 1, 1, func_im_unary<op_acos>, kEach},
        {"IMATAN", 1, 1, func_im_unary<op_atan>, kEach},
        {"IMACOT", 1, 1, func_im_unary<op_acot>, kEach},
        {"IMASINH", 1, 1, func_im_unary<op_asinh>, kEach},
        {"IMACOSH", 1, 1, func_im_unary<op_acosh>, kEach},
        {"IMATANH", 1, 1, func_im_unary<op_atanh>, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
