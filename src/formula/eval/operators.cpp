#include "formula/eval/operators.hpp"

#include "formula/eval/collect.hpp"
#include "formula/eval/evaluator.hpp"
#include "formula/eval/scopes.hpp"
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

// Whether evaluating the node pushes no LET or LAMBDA scope: a literal, a reference, a bound
// name. A value read in place before such a node is evaluated stays where it is.
bool pushes_no_scope(const FormulaExpr& e) {
    switch (e.kind) {
        case ExprKind::Number:
        case ExprKind::Text:
        case ExprKind::Bool:
        case ExprKind::EmptyArg:
        case ExprKind::CellRef:
        case ExprKind::RangeRef:
        case ExprKind::Error:
        case ExprKind::Value: return true;
        case ExprKind::Call: return e.is_bare_name() && bound_value(e.name()) != nullptr;
        default: return false;
    }
}

// An operand's value: read where it is kept when it is a name or a cell (a text operand is not
// copied), else evaluated into `owned`. For "&", a text literal is kept as its text.
struct Operand {
    Variant owned;
    const Variant* value = nullptr;
    const std::string* literal = nullptr;

    Status read(const FormulaExpr& e, const CellSource& cells, bool in_place, bool literal_text) {
        if (literal_text && (literal = literal_text_of(e))) return {};
        if (in_place && (value = stored_value_of(e, cells))) return {};
        auto v = operand_value(e, cells);
        if (!v) return fail(std::move(v.error()));
        owned = std::move(*v);
        value = &owned;
        return {};
    }
    // The operand as a value (a literal text becomes one).
    const Variant& get() {
        if (literal) {
            owned = Variant::str(*literal);
            value = &owned;
            literal = nullptr;
        }
        return *value;
    }
    bool is_plain_scalar() const noexcept {
        return literal || !(value->is_error() || value->is_array() || value->is_vba_array());
    }
    // The operand as "&" writes it (append_concat_text).
    void append_text(std::string& out) const {
        if (literal) out += *literal;
        else append_concat_text(out, *value);
    }
};

// The value an element takes when its operation fails: the worksheet error the failure
// carries, else #VALUE! (a text that is no number, "a"*2). The failure stays with that element,
// as in {1,"a",3}*2 = {2,#VALUE!,6}; the other elements keep their results.
Variant element_error(const Failure& f) {
    if (f.is(FailureCode::Worksheet) && f.detail >= 0 && f.detail < types::kExcelErrorCount)
        return Variant::error(static_cast<ExcelError>(f.detail));
    return Variant::error(ExcelError::Value);
}

}  // namespace

Result<Variant> eval_binop(BinOp op, const FormulaExpr& left, const FormulaExpr& right, const CellSource& cells) {
    // The left operand is read in place only when evaluating the right one cannot move it.
    const bool concat = op == BinOp::Concat;
    Operand l, r;
    KV_TRY(l.read(left, cells, pushes_no_scope(right), concat));
    KV_TRY(r.read(right, cells, true, concat));
    // The common "&" of two single values builds its text straight from the operands.
    if (concat && l.is_plain_scalar() && r.is_plain_scalar()) {
        std::string s;
        l.append_text(s);
        r.append_text(s);
        return Variant::str(std::move(s));
    }
    const Variant& lv = l.get();
    const Variant& rv = r.get();
    if (lv.is_error()) return lv;
    if (rv.is_error()) return rv;
    const VariantList* la = elements_of(lv);
    const VariantList* ra = elements_of(rv);
    if (!la && !ra) return eval_scalar_binop(op, lv, rv);

    // Each array operand brings its own rows and columns; a single value is 1 x 1.
    const Shape ls = value_shape(lv), rs = value_shape(rv);
    if (!ls.holds(la ? la->size() : 1) || !rs.holds(ra ? ra->size() : 1)) return Variant::error(ExcelError::Value);
    // An empty array combines with a single value only.
    if (la && ra && la->empty() != ra->empty()) return Variant::error(ExcelError::Value);
    const uint64_t R = broadcast_extent(ls.rows, rs.rows);
    const uint64_t C = broadcast_extent(ls.cols, rs.cols);
    // One row against one column multiplies the sizes; the result is bounded like a VBA array
    // rather than left to exhaust memory.
    if (C != 0 && R > kMaxBroadcastElements / C)
        return fail("Array result too large (" + std::to_string(R) + " x " + std::to_string(C) +
                    " elements); maximum is 10,000,000");
    VariantList out;
    out.reserve(static_cast<size_t>(R * C));
    for (uint64_t i = 0; i < R; ++i) {
        for (uint64_t j = 0; j < C; ++j) {
            const Variant* a = broadcast_at(lv, la, ls, i, j);
            const Variant* b = broadcast_at(rv, ra, rs, i, j);
            if (!a || !b) {
                out.push_back(Variant::error(ExcelError::NA));
                continue;
            }
            auto e = eval_scalar_binop(op, *a, *b);
            out.push_back(e ? std::move(*e) : element_error(e.error()));
        }
    }
    return Variant::array(std::move(out), R, C);
}

