// Statements and reads addressed to one worksheet: Sheets(key), Worksheets(key),
// Workbooks(key).Worksheets(key), ActiveSheet and worksheet variables. The sheet travels as a
// key expression; each accepted member becomes its own statement or expression kind, other
// statement members become unsupported statements whose texts the interpreter screens.
#include "parser/sheet_statements.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "parser/expr_parser.hpp"
#include "parser/stmt_parser.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;

namespace {

bool is_value_word(const std::string& w) { return w == "value" || w == "value2"; }

// A sheet's cell read through .Value2: the read wrapped in __value2, which gives a date or a
// currency amount as the Double the cell holds (.Value, or no property, gives the typed value).
Result<detail::HExpr> sheet_value_read(Parser& p, const std::string& prop, Result<detail::HExpr> read) {
    if (!read || prop != "value2") return read;
    std::vector<Expr> args;
    args.push_back(std::move(read->e));
    return detail::node(p, Expr::Call{"__value2", std::move(args)}, read->h);
}

bool is_sheets_word(const Tok& t) { return t.is_ident("sheets") || t.is_ident("worksheets"); }

// One argument of Sheets.Add that names a place: Sheets(d) or Worksheets(d) (d any designator
// expression, Sheets(Sheets.Count) among them), ActiveSheet or a worksheet variable, followed
// by a comma, the closing parenthesis or the statement's end. `anchor` is left empty for
// ActiveSheet. False for any other form, with the position unchanged.
bool parse_add_anchor(Parser& p, ast::Box<Expr>& anchor) {
    auto ends_argument = [&](size_t k) { return p.at_kind(k, TokKind::Comma) || p.at_kind(k, TokKind::RParen) ||
                                                p.at_kind(k, TokKind::Colon) || p.at_kind(k, TokKind::Newline) ||
                                                p.at_kind(k, TokKind::Eof); };
    if (p.is_ident("activesheet") && ends_argument(1)) {
        p.bump();
        anchor = ast::Box<Expr>();
        return true;
    }
    // A worksheet variable (Set ws = Worksheets("Data")): read when the statement runs.
    if (p.at(TokKind::Ident) && ends_argument(1)) {
        anchor = Expr(Expr::WorksheetVarName{p.advance().text});
        return true;
    }
    if (!is_sheets_word(p.cur()) || !p.at_kind(1, TokKind::LParen)) return false;
    const size_t start = p.pos;
    p.bump();
    p.bump();
    auto designator = parse_expr(p);
    if (!designator || !p.at(TokKind::RParen) || !ends_argument(1)) {
        p.pos = start;
        return false;
    }
    p.bump();
    anchor = std::move(*designator);
    return true;
}

// The place arguments of Sheets.Add and Sheets(...).Copy, read up to the closing parenthesis
// (`parens`) or the statement's end: Before:= (or the first positional argument) and After:= (or
// the second) place the sheet when they name one in a form parse_add_anchor reads; any other
// argument is skipped. `unread` tells that a place was given in a form it does not read.
// Count:= (or the third positional argument) is kept for Sheets.Add.
struct PlaceArguments {
    ast::SheetsAddPlace place = ast::SheetsAddPlace::End;
    ast::Box<Expr> anchor;
    ast::Box<Expr> count;
    bool unread = false;
};

Result<PlaceArguments> parse_place_arguments(Parser& p, bool parens) {
    PlaceArguments out;
    // Sheets.Add.Name = ...: no arguments.
    for (size_t position = 0; parens || !p.at(TokKind::Dot); ++position) {
        if (parens ? p.at(TokKind::RParen) : p.at_stmt_end()) break;
        std::string name;
        if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::ColonEq)) {
            name = p.cur().text;
            p.bump();
            p.bump();
        } else if (!p.at(TokKind::Comma)) {
            name = position == 0 ? "before" : position == 1 ? "after" : position == 2 ? "count" : "";
        }
        const bool wants_place = name == "before" || name == "after";
        ast::Box<Expr> named;
        if (name == "count") {
            KV_ASSIGN(count, parse_expr(p));
            out.count = std::move(count);
        } else if (wants_place && parse_add_anchor(p, named)) {
            out.place = name == "before" ? ast::SheetsAddPlace::Before : ast::SheetsAddPlace::After;
            out.anchor = std::move(named);
        } else {
            out.unread = out.unread || wants_place;
            // Anything else up to the next comma at this level: skipped.
            size_t depth = 0;
            while (!p.at_stmt_end() && !(depth == 0 && (p.at(TokKind::Comma) || p.at(TokKind::RParen)))) {
                if (p.at(TokKind::LParen)) ++depth;
                else if (p.at(TokKind::RParen)) --depth;
                p.bump();
            }
        }
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    return out;
}

