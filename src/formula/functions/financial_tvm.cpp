// Time value of money: PMT, PV, FV, NPER, RATE, IPMT, PPMT, CUMIPMT, CUMPRINC, ISPMT,
// PDURATION, RRI, EFFECT, NOMINAL and FVSCHEDULE; and the currency helpers EUROCONVERT,
// DOLLARDE and DOLLARFR.
//
// Arguments are evaluated one at a time in argument order and converted at once; the first
// failure ends the function. Results are Float (EUROCONVERT's whole amounts excepted); domain
// failures are error values. Below r is the rate, n the number of periods and T = (1 + r)^n;
// the payment type is 0 (payments at the end of each period) or, for any other number given,
// 1 (at the start), and enters as the factor (1 + r x type). PMT, PV, FV and NPER refuse a rate
// below -1 (#NUM!): (1 + r)^n of a negative base is no growth.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/financial_common.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace financial;

// A rate PMT, PV, FV and NPER refuse.
bool rate_below_minus_one(double r) noexcept { return r < -1; }

// PMT for n != 0; nothing where it divides by zero (a rate of -1 with payments at the start).
std::optional<double> payment(double r, double n, double pv, double fv, double type) {
    if (r == 0) return -(pv + fv) / n;
    const double t = std::pow(1 + r, n);
    const double denominator = (t - 1) * (1 + r * type);
    if (denominator == 0) return std::nullopt;
    return -r * (t * pv + fv) / denominator;
}

// The interest part of payment p (1 <= p) of a loan of pv paid by `pmt` a period: the interest
// on the balance after p - 1 periods. A period that is no whole number is used as it is, the
// balance compounding over its fraction too (IPMT(0.1, 3.3, 30, 8000) is -788.08), as
// spreadsheets compute it.
double period_interest(double r, double p, double pv, double pmt, double type) {
    double balance;
    if (r == 0) {
        balance = pv + pmt * (p - 1);
    } else {
        const double u = std::pow(1 + r, p - 1);
        balance = pv * u + pmt * (1 + r * type) * (u - 1) / r;
    }
    if (type == 1) return p == 1 ? 0.0 : -balance * r / (1 + r);
    return -(balance * r);
}

Result<Variant> func_pmt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], n = x[1], pv = x[2], fv = x.or_default(3, 0), type = payment_type(x.or_default(4, 0));
    if (n == 0) return types::fail_error(ExcelError::Num, "PMT: nper cannot be 0");
    if (rate_below_minus_one(r)) return num_error();
    const auto pmt = payment(r, n, pv, fv, type);
    if (!pmt) return Variant::error(ExcelError::DivZero);
    return float_result(*pmt);
}

Result<Variant> func_fv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], n = x[1], pmt = x[2], pv = x.or_default(3, 0), type = payment_type(x.or_default(4, 0));
    if (rate_below_minus_one(r)) return num_error();
    if (r == 0) return float_result(-(n * pmt + pv));
    // A rate of -1 over a negative number of periods divides by (1 + r)^-n = 0.
    if (r == -1 && n < 0) return Variant::error(ExcelError::DivZero);
    const double t = std::pow(1 + r, n);
    return float_result(-(pv * t + pmt * (1 + r * type) * (t - 1) / r));
}

Result<Variant> func_pv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], n = x[1], pmt = x[2], fv = x.or_default(3, 0), type = payment_type(x.or_default(4, 0));
    if (rate_below_minus_one(r)) return num_error();
    if (r == 0) return float_result(-(n * pmt + fv));
    const double t = std::pow(1 + r, n);
    // A rate of -1 leaves nothing to discount from: (1 + r)^n is 0 (or infinite for n < 0).
    if (t == 0 || std::isinf(t)) return Variant::error(ExcelError::DivZero);
    return float_result(-(fv / t + pmt * (1 + r * type) * (1 - 1 / t) / r));
}

