// The statement dispatcher, statement lists, and the assignment, call, Set, ReDim, Erase,
// MsgBox and Debug statements.
#include "parser/stmt_parser.hpp"

#include "parser/declarations.hpp"
#include "parser/expr_parser.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;
using ast::ObjectExpr;

// ---------------------------------------------------------------------------------------------
// Unsupported-statement texts

namespace unsupported_text {
std::string bare_statement(std::string_view name) {
    std::string s = "'";
    s += name;
    s += "' as a bare statement (no Call keyword or parentheses) is not supported and was skipped";
    return s;
}
std::string member_read(std::string_view name, std::string_view path) {
    std::string s = "'";
    s += name;
    s += '.';
    s += path;
    s += "' read without assignment has no effect";
    return s;
}
std::string indexed_member_read(std::string_view name, std::string_view field) {
    std::string s = "'";
    s += name;
    s += "(...).";
    s += field;
    s += "' read without assignment has no effect";
    return s;
}
std::string unmodeled_set(std::string_view name, std::string_view rhs) {
    std::string s = "'Set ";
    s += name;
    s += " = ";
    s += rhs;
    s += " ...' targets an unmodeled object expression and was skipped";
    return s;
}
std::string workbook_file_method(std::string_view object, std::string_view member) {
    return ast::workbook_file_refusal(object, member);
}
std::string with_member_read(std::string_view display) {
    std::string s = "With-block '.";
    s += display;
    s += "' read without assignment has no effect";
    return s;
}
std::string entire_row_column(std::string_view method) {
    std::string s = "EntireRow/EntireColumn.";
    s += method;
    s += " is not implemented";
    return s;
}
std::string range_member(std::string_view member) {
    std::string s = "Range property/method '";
    s += member;
    s += "' is not implemented";
    return s;
}
std::string rows_columns(std::string_view keyword, std::string_view method) {
    std::string s(keyword);
    s += "({index}).";
    s += method;
    s += " is not implemented";
    return s;
}
}  // namespace unsupported_text

Stmt::Unsupported unmodeled_member(std::string message, std::string member) {
    const bool screen_only = member == "select" || member == "activate";
    return Stmt::Unsupported{std::move(message), std::move(member), screen_only, true};
}

Stmt unsupported_member(std::string message, std::string member) {
    return Stmt(unmodeled_member(std::move(message), std::move(member)));
}

