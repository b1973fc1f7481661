// Cash flows: NPV, XNPV, IRR, MIRR and XIRR.
//
// The periodic functions discount flow i by (1 + rate)^i (i from 1 for NPV, from 0 for IRR and
// MIRR) and keep only the numbers of their lists (NPV gives the first error value among them);
// the dated functions discount by (1 + rate)^((day - first day) / 365), each date cut to its
// whole day, and read a Date in their lists as its serial, so that dates made by DATE, EDATE or
// EOMONTH count like typed serials.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/functions/financial_common.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace financial;
using types::VariantList;

// The error an argument is itself: a reference that an edit deleted (#REF!), a name whose
// cells were deleted, a failing call. Keeping only the numbers would make NPV(rate, #REF!) a
// silent -0 after a column of flows was deleted; the error is the result instead, as
// spreadsheets give it. A reference or an array whose cells hold errors is not such an
// argument: the errors among its cells are left out with the other values that are no numbers.
std::optional<Variant> error_argument(const FormulaExpr& arg, const VariantList& gathered) {
    switch (arg.kind) {
        case ast::ExprKind::CellRef:
        case ast::ExprKind::RangeRef:
        case ast::ExprKind::RangeSpan:
        case ast::ExprKind::SheetRunRef:
        case ast::ExprKind::Array: return std::nullopt;
        default: break;
    }
    if (gathered.size() == 1 && gathered[0].is_error()) return gathered[0];
    return std::nullopt;
}

// The numbers of a cash-flow argument, or the error the argument is itself.
Result<std::variant<std::vector<double>, Variant>> flows_of(const FormulaExpr& arg, const CellSource& cells) {
    KV_ASSIGN(gathered, eval::collect_values(arg, cells));
    if (auto error = error_argument(arg, gathered)) return std::variant<std::vector<double>, Variant>(*error);
    return std::variant<std::vector<double>, Variant>(eval::as_f64_list(std::move(gathered)));
}

// NPV: the numbers of the values, in order; text, logical values and blanks are left out, and
// the first error value among them, whether an argument is one or a range or an array holds
// one, is the result, as spreadsheets give it.
Result<Variant> func_npv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(rate, number_of(args[0], cells));
    VariantList gathered;
    for (const FormulaExpr& arg : args.subspan(1)) {
        KV_ASSIGN(values, eval::collect_values(arg, cells));
        for (Variant& v : values) {
            if (v.is_error()) return v;
            gathered.push_back(std::move(v));
        }
    }
    double sum = -0.0;
    size_t i = 0;
    for (const Variant& v : gathered) {
        const auto value = eval::as_f64(v);
        if (!value) continue;
        ++i;
        sum += *value / std::pow(1 + rate, double(i));
    }
    return float_result(sum);
}

// An entry of XNPV's and XIRR's lists as a number: Integer, Float or Date.
std::optional<double> dated_number(const Variant& v) noexcept {
    if (v.is_date()) return double(v.as_date());
    return eval::as_f64(v);
}

// The values and dates of XNPV and XIRR, paired, each date cut to its whole day; or the result
// they give at once, in this order: the first error value among the values, then among the
// dates; #VALUE! for no values; #NUM! for lists of different lengths; then, pair by pair, a
// value that is no number (a blank, a text or a logical value) is `not_a_number` (#NUM! in
// XNPV, #VALUE! in XIRR), a date that is no number #VALUE!, and a date before 0 #NUM!.
struct DatedFlows {
    std::vector<double> values, days;
};
Result<std::variant<DatedFlows, Variant>> read_dated_flows(Args args, const CellSource& cells,
                                                          ExcelError not_a_number) {
    using Read = std::variant<DatedFlows, Variant>;
    KV_ASSIGN(values, eval::collect_values(args[0], cells));
    KV_ASSIGN(dates, eval::collect_values(args[1], cells));
    for (const VariantList* list : {&values, &dates})
        for (const Variant& v : *list)
            if (v.is_error()) return Read(v);
    if (values.empty()) return Read(Variant::error(ExcelError::Value));
    if (values.size() != dates.size()) return Read(Variant::error(ExcelError::Num));
    DatedFlows flows;
    for (size_t i = 0; i < values.size(); ++i) {
        const auto value = dated_number(values[i]);
        if (!value) return Read(Variant::error(not_a_number));
        const auto date = dated_number(dates[i]);
        if (!date) return Read(Variant::error(ExcelError::Value));
        if (*date < 0) return Read(num_error());
        flows.values.push_back(*value);
        flows.days.push_back(std::trunc(*date));
    }
    return Read(std::move(flows));
}

