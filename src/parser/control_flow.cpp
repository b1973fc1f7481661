// If (block, single-line and ElseIf chains), For, For Each, Do ... Loop, While ... Wend,
// Select Case and Exit.
#include "parser/stmt_parser.hpp"

#include "base/unicode.hpp"
#include "base/result.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;

namespace {

// What follows a block If's or ElseIf's body: an ElseIf chain, an Else body, or nothing.
Result<ast::Body> parse_else_tail(Parser& p) {
    // Stays empty when the body is followed by neither ElseIf nor Else. No token is consumed in
    // that case, so the caller still finds the closing End If in front of it.
    ast::Body else_body;
    if (p.is_elseif()) {
        // An ElseIf is stored as an else body that holds one nested If. parse_elseif_chain calls
        // back into this function for whatever follows its own body, so the two recurse until no
        // further ElseIf is found.
        auto chain = parse_elseif_chain(p);
        if (!chain) return fail(std::move(chain.error()));
        else_body = std::move(*chain);
    } else if (p.is_ident("else")) {
        p.bump();
        KV_TRY(p.eat_stmt_end());
        auto e = parse_stmts(p, StopAt::ElseBody);
        if (!e) return fail(std::move(e.error()));
        else_body = std::move(*e);
    }
    return else_body;
}

}  // namespace

// Reads both forms of If, told apart by what stands after Then. In "If a Then b = 1" the statement
// goes on, so both branches are read from the same line and no End If is expected. When the
// statement ends at Then, the bodies are statement lists closed by End If. A missing Else gives an
// empty else body in either form.
Result<Stmt> parse_if(Parser& p) {
    KV_TRY(p.expect_ident("if"));
    auto cond = parse_expr(p);
    if (!cond) return fail(std::move(cond.error()));
    KV_TRY(p.expect_ident("then"));
    if (!p.at_stmt_end()) {
        auto then_body = parse_single_line_if_branch_list(p);
        if (!then_body) return fail(std::move(then_body.error()));
        ast::Body else_body;
        if (p.is_ident("else")) {
            p.bump();
            auto e = parse_single_line_if_branch_list(p);
            if (!e) return fail(std::move(e.error()));
            else_body = std::move(*e);
        }
        // The branch parsers leave the end of the line unread, because they have to look for a
        // colon or Else after each statement. It is consumed here, once for the whole If.
        KV_TRY(p.eat_stmt_end());
        return Stmt(Stmt::If{std::move(*cond), std::move(*then_body), std::move(else_body)});
    }
    KV_TRY(p.eat_stmt_end());
    auto then_body = parse_stmts(p, StopAt::ThenBody);
    if (!then_body) return fail(std::move(then_body.error()));
    auto else_body = parse_else_tail(p);
    if (!else_body) return fail(std::move(else_body.error()));
    // One End If closes the whole chain. The nested Ifs built for ElseIf parts leave it unread, so
    // consuming it at a deeper level would make this call fail.
    KV_TRY(p.consume_end_kw("if"));
    p.skip_nl();
    return Stmt(Stmt::If{std::move(*cond), std::move(*then_body), std::move(*else_body)});
}