// Sheets.Add's arguments, bare (Sheets.Add After:=Sheets(Sheets.Count)) or in parentheses, as
// parse_place_arguments reads them (with Count:=); Type:= is skipped, and so is a place in a form
// it does not read, the sheet then going after the last one. The word itself or a
// parenthesised list may be followed by .Name = value, which names the new sheet
// (Sheets.Add.Name = "S", Worksheets.Add(After:=...).Name = "S"), or by .Select or .Activate,
// which add the sheet like Sheets.Add alone: the new sheet is already the active one.
Result<Stmt> parse_sheets_add(Parser& p) {
    const bool parens = p.at(TokKind::LParen);
    if (parens) p.bump();
    KV_ASSIGN(args, parse_place_arguments(p, parens));
    const ast::SheetsAddPlace place = args.place;
    ast::Box<Expr> anchor = std::move(args.anchor);
    if (parens) KV_TRY(p.expect_tok(TokKind::RParen));
    auto made = [&](ast::Box<Expr> value) {
        Stmt::SheetsAdd add{std::move(value), place, std::move(anchor), std::move(args.count)};
        return Stmt{std::move(add)};
    };
    if (!p.at(TokKind::Dot)) {
        p.skip_to_stmt_end();
        return made(ast::Box<Expr>());
    }
    p.bump();
    KV_ASSIGN(member, p.consume_ident());
    if (member == "select" || member == "activate") {
        p.skip_to_stmt_end();
        return made(ast::Box<Expr>());
    }
    if (member != "name") {
        p.skip_to_stmt_end();
        return unsupported_member("Sheets.Add(...)." + member + " is not implemented", member);
    }
    KV_TRY(p.expect_tok(TokKind::Eq));
    KV_ASSIGN(value, parse_expr(p));
    return made(std::move(value));
}

}  // namespace