// The years from the first date to each date: whole days over 365.
std::vector<double> years_from_first(const std::vector<double>& days) {
    std::vector<double> times(days.size());
    for (size_t i = 0; i < days.size(); ++i) times[i] = (days[i] - days[0]) / 365;
    return times;
}

// XNPV: a negative rate is #NUM!.
Result<Variant> func_xnpv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(rate, number_of(args[0], cells));
    KV_ASSIGN(read, read_dated_flows(args.subspan(1), cells, ExcelError::Num));
    if (const Variant* at_once = std::get_if<Variant>(&read)) return *at_once;
    if (rate < 0) return num_error();
    const DatedFlows& flows = std::get<DatedFlows>(read);
    const std::vector<double> times = years_from_first(flows.days);
    double sum = 0;
    for (size_t i = 0; i < flows.values.size(); ++i) sum += flows.values[i] / std::pow(1 + rate, times[i]);
    return finite_or_num(sum);
}

// The flows discounted at rate r, f(r) = sum of v_i / (1 + r)^t_i, and its slope.
struct Discounted {
    double f = 0, slope = 0;
};
Discounted discounted(const std::vector<double>& values, const std::vector<double>& times, double r) {
    Discounted d;
    for (size_t i = 0; i < values.size(); ++i) {
        d.f += values[i] / std::pow(1 + r, times[i]);
        d.slope -= values[i] * times[i] / std::pow(1 + r, times[i] + 1);
    }
    return d;
}

// Newton's method on f from the guess: at most 100 steps, done when a step is below 1e-10;
// nothing on a zero slope or when the steps run out (a NaN iterate does). With
// `stay_above_minus_one` (XIRR, whose fractional times make (1 + r)^t NaN below -1) a step that
// would reach -1 or below goes halfway to -1 instead, so a loss-making series whose first step
// overshoots still finds its rate; such a shortened step is no sign of convergence (a series
// with no root above -1 would otherwise creep to -1 and end there).
std::optional<double> newton_root(const std::vector<double>& values, const std::vector<double>& times, double guess,
                                  bool stay_above_minus_one) {
    double r = guess;
    for (int step_no = 0; step_no < 100; ++step_no) {
        const Discounted d = discounted(values, times, r);
        if (d.slope == 0) return std::nullopt;
        double step = d.f / d.slope;
        const bool shortened = stay_above_minus_one && r > -1 && r - step <= -1;
        if (shortened) step = (r + 1) / 2;
        r = r - step;
        if (!shortened && std::fabs(step) < 1e-10) return r;
    }
    return std::nullopt;
}

// A root of f above -1 found by halving a bracket, for a guess from which Newton's steps run
// away (IRR(values, 17)): f is taken at a ladder of rates from -0.999 to 1000, the change of
// sign nearest the guess is the bracket, and it is halved until it cannot shrink further.
// Nothing when f changes sign at no step of the ladder, or is 0 at every rate (no flows).
std::optional<double> bracketed_root(const std::vector<double>& values, const std::vector<double>& times, double guess) {
    if (std::all_of(values.begin(), values.end(), [](double v) { return v == 0; })) return std::nullopt;
    static constexpr double kLadder[] = {-0.999, -0.99, -0.95, -0.9, -0.8, -0.7, -0.6, -0.5, -0.4, -0.3, -0.2,
                                         -0.1,   -0.05, 0,     0.05, 0.1,  0.15, 0.2,  0.3,  0.4,  0.5,  0.75,
                                         1,      1.5,   2,     3,    5,    7.5,  10,   20,   50,   100,  1000};
    std::optional<std::pair<double, double>> best;
    double best_distance = 0;
    std::optional<std::pair<double, double>> previous;  // rate and f there
    for (double rate : kLadder) {
        const double f = discounted(values, times, rate).f;
        if (!std::isfinite(f)) {
            previous.reset();
            continue;
        }
        if (f == 0) return rate;
        if (previous && std::signbit(previous->second) != std::signbit(f)) {
            const double lo = previous->first, distance = guess < lo ? lo - guess : guess > rate ? guess - rate : 0;
            if (!best || distance < best_distance) {
                best = std::pair(lo, rate);
                best_distance = distance;
            }
        }
        previous = std::pair(rate, f);
    }
    if (!best) return std::nullopt;
    auto [lo, hi] = *best;
    const bool rising = discounted(values, times, lo).f < 0;
    for (int step = 0; step < 200; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (mid <= lo || mid >= hi) break;
        const double f = discounted(values, times, mid).f;
        if (f == 0) return mid;
        if ((f < 0) == rising) lo = mid;
        else hi = mid;
    }
    return (lo + hi) * 0.5;
}