// Turns an ElseIf and all that follows it into a body with exactly one statement. For "If a ...
// ElseIf b ... Else ... End If", parse_if builds If(a), whose else body is the list returned here:
// a single If(b) that carries the Else statements as its own else body. The caller must have
// checked is_elseif() first.
Result<ast::Body> parse_elseif_chain(Parser& p) {
    // Each ElseIf nests one level deeper in the tree, so it counts against the nesting bound.
    DepthGuard guard(p);
    if (!guard.ok()) return fail(nesting_message());
    // Taken before the keyword is skipped, so the span of the nested If begins at ElseIf itself.
    // It ends at the start of the first token after the chain.
    const uint32_t start = p.cur_start();
    // The keyword comes as one token or as two. The caller's is_elseif() test has already accepted
    // it, so the two-token form is skipped without another look.
    if (p.is_ident("elseif")) {
        p.bump();
    } else {
        p.bump();
        p.bump();
    }
    auto cond = parse_expr(p);
    if (!cond) return fail(std::move(cond.error()));
    KV_TRY(p.expect_ident("then"));
    KV_TRY(p.eat_stmt_end());
    auto body = parse_stmts(p, StopAt::ThenBody);
    if (!body) return fail(std::move(body.error()));
    auto else_body = parse_else_tail(p);
    if (!else_body) return fail(std::move(else_body.error()));
    ast::Body out;
    out.push_back(ast::SpannedStmt{Stmt(Stmt::If{std::move(*cond), std::move(*body), std::move(*else_body)}),
                                   ast::SourceSpan{start, p.cur_start()}});
    return out;
}

// Reads the statements of one branch, separated by colons, and needs at least one. In "If a Then x
// = 1: y = 2 Else z = 3" the first call returns two statements and stops at Else; parse_if skips
// Else and calls again for the third.
Result<ast::Body> parse_single_line_if_branch_list(Parser& p) {
    ast::Body list;
    auto first = parse_single_line_if_branch(p);
    if (!first) return fail(std::move(first.error()));
    list.push_back(std::move(*first));
    while (p.at(TokKind::Colon)) {
        while (p.at(TokKind::Colon)) p.bump();
        // A colon may also stand last in the branch, as in "x = 1: Else" or at the end of the
        // line. Without this test the loop would try to read a statement that is not there.
        if (p.at(TokKind::Newline) || p.at_eof() || p.is_ident("else")) break;
        auto next = parse_single_line_if_branch(p);
        if (!next) return fail(std::move(next.error()));
        list.push_back(std::move(*next));
    }
    return list;
}

Result<ast::SpannedStmt> parse_single_line_if_branch(Parser& p) {
    const uint32_t start = p.cur_start();
    // A placeholder, since a Result has to hold something. Each of the three paths below
    // overwrites it before it is tested.
    Result<Stmt> s = fail(std::string());
    if (p.at(TokKind::Ident)) {
        // A branch can itself hold a nested statement, which leads back here, so the recursion
        // counts against the nesting bound. The guard covers this one statement and is released at
        // the end of the block.
        DepthGuard guard(p);
        if (!guard.ok()) return fail(nesting_message());
        s = parse_simple_stmt_no_eol(p);
    } else if (p.at(TokKind::Dot)) {
        DepthGuard guard(p);
        if (!guard.ok()) return fail(nesting_message());
        s = parse_with_dot_stmt(p);
    } else {
        // A branch that starts with neither a name nor a dot does not fail the parse. It becomes
        // an Unsupported node that keeps its first token as text, and the rest is skipped up to
        // Else or the end of the statement. In "If a Then 10 Else b = 1" the Else branch is
        // therefore still read normally.
        std::string first = tok_debug(p.cur());
        while (!p.at_stmt_end() && !p.is_ident("else")) p.bump();
        s = Stmt(Stmt::Unsupported{std::string(unsupported_text::kSingleLineBranch), std::move(first)});
    }
    if (!s) return fail(std::move(s.error()));
    return ast::SpannedStmt{std::move(*s), ast::SourceSpan{start, p.cur_start()}};
}

