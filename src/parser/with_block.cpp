// With blocks and the dot statements inside them.
#include "parser/stmt_parser.hpp"

#include "base/unicode.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;

namespace {

// Body and closing line of a With block, after its header line has been consumed.
Result<ast::Body> with_body(Parser& p) {
    auto body = parse_stmts(p, StopAt::EndWith);
    if (!body) return fail(std::move(body.error()));
    if (auto s = p.consume_end_kw("with"); !s) return fail(std::move(s.error()));
    p.skip_nl();
    return body;
}

Result<Stmt> unresolved_with(Parser& p) {
    p.skip_to_eol();
    auto body = with_body(p);
    if (!body) return fail(std::move(body.error()));
    return Stmt(Stmt::With{ast::WithTarget{ast::WithTarget::Unresolved{}}, std::move(*body)});
}

// A bare name ends the With line: With ws.
bool bare_name_target(const Parser& p) {
    return p.at(TokKind::Ident) &&
           (p.at_kind(1, TokKind::Colon) || p.at_kind(1, TokKind::Newline) || p.at_kind(1, TokKind::Eof));
}

Result<Stmt> variable_or_unresolved(Parser& p) {
    if (bare_name_target(p)) {
        std::string name = p.advance().text;
        return finish_with(p, ast::WithTarget{ast::WithTarget::Variable{std::move(name)}});
    }
    return unresolved_with(p);
}

}  // namespace

std::optional<std::string> border_index_suffix(Parser& p) {
    if (!p.at(TokKind::LParen) || !(p.at_kind(1, TokKind::Ident) || p.at_kind(1, TokKind::Int)) ||
        !p.at_kind(2, TokKind::RParen))
        return std::nullopt;
    const Tok& t = p.peek(1);
    std::string index = "(" + (t.kind == TokKind::Int ? std::to_string(t.int_value) : t.text) + ")";
    p.bump();
    p.bump();
    p.bump();
    return index;
}

namespace {

// The format objects a With line may name after a range (With Range("A1").Font, With
// Selection.Borders(xlEdgeLeft)): their members are then set by the block's dot statements.
std::vector<std::string> format_object_members(Parser& p) {
    std::vector<std::string> members;
    // With ws.Sort: the sheet's Sort object.
    if (p.at(TokKind::Dot) && p.is_ident_at(1, "sort") &&
        (p.at_kind(2, TokKind::Newline) || p.at_kind(2, TokKind::Colon) || p.at_kind(2, TokKind::Eof))) {
        p.bump();
        members.push_back(p.advance().text);
        return members;
    }
    while (p.at(TokKind::Dot) && (p.is_ident_at(1, "font") || p.is_ident_at(1, "interior") || p.is_ident_at(1, "borders"))) {
        p.bump();
        members.push_back(p.advance().text);
        if (members.back() == "borders")
            if (auto index = border_index_suffix(p)) members.back() += *index;
    }
    return members;
}

Result<Stmt> finish_object_with(Parser& p, ast::ObjectExpr object) {
    std::vector<std::string> members = format_object_members(p);
    return finish_with(p, ast::WithTarget{ast::WithTarget::Object{std::move(object), std::move(members)}});
}

}  // namespace