Result<Variant> func_nper(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], pmt = x[1], pv = x[2], fv = x.or_default(3, 0), type = payment_type(x.or_default(4, 0));
    if (rate_below_minus_one(r)) return num_error();
    if (r == 0) {
        if (pmt == 0) return Variant::error(ExcelError::DivZero);
        return float_result(-(pv + fv) / pmt);
    }
    const double a = pmt * (1 + r * type) / r;
    if (a + pv == 0) return num_error();
    const double q = (a - fv) / (a + pv);
    if (q <= 0) return num_error();
    return float_result(std::log(q) / std::log(1 + r));
}

// Newton's method from the guess: at most 100 steps, done when a step is below 1e-10. No
// special case for r = 0 or a zero derivative: a NaN iterate runs out the steps.
//
// Over many periods f grows like (1 + r)^n and Newton's steps on it can walk away from the
// rate (RATE(360, -1669.93, 13174.49) went down from 0.1 and never came back). When the first
// iteration finds nothing, a second one runs from the same guess on f / (1 + r)^n, the value
// in today's money, whose roots are the same and whose slope does not explode. A rate of -1 or
// below (where (1 + r)^n is 0 or not a growth) is no answer: #NUM!.
std::optional<double> rate_on_future_value(double n, double pmt, double pv, double fv, double type, double r) {
    for (int step_no = 0; step_no < 100; ++step_no) {
        const double t = std::pow(1 + r, n);
        const double t1 = std::pow(1 + r, n - 1);
        const double f = pv * t + pmt * (1 + r * type) * (t - 1) / r + fv;
        const double df =
            pv * n * t1 + pmt * (type * (t - 1) / r + (1 + r * type) * (r * n * t1 - (t - 1)) / (r * r));
        const double step = f / df;
        r = r - step;
        if (std::fabs(step) < 1e-10) return r;
    }
    return std::nullopt;
}

// The annuity's value in today's money at rate r (r != 0), g = pv + pmt (1 + r type) (1 - v) / r
// + fv v with v = (1 + r)^-n, its slope, and the sum of its terms' magnitudes.
struct PresentValue {
    double value = 0, slope = 0, scale = 0;
};
PresentValue present_value(double n, double pmt, double pv, double fv, double type, double r) {
    const double v = std::pow(1 + r, -n);         // (1 + r)^-n
    const double v1 = n * std::pow(1 + r, -n - 1);  // its slope, negated
    const double payments = pmt * (1 + r * type) * (1 - v) / r, future = fv * v;
    PresentValue g;
    g.value = pv + payments + future;
    g.slope = pmt * (type * (1 - v) / r + (1 + r * type) * (v1 * r - (1 - v)) / (r * r)) - fv * v1;
    g.scale = std::fabs(pv) + std::fabs(payments) + std::fabs(future);
    return g;
}

std::optional<double> rate_on_present_value(double n, double pmt, double pv, double fv, double type, double r) {
    for (int step_no = 0; step_no < 100; ++step_no) {
        const PresentValue g = present_value(n, pmt, pv, fv, type, r);
        const double step = g.value / g.slope;
        r = r - step;
        if (std::fabs(step) < 1e-10) return r;
    }
    return std::nullopt;
}

// Whether r is a rate of the annuity: its value in today's money (present_value) is 0 up to the
// rounding of its terms, or a root lies within 1e-9 of r by the value's slope (near -1, where
// the slope explodes and rounding moves the value most). Newton's steps on the future value can
// settle where no rate balances the flows (inflows only: the steps creep to -1, where (1 + r)^n
// vanishes), which is no rate: #NUM!.
bool is_rate_root(double n, double pmt, double pv, double fv, double type, double r) {
    if (r == 0) return std::fabs(pv + pmt * n + fv) <= 1e-7 * (std::fabs(pv) + std::fabs(pmt * n) + std::fabs(fv));
    const PresentValue g = present_value(n, pmt, pv, fv, type, r);
    return std::fabs(g.value) <= 1e-7 * g.scale || std::fabs(g.value) <= 1e-9 * std::fabs(g.slope);
}