Result<Stmt> parse_for(Parser& p) {
    KV_TRY(p.expect_ident("for"));
    auto var = p.consume_ident();
    if (!var) return fail(std::move(var.error()));
    KV_TRY(p.expect_tok(TokKind::Eq));
    auto start = parse_expr(p);
    if (!start) return fail(std::move(start.error()));
    KV_TRY(p.expect_ident("to"));
    auto end = parse_expr(p);
    if (!end) return fail(std::move(end.error()));
    // Left empty when there is no Step clause, so the node itself shows whether a step was
    // written; no default of 1 is filled in here.
    ast::Box<Expr> step;
    if (p.is_ident("step")) {
        p.bump();
        auto s = parse_expr(p);
        if (!s) return fail(std::move(s.error()));
        step = std::move(*s);
    }
    KV_TRY(p.eat_stmt_end());
    auto body = parse_stmts(p, StopAt::Next);
    if (!body) return fail(std::move(body.error()));
    KV_TRY(p.expect_ident("next"));
    // The variable after Next is optional. It is skipped and not kept in the node.
    if (p.at(TokKind::Ident)) p.bump();
    p.skip_nl();
    return Stmt(Stmt::For{std::move(*var), std::move(*start), std::move(*end), std::move(step), std::move(*body)});
}

