// Bond price, yield and duration: PRICE, YIELD, DURATION and MDURATION, and the odd-period
// pairs ODDFPRICE, ODDFYIELD, ODDLPRICE and ODDLYIELD.
//
// Each price model is split in two: a schedule (coupon dates, day counts and exponents, which
// do not depend on the yield) built once per call, and the discounting at one yield. The yield
// functions bisect the discounting over one schedule, so a YIELD call walks its coupon dates
// once and not in each of its 102 price evaluations.
//
// A walk whose stepped dates drift off maturity's day of month (a maturity on the 29th to 31st
// passing a shorter month) never meets maturity; it pays the redemption with the last coupon
// date it reaches, as a schedule that meets maturity does.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "formula/functions/financial_common.hpp"
#include "formula/functions/financial_coupons.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace financial;

// ---- Yield by bisection ---------------------------------------------------------------------

// A price as the bisection compares it: +infinity (an overflow at yields near -frequency) is
// above every price; NaN, and a price at or below 0, count as 0.
double bracket_price(double price) {
    if (price == HUGE_VAL) return price;
    return price > 0 ? price : 0.0;
}

// The yield at which price_at gives `pr`: 100 halvings of [1e-10 - frequency, 10], the price
// falling as the yield rises; #NUM! when pr lies outside the prices at the two ends.
template <class PriceAt>
Variant bisect_yield(double pr, double frequency, PriceAt price_at) {
    double lo = 1e-10 - frequency, hi = 10;
    if (pr > bracket_price(price_at(lo)) || pr < bracket_price(price_at(hi))) return num_error();
    for (int step = 0; step < 100; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (bracket_price(price_at(mid)) > pr) lo = mid;
        else hi = mid;
    }
    return float_result((lo + hi) * 0.5);
}

// A model price, or #NUM! unless it is finite and above 0.
Variant price_result(double price) { return std::isfinite(price) && price > 0 ? float_result(price) : num_error(); }

bool bond_inputs_valid(double rate, double yield, double redemption, double frequency) {
    return std::isfinite(rate) && std::isfinite(yield) && std::isfinite(redemption) && redemption > 0 &&
           yield > -frequency;
}

// The odd-period models: arguments `Bond` (with rate, fifth, redemption and frequency), a
// schedule built once from them, and the price on that schedule at one yield.
template <class Bond, class Schedule>
using ScheduleOf = std::optional<Schedule> (*)(const Bond&);
template <class Bond, class Schedule>
using PriceOn = double (*)(const Schedule&, const Bond&, double);

template <class Bond, class Schedule>
Variant model_price(double yield, const Bond& b, ScheduleOf<Bond, Schedule> schedule, PriceOn<Bond, Schedule> price_on) {
    if (!bond_inputs_valid(b.rate, yield, b.redemption, b.frequency)) return num_error();
    const auto s = schedule(b);
    if (!s) return num_error();
    return price_result(price_on(*s, b, yield));
}

// The yield at which the model gives the price in b.fifth.
template <class Bond, class Schedule>
Variant model_yield(const Bond& b, ScheduleOf<Bond, Schedule> schedule, PriceOn<Bond, Schedule> price_on) {
    const auto s = schedule(b);
    if (!s) return num_error();
    return bisect_yield(b.fifth, b.frequency, [&](double y) { return price_on(*s, b, y); });
}

// ---- Regular bonds --------------------------------------------------------------------------

// The coupon period around settlement and the number of coupon dates from the next one on, with
// the day counts of the coupon functions: COUPDAYS, COUPDAYSNC and COUPDAYBS. With one coupon a
// year the days to the next coupon date are what the period's days leave after those accrued
// (e - a) under every basis, as spreadsheets value an annual bond: under actual/360 a
// settlement on a coupon date is a whole period of 360 days before the next, not the 365 or
// 366 actual days over 360.
struct BondSchedule {
    double e = 0;     // days of the coupon period holding settlement
    double dsc = 0;   // days from settlement to the next coupon date
    double a = 0;     // days from the previous coupon date to settlement
    int64_t count = 0;
};

