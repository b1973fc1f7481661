#include "formula/eval/operators.hpp"

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/shapes.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

using ast::ExprKind;

namespace {

constexpr uint64_t kMaxBroadcastElements = 10'000'000;

const VariantList* elements_of(const Variant& v) {
    if (v.is_array()) return &v.as_array();
    if (v.is_vba_array()) return &v.as_vba_array().elements;
    return nullptr;
}

}  // namespace

Result<Variant> eval_binop(BinOp op, const FormulaExpr& left, const FormulaExpr& right, const CellSource& cells) {
    auto lv = evaluate(left, cells);
    if (!lv) return lv;
    auto rv = evaluate(right, cells);
    if (!rv) return rv;
    if (lv->is_error()) return std::move(*lv);
    if (rv->is_error()) return std::move(*rv);
    const VariantList* la = elements_of(*lv);
    const VariantList* ra = elements_of(*rv);
    if (!la && !ra) return eval_scalar_binop(op, *lv, *rv);

    const size_t ln = la ? la->size() : 1, rn = ra ? ra->size() : 1;
    const Shape ls = la ? array_shape_for_expr(left, cells, ln) : Shape{1, 1};
    const Shape rs = ra ? array_shape_for_expr(right, cells, rn) : Shape{1, 1};
    // The shapes are derived from the expressions; a shape that does not describe the list
    // (or would overflow) cannot be broadcast.
    auto fits = [](const Shape& s, size_t n) {
        if (s.cols == 0 || s.rows == 0) return n == 0;
        return s.rows <= UINT64_MAX / s.cols && s.rows * s.cols == n;
    };
    if (!fits(ls, ln) || !fits(rs, rn)) return Variant::error(ExcelError::Value);
    if (!(ls.rows == rs.rows || ls.rows == 1 || rs.rows == 1)) return Variant::error(ExcelError::Value);
    if (!(ls.cols == rs.cols || ls.cols == 1 || rs.cols == 1)) return Variant::error(ExcelError::Value);
    const uint64_t R = ls.rows == 1 ? rs.rows : ls.rows;
    const uint64_t C = ls.cols == 1 ? rs.cols : ls.cols;
    // One row against one column multiplies the sizes; the result is bounded like a VBA array
    // rather than left to exhaust memory.
    if (C != 0 && R > kMaxBroadcastElements / C)
        return fail("Array result too large (" + std::to_string(R) + " x " + std::to_string(C) +
                    " elements); maximum is 10,000,000");
    auto at = [](const Variant& scalar, const VariantList* list, const Shape& s, uint64_t i, uint64_t j) -> const Variant& {
        if (!list) return scalar;
        return (*list)[(s.rows == 1 ? 0 : i) * s.cols + (s.cols == 1 ? 0 : j)];
    };
    VariantList out;
    out.reserve(static_cast<size_t>(R * C));
    for (uint64_t i = 0; i < R; ++i) {
        for (uint64_t j = 0; j < C; ++j) {
            auto e = eval_scalar_binop(op, at(*lv, la, ls, i, j), at(*rv, ra, rs, i, j));
            if (!e) return e;
            out.push_back(std::move(*e));
        }
    }
    return Variant::array(std::move(out));
}

Result<std::vector<bool>> eval_as_bool_array(const FormulaExpr& expr, const CellSource& cells) {
    std::vector<bool> out;
    if (expr.kind == ExprKind::RangeRef) {
        auto values = collect_values(expr, cells);
        if (!values) return fail(std::move(values.error()));
        out.reserve(values->size());
        for (const Variant& v : *values) out.push_back(is_truthy(v));
        return out;
    }
    if (expr.kind == ExprKind::Binary) {
        const auto op = static_cast<BinOp>(expr.op);
        if (op == BinOp::Add || op == BinOp::Mul) {
            auto l = eval_as_bool_array(expr.left(), cells);
            if (!l) return l;
            auto r = eval_as_bool_array(expr.right(), cells);
            if (!r) return r;
            const size_t L = l->size(), Rn = r->size();
            if (!(L == 1 || Rn == 1 || L == Rn)) return fail("composite FILTER conditions must have equal length");
            const size_t n = std::max(L, Rn);
            out.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                const bool a = (*l)[L == 1 ? 0 : i], b = (*r)[Rn == 1 ? 0 : i];
                out.push_back(op == BinOp::Add ? (a || b) : (a && b));
            }
            return out;
        }
        auto lc = collect_values(expr.left(), cells);
        if (!lc) return fail(std::move(lc.error()));
        auto rc = collect_values(expr.right(), cells);
        if (!rc) return fail(std::move(rc.error()));
        const VariantList lf = flatten_array_vals(*lc), rf = flatten_array_vals(*rc);
        const size_t L = lf.size(), Rn = rf.size();
        if (L <= 1 && Rn <= 1) {
            auto v = evaluate(expr, cells);
            if (!v) return fail(std::move(v.error()));
            out.push_back(is_truthy(*v));
            return out;
        }
        if (!(L == 1 || Rn == 1 || L == Rn)) return fail("array comparison operands must have equal length");
        const size_t n = std::max(L, Rn);
        out.reserve(n);
        // Operators without an element rule of their own (-, /, &) test the left element's truth.
        for (size_t i = 0; i < n; ++i) out.push_back(compare_element(op, lf[L == 1 ? 0 : i], rf[Rn == 1 ? 0 : i]));
        return out;
    }
    auto v = evaluate(expr, cells);
    if (!v) return fail(std::move(v.error()));
    if (v->is_array()) {
        out.reserve(v->as_array().size());
        for (const Variant& e : v->as_array()) out.push_back(is_truthy(e));
    } else {
        out.push_back(is_truthy(*v));
    }
    return out;
}

Status ensure_same_shape(uint64_t rows, uint64_t cols, const FormulaExpr& expr, const CellSource& cells) {
    uint64_t r = 0, c = 1;
    if (expr.kind == ExprKind::RangeRef) {
        CellBlock b = CellBlock::spanning(expr.start.row, expr.start.col, expr.end.row, expr.end.col);
        if (auto read = range_block(expr, cells)) b = *read;
        r = b.rows();
        c = b.cols();
    } else {
        auto values = collect_values(expr, cells);
        if (!values) return fail(std::move(values.error()));
        r = values->size();
    }
    if (r != rows || c != cols) return fail("AVERAGEIFS: ranges must have the same shape");
    return {};
}

}  // namespace korvane::formula::eval