// Finds out what kind of source follows In by trying forms in a fixed order: navigated ranges, a
// plain Range, a call, a member path and last a bare name. The order matters, because later
// branches accept tokens that earlier ones must claim first. A trailing .Rows or .Columns is
// handled after the source is known.
Result<Stmt> parse_for_each(Parser& p) {
    KV_TRY(p.expect_ident("for"));
    KV_TRY(p.expect_ident("each"));
    auto var = p.consume_ident();
    if (!var) return fail(std::move(var.error()));
    KV_TRY(p.expect_ident("in"));
    ast::ForEachSource source;
    // For Each c In Range("A1").CurrentRegion, Range(Cells(1, 1), Cells(n, 2)), Cells(1, 1).Resize(n):
    // a range reached through members, read as an object expression.
    const size_t source_start = p.pos;
    std::optional<ast::ObjectExpr> navigated;
    // Cells, Rows and Columns count here only with an opening parenthesis, so that a variable with
    // such a name can still be looped over by the later branches.
    if (p.is_ident("range") || ((p.is_ident("cells") || p.is_ident("rows") || p.is_ident("columns")) &&
                                p.at_kind(1, TokKind::LParen))) {
        auto obj = parse_object_expr(p);
        // This attempt is kept only if it gave something other than a plain Range and used up the
        // statement. Otherwise the position is rewound, any error is dropped, and the branches
        // below read the same tokens afresh. Range("A1:B2") alone takes that way and ends up as
        // kind Range.
        if (obj && *obj && !(*obj)->is<ast::ObjectExpr::Range>() && p.at_stmt_end()) navigated = std::move(**obj);
        else p.pos = source_start;
    }
    // For Each c In .Range("A2:A" & n), .UsedRange.Rows: a range of the innermost With target.
    if (p.at(TokKind::Dot) && p.at_kind(1, TokKind::Ident)) {
        // A leading dot has no other reading as a source, so there is no rewind here: an error is
        // passed on and an empty result is refused.
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (!*obj) return fail("For Each needs a collection, a range or an array after In");
        navigated = std::move(**obj);
    }
    // A bare Selection or ActiveCell would otherwise reach the last branch and be stored as an
    // ordinary variable. With another member after it, as in Selection.Cells, it is left to the
    // member path branch.
    if (!navigated && (p.is_ident("selection") || p.is_ident("activecell")) &&
        (p.at_kind(1, TokKind::Newline) || p.at_kind(1, TokKind::Colon) || p.at_kind(1, TokKind::Eof) ||
         (p.at_kind(1, TokKind::Dot) && (p.is_ident_at(2, "rows") || p.is_ident_at(2, "columns")))))
        navigated = ast::ObjectExpr(ast::ObjectExpr::Var{p.advance().text});
    if (navigated) {
        source = {ast::ForEachSource::Kind::Object, std::string(), {}, std::move(*navigated)};
    } else if (p.is_ident("range")) {
        p.bump();
        if (!p.at_paren_str()) {
            // For Each c In Range("A1:A" & n): the address computed when the loop starts.
            KV_TRY(p.expect_tok(TokKind::LParen));
            auto address = parse_expr(p);
            if (!address) return fail(std::move(address.error()));
            KV_TRY(p.expect_tok(TokKind::RParen));
            source = {ast::ForEachSource::Kind::Range, std::string(), std::move(*address), {}};
        } else {
            auto addr = p.consume_paren_str();
            if (!addr) return fail(std::move(addr.error()));
            // A literal address is stored as text in upper case, "a1:b2" as "A1:B2". A computed
            // one is kept as an expression with the text left empty, so consumers must look at
            // both fields.
            source = {ast::ForEachSource::Kind::Range, unicode::ascii_upper(*addr), {}, {}};
        }
    } else if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::LParen) && !p.is_ident("sheets") && !p.is_ident("worksheets")) {
        // For Each s In Split(t, ","), Array(1, 2), a Function's result: the elements of the
        // array the expression gives when the loop starts.
        auto value = parse_expr(p);
        if (!value) return fail(std::move(value.error()));
        source = {ast::ForEachSource::Kind::Value, std::string(), std::move(*value), {}};
    } else if (p.at(TokKind::Ident) &&
               ((p.at_kind(1, TokKind::Dot) && !p.is_ident_at(2, "items") && !p.is_ident_at(2, "keys")) ||
                p.at_kind(1, TokKind::LParen))) {
        // For Each c In ws.Range("A1:A9"), rng.Cells, Sheets("Data").Range("A2:A9"): an object
        // expression. One that reads on past the range (Sheets("Data").Range("A2:A9").Value)
        // is a value: the elements of the array it gives when the loop starts.
        const size_t start = p.pos;
        // An opening parenthesis after the name can mean only Sheets or Worksheets here, since the
        // branch above has taken the other calls.
        auto obj = parse_object_expr(p);
        if (!obj) return fail(std::move(obj.error()));
        if (!*obj) return fail("For Each needs a collection, a range or an array after In");
        // When the object expression stops in front of .Rows or .Columns, it is still an object;
        // the dot is left for the unit step below the branches.
        const bool range_units = p.at(TokKind::Dot) && (p.is_ident_at(1, "rows") || p.is_ident_at(1, "columns"));
        if (!p.at_stmt_end() && !range_units) {
            // Stopping anywhere else means the text goes on past the object, for example with
            // .Value. The whole source is then read again from its first token, as parse_expr
            // could not continue from the middle.
            p.pos = start;
            auto value = parse_expr(p);
            if (!value) return fail(std::move(value.error()));
            source = {ast::ForEachSource::Kind::Value, std::string(), std::move(*value), {}};
        } else {
            source = {ast::ForEachSource::Kind::Object, std::string(), {}, std::move(**obj)};
        }
    } else {
        auto name = p.consume_ident();
        if (!name) return fail(std::move(name.error()));
        if (p.at(TokKind::Dot) && (p.is_ident_at(1, "items") || p.is_ident_at(1, "keys"))) {
            // Has to be read before the two bumps, which move past the dot and the word it looks
            // at.
            const bool items = p.is_ident_at(1, "items");
            p.bump();
            p.bump();
            source = {items ? ast::ForEachSource::Kind::Items : ast::ForEachSource::Kind::Keys, std::move(*name), {}, {}};
        } else {
            source = {ast::ForEachSource::Kind::Variable, std::move(*name), {}, {}};
        }
    }
    // For Each r In rng.Rows, Range("A1:C3").Columns: the range's rows or columns, one range each.
    if (p.at(TokKind::Dot) && (p.is_ident_at(1, "rows") || p.is_ident_at(1, "columns")) &&
        (p.at_kind(2, TokKind::Newline) || p.at_kind(2, TokKind::Colon) || p.at_kind(2, TokKind::Eof))) {
        using SK = ast::ForEachSource::Kind;
        if (source.kind == SK::Range) {
            // The plain Range is rewrapped as an object because the unit is set on object sources
            // alone. Text "A1:C3" followed by .Columns becomes an Object source around Range
            // "A1:C3" with unit Columns. Both address fields move along, so a computed address
            // survives too.
            ast::ObjectExpr range(ast::ObjectExpr::Range{std::move(source.text), std::move(source.address_expr)});
            source = {SK::Object, std::string(), {}, std::move(range)};
        } else if (source.kind == SK::Variable) {
            source = {SK::Object, std::string(), {}, ast::ObjectExpr(ast::ObjectExpr::Var{std::move(source.text)})};
        }
        if (source.kind == SK::Object) {
            p.bump();
            source.unit = p.is_ident("rows") ? ast::ForEachSource::Unit::Rows : ast::ForEachSource::Unit::Columns;
            p.bump();
        }
    }
    KV_TRY(p.eat_stmt_end());
    auto body = parse_stmts(p, StopAt::Next);
    if (!body) return fail(std::move(body.error()));
    KV_TRY(p.expect_ident("next"));
    if (p.at(TokKind::Ident)) p.bump();
    p.skip_nl();
    return Stmt(Stmt::ForEach{std::move(*var), std::move(source), std::move(*body)});
}

