// MAP, REDUCE, SCAN, BYROW, BYCOL and MAKEARRAY: a LAMBDA written as an argument, applied per
// element, row, column or position. The LAMBDA stays a syntax tree; each call binds its values
// in a scope of its own (call_lambda_bindings). Results keep the layout they were made in: MAP
// and SCAN that of their (first) array, BYROW a column, BYCOL a row, MAKEARRAY its rows and
// columns.
#include <cmath>
#include <optional>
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

// A helper's LAMBDA argument, taken apart on its first call (where call_lambda_bindings would
// report a malformed one) and applied as it is on every later call.
class Lambda {
public:
    explicit Lambda(const FormulaExpr& node) : node_(node) {}
    Result<Variant> operator()(std::vector<BindingValue>& values, const CellSource& cells) {
        KV_TRY(take_apart());
        return eval::call_lambda_parts(*parts_, values, cells);
    }
    // The parameters a call must give (those not marked optional).
    Result<size_t> required() {
        KV_TRY(take_apart());
        return parts_->required;
    }

private:
    Status take_apart() {
        if (parts_) return {};
        auto parts = eval::extract_lambda(node_);
        if (!parts) return fail(std::move(parts.error()));
        parts_ = std::move(*parts);
        return {};
    }

    const FormulaExpr& node_;
    std::optional<eval::LambdaParts> parts_;
};

// The elements' shape when it describes them, else one row.
eval::Shape layout_of(const eval::ShapedValues& v) {
    return v.exact() ? v.shape() : eval::Shape{v.values.empty() ? uint64_t(0) : uint64_t(1), v.values.size()};
}

// One array argument of MAP. A range's elements are read where the source stores them, so a
// call binds them without copying a value; any other argument is evaluated and kept here.
struct MapInput {
    VariantList owned;
    std::vector<const Variant*> cells;  // a range: every position, row by row
    bool from_cells = false;

    size_t size() const noexcept { return from_cells ? cells.size() : owned.size(); }
    const Variant& operator[](size_t i) const noexcept { return from_cells ? *cells[i] : owned[i]; }
};

// The elements of a MAP argument and their layout, as collect_shaped reads them (without
// spreading nested arrays): a range's rectangle with Empty where nothing is stored, else the
// value's own elements and shape.
Result<eval::Shape> read_map_input(const FormulaExpr& arg, const CellSource& cells, MapInput& in) {
    static const Variant empty;
    if (arg.kind == ast::ExprKind::RangeRef) {
        KV_ASSIGN(block, eval::range_block(arg, cells));
        const uint64_t cols = block.cols();
        in.from_cells = true;
        in.cells.assign(block.area(), &empty);
        cells.visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
            in.cells[(uint64_t(r) - block.top) * cols + (c - block.left)] = &v;
            return true;
        });
        return eval::Shape{block.rows(), cols};
    }
    auto v = eval::collect_shaped(arg, cells, false);
    if (!v) return fail(std::move(v.error()));
    const eval::Shape shape = layout_of(*v);
    in.owned = std::move(v->values);
    return shape;
}

Result<Variant> func_map(std::string_view, Args args, const CellSource& cells) {
    std::vector<MapInput> inputs(args.size() - 1);
    eval::Shape shape;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        auto s = read_map_input(args[i], cells, inputs[i]);
        if (!s) return fail(std::move(s.error()));
        if (i == 0) shape = *s;
    }
    const size_t n = inputs[0].size();
    for (const MapInput& in : inputs)
        if (in.size() != n) return fail("MAP: all array arguments must have equal length");
    VariantList out;
    out.reserve(n);
    Lambda apply(args.back());
    std::vector<BindingValue> call;
    for (size_t i = 0; i < n; ++i) {
        call.clear();
        for (const MapInput& in : inputs) call.push_back(BindingValue::of_borrowed(in[i]));
        auto r = apply(call, cells);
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
    Lambda apply(args[2]);
    std::vector<BindingValue> call;
    for (Variant& x : values->values) {
        call.clear();
        call.push_back(BindingValue::of(std::move(*acc)));
        call.push_back(BindingValue::of(std::move(x)));
        auto r = apply(call, cells);
        if (!r) return r;
        *acc = std::move(*r);
        if (scan) steps.push_back(*acc);
    }
    if (scan) return wrap_shaped(std::move(steps), shape);
    return acc;
}

Result<Variant> func_reduce(std::string_view, Args args, const CellSource& cells) { return fold(args, cells, false); }
Result<Variant> func_scan(std::string_view, Args args, const CellSource& cells) { return fold(args, cells, true); }