namespace {

bool stops(const Parser& p, StopAt stop) {
    switch (stop) {
        case StopAt::Loop: return p.is_ident("loop");
        case StopAt::Next: return p.is_ident("next");
        case StopAt::EndWith: return p.is_ident("end") && p.is_ident_at(1, "with");
        case StopAt::CaseArm: return (p.is_ident("end") && p.is_ident_at(1, "select")) || p.is_ident("case");
        case StopAt::ThenBody:
            return p.is_elseif() || p.is_ident("else") || (p.is_ident("end") && p.is_ident_at(1, "if"));
        case StopAt::ElseBody: return p.is_ident("end") && p.is_ident_at(1, "if");
        case StopAt::Wend: return p.is_ident("wend");
        case StopAt::EndSub: return p.is_ident("end") && p.is_ident_at(1, "sub");
        case StopAt::EndFunction: return p.is_ident("end") && p.is_ident_at(1, "function");
        case StopAt::EndProperty: return p.is_ident("end") && p.is_ident_at(1, "property");
    }
    return false;
}

// Parses a parenthesised argument list when one follows (after the LParen's check).
Result<std::vector<Expr>> optional_paren_args(Parser& p) {
    std::vector<Expr> args;
    if (p.at(TokKind::LParen)) {
        p.bump();
        auto a = parse_arg_list(p);
        if (!a) return fail(std::move(a.error()));
        args = std::move(*a);
        if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
    }
    return args;
}

// Static / Public / Private / Friend inside a procedure.
Result<Stmt> parse_declaration_modifier(Parser& p) {
    bool is_static = p.is_ident("static");
    p.bump();
    if (p.is_ident("dim")) {
        auto d = parse_dim(p);
        if (!d) return d;
        if (is_static) return Stmt(Stmt::Static{std::move(*d)});
        return d;
    }
    if (is_static) {
        auto d = parse_dim_declarators(p);
        if (!d) return d;
        return Stmt(Stmt::Static{std::move(*d)});
    }
    if (p.is_ident("const")) return parse_const(p);
    p.skip_to_stmt_end();
    return Stmt(Stmt::NoOp{});
}

Result<Stmt> parse_debug_stmt(Parser& p) {
    p.bump();  // debug
    if (auto s = p.expect_tok(TokKind::Dot); !s) return fail(std::move(s.error()));
    if (p.is_ident("print")) {
        p.bump();
        return parse_debug_print(p);
    }
    if (p.is_ident("assert")) {
        p.bump();
        auto c = parse_expr(p);
        if (!c) return fail(std::move(c.error()));
        return Stmt(Stmt::DebugAssert{std::move(*c)});
    }
    std::string member = p.at(TokKind::Ident) ? p.cur().text : tok_debug(p.cur());
    p.skip_to_stmt_end();
    return unsupported_member(std::string(unsupported_text::kUnknownDebugMember), "debug." + member);
}

bool is_workbook_file_method(std::string_view object, std::string_view member) {
    return (object == "thisworkbook" || object == "activeworkbook") && ast::is_workbook_file_member(member);
}

// name.W ... where the cursor stands on the Dot after the name.
Result<Stmt> parse_ident_dot_stmt(Parser& p, std::string name) {
    const Tok& w = p.peek(1);
    const bool w_ident = w.is(TokKind::Ident);
    if (w_ident && (w.text == "add" || w.text == "remove")) {
        std::string method = w.text;
        p.bump();
        p.bump();
        return parse_collection_method_stmt(p, std::move(name), method);
    }
    if (w_ident && w.text == "copy") {
        p.bump();
        p.bump();
        // ws.Copy After:=Sheets(n): a worksheet variable copies its sheet.
        if (at_sheet_copy_place(p)) return parse_sheet_copy(p, Expr(Expr::WorksheetVarName{std::move(name)}));
        // The destination comes named (Destination:=Range("C1")) or as the first argument.
        const bool positional = p.is_ident("range") && p.at_kind(1, TokKind::LParen);
        if (positional || p.is_ident("destination")) {
            if (!positional) {
                p.bump();
                if (auto s = p.expect_tok(TokKind::ColonEq); !s) return fail(std::move(s.error()));
            }
            if (auto s = p.expect_ident("range"); !s) return fail(std::move(s.error()));
            if (auto s = p.expect_tok(TokKind::LParen); !s) return fail(std::move(s.error()));
            auto dest = p.consume_str();
            if (!dest) return fail(std::move(dest.error()));
            if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
            return Stmt(Stmt::ObjectRangeCopy{std::move(name), std::move(*dest)});
        }
        return Stmt(Stmt::ObjectRangeCopy{std::move(name), std::nullopt});
    }
    const bool n_lparen = p.at_kind(2, TokKind::LParen);
    if (w_ident && (w.text == "range" || w.text == "cells") && n_lparen)
        return parse_sheet_property_write(p, Expr(Expr::WorksheetVarName{std::move(name)}));
    if (w_ident && (w.text == "worksheets" || w.text == "sheets") && n_lparen) {
        p.bump();
        return parse_sheets_stmt(p);
    }
    p.bump();  // the Dot
    auto member = p.consume_ident();
    if (!member) return fail(std::move(member.error()));
    const std::string& m = *member;
    if ((m == "clear" || m == "select" || m == "activate" || m == "removeall" || m == "clearcontents" ||
         m == "clearcomments" || m == "clearnotes") &&
        p.at_stmt_end())
        return Stmt(Stmt::MethodCall{std::move(name), m, {}});
    if (is_workbook_file_method(name, m) && p.at_stmt_end()) return unsupported_member(unsupported_text::workbook_file_method(name, m), m);
    if (p.at(TokKind::Eq) || p.at(TokKind::Dot) || p.at_stmt_end()) {
        std::vector<std::string> path{m};
        while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
            p.bump();
            path.push_back(p.advance().text);
        }
        if (p.at(TokKind::Eq)) {
            p.bump();
            auto value = parse_expr(p);
            if (!value) return fail(std::move(value.error()));
            if (path.size() == 1)
                return Stmt(Stmt::MemberAssign{std::move(name), std::move(path.front()), std::move(*value)});
            return Stmt(Stmt::RecordFieldAssign{std::move(name), std::move(path), std::move(*value)});
        }
        std::string joined;
        for (size_t i = 0; i < path.size(); ++i) {
            if (i) joined += '.';
            joined += path[i];
        }
        p.skip_to_stmt_end();
        // wb.Save, x.Close: the workbook's file methods are refused when they run, and say so.
        std::string text = path.size() == 1 && ast::is_workbook_file_member(path.back())
                               ? unsupported_text::workbook_file_method(name, joined)
                               : unsupported_text::member_read(name, joined);
        auto unmodeled = unmodeled_member(std::move(text), path.back());
        return Stmt(Stmt::BareMemberCall{std::move(name), std::move(path), std::move(unmodeled)});
    }
    if (is_workbook_file_method(name, m)) {
        // Saving or closing the workbook with arguments would reach the file system; it
        // becomes a statement whose text the interpreter's effect policy refuses, like the
        // same call without arguments.
        p.skip_to_stmt_end();
        return unsupported_member(unsupported_text::workbook_file_method(name, m), m);
    }
    return parse_member_call_stmt(p, std::move(name), m);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<ast::Body> parse_stmts(Parser& p, StopAt stop) {
    ast::Body body;
    for (;;) {
        p.skip_nl();
        if (p.at_eof() || stops(p, stop)) return body;
        const uint32_t start = p.cur_start();
        auto s = parse_stmt(p);
        if (!s) return fail(std::move(s.error()));
        if (*s) body.push_back(ast::SpannedStmt{std::move(**s), ast::SourceSpan{start, p.cur_start()}});
    }
}

Result<std::optional<Stmt>> parse_stmt(Parser& p) {
    const Tok& t = p.cur();
    if (t.is(TokKind::Newline) || t.is(TokKind::Eof)) return std::optional<Stmt>{};
    // Every statement counts one nesting level, so nested blocks are bounded like nested
    // expressions (and the expressions inside them count from this level).
    DepthGuard guard(p);
    if (!guard.ok()) return fail(nesting_message());

    Result<Stmt> r = fail(std::string());
    bool block = true;  // block statements take their own closing line
    // A line number at the start of a line (10 x = 1, 100 Range("A1").Value = Erl) labels the
    // statement after it; a colon may follow it.
    if (t.is(TokKind::Int) && t.int_value >= 0 && (p.pos == 0 || p.tokens[p.pos - 1].is(TokKind::Newline))) {
        std::string label = std::to_string(p.advance().int_value);
        if (p.at(TokKind::Colon)) p.bump();
        return std::optional<Stmt>(Stmt(Stmt::Label{std::move(label)}));
    }
    if (t.is(TokKind::Ident)) {
        if (p.at_kind(1, TokKind::Eq)) {
            r = parse_ident_stmt(p);
            block = false;
        } else if (t.text == "do") {
            r = parse_do_loop(p);
        } else if (t.text == "if") {
            r = parse_if(p);
        } else if (t.text == "for") {
            r = p.is_ident_at(1, "each") ? parse_for_each(p) : parse_for(p);
        } else if (t.text == "with") {
            r = parse_with(p);
        } else if (t.text == "while") {
            r = parse_while_wend(p);
        } else if (t.text == "select") {
            r = parse_select_case(p);
        } else {
            r = parse_simple_stmt_no_eol(p);
            block = false;
        }
    } else if (t.is(TokKind::Dot)) {
        r = parse_with_dot_stmt(p);
        block = false;
    } else {
        return fail("unexpected token starting statement: " + tok_debug(t));
    }
    if (!r) return fail(std::move(r.error()));
    if (block) return std::optional<Stmt>(std::move(*r));
    if (auto s = p.eat_stmt_end(); !s) return fail(std::move(s.error()));
    return std::optional<Stmt>(std::move(*r));
}

Result<Stmt> parse_member_call_stmt(Parser& p, std::optional<std::string> object, std::string member) {
    // o.Parts(2).Name = v: a field of a record that an array field of the record o holds.
    if (object && p.at(TokKind::LParen)) {
        const size_t args_at = p.pos;
        p.bump();
        auto a = parse_arg_list(p);
        if (a && p.at(TokKind::RParen) && p.at_kind(1, TokKind::Dot)) {
            p.bump();
            std::vector<std::string> rest = detail::plain_fields(p);
            if (!rest.empty() && p.at(TokKind::Eq)) {
                p.bump();
                auto value = parse_expr(p);
                if (!value) return fail(std::move(value.error()));
                return Stmt(Stmt::RecordArrayFieldAssign{std::move(*object), {}, std::move(member), std::move(*value),
                                                         std::move(*a), std::move(rest)});
            }
        }
        p.pos = args_at;
    }
    auto args = parse_method_call_args(p);
    if (!args) return fail(std::move(args.error()));
    if (p.at(TokKind::Eq)) {
        p.bump();
        auto value = parse_expr(p);
        if (!value) return fail(std::move(value.error()));
        return Stmt(Stmt::LetProperty{std::move(object), std::move(member), std::move(*args), std::move(*value)});
    }
    return Stmt(Stmt::MethodCall{std::move(object), std::move(member), std::move(*args)});
}

Result<std::pair<Expr, Expr>> parse_expr_pair_rparen(Parser& p) {
    auto first = parse_expr(p);
    if (!first) return fail(std::move(first.error()));
    if (auto s = p.expect_tok(TokKind::Comma); !s) return fail(std::move(s.error()));
    auto second = parse_expr(p);
    if (!second) return fail(std::move(second.error()));
    if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
    return std::pair<Expr, Expr>{std::move(*first), std::move(*second)};
}

namespace {

// Whether target.path = value can be carried out on a range: its value or formula, or a format
// of its cells.
bool is_range_write_path(const std::vector<std::string>& path) {
    if (path.size() == 1)
        return path[0] == "value" || path[0] == "value2" || ast::is_formula_member(path[0]) || path[0] == "numberformat" ||
               path[0] == "numberformatlocal" || path[0] == "horizontalalignment" ||
               path[0] == "verticalalignment" || path[0] == "wraptext" || path[0] == "columnwidth" ||
               path[0] == "rowheight" || ast::is_formula_r1c1_member(path[0]) || path[0] == "indentlevel" ||
               path[0] == "orientation" || path[0] == "addindent" || path[0] == "shrinktofit" ||
               path[0] == "readingorder" || path[0] == "mergecells";
    return path.size() == 2 && (path[0] == "font" || path[0] == "interior" || path[0].starts_with("borders"));
}

// Whether target.path = value names a table's or a table column's name or style
// (ws.ListObjects.Add(...).Name = "Sales", lo.ListColumns(2).Name = "Qty").
bool is_table_write_path(const ObjectExpr& target, const std::vector<std::string>& path) {
    if (path.size() != 1 || (path[0] != "name" && path[0] != "tablestyle")) return false;
    if (const auto* nav = target.get_if<ObjectExpr::Nav>())
        return nav->member.starts_with("listobjects") || nav->member == "listcolumns";
    if (const auto* call = target.get_if<ObjectExpr::MethodCall>())
        return call->method.starts_with("listobjects") || call->method == "listcolumns";
    return false;
}

// Whether target.path can be run as a method of a range.
bool is_range_method_path(const std::vector<std::string>& path) {
    if (path.size() == 1)
        return path[0] == "autofit" || path[0] == "clear" || path[0] == "clearcontents" || path[0] == "select" ||
               path[0] == "activate" || path[0] == "copy" || path[0] == "pastespecial" || path[0] == "delete" ||
               path[0] == "insert" || path[0] == "cut" || path[0] == "sort" || path[0] == "filldown" ||
               path[0] == "fillright" || path[0] == "clearcomments" || path[0] == "clearnotes";
    return path.size() == 2 && (path[0] == "columns" || path[0] == "rows") && path[1] == "autofit";
}

// object.path = value over an object path that names a range (see Stmt::ObjectAssign), read
// from the cursor to the statement's end; nullopt, with the cursor where it was, otherwise.
std::optional<Stmt> object_assign_stmt(Parser& p) {
    const size_t start = p.pos;
    auto restore = [&] {
        p.pos = start;
        return std::optional<Stmt>{};
    };
    auto target = parse_object_expr(p);
    if (!target || !*target) return restore();
    // lo.ListRows.Add and ws.ListObjects.Add SourceType, Source, ... (the arguments written
    // without parentheses) as statements: the object made is not kept.
    if (auto* nav = (*target)->get_if<ObjectExpr::Nav>(); nav && nav->member.ends_with(".add")) {
        if (nav->args.empty() && !p.at_stmt_end()) {
            auto args = parse_method_call_args(p);
            if (!args) return restore();
            nav->args = std::move(*args);
        }
        if (p.at_stmt_end()) return Stmt(Stmt::ObjectCall{std::move(**target), {}, {}, {}});
    }
    std::vector<std::string> path;
    while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        p.bump();
        path.push_back(p.advance().text);
        if (path.size() == 1 && path[0] == "borders")
            if (auto index = border_index_suffix(p)) path[0] += *index;
    }
    // ws.Sort.SortFields.Add Key:=..., ws.Sort.Apply, ws.Sort.Header = xlYes: the sheet's Sort
    // object, as a recorder writes it.
    if (path.size() >= 2 && path[0] == "sort") {
        if (p.at(TokKind::Eq)) {
            p.bump();
            auto value = parse_expr(p);
            if (!value || !p.at_stmt_end()) return restore();
            return Stmt(Stmt::ObjectAssign{std::move(**target), std::move(path), std::move(*value)});
        }
        auto args = parse_method_call_args(p);
        if (!args || !p.at_stmt_end()) return restore();
        return Stmt(Stmt::ObjectCall{std::move(**target), std::move(path), {}, std::move(*args)});
    }
    // Insert and Delete take Shift:= (and CopyOrigin:=): the direction a block of cells shifts
    // its neighbours in. Arguments that do not read as such are passed over, as whole rows and
    // columns need none.
    if (path.size() == 1 && (path[0] == "insert" || path[0] == "delete") && !p.at_stmt_end()) {
        const size_t args_at = p.pos;
        auto args = parse_method_call_args(p);
        if (args && p.at_stmt_end())
            return Stmt(Stmt::ObjectCall{std::move(**target), std::move(path), {}, std::move(*args)});
        p.pos = args_at;
        p.skip_to_stmt_end();
    }
    // .Sort Key1:=..., .PasteSpecial Paste:=...: the arguments as written, read when it runs.
    if (path.size() == 1 && (path[0] == "sort" || path[0] == "pastespecial") && !p.at_stmt_end()) {
        auto args = parse_method_call_args(p);
        if (!args || !p.at_stmt_end()) return restore();
        return Stmt(Stmt::ObjectCall{std::move(**target), std::move(path), {}, std::move(*args)});
    }
    // .Copy Destination:=Range("D5"), or the destination given first; .Cut likewise.
    if (path.size() == 1 && (path[0] == "copy" || path[0] == "cut") && !p.at_stmt_end()) {
        if (p.is_ident("destination") && p.at_kind(1, TokKind::ColonEq)) {
            p.bump();
            p.bump();
        }
        auto destination = parse_object_expr(p);
        if (!destination || !*destination || !p.at_stmt_end()) return restore();
        return Stmt(Stmt::ObjectCall{std::move(**target), std::move(path), std::move(**destination), {}});
    }
    if (p.at_stmt_end() && is_range_method_path(path))
        return Stmt(Stmt::ObjectCall{std::move(**target), std::move(path), {}, {}});
    if (!(is_range_write_path(path) || is_table_write_path(**target, path)) || !p.at(TokKind::Eq)) return restore();
    p.bump();
    auto value = parse_expr(p);
    if (!value || !p.at_stmt_end()) return restore();
    return Stmt(Stmt::ObjectAssign{std::move(**target), std::move(path), std::move(*value)});
}

}  // namespace