std::optional<BondSchedule> bond_schedule(int64_t settlement, int64_t maturity, int32_t frequency, int basis) {
    const auto period = coupon_boundaries(settlement, maturity, frequency);
    if (!period) return std::nullopt;
    const int64_t pcd = period->previous.serial, ncd = period->next.serial;
    BondSchedule s;
    s.e = coupon_period_days(pcd, ncd, basis, frequency);
    s.a = coupon_day_count(pcd, settlement, basis);
    if (frequency == 1) {
        // A settlement in the last days of a period longer than the basis's 360 or 365 days has
        // accrued more than them: the next coupon is then less than 0 periods away.
        s.dsc = s.e - s.a;
    } else {
        s.dsc = days_to_next_coupon(settlement, pcd, ncd, basis, frequency);
        if (s.dsc <= 0) return std::nullopt;
    }
    if (s.e <= 0) return std::nullopt;
    const auto count = walk_coupon_dates(period->next, maturity, 12 / frequency, [](const CouponDate&) {});
    if (!count) return std::nullopt;
    s.count = *count;
    return s;
}

// The price per 100 of face value for a yield on a schedule: the coupon is 100 x rate /
// frequency and the redemption is paid with the last one; less the coupon accrued since the
// previous coupon date. With more than one coupon left, coupon k (from 0) is discounted by
// base^(dsc/e + k); with one left, the redemption and that coupon are discounted at simple
// interest over the rest of the period, (redemption + coupon) / (1 + dsc/e x yield/frequency),
// as the final period of a bond is priced (and as YIELD's closed form for it reads). At yields
// so low that this discount is not positive the price stands above every price (+infinity),
// its limit from above, so that YIELD's bisection still sees a price falling as the yield
// rises. Not yet tested for being finite and positive.
double bond_price_on_schedule(const BondSchedule& s, double frequency, double rate, double yield, double redemption) {
    const double coupon = 100 * rate / frequency;
    const double r = s.dsc / s.e;
    if (s.count == 1) {
        const double discount = 1 + r * yield / frequency;
        if (!(discount > 0)) return HUGE_VAL;
        return (redemption + coupon) / discount - coupon * s.a / s.e;
    }
    const double base = 1 + yield / frequency;
    double sum = 0;
    for (int64_t k = 0; k < s.count; ++k) {
        const double cash = k == s.count - 1 ? coupon + redemption : coupon;
        sum += cash / std::pow(base, r + double(k));
    }
    return sum - coupon * s.a / s.e;
}

Variant bond_price_for_yield(int64_t settlement, int64_t maturity, int32_t frequency, int32_t basis, double rate,
                             double yield, double redemption) {
    if (!bond_inputs_valid(rate, yield, redemption, frequency)) return num_error();
    const auto s = bond_schedule(settlement, maturity, frequency, basis);
    if (!s) return num_error();
    return price_result(bond_price_on_schedule(*s, frequency, rate, yield, redemption));
}

Result<Variant> func_price(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double settlement = x[0], maturity = x[1], rate = x[2], yld = x[3], redemption = x[4], frequency = x[5],
                 basis = x.or_default(6, 0);
    const bool valid = is_whole(settlement) && std::isfinite(maturity) && std::isfinite(frequency) &&
                       std::isfinite(basis) && maturity > settlement && is_whole(maturity) && is_whole(frequency) &&
                       is_frequency(frequency) && is_basis(basis);
    if (!valid) return types::fail_error(ExcelError::Num, "PRICE: invalid bond arguments");
    // A negative coupon rate or yield is #NUM! (YIELD and DURATION refuse them too), as in
    // other spreadsheet programs.
    if (rate < 0 || yld < 0) return num_error();
    return bond_price_for_yield(sat_i64(settlement), sat_i64(maturity), int32_t(frequency), int32_t(basis), rate, yld,
                                redemption);
}

