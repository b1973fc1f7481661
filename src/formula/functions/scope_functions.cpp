// LET, LAMBDA and ISOMITTED, as the dispatcher calls them.
#include "formula/eval/scopes.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::Variant;
using Args = std::span<const FormulaExpr>;

// Adapts the evaluator's scope functions to the one signature the registry's table takes, dropping
// the parameters each does not use, and registers them by name.
Result<Variant> func_let(std::string_view, Args args, const CellSource& cells) { return eval::func_let(args, cells); }
// Neither the arguments nor the cells are passed on, so the result cannot depend on what the call
// was given.
Result<Variant> func_lambda(std::string_view, Args, const CellSource&) { return eval::func_lambda(); }
Result<Variant> func_isomitted(std::string_view, Args args, const CellSource&) { return eval::func_isomitted(args); }

}  // namespace

void install_scope_functions(FunctionRegistry& registry) {
    // ISOMITTED takes exactly one argument; the zero minimum lets an empty list reach LET.
    static constexpr FunctionSpec kFamily[] = {
        {"LET", 0, kAnyCount, func_let, kXlfn},  // an odd count, tested by LET
        {"LAMBDA", 0, kAnyCount, func_lambda, kXlfn},
        {"ISOMITTED", 1, 1, func_isomitted, kXlfn},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
