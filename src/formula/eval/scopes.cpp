#include "formula/eval/scopes.hpp"

#include <array>
#include <cstring>

#include "formula/eval/evaluator.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::eval {

namespace {

// This thread's scopes: all bindings in one list, innermost last, and where each scope
// starts. Touched only for a push, a pop or a lookup, never across an evaluation.
struct BindingStack {
    std::vector<Binding> entries;
    std::vector<size_t> starts;
    size_t arrays = 0;   // entries whose value is an array
    size_t lambdas = 0;  // entries that hold a LAMBDA
};

bool holds_array(const BindingValue& b) noexcept {
    const Variant& v = b.get();
    return v.is_array() || v.is_vba_array();
}
thread_local BindingStack t_bindings;

const BindingValue* find_binding(std::string_view name) {
    const auto& entries = t_bindings.entries;
    // From the innermost binding outward; inside one scope the later binding comes first,
    // which is the one that wins.
    // Names are short: the length and the first byte settle almost every mismatch without a
    // call to compare the bytes.
    const size_t n = name.size();
    for (size_t i = entries.size(); i-- > 0;) {
        const std::string_view e = entries[i].name;
        if (e.size() == n && (n == 0 || (e[0] == name[0] && std::memcmp(e.data(), name.data(), n) == 0)))
            return &entries[i].value;
    }
    return nullptr;
}

bool is_lambda_name(std::string_view name) {
    // Only ASCII letters upper-case to the letters of LAMBDA, so ASCII folding is exact.
    return name.size() == 6 && text_eq_ascii_ci(name, "LAMBDA");
}

}  // namespace

ScopeGuard::ScopeGuard() : depth_(t_bindings.starts.size()) {
    auto& st = t_bindings;
    st.starts.push_back(st.entries.size());
}

ScopeGuard::ScopeGuard(std::span<Binding> bindings) : ScopeGuard() {
    for (Binding& b : bindings) bind(b.name, std::move(b.value));
}

void ScopeGuard::bind(std::string_view name, BindingValue&& value) {
    auto& st = t_bindings;
    if (st.starts.size() != depth_ + 1) throw InternalFailure("binding added to a scope that is not innermost");
    // Filled where it is stored: a temporary Binding would be written in pieces and read back
    // whole, which stalls on every call.
    Binding& b = st.entries.emplace_back();
    b.name = name;
    b.value.omitted = value.omitted;
    b.value.value = std::move(value.value);
    b.value.borrowed = value.borrowed;
    b.value.lambda = value.lambda;
    if (holds_array(b.value)) ++st.arrays;
    if (b.value.lambda) ++st.lambdas;
}

ScopeGuard::~ScopeGuard() {
    auto& st = t_bindings;
    if (st.starts.size() <= depth_) return;  // already unwound below this scope
    if (st.arrays != 0 || st.lambdas != 0)
        for (size_t i = st.starts[depth_]; i < st.entries.size(); ++i) {
            st.arrays -= holds_array(st.entries[i].value) ? 1 : 0;
            st.lambdas -= st.entries[i].value.lambda ? 1 : 0;
        }
    st.entries.resize(st.starts[depth_]);
    st.starts.resize(depth_);
}

std::optional<Variant> lookup_binding(std::string_view name) {
    const BindingValue* b = find_binding(name);
    if (!b) return std::nullopt;
    return b->omitted ? Variant() : b->get();
}

const Variant* bound_value(std::string_view name) {
    static const Variant empty;
    const BindingValue* b = find_binding(name);
    if (!b) return nullptr;
    // A LAMBDA without parameters, written alone, is a call of it: the evaluator makes it.
    if (b->lambda && b->lambda->children.size() == 1) return nullptr;
    return b->omitted ? &empty : &b->get();
}

bool binding_is_omitted(std::string_view name) {
    const BindingValue* b = find_binding(name);
    return b && b->omitted;
}

const FormulaExpr* bound_lambda(std::string_view name) {
    if (t_bindings.lambdas == 0) return nullptr;
    const BindingValue* b = find_binding(name);
    return b ? b->lambda : nullptr;
}

size_t binding_depth() noexcept { return t_bindings.starts.size(); }

bool any_binding_holds_array() noexcept { return t_bindings.arrays != 0; }

