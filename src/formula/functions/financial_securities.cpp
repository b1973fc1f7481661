// Securities without a coupon schedule, or with only the current coupon period of interest:
// DISC, PRICEDISC, YIELDDISC, RECEIVED, INTRATE (discounted securities), PRICEMAT, YIELDMAT
// (interest at maturity, on a par of 100), TBILLEQ, TBILLPRICE, TBILLYIELD (Treasury bills on a
// 360-day year) and ACCRINT, ACCRINTM (accrued interest).
//
// Every function reads all its arguments before it tests any; failures other than a wrong
// count and INTRATE's argument check are the error value #NUM!.
#include <algorithm>
#include <cmath>
#include <optional>

#include "formula/functions/financial_common.hpp"
#include "formula/functions/financial_coupons.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace financial;

// A price, yield or rate with a year fraction yf from settlement to maturity (x[0], x[1]) and
// the basis in x[4], cut toward zero to a whole number (1.9 is actual/actual) as spreadsheets
// take it; #NUM! when the year fraction is.
template <class Formula>
Result<Variant> discounted(Args args, const CellSource& cells, Formula formula) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const auto yf = bond_day_fraction(x[0], x[1], std::trunc(x.or_default(4, 0)));
    if (!yf) return num_error();
    return formula(x[2], x[3], *yf);
}

bool positive(double v) { return std::isfinite(v) && v > 0; }
// A discount rate from 0 up to, not including, 1.
bool discount_rate(double v) { return std::isfinite(v) && v >= 0 && v < 1; }

Result<Variant> func_disc(std::string_view, Args args, const CellSource& cells) {
    return discounted(args, cells, [](double pr, double redemption, double yf) {
        if (!positive(pr) || !positive(redemption)) return num_error();
        return float_result((redemption - pr) / redemption / yf);
    });
}

Result<Variant> func_pricedisc(std::string_view, Args args, const CellSource& cells) {
    return discounted(args, cells, [](double discount, double redemption, double yf) {
        if (!discount_rate(discount) || !positive(redemption)) return num_error();
        return float_result(redemption * (1 - discount * yf));
    });
}

Result<Variant> func_yielddisc(std::string_view, Args args, const CellSource& cells) {
    return discounted(args, cells, [](double pr, double redemption, double yf) {
        if (!positive(pr) || !positive(redemption)) return num_error();
        return float_result((redemption / pr - 1) / yf);
    });
}

Result<Variant> func_received(std::string_view, Args args, const CellSource& cells) {
    return discounted(args, cells, [](double investment, double discount, double yf) {
        if (!positive(investment) || !discount_rate(discount)) return num_error();
        const double q = 1 - discount * yf;
        if (!(q > 0)) return num_error();
        return float_result(investment / q);
    });
}

Result<Variant> func_intrate(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double settlement = x[0], maturity = x[1], investment = x[2], redemption = x[3], basis = x.or_default(4, 0);
    bool valid = is_whole(maturity) && is_whole(settlement) && std::isfinite(investment) &&
                 std::isfinite(redemption) && maturity > settlement && investment > 0 && redemption > 0 &&
                 is_basis(basis);
    if (!valid) return types::fail_error(ExcelError::Num, "INTRATE: invalid security arguments");
    const auto yf = bond_day_fraction(settlement, maturity, basis);
    if (!yf) return num_error();
    return float_result((redemption / investment - 1) / *yf);
}

// PRICEMAT and YIELDMAT: the interest from issue to maturity is paid at maturity on a par of
// 100. The buyer pays the price plus the interest accrued from issue to settlement, so the
// price is the discounted redemption less that accrued interest:
//   price = (100 + 100 rate f_im) / (1 + yld f_sm) - 100 rate f_is
// and the yield solves the same relation for yld. f_im, f_sm and f_is are the year fractions
// from issue to maturity, settlement to maturity and issue to settlement under the basis.
struct MaturityInterest {
    double issue_to_maturity = 0, settlement_to_maturity = 0, issue_to_settlement = 0;
};
std::optional<MaturityInterest> maturity_fractions(const Numbers& x) {
    const double settlement = x[0], maturity = x[1], issue = x[2], basis = x.or_default(5, 0);
    const auto f_im = bond_day_fraction(issue, maturity, basis);
    if (!f_im) return std::nullopt;
    const auto f_sm = bond_day_fraction(settlement, maturity, basis);
    if (!f_sm) return std::nullopt;
    if (!(issue < settlement)) return std::nullopt;
    const auto f_is = bond_day_fraction(issue, settlement, basis);
    if (!f_is) return std::nullopt;
    return MaturityInterest{*f_im, *f_sm, *f_is};
}

Result<Variant> func_pricemat(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const auto f = maturity_fractions(x);
    const double rate = x[3], yld = x[4];
    if (!f || !std::isfinite(yld) || !std::isfinite(rate)) return num_error();
    const double d = 1 + yld * f->settlement_to_maturity;
    if (!(d > 0)) return num_error();
    return float_result((100 + 100 * rate * f->issue_to_maturity) / d - 100 * rate * f->issue_to_settlement);
}

