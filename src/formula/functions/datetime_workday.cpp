// Working-day counts: NETWORKDAYS.INTL.
#include <cmath>
#include <set>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/weekend_mask.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

// Working days in [lo, hi] counted in closed form: whole weeks, then the remaining days, then
// the holidays that fall on a working day inside the interval.
__int128 count_working_days(int64_t lo, int64_t hi, const WeekendMask& weekend, const std::set<int64_t>& holidays) {
    const __int128 days = __int128(hi) - lo + 1;
    int per_week = 0;
    for (bool w : weekend) per_week += w ? 0 : 1;
    __int128 count = days / 7 * per_week;
    const int rest = static_cast<int>(days % 7);
    const int first = weekday_monday_first(lo);
    for (int j = 0; j < rest; ++j)
        if (!weekend[(first + j) % 7]) ++count;
    for (auto it = holidays.lower_bound(lo); it != holidays.end() && *it <= hi; ++it)
        if (!weekend[weekday_monday_first(*it)]) --count;
    return count;
}

Result<Variant> func_networkdays_intl(std::string_view, Args args, const CellSource& cells) {
    auto start = number_of(args[0], cells);
    if (!start) return fail(std::move(start.error()));
    auto end = number_of(args[1], cells);
    if (!end) return fail(std::move(end.error()));
    WeekendMask weekend = kDefaultWeekend;
    if (args.size() >= 3) {
        auto w = eval::evaluate(args[2], cells);
        if (!w) return w;
        auto mask = parse_weekend_mask(*w);
        if (!mask) return fail(std::move(mask.error()));
        weekend = *mask;
    }
    std::set<int64_t> holidays;
    if (args.size() == 4) {
        auto values = eval::collect_values(args[3], cells);
        if (!values) return fail(std::move(values.error()));
        for (const Variant& v : *values)
            if (auto d = eval::to_float_opt(v)) holidays.insert(sat_i64(std::trunc(*d)));
    }
    const int64_t s = sat_i64(std::trunc(*start)), e = sat_i64(std::trunc(*end));
    const __int128 count = count_working_days(std::min(s, e), std::max(s, e), weekend, holidays);
    // At most 2^64 days: the count can pass the Integer range only in its last bit.
    const int64_t clipped = count > INT64_MAX ? INT64_MAX : static_cast<int64_t>(count);
    return Variant::integer(s > e ? -clipped : clipped);
}

}  // namespace

void install_datetime_workday_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"NETWORKDAYS.INTL", 2, 4, func_networkdays_intl},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
