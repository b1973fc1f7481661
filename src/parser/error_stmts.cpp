// On Error, Err.Clear / Err.Raise, GoTo and Resume. Labels are parsed with the identifier
// statements (an identifier followed by a colon).
#include "parser/stmt_parser.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;

Result<Stmt> parse_on_error(Parser& p) {
    if (auto s = p.expect_ident("on"); !s) return fail(std::move(s.error()));
    if (auto s = p.expect_ident("error"); !s) return fail(std::move(s.error()));
    if (p.is_ident("resume")) {
        p.bump();
        if (auto s = p.expect_ident("next"); !s) return fail(std::move(s.error()));
        return Stmt(Stmt::OnError{true});
    }
    if (p.is_ident("goto")) {
        p.bump();
        if (p.at(TokKind::Ident)) return Stmt(Stmt::OnErrorGoTo{p.advance().text});
        // On Error GoTo 100: a line number.
        if (p.at(TokKind::Int) && p.cur().int_value != 0) return Stmt(Stmt::OnErrorGoTo{std::to_string(p.advance().int_value)});
        // On Error GoTo -1: the error being handled is cleared.
        if (p.at(TokKind::Minus) && p.at_kind(1, TokKind::Int) && p.peek(1).int_value == 1) {
            p.bump();
            p.bump();
            return Stmt(Stmt::OnError{false, true});
        }
        // `On Error GoTo 0` (or any other single token): handling switched off.
        p.bump();
        return Stmt(Stmt::OnError{false});
    }
    return fail("unexpected On Error action: " + tok_debug(p.cur()));
}

Result<Stmt> parse_err_stmt(Parser& p) {
    if (auto s = p.expect_ident("err"); !s) return fail(std::move(s.error()));
    if (auto s = p.expect_tok(TokKind::Dot); !s) return fail(std::move(s.error()));
    if (p.is_ident("clear")) {
        p.bump();
        return Stmt(Stmt::ErrClear{});
    }
    if (auto s = p.expect_ident("raise"); !s) return fail(std::move(s.error()));
    auto number = parse_expr(p);
    if (!number) return fail(std::move(number.error()));
    Stmt::ErrRaise raise;
    raise.number = std::move(*number);
    ast::Box<Expr>* slots[] = {&raise.source, &raise.description, &raise.help_file, &raise.help_context};
    for (auto* slot : slots) {
        if (!p.at(TokKind::Comma)) break;
        p.bump();
        if (p.at(TokKind::Comma) || p.at_stmt_end()) continue;
        auto e = parse_expr(p);
        if (!e) return fail(std::move(e.error()));
        *slot = std::move(*e);
    }
    return Stmt(std::move(raise));
}

Result<Stmt> parse_goto(Parser& p) {
    if (auto s = p.expect_ident("goto"); !s) return fail(std::move(s.error()));
    if (p.at(TokKind::Int)) return Stmt(Stmt::GoTo{std::to_string(p.advance().int_value)});  // GoTo 100
    auto label = p.consume_ident();
    if (!label) return fail(std::move(label.error()));
    return Stmt(Stmt::GoTo{std::move(*label)});
}

Result<Stmt> parse_resume(Parser& p) {
    if (auto s = p.expect_ident("resume"); !s) return fail(std::move(s.error()));
    if (p.is_ident("next")) {
        p.bump();
        return Stmt(Stmt::Resume{true});
    }
    // Resume Done, Resume 100: go on at that label or line number.
    if (p.at(TokKind::Ident) && !p.is_ident("else")) return Stmt(Stmt::Resume{false, p.advance().text});
    if (p.at(TokKind::Int)) {
        const int64_t line = p.advance().int_value;
        // Resume 0 is Resume.
        if (line != 0) return Stmt(Stmt::Resume{false, std::to_string(line)});
    }
    return Stmt(Stmt::Resume{false});
}

}  // namespace korvane::parser