// The internal rate of the flows: Newton's method from the guess, or, when its steps find no
// root from there, the bracketed root nearest the guess; #NUM! when neither finds one. With
// `dated` (XIRR) a rate of -100% or below is no answer: (1 + r)^t is 0 or undefined there.
Variant internal_rate(const std::vector<double>& values, const std::vector<double>& times, double guess, bool dated) {
    std::optional<double> r = newton_root(values, times, guess, dated);
    if (!r || !std::isfinite(*r) || (dated && !(*r > -1))) r = bracketed_root(values, times, guess);
    if (!r || !std::isfinite(*r) || (dated && !(*r > -1))) return num_error();
    return float_result(*r);
}

Result<Variant> func_irr(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(flows, flows_of(args[0], cells));
    if (const Variant* error = std::get_if<Variant>(&flows)) return *error;
    std::vector<double>& values = std::get<std::vector<double>>(flows);
    if (values.empty()) return num_error();
    double guess = 0.1;
    if (args.size() >= 2) {
        KV_ASSIGN(g, number_of(args[1], cells));
        // A guess of -100% or below names no rate to start from: #VALUE!, as spreadsheets give.
        if (!(g > -1)) return Variant::error(ExcelError::Value);
        guess = g;
    }
    std::vector<double> times(values.size());
    for (size_t i = 0; i < times.size(); ++i) times[i] = double(i);
    return internal_rate(values, times, guess, false);
}

Result<Variant> func_mirr(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(flows, flows_of(args[0], cells));
    if (const Variant* error = std::get_if<Variant>(&flows)) return *error;
    std::vector<double>& values = std::get<std::vector<double>>(flows);
    if (values.size() < 2) return num_error();
    KV_ASSIGN(finance_rate, number_of(args[1], cells));
    KV_ASSIGN(reinvest_rate, number_of(args[2], cells));
    const size_t n = values.size();
    double pv_negative = 0, fv_positive = 0;
    for (size_t i = 0; i < n; ++i) {
        if (values[i] < 0) pv_negative += values[i] / std::pow(1 + finance_rate, double(i));
        if (values[i] > 0) fv_positive += values[i] * std::pow(1 + reinvest_rate, double(n - 1 - i));
    }
    // Without a negative flow nothing is financed: #DIV/0!. Without a positive one nothing comes
    // back, a rate of -1.
    if (pv_negative == 0) return Variant::error(ExcelError::DivZero);
    return finite_or_num(std::pow(fv_positive / -pv_negative, 1 / double(n - 1)) - 1);
}

Result<Variant> func_xirr(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(read, read_dated_flows(args, cells, ExcelError::Value));
    if (const Variant* at_once = std::get_if<Variant>(&read)) return *at_once;
    const DatedFlows& flows = std::get<DatedFlows>(read);
    double guess = 0.1;
    if (args.size() >= 3) {
        KV_ASSIGN(g, number_of(args[2], cells));
        guess = g;
    }
    return internal_rate(flows.values, years_from_first(flows.days), guess, true);
}

}  // namespace

void install_financial_cash_flow_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"NPV", 2, kAnyCount, func_npv},
        {"XNPV", 3, 3, func_xnpv},
        {"IRR", 1, 2, func_irr, {}, "IRR requires 1 to 2 arguments"},
        {"MIRR", 3, 3, func_mirr},
        {"XIRR", 2, 3, func_xirr, {}, "XIRR requires 2 to 3 arguments"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