Result<Variant> func_yield(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double settlement = x[0], maturity = x[1], rate = x[2], pr = x[3], redemption = x[4], frequency = x[5],
                 basis = x.or_default(6, 0);
    bool valid = is_whole(maturity) && is_whole(settlement) && maturity > settlement && pr > 0 && redemption > 0 &&
                 rate >= 0 && is_frequency(frequency) && is_basis(basis);
    for (size_t i = 0; i < x.count; ++i) valid = valid && std::isfinite(x[i]);
    if (!valid) return num_error();
    const auto s = bond_schedule(sat_i64(settlement), sat_i64(maturity), int32_t(frequency), int32_t(basis));
    if (!s) return num_error();
    return bisect_yield(pr, frequency,
                        [&](double y) { return bond_price_on_schedule(*s, frequency, rate, y, redemption); });
}

// DURATION (Macaulay) and MDURATION (modified), told apart by the called name, on a par of 100.
Result<Variant> func_duration(std::string_view name, Args args, const CellSource& cells) {
    const bool modified = name == "MDURATION";
    KV_ASSIGN(x, read_numbers(args, cells));
    const double settlement = x[0], maturity = x[1], coupon = x[2], yld = x[3], frequency = x[4],
                 basis = x.or_default(5, 0);
    bool valid = is_whole(settlement) && maturity > settlement && is_whole(maturity) && is_frequency(frequency) &&
                 is_basis(basis) && coupon >= 0 && yld >= 0;
    for (size_t i = 0; i < x.count; ++i) valid = valid && std::isfinite(x[i]);
    if (!valid) return num_error();
    const auto s = bond_schedule(sat_i64(settlement), sat_i64(maturity), int32_t(frequency), int32_t(basis));
    if (!s) return num_error();
    const double k = coupon * 100 / frequency;
    const double base = 1 + yld / frequency;
    double pv = 0, weighted = 0;
    for (int64_t i = 0; i < s->count; ++i) {
        const double t = s->dsc / s->e + double(i);
        const double cash = i == s->count - 1 ? k + 100 : k;
        const double discount = std::pow(base, t);
        pv += cash / discount;
        weighted += cash * (t / frequency) / discount;
    }
    if (!std::isfinite(pv) || pv <= 0 || !std::isfinite(weighted)) return num_error();
    const double duration = weighted / pv;
    return float_result(modified ? duration / base : duration);
}

// ---- Odd first period -----------------------------------------------------------------------

struct OddFirstArguments {
    int64_t settlement = 0, maturity = 0, issue = 0, first_coupon = 0;
    double rate = 0, fifth = 0, redemption = 0;  // fifth: the yield (price mode) or the price
    int32_t frequency = 0, basis = 0;
};

Result<OddFirstArguments> odd_first_arguments(Args args, const CellSource& cells, std::string_view name,
                                              bool price_mode) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double frequency = x[7], basis = x.or_default(8, 0), fifth = x[5], redemption = x[6];
    bool valid = true;
    for (size_t i = 0; i < x.count; ++i) valid = valid && std::isfinite(x[i]);
    for (size_t i : {0, 1, 2, 3}) valid = valid && is_whole(x[i]);
    valid = valid && is_whole(frequency) && is_whole(basis) && redemption > 0 &&
            (price_mode ? fifth > -frequency : fifth > 0) && is_frequency(frequency) && basis >= 0 && basis <= 4;
    if (!valid) return types::fail_error(ExcelError::Num, std::string(name) + ": invalid odd-first bond arguments");
    return OddFirstArguments{sat_i64(x[0]), sat_i64(x[1]), sat_i64(x[2]), sat_i64(x[3]), x[4], fifth, redemption,
                             int32_t(frequency), int32_t(basis)};
}

// The odd first period from issue to the first coupon date, cut into quasi-coupon periods: the
// regular periods that end at the first coupon date and at each whole number of periods before
// it (the first coupon date's CouponCalendar), back to the one that holds issue. Each
// quasi period of nl days (coupon_period_days) adds the part of it that lies within the odd
// period over nl to the first coupon's share of a regular coupon (dc: less than 1 for a short
// first period, more for a long one), and the part from issue to settlement to the accrued
// share (a). Settlement lies in one of them, of e days, dsc days before its end
// (days_to_next_coupon), with n whole quasi periods between that end and the first coupon
// date; so the first coupon is paid x = n + dsc / e periods after settlement, and the regular
// coupons after it (`later` of them, the calendar's dates up to maturity) one, two, ... periods
// later.
struct OddFirstSchedule {
    double dc = 0, a = 0, x = 0;
    int64_t later = 0;
};

