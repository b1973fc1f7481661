// The range statements: Cells(r, c) = v, Range(a) = v and .Formula = f, Range(a).Offset(r, c) = v,
// their sheet-qualified forms, Copy and Paste, Clear / ClearContents, EntireRow / EntireColumn
// and Rows(n) / Columns(n) Insert and Delete, Sort, AutoFilter and naming a range.
#pragma once
#include "base/result.hpp"
#include "parser/ast.hpp"
#include "vm/range_ref.hpp"

namespace korvane::vm {

class Interpreter;

Status exec_range_statement(Interpreter& vm, const parser::ast::Stmt& s);
// r.EntireRow.Delete, r.EntireColumn.Insert, Selection.Delete of whole rows or columns, through
// an object path: those rows or columns, on the range's own sheet; a block of cells is refused.
Status insert_or_delete_range_lines(Interpreter& vm, const RangeRef& range, bool insert);
// Pastes the clipboard at the first cell of `to`, on its own sheet (r.Copy Destination:=...).
Status paste_into(Interpreter& vm, const RangeRef& to);
// Application.Calculation and the other Application property assignments (sheet_statements.cpp).
Status exec_application_statement(Interpreter& vm, const parser::ast::Stmt& s);
// Sheet properties, Activate, With Sheets(...), Sheets.Add, Delete, Protect and Unprotect
// (sheet_statements.cpp).
Status exec_sheet_statement(Interpreter& vm, const parser::ast::Stmt& s);

}  // namespace korvane::vm
