#include "formula/eval/evaluator.hpp"

#include <cmath>
#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/eval_depth.hpp"
#include "formula/eval/intersection.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/eval/value_rules.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

namespace {

using ast::ExprKind;

// Bound on nested evaluate calls. A parsed tree is at most 257 levels deep, so real formulas
// stay far below it; it only keeps a hand-built or rewritten tree from exhausting the native
// stack.
constexpr uint32_t kMaxEvalDepth = 1024;

Result<Variant> negate(Variant v) {
    switch (v.tag()) {
        case types::Tag::Integer: return Variant::integer(wrap_sub(0, v.as_integer()));
        case types::Tag::Float:
            // -0.0 stays a Float: negating keeps the value's kind.
            if (!std::isfinite(v.as_float())) return Variant::error(ExcelError::Num);
            return Variant::float_(-v.as_float());
        case types::Tag::Array:
        case types::Tag::VbaArray: {
            const VariantList& items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
            VariantList out;
            out.reserve(items.size());
            for (const Variant& e : items) {
                if (e.is_error()) {
                    out.push_back(e);
                    continue;
                }
                auto d = to_float_opt(e);
                out.push_back(d ? arithmetic_value(-*d) : Variant::error(ExcelError::Value));
            }
            return array_like(std::move(out), v);
        }
        case types::Tag::Error: return v;
        default: {
            // As spreadsheets negate a single value: TRUE is 1, a numeric text (a date or a
            // time written as text too) its number, an empty cell 0; a value that is no number
            // is #VALUE!.
            auto d = to_float_opt(v);
            return d ? arithmetic_value(-*d) : Variant::error(ExcelError::Value);
        }
    }
}

// x% is x / 100 under the rules of "/", element by element over an array (an element that is
// not a number becomes #VALUE!, errors stay).
Result<Variant> percent(Variant v) {
    static const Variant hundred = Variant::integer(100);
    if (v.is_array() || v.is_vba_array()) {
        const VariantList& items = v.is_array() ? v.as_array() : v.as_vba_array().elements;
        VariantList out;
        out.reserve(items.size());
        for (const Variant& e : items) {
            if (e.is_error()) {
                out.push_back(e);
                continue;
            }
            auto r = eval_scalar_binop(BinOp::Div, e, hundred);
            out.push_back(r ? std::move(*r) : Variant::error(ExcelError::Value));
        }
        return array_like(std::move(out), v);
    }
    return eval_scalar_binop(BinOp::Div, v, hundred);
}

}  // namespace

Variant cell_val(const CellSource& cells, uint32_t row, uint32_t col) { return cells.value_copy(row, col); }

const Variant* stored_value_of(const FormulaExpr& expr, const CellSource& cells) {
    static const Variant empty;
    // evaluate refuses these before it looks at the node.
    if (expr.has_sheet_ref || depth::current() >= kMaxEvalDepth) return nullptr;
    if (expr.kind == ExprKind::CellRef) {
        const Variant* v = cells.value_at(expr.start.row, expr.start.col);
        return v ? v : &empty;
    }
    if (expr.is_bare_name()) return bound_value(expr.name());
    return nullptr;
}

const std::string* literal_text_of(const FormulaExpr& expr) {
    if (expr.kind != ExprKind::Text || expr.has_sheet_ref || depth::current() >= kMaxEvalDepth) return nullptr;
    return &expr.text;
}

bool references_another_sheet(const FormulaExpr& expr) {
    std::vector<const FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->is_ref() || e->kind == ExprKind::SheetRunRef) {
            if (e->sheet) return true;
            continue;
        }
        for (const FormulaExpr& c : e->children) stack.push_back(&c);
    }
    return false;
}

Result<Variant> operand_value(const FormulaExpr& expr, const CellSource& cells) {
    if (expr.kind == ExprKind::RangeSpan && !expr.has_sheet_ref) {
        KV_ASSIGN(range, resolve_range_span(expr, cells));
        return operand_value(range, cells);
    }
    if (expr.kind != ExprKind::RangeRef || expr.has_sheet_ref) return evaluate(expr, cells);
    if (intersecting()) return intersect_range(expr, cells);
    KV_ASSIGN(shaped, collect_shaped(expr, cells, false));
    return Variant::array(std::move(shaped.values), shaped.rows, shaped.cols);
}

