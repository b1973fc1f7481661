// Application property assignments, WorksheetFunction calls, Application.Run and
// Application.Wait as statements, and the
// Collection methods Add and Remove.
#include "parser/stmt_parser.hpp"
#include "base/result.hpp"

namespace korvane::parser {

using ast::Expr;
using ast::Stmt;

Result<Stmt> parse_application_stmt(Parser& p) {
    KV_TRY(p.expect_ident("application"));
    KV_TRY(p.expect_tok(TokKind::Dot));
    auto prop = p.consume_ident();
    if (!prop) return fail(std::move(prop.error()));
    // Calculation = xlCalculationManual; any other value (a number, a variable's) is evaluated.
    const auto name_alone = [&] {
        return p.at_kind(1, TokKind::Ident) && (p.at_kind(2, TokKind::Newline) || p.at_kind(2, TokKind::Colon) ||
                                                p.at_kind(2, TokKind::Eof) || p.is_ident_at(2, "else"));
    };
    if (*prop == "calculation" && name_alone()) {
        KV_TRY(p.expect_tok(TokKind::Eq));
        auto mode = p.consume_ident();
        if (!mode) return fail(std::move(mode.error()));
        return Stmt(Stmt::SetCalculation{mode->find("automatic") == std::string::npos});
    }
    if (*prop == "worksheetfunction") return parse_wsf_call_stmt(p);
    // Application.Run "Macro", args and Application.Wait time: calls whose value is dropped.
    if ((*prop == "run" || *prop == "wait") && !p.at(TokKind::Eq)) {
        auto args = parse_method_call_args(p);
        if (!args) return fail(std::move(args.error()));
        return Stmt(Stmt::Assign{"_", Expr(Expr::Call{"app_" + *prop, std::move(*args)})});
    }
    KV_TRY(p.expect_tok(TokKind::Eq));
    auto value = parse_expr(p);
    if (!value) return fail(std::move(value.error()));
    return Stmt(Stmt::SetApplicationProperty{std::move(*prop), std::move(*value)});
}

Result<Stmt> parse_wsf_call_stmt(Parser& p) {
    if (p.is_ident("worksheetfunction")) p.bump();
    KV_TRY(p.expect_tok(TokKind::Dot));
    auto name = p.consume_ident();
    if (!name) return fail(std::move(name.error()));
    KV_TRY(p.expect_tok(TokKind::LParen));
    auto args = parse_arg_list(p);
    if (!args) return fail(std::move(args.error()));
    KV_TRY(p.expect_tok(TokKind::RParen));
    return Stmt(Stmt::Assign{"_", Expr(Expr::Call{"wsf_" + *name, std::move(*args)})});
}

Result<Stmt> parse_collection_method_stmt(Parser& p, std::optional<std::string> receiver, std::string_view method) {
    // A named argument that Collection's Add or Remove does not have is meant for a class
    // standing in for a collection: the statement becomes a method call whose arguments bind
    // by the class procedure's own parameter names.
    const size_t start = p.pos;
    auto as_method_call = [&]() -> Result<Stmt> {
        p.pos = start;
        KV_ASSIGN(args, parse_method_call_args(p));
        return Stmt(Stmt::MethodCall{std::move(receiver), std::string(method), std::move(args)});
    };
    bool parenthesised = false;
    // c.Add (item), key: the parentheses hold the item only.
    if (p.at(TokKind::LParen) && !p.at_parenthesized_first_argument()) {
        p.bump();
        parenthesised = true;
    }
    if (method == "remove") {
        if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::ColonEq) && !p.is_ident("index")) return as_method_call();
        if (p.is_ident("index") && p.at_kind(1, TokKind::ColonEq)) {
            p.bump();
            p.bump();
        }
        auto index = parse_expr(p);
        if (!index) return fail(std::move(index.error()));
        if (parenthesised) KV_TRY(p.expect_tok(TokKind::RParen));
        return Stmt(Stmt::CollectionRemove{std::move(receiver), std::move(*index), {}});
    }
    // Add: slots 0 Item, 1 Key, 2 Before, 3 After. Every argument, named or positional,
    // advances the position counter by one.
    ast::Box<Expr> slots[4];
    size_t counter = 0;
    bool named_item_or_key = false;
    for (;;) {
        if (parenthesised && p.at(TokKind::RParen)) break;
        if (p.at_stmt_end()) break;
        const size_t next = counter + 1;
        size_t slot;
        if (p.at(TokKind::Ident) && p.at_kind(1, TokKind::ColonEq)) {
            std::string name = p.advance().text;
            p.bump();
            if (name == "item") slot = 0;
            else if (name == "key") slot = 1;
            else if (name == "before") slot = 2;
            else if (name == "after") slot = 3;
            else return as_method_call();
            if (slot <= 1) named_item_or_key = true;
        } else if (p.at(TokKind::Comma)) {
            p.bump();
            counter = next;
            continue;
        } else {
            slot = counter;
            if (slot > 3) return fail("Collection.Add: too many arguments");
        }
        if (slots[slot]) return fail("Collection.Add: duplicate argument");
        auto e = parse_expr(p);
        if (!e) return fail(std::move(e.error()));
        slots[slot] = std::move(*e);
        if (!p.at(TokKind::Comma)) break;
        p.bump();
        counter = next;
    }
    if (parenthesised) KV_TRY(p.expect_tok(TokKind::RParen));
    if (!slots[0]) return fail("Collection.Add requires an item");
    Stmt::CollectionAdd add;
    add.receiver = std::move(receiver);
    add.item = std::move(*slots[0]);
    add.key = std::move(slots[1]);
    add.before = std::move(slots[2]);
    add.after = std::move(slots[3]);
    add.named_item_or_key = named_item_or_key;
    return Stmt(std::move(add));
}

}  // namespace korvane::parser