Result<Stmt> shaped_or_object_assign(Parser& p, Result<Stmt> (*shaped)(Parser&)) {
    const size_t start = p.pos;
    Result<Stmt> r = shaped(p);
    // x.M(i).Field = v reads as an object path where one parses (r.Offset(1, 0).Value = v), and
    // as fields of a record's array element only where none does.
    const auto* fields = r ? r->get_if<Stmt::RecordArrayFieldAssign>() : nullptr;
    const bool record_guess = fields && fields->indices.empty() && !fields->rest.empty();
    const bool unmodeled = r && (r->is<Stmt::Unsupported>() || r->is<Stmt::BareMemberCall>());
    if (r && !unmodeled && p.at_stmt_end() && !record_guess) return r;
    const size_t end = p.pos;
    p.pos = start;
    if (auto o = object_assign_stmt(p)) return std::move(*o);
    p.pos = end;
    return r;
}

namespace {

Result<Stmt> parse_simple_stmt_shape(Parser& p);
Result<Stmt> parse_lset_rset(Parser& p, bool right);

}  // namespace

Result<Stmt> parse_simple_stmt_no_eol(Parser& p) {
    const Tok& t = p.cur();
    if (t.is(TokKind::Ident) && !p.at_kind(1, TokKind::Eq)) {
        const std::string& w = t.text;
        // Selection.Font.Bold = True, ActiveCell.Offset(1, 0).Select: the range Select left.
        if ((w == "selection" || w == "activecell") && p.at_kind(1, TokKind::Dot))
            if (auto o = object_assign_stmt(p)) return std::move(*o);
        if (w == "range" || w == "cells" || w == "rows" || w == "columns" || w == "sheets" || w == "worksheets" ||
            w == "activesheet" || p.at_kind(1, TokKind::Dot))
            return shaped_or_object_assign(p, parse_simple_stmt_shape);
    }
    return parse_simple_stmt_shape(p);
}