Result<Variant> func_rate(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double n = x[0], pmt = x[1], pv = x[2], fv = x.or_default(3, 0), type = payment_type(x.or_default(4, 0));
    const double guess = x.or_default(5, 0.1);
    const auto is_answer = [&](const std::optional<double>& r) {
        return r && *r > -1 && std::isfinite(*r) && is_rate_root(n, pmt, pv, fv, type, *r);
    };
    std::optional<double> r = rate_on_future_value(n, pmt, pv, fv, type, guess);
    if (!is_answer(r)) r = rate_on_present_value(n, pmt, pv, fv, type, guess);
    if (!is_answer(r)) return num_error();
    return float_result(*r);
}

// IPMT and PPMT: the period runs from 1 up to, not including, nper + 1, as spreadsheets allow
// (a period between nper and nper + 1 is the one after the last payment); outside that it is
// #NUM!. One between whole numbers is computed.
Result<Variant> interest_or_principal_payment(Args args, const CellSource& cells, bool principal) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], per = x[1], n = x[2], pv = x[3], fv = x.or_default(4, 0),
                 type = payment_type(x.or_default(5, 0));
    if (!(per >= 1 && per < n + 1)) return num_error();
    const auto pmt = payment(r, n, pv, fv, type);
    if (!pmt) return Variant::error(ExcelError::DivZero);
    const double interest = period_interest(r, per, pv, *pmt, type);
    return finite_or_num(principal ? *pmt - interest : interest);
}

Result<Variant> func_ipmt(std::string_view, Args args, const CellSource& cells) {
    return interest_or_principal_payment(args, cells, false);
}

Result<Variant> func_ppmt(std::string_view, Args args, const CellSource& cells) {
    return interest_or_principal_payment(args, cells, true);
}

// CUMIPMT (interest) and CUMPRINC (principal), told apart by the called name, over the
// periods start..end; more than kMaxPeriods periods give #NUM!. A logical value is no number
// to them (#VALUE!). nper and the periods are cut toward zero to whole numbers, as spreadsheets
// take them (CUMIPMT(r, 30, pv, 1.5, 3.7, 0) sums periods 1 to 3); periods outside 1 to nper,
// a start after the end or a type other than exactly 0 or 1 fail with "{name}: invalid period
// or payment type" (shown as #NUM!).
Result<Variant> cumulative_interest_or_principal(std::string_view name, Args args, const CellSource& cells) {
    const bool principal = name == "CUMPRINC";
    KV_ASSIGN(x, read_numbers(args, cells, Logicals::Refused));
    const double r = x[0], n = std::trunc(x[1]), pv = x[2], start = std::trunc(x[3]), end = std::trunc(x[4]),
                 type = x[5];
    bool valid = n >= 1;
    for (size_t i = 0; i < 6; ++i) valid = valid && std::isfinite(x[i]);
    valid = valid && end <= n && start >= 1 && start <= end && (type == 0 || type == 1);
    if (!valid) return types::fail_error(ExcelError::Num, std::string(name) + ": invalid period or payment type");
    // A loan needs a positive rate and a positive amount borrowed; anything else is #NUM!.
    if (r <= 0 || pv <= 0) return num_error();
    if (end - start >= double(kMaxPeriods)) return num_error();
    const auto payment_each = payment(r, n, pv, 0, type);
    if (!payment_each) return num_error();  // a rate so small that (1 + r)^n rounds to 1
    const double pmt = *payment_each;
    double sum = 0;
    for (int64_t k = int64_t(start), last = int64_t(end); k <= last; ++k) {
        const double interest = period_interest(r, double(k), pv, pmt, type);
        sum += principal ? pmt - interest : interest;
    }
    return finite_or_num(sum);
}

Result<Variant> func_ispmt(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], per = x[1], n = x[2], pv = x[3];
    // Periods count from 0 (the interest of the first period is the whole r x pv) and are used
    // as numbers, as other spreadsheet programs do; values that are not finite are #NUM!, and
    // nper = 0 is the division by zero it is (#DIV/0!).
    for (size_t i = 0; i < 4; ++i)
        if (!std::isfinite(x[i])) return num_error();
    if (n == 0) return Variant::error(ExcelError::DivZero);
    return finite_or_num((per / n - 1) * (r * pv));
}

