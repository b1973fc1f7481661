// LET and LAMBDA: the per-thread stack of name scopes that the evaluator consults for a name
// written without arguments. Scoping is dynamic (a body sees every scope on the stack,
// innermost first). A LAMBDA is never a value: it is applied where it is written, or bound by
// LET to a name that is then called (LET(f, LAMBDA(x, x*2), f(21))) or handed to MAP, BYROW and
// the other helpers (LET(f, LAMBDA(r, SUM(r)), BYROW(A1:B3, f))).
//
// The stack is one flat list of bindings plus the start of each scope; a scope is pushed and
// popped by a guard, so it is gone on every path out of LET or a LAMBDA call. Names are views
// of the syntax tree being evaluated, which outlives the scope.
#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;
using types::Variant;

// What a scope binds a name to: a value, a value kept elsewhere, or a LAMBDA parameter given
// no argument (read as Empty; ISOMITTED reports TRUE).
//
// A borrowed value is read where it lives (a cell of the source, an element of a list its
// caller keeps), so binding it copies nothing; its owner keeps it unchanged for the whole
// scope. Evaluation never modifies the cells it reads, so a cell's stored value qualifies.
//
// A name LET binds to a LAMBDA keeps the LAMBDA's node (a part of the tree being evaluated, which
// outlives the scope); its value is what the LAMBDA evaluates to.
struct BindingValue {
    bool omitted = false;
    Variant value;
    const Variant* borrowed = nullptr;
    const FormulaExpr* lambda = nullptr;

    static BindingValue of(Variant v) { return BindingValue{false, std::move(v), nullptr, nullptr}; }
    static BindingValue of_borrowed(const Variant& v) { return BindingValue{false, Variant(), &v, nullptr}; }
    static BindingValue missing() { return BindingValue{true, Variant(), nullptr, nullptr}; }
    static BindingValue of_lambda(const FormulaExpr& node, Variant v) {
        return BindingValue{false, std::move(v), nullptr, &node};
    }
    // The bound value (Empty for an omitted parameter).
    const Variant& get() const noexcept { return borrowed ? *borrowed : value; }
};

struct Binding {
    std::string_view name;
    BindingValue value;
};

// Pushes one scope for its lifetime. Within a scope a later binding of the same name wins.
// The names must outlive the guard.
class ScopeGuard {
public:
    ScopeGuard();  // an empty scope, filled with bind()
    explicit ScopeGuard(std::span<Binding> bindings);  // moves the bindings in
    // Adds a binding to this scope, which must be the innermost one.
    void bind(std::string_view name, BindingValue&& value);
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    size_t depth_;
};

// A copy of the innermost binding of the name (Empty for an omitted parameter), or nothing.
std::optional<Variant> lookup_binding(std::string_view name);
// The innermost binding's value where the scope keeps it (an omitted parameter reads as Empty),
// or nullptr (also for a LAMBDA without parameters, which the evaluator calls); for readers that
// would only look at a copy. Valid until a scope is pushed or popped.
const Variant* bound_value(std::string_view name);
// Whether the innermost scope binding the name binds it as omitted.
bool binding_is_omitted(std::string_view name);
// The LAMBDA node the innermost binding of the name holds, or nullptr (no binding, or one of a
// value). Costs nothing while no scope binds a LAMBDA.
const FormulaExpr* bound_lambda(std::string_view name);
// Number of scopes on this thread's stack (0 between top-level evaluations).
size_t binding_depth() noexcept;
// Whether any binding of this thread holds an array: while none does, no bare name can give
// one, and a caller that only asks that spares itself the lookup.
bool any_binding_holds_array() noexcept;

struct LambdaParts {
    std::vector<std::string_view> params;  // the names bound, an optional parameter's without its mark
    size_t required = 0;                   // the parameters not marked optional
    const FormulaExpr* body = nullptr;
};
// Takes a LAMBDA call node apart (every argument but the last a parameter, the last the body):
// "expected a LAMBDA expression", "LAMBDA requires at least 1 argument", "LAMBDA: parameter
// names must be identifiers". A bare name bound to a LAMBDA stands for that LAMBDA, here and in
// the calls below.
Result<LambdaParts> extract_lambda(const FormulaExpr& node);

// Applies a LAMBDA node to positional arguments (moved in): surplus parameters are omitted;
// more arguments than parameters fail with "LAMBDA: expected at most {} args, got {}".
Result<Variant> call_lambda_bindings(const FormulaExpr& lambda, std::span<BindingValue> args, const CellSource& cells);
// The same call on a LAMBDA taken apart once by extract_lambda, for callers that apply one
// LAMBDA many times (MAP, REDUCE, ...): the node is not examined again on each call.
Result<Variant> call_lambda_parts(const LambdaParts& lambda, std::span<BindingValue> args, const CellSource& cells);

// LambdaCall node: arguments evaluated left to right (an empty argument is omitted), then the
// callee applied.
Result<Variant> evaluate_lambda_call(const FormulaExpr& node, const CellSource& cells);
// A call of a name bound to a LAMBDA (f(6, 7)): the arguments as a LambdaCall's, then the LAMBDA.
Result<Variant> call_bound_lambda(const FormulaExpr& lambda, std::span<const FormulaExpr> args, const CellSource& cells);

Result<Variant> func_let(std::span<const FormulaExpr> args, const CellSource& cells);
Result<Variant> func_lambda();
Result<Variant> func_isomitted(std::span<const FormulaExpr> args);

}  // namespace korvane::formula::eval