Result<Variant> func_yieldmat(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const auto f = maturity_fractions(x);
    const double rate = x[3], pr = x[4];
    if (!f || !positive(pr) || !std::isfinite(rate)) return num_error();
    // What the buyer pays per 100 of par: the price and the interest accrued so far.
    const double paid = pr + 100 * rate * f->issue_to_settlement;
    if (!(paid > 0)) return num_error();
    return float_result(((100 + 100 * rate * f->issue_to_maturity) / paid - 1) / f->settlement_to_maturity);
}

// The days of a Treasury bill, from settlement to maturity each cut to its whole day, or
// nothing for #NUM!: maturity must be a later day on the calendar, and no later than the same
// day a year on (28 February from a 29th).
std::optional<double> bill_days(double settlement, double maturity) {
    if (!std::isfinite(settlement) || !std::isfinite(maturity)) return std::nullopt;
    const double first = std::trunc(settlement), last = std::trunc(maturity);
    if (!in_calendar(first) || !in_calendar(last) || !(last > first)) return std::nullopt;
    const auto year_on = coupon_month_shift(int64_t(first), 12);
    if (!year_on || last > double(*year_on)) return std::nullopt;
    return last - first;
}

// The T-bill functions read their three arguments as numbers, in order, the first failure being
// the result. A logical value (TRUE or FALSE, written or from a cell) is no number to them, nor
// is a text that does not read as one: the result is the error value #VALUE!.
template <class Formula>
Result<Variant> treasury_bill(Args args, const CellSource& cells, Formula formula) {
    Numbers x;
    for (const FormulaExpr& arg : args) {
        KV_ASSIGN(v, eval::evaluate(arg, cells));
        if (v.is_boolean()) return Variant::error(ExcelError::Value);
        if (v.is_str()) {
            const auto n = eval::to_float_opt(v);
            if (!n) return Variant::error(ExcelError::Value);
            x.v[x.count++] = *n;
            continue;
        }
        KV_ASSIGN(n, eval::to_float(v));
        x.v[x.count++] = n;
    }
    const auto days = bill_days(x[0], x[1]);
    if (!days) return num_error();
    return formula(x[2], *days);
}

// The bond-equivalent yield of the bill. Within half a year (182 days) it is the simple yield
// of the price P = 100 (1 - discount x days / 360) over days / 365 of a year:
// 365 x discount / (360 - days x discount). A longer bill would have paid a coupon half way,
// so its yield y solves (100 / P) = (1 + y t - y / 2)(1 + y / 2) with t = days / 365 (the half
// year reinvested at y / 2), whose positive root is
//   y = 2 (100/P - 1) / (t + sqrt(t^2 + (2t - 1)(100/P - 1))),
// written without the difference of near-equal terms of its textbook form
// (-2t + 2 sqrt(t^2 - (2t - 1)(1 - 100/P))) / (2t - 1), which it equals.
// A discount must be above 0; one of 100% or more is computed while the bill's price stays
// above 0 (q > 0).
Result<Variant> func_tbilleq(std::string_view, Args args, const CellSource& cells) {
    return treasury_bill(args, cells, [](double discount, double days) {
        if (!positive(discount)) return num_error();
        const double q = 360 - days * discount;
        if (q <= 0) return num_error();
        if (days <= 182) return float_result(365 * discount / q);
        const double gain = 360 / q - 1;  // 100 / P - 1
        const double t = days / 365;
        return finite_or_num(2 * gain / (t + std::sqrt(t * t + (2 * t - 1) * gain)));
    });
}

// A discount above 0 whose price is above 0 (a discount of 100% or more over a short bill
// included); a price of 0 or less is #NUM!.
Result<Variant> func_tbillprice(std::string_view, Args args, const CellSource& cells) {
    return treasury_bill(args, cells, [](double discount, double days) {
        if (!positive(discount)) return num_error();
        const double price = 100 * (1 - discount * days / 360);
        return price > 0 ? float_result(price) : num_error();
    });
}

Result<Variant> func_tbillyield(std::string_view, Args args, const CellSource& cells) {
    return treasury_bill(args, cells, [](double pr, double days) {
        if (!positive(pr)) return num_error();
        return float_result((100 - pr) / pr / (days / 360));
    });
}

// ACCRINT's coupon calendar: the quasi-coupon dates of the first interest date (CouponCalendar),
// with the basis that counts their days.
struct InterestCalendar {
    CouponCalendar dates;
    int basis = 0;
    int32_t frequency = 0;

    // The date k periods from the first interest date (k < 0 before it).
    std::optional<int64_t> date(int64_t k) const { return dates.date(k); }
    // The nominal days of the period [start, end]: 360 / frequency or 365 / frequency, its actual
    // days under actual/actual (coupon_period_days).
    double nominal_days(int64_t start, int64_t end) const {
        return coupon_period_days(start, end, basis, frequency);
    }
};