namespace {

// The LAMBDA a node stands for: the node itself, or the LAMBDA that a bare name is bound to
// (MAP(A1:A3, f) with f bound by LET).
const FormulaExpr& lambda_node(const FormulaExpr& node) {
    if (node.is_bare_name())
        if (const FormulaExpr* bound = bound_lambda(node.name())) return *bound;
    return node;
}

// The name a parameter binds: an optional parameter's without its mark.
std::string_view parameter_name(std::string_view written) {
    if (written.starts_with(ast::kOptionalParameterMark)) written.remove_prefix(ast::kOptionalParameterMark.size());
    return written;
}

// The parameter count of a LAMBDA node, after the checks extract_lambda names.
Result<size_t> lambda_parameter_count(const FormulaExpr& node) {
    if (node.kind != ast::ExprKind::Call || !is_lambda_name(node.name())) return fail("expected a LAMBDA expression");
    const auto args = node.args();
    // The body alone is a LAMBDA without parameters (LAMBDA(7)), which a name holds to be
    // called as seven().
    if (args.empty()) return fail("LAMBDA requires at least 1 argument");
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (!args[i].is_bare_name()) return fail("LAMBDA: parameter names must be identifiers");
    return args.size() - 1;
}

// Binds parameter i (named by name_of(i)) to argument i, surplus parameters omitted, and
// evaluates the body. The bindings go straight onto the scope stack: no per-call list.
template <class NameOf>
Result<Variant> bind_and_evaluate(size_t nparams, NameOf name_of, const FormulaExpr& body, std::span<BindingValue> args,
                                  const CellSource& cells) {
    if (args.size() > nparams)
        return fail("LAMBDA: expected at most " + std::to_string(nparams) + " args, got " + std::to_string(args.size()));
    ScopeGuard scope;
    for (size_t i = 0; i < nparams; ++i)
        scope.bind(name_of(i), i < args.size() ? std::move(args[i]) : BindingValue::missing());
    return evaluate(body, cells);
}

}  // namespace

Result<LambdaParts> extract_lambda(const FormulaExpr& written) {
    const FormulaExpr& node = lambda_node(written);
    KV_ASSIGN(nparams, lambda_parameter_count(node));
    const auto args = node.args();
    LambdaParts parts;
    parts.params.reserve(nparams);
    for (size_t i = 0; i < nparams; ++i) {
        parts.params.push_back(parameter_name(args[i].name()));
        if (!args[i].name().starts_with(ast::kOptionalParameterMark)) ++parts.required;
    }
    parts.body = &args.back();
    return parts;
}

Result<Variant> call_lambda_bindings(const FormulaExpr& written, std::span<BindingValue> args, const CellSource& cells) {
    const FormulaExpr& lambda = lambda_node(written);
    KV_ASSIGN(nparams, lambda_parameter_count(lambda));
    const auto largs = lambda.args();
    return bind_and_evaluate(nparams, [&](size_t i) { return parameter_name(largs[i].name()); }, largs.back(), args,
                             cells);
}

Result<Variant> call_lambda_parts(const LambdaParts& lambda, std::span<BindingValue> args, const CellSource& cells) {
    return bind_and_evaluate(lambda.params.size(), [&](size_t i) { return lambda.params[i]; }, *lambda.body, args, cells);
}

Result<Variant> evaluate_lambda_call(const FormulaExpr& node, const CellSource& cells) {
    return call_bound_lambda(node.callee(), node.args(), cells);
}

Result<Variant> call_bound_lambda(const FormulaExpr& lambda, std::span<const FormulaExpr> args, const CellSource& cells) {
    // A few arguments sit on the native stack; only a long list goes to the heap.
    std::array<BindingValue, 4> small;
    std::vector<BindingValue> large;
    std::span<BindingValue> values(small.data(), args.size() <= small.size() ? args.size() : 0);
    if (args.size() > small.size()) {
        large.resize(args.size());
        values = large;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const FormulaExpr& a = args[i];
        if (a.kind == ast::ExprKind::EmptyArg) {
            values[i] = BindingValue::missing();
            continue;
        }
        // A range argument is bound as the array of its cells, as an operator reads it.
        auto v = operand_value(a, cells);
        if (!v) return fail(std::move(v.error()));
        values[i] = BindingValue::of(std::move(*v));
    }
    return call_lambda_bindings(lambda, values, cells);
}

Result<Variant> func_let(std::span<const FormulaExpr> args, const CellSource& cells) {
    if (args.size() < 3 || args.size() % 2 == 0)
        return fail("LET requires an odd number of arguments: LET(name, val, ..., result)");
    // Each value sees the names bound before it in this LET (and the enclosing scopes); the
    // result sees all of them.
    ScopeGuard scope;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (!args[i].is_bare_name()) return fail("LET: name arguments must be identifiers");
        // A range is bound as the array of its cells (LET(r, A1:A9, SUM(r))), as an operator reads it.
        auto v = operand_value(args[i + 1], cells);
        if (!v) return fail(std::move(v.error()));
        // A LAMBDA, written here or bound to a name before, is bound as the LAMBDA, to be called.
        const FormulaExpr& bound = args[i + 1];
        const FormulaExpr* lambda = nullptr;
        if (bound.kind == ast::ExprKind::Call && is_lambda_name(bound.name())) lambda = &bound;
        else if (bound.is_bare_name()) lambda = bound_lambda(bound.name());
        scope.bind(args[i].name(), lambda ? BindingValue::of_lambda(*lambda, std::move(*v)) : BindingValue::of(std::move(*v)));
    }
    return operand_value(args.back(), cells);
}

Result<Variant> func_lambda() { return Variant::str("#LAMBDA"); }

Result<Variant> func_isomitted(std::span<const FormulaExpr> args) {
    if (args.size() != 1) return fail("ISOMITTED requires 1 argument");
    const FormulaExpr& a = args[0];
    if (a.kind == ast::ExprKind::EmptyArg) return Variant::boolean(true);
    if (a.is_bare_name()) return Variant::boolean(binding_is_omitted(a.name()));
    return Variant::boolean(false);
}

}  // namespace korvane::formula::eval