namespace {

// The shape of a condition made of two lists of lengths L and R (equal, or one of them 1):
// that of the longer list, the left one when both have the same length.
Shape combined_shape(uint64_t L, const Shape& ls, uint64_t R, const Shape& rs) {
    if (L == R || R == 1) return ls.holds(L) ? ls : Shape{1, L};
    return rs.holds(R) ? rs : Shape{1, R};
}

}  // namespace

Result<BoolArray> eval_as_bool_array_shaped(const FormulaExpr& expr, const CellSource& cells) {
    BoolArray out;
    if (expr.kind == ExprKind::RangeRef) {
        KV_ASSIGN(values, collect_shaped(expr, cells, false));
        out.values.reserve(values.values.size());
        for (const Variant& v : values.values) out.values.push_back(is_truthy(v));
        out.shape = values.shape();
        return out;
    }
    if (expr.kind == ExprKind::Binary) {
        const auto op = static_cast<BinOp>(expr.op);
        if (op == BinOp::Add || op == BinOp::Mul) {
            KV_ASSIGN(l, eval_as_bool_array_shaped(expr.left(), cells));
            KV_ASSIGN(r, eval_as_bool_array_shaped(expr.right(), cells));
            const size_t L = l.values.size(), Rn = r.values.size();
            if (!(L == 1 || Rn == 1 || L == Rn)) return fail("composite FILTER conditions must have equal length");
            const size_t n = std::max(L, Rn);
            out.values.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                const bool a = l.values[L == 1 ? 0 : i], b = r.values[Rn == 1 ? 0 : i];
                out.values.push_back(op == BinOp::Add ? (a || b) : (a && b));
            }
            out.shape = combined_shape(L, l.shape, Rn, r.shape);
            return out;
        }
        KV_ASSIGN(lf, collect_shaped(expr.left(), cells));
        KV_ASSIGN(rf, collect_shaped(expr.right(), cells));
        const size_t L = lf.values.size(), Rn = rf.values.size();
        if (L <= 1 && Rn <= 1) {
            KV_ASSIGN(v, evaluate(expr, cells));
            out.values.push_back(is_truthy(v));
            return out;
        }
        if (!(L == 1 || Rn == 1 || L == Rn)) return fail("array comparison operands must have equal length");
        const size_t n = std::max(L, Rn);
        out.values.reserve(n);
        // Operators without an element rule of their own (-, /, &) test the left element's truth.
        for (size_t i = 0; i < n; ++i)
            out.values.push_back(compare_element(op, lf.values[L == 1 ? 0 : i], rf.values[Rn == 1 ? 0 : i]));
        out.shape = combined_shape(L, lf.shape(), Rn, rf.shape());
        return out;
    }
    KV_ASSIGN(v, evaluate(expr, cells));
    if (v.is_array()) {
        out.values.reserve(v.as_array().size());
        for (const Variant& e : v.as_array()) out.values.push_back(is_truthy(e));
        out.shape = value_shape(v);
    } else {
        out.values.push_back(is_truthy(v));
    }
    return out;
}

Result<std::vector<bool>> eval_as_bool_array(const FormulaExpr& expr, const CellSource& cells) {
    KV_ASSIGN(b, eval_as_bool_array_shaped(expr, cells));
    return std::move(b.values);
}

Status ensure_same_shape(uint64_t rows, uint64_t cols, const FormulaExpr& expr, const CellSource& cells) {
    KV_ASSIGN(s, expression_shape(expr, cells));
    if (s.rows != rows || s.cols != cols) return fail("AVERAGEIFS: ranges must have the same shape");
    return {};
}

}  // namespace korvane::formula::eval