Result<Stmt> parse_with(Parser& p) {
    if (auto s = p.expect_ident("with"); !s) return fail(std::move(s.error()));
    const Tok& t = p.cur();
    // .Item(...)
    if (t.is(TokKind::Dot) && p.is_ident_at(1, "item") && p.at_kind(2, TokKind::LParen)) {
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (*obj) return finish_object_with(p, std::move(**obj));
        return variable_or_unresolved(p);
    }
    // With .Range("A1:C10") inside another With: a range of the outer block's sheet or range.
    if (t.is(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        const size_t start = p.pos;
        auto obj = parse_object_expr(p);
        if (obj && *obj) {
            std::vector<std::string> members = format_object_members(p);
            if (p.at(TokKind::Newline) || p.at(TokKind::Colon) || p.at(TokKind::Eof))
                return finish_with(p, ast::WithTarget{ast::WithTarget::Object{std::move(**obj), std::move(members)}});
        }
        p.pos = start;
    }
    if (t.is_ident("cells") && p.at_kind(1, TokKind::LParen)) {
        const size_t start = p.pos;
        p.bump();
        p.bump();
        auto cell = parse_expr_pair_rparen(p);
        if (!cell) return fail(std::move(cell.error()));
        auto& [row, col] = *cell;
        if (p.at_stmt_end()) return finish_with(p, ast::WithTarget{ast::WithTarget::Cells{std::move(row), std::move(col)}});
        // With Cells(r, c).Font, With Cells(r, c).Offset(1, 0): the cell as an object path.
        p.pos = start;
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (*obj) return finish_object_with(p, std::move(**obj));
        return unresolved_with(p);
    }
    // With r.Font, With Selection.Borders(xlEdgeLeft): a format object of a range variable.
    if (t.is(TokKind::Ident) && p.at_kind(1, TokKind::Dot) &&
        (p.is_ident_at(2, "font") || p.is_ident_at(2, "interior") || p.is_ident_at(2, "borders"))) {
        const size_t start = p.pos;
        std::string name = p.advance().text;
        std::vector<std::string> members = format_object_members(p);
        if (p.at_stmt_end())
            return finish_with(p, ast::WithTarget{ast::WithTarget::Object{ast::ObjectExpr::Var{std::move(name)}, std::move(members)}});
        p.pos = start;
    }
    if (t.is_ident("range") || t.is_ident("union")) {
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (*obj) return finish_object_with(p, std::move(**obj));
        return unresolved_with(p);
    }
    if (t.is_ident("sheets") || t.is_ident("worksheets")) {
        const size_t start = p.pos;
        // With Worksheets("Data").Sort: the sheet's Sort object.
        if (p.at_kind(1, TokKind::LParen)) {
            auto obj = parse_object_expr(p);
            if (obj && *obj && p.at(TokKind::Dot) && p.is_ident_at(1, "sort")) return finish_object_with(p, std::move(**obj));
            // With Worksheets("Data").Range("C1"), With Sheets(1).Cells(2, 1).Font: a range of
            // that sheet (the sheet alone stays the sheet block below).
            if (obj && *obj && !(*obj)->is<ast::ObjectExpr::MethodCall>()) {
                std::vector<std::string> members = format_object_members(p);
                if (p.at_stmt_end())
                    return finish_with(p, ast::WithTarget{ast::WithTarget::Object{std::move(**obj), std::move(members)}});
            }
            p.pos = start;
        }
        p.bump();
        if (!p.at(TokKind::LParen)) return unresolved_with(p);
        p.bump();
        // With Sheets(1), With Worksheets(name): a sheet that an index or an expression
        // designates, evaluated when the block begins.
        if (!p.at(TokKind::Str) || !p.at_kind(1, TokKind::RParen)) {
            p.pos = start;
            auto obj = parse_object_expr(p);
            if (!obj) return fail(std::move(obj.error()));
            if (*obj) return finish_object_with(p, std::move(**obj));
            return unresolved_with(p);
        }
        auto name = p.consume_str();
        if (!name) return fail(std::move(name.error()));
        if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
        if (auto s = p.eat_stmt_end(); !s) return fail(std::move(s.error()));
        // Sheets are keyed by their lower-cased name (full Unicode case mapping).
        std::string lower = unicode::to_lower(*name);
        auto body = with_body(p);
        if (!body) return fail(std::move(body.error()));
        return Stmt(Stmt::WithSheet{std::move(lower), std::move(*body)});
    }
    if (t.is(TokKind::Ident) &&
        (p.at_kind(1, TokKind::LParen) ||
         (p.at_kind(1, TokKind::Dot) && p.is_ident_at(2, "item") && p.at_kind(3, TokKind::LParen)))) {
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (*obj) return finish_object_with(p, std::move(**obj));
        return variable_or_unresolved(p);
    }
    // With ws.Range("A1:B2"), With ActiveSheet.Cells(1, 1): a member of an object variable,
    // when the line reads as an object expression; otherwise the target stays unresolved.
    if (t.is(TokKind::Ident) && p.at_kind(1, TokKind::Dot) && p.at_kind(2, TokKind::Ident)) {
        const size_t start = p.pos;
        auto obj = parse_object_expr(p);
        if (obj && *obj) {
            std::vector<std::string> members = format_object_members(p);
            if (p.at(TokKind::Newline) || p.at(TokKind::Colon) || p.at(TokKind::Eof))
                return finish_with(p, ast::WithTarget{ast::WithTarget::Object{std::move(**obj), std::move(members)}});
        }
        p.pos = start;
    }
    return variable_or_unresolved(p);
}

Result<Stmt> finish_with(Parser& p, ast::WithTarget target) {
    if (auto s = p.eat_stmt_end(); !s) return fail(std::move(s.error()));
    auto body = with_body(p);
    if (!body) return fail(std::move(body.error()));
    return Stmt(Stmt::With{std::move(target), std::move(*body)});
}

namespace {

Result<Stmt> with_dot_stmt_shape(Parser& p) {
    if (auto s = p.expect_tok(TokKind::Dot); !s) return fail(std::move(s.error()));
    if (!p.at(TokKind::Ident)) {
        std::string first = tok_debug(p.cur());
        p.skip_to_stmt_end();
        return Stmt(Stmt::Unsupported{std::string(unsupported_text::kWithDotUnrecognized), std::move(first), false, true});
    }
    const std::string& w = p.cur().text;
    if (w == "add" || w == "remove") {
        std::string method = w;
        p.bump();
        return parse_collection_method_stmt(p, std::nullopt, method);
    }
    if (w == "cells" && p.at_kind(1, TokKind::LParen)) {
        p.bump();
        p.bump();
        auto cell = parse_expr_pair_rparen(p);
        if (!cell) return fail(std::move(cell.error()));
        auto& [row, col] = *cell;
        auto chain = parse_dot_field_chain(p);
        ast::WithMember m{ast::WithMember::Cells{std::move(chain), std::move(row), std::move(col)}};
        return finish_with_dot(p, std::move(m), "cells");
    }
    if (w == "range" && p.at_kind(1, TokKind::LParen)) {
        p.bump();
        p.bump();
        auto addr = p.consume_str();
        if (!addr) return fail(std::move(addr.error()));
        if (auto s = p.expect_tok(TokKind::RParen); !s) return fail(std::move(s.error()));
        auto chain = parse_dot_field_chain(p);
        ast::WithMember m{ast::WithMember::Range{std::move(*addr), std::move(chain)}};
        return finish_with_dot(p, std::move(m), "range");
    }
    // .Copy After:=Sheets(n) inside With Sheets(...) or With ws: the block's sheet is copied.
    if (w == "copy" && p.at_kind(2, TokKind::ColonEq) && (p.is_ident_at(1, "before") || p.is_ident_at(1, "after"))) {
        p.bump();
        return parse_sheet_copy(p, ast::Box<ast::Expr>());
    }
    const TokKind next = p.peek(1).kind;
    // .Borders(xlEdgeTop).LineStyle = xlContinuous: a side of the target's cells, set as
    // With r.Borders(xlEdgeTop) sets it.
    if (w == "borders" && next == TokKind::LParen) {
        const size_t at = p.pos;
        p.bump();
        if (auto index = border_index_suffix(p); index && p.at(TokKind::Dot)) {
            std::vector<std::string> path{"borders" + *index};
            std::string display = path.front();
            while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
                p.bump();
                path.push_back(p.advance().text);
                display += '.' + path.back();
            }
            return finish_with_dot(p, ast::WithMember{ast::WithMember::Path{std::move(path)}}, display);
        }
        p.pos = at;
    }
    // .SortFields.Clear, .SortFields.Add Key:=...: the fields of a With ws.Sort block.
    if (w == "sortfields" && next == TokKind::Dot && p.at_kind(2, TokKind::Ident) &&
        (p.is_ident_at(2, "add") || p.is_ident_at(2, "add2") || p.is_ident_at(2, "clear"))) {
        p.bump();
        p.bump();
        std::string method = "sortfields." + p.advance().text;
        KV_ASSIGN(args, parse_method_call_args(p));
        return Stmt(Stmt::MethodCall{std::nullopt, std::move(method), std::move(args)});
    }
    // .ClearContents, .Clear, .Apply: a method of the With target, which runs it.
    if ((w == "clear" || w == "clearcontents" || w == "apply" || w == "filldown" || w == "fillright" ||
         w == "clearcomments" || w == "clearnotes") &&
        (next == TokKind::Colon || next == TokKind::Newline || next == TokKind::Eof)) {
        std::string method = p.advance().text;
        return Stmt(Stmt::MethodCall{std::nullopt, std::move(method), {}});
    }
    // .Delete, .Insert [Shift:=...] inside With Rows(3) or With r.EntireRow: the target's rows or
    // columns (Shift:= and CopyOrigin:= change nothing for whole lines; a block is refused when it runs).
    if ((w == "delete" || w == "insert") &&
        (next == TokKind::Colon || next == TokKind::Newline || next == TokKind::Eof ||
         (next == TokKind::Ident && p.at_kind(2, TokKind::ColonEq)))) {
        std::string method = p.advance().text;
        p.skip_to_stmt_end();
        return Stmt(Stmt::MethodCall{std::nullopt, std::move(method), {}});
    }
    if (next == TokKind::Eq || next == TokKind::Dot || next == TokKind::Colon || next == TokKind::Newline ||
        next == TokKind::Eof) {
        std::vector<std::string> path{p.advance().text};
        while (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
            p.bump();
            path.push_back(p.advance().text);
        }
        std::string display;
        for (size_t i = 0; i < path.size(); ++i) {
            if (i) display += '.';
            display += path[i];
        }
        return finish_with_dot(p, ast::WithMember{ast::WithMember::Path{std::move(path)}}, display);
    }
    std::string name = p.advance().text;
    return parse_member_call_stmt(p, std::nullopt, std::move(name));
}

}  // namespace