// The caller has already seen While or Until, so any word other than Until is taken as While and
// skipped unchecked.
Result<ast::DoCondition> parse_do_cond(Parser& p) {
    ast::DoCondition c;
    c.kind = p.is_ident("until") ? ast::DoCondition::Kind::Until : ast::DoCondition::Kind::While;
    p.bump();
    auto e = parse_expr(p);
    if (!e) return fail(std::move(e.error()));
    c.condition = std::move(*e);
    return c;
}

Result<Stmt> parse_do_loop(Parser& p) {
    KV_TRY(p.expect_ident("do"));
    // The position of the clause decides which one is filled: pre after Do, post after Loop. A
    // plain Do ... Loop leaves both empty.
    std::optional<ast::DoCondition> pre, post;
    if (p.is_ident("while") || p.is_ident("until")) {
        auto c = parse_do_cond(p);
        if (!c) return fail(std::move(c.error()));
        pre = std::move(*c);
    }
    KV_TRY(p.eat_stmt_end());
    auto body = parse_stmts(p, StopAt::Loop);
    if (!body) return fail(std::move(body.error()));
    KV_TRY(p.expect_ident("loop"));
    if (p.is_ident("while") || p.is_ident("until")) {
        auto c = parse_do_cond(p);
        if (!c) return fail(std::move(c.error()));
        post = std::move(*c);
    }
    p.skip_nl();
    return Stmt(Stmt::DoLoop{std::move(pre), std::move(post), std::move(*body)});
}

Result<Stmt> parse_while_wend(Parser& p) {
    KV_TRY(p.expect_ident("while"));
    auto cond = parse_expr(p);
    if (!cond) return fail(std::move(cond.error()));
    KV_TRY(p.eat_stmt_end());
    auto body = parse_stmts(p, StopAt::Wend);
    if (!body) return fail(std::move(body.error()));
    KV_TRY(p.expect_ident("wend"));
    p.skip_nl();
    // While ... Wend has no node of its own. "While x < 3 ... Wend" gives the same tree as "Do
    // While x < 3 ... Loop", so later stages handle one loop form fewer.
    ast::DoCondition pre{ast::DoCondition::Kind::While, std::move(*cond)};
    return Stmt(Stmt::DoLoop{std::move(pre), std::nullopt, std::move(*body)});
}

