// GROUPBY: the rows of a value array grouped by the rows of a key array (in order of first
// appearance, keys compared with the formula equality), aggregated per group by one or more
// functions, with optional header, grand-total and subtotal rows, a sort and a row filter.
// With a VSTACK function list every group, subtotal and total row is written once per
// function, each copy with its own key cells and that function's values.
#include "formula/functions/groupby.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

// Reduces one value column to a single result. A cell error such as #VALUE! is returned as a
// successful result and lands in the table, whereas fail() makes func_groupby give up the whole
// table. `totals` matters just to a LAMBDA with a second parameter.
Result<Variant> groupby_reduce_with_total(const FormulaExpr& function, const VariantList& values, const VariantList& totals,
                                          const CellSource& cells) {
    using functions::arrays::is_call_named;
    if (is_call_named(function, "LAMBDA")) {
        auto parts = extract_lambda(function);
        if (!parts) return fail(std::move(parts.error()));
        std::vector<BindingValue> call;
        // A group's values, and the totals, are the column they were taken from.
        call.push_back(BindingValue::of(Variant::array(values, values.size(), 1)));
        // The second binding is added only if the LAMBDA declares a parameter for it, so a
        // one-parameter LAMBDA receives the group's values alone.
        if (parts->params.size() >= 2) call.push_back(BindingValue::of(Variant::array(totals, totals.size(), 1)));
        return call_lambda_bindings(function, call, cells);
    }
    std::string name;
    // A function may be given as text or as a call without arguments, so "SUM" and SUM() take the
    // same path.
    if (function.kind == ast::ExprKind::Text) {
        name = function.text;
    } else if (function.kind == ast::ExprKind::Call && function.children.empty()) {
        name = function.name();
    } else {
        return Variant::error(ExcelError::Value);
    }
    // Upper-cases a copy so that `name` keeps the caller's spelling for the unsupported-aggregate
    // message.
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::vector<double> xs;
    // Values without a numeric reading are dropped here, and AVERAGE divides by what remains: five
    // values of which three convert and add up to 12 average 4.
    for (const Variant& v : values)
        if (auto d = as_f64(v)) xs.push_back(*d);
    if (upper == "SUM") {
        // Negative zero is the true identity of floating-point addition. Starting from 0.0 would
        // turn a sum of negative zeros into positive zero.
        double s = -0.0;
        for (double x : xs) s += x;
        return number_value(s);
    }
    if (upper == "AVERAGE") {
        if (xs.empty()) return Variant::error(ExcelError::DivZero);
        double s = -0.0;
        for (double x : xs) s += x;
        return Variant::float_(s / static_cast<double>(xs.size()));
    }
    if (upper == "COUNT") return Variant::integer(static_cast<int64_t>(xs.size()));
    if (upper == "COUNTA") {
        int64_t n = 0;
        // Counts from `values`, not `xs`, because text and other non-numeric entries count too.
        for (const Variant& v : values) n += v.is_empty() ? 0 : 1;
        return Variant::integer(n);
    }
    if (upper == "MAX" || upper == "MIN") {
        // Guards the read of xs[0]. One group without numbers therefore ends the whole GROUPBY,
        // unlike AVERAGE, which puts #DIV/0! in that group's cell.
        if (xs.empty()) return fail("GROUPBY: " + upper + " has no numeric values");
        const bool largest = upper == "MAX";
        double best = xs[0];
        for (double x : xs)
            if (largest ? x > best : x < best) best = x;
        return number_value(best);
    }
    if (upper == "PRODUCT") {
        double p = 1.0;
        for (double x : xs) p *= x;
        return number_value(p);
    }
    return fail("GROUPBY: unsupported aggregate " + name);
}

}  // namespace korvane::formula::eval

namespace korvane::formula::functions::grouping {

// Reads the list from the expression itself without evaluating it. The items are pointers into
// `arg`, so the result must not outlive that expression.
std::optional<FunctionList> read_function_list(const ast::FormulaExpr& arg) {
    FunctionList list;
    const bool h = arrays::is_call_named(arg, "HSTACK"), v = arrays::is_call_named(arg, "VSTACK");
    if (h || v) {
        list.vstack = v;
        for (const ast::FormulaExpr& e : arg.children) list.items.push_back(&e);
        if (list.items.empty()) return std::nullopt;
    } else {
        list.items.push_back(&arg);
    }
    for (const ast::FormulaExpr* e : list.items) {
        // Accepts the same three shapes groupby_reduce_with_total handles. Names are not looked up
        // here: an unknown one passes and fails at the first reduction.
        const bool ok = e->kind == ast::ExprKind::Text || arrays::is_call_named(*e, "LAMBDA") ||
                        (e->kind == ast::ExprKind::Call && e->children.empty());
        if (!ok) return std::nullopt;
    }
    return list;
}

// Two layers of outcome: a failed Result when evaluation fails, and an empty optional when the
// value is not a whole number, which func_groupby answers with #VALUE!.
Result<std::optional<int64_t>> read_int_option(const ast::FormulaExpr& arg, const eval::CellSource& cells) {
    auto v = eval::evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    return arrays::whole_number_of(eval::number_if_text(std::move(*v)));
}

}  // namespace korvane::formula::functions::grouping

