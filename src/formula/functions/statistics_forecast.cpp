// Seasonal forecasts: FORECAST.ETS, FORECAST.ETS.CONFINT, FORECAST.ETS.SEASONALITY and
// FORECAST.ETS.STAT. A series is validated and put in time order, a season length is taken
// from the call or detected, and the forecast is the naive one of that season: the regression
// line without a season, the last value for a season of 1, else the value at the same phase of
// the last season. The statistics report the errors of the matching in-sample naive model.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/statistics_regression.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using Args = std::span<const FormulaExpr>;

constexpr double kMaxSeason = 8760.0;

std::unexpected<Failure> named(ExcelError e, std::string_view name, const char* what) {
    return types::fail_error(e, std::string(name) + ": " + what);
}

// A series in time order, with its constant step.
struct Series {
    std::vector<double> values;
    std::vector<double> times;
    double step = 0.0;
};

Result<Series> forecast_ets_series(const FormulaExpr& values_arg, const FormulaExpr& timeline_arg, const CellSource& cells,
                                   std::string_view name) {
    KV_ASSIGN(values, eval::collect_values(values_arg, cells));
    KV_ASSIGN(timeline, eval::collect_values(timeline_arg, cells));
    const std::vector<double> v = eval::as_f64_list(std::span<const types::Variant>(values));
    const std::vector<double> t = eval::as_f64_list(std::span<const types::Variant>(timeline));
    if (v.size() != t.size() || v.size() < 2) return named(ExcelError::NA, name, "values and timeline must have equal length >= 2");
    for (size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i]) || !std::isfinite(t[i])) return named(ExcelError::Num, name, "values and timeline must be finite");
    const auto order = arrays::stable_order(t.size(), [&](size_t a, size_t b) { return t[a] < t[b]; });
    Series s;
    for (size_t i : order) {
        s.values.push_back(v[i]);
        s.times.push_back(t[i]);
    }
    for (size_t i = 0; i + 1 < s.times.size(); ++i)
        if (s.times[i] == s.times[i + 1]) return named(ExcelError::Num, name, "timeline cannot contain duplicates");
    s.step = s.times[1] - s.times[0];
    if (!(s.step > 0.0) || deviates_from_step(s.times, s.step))
        return named(ExcelError::Num, name, "timeline must have a constant positive step");
    return s;
}

bool whole_between(double x, double lo, double hi) { return std::isfinite(x) && std::trunc(x) == x && x >= lo && x <= hi; }

// The optional seasonality, data_completion and aggregation arguments at the given 0-based
// positions: each read when present and tested right after. Seasonality is 1, not given, when
// absent.
struct Options {
    double seasonality = 1.0;
    bool given = false;
};

Result<Options> forecast_ets_optional_at(Args args, const CellSource& cells, size_t seasonality_at, size_t completion_at,
                                         size_t aggregation_at, std::string_view name) {
    Options o;
    if (args.size() > seasonality_at) {
        KV_ASSIGN(s, number_of(args[seasonality_at], cells));
        if (!whole_between(s, 0.0, kMaxSeason))
            return named(ExcelError::Num, name, "seasonality must be 0 or a positive integer <= 8760");
        o.seasonality = s;
        o.given = true;
    }
    if (args.size() > completion_at) {
        KV_ASSIGN(c, number_of(args[completion_at], cells));
        if (!whole_between(c, 0.0, 1.0)) return named(ExcelError::Num, name, "data_completion must be 0 or 1");
    }
    if (args.size() > aggregation_at) {
        KV_ASSIGN(a, number_of(args[aggregation_at], cells));
        if (!whole_between(a, 0.0, 6.0)) return named(ExcelError::Num, name, "aggregation must be an integer from 0 to 6");
    }
    return o;
}