// The quasi-coupon period that holds issue (before the first interest date): k < 0 with
// date(k) <= issue < date(k + 1); nothing when it lies beyond the calendar.
std::optional<int64_t> issue_period(const InterestCalendar& cal, int64_t issue) {
    int64_t k = 0;
    auto start = cal.date(0);
    while (start && *start > issue) start = cal.date(--k);
    if (!start) return std::nullopt;
    return k;
}

// calc_method TRUE: the interest accrued from issue to settlement, as a number of coupons summed
// over the quasi-coupon periods between them, each period's accrued days over its nominal days
// (InterestCalendar::nominal_days). A period is accrued from its start, its whole nominal days,
// or from an issue within it, the days the basis counts from issue to the period's end; a
// period that holds settlement accrues that less the days from settlement to its end. So
// under actual/360 a settlement 92 actual days before the end of a 180-day period it began
// accruing at has accrued 88 days, not the 90 that lie behind it.
std::optional<double> coupons_since_issue(const InterestCalendar& cal, int64_t first_period, int64_t issue,
                                          int64_t settlement) {
    double share = 0;
    for (int64_t k = first_period;; ++k) {
        const auto start = cal.date(k), end = cal.date(k + 1);
        if (!start || !end) return std::nullopt;
        if (*start >= settlement) return share;
        const double nominal = cal.nominal_days(*start, *end);
        double days = issue <= *start ? nominal : coupon_day_count(issue, *end, cal.basis);
        if (settlement < *end) days -= coupon_day_count(settlement, *end, cal.basis);
        share += days / nominal;
    }
}

// ACCRINT. With calc_method TRUE (the default) the interest accrued since issue, summed over the
// quasi-coupon periods (coupons_since_issue). With FALSE the same, unless settlement is after
// the first interest date or issue is not one of the first interest date's quasi-coupon dates:
// then the days the basis counts from issue to settlement over the nominal days of the period
// that ends at the first interest date, as spreadsheets compute it.
Result<Variant> func_accrint(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double issue = x[0], first_interest = x[1], settlement = x[2], rate = x[3], par = x[4], frequency = x[5],
                 basis = x.or_default(6, 0), calc_method = x.or_default(7, 1);
    bool valid = true;
    for (size_t i = 0; i < x.count; ++i) valid = valid && std::isfinite(x[i]);
    valid = valid && is_whole(settlement) && is_whole(first_interest) && is_whole(issue) && first_interest > issue &&
            settlement > issue && rate > 0 && par > 0 && is_frequency(frequency) && is_basis(basis) &&
            (calc_method == 0 || calc_method == 1);
    if (!valid) return num_error();
    const int64_t settle = sat_i64(settlement), start_issue = sat_i64(issue);
    const auto first = coupon_date(sat_i64(first_interest));
    if (!first || !in_calendar(start_issue) || !in_calendar(settle)) return num_error();
    const InterestCalendar cal{CouponCalendar(*first, 12 / int32_t(frequency)), int(basis), int32_t(frequency)};
    const auto period = issue_period(cal, start_issue);
    if (!period) return num_error();
    std::optional<double> share;
    const bool on_schedule = cal.date(*period) == start_issue;
    if (calc_method == 0 && (settle > first->serial || !on_schedule)) {
        const auto before_first = cal.date(-1);
        if (!before_first) return num_error();
        share = coupon_day_count(start_issue, settle, cal.basis) / cal.nominal_days(*before_first, first->serial);
    } else {
        share = coupons_since_issue(cal, *period, start_issue, settle);
    }
    if (!share) return num_error();
    return finite_or_num(par * rate / frequency * *share);
}

Result<Variant> func_accrintm(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double issue = x[0], settlement = x[1], rate = x[2], par = x.or_default(3, 1000), basis = x.or_default(4, 0);
    const auto yf = bond_day_fraction(issue, settlement, basis);
    if (!yf || !positive(par) || !positive(rate)) return num_error();
    return float_result(rate * par * *yf);
}

}  // namespace

void install_financial_security_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"DISC", 4, 5, func_disc, kEach},
        {"PRICEDISC", 4, 5, func_pricedisc, kEach},
        {"YIELDDISC", 4, 5, func_yielddisc, kEach},
        {"RECEIVED", 4, 5, func_received, kEach},
        {"INTRATE", 4, 5, func_intrate, kEach},
        {"PRICEMAT", 5, 6, func_pricemat, kEach},
        {"YIELDMAT", 5, 6, func_yieldmat, kEach},
        {"TBILLEQ", 3, 3, func_tbilleq, kEach},
        {"TBILLPRICE", 3, 3, func_tbillprice, kEach},
        {"TBILLYIELD", 3, 3, func_tbillyield, kEach},
        {"ACCRINT", 6, 8, func_accrint, kEach},
        {"ACCRINTM", 3, 5, func_accrintm, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