Result<Stmt> parse_select_case(Parser& p) {
    KV_TRY(p.expect_ident("select"));
    KV_TRY(p.expect_ident("case"));
    auto selector = parse_expr(p);
    if (!selector) return fail(std::move(selector.error()));
    KV_TRY(p.eat_stmt_end());
    // Blank lines may stand before the first Case, and the loop below expects to start directly on
    // Case or End.
    p.skip_nl();
    std::vector<ast::CaseArm> arms;
    ast::Body else_body;
    for (;;) {
        // End of input is sent through the same check as End, so an unclosed Select Case fails in
        // consume_end_kw instead of looping on.
        if (p.is_end_kw() || p.at_eof()) {
            KV_TRY(p.consume_end_kw("select"));
            p.skip_nl();
            return Stmt(Stmt::SelectCase{std::move(*selector), std::move(arms), std::move(else_body)});
        }
        if (!p.is_ident("case")) return fail("expected 'Case' in Select Case, got " + tok_debug(p.cur()));
        p.bump();
        if (p.is_ident("else")) {
            p.bump();
            KV_TRY(p.eat_stmt_end());
            auto body = parse_stmts(p, StopAt::CaseArm);
            if (!body) return fail(std::move(body.error()));
            // Case Else is kept apart from the arms, which hold only arms with tests, in source
            // order. An absent Case Else and one without statements both leave this body empty.
            else_body = std::move(*body);
            continue;
        }
        auto tests = parse_case_match_list(p);
        if (!tests) return fail(std::move(tests.error()));
        KV_TRY(p.eat_stmt_end());
        auto body = parse_stmts(p, StopAt::CaseArm);
        if (!body) return fail(std::move(body.error()));
        arms.push_back(ast::CaseArm{std::move(*tests), std::move(*body)});
    }
}

// Reads the tests of one Case line. "Case 1, 3 To 5, Is > 10" gives three entries: a Value, a
// Range and an Is. After a comma another test is required.
Result<std::vector<ast::CaseMatch>> parse_case_match_list(Parser& p) {
    std::vector<ast::CaseMatch> tests;
    for (;;) {
        auto t = parse_case_match(p);
        if (!t) return fail(std::move(t.error()));
        tests.push_back(std::move(*t));
        if (!p.at(TokKind::Comma)) return tests;
        p.bump();
    }
}

Result<ast::CaseMatch> parse_case_match(Parser& p) {
    if (p.is_ident("is")) {
        p.bump();
        const TokKind k = p.cur().kind;
        // Relies on the comparison tokens lying next to each other in TokKind, from Eq to Ge.
        if (k < TokKind::Eq || k > TokKind::Ge) return fail("expected comparison operator, got " + tok_debug(p.cur()));
        p.bump();
        // Maps token to operator by distance: a token two places after TokKind::Eq becomes the
        // operator two places after BinOp::Eq. Both enums must list the comparisons in the same
        // order; reordering one of them would still compile but pick wrong operators.
        const auto op = static_cast<ast::BinOp>(static_cast<int>(ast::BinOp::Eq) + (static_cast<int>(k) -
                                                                                     static_cast<int>(TokKind::Eq)));
        auto v = parse_expr(p);
        if (!v) return fail(std::move(v.error()));
        return ast::CaseMatch{ast::CaseMatch::Is{op, std::move(*v)}};
    }
    // A single value and a range begin alike, so the first expression is read before To decides
    // between them.
    auto low = parse_expr(p);
    if (!low) return fail(std::move(low.error()));
    if (p.is_ident("to")) {
        p.bump();
        auto high = parse_expr(p);
        if (!high) return fail(std::move(high.error()));
        return ast::CaseMatch{ast::CaseMatch::Range{std::move(*low), std::move(*high)}};
    }
    return ast::CaseMatch{ast::CaseMatch::Value{std::move(*low)}};
}

// Unlike the block statements above, this leaves the end of the statement unread, so it also fits
// inside a single-line If. The target must arrive in lower case to match the words below.
Result<Stmt> parse_exit(Parser& p) {
    KV_TRY(p.expect_ident("exit"));
    auto target = p.consume_ident();
    if (!target) return fail(std::move(target.error()));
    if (*target == "for") return Stmt(Stmt::ExitFor{});
    if (*target == "do") return Stmt(Stmt::ExitDo{});
    if (*target == "sub") return Stmt(Stmt::ExitSub{});
    if (*target == "function") return Stmt(Stmt::ExitFunction{});
    return fail("unknown exit target: " + *target);
}

}  // namespace korvane::parser