namespace {

Result<Stmt> parse_simple_stmt_shape(Parser& p) {
    const Tok& t = p.cur();
    if (!t.is(TokKind::Ident)) return fail("unexpected token starting statement: " + tok_debug(t));
    if (p.at_kind(1, TokKind::Eq)) return parse_ident_stmt(p);
    const std::string& w = t.text;
    if (w == "on" && p.is_ident_at(1, "error")) return parse_on_error(p);
    if (w == "set") return parse_set(p);
    if (w == "dim") return parse_dim(p);
    if (w == "err" && (p.is_ident_at(2, "clear") || p.is_ident_at(2, "raise"))) return parse_err_stmt(p);
    if (w == "exit") return parse_exit(p);
    if (w == "goto") return parse_goto(p);
    if (w == "call") return parse_call_stmt(p);
    if (w == "rows") return parse_rows_cols_stmt(p, "rows", false);
    if (w == "redim") return parse_redim(p);
    if (w == "erase") return parse_erase(p);
    if (w == "const") return parse_const(p);
    if (w == "range") return parse_range_stmt(p);
    if (w == "cells") return parse_cell_write_stmt(p);
    if (w == "debug") return parse_debug_stmt(p);
    if (w == "resume") return parse_resume(p);
    if (w == "msgbox") return parse_msgbox(p);
    if (w == "sheets" || w == "worksheets") return parse_sheets_stmt(p);
    if (w == "static" || w == "public" || w == "private" || w == "friend") return parse_declaration_modifier(p);
    if (w == "columns") return parse_rows_cols_stmt(p, "columns", true);
    if (w == "workbooks") return parse_workbook_qualified_stmt(p);
    // Application and WorksheetFunction name their objects only before a member: a macro may
    // declare a variable of either name (Dim worksheetFunction As Long).
    if (w == "application" && p.at_kind(1, TokKind::Dot)) return parse_application_stmt(p);
    if (w == "activesheet") {
        p.bump();
        return parse_sheet_property_write(p, Expr(Expr::ActiveSheetName{}));
    }
    if ((w == "thisworkbook" || w == "activeworkbook") &&
        (p.is_ident_at(2, "worksheets") || p.is_ident_at(2, "sheets"))) {
        p.bump();
        if (auto s = p.expect_tok(TokKind::Dot); !s) return fail(std::move(s.error()));
        return parse_sheets_stmt(p);
    }
    if ((w == "thisworkbook" || w == "activeworkbook") && p.at_kind(1, TokKind::Dot) && p.is_ident_at(2, "names") &&
        p.at_kind(3, TokKind::Dot) && p.is_ident_at(4, "add")) {
        for (int i = 0; i < 5; ++i) p.bump();
        KV_ASSIGN(args, parse_method_call_args(p));
        return Stmt(Stmt::NamesAdd{std::move(args)});
    }
    if (w == "worksheetfunction" && p.at_kind(1, TokKind::Dot)) return parse_wsf_call_stmt(p);
    if ((w == "lset" || w == "rset") && p.at_kind(1, TokKind::Ident)) return parse_lset_rset(p, w == "rset");
    return parse_ident_stmt(p);
}

// LSet s = x and RSet s = x: the assignment of x placed left (or right) in the length the string
// s has, padded with spaces or cut to it; read as s = __lset(s, x) (or __rset) on a variable, an
// element of an array or a field of a record.
Result<Stmt> parse_lset_rset(Parser& p, bool right) {
    p.bump();
    const std::string fn = right ? "__rset" : "__lset";
    KV_ASSIGN(inner, parse_simple_stmt_no_eol(p));
    auto placed = [&](Expr current, Expr& value) {
        std::vector<Expr> args;
        args.push_back(std::move(current));
        args.push_back(std::move(value));
        value = Expr(Expr::Call{fn, std::move(args)});
    };
    if (auto* a = inner.get_if<Stmt::Assign>()) {
        placed(Expr(Expr::Var{a->name}), a->value);
        return inner;
    }
    if (auto* a = inner.get_if<Stmt::ArrayElementAssign>()) {
        placed(Expr(Expr::Call{a->name, a->indices}), a->value);
        return inner;
    }
    if (auto* a = inner.get_if<Stmt::MemberAssign>()) {
        placed(Expr(Expr::MemberRead{a->object, a->member}), a->value);
        return inner;
    }
    if (auto* a = inner.get_if<Stmt::RecordFieldAssign>()) {
        placed(Expr(Expr::RecordFieldRead{a->name, a->path}), a->value);
        return inner;
    }
    return fail(std::string(right ? "RSet" : "LSet") + " places a text in a string variable, an element of an array "
                "or a field of a record");
}

}  // namespace

