// Cash flows: NPV, XNPV, IRR, MIRR and XIRR.
//
// The periodic functions discount flow i by (1 + rate)^i (i from 1 for NPV, from 0 for IRR and
// MIRR) and keep only the numbers of their lists; the dated functions discount by
// (1 + rate)^((date - first date) / 365) and read a Date in the dates list as its serial, so
// that dates made by DATE, EDATE or EOMONTH count like typed serials.
#include <cmath>
#include <optional>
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

Result<Variant> func_npv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(rate, number_of(args[0], cells));
    VariantList gathered;
    for (const FormulaExpr& arg : args.subspan(1)) {
        KV_ASSIGN(values, eval::collect_values(arg, cells));
        if (auto error = error_argument(arg, values)) return *error;
        for (Variant& v : values) gathered.push_back(std::move(v));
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

// A dates-list entry as a day number: Integer, Float or Date.
std::optional<double> date_number(const Variant& v) noexcept {
    if (v.is_date()) return double(v.as_date());
    return eval::as_f64(v);
}

// The values and dates lists of XNPV and XIRR, or the result they give at once: #VALUE! for
// no values or lists of different lengths, the error of an argument that is an error itself.
struct DatedFlows {
    VariantList values, dates;
};
Result<std::variant<DatedFlows, Variant>> read_dated_flows(Args args, const CellSource& cells) {
    using Read = std::variant<DatedFlows, Variant>;
    KV_ASSIGN(values, eval::collect_values(args[0], cells));
    if (auto error = error_argument(args[0], values)) return Read(*error);
    KV_ASSIGN(dates, eval::collect_values(args[1], cells));
    if (auto error = error_argument(args[1], dates)) return Read(*error);
    if (values.empty() || values.size() != dates.size()) return Read(Variant::error(ExcelError::Value));
    return Read(DatedFlows{std::move(values), std::move(dates)});
}

Result<Variant> func_xnpv(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(rate, number_of(args[0], cells));
    KV_ASSIGN(read, read_dated_flows(args.subspan(1), cells));
    if (const Variant* at_once = std::get_if<Variant>(&read)) return *at_once;
    const DatedFlows* flows = &std::get<DatedFlows>(read);
    const auto d0 = date_number(flows->dates[0]);
    if (!d0) return Variant::error(ExcelError::Value);
    double sum = 0;
    for (size_t i = 0; i < flows->values.size(); ++i) {
        const auto value = eval::as_f64(flows->values[i]);
        if (!value) return Variant::error(ExcelError::Value);
        const auto date = date_number(flows->dates[i]);
        if (!date) return Variant::error(ExcelError::Value);
        sum += *value / std::pow(1 + rate, (*date - *d0) / 365);
    }
    return float_result(sum);
}

// Newton's method on f(r) = sum of v_i / (1 + r)^t_i: at most 100 steps, done when a step is
// below 1e-10; a zero derivative gives #NUM! at once, a NaN iterate runs out the steps.
// With `stay_above_minus_one` (XIRR, whose fractional times make (1 + r)^t NaN below -1) a step
// that would reach -1 or below goes halfway to -1 instead, so a loss-making series whose first
// step overshoots still finds its rate.
Variant newton_rate(const std::vector<double>& values, const std::vector<double>& times, double guess,
                    bool stay_above_minus_one = false) {
    double r = guess;
    for (int step_no = 0; step_no < 100; ++step_no) {
        double f = 0, df = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            f += values[i] / std::pow(1 + r, times[i]);
            df -= values[i] * times[i] / std::pow(1 + r, times[i] + 1);
        }
        if (df == 0) return num_error();
        double step = f / df;
        if (stay_above_minus_one && r > -1 && r - step <= -1) step = (r + 1) / 2;
        r = r - step;
        if (std::fabs(step) < 1e-10) return float_result(r);
    }
    return num_error();
}

Result<Variant> func_irr(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(flows, flows_of(args[0], cells));
    if (const Variant* error = std::get_if<Variant>(&flows)) return *error;
    std::vector<double>& values = std::get<std::vector<double>>(flows);
    if (values.empty()) return num_error();
    double guess = 0.1;
    if (args.size() >= 2) {
        KV_ASSIGN(g, number_of(args[1], cells));
        guess = g;
    }
    std::vector<double> times(values.size());
    for (size_t i = 0; i < times.size(); ++i) times[i] = double(i);
    return newton_rate(values, times, guess);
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
    if (pv_negative == 0 || fv_positive == 0) return Variant::error(ExcelError::DivZero);
    return float_result(std::pow(fv_positive / -pv_negative, 1 / double(n - 1)) - 1);
}

Result<Variant> func_xirr(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(read, read_dated_flows(args, cells));
    if (const Variant* at_once = std::get_if<Variant>(&read)) return *at_once;
    const DatedFlows* flows = &std::get<DatedFlows>(read);
    double guess = 0.1;
    if (args.size() >= 3) {
        KV_ASSIGN(g, number_of(args[2], cells));
        guess = g;
    }
    const auto d0 = date_number(flows->dates[0]);
    if (!d0) return Variant::error(ExcelError::Value);
    // Pairs whose value or date is not a number are left out.
    std::vector<double> values, times;
    for (size_t i = 0; i < flows->values.size(); ++i) {
        const auto value = eval::as_f64(flows->values[i]);
        const auto date = date_number(flows->dates[i]);
        if (!value || !date) continue;
        values.push_back(*value);
        times.push_back((*date - *d0) / 365);
    }
    if (values.empty()) return Variant::error(ExcelError::Value);
    return newton_rate(values, times, guess, true);
}

}  // namespace

void install_financial_cash_flow_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"NPV", 2, kAnyCount, func_npv},
        {"XNPV", 3, 3, func_xnpv},
        {"IRR", 1, 2, func_irr, "IRR requires 1 to 2 arguments"},
        {"MIRR", 3, 3, func_mirr},
        {"XIRR", 2, 3, func_xirr, "XIRR requires 2 to 3 arguments"},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
