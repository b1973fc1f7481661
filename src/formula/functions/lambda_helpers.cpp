// MAP, REDUCE, SCAN, BYROW, BYCOL and MAKEARRAY: a LAMBDA written as an argument, applied per
// element, row, column or position. The LAMBDA stays a syntax tree; each call binds its values
// in a scope of its own (call_lambda_bindings). Results keep the layout they were made in: MAP
// and SCAN that of their (first) array, BYROW a column, BYCOL a row, MAKEARRAY its rows and
// columns.
#include <cmath>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/array_support.hpp"
#include "formula/functions/range_extent.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using namespace arrays;
using eval::BindingValue;

Result<Variant> apply(const FormulaExpr& lambda, std::vector<BindingValue>& values, const CellSource& cells) {
    return eval::call_lambda_bindings(lambda, values, cells);
}

// The elements' shape when it describes them, else one row.
eval::Shape layout_of(const eval::ShapedValues& v) {
    return v.exact() ? v.shape() : eval::Shape{v.values.empty() ? uint64_t(0) : uint64_t(1), v.values.size()};
}

Result<Variant> func_map(std::string_view, Args args, const CellSource& cells) {
    std::vector<VariantList> lists;
    lists.reserve(args.size() - 1);
    eval::Shape shape;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        auto v = eval::collect_shaped(args[i], cells, false);
        if (!v) return fail(std::move(v.error()));
        if (i == 0) shape = layout_of(*v);
        lists.push_back(std::move(v->values));
    }
    const size_t n = lists[0].size();
    for (const VariantList& l : lists)
        if (l.size() != n) return fail("MAP: all array arguments must have equal length");
    VariantList out;
    out.reserve(n);
    std::vector<BindingValue> call;
    for (size_t i = 0; i < n; ++i) {
        call.clear();
        for (VariantList& l : lists) call.push_back(BindingValue::of(std::move(l[i])));
        auto r = apply(args.back(), call, cells);
        if (!r) return r;
        out.push_back(std::move(*r));
    }
    return wrap_shaped(std::move(out), shape);
}

// REDUCE and SCAN: the accumulator through every element; SCAN keeps each step.
Result<Variant> fold(Args args, const CellSource& cells, bool scan) {
    auto acc = eval::evaluate(args[0], cells);
    if (!acc) return acc;
    auto values = eval::collect_shaped(args[1], cells, false);
    if (!values) return fail(std::move(values.error()));
    const eval::Shape shape = layout_of(*values);
    VariantList steps;
    if (scan) steps.reserve(values->values.size());
    std::vector<BindingValue> call;
    for (Variant& x : values->values) {
        call.clear();
        call.push_back(BindingValue::of(std::move(*acc)));
        call.push_back(BindingValue::of(std::move(x)));
        auto r = apply(args[2], call, cells);
        if (!r) return r;
        *acc = std::move(*r);
        if (scan) steps.push_back(*acc);
    }
    if (scan) return wrap_shaped(std::move(steps), shape);
    return acc;
}

Result<Variant> func_reduce(std::string_view, Args args, const CellSource& cells) { return fold(args, cells, false); }
Result<Variant> func_scan(std::string_view, Args args, const CellSource& cells) { return fold(args, cells, true); }

// BYROW and BYCOL: over a range, one call per row (column) with its cells as separate
// arguments, corners as written (a reversed range is empty); anything else is one call with
// the whole value.
Result<Variant> by_line(Args args, const CellSource& cells, bool rows) {
    const FormulaExpr& a = args[0];
    std::vector<BindingValue> call;
    if (a.kind != ast::ExprKind::RangeRef) {
        auto v = eval::evaluate(a, cells);
        if (!v) return v;
        call.push_back(BindingValue::of(std::move(*v)));
        return apply(args[1], call, cells);
    }
    // Corners as written; a whole-column reference ends at its last stored row.
    const eval::WrittenCorners w = eval::read_corners(a, cells);
    const uint64_t r0 = uint64_t(w.r1), r1 = uint64_t(w.r2), c0 = uint64_t(w.c1), c1 = uint64_t(w.c2);
    VariantList out;
    const uint64_t outer0 = rows ? r0 : c0, outer1 = rows ? r1 : c1;
    const uint64_t inner0 = rows ? c0 : r0, inner1 = rows ? c1 : r1;
    for (uint64_t o = outer0; o <= outer1; ++o) {
        call.clear();
        for (uint64_t i = inner0; i <= inner1; ++i) {
            const uint32_t r = static_cast<uint32_t>(rows ? o : i), c = static_cast<uint32_t>(rows ? i : o);
            call.push_back(BindingValue::of(eval::cell_val(cells, r, c)));
        }
        auto res = apply(args[1], call, cells);
        if (!res) return res;
        out.push_back(std::move(*res));
    }
    const uint64_t n = out.size();
    return rows ? eval::wrap_array(std::move(out), n, 1) : eval::wrap_array(std::move(out), 1, n);
}

Result<Variant> func_byrow(std::string_view, Args args, const CellSource& cells) { return by_line(args, cells, true); }
Result<Variant> func_bycol(std::string_view, Args args, const CellSource& cells) { return by_line(args, cells, false); }

Result<Variant> func_makearray(std::string_view, Args args, const CellSource& cells) {
    auto rows = number_arg(args[0], cells);
    if (!rows) return fail(std::move(rows.error()));
    auto cols = number_arg(args[1], cells);
    if (!cols) return fail(std::move(cols.error()));
    for (double d : {*rows, *cols})
        if (!std::isfinite(d) || std::trunc(d) != d || d < 1) return fail("MAKEARRAY dimensions must be positive integers");
    const uint64_t r = sat_u64(*rows), c = sat_u64(*cols);
    if (r > UINT64_MAX / c) return fail("MAKEARRAY dimensions are too large");
    if (r * c > kMaxArrayElements) return fail("MAKEARRAY dimensions exceed the element limit");
    VariantList out;
    out.reserve(r * c);
    std::vector<BindingValue> call;
    for (uint64_t i = 1; i <= r; ++i) {
        for (uint64_t j = 1; j <= c; ++j) {
            call.clear();
            call.push_back(BindingValue::of(Variant::integer(static_cast<int64_t>(i))));
            call.push_back(BindingValue::of(Variant::integer(static_cast<int64_t>(j))));
            auto res = apply(args[2], call, cells);
            if (!res) return res;
            out.push_back(std::move(*res));
        }
    }
    return eval::wrap_array(std::move(out), r, c);
}

}  // namespace

void install_lambda_helper_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"MAP", 2, kAnyCount, func_map},
        {"REDUCE", 3, kAnyCount, func_reduce, "REDUCE requires 3 arguments: REDUCE(initial, array, LAMBDA(acc,x,body))"},
        {"SCAN", 3, kAnyCount, func_scan, "SCAN requires 3 arguments: SCAN(initial, array, LAMBDA(acc,x,body))"},
        {"BYROW", 2, kAnyCount, func_byrow, "BYROW requires 2 arguments"},
        {"BYCOL", 2, kAnyCount, func_bycol, "BYCOL requires 2 arguments"},
        {"MAKEARRAY", 3, 3, func_makearray},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