// A dot statement the shapes refuse or leave unmodelled runs as a write through the object path
// it names, when it reads as one (.Range("A1").Offset(1, 0).Value = 5).
Result<Stmt> parse_with_dot_stmt(Parser& p) { return shaped_or_object_assign(p, with_dot_stmt_shape); }

Result<Stmt> finish_with_dot(Parser& p, ast::WithMember member, std::string_view display) {
    if (p.at(TokKind::Eq)) {
        p.bump();
        auto value = parse_expr(p);
        if (!value) return fail(std::move(value.error()));
        return Stmt(Stmt::WithMemberAssign{std::move(member), std::move(*value)});
    }
    p.skip_to_stmt_end();
    // The member the statement acts through: the last of its dotted names. A class instance
    // that the block holds is reached through the path (.Child.Refresh), or through the word
    // cells or range for those forms.
    std::string last(display);
    std::vector<std::string> path;
    if (auto* named = std::get_if<ast::WithMember::Path>(&member.member)) {
        if (!named->path.empty()) last = named->path.back();
        path = std::move(named->path);
    } else if (const auto* c = std::get_if<ast::WithMember::Cells>(&member.member)) {
        if (!c->chain.empty()) last = c->chain.back();
        path.emplace_back("cells");
    } else if (const auto* r = std::get_if<ast::WithMember::Range>(&member.member)) {
        if (!r->chain.empty()) last = r->chain.back();
        path.emplace_back("range");
    }
    // .Save inside With ActiveWorkbook: the workbook's file methods are refused and say so.
    std::string text = path.size() == 1 && ast::is_workbook_file_member(last)
                           ? unsupported_text::workbook_file_method("", last)
                           : unsupported_text::with_member_read(display);
    auto unmodeled = unmodeled_member(std::move(text), std::move(last));
    return Stmt(Stmt::BareMemberCall{std::nullopt, std::move(path), std::move(unmodeled)});
}

}  // namespace korvane::parser