namespace detail {

Result<HObj> sheets_add_object(Parser& p) {
    KV_ASSIGN(stmt, parse_sheets_add(p));
    // Sheets.Add followed by a member it does not provide (Sheets.Add.Copy) names no object:
    // the statement reads as that member's Unsupported statement instead.
    if (const auto* unsupported = stmt.get_if<Stmt::Unsupported>()) return fail(unsupported->message);
    auto& add = stmt.as<Stmt::SheetsAdd>();
    std::vector<Expr> args;
    args.emplace_back(Expr::Int{int64_t(add.place)});
    if (add.anchor) args.push_back(std::move(*add.anchor));
    else if (add.count) args.emplace_back(Expr::OmittedArg{});
    if (add.count) args.push_back(std::move(*add.count));
    return HObj{ast::ObjectExpr::MethodCall{"add", std::move(args), std::string("__sheets")}, 2};
}

Result<HExpr> sheet_key(Parser& p) {
    const Tok& t = p.cur();
    if (t.kind == TokKind::Str) return HExpr{Expr::Str{p.advance().text}, 1};
    if (t.kind == TokKind::Int) {
        Expr e = Expr::Int{t.int_value};
        p.bump();
        return HExpr{std::move(e), 1};
    }
    // Worksheets(i), Sheets(name): a name or a position computed when the statement runs.
    if (t.kind == TokKind::RParen || t.kind == TokKind::Newline || t.kind == TokKind::Eof)
        return fail("expected a sheet name or index, got " + tok_debug(t));
    return expr(p);
}

Result<HExpr> sheet_cell_read(Parser& p) {
    p.bump();  // sheets / worksheets
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(key, sheet_key(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    return sheet_property_read(p, std::move(key));
}

Result<HExpr> workbook_qualified_read(Parser& p) {
    KV_TRY(p.expect_ident("workbooks"));
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(book, sheet_key(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    KV_TRY(p.expect_tok(TokKind::Dot));
    if (p.is_ident("name")) {
        p.bump();
        std::vector<Expr> args;
        args.push_back(std::move(book.e));
        return node(p, Expr::Call{"__workbook_name", std::move(args)}, book.h);
    }
    if (is_sheets_word(p.cur()) && p.at_kind(1, TokKind::LParen)) {
        p.bump();
        p.bump();
        KV_ASSIGN(sheet, sheet_key(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        KV_ASSIGN(ref, node(p, Expr::WorkbookSheetRef{std::move(book.e), std::move(sheet.e)}, 1));
        return sheet_property_read(p, std::move(ref));
    }
    return fail("expected Worksheets(...)/Sheets(...) after Workbooks(...), got " + tok_debug(p.cur()));
}

Result<HExpr> sheet_property_read(Parser& p, HExpr sheet) {
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_ASSIGN(member, p.consume_ident());
    if (member == "name" || member == "visible" || member == "index") {
        std::vector<Expr> args;
        args.push_back(std::move(sheet.e));
        return node(p, Expr::Call{"__worksheet_" + member, std::move(args)}, sheet.h);
    }
    if (member == "cells") {
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(row, expr(p));
        KV_TRY(p.expect_tok(TokKind::Comma));
        KV_ASSIGN(col, expr(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        uint32_t ch = std::max({sheet.h, row.h, col.h});
        if (p.at(TokKind::Dot)) {
            p.bump();
            KV_ASSIGN(prop, p.consume_ident());
            if (prop == "end") {
                KV_ASSIGN(end, end_suffix(p));
                return node(p, Expr::CellsEnd{end.first, end.second, std::move(row.e), std::move(col.e), std::move(sheet.e)},
                            ch);
            }
            if (!is_value_word(prop)) return fail("unexpected property after Cells(...): " + prop);
            return sheet_value_read(
                p, prop, node(p, Expr::SheetCellsRead{std::move(sheet.e), std::move(row.e), std::move(col.e)}, ch));
        }
        return node(p, Expr::SheetCellsRead{std::move(sheet.e), std::move(row.e), std::move(col.e)}, ch);
    }
    if (member == "range") {
        if (!p.at_paren_str()) {
            // ws.Range("A" & n).Value: the address computed when the expression runs.
            KV_TRY(p.expect_tok(TokKind::LParen));
            KV_ASSIGN(address, expr(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            if (p.at(TokKind::Dot)) {
                p.bump();
                KV_ASSIGN(prop, p.consume_ident());
                if (!is_value_word(prop))
                    return fail("Range(...) with a computed address is read through .Value or .Value2, not ." + prop);
                const uint32_t ch = std::max(sheet.h, address.h);
                return sheet_value_read(
                    p, prop, node(p, Expr::SheetRangeRead{std::move(sheet.e), std::string(), std::move(address.e)}, ch));
            }
            const uint32_t ch = std::max(sheet.h, address.h);
            return node(p, Expr::SheetRangeRead{std::move(sheet.e), std::string(), std::move(address.e)}, ch);
        }
        KV_ASSIGN(literal, p.consume_paren_str());
        if (p.at(TokKind::Dot)) {
            p.bump();
            KV_ASSIGN(prop, p.consume_ident());
            if (prop == "end") {
                KV_ASSIGN(end, range_end(p, literal, std::move(sheet.e)));
                end.h = std::max(end.h, sheet.h + 1);
                return end;
            }
            if (!is_value_word(prop)) return fail("unexpected property after Range(...): " + prop);
            return sheet_value_read(
                p, prop, node(p, Expr::SheetRangeRead{std::move(sheet.e), unicode::to_upper(literal), {}}, sheet.h));
        }
        return node(p, Expr::SheetRangeRead{std::move(sheet.e), unicode::to_upper(literal), {}}, sheet.h);
    }
    // Sheets("Data").Rows.Count, ActiveSheet.Columns.Count: every sheet has the same grid.
    if ((member == "rows" || member == "columns") && p.at(TokKind::Dot) && p.is_ident_at(1, "count")) {
        p.bump();
        p.bump();
        if (member == "rows") return HExpr{Expr::RowsCount{}, 1};
        return HExpr{Expr::ColumnsCount{}, 1};
    }
    return fail("unexpected property after sheet reference: " + member);
}

}  // namespace detail

Result<Expr> parse_sheet_key(Parser& p) {
    KV_ASSIGN(r, detail::sheet_key(p));
    return std::move(r.e);
}

Result<Expr> parse_sheet_cell_read(Parser& p) {
    KV_ASSIGN(r, detail::sheet_cell_read(p));
    return std::move(r.e);
}

Result<Expr> parse_sheet_property_read(Parser& p, Expr sheet) {
    KV_ASSIGN(r, detail::sheet_property_read(p, detail::HExpr{std::move(sheet), 2}));
    return std::move(r.e);
}

Result<Expr> parse_workbook_qualified_read(Parser& p) {
    KV_ASSIGN(r, detail::workbook_qualified_read(p));
    return std::move(r.e);
}

Result<Stmt> parse_sheets_stmt(Parser& p) {
    p.bump();  // sheets / worksheets
    if (p.at(TokKind::Dot)) {
        p.bump();
        KV_ASSIGN(method, p.consume_ident());
        if (method == "add") return parse_sheets_add(p);
        p.skip_to_stmt_end();
        return unsupported_member("Sheets." + method + " is not implemented", method);
    }
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(key, parse_sheet_key(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    return parse_sheet_property_write(p, std::move(key));
}

// sheet.Copy Before:=s or After:=s (bare or in parentheses, the first positional argument being
// Before and the second After), read to the statement's end. A place in a form
// parse_add_anchor does not read is refused as a member the interpreter does not model.
Result<Stmt> parse_sheet_copy(Parser& p, ast::Box<Expr> sheet) {
    const bool parens = p.at(TokKind::LParen);
    if (parens) p.bump();
    KV_ASSIGN(args, parse_place_arguments(p, parens));
    if (parens) KV_TRY(p.expect_tok(TokKind::RParen));
    if (args.unread) {
        p.skip_to_stmt_end();
        return unsupported_member("Sheets(...).copy is not implemented", "copy");
    }
    p.skip_to_stmt_end();
    return Stmt{Stmt::SheetCopy{std::move(sheet), args.place, std::move(args.anchor)}};
}

bool at_sheet_copy_place(const Parser& p) {
    return (p.is_ident("before") || p.is_ident("after")) && p.at_kind(1, TokKind::ColonEq);
}

Result<Stmt> parse_workbook_qualified_stmt(Parser& p) {
    KV_TRY(p.expect_ident("workbooks"));
    KV_TRY(p.expect_tok(TokKind::LParen));
    KV_ASSIGN(book, parse_sheet_key(p));
    KV_TRY(p.expect_tok(TokKind::RParen));
    KV_TRY(p.expect_tok(TokKind::Dot));
    if (is_sheets_word(p.cur())) {
        p.bump();
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(sheet, parse_sheet_key(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        return parse_sheet_property_write(p, Expr::WorkbookSheetRef{std::move(book), std::move(sheet)});
    }
    // Saving or closing a workbook reaches outside the sandbox: the statement must be refused
    // when it runs, not pass as a silent no-op, so its text names the member.
    if (p.at(TokKind::Ident) && ast::is_workbook_file_member(p.cur().text)) {
        std::string member = p.cur().text;
        p.skip_to_stmt_end();
        return unsupported_member(unsupported_text::workbook_file_method("workbooks(...)", member), member);
    }
    std::string member = p.at(TokKind::Ident) ? p.cur().text : tok_debug(p.cur());
    p.skip_to_stmt_end();
    return unsupported_member("Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)",
                              std::move(member));
}

Result<Stmt> parse_sheet_property_write(Parser& p, Expr sheet) {
    KV_TRY(p.expect_tok(TokKind::Dot));
    KV_ASSIGN(member, p.consume_ident());
    if (member == "name" || member == "visible") {
        KV_TRY(p.expect_tok(TokKind::Eq));
        KV_ASSIGN(value, parse_expr(p));
        return Stmt{Stmt::SheetPropertySet{std::move(sheet), std::move(member), std::move(value)}};
    }
    if (member == "cells") {
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(row, parse_expr(p));
        KV_TRY(p.expect_tok(TokKind::Comma));
        KV_ASSIGN(col, parse_expr(p));
        KV_TRY(p.expect_tok(TokKind::RParen));
        if (p.at(TokKind::Dot)) {
            p.bump();
            KV_ASSIGN(prop, p.consume_ident());
            if (!is_value_word(prop)) return fail("unexpected property after Cells(...): " + prop);
        }
        KV_TRY(p.expect_tok(TokKind::Eq));
        KV_ASSIGN(value, parse_expr(p));
        return Stmt{Stmt::SheetCellsWrite{std::move(sheet), std::move(row), std::move(col), std::move(value)}};
    }
    if (member == "range") {
        ast::Box<Expr> address_expr;
        std::string address;
        if (!p.at_paren_str()) {
            // ws.Range("A" & n).Value = v: the address computed when the statement runs.
            KV_TRY(p.expect_tok(TokKind::LParen));
            KV_ASSIGN(computed, parse_expr(p));
            KV_TRY(p.expect_tok(TokKind::RParen));
            address_expr = std::move(computed);
        } else {
            KV_ASSIGN(literal, p.consume_paren_str());
            address = std::move(literal);
        }
        bool is_formula = false, dynamic_formula = false;
        if (p.at(TokKind::Dot)) {
            p.bump();
            KV_ASSIGN(prop, p.consume_ident());
            if (ast::is_formula_member(prop)) {
                is_formula = true;
                dynamic_formula = ast::is_dynamic_formula_member(prop);
            }
            else if (!is_value_word(prop))
                return fail("unexpected property after Range(...): " + prop);
        }
        KV_TRY(p.expect_tok(TokKind::Eq));
        KV_ASSIGN(value, parse_expr(p));
        return Stmt{Stmt::SheetRangeWrite{std::move(sheet), std::move(address), std::move(value), is_formula,
                                          std::move(address_expr), dynamic_formula}};
    }
    if (member == "paste") {
        // ActiveSheet.Paste alone pastes at the sheet's active cell (an empty destination).
        if (p.at_stmt_end()) return Stmt{Stmt::SheetPaste{std::move(sheet), std::string()}};
        // The destination comes named (Destination:=) or first.
        if (p.is_ident("destination") && p.at_kind(1, TokKind::ColonEq)) {
            p.bump();
            p.bump();
        }
        // Destination:=Sheets("X").Range("A1"), ws.Cells(r, 1), a range variable: an object path.
        const bool literal_address = p.is_ident("range") && p.at_kind(1, TokKind::LParen) &&
                                     p.at_kind(2, TokKind::Str) && p.at_kind(3, TokKind::RParen) &&
                                     (p.at_kind(4, TokKind::Newline) || p.at_kind(4, TokKind::Colon) ||
                                      p.at_kind(4, TokKind::Eof));
        if (!literal_address) {
            KV_ASSIGN(object, parse_object_expr(p));
            if (!object) return fail("Worksheet.Paste needs a range as its destination");
            return Stmt{Stmt::SheetPaste{std::move(sheet), std::string(), std::move(*object)}};
        }
        KV_TRY(p.expect_ident("range"));
        KV_TRY(p.expect_tok(TokKind::LParen));
        KV_ASSIGN(destination, p.consume_str());
        KV_TRY(p.expect_tok(TokKind::RParen));
        return Stmt{Stmt::SheetPaste{std::move(sheet), std::move(destination)}};
    }
    if (member == "activate" || member == "select") return Stmt{Stmt::SheetActivate{std::move(sheet)}};
    if (member == "delete") return Stmt{Stmt::SheetDelete{std::move(sheet)}};
    if (member == "copy") return parse_sheet_copy(p, std::move(sheet));
    if (member == "protect" || member == "unprotect") {
        // Only UserInterfaceOnly:= is kept; passwords and every other argument are dropped.
        ast::Box<Expr> user_interface_only;
        while (!p.at_stmt_end()) {
            if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::ColonEq)) {
                std::string label = p.advance().text;
                p.bump();
                KV_ASSIGN(value, parse_expr(p));
                if (label == "userinterfaceonly") user_interface_only = std::move(value);
                if (p.at(TokKind::Comma)) p.bump();
            } else {
                p.bump();
            }
        }
        return Stmt{Stmt::SheetProtect{std::move(sheet), std::move(user_interface_only), member == "protect"}};
    }
    p.skip_to_stmt_end();
    return unsupported_member("Sheets(...)." + member + " is not implemented", member);
}

}  // namespace korvane::parser
