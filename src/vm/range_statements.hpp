// The range statements: Cells(r, c) = v, Range(a) = v and .Formula = f, Range(a).Offset(r, c) = v,
// their sheet-qualified forms, Copy and Paste, Clear / ClearContents, EntireRow / EntireColumn
// and Rows(n) / Columns(n) Insert and Delete, Sort, AutoFilter and naming a range.
#pragma once
#include "base/result.hpp"
#include "parser/ast.hpp"

namespace korvane::vm {

class Interpreter;

Status exec_range_statement(Interpreter& vm, const parser::ast::Stmt& s);
// Application.Calculation and the other Application property assignments (sheet_statements.cpp).
Status exec_application_statement(Interpreter& vm, const parser::ast::Stmt& s);
// Sheet properties, Activate, With Sheets(...), Sheets.Add, Delete, Protect and Unprotect
// (sheet_statements.cpp).
Status exec_sheet_statement(Interpreter& vm, const parser::ast::Stmt& s);

}  // namespace korvane::vm
