#include "formula/eval/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "formula/eval/collect.hpp"
#include "formula/eval/eval_memo.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

namespace {

using ast::ExprKind;

bool is_call(const FormulaExpr& e, std::string_view upper) {
    return e.kind == ExprKind::Call && e.name().size() == upper.size() && text_eq_ascii_ci(e.name(), upper);
}

// The shape of a range as evaluation reads it (a whole column stops at the last stored row).
Shape range_shape(const FormulaExpr& r, const CellSource& cells) {
    CellBlock b = CellBlock::spanning(r.start.row, r.start.col, r.end.row, r.end.col);
    if (auto read = range_block(r, cells)) b = *read;
    return {b.rows(), b.cols()};
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Elements of a collected list after flatten_array_vals, without building the flattened list.
uint64_t flattened_size(const VariantList& values) {
    uint64_t n = 0;
    for (const Variant& v : values) n += v.is_array() ? v.as_array().size() : 1;
    return n;
}

// The number of values collect_values and flatten_array_vals give for the expression (0 when
// collecting fails).
uint64_t collected_flat_count(const FormulaExpr& e, const CellSource& cells) {
    if (e.kind == ExprKind::RangeRef) {
        auto block = range_block(e, cells);
        if (!block) return 0;
        uint64_t n = block->area();
        cells.visit_block(*block, [&](uint32_t, uint32_t, const Variant& v) {
            if (v.is_array()) n += v.as_array().size() - 1;  // an empty array adds nothing
            return true;
        });
        return n;
    }
    uint64_t n = 0;
    if (!is_offset_call(e) && memo::find_count(&e, cells, n)) return n;
    auto values = collect_values(e, cells);
    return values ? flattened_size(*values) : 0;
}

// The number of values collect_values gives, not flattened (0 when collecting fails).
uint64_t collected_count(const FormulaExpr& e, const CellSource& cells) {
    if (e.kind == ExprKind::RangeRef) {
        auto block = range_block(e, cells);
        return block ? block->area() : 0;
    }
    auto values = collect_values(e, cells);
    return values ? values->size() : 0;
}

// SEQUENCE and RANDARRAY sizes as the shape rule reads them: never fails, at least 1.
uint64_t count_rule(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return 1;
    if (v->is_integer()) return v->as_integer() < 1 ? 1 : static_cast<uint64_t>(v->as_integer());
    if (v->is_float()) {
        const double x = v->as_float();
        if (!std::isfinite(x) || x <= 0) return 1;
        const double t = std::trunc(x);
        const uint64_t n = t >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(t);
        return std::max<uint64_t>(n, 1);
    }
    return 1;
}

// The shape, and whether it is "one row of n" rather than a fixed shape.
struct ShapeRule {
    Shape shape;
    bool row_of_n = false;
};

ShapeRule shape_rule(const FormulaExpr& expr, const CellSource& cells, uint64_t n);

Shape shape_of(const FormulaExpr& expr, const CellSource& cells, uint64_t n) {
    if (expr.kind == ExprKind::RangeRef) return range_shape(expr, cells);
    uint64_t rows = 0, cols = 0;
    bool row_of_n = false;
    if (memo::find_shape(&expr, cells, rows, cols, row_of_n)) return row_of_n ? Shape{1, n} : Shape{rows, cols};
    ShapeRule rule = shape_rule(expr, cells, n);
    memo::record_shape(&expr, cells, rule.shape.rows, rule.shape.cols, rule.row_of_n);
    return rule.row_of_n ? Shape{1, n} : rule.shape;
}

ShapeRule shape_rule(const FormulaExpr& expr, const CellSource& cells, uint64_t n) {
    const ShapeRule one_row{{1, n}, true};
    if (expr.kind == ExprKind::Binary) {
        const uint64_t lcount = collected_flat_count(expr.left(), cells);
        if (lcount > 1) {
            const Shape ls = shape_of(expr.left(), cells, lcount);
            // An operator over two arrays spreads a single row or column over the other side;
            // its result then has the combined shape, not the left operand's.
            const uint64_t rcount = collected_flat_count(expr.right(), cells);
            if (rcount > 1) {
                const Shape rs = shape_of(expr.right(), cells, rcount);
                const bool rows_fit = ls.rows == rs.rows || ls.rows == 1 || rs.rows == 1;
                const bool cols_fit = ls.cols == rs.cols || ls.cols == 1 || rs.cols == 1;
                if (rows_fit && cols_fit)
                    return {{ls.rows == 1 ? rs.rows : ls.rows, ls.cols == 1 ? rs.cols : ls.cols}, false};
            }
            return {ls, false};
        }
        const uint64_t rcount = collected_flat_count(expr.right(), cells);
        if (rcount > 1) return {shape_of(expr.right(), cells, rcount), false};
        return one_row;
    }
    if (expr.kind == ExprKind::Array && expr.array_cols > 0)
        return {{expr.children.size() / expr.array_cols, expr.array_cols}, false};
    if (expr.kind == ExprKind::Percent) {
        const uint64_t count = collected_flat_count(expr.operand(), cells);
        if (count > 1) return {shape_of(expr.operand(), cells, count), false};
        return one_row;
    }
    if (expr.kind != ExprKind::Call) return one_row;
    const auto args = expr.args();
    if (is_call(expr, "SEQUENCE") || is_call(expr, "RANDARRAY")) {
        if (args.empty()) return {{1, 1}, false};
        const uint64_t r = count_rule(args[0], cells);
        const uint64_t c = args.size() >= 2 ? count_rule(args[1], cells) : 1;
        return {{r, c}, false};
    }
    if (is_call(expr, "MUNIT")) {
        if (args.empty()) return {{1, 1}, false};
        auto v = evaluate(args[0], cells);
        uint64_t m = 1;
        if (v && v->is_integer() && v->as_integer() > 0) {
            m = static_cast<uint64_t>(v->as_integer());
        } else if (v && v->is_float()) {
            const double x = v->as_float();
            if (std::isfinite(x) && x > 0 && std::trunc(x) == x)
                m = x >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(x);
        }
        return {{m, m}, false};
    }
    if (is_call(expr, "TRANSPOSE")) {
        if (args.empty()) return one_row;
        uint64_t count = 1;
        if (auto v = evaluate(args[0], cells); v && v->is_array()) count = v->as_array().size();
        const Shape s = shape_of(args[0], cells, count);
        return {{s.cols, s.rows}, false};
    }
    const bool hstack = is_call(expr, "HSTACK");
    if (hstack || is_call(expr, "VSTACK")) {
        if (args.empty()) return {{1, 1}, false};
        uint64_t along = 0, across = 0;
        for (const FormulaExpr& a : args) {
            const Shape s = shape_of(a, cells, collected_flat_count(a, cells));
            if (hstack) {
                across = std::max(across, s.rows);
                along = sat_add(along, s.cols);
            } else {
                along = sat_add(along, s.rows);
                across = std::max(across, s.cols);
            }
        }
        along = std::max<uint64_t>(along, 1);
        across = std::max<uint64_t>(across, 1);
        return hstack ? ShapeRule{{across, along}, false} : ShapeRule{{along, across}, false};
    }
    if (is_call(expr, "LINEST") || is_call(expr, "LOGEST")) {
        if (args.size() < 2) return {{1, 2}, false};
        const Shape x = shape_of(args[1], cells, collected_count(args[1], cells));
        const uint64_t cols = sat_add(x.cols, 1);
        uint64_t rows = 1;
        if (args.size() >= 4) {
            if (auto v = evaluate(args[3], cells); v && is_truthy(*v)) rows = 5;
        }
        return {{rows, cols}, false};
    }
    if (is_call(expr, "TREND") || is_call(expr, "GROWTH")) {
        if (args.size() < 3) return {{1, 1}, false};
        return {shape_of(args[2], cells, collected_count(args[2], cells)), false};
    }
    return one_row;
}

Result<uint32_t> dimension_rule(const FormulaExpr& arg, const CellSource& cells) {
    auto v = evaluate(arg, cells);
    if (!v) return fail(std::move(v.error()));
    auto d = to_float(*v);
    if (!d) return fail(std::move(d.error()));
    const double x = *d;
    if (!std::isfinite(x) || x <= 0 || std::trunc(x) != x) return fail("SEQUENCE dimensions must be positive integers");
    if (x > 4294967295.0) return fail("SEQUENCE dimension is too large");
    return static_cast<uint32_t>(x);
}

uint32_t sat_u32_count(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

}  // namespace

Shape array_shape_for_expr(const FormulaExpr& expr, const CellSource& cells, uint64_t n) { return shape_of(expr, cells, n); }

Result<std::optional<Dimensions>> formula_array_dimensions(const FormulaExpr& expr, const CellSource& cells) {
    // TRANSPOSE(TRANSPOSE(...)) is unwound in a loop: each level swaps rows and columns.
    const FormulaExpr* e = &expr;
    bool swapped = false;
    while (is_call(*e, "TRANSPOSE") && e->children.size() == 1) {
        e = &e->children[0];
        swapped = !swapped;
    }
    std::optional<Dimensions> dims;
    if (e->kind == ExprKind::CellRef) {
        dims = Dimensions{1, 1};
    } else if (e->kind == ExprKind::RangeRef) {
        // The reference's own size: a whole column is 1,048,576 rows here (ROWS(A:A)), even
        // though evaluation reads it only up to its last stored row.
        const CellBlock b = CellBlock::spanning(e->start.row, e->start.col, e->end.row, e->end.col);
        dims = Dimensions{sat_u32_count(b.rows()), sat_u32_count(b.cols())};
    } else if (e->kind == ExprKind::Array && e->array_cols > 0) {
        dims = Dimensions{sat_u32_count(e->children.size() / e->array_cols), e->array_cols};
    } else if (is_call(*e, "SEQUENCE")) {
        const auto args = e->args();
        if (args.empty() || args.size() > 4) return fail("SEQUENCE requires 1 to 4 arguments");
        auto rows = dimension_rule(args[0], cells);
        if (!rows) return fail(std::move(rows.error()));
        uint32_t cols = 1;
        if (args.size() >= 2) {
            auto c = dimension_rule(args[1], cells);
            if (!c) return fail(std::move(c.error()));
            cols = *c;
        }
        dims = Dimensions{*rows, cols};
    }
    if (dims && swapped) std::swap(dims->rows, dims->cols);
    return dims;
}

Result<Shape> expression_shape(const FormulaExpr& expr, const CellSource& cells) {
    if (expr.kind == ExprKind::RangeRef) return range_shape(expr, cells);
    if (expr.kind == ExprKind::Array && expr.array_cols > 0)
        return Shape{expr.children.size() / expr.array_cols, expr.array_cols};
    auto values = collect_values(expr, cells);
    if (!values) return fail(std::move(values.error()));
    return Shape{values->size(), 1};
}

}  // namespace korvane::formula::eval