// The detected season length: the lag (2 up to half the values, at most 24) whose squared
// differences are smallest, when they are at most a fifth of the squared deviations; else 1.
size_t forecast_ets_seasonality(const std::vector<double>& v) {
    const size_t n = v.size();
    if (n <= 3) return 1;
    const double ss = squared_deviations(v);
    if (ss == 0.0) return 1;
    const size_t last = n < 48 ? n / 2 : 24;
    size_t best = 0;
    double best_d = 0.0;
    for (size_t lag = 2; lag <= last; ++lag) {
        double d = -0.0;
        for (size_t i = 0; i + lag < n; ++i) d += (v[i + lag] - v[i]) * (v[i + lag] - v[i]);
        if (best == 0 || d < best_d) {
            best = lag;
            best_d = d;
        }
    }
    return best != 0 && best_d <= 0.2 * ss ? best : 1;
}

Result<size_t> forecast_ets_requested_seasonality(const Options& o, const std::vector<double>& v, std::string_view name) {
    if (o.seasonality > double(v.size())) return named(ExcelError::Num, name, "seasonality exceeds the values length");
    if (o.seasonality == 0.0) return size_t(0);
    if (o.given && o.seasonality > 1.0) return static_cast<size_t>(o.seasonality);
    return forecast_ets_seasonality(v);
}

// The steps from the last time to the target, when the target is a future whole step (within
// 1e-8); nothing otherwise.
std::optional<int64_t> future_steps(const Series& s, double target) {
    if (!std::isfinite(target)) return std::nullopt;
    const double k = (target - s.times.back()) / s.step;
    const double r = std::round(k);
    if (!(k > 0.0) || std::fabs(k - r) > 1e-8) return std::nullopt;
    return static_cast<int64_t>(r);
}

// The naive forecast at `steps` past the end for season m >= 1.
double seasonal_value(const Series& s, size_t m, int64_t steps) {
    const size_t n = s.values.size();
    if (m == 1) return s.values[n - 1];
    return s.values[n - m + static_cast<size_t>((steps - 1) % static_cast<int64_t>(m))];
}

Result<double> forecast_ets_point(const Series& s, size_t m, double target) {
    const auto steps = future_steps(s, target);
    if (!steps) return named(ExcelError::Num, "FORECAST.ETS.CONFINT", "target must be a future integral timeline step");
    if (m >= 1) return seasonal_value(s, m, *steps);
    KV_ASSIGN(slope, eval::regression_slope(s.values, s.times));
    return mean_of(s.values) + slope * (target - mean_of(s.times));
}

// The in-sample residuals of the naive model: a line on the positions without a season, the
// differences one season apart otherwise.
std::vector<double> forecast_ets_metric_residuals(const std::vector<double>& v, size_t m) {
    const size_t n = v.size();
    std::vector<double> r;
    if (m == 0) {
        std::vector<double> positions(n);
        for (size_t j = 0; j < n; ++j) positions[j] = double(j);
        auto slope = eval::regression_slope(v, positions);
        const double s = slope ? *slope : 0.0;
        const double a = mean_of(v) - s * double(n - 1) / 2.0;
        for (size_t j = 0; j < n; ++j) r.push_back(v[j] - (a + s * double(j)));
        return r;
    }
    for (size_t j = 0; j + m < n; ++j) r.push_back(v[j + m] - v[j]);
    return r;
}

Result<Variant> func_forecast_ets(std::string_view, Args args, const CellSource& cells) {
    constexpr std::string_view name = "FORECAST.ETS";
    KV_ASSIGN(target, number_of(args[0], cells));
    KV_ASSIGN(s, forecast_ets_series(args[1], args[2], cells, name));
    KV_ASSIGN(o, forecast_ets_optional_at(args, cells, 3, 4, 5, name));
    size_t m;
    if (o.given && o.seasonality > double(s.values.size())) return Variant::error(ExcelError::Num);
    if (o.seasonality == 0.0) m = 0;
    else if (o.given && o.seasonality >= 2.0) m = static_cast<size_t>(o.seasonality);
    else m = forecast_ets_seasonality(s.values);
    const auto steps = future_steps(s, target);
    if (!steps) return Variant::error(ExcelError::Num);
    // Without a season: the regression line over the arguments as written.
    if (m == 0) return eval::eval_func("FORECAST.LINEAR", args.subspan(0, 3), cells);
    return Variant::float_(seasonal_value(s, m, *steps));
}

