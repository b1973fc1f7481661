// The range statements: Cells(r, c) = v, Range(a) = v and .Formula = f, Range(a).Offset(r, c) = v,
// their sheet-qualified forms, Copy and Paste, Clear / ClearContents, EntireRow / EntireColumn
// and Rows(n) / Columns(n) Insert and Delete, Sort, AutoFilter and naming a range.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/variant.hpp"
#include "parser/ast.hpp"
#include "vm/range_ref.hpp"

namespace korvane::vm {

class Interpreter;
struct PasteOptions;

Status exec_range_statement(Interpreter& vm, const parser::ast::Stmt& s);
// The direction a Range.Insert or Range.Delete shifts the cells beside a block in.
enum class CellShift : uint8_t { Down, Up, Right, Left };
// r.EntireRow.Delete, r.EntireColumn.Insert, Selection.Delete of whole rows or columns, through
// an object path: those rows or columns, on the range's own sheet. A block of cells shifts only
// its own columns' (rows') cells in the direction given (Range("B3:C4").Insert
// Shift:=xlShiftDown); without a direction it is refused.
Status insert_or_delete_range_lines(Interpreter& vm, const RangeRef& range, bool insert,
                                    std::optional<CellShift> shift = std::nullopt);
// Pastes the clipboard at the first cell of `to`, on its own sheet (r.Copy Destination:=...):
// everything, or what the options ask for.
Status paste_into(Interpreter& vm, const RangeRef& to);
Status paste_into(Interpreter& vm, const RangeRef& to, const PasteOptions& options);
// PasteSpecial's arguments, named (Paste:=, Operation:=, SkipBlanks:=, Transpose:=) or in that
// order. A kind korvane does not carry out (xlPasteColumnWidths, xlPasteComments, an Operation
// that adds or multiplies, ...) is refused rather than pasted as something else.
Result<PasteOptions> paste_special_options(Interpreter& vm, const std::vector<parser::ast::Expr>& args);
// The range an argument names (Key1:=.Cells(1, 2), Destination:=ws.Range("D1"), Range("B2"),
// a range variable); a refusal when it names none.
Result<RangeRef> range_of_expr(Interpreter& vm, const parser::ast::Expr& e);
// A method of a range called with arguments, however the range was reached (r.Sort Key1:=...,
// .PasteSpecial Paste:=..., r.Copy Destination:=..., r.Cut): Sort, Copy, Cut, Paste and
// PasteSpecial; none for any other method.
std::optional<Status> range_method_with_args(Interpreter& vm, const RangeRef& range, const std::string& method,
                                             const std::vector<parser::ast::Expr>& args);
// Sorts the range's rows by up to three keys, each a column of the range (applied last key
// first, each pass stable, so rows equal on the first key keep the order of the second).
struct SortKey {
    uint32_t column = 0;
    bool descending = false;
};
// A member of a sheet's Sort object: `path` goes on from Sort (["sortfields", "add"], ["apply"],
// ["setrange"], ["header"], ...); `args` for a method, `value` for a property written.
Status sheet_sort_member(Interpreter& vm, const std::string& sheet, const std::vector<std::string>& path,
                         const std::vector<parser::ast::Expr>* args, const types::Variant* value);
Status sort_range_by_keys(Interpreter& vm, const RangeRef& range, const std::vector<SortKey>& keys, bool header);
// Application.Calculation and the other Application property assignments (sheet_statements.cpp).
Status exec_application_statement(Interpreter& vm, const parser::ast::Stmt& s);
// Sheet properties, Activate, With Sheets(...), Sheets.Add, Delete, Protect and Unprotect
// (sheet_statements.cpp).
Status exec_sheet_statement(Interpreter& vm, const parser::ast::Stmt& s);

}  // namespace korvane::vm