Result<Variant> func_pduration(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double r = x[0], pv = x[1], fv = x[2];
    // Growth needs a positive rate: 0 or less is #NUM!.
    if (r <= 0 || fv <= 0 || pv <= 0) return num_error();
    if (!std::isfinite(r) || !std::isfinite(pv) || !std::isfinite(fv)) return num_error();
    return finite_or_num(std::log(fv / pv) / std::log(1 + r));
}

Result<Variant> func_rri(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double n = x[0], pv = x[1], fv = x[2];
    // A future value of 0 is the whole loss, a rate of -1.
    if (n <= 0 || pv <= 0 || fv < 0) return num_error();
    return float_result(std::pow(fv / pv, 1 / n) - 1);
}

Result<Variant> func_effect(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells, Logicals::Refused));
    // npery is cut toward zero; a rate of 0 or less is #NUM!.
    const double nominal = x[0], npery = std::trunc(x[1]);
    if (!(npery >= 1) || !std::isfinite(npery) || !std::isfinite(nominal) || nominal <= 0) return num_error();
    return float_result(std::pow(1 + nominal / npery, npery) - 1);
}

Result<Variant> func_nominal(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells, Logicals::Refused));
    const double effect = x[0], npery = std::trunc(x[1]);
    if (!(npery >= 1) || !std::isfinite(npery) || !std::isfinite(effect) || !(effect > 0)) return num_error();
    return float_result(npery * (std::pow(1 + effect, 1 / npery) - 1));
}

// The schedule keeps only its numbers (Integer and Float); other kinds are skipped. Every rate
// is applied as it is, also one of -100% or below (the value is then 0 or changes sign).
Result<Variant> func_fvschedule(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(principal, number_of(args[0], cells));
    KV_ASSIGN(gathered, eval::collect_all(args.subspan(1, 1), cells));
    // A schedule written as an error (a reference an edit deleted) gives that error: it was
    // skipped like a text, so FVSCHEDULE(100, #REF!) was 100.
    if (args[1].kind == ast::ExprKind::Error && gathered.size() == 1 && gathered[0].is_error()) return gathered[0];
    const auto rates = eval::as_f64_list(eval::flatten_variant_values(gathered));
    if (!std::isfinite(principal)) return num_error();
    for (double rate : rates)
        if (!std::isfinite(rate)) return num_error();
    double value = principal;
    for (double rate : rates) value *= 1 + rate;
    return finite_or_num(value);
}

// ---- Euro conversion and fractional dollars -------------------------------------------------

struct EuroCurrency {
    double units_per_euro;
    int decimals;
};

// The fixed conversion rates of the euro area's legacy currencies (and the euro itself).
std::optional<EuroCurrency> euro_currency(std::string_view code) {
    struct Row {
        std::string_view code;
        EuroCurrency currency;
    };
    static constexpr Row kRates[] = {
        {"BEF", {40.3399, 0}},  {"LUF", {40.3399, 0}}, {"DEM", {1.95583, 2}}, {"ESP", {166.386, 0}},
        {"FRF", {6.55957, 2}},  {"IEP", {0.787564, 2}}, {"ITL", {1936.27, 0}}, {"NLG", {2.20371, 2}},
        {"ATS", {13.7603, 2}},  {"PTE", {200.482, 0}}, {"FIM", {5.94573, 2}}, {"GRD", {340.75, 0}},
        {"SIT", {239.64, 2}},   {"EUR", {1.0, 2}},
    };
    const std::string upper = unicode::ascii_upper(code);
    for (const Row& row : kRates)
        if (row.code == upper) return row.currency;
    return std::nullopt;
}

// x rounded at `scale` (a power of ten), halves away from zero.
double round_at(double x, double scale) { return std::round(x * scale) / scale; }

