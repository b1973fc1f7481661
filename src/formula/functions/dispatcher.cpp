// The worksheet-function dispatcher: a call's upper-cased name to the installed row of its
// family, the argument count tested against the row, then the implementation. Per-thread
// stand-ins (ScopedFunctionOverride) replace a row's implementation and take any count.
#include <vector>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/eval/intersection.hpp"
#include "formula/eval/range_span.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/elementwise.hpp"
#include "formula/functions/reference_arrays.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::eval {

namespace {

struct Override {
    int index;
    FunctionImpl fn;
};
thread_local std::vector<Override> t_overrides;

}  // namespace

bool is_unavailable_service(std::string_view name) noexcept {
    const functions::FunctionRegistry& registry = functions::builtin_functions();
    const functions::FunctionSpec* row = registry.row_at(registry.names().index(name));
    return row != nullptr && row->has(functions::kUnavailable);
}

Lifted lift_rule(int function_idx) noexcept { return functions::builtin_functions().lift_at(function_idx); }

ScopedFunctionOverride::ScopedFunctionOverride(std::string_view name, FunctionImpl fn) : depth_(t_overrides.size()) {
    const int idx = function_index(name);
    if (idx < 0 || is_unavailable_service(name) || fn == nullptr)
        throw InternalFailure("cannot override worksheet function " + std::string(name));
    t_overrides.push_back({idx, fn});
}

ScopedFunctionOverride::~ScopedFunctionOverride() {
    if (t_overrides.size() > depth_) t_overrides.resize(depth_);
}

namespace {

// The call after its name is known and its range operators resolved: a stand-in, else the
// installed row (count, reference arrays, element-wise lifting, the implementation).
Result<Variant> dispatch(int idx, std::string_view name, std::span<const FormulaExpr> args, const CellSource& cells) {
    // Stand-ins are never put behind the names that always give #N/A.
    for (size_t i = t_overrides.size(); i-- > 0;) {
        if (t_overrides[i].index == idx) return t_overrides[i].fn(name, args, cells);
    }
    const functions::FunctionSpec* spec = functions::builtin_functions().row_at(idx);
    // A known name is installed; the services outside the workbook give #N/A, whatever their
    // arguments.
    if (spec == nullptr) return Variant::error(types::ExcelError::Name);
    if (spec->has(functions::kUnavailable)) return Variant::error(types::ExcelError::NA);
    if (!functions::count_fits(*spec, args.size())) return fail(functions::count_message(*spec));
    KV_ASSIGN(over_references, functions::call_over_reference_arrays(name, spec->impl, args, cells));
    if (over_references.result) return finite_or_num(std::move(*over_references.result));
    if (!over_references.args.empty()) args = over_references.args;
    // A result that no cell can hold (an overflow, an undefined value) is #NUM!, as spreadsheets
    // give it, so the functions and operators around the call see the error.
    Result<Variant> result = lifts_over_arrays(spec->facts.lift, args)
                                 ? call_elementwise(name, spec->impl, spec->facts.lift, args, cells)
                                 : spec->impl(name, args, cells);
    if (result) *result = finite_or_num(std::move(*result));
    return result;
}

// Whether reading an argument as one value can differ from reading it as an array: it holds a
// range, an operator or a call (a literal or a single cell reads the same either way).
bool read_as_value(const FormulaExpr& arg) noexcept {
    switch (arg.kind) {
        case ast::ExprKind::Number:
        case ast::ExprKind::Text:
        case ast::ExprKind::Bool:
        case ast::ExprKind::EmptyArg:
        case ast::ExprKind::CellRef:
        case ast::ExprKind::Error:
        case ast::ExprKind::Value:
        case ast::ExprKind::Array: return false;
        default: return true;
    }
}

// A call inside a legacy formula, where ranges in places that take one value are intersected:
// a function of single values keeps that for its arguments, a function that reads ranges or
// arrays reads its arguments whole, and one that does both (COUNTIF's criteria, the value MATCH
// seeks) has its single-value arguments read first, as values, then reads the rest whole.
Result<Variant> dispatch_in_legacy_formula(int idx, std::string_view name, std::span<const FormulaExpr> args,
                                           const CellSource& cells) {
    const ValueArguments kind = value_arguments(idx);
    if (kind == ValueArguments::All) return dispatch(idx, name, args, cells);
    std::vector<FormulaExpr> valued;
    if (kind == ValueArguments::Lifted) {
        const Lifted rule = lift_rule(idx);
        for (size_t i = 0; i < args.size(); ++i) {
            if (!is_lifted(rule, i) || !read_as_value(args[i])) continue;
            // A failure is left to the function, which meets it where it reads the argument.
            auto v = operand_value(args[i], cells);
            if (!v) continue;
            if (valued.empty())
                for (const FormulaExpr& a : args) valued.push_back(a.clone());
            valued[i] = FormulaExpr::make_value(std::move(*v));
        }
    }
    ArrayArgumentsScope arrays;
    return dispatch(idx, name, valued.empty() ? args : std::span<const FormulaExpr>(valued), cells);
}

}  // namespace

Result<Variant> eval_func(std::string_view name, std::span<const FormulaExpr> args, const CellSource& cells) {
    const int idx = function_index(name);
    if (idx < 0) {
        // The areas of a run of sheets or of a union where no function reads them as a list of cells.
        if (name == ast::kSheetRunAreas || name == ast::kReferenceUnion) return Variant::error(types::ExcelError::Value);
        return Variant::error(types::ExcelError::Name);
    }
    // A range operator between computed references reaches the function as the range it denotes.
    KV_ASSIGN(resolved, resolve_range_span_args(args, cells));
    if (resolved) return eval_func(name, *resolved, cells);
    if (intersecting()) return dispatch_in_legacy_formula(idx, name, args, cells);
    return dispatch(idx, name, args, cells);
}

}  // namespace korvane::formula::eval
