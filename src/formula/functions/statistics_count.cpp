// Counting statistics: COUNTA.
#include "formula/eval/collect.hpp"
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

// Counts without building the argument's list: a range's absent cells are Empty and not
// counted, everything else as COUNTA counts collected values.
Result<Variant> func_counta(std::string_view, Args args, const CellSource& cells) {
    int64_t count = 0;
    for (const FormulaExpr& a : args) {
        auto outcome = eval::visit_values(a, cells, [&](const Variant& v) {
            if (v.is_array() || v.is_vba_array()) {
                for (const Variant& e : eval::variant_values(v)) count += e.is_empty() ? 0 : 1;
            } else if (!v.is_empty()) {
                ++count;
            }
            return true;
        });
        if (!outcome) return fail(std::move(outcome.error()));
    }
    return Variant::integer(count);
}

}  // namespace

void install_statistics_count_functions(FunctionRegistry& registry) {
    static constexpr FunctionSpec kFamily[] = {
        {"COUNTA", 0, kAnyCount, func_counta},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
