// The expression evaluator and the worksheet-function dispatcher.
//
// evaluate turns a formula tree into a value against one sheet's cells. Worksheet errors are
// values; a failure text aborts the whole formula and reaches the caller unchanged. Every call
// node goes to eval_func with its argument expressions unevaluated; the function behind the
// name evaluates them itself (through evaluate and the collectors of collect.hpp).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "formula/ast.hpp"
#include "formula/eval/cells.hpp"
#include "types/variant.hpp"

namespace korvane::formula::eval {

using ast::FormulaExpr;
using types::Variant;

Result<Variant> evaluate(const FormulaExpr& expr, const CellSource& cells);
// Convenience for callers that hold the shared map.
Result<Variant> evaluate(const FormulaExpr& expr, const CellMap& cells);

// An operand of an operator: a range of this sheet reads as the array of its cells in the
// range's rows and columns (a cell holding nothing as Empty), so that the operator applies
// cell by cell, as in SUMPRODUCT((A1:A9>0)*B1:B9); anything else is evaluated. A range
// evaluated as a value on its own still fails.
Result<Variant> operand_value(const FormulaExpr& expr, const CellSource& cells);

// The value of a formula cell's whole expression. A dynamic formula: as evaluate, except that
// an expression that is a range reference and nothing else (=A1:A3, an array formula {=B1:B9})
// reads as the array of its cells, as every spreadsheet shows it, rather than failing as a
// range used as a value. A legacy formula: evaluated with implicit intersection (see
// intersection.hpp), an array result giving its top-left element.
Result<Variant> evaluate_formula(const FormulaExpr& root, const CellSource& cells,
                                 types::FormulaKind kind = types::FormulaKind::Dynamic);

// A copy of the value stored at (row, column), Empty when nothing is stored there.
Variant cell_val(const CellSource& cells, uint32_t row, uint32_t col);

// The value evaluating `expr` would copy, read where it is kept: a LET or LAMBDA name's
// binding (Empty for an omitted parameter) or a cell of this sheet (Empty where nothing is
// stored). nullptr for any other expression, and wherever evaluate would fail, so that the
// caller evaluates and meets the same failure. The pointer is valid until a scope is pushed or
// popped; a text it holds stays where it is until the binding's scope ends (the text lives in
// an allocation of its own, which a growing scope stack does not move), and evaluation never
// modifies the cells it reads.
const Variant* stored_value_of(const FormulaExpr& expr, const CellSource& cells);
// The text of a text literal, where evaluate would give a copy of it; nullptr otherwise. It
// lives as long as the syntax tree.
const std::string* literal_text_of(const FormulaExpr& expr);

// Whether any cell or range reference in the tree carries a sheet prefix. Walks the tree
// without native recursion.
bool references_another_sheet(const FormulaExpr& expr);

// Runs the worksheet function `name` (as the parser stored it, upper-case) on unevaluated
// argument expressions. An unknown name, and a known name whose function is not available in
// this build, gives the value #NAME?; CALL, the CUBE functions, IMAGE, REGISTER.ID, RTD,
// STOCKHISTORY and WEBSERVICE give #N/A. The argument count is tested against the function's
// row in its family's table (formula/functions/registry.hpp) before the function runs.
Result<Variant> eval_func(std::string_view name, std::span<const FormulaExpr> args, const CellSource& cells);

// What a worksheet function receives: the name as called (so one body can serve several
// names), the argument expressions, unevaluated, and the cells.
using FunctionImpl = Result<Variant> (*)(std::string_view name, std::span<const FormulaExpr> args,
                                         const CellSource& cells);

// Puts a stand-in behind a known name on this thread for the guard's lifetime (embedding hosts
// and tests supply functions this way without touching the shared registry). Guards nest; the
// innermost wins. A stand-in tests its own argument count.
class ScopedFunctionOverride {
public:
    ScopedFunctionOverride(std::string_view name, FunctionImpl fn);
    ~ScopedFunctionOverride();
    ScopedFunctionOverride(const ScopedFunctionOverride&) = delete;
    ScopedFunctionOverride& operator=(const ScopedFunctionOverride&) = delete;

private:
    size_t depth_;
};

// Whether the name always gives #N/A (a service outside the workbook).
bool is_unavailable_service(std::string_view name) noexcept;

}  // namespace korvane::formula::eval