std::optional<OddFirstSchedule> odd_first_schedule(const OddFirstArguments& b) {
    if (!(b.issue < b.settlement && b.settlement < b.first_coupon && b.first_coupon <= b.maturity)) return std::nullopt;
    if (!in_calendar(b.issue) || !in_calendar(b.maturity)) return std::nullopt;
    const auto first = coupon_date(b.first_coupon);
    if (!first) return std::nullopt;
    const CouponCalendar calendar(*first, 12 / b.frequency);
    OddFirstSchedule s;
    bool settled = false;
    int64_t end = b.first_coupon;
    for (int32_t back = 1; end > b.issue; ++back) {
        const auto quasi = calendar.date(-back);
        if (!quasi) return std::nullopt;
        const int64_t start = *quasi, from = std::max(start, b.issue);
        const double nl = coupon_period_days(start, end, b.basis, b.frequency);
        if (nl <= 0) return std::nullopt;
        s.dc += coupon_day_count(from, end, b.basis) / nl;
        if (b.settlement > from) s.a += coupon_day_count(from, std::min(end, b.settlement), b.basis) / nl;
        if (start <= b.settlement && b.settlement < end) {
            // Under 30/360 a settlement on the 30th of a period that ends on the 31st, after a
            // start on 29 February, counts more days than the period has: it is at the period's
            // end, 0 days before it.
            const double dsc = std::max(days_to_next_coupon(b.settlement, start, end, b.basis, b.frequency), 0.0);
            s.x = double(back - 1) + dsc / nl;
            settled = true;
        }
        end = start;
    }
    if (!settled || s.dc <= 0 || s.a < 0) return std::nullopt;
    // The regular coupon dates after the first, up to maturity; a date beyond the calendar's
    // last day is beyond maturity too.
    for (int64_t k = 1;; ++k) {
        const auto date = calendar.date(k);
        if (!date || *date > b.maturity) break;
        if (k >= kMaxCouponDates) return std::nullopt;
        s.later = k;
    }
    return s;
}

// The price per 100 of face value: the first coupon (its share dc of the regular coupon 100 x
// rate / frequency) x periods after settlement, each later coupon one period after the one
// before, the redemption with the last; less the interest accrued from issue to settlement.
double odd_first_price_on_schedule(const OddFirstSchedule& s, const OddFirstArguments& b, double yield) {
    const double coupon = 100 * b.rate / b.frequency;
    const double base = 1 + yield / b.frequency;
    double sum = coupon * s.dc / std::pow(base, s.x);
    for (int64_t k = 1; k <= s.later; ++k) sum += coupon / std::pow(base, s.x + double(k));
    sum += b.redemption / std::pow(base, s.x + double(s.later));
    return sum - coupon * s.a;
}

Variant odd_first_price_for_yield(double yield, const OddFirstArguments& b) {
    return model_price(yield, b, odd_first_schedule, odd_first_price_on_schedule);
}

Result<Variant> func_oddfprice(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(b, odd_first_arguments(args, cells, name, true));
    return odd_first_price_for_yield(b.fifth, b);
}

Result<Variant> func_oddfyield(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(b, odd_first_arguments(args, cells, name, false));
    return model_yield(b, odd_first_schedule, odd_first_price_on_schedule);
}

// ---- Odd last period ------------------------------------------------------------------------

struct OddLastArguments {
    int64_t settlement = 0, maturity = 0, last_interest = 0;
    double rate = 0, fifth = 0, redemption = 0;  // fifth: the yield (price mode) or the price
    int32_t frequency = 0, basis = 0;
};

// A fractional basis is cut toward zero (2.5 counts as 2).
Result<OddLastArguments> odd_last_arguments(Args args, const CellSource& cells, std::string_view name,
                                            bool price_mode) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double frequency = x[6], basis = x.or_default(7, 0), fifth = x[4], redemption = x[5];
    bool valid = std::isfinite(basis);
    for (size_t i = 0; i < x.count; ++i) valid = valid && std::isfinite(x[i]);
    for (size_t i : {0, 1, 2}) valid = valid && is_whole(x[i]);
    valid = valid && is_whole(frequency) && (price_mode ? fifth > -frequency : fifth > 0) && redemption > 0 &&
            is_frequency(frequency) && basis >= 0 && basis <= 4;
    if (!valid) return types::fail_error(ExcelError::Num, std::string(name) + ": invalid odd-last bond arguments");
    return OddLastArguments{sat_i64(x[0]), sat_i64(x[1]), sat_i64(x[2]), x[3], fifth, redemption,
                            int32_t(frequency), int32_t(std::trunc(basis))};
}