Result<Stmt> parse_ident_stmt(Parser& p) {
    auto name_r = p.consume_ident();
    if (!name_r) return fail(std::move(name_r.error()));
    std::string name = std::move(*name_r);
    if (p.at(TokKind::Eq)) {
        p.bump();
        auto value = parse_expr(p);
        if (!value) return fail(std::move(value.error()));
        return Stmt(Stmt::Assign{std::move(name), std::move(*value)});
    }
    if (p.at(TokKind::Colon)) return Stmt(Stmt::Label{std::move(name)});
    if (p.at(TokKind::LParen)) {
        const size_t open = p.pos;
        p.bump();
        std::vector<Expr> exprs;
        if (!p.at(TokKind::RParen)) {
            for (;;) {
                auto e = parse_expr(p);
                if (!e) return fail(std::move(e.error()));
                exprs.push_back(std::move(*e));
                if (!p.at(TokKind::Comma)) break;
                p.bump();
            }
        }
        if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
        if (p.at(TokKind::Eq)) {
            p.bump();
            auto value = parse_expr(p);
            if (!value) return fail(std::move(value.error()));
            return Stmt(Stmt::ArrayElementAssign{std::move(name), std::move(exprs), std::move(*value)});
        }
        if (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
            p.bump();
            std::string field = p.advance().text;
            // recs(i).Items(j) = v: an element of the array a field of a record holds.
            std::vector<Expr> field_args;
            std::vector<std::string> rest;
            if (p.at(TokKind::LParen)) {
                const size_t args_at = p.pos;
                p.bump();
                auto a = parse_arg_list(p);
                if (a && p.at(TokKind::RParen) && (p.at_kind(1, TokKind::Eq) || p.at_kind(1, TokKind::Dot))) {
                    p.bump();
                    // recs(i).Parts(j).Name = v: a field of a record the array field holds.
                    rest = detail::plain_fields(p);
                    if (p.at(TokKind::Eq)) {
                        field_args = std::move(*a);
                    } else {
                        p.pos = args_at;
                        rest.clear();
                    }
                } else {
                    p.pos = args_at;
                }
            } else {
                // recs(i).Inner.Name = v: a field of a nested record.
                const size_t fields_at = p.pos;
                rest = detail::plain_fields(p);
                if (!p.at(TokKind::Eq)) {
                    p.pos = fields_at;
                    rest.clear();
                }
            }
            if (p.at(TokKind::Eq)) {
                p.bump();
                auto value = parse_expr(p);
                if (!value) return fail(std::move(value.error()));
                return Stmt(Stmt::RecordArrayFieldAssign{std::move(name), std::move(exprs), std::move(field),
                                                         std::move(*value), std::move(field_args), std::move(rest)});
            }
            // objs(i).Method args: a method of an element of an array of objects. Which the name
            // holds is known when it runs; over an array of values or records the statement is
            // the unmodeled member read.
            Stmt fallback = unsupported_member(unsupported_text::indexed_member_read(name, field), field);
            const size_t args_at = p.pos;
            if (field_args.empty() && (field == "add" || field == "remove")) {
                // objs(i).Add item, key: Collection.Add and Remove as on a variable.
                auto add = parse_collection_method_stmt(p, name, field);
                if (add && p.at_stmt_end()) {
                    if (auto* a = add->get_if<Stmt::CollectionAdd>()) {
                        a->element = std::move(exprs);
                        return std::move(*add);
                    }
                    if (auto* r = add->get_if<Stmt::CollectionRemove>()) {
                        r->element = std::move(exprs);
                        return std::move(*add);
                    }
                }
                p.pos = args_at;
            }
            if (field_args.empty())
                if (auto args = parse_method_call_args(p); args && p.at_stmt_end())
                    return Stmt(Stmt::ObjectCall{ObjectExpr(ObjectExpr::Indexed{std::move(name), std::move(exprs)}),
                                                 {std::move(field)}, {}, std::move(*args),
                                                 std::move(fallback.as<Stmt::Unsupported>())});
            p.pos = args_at;
            p.skip_to_stmt_end();
            return fallback;
        }
        // "Bump (x), y" or "Bump (x) + 1, y": the parentheses hold the first argument only, and
        // the call's arguments follow without parentheses.
        if (exprs.size() == 1 && !p.at_stmt_end() && !p.is_ident("else")) {
            const bool first_alone = p.at(TokKind::Comma);
            const size_t after = p.pos;
            p.pos = open;
            auto args = parse_arg_list(p);
            if (args && (p.at_stmt_end() || p.is_ident("else")))
                return Stmt(Stmt::Call{std::move(name), std::move(*args), std::nullopt, first_alone});
            p.pos = after;
        }
        const bool parenthesized = exprs.size() == 1;
        return Stmt(Stmt::Call{std::move(name), std::move(exprs), std::nullopt, parenthesized});
    }
    // "Show .Range(x)": a blank before the Dot makes it the first argument of a bare call, a
    // member of the innermost With target.
    if (p.at(TokKind::Dot) && !p.cur().spaced) return parse_ident_dot_stmt(p, std::move(name));
    // A bare procedure call: the name alone, or followed by its arguments without parentheses
    // ("DoWork a, b"). It is the call of "Call DoWork(a, b)" and keeps the Unsupported text it
    // stood for, which applies when the name is no procedure. Arguments that do not read as
    // an argument list up to the statement's end (Print #1, ..., Open ... For ...) leave the
    // statement Unsupported as it was.
    std::string text = unsupported_text::bare_statement(name);
    const size_t start = p.pos;
    std::vector<Expr> args;
    // In a single-line If, Else ends the call too (If ok Then Show r Else Skip).
    bool call = p.at_stmt_end() || p.is_ident("else");
    if (!call) {
        auto parsed = parse_arg_list(p);
        if (parsed && (p.at_stmt_end() || p.is_ident("else"))) {
            args = std::move(*parsed);
            call = true;
        }
    }
    if (!call) {
        p.pos = start;
        p.skip_to_stmt_end();
        return Stmt(Stmt::Unsupported{std::move(text), std::move(name)});
    }
    return Stmt(Stmt::Call{std::move(name), std::move(args), std::move(text), false});
}