Result<Variant> evaluate_formula(const FormulaExpr& root, const CellSource& cells, types::FormulaKind kind) {
    if (kind == types::FormulaKind::Legacy) {
        IntersectionScope scope;
        KV_ASSIGN(v, evaluate(root, cells));
        return first_element(std::move(v));
    }
    return root.kind == ExprKind::RangeRef || root.kind == ExprKind::RangeSpan ? operand_value(root, cells)
                                                                                : evaluate(root, cells);
}

Result<Variant> evaluate(const FormulaExpr& expr, const CellMap& cells) {
    CellMapSource source(cells);
    return evaluate(expr, source);
}

Result<Variant> evaluate(const FormulaExpr& expr, const CellSource& cells) {
    // The factories of the tree keep has_sheet_ref current for every subtree, which makes this
    // check constant-time on each of the nested calls.
    if (expr.has_sheet_ref) return fail("cross-sheet formula evaluation requires a workbook context");
    if (depth::current() >= kMaxEvalDepth) return fail("Formula is nested too deeply to evaluate");
    depth::Frame frame;
    switch (expr.kind) {
        case ExprKind::Number: return number_value(expr.number);
        case ExprKind::Text: return Variant::str(expr.text);
        case ExprKind::Bool: return Variant::boolean(expr.bool_value);
        case ExprKind::EmptyArg: return Variant();
        case ExprKind::CellRef: return cells.value_copy(expr.start.row, expr.start.col);
        case ExprKind::RangeRef:
            if (intersecting()) return intersect_range(expr, cells);
            return fail("Range cannot be used as a scalar value");
        case ExprKind::Error:
            // The error values (#SPILL! and #CALC! among them); #GETTING_DATA has no error value
            // here and reads as its text, as the cell reader reads it.
            if (auto e = types::error_from_str(expr.text)) return Variant::error(*e);
            return Variant::str(expr.text);
        case ExprKind::Value:
            if (!expr.value) throw InternalFailure("evaluate: a value node without its value");
            return *expr.value;
        case ExprKind::Binary: return eval_binop(static_cast<BinOp>(expr.op), expr.left(), expr.right(), cells);
        case ExprKind::Neg: {
            KV_ASSIGN(v, operand_value(expr.operand(), cells));
            return negate(std::move(v));
        }
        case ExprKind::Percent: {
            KV_ASSIGN(v, operand_value(expr.operand(), cells));
            return percent(std::move(v));
        }
        case ExprKind::Array: {
            VariantList items;
            items.reserve(expr.children.size());
            for (const FormulaExpr& element : expr.children) {
                KV_ASSIGN(v, evaluate(element, cells));
                items.push_back(std::move(v));
            }
            // The parser makes whole rows of array_cols elements.
            const uint64_t cols = expr.array_cols == 0 ? items.size() : expr.array_cols;
            const uint64_t rows = cols == 0 ? 0 : items.size() / cols;
            if (rows * cols != items.size()) throw InternalFailure("evaluate: an array constant with a partial row");
            return Variant::array(std::move(items), rows, cols);
        }
        case ExprKind::Call:
            // A name LET bound to a LAMBDA is called with the arguments written after it; written
            // alone, a LAMBDA without parameters is called too.
            if (const FormulaExpr* lambda = bound_lambda(expr.name()))
                if (!expr.children.empty() || lambda->children.size() == 1) return call_bound_lambda(*lambda, expr.children, cells);
            if (expr.children.empty()) {
                if (auto bound = lookup_binding(expr.name())) return std::move(*bound);
            }
            return eval_func(expr.name(), expr.children, cells);
        case ExprKind::LambdaCall: return evaluate_lambda_call(expr, cells);
        case ExprKind::SheetRunRef:
            // Always carries a prefix: refused above; the workbook's recalculation expands it.
            return fail("cross-sheet formula evaluation requires a workbook context");
        case ExprKind::RangeSpan: {
            // As the range it denotes: a range used as a value fails, an error stays a value.
            KV_ASSIGN(range, resolve_range_span(expr, cells));
            return evaluate(range, cells);
        }
    }
    throw InternalFailure("evaluate: unknown node kind");
}

}  // namespace korvane::formula::eval
