// LET, LAMBDA and ISOMITTED, as the dispatcher calls them.
#include "formula/eval/scopes.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

void install_scope_functions(eval::FunctionRegistry& registry) {
    using eval::CellSource;
    using eval::FormulaExpr;
    registry.add("LET", [](std::string_view, std::span<const FormulaExpr> args, const CellSource& cells) {
        return eval::func_let(args, cells);
    });
    registry.add("LAMBDA", [](std::string_view, std::span<const FormulaExpr>, const CellSource&) { return eval::func_lambda(); });
    registry.add("ISOMITTED", [](std::string_view, std::span<const FormulaExpr> args, const CellSource&) {
        return eval::func_isomitted(args);
    });
}

}  // namespace korvane::formula::functions