Result<Stmt> parse_call_stmt(Parser& p) {
    if (auto s = p.expect_ident("call"); !s) return fail(std::move(s.error()));
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    if (p.at(TokKind::LParen)) {
        p.bump();
        auto args = parse_arg_list(p);
        if (!args) return fail(std::move(args.error()));
        if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
        return Stmt(Stmt::Call{std::move(*name), std::move(*args), std::nullopt, false});
    }
    if (p.at(TokKind::Dot)) {
        p.bump();
        auto method = p.consume_ident();
        if (!method) return fail(std::move(method.error()));
        if (*method == "add" || *method == "remove")
            return parse_collection_method_stmt(p, std::move(*name), *method);
        if (is_workbook_file_method(*name, *method)) {
            p.skip_to_stmt_end();
            return unsupported_member(unsupported_text::workbook_file_method(*name, *method), *method);
        }
        auto args = parse_method_call_args(p);
        if (!args) return fail(std::move(args.error()));
        return Stmt(Stmt::MethodCall{std::move(*name), std::move(*method), std::move(*args)});
    }
    return Stmt(Stmt::Call{std::move(*name), {}, std::nullopt, false});
}

Result<Stmt> parse_set(Parser& p) {
    if (auto s = p.expect_ident("set"); !s) return fail(std::move(s.error()));
    static constexpr const char* kPropertySet = "Property Set requires an object expression";
    if (p.at(TokKind::Dot)) {
        p.bump();
        auto prop = p.consume_ident();
        if (!prop) return fail(std::move(prop.error()));
        auto args = optional_paren_args(p);
        if (!args) return fail(std::move(args.error()));
        if (auto s = p.expect_tok(TokKind::Eq); !s) return fail(std::move(s.error()));
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (!*obj) return fail(kPropertySet);
        return Stmt(Stmt::SetProperty{std::nullopt, std::move(*prop), std::move(*args), std::move(**obj)});
    }
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    if (p.at(TokKind::LParen)) {
        p.bump();
        auto args = parse_arg_list(p);
        if (!args) return fail(std::move(args.error()));
        if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
        if (auto s = p.expect_tok(TokKind::Eq); !s) return fail(std::move(s.error()));
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (!*obj) return fail("object-array Set requires an object expression");
        return Stmt(Stmt::SetArrayElement{std::move(*name), std::move(*args), std::move(**obj)});
    }
    if (p.at(TokKind::Dot)) {
        p.bump();
        auto prop = p.consume_ident();
        if (!prop) return fail(std::move(prop.error()));
        auto args = optional_paren_args(p);
        if (!args) return fail(std::move(args.error()));
        if (auto s = p.expect_tok(TokKind::Eq); !s) return fail(std::move(s.error()));
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (!*obj) return fail(kPropertySet);
        return Stmt(Stmt::SetProperty{std::move(*name), std::move(*prop), std::move(*args), std::move(**obj)});
    }
    if (auto s = p.expect_tok(TokKind::Eq); !s) return fail(std::move(s.error()));
    std::string rhs = p.at(TokKind::Ident) ? p.cur().text : std::string("<expression>");
    auto obj = parse_object_expr(p);
    if (!obj) return fail(std::move(obj.error()));
    if (!*obj) {
        p.skip_to_stmt_end();
        std::string text = unsupported_text::unmodeled_set(*name, rhs);
        return Stmt(Stmt::Unsupported{std::move(text), std::move(rhs)});
    }
    return Stmt(Stmt::SetObject{std::move(*name), std::move(**obj)});
}