// The odd last period from the last interest date L to maturity M, cut into quasi-coupon
// periods counted forward from L (whole periods after it, L's CouponCalendar) until one reaches
// M. Each quasi period i of nl_i days (coupon_period_days) adds the parts of it within L to M
// (dc), L to settlement (a) and settlement to M (dsc), each over nl_i.
struct OddLastSchedule {
    double dc = 0, a = 0, dsc = 0;
};

std::optional<OddLastSchedule> odd_last_schedule(const OddLastArguments& b) {
    const int64_t l = b.last_interest, settle = b.settlement, m = b.maturity;
    if (!(l < settle && settle < m)) return std::nullopt;
    const auto last = coupon_date(l);
    if (!last || !in_calendar(m)) return std::nullopt;
    const CouponCalendar calendar(*last, 12 / b.frequency);
    OddLastSchedule s;
    int64_t q0 = l;
    for (int32_t count = 1;; ++count) {
        const auto end = calendar.date(count);
        if (!end) return std::nullopt;
        const int64_t q1 = *end;
        const double nl = coupon_period_days(q0, q1, b.basis, b.frequency);
        if (nl <= 0) return std::nullopt;
        s.dc += coupon_day_count(q0, std::min(q1, m), b.basis) / nl;
        if (settle > q0) s.a += coupon_day_count(q0, std::min(q1, settle), b.basis) / nl;
        if (std::min(q1, m) > std::max(q0, settle))
            s.dsc += coupon_day_count(std::max(q0, settle), std::min(q1, m), b.basis) / nl;
        if (q1 >= m) return s;
        q0 = q1;
    }
}

// The odd last period holds no coupon date before maturity, so the redemption and the last
// coupon (on a par of 100, for the days of the odd period) are discounted at simple interest
// over the part of the period after settlement, and the interest accrued before settlement is
// taken off: (redemption + coupon x dc) / (1 + dsc x yield / frequency) - coupon x a. At
// yields so low that the discount factor is not positive the price stands above every price
// (+infinity), as it does in the limit from above, so that ODDLYIELD's bisection still sees a
// price falling as the yield rises.
double odd_last_price_on_schedule(const OddLastSchedule& s, const OddLastArguments& b, double yield) {
    const double coupon = 100 * b.rate / b.frequency;
    const double discount = 1 + s.dsc * yield / b.frequency;
    if (!(discount > 0)) return HUGE_VAL;
    return (b.redemption + coupon * s.dc) / discount - coupon * s.a;
}

Variant odd_last_price_for_yield(double yield, const OddLastArguments& b) {
    return model_price(yield, b, odd_last_schedule, odd_last_price_on_schedule);
}

Result<Variant> func_oddlprice(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(b, odd_last_arguments(args, cells, name, true));
    return odd_last_price_for_yield(b.fifth, b);
}

Result<Variant> func_oddlyield(std::string_view name, Args args, const CellSource& cells) {
    KV_ASSIGN(b, odd_last_arguments(args, cells, name, false));
    return model_yield(b, odd_last_schedule, odd_last_price_on_schedule);
}

}  // namespace

void install_financial_bond_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"PRICE", 6, 7, func_price, kEach},
        {"YIELD", 6, 7, func_yield, kEach},
        {"DURATION", 5, 6, func_duration, kEach},
        {"MDURATION", 5, 6, func_duration, kEach},
        {"ODDFPRICE", 8, 9, func_oddfprice, kEach},
        {"ODDFYIELD", 8, 9, func_oddfyield, kEach},
        {"ODDLPRICE", 7, 8, func_oddlprice, kEach},
        {"ODDLYIELD", 7, 8, func_oddlyield, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
