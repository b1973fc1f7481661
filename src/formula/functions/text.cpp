// Text functions: T.
#include "formula/eval/evaluator.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::functions {

namespace {

using eval::CellBlock;
using eval::CellSource;
using eval::FormulaExpr;
using types::ExcelError;
using types::Variant;
using types::VariantList;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_t(std::string_view, Args args, const CellSource& cells) {
    auto v = eval::evaluate(args[0], cells);
    if (!v) return v;
    if (v->is_str()) return v;
    return Variant::str("");
}

}  // namespace

void install_text_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"T", 1, 1, func_t},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
