/*
 * Evaluates and checks arguments for the array functions and gives values a sort order. A value is
 * turned into a key once by order_key, and compare_order_keys then works on keys alone, so no
 * conversion is repeated per comparison. The readers return nothing for a value they do not
 * accept, leaving the answer to the caller.
 */
#include "formula/functions/array_support.hpp"

#include <cmath>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::functions::arrays {

bool is_call_named(const FormulaExpr& e, std::string_view upper) noexcept {
    return e.kind == ast::ExprKind::Call && e.name().size() == upper.size() && eval::text_eq_ascii_ci(e.name(), upper);
}

std::optional<std::string> too_large(uint64_t rows, uint64_t cols) {
    if (array_result_fits(rows, cols)) return std::nullopt;
    return array_too_large_message(rows, cols);
}

Result<Variant> eval_arg(const FormulaExpr& arg, const CellSource& cells) { return eval::evaluate(arg, cells); }

std::optional<int> sort_order_of(const Variant& v) noexcept {
    if (v.is_integer() && (v.as_integer() == 1 || v.as_integer() == -1)) return static_cast<int>(v.as_integer());
    if (v.is_float() && (v.as_float() == 1.0 || v.as_float() == -1.0)) return v.as_float() > 0 ? 1 : -1;
    return std::nullopt;
}

std::optional<int64_t> whole_number_of(const Variant& v) noexcept {
    if (v.is_integer()) return v.as_integer();
    if (v.is_float()) {
        const double x = v.as_float();
        // isfinite is needed because infinity equals its own trunc and would pass as whole.
        if (std::isfinite(x) && std::trunc(x) == x) return sat_i64(x);
    }
    return std::nullopt;
}

OrderKey order_key(const Variant& v) {
    OrderKey k;
    if (v.is_str()) {
        k.rank = 1;
        k.text = v.as_str();
    } else if (v.is_boolean()) {
        k.rank = 2;
        k.number = v.as_boolean() ? 1.0 : 0.0;
    } else if (auto d = eval::to_float_opt(v); d && !std::isnan(*d) && !v.is_error()) {
        k.number = *d;
    } else {
        // NaN lands here too: every < against it is false, so among the numbers it would tie with
        // each of them.
        k.rank = 3;
        k.text = eval::to_str(v);
    }
    return k;
}

int compare_order_keys(const OrderKey& a, const OrderKey& b) {
    // Keys of different rank are settled here, so below only the field their shared rank fills is
    // compared.
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank == 1) return eval::text_order(a.text, b.text);
    if (a.rank == 3) {
        const int c = a.text.compare(b.text);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
}

}  // namespace korvane::formula::functions::arrays
