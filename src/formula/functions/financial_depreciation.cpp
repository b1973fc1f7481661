// Depreciation: SLN, SYD, DB, DDB, VDB, AMORLINC and AMORDEGRC.
//
// Every function evaluates all its arguments first, then validates; results are always Float
// and invalid values give error values. min and max ignore a NaN operand (fmin, fmax).
//
// The declining-balance loops walk one period at a time. A period's depreciation depends only
// on the book value, so once a period leaves the book value unchanged (it has reached the
// salvage, or stays at an infinity) every later period repeats it and the walk ends there; a
// walk still running after kMaxPeriods periods gives #NUM! rather than holding the
// recalculation for hours.
#include <cmath>
#include <optional>

#include "formula/functions/financial_common.hpp"
#include "formula/functions/financial_coupons.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace financial;

Result<Variant> func_sln(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double cost = x[0], salvage = x[1], life = x[2];
    if (life <= 0) return Variant::error(ExcelError::DivZero);
    return float_result((cost - salvage) / life);
}

Result<Variant> func_syd(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double cost = x[0], salvage = x[1], life = x[2], per = x[3];
    if (per > life || life <= 0 || per <= 0) return num_error();
    return float_result(((cost - salvage) * (life - per + 1)) * 2 / (life * (life + 1)));
}

// The depreciation of the last of `periods` periods: `first` for period 1, then next(value)
// with value the book value after the periods before. nullopt when the walk would pass
// kMaxPeriods without settling.
template <class Next>
std::optional<double> declining_walk(double cost, double first, double periods, Next next) {
    double value = cost, dep = first;
    for (double k = 2; k <= periods; k += 1) {
        const double after = value - dep;
        // From the third period on dep = next(value); an unchanged value repeats it forever.
        if (k > 2 && same_state(after, value)) return dep;
        if (k > double(kMaxPeriods)) return std::nullopt;
        value = after;
        dep = next(value);
    }
    return dep;
}

// DB, the fixed-declining balance: rate = 1 - (salvage / cost)^(1 / life) rounded to three
// decimals. The first year depreciates cost x rate for its `month` months, every later year
// rate times the book value left, and the year after the asset's life (the months that the
// first year left out) rate times the book value for 12 - month months. A period past that
// year is #NUM!. The months and the life are whole numbers, a fraction rounded to the nearest
// (halves up: 6.5 months are 7), as spreadsheets take them; an asset that cost 0 depreciates
// nothing (0), where the rate would divide by the cost.
Result<Variant> func_db(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double cost = x[0], salvage = x[1], life = std::round(x[2]), period = x[3],
                 month = std::round(x.or_default(4, 12.0));
    if (month > 12 || cost < 0 || salvage < 0 || life <= 0 || period <= 0 || month <= 0) return num_error();
    if (period > life + 1) return num_error();
    if (cost == 0) return float_result(0.0);
    const double rate = std::round((1 - std::pow(salvage / cost, 1 / life)) * 1000.0) / 1000.0;
    const double n = std::ceil(period);
    double dep = cost * rate * month / 12, total = dep;
    for (double k = 2; k <= n; k += 1) {
        if (k > double(kMaxPeriods)) return num_error();
        dep = (cost - total) * rate;
        if (k > life) dep = dep * (12 - month) / 12;
        total += dep;
        // The book value no longer moves: every later year depreciates nothing.
        if (dep == 0) break;
    }
    return float_result(dep);
}

Result<Variant> func_ddb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double cost = x[0], salvage = x[1], life = x[2], period = x[3], factor = x.or_default(4, 2.0);
    if (period > life || cost < 0 || salvage < 0 || life <= 0 || period <= 0 || factor <= 0) return num_error();
    const auto rule = [&](double value) { return std::fmin(factor * value / life, std::fmax(value - salvage, 0.0)); };
    const auto dep = declining_walk(cost, rule(cost), std::ceil(period), rule);
    if (!dep) return num_error();
    return float_result(*dep);
}