// BYROW and BYCOL: one call per row (column) of a range or an array, the line given as one array
// argument (1 x n for a row, n x 1 for a column; a line of one cell as its value), as spreadsheets
// call a LAMBDA of one parameter (optional ones left out). A LAMBDA requiring more parameters
// takes the line's cells as separate arguments instead. A range's corners are taken as written
// (a reversed range is empty); any other single value is one call with that value. A call whose
// result is an array of several values makes the whole result #CALC!, as spreadsheets show
// nested arrays.
Result<Variant> by_line(Args args, const CellSource& cells, bool rows) {
    const FormulaExpr& a = args[0];
    Lambda apply(args[1]);
    std::vector<BindingValue> call;
    // The grid: a range's cells where the source stores them, or an array value's elements.
    static const Variant empty;
    std::vector<const Variant*> grid;
    Variant held;
    uint64_t nrows = 0, ncols = 0;
    if (a.kind != ast::ExprKind::RangeRef) {
        auto v = eval::evaluate(a, cells);
        if (!v) return v;
        if (!v->is_array()) {
            call.push_back(BindingValue::of(std::move(*v)));
            return apply(call, cells);
        }
        held = std::move(*v);
        nrows = held.array_rows();
        ncols = held.array_cols();
        if (nrows * ncols != held.as_array().size()) return error_value(ExcelError::Value);
        for (const Variant& e : held.as_array()) grid.push_back(&e);
    } else {
        // Corners as written; a whole-column reference ends at its last stored row.
        const eval::WrittenCorners w = eval::read_corners(a, cells);
        if (w.r2 >= w.r1 && w.c2 >= w.c1) {
            nrows = uint64_t(w.r2 - w.r1) + 1;
            ncols = uint64_t(w.c2 - w.c1) + 1;
            if (nrows * ncols > eval::kMaxCollectedCells)
                return fail("Range too large (" + std::to_string(nrows * ncols) + " cells); maximum is 1,000,000");
            grid.reserve(nrows * ncols);
            for (uint64_t r = 0; r < nrows; ++r)
                for (uint64_t c = 0; c < ncols; ++c) {
                    const Variant* v = cells.value_at(uint32_t(uint64_t(w.r1) + r), uint32_t(uint64_t(w.c1) + c));
                    grid.push_back(v ? v : &empty);
                }
        }
    }
    const uint64_t lines = rows ? nrows : ncols, length = rows ? ncols : nrows;
    VariantList out;
    std::optional<bool> whole_line;  // the line as one argument; decided at the first call
    for (uint64_t o = 0; o < lines; ++o) {
        const auto at = [&](uint64_t i) -> const Variant& { return *grid[rows ? o * ncols + i : i * ncols + o]; };
        if (!whole_line) {
            KV_ASSIGN(required, apply.required());
            whole_line = required <= 1 && length > 1;
        }
        call.clear();
        if (*whole_line) {
            VariantList line;
            line.reserve(length);
            for (uint64_t i = 0; i < length; ++i) line.push_back(at(i));
            call.push_back(BindingValue::of(rows ? Variant::array(std::move(line), 1, length) : Variant::array(std::move(line), length, 1)));
        } else {
            for (uint64_t i = 0; i < length; ++i) call.push_back(BindingValue::of_borrowed(at(i)));
        }
        auto res = apply(call, cells);
        if (!res) return res;
        if (res->is_array()) {
            if (res->as_array().size() != 1) return error_value(ExcelError::Calc);
            *res = Variant(res->as_array().front());
        }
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
    Lambda apply(args[2]);
    std::vector<BindingValue> call;
    for (uint64_t i = 1; i <= r; ++i) {
        for (uint64_t j = 1; j <= c; ++j) {
            call.clear();
            call.push_back(BindingValue::of(Variant::integer(static_cast<int64_t>(i))));
            call.push_back(BindingValue::of(Variant::integer(static_cast<int64_t>(j))));
            auto res = apply(call, cells);
            if (!res) return res;
            out.push_back(std::move(*res));
        }
    }
    return eval::wrap_array(std::move(out), r, c);
}

}  // namespace

void install_lambda_helper_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"MAP", 2, kAnyCount, func_map, kXlfn},
        {"REDUCE", 3, kAnyCount, func_reduce, kXlfn, "REDUCE requires 3 arguments: REDUCE(initial, array, LAMBDA(acc,x,body))"},
        {"SCAN", 3, kAnyCount, func_scan, kXlfn, "SCAN requires 3 arguments: SCAN(initial, array, LAMBDA(acc,x,body))"},
        {"BYROW", 2, kAnyCount, func_byrow, kXlfn, "BYROW requires 2 arguments"},
        {"BYCOL", 2, kAnyCount, func_bycol, kXlfn, "BYCOL requires 2 arguments"},
        {"MAKEARRAY", 3, 3, func_makearray, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
