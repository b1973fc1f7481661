// Functions of single values over arrays: LEN(A1:A9), ABS(A1:A9-B1:B9), ISNUMBER({1,"a"}) give
// one result per element, in the shape of the arguments, as spreadsheets compute them (inside
// SUMPRODUCT, in array formulas, or spilled); so do the criteria of the conditional functions,
// the k of LARGE and its kin and RANK's number, while the ranges those functions read stay
// ranges. Which arguments a function lifts is a fact of its row (registry.hpp).
#include "formula/functions/elementwise.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/shapes.hpp"
#include "formula/workbook/failure_values.hpp"
#include "types/vba_array.hpp"

namespace korvane::formula::eval {

namespace {

using ast::ExprKind;

// Whether an argument can give an array, judged from its form alone so that nothing is
// evaluated twice: a range, an array constant, a name bound to an array, an operator over one
// of these, an element-wise function over one of these, and any other call (most functions
// can give an array: INDEX, OFFSET, IFERROR and CHOOSE pass one on). A literal or a single
// cell cannot.
bool may_be_array(const FormulaExpr& e, int depth = 0) {
    if (depth > 64) return true;
    switch (e.kind) {
        case ExprKind::RangeRef:
        case ExprKind::RangeSpan:
        case ExprKind::Array: return true;
        case ExprKind::Value: return e.value && (e.value->is_array() || e.value->is_vba_array());
        case ExprKind::LambdaCall: return true;
        case ExprKind::Binary: return may_be_array(e.left(), depth + 1) || may_be_array(e.right(), depth + 1);
        case ExprKind::Neg:
        case ExprKind::Percent: return may_be_array(e.operand(), depth + 1);
        case ExprKind::Call: {
            if (e.is_bare_name()) {
                if (!any_binding_holds_array()) return false;
                const Variant* bound = bound_value(e.name());
                return bound && (bound->is_array() || bound->is_vba_array());
            }
            const int idx = function_index(e.name());
            if (idx < 0) return true;
            const Lifted rule = lift_rule(idx);
            // A function of single values gives an array only over one; any other can.
            if (rule != Lifted::All) return true;
            return std::any_of(e.children.begin(), e.children.end(),
                               [&](const FormulaExpr& a) { return may_be_array(a, depth + 1); });
        }
        default: return false;
    }
}

const VariantList* elements_of(const Variant& v) {
    if (v.is_array()) return &v.as_array();
    if (v.is_vba_array()) return &v.as_vba_array().elements;
    return nullptr;
}

}  // namespace

bool any_may_be_array(Lifted rule, std::span<const FormulaExpr> args) {
    for (size_t i = 0; i < args.size(); ++i)
        if (is_lifted(rule, i) && may_be_array(args[i])) return true;
    return false;
}

Result<Variant> call_elementwise(std::string_view name, FunctionImpl impl, Lifted rule,
                                 std::span<const FormulaExpr> args, const CellSource& cells) {
    // Each lifted argument once, a range as the array of its cells. An argument that fails
    // leaves the call to the function as written, which meets the failure itself (the type
    // tests turn it into an error value). The others stay as written (their values here stay
    // Empty).
    std::vector<Variant> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (!is_lifted(rule, i)) continue;
        auto v = operand_value(args[i], cells);
        if (!v) return impl(name, args, cells);
        values[i] = std::move(*v);
    }
    // The result's rows and columns: the arrays broadcast as the operators combine them (a
    // single row or column stretched along the other's; of two different extents the larger,
    // #N/A past the shorter array). An empty array combines with single values only.
    uint64_t rows = 1, cols = 1;
    bool any_array = false, any_empty = false, any_filled = false;
    for (const Variant& v : values) {
        const VariantList* list = elements_of(v);
        if (!list) continue;
        const Shape s = value_shape(v);
        if (!s.holds(list->size())) return Variant::error(types::ExcelError::Value);
        (list->empty() ? any_empty : any_filled) = true;
        if (!any_array) {
            rows = s.rows;
            cols = s.cols;
            any_array = true;
            continue;
        }
        rows = broadcast_extent(rows, s.rows);
        cols = broadcast_extent(cols, s.cols);
    }
    if (any_empty && any_filled) return Variant::error(types::ExcelError::Value);
    if (any_array && cols != 0 && rows > 10'000'000 / cols)
        return fail("Array result too large (" + std::to_string(rows) + " x " + std::to_string(cols) +
                    " elements); maximum is 10,000,000");
    // The arguments as the function receives them: the ones not lifted as written, the lifted
    // ones as values (replaced at each position below).
    std::vector<FormulaExpr> nodes;
    nodes.reserve(values.size());
    for (size_t k = 0; k < args.size(); ++k)
        nodes.push_back(!is_lifted(rule, k) ? args[k]
                        : any_array         ? FormulaExpr::make_value(values[k])
                                            : FormulaExpr::make_value(std::move(values[k])));
    if (!any_array) return impl(name, nodes, cells);
    VariantList out;
    out.reserve(static_cast<size_t>(rows * cols));
    for (uint64_t i = 0; i < rows; ++i) {
        for (uint64_t j = 0; j < cols; ++j) {
            bool reached = true;
            for (size_t k = 0; k < values.size() && reached; ++k) {
                const VariantList* list = elements_of(values[k]);
                if (!is_lifted(rule, k) || !list) continue;
                const Variant* e = broadcast_at(values[k], list, value_shape(values[k]), i, j);
                if (e) nodes[k] = FormulaExpr::make_value(*e);
                reached = e != nullptr;
            }
            if (!reached) {
                out.push_back(Variant::error(types::ExcelError::NA));
                continue;
            }
            // An element the function fails on shows the error value a cell would show for
            // that call: an error element passes on its own error (ROUND over a cell holding
            // #N/A is #N/A there), an element the function refuses is #VALUE!, as an
            // operator's element is. A failure that ends the recalculation ends it here too.
            auto r = workbook::as_error_value(impl(name, nodes, cells));
            if (!r) return r;
            out.push_back(std::move(*r));
        }
    }
    return Variant::array(std::move(out), rows, cols);
}

}  // namespace korvane::formula::eval