Result<Variant> func_vdb(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const double cost = x[0], salvage = x[1], life = x[2], start = x[3], end = x[4];
    const double factor = x.or_default(5, 2.0);
    for (double v : {cost, salvage, life, start, end, factor})
        if (!std::isfinite(v)) return num_error();
    if (factor <= 0 || end > life || end <= start || start < 0 || life <= 0 || salvage > cost || salvage < 0 || cost < 0)
        return num_error();
    bool may_switch = true;
    if (x.count >= 7) {
        if (x[6] != 0.0 && x[6] != 1.0) return num_error();
        may_switch = x[6] == 0.0;
    }
    // Every period up to the end is depreciated the same way, with the switch to straight line
    // where it applies; only the part of each period inside [start, end] counts.
    const double periods = std::ceil(end);
    double value = cost, total = 0;
    for (double i = 0; i < periods; i += 1) {
        const double remaining = std::fmax(value - salvage, 0.0);
        // Book value at the salvage: this and every later period depreciate nothing.
        if (remaining == 0.0) break;
        if (i >= double(kMaxPeriods)) return num_error();
        const double ddb = factor * value / life;
        const double sl = life > i ? remaining / (life - i) : 0.0;
        const double dep = std::fmin(may_switch && ddb < sl ? sl : ddb, remaining);
        const double overlap = std::fmax(std::fmin(end, i + 1) - std::fmax(start, i), 0.0);
        total += overlap * dep;
        value -= dep;
    }
    return finite_or_num(total);
}

// The checks AMORLINC and AMORDEGRC share; the first-period day count and the basis's year, or
// nullopt for #NUM!.
struct AmorPlan {
    double days = 0, year = 0;
};
std::optional<AmorPlan> amor_plan(const Numbers& x, bool zero_rate_allowed) {
    const double cost = x[0], purchased = x[1], first_period = x[2], salvage = x[3], period = x[4], rate = x[5],
                 basis = x[6];
    if (!is_whole(first_period) || !is_whole(purchased)) return std::nullopt;
    for (size_t i = 0; i < 7; ++i)
        if (!std::isfinite(x[i])) return std::nullopt;
    if (salvage > cost || cost < 0 || purchased >= first_period || salvage < 0) return std::nullopt;
    if (period < 0 || !is_whole(period) || !is_basis(basis)) return std::nullopt;
    if (zero_rate_allowed ? rate < 0 : rate <= 0) return std::nullopt;
    if (!in_calendar(purchased) || !in_calendar(first_period)) return std::nullopt;
    const int b = int(basis);
    return AmorPlan{coupon_day_count(int64_t(purchased), int64_t(first_period), b), year_length(b)};
}

Result<Variant> func_amorlinc(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const auto plan = amor_plan(x, true);
    if (!plan) return num_error();
    const double cost = x[0], salvage = x[3], period = x[4], rate = x[5];
    const double annual = cost * rate;
    const double first = annual * plan->days / plan->year;
    const double dep = period == 0 ? first : annual;
    const double before = period == 0 ? 0.0 : annual * (period - 1) + first;
    return float_result(std::fmin(dep, std::fmax(cost - salvage - before, 0.0)));
}

// AMORDEGRC, the degressive depreciation of the French accounting system: the rate is
// multiplied by a coefficient that grows with the asset's life 1 / rate (1 below 3 years, 1.5
// below 5, 2 up to 6, 2.5 beyond), and every period's amount, the first pro rata one
// included, is rounded to a whole number. Once the amounts would take the book value below
// the salvage, the period that does so and the one before it depreciate half the book value
// left and every later period 0.
Result<Variant> func_amordegrc(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(x, read_numbers(args, cells));
    const auto plan = amor_plan(x, false);
    if (!plan) return num_error();
    const double salvage = x[3], period = x[4];
    const double asset_life = 1 / x[5];
    const double coefficient = asset_life < 3 ? 1.0 : asset_life < 5 ? 1.5 : asset_life <= 6 ? 2.0 : 2.5;
    const double rate = x[5] * coefficient;
    double value = x[0];
    double dep = std::round(value * rate * plan->days / plan->year);
    value -= dep;
    double rest = value - salvage;
    for (double n = 0; n < period; n += 1) {
        if (n >= double(kMaxPeriods)) return num_error();
        dep = std::round(rate * value);
        rest -= dep;
        if (rest < 0) return float_result(period - n <= 1 ? std::round(value * 0.5) : 0.0);
        value -= dep;
        // A book value that rounds to no depreciation stays where it is: every later period is 0.
        if (dep == 0) return float_result(0.0);
    }
    return float_result(dep);
}

}  // namespace

void install_financial_depreciation_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SLN", 3, 3, func_sln, kEach},
        {"SYD", 4, 4, func_syd, kEach},
        {"DB", 4, 5, func_db, kEach},
        {"DDB", 4, 5, func_ddb, kEach},
        {"VDB", 5, 7, func_vdb, kEach},
        {"AMORLINC", 7, 7, func_amorlinc, kEach},
        {"AMORDEGRC", 7, 7, func_amordegrc, kEach},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