Result<Stmt> parse_redim(Parser& p) {
    if (auto s = p.expect_ident("redim"); !s) return fail(std::move(s.error()));
    bool preserve = false;
    if (p.is_ident("preserve")) {
        p.bump();
        preserve = true;
    }
    auto declared = consume_declared_name(p);
    if (!declared) return fail(std::move(declared.error()));
    std::optional<std::string> name = std::move(declared->name);
    // ReDim rec.Items(...), ReDim recs(i).Items(...): an array field of a record, or of an
    // element of an array of records.
    std::vector<Expr> element;
    std::vector<std::string> fields;
    if (p.at(TokKind::LParen)) {
        const size_t open = p.pos;
        p.bump();
        auto subs = parse_arg_list(p);
        if (subs && p.at(TokKind::RParen) && p.at_kind(1, TokKind::Dot)) {
            p.bump();
            element = std::move(*subs);
        } else {
            p.pos = open;
        }
    }
    while (p.at(TokKind::Dot)) {
        p.bump();
        auto field = p.consume_ident();
        if (!field) return fail(std::move(field.error()));
        fields.push_back(std::move(*field));
    }
    if (auto s = p.expect_tok(TokKind::LParen); !s) return fail(std::move(s.error()));
    std::vector<ast::ArrayDim> dims;
    for (;;) {
        auto d = parse_array_dim(p);
        if (!d) return fail(std::move(d.error()));
        dims.push_back(std::move(*d));
        if (!p.at(TokKind::Comma)) break;
        p.bump();
    }
    if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
    std::string elem_type = std::move(declared->type);
    if (p.is_ident("as")) {
        p.bump();
        auto t = p.consume_ident();
        if (!t) return fail(std::move(t.error()));
        elem_type = *t != "variant" && *t != "object" ? std::move(*t) : std::string();
    }
    return Stmt(Stmt::ReDim{std::move(*name), std::move(dims), preserve, std::move(elem_type), std::move(element),
                            std::move(fields)});
}

