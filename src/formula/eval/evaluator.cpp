#include "formula/eval/evaluator.hpp"

#include <vector>

#include "base/numtext.hpp"
#include "formula/eval/eval_memo.hpp"
#include "formula/eval/function_names.hpp"
#include "formula/eval/operators.hpp"
#include "formula/eval/scopes.hpp"
#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"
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
        case types::Tag::Float: return Variant::float_(-v.as_float());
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
                out.push_back(d ? number_value(-*d) : Variant::error(ExcelError::Value));
            }
            return Variant::array(std::move(out));
        }
        default: return fail("Unary minus on non-numeric value: " + v.to_string());
    }
}

struct Override {
    int index;
    FunctionImpl fn;
};
thread_local std::vector<Override> t_overrides;

constexpr std::string_view kUnavailable[] = {
    "CALL",    "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY", "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT",
    "CUBEVALUE", "IMAGE",       "REGISTER.ID", "RTD",               "STOCKHISTORY",     "WEBSERVICE",
};

}  // namespace

bool is_unavailable_service(std::string_view name) noexcept {
    for (std::string_view n : kUnavailable)
        if (n == name) return true;
    return false;
}

Variant cell_val(const CellSource& cells, uint32_t row, uint32_t col) { return cells.value_copy(row, col); }

bool references_another_sheet(const FormulaExpr& expr) {
    std::vector<const FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->is_ref()) {
            if (e->sheet) return true;
            continue;
        }
        for (const FormulaExpr& c : e->children) stack.push_back(&c);
    }
    return false;
}

Result<Variant> evaluate(const FormulaExpr& expr, const CellMap& cells) {
    CellMapSource source(cells);
    return evaluate(expr, source);
}

Result<Variant> evaluate(const FormulaExpr& expr, const CellSource& cells) {
    // The factories of the tree keep has_sheet_ref current for every subtree, which makes this
    // check constant-time on each of the nested calls.
    if (expr.has_sheet_ref) return fail("cross-sheet formula evaluation requires a workbook context");
    if (memo::depth() >= kMaxEvalDepth) return fail("Formula is nested too deeply to evaluate");
    memo::EvalFrame frame;
    switch (expr.kind) {
        case ExprKind::Number: return number_value(expr.number);
        case ExprKind::Text: return Variant::str(expr.text);
        case ExprKind::Bool: return Variant::boolean(expr.bool_value);
        case ExprKind::EmptyArg: return Variant();
        case ExprKind::CellRef: return cells.value_copy(expr.start.row, expr.start.col);
        case ExprKind::RangeRef: return fail("Range cannot be used as a scalar value");
        case ExprKind::Call:
            if (expr.children.empty()) {
                if (auto bound = lookup_binding(expr.name())) return std::move(*bound);
            }
            break;
        default: break;
    }
    Result<Variant> result;
    switch (expr.kind) {
        case ExprKind::Binary: result = eval_binop(static_cast<BinOp>(expr.op), expr.left(), expr.right(), cells); break;
        case ExprKind::Neg: {
            result = evaluate(expr.operand(), cells);
            if (result) result = negate(std::move(*result));
            break;
        }
        case ExprKind::Call: result = eval_func(expr.name(), expr.children, cells); break;
        case ExprKind::LambdaCall: result = evaluate_lambda_call(expr, cells); break;
        default: throw InternalFailure("evaluate: unknown node kind");
    }
    // Remembered for the shape rules, which would otherwise collect this node again.
    memo::record_count(&expr, cells, result ? memo::flattened_count(*result) : 0);
    return result;
}

static_assert(sizeof(FunctionRegistry) == kFunctionNameCount * sizeof(FunctionImpl), "one slot per known name");

FunctionRegistry::FunctionRegistry() {
    for (auto& f : impls_) f = nullptr;
}

void FunctionRegistry::add(std::string_view name, FunctionImpl fn) {
    int idx = function_index(name);
    if (idx < 0) throw InternalFailure("installing an unknown worksheet function: " + std::string(name));
    if (is_unavailable_service(name)) throw InternalFailure("installing a function that always gives #N/A: " + std::string(name));
    if (impls_[idx] != nullptr) throw InternalFailure("worksheet function installed twice: " + std::string(name));
    if (fn == nullptr) throw InternalFailure("installing a null worksheet function: " + std::string(name));
    impls_[idx] = fn;
}

FunctionImpl FunctionRegistry::find(std::string_view name) const noexcept {
    int idx = function_index(name);
    return idx < 0 ? nullptr : impls_[idx];
}

FunctionImpl FunctionRegistry::at(int index) const noexcept {
    return index < 0 || index >= static_cast<int>(kFunctionNameCount) ? nullptr : impls_[index];
}

const FunctionRegistry& builtin_functions() {
    static const FunctionRegistry registry = [] {
        FunctionRegistry r;
        functions::install_builtin_functions(r);
        return r;
    }();
    return registry;
}

ScopedFunctionOverride::ScopedFunctionOverride(std::string_view name, FunctionImpl fn) : depth_(t_overrides.size()) {
    const int idx = function_index(name);
    if (idx < 0 || is_unavailable_service(name) || fn == nullptr)
        throw InternalFailure("cannot override worksheet function " + std::string(name));
    t_overrides.push_back({idx, fn});
}

ScopedFunctionOverride::~ScopedFunctionOverride() {
    if (t_overrides.size() > depth_) t_overrides.resize(depth_);
}

Result<Variant> eval_func(std::string_view name, std::span<const FormulaExpr> args, const CellSource& cells) {
    const int idx = function_index(name);
    if (idx < 0) return Variant::error(ExcelError::Name);
    if (is_unavailable_service(name)) return Variant::error(ExcelError::NA);
    FunctionImpl fn = builtin_functions().at(idx);
    for (size_t i = t_overrides.size(); i-- > 0;) {
        if (t_overrides[i].index == idx) {
            fn = t_overrides[i].fn;
            break;
        }
    }
    // A known name whose family is not part of this build answers like an unknown one, never
    // with a made-up value.
    if (fn == nullptr) return Variant::error(ExcelError::Name);
    return fn(name, args, cells);
}

}  // namespace korvane::formula::eval