Result<Variant> func_euroconvert(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(number, number_of(args[0], cells));
    KV_ASSIGN(source_value, eval::evaluate(args[1], cells));
    const std::string source = unicode::ascii_upper(eval::to_str(source_value));
    KV_ASSIGN(target_value, eval::evaluate(args[2], cells));
    const std::string target = unicode::ascii_upper(eval::to_str(target_value));
    bool full_precision = false;
    if (args.size() >= 4) {
        KV_ASSIGN(full, number_of(args[3], cells));
        full_precision = full != 0;  // NaN counts as true
    }
    std::optional<double> precision;
    if (args.size() >= 5) {
        KV_ASSIGN(p, number_of(args[4], cells));
        if (!is_whole(p) || p < 3) return Variant::error(ExcelError::Value);
        precision = p;
    }
    const auto from = euro_currency(source), to = euro_currency(target);
    if (!from || !to || !std::isfinite(number)) return Variant::error(ExcelError::Value);
    if (source == target) return eval::number_value(number);
    double euros = number / from->units_per_euro;
    if (source != "EUR" && target != "EUR" && precision && euros != 0) {
        // Triangulation: the euro amount to `precision` significant digits. A precision beyond
        // what a double holds leaves it as it is (10^k would overflow).
        const double k = *precision - 1 - std::floor(std::log10(std::fabs(euros)));
        const double scale = powi(10.0, sat_i64(k));
        if (std::isfinite(scale) && std::isfinite(euros * scale)) euros = round_at(euros, scale);
    }
    double amount = euros * to->units_per_euro;
    if (!full_precision) amount = round_at(amount, powi(10.0, to->decimals));
    if (!std::isfinite(amount)) return num_error();
    return eval::number_value(amount);
}

// The smallest power of ten not below the fraction (1 for 1, 10 up to 10, 100 up to 100 ...):
// the digits after the point are read or written in that many parts.
double fraction_scale(double fraction) {
    double scale = 1;
    while (scale < fraction) scale *= 10;
    return scale;
}

// DOLLARDE (to decimal) and DOLLARFR (to fraction). A logical value is no number to them.
Result<Variant> fractional_dollar(Args args, const CellSource& cells, bool to_decimal) {
    KV_ASSIGN(x, read_numbers(args, cells, Logicals::Refused));
    const double value = x[0];
    // The fraction is cut toward zero (DOLLARDE(1.1, 2.5) reads halves); a negative one is
    // #NUM!, and one that is 0 after the cut #DIV/0!, as other spreadsheet programs document.
    if (!std::isfinite(x[1]) || x[1] < 0 || !std::isfinite(value)) return num_error();
    const double fraction = std::trunc(x[1]);
    if (fraction < 1) return Variant::error(ExcelError::DivZero);
    const double a = std::fabs(value), i = std::trunc(a), s = std::signbit(value) ? -1.0 : 1.0;
    const double scale = fraction_scale(fraction);
    const double part = to_decimal ? (a - i) * scale / fraction : (a - i) * fraction / scale;
    return finite_or_num(s * (i + part));
}

Result<Variant> func_dollarde(std::string_view, Args args, const CellSource& cells) {
    return fractional_dollar(args, cells, true);
}

Result<Variant> func_dollarfr(std::string_view, Args args, const CellSource& cells) {
    return fractional_dollar(args, cells, false);
}

}  // namespace

void install_financial_tvm_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"PMT", 3, 5, func_pmt, kEach},
        {"PV", 3, 5, func_pv, kEach},
        {"FV", 3, 5, func_fv, kEach},
        {"NPER", 3, 5, func_nper, kEach},
        {"RATE", 3, 6, func_rate, kEach},
        {"IPMT", 4, 6, func_ipmt, kEach},
        {"PPMT", 4, 6, func_ppmt, kEach},
        {"CUMIPMT", 6, 6, cumulative_interest_or_principal, kEach},
        {"CUMPRINC", 6, 6, cumulative_interest_or_principal, kEach},
        {"ISPMT", 4, 4, func_ispmt, kEach},
        {"PDURATION", 3, 3, func_pduration, kEach | kXlfn},
        {"RRI", 3, 3, func_rri, kEach | kXlfn},
        {"EFFECT", 2, 2, func_effect, kEach},
        {"NOMINAL", 2, 2, func_nominal, kEach},
        {"FVSCHEDULE", 2, 2, func_fvschedule},
        {"EUROCONVERT", 3, 5, func_euroconvert},
        {"DOLLARDE", 2, 2, func_dollarde, kEach},
        {"DOLLARFR", 2, 2, func_dollarfr, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