Result<Stmt> parse_erase(Parser& p) {
    if (auto s = p.expect_ident("erase"); !s) return fail(std::move(s.error()));
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    return Stmt(Stmt::Erase{std::move(*name)});
}

Result<Stmt> parse_msgbox(Parser& p) {
    if (auto s = p.expect_ident("msgbox"); !s) return fail(std::move(s.error()));
    auto prompt = parse_expr(p);
    if (!prompt) return fail(std::move(prompt.error()));
    while (p.at(TokKind::Comma)) {
        p.bump();
        auto extra = parse_expr(p);
        if (!extra) return fail(std::move(extra.error()));
    }
    return Stmt(Stmt::MsgBox{std::move(*prompt)});
}

// Debug.Print a, b; c d: items separated by commas, semicolons or nothing at all, a separator
// perhaps ending the list.
Result<Stmt> parse_debug_print(Parser& p) {
    Stmt::DebugPrint out;
    while (!p.at_stmt_end()) {
        if (p.at(TokKind::Comma) || p.at(TokKind::Semicolon)) {
            const char sep = p.at(TokKind::Comma) ? ',' : ';';
            p.bump();
            // A separator with no item before it (Debug.Print , x or a,,b) follows an empty item.
            if (out.items.empty() || out.separators.back() != '\0') {
                out.items.push_back(Expr(Expr::Str{""}));
                out.separators.push_back(sep);
                out.kinds.push_back('v');
            } else {
                out.separators.back() = sep;
            }
            continue;
        }
        // Else ends the Then part of a one-line If (If a Then Debug.Print x Else ...).
        if (p.is_ident("else")) break;
        if (!out.items.empty() && out.separators.back() == '\0') out.separators.back() = ' ';
        // Spc(n) and Tab(n) lay the line out; Tab alone moves to the next print zone.
        char kind = 'v';
        if ((p.is_ident("spc") || p.is_ident("tab")) && p.at_kind(1, TokKind::LParen)) {
            kind = p.is_ident("spc") ? 's' : 't';
            p.bump();
        } else if (p.is_ident("tab") && (p.at_kind(1, TokKind::Semicolon) || p.at_kind(1, TokKind::Comma) ||
                                         p.at_kind(1, TokKind::Newline) || p.at_kind(1, TokKind::Colon) ||
                                         p.at_kind(1, TokKind::Eof))) {
            p.bump();
            out.items.push_back(Expr(Expr::Str{""}));
            out.separators.push_back('\0');
            out.kinds.push_back('z');
            continue;
        }
        auto e = parse_expr(p);
        if (!e) return fail(std::move(e.error()));
        out.items.push_back(std::move(*e));
        out.separators.push_back('\0');
        out.kinds.push_back(kind);
    }
    return Stmt(std::move(out));
}

}  // namespace korvane::parser
