// Failures as worksheet values. A formula whose evaluation fails shows the error value a
// spreadsheet shows for that kind of failure, read from the failure's code (never its text);
// only failures that stop the work itself (a deadline, cancellation, a budget, a refused
// effect) end a recalculation instead.
#include <string_view>
#include <vector>

#include "formula/workbook/failure_values.hpp"

#include "formula/eval/value_rules.hpp"
#include "formula/functions/registry.hpp"

namespace korvane::formula::workbook {

using types::ExcelError;
using types::Variant;

bool ends_recalculation(const Failure& f) noexcept {
    switch (f.code) {
        case FailureCode::Timeout:
        case FailureCode::Canceled:
        case FailureCode::Budget:
        case FailureCode::Security:
        case FailureCode::MsgBox:
        case FailureCode::ReaderCanceled:
        case FailureCode::ReaderTimeout:
        case FailureCode::ReaderBudget: return true;
        default: return false;
    }
}

ExcelError error_value_of(const Failure& f) noexcept {
    switch (f.code) {
        case FailureCode::Worksheet:
            if (f.detail >= 0 && f.detail < types::kExcelErrorCount) return static_cast<ExcelError>(f.detail);
            return ExcelError::Value;
        case FailureCode::Spill: return ExcelError::Spill;
        case FailureCode::Resolution: return ExcelError::Ref;
        case FailureCode::UndefinedName:
        case FailureCode::UnknownProcedure: return ExcelError::Name;
        case FailureCode::Limit: return ExcelError::Num;
        default: return ExcelError::Value;
    }
}

Result<Variant> as_error_value(Result<Variant> evaluated) {
    if (evaluated || ends_recalculation(evaluated.error())) return evaluated;
    return Variant::error(error_value_of(evaluated.error()));
}

bool shows_cell_content(const ast::FormulaExpr& formula) {
    using ast::ExprKind;
    // Without native recursion: IF chains can nest as deep as the parser allows.
    std::vector<const ast::FormulaExpr*> stack{&formula};
    while (!stack.empty()) {
        const ast::FormulaExpr& e = *stack.back();
        stack.pop_back();
        if (e.kind == ExprKind::CellRef || e.kind == ExprKind::RangeRef || e.kind == ExprKind::RangeSpan) return true;
        if (e.kind != ExprKind::Call) continue;
        const std::string_view name = e.name();
        // LET's result is its last argument; a function that gives a referenced cell's content
        // shows it, one that passes an argument on shows what that argument shows.
        if (name == "LET") {
            if (!e.children.empty()) stack.push_back(&e.children.back());
            continue;
        }
        const functions::FunctionSpec* row = functions::builtin_functions().find(name);
        if (row == nullptr) continue;
        if (row->has(functions::kShowsReferenced)) return true;
        if (row->has(functions::kPassesOn))
            for (const ast::FormulaExpr& c : e.children) stack.push_back(&c);
    }
    return false;
}

Variant stored_result(Variant v, const ast::FormulaExpr* formula) {
    v = eval::finite_or_num(std::move(v));
    const bool zero_for_empty = (v.is_empty() || v.is_array()) && formula && shows_cell_content(*formula);
    if (v.is_empty()) return zero_for_empty ? Variant::integer(0) : v;
    if (v.is_array())
        for (Variant& e : v.as_array()) {
            if (zero_for_empty && e.is_empty()) e = Variant::integer(0);
        }
    return v;
}

}  // namespace korvane::formula::workbook
