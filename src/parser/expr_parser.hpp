// Internal interface of the expression, object-path and sheet-read parsers: the same
// operations as the public ones in parse_state.hpp, returning the height of the tree built with
// it, so that every node can be checked against the nesting bound where it is made.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/parse_state.hpp"

namespace korvane::parser::detail {

struct HExpr {
    ast::Expr e;
    uint32_t h = 1;  // levels of the tree, 1 for a leaf
};
struct HList {
    std::vector<ast::Expr> items;
    uint32_t h = 0;  // the largest height among the items, 0 when empty
};
struct HObj {
    ast::ObjectExpr o;
    uint32_t h = 1;
};

// A node over children whose largest height is child_h, checked against the bound.
Result<HExpr> node(Parser& p, ast::Expr e, uint32_t child_h);

Result<HExpr> expr(Parser& p);
Result<HList> arg_list(Parser& p);
// The fields written one after another from the cursor (.Inner.Name), each a plain name; none
// when a member with arguments or a call follows them, and the cursor is then left where it was.
std::vector<std::string> plain_fields(Parser& p);
Result<HExpr> call_arg(Parser& p);
Result<HExpr> primary(Parser& p);

Result<HExpr> rows_cols_count(Parser& p, std::string_view word, ast::ExprKind kind);
Result<HExpr> cells_expr(Parser& p);
// The fixed shape `shape` reads from the cursor; where it refuses the source, or stops before
// a member it does not read, a read through the object path the source names
// (Expr::ObjectRead), if the whole of it reads as one. Otherwise the shape's outcome.
Result<HExpr> shape_or_object_read(Parser& p, Result<HExpr> (*shape)(Parser&));
// A read through the object path at the cursor (Expr::ObjectRead): a range's value or one of
// the members such a read answers, when the whole of it reads as one; nullopt, with the cursor
// where it was, otherwise.
Result<std::optional<HExpr>> object_read(Parser& p);
Result<HExpr> range_expr(Parser& p);
// After .End of Cells(...) or Range(...): (xlUp).Row and its kin, as the direction and whether
// the column is asked for.
Result<std::pair<ast::EndDirection, bool>> end_suffix(Parser& p);
// Set ws = Sheets.Add(...), after the .Add: the sheet Sheets.Add makes, as an object (the
// method "add" of the target "__sheets", its arguments the place and the anchor sheet).
Result<HObj> sheets_add_object(Parser& p);
// Range("A65536").End(xlUp).Row after the .End: the cell's coordinates as the start; `sheet`
// names the sheet, or nothing for the active one.
Result<HExpr> range_end(Parser& p, std::string_view address, ast::Box<ast::Expr> sheet);
Result<HExpr> application_wsf_expr(Parser& p);
Result<HExpr> wsf_expr(Parser& p);
Result<std::optional<HObj>> object_expr(Parser& p);
Result<HObj> object_suffix(Parser& p, HObj base);

Result<HExpr> sheet_key(Parser& p);
Result<HExpr> sheet_cell_read(Parser& p);
Result<HExpr> sheet_property_read(Parser& p, HExpr sheet);
Result<HExpr> workbook_qualified_read(Parser& p);

}  // namespace korvane::parser::detail