namespace korvane::formula::functions {

namespace {

using namespace arrays;
using grouping::FunctionList;

// `key` is copied from the first row that opened the group. `rows` holds indices into the
// collected arrays, counted with any header row, so key_at and val_at take them unchanged.
struct Group {
    VariantList key;
    std::vector<size_t> rows;  // data rows, in order
};

// Collects both arrays, reads the options, drops filtered rows while building groups and column
// totals, sorts the groups, then appends finished rows to one flat list. The order matters: the
// header must be split off before the filter's length is checked, and sorting must come before
// subtotals are placed, since their position depends on group order.
Result<Variant> func_groupby(std::string_view, Args args, const CellSource& cells) {
    auto keys = collect_array(args[0], cells);
    if (!keys) return fail(std::move(keys.error()));
    auto vals = collect_array(args[1], cells);
    if (!vals) return fail(std::move(vals.error()));
    const uint64_t kc = keys->cols, vc = vals->cols;
    // Equal row counts let one row index address both arrays, and non-zero column counts keep
    // `width` from being zero when it divides at the end.
    if (kc == 0 || vc == 0 || keys->rows != vals->rows || !keys->exact() || !vals->exact()) return error_value(ExcelError::Value);
    auto flist = grouping::read_function_list(args[2]);
    if (!flist) return error_value(ExcelError::Value);
    const size_t F = flist->items.size();
    int64_t headers = 0, depth = 0;
    if (args.size() >= 4) {
        auto h = grouping::read_int_option(args[3], cells);
        if (!h) return fail(std::move(h.error()));
        if (!*h || **h < 0 || **h > 3) return error_value(ExcelError::Value);
        headers = **h;
    }
    if (args.size() >= 5) {
        auto d = grouping::read_int_option(args[4], cells);
        if (!d) return fail(std::move(d.error()));
        if (!*d || **d < -2 || **d > 2) return error_value(ExcelError::Value);
        depth = **d;
    }
    uint64_t nrows = keys->rows;
    size_t first_row = 0;  // the data rows are [first_row, first_row + nrows)
    VariantList header;
    // Option 2 makes up names and consumes no input row. Two side-by-side functions over two value
    // columns give Value1-1, Value1-2, Value2-1, Value2-2; a VSTACK list gives Value1, Value2.
    if (headers == 2) {
        for (uint64_t i = 1; i <= kc; ++i) header.push_back(Variant::str("Field" + std::to_string(i)));
        if (flist->vstack) {
            for (uint64_t i = 1; i <= vc; ++i) header.push_back(Variant::str(vc == 1 ? std::string("Values") : "Value" + std::to_string(i)));
        } else {
            for (size_t f = 1; f <= F; ++f)
                for (uint64_t i = 1; i <= vc; ++i)
                    header.push_back(Variant::str(vc == 1 && F == 1 ? std::string("Values")
                                                                    : "Value" + std::to_string(f) + "-" + std::to_string(i)));
        }
    } else if (headers == 1 || headers == 3) {
        // Options 1 and 3 both take the first input row as the header, so a second row is needed
        // to leave some data.
        if (nrows < 2) return error_value(ExcelError::Value);
        for (uint64_t i = 0; i < kc; ++i) header.push_back(keys->values[i]);
        // Value headers repeat once per side-by-side function to fill the same width as the data
        // rows; VSTACK copies share one set.
        for (size_t f = 0; f < (flist->vstack ? 1 : F); ++f)
            for (uint64_t i = 0; i < vc; ++i) header.push_back(vals->values[i]);
        first_row = 1;
        --nrows;
    }
    std::vector<bool> keep(nrows, true);
    if (args.size() >= 7) {
        auto cond = eval::eval_as_bool_array(args[6], cells);
        if (!cond) return fail(std::move(cond.error()));
        // `nrows` no longer includes a header row: ten input rows with a header need a nine-entry
        // filter.
        if (cond->size() != nrows) return error_value(ExcelError::Value);
        for (uint64_t i = 0; i < nrows; ++i) keep[i] = (*cond)[i];
    }
    auto key_at = [&](size_t row, uint64_t c) -> const Variant& { return keys->values[row * kc + c]; };
    auto val_at = [&](size_t row, uint64_t j) -> const Variant& { return vals->values[row * vc + j]; };
    std::vector<VariantList> totals(vc);
    std::vector<Group> groups;
    for (uint64_t i = 0; i < nrows; ++i) {
        if (!keep[i]) continue;
        const size_t row = first_row + i;
        // Totals gather kept rows only, so the filter also shapes the grand total and the second
        // LAMBDA argument.
        for (uint64_t j = 0; j < vc; ++j) totals[j].push_back(val_at(row, j));
        Group* found = nullptr;
        for (Group& g : groups) {
            bool same = true;
            for (uint64_t c = 0; c < kc && same; ++c) same = eval::variant_eq(g.key[c], key_at(row, c));
            if (same) {
                found = &g;
                break;
            }
        }
        if (!found) {
            Group g;
            for (uint64_t c = 0; c < kc; ++c) g.key.push_back(key_at(row, c));
            groups.push_back(std::move(g));
            // Taken after the push_back, which may move the groups in memory. The pointer is used
            // for this row alone and looked up afresh for the next.
            found = &groups.back();
        }
        found->rows.push_back(row);
    }
    if (args.size() >= 6) {
        auto sv = eval::evaluate(args[5], cells);
        if (!sv) return sv;
        std::vector<int> orders;
        if (sv->is_array()) {
            // An array of sort orders needs one entry per key column; a single value is spread
            // over all of them below.
            if (sv->as_array().size() != kc) return error_value(ExcelError::Value);
            for (const Variant& e : sv->as_array()) {
                auto o = sort_order_of(e);
                if (!o) return error_value(ExcelError::Value);
                orders.push_back(*o);
            }
        } else {
            auto o = sort_order_of(eval::number_if_text(*sv));
            if (!o) return error_value(ExcelError::Value);
            orders.assign(kc, *o);
        }
        // Sort keys are built once per group, so the comparator does not convert values again at
        // each comparison.
        std::vector<std::vector<OrderKey>> okeys;
        okeys.reserve(groups.size());
        for (const Group& g : groups) {
            std::vector<OrderKey> k;
            for (const Variant& v : g.key) k.push_back(order_key(v));
            okeys.push_back(std::move(k));
        }
        const auto idx = stable_order(groups.size(), [&](size_t a, size_t b) {
            for (uint64_t c = 0; c < kc; ++c) {
                // Multiplying by a negative order reverses that column's comparison. A zero moves
                // on to the next key column, and groups equal in all of them keep their order of
                // first appearance.
                const int r = compare_order_keys(okeys[a][c], okeys[b][c]) * orders[c];
                if (r != 0) return r < 0;
            }
            return false;
        });
        std::vector<Group> sorted;
        sorted.reserve(groups.size());
        for (size_t i : idx) sorted.push_back(std::move(groups[i]));
        groups.swap(sorted);
    }
    // One aggregate per function and value column over the given data rows.
    auto aggregates = [&](const std::vector<size_t>& rows, size_t f, VariantList& out) -> Status {
        // Appends one cell per value column for a single function. Callers loop over functions
        // outside this, which yields the function-then-column order of the headers.
        for (uint64_t j = 0; j < vc; ++j) {
            VariantList values;
            values.reserve(rows.size());
            for (size_t r : rows) values.push_back(val_at(r, j));
            auto a = eval::groupby_reduce_with_total(*flist->items[f], values, totals[j], cells);
            if (!a) return fail(std::move(a.error()));
            out.push_back(std::move(*a));
        }
        return {};
    };
    // The functions' aggregates of each copy of a row: one copy holding every function side by
    // side, or one copy per function for a VSTACK list.
    const size_t copies = flist->vstack ? F : 1;
    auto functions_of_copy = [&](size_t copy) {
        return flist->vstack ? std::pair{copy, copy + 1} : std::pair{size_t(0), F};
    };
    std::vector<VariantList> grand(copies);
    if (depth != 0) {
        for (size_t copy = 0; copy < copies; ++copy) {
            auto [f0, f1] = functions_of_copy(copy);
            for (size_t f = f0; f < f1; ++f) {
                // The grand total aggregates each column's totals with themselves.
                for (uint64_t j = 0; j < vc; ++j) {
                    auto a = eval::groupby_reduce_with_total(*flist->items[f], totals[j], totals[j], cells);
                    if (!a) return fail(std::move(a.error()));
                    grand[copy].push_back(std::move(*a));
                }
            }
        }
    }
    // The prefix is every key column except the last, so with a single key column any two groups
    // would match. `subtotals` excludes that case.
    auto same_prefix = [&](const Group& a, const Group& b) {
        for (uint64_t c = 0; c + 1 < kc; ++c)
            if (!(a.key[c] == b.key[c])) return false;
        return true;
    };
    // With one key column, depth 2 or -2 gives just the grand total, as 1 or -1 would.
    const bool subtotals = kc >= 2 && (depth == 2 || depth == -2);
    // The table's size is checked before it is built.
    uint64_t prefixes = 0;
    if (subtotals) {
        for (size_t gi = 0; gi < groups.size(); ++gi) {
            bool earlier = false;
            // A prefix is counted at its first group, even when its groups are not adjacent:
            // (East, A), (West, A), (East, B) count as two.
            for (size_t o = 0; o < gi && !earlier; ++o) earlier = same_prefix(groups[o], groups[gi]);
            prefixes += earlier ? 0 : 1;
        }
    }
    const uint64_t width = kc + (flist->vstack ? vc : F * vc);
    // A header, three groups, two prefixes and a total make 1 + 1 * (3 + 2 + 1) = 7 rows, or 1 + 2
    // * 6 = 13 with two VSTACK functions.
    const uint64_t height = (header.empty() ? 0 : 1) + copies * (groups.size() + prefixes + (depth != 0 ? 1 : 0));
    if (auto msg = too_large(height, width)) return fail(std::move(*msg));
    // Cells are stored row after row with no row marks, so each step below must append exactly
    // `width` cells per row or the later rows shift.
    VariantList out;
    out.insert(out.end(), header.begin(), header.end());
    auto total_rows = [&]() {
        for (size_t copy = 0; copy < copies; ++copy) {
            out.push_back(Variant::str("Total"));
            // Blank cells fill the remaining key columns to keep the row at full width.
            for (uint64_t c = 1; c < kc; ++c) out.push_back(Variant());
            out.insert(out.end(), grand[copy].begin(), grand[copy].end());
        }
    };
    // Aggregates the underlying data rows again instead of combining group results. For groups {2,
    // 4} and {9} the AVERAGE subtotal is 5, where averaging 3 and 9 would give 6.
    auto subtotal_rows = [&](size_t gi) -> Status {
        std::vector<size_t> rows;
        for (const Group& g : groups)
            if (same_prefix(g, groups[gi])) rows.insert(rows.end(), g.rows.begin(), g.rows.end());
        for (size_t copy = 0; copy < copies; ++copy) {
            for (uint64_t c = 0; c + 1 < kc; ++c) out.push_back(groups[gi].key[c]);
            out.push_back(Variant::str("Subtotal"));
            auto [f0, f1] = functions_of_copy(copy);
            for (size_t f = f0; f < f1; ++f)
                if (auto st = aggregates(rows, f, out); !st) return st;
        }
        return {};
    };
    // The sign of `depth` sets the placement: negative puts totals and subtotals above their rows,
    // positive below.
    if (depth < 0) total_rows();
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        if (subtotals && depth == -2) {
            bool earlier = false;
            // The subtotal goes before the first group with this prefix. Sorting can leave equal
            // prefixes apart, so the search covers all earlier groups, not just the neighbour.
            for (size_t o = 0; o < gi && !earlier; ++o) earlier = same_prefix(groups[o], groups[gi]);
            if (!earlier)
                if (auto st = subtotal_rows(gi); !st) return fail(std::move(st.error()));
        }
        for (size_t copy = 0; copy < copies; ++copy) {
            out.insert(out.end(), groups[gi].key.begin(), groups[gi].key.end());
            auto [f0, f1] = functions_of_copy(copy);
            for (size_t f = f0; f < f1; ++f)
                if (auto st = aggregates(groups[gi].rows, f, out); !st) return fail(std::move(st.error()));
        }
        if (subtotals && depth == 2) {
            bool later = false;
            // Mirror of the test above: the subtotal follows the last group with this prefix,
            // giving one per prefix and agreeing with the count used for the size check.
            for (size_t o = gi + 1; o < groups.size() && !later; ++o) later = same_prefix(groups[o], groups[gi]);
            if (!later)
                if (auto st = subtotal_rows(gi); !st) return fail(std::move(st.error()));
        }
    }
    if (depth > 0) total_rows();
    // Divides without remainder because each appended row has `width` cells. It is zero when the
    // filter removes all rows and neither header nor total was requested.
    const uint64_t height_built = out.size() / width;
    return eval::wrap_array(std::move(out), height_built, width);
}

}  // namespace

void install_groupby_functions(FunctionRegistry& registry) {
    // The minimum of three matches the arguments func_groupby reads without a count check; the
    // optional ones are each tested against args.size().
    static constexpr FunctionSpec kFamily[] = {
        {"GROUPBY", 3, 8, func_groupby, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
