// SUBTOTAL, AGGREGATE and PERCENTOF. SUBTOTAL and AGGREGATE gather their references with
// collect_aggregate_values, which leaves out cells that are subtotals themselves and the cells
// of hidden rows; only Integer and Float values are numbers. Every SUBTOTAL leaves out the rows
// a filter hides, 101-111 also those hidden by hand; AGGREGATE's options 1, 3, 5 and 7 leave
// out every hidden row, its even options none.
#include "formula/functions/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/math_sum.hpp"
#include "formula/functions/registry.hpp"
#include "formula/functions/statistics_percentile.hpp"

namespace korvane::formula::eval {

bool is_nested_aggregate_formula(std::string_view formula) {
    std::string packed;
    packed.reserve(formula.size());
    for (size_t i = 0; i < formula.size();) {
        const size_t at = i;
        const char32_t cp = utf8::next(formula, i);
        if (!unicode::is_white_space(cp)) packed.append(formula.substr(at, i - at));
    }
    const std::string upper = unicode::to_upper(packed);
    std::string_view t = upper;
    while (!t.empty() && t.front() == '=') t.remove_prefix(1);
    if (t.starts_with("_XLFN.")) t.remove_prefix(6);
    return t.starts_with("SUBTOTAL(") || t.starts_with("AGGREGATE(");
}

namespace {

// Whether a row in that state is left out under the rule.
bool leaves_out(HiddenRows rule, RowHidden state) {
    switch (rule) {
        case HiddenRows::Kept: return false;
        case HiddenRows::FilteredLeftOut: return state == RowHidden::ByFilter;
        case HiddenRows::AllLeftOut: return state != RowHidden::No;
    }
    return false;
}

}  // namespace

Result<VariantList> collect_aggregate_values(std::span<const FormulaExpr> args, const CellSource& cells, bool skip_nested,
                                             HiddenRows hidden) {
    VariantList out;
    for (const FormulaExpr& arg : args) {
        if (arg.is_area_list()) {
            // A run of sheets or a union: each area read as a written reference is, its hidden
            // rows and nested subtotals left out.
            KV_ASSIGN(areas, collect_aggregate_values(arg.children, cells, skip_nested, hidden));
            out.insert(out.end(), std::make_move_iterator(areas.begin()), std::make_move_iterator(areas.end()));
            continue;
        }
        // A reference that OFFSET, INDIRECT or INDEX builds is read as the reference it designates,
        // so that its hidden rows and nested subtotals are left out as a written one's are.
        std::optional<FormulaExpr> built;
        if (hidden != HiddenRows::Kept || skip_nested) {
            KV_ASSIGN(b, built_reference(arg, cells));
            built = std::move(b);
        }
        const FormulaExpr& a = built ? *built : arg;
        if (a.kind == ast::ExprKind::RangeRef) {
            auto block = range_block(a, cells);
            if (!block) return fail(std::move(block.error()));
            const uint64_t cols = block->cols(), area = block->area();
            VariantList values(area);
            // Cells left out: nested aggregates and the cells of hidden rows. The absent cells
            // of a hidden row stay Empty, which no function counts.
            const bool sifted = skip_nested || hidden != HiddenRows::Kept;
            std::vector<bool> skipped;
            if (sifted) skipped.assign(area, false);
            uint32_t row_seen = 0;
            bool row_left_out = false;
            cells.visit_block(*block, [&](uint32_t r, uint32_t c, const Variant& v) {
                const uint64_t i = (uint64_t(r) - block->top) * cols + (c - block->left);
                if (hidden != HiddenRows::Kept) {
                    if (r != row_seen) {
                        row_seen = r;
                        row_left_out = leaves_out(hidden, cells.row_hidden(r));
                    }
                    if (row_left_out) {
                        skipped[i] = true;
                        return true;
                    }
                }
                if (skip_nested) {
                    const std::string* f = cells.formula_at(r, c);
                    if (f && is_nested_aggregate_formula(*f)) {
                        skipped[i] = true;
                        return true;
                    }
                }
                values[i] = v;
                return true;
            });
            out.reserve(out.size() + area);
            for (uint64_t i = 0; i < area; ++i)
                if (!sifted || !skipped[i]) out.push_back(std::move(values[i]));
            continue;
        }
        if (a.kind == ast::ExprKind::CellRef && leaves_out(hidden, cells.row_hidden(a.start.row))) continue;
        if (skip_nested && a.kind == ast::ExprKind::Call &&
            (functions::arrays::is_call_named(a, "SUBTOTAL") || functions::arrays::is_call_named(a, "AGGREGATE")))
            continue;
        auto values = collect_values(a, cells);
        if (!values) return fail(std::move(values.error()));
        out.insert(out.end(), std::make_move_iterator(values->begin()), std::make_move_iterator(values->end()));
    }
    return out;
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

namespace {

using namespace arrays;

const Variant* first_error(const VariantList& values) {
    for (const Variant& v : values)
        if (v.is_error()) return &v;
    return nullptr;
}

std::vector<double> numbers_in(const VariantList& values) {
    std::vector<double> out;
    for (const Variant& v : values)
        if (auto d = eval::as_f64(v)) out.push_back(*d);
    return out;
}

double sum_of(const std::vector<double>& xs) {
    double s = -0.0;
    for (double x : xs) s += x;
    return s;
}

// Sum of squared deviations from the mean (two passes).
double squared_deviations(const std::vector<double>& xs) {
    const double mean = sum_of(xs) / static_cast<double>(xs.size());
    double s = -0.0;
    for (double x : xs) s += (x - mean) * (x - mean);
    return s;
}

// The largest (or smallest) number, NaN ignored unless every number is NaN.
double extreme(const std::vector<double>& xs, bool largest) {
    double best = std::nan("");
    for (double x : xs) {
        if (std::isnan(x)) continue;
        if (std::isnan(best) || (largest ? x > best : x < best)) best = x;
    }
    return best;
}

std::vector<double> sorted(const std::vector<double>& xs) {
    const auto idx = stable_order(xs.size(), [&](size_t a, size_t b) { return xs[a] < xs[b]; });
    std::vector<double> out;
    out.reserve(xs.size());
    for (size_t i : idx) out.push_back(xs[i]);
    return out;
}

// Functions 1 to 13 over the numbers (3 counts the non-Empty collected values). `who` is
// "SUBTOTAL" or "AGGREGATE", for the empty-set messages.
Result<Variant> basic_aggregate(uint32_t fn, const std::vector<double>& xs, const VariantList& values, const std::string& who) {
    const size_t n = xs.size();
    auto none = [&]() { return fail(who + ": no values"); };
    switch (fn) {
        case 1:
            if (n == 0) return none();
            return Variant::float_(sum_of(xs) / static_cast<double>(n));
        case 2: return Variant::integer(static_cast<int64_t>(n));
        case 3: {
            int64_t c = 0;
            for (const Variant& v : values) c += v.is_empty() ? 0 : 1;
            return Variant::integer(c);
        }
        case 4:
        case 5:
            if (n == 0) return none();
            return eval::number_value(extreme(xs, fn == 4));
        case 6: {
            double p = 1.0;
            for (double x : xs) p *= x;
            return eval::number_value(p);
        }
        case 7:
        case 10:
            if (n < 2) return fail(who + ": at least 2 numeric values required");
            {
                const double var = squared_deviations(xs) / static_cast<double>(n - 1);
                return Variant::float_(fn == 7 ? std::sqrt(var) : var);
            }
        case 8:
        case 11:
            if (n < 1) return fail(who + ": at least 1 numeric value required");
            {
                const double var = squared_deviations(xs) / static_cast<double>(n);
                return Variant::float_(fn == 8 ? std::sqrt(var) : var);
            }
        case 9: return eval::number_value(sum_of(xs));
        case 12: {
            if (n == 0) return none();
            const std::vector<double> s = sorted(xs);
            const double m = n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
            return eval::number_value(m);
        }
        case 13: {
            if (n == 0) return none();
            // Counted by bit pattern: Integer 1 and Float 1.0 agree, 0 and -0 differ.
            std::map<uint64_t, std::pair<uint64_t, double>> counts;
            for (double x : xs) {
                uint64_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                auto& e = counts[bits];
                e.first += 1;
                e.second = x;
            }
            uint64_t top = 0;
            for (const auto& [bits, e] : counts) top = std::max(top, e.first);
            bool have = false;
            double best = 0.0;
            for (double x : xs) {
                uint64_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                if (counts[bits].first != top) continue;
                if (!have || x < best) {
                    best = x;
                    have = true;
                }
            }
            return eval::number_value(best);
        }
        default: break;
    }
    throw InternalFailure("aggregate function number out of range");
}

// function_num as an unsigned 32-bit number (negative and NaN give 0), modulo 100.
uint32_t function_number(double x) { return sat_u32(std::trunc(x)) % 100; }

// COUNT and COUNTA (2 and 3), which meet error values without failing.
bool counts_cells(uint32_t fn) { return fn == 2 || fn == 3; }

Result<Variant> func_subtotal(std::string_view, Args args, const CellSource& cells) {
    auto fx = number_arg(args[0], cells);
    if (!fx) return fail(std::move(fx.error()));
    // 101 and above leave out every hidden row, the numbers below only the filtered ones.
    const eval::HiddenRows hidden =
        sat_u32(std::trunc(*fx)) >= 100 ? eval::HiddenRows::AllLeftOut : eval::HiddenRows::FilteredLeftOut;
    // A deleted reference is #REF! whatever the function counts (SUBTOTAL(3, #REF!) counted it).
    for (const FormulaExpr& ref : args.subspan(1)) {
        KV_ASSIGN(deleted, deleted_reference(ref, cells));
        if (deleted) return std::move(*deleted);
    }
    auto values = eval::collect_aggregate_values(args.subspan(1), cells, true, hidden);
    if (!values) return fail(std::move(values.error()));
    const uint32_t fn = function_number(*fx);
    // COUNT passes error values over and COUNTA counts them; the others give the first one.
    if (!counts_cells(fn))
        if (const Variant* e = first_error(*values)) return *e;
    // 1 to 11, or 101 to 111 for the same functions without the hidden rows; any other number
    // (205 included) is none.
    const double given = std::trunc(*fx);
    if (!((given >= 1 && given <= 11) || (given >= 101 && given <= 111)))
        return fail("SUBTOTAL: unsupported function_num " + std::to_string(fn));
    return basic_aggregate(fn, numbers_in(*values), *values, "SUBTOTAL");
}

// AGGREGATE 20 and 21: the percent rank of x among the numbers.
Result<Variant> percent_rank(uint32_t fn, const std::vector<double>& xs, Args extra, const CellSource& cells) {
    auto x = number_arg(extra[0], cells);
    if (!x) return fail(std::move(x.error()));
    double significance = 3.0;
    if (extra.size() == 2) {
        auto s = number_arg(extra[1], cells);
        if (!s) return fail(std::move(s.error()));
        significance = *s;
    }
    if (!std::isfinite(significance) || significance < 0 || std::trunc(significance) != significance)
        return fail("AGGREGATE: invalid significance");
    // A NaN among the numbers would leave the sorted list without an order to search.
    bool has_nan = false;
    for (double d : xs) has_nan = has_nan || std::isnan(d);
    if (xs.empty() || !std::isfinite(*x) || has_nan) return fail("AGGREGATE: invalid percent rank input");
    const std::vector<double> a = sorted(xs);
    const size_t n = a.size();
    if (*x < a.front() || *x > a.back()) return fail("AGGREGATE: x is out of range");
    // s = the count of numbers at most x (binary search).
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (a[mid] <= *x) lo = mid + 1;
        else hi = mid;
    }
    const size_t s = lo;
    const double pos = s == n ? static_cast<double>(n) : static_cast<double>(s) + (*x - a[s - 1]) / (a[s] - a[s - 1]);
    double r;
    if (fn == 20) r = n == 1 ? 0.0 : (pos - 1.0) / static_cast<double>(n - 1);
    else r = pos / static_cast<double>(n + 1);
    const double f = powi(10.0, sat_i64(significance));
    return Variant::float_(std::round(r * f) / f);
}

Result<Variant> func_aggregate(std::string_view, Args args, const CellSource& cells) {
    auto fx = number_arg(args[0], cells);
    if (!fx) return fail(std::move(fx.error()));
    auto ov = eval::evaluate(args[1], cells);
    if (!ov) return error_value(ExcelError::Value);
    auto option = eval::to_float(*ov);
    if (!option || !std::isfinite(*option) || std::trunc(*option) != *option || *option < 0 || *option > 7)
        return error_value(ExcelError::Value);
    const int opt = static_cast<int>(*option);
    const bool skip_nested = opt <= 3;
    const bool ignore_errors = opt == 2 || opt == 3 || opt == 6 || opt == 7;
    const eval::HiddenRows hidden = opt % 2 == 1 ? eval::HiddenRows::AllLeftOut : eval::HiddenRows::Kept;
    // The options that ignore errors pass over errors in cells; a deleted reference given as a
    // reference argument is no cell, and is #REF! under every option.
    const uint32_t fn_given = function_number(*fx);
    for (const FormulaExpr& ref : args.subspan(2, fn_given >= 14 ? 1 : args.size() - 2)) {
        KV_ASSIGN(deleted, deleted_reference(ref, cells));
        if (deleted) return std::move(*deleted);
    }
    auto values = eval::collect_aggregate_values(args.subspan(2), cells, skip_nested, hidden);
    if (!values) return fail(std::move(values.error()));
    const uint32_t fn = function_number(*fx);
    if (ignore_errors) {
        std::erase_if(*values, [](const Variant& v) { return v.is_error(); });
    } else if (!counts_cells(fn)) {
        if (const Variant* e = first_error(*values)) return *e;
    }
    if (fn < 1 || fn > 21) return fail("AGGREGATE: unsupported function_num " + std::to_string(fn));
    if (fn <= 13) return basic_aggregate(fn, numbers_in(*values), *values, "AGGREGATE");
    const size_t given = args.size() - 2;  // ref and what follows it
    if (fn <= 15 && given != 2) return fail("AGGREGATE LARGE/SMALL requires ref and k");
    if (fn >= 16 && fn <= 19 && given != 2) return fail("AGGREGATE percentile mode requires ref and k");
    if (fn >= 20 && given != 2 && given != 3) return fail("AGGREGATE PERCENTRANK requires ref, x, and optional significance");
    auto ref = eval::collect_aggregate_values(args.subspan(2, 1), cells, skip_nested, hidden);
    if (!ref) return fail(std::move(ref.error()));
    std::vector<double> xs = numbers_in(*ref);
    if (fn >= 20) return percent_rank(fn, xs, args.subspan(3), cells);
    auto k = number_arg(args[3], cells);
    if (!k) return fail(std::move(k.error()));
    if (fn <= 15) {
        if (!std::isfinite(*k) || std::trunc(*k) != *k || *k < 1 || *k > static_cast<double>(xs.size()))
            return fail("AGGREGATE: k out of range");
        const std::vector<double> s = sorted(xs);
        const size_t kk = static_cast<size_t>(*k);
        return eval::number_value(fn == 15 ? s[kk - 1] : s[s.size() - kk]);
    }
    const bool exclusive = fn == 18 || fn == 19;
    const double at = (fn == 17 || fn == 19) ? *k * 0.25 : *k;
    return eval::percentile_value(std::move(xs), exclusive, at);
}

Result<Variant> func_percentof(std::string_view, Args args, const CellSource& cells) {
    double sums[2];
    for (size_t i = 0; i < 2; ++i) {
        auto s = eval::func_sum(args.subspan(i, 1), cells);
        if (!s) return fail(std::move(s.error()));
        auto d = eval::to_float(*s);
        if (!d) return fail(std::move(d.error()));
        sums[i] = *d;
    }
    if (!std::isfinite(sums[0]) || !std::isfinite(sums[1])) return error_value(ExcelError::Num);
    if (sums[1] == 0) return error_value(ExcelError::DivZero);
    return eval::number_value(sums[0] / sums[1]);
}

}  // namespace

void install_aggregate_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"SUBTOTAL", 2, kAnyCount, func_subtotal},
        {"AGGREGATE", 3, kAnyCount, func_aggregate, kXlfn},
        {"PERCENTOF", 2, 2, func_percentof, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