Result<Variant> func_forecast_ets_confint(std::string_view, Args args, const CellSource& cells) {
    constexpr std::string_view name = "FORECAST.ETS.CONFINT";
    KV_ASSIGN(target, number_of(args[0], cells));
    double level = 0.95;
    if (args.size() >= 4) {
        KV_ASSIGN(l, number_of(args[3], cells));
        level = l;
    }
    if (!std::isfinite(level) || level < 0.0 || level >= 1.0) return Variant::error(ExcelError::Num);
    KV_ASSIGN(s, forecast_ets_series(args[1], args[2], cells, name));
    KV_ASSIGN(o, forecast_ets_optional_at(args, cells, 4, 5, 6, name));
    KV_ASSIGN(m, forecast_ets_requested_seasonality(o, s.values, name));
    KV_TRY(forecast_ets_point(s, m, target));
    const std::vector<double> r = forecast_ets_metric_residuals(s.values, m);
    double ss = -0.0;
    for (double e : r) ss += e * e;
    const double n = double(s.values.size());
    const double z = norm_ppf(0.5 + level / 2.0);
    return Variant::float_(z * std::sqrt(ss / double(r.size())) * std::sqrt(1.0 + 1.0 / n));
}

Result<Variant> func_forecast_ets_seasonality(std::string_view, Args args, const CellSource& cells) {
    constexpr std::string_view name = "FORECAST.ETS.SEASONALITY";
    KV_ASSIGN(s, forecast_ets_series(args[0], args[1], cells, name));
    // No seasonality argument here: positions past the call's end.
    KV_TRY(forecast_ets_optional_at(args, cells, args.size(), 2, 3, name));
    return Variant::integer(static_cast<int64_t>(forecast_ets_seasonality(s.values)));
}

Result<Variant> func_forecast_ets_stat(std::string_view, Args args, const CellSource& cells) {
    constexpr std::string_view name = "FORECAST.ETS.STAT";
    KV_ASSIGN(type, number_of(args[2], cells));
    if (!whole_between(type, 1.0, 8.0)) return Variant::error(ExcelError::Num);
    KV_ASSIGN(s, forecast_ets_series(args[0], args[1], cells, name));
    KV_ASSIGN(o, forecast_ets_optional_at(args, cells, 3, 4, 5, name));
    KV_ASSIGN(m, forecast_ets_requested_seasonality(o, s.values, name));
    const std::vector<double> r = forecast_ets_metric_residuals(s.values, m);
    const double count = double(r.size());
    double abs_sum = -0.0, sq_sum = -0.0;
    for (double e : r) {
        abs_sum += std::fabs(e);
        sq_sum += e * e;
    }
    const double mae = abs_sum / count, mse = sq_sum / count;  // NaN without residuals
    switch (static_cast<int>(type)) {
        case 1: return Variant::float_(1.0);
        case 2:
        case 3: return Variant::float_(0.0);
        case 4: {
            const double scale = absolute_difference_sum(s.values, 2) / double(s.values.size() - 1);
            if (scale == 0.0) return Variant::error(ExcelError::DivZero);
            return Variant::float_(mae / scale);
        }
        case 5: return Variant::float_(symmetric_error_sum(r, s.values, m) / count);
        case 6: return Variant::float_(mae);
        case 7: return Variant::float_(std::sqrt(mse));
        default: return Variant::float_(s.step);
    }
}

}  // namespace

void install_statistics_forecast_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"FORECAST.ETS", 3, 6, func_forecast_ets, kXlfn},
        {"FORECAST.ETS.CONFINT", 3, 7, func_forecast_ets_confint, kXlfn},
        {"FORECAST.ETS.SEASONALITY", 2, 4, func_forecast_ets_seasonality, kXlfn},
        {"FORECAST.ETS.STAT", 3, 6, func_forecast_ets_stat, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
