#include "formula/functions/datetime_args.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"

namespace korvane::formula::functions {

Result<int64_t> serial_arg(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    KV_ASSIGN(x, number_of(arg, cells));
    return sat_i64(x);
}

Result<std::vector<int64_t>> holiday_serials(const eval::FormulaExpr& arg, const eval::CellSource& cells) {
    KV_ASSIGN(values, eval::collect_values(arg, cells));
    std::vector<int64_t> out;
    out.reserve(values.size());
    for (const types::Variant& v : values)
        if (auto d = eval::to_float_opt(v)) out.push_back(sat_i64(*d));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace korvane::formula::functions
